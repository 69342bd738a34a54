// Sounds decoded while they play: a decoding task pairs a stream with the buffer queue of the
// voice's device source, and four decoding workers each, every 16 ms, open new streams, apply the
// messages sent to their tasks (loop changes, seeks, stop) and refill every free buffer. Finished
// and failed tasks are collected and destroyed on the game thread by QZAL_Tick.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "qzal/BufferQueue.h"
#include "qzal/CompressedAudioStream.h"
#include "qzal/QZAL_Host.h"

struct AudioAsset;
struct AudioNoise;

enum class DecodingTaskState : int32_t { New = 0, Opening = 1, Decoding = 2, Finished = 3, Failed = 4 };
enum StreamMessageKind : int32_t {
  kMsgSetLooping = 0,
  kMsgSetLoopStart = 1,
  kMsgSetLoopEnd = 2,
  kMsgSeek = 3,
  kMsgStop = 4
};

struct StreamMessage {
  int32_t kind;
  double value;  // seconds, or the loop flag as 0 / 1
};

class DecodingTask {
 public:
  // Takes a queue from the pool, makes the stream by the asset's flags, attaches the queue to
  // the voice's source and queues the voice's loop settings and start position.
  DecodingTask(AudioAsset* asset, AudioNoise* voice, uint32_t sourceName);
  // For tests: a task over a ready-made stream and queue.
  DecodingTask(std::unique_ptr<CompressedAudioStream> stream, BufferQueue* queue, int32_t soundId);
  ~DecodingTask();
  DecodingTask(const DecodingTask&) = delete;
  DecodingTask& operator=(const DecodingTask&) = delete;

  // One worker pass over this task.
  void Step();
  void Post(const StreamMessage& m) { m_messages.push_back(m); }
  DecodingTaskState State() const { return m_state; }
  int32_t SoundId() const { return m_soundId; }
  CompressedAudioStream* Stream() const { return m_stream.get(); }
  BufferQueue* Queue() const { return m_queue; }
  bool IsDone() const { return m_state == DecodingTaskState::Finished || m_state == DecodingTaskState::Failed; }

 private:
  void DecodeStep();
  void Apply(const StreamMessage& m);
  std::unique_ptr<CompressedAudioStream> m_stream;
  BufferQueue* m_queue = nullptr;
  DecodingTaskState m_state = DecodingTaskState::New;
  std::deque<StreamMessage> m_messages;
  int32_t m_soundId = 0;
};

class DecodingTaskManager;

class DecodingWorker {
 public:
  explicit DecodingWorker(DecodingTaskManager* manager);
  ~DecodingWorker();
  size_t Load();
  void Add(DecodingTask* task);
  // 1 accepted, -1 rejected (finished), 0 unknown.
  int Offer(int32_t soundId, const StreamMessage& m);
  void TakeFinished(std::vector<DecodingTask*>& out);

 private:
  friend class DecodingTaskManager;
  static void Entry(void* self);
  void Run();
  void Adopt();
  QZALThread m_thread;
  QZALMutex m_mutex;
  std::list<DecodingTask*> m_active, m_pending, m_finished;
  std::deque<std::pair<int32_t, StreamMessage>> m_inbox;
  DecodingTaskManager* m_manager;
  std::atomic<bool> m_stop{false};
};

class DecodingTaskManager {
 public:
  static constexpr size_t kWorkers = 4;
  DecodingTaskManager();
  ~DecodingTaskManager();
  void AddTask(DecodingTask* task);
  void PostMessage(int32_t soundId, int32_t kind, double value);
  std::vector<DecodingTask*> CollectFinished();
  void Suspend();
  void Resume();
  void StopAll();
  // Lets the workers run again after StopAll; they start with the next task.
  void EnsureWorkers();
  size_t RunningWorkers() const;
  // Tests: the tasks each worker holds (active + pending).
  std::vector<size_t> Loads();
  // Tests: hands a task to one worker, bypassing the balance.
  void AddTaskTo(size_t worker, DecodingTask* task);

 private:
  friend class DecodingWorker;
  void PausePoint(DecodingWorker* w);
  // Waits until `deadline` unless a suspension or the worker's stop comes first.
  void WaitUntil(DecodingWorker* w, std::chrono::steady_clock::time_point deadline);
  void Wake(DecodingWorker* w);
  void StartWorkers();
  std::vector<std::unique_ptr<DecodingWorker>> m_workers;
  bool m_wanted = false;  // the game thread's: workers may start (cleared by StopAll)
  std::mutex m_mutex;
  std::atomic<int64_t> m_parked{0};
  std::atomic<bool> m_suspendRequested{false};
  std::condition_variable m_cv;
  uint64_t m_resumes = 0;  // under m_mutex
};

// The engine object's manager (null without it).
DecodingTaskManager* QZALEngine_DecodingTasks();
void QZALEngine_AddTask(DecodingTask* task);
void QZALEngine_PostMessage(int32_t soundId, int32_t kind, double value);
// Collection in QZAL_Tick: failures are logged and stop their voice; every collected task goes.
void QZAL_CollectDecodingTasks();
