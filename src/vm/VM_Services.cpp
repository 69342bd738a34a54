#include "vm/VM_Services.h"

#include "vm/Code_Function.h"
#include "vm/Script_Main.h"

int32_t (*g_pfnInstanceGetId)(const CObjectBase* instance) = nullptr;
void (*g_pfnGetCurrentEvent)(int32_t* type, int32_t* number, int32_t* objectIndex) = nullptr;
const char* (*g_pfnObjectGetName)(int32_t objectIndex) = nullptr;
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
void (*g_pfnDebugPauseLoop)() = nullptr;
const char* g_pDebugErrorText = nullptr;
bool g_VMWaitForDebugger = false;
bool (*g_pfnTickDebugger)() = nullptr;

namespace {

int32_t g_PendingRoom = 0;

// The least "method": an unbound method object for a built-in, script or extension function.
void MethodLeast(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  const int32_t index = argc > 1 ? int32_t(args[1].kind == VALUE_REAL ? args[1].val : double(args[1].v32)) : -1;
  RValue_SetUndefined(&result);
  RValue_NewMethodObject(&result);
  auto* method = static_cast<CMethodObject*>(result.pObj);
  if (index >= 0 && index < g_BuiltinFunctionCount) {
    method->m_pNative = g_pBuiltinFunctions[index].routine;
    method->m_pName = g_pBuiltinFunctions[index].name;
  } else if (index >= 100000 && index <= 500000) {
    method->m_pScript = Script_GetByIndex(index - 100000);
  } else if (index > 500000) {
    method->m_ExtensionIndex = index - 500000;
  }
}

}  // namespace

TRoutine g_pfnMethodBuiltin = MethodLeast;

int32_t VM_GetPendingRoom() { return g_pfnGetPendingRoom ? g_pfnGetPendingRoom() : g_PendingRoom; }

void VM_SetPendingRoom(int32_t room) {
  if (g_pfnSetPendingRoom)
    g_pfnSetPendingRoom(room);
  else
    g_PendingRoom = room;
}
