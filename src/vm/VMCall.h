// Calls from the interpreter: the built-in function table the call instructions index, calls of
// callable values from native code, and the extension-function seam.
#pragma once
#include <cstdint>

#include "foundation/values/MethodObject.h"
#include "foundation/values/RValue.h"
#include "vm/Code_Function.h"  // the built-in table and the extension-function seam

// Index of the built-in with that name, or -1.
int32_t VM_FindBuiltinFunction(const char* name);

// When set, a called method's other is the caller's self (the options chunk's bit 32 clear).
extern bool g_MethodOtherIsCallerSelf;
// While set, accesses to things that are not objects yield undefined instead of an error
// (debug_event "VMBadRefsIgnore" / "VMBadRefsCrash").
extern bool g_VMBadRefsTolerated;

// Whether a function index names a built-in, an existing script or an extension function.
bool VM_IsValidFunctionIndex(int32_t index);
// An unbound method object for a function index (the `method` built-in with undefined).
void VM_MakeMethod(RValue* result, int32_t index);
bool RValue_IsMethodOrFunction(const RValue* value);
// Calls a callable value from native code; args are pointers to the argument values.
void CallMethodValue(CObjectBase* self, CObjectBase* other, RValue* result, int32_t argc, RValue* callee,
                     RValue** args);
