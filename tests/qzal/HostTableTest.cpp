/*
 * Checks the tables through which a host supplies its allocator, file, log, mutex and thread
 * functions, and the default thread's sleep and join. Tables with a null slot are refused with
 * code 3, and the functions installed before must go on working.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "QzalFixture.h"
#include "qzal/QZAL_Error.h"
#include "qzal/QZAL_Host.h"

namespace {

// Tells which allocator is installed: it rises only when CountingAlloc is called.
int g_Allocs = 0;
void* CountingAlloc(uint64_t n) {
  ++g_Allocs;
  return calloc(1, n);
}
void* CountingAligned(uint64_t, uint64_t n) { return calloc(1, n); }
void PlainFree(void* p) { free(p); }


}  // namespace

// Every group refuses a table with a null slot with its own text and keeps the slots it had.
TEST(QzalHostTable, NullSlotGivesThreeWithItsTextAndKeepsTheOldSlots) {
  const QZALAllocatorFuncs counting = {CountingAlloc, CountingAligned, PlainFree};
  ASSERT_EQ(QZAL_SetAllocatorFuncs(&counting), 0);
  QZALAllocatorFuncs missingAligned = counting;
  missingAligned.AllocAligned = nullptr;
  EXPECT_EQ(QZAL_SetAllocatorFuncs(&missingAligned), 3);
  EXPECT_STREQ(QZAL_GetLastError(), "Required allocator function was not supplied\n");
  // Restarted here so that allocations made by the calls above do not count.
  g_Allocs = 0;
  // Allocated and freed in one statement, so no block outlives the allocator it came from.
  QZAL_Free(QZAL_Alloc(8));
  EXPECT_EQ(g_Allocs, 1) << "the earlier host allocator stays installed";
  EXPECT_EQ(QZAL_SetAllocatorFuncs(nullptr), 0);
  QZAL_Free(QZAL_Alloc(8));
  EXPECT_EQ(g_Allocs, 1) << "null brings the defaults back";

  // Starts from the working table, so the cleared slot is the only reason for refusal.
  const QZALFileFuncs files = QZAL_Files();
  QZALFileFuncs missingRead = files;
  missingRead.Read = nullptr;
  EXPECT_EQ(QZAL_SetFileFuncs(&missingRead), 3);
  EXPECT_STREQ(QZAL_GetLastError(), "Required filesystem function was not supplied\n");
  const QZALLogFunc log = {nullptr};
  EXPECT_EQ(QZAL_SetLogFunc(&log), 3);
  EXPECT_STREQ(QZAL_GetLastError(), "Required logging function was not supplied\n");
  const QZALMutexFuncs mutex = {+[]() -> void* { return nullptr; }, +[](void*) {}, nullptr, +[](void*) {}};
  EXPECT_EQ(QZAL_SetMutexFuncs(&mutex), 3);
  EXPECT_STREQ(QZAL_GetLastError(), "Required mutex function was not supplied\n");
  QZALThreadFuncs threads = QZAL_Threads();
  threads.ShouldQuit = nullptr;
  EXPECT_EQ(QZAL_SetThreadFuncs(&threads), 3);
  EXPECT_STREQ(QZAL_GetLastError(), "Required thread function was not supplied\n");
  // The mutexes still work: the refused group changed nothing.
  QZALMutex m;
  // Locked twice by one thread, so the mutex must be recursive; a plain one would hang here.
  m.Lock();
  m.Lock();
  m.Unlock();
  m.Unlock();
}

TEST(QzalHostTable, LogLinesAndLastErrorAreCutAt1023) {
  QzalLog log;
  const std::string big(3000, 'x');
  QZAL_Log(4, "%s", big.c_str());
  auto lines = QzalLog::Take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].first, 4);
  EXPECT_EQ(lines[0].second.size(), 1023u);
  // The call returns the code it was given, so callers can set the text and return in one step.
  EXPECT_EQ(QZAL_SetLastError(7, "%s", big.c_str()), 7);
  EXPECT_EQ(std::string(QZAL_GetLastError()).size(), 1023u);
}

TEST(QzalHostTable, DefaultSleepSaturates) {
  EXPECT_EQ(default_thread_SleepNanoseconds(0), 0);
  EXPECT_EQ(default_thread_SleepNanoseconds(uint64_t(-5)), 0) << "negative as signed";
  EXPECT_EQ(default_thread_SleepNanoseconds(3), 3000000);
  // Milliseconds times 1000000 must fit in int64_t. The limit is taken in whole seconds:
  // 9223372036 is the most that fit, so 9223372035999 ms is still exact and one more saturates.
  EXPECT_EQ(default_thread_SleepNanoseconds(9223372035999ull), 9223372035999ll * 1000000);
  EXPECT_EQ(default_thread_SleepNanoseconds(9223372036000ull), INT64_MAX);
  EXPECT_EQ(default_thread_SleepNanoseconds(UINT64_MAX / 4), INT64_MAX);
  default_thread::sleep(0);  // returns at once
}

// Joining a running default thread asks it to quit first, so a routine that polls ends.
TEST(QzalHostTable, JoinStopsAPollingThread) {
  struct State {
    QZALThread thread;
    std::atomic<int> loops{0};
  } state;
  // Joining a thread that was never started returns at once.
  QZALThread empty;
  empty.Join();
  EXPECT_FALSE(empty.ShouldQuit());
  state.thread.Start(
      [](void* arg) {
        auto* s = static_cast<State*>(arg);
        while (!s->thread.ShouldQuit()) {
          ++s->loops;
          QZALThread::Sleep(1);
        }
      },
      &state);
  while (state.loops.load() < 2) QZALThread::Sleep(1);
  // The wait above ensures the routine is already polling. Join must return before state leaves
  // scope, since the routine uses it.
  state.thread.Join();
  EXPECT_FALSE(state.thread.Running());
}
