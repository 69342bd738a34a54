// The built-in variable registry: at most 500 variables served by native getters and setters,
// found by name through their own name map. Their index is their variable id (below 10,000).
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
};

constexpr int32_t MAX_BUILTIN_VARIABLES = 500;
extern BuiltinVariable g_BuiltinVariables[MAX_BUILTIN_VARIABLES];
extern int32_t g_BuiltinVariableCount;

// Makes a new name map and empties the table; the variable groups register themselves after it.
void Variable_Init();
void Variable_BuiltIn_Add(const char* name, BuiltinGetter getter, BuiltinSetter setter);
// Index of the built-in with exactly this name, or -1.
int32_t Variable_BuiltIn_Find(const char* name);
// "<unknown built-in variable>" for an index outside the table.
const char* Variable_BuiltIn_GetName(int32_t index);
// Frees every name and empties the table.
void Variable_Shutdown();
