// The interpreter's side of the object model: running the script of a function object called
// from native code (calls, getters, setters), the struct text of the struct prototype's
// "toString", and the installation of these into the object model at start-up.
#pragma once
#include <cstdint>

#include "foundation/values/ObjectHooks.h"

class CInstance;
class CMethodObject;

// Runs the function's script as JS_Call and the accessor calls ask: a locals object linked to
// the function's scope, the arguments padded to the declared "length" (calls only), an argument
// object in the locals' member 0 when the code uses one, profiler markers around the run.
void VM_RunFunctionScript(CMethodObject* function, CObjectBase* self, CObjectBase* other, RValue* result,
                          int32_t argc, RValue* args, ScriptCallMode mode);
// "{ name : value, ... }" of self's members, then of the property accessors along its chain.
void VM_StructToString(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// Part of VM_Init.
void VM_InstallObjectSemantics();
