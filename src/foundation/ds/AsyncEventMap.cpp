/*
 * Builds, finds, posts and destroys the maps that carry asynchronous results, using their index in
 * g_DsMaps as the handle. Each access to the table takes the ds mutex, and a check and the
 * destruction that depends on it share one hold. Since a freed slot can be used again, the
 * identity functions let a dispatcher confirm that the index still means its own map.
 */
#include "foundation/ds/AsyncEventMap.h"

#include <atomic>
#include <cstdarg>

#include "foundation/system/DebugConsole.h"
#include "foundation/ds/DsHandleTable.h"
#include "foundation/ds/DsMap.h"

int32_t g_AsyncLoad = -1;

namespace {

std::atomic<AsyncPostDsMapHook> s_PostHook{nullptr};

void AlreadyDestroyed(int32_t index, bool quiet) {
  if (!quiet) KV_LOG("DestroyDsMap Attempting to destroy map that has already been destroyed %d\n", index);
}

}  // namespace

int32_t CreateDsMap(int32_t count, ...) {
  auto* map = new DsMap();
  va_list ap;
  va_start(ap, count);
  for (int32_t i = 0; i < count; ++i) {
    const char* key = va_arg(ap, const char*);
    // Arguments are read without type checks, so a number must be passed as a double: 1.0, not 1.
    const double number = va_arg(ap, double);
    const char* text = va_arg(ap, const char*);
    map->AddCString(key, text, number);
  }
  va_end(ap);
  DsMutexLock lock;
  const int32_t index = g_DsMaps.Add(map);
  // A negative index means the table did not take the map, so it is deleted here and the caller
  // gets that index.
  if (index < 0) delete map;
  return index;
}

// The mutex is released on return, so it no longer protects the map behind the pointer.
DsMap* DsMap_Get(int32_t index) {
  DsMutexLock lock;
  return g_DsMaps.Get(index);
}

bool DsMap_AddReal(int32_t index, const char* key, double value) {
  if (!key) return false;
  DsMutexLock lock;
  DsMap* map = g_DsMaps.Get(index);
  if (!map) return false;
  map->AddCString(key, nullptr, value);
  return true;
}

void DestroyDsMap(int32_t index, bool quiet) {
  DsMutexLock lock;
  if (index >= 0 && index < g_DsMaps.m_Count && g_DsMaps.m_pItems[index])
    DsMap_Destroy(index);
  else
    AlreadyDestroyed(index, quiet);
}

uint64_t DsMap_GetIdentity(int32_t index) {
  DsMutexLock lock;
  const DsMap* map = g_DsMaps.Get(index);
  return map ? map->m_Identity : 0;
}

void DestroyDsMapOfIdentity(int32_t index, uint64_t identity, bool quiet) {
  DsMutexLock lock;
  const DsMap* map = g_DsMaps.Get(index);
  // An empty slot and a slot holding another map both count as already destroyed.
  if (map && map->m_Identity == identity)
    DsMap_Destroy(index);
  else
    AlreadyDestroyed(index, quiet);
}

void SetAsyncPostDsMapHook(AsyncPostDsMapHook hook) { s_PostHook.store(hook, std::memory_order_release); }

void* AsyncEventMap_Post(int32_t mapIndex, int32_t eventCode) {
  // The hook is loaded once into a local, so it cannot become null between the test and the call.
  if (AsyncPostDsMapHook hook = s_PostHook.load(std::memory_order_acquire)) return hook(mapIndex, eventCode);
  DestroyDsMap(mapIndex, true);
  return nullptr;
}

// Codes in the gaps, such as 64, give "<unknown>". The results are string literals and must not be
// freed.
const char* AsyncEvent_Name(int32_t eventCode) {
  switch (eventCode) {
    case 60: return "Image Loaded";
    case 61: return "Sound Loaded";
    case 62: return "HTTP";
    case 63: return "Dialog";
    case 67: return "Cloud";
    case 68: return "Networking";
    case 69: return "Steam";
    case 70: return "Social";
    case 71: return "Push";
    case 72: return "Save-Load";
    case 73: return "Audio Recording";
    case 74: return "Audio Playback";
    case 75: return "System Event";
    case 80: return "Audio Playback Ended";
    default: return "<unknown>";
  }
}
