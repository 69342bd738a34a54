/*
 * Holds the five service groups the library calls through, each starting out as a built-in
 * default. Every setter goes through one installer, which replaces a whole group at once or leaves
 * the current one in place. The mutex and thread wrappers keep nothing but an opaque handle and
 * use whichever group is installed at the time of each call. A handle must therefore be destroyed
 * by the group that created it, so groups have to be in place before such handles exist.
 */
#include "qzal/QZAL_Host.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "qzal/QZAL_Error.h"

namespace {

// A size of 0 becomes 1, because calloc may return null for an empty request and the caller would
// take that for a failed allocation.
void* DefaultAlloc(uint64_t size) { return calloc(1, size ? size : 1); }
void* DefaultAllocAligned(uint64_t, uint64_t size) { return calloc(1, size ? size : 1); }
void DefaultFree(void* p) { free(p); }

// One of the two callbacks runs before this returns, so the default open is synchronous; the FILE
// given to onOpened stays open until it is passed to the Close slot.
void DefaultOpen(const char* path, void* user, void (*onOpened)(void*, void*), void (*onFailed)(void*)) {
  FILE* f = fopen(path, "rb");
  if (f) onOpened(f, user);
  else onFailed(user);
}
int DefaultClose(void* f) { return fclose(static_cast<FILE*>(f)); }
uint64_t DefaultRead(void* b, uint64_t size, uint64_t count, void* f) { return fread(b, size, count, static_cast<FILE*>(f)); }
int DefaultSeek(void* f, int64_t offset, int origin) { return fseeko(static_cast<FILE*>(f), offset, origin); }
int64_t DefaultTell(void* f) { return ftello(static_cast<FILE*>(f)); }

void DefaultLog(int32_t, const char* text) {
  printf("%s", text);
  fflush(stdout);
}

// Recursive, so a thread that already holds the mutex may lock it again, with one unlock owed for
// each lock.
void* DefaultMutexCreate() { return new std::recursive_mutex; }
void DefaultMutexDestroy(void* m) { delete static_cast<std::recursive_mutex*>(m); }
void DefaultMutexLock(void* m) { static_cast<std::recursive_mutex*>(m)->lock(); }
void DefaultMutexUnlock(void* m) { static_cast<std::recursive_mutex*>(m)->unlock(); }

void DefaultThreadCreate(void** out, void (*entry)(void*), void* arg) {
  auto* t = new default_thread;
  t->quit.store(0);
  *out = t;
  // The handle is written to out before the thread starts, so an entry routine that reads it from
  // there finds it set.
  t->native = std::thread(entry, arg);
}
void DefaultThreadDestroy(void* handle) {
  auto* t = static_cast<default_thread*>(handle);
  if (!t) return;
  if (t->native.joinable()) {
    // The flag has to be raised before the join: the join waits until the entry routine returns,
    // and a routine that loops on ShouldQuit returns only once it sees the flag.
    t->quit.store(1, std::memory_order_seq_cst);
    t->native.join();
  }
  delete t;
}
void DefaultThreadSleep(uint64_t ms) { default_thread::sleep(ms); }
bool DefaultThreadShouldQuit(void* handle) { return static_cast<default_thread*>(handle)->quit.load() != 0; }

constexpr QZALAllocatorFuncs kDefaultAllocator = {DefaultAlloc, DefaultAllocAligned, DefaultFree};
constexpr QZALFileFuncs kDefaultFiles = {DefaultOpen, DefaultClose, DefaultRead, DefaultSeek, DefaultTell};
constexpr QZALLogFunc kDefaultLog = {DefaultLog};
constexpr QZALMutexFuncs kDefaultMutex = {DefaultMutexCreate, DefaultMutexDestroy, DefaultMutexLock, DefaultMutexUnlock};
constexpr QZALThreadFuncs kDefaultThreads = {DefaultThreadCreate, DefaultThreadDestroy, DefaultThreadSleep,
                                             DefaultThreadShouldQuit};

// Defaults until the host installs its own, so the library is usable from the first call.
QZALAllocatorFuncs g_Allocator = kDefaultAllocator;
QZALFileFuncs g_Files = kDefaultFiles;
QZALLogFunc g_Log = kDefaultLog;
QZALMutexFuncs g_Mutex = kDefaultMutex;
QZALThreadFuncs g_Threads = kDefaultThreads;

bool Complete(const QZALAllocatorFuncs& f) { return f.Alloc && f.AllocAligned && f.Free; }
bool Complete(const QZALFileFuncs& f) { return f.Open && f.Close && f.Read && f.Seek && f.Tell; }
bool Complete(const QZALLogFunc& f) { return f.Log; }
bool Complete(const QZALMutexFuncs& f) { return f.Create && f.Destroy && f.Lock && f.Unlock; }
bool Complete(const QZALThreadFuncs& f) { return f.Create && f.Destroy && f.Sleep && f.ShouldQuit; }

// Installs a whole group, or the defaults for null; a group with any null slot changes nothing.
template <typename Group>
QZALResult Install(Group* slots, const Group* given, const Group& defaults, const char* missing) {
  if (!given) {
    *slots = defaults;
    return QZAL_OK;
  }
  // The check comes before the copy, so a refused group leaves the installed one working.
  if (!Complete(*given)) return QZAL_SetLastError(QZAL_NULL_PARAMETER, "%s", missing);
  *slots = *given;
  return QZAL_OK;
}

}  // namespace

QZALResult QZAL_SetAllocatorFuncs(const QZALAllocatorFuncs* f) {
  return Install(&g_Allocator, f, kDefaultAllocator, "Required allocator function was not supplied\n");
}
QZALResult QZAL_SetFileFuncs(const QZALFileFuncs* f) {
  return Install(&g_Files, f, kDefaultFiles, "Required filesystem function was not supplied\n");
}
QZALResult QZAL_SetLogFunc(const QZALLogFunc* f) {
  return Install(&g_Log, f, kDefaultLog, "Required logging function was not supplied\n");
}
QZALResult QZAL_SetMutexFuncs(const QZALMutexFuncs* f) {
  return Install(&g_Mutex, f, kDefaultMutex, "Required mutex function was not supplied\n");
}
QZALResult QZAL_SetThreadFuncs(const QZALThreadFuncs* f) {
  return Install(&g_Threads, f, kDefaultThreads, "Required thread function was not supplied\n");
}

const QZALAllocatorFuncs& QZAL_Allocator() { return g_Allocator; }
const QZALFileFuncs& QZAL_Files() { return g_Files; }
const QZALThreadFuncs& QZAL_Threads() { return g_Threads; }

void QZAL_Log(int32_t level, const char* format, ...) {
  char line[1024] = {};
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (g_Log.Log) g_Log.Log(level, line);
}

int64_t default_thread_SleepNanoseconds(uint64_t ms) {
  if (ms == 0 || int64_t(ms) < 0) return 0;
  // The limit lies just under INT64_MAX / 1000000 (9223372036854), so the multiplication below
  // cannot overflow; 5 ms gives 5000000 ns.
  if (ms >= 9223372036000ull) return INT64_MAX;
  return int64_t(ms) * 1000000;
}

void default_thread::sleep(unsigned long ms) {
  const int64_t ns = default_thread_SleepNanoseconds(ms);
  if (ns > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(ns));
}

QZALMutex::QZALMutex() : m_handle(g_Mutex.Create()) {}
QZALMutex::~QZALMutex() {
  // A moved-from mutex has a null handle and nothing to destroy.
  if (m_handle) g_Mutex.Destroy(m_handle);
}
QZALMutex& QZALMutex::operator=(QZALMutex&& other) noexcept {
  // Without this test a self-assignment would destroy the handle it is about to keep.
  if (this != &other) {
    if (m_handle) g_Mutex.Destroy(m_handle);
    m_handle = other.m_handle;
    other.m_handle = nullptr;
  }
  return *this;
}
void QZALMutex::Lock() { g_Mutex.Lock(m_handle); }
void QZALMutex::Unlock() { g_Mutex.Unlock(m_handle); }

void QZALThread::Start(void (*entry)(void*), void* arg) {
  // The running thread polls this holder's handle, so it is stopped before the new one takes
  // its place: swapping first would leave it polling a handle that never asks it to quit.
  Join();
  void* fresh = nullptr;
  g_Threads.Create(&fresh, entry, arg);
  // The new thread may already be running before this store. Until then its ShouldQuit reads null
  // and answers false, so it simply carries on.
  m_handle.store(fresh);
}
// Blocks until the thread has ended. With no thread it does nothing, so the destructor can call it
// after an explicit Join.
void QZALThread::Join() {
  void* h = m_handle.load();
  if (!h) return;
  g_Threads.Destroy(h);  // the handle stays readable until the thread has ended
  m_handle.store(nullptr);
}
bool QZALThread::ShouldQuit() const {
  void* h = m_handle.load();
  return h && g_Threads.ShouldQuit(h);
}
void QZALThread::Sleep(uint64_t ms) { g_Threads.Sleep(ms); }
