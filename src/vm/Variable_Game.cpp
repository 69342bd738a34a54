// The built-in global variables: argument access, language constants, game and room state,
// views, input, clock, event and error state. They belong to the game, not to an instance.
#include "vm/Variable_Game.h"

#include <cmath>
#include <cstring>
#include <string>

#include "foundation/values/ArrayRef.h"
#include "foundation/system/DebugConsole.h"
#include "foundation/system/Directory.h"
#include "foundation/system/GameSpeed.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/system/Path.h"
#include "foundation/values/RefString.h"
#include "foundation/system/Time.h"
#include "vm/VM_Error.h"
#include "vm/VM_Exec.h"
#include "vm/VM_Services.h"
#include "vm/Variable_BuiltIn.h"
#include "vm/Variable_Convert.h"
#include "vm/Variable_Services.h"

using namespace variable;

namespace {

using Getter = bool (*)(CObjectBase*, int32_t, RValue*);
using Setter = bool (*)(CObjectBase*, int32_t, RValue*);
// Event type that SetLives and SetHealth raise, with number 6 when the lives run out and 9 when
// the health does.
constexpr int32_t kOtherEvent = 7;

// A counted copy of a value into a result (the old result released).
void CopyInto(RValue* result, const RValue* value) {
  // The old value is released and undefined takes its place, so COPY_RValue starts from a result
  // that holds no reference.
  SetUndefined(result);
  COPY_RValue(result, value);
}

// A string value sharing a stored text record ("" when there is none).
void SetRecord(RValue* result, RefString* record) {
  // A null record has no count to raise, so it takes the plain text path and returns early.
  if (!record) return SetText(result, "");
  SetValue(result, RValue{{.pRefString = record}, 0, VALUE_STRING});
  // The result becomes one more holder of the record. If the result already held this same record,
  // releasing it first does no harm, because the slot still keeps its own reference.
  record->Inc();
}
// Stores a string value's record, taking a reference; other values leave it as it was.
void StoreRecord(RefString** slot, const RValue* value) {
  // Assigning a number to a caption or to error_last is therefore accepted without effect.
  if (RValue_Kind(value) != VALUE_STRING) return;
  // The new record is counted before the old one is let go. If both are the same record with a
  // count of 1, the other order would bring it to 0 while it is still being stored.
  if (value->pRefString) value->pRefString->Inc();
  if (*slot) (*slot)->Dec();
  *slot = value->pRefString;
}

// The text with a trailing '/' unless it ends in '/' or '\\' (an empty text becomes "/").
void SetFolderText(RValue* result, const char* text) {
  // Works on a local copy, so the caller's text is not changed: "save" becomes "save/", while
  // "save/" stays as it is.
  std::string folder = text ? text : "";
  if (folder.empty() || (folder.back() != '/' && folder.back() != '\\')) folder += '/';
  SetText(result, folder.c_str());
}

// ---- Arguments and constants ----

bool GetArgumentRelative(CObjectBase*, int32_t, RValue* r) {
  r->val = 0;
  r->flags = 0;
  r->kind = VALUE_REAL;
  return true;
}
// Reads argument[index]. An index outside the arguments passed raises an error and fails the read,
// unlike argument0 to argument15, which give undefined in that case.
bool GetArgument(CObjectBase*, int32_t index, RValue* r) {
  if (index < 0 || index >= g_ArgCount) {
    RaiseError("illegal access of argument, argument is not provided to script");
    return false;
  }
  CopyInto(r, &g_pArgs[index]);
  return true;
}
// An index outside 0..15 writes to argument 0, and an index of 0..15 that was not passed is
// dropped. With three arguments, index 20 writes argument 0 and index 5 writes nothing.
bool SetArgument(CObjectBase*, int32_t index, RValue* v) {
  if (index < 0 || index > 15) index = 0;
  if (index < g_ArgCount) COPY_RValue(&g_pArgs[index], v);
  return true;
}
// The argument number is fixed at compile time, which leaves the index parameter free to select an
// element inside that argument, as in argument0[2].
template <int32_t K>
bool GetArgumentK(CObjectBase* instance, int32_t index, RValue* r) {
  // An argument that was not passed reads as undefined and still counts as a successful read, so
  // scripts can test for optional arguments.
  if (g_ArgCount <= K) {
    SetUndefined(r);
    return true;
  }
  // Without an array index the whole argument is copied. With one, only that element is read
  // below.
  if (index == ARRAY_INDEX_NONE) {
    CopyInto(r, &g_pArgs[K]);
    return true;
  }
  // The result is cleared first, so it holds no stale value for the indexed read to work on.
  SetUndefined(r);
  return RValue_GetIndexed(r, &g_pArgs[K], instance, index, false, false);
}
// A write to an argument that was not passed is dropped, since g_pArgs has no such entry. The
// whole-value case also goes through RValue_SetIndexed, with ARRAY_INDEX_NONE as the index.
template <int32_t K>
bool SetArgumentK(CObjectBase* instance, int32_t index, RValue* v) {
  if (K < g_ArgCount) RValue_SetIndexed(&g_pArgs[K], v, instance, index);
  return true;
}
bool GetArgumentCount(CObjectBase*, int32_t, RValue* r) {
  SetReal(r, g_ArgCount);
  return true;
}
// Reads the lowest header flag inverted: a set bit gives 0 and a clear bit gives 1.
bool GetDebugMode(CObjectBase*, int32_t, RValue* r) {
  SetReal(r, (g_RunGlobals.headerFlags & 1) ? 0 : 1);
  return true;
}
// The invalid pointer has all 64 bits set, which keeps it distinct from pointer_null, whose bits
// are all 0.
bool GetPointerInvalid(CObjectBase*, int32_t, RValue* r) {
  SetValue(r, RValue{{.v64 = -1}, 0, VALUE_PTR});
  return true;
}
bool GetPointerNull(CObjectBase*, int32_t, RValue* r) {
  SetValue(r, RValue{{.v64 = 0}, 0, VALUE_PTR});
  return true;
}
bool GetUndefined(CObjectBase*, int32_t, RValue* r) {
  SetUndefined(r);
  return true;
}
bool GetNaN(CObjectBase*, int32_t, RValue* r) {
  // These are the bits of a quiet NaN in a 64-bit IEEE double: exponent all ones and the top
  // fraction bit set. Writing them through v64 fixes the exact pattern.
  SetValue(r, RValue{{.v64 = 0x7FF8000000000000}, 0, VALUE_REAL});
  return true;
}
// HUGE_VAL is positive infinity for IEEE doubles; negative infinity is reached by negating it.
bool GetInfinity(CObjectBase*, int32_t, RValue* r) {
  SetReal(r, HUGE_VAL);
  return true;
}

// ---- Game, room and file-system state ----

bool GetRoom(CObjectBase*, int32_t, RValue* r) {
  // The room is given as a typed reference handle, not as a plain number, so the value carries its
  // asset type along with its index.
  SetRef(r, REFID_ROOM, g_RunGlobals.room);
  return true;
}
// Assigning room asks the room service for the change and passes the transition kind along.
// g_RunGlobals.room is not written here, so what GetRoom returns afterwards depends on when the
// service updates it.
bool SetRoom(CObjectBase*, int32_t, RValue* v) {
  g_RoomServices.gotoRoom(QZGI32(v, 0), g_RunGlobals.transitionKind);
  return true;
}
bool GetRoomFirst(CObjectBase*, int32_t, RValue* r) {
  SetRef(r, REFID_ROOM, g_RoomServices.first());
  return true;
}
bool GetRoomLast(CObjectBase*, int32_t, RValue* r) {
  SetRef(r, REFID_ROOM, g_RoomServices.last());
  return true;
}
bool GetTransitionKind(CObjectBase*, int32_t, RValue* r) {
  SetReal(r, g_RunGlobals.transitionKind);
  return true;
}
bool SetTransitionKind(CObjectBase*, int32_t, RValue* v) {
  g_RunGlobals.transitionKind = RoundInt(v->val);
  KV_LOG("BUG: Room transitions don't function well - setting to 0 - look at Variable_BuiltIn SV_TransitionKind() .\n");
  // Whatever is assigned, the kind ends at 0, so a later SetRoom passes 0 to gotoRoom.
  g_RunGlobals.transitionKind = 0;
  return true;
}
// Serves variables that have a name but no state behind them: transition_steps and event_action.
bool GetZero(CObjectBase*, int32_t, RValue* r) {
  SetReal(r, 0);
  return true;
}
// Accepts a write and drops it. Paired with GetZero, it lets scripts assign transition_steps
// without an error, while it still reads 0.
bool Ignore(CObjectBase*, int32_t, RValue*) { return true; }

// The field is a template argument, so each use becomes its own plain function that fits the
// Getter pointer and needs no data at run time.
template <int32_t RunGlobals::*Field>
bool GetRunInt(CObjectBase*, int32_t, RValue* r) {
  SetReal(r, g_RunGlobals.*Field);
  return true;
}
// Stores through Int, so fractions are rounded with ties to even: assigning 2.5 to score stores 2,
// and 3.5 stores 4.
template <int32_t RunGlobals::*Field>
bool SetRunInt(CObjectBase*, int32_t, RValue* v) {
  g_RunGlobals.*Field = Int(v);
  return true;
}
// Any nonzero byte reads as exactly 1, so scripts can compare the result with true.
template <uint8_t RunGlobals::*Field>
bool GetRunFlag(CObjectBase*, int32_t, RValue* r) {
  SetReal(r, g_RunGlobals.*Field ? 1 : 0);
  return true;
}
// Flag rounds before it compares with 0: 0.5 rounds to 0 and clears the field, 0.6 rounds to 1 and
// sets it, and -1 clears it.
template <uint8_t RunGlobals::*Field>
bool SetRunFlag(CObjectBase*, int32_t, RValue* v) {
  g_RunGlobals.*Field = Flag(v);
  return true;
}
bool SetShowScore(CObjectBase*, int32_t, RValue* v) {
  g_RunGlobals.showScore = Flag(v);
  // Records that a script has assigned show_score. It is set even when the assigned value is
  // false, so an explicit "off" can be told from "never assigned".
  g_RunGlobals.showScoreSet = 1;
  return true;
}
bool SetLives(CObjectBase*, int32_t, RValue* v) {
  // The old count is kept so that the event fires on the crossing only, not on each write at or
  // below 0.
  const int32_t old = g_RunGlobals.lives;
  g_RunGlobals.lives = Int(v);
  // Going from 3 to 0 raises the event, and going from 0 to -1 does not. The new count is stored
  // before the call, so handlers already see it.
  if (old >= 1 && g_RunGlobals.lives <= 0) g_HostServices.performEventAll(kOtherEvent, 6);
  return true;
}
bool GetHealth(CObjectBase*, int32_t, RValue* r) {
  SetReal(r, g_RunGlobals.health);
  return true;
}
// Works like SetLives but without rounding: health is a double, so 0.4 still counts as above 0 and
// raises nothing.
bool SetHealth(CObjectBase*, int32_t, RValue* v) {
  const double old = g_RunGlobals.health;
  g_RunGlobals.health = Real(v);
  // The event needs a drop from above 0 to 0 or less. To raise it again, health must first be set
  // above 0.
  if (old > 0 && g_RunGlobals.health <= 0) g_HostServices.performEventAll(kOtherEvent, 9);
  return true;
}
bool GetDisplayName(CObjectBase*, int32_t, RValue* r) {
  SetText(r, g_RunGlobals.displayName);
  return true;
}
bool GetProjectName(CObjectBase*, int32_t, RValue* r) {
  SetText(r, g_RunGlobals.projectName);
  return true;
}
bool GetSaveId(CObjectBase*, int32_t, RValue* r) {
  SetFolderText(r, g_HostServices.saveDirectory());
  return true;
}
bool GetWorkingDirectory(CObjectBase*, int32_t, RValue* r) {
  SetFolderText(r, g_RunGlobals.workingDirectory);
  return true;
}
bool GetTempDirectoryValue(CObjectBase*, int32_t, RValue* r) {
  // A platform without this folder gives undefined, not the "/" that SetFolderText makes of a null
  // text.
  if (const char* folder = GetTempDirectory())
    SetText(r, folder);
  else
    SetUndefined(r);
  return true;
}
bool GetCacheDirectoryValue(CObjectBase*, int32_t, RValue* r) {
  if (const char* folder = GetCacheDirectory())
    SetText(r, folder);
  else
    SetUndefined(r);
  return true;
}
bool GetProgramDirectory(CObjectBase*, int32_t, RValue* r) {
  // Path_GetDirectory hands over an allocated text that this function must free. SetFolderText
  // builds its own string from it, so the free has to come after that call.
  char* folder = Path_GetDirectory(g_HostServices.executablePath(), 1);
  SetFolderText(r, folder);
  KV_FREE(folder);
  return true;
}
bool GetInstanceCount(CObjectBase*, int32_t, RValue* r) {
  const RoomState* room = g_RoomServices.current();
  // With no current room the count is -1, which scripts can tell from an empty room's 0.
  SetReal(r, room ? room->instanceCount : -1);
  return true;
}
bool GetInstanceId(CObjectBase*, int32_t index, RValue* r) {
  const RoomState* room = g_RoomServices.current();
  // The service is asked only for an index from 0 to instanceCount - 1 of an existing room; other
  // indexes count as no instance.
  CObjectBase* instance = room && index >= 0 && index < room->instanceCount ? g_RoomServices.activeInstance(index) : nullptr;
  // The kind is checked before the cast below, because m_ID belongs to CInstanceBase and other
  // objects do not have it.
  const bool isInstance = instance && instance->m_Kind == OBJECT_KIND_INSTANCE;
  // When there is no such instance the result is still an instance reference, with index -4, so
  // scripts get the same kind of value in both cases.
  SetRef(r, REFID_INSTANCE, isInstance ? static_cast<CInstanceBase*>(instance)->m_ID : -4);
  return true;
}

// ---- Room properties ----

template <int32_t RoomState::*Field>
bool GetRoomInt(CObjectBase*, int32_t, RValue* r) {
  const RoomState* room = g_RoomServices.current();
  // Without a current room the field reads as -1. SetRoomInt then drops the write but still
  // reports success.
  SetReal(r, room ? room->*Field : -1);
  return true;
}
// Rounds through Int and changes only the current room's state; it does not return an error when
// no room is active.
template <int32_t RoomState::*Field>
bool SetRoomInt(CObjectBase*, int32_t, RValue* v) {
  if (RoomState* room = g_RoomServices.current()) room->*Field = Int(v);
  return true;
}
template <uint8_t RoomState::*Field>
bool GetRoomFlag(CObjectBase*, int32_t, RValue* r) {
  const RoomState* room = g_RoomServices.current();
  // Three results are possible: 1 or 0 for the flag, and -1 when there is no current room.
  SetReal(r, room ? (room->*Field ? 1 : 0) : -1);
  return true;
}
template <uint8_t RoomState::*Field>
bool SetRoomFlag(CObjectBase*, int32_t, RValue* v) {
  if (RoomState* room = g_RoomServices.current()) room->*Field = Flag(v);
  return true;
}
bool GetRoomCaption(CObjectBase*, int32_t, RValue* r) {
  const RoomState* room = g_RoomServices.current();
  // Both a missing room and a null caption read as an empty string.
  SetText(r, room ? room->caption : "");
  return true;
}
bool SetRoomCaption(CObjectBase*, int32_t, RValue* v) {
  RoomState* room = g_RoomServices.current();
  if (!room) return true;
  // The room owns its caption, so the old text is freed before the pointer is replaced.
  KV_FREE(room->caption);
  // Stores a duplicate, so the caption does not depend on the lifetime of the script's string.
  // Assigning something other than a string clears the caption, which then reads as "".
  room->caption = RValue_Kind(v) == VALUE_STRING ? String_Duplicate(RValue_GetString(v)) : nullptr;
  return true;
}
// The speed comes from g_GameSpeed and not from the room, so it can be read even when no room is
// active.
bool GetRoomSpeed(CObjectBase*, int32_t, RValue* r) {
  SetReal(r, g_GameSpeed.GetFPS());
  return true;
}
bool SetRoomSpeed(CObjectBase*, int32_t, RValue* v) {
  if (!g_RoomServices.current()) return true;
  // The test uses the rounded value but Reset gets the exact one: 0.5 rounds to 0 and is refused,
  // while 29.97 passes and is set unrounded.
  if (Int(v) < 1) {
    RaiseError("Trying to set the room speed to a value <= 0.");
    return false;
  }
  g_GameSpeed.Reset(Real(v));
  return true;
}

// ---- Views ----

// View n of the current room (outside 0..7: view 0), or null without a room.
CView* View(int32_t index) {
  RoomState* room = g_RoomServices.current();
  // Callers test the returned pointer, which covers a null entry in views as well as a missing
  // room.
  return room ? room->views[index >= 0 && index < ROOM_VIEW_COUNT ? index : 0] : nullptr;
}
bool GetViewCurrent(CObjectBase*, int32_t, RValue* r) {
  SetReal(r, g_RoomServices.current() ? g_CurrentView : -1);
  return true;
}
// The field type is a template argument too, because views mix float, int32_t and uint8_t fields.
// The value widens to double without loss, and a missing view gives -1.
template <class T, T CView::*Field>
bool GetView(CObjectBase*, int32_t index, RValue* r) {
  const CView* view = View(index);
  SetReal(r, view ? double(view->*Field) : -1.0);
  return true;
}
// The value narrows to float, so a double such as 0.1 reads back as about 0.1000000015.
template <float CView::*Field>
bool SetViewFloat(CObjectBase*, int32_t index, RValue* v) {
  if (CView* view = View(index)) view->*Field = Float(v);
  return true;
}
// Ports, borders, speeds, the followed object and the camera id are stored as rounded integers: a
// view_wport of 640.4 becomes 640.
template <int32_t CView::*Field>
bool SetViewInt(CObjectBase*, int32_t index, RValue* v) {
  if (CView* view = View(index)) view->*Field = Int(v);
  return true;
}
bool SetViewVisible(CObjectBase*, int32_t index, RValue* v) {
  if (CView* view = View(index)) view->visible = Flag(v);
  return true;
}
bool GetViewSurface(CObjectBase*, int32_t index, RValue* r) {
  // A view gives a surface reference; without one the result is the plain number -1, so the kind
  // differs between the two cases.
  if (const CView* view = View(index))
    SetRef(r, REFID_SURFACE, view->surfaceId);
  else
    SetReal(r, -1);
  return true;
}
bool SetViewSurface(CObjectBase*, int32_t index, RValue* v) {
  CView* view = View(index);
  if (!view) return true;
  // surfaceExists is passed along as the check that the value names an existing surface.
  view->surfaceId = QZGRefValidated(v, 0, REFID_SURFACE, g_AssetServices.surfaceExists);
  return true;
}
bool GetViewCamera(CObjectBase*, int32_t index, RValue* r) {
  const CView* view = View(index);
  // Without a view this gives 0, not the -1 of the other view variables, so it cannot use the
  // GetView template.
  SetReal(r, view ? view->cameraId : 0);
  return true;
}

// ---- Input, cursor and score display ----

template <bool Y>
bool GetMouse(CObjectBase* instance, int32_t, RValue* r) {
  // The kind is tested before the cast, and a null instance is allowed, since a global variable
  // can be read without one. Instances in collision space 2 read the mouse in GUI coordinates.
  const bool onGUI = instance && instance->m_Kind == OBJECT_KIND_INSTANCE &&
                     static_cast<CInstanceBase*>(instance)->CollisionSpace() == 2;
  if (onGUI) {
    // Both window coordinates are fetched even though one is returned, because each conversion to
    // GUI space takes the pair.
    int32_t x, y;
    g_InputServices.windowMouse(&x, &y);
    SetReal(r, Y ? g_InputServices.windowToGUIY(float(x), float(y)) : g_InputServices.windowToGUIX(float(x), float(y)));
  } else {
    SetReal(r, Y ? g_InputServices.mouseY(0) : g_InputServices.mouseX(0));
  }
  return true;
}
bool GetMouseButton(CObjectBase*, int32_t, RValue* r) {
  SetReal(r, g_InputServices.getCurrentButton(0));
  return true;
}
bool SetMouseButton(CObjectBase*, int32_t, RValue* v) {
  const int32_t button = Int(v);
  // Values outside 1..5 are ignored, so writing 0 does not clear the button; it leaves the current
  // one in place.
  if (button >= 1 && button <= 5) g_InputServices.setCurrentButton(button, 0);
  return true;
}
bool GetMouseLastButton(CObjectBase*, int32_t, RValue* r) {
  SetReal(r, g_InputServices.getLastButton(0));
  return true;
}
bool SetMouseLastButton(CObjectBase*, int32_t, RValue* v) {
  const int32_t button = Int(v);
  // The same 1..5 range applies here, and a refused value still counts as a successful write.
  if (button >= 1 && button <= 5) g_InputServices.setLastButton(button, 0);
  return true;
}
bool GetKeyboardKey(CObjectBase*, int32_t, RValue* r) {
  SetReal(r, g_InputServices.getCurrentKey());
  return true;
}
bool SetKeyboardKey(CObjectBase*, int32_t, RValue* v) {
  const int32_t key = Int(v);
  // Key codes outside 0..255 are ignored, and the current key keeps its value.
  if (key >= 0 && key <= 255) g_InputServices.setCurrentKey(key);
  return true;
}
bool GetKeyboardLastKey(CObjectBase*, int32_t, RValue* r) {
  SetReal(r, g_InputServices.getLastKey());
  return true;
}
bool SetKeyboardLastKey(CObjectBase*, int32_t, RValue* v) {
  g_InputServices.setLastKey(Int(v));
  return true;
}
// The UTF-8 form of a code point (invalid code points give U+FFFD).
std::string Utf8(uint32_t c) {
  // Surrogate halves and values above 0x10FFFF have no valid UTF-8 form. The replacement then
  // takes the three-byte branch and gives EF BF BD.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  std::string s;
  if (c < 0x80) {
    s += char(c);
  } else if (c < 0x800) {
    // Two bytes hold 5 + 6 bits: U+00E9 gives C3 A9.
    s += char(0xC0 | (c >> 6));
    s += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // Three bytes hold 4 + 6 + 6 bits: U+20AC gives E2 82 AC.
    s += char(0xE0 | (c >> 12));
    s += char(0x80 | ((c >> 6) & 0x3F));
    s += char(0x80 | (c & 0x3F));
  } else {
    // Four bytes hold 3 + 6 + 6 + 6 bits: U+1F600 gives F0 9F 98 80.
    s += char(0xF0 | (c >> 18));
    s += char(0x80 | ((c >> 12) & 0x3F));
    s += char(0x80 | ((c >> 6) & 0x3F));
    s += char(0x80 | (c & 0x3F));
  }
  return s;
}
// The code of the first character of a UTF-8 text (0 for an empty text; a malformed sequence
// gives its first byte).
int32_t FirstCharacter(const char* text) {
  // Read as unsigned bytes, because where char is signed a byte of 0x80 or more would be negative
  // and fail the tests below.
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  if (!p || !*p) return 0;
  // The lead byte's top bits give the sequence length: 0 means one byte, 110 two, 1110 three and
  // 11110 four. Anything else, such as a stray continuation byte, gives 0.
  const int n = p[0] < 0x80 ? 1 : (p[0] >> 5) == 6 ? 2 : (p[0] >> 4) == 14 ? 3 : (p[0] >> 3) == 30 ? 4 : 0;
  if (n <= 1) return p[0];
  // Keeps the payload bits of the lead byte: the mask is 0x1F for two bytes, 0x0F for three and
  // 0x07 for four.
  int32_t c = p[0] & (0x7F >> n);
  for (int i = 1; i < n; ++i) {
    // The terminating 0 is not a continuation byte either, so a text cut off in mid-sequence stops
    // here before anything past its end is read.
    if ((p[i] & 0xC0) != 0x80) return p[0];
    // Each step appends six bits: C3 A9 starts with 3, and (3 << 6) | 0x29 gives 0xE9.
    c = (c << 6) | (p[i] & 0x3F);
  }
  return c;
}
bool GetKeyboardLastChar(CObjectBase*, int32_t, RValue* r) {
  const int32_t c = g_InputServices.getLastChar();
  // A code of 0 or less means no character and reads as "". The temporary string from Utf8 lives
  // until SetText returns, so its pointer stays valid for the call.
  SetText(r, c > 0 ? Utf8(uint32_t(c)).c_str() : "");
  return true;
}
bool SetKeyboardLastChar(CObjectBase*, int32_t, RValue* v) {
  // Only the first character counts: "abc" stores 97, and "" stores 0, which reads back as "".
  // Values that are not strings are ignored.
  if (RValue_Kind(v) == VALUE_STRING) g_InputServices.setLastChar(FirstCharacter(RValue_GetString(v)));
  return true;
}
bool GetKeyboardString(CObjectBase*, int32_t, RValue* r) {
  SetText(r, g_InputServices.getKeyboardString());
  return true;
}
bool SetKeyboardString(CObjectBase*, int32_t, RValue* v) {
  // A value that is not a string is passed on as a null text, not converted.
  g_InputServices.setKeyboardString(RValue_Kind(v) == VALUE_STRING ? RValue_GetString(v) : nullptr);
  // The virtual keyboard is told about the new text as well, so it does not go on with the old
  // one.
  g_InputServices.virtualKeyboardSetText(QZGS(v, 0));
  return true;
}
// The string shares the stored record through SetRecord, so reading a caption copies no text.
template <RefString* RunGlobals::*Field>
bool GetCaption(CObjectBase*, int32_t, RValue* r) {
  SetRecord(r, g_RunGlobals.*Field);
  return true;
}
// StoreRecord keeps the reference counts right; writing the slot directly would leave the old
// record's reference unreleased.
template <RefString* RunGlobals::*Field>
bool SetCaption(CObjectBase*, int32_t, RValue* v) {
  StoreRecord(&(g_RunGlobals.*Field), v);
  return true;
}

// ---- Clock ----

bool GetFPS(CObjectBase*, int32_t, RValue* r) {
  SetReal(r, g_RunGlobals.fps);
  return true;
}
bool GetFPSReal(CObjectBase*, int32_t, RValue* r) {
  // fps and fps_real come from separate variables, so the two can differ at the same moment.
  SetReal(r, g_MeasuredFrameRate);
  return true;
}
bool GetCurrentTime(CObjectBase*, int32_t, RValue* r) {
  // Microseconds become milliseconds, and the division is done before the conversion to double.
  SetReal(r, double(Time_GetMicroseconds() / 1000));
  return true;
}
// Offset turns a stored field into the value scripts expect. Years count from 1900 and months from
// 0, so 124 reads as 2024 and month 0 as 1.
template <int32_t DateTime::*Field, int32_t Offset>
bool GetDate(CObjectBase*, int32_t, RValue* r) {
  DateTime now;
  // The clock is read anew for each variable, so a script that reads current_hour and then
  // current_minute may get them from two different moments.
  g_HostServices.currentTime(&now);
  SetReal(r, now.*Field + Offset);
  return true;
}

// ---- Events and errors ----

void CurrentEvent(int32_t* type, int32_t* number, int32_t* object) {
  *type = *number = 0;
  *object = -1;
  // The hook is optional. Without it the defaults stand: type and number read as 0 and the object
  // as -1.
  if (g_pfnGetCurrentEvent) g_pfnGetCurrentEvent(type, number, object);
}
bool GetEventType(CObjectBase*, int32_t, RValue* r) {
  int32_t type, number, object;
  CurrentEvent(&type, &number, &object);
  SetReal(r, type);
  return true;
}
bool GetEventNumber(CObjectBase*, int32_t, RValue* r) {
  int32_t type, number, object;
  CurrentEvent(&type, &number, &object);
  SetReal(r, number);
  return true;
}
bool GetEventObject(CObjectBase*, int32_t, RValue* r) {
  int32_t type, number, object;
  CurrentEvent(&type, &number, &object);
  // The object is given as a reference, so with the default the result is an object reference with
  // index -1.
  SetRef(r, REFID_OBJECT, object);
  return true;
}
bool GetErrorOccurred(CObjectBase*, int32_t, RValue* r) {
  SetReal(r, g_VMErrorReported ? 1 : 0);
  return true;
}
bool SetErrorOccurred(CObjectBase*, int32_t, RValue* v) {
  // The threshold is 0.5 on the unrounded number, so 0.5 sets the flag here, while Flag would
  // round it to 0.
  g_VMErrorReported = v->val >= 0.5 ? 1 : 0;
  return true;
}
// Shares the error's record with the result; before any error text is stored, the null record
// reads as "".
bool GetErrorLast(CObjectBase*, int32_t, RValue* r) {
  SetRecord(r, g_pVMLastError);
  return true;
}
bool SetErrorLast(CObjectBase*, int32_t, RValue* v) {
  // Replaces the last error text only. The error_occurred flag is separate and keeps its value.
  StoreRecord(&g_pVMLastError, v);
  return true;
}

// ---- Surfaces, fonts and audio ----

bool GetApplicationSurface(CObjectBase*, int32_t, RValue* r) {
  SetRef(r, REFID_SURFACE, g_ApplicationSurfaceId);
  return true;
}
bool GetFontPageSize(CObjectBase*, int32_t, RValue* r) {
  // Given as a 64-bit integer, not as a real like most of the numbers here.
  SetValue(r, RValue{{.v64 = g_FontTexturePageSize}, 0, VALUE_INT64});
  return true;
}
bool SetFontPageSize(CObjectBase*, int32_t, RValue* v) {
  g_FontTexturePageSize = QZGI32(v, 0);
  return true;
}
bool GetAudioBusMain(CObjectBase*, int32_t, RValue* r) {
  // A missing bus becomes undefined, so scripts never receive an object value with a null pointer.
  if (CObjectBase* bus = g_HostServices.audioBusMain())
    SetStruct(r, bus);
  else
    SetUndefined(r);
  return true;
}

// Ties a script name to its reader and writer. The function pointers have the plain signatures of
// Getter and Setter, which is why the templates above take their fields at compile time.
struct Row {
  const char* name;
  Getter get;
  // Null for a variable that has no writer; it is passed to Variable_BuiltIn_Add as it stands.
  Setter set;
};

using G = RunGlobals;
using V = CView;
using D = DateTime;

// Rows are registered from top to bottom, so the order here is the order in which the variables
// are added.
const Row kGameVariables[] = {
    // Arguments and constants
    {"argument_relative", GetArgumentRelative, nullptr},
    {"argument", GetArgument, SetArgument},
    {"argument0", GetArgumentK<0>, SetArgumentK<0>},
    {"argument1", GetArgumentK<1>, SetArgumentK<1>},
    {"argument2", GetArgumentK<2>, SetArgumentK<2>},
    {"argument3", GetArgumentK<3>, SetArgumentK<3>},
    {"argument4", GetArgumentK<4>, SetArgumentK<4>},
    {"argument5", GetArgumentK<5>, SetArgumentK<5>},
    {"argument6", GetArgumentK<6>, SetArgumentK<6>},
    {"argument7", GetArgumentK<7>, SetArgumentK<7>},
    {"argument8", GetArgumentK<8>, SetArgumentK<8>},
    {"argument9", GetArgumentK<9>, SetArgumentK<9>},
    {"argument10", GetArgumentK<10>, SetArgumentK<10>},
    {"argument11", GetArgumentK<11>, SetArgumentK<11>},
    {"argument12", GetArgumentK<12>, SetArgumentK<12>},
    {"argument13", GetArgumentK<13>, SetArgumentK<13>},
    {"argument14", GetArgumentK<14>, SetArgumentK<14>},
    {"argument15", GetArgumentK<15>, SetArgumentK<15>},
    {"argument_count", GetArgumentCount, nullptr},
    {"debug_mode", GetDebugMode, nullptr},
    {"pointer_invalid", GetPointerInvalid, nullptr},
    {"pointer_null", GetPointerNull, nullptr},
    {"undefined", GetUndefined, nullptr},
    {"NaN", GetNaN, nullptr},
    {"infinity", GetInfinity, nullptr},
    // Game, room and file-system state
    {"room", GetRoom, SetRoom},
    {"room_first", GetRoomFirst, nullptr},
    {"room_last", GetRoomLast, nullptr},
    {"transition_kind", GetTransitionKind, SetTransitionKind},
    {"transition_steps", GetZero, Ignore},
    {"score", GetRunInt<&G::score>, SetRunInt<&G::score>},
    {"lives", GetRunInt<&G::lives>, SetLives},
    {"health", GetHealth, SetHealth},
    {"game_id", GetRunInt<&G::gameId>, nullptr},
    {"game_display_name", GetDisplayName, nullptr},
    {"game_project_name", GetProjectName, nullptr},
    {"game_save_id", GetSaveId, nullptr},
    {"working_directory", GetWorkingDirectory, nullptr},
    {"temp_directory", GetTempDirectoryValue, nullptr},
    {"cache_directory", GetCacheDirectoryValue, nullptr},
    {"program_directory", GetProgramDirectory, nullptr},
    {"instance_count", GetInstanceCount, nullptr},
    {"instance_id", GetInstanceId, nullptr},
    // Room properties
    {"room_width", GetRoomInt<&RoomState::width>, SetRoomInt<&RoomState::width>},
    {"room_height", GetRoomInt<&RoomState::height>, SetRoomInt<&RoomState::height>},
    {"room_caption", GetRoomCaption, SetRoomCaption},
    {"room_speed", GetRoomSpeed, SetRoomSpeed},
    {"room_persistent", GetRoomFlag<&RoomState::persistent>, SetRoomFlag<&RoomState::persistent>},
    {"view_enabled", GetRoomFlag<&RoomState::viewsEnabled>, SetRoomFlag<&RoomState::viewsEnabled>},
    // Views
    {"view_current", GetViewCurrent, nullptr},
    {"view_visible", GetView<uint8_t, &V::visible>, SetViewVisible},
    {"view_xview", GetView<float, &V::xview>, SetViewFloat<&V::xview>},
    {"view_yview", GetView<float, &V::yview>, SetViewFloat<&V::yview>},
    {"view_wview", GetView<float, &V::wview>, SetViewFloat<&V::wview>},
    {"view_hview", GetView<float, &V::hview>, SetViewFloat<&V::hview>},
    {"view_xport", GetView<int32_t, &V::xport>, SetViewInt<&V::xport>},
    {"view_yport", GetView<int32_t, &V::yport>, SetViewInt<&V::yport>},
    {"view_wport", GetView<int32_t, &V::wport>, SetViewInt<&V::wport>},
    {"view_hport", GetView<int32_t, &V::hport>, SetViewInt<&V::hport>},
    {"view_angle", GetView<float, &V::angle>, SetViewFloat<&V::angle>},
    {"view_hborder", GetView<int32_t, &V::hborder>, SetViewInt<&V::hborder>},
    {"view_vborder", GetView<int32_t, &V::vborder>, SetViewInt<&V::vborder>},
    {"view_hspeed", GetView<int32_t, &V::hspeed>, SetViewInt<&V::hspeed>},
    {"view_vspeed", GetView<int32_t, &V::vspeed>, SetViewInt<&V::vspeed>},
    {"view_object", GetView<int32_t, &V::object>, SetViewInt<&V::object>},
    {"view_surface_id", GetViewSurface, SetViewSurface},
    {"view_camera", GetViewCamera, SetViewInt<&V::cameraId>},
    // Input, cursor and score display
    {"mouse_x", GetMouse<false>, nullptr},
    {"mouse_y", GetMouse<true>, nullptr},
    {"mouse_button", GetMouseButton, SetMouseButton},
    {"mouse_lastbutton", GetMouseLastButton, SetMouseLastButton},
    {"keyboard_key", GetKeyboardKey, SetKeyboardKey},
    {"keyboard_lastkey", GetKeyboardLastKey, SetKeyboardLastKey},
    {"keyboard_lastchar", GetKeyboardLastChar, SetKeyboardLastChar},
    {"keyboard_string", GetKeyboardString, SetKeyboardString},
    {"cursor_sprite", GetRunInt<&G::cursorSprite>, SetRunInt<&G::cursorSprite>},
    {"show_score", GetRunFlag<&G::showScore>, SetShowScore},
    {"show_lives", GetRunFlag<&G::showLives>, SetRunFlag<&G::showLives>},
    {"show_health", GetRunFlag<&G::showHealth>, SetRunFlag<&G::showHealth>},
    {"caption_score", GetCaption<&G::captionScore>, SetCaption<&G::captionScore>},
    {"caption_lives", GetCaption<&G::captionLives>, SetCaption<&G::captionLives>},
    {"caption_health", GetCaption<&G::captionHealth>, SetCaption<&G::captionHealth>},
    // Clock
    {"fps", GetFPS, nullptr},
    {"fps_real", GetFPSReal, nullptr},
    {"current_time", GetCurrentTime, nullptr},
    {"current_year", GetDate<&D::year, 1900>, nullptr},
    {"current_month", GetDate<&D::month, 1>, nullptr},
    {"current_day", GetDate<&D::day, 0>, nullptr},
    {"current_weekday", GetDate<&D::weekday, 0>, nullptr},
    {"current_hour", GetDate<&D::hour, 0>, nullptr},
    {"current_minute", GetDate<&D::minute, 0>, nullptr},
    {"current_second", GetDate<&D::second, 0>, nullptr},
    // Events and errors
    {"event_type", GetEventType, nullptr},
    {"event_number", GetEventNumber, nullptr},
    {"event_object", GetEventObject, nullptr},
    {"event_action", GetZero, nullptr},
    {"error_occurred", GetErrorOccurred, SetErrorOccurred},
    {"error_last", GetErrorLast, SetErrorLast},
    // Surfaces, fonts and audio
    {"application_surface", GetApplicationSurface, nullptr},
    {"font_texture_page_size", GetFontPageSize, SetFontPageSize},
    {"audio_bus_main", GetAudioBusMain, nullptr},
};
// Guards against a row lost or added by accident. A deliberate change to the table must update
// this number and the count given in the header.
static_assert(std::size(kGameVariables) == 101);

}  // namespace

void RegisterVariables_Global() {
  // The names are string literals, so their pointers stay valid for as long as the program runs.
  for (const Row& row : kGameVariables) Variable_BuiltIn_Add(row.name, row.get, row.set);
  // The three hooks are optional, and a null one is skipped. They run after the table, so its
  // variables are already added by then.
  if (g_pfnRegisterVariables_OS) g_pfnRegisterVariables_OS();
  if (g_pfnRegisterVariables_Rollback) g_pfnRegisterVariables_Rollback();
  if (g_pfnRegisterVariables_Wallpaper) g_pfnRegisterVariables_Wallpaper();
}
