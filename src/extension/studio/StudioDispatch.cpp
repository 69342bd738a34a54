#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "extension/studio/StudioCore.h"

// Every task queued anywhere counts in g_Pending until it has run; Dispatch_RunUntilIdle waits
// on it. The main queue and the performs share one lock; each serial queue has its own.
struct DispatchQueue::State {
  std::string label;
  std::mutex lock;
  std::condition_variable wake;
  std::deque<StudioTask> tasks;
  bool stop = false;
  std::thread thread;
};

namespace {

std::mutex g_Lock;  // the main queue, the performs, the queue list, the idle signal
std::condition_variable g_Idle;
std::deque<StudioTask> g_MainQueue;
int64_t g_Pending = 0;  // tasks queued and not yet finished, all queues
std::vector<std::shared_ptr<DispatchQueue::State>> g_Queues;
std::atomic<int64_t> g_Now{0};

struct Perform {
  std::shared_ptr<DispatchQueue> queue;  // null: the main queue
  StudioTask task;
  int64_t timer = 0;      // a repeating timer's id, 0 for a single perform
  int64_t interval = 0;
};
std::multimap<int64_t, Perform> g_Performs;  // by due time; equal times keep their order
int64_t g_NextTimer = 1;

void TaskFinished() {
  std::lock_guard<std::mutex> hold(g_Lock);
  --g_Pending;
  g_Idle.notify_all();
}

void Worker(DispatchQueue::State* state) {
  for (;;) {
    StudioTask task;
    {
      std::unique_lock<std::mutex> hold(state->lock);
      state->wake.wait(hold, [state] { return state->stop || !state->tasks.empty(); });
      if (state->stop) return;
      task = std::move(state->tasks.front());
      state->tasks.pop_front();
    }
    task();
    TaskFinished();
  }
}

int64_t Milliseconds(double seconds) { return seconds > 0 ? int64_t(seconds * 1000.0 + 0.5) : 0; }

// Hands the perform to its queue; a repeating timer is booked again. Called with g_Lock held.
void Fire(int64_t due, Perform perform) {
  if (perform.timer) {
    Perform again = perform;
    g_Performs.emplace(due + std::max<int64_t>(perform.interval, 1), std::move(again));
  }
  ++g_Pending;
  if (!perform.queue) {
    g_MainQueue.push_back(std::move(perform.task));
    g_Idle.notify_all();
    return;
  }
  DispatchQueue::State* state = perform.queue->GetState();
  std::lock_guard<std::mutex> hold(state->lock);
  if (state->stop) {
    --g_Pending;
    return;
  }
  state->tasks.push_back(std::move(perform.task));
  state->wake.notify_one();
}

// Moves the clock to `target`, firing due performs in order; with `settle`, the performs' work
// runs to its end before the next one fires.
void AdvanceTo(int64_t target, bool settle) {
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(g_Lock);
      auto next = g_Performs.begin();
      if (next == g_Performs.end() || next->first > target) {
        g_Now = std::max<int64_t>(g_Now, target);
        return;
      }
      const int64_t due = next->first;
      Perform perform = std::move(next->second);
      g_Performs.erase(next);
      g_Now = std::max<int64_t>(g_Now, due);
      Fire(due, std::move(perform));
    }
    if (settle) Dispatch_RunUntilIdle();
  }
}

}  // namespace

void DispatchQueue::Async(StudioTask task) {
  {
    std::lock_guard<std::mutex> hold(g_Lock);
    ++g_Pending;
  }
  {
    std::lock_guard<std::mutex> hold(m_state->lock);
    if (!m_state->stop) {
      m_state->tasks.push_back(std::move(task));
      m_state->wake.notify_one();
      return;
    }
  }
  // A queue stopped by Dispatch_Shutdown takes no more work.
  TaskFinished();
}

const std::string& DispatchQueue::Label() const { return m_state->label; }

bool DispatchQueue::Stopped() const {
  std::lock_guard<std::mutex> hold(m_state->lock);
  return m_state->stop;
}

std::shared_ptr<DispatchQueue> Dispatch_CreateSerialQueue(const char* label) {
  auto state = std::make_shared<DispatchQueue::State>();
  state->label = label ? label : "";
  state->thread = std::thread(Worker, state.get());
  std::lock_guard<std::mutex> hold(g_Lock);
  g_Queues.push_back(state);
  return std::make_shared<DispatchQueue>(state);
}

void Dispatch_Main(StudioTask task) {
  std::lock_guard<std::mutex> hold(g_Lock);
  ++g_Pending;
  g_MainQueue.push_back(std::move(task));
  g_Idle.notify_all();
}

int Dispatch_RunMainQueue() {
  std::deque<StudioTask> batch;
  {
    std::lock_guard<std::mutex> hold(g_Lock);
    if (g_MainQueue.empty()) return 0;
    batch.swap(g_MainQueue);
  }
  for (StudioTask& task : batch) {
    task();
    TaskFinished();
  }
  return int(batch.size());
}

int64_t StudioClock_Now() { return g_Now; }

void StudioClock_Advance(int64_t milliseconds) { AdvanceTo(g_Now + std::max<int64_t>(milliseconds, 0), false); }

void Dispatch_After(double seconds, std::shared_ptr<DispatchQueue> queue, StudioTask task) {
  std::lock_guard<std::mutex> hold(g_Lock);
  g_Performs.emplace(g_Now + Milliseconds(seconds), Perform{std::move(queue), std::move(task), 0, 0});
}

int64_t Dispatch_Repeat(double seconds, StudioTask task) {
  std::lock_guard<std::mutex> hold(g_Lock);
  const int64_t id = g_NextTimer++, interval = std::max<int64_t>(Milliseconds(seconds), 1);
  g_Performs.emplace(g_Now + interval, Perform{nullptr, std::move(task), id, interval});
  return id;
}

void Dispatch_CancelTimer(int64_t timer) {
  if (timer <= 0) return;
  std::lock_guard<std::mutex> hold(g_Lock);
  for (auto it = g_Performs.begin(); it != g_Performs.end();)
    it = it->second.timer == timer ? g_Performs.erase(it) : std::next(it);
}

void Dispatch_RunUntilIdle() {
  for (;;) {
    {
      std::unique_lock<std::mutex> hold(g_Lock);
      g_Idle.wait(hold, [] { return g_Pending == 0 || !g_MainQueue.empty(); });
      if (g_Pending == 0) return;
    }
    Dispatch_RunMainQueue();
  }
}

void Dispatch_AdvanceAndSettle(int64_t milliseconds) {
  Dispatch_RunUntilIdle();
  AdvanceTo(g_Now + std::max<int64_t>(milliseconds, 0), true);
}

void Dispatch_Shutdown() {
  std::vector<std::shared_ptr<DispatchQueue::State>> queues;
  {
    std::lock_guard<std::mutex> hold(g_Lock);
    queues.swap(g_Queues);
  }
  for (auto& q : queues) {
    {
      std::lock_guard<std::mutex> hold(q->lock);
      q->stop = true;
      q->tasks.clear();
    }
    q->wake.notify_one();
    if (q->thread.joinable()) q->thread.join();
  }
  std::lock_guard<std::mutex> hold(g_Lock);
  g_MainQueue.clear();
  g_Performs.clear();
  g_Pending = 0;
  g_Now = 0;
}
