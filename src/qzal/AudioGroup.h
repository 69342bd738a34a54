// Audio groups: named sets of sound assets whose data comes from one group file. Loading prepares
// every sound of a group on a background loader thread; unloading waits until none of the group's
// sounds plays, then frees their device buffers and hands the file image back to the engine.
// Group 0 is the default group, prepared once at start-up and never unloaded. Game thread only,
// but for the loader routine.
#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "qzal/QZAL_Error.h"
#include "qzal/QZAL_Host.h"
#include "qzal/QZAL_Utils.h"

struct AudioAsset;

enum class AudioGroupState : int32_t { Unloaded = 0, Loading = 1, Loaded = 2, Unloading = 3 };

struct CAudioGroup {
  AudioGroupState state = AudioGroupState::Unloaded;
  int32_t id = 0;
  std::atomic<int32_t> loadProgress{0};
  std::atomic<bool> done{false};
  const uint8_t* dataImage = nullptr;
  std::string name, fileName;
  std::unique_ptr<QZALThread> loader;
  std::vector<AudioAsset*> sounds;
  GainRamp gain{1.0f};
  // Set by the loader, under the asset-table lock, once its walk is over: from then on a sound
  // added to the group is prepared by the game thread, before then by the loader.
  bool walked = false;
};

class AudioGroupManager {
 public:
  ~AudioGroupManager();
  CAudioGroup* Create(const char* name, const char* fileName);
  CAudioGroup* Find(int32_t id);
  void AddSound(CAudioGroup* group, AudioAsset* asset);
  void SetState(CAudioGroup* group, AudioGroupState state);
  bool Load(int32_t id, const uint8_t* image);
  bool Unload(int32_t id);
  bool IsLoaded(int32_t id);
  double GetLoadProgress(int32_t id);
  const char* GetName(int32_t id);
  const char* GetFileName(int32_t id);
  int32_t PopLoaded();
  const uint8_t* PopReleased();
  void Tick();
  // Prepares group 0's sounds on the calling thread and reports it loaded (library start-up).
  void PrepareDefault();
  // Destroys every group (library shutdown and tests); released images stay queued.
  void Clear();
  size_t Count() const { return m_groups.size(); }

 private:
  void FreeBuffers(CAudioGroup* group);
  void Destroy(CAudioGroup* group);
  std::unordered_map<int32_t, CAudioGroup*> m_groups;
  std::deque<int32_t> m_loaded;
  std::deque<const uint8_t*> m_released;
  int32_t m_nextId = 0;
};

AudioGroupManager& QZAL_Groups();
// Guards the regular asset table between the game thread and group loaders.
QZALMutex& QZAL_AssetTableLock();

QZALResult QZAL_GroupCreate(const char* name, const char* fileName, int32_t* outId);
QZALResult QZAL_GroupLoad(int32_t id, const uint8_t* image);
QZALResult QZAL_GroupUnload(int32_t id);
QZALResult QZAL_GroupGetState(int32_t id, int32_t* out);
QZALResult QZAL_GroupGetLoadProgress(int32_t id, double* out);
QZALResult QZAL_GroupGetName(int32_t id, const char** out);
QZALResult QZAL_GroupGetPath(int32_t id, const char** out);
QZALResult QZAL_GroupGetCount(int32_t* out);
QZALResult QZAL_GroupGetNextLoaded(int32_t* out);
QZALResult QZAL_GroupGetNextReleasedData(const uint8_t** out);
QZALResult QZAL_GroupSetGain(int32_t id, float milliseconds, float gain);
QZALResult QZAL_GroupGetGain(int32_t id, float* out);
QZALResult QZAL_GroupGetAssetCount(int32_t id, int32_t* out);
