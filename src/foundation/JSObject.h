// The parts of the object semantics (property hooks, the global struct prototype, calls of method
// values from native code) that values, objects and the collector rely on. Stand-in: the full
// semantics replace these bodies; the signatures are theirs.
#pragma once
#include <cstdint>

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
