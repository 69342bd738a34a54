// The audio library never calls the allocator, files, console, mutexes or threads directly: every
// such service goes through one process-wide table the host fills before QZAL_Init. A group left
// null gets the library's own defaults (calloc, stdio, stdout, std::recursive_mutex, std::thread).
#pragma once
#include <atomic>
#include <cstdint>
#include <thread>

typedef int32_t QZALResult;

struct QZALAllocatorFuncs {
  void* (*Alloc)(uint64_t size);
  void* (*AllocAligned)(uint64_t alignment, uint64_t size);
  void (*Free)(void* p);
};
struct QZALFileFuncs {
  void (*Open)(const char* path, void* user, void (*onOpened)(void* file, void* user), void (*onFailed)(void* user));
  int (*Close)(void* file);
  uint64_t (*Read)(void* buffer, uint64_t size, uint64_t count, void* file);
  int (*Seek)(void* file, int64_t offset, int origin);
  int64_t (*Tell)(void* file);
};
struct QZALLogFunc {
  void (*Log)(int32_t level, const char* text);
};
struct QZALMutexFuncs {
  void* (*Create)();
  void (*Destroy)(void* mutex);
  void (*Lock)(void* mutex);
  void (*Unlock)(void* mutex);
};
struct QZALThreadFuncs {
  void (*Create)(void** thread, void (*entry)(void*), void* arg);
  void (*Destroy)(void* thread);
  void (*Sleep)(uint64_t milliseconds);
  bool (*ShouldQuit)(void* thread);
};

QZALResult QZAL_SetAllocatorFuncs(const QZALAllocatorFuncs* funcs);
QZALResult QZAL_SetFileFuncs(const QZALFileFuncs* funcs);
QZALResult QZAL_SetLogFunc(const QZALLogFunc* funcs);
QZALResult QZAL_SetMutexFuncs(const QZALMutexFuncs* funcs);
QZALResult QZAL_SetThreadFuncs(const QZALThreadFuncs* funcs);

// The slots as installed (read by the library's own code).
const QZALAllocatorFuncs& QZAL_Allocator();
const QZALFileFuncs& QZAL_Files();
const QZALThreadFuncs& QZAL_Threads();
inline void* QZAL_Alloc(uint64_t size) { return QZAL_Allocator().Alloc(size); }
inline void QZAL_Free(void* p) { if (p) QZAL_Allocator().Free(p); }

// Formats one line (cut at 1023 characters) and hands it to the installed log slot.
void QZAL_Log(int32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The default thread object: a native thread and the quit flag its entry routine polls.
struct default_thread {
  std::thread native;
  std::atomic<int32_t> quit{0};
  static void sleep(unsigned long milliseconds);
};
// Nanoseconds `default_thread::sleep` waits for a millisecond count (0 for none, saturated).
int64_t default_thread_SleepNanoseconds(uint64_t milliseconds);

// One recursive mutex from the table; moving leaves the source empty.
class QZALMutex {
 public:
  QZALMutex();
  ~QZALMutex();
  QZALMutex(QZALMutex&& other) noexcept : m_handle(other.m_handle) { other.m_handle = nullptr; }
  QZALMutex& operator=(QZALMutex&& other) noexcept;
  QZALMutex(const QZALMutex&) = delete;
  QZALMutex& operator=(const QZALMutex&) = delete;
  void Lock();
  void Unlock();
  void lock() { Lock(); }
  void unlock() { Unlock(); }

 private:
  void* m_handle;
};

// One thread from the table; empty until started. The destructor joins.
class QZALThread {
 public:
  QZALThread() = default;
  ~QZALThread() { Join(); }
  QZALThread(const QZALThread&) = delete;
  QZALThread& operator=(const QZALThread&) = delete;
  void Start(void (*entry)(void*), void* arg);
  void Join();
  bool ShouldQuit() const;
  bool Running() const { return m_handle.load() != nullptr; }
  static void Sleep(uint64_t milliseconds);

 private:
  // Read by the running thread itself (ShouldQuit) while its starter stores it.
  std::atomic<void*> m_handle{nullptr};
};
