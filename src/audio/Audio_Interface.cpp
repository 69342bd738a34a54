/*
 * Hands the audio library its host services (memory, files, logging, locks, threads), starts and
 * stops it, and screens calls into it. Audio_Init installs the service tables before QZAL_Init and
 * then marks the state as running, which is what Audio_Guard tests before a wrapper reaches the
 * library. Library results pass through Audio_CheckResult, which turns failures into warnings or
 * script errors. Effect and bus releases may be queued under a lock and are carried out later by
 * Audio_ReleasePending, which needs a running library; Audio_Quit therefore runs it before
 * QZAL_Quit.
 */
#include "audio/Audio_Interface.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <mutex>
#include <vector>

#include "audio/AudioBus.h"
#include "audio/AudioEffectStruct.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/system/DebugConsole.h"
#include "foundation/threads/MainThread.h"
#include "foundation/threads/Mutex.h"
#include "qzal/AudioMixer.h"
#include "qzal/QZAL_Error.h"
#include "qzal/QZAL_Library.h"
#include "vm/VM_Error.h"

namespace {

// Audio_Init sets it to running and Audio_Quit to shut down; a later Audio_Init makes it running
// again, so shut down is not final.
int32_t g_RunState = kAudioNeverStarted;
std::mutex g_PendingLock;
std::vector<int32_t> g_PendingEffects, g_PendingBuses;
bool g_Disabled = false;
uint8_t g_ThrowOnError = 1;

// ---- host services ----

void* HostAlloc(uint64_t size) { return MemoryManager::Alloc(size_t(size), __FILE__, __LINE__, true); }
// The library passes alignment first and the memory manager takes size first, so the two arguments
// change places here.
void* HostAllocAligned(uint64_t alignment, uint64_t size) {
  return MemoryManager::AllocAligned(size_t(size), size_t(alignment), __FILE__, __LINE__);
}
void HostFree(void* p) { MemoryManager::Free(p); }

// One of the two callbacks has run by the time this returns; a null path counts as a failed open.
void HostFileOpen(const char* path, void* user, void (*onOpened)(void*, void*), void (*onFailed)(void*)) {
  if (FILE* f = path ? fopen(path, "r") : nullptr) onOpened(f, user);
  else onFailed(user);
}
int HostFileClose(void* f) { return fclose(static_cast<FILE*>(f)); }
uint64_t HostFileRead(void* buffer, uint64_t size, uint64_t count, void* f) {
  return fread(buffer, size_t(size), size_t(count), static_cast<FILE*>(f));
}
int HostFileSeek(void* f, int64_t offset, int origin) { return fseek(static_cast<FILE*>(f), long(offset), origin); }
int64_t HostFileTell(void* f) { return ftell(static_cast<FILE*>(f)); }

// Every library log line becomes an engine warning; its text is never read as a format. The
// warning names the running script and line, which belong to the main thread: a line logged on
// one of the library's own threads is written at once as the warning text alone, whole, in one
// write under a lock, so that lines of two threads never interleave.
std::mutex g_LineLock;
void HostLog(int32_t, const char* text) {
  if (IsMainThread()) {
    RaiseWarning("%s", text ? text : "");
    return;
  }
  std::string line = "Warning! - ";
  line += text ? text : "";
  // The prefix keeps the line from being empty, so back() is valid even for null text. "x" gives
  // "Warning! - x" with one newline added, and text that already ends in a newline gets no second
  // one.
  if (line.back() != '\n') line += '\n';
  std::lock_guard<std::mutex> hold(g_LineLock);
  KV_LOG("%s", line.c_str());
}

void* HostMutexCreate() { return new Mutex(""); }
void HostMutexDestroy(void* m) { delete static_cast<Mutex*>(m); }
void HostMutexLock(void* m) { static_cast<Mutex*>(m)->Lock(); }
void HostMutexUnlock(void* m) { static_cast<Mutex*>(m)->Unlock(); }

// Carries the library's entry and argument through the single pointer a thread start takes;
// allocated by HostThreadCreate and freed by the new thread.
struct ThreadStart {
  void (*entry)(void*);
  void* arg;
};
void HostThreadEntry(void* p) {
  // Copied and freed before the entry runs, since the entry may last as long as the thread and
  // nobody else frees the record.
  ThreadStart start = *static_cast<ThreadStart*>(p);
  delete static_cast<ThreadStart*>(p);
  start.entry(start.arg);
}
void HostThreadCreate(void** out, void (*entry)(void*), void* arg) {
  auto* thread = new Thread;
  thread->SetPassSelf(false);  // the entry takes the start record, not the thread
  auto* start = new ThreadStart{entry, arg};
  // When the start fails HostThreadEntry never gets the record, so both objects are freed here and
  // the library receives null, which HostThreadDestroy accepts.
  if (!thread->Start(HostThreadEntry, start)) {
    delete start;
    delete thread;
    *out = nullptr;
    return;
  }
  *out = thread;
}
void HostThreadDestroy(void* t) {
  auto* thread = static_cast<Thread*>(t);
  if (!thread) return;
  // The request comes before the wake, so a sleeping thread finds it set when it looks again. The
  // join must precede the delete because the running thread still uses the object through
  // HostShouldQuit.
  thread->RequestTerminate();
  thread->Wake();
  thread->Join();
  delete thread;
}
void HostSleep(uint64_t ms) { Thread_SleepMs(int64_t(ms)); }
bool HostShouldQuit(void* t) { return t && static_cast<Thread*>(t)->IsTerminateRequested(); }

// The five tables are filled by position, so their entries must keep the order of the struct
// fields. They have static lifetime, so the addresses given to the library stay valid.
const QZALAllocatorFuncs kAllocator = {HostAlloc, HostAllocAligned, HostFree};
const QZALFileFuncs kFiles = {HostFileOpen, HostFileClose, HostFileRead, HostFileSeek, HostFileTell};
const QZALLogFunc kLog = {HostLog};
const QZALMutexFuncs kMutex = {HostMutexCreate, HostMutexDestroy, HostMutexLock, HostMutexUnlock};
const QZALThreadFuncs kThreads = {HostThreadCreate, HostThreadDestroy, HostSleep, HostShouldQuit};

bool Guard(const char* wrapper) { return Audio_Guard(wrapper); }

}  // namespace

bool Audio_Guard(const char* wrapper) {
  // Tested before the run state: with audio disabled Audio_Init returns early and the state never
  // becomes running, which would otherwise warn on every call.
  if (g_Disabled) return false;
  if (g_RunState != kAudioRunning) [[unlikely]] {
    RaiseWarning("Warning: Prevented call into an uninitialised qzal from %s\n", wrapper);
    return false;
  }
  return true;
}

void Audio_DeferEffectRelease(int32_t effectId) {
  std::lock_guard<std::mutex> hold(g_PendingLock);
  g_PendingEffects.push_back(effectId);
}

void Audio_DeferBusRelease(int32_t handle) {
  std::lock_guard<std::mutex> hold(g_PendingLock);
  g_PendingBuses.push_back(handle);
}

// Call it only while the library runs: QZAL_EffectDestroy below has no guard of its own.
void Audio_ReleasePending() {
  std::vector<int32_t> effects, buses;
  {
    std::lock_guard<std::mutex> hold(g_PendingLock);
    // The lists are swapped out so the library is called without the lock held. A release queued
    // meanwhile goes into the emptied lists and waits for the next call, instead of blocking or
    // changing a list being walked.
    effects.swap(g_PendingEffects);
    buses.swap(g_PendingBuses);
  }
  for (int32_t handle : buses) Audio_BusDestroy(handle);
  for (int32_t id : effects) QZAL_EffectDestroy(id);
}

void Audio_SetDisabled(bool disabled) { g_Disabled = disabled; }
bool Audio_IsDisabled() { return g_Disabled; }
int32_t Audio_GetRunState() { return g_RunState; }
void Audio_SetThrowOnError(bool on) { g_ThrowOnError = on ? 1 : 0; }
bool Audio_GetThrowOnError() { return g_ThrowOnError == 1; }

void Audio_ReportError(const char* format, ...) {
  char buffer[1024];
  memset(buffer, 0, sizeof buffer);
  va_list args;
  va_start(args, format);
  // Longer messages are cut to 1023 characters plus the terminator. The finished text is then
  // passed through "%s", so a percent sign in it is not read as a format again.
  vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (g_ThrowOnError == 1) RaiseError("%s", buffer);
  else RaiseWarning("Error: %s", buffer);
}

// Four codes only ever warn; three others and unknown codes go through Audio_ReportError, where
// the flag decides. QZAL_NOT_FOUND, for example, raises a script error with the flag at 1 and a
// warning with it at 0, while QZAL_FAILED warns in both cases.
QZALResult Audio_CheckResult(QZALResult result) {
  switch (result) {
    case QZAL_OK:
    case QZAL_NO_MORE: break;
    case QZAL_FAILED:
    case QZAL_NOT_INITIALISED:
    case QZAL_NULL_PARAMETER:
    case QZAL_NO_INSTANCE: RaiseWarning("Error: %s", QZAL_GetLastError()); break;
    case QZAL_INVALID_STATE:
    case QZAL_NOT_FOUND:
    case QZAL_INVALID_VALUE: Audio_ReportError("%s", QZAL_GetLastError()); break;
    default: Audio_ReportError("%s", "Unknown qzal error - please report this as a bug!\n"); break;
  }
  return result;
}

void Audio_Init() {
  if (g_Disabled) return;
  Audio_CheckResult(QZAL_SetAllocatorFuncs(&kAllocator));
  Audio_CheckResult(QZAL_SetFileFuncs(&kFiles));
  Audio_CheckResult(QZAL_SetLogFunc(&kLog));
  Audio_CheckResult(QZAL_SetMutexFuncs(&kMutex));
  Audio_CheckResult(QZAL_SetThreadFuncs(&kThreads));
  // A game with sounds of its own opens the host's output now, so that its first sound starts as
  // soon as it is played. One without may still sound (buffer sounds, queues, streams, effects on
  // a bus, a video's track): its output opens when first needed, and a game that never sounds
  // never loads the host's audio libraries.
  int32_t sounds = 0;
  QZAL_AudioGetCount(&sounds);
  QZAL_SetOutputOnDemand(sounds == 0);
  Audio_CheckResult(QZAL_Init());
  // Must come before any guarded wrapper is used, as the guard refuses calls until this is set.
  g_RunState = kAudioRunning;
  Audio_InputForgetHandles();
  {
    // Left from before a restart: the library they belonged to is gone with its buses and effects.
    std::lock_guard<std::mutex> hold(g_PendingLock);
    g_PendingEffects.clear();
    g_PendingBuses.clear();
  }
  AudioBus_CreateMain();
}

void Audio_Quit() {
  // A second quit returns silently here, while a quit without a start reaches the guard and warns.
  if (g_Disabled || g_RunState == kAudioShutDown) return;
  if (!Guard("Audio_Quit")) return;
  Audio_ReleasePending();
  Audio_CheckResult(QZAL_Quit());
  g_RunState = kAudioShutDown;
}

CObjectBase* Audio_BusCreate() {
  if (!Guard("Audio_BusCreate")) return nullptr;
  Audio_ReleasePending();
  return AudioBus_Create();
}

// After shut-down the library's bus no longer exists, so only the engine's record is forgotten.
// Handle 0 skips the library call but is still forgotten.
void Audio_BusDestroy(int32_t handle) {
  if (g_Disabled) return;
  if (g_RunState == kAudioShutDown) {
    AudioBus_Forget(handle);
    return;
  }
  if (Guard("Audio_BusDestroy") && handle != 0) Audio_CheckResult(QZAL_BusDestroy(handle));
  AudioBus_Forget(handle);
}

double Audio_BusGetParameter(int32_t handle, int32_t parameter) {
  if (!Guard("Audio_BusGetParameter")) return 0;
  // Preset so that a failed call which writes nothing yields the default.
  double value = 0;
  Audio_CheckResult(QZAL_BusGetParameter(handle, parameter, &value));
  return value;
}

void Audio_BusSetParameter(int32_t handle, int32_t parameter, double value) {
  if (!Guard("Audio_BusSetParameter")) return;
  Audio_CheckResult(QZAL_BusSetParameter(handle, parameter, value));
}

CObjectBase* Audio_EffectStructCreate(int32_t type, CObjectBase* init) {
  if (!Guard("Audio_EffectStructCreate")) return nullptr;
  Audio_ReleasePending();
  return AudioEffectStruct::Create(type, init);
}

double Audio_LinToDb(double linear) {
  // Minus infinity is the decibel value of linear 0, that is silence; Audio_DbToLin accordingly
  // falls back to 0.
  if (!Guard("Audio_LinToDb")) return -std::numeric_limits<double>::infinity();
  double out = -std::numeric_limits<double>::infinity();
  Audio_CheckResult(QZAL_LinToDb(&out, linear));
  return out;
}

double Audio_DbToLin(double db) {
  if (!Guard("Audio_DbToLin")) return 0;
  double out = 0;
  Audio_CheckResult(QZAL_DbToLin(&out, db));
  return out;
}
