#include "vm/Variable_BuiltIn.h"

#include <cstring>

#include "foundation/DebugConsole.h"
#include "foundation/MemoryManager.h"
#include "vm/NameMap.h"

BuiltinVariable g_BuiltinVariables[MAX_BUILTIN_VARIABLES];
int32_t g_BuiltinVariableCount = 0;

namespace {
NameMap* g_pBuiltinNames = nullptr;

char* CopyText(const char* text) {
  const size_t size = strlen(text) + 1;
  return static_cast<char*>(memcpy(KV_ALLOC_NOCLEAR(size), text, size));
}
}  // namespace

void Variable_Init() {
  Variable_Shutdown();
  delete g_pBuiltinNames;
  g_pBuiltinNames = new NameMap(8);
}

void Variable_BuiltIn_Add(const char* name, BuiltinGetter getter, BuiltinSetter setter) {
  if (g_BuiltinVariableCount == MAX_BUILTIN_VARIABLES) {
    KV_LOG("Kelvane: %s\n", "INTERNAL ERROR: Adding too many variables");
    return;
  }
  if (!g_pBuiltinNames) Variable_Init();
  BuiltinVariable& entry = g_BuiltinVariables[g_BuiltinVariableCount];
  KV_FREE(entry.name);
  entry = {CopyText(name), getter, setter, uint8_t(setter != nullptr)};
  NameMap_Insert(g_pBuiltinNames, entry.name, g_BuiltinVariableCount);
  ++g_BuiltinVariableCount;
}

int32_t Variable_BuiltIn_Find(const char* name) {
  if (!g_pBuiltinNames) return -1;
  const int32_t* index = g_pBuiltinNames->Find(name);
  return index ? *index : -1;
}

const char* Variable_BuiltIn_GetName(int32_t index) {
  if (index < 0 || index >= g_BuiltinVariableCount) return "<unknown built-in variable>";
  return g_BuiltinVariables[index].name;
}

void Variable_Shutdown() {
  for (int32_t i = 0; i < g_BuiltinVariableCount; ++i) KV_FREE(g_BuiltinVariables[i].name);
  memset(g_BuiltinVariables, 0, sizeof g_BuiltinVariables);
  g_BuiltinVariableCount = 0;
  if (g_pBuiltinNames) g_pBuiltinNames->Clear();
}
