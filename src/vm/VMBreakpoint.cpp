/*
 * Keeps a table that pairs code addresses with their saved instruction words, and patches or
 * restores the code from it. Setting and clearing touch only the table, while applying and
 * removing write the instructions themselves. Removal has to come before clearing, because the
 * saved word is lost with the slot. Start-up also installs the object hooks, the error handling
 * and the memory figure for pooled stack pages.
 */
#include "vm/VMBreakpoint.h"

#include "vm/Bytecode.h"
#include "vm/Code_Property.h"
#include "vm/VM_ObjectCalls.h"
#include "vm/VM_Error.h"
#include "vm/VM_Exec.h"
#include "foundation/memory/MemoryManager.h"

VMBreakpoint g_VMBreakpoints[VM_BREAKPOINT_SLOTS];
// Empty from the start, so that applying before start-up writes nowhere.
static const bool s_EmptyAtStart = (VM_ClearAllBreakpoints(), true);
uint8_t g_VMBreakpointsDisabled = 0;

void VM_Init() {
  VM_ClearAllBreakpoints();
  Code_InstallObjectHooks();
  VM_InstallObjectSemantics();
  VM_Error_Init();
  // The stack pages the pool keeps count as pooled bytes in the memory figures.
  MemoryManager::SetStackPoolHook([] { return g_VMStackPool.GetFreeBytes(); });
}

void VM_ClearAllBreakpoints() {
  for (VMBreakpoint& slot : g_VMBreakpoints) slot = {0, VMBreakpoint::kEmpty, 0, nullptr};
}

VMBreakpoint* VM_FindBreakpoint(const uint32_t* address) {
  for (int i = 0; i < VM_BREAKPOINT_USABLE; ++i)
    if (g_VMBreakpoints[i].address == address) return &g_VMBreakpoints[i];
  return nullptr;
}

void VM_SetBreakpoint(uint32_t* address, uint32_t conditionLength, const uint8_t* condition) {
  if (VM_FindBreakpoint(address)) return;
  // kEmpty serves as the search key here, so the same lookup finds a free slot; with all 255
  // usable slots taken the request is dropped.
  if (VMBreakpoint* slot = VM_FindBreakpoint(VMBreakpoint::kEmpty))
    *slot = {*address, address, conditionLength, condition};
}

void VM_ClearBreakpoint(uint32_t* address) {
  if (VMBreakpoint* slot = VM_FindBreakpoint(address)) *slot = {0, VMBreakpoint::kEmpty, 0, nullptr};
}

void VM_ApplyBreakpoints() {
  if (g_VMBreakpointsDisabled) return;
  for (VMBreakpoint& slot : g_VMBreakpoints)
    if (slot.address != VMBreakpoint::kEmpty) *slot.address = BREAKPOINT_WORD;
}

void VM_RemoveBreakpoints() {
  for (int i = VM_BREAKPOINT_SLOTS - 1; i >= 0; --i)
    if (g_VMBreakpoints[i].address != VMBreakpoint::kEmpty) *g_VMBreakpoints[i].address = g_VMBreakpoints[i].savedWord;
}
