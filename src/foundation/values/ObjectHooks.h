// What the value and object model needs from the interpreter and the engine above foundation.
// Each service is a routine pointer that its owner installs at start-up; with none installed the
// least behaviour noted here applies.
#pragma once
#include <cstdint>

#include "foundation/values/ObjectBase.h"

class CInstance;

// ---- Variable-name registry (interpreter): member names <-> slot ids ----
// Code_Variable_Find: id of a known name, or -1 (null hook: -1).
extern int32_t (*g_pfnCodeVariableFind)(const char* name);
// Code_Variable_FindAlloc: id of a name, adding it when new (null hook: -1, nothing is stored).
extern int32_t (*g_pfnCodeVariableFindAlloc)(const char* name);
// Code_Variable_Lookup: id of a name in the name map only, or -1 (null hook: -1).
extern int32_t (*g_pfnCodeVariableLookup)(const char* name);
// Variable_BuiltIn_Find: index of a built-in variable, or -1 (null hook: -1).
extern int32_t (*g_pfnVariableBuiltInFind)(const char* name);

// ---- Property accessors (object kind 4, made and run by the interpreter's code records) ----
// Accessor routines (TPropertyRoutine): a getter gets the index as an int64 value
// (ARRAY_INDEX_NONE widened when none); a setter gets the new value, then the index.
// Calls the accessor's getter for a read of the cell (null hook: the result stays as it was).
extern void (*g_pfnPropertyCallGetter)(RValue* result, RValue* cell, CObjectBase* self, int32_t index);
// Calls the accessor's setter for a write of the cell (null hook: nothing is written).
extern void (*g_pfnPropertyCallSetter)(RValue* cell, RValue* value, CObjectBase* self, int32_t index);
// Property_Create: a new accessor object, or null (null hook: null).
extern CObjectBase* (*g_pfnPropertyCreate)(CObjectBase* boundSelf, TPropertyRoutine getter, TPropertyRoutine setter);

// A read of a cell: through the getter when it holds a property accessor, else a copy.
void Property_Get(RValue* result, RValue* cell, CObjectBase* self, int32_t index);
// A write of a cell: through the setter when it holds a property accessor, else a copy.
void Property_Set(RValue* cell, RValue* value, CObjectBase* self, int32_t index);

// ---- Calls of function objects (the interpreter) ----
class CMethodObject;
// How a function object's script runs: a call (arguments padded to the declared length, an
// argument object when the code asks for one), a getter (no arguments) or a setter (one).
enum ScriptCallMode : int32_t { SCRIPT_CALL = 0, SCRIPT_GETTER = 1, SCRIPT_SETTER = 2 };
// Runs the script record of a function object (null hook: nothing runs).
extern void (*g_pfnRunFunctionScript)(CMethodObject* function, CObjectBase* self, CObjectBase* other, RValue* result,
                                      int32_t argc, RValue* args, ScriptCallMode mode);
// Extension_CallFunction (null hook: nothing is called).
extern void (*g_pfnCallExtensionFunction)(CObjectBase* self, CObjectBase* other, int32_t index, int32_t argc,
                                          RValue* args, RValue* result);
// The interpreter's resume flag: set while a thrown exception travels to a handler in an outer
// frame; native code that called script code returns at once. Points at a false flag until the
// interpreter installs its own.
extern const bool* g_pResumeFlag;
// The body of JS_Struct_ToString: the struct text of self (null hook: the text of an empty struct).
extern void (*g_pfnStructToString)(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// Code_Variable_GetName: the name of a slot id (null hook: "<unknown variable>").
extern const char* (*g_pfnCodeVariableGetName)(int32_t id);
// QZGI32 of the built-in being called: args[index] as an int32, raising its error for other kinds
// (null hook: numbers truncated, other kinds 0).
extern int32_t (*g_pfnArgToInt32)(RValue* args, int32_t index);

// ---- Instances, rooms and physics ----
// The drawing depth of an instance (object kind 1) (null hook: the default depth).
extern double (*g_pfnInstanceGetDepth)(const CObjectBase* instance);
extern double g_DefaultDepth;
// Destroys an instance's physics body before it leaves the collector's roots (null hook: nothing).
extern void (*g_pfnInstanceReleasePhysics)(CObjectBase* instance);
// The engine-owned instances that run code outside any instance, while a room is current; fills
// at most max entries and returns the count (null hook: none).
extern int32_t (*g_pfnCollectFixedRoots)(CObjectBase** out, int32_t max);
