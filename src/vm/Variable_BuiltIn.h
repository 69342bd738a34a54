// The built-in variable registry (at most 500 variables served by native getters and setters,
// found by name through their own name map; their index is their variable id, below 10,000) and
// the value-access layer every variable read and write of the interpreter goes through.
#pragma once
#include <cstdint>

class CObjectBase;
struct RValue;

// Array index 0x80000000 means that no index is given.
using BuiltinGetter = bool (*)(CObjectBase* instance, int32_t index, RValue* result);
using BuiltinSetter = bool (*)(CObjectBase* instance, int32_t index, RValue* value);

struct BuiltinVariable {
  char* name;
  BuiltinGetter getter;
  BuiltinSetter setter;
  uint8_t canSet;
  // An instance variable whose getter reads one float of the instance (CInstanceBase) and gives
  // it as a number: the float's byte offset, for the interpreter to read it in place; -1 for any
  // other getter. Variable_BuiltIn_Add leaves it -1.
  int32_t floatField = -1;
};

constexpr int32_t MAX_BUILTIN_VARIABLES = 500;
constexpr int32_t BUILTIN_VARIABLE_LIMIT = 10000;  // ids below are built-in indices
extern BuiltinVariable g_BuiltinVariables[MAX_BUILTIN_VARIABLES];
extern int32_t g_BuiltinVariableCount;
// Entries before the global ones are instance variables. The global registration starts with
// "argument_relative", "argument", "argument0".."argument15": its index is recorded as it is
// added, and -1 until then.
extern int32_t g_ArgumentRelativeIndex;
inline int32_t Variable_InstanceVariableCount() {
  return g_ArgumentRelativeIndex >= 0 ? g_ArgumentRelativeIndex : g_BuiltinVariableCount;
}

// Makes a new name map and empties the table; the variable groups register themselves after it.
// A new name map and an empty table, then the instance and global groups in their order.
void Variable_Init();
// Only the new name map and the empty table (tests register their own variables).
void Variable_InitEmpty();
void Variable_BuiltIn_Add(const char* name, BuiltinGetter getter, BuiltinSetter setter);
// Adds as Variable_BuiltIn_Add, for a getter that reads the float at `offset` of an instance.
void Variable_BuiltIn_AddFloatField(const char* name, BuiltinGetter getter, BuiltinSetter setter, int32_t offset);
// Index of the built-in with exactly this name, or -1.
int32_t Variable_BuiltIn_Find(const char* name);
// "<unknown built-in variable>" for an index outside the table.
const char* Variable_BuiltIn_GetName(int32_t index);
// Frees every name, empties the table and releases the declared flags of the global store.
void Variable_Shutdown();

// ---- Rollback sessions (the networking subsystem sets these) ----
extern uint8_t RollbackSessionFlag;
extern int32_t ReadOnlyDepth;
extern char ReadOnlyReason[256];

// ---- Value access ----
// Set when a target read found no instance.
extern uint8_t g_InstanceNotFound;

// Reads variable id of object (instance built-ins through their getter; members along the
// prototype chain, then the running code's statics). makeArray creates a missing member as an
// array; readFlag is the indexed read's grow mode. False when nothing was read (result unset).
bool Variable_GetValue(CObjectBase* object, int32_t id, int32_t index, RValue* result, bool makeArray, bool readFlag);
bool Variable_SetValue(CObjectBase* object, int32_t id, int32_t index, RValue* value);
bool Variable_GetValueForTarget(int32_t target, int32_t id, int32_t index, RValue* result, bool makeArray, bool readFlag);
bool Variable_GetValueForObject(int32_t objectIndex, int32_t id, int32_t index, RValue* result, bool makeArray,
                                bool readFlag);
bool Variable_SetValueForTarget(int32_t target, int32_t id, int32_t index, RValue* value);
// What a variable access refers to, for messages.
const char* Variable_GetTargetName(CObjectBase* self, CObjectBase* other, int32_t scope, int32_t id);
CObjectBase* FindInstanceForObjectIndex(int32_t n);
