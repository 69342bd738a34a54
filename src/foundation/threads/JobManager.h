// Short background jobs: worker queues each served by its own thread (started on demand, ended
// after 10 s without work) and one main-thread queue drained by the frame tick within the
// frame's spare time. Task tokens let a job wait until a group of other jobs has run.
//
// Lock order: a worker's gate, its thread's wake lock, the worker's mutex, the manager's mutex.
// Job routines run with no lock held.
#pragma once
#include <atomic>
#include <cstdint>

#include "foundation/ds/HashMap.h"
#include "foundation/threads/Mutex.h"

using JobRoutine = void (*)(void* context);

struct Job {
  int64_t id;
  JobRoutine routine;
  void* reserved;
  void* context;
  int32_t token;  // held until the job has run; -1 for none
  int32_t* dependencies;
  int32_t dependencyCount;
};

enum JobWorkerState : int32_t {
  kJobWorkerNone = 0,      // no thread
  kJobWorkerBusy = 1,
  kJobWorkerIdle = 2,
  kJobWorkerStopping = 3,  // idle too long; its thread is ending
  kJobWorkerEnded = 4,     // the thread returned and waits to be joined
};

class JobManager;

struct JobWorker {
  bool threaded;
  Thread* thread;  // changed only under the gate, and only while no thread runs
  Job** queue;     // ring in submission order
  int32_t head;
  int32_t tail;
  std::atomic<int32_t> count;
  int32_t capacity;
  int32_t index;  // -1 for the main-thread worker
  std::atomic<int32_t> state;
  int64_t idleSince;
  Mutex mutex{MutexName::JobWorker};  // the queue and state changes
  // Serialises submitters that may join and replace the thread, so that none of them can take
  // the wake lock of a thread that another is destroying.
  Mutex gate{MutexName::JobWorker};
  JobManager* manager;
};

class JobManager {
 public:
  static constexpr int64_t kIdleLimitMicroseconds = 10'000'000;
  static constexpr int64_t kBlockedSleepMicroseconds = 250;

  JobManager();
  // Stops and joins every worker thread; jobs still queued are dropped without running.
  ~JobManager();
  JobManager(const JobManager&) = delete;
  JobManager& operator=(const JobManager&) = delete;

  // One worker when fewer than 4 hardware threads, else hardware threads - 2.
  void Init(int32_t hardwareThreads = Thread_HardwareConcurrency());
  void Start() {}

  // Queues routine(context). With token >= 0 the job holds a reference on it until it has run;
  // the job runs only when none of its dependency tokens is alive. Returns the job id, or -1
  // when the routine is null.
  int64_t SubmitJob(JobRoutine routine, void* reserved, void* context, int32_t token,
                    const int32_t* dependencies, int32_t dependencyCount, bool onMainThread);
  // Runs main-thread jobs until the queue holds none that can run or the clock passes the
  // budget (at least one job runs when one can), reaps one ended worker thread, and returns
  // the budget left (never below 0).
  int64_t RunMainThreadJobs(int64_t budgetMicroseconds);

  int32_t NewTaskToken();  // a token with one reference, held by the caller
  void AcquireTaskToken(int32_t token);
  void ReleaseTaskToken(int32_t token);
  bool IsTokenAlive(int32_t token);

  int32_t GetWorkerCount() const { return m_workerCount; }
  // Worker by index; -1 gives the main-thread worker.
  const JobWorker& GetWorker(int32_t index) const { return index < 0 ? m_mainWorker : m_pWorkers[index]; }

  // Tests run the idle clock virtually: `now` replaces Time_GetMicroseconds and idle workers
  // sleep `idleWaitMicroseconds` between looks at it instead of the full idle limit.
  void SetClock(int64_t (*now)(), int64_t idleWaitMicroseconds);

 private:
  static void WorkerThreadMain(void* self);
  void InitWorker(JobWorker& worker, int32_t index, bool threaded);
  void Queue(JobWorker& worker, Job* job);
  void Grow(JobWorker& worker);
  void StartThread(JobWorker& worker);
  void JoinThread(JobWorker& worker);
  void Reap(JobWorker& worker);
  void WorkerStep(JobWorker& worker, Thread* thread);
  bool RunOneJob(JobWorker& worker);
  bool HasLiveDependency(const Job& job);
  bool TryAcquireTaskToken(int32_t token);
  JobWorker& ChooseWorker();

  JobWorker* m_pWorkers = nullptr;
  int32_t m_workerCount = 0;
  JobWorker m_mainWorker{};
  std::atomic<int32_t> m_nextToken{0};
  IntHashMap<int32_t> m_tokens{8};  // token -> reference count
  Mutex m_mutex{MutexName::JobManager};
  int64_t (*m_pNow)();
  int64_t m_idleWaitMicroseconds = kIdleLimitMicroseconds;
  uint64_t m_reapCursor = 0;
};

extern JobManager* g_pJobManager;
