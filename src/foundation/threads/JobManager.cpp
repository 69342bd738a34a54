#include "foundation/threads/JobManager.h"

#include <sched.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "foundation/system/DebugConsole.h"
#include "foundation/system/ErrorHook.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/system/Time.h"

JobManager* g_pJobManager = nullptr;

namespace {

std::atomic<int64_t> g_NextJobId{0};

constexpr int32_t kInitialQueueCapacity = 8;
constexpr int32_t kMaxProbes = 8;

void FreeJob(Job* job) {
  KV_FREE(job->dependencies);
  KV_FREE(job);
}

}  // namespace

JobManager::JobManager() : m_pNow(Time_GetMicroseconds) {}

JobManager::~JobManager() {
  for (int32_t i = 0; i < m_workerCount; ++i) {
    JobWorker& worker = m_pWorkers[i];
    if (worker.thread) {
      worker.thread->RequestTerminate();
      worker.thread->Wake();
      JoinThread(worker);
    }
  }
  for (int32_t i = -1; i < m_workerCount; ++i) {
    JobWorker& worker = i < 0 ? m_mainWorker : m_pWorkers[i];
    for (int32_t n = 0; n < worker.count; ++n) FreeJob(worker.queue[(worker.head + n) % worker.capacity]);
    KV_FREE(worker.queue);
    if (i >= 0) worker.~JobWorker();
  }
  KV_FREE(m_pWorkers);
}

void JobManager::SetClock(int64_t (*now)(), int64_t idleWaitMicroseconds) {
  m_pNow = now ? now : Time_GetMicroseconds;
  m_idleWaitMicroseconds = idleWaitMicroseconds;
}

void JobManager::InitWorker(JobWorker& worker, int32_t index, bool threaded) {
  worker.threaded = threaded;
  worker.thread = nullptr;
  worker.capacity = kInitialQueueCapacity;
  worker.queue = static_cast<Job**>(KV_ALLOC(sizeof(Job*) * kInitialQueueCapacity));
  worker.head = worker.tail = 0;
  worker.count = 0;
  worker.index = index;
  worker.state = kJobWorkerNone;
  worker.idleSince = -1;
  worker.manager = this;
}

void JobManager::Init(int32_t hardwareThreads) {
  m_workerCount = hardwareThreads < 4 ? 1 : hardwareThreads - 2;
  m_pWorkers = static_cast<JobWorker*>(KV_ALLOC(sizeof(JobWorker) * m_workerCount));
  for (int32_t i = 0; i < m_workerCount; ++i) InitWorker(*new (&m_pWorkers[i]) JobWorker{}, i, true);
  InitWorker(m_mainWorker, -1, false);
}

// ---------------------------------------------------------------------------------------------
// Submission

int64_t JobManager::SubmitJob(JobRoutine routine, void* reserved, void* context, int32_t token,
                              const int32_t* dependencies, int32_t dependencyCount, bool onMainThread) {
  if (!routine) return -1;
  // A token that does not exist raises before anything is built, so nothing leaks if the
  // error unwinds, and the job then holds no token it would wrongly release.
  const bool holdsToken = token >= 0 && TryAcquireTaskToken(token);

  auto* job = static_cast<Job*>(KV_ALLOC(sizeof(Job)));
  job->id = g_NextJobId.fetch_add(1);
  job->routine = routine;
  job->reserved = reserved;
  job->context = context;
  job->token = holdsToken ? token : -1;
  if (dependencies && dependencyCount >= 1) {
    job->dependencies = static_cast<int32_t*>(KV_ALLOC(sizeof(int32_t) * size_t(dependencyCount)));
    memcpy(job->dependencies, dependencies, sizeof(int32_t) * size_t(dependencyCount));
    job->dependencyCount = dependencyCount;
  }
  const int64_t id = job->id;
  Queue(m_workerCount == 0 || onMainThread ? m_mainWorker : ChooseWorker(), job);
  return id;
}

// The first probed worker that is idle with an empty queue, else the probed worker with the
// fewest queued jobs (the earliest on ties). Counts and states are read without locks.
JobWorker& JobManager::ChooseWorker() {
  const int32_t probes = m_workerCount < kMaxProbes ? m_workerCount : kMaxProbes;
  JobWorker* best = nullptr;
  int32_t bestCount = 0;
  for (int32_t k = 0; k < probes; ++k) {
    JobWorker& worker = m_pWorkers[m_workerCount <= kMaxProbes ? k : rand() % m_workerCount];
    const int32_t count = worker.count.load();
    if (count == 0 && worker.state.load() == kJobWorkerIdle) return worker;
    if (!best || count < bestCount) best = &worker, bestCount = count;
  }
  return *best;
}

// Keeps the ring in order when it doubles: a wrapped run [0, tail) moves up behind the old end.
void JobManager::Grow(JobWorker& worker) {
  const int32_t old = worker.capacity;
  const int32_t capacity = old == 0 ? 2 : old * 2;
  worker.queue = static_cast<Job**>(KV_REALLOC(worker.queue, sizeof(Job*) * size_t(capacity)));
  worker.capacity = capacity;
  if (worker.tail < worker.head) {
    memmove(worker.queue + old, worker.queue, sizeof(Job*) * size_t(worker.tail));
    worker.tail += old;
  }
}

void JobManager::Queue(JobWorker& worker, Job* job) {
  if (!worker.threaded) {
    ScopedLock lock(worker.mutex);
    if (worker.count >= worker.capacity - 1) Grow(worker);
    worker.queue[worker.tail] = job;
    worker.tail = (worker.tail + 1) % worker.capacity;
    ++worker.count;
    return;
  }

  ScopedLock gate(worker.gate);
  Thread* thread = worker.thread;
  if (thread) thread->LockWake();
  worker.mutex.Lock();
  if (worker.count >= worker.capacity - 1) Grow(worker);
  worker.queue[worker.tail] = job;
  worker.tail = (worker.tail + 1) % worker.capacity;
  ++worker.count;

  // A thread that decided to stop before this job arrived ends without looking at the queue
  // again: wait for it to end, then start a new one for the job.
  while (worker.state.load() == kJobWorkerStopping) sched_yield();
  if (worker.state.load() == kJobWorkerEnded) {
    if (thread) thread->UnlockWake();
    JoinThread(worker);
    thread = nullptr;
  }
  if (worker.state.load() == kJobWorkerNone)
    StartThread(worker);
  else if (worker.state.load() == kJobWorkerIdle)
    thread->Wake();
  worker.mutex.Unlock();
  if (thread) thread->UnlockWake();
}

// ---------------------------------------------------------------------------------------------
// Worker threads

void JobManager::JoinThread(JobWorker& worker) {
  worker.thread->Join();
  delete worker.thread;
  worker.thread = nullptr;
  worker.state = kJobWorkerNone;
}

void JobManager::StartThread(JobWorker& worker) {
  if (worker.thread) {
    g_pConsole->Output("Job worker thread %d being restarted incorrectly\n", worker.index);
    worker.thread->Wake();
    worker.thread->RequestTerminate();
    JoinThread(worker);
  }
  auto* thread = new Thread;
  worker.state = kJobWorkerBusy;
  if (!thread->Start(WorkerThreadMain, &worker, "Job Worker Thread")) {
    delete thread;  // the queued jobs stay; the next submission tries again
    worker.state = kJobWorkerNone;
    return;
  }
  worker.thread = thread;
}

void JobManager::WorkerThreadMain(void* self) {
  auto* thread = static_cast<Thread*>(self);
  auto* worker = static_cast<JobWorker*>(thread->GetArgument());
  while (!thread->IsTerminateRequested()) worker->manager->WorkerStep(*worker, thread);
  worker->state = kJobWorkerEnded;
}

// One look at the queue: run a job, or go idle and sleep until woken, or end the thread after
// the idle limit. `thread` is the worker's own thread, null for the main-thread worker.
void JobManager::WorkerStep(JobWorker& worker, Thread* thread) {
  if (worker.count.load() > 0) {
    worker.state = kJobWorkerBusy;
    if (!RunOneJob(worker) && thread) Time_SleepMicroseconds(kBlockedSleepMicroseconds);
    return;
  }

  if (thread) thread->LockWake();
  worker.mutex.Lock();
  const bool empty = worker.count.load() == 0;
  if (empty) {
    if (worker.state.load() != kJobWorkerIdle) {
      worker.idleSince = m_pNow();
      worker.state = kJobWorkerIdle;
    } else if (thread && m_pNow() - worker.idleSince >= kIdleLimitMicroseconds) {
      worker.state = kJobWorkerStopping;
      thread->Wake();
      thread->RequestTerminate();
      worker.mutex.Unlock();
      thread->UnlockWake();
      return;
    }
  }
  const bool wait = empty && worker.state.load() == kJobWorkerIdle;
  worker.mutex.Unlock();
  if (!thread) return;
  // Sleep only while the queue is still empty (a job queued just before the lock would
  // otherwise wait out the whole sleep) and no one asked the thread to end.
  if (wait && !thread->IsTerminateRequested())
    thread->WaitForWake(m_idleWaitMicroseconds);
  else
    thread->UnlockWake();
}

bool JobManager::HasLiveDependency(const Job& job) {
  if (job.dependencyCount == 0) return false;
  ScopedLock lock(m_mutex);
  for (int32_t i = 0; i < job.dependencyCount; ++i)
    if (m_tokens.Find(job.dependencies[i])) return true;
  return false;
}

// Runs the first queued job whose dependencies have all gone; false when every queued job is
// still blocked.
bool JobManager::RunOneJob(JobWorker& worker) {
  worker.mutex.Lock();
  int32_t slot = -1;
  for (int32_t n = 0; n < worker.count && slot < 0; ++n) {
    const int32_t at = (worker.head + n) % worker.capacity;
    if (!HasLiveDependency(*worker.queue[at])) slot = at;
  }
  if (worker.count == 0 || slot < 0) {
    worker.mutex.Unlock();
    return worker.count == 0;
  }
  Job* job = worker.queue[slot];
  if (slot != worker.head) worker.queue[slot] = worker.queue[worker.head];
  worker.head = (worker.head + 1) % worker.capacity;
  --worker.count;
  worker.mutex.Unlock();

  job->routine(job->context);
  if (job->token >= 0) ReleaseTaskToken(job->token);
  FreeJob(job);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Main thread

void JobManager::Reap(JobWorker& worker) {
  ScopedLock gate(worker.gate);
  Thread* thread = worker.thread;
  if (!thread) return;
  thread->LockWake();
  worker.mutex.Lock();
  const bool ended = worker.state.load() == kJobWorkerEnded;
  if (ended) {
    thread->UnlockWake();
    JoinThread(worker);
  }
  worker.mutex.Unlock();
  if (!ended) thread->UnlockWake();
}

int64_t JobManager::RunMainThreadJobs(int64_t budgetMicroseconds) {
  const int64_t deadline = m_pNow() + budgetMicroseconds;
  while (m_mainWorker.count.load() > 0) {
    m_mainWorker.state = kJobWorkerBusy;
    // Jobs that all wait on other work cannot run this frame: leave the rest of the budget to
    // the frame's sleep instead of spinning through it.
    if (!RunOneJob(m_mainWorker)) break;
    if (m_pNow() >= deadline) break;
  }
  if (m_mainWorker.count.load() == 0) WorkerStep(m_mainWorker, nullptr);
  if (m_workerCount > 0) Reap(m_pWorkers[m_reapCursor++ % uint64_t(m_workerCount)]);
  const int64_t left = deadline - m_pNow();
  return left > 0 ? left : 0;
}

// ---------------------------------------------------------------------------------------------
// Task tokens

int32_t JobManager::NewTaskToken() {
  ScopedLock lock(m_mutex);
  int32_t token = m_nextToken.fetch_add(1);
  if (token < 0) {
    m_nextToken = 1;
    token = 0;
  }
  m_tokens.Insert(token, 1);
  return token;
}

bool JobManager::TryAcquireTaskToken(int32_t token) {
  m_mutex.Lock();
  int32_t* count = m_tokens.Find(token);
  if (count) ++*count;
  m_mutex.Unlock();
  if (!count) Foundation_RaiseError("JobManager::AcquireTaskToken() - token %d doesn't exist\n", token);
  return count != nullptr;
}

void JobManager::AcquireTaskToken(int32_t token) { TryAcquireTaskToken(token); }

void JobManager::ReleaseTaskToken(int32_t token) {
  m_mutex.Lock();
  int32_t* count = m_tokens.Find(token);
  const int32_t found = count ? *count : 0;
  if (count && found == 1)
    m_tokens.Remove(token);
  else if (count && found >= 2)
    --*count;
  m_mutex.Unlock();
  // Errors are raised with the lock released: the raise may unwind.
  if (!count)
    Foundation_RaiseError("JobManager::ReleaseTaskToken() - token %d doesn't exist\n", token);
  else if (found < 1)
    Foundation_RaiseError(
        "JobManager::ReleaseTaskToken() - token %d has invalid refcount %d - have you missed an acquire?\n",
        token, found - 1);
}

bool JobManager::IsTokenAlive(int32_t token) {
  ScopedLock lock(m_mutex);
  return m_tokens.Find(token) != nullptr;
}
