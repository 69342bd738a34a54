// The "AudioBus" script struct over a library bus: bypass, gain and eight effect slots. The main
// bus struct is made by every audio start-up and kept as a permanent collector root.
#pragma once
#include <cstdint>
#include <vector>

#include "audio/AudioEffectStruct.h"
#include "foundation/values/ObjectBase.h"

constexpr int32_t OBJECT_KIND_AUDIO_BUS = 26;

class AudioBus : public CObjectBase {
 public:
  explicit AudioBus(int32_t handle);
  ~AudioBus() override;
  void FreeContents(bool keepSmallMap) override;
  void FreeContentsToList(bool keepSmallMap, GCDeferredList* list) override;
  bool Mark(uint32_t* markBitmap, int32_t bitmapBits) override;

  int32_t GetHandle() const { return m_handle; }
  const std::vector<double>& GetParameters() const { return m_params; }
  void SetParameter(int32_t index, double value);
  AudioEffectStruct* GetEffect(int32_t slot) const;
  void SetEffect(int32_t slot, AudioEffectStruct* effect);

 private:
  int32_t m_handle;
  std::vector<double> m_params;
  AudioEffectStruct* m_effects[8] = {};
  bool m_deferRelease = false;  // freed on the collector's thread
};

void AudioBus_CreateMain();
AudioBus* AudioBus_GetMain();
AudioBus* AudioBus_Create();
AudioBus* AudioBus_FromHandle(int32_t handle);
void AudioBus_Forget(int32_t handle);
AudioParamTable AudioBus_GetParameterTable();
// The "effects" member: the whole array (ARRAY_INDEX_NONE) or one slot; errors are script errors.
void AudioBus_GetEffectsMember(AudioBus* bus, RValue* result, int32_t index);
void AudioBus_SetEffectsMember(AudioBus* bus, const RValue* value, int32_t index);
