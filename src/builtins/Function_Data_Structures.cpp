#include "builtins/Function_Data_Structures.h"

#include "builtins/DsArgs.h"
#include "builtins/DsRegister.h"
#include "foundation/system/Support.h"
#include "vm/Code_Function.h"

namespace {

// The tables by ds_exists's kind number: 1 map, 2 list, 3 stack, 4 queue, 5 grid, 6 priority.
struct KindTable {
  uint32_t type;
  int32_t length;
  void* const* slots;
};
KindTable TableOfKind(int32_t kind) {
  auto of = [](uint32_t type, const auto& table) {
    return KindTable{type, table.m_Count, reinterpret_cast<void* const*>(table.m_pItems)};
  };
  switch (kind) {
    case 1: return of(REFID_DS_MAP, g_DsMaps);
    case 2: return of(REFID_DS_LIST, g_DsLists);
    case 3: return of(REFID_DS_STACK, g_DsStacks);
    case 4: return of(REFID_DS_QUEUE, g_DsQueues);
    case 5: return of(REFID_DS_GRID, g_DsGrids);
    case 6: return of(REFID_DS_PRIORITY, g_DsPriorities);
    default: return {0, -1, nullptr};
  }
}

void F_DsExists(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  ds::Bool(result, false);
  if (RValue_Kind(&args[0]) == VALUE_UNDEFINED) return;
  DsMutexLock lock;
  const KindTable table = TableOfKind(QZGI32(args, 1));
  int32_t index;
  if (RValue_Kind(&args[0]) == VALUE_REF) {
    if (ReferenceHandle_Type(args[0].v64) != table.type) return;
    index = ReferenceHandle_Index(args[0].v64);
  } else {
    index = QZGI32(args, 0);
  }
  ds::Bool(result, index >= 0 && index < table.length && table.slots[index]);
}

void F_DsSetPrecision(RValue&, CInstance*, CInstance*, int, RValue* args) { DsPrecision_Set(QZGR(args, 0)); }

}  // namespace

void RegisterFunctions_DataStructures() {
  Function_Add("ds_set_precision", F_DsSetPrecision, 1);
  Function_Add("ds_exists", F_DsExists, 2);
  RegisterFunctions_DsStackQueue();
  RegisterFunctions_DsList();
  RegisterFunctions_DsMap();
  RegisterFunctions_DsPriority();
  RegisterFunctions_DsGrid();
}

void Function_DataStructures_Install() { g_RegisterFunctions[REG_DATA_STRUCTURES] = RegisterFunctions_DataStructures; }
