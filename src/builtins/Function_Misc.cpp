// debug_event, the collector switches, alarms, the game speed and the window built-ins of this
// platform, and the unit's registration.
#include "builtins/Function_Misc.h"

#include <cstring>

#include "assets/Font.h"
#include "assets/Sprite.h"
#include "audio/Audio_Interface.h"
#include "builtins/BuiltinResult.h"
#include "builtins/Torvik_Functions.h"
#include "debug/Debug_Events.h"
#include "extension/Extension_External.h"
#include "foundation/ds/DsTables.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/system/DebugConsole.h"
#include "foundation/system/GameSpeed.h"
#include "foundation/values/GC.h"
#include "foundation/values/JSObject.h"
#include "graphics/Surface.h"
#include "instance/MotionPlanning.h"
#include "instance/Path.h"
#include "instance/TimeLine.h"
#include "io/Buffer.h"
#include "io/BufferVertex.h"
#include "particles/Particle.h"
#include "room/Room_Main.h"
#include "runner/Runner_Form.h"
#include "sequence/Function_Date.h"
#include "sequence/TimeSource_Count.h"
#include "ui/Function_FlexPanel.h"
#include "vm/Code_Function.h"
#include "vm/VMCall.h"
#include "vm/VM_Args.h"
#include "vm/VM_Error.h"
#include "vm/VM_Exec.h"
#include "vm/VM_Instance.h"
#include "vm/Variable_Services.h"

// Switches of the run that nothing else on this platform reads.
bool g_OutputDebug = false;
bool g_BreakOnError = false;

namespace {

using builtins::Real;

// The object is allocated into result first and only then set up as a struct, since
// InitStructObject works on result.pObj. debug_event builds its answer this way, and the commands
// then add members to that same object.
void NewStruct(RValue& result) {
  RValue_NewStruct(&result);
  InitStructObject(&result, nullptr, nullptr, 0, nullptr);
}

// ---- window_* ----

void WindowNothing(RValue&, CInstance*, CInstance*, int, RValue*) {}

// ---- debug_event ----

void AddInt64Member(void* user, const char* key, int64_t value) {
  // Callback for MemoryManager::DumpMemory: user is the result struct that the DumpMemory command
  // passes along, so each figure reported becomes an int64 member of it.
  static_cast<CObjectBase*>(user)->AddInt64(key, value, ATTRIBUTES_DEFAULT);
}

// The usage counters a resource report reads.
using UsageFn = int32_t (*)(int32_t* highest, int32_t* length);
// One row of the resource report. usage returns the count and writes the other two figures through
// its pointers. A null usage marks a row that has only a count, taken from kLaterCounts, and whose
// other texts are null too.
struct UsageRow {
  UsageFn usage;
  const char* count;
  const char* maxIndex;
  const char* allocated;
  const char* line;
};
// Row order is the order in which ResourceCounts adds the members, so the two rows with a null
// function keep surfaceCount and partEmitterCount in their places among the others. Each line text
// must take three ints: count, highest index and allocated length.
constexpr UsageRow kUsageRows[] = {
    {DsList_GetUsage, "listCount", "listMaxIndex", "listArrayAllocatedSize", "DS Lists: %d (Max Index %d Allocated Size %d)\n"},
    {DsMap_GetUsage, "mapCount", "mapMaxIndex", "mapArrayAllocatedSize", "DS Maps: %d (Max Index %d Allocated Size %d)\n"},
    {DsQueue_GetUsage, "queueCount", "queueMaxIndex", "queueArrayAllocatedSize", "DS Queues: %d (Max Index %d Allocated Size %d)\n"},
    {DsGrid_GetUsage, "gridCount", "gridMaxIndex", "gridArrayAllocatedSize", "DS Grids: %d (Max Index %d Allocated Size %d)\n"},
    {DsPriority_GetUsage, "priorityCount", "priorityMaxIndex", "priorityArrayAllocatedSize", "DS Priority: %d (Max Index %d Allocated Size %d)\n"},
    {DsStack_GetUsage, "stackCount", "stackMaxIndex", "stackArrayAllocatedSize", "DS Stacks: %d (Max Index %d Allocated Size %d)\n"},
    {MPGrid_GetUsage, "mpGridCount", "mpGridMaxIndex", "mpGridArrayAllocatedSize", "MPGrids : %d (Max Index %d Allocated Size %d)\n"},
    {Buffer_GetUsage, "bufferCount", "bufferMaxIndex", "bufferArrayAllocatedSize", "Buffers : %d (Max Index %d Allocated Size %d)\n"},
    {VertexBuffer_Count, "vertexBufferCount", "vertexBufferMaxIndex", "vertexBufferArrayAllocatedSize", "VertexBuffers : %d (Max Index %d Allocated Size %d)\n"},
    {nullptr, "surfaceCount", nullptr, nullptr, nullptr},
    {Audio_EngineGetNumEmitters, "audioEmitterCount", "audioEmitterMaxIndex", "audioEmitterArrayAllocatedSize", "Audio Emitters : %d (Max Index %d Allocated Size %d)\n"},
    {ParticleSystem_GetStats, "partSystemCount", "partSystemMaxIndex", "partSystemArrayAllocatedSize", "Particle Systems : %d (Max Index %d Allocated Size %d)\n"},
    {nullptr, "partEmitterCount", nullptr, nullptr, nullptr},
    {ParticleType_GetStats, "partTypeCount", "partTypeMaxIndex", "partTypeArrayAllocatedSize", "Particle Types : %d (Max Index %d Allocated Size %d)\n"},
};

// A resource with a single figure. The line text takes one int, and key serves both as the member
// name and as the key LaterCountOf searches for.
struct LaterCount {
  const char* key;
  const char* line;
  int32_t (*count)();
};
// The first two keys must match the texts in the null rows of kUsageRows character for character,
// because they are joined by strcmp. With a mismatch LaterCountOf would answer 0 there.
const LaterCount kLaterCounts[] = {
    {"surfaceCount", "Surfaces: %d\n", GR_Surface_Count},
    {"partEmitterCount", "Particle Emitters: %d\n", ParticleEmitter_Count},
    {"timeSourceCount", "Time Sources: %d\n", TimeSource_Count},
    {"spriteCount", "Sprites: %d\n", Sprite_CountUsed},
    {"pathCount", "Paths: %d\n", Path_CountExisting},
    {"fontCount", "Fonts: %d\n", Font_CountUsed},
    {"roomCount", "Rooms: %d\n", Room_CountFilled},
    {"timelineCount", "Timelines: %d\n", TimeLine_CountExisting},
};

// A linear search by text; a key without a row counts as 0 rather than as an error.
int32_t LaterCountOf(const char* key) {
  for (const LaterCount& c : kLaterCounts)
    if (!strcmp(c.key, key)) return c.count();
  return 0;
}

// The context is the counter of ResourceCounts. The answer is true for every instance, so this
// visitor never ends the walk early.
bool CountInstance(CObjectBase*, void* context) {
  ++*static_cast<int32_t*>(context);
  return true;
}

// Works in two passes: kUsageRows, then kLaterCounts, then the instances. quiet suppresses only
// the log lines; the struct gets the same members either way.
void ResourceCounts(CObjectBase* out, bool quiet) {
  if (!quiet) KV_LOG("Resource Counts\n");
  for (const UsageRow& row : kUsageRows) {
    // Only the member is added here. The log line for these two resources comes in the second
    // loop, which holds their text.
    if (!row.usage) {
      out->AddReal(row.count, LaterCountOf(row.count), ATTRIBUTES_DEFAULT);
      continue;
    }
    // These starting values are what gets reported if a usage function leaves its outputs
    // unwritten.
    int32_t highest = -1, length = 0;
    const int32_t count = row.usage(&highest, &length);
    out->AddReal(row.count, count, ATTRIBUTES_DEFAULT);
    out->AddReal(row.maxIndex, highest, ATTRIBUTES_DEFAULT);
    out->AddReal(row.allocated, length, ATTRIBUTES_DEFAULT);
    if (!quiet) KV_LOG(row.line, count, highest, length);
  }
  for (const LaterCount& c : kLaterCounts) {
    const int32_t n = c.count();
    // strcmp is nonzero for different texts, so this holds only for keys that are neither of the
    // two the first loop already added. For "surfaceCount" the first comparison gives 0 and the
    // member is skipped, yet the line below still logs it.
    if (strcmp(c.key, "surfaceCount") && strcmp(c.key, "partEmitterCount"))
      out->AddReal(c.key, n, ATTRIBUTES_DEFAULT);
    if (!quiet) KV_LOG(c.line, n);
  }
  // Without a current room the struct has no instanceCount member at all, rather than one holding
  // 0.
  if (g_VMInstances.roomIsCurrent()) {
    int32_t instances = 0;
    g_VMInstances.walkRoom(CountInstance, &instances);
    out->AddReal("instanceCount", instances, ATTRIBUTES_DEFAULT);
    if (!quiet) KV_LOG("Instances: %d\n", instances);
  }
}

// The number logged is the position in this walk, counted from 0 through context, and not the
// instance's id.
bool DumpOneInstance(CObjectBase* instance, void* context) {
  int32_t& n = *static_cast<int32_t*>(context);
  const int32_t object = g_VMInstances.getObjectIndex(instance);
  // The name is looked up only for an object index that is not negative and still exists; other
  // instances are logged as of unknown type.
  if (object >= 0 && g_VMInstances.objectExists(object))
    KV_LOG("Instance %d of type %s\n", n, g_VMInstances.objectName(object));
  else
    KV_LOG("Instance %d of unknown type \n", n);
  ++n;
  return true;
}

void DumpInstances() {
  if (!g_VMInstances.roomIsCurrent()) return;
  int32_t n = 0;
  g_VMInstances.walkRoom(DumpOneInstance, &n);
}

// A debug_event command. compared is how many leading characters must match, which can be fewer
// than the name has: DumpMemory compares 6, so "DumpMe" is enough to run it.
struct DebugCommand {
  const char* name;
  size_t compared;
  void (*run)(CObjectBase* out, bool quiet);
};
// The first matching row wins. No compared prefix here begins another one, so the order does not
// matter at present, but a new row must keep this so. The shortened On and Off pairs still differ
// within their compared length: at 15 characters MultithreadGC ends in "On" or "Of". CheckGLError,
// gg_callback and glDebug are accepted and do nothing, and GetUsedMem reports a fixed -1.
const DebugCommand kDebugCommands[] = {
    {"DumpMemory", 6, [](CObjectBase* out, bool quiet) { MemoryManager::DumpMemory(AddInt64Member, out, quiet); }},
    {"CheckGLError", 12, [](CObjectBase*, bool) {}},
    {"gg_callback", 11, [](CObjectBase*, bool) {}},
    {"glDebug", 7, [](CObjectBase*, bool) {}},
    {"VMTraceOn", 9, [](CObjectBase*, bool) { g_VMTrace = true; }},
    {"VMTraceOff", 10, [](CObjectBase*, bool) { g_VMTrace = false; }},
    {"VMBadRefsIgnore", 15, [](CObjectBase*, bool) { g_VMBadRefsTolerated = true; }},
    {"VMBadRefsCrash", 14, [](CObjectBase*, bool) { g_VMBadRefsTolerated = false; }},
    {"MultithreadGCOn", 15, [](CObjectBase*, bool) { g_GCThreadedFreePending = true; }},
    {"MultithreadGCOff", 15, [](CObjectBase*, bool) { g_GCThreadedFreePending = false; }},
    {"OutputDebugOn", 13, [](CObjectBase*, bool) { g_OutputDebug = true; }},
    {"OutputDebugOff", 14, [](CObjectBase*, bool) { g_OutputDebug = false; }},
    {"BreakOnError", 12, [](CObjectBase*, bool) { g_BreakOnError = true; }},
    {"ErrorOnWarning", 12, [](CObjectBase*, bool) { g_VMWarningsAreErrors = 1; }},
    {"ResourceCounts", 14, ResourceCounts},
    {"DumpInstances", 10, [](CObjectBase*, bool) { DumpInstances(); }},
    {"GetUsedMem", 10, [](CObjectBase* out, bool) { out->AddReal("usedMem", -1, ATTRIBUTES_DEFAULT); }},
};

// The struct is made before the command is looked at, so a script gets a struct back even for a
// command that is unknown or adds no members.
void DebugEvent(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  NewStruct(result);
  const char* command = argc > 0 ? QZGS(args, 0) : "";
  // The quiet flag is only read with exactly two arguments.
  const bool quiet = argc == 2 && QZGB(args, 1);
  // The comparison is case-sensitive and ignores what follows the compared characters, so
  // "ResourceCountsNow" also runs ResourceCounts. At most one command runs.
  for (const DebugCommand& c : kDebugCommands) {
    if (strncmp(command, c.name, c.compared) != 0) continue;
    c.run(result.pObj, quiet);
    break;
  }
  // The event is logged after the command has run, whether or not a row matched. The text goes in
  // as an argument of "%s", so a percent sign in it is not taken as a format.
  if (g_GameHeader.debugDisabled == 0) Debug_LogEvent(1, "%s", command);
}

// ---- gc_* ----

void GCCollect(RValue&, CInstance*, CInstance*, int, RValue*) { GC_RequestCollection(); }
void GCEnable(RValue&, CInstance*, CInstance*, int, RValue* args) { g_GCAutoCollect = QZGB(args, 0); }
void GCIsEnabled(RValue& result, CInstance*, CInstance*, int, RValue*) { Real(result, g_GCAutoCollect ? 1 : 0); }
void GCTargetFrameTime(RValue&, CInstance*, CInstance*, int, RValue* args) { g_GCTargetFrameTime = QZGI64(args, 0); }
// Answers an int64 rather than a real, so the value stored by gc_target_frame_time comes back
// unrounded; a double holds whole numbers exactly only up to 2^53.
void GCGetTargetFrameTime(RValue& result, CInstance*, CInstance*, int, RValue*) {
  result = {{.v64 = g_GCTargetFrameTime}, 0, VALUE_INT64};
}
void GCGetStats(RValue& result, CInstance*, CInstance*, int, RValue*) { GC_MakeStatsStruct(&result); }

// ---- alarm_* ----

CInstanceBase* SelfInstance(CInstance* self) {
  // self can also be a plain struct, which has no alarms. Null then makes alarm_set do nothing and
  // alarm_get answer -1.
  auto* object = reinterpret_cast<CObjectBase*>(self);
  return Instance_Is(object) ? static_cast<CInstanceBase*>(object) : nullptr;
}

void AlarmSet(RValue&, CInstance* self, CInstance*, int, RValue* args) {
  const int32_t index = QZGI32(args, 0);
  const int32_t value = QZGI32(args, 1);
  if (CInstanceBase* instance = SelfInstance(self)) g_InstanceServices.setAlarm(instance, index, value);
}

void AlarmGet(RValue& result, CInstance* self, CInstance*, int, RValue* args) {
  const int32_t index = QZGI32(args, 0);
  CInstanceBase* instance = SelfInstance(self);
  // The index is passed on without a range check here, as in AlarmSet.
  Real(result, instance ? g_InstanceServices.getAlarm(instance, index) : -1);
}

// ---- game speed ----

void GameSetSpeed(RValue&, CInstance*, CInstance*, int, RValue* args) {
  // A negative value raises an error and leaves the speed as it was. Type 0 gives frames per
  // second and type 1 microseconds per frame, so 20000 with type 1 becomes 1000000 / 20000 = 50
  // frames per second. Other types change nothing.
  const double value = QZGR(args, 0);
  const int32_t type = QZGI32(args, 1);
  if (value < 0) {
    RaiseError("game_set_speed() - game time can't run backwards");
    return;
  }
  // Zero is handled before the type is looked at, which also keeps it out of the division below.
  if (value == 0) g_GameSpeed.Reset(0);
  else if (type == 1) g_GameSpeed.Reset(1000000.0 / value);
  else if (type == 0) g_GameSpeed.Reset(value);
}

void GameGetSpeed(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  const int32_t type = QZGI32(args, 0);
  const double fps = g_GameSpeed.GetFPS();
  // The inverse of the conversion in GameSetSpeed: 50 frames per second reads as 20000
  // microseconds. Unlike there, every type other than 0 counts as microseconds.
  Real(result, type == 0 ? fps : 1000000.0 / fps);
}

}  // namespace

// The shared body leaves result untouched, so a script sees whatever value the caller had put
// there before the call.
void RegisterFunctions_MiscWindow() {
  Function_Add("window_handle", WindowNothing, 0);
  Function_Add("window_device", WindowNothing, 0);
  Function_Add("window_post_message", WindowNothing, 1);
}

// Registered with -1 instead of a fixed count because DebugEvent checks argc itself.
void RegisterFunctions_MiscDebug() { Function_Add("debug_event", DebugEvent, -1); }

void RegisterFunctions_MiscAlarm() {
  Function_Add("alarm_set", AlarmSet, 2);
  Function_Add("alarm_get", AlarmGet, 1);
}

void RegisterFunctions_GC() {
  Function_Add("gc_collect", GCCollect, 0);
  Function_Add("gc_enable", GCEnable, 1);
  Function_Add("gc_is_enabled", GCIsEnabled, 0);
  Function_Add("gc_get_stats", GCGetStats, 0);
  Function_Add("gc_target_frame_time", GCTargetFrameTime, 1);
  Function_Add("gc_get_target_frame_time", GCGetTargetFrameTime, 1);
}

void RegisterFunctions_GameSpeed() {
  Function_Add("game_set_speed", GameSetSpeed, 2);
  Function_Add("game_get_speed", GameGetSpeed, 2);
}

// The routines declared in Function_Misc.h run in the order listed there, with those of other
// units, such as the flex panels and dates, in between.
void RegisterFunctions_Misc() {
  RegisterFunctions_FlexPanel();
  RegisterFunctions_MiscEvents();
  RegisterFunctions_MiscWindow();
  RegisterFunctions_DebugMessage();
  RegisterFunctions_DebugOverlay();
  RegisterFunctions_MiscDebug();
  RegisterFunctions_VM();  // debug_get_callstack
  RegisterFunctions_Gif();
  RegisterFunctions_MiscAlarm();
  RegisterFunctions_Struct();
  RegisterFunctions_GC();
  RegisterFunctions_Clipboard();
  RegisterFunctions_Date();
  RegisterFunctions_GameSpeed();
  RegisterFunctions_ExtensionQueries();
}

// Only stores pointers. No name is registered until the driver runs the slots, so this has to come
// before that.
void Function_Misc_Install() {
  g_RegisterFunctions[REG_MISC] = RegisterFunctions_Misc;
  g_RegisterFunctions[REG_TORVIK] = RegisterFunctions_Torvik;
  g_RegisterFunctions[REG_WIN8_STUBS] = RegisterFunctions_Win8Stubs;
  g_RegisterFunctions[REG_WALLPAPER] = RegisterFunctions_Wallpaper;
  g_pfnRegisterVariables_OS = RegisterVariables_OS;
  g_pfnRegisterVariables_Wallpaper = RegisterVariables_Wallpaper;
  // mouse_x and mouse_y of an instance on a UI layer: the window position in GUI space.
  g_InputServices.windowToGUIX = WindowToGUIX;
  g_InputServices.windowToGUIY = WindowToGUIY;
}
