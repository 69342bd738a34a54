/*
 * Exercises the recursive Mutex, RWLock and Thread with real threads. The lock tests have several
 * threads enter one guarded region and count holders or increments, so that an overlap shows up as
 * a wrong number. The thread tests follow a Thread from Start through its entry to Join, including
 * a creation that fails. The wake tests rest on one order of calls: LockWake, check the condition,
 * then WaitForWake, while the other side changes the condition and calls Wake under the same lock.
 * Helpers that might hang are run with a time limit.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <future>
#include <new>
#include <thread>
#include <vector>

#include "foundation/threads/Mutex.h"

namespace {

using Clock = std::chrono::steady_clock;

// Runs fn on a helper thread and reports whether it finished within the time; a helper that is
// stuck (a lock never released) is left behind rather than hanging the suite.
template <class Fn>
bool FinishesWithin(std::chrono::milliseconds time, Fn fn) {
  // Shared, because after a timeout this function returns while the detached thread still runs the
  // task. The future of a packaged_task does not block in its destructor, as one from std::async
  // would.
  auto task = std::make_shared<std::packaged_task<void()>>(fn);
  std::future<void> done = task->get_future();
  std::thread([task] { (*task)(); }).detach();
  return done.wait_for(time) == std::future_status::ready;
}

// Spins until the thread sleeps in WaitForWake.
void AwaitWaiting(const Thread& thread) {
  while (!thread.IsWaiting()) std::this_thread::yield();
}

TEST(Mutex, IsRecursiveAndNeedsAsManyUnlocks) {
  Mutex mutex(MutexName::Ds);
  ASSERT_TRUE(mutex.Lock());
  ASSERT_TRUE(mutex.Lock());
  mutex.Unlock();
  std::atomic<bool> taken{false};
  // The check needs a second thread: the owner of a recursive mutex could always lock it again.
  std::thread other([&] {
    mutex.Lock();
    taken = true;
    mutex.Unlock();
  });
  // Gives the other thread time to reach Lock. If it starts late the expectation still holds, so a
  // slow machine causes no false failure.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(taken);  // one hold is left
  mutex.Unlock();
  other.join();
  EXPECT_TRUE(taken);
}

TEST(Mutex, InitMakesARecursiveMutexInPlace) {
  // No constructor runs on this zeroed block; Init alone makes it a usable mutex. That is why the
  // destructor is called by hand below and the block goes back through free rather than delete.
  void* memory = calloc(1, sizeof(Mutex));
  Mutex* mutex = static_cast<Mutex*>(memory);
  ASSERT_EQ(mutex->Init(MutexName::Socket), 0);
  EXPECT_TRUE(mutex->Lock());
  EXPECT_TRUE(mutex->Lock());
  mutex->Unlock();
  mutex->Unlock();
  // Two locks and two unlocks must leave no hold. Only another thread can tell, and it would block
  // for good on a leftover hold, hence the time limit.
  EXPECT_TRUE(FinishesWithin(std::chrono::seconds(5), [mutex] {
    mutex->Lock();
    mutex->Unlock();
  }));
  mutex->~Mutex();
  free(memory);
}

TEST(RWLock, ExcludesOtherThreads) {
  RWLock lock;
  // Deliberately not atomic: two threads inside at once can both read the same value and lose an
  // increment, leaving less than 4 * 20000 = 80000.
  int64_t counter = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int n = 0; n < 20000; ++n) {
        ScopedLock hold(lock);
        ++counter;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(counter, 80000);
}

// Some holds outlast the waiters' spin, so waiters also go through the sleeping path.
TEST(RWLock, NeverHasTwoHoldersWhetherWaitersSpinOrSleep) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 2000;
  RWLock lock;
  std::atomic<int> holders{0};
  std::atomic<int> overlaps{0};
  int64_t counter = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      for (int n = 0; n < kRounds; ++n) {
        ScopedLock hold(lock);
        // fetch_add returns the count before the addition, so anything but 0 means another thread
        // is inside.
        if (holders.fetch_add(1) != 0) ++overlaps;
        ++counter;
        // Each thread holds the lock for a long time in 2000 / 200 = 10 of its rounds. The offset
        // i puts these in different rounds for different threads: thread 2 sleeps in rounds 2,
        // 202, 402 and so on.
        if (n % 200 == i) std::this_thread::sleep_for(std::chrono::microseconds(300));
        holders.fetch_sub(1);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(counter, kThreads * kRounds);
}

TEST(RWLock, SleepingWaitersTakeItInTurnOnceReleased) {
  RWLock lock;
  // Taken before the threads start, so all four must wait.
  lock.Lock();
  std::atomic<int> holders{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      ScopedLock hold(lock);
      if (holders.fetch_add(1) != 0) ++overlaps;
      // Invites a switch to another thread while the lock is held, which makes an overlap likelier
      // to show.
      std::this_thread::yield();
      holders.fetch_sub(1);
      ++done;
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // far past the spin: they sleep
  EXPECT_EQ(done.load(), 0);
  lock.Unlock();
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(done.load(), 4);
  EXPECT_EQ(overlaps.load(), 0);
}

struct EntryRecord {
  std::atomic<void*> received{nullptr};
};

TEST(Thread, EntryReceivesTheThreadOrTheArgument) {
  EntryRecord record;
  // By default the entry is handed the Thread itself and fetches its argument through GetArgument.
  // Storing the parameter lets the test compare it with the object it started.
  auto entry = [](void* parameter) {
    Thread* self = static_cast<Thread*>(parameter);
    static_cast<EntryRecord*>(self->GetArgument())->received = parameter;
  };
  Thread* passSelf = new Thread;
  ASSERT_TRUE(passSelf->Start(entry, &record, "worker", 0));
  passSelf->Join();
  EXPECT_EQ(record.received.load(), passSelf);
  EXPECT_FALSE(passSelf->IsRunning());
  delete passSelf;

  Thread passArgument;
  // Set before Start; the entry then gets the argument directly, here the record's own address.
  passArgument.SetPassSelf(false);
  ASSERT_TRUE(passArgument.Start([](void* argument) { static_cast<EntryRecord*>(argument)->received = argument; }, &record));
  passArgument.Join();
  EXPECT_EQ(record.received.load(), &record);
}

TEST(Thread, FailedCreationReportsFalseAndIsNotJoined) {
  // The default attributes apply to the whole process, so they are saved here and put back before
  // the results are checked. Otherwise later tests could not create threads either.
  pthread_attr_t defaults;
  ASSERT_EQ(pthread_getattr_default_np(&defaults), 0);
  pthread_attr_t huge;
  pthread_attr_init(&huge);
  pthread_attr_setstacksize(&huge, size_t{1} << 62);  // no such stack can be mapped
  ASSERT_EQ(pthread_setattr_default_np(&huge), 0);

  std::atomic<bool> ran{false};
  // Declared outside the block so that they can be checked once the Thread is destroyed and the
  // defaults are restored.
  bool started;
  int result;
  {
    Thread thread;
    started = thread.Start([](void* p) { static_cast<std::atomic<bool>*>(p)->store(true); }, &ran);
    result = thread.GetCreateResult();
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_EQ(thread.WaitForWake(0), -1);  // no wake block was kept
  }  // the destructor must not join
  pthread_setattr_default_np(&defaults);
  pthread_attr_destroy(&huge);
  pthread_attr_destroy(&defaults);
  EXPECT_FALSE(started);
  EXPECT_NE(result, 0);
  EXPECT_FALSE(ran);
}

// A started thread whose entry returns at once, leaving its wake block for the test's own use.
class WakeTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_thread.Start([](void*) {}, nullptr));
    m_thread.Join();
  }
  Thread m_thread;
};

TEST_F(WakeTest, ZeroTimeTimesOutAtOnce) { EXPECT_EQ(m_thread.WaitForWake(0), 1); }

TEST_F(WakeTest, WaitReturnsWithNoWakeHoldLeft) {
  // However often the wake lock was taken, the wait has to give up all of the holds, not just one.
  // With three holds and a single release, the helper's LockWake would block and the time limit
  // would report it.
  for (int holds : {1, 3}) {
    for (int i = 0; i < holds; ++i) m_thread.LockWake();
    EXPECT_EQ(m_thread.WaitForWake(0), 1);
    EXPECT_TRUE(FinishesWithin(std::chrono::seconds(5), [this] {
      m_thread.LockWake();
      m_thread.UnlockWake();
    })) << holds << " holds";
  }
}

TEST_F(WakeTest, WakeWithNobodyWaitingIsNotRemembered) {
  // A wake reaches only a thread already asleep. The wait that follows therefore runs out its time
  // and returns 1, not the 0 of a woken wait.
  m_thread.Wake();
  EXPECT_FALSE(m_thread.IsWaiting());
  EXPECT_EQ(m_thread.WaitForWake(20000), 1);
}

TEST_F(WakeTest, UnlimitedWaitEndsWhenWoken) {
  // A start value that differs from the results seen in these tests: 0 for woken, 1 for timed out
  // and -1 for no wake block.
  std::atomic<int> result{-2};
  std::thread sleeper([&] { result = m_thread.WaitForWake(-1); });
  // Needed before Wake: an earlier wake would be dropped, and the unlimited wait and the join
  // would never end.
  AwaitWaiting(m_thread);
  m_thread.Wake();
  sleeper.join();
  EXPECT_EQ(result.load(), 0);
  EXPECT_FALSE(m_thread.IsWaiting());
}

// A worker that follows the check-then-wait protocol drains a queue that a producer fills; no
// wake-up may be lost between the worker's check and its wait.
struct Worker {
  Thread thread;
  Mutex queueLock{MutexName::JobWorker};
  std::deque<int> queue;
  std::atomic<int> done{0};

  static void Main(void* parameter) {
    Thread* self = static_cast<Thread*>(parameter);
    Worker* worker = static_cast<Worker*>(self->GetArgument());
    for (;;) {
      // Held from before the queue is checked until the thread sleeps. The producer pushes and
      // wakes under this lock, so it cannot slip in between the check and the wait.
      self->LockWake();
      worker->queueLock.Lock();
      const bool idle = worker->queue.empty();
      worker->queueLock.Unlock();
      if (idle) {
        // Looked at only when the queue is empty, so items already queued are finished before the
        // thread ends.
        if (self->IsTerminateRequested()) {
          self->UnlockWake();
          return;
        }
        // Returns without the wake lock, so the loop starts over, takes it again and checks the
        // queue afresh.
        self->WaitForWake(-1);
        continue;
      }
      self->UnlockWake();
      // The queue was unlocked since the check, but it cannot have become empty, because this
      // thread alone removes items.
      ScopedLock lock(worker->queueLock);
      worker->queue.pop_front();
      ++worker->done;
    }
  }
};

TEST(Thread, CheckThenWaitLosesNoWakeUp) {
  constexpr int kItems = 5000;
  Worker worker;
  ASSERT_TRUE(worker.thread.Start(Worker::Main, &worker));
  for (int i = 0; i < kItems; ++i) {
    // Wake lock first, then queue lock, the same order as in the worker; the opposite order could
    // deadlock the two.
    worker.thread.LockWake();
    {
      ScopedLock lock(worker.queueLock);
      worker.queue.push_back(i);
    }
    worker.thread.Wake();
    worker.thread.UnlockWake();
    // Gives the worker chances to empty the queue and fall asleep, so that wakes meet both a busy
    // and a sleeping worker.
    if (i % 64 == 0) std::this_thread::yield();
  }
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (worker.done < kItems && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(worker.done.load(), kItems);

  worker.thread.RequestTerminate();
  // A wake that finds the worker awake is dropped, so it is repeated until the entry has returned.
  while (worker.thread.IsRunning()) {
    worker.thread.LockWake();
    worker.thread.Wake();
    worker.thread.UnlockWake();
    std::this_thread::yield();
  }
  worker.thread.Join();
}

TEST(Thread, SleepMsSleepsWholeSecondsAndTheRest) {
  const auto start = Clock::now();
  // One whole second and 500 ms, so losing either part would show. Only the lower bound is
  // checked, since a sleep may run over.
  Thread_SleepMs(1500);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(1500));
}

TEST(Thread, HardwareConcurrencyIsPositive) { EXPECT_GE(Thread_HardwareConcurrency(), 1); }

}  // namespace
