#include "foundation/threads/Mutex.h"

#include <errno.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "foundation/system/DebugConsole.h"

int Mutex::Init(const char*) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  int result = pthread_mutex_init(&m_mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  return result;
}

namespace {

// The wait ends when the word no longer holds the expected value, on a wake-up, or after the time.
void FutexWait(std::atomic<uint32_t>& word, uint32_t expected, const timespec& time) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, &time, nullptr, 0);
}

void FutexWakeOne(std::atomic<uint32_t>& word) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

bool TryTake(std::atomic<uint32_t>& held) {
  uint32_t expected = 0;
  return held.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed);
}

}  // namespace

// Holders keep the lock for a few instructions, so a short spin usually wins it without a system
// call; the pauses double between tries so that spinning threads do not keep stealing the line from
// the holder and from each other. A pool that grows holds the lock for a whole new block, so after
// some tens of microseconds of spinning the thread counts itself a sleeper and sleeps until woken.
//
// Unlock stores and then reads the sleeper count with no fence between (a fence would cost as much
// as the lock itself), so in a window of a few nanoseconds a leaving holder may miss a sleeper that
// is just counting itself in. That sleeper still finds the lock free when the futex compares the
// word, unless the store lingers in the leaving core's buffer for the whole system call; the wait's
// time limit bounds even that case, so no thread sleeps on a free lock for longer than that.
void RWLock::LockContended() {
  uint32_t pauses = 1;
  for (int round = 0; round < 16; ++round) {
    if (m_held.load(std::memory_order_relaxed) == 0 && TryTake(m_held)) return;
    for (uint32_t i = 0; i < pauses; ++i) CpuRelax();
    pauses = std::min(pauses * 2, 128u);
  }
  static constexpr timespec kLongestSleep{0, 1000000};
  for (;;) {
    m_sleepers.fetch_add(1, std::memory_order_seq_cst);
    const bool taken = TryTake(m_held);
    if (!taken) FutexWait(m_held, 1, kLongestSleep);
    m_sleepers.fetch_sub(1, std::memory_order_relaxed);
    if (taken || TryTake(m_held)) return;
  }
}

void RWLock::WakeOne() { FutexWakeOne(m_held); }

// The wake mutex is recursive so that LockWake may be nested; `holds` counts the current holds so
// that WaitForWake can drop all but the one the condition wait releases.
struct Thread::WakeBlock {
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  std::atomic<int32_t> holds{0};

  void Hold() {
    pthread_mutex_lock(&mutex);
    holds.fetch_add(1, std::memory_order_acq_rel);
  }
  void Release() {
    holds.fetch_sub(1, std::memory_order_acq_rel);
    pthread_mutex_unlock(&mutex);
  }
};

Thread::Thread() = default;

Thread::~Thread() {
  if (m_joinable) Join();
  DestroyWakeBlock();
}

void Thread::DestroyWakeBlock() {
  if (!m_pWake) return;
  pthread_mutex_destroy(&m_pWake->mutex);
  pthread_cond_destroy(&m_pWake->cond);
  delete m_pWake;
  m_pWake = nullptr;
}

void* Thread::Main(void* self) {
  Thread* thread = static_cast<Thread*>(self);
  thread->m_pEntry(thread->m_passSelf ? thread : thread->m_pArgument);
  thread->m_running.store(false, std::memory_order_release);
  return nullptr;
}

bool Thread::Start(Entry entry, void* argument, const char*, int) {
  m_pEntry = entry;
  m_pArgument = argument;
  m_running.store(true, std::memory_order_release);

  // The wake block exists before the thread can run.
  m_pWake = new WakeBlock;
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  if (pthread_mutex_init(&m_pWake->mutex, &attr) != 0) KV_LOG("Error creating thread wake mutex\n");
  pthread_mutexattr_destroy(&attr);
  if (pthread_cond_init(&m_pWake->cond, nullptr) != 0) KV_LOG("Error creating thread wake condition variable\n");

  m_createResult = pthread_create(&m_handle, nullptr, Main, this);
  if (m_createResult != 0) {
    m_running.store(false, std::memory_order_release);
    DestroyWakeBlock();
    return false;
  }
  m_joinable = true;
  return true;
}

void Thread::Join() {
  if (!m_joinable) return;
  pthread_join(m_handle, nullptr);
  m_joinable = false;
}

void Thread::LockWake() {
  if (m_pWake) m_pWake->Hold();
}

void Thread::UnlockWake() {
  if (m_pWake) m_pWake->Release();
}

int Thread::WaitForWake(int64_t microseconds) {
  if (!m_pWake) return -1;
  WakeBlock& wake = *m_pWake;
  wake.Hold();
  // Keep exactly one hold so that the wait releases the mutex completely.
  while (wake.holds.load(std::memory_order_acquire) > 1) wake.Release();

  m_waiting.store(true, std::memory_order_release);
  int result;
  if (microseconds < 0) {
    result = pthread_cond_wait(&wake.cond, &wake.mutex);
  } else {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    int64_t total = now.tv_sec * 1000000LL + now.tv_nsec / 1000 + microseconds;
    timespec deadline{static_cast<time_t>(total / 1000000), static_cast<long>(total % 1000000 * 1000)};
    result = pthread_cond_timedwait(&wake.cond, &wake.mutex, &deadline);
  }
  m_waiting.store(false, std::memory_order_release);
  wake.Release();

  if (result == 0) return 0;
  return result == ETIMEDOUT ? 1 : -1;
}

void Thread::Wake() {
  if (!m_pWake) return;
  m_pWake->Hold();
  if (m_waiting.load(std::memory_order_acquire)) {
    pthread_cond_signal(&m_pWake->cond);
    m_waiting.store(false, std::memory_order_release);
  }
  m_pWake->Release();
}

void Thread::RequestTerminate() {
  ScopedLock lock(m_termMutex);
  m_terminateRequested = true;
}

bool Thread::IsTerminateRequested() {
  ScopedLock lock(m_termMutex);
  return m_terminateRequested;
}

void Thread_SleepMs(int64_t milliseconds) {
  timespec time{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000 * 1000000)};
  nanosleep(&time, nullptr);
}

int32_t Thread_HardwareConcurrency() {
  long count = sysconf(_SC_NPROCESSORS_ONLN);
  return count > 0 ? static_cast<int32_t>(count) : 1;
}
