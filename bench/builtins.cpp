// The ds and matrix built-ins through the built-in table, each against the container call or the
// plain computation it wraps, in the same run: ds_map_find_value, ds_list_find_value and
// ds_grid_get (checked and unchecked) on containers of 1,000 values; matrix_multiply into a given
// array, against a 4 x 4 float product.
#include <benchmark/benchmark.h>

#include "builtins/Function_Data_Structures.h"
#include "builtins/Function_Matrix.h"
#include "foundation/ds/DsGrid.h"
#include "foundation/ds/DsHandleTable.h"
#include "foundation/ds/DsList.h"
#include "foundation/ds/DsMap.h"
#include "foundation/math/Matrix.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/threads/MainThread.h"
#include "foundation/values/ArrayRef.h"
#include "vm/Code_Function.h"
#include "vm/Code_Variable.h"
#include "vm/VMBreakpoint.h"

namespace {

constexpr int kCount = 1000;

const bool g_ready = [] {
  MemoryManager::Init();
  MarkMainThread();
  VM_Init();
  Code_Variable_InitTables(0, 0, 0);
  RegisterFunctions_DataStructures();
  RegisterFunctions_Matrix();
  return true;
}();

RValue Num(double d) { return {{.val = d}, 0, VALUE_REAL}; }

// A registered built-in called as the interpreter calls it.
class Builtin {
 public:
  explicit Builtin(const char* name) {
    int32_t index = -1;
    Function_Find(name, &index);
    m_Entry = &g_pBuiltinFunctions[index];
  }
  void operator()(RValue& result, RValue* args, int argc) {
    g_pCurrentBuiltin = m_Entry;
    m_Entry->routine(result, nullptr, nullptr, argc, args);
    g_pCurrentBuiltin = nullptr;
  }

 private:
  BuiltinFunction* m_Entry;
};

// A map of kCount text keys, a list and a 100 x 10 grid of kCount numbers, and their handles.
struct Containers {
  Containers() {
    Builtin("ds_map_create")(map, nullptr, 0);
    Builtin("ds_list_create")(list, nullptr, 0);
    RValue size[2] = {Num(100), Num(10)};
    Builtin("ds_grid_create")(grid, size, 2);
    for (int i = 0; i < kCount; ++i) {
      RValue key = {{0}, 0, VALUE_UNDEFINED};
      String_New(&key, ("key" + std::to_string(i)).c_str());
      keys.push_back(key);
      const RValue value = Num(i);
      Map()->Add(&key, &value);
      List()->Add(&value);
      Grid()->SetCell(i % 100, i / 100, &value);
    }
  }
  DsMap* Map() const { return g_DsMaps.Get(ReferenceHandle_Index(map.v64)); }
  DsList* List() const { return g_DsLists.Get(ReferenceHandle_Index(list.v64)); }
  DsGrid* Grid() const { return g_DsGrids.Get(ReferenceHandle_Index(grid.v64)); }
  RValue map, list, grid;
  std::vector<RValue> keys;
};
const Containers& Data() {
  static const Containers c;
  return c;
}

void BM_MapFindValue_Builtin(benchmark::State& state) {
  const Containers& c = Data();
  Builtin find("ds_map_find_value");
  int i = 0;
  for (auto _ : state) {
    RValue args[2] = {c.map, c.keys[size_t(i++ % kCount)]};
    RValue result = {{0}, 0, VALUE_UNDEFINED};
    find(result, args, 2);
    benchmark::DoNotOptimize(result.val);
  }
}
BENCHMARK(BM_MapFindValue_Builtin);

void BM_MapFindValue_Container(benchmark::State& state) {
  const Containers& c = Data();
  DsMap* map = c.Map();
  int i = 0;
  for (auto _ : state) {
    DsMutexLock lock;  // what every map built-in takes
    const DsMapPair* pair = map->Find(&c.keys[size_t(i++ % kCount)]);
    benchmark::DoNotOptimize(pair->value.val);
  }
}
BENCHMARK(BM_MapFindValue_Container);

void BM_ListFindValue_Builtin(benchmark::State& state) {
  const Containers& c = Data();
  Builtin find("ds_list_find_value");
  int i = 0;
  for (auto _ : state) {
    RValue args[2] = {c.list, Num(i++ % kCount)};
    RValue result = {{0}, 0, VALUE_UNDEFINED};
    find(result, args, 2);
    benchmark::DoNotOptimize(result.val);
  }
}
BENCHMARK(BM_ListFindValue_Builtin);

void BM_ListFindValue_Container(benchmark::State& state) {
  DsList* list = Data().List();
  int i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(list->GetItem(i++ % kCount)->val);
}
BENCHMARK(BM_ListFindValue_Container);

// Checked (range 0) against the release-mode routine (range 1).
void BM_GridGet_Builtin(benchmark::State& state) {
  const Containers& c = Data();
  const DsAccessorPair& pair = g_DsGridAccessors[1];
  Function_Replace(pair.name, state.range(0) ? pair.unchecked : pair.checked);
  Builtin get(pair.name);
  int i = 0;
  for (auto _ : state) {
    RValue args[3] = {c.grid, Num(i % 100), Num((i / 100) % 10)};
    ++i;
    RValue result = {{0}, 0, VALUE_UNDEFINED};
    get(result, args, 3);
    benchmark::DoNotOptimize(result.val);
  }
  Function_Replace(pair.name, pair.checked);
}
BENCHMARK(BM_GridGet_Builtin)->Arg(0)->Arg(1);

void BM_GridGet_Container(benchmark::State& state) {
  DsGrid* grid = Data().Grid();
  int i = 0;
  for (auto _ : state) {
    const int x = i % 100, y = (i / 100) % 10;
    ++i;
    benchmark::DoNotOptimize(grid->Cell(x, y)->val);
  }
}
BENCHMARK(BM_GridGet_Container);

RValue MatrixArray(float seed) {
  RValue a = {{0}, 0, VALUE_UNDEFINED};
  for (int i = 15; i >= 0; --i) {
    RValue v = Num(seed + float(i) * 0.25f);
    RValue_SetIndexed(&a, &v, nullptr, i);
  }
  return a;
}

// Into a given result array: the call without the array allocation, which is the collector's
// cost and grows its pools while no frame runs the collector.
void BM_MatrixMultiply_Builtin(benchmark::State& state) {
  RValue args[3] = {MatrixArray(1), MatrixArray(2), MatrixArray(0)};
  Builtin multiply("matrix_multiply");
  for (auto _ : state) {
    RValue result = {{0}, 0, VALUE_UNDEFINED};
    multiply(result, args, 3);
    benchmark::DoNotOptimize(result.pArray->m_Items[5].val);
    RValue_SetUndefined(&result);
  }
}
BENCHMARK(BM_MatrixMultiply_Builtin);

void BM_MatrixMultiply_Floats(benchmark::State& state) {
  Matrix a, b, out;
  for (int i = 0; i < 16; ++i) {
    a.m[i] = 1 + float(i) * 0.25f;
    b.m[i] = 2 + float(i) * 0.25f;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(&a);
    Matrix_Multiply(&out, &a, &b);
    benchmark::DoNotOptimize(out.m[5]);
  }
}
BENCHMARK(BM_MatrixMultiply_Floats);

}  // namespace
