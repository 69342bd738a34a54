// The parts of the object semantics (property hooks, the global struct prototype, calls of method
// values from native code) that values, objects and the collector rely on. Stand-in: the full
// semantics replace these bodies; the signatures are theirs.
#pragma once
#include <cstdint>

#include "foundation/MethodObject.h"
#include "foundation/ObjectBase.h"

// The standard struct hooks.
void JS_Struct_GetOwnProperty(CObjectBase* object, RValue* out, const char* name);
void JS_Struct_Delete(CObjectBase* object, RValue* out, const char* name, bool strict);
int32_t JS_Struct_DefineOwnProperty(CObjectBase* object, const char* name, RValue* descriptor, bool throwFlag);
void JS_SetStandardHooks(CObjectBase* object);

// The global struct prototype (class "struct", object kind 29), null until first use.
extern CObjectBase* g_pStructPrototype;
CObjectBase* JS_CreateStructPrototype();

bool JS_IsFunctionObject(const CObjectBase* object);
// Calls a method value from native code with other = self; a bound self replaces self.
void JS_CallMethodValue2(CObjectBase* self, RValue* result, RValue* callee, int argc, RValue* args);

// ---- Conversions and function objects ----
// Answers: 0 done, 1 no result (the output as stated), 2 an exception found a handler in an
// outer frame (the caller returns at once).

// The number of a value (int64 for hexadecimal text beyond 32 bits, or always with int64 set).
int JS_ToNumber(RValue* output, const RValue* value, bool int64);
// A new string value for any value; a struct without a callable "toString" or "valueOf" gives 1.
int JS_ToString(RValue* output, const RValue* value);
// Primitive kinds and unset: false; a struct: whether it holds a function object; any other kind
// raises "unhandled type for JS_IsCallable %d" and gives false.
bool JS_IsCallable(const RValue* value);
// A function object for a native routine, with class "Function" and member "length".
CObjectBase* JS_CreateNativeFunction(TRoutine routine, int32_t length, bool isConstructor);
// The struct text of self.
void JS_Struct_ToString(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
