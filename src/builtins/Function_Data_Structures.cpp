/*
 * Answers whether a container of some kind exists, passes the comparison precision on, and
 * registers the ds_* group. ds_exists turns its kind number into a ds type id, takes a slot index
 * from a ref or a plain number, and has Ds_Exists look in that kind's table. Installing just
 * stores a function pointer; the built-ins are added when that pointer is called.
 */
#include "builtins/Function_Data_Structures.h"

#include "builtins/DsArgs.h"
#include "builtins/DsRegister.h"
#include "foundation/system/Support.h"
#include "vm/Code_Function.h"

namespace {

// The table of a ds type id.
struct KindTable {
  int32_t length;
  void* const* slots;
};
KindTable TableOfType(uint32_t type) {
  // The tables hold different pointer types; only length and null slots matter here, so one
  // untyped view serves them. An unknown type gets length -1, which no index passes.
  auto of = [](const auto& table) { return KindTable{table.m_Count, reinterpret_cast<void* const*>(table.m_pItems)}; };
  switch (type) {
    case REFID_DS_MAP: return of(g_DsMaps);
    case REFID_DS_LIST: return of(g_DsLists);
    case REFID_DS_STACK: return of(g_DsStacks);
    case REFID_DS_QUEUE: return of(g_DsQueues);
    case REFID_DS_GRID: return of(g_DsGrids);
    case REFID_DS_PRIORITY: return of(g_DsPriorities);
    default: return {-1, nullptr};
  }
}

// ds_exists's kind numbers: 1 map, 2 list, 3 stack, 4 queue, 5 grid, 6 priority.
uint32_t TypeOfKind(int32_t kind) {
  static const uint32_t kTypes[] = {REFID_DS_MAP,   REFID_DS_LIST, REFID_DS_STACK,
                                    REFID_DS_QUEUE, REFID_DS_GRID, REFID_DS_PRIORITY};
  return kind >= 1 && kind <= 6 ? kTypes[kind - 1] : 0;
}

void F_DsExists(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  ds::Bool(result, false);
  if (RValue_Kind(&args[0]) == VALUE_UNDEFINED) return;
  const uint32_t type = TypeOfKind(QZGI32(args, 1));
  int32_t index;
  if (RValue_Kind(&args[0]) == VALUE_REF) {
    // A ref of another kind answers false here, where ds::Index would raise an error.
    if (ReferenceHandle_Type(args[0].v64) != type) return;
    index = ReferenceHandle_Index(args[0].v64);
  } else {
    index = QZGI32(args, 0);
  }
  ds::Bool(result, Ds_Exists(type, index));
}

void F_DsSetPrecision(RValue&, CInstance*, CInstance*, int, RValue* args) { DsPrecision_Set(QZGR(args, 0)); }

}  // namespace

bool Ds_Exists(uint32_t type, int32_t index) {
  // Taken before the table's length and slot pointer are copied and held until the slot is read,
  // so the two stay in step.
  DsMutexLock lock;
  const KindTable table = TableOfType(type);
  return index >= 0 && index < table.length && table.slots[index];
}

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
