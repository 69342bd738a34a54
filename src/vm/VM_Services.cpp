/*
 * Holds the routine pointers through which the interpreter reaches the subsystems above it; nearly
 * all are null until something installs them. The "method" built-in is the exception and starts
 * with a usable least form. The pending room goes through two accessors that test their hook on
 * each call and fall back to a value kept here.
 */
#include "vm/VM_Services.h"

#include "vm/VMCall.h"
#include "vm/VM_Args.h"

void (*g_pfnGetCurrentEvent)(int32_t* type, int32_t* number, int32_t* objectIndex) = nullptr;
const char* (*g_pfnEventGetName)(int32_t type, int32_t number) = nullptr;
const char* (*g_pfnTimeLineGetName)(int32_t timeLine) = nullptr;
const char* (*g_pfnRoomGetName)(int32_t room) = nullptr;
int32_t (*g_pfnGetCurrentRoom)() = nullptr;
int32_t (*g_pfnGetPendingRoom)() = nullptr;
void (*g_pfnSetPendingRoom)(int32_t room) = nullptr;
void (*g_pfnShowMessage)(const char* text) = nullptr;
void (*g_pfnIOClear)() = nullptr;
void (*g_pfnShutdownAudio)() = nullptr;
const char* (*g_pfnAssetGetName)(int32_t index, int32_t kind) = nullptr;
int32_t (*g_pfnAssetFindByName)(const char* name, int32_t* kind) = nullptr;
const char* g_pDebugErrorText = nullptr;
bool g_VMWaitForDebugger = false;
bool (*g_pfnTickDebugger)() = nullptr;
bool (*g_pfnQuitRequested)() = nullptr;

namespace {

int32_t g_PendingRoom = 0;

// The least "method": an unbound method object for a valid function index (args[1]).
void MethodLeast(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  const int32_t index = argc > 1 ? RValue_ToInt32(&args[1]) : -1;
  // Undefined is stored before the index is tested, so an index that fails the test returns
  // undefined instead of whatever the result held.
  RValue_SetUndefined(&result);
  if (VM_IsValidFunctionIndex(index)) VM_MakeMethod(&result, index);
}

}  // namespace

TRoutine g_pfnMethodBuiltin = MethodLeast;

int32_t VM_GetPendingRoom() { return g_pfnGetPendingRoom ? g_pfnGetPendingRoom() : g_PendingRoom; }

// The getter and setter hooks belong together: a value stored locally is not handed on to hooks
// installed later.
void VM_SetPendingRoom(int32_t room) {
  if (g_pfnSetPendingRoom)
    g_pfnSetPendingRoom(room);
  else
    g_PendingRoom = room;
}
