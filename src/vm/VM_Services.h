// Services of the subsystems above the interpreter that its error reports, scripts and argument
// readers need: instances and events, rooms, assets, the message box, input, audio and the
// debugger link. Each is a routine pointer that its owner installs at start-up; until then the
// least behaviour noted here applies.
#pragma once
#include <cstdint>

#include "foundation/values/MethodObject.h"

// ---- Instances and events ----
// The event being run: type, number and object index (null hook: 0, 0 and -1). A time-line
// moment runs as type 100000 with the time step as number and the time line as object index;
// a room's creation code as type -2.
extern void (*g_pfnGetCurrentEvent)(int32_t* type, int32_t* number, int32_t* objectIndex);
// Names for reports (null hooks: "<undefined>"); object names come from the instance services.
extern const char* (*g_pfnEventGetName)(int32_t type, int32_t number);
extern const char* (*g_pfnTimeLineGetName)(int32_t timeLine);
extern const char* (*g_pfnRoomGetName)(int32_t room);
// The current room index (null hook: -1).
extern int32_t (*g_pfnGetCurrentRoom)();

// ---- Run state ----
// The pending room change: -100 ends the game, -400 ends it after a fatal error. The null hooks
// keep the value in the interpreter (0 at start).
extern int32_t (*g_pfnGetPendingRoom)();
extern void (*g_pfnSetPendingRoom)(int32_t room);
int32_t VM_GetPendingRoom();
void VM_SetPendingRoom(int32_t room);

// ---- Host ----
// Shows a text in the platform's message box (null hook: logs "Kelvane: %s\n").
extern void (*g_pfnShowMessage)(const char* text);
// Clears all keyboard, mouse and touch state; shuts the audio system down (null hooks: nothing).
extern void (*g_pfnIOClear)();
extern void (*g_pfnShutdownAudio)();

// ---- Assets ----
// The name of an asset (kind = reference type id AND 0xFFFFFF), or null (null hook: null).
extern const char* (*g_pfnAssetGetName)(int32_t index, int32_t kind);
// The index and kind of the asset of that name, or -1 (null hook: scripts by Script_FindId, then
// built-ins, as kind 5).
extern int32_t (*g_pfnAssetFindByName)(const char* name, int32_t* kind);

// ---- Built-in library ----
// The "method" built-in: makes an unbound method for a function index (args[1]); args[0] is the
// scope. Null hook: a least form that covers built-ins, scripts and extension functions.
extern TRoutine g_pfnMethodBuiltin;

// ---- Debugger link ----
// The pause loop itself is g_pfnDebugPauseLoop (VMBreak.h).
// The framed error text the link sends while it pauses for an error, else null.
extern const char* g_pDebugErrorText;
// Set when the game was started to wait for a debugger; the preparation then calls the link's
// per-frame work until it answers true (the debugger is ready).
extern bool g_VMWaitForDebugger;
extern bool (*g_pfnTickDebugger)();
// Whether the run was asked to end (a quit signal) while it waits outside the frame loop; null:
// never.
extern bool (*g_pfnQuitRequested)();
