/*
 * Runs streamed sounds as tasks on worker threads, from opening the source to handing filled
 * buffers to the device queue. AddTask puts a task on a worker's pending list; the worker adopts
 * it, steps it once a pass and moves it to its finished list, from which the game thread collects
 * and deletes it. Each worker's mutex guards its lists and inbox where two threads meet, while the
 * manager's mutex and condition variable handle pausing, waking and stopping. Messages travel by
 * inbox, so the worker alone changes a task once it has been adopted.
 */
#include "qzal/DecodingTask.h"

#include <algorithm>

#include "qzal/QZAL_Emitter.h"
#include "qzal/QZAL_Engine.h"
#include "qzal/QZAL_Library.h"
#include "qzal/QZOpenAL.h"

// ---- task ----

DecodingTask::DecodingTask(AudioAsset* a, AudioNoise* v, uint32_t sourceName) : m_soundId(v->instanceId) {
  // The pool may yield no queue, so the stepping code tests m_queue before each use.
  m_queue = QZALEngine_AcquireBufferQueue();
  if (m_queue) m_queue->LabelBuffers(a->name.c_str());
  // An asset that is not streamed decodes from its compressed bytes in memory; a streamed one is
  // read from its path, as Vorbis or WAV by the compressed flag.
  if (!a->streamed)
    m_stream = std::make_unique<VorbisMemoryStream>(a->compressedData, a->compressedLength);
  else if (a->compressed)
    m_stream = std::make_unique<VorbisFileStream>(a->path);
  else
    m_stream = std::make_unique<WavFileStream>(a->path);
  qzalSourcep(sourceName, AL_SOURCE_BUFFER_QUEUE, m_queue);
  // The settings wait as messages because they are applied only once the stream is open. They run
  // in the order pushed, so the loop region is in place before the seek.
  m_messages.push_back({kMsgSetLooping, v->loop ? 1.0 : 0.0});
  m_messages.push_back({kMsgSetLoopStart, v->loopStart});
  m_messages.push_back({kMsgSetLoopEnd, v->loopEnd});
  // A positive voice offset wins, and exactly -1 falls back to the asset's start position. With a
  // start position of 1.5, offset 2.5 seeks to 2.5, offset -1 seeks to 1.5 and offset 0 posts no
  // seek.
  if (v->offset > 0) m_messages.push_back({kMsgSeek, double(v->offset)});
  else if (v->offset == -1.0f && a->startPosition > 0) m_messages.push_back({kMsgSeek, double(a->startPosition)});
}

DecodingTask::DecodingTask(std::unique_ptr<CompressedAudioStream> stream, BufferQueue* queue, int32_t soundId)
    : m_stream(std::move(stream)), m_queue(queue), m_soundId(soundId) {}

DecodingTask::~DecodingTask() = default;  // the stream releases its decoder and file itself

// Runs on the worker, from DecodeStep. A stop only closes the stream; the task itself ends when
// DecodeStep sees the Closed state. Unknown kinds are dropped.
void DecodingTask::Apply(const StreamMessage& m) {
  switch (m.kind) {
    case kMsgSetLooping: m_stream->SetLooping(m.value != 0); break;
    case kMsgSetLoopStart: m_stream->SetLoopStart(m.value); break;
    case kMsgSetLoopEnd: m_stream->SetLoopEnd(m.value); break;
    case kMsgSeek: m_stream->Seek(m.value); break;
    case kMsgStop: m_stream->Close(); break;
    default: break;
  }
}

void DecodingTask::Step() {
  // The three checks run one after another, so a memory stream opens and fills in one pass.
  if (m_state == DecodingTaskState::New) {
    m_state = DecodingTaskState::Opening;
    m_stream->Open();
  }
  // A file stream may still be opening after Open returns, so this state is polled again on each
  // pass until the stream reports Ready or Error.
  if (m_state == DecodingTaskState::Opening) {
    if (m_stream->GetState() == StreamState::Ready) {
      m_state = DecodingTaskState::Decoding;
    } else if (m_stream->GetState() == StreamState::Error) {
      // Every path that ends a task raises kProducerDone first, which tells the queue's consumer
      // that no more blocks will come.
      if (m_queue) m_queue->SetFlags(kProducerDone);
      m_state = DecodingTaskState::Failed;
    }
  }
  if (m_state == DecodingTaskState::Decoding) DecodeStep();
}

void DecodingTask::DecodeStep() {
  // IsOpen is tested again before each message, so messages queued behind a stop are not applied
  // to a closed stream.
  while (m_stream->IsOpen() && !m_messages.empty()) {
    const StreamMessage m = m_messages.front();
    m_messages.pop_front();
    Apply(m);
  }
  // Closing before the switch lets the task finish in this same pass once its consumer has let go
  // of the queue.
  if (m_stream->IsOpen() && m_queue && (m_queue->GetFlags() & kConsumerReleased)) m_stream->Close();
  switch (m_stream->GetState()) {
    case StreamState::Closed:
      if (m_queue) m_queue->SetFlags(kProducerDone);
      m_state = DecodingTaskState::Finished;
      break;
    case StreamState::Ready: {
      if (!m_queue) break;
      // An Ended stream still takes messages and may have become Ready again, so the mark of its
      // earlier end has to go.
      m_queue->ClearEndOfStream();
      // Refills until no free buffer is left or the stream stops being Ready. Each buffer taken
      // goes back to the queue on every branch, as filled or as free.
      while (PcmBuffer* b = m_queue->TakeFree()) {
        b->Reset();
        m_stream->Read(*b);
        const StreamState s = m_stream->GetState();
        if (s == StreamState::Ready) {
          m_queue->ClearEndOfStream();
          m_queue->PushFilled(b);
          continue;
        }
        if (s == StreamState::Ended) {
          // The last block may be partly filled and is still queued; an empty one goes back
          // unused. The flag is raised after the push, so the final samples are already queued by
          // then.
          if (b->Used() > 0) m_queue->PushFilled(b);
          else m_queue->ReturnFree(b);
          m_queue->SetFlags(kEndOfStream);
        } else {
          m_queue->ReturnFree(b);
          m_queue->SetFlags(kProducerDone);
          m_state = DecodingTaskState::Failed;
        }
        break;
      }
      break;
    }
    // Reaching the end does not finish the task. It stays in Decoding so that a later seek or loop
    // change can still reach the stream.
    case StreamState::Ended:
      if (m_queue) m_queue->SetFlags(kEndOfStream);
      break;
    case StreamState::Error:
      if (m_queue) m_queue->SetFlags(kProducerDone);
      m_state = DecodingTaskState::Failed;
      break;
    case StreamState::Opening: break;
  }
}

// ---- worker ----

DecodingWorker::DecodingWorker(DecodingTaskManager* manager) : m_manager(manager) { m_thread.Start(Entry, this); }

// The order matters: the stop flag is set before the wake, and the join comes before the deletes,
// so no thread is still stepping a task when it is freed.
DecodingWorker::~DecodingWorker() {
  m_stop.store(true);
  m_manager->Wake(this);
  m_thread.Join();
  for (auto* list : {&m_finished, &m_pending, &m_active})
    for (DecodingTask* t : *list) delete t;
}

void DecodingWorker::Entry(void* self) { static_cast<DecodingWorker*>(self)->Run(); }

size_t DecodingWorker::Load() {
  std::lock_guard<QZALMutex> hold(m_mutex);
  return m_active.size() + m_pending.size();
}

// New tasks go to the pending list because Run walks the active list without holding the lock.
void DecodingWorker::Add(DecodingTask* task) {
  std::lock_guard<QZALMutex> hold(m_mutex);
  m_pending.push_back(task);
}

// Stores the message in the inbox instead of calling Post, since the task's own message queue has
// no lock and belongs to the worker.
int DecodingWorker::Offer(int32_t id, const StreamMessage& m) {
  std::lock_guard<QZALMutex> hold(m_mutex);
  auto has = [id](const std::list<DecodingTask*>& l) {
    return std::any_of(l.begin(), l.end(), [id](DecodingTask* t) { return t->SoundId() == id; });
  };
  if (has(m_active) || has(m_pending)) {
    m_inbox.emplace_back(id, m);
    return 1;
  }
  return has(m_finished) ? -1 : 0;
}

void DecodingWorker::TakeFinished(std::vector<DecodingTask*>& out) {
  std::lock_guard<QZALMutex> hold(m_mutex);
  out.insert(out.end(), m_finished.begin(), m_finished.end());
  m_finished.clear();
}

// Pending tasks are adopted before the inbox is read, so a message sent right after AddTask finds
// its task. A message whose task finished in the meantime is dropped.
void DecodingWorker::Adopt() {
  std::lock_guard<QZALMutex> hold(m_mutex);
  m_active.splice(m_active.end(), m_pending);
  while (!m_inbox.empty()) {
    auto [id, m] = m_inbox.front();
    m_inbox.pop_front();
    for (DecodingTask* t : m_active)
      if (t->SoundId() == id) {
        t->Post(m);
        break;
      }
  }
}

void DecodingWorker::Run() {
  while (!m_stop.load() && !m_thread.ShouldQuit()) {
    m_manager->PausePoint(this);
    if (m_stop.load()) break;
    // The deadline counts from the start of the pass: 5 ms of work leaves about 11 ms of waiting,
    // and 20 ms of work leaves none.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(16);
    Adopt();
    // Only this thread changes the active list; the lock covers the game thread's counting.
    for (auto it = m_active.begin(); it != m_active.end();) {
      // Pausing between tasks means a suspension waits for at most the current Step of each
      // worker, not for its whole list.
      m_manager->PausePoint(this);
      DecodingTask* t = *it;
      t->Step();
      if (t->IsDone()) {
        // Both list changes happen under one lock, so Offer cannot find the task missing from both
        // lists.
        std::lock_guard<QZALMutex> hold(m_mutex);
        it = m_active.erase(it);
        m_finished.push_back(t);
      } else {
        ++it;
      }
    }
    m_manager->WaitUntil(this, deadline);
  }
}

// ---- manager ----

// The workers start with the first task: a game that streams no sound runs none of their threads.
DecodingTaskManager::DecodingTaskManager() { EnsureWorkers(); }
DecodingTaskManager::~DecodingTaskManager() { StopAll(); }

void DecodingTaskManager::EnsureWorkers() { m_wanted = true; }

void DecodingTaskManager::StartWorkers() {
  if (!m_wanted) return;
  while (m_workers.size() < kWorkers) m_workers.push_back(std::make_unique<DecodingWorker>(this));
}

// Clearing the list destroys the workers, which joins their threads. The suspend request is left
// standing, while the parked count restarts at zero for the next set of workers.
void DecodingTaskManager::StopAll() {
  m_wanted = false;
  m_workers.clear();
  m_parked.store(0);
}

size_t DecodingTaskManager::RunningWorkers() const { return m_workers.size(); }

void DecodingTaskManager::Wake(DecodingWorker*) {
  // Taking the mutex orders the stop flag before a waiter's next predicate check.
  std::lock_guard<std::mutex> hold(m_mutex);
  m_cv.notify_all();
}

void DecodingTaskManager::PausePoint(DecodingWorker* w) {
  std::unique_lock<std::mutex> lock(m_mutex);
  if (!m_suspendRequested.load()) return;
  // Leaving workers do not lower the count; Resume and StopAll reset it.
  if (m_parked.fetch_add(1) + 1 == int64_t(kWorkers)) m_cv.notify_all();
  // A parked worker also leaves when it is asked to stop, so a voice-count change or a shutdown
  // while suspended does not hang on the join.
  // A resume ends this parking even when a new suspension follows before this worker runs again;
  // it then parks anew and is counted for that suspension.
  const uint64_t generation = m_resumes;
  m_cv.wait(lock, [&] { return !m_suspendRequested.load() || generation != m_resumes || w->m_stop.load(); });
}

// A suspension cuts the wait short, so Run gets back to PausePoint without sitting out the
// deadline.
void DecodingTaskManager::WaitUntil(DecodingWorker* w, std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_cv.wait_until(lock, deadline, [&] { return m_suspendRequested.load() || w->m_stop.load(); });
}

void DecodingTaskManager::Suspend() {
  std::unique_lock<std::mutex> lock(m_mutex);
  // Without running workers the request still stands, so that workers started while suspended
  // park at once as running ones would have.
  if (m_suspendRequested.load() || (m_workers.empty() && !m_wanted)) return;
  m_suspendRequested.store(true);
  m_cv.notify_all();
  // Waiting releases the mutex, which the workers need in order to park. With no workers the test
  // is 0 >= 0 and returns at once.
  m_cv.wait(lock, [&] { return m_parked.load() >= int64_t(m_workers.size()); });
}

void DecodingTaskManager::Resume() {
  std::lock_guard<std::mutex> hold(m_mutex);
  m_parked.store(0);
  m_suspendRequested.store(false);
  ++m_resumes;
  m_cv.notify_all();
}

// Takes ownership of the task, and deletes it if workers may not start.
void DecodingTaskManager::AddTask(DecodingTask* task) {
  StartWorkers();
  size_t best = 0, bestLoad = SIZE_MAX;
  for (size_t i = 0; i < m_workers.size(); ++i) {
    const size_t load = m_workers[i]->Load();
    // The strict comparison gives ties to the lowest index: loads of 2, 1, 1, 3 pick worker 1.
    if (load < bestLoad) best = i, bestLoad = load;
  }
  if (m_workers.empty()) {
    delete task;
    return;
  }
  m_workers[best]->Add(task);
}

void DecodingTaskManager::AddTaskTo(size_t worker, DecodingTask* task) {
  StartWorkers();
  m_workers[worker]->Add(task);
}

std::vector<size_t> DecodingTaskManager::Loads() {
  std::vector<size_t> out;
  for (auto& w : m_workers) out.push_back(w->Load());
  return out;
}

void DecodingTaskManager::PostMessage(int32_t id, int32_t kind, double value) {
  for (auto& w : m_workers) {
    const int r = w->Offer(id, {kind, value});
    if (r > 0) return;
    if (r < 0) {
      QZAL_Log(3, "Warning: Message for sound with id %d was rejected as it has finished and is waiting to deinitialise\n", id);
      return;
    }
  }
  QZAL_Log(2, "Error: Could not find decoding task for sound with id %d\n", id);
}

std::vector<DecodingTask*> DecodingTaskManager::CollectFinished() {
  std::vector<DecodingTask*> out;
  for (auto& w : m_workers) w->TakeFinished(out);
  return out;
}

// ---- library glue ----

void QZALEngine_AddTask(DecodingTask* task) {
  // The caller gives up the task either way, so it is deleted when there is no manager.
  if (DecodingTaskManager* m = QZALEngine_DecodingTasks()) m->AddTask(task);
  else delete task;
}

void QZALEngine_PostMessage(int32_t id, int32_t kind, double value) {
  if (DecodingTaskManager* m = QZALEngine_DecodingTasks()) m->PostMessage(id, kind, value);
}

void QZAL_CollectDecodingTasks() {
  DecodingTaskManager* m = QZALEngine_DecodingTasks();
  if (!m) return;
  for (DecodingTask* t : m->CollectFinished()) {
    if (t->State() == DecodingTaskState::Failed) {
      QZAL_Log(2, "Error: %s", t->Stream()->GetErrorText().c_str());
      const std::vector<uint32_t>& names = QZAL_SourceNames();
      for (AudioNoise* v : QZAL_Voices()) {
        // Looks for the live voice that still plays this sound; one already stopping or carrying
        // another instance id is left alone.
        if (!v->active || v->stopping || v->instanceId != t->SoundId()) continue;
        if (g_VoiceTracker) g_VoiceTracker->MarkStopped(v->sourceIndex);
        const uint32_t name = v->sourceIndex >= 0 && size_t(v->sourceIndex) < names.size() ? names[size_t(v->sourceIndex)] : 0;
        qzalSourceStop(name);
        QZAL_CHECK("Stopping source", "HandleFailedDecodingTask");
        v->active = 0;
        QZAL_EmitterRemoveVoice(v);
        break;
      }
    }
    delete t;
  }
}
