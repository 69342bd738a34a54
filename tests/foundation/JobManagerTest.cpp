/*
 * Runs jobs through a JobManager along its two routes: queued for the main thread and run by
 * RunMainThreadJobs in the test's own thread, or handed to worker threads. The last argument of
 * SubmitJob picks the route, and worker index -1 stands for the main thread's queue. Tokens link
 * jobs: a job can hold one until it has run, and others can wait until it is gone. Tests of
 * budgets and idle limits replace the clock with g_now, while waits for real threads go through
 * Eventually. SetUp resets g_now and g_errors, which all tests share.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "foundation/system/ErrorHook.h"
#include "foundation/threads/JobManager.h"

namespace {

// Polls until the condition holds; a real failure shows as a timeout, never as a flaky pass.
template <class Condition>
bool Eventually(Condition condition) {
  // Measured in real time, not by g_now, which stands still unless a test or a job moves it.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return true;
}

// Atomic because worker threads read the time while the test, a job or a helper thread changes it.
std::atomic<int64_t> g_now{0};
int64_t VirtualNow() { return g_now.load(); }

// There is no lock around the vector, so this suits only jobs run on the main thread, which is how
// the tests submit them.
struct Recorder {
  std::vector<int> order;
  void Add(int n) { order.push_back(n); }
};

struct RecordJob {
  Recorder* recorder;
  int n;
  static void Run(void* self) {
    auto* job = static_cast<RecordJob*>(self);
    job->recorder->Add(job->n);
  }
};

void Count(void* counter) { static_cast<std::atomic<int>*>(counter)->fetch_add(1); }

// Blocks its worker until released; tells when it has started.
struct Gate {
  std::atomic<bool> started{false}, open{false};
  std::atomic<std::thread::id> ranOn{};
  static void Run(void* self) {
    auto* gate = static_cast<Gate*>(self);
    // Stored before started is set, so a test that has seen started can read the thread id.
    gate->ranOn = std::this_thread::get_id();
    gate->started = true;
    while (!gate->open) std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
};

void RecordThread(void* id) { *static_cast<std::atomic<std::thread::id>*>(id) = std::this_thread::get_id(); }

std::vector<std::string> g_errors;
void CaptureError(const char* message) { g_errors.emplace_back(message); }

class JobManagerTest : public testing::Test {
 protected:
  void SetUp() override {
    g_now = 0;
    g_errors.clear();
    // The hook is process-wide, so the previous one is fetched before it is replaced, and TearDown
    // puts it back.
    m_savedHook = GetRaiseErrorHook();
    SetRaiseErrorHook(CaptureError);
  }
  void TearDown() override { SetRaiseErrorHook(m_savedHook); }
  RaiseErrorHook m_savedHook;
};

TEST_F(JobManagerTest, WorkerCountFromHardwareThreads) {
  // The counts follow threads minus two, but at least one: 8 gives 6, while 1, 2 and 3 all give 1.
  const std::pair<int, int> cases[] = {{1, 1}, {2, 1}, {3, 1}, {4, 2}, {6, 4}, {8, 6}};
  for (auto [threads, workers] : cases) {
    JobManager manager;
    manager.Init(threads);
    EXPECT_EQ(manager.GetWorkerCount(), workers) << threads << " hardware threads";
  }
}

TEST_F(JobManagerTest, NullRoutineIsRefused) {
  JobManager manager;
  manager.Init(4);
  EXPECT_EQ(manager.SubmitJob(nullptr, nullptr, nullptr, -1, nullptr, 0, true), -1);
  // The refused job must leave nothing behind in the queue, besides the answer of -1.
  EXPECT_EQ(manager.GetWorker(-1).count, 0);
}

TEST_F(JobManagerTest, MainThreadRingGrowsAndKeepsOrder) {
  JobManager manager;
  manager.Init(4);
  Recorder recorder;
  std::vector<RecordJob> jobs;
  // The vector is filled completely before any address is taken; a later push_back could move the
  // jobs and leave queued pointers dangling.
  for (int i = 0; i < 40; ++i) jobs.push_back({&recorder, i});

  // Three jobs run first so that the ring has wrapped when it grows.
  for (int i = 0; i < 6; ++i) manager.SubmitJob(RecordJob::Run, nullptr, &jobs[i], -1, nullptr, 0, true);
  // A budget of 0 still runs one job, so three calls take three of the six jobs and move the
  // ring's start forward.
  manager.RunMainThreadJobs(0);
  manager.RunMainThreadJobs(0);
  manager.RunMainThreadJobs(0);
  for (int i = 6; i < 16; ++i) manager.SubmitJob(RecordJob::Run, nullptr, &jobs[i], -1, nullptr, 0, true);
  EXPECT_EQ(manager.GetWorker(-1).capacity, 16);
  // Three jobs left over plus ten new ones make 13, more than the 8 places the ring starts with,
  // so it doubles to 16.
  EXPECT_EQ(manager.GetWorker(-1).count, 13);
  while (manager.GetWorker(-1).count > 0) manager.RunMainThreadJobs(1'000'000);

  // Growing a wrapped ring has to unroll it; copying the places as they lie would show up here as
  // a wrong order.
  std::vector<int> expected;
  for (int i = 0; i < 16; ++i) expected.push_back(i);
  EXPECT_EQ(recorder.order, expected);
}

TEST_F(JobManagerTest, TenQueuedJobsGrowTheRingFromEightToSixteen) {
  JobManager manager;
  manager.Init(4);
  std::atomic<int> counter{0};
  for (int i = 0; i < 10; ++i) manager.SubmitJob(Count, nullptr, &counter, -1, nullptr, 0, true);
  EXPECT_EQ(manager.GetWorker(-1).capacity, 16);
  manager.RunMainThreadJobs(1'000'000);
  EXPECT_EQ(counter, 10);
}

// A job whose cost is known exactly: it moves the virtual clock forward, so budgets can be checked
// without real waiting.
struct AdvanceClock {
  static void Run(void* microseconds) { g_now += *static_cast<int64_t*>(microseconds); }
};

TEST_F(JobManagerTest, MainThreadJobsStopAtTheBudget) {
  JobManager manager;
  manager.Init(4);
  manager.SetClock(VirtualNow, JobManager::kIdleLimitMicroseconds);
  EXPECT_EQ(manager.RunMainThreadJobs(5000), 5000);  // nothing queued: the whole budget is left

  int64_t step = 100;
  for (int i = 0; i < 5; ++i) manager.SubmitJob(AdvanceClock::Run, nullptr, &step, -1, nullptr, 0, true);
  EXPECT_EQ(manager.RunMainThreadJobs(250), 0);  // 100, 200, 300: the third passes the deadline
  EXPECT_EQ(manager.GetWorker(-1).count, 2);
  EXPECT_EQ(manager.RunMainThreadJobs(0), 0);  // at least one job runs
  EXPECT_EQ(manager.GetWorker(-1).count, 1);
  // The last job costs 100 of the 1000, and as the queue is then empty, the remaining 900 is
  // returned.
  EXPECT_EQ(manager.RunMainThreadJobs(1000), 900);
  EXPECT_EQ(manager.GetWorker(-1).count, 0);
}

TEST_F(JobManagerTest, BlockedJobIsPassedOverUntilItsTokenGoes) {
  JobManager manager;
  manager.Init(4);
  manager.SetClock(VirtualNow, JobManager::kIdleLimitMicroseconds);
  Recorder recorder;
  RecordJob first{&recorder, 1}, second{&recorder, 2}, third{&recorder, 3};
  const int32_t token = manager.NewTaskToken();
  // This token is one the job waits for, given as an array and a count. A token the job itself
  // holds goes in the argument before these.
  manager.SubmitJob(RecordJob::Run, nullptr, &first, -1, &token, 1, true);
  manager.SubmitJob(RecordJob::Run, nullptr, &second, -1, nullptr, 0, true);
  manager.SubmitJob(RecordJob::Run, nullptr, &third, -1, &token, 1, true);
  EXPECT_EQ(manager.RunMainThreadJobs(1000), 1000);  // only the free job runs; no spinning
  EXPECT_EQ(recorder.order, std::vector<int>{2});
  manager.ReleaseTaskToken(token);
  manager.RunMainThreadJobs(1000);
  // The free job overtook the blocked ones, but those two keep their order between themselves once
  // the token is gone.
  EXPECT_EQ(recorder.order, (std::vector<int>{2, 1, 3}));
}

TEST_F(JobManagerTest, TokenReferences) {
  JobManager manager;
  manager.Init(4);
  const int32_t a = manager.NewTaskToken();
  const int32_t b = manager.NewTaskToken();
  EXPECT_NE(a, b);
  // The count goes from 1 to 2 here, then back to 1 with the first release and to 0 with the
  // second, which ends the token.
  manager.AcquireTaskToken(a);
  manager.ReleaseTaskToken(a);
  EXPECT_TRUE(manager.IsTokenAlive(a));
  manager.ReleaseTaskToken(a);
  EXPECT_FALSE(manager.IsTokenAlive(a));
  EXPECT_TRUE(g_errors.empty());

  // A token that has ended and one that was never made are treated alike: an error is raised and
  // nothing is created.
  manager.ReleaseTaskToken(a);
  manager.AcquireTaskToken(77);
  ASSERT_EQ(g_errors.size(), 2u);
  EXPECT_EQ(g_errors[0], "JobManager::ReleaseTaskToken() - token " + std::to_string(a) + " doesn't exist\n");
  EXPECT_EQ(g_errors[1], "JobManager::AcquireTaskToken() - token 77 doesn't exist\n");
  EXPECT_FALSE(manager.IsTokenAlive(77));
}

TEST_F(JobManagerTest, JobHoldsItsTokenUntilItHasRun) {
  JobManager manager;
  manager.Init(4);
  std::atomic<int> counter{0};
  const int32_t token = manager.NewTaskToken();
  // Submitting takes a reference for the job, so the test can release its own at once and the
  // token lives on until the job has run.
  manager.SubmitJob(Count, nullptr, &counter, token, nullptr, 0, true);
  manager.ReleaseTaskToken(token);
  EXPECT_TRUE(manager.IsTokenAlive(token));
  manager.RunMainThreadJobs(1000);
  EXPECT_EQ(counter, 1);
  EXPECT_FALSE(manager.IsTokenAlive(token));

  // A job given a token that does not exist raises and holds nothing.
  manager.SubmitJob(Count, nullptr, &counter, 12345, nullptr, 0, true);
  manager.RunMainThreadJobs(1000);
  // The bad token costs one error, but the job itself is still accepted and run.
  EXPECT_EQ(counter, 2);
  EXPECT_EQ(g_errors.size(), 1u);
}

// The short sleep lets pieces still be running when the finishing job is submitted. One Piece
// serves all the jobs, since they change nothing but the atomic counter.
struct Piece {
  std::atomic<int>* done;
  static void Run(void* self) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    static_cast<Piece*>(self)->done->fetch_add(1);
  }
};

struct Finisher {
  std::atomic<int>* done;
  // Starts at -1, which no count can be, so the test can tell that the job has run even if it saw
  // 0 pieces.
  std::atomic<int> seen{-1};
  static void Run(void* self) {
    auto* f = static_cast<Finisher*>(self);
    f->seen = f->done->load();
  }
};

TEST_F(JobManagerTest, FinishingJobRunsAfterEveryPieceOnWorkers) {
  JobManager manager;
  manager.Init(6);  // four workers
  std::atomic<int> done{0};
  Piece piece{&done};
  Finisher finisher{&done};
  const int32_t token = manager.NewTaskToken();
  for (int i = 0; i < 20; ++i) manager.SubmitJob(Piece::Run, nullptr, &piece, token, nullptr, 0, false);
  // Released only after the last piece is submitted; earlier, the token could end between two
  // pieces that happen to finish quickly. From here the pieces alone keep it alive.
  manager.ReleaseTaskToken(token);
  manager.SubmitJob(Finisher::Run, nullptr, &finisher, -1, &token, 1, false);
  ASSERT_TRUE(Eventually([&] { return finisher.seen != -1; }));
  EXPECT_EQ(finisher.seen, 20);
  EXPECT_FALSE(manager.IsTokenAlive(token));
}

TEST_F(JobManagerTest, IdleWorkerWithEmptyQueueWinsOverEarlierBusyOne) {
  // Made before the manager, so they outlive its workers: the last gate is still being looked at
  // when the test opens it and ends.
  Gate first, second;
  std::atomic<int> counter{0};
  std::atomic<std::thread::id> ranOn{};
  JobManager manager;
  manager.Init(4);  // two workers

  // Worker 0 runs a blocked job and has one queued behind it, so worker 1 gets a job and goes idle.
  manager.SubmitJob(Gate::Run, nullptr, &first, -1, nullptr, 0, false);
  ASSERT_TRUE(Eventually([&] { return first.started.load(); }));
  manager.SubmitJob(Count, nullptr, &counter, -1, nullptr, 0, false);
  manager.SubmitJob(Count, nullptr, &counter, -1, nullptr, 0, false);
  // The count covers waiting jobs only; the gate that worker 0 is running is not in it.
  EXPECT_EQ(manager.GetWorker(0).count, 1);
  ASSERT_TRUE(Eventually([&] { return counter == 1 && manager.GetWorker(1).state == kJobWorkerIdle; }));
  first.open = true;
  ASSERT_TRUE(Eventually([&] { return counter == 2 && manager.GetWorker(0).state == kJobWorkerIdle; }));

  // Worker 0 busy with an empty queue, worker 1 idle: the idle one takes the job, though both
  // queues are empty and worker 0 is probed first.
  manager.SubmitJob(Gate::Run, nullptr, &second, -1, nullptr, 0, false);
  ASSERT_TRUE(Eventually([&] { return second.started.load(); }));
  // Shows that the second gate went to worker 0 too, so the thread to be avoided below is the one
  // recorded in first.
  EXPECT_EQ(second.ranOn.load(), first.ranOn.load());
  // Worker 0's queue has to be empty before the next submission; otherwise queue length alone
  // could explain why worker 1 is chosen.
  ASSERT_TRUE(Eventually([&] { return manager.GetWorker(0).count == 0; }));
  manager.SubmitJob(RecordThread, nullptr, &ranOn, -1, nullptr, 0, false);
  EXPECT_TRUE(Eventually([&] { return ranOn.load() != std::thread::id(); }));
  EXPECT_NE(ranOn.load(), first.ranOn.load());
  // Without this the worker would stay in the gate's loop and could not end with the manager.
  second.open = true;
}

TEST_F(JobManagerTest, IdleWorkerEndsAfterTenSecondsAndRestartsForTheNextJob) {
  JobManager manager;
  manager.Init(3);  // one worker
  manager.SetClock(VirtualNow, 1000);
  std::atomic<int> counter{0};
  manager.SubmitJob(Count, nullptr, &counter, -1, nullptr, 0, false);
  ASSERT_TRUE(Eventually([&] { return counter == 1 && manager.GetWorker(0).state == kJobWorkerIdle; }));

  g_now = JobManager::kIdleLimitMicroseconds - 1;
  // The clock is one microsecond short of the limit. The real pause gives the worker time to look
  // at it, so that staying idle means something.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(manager.GetWorker(0).state, kJobWorkerIdle);
  // Exactly the limit is enough: the worker went idle at time 0 and ends when the clock reads the
  // full value.
  g_now = JobManager::kIdleLimitMicroseconds;
  ASSERT_TRUE(Eventually([&] { return manager.GetWorker(0).state == kJobWorkerEnded; }));

  // The only worker has ended, so this job can run only if submitting starts a thread again.
  manager.SubmitJob(Count, nullptr, &counter, -1, nullptr, 0, false);
  EXPECT_TRUE(Eventually([&] { return counter == 2; }));
  EXPECT_NE(manager.GetWorker(0).thread, nullptr);
}

TEST_F(JobManagerTest, MainThreadReapsEndedWorkers) {
  JobManager manager;
  manager.Init(3);
  manager.SetClock(VirtualNow, 1000);
  std::atomic<int> counter{0};
  manager.SubmitJob(Count, nullptr, &counter, -1, nullptr, 0, false);
  ASSERT_TRUE(Eventually([&] { return manager.GetWorker(0).state == kJobWorkerIdle; }));
  g_now = JobManager::kIdleLimitMicroseconds;
  ASSERT_TRUE(Eventually([&] { return manager.GetWorker(0).state == kJobWorkerEnded; }));
  // No job is queued and the budget is 0, yet the call still clears away the ended thread and sets
  // its state back to none.
  manager.RunMainThreadJobs(0);
  EXPECT_EQ(manager.GetWorker(0).state, kJobWorkerNone);
  EXPECT_EQ(manager.GetWorker(0).thread, nullptr);
}

// Many threads submitting at once while workers end and restart: every job runs exactly once.
TEST_F(JobManagerTest, ConcurrentSubmittersLoseNothing) {
  JobManager manager;
  manager.Init(4);
  manager.SetClock(VirtualNow, 50);
  std::atomic<int> counter{0};
  std::atomic<bool> stop{false};
  std::thread ager([&] {
    while (!stop) {
      // Every step jumps a whole idle limit, so an idle worker is due to end almost at once. That
      // makes submissions meet workers in the middle of ending.
      g_now += JobManager::kIdleLimitMicroseconds;
      std::this_thread::sleep_for(std::chrono::microseconds(30));
    }
  });
  std::vector<std::thread> submitters;
  for (int t = 0; t < 4; ++t)
    submitters.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        manager.SubmitJob(Count, nullptr, &counter, -1, nullptr, 0, false);
        // The pauses let the queues run dry now and then; under a steady stream the workers would
        // hardly become idle.
        if (i % 50 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
  for (auto& s : submitters) s.join();
  // Four threads with 500 jobs each make 2000. A lost job would leave the count short until the
  // wait times out.
  EXPECT_TRUE(Eventually([&] { return counter == 2000; }));
  stop = true;
  // The thread uses stop by reference and must be joined before that variable goes away.
  ager.join();
}

}  // namespace
