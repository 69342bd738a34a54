/*
 * Supplies the service tables through which the built-in variables reach instances, assets,
 * physics, rooms, input and the host, each filled with a minimal default. The instance defaults
 * store or read the fields directly, while most others report that nothing exists, so getters and
 * setters can call a slot without testing it for null. Control goes from a variable's accessor to
 * a table slot and from there to whichever function is installed. The code also registers
 * stand-alone OS, rollback and wallpaper variables, queues instances whose depth changed, and
 * derives the working directory from a path.
 */
#include "vm/Variable_Services.h"

#include <cstring>
#include <ctime>
#include <string>

#include "foundation/system/DebugConsole.h"
#include "foundation/memory/MemoryManager.h"
#include "vm/Variable_BuiltIn.h"
#include "vm/Variable_Convert.h"

// ---- Least forms: the stored fields as they are, no room, no physics, empty input ----

namespace {

// Only marks the box as stale. The next read of a bbox variable sees the flag and calls
// computeBoundingBox, so several moves in a row cost one computation.
void StorePosition(CInstanceBase* i, float x, float y) {
  i->m_X = x;
  i->m_Y = y;
  i->m_InstanceFlags |= IFLAG_BBOX_DIRTY;
}
// The four motion stores each touch one field: setting hspeed here leaves speed and direction as
// they were.
void StoreHSpeed(CInstanceBase* i, float v) { i->m_HSpeed = v; }
void StoreVSpeed(CInstanceBase* i, float v) { i->m_VSpeed = v; }
void StoreDirection(CInstanceBase* i, float v) { i->m_Direction = v; }
void StoreSpeed(CInstanceBase* i, float v) { i->m_Speed = v; }
// An index outside the array reads -1, and StoreAlarm ignores a write to one.
int32_t ReadAlarm(CInstanceBase* i, int32_t n) { return n >= 0 && n < INSTANCE_ALARM_COUNT ? i->m_Alarm[n] : -1; }
void StoreAlarm(CInstanceBase* i, int32_t n, int32_t v) {
  if (n >= 0 && n < INSTANCE_ALARM_COUNT) i->m_Alarm[n] = v;
}
// Clears the flag without computing anything, so the four sides keep their stored values.
void CleanBox(CInstanceBase* i) { i->m_InstanceFlags &= ~IFLAG_BBOX_DIRTY; }
float ReadImageIndex(CInstanceBase* i) { return i->m_ImageIndex; }
int32_t NoFrames(CInstanceBase*) { return 0; }
void StoreSprite(CInstanceBase* i, int32_t s) {
  // An unchanged sprite leaves a clean box clean; StoreMask does the same.
  if (i->m_SpriteIndex == s) return;
  i->m_SpriteIndex = s;
  i->m_InstanceFlags |= IFLAG_BBOX_DIRTY;
}
void StoreMask(CInstanceBase* i, int32_t s) {
  if (i->m_MaskIndex == s) return;
  i->m_MaskIndex = s;
  i->m_InstanceFlags |= IFLAG_BBOX_DIRTY;
}
// The shared path for both scales and the angle. field must point into the same instance, as the
// update and the dirty flag are applied to i.
void StoreTransform(CInstanceBase* i, float* field, float v) {
  *field = v;
  i->UpdateNoTransform();
  i->m_InstanceFlags |= IFLAG_BBOX_DIRTY;
}
void StoreXScale(CInstanceBase* i, float v) { StoreTransform(i, &i->m_ImageXScale, v); }
void StoreYScale(CInstanceBase* i, float v) { StoreTransform(i, &i->m_ImageYScale, v); }
void StoreAngle(CInstanceBase* i, float v) { StoreTransform(i, &i->m_ImageAngle, v); }
// -0.5 gives 0 and 1.25 gives 1. A NaN fails both comparisons and comes back unchanged.
float Clamp01(float v) { return v < 0 ? 0 : v > 1 ? 1 : v; }
void StorePathPosition(CInstanceBase* i, float v) { i->PathTimeline()->pathPosition = Clamp01(v); }
void StorePathPrevious(CInstanceBase* i, float v) { i->PathTimeline()->pathPositionPrevious = Clamp01(v); }
void NoInstanceOp(CInstanceBase*) {}
void RemoveFromTree(CInstanceBase* i) { i->m_InstanceFlags &= ~IFLAG_IN_COLLISION_TREE; }

// False means that the SpriteInfo was not filled. GetSpriteSize then answers 0 without looking at
// it.
bool NoSprite(int32_t, SpriteInfo*) { return false; }
int32_t NoSprites() { return 0; }
void* const* NoSpriteTable() { return nullptr; }
bool NoLayer(int32_t, LayerInfo*) { return false; }
void NoLayerRemove(CInstanceBase*) {}
void NoLayerAdd(int32_t, CInstanceBase*) {}
bool NoSurface(int32_t) { return false; }

// With this in place the physics getters find no body state and answer undefined.
bool NoBody(void*, PhysicsBodyState*) { return false; }
void NoBodyPair(void*, float, float) {}
void NoBodyValue(void*, float) {}
void NoBodySwitch(void*, bool) {}
// One metre per pixel: multiplying or dividing by it changes nothing, and the scaled getters never
// divide by zero.
float UnitScale(void*) { return 1.0f; }
int32_t NoContacts(void*, CInstanceBase*) { return 0; }
bool NoContact(void*, CInstanceBase*, int32_t, float*, float*) { return false; }

// Without a room there is no physics world either, so physics writes that need the scale are
// ignored without an error.
RoomState* NoRoom() { return nullptr; }
CObjectBase* NoInstance(int32_t) { return nullptr; }
int32_t FirstRoom() { return 0; }
void NoGoto(int32_t, int32_t) {}

int32_t Zero() { return 0; }
void IgnoreInt(int32_t) {}
const char* EmptyText() { return ""; }
void IgnoreText(const char*) {}
int32_t ZeroOfDevice(int32_t) { return 0; }
void IgnoreButton(int32_t, int32_t) {}
void WindowOrigin(int32_t* x, int32_t* y) { *x = *y = 0; }
float SameX(float x, float) { return x; }
float SameY(float, float y) { return y; }

void LocalTime(DateTime* out) {
  const time_t now = time(nullptr);
  tm t{};
  // The reentrant form fills the local t instead of a shared static buffer. The fields are passed
  // on as the C library gives them: months from 0 and years counted from 1900.
  localtime_r(&now, &t);
  *out = {t.tm_sec, t.tm_min, t.tm_hour, t.tm_mday, t.tm_mon, t.tm_year, t.tm_wday};
}
const char* NoPath() { return ""; }
CObjectBase* NoBus() { return nullptr; }
void NoEvent(int32_t, int32_t) {}

}  // namespace

// Filled by position, so the order must follow the members of InstanceServices. Several slots
// share a signature, and two of those exchanged would still compile.
InstanceServices g_InstanceServices = {
    StorePosition, StoreHSpeed, StoreVSpeed,  StoreDirection, StoreSpeed,        ReadAlarm,         StoreAlarm,
    CleanBox,      ReadImageIndex, NoFrames,  StoreSprite,    StoreMask,         StoreXScale,       StoreYScale,
    StoreAngle,    StorePathPosition, StorePathPrevious, NoInstanceOp, RemoveFromTree,
};
// While 0, an instance that stops being solid may be taken out of the collision tree; SetSolid
// reads it.
uint8_t g_KeepAllInCollisionTree = 0;

AssetServices g_AssetServices = {NoSprite, NoSprites, NoSpriteTable, NoLayer, NoLayerRemove, NoLayerAdd, NoSurface};

// Also by position; the repeated names are separate slots with the same signature.
PhysicsServices g_PhysicsServices = {
    NoBody,       NoBodyPair,  NoBodyPair, NoBodyValue, NoBodyValue, NoBodySwitch, NoBodySwitch,
    NoBodySwitch, NoBodyValue, NoBodyValue, UnitScale,  NoContacts,  NoContact,    NoContact,
};

RoomServices g_RoomServices = {NoRoom, NoInstance, FirstRoom, FirstRoom, NoGoto};
int32_t g_CurrentView = 0;

InputServices g_InputServices = {
    Zero,         IgnoreInt,    EmptyText,    IgnoreText,   Zero,         IgnoreInt,
    Zero,         IgnoreInt,    ZeroOfDevice, ZeroOfDevice, IgnoreButton, IgnoreButton,
    ZeroOfDevice, ZeroOfDevice, WindowOrigin, SameX,        SameY,        IgnoreText,
};

HostServices g_HostServices = {LocalTime, NoPath, NoPath, NoBus, NoEvent};

RunGlobals g_RunGlobals;
float g_MeasuredFrameRate = 0;
int32_t g_ApplicationSurfaceId = int32_t(0xFEEEDEAD);
int32_t g_FontTexturePageSize = 1024;
// -1 means no map; the event_data variable reads this global afresh each time.
int32_t g_EventData = -1;
int32_t g_DisplayAntiAliasing = 0;

// ---- The OS, rollback and wallpaper variables until their owners register them ----
//
// Read-only, with the values a game sees when nothing is known: the platform's os_type code and
// no browser, no rollback session, and live wallpapers unsupported. Games that name them bind
// them as built-ins either way.

namespace {

using variable::SetReal;
using variable::SetValue;

template <int32_t Value>
bool GetNumber(CObjectBase*, int32_t, RValue* r) {
  SetReal(r, Value);
  return true;
}
// Keeps the value as a 64-bit integer, where GetNumber would give a real.
template <int64_t Value>
bool GetInt64(CObjectBase*, int32_t, RValue* r) {
  SetValue(r, RValue{{.v64 = Value}, 0, VALUE_INT64});
  return true;
}
// The bool is carried in the real member of the value, with the kind marking it as a bool.
bool GetFalse(CObjectBase*, int32_t, RValue* r) {
  SetValue(r, RValue{{.val = 0.0}, 0, VALUE_BOOL});
  return true;
}
bool GetNoEvent(CObjectBase*, int32_t, RValue* r) {
  variable::SetUndefined(r);
  return true;
}
bool GetApiServer(CObjectBase*, int32_t, RValue* r) {
  variable::SetText(r, "https://");  // the service's host is a setting of the rollback module
  return true;
}
// Returns false with the result untouched, so the read fails instead of giving a value. The
// message is logged on each read.
bool WallpaperUnsupported(CObjectBase*, int32_t, RValue*) {
  KV_LOG("LiveWallpaper is not supported on the current platform!\n");
  return false;
}

void RegisterOSVariables() {
  Variable_BuiltIn_Add("os_type", GetNumber<3>, nullptr);
  Variable_BuiltIn_Add("os_device", GetNumber<0>, nullptr);
  Variable_BuiltIn_Add("os_version", GetNumber<0>, nullptr);
  Variable_BuiltIn_Add("os_browser", GetNumber<-1>, nullptr);
  Variable_BuiltIn_Add("browser_width", GetNumber<0>, nullptr);
  Variable_BuiltIn_Add("browser_height", GetNumber<0>, nullptr);
}

void RegisterRollbackVariables() {
  Variable_BuiltIn_Add("rollback_current_frame", GetInt64<0>, nullptr);
  Variable_BuiltIn_Add("rollback_confirmed_frame", GetInt64<-1>, nullptr);
  Variable_BuiltIn_Add("rollback_event_id", GetInt64<0>, nullptr);
  Variable_BuiltIn_Add("rollback_event_param", GetNoEvent, nullptr);
  Variable_BuiltIn_Add("rollback_game_running", GetFalse, nullptr);
  Variable_BuiltIn_Add("rollback_api_server", GetApiServer, nullptr);
}

void RegisterWallpaperVariables() {
  Variable_BuiltIn_Add("wallpaper_config", WallpaperUnsupported, nullptr);
  Variable_BuiltIn_Add("wallpaper_subscription_data", WallpaperUnsupported, nullptr);
}

}  // namespace

// Pointers rather than direct calls, so an owner can put its own registration here before they are
// run; until then the defaults above apply.
void (*g_pfnRegisterVariables_OS)() = RegisterOSVariables;
void (*g_pfnRegisterVariables_Rollback)() = RegisterRollbackVariables;
void (*g_pfnRegisterVariables_Wallpaper)() = RegisterWallpaperVariables;

// ---- Depth changes ----

DepthChangedList g_DepthChangedList;

void DepthChangedList_Add(CInstanceBase* instance) {
  DepthChangedList& list = g_DepthChangedList;
  // Keeps each instance in the list once, however often its depth changes. The scan is linear in
  // the number of queued instances.
  for (int32_t i = 0; i < list.count; ++i)
    if (list.items[i] == instance) return;
  if (list.count == list.capacity) {
    // The capacity goes 32, 64, 128 and so on, so repeated adds seldom reallocate.
    const int32_t capacity = list.capacity ? list.capacity * 2 : 32;
    // The result goes into a separate pointer, so a null leaves items, count and capacity as they
    // were.
    auto* grown = static_cast<CInstanceBase**>(KV_REALLOC(list.items, size_t(capacity) * sizeof(CInstanceBase*)));
    if (!grown) return;
    list.items = grown;
    list.capacity = capacity;
  }
  list.items[list.count++] = instance;
}

// Keeps the storage and its capacity for the next round; only the count is reset.
void DepthChangedList_Clear() { g_DepthChangedList.count = 0; }

// ---- Working directory ----

void Variable_InitWorkingDirectory(const char* path) {
  KV_FREE(g_RunGlobals.workingDirectory);
  // Cleared right after the free, so the early returns below leave null and not a pointer to
  // released memory.
  g_RunGlobals.workingDirectory = nullptr;
  if (!path) return;
  const char* separator = strrchr(path, '/');
  // A backslash counts only if the path has no '/' at all.
  if (!separator) separator = strrchr(path, '\\');
  // A path with no separator, or with its last one as the first character, such as "/game", sets
  // no working directory.
  if (!separator || separator == path) return;
  // The separator is kept: for "/games/demo" it lies at offset 6, so 7 characters are copied and
  // the result is "/games/".
  const size_t length = size_t(separator - path) + 1;
  char* directory = static_cast<char*>(KV_ALLOC_NOCLEAR(length + 1));
  memcpy(directory, path, length);
  // memcpy brings no terminator and the block was not cleared; the extra byte allocated above is
  // for this one.
  directory[length] = 0;
  g_RunGlobals.workingDirectory = directory;
  const std::string rule(73, '#');
  KV_LOG("%s\n", rule.c_str());
  KV_LOG("####!!!!$$$$$$ pwd - %s\n", directory);
  KV_LOG("%s\n", rule.c_str());
}
