// Variable access of the push and pop instructions, shared with the dispatch loop.
#pragma once
#include <cstdint>

struct RValue;
struct VMFrame;

// The data file's string table, which pushes of type string index (set by the loader).
extern const char* const* g_pStringTable;
extern int32_t g_StringCount;
// The string table the debugger supplies with code it sends.
extern const char* const* g_pDebuggerStringTable;

// Push of a variable: the general read by scope.
uint8_t* VM_PushVariable(uint32_t word, uint8_t* sp, const uint32_t* operand, VMFrame* frame);
// The store of Pop_Local: the local's slot (found or created) takes the value; nothing happens
// without a locals object.
void VM_StoreLocal(VMFrame* frame, int32_t id, int32_t index, RValue* value);
// Pop's whole store of a number into a variable of self (scope -1) or other (-2), with the
// error it reports when the store fails; the interpreter's store of an instance's built-in.
void VM_StoreNumberOfSelfOrOther(VMFrame* frame, int32_t scope, int32_t id, const RValue& number);
