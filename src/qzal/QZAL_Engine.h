// The voice tracker, which turns sources the device layer stopped into end-of-playback records,
// and the engine object, which holds the voice count, the suspended state and the debug copy of
// the final mix. (The buffer-queue pool, decoding workers and sync groups join it with the
// streams and sync-group work.)
#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "qzal/BufferQueue.h"
#include "qzal/QZAL_Utils.h"

class SyncGroup;
class DecodingTaskManager;

struct VoiceEndRecord {
  int32_t instanceId;
  int32_t assetId;
  uint8_t wasStopped;
};

class VoiceTracker {
 public:
  void Register(int32_t voiceIndex, int32_t instanceId, int32_t assetId);
  void MarkStopped(int32_t voiceIndex);
  void SubmitStopped(std::vector<uint32_t>& sourceIds);
  void Collect();
  void Clear();
  // Pops the oldest ended record; false when there is none.
  bool PopEnded(VoiceEndRecord* out);

 private:
  // Schedules `id` once more unless it already stands there once per record.
  void ScheduleLocked(uint32_t id);
  std::map<uint32_t, std::deque<VoiceEndRecord>> m_queues;
  std::deque<uint32_t> m_scheduled;
  std::map<uint32_t, uint32_t> m_scheduledCount;
  // Per source, the device stops still to come of instances a request stop has scheduled
  // already: each is taken up by its own stop rather than charged to a later instance.
  std::map<uint32_t, uint32_t> m_owedStops;
  std::deque<VoiceEndRecord> m_ended;
  QZALMutex m_lock;
};

extern VoiceTracker* g_VoiceTracker;
// The mixer's hand-over of the sources stopped in a period (under the context lock).
void VoiceTracker_SubmitStopped(std::vector<uint32_t>& sourceIds);

struct QZALEngine {
  ~QZALEngine();
  int64_t voiceCount = 128;
  BufferQueuePool bufferQueues;
  std::vector<SyncGroup*> syncGroups;  // null: a free slot
  std::atomic<int32_t> running{1};
  DebugSignal debugSignal;
  std::atomic<uint8_t> debugMode{0};
  // Declared last so its workers stop before the queue pool their tasks draw from goes.
  std::unique_ptr<DecodingTaskManager> decoding;
};

void QZALEngine_Create();
void QZALEngine_Destroy();
void QZALEngine_Suspend();
void QZALEngine_Resume();
bool QZALEngine_IsSuspended();
int64_t QZALEngine_GetVoiceCount();
void QZALEngine_SetVoiceCount(int64_t count);
bool QZALEngine_GetDebugMode();
void QZALEngine_SetDebugMode(bool on);
AudioBuffer& QZALEngine_AcquireDebugSignal();
void QZALEngine_ReleaseDebugSignal();
void QZALEngine_WriteDebugSignal(const AudioBuffer& mix);
// Null without the engine object.
BufferQueue* QZALEngine_AcquireBufferQueue();
BufferQueuePool* QZALEngine_BufferQueuePool();
uint32_t QZALEngine_CreateSyncGroup(int32_t looping);
bool QZALEngine_DestroySyncGroup(int32_t index);
SyncGroup* QZALEngine_GetSyncGroup(int32_t index);
void QZALEngine_UpdateSyncGroups();
const std::vector<SyncGroup*>& QZALEngine_SyncGroups();
