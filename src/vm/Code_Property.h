// Two small object kinds of the code records: "Property" accessors, through which native code
// exposes getters and setters as members, and "[[Method]]" structs.
#pragma once
#include <cstdint>

#include "foundation/values/ObjectBase.h"

class CInstance;

// A plain object (kind 4, no prototype) with ptr members 0 bound self (null: the self of the
// access), 1 getter and 2 setter.
CObjectBase* Property_Create(CObjectBase* boundSelf, TPropertyRoutine getter, TPropertyRoutine setter);
// The accessor cases of a member read and write (the cell holds an accessor).
void Property_CallGetter(RValue* result, RValue* cell, CObjectBase* contextSelf, int32_t index);
void Property_CallSetter(RValue* cell, RValue* value, CObjectBase* contextSelf, int32_t index);

// A new "[[Method]]" struct, a permanent root of the collector.
CObjectBase* Method_New();
// The function prototype's toString: "function", then a space and the name when self has one.
void Method_ToString(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// Gives the object model the interpreter's name registry and accessors (start-up).
void Code_InstallObjectHooks();
