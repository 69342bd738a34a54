/*
 * Pairs stopped sources with the playback records registered on them, and holds the engine object
 * behind free functions. A voice is registered under its source id; MarkStopped or SubmitStopped
 * schedules that id, Collect moves the source's oldest record to the ended list, and PopEnded
 * hands the records out in that order. One mutex guards the tracker's state. The engine functions
 * load the atomic pointer on each call and do nothing, or answer a fallback value, when there is
 * no engine.
 */
#include "qzal/QZAL_Engine.h"

#include <algorithm>
#include <mutex>

#include "qzal/QZAL_Library.h"
#include "qzal/DecodingTask.h"
#include "qzal/SyncGroup.h"

VoiceTracker* g_VoiceTracker = nullptr;

namespace {
std::atomic<QZALEngine*> g_Engine{nullptr};

// Maps a voice index to its device source id; false without the table or for a bad index.
bool SourceOf(int32_t voiceIndex, uint32_t* id) {
  const std::vector<uint32_t>& names = QZAL_SourceNames();
  if (voiceIndex < 0 || size_t(voiceIndex) >= names.size()) return false;
  *id = names[size_t(voiceIndex)];
  return true;
}
}  // namespace

// Call with m_lock held. The count is how often the id stands in m_scheduled; with two records on
// a source, a third request is dropped, so Collect finds a record for each entry.
void VoiceTracker::ScheduleLocked(uint32_t id) {
  uint32_t& count = m_scheduledCount[id];
  if (count >= m_queues[id].size()) return;
  ++count;
  m_scheduled.push_back(id);
}

void VoiceTracker::Register(int32_t voiceIndex, int32_t instanceId, int32_t assetId) {
  uint32_t id;
  if (!SourceOf(voiceIndex, &id)) return;
  std::lock_guard<QZALMutex> hold(m_lock);
  m_queues[id].push_back({instanceId, assetId, 0});
}

// Marks the newest record, the instance registered last on the source. Say 7 is marked and 8 then
// registered: the late device stop of 7 only uses up the owed stop, so Collect ends 7 and leaves 8
// open.
void VoiceTracker::MarkStopped(int32_t voiceIndex) {
  uint32_t id;
  if (!SourceOf(voiceIndex, &id)) return;
  std::lock_guard<QZALMutex> hold(m_lock);
  std::deque<VoiceEndRecord>& queue = m_queues[id];
  if (m_scheduledCount[id] >= queue.size()) return;
  queue.back().wasStopped = 1;
  ScheduleLocked(id);
  // The source's own stop of this instance follows (now, at the end of its fade, or already
  // waiting for the mixer's hand-over): it must not report the instance started next.
  ++m_owedStops[id];
}

void VoiceTracker::SubmitStopped(std::vector<uint32_t>& ids) {
  std::lock_guard<QZALMutex> hold(m_lock);
  for (uint32_t id : ids) {
    auto owed = m_owedStops.find(id);
    if (owed != m_owedStops.end() && owed->second > 0) {
      if (--owed->second == 0) m_owedStops.erase(owed);
      continue;
    }
    ScheduleLocked(id);
  }
  ids.clear();
}

void VoiceTracker::Collect() {
  std::lock_guard<QZALMutex> hold(m_lock);
  while (!m_scheduled.empty()) {
    const uint32_t id = m_scheduled.front();
    m_scheduled.pop_front();
    --m_scheduledCount[id];
    std::deque<VoiceEndRecord>& queue = m_queues[id];
    if (queue.empty()) continue;
    m_ended.push_back(queue.front());
    queue.pop_front();
  }
}

// Ends every open record as stopped, in order of source id. m_ended is kept, so PopEnded still
// delivers these.
void VoiceTracker::Clear() {
  std::lock_guard<QZALMutex> hold(m_lock);
  for (auto& [id, queue] : m_queues)
    for (VoiceEndRecord r : queue) {
      r.wasStopped = 1;
      m_ended.push_back(r);
    }
  m_queues.clear();
  m_scheduled.clear();
  m_scheduledCount.clear();
  m_owedStops.clear();
}

bool VoiceTracker::PopEnded(VoiceEndRecord* out) {
  std::lock_guard<QZALMutex> hold(m_lock);
  if (m_ended.empty()) return false;
  *out = m_ended.front();
  m_ended.pop_front();
  return true;
}

void VoiceTracker_SubmitStopped(std::vector<uint32_t>& ids) {
  if (g_VoiceTracker) g_VoiceTracker->SubmitStopped(ids);
  else ids.clear();
}

void QZALEngine_Create() {
  if (g_Engine.load()) return;
  auto* e = new QZALEngine;
  e->decoding = std::make_unique<DecodingTaskManager>();
  // Published last, so no other thread sees an engine without its decoding manager.
  g_Engine.store(e);
}

DecodingTaskManager* QZALEngine_DecodingTasks() {
  QZALEngine* e = g_Engine.load();
  return e ? e->decoding.get() : nullptr;
}
void QZALEngine_Destroy() { delete g_Engine.exchange(nullptr); }

void QZALEngine_Suspend() {
  QZALEngine* e = g_Engine.load();
  if (!e) return;
  // The flag drops before the workers suspend and, in resume, rises after they are back, so
  // QZALEngine_IsSuspended is true for the whole time between.
  e->running.store(0, std::memory_order_release);
  if (e->decoding) e->decoding->Suspend();
}
void QZALEngine_Resume() {
  QZALEngine* e = g_Engine.load();
  if (!e) return;
  if (e->decoding) e->decoding->Resume();
  e->running.store(1, std::memory_order_release);
}
bool QZALEngine_IsSuspended() {
  QZALEngine* e = g_Engine.load();
  return e && e->running.load(std::memory_order_acquire) == 0;
}

int64_t QZALEngine_GetVoiceCount() {
  QZALEngine* e = g_Engine.load();
  return e ? e->voiceCount : 0;
}
void QZALEngine_SetVoiceCount(int64_t n) {
  QZALEngine* e = g_Engine.load();
  if (!e) return;
  // Tasks draw queues from the pool, so they stop before it is resized and workers return
  // afterwards.
  if (e->decoding) e->decoding->StopAll();
  // Pool size: 128 voices give 64 queues, 40 give 32, 10 give 10 and a negative count gives 0.
  e->bufferQueues.Resize(size_t(n > 63 ? n / 2 : n >= 32 ? 32 : std::max<int64_t>(n, 0)));
  e->voiceCount = n;
  if (e->decoding) e->decoding->EnsureWorkers();
}

// Runs before the members go, so sync groups are deleted while the queue pool and decoding manager
// still exist.
QZALEngine::~QZALEngine() {
  for (SyncGroup* g : syncGroups) delete g;
}

BufferQueue* QZALEngine_AcquireBufferQueue() {
  QZALEngine* e = g_Engine.load();
  return e ? e->bufferQueues.AcquireQueue() : nullptr;
}
BufferQueuePool* QZALEngine_BufferQueuePool() {
  QZALEngine* e = g_Engine.load();
  return e ? &e->bufferQueues : nullptr;
}

uint32_t QZALEngine_CreateSyncGroup(int32_t looping) {
  QZALEngine* e = g_Engine.load();
  // Read as int32_t this is -1, which QZALEngine_GetSyncGroup refuses.
  if (!e) return 0xFFFFFFFF;
  auto* g = new SyncGroup(looping);
  for (size_t i = 0; i < e->syncGroups.size(); ++i)
    if (!e->syncGroups[i]) {
      e->syncGroups[i] = g;
      return uint32_t(i);
    }
  e->syncGroups.push_back(g);
  return uint32_t(e->syncGroups.size() - 1);
}

bool QZALEngine_DestroySyncGroup(int32_t index) {
  SyncGroup* g = QZALEngine_GetSyncGroup(index);
  if (!g) return false;
  delete g;
  // The slot is nulled, not erased, so the indices of other groups hold.
  g_Engine.load()->syncGroups[size_t(index)] = nullptr;
  return true;
}

SyncGroup* QZALEngine_GetSyncGroup(int32_t index) {
  QZALEngine* e = g_Engine.load();
  if (!e || index < 0 || size_t(index) >= e->syncGroups.size()) return nullptr;
  return e->syncGroups[size_t(index)];
}

void QZALEngine_UpdateSyncGroups() {
  QZALEngine* e = g_Engine.load();
  if (!e) return;
  for (SyncGroup* g : e->syncGroups)
    if (g) g->Tick();
}

// Entries may be null; the reference to the engine's list is good only while the engine lives.
const std::vector<SyncGroup*>& QZALEngine_SyncGroups() {
  static const std::vector<SyncGroup*> none;
  QZALEngine* e = g_Engine.load();
  return e ? e->syncGroups : none;
}

bool QZALEngine_GetDebugMode() {
  QZALEngine* e = g_Engine.load();
  return e && e->debugMode.load() != 0;
}
void QZALEngine_SetDebugMode(bool on) {
  if (QZALEngine* e = g_Engine.load()) e->debugMode.store(on ? 1 : 0);
}
// Acquire and release each look the engine up, so it must live across the pair.
AudioBuffer& QZALEngine_AcquireDebugSignal() {
  static AudioBuffer empty;
  QZALEngine* e = g_Engine.load();
  return e ? e->debugSignal.Acquire() : empty;
}
void QZALEngine_ReleaseDebugSignal() {
  if (QZALEngine* e = g_Engine.load()) e->debugSignal.Release();
}
void QZALEngine_WriteDebugSignal(const AudioBuffer& mix) {
  if (QZALEngine* e = g_Engine.load()) e->debugSignal.Write(mix);
}
