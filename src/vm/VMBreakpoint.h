// The debugger's breakpoint table. A set breakpoint lives only in the table until the debugger
// link applies the table, which writes the break word over each instruction; removing puts the
// saved words back.
#pragma once
#include <cstdint>

struct VMBreakpoint {
  uint32_t savedWord;
  uint32_t* address;  // kEmpty when the slot is free
  uint32_t conditionLength;
  const uint8_t* condition;  // compiled condition from the debugger, or null

  static inline uint32_t* const kEmpty = reinterpret_cast<uint32_t*>(uintptr_t(0xFFFFFFFFu));
};

// 256 slots, of which the first 255 can be set.
constexpr int VM_BREAKPOINT_SLOTS = 256;
constexpr int VM_BREAKPOINT_USABLE = 255;
extern VMBreakpoint g_VMBreakpoints[VM_BREAKPOINT_SLOTS];

// Set by the debugger link while applying breakpoints must write nothing.
extern uint8_t g_VMBreakpointsDisabled;

// Empties every slot and gives the object model the interpreter's services; runs once at
// start-up.
void VM_Init();
void VM_SetBreakpoint(uint32_t* address, uint32_t conditionLength, const uint8_t* condition);
void VM_ClearBreakpoint(uint32_t* address);
void VM_ClearAllBreakpoints();
void VM_ApplyBreakpoints();
void VM_RemoveBreakpoints();
// The slot whose address is the given word, or null.
VMBreakpoint* VM_FindBreakpoint(const uint32_t* address);
