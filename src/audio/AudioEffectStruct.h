// The script structs of the audio effects: one class per effect kind, every parameter a member.
// The struct keeps the values; each placement in a bus slot makes one library effect, and every
// later change is forwarded to all of them.
#pragma once
#include <cstdint>
#include <vector>

#include "foundation/values/ObjectBase.h"

constexpr int32_t OBJECT_KIND_AUDIO_EFFECT = 27;

struct AudioParamRecord {
  const char* name;
  double minimum, maximum, defaultValue;
  int32_t integer;  // 1: the value is floored
};

struct AudioParamTable {
  const AudioParamRecord* records;
  int32_t count;
};

class AudioEffectStruct : public CObjectBase {
 public:
  explicit AudioEffectStruct(int32_t type);
  ~AudioEffectStruct() override;
  void FreeContents(bool keepSmallMap) override;
  void FreeContentsToList(bool keepSmallMap, GCDeferredList* list) override;
  bool Mark(uint32_t* markBitmap, int32_t bitmapBits) override;

  // A new struct of `type` (0 to 11), its values from `init`'s members where it has them.
  static AudioEffectStruct* Create(int32_t type, CObjectBase* init);

  virtual int32_t AddInstance();
  void RemoveInstance(int32_t libraryId);
  virtual void SetParam(int32_t index, double value);
  AudioParamTable GetParamTable() const;
  const std::vector<double>& GetParams() const { return m_params; }
  const std::vector<int32_t>& Handles() const { return m_handles; }
  int32_t Type() const { return m_type; }
  AudioEffectStruct* Band(int32_t i) const { return m_bands[i]; }

 protected:
  void Forward(int32_t index, double value);
  int32_t m_type;
  std::vector<double> m_params;
  std::vector<int32_t> m_handles;
  // EQ only: locut, loshelf, eq1..eq4, hishelf, hicut.
  AudioEffectStruct* m_bands[8] = {};
  // Freed on the collector's thread: the library effects are released later, on the main thread.
  bool m_deferRelease = false;

  friend class AudioEffectStructBuilder;
};

const char* AudioEffectStruct_ClassName(int32_t type);
AudioParamTable AudioEffectStruct_ParamTable(int32_t type);
