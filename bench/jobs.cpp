// Job manager: 10^4 empty jobs through the worker queues (throughput) and one job at a time
// (submit-to-run latency, waking an idle worker each time), against a plain mutex-and-condition
// thread pool with the same number of threads in the same run.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/threads/JobManager.h"

namespace {

// Runs one tiny job, an atomic increment, through two thread pools and through the manager's
// main-thread path, and times each. A benchmark submits Count with the address of a local atomic
// counter and then waits for the counter to reach its target, so the counter is both the work and
// the sign of completion. Manager and Pool build their pools on first use and share them between
// benchmarks. Pool takes its thread count from Manager, so the manager is set up before it.
constexpr int kJobs = 10'000;

// Relaxed order is enough, since the jobs hand over no data besides the count itself.
void Count(void* counter) { static_cast<std::atomic<int>*>(counter)->fetch_add(1, std::memory_order_relaxed); }

void WaitFor(const std::atomic<int>& counter, int target) {
  while (counter.load(std::memory_order_acquire) < target) std::this_thread::yield();
}

// The baseline: one shared queue, threads sleeping on a condition variable.
class ThreadPool {
 public:
  explicit ThreadPool(int threads) {
    for (int i = 0; i < threads; ++i) m_threads.emplace_back([this] { Serve(); });
  }
  // The flag is set under the mutex, so a thread that has just tested the wait condition and is
  // about to sleep cannot miss it. The lock is released before the joins, because the threads need
  // it to leave.
  ~ThreadPool() {
    {
      std::lock_guard lock(m_mutex);
      m_stop = true;
    }
    m_wake.notify_all();
    for (auto& t : m_threads) t.join();
  }
  void Submit(JobRoutine routine, void* context) {
    {
      std::lock_guard lock(m_mutex);
      m_queue.push_back({routine, context});
    }
    // Notifying after the lock is released spares the woken thread from blocking on the mutex at
    // once.
    m_wake.notify_one();
  }

 private:
  struct Task {
    JobRoutine routine;
    void* context;
  };
  void Serve() {
    for (;;) {
      std::unique_lock lock(m_mutex);
      m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
      // The wait ends with an empty queue only after m_stop is set, so tasks still queued at
      // shutdown are run before the threads end.
      if (m_queue.empty()) return;
      Task task = m_queue.front();
      m_queue.pop_front();
      // Unlocking before the routine runs lets the other threads take tasks meanwhile.
      lock.unlock();
      task.routine(task.context);
    }
  }
  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<Task> m_queue;
  bool m_stop = false;
  std::vector<std::thread> m_threads;
};

JobManager& Manager() {
  static JobManager* manager = [] {
    auto* m = new JobManager;
    m->Init();
    return m;
  }();
  return *manager;
}

ThreadPool& Pool() {
  static ThreadPool pool(Manager().GetWorkerCount());
  return pool;
}

void BM_JobManager_Throughput(benchmark::State& state) {
  JobManager& manager = Manager();
  for (auto _ : state) {
    std::atomic<int> counter{0};
    for (int i = 0; i < kJobs; ++i) manager.SubmitJob(Count, nullptr, &counter, -1, nullptr, 0, false);
    // The wait must finish inside the iteration: the jobs hold a pointer to counter, which goes
    // out of scope here.
    WaitFor(counter, kJobs);
  }
  state.SetItemsProcessed(state.iterations() * kJobs);
}

void BM_ThreadPool_Throughput(benchmark::State& state) {
  ThreadPool& pool = Pool();
  for (auto _ : state) {
    std::atomic<int> counter{0};
    for (int i = 0; i < kJobs; ++i) pool.Submit(Count, &counter);
    WaitFor(counter, kJobs);
  }
  state.SetItemsProcessed(state.iterations() * kJobs);
}

void BM_JobManager_MainThread(benchmark::State& state) {
  JobManager& manager = Manager();
  for (auto _ : state) {
    std::atomic<int> counter{0};
    for (int i = 0; i < kJobs; ++i) manager.SubmitJob(Count, nullptr, &counter, -1, nullptr, 0, true);
    while (counter.load() < kJobs) manager.RunMainThreadJobs(1'000'000);
  }
  state.SetItemsProcessed(state.iterations() * kJobs);
}

// One job at a time: each iteration is the time from submission until the job has run.
void BM_JobManager_Latency(benchmark::State& state) {
  JobManager& manager = Manager();
  std::atomic<int> counter{0};
  // The counter is not reset between iterations, so the target grows with it: the third iteration
  // waits for 3.
  int target = 0;
  for (auto _ : state) {
    manager.SubmitJob(Count, nullptr, &counter, -1, nullptr, 0, false);
    WaitFor(counter, ++target);
  }
}

void BM_ThreadPool_Latency(benchmark::State& state) {
  ThreadPool& pool = Pool();
  std::atomic<int> counter{0};
  int target = 0;
  for (auto _ : state) {
    pool.Submit(Count, &counter);
    WaitFor(counter, ++target);
  }
}

// Real time is used because the jobs run on other threads, whose work the CPU time of the
// benchmark thread would leave out.
BENCHMARK(BM_JobManager_Throughput)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ThreadPool_Throughput)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JobManager_MainThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JobManager_Latency)->Iterations(kJobs)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ThreadPool_Latency)->Iterations(kJobs)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
