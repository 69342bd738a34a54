// Locks and threads of the engine over POSIX threads.
#pragma once
#include <pthread.h>

#include <atomic>
#include <cstdint>

// Names the engine gives its shared mutexes. A name is for diagnostics only; the mutex does not
// keep it.
namespace MutexName {
inline constexpr char MemoryManager[] = "MemoryManagerMutex";  // releases of string records
inline constexpr char Nursery[] = "NurseryMutex";              // the nursery of temporary blocks
inline constexpr char Ds[] = "DsMutex";                        // the ds_* container tables
inline constexpr char Http[] = "HttpMutex";                    // pending requests, async events
inline constexpr char Socket[] = "SocketMutex";                // the socket table
inline constexpr char BufferFrame[] = "g_pBufferMutex";        // held by the frame tick
inline constexpr char BufferAlloc[] = "Buffer_Alloc";          // the buffer table
inline constexpr char TextureLoad[] = "TextureLoadMutex";      // texture loading
inline constexpr char ImGuiText[] = "g_ImGuiTextMutex";        // overlay text drawing
inline constexpr char JobManager[] = "JobManager";             // the task-token table
inline constexpr char JobWorker[] = "JobWorker";               // one worker's job queue
inline constexpr char Term[] = "TermMutex";                    // a thread's terminate flag
}  // namespace MutexName

// Recursive mutex: the holder may lock it again and must unlock it as often. Constant-initialised,
// so a global Mutex is usable before any constructor runs (first-use mutexes need no set-up).
class Mutex {
 public:
  constexpr explicit Mutex(const char* /*name*/ = "") : m_mutex(PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP) {}
  ~Mutex() { pthread_mutex_destroy(&m_mutex); }
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  // (Re)initialises the mutex in place; 0 on success, else the platform error.
  int Init(const char* name);
  bool Lock() { return pthread_mutex_lock(&m_mutex) == 0; }
  // Takes the mutex only when no other thread holds it.
  bool TryLock() { return pthread_mutex_trylock(&m_mutex) == 0; }
  void Unlock() { pthread_mutex_unlock(&m_mutex); }

 private:
  pthread_mutex_t m_mutex;
};

// Exclusive, non-recursive lock of the memory manager and the pools (the engine never takes it
// shared). Constant-initialised like Mutex. Free, it is taken with one compare-and-swap and dropped
// with one release store, the least an exclusive lock can cost; a thread that finds it taken spins
// briefly, then sleeps on a futex until a holder leaving it sees the sleeper and wakes it.
class RWLock {
 public:
  constexpr RWLock() = default;
  RWLock(const RWLock&) = delete;
  RWLock& operator=(const RWLock&) = delete;

  // Each returns 0, the platform's success.
  int Init() {
    m_held.store(0, std::memory_order_relaxed);
    m_sleepers.store(0, std::memory_order_relaxed);
    return 0;
  }
  int Lock() {
    uint32_t expected = 0;
    if (!m_held.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed)) {
      LockContended();
    }
    return 0;
  }
  int Unlock() {
    m_held.store(0, std::memory_order_release);
    if (m_sleepers.load(std::memory_order_relaxed) != 0) WakeOne();
    return 0;
  }

 private:
  void LockContended();
  void WakeOne();

  std::atomic<uint32_t> m_held{0};
  std::atomic<uint32_t> m_sleepers{0};  // threads in (or on their way into) the futex wait
};

// Holds a Mutex or RWLock for the scope.
template <class Lockable>
class ScopedLock {
 public:
  explicit ScopedLock(Lockable& lock) : m_lock(lock) { m_lock.Lock(); }
  ~ScopedLock() { m_lock.Unlock(); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  Lockable& m_lock;
};

// A platform thread with a wake-up mechanism: the thread sleeps in WaitForWake until another
// thread calls Wake or the time runs out.
//
// Check-then-wait: the waiting side calls LockWake, checks its work under its own lock, then either
// WaitForWake (which consumes the wake hold) or UnlockWake; the waking side calls LockWake, adds the
// work, Wake, UnlockWake. A wake-up then cannot fall between the check and the wait.
//
// Lifecycle: new Thread → Start → the entry returns → Join → delete.
class Thread {
 public:
  using Entry = void (*)(void* parameter);

  Thread();
  ~Thread();  // joins a started thread that was not joined yet
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Runs entry on a new platform thread; the entry receives this Thread when pass-self is set (the
  // default), else the argument. The name and priority are not applied. False when the platform
  // thread could not be made (GetCreateResult holds the error; never join it then).
  bool Start(Entry entry, void* argument, const char* name = nullptr, int priority = 0);
  void Join();

  void LockWake();
  void UnlockWake();
  // Sleeps until woken (0), the time passes (1) or an error (-1); a negative time waits without
  // limit. Returns with no wake hold left, however many the caller had. A spurious wake-up returns
  // 0: callers re-check their own state.
  int WaitForWake(int64_t microseconds);
  // Wakes the thread when it is waiting; otherwise nothing happens and nothing is remembered.
  void Wake();

  // The terminate-requested flag, only touched under the thread's "TermMutex".
  void RequestTerminate();
  bool IsTerminateRequested();

  void SetPassSelf(bool passSelf) { m_passSelf = passSelf; }
  void* GetArgument() const { return m_pArgument; }
  bool IsRunning() const { return m_running.load(std::memory_order_acquire); }
  bool IsWaiting() const { return m_waiting.load(std::memory_order_acquire); }
  int GetCreateResult() const { return m_createResult; }

 private:
  struct WakeBlock;
  static void* Main(void* self);
  void DestroyWakeBlock();

  pthread_t m_handle{};
  int32_t m_createResult = 0;
  bool m_terminateRequested = false;
  std::atomic<bool> m_running{false};
  bool m_passSelf = true;
  bool m_joinable = false;
  void* m_pArgument = nullptr;
  Entry m_pEntry = nullptr;
  Mutex m_termMutex{MutexName::Term};
  std::atomic<bool> m_waiting{false};
  WakeBlock* m_pWake = nullptr;
};

// One platform sleep of the whole time.
void Thread_SleepMs(int64_t milliseconds);
// Hardware threads the platform reports (at least 1).
int32_t Thread_HardwareConcurrency();
