// Event dispatch: finds an event in an object's table, sets the current-event state that
// scripts and error reports read, guards against runaway recursion, gates events while a room
// change is pending, and runs the event's code. Also the readable names of events and keys.
#pragma once
#include <cstdint>

class CObjectBase;
class CInstance;
struct CEvent;

enum EventType : int32_t {
  EVENT_CREATE = 0,
  EVENT_DESTROY = 1,
  EVENT_ALARM = 2,
  EVENT_STEP = 3,
  EVENT_COLLISION = 4,
  EVENT_KEYBOARD = 5,
  EVENT_MOUSE = 6,
  EVENT_OTHER = 7,
  EVENT_DRAW = 8,
  EVENT_KEYPRESS = 9,
  EVENT_KEYRELEASE = 10,
  EVENT_CLEANUP = 12,
  EVENT_GESTURE = 13,
  EVENT_PRE_CREATE = 14,
  EVENT_TIMELINE_MOMENT = 100000,
};
// Step kinds (event numbers of EVENT_STEP).
constexpr int32_t STEP_NORMAL = 0, STEP_BEGIN = 1, STEP_END = 2;
// Other events used by the frame.
constexpr int32_t OTHER_OUTSIDE_ROOM = 0, OTHER_INTERSECT_BOUNDARY = 1, OTHER_GAME_START = 2, OTHER_GAME_END = 3,
                  OTHER_ROOM_START = 4, OTHER_ROOM_END = 5, OTHER_ANIMATION_END = 7, OTHER_END_OF_PATH = 8;

constexpr int32_t EVENT_MAX_DEPTH = 32;

extern int32_t g_CurrentEventObject;  // -1 outside events
extern int32_t g_CurrentEventType;
extern int32_t g_CurrentEventNumber;
extern int32_t g_EventDepth;

void PerformEvent(CObjectBase* self, CObjectBase* other, int32_t objectIndex, int32_t type, int32_t number);
bool PerformEventObject(CObjectBase* self, CObjectBase* other, int32_t objectIndex, int32_t type, int32_t number,
                        bool force);
bool PerformEventInstance(CObjectBase* instance, CObjectBase* other, int32_t type, int32_t number);
void PerformEventAll(int32_t type, int32_t number);
// The object's event of that type and number, or null (objects' event tables are whole once the
// game is loaded, so a walk may keep what this returns).
CEvent* Event_Find(int32_t objectIndex, int32_t type, int32_t number);
// PerformEventObject(instance, instance, its object, type, number, false) when the event it would
// find is already known.
void PerformFoundEvent(CInstance* instance, CEvent* event, int32_t type, int32_t number);
void TimeLine_ExecuteMoment(CObjectBase* self, CObjectBase* other, int32_t timeline, int32_t moment);
void Event_RunCode(CEvent* event, CObjectBase* self, CObjectBase* other);

// Names, in static buffers that the next call overwrites.
const char* Event_GetName(int32_t type, int32_t number);
const char* Event_KeyName(int32_t code);
const char* Event_MouseName(int32_t number);
const char* Event_OtherName(int32_t number);
const char* Event_AsyncName(int32_t number);

// Installs the current-event and event-name services of the interpreter and the host's
// perform-on-all service.
void Event_InstallServices();
