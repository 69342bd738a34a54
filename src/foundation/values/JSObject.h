// The object model of scripts over CObjectBase: property attributes, the three property hooks,
// accessor properties, prototype-chain lookups, function objects and their calls, argument
// objects, and the value conversions of the language (to number, to primitive, to text).
//
// Property attributes live in the flags word of a member cell: bit 0 enumerable, bit 1
// configurable, bit 2 writable. A hook answers "no such member" by setting the kind of its output
// to unset. The interpreter reaches members by slot id directly; these operations are used where
// the language's semantics are wanted (computed names, calls from native code, printing, JSON,
// constructors, exceptions). Main thread only.
#pragma once
#include <cstdint>

#include "foundation/values/MethodObject.h"
#include "foundation/values/ObjectBase.h"

struct json_object;

constexpr uint32_t ATTRIBUTES_DEFAULT = RVALUE_FLAGS_SCRIPT_MEMBER;  // 7
constexpr uint32_t ATTRIBUTES_HIDDEN = RVALUE_FLAG_CONFIGURABLE | RVALUE_FLAG_WRITABLE;  // 6
// Slot id of the hidden member that marks a statics object as initialised.
constexpr int32_t STATICS_INITIALISED_SLOT = 99999;

// ---- Property operations (outputs are overwritten as 16-byte copies: no counts change) ----

bool JS_HasProperty(CObjectBase* object, const char* name);
// The first member of that name along the prototype chain; unset when none (getters not called).
void JS_GetProperty(CObjectBase* object, RValue* out, const char* name);
// The object's (own or inherited) get-own-property hook applied to the object itself.
void JS_GetOwnProperty(CObjectBase* object, RValue* out, const char* name);
// As JS_GetProperty, but an accessor property gives its getter's result for the object.
void JS_Get(CObjectBase* object, RValue* out, const char* name);
bool JS_CanPut(CObjectBase* object, const char* name);
// Writes the member through its setter or as a definition; refused with throwFlag: "NoMessage".
void JS_Put(CObjectBase* object, RValue* value, const char* name, bool throwFlag);
// Element read of an object of class "Array" (the push instruction's computed index); 1.
int32_t JS_GetElement(RValue* container, RValue* key, RValue* out);

// The standard hooks and the argument objects' replacements.
void JS_Struct_GetOwnProperty(CObjectBase* object, RValue* out, const char* name);
void JS_Struct_Delete(CObjectBase* object, RValue* out, const char* name, bool strict);
// 1 done, 0 refused, 2 refused with throwFlag set.
int32_t JS_Struct_DefineOwnProperty(CObjectBase* object, const char* name, RValue* descriptor, bool throwFlag);
void JS_Arguments_GetOwnProperty(CObjectBase* object, RValue* out, const char* name);
void JS_Arguments_DefineOwnProperty(CObjectBase* object, RValue* descriptor, const char* name);
void JS_Array_DefineOwnProperty(CObjectBase* object, RValue* descriptor, const char* name);
void JS_SetStandardHooks(CObjectBase* object);
bool JS_SameValue(const RValue* a, const RValue* b);

// ---- Structs and function objects ----

// The global struct prototype (class "struct", object kind 29), null until first use.
extern CObjectBase* g_pStructPrototype;
// Makes a new struct prototype; callers store it in g_pStructPrototype.
CObjectBase* JS_CreateStructPrototype();
// The struct prototype, made on first use.
CObjectBase* JS_StructPrototype();
// Makes the result a new struct: the struct prototype, extensible, class "struct", standard hooks.
// Also the construct hook of native constructor functions.
void JS_ConstructStruct(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// A function object for a native routine, with member "length" and, for a constructor, the
// struct construct hook.
CMethodObject* JS_CreateNativeFunction(TRoutine routine, int32_t length, bool isConstructor);
bool JS_IsFunctionObject(const CObjectBase* object);
// instanceof: 0 not an instance, 1 an instance, 2 the function has no prototype object.
int32_t JS_Function_HasInstance(CObjectBase* function, RValue* value);
// The native routine of the struct prototype's "toString": result = the struct text of self
// (the interpreter installs the text routine, g_pfnStructToString).
void JS_Struct_ToString(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// ---- Calls (2: an exception found a handler in an outer frame; return at once) ----

int32_t JS_Call(CObjectBase* self, CObjectBase* other, RValue* result, CMethodObject* function, int32_t argc,
                RValue* args);
// 1 when the callee is not a function object (nothing called), else JS_Call's answer. A bound
// self replaces self, and the given self becomes other.
int32_t JS_CallMethodValue(CObjectBase* self, CObjectBase* other, RValue* result, RValue* callee, int32_t argc,
                           RValue* args);
// The same with other = self.
int32_t JS_CallMethodValue2(CObjectBase* self, RValue* result, RValue* callee, int32_t argc, RValue* args);
void JS_CallGetter(CObjectBase* object, RValue* out, RValue* accessor);
void JS_CallSetter(CObjectBase* object, RValue* value, RValue* accessor);
// Makes the output a struct of class "Arguments" holding count elements (a copy of each argument),
// "length" and, unless strict, "callee".
void JS_CreateArgumentsObject(RValue* out, CMethodObject* function, int32_t count, RValue* args, bool strict);

// ---- Conversions (0 done, 1 not convertible, 2 an exception found a handler) ----

// The number of a value. The output is overwritten without being released; int64Flag makes
// hexadecimal text always give an int64.
int32_t JS_ToNumber(RValue* out, const RValue* value, bool int64Flag);
// Hint 0 asks for a number, 1 for a string. The output's old value is released.
int32_t F_JS_ToPrimitive(RValue* out, const RValue* value, int32_t hint);
int32_t JS_Object_DefaultValue(CObjectBase* object, RValue* out, int32_t hint);
// A new string value for any value; the output starts as unset and is overwritten.
int32_t JS_ToString(RValue* out, const RValue* value);
bool JS_IsCallable(const RValue* value);
bool Real_IsNonFinite(const double* value);
// The white space that number text may have around it.
bool JS_IsWhiteSpace(uint32_t codePoint);

// ---- JSON ----

// A JSON object of the struct's members and those it inherits (own members win), skipping unset
// members, function objects and the statics marker.
json_object* JS_StructToJSONObject(CObjectBase* object);
