/*
 * Finds the event an object has for a type and number, decides whether it may run now, and
 * executes its code with the current-event globals set. The gated entry points look at the
 * instance's flags, the room and a pending room change, then meet in `RunEvent`, which limits
 * nesting and restores the globals afterwards. Timeline moments set the same globals but take
 * their own route to the code. The rest turns event types and numbers into readable names and
 * hands these functions to the VM through service pointers.
 */
#include "instance/Event.h"

#include <cstdio>

#include "foundation/values/RValue.h"
#include "instance/Instance.h"
#include "instance/ObjectType.h"
#include "instance/TimeLine.h"
#include "room/Room.h"
#include "runner/Run_Room.h"
#include "vm/Code_Main.h"
#include "vm/Script_Main.h"
#include "vm/VM_Error.h"
#include "vm/VM_Exception.h"
#include "vm/VM_Services.h"
#include "vm/Variable_Services.h"

// The object starts at -1 because type 0 and number 0 are also values a real event can have.
int32_t g_CurrentEventObject = -1;
int32_t g_CurrentEventType = 0;
int32_t g_CurrentEventNumber = 0;
int32_t g_EventDepth = 0;

namespace {

// The current-event state of the running event, restored on every way out of it.
struct CurrentEventScope {
  // The initialisers save the old values before the body overwrites them, so nested events restore
  // in reverse order and the outer event sees its own values again.
  CurrentEventScope(int32_t object, int32_t type, int32_t number)
      : m_Object(g_CurrentEventObject), m_Type(g_CurrentEventType), m_Number(g_CurrentEventNumber) {
    g_CurrentEventObject = object;
    g_CurrentEventType = type;
    g_CurrentEventNumber = number;
  }
  ~CurrentEventScope() {
    g_CurrentEventObject = m_Object;
    g_CurrentEventType = m_Type;
    g_CurrentEventNumber = m_Number;
  }
  int32_t m_Object, m_Type, m_Number;
};

struct DepthScope {
  // Post-increment: `m_Depth` is the number of events already running, 0 for the outermost. The
  // destructor also undoes the increment when the depth check refuses the event or an exception
  // passes through.
  DepthScope() : m_Depth(g_EventDepth++) {}
  ~DepthScope() { --g_EventDepth; }
  int32_t m_Depth;
};

// Events that still run for persistent instances (and in persistent rooms) while a room change
// is pending: Create, Destroy, Alarm, Other and Pre-Create.
constexpr uint32_t kRoomChangeEvents = 0x4087;
// The range check must come before the shift, which is undefined for negative or too large counts.
// Type 7 shifts the mask to 0x81, whose low bit is set, so it runs; type 3 gives 0x810 and does
// not.
bool RunsDuringRoomChange(int32_t type) { return type >= 0 && type <= 14 && ((kRoomChangeEvents >> type) & 1); }

bool RoomChangePending() { return g_PendingRoom != kRoomNone; }

// The gate for one instance's flags; false when the event must not run now.
bool GateAllows(uint32_t flags, int32_t type, bool force) {
  // This also covers the `Run_Room->persistent` read at the end.
  if (!Run_Room) return false;
  // Clean-up is decided here alone: neither a pending room change nor `force` matters, only that
  // the instance was created and no VM error has occurred.
  if (type == EVENT_CLEANUP) return !g_VMErrorOccurred && (flags & IFLAG_CREATED);
  if ((flags & IFLAG_UI_LAYER) || force || !RoomChangePending()) return true;
  return RunsDuringRoomChange(type) && ((flags & IFLAG_PERSISTENT) || Run_Room->persistent);
}

// A non-instance self is reported; when the report returns (errors captured), the gate reads it
// as an instance with no flags and no object rather than reading another kind's memory.
const CInstance* CheckedInstance(CObjectBase* self) {
  if (CInstance* i = AsInstance(self)) return i;
  RaiseError("Attempt to dispatch event on non-instance object");
  return nullptr;
}

}  // namespace

// `m_pCode` must not be null; the callers here test it first. The event's return value is not
// used, but it is still freed because it may hold a reference.
void Event_RunCode(CEvent* event, CObjectBase* self, CObjectBase* other) {
  RValue result{};
  result.kind = VALUE_UNDEFINED;
  Code_ExecuteEvent(self, other, event->m_pCode, &result);
  RValue_Free(&result);
}

namespace {

void RunEvent(CObjectBase* self, CObjectBase* other, CEvent* event, int32_t type, int32_t number) {
  DepthScope depth;
  // Checked before the current-event scope opens, so the error is raised while the calling event
  // is still the current one.
  if (depth.m_Depth >= EVENT_MAX_DEPTH) {
    RaiseError("PerformEvent recursion depth failure - check for infinite loops, check objects for parenting");
    return;
  }
  // The object made current is the one recorded in the event, not the index the lookup was made
  // with.
  CurrentEventScope scope(event->m_OwnerObject, type, number);
  if (event->m_pCode) Event_RunCode(event, self, other);
}

}  // namespace

CEvent* Event_Find(int32_t objectIndex, int32_t type, int32_t number) {
  CObjectType* object = Object_Get(objectIndex);
  return object ? object->GetEvent(type, number) : nullptr;
}

// Applies no gate, so callers have to decide beforehand whether the event may run. An object
// without this event is silently passed over.
void PerformEvent(CObjectBase* self, CObjectBase* other, int32_t objectIndex, int32_t type, int32_t number) {
  if (CEvent* event = Event_Find(objectIndex, type, number)) RunEvent(self, other, event, type, number);
}

// For callers that already hold the event: it skips the lookup but not the gate, and the instance
// acts as both self and other.
void PerformFoundEvent(CInstance* instance, CEvent* event, int32_t type, int32_t number) {
  if (GateAllows(instance->m_InstanceFlags, type, false)) RunEvent(instance, instance, event, type, number);
}

// The object index comes from the caller, so self can run an event of an object other than its
// own. True means the gate let it through, even if there was no such event. `force` lifts only the
// room-change condition; a missing room or the clean-up rule still refuses.
bool PerformEventObject(CObjectBase* self, CObjectBase* other, int32_t objectIndex, int32_t type, int32_t number,
                        bool force) {
  const CInstance* instance = CheckedInstance(self);
  if (!GateAllows(instance ? instance->m_InstanceFlags : 0, type, force)) return false;
  PerformEvent(self, other, objectIndex, type, number);
  return true;
}

// Uses the instance's own object and keeps script exceptions from reaching the caller. False can
// mean either that the gate refused or that an exception was reported.
bool PerformEventInstance(CObjectBase* self, CObjectBase* other, int32_t type, int32_t number) {
  const CInstance* instance = CheckedInstance(self);
  const int32_t objectIndex = instance ? instance->m_ObjectIndex : -1;
  if (!GateAllows(instance ? instance->m_InstanceFlags : 0, type, false)) return false;
  try {
    PerformEvent(self, other, objectIndex, type, number);
  } catch (const QZKVLException& e) {
    // The scopes in `RunEvent` have already unwound here, so depth and current event are those of
    // the caller again.
    VM_ReportUnhandledException(&e.m_Value);
    return false;
  }
  return true;
}

void PerformEventAll(int32_t type, int32_t number) {
  if (RoomChangePending() || !Run_Room) return;
  // `m_pNext` is read after the event has run, so the instance's link must still be valid then.
  // Instances linked in behind the current one during the walk are visited too.
  for (CInstance* i = Run_Room->m_pActiveFirst; i; i = i->m_pNext) {
    if (i->m_InstanceFlags & IFLAG_NOT_LIVE) continue;
    // Tested again on each round because the event just run may have changed the room pointer.
    if (!Run_Room) return;
    const uint32_t flags = i->m_InstanceFlags;
    bool run;
    // The pending room change is also re-read for each instance. If the third instance's Step
    // event asks for another room, the remaining ones are skipped unless they are on a UI layer,
    // while an Alarm event would also go on for persistent instances or in a persistent room.
    if (RunsDuringRoomChange(type))
      run = (flags & (IFLAG_PERSISTENT | IFLAG_UI_LAYER)) || !RoomChangePending() || Run_Room->persistent;
    else if (type == EVENT_CLEANUP)
      run = !g_VMErrorOccurred && (flags & IFLAG_CREATED);
    else
      run = (flags & IFLAG_UI_LAYER) || !RoomChangePending();
    if (run) PerformEvent(i, i, i->m_ObjectIndex, type, number);
  }
}

void TimeLine_ExecuteMoment(CObjectBase* self, CObjectBase* other, int32_t timeline, int32_t moment) {
  // Stricter than the event gate: a pending room change stops moments for persistent instances as
  // well.
  if (RoomChangePending()) return;
  const CTimeLine* t = TimeLine_Get(timeline);
  if (!t) return;
  const uintptr_t entry = t->GetMomentEvent(moment);
  if (!entry) return;
  // For a moment, the object slot carries the timeline index, and the number is the moment's time
  // rather than its position in the list.
  CurrentEventScope scope(timeline, EVENT_TIMELINE_MOMENT, t->GetMomentTime(moment));
  // The low bit tells the two kinds of entry apart. When set, the other bits are a script index:
  // entry 11 gives 5, which becomes 100005, while an index already at 100000 or above is left
  // alone. When clear, the entry is a `CEvent` pointer, which relies on such pointers being even.
  if (entry & 1) {
    int32_t script = int32_t(entry >> 1);
    if (script < 100000) script += 100000;
    RValue result{};
    result.kind = VALUE_UNDEFINED;
    Script_Perform(script, self, other, 0, &result, nullptr);
    RValue_Free(&result);
  } else if (CEvent* event = reinterpret_cast<CEvent*>(entry); event->m_pCode) {
    // Called directly rather than through `RunEvent`, so a moment adds nothing to `g_EventDepth`.
    Event_RunCode(event, self, other);
  }
}

// ---- Names ----

const char* Event_KeyName(int32_t code) {
  // One buffer serves all formatted names, so a result holds only until the next call that
  // formats; keep a copy to use it longer.
  static char buffer[64];
  switch (code) {
    case 0: return "<no key>";
    case 1: return "<any key>";
    case 8: return "<Backspace>";
    case 9: return "<Tab>";
    case 13: return "<Enter>";
    case 16: return "<Shift>";
    case 17: return "<Ctrl>";
    case 18: return "<Alt>";
    case 27: return "<Escape>";
    case 32: return "<Space>";
    case 33: return "<Page Up>";
    case 34: return "<Page Down>";
    case 35: return "<End>";
    case 36: return "<Home>";
    case 37: return "<Left>";
    case 38: return "<Up>";
    case 39: return "<Right>";
    case 40: return "<Down>";
    case 45: return "<Insert>";
    case 46: return "<Delete>";
    case 106: return "Keypad *";
    case 107: return "Keypad +";
    case 109: return "Keypad -";
    case 110: return "Keypad .";
    case 111: return "Keypad /";
    default: break;
  }
  // The ASCII codes of digits and capitals double as key codes here: 65 gives "A-key". Further
  // down, 100 gives "Keypad-4" and 116 gives "F5".
  if ((code >= 48 && code <= 57) || (code >= 65 && code <= 90))
    snprintf(buffer, sizeof buffer, "%c-key", char(code));
  else if (code >= 96 && code <= 105)
    snprintf(buffer, sizeof buffer, "Keypad-%d", code - 96);
  else if (code >= 112 && code <= 123)
    snprintf(buffer, sizeof buffer, "F%d", code - 111);
  else
    return "<unknown>";
  return buffer;
}

const char* Event_MouseName(int32_t n) {
  // The event number is the index, so the null entries hold the gaps open and must stay: 50 is
  // "Glob Left Button", 59 is unknown and 60 is "Mouse Wheel Up".
  static const char* const kFixed[62] = {
      "Left Button", "Right Button", "Middle Button", "No Button", "Left Pressed", "Right Pressed",
      "Middle Pressed", "Left Released", "Right Released", "Middle Released", "Mouse Enter", "Mouse Leave",
      nullptr, nullptr, nullptr, nullptr, "Joystick 1 Left", "Joystick 1 Right", "Joystick 1 Up",
      "Joystick 1 Down", nullptr, "Joystick 1 Button 1", "Joystick 1 Button 2", "Joystick 1 Button 3",
      "Joystick 1 Button 4", "Joystick 1 Button 5", "Joystick 1 Button 6", "Joystick 1 Button 7",
      "Joystick 1 Button 8", nullptr, nullptr, "Joystick 2 Left", "Joystick 2 Right", "Joystick 2 Up",
      "Joystick 2 Down", nullptr, "Joystick 2 Button 1", "Joystick 2 Button 2", "Joystick 2 Button 3",
      "Joystick 2 Button 4", "Joystick 2 Button 5", "Joystick 2 Button 6", "Joystick 2 Button 7",
      "Joystick 2 Button 8", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "Glob Left Button",
      "Glob Right Button", "Glob Middle Button", "Glob Left Pressed", "Glob Right Pressed", "Glob Middle Pressed",
      "Glob Left Released", "Glob Right Released", "Glob Middle Released", nullptr, "Mouse Wheel Up",
      "Mouse Wheel Down"};
  return n >= 0 && n < 62 && kFixed[n] ? kFixed[n] : "<unknown>";
}

const char* Event_OtherName(int32_t n) {
  static char buffer[32];
  static const char* const kFixed[10] = {"Outside Room", "Intersect Boundary", "Game Start",  "Game End",
                                         "Room Start",   "Room End",           "No More Lives", "Animation End",
                                         "End Of Path",  "No More Health"};
  if (n >= 0 && n < 10) return kFixed[n];
  // Each numbered range subtracts its first number, so 13 reads "User Defined 3" and 42 reads
  // "Outside View 2".
  if (n >= 10 && n <= 25) snprintf(buffer, sizeof buffer, "User Defined %d", n - 10);
  else if (n == 30) return "Close Button";
  else if (n >= 40 && n <= 47) snprintf(buffer, sizeof buffer, "Outside View %d", n - 40);
  else if (n >= 50 && n <= 57) snprintf(buffer, sizeof buffer, "Boundary View %d", n - 50);
  else if (n == 58) return "Animation Update";
  else return "<unknown>";
  return buffer;
}

const char* Event_AsyncName(int32_t n) {
  switch (n) {
    case 60: return "Image Loaded";
    case 61: return "Sound Loaded";
    case 62: return "HTTP";
    case 63: return "Dialog";
    default: break;
  }
  static const char* const kLater[] = {"Cloud",  "Networking", "Steam",           "Social",        "Push",
                                       "Save-Load", "Audio Recording", "Audio Playback", "System Event"};
  // The table starts at 67, so 68 picks entry 1, "Networking". A name added at its end needs the
  // upper bound raised with it.
  if (n >= 67 && n <= 75) return kLater[n - 67];
  if (n == 80) return "Audio Playback Ended";
  return "<unknown>";
}

const char* Event_GetName(int32_t type, int32_t number) {
  // Separate from the buffers of the helpers, so their text can be formatted into this one without
  // source and target overlapping. The next formatted name replaces it.
  static char buffer[512];
  switch (type) {
    case EVENT_CREATE: return "Create Event";
    case EVENT_DESTROY: return "Destroy Event";
    case EVENT_ALARM: snprintf(buffer, sizeof buffer, "Alarm Event for alarm %d", number); break;
    case EVENT_STEP: snprintf(buffer, sizeof buffer, " Step Event%d", number); break;
    case EVENT_COLLISION: snprintf(buffer, sizeof buffer, " Step Event%s", Object_GetName(number)); break;
    case EVENT_KEYBOARD:
      snprintf(buffer, sizeof buffer, "%s%s%s", "Keyboard Event for ", Event_KeyName(number), " Key");
      break;
    case EVENT_MOUSE: snprintf(buffer, sizeof buffer, "%s%s", "Mouse Event for ", Event_MouseName(number)); break;
    case EVENT_OTHER:
      // Both families share one event type and are told apart by number alone: 58 is "Animation
      // Update", 62 is the async "HTTP".
      if (number <= 59)
        snprintf(buffer, sizeof buffer, "%s%s", "Other Event: ", Event_OtherName(number));
      else
        snprintf(buffer, sizeof buffer, "Async Event: %s", Event_AsyncName(number));
      break;
    case EVENT_DRAW: return "Draw Event";
    case EVENT_KEYPRESS:
      snprintf(buffer, sizeof buffer, "%s%s%s", "Key Press Event for ", Event_KeyName(number), " Key");
      break;
    case EVENT_KEYRELEASE:
      snprintf(buffer, sizeof buffer, "%s%s%s", "Key Release Event for ", Event_KeyName(number), " Key");
      break;
    case EVENT_PRE_CREATE: return "PreCreate Event";
    default: return "<Unknown Event>";
  }
  return buffer;
}

void Event_InstallServices() {
  // The globals are read when the service is called, not when it is installed, so the VM gets the
  // event running at that moment.
  g_pfnGetCurrentEvent = [](int32_t* type, int32_t* number, int32_t* object) {
    *type = g_CurrentEventType;
    *number = g_CurrentEventNumber;
    *object = g_CurrentEventObject;
  };
  g_pfnEventGetName = Event_GetName;
  g_HostServices.performEventAll = PerformEventAll;
}
