// The object model from native code: JS_Call of a native function object against a plain call
// through a routine pointer; member reads and writes by name on a struct of 16 members against
// std::unordered_map; member stores of a text through the value-copy rule against a map of
// shared pointers; instance variables through the built-in table against the bare field.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <unordered_map>

#include "foundation/values/InstanceBase.h"
#include "foundation/values/JSObject.h"
#include "foundation/memory/MemoryManager.h"
#include "vm/Code_Variable.h"
#include "vm/VMBreakpoint.h"
#include "vm/Variable_BuiltIn.h"
#include "vm/Variable_Game.h"
#include "vm/Variable_Instance.h"

namespace {

// Runs during static initialisation, before main, so the pools and variable tables exist by the
// time a benchmark body creates objects or looks up names.
const bool g_ready = [] {
  MemoryManager::Init();
  VM_Init();
  Code_Variable_InitTables(0, 0, 0);
  Variable_Init();
  RegisterVariables_Instance();
  RegisterVariables_Global();
  return true;
}();

// Shared by the JS_Call benchmark and its baseline, so the difference between them is the call
// path alone. It reads two arguments without looking at the count, so callers must pass at least
// two; 1 and 2 give 3.
void Add(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  result.val = args[0].val + args[1].val;
  result.kind = VALUE_REAL;
}

void BM_JSCallNative(benchmark::State& state) {
  RValue holder = g_undefinedRV;
  JS_ConstructStruct(holder, nullptr, nullptr, 0, nullptr);
  // Created once outside the loop, so the timing covers calls and not the making of the function
  // object.
  CMethodObject* f = JS_CreateNativeFunction(Add, 2, false);
  RValue args[2] = {{{.val = 1}, 0, VALUE_REAL}, {{.val = 2}, 0, VALUE_REAL}};
  RValue result = g_undefinedRV;
  for (auto _ : state) {
    JS_Call(holder.pObj, holder.pObj, &result, f, 2, args);
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_JSCallNative);

void BM_RoutinePointerBaseline(benchmark::State& state) {
  // The volatile pointer is reloaded for each call, which keeps the compiler from inlining Add and
  // folding 1 + 2 into a constant.
  TRoutine volatile routine = Add;
  RValue args[2] = {{{.val = 1}, 0, VALUE_REAL}, {{.val = 2}, 0, VALUE_REAL}};
  RValue result = g_undefinedRV;
  for (auto _ : state) {
    routine(result, nullptr, nullptr, 2, args);
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_RoutinePointerBaseline);

const char* const kNames[16] = {"m0", "m1", "m2",  "m3",  "m4",  "m5",  "m6",  "m7",
                                "m8", "m9", "m10", "m11", "m12", "m13", "m14", "m15"};

// Member k holds the real k, so m5 reads back 5.
CObjectBase* SixteenMembers() {
  RValue holder = g_undefinedRV;
  JS_ConstructStruct(holder, nullptr, nullptr, 0, nullptr);
  for (int i = 0; i < 16; ++i) holder.pObj->AddReal(kNames[i], i, ATTRIBUTES_DEFAULT);
  return holder.pObj;
}

void BM_StructGet(benchmark::State& state) {
  CObjectBase* o = SixteenMembers();
  RValue out;
  int i = 0;
  for (auto _ : state) {
    // The mask cycles through the names without a division: i = 17 picks m1. It works because 16
    // is a power of two.
    JS_Get(o, &out, kNames[i++ & 15]);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_StructGet);

void BM_StructPut(benchmark::State& state) {
  CObjectBase* o = SixteenMembers();
  RValue v{{.val = 5}, 0, VALUE_REAL};
  int i = 0;
  for (auto _ : state) {
    // Each name was already added by SixteenMembers, so the stores go to existing members.
    JS_Put(o, &v, kNames[i++ & 15], false);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_StructPut);

std::unordered_map<std::string, RValue> SixteenEntries() {
  std::unordered_map<std::string, RValue> map;
  for (int i = 0; i < 16; ++i) map[kNames[i]] = RValue{{.val = double(i)}, 7, VALUE_REAL};
  return map;
}

void BM_UnorderedMapGet(benchmark::State& state) {
  auto map = SixteenEntries();
  RValue out;
  int i = 0;
  for (auto _ : state) {
    // The key type is std::string, so each lookup also builds a temporary string from the char
    // pointer, and that is timed. The result is used without a check against end() because all 16
    // names were inserted.
    out = map.find(kNames[i++ & 15])->second;
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_UnorderedMapGet);

void BM_UnorderedMapPut(benchmark::State& state) {
  auto map = SixteenEntries();
  RValue v{{.val = 5}, 0, VALUE_REAL};
  int i = 0;
  for (auto _ : state) {
    map[kNames[i++ & 15]] = v;
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_UnorderedMapPut);

// Member stores through the value-copy rule: a text into one of 16 members by id.
void BM_AddRValueById(benchmark::State& state) {
  CObjectBase* o = SixteenMembers();
  int32_t ids[16];
  // Names are resolved to ids before the loop, so unlike BM_StructPut the timed store does no
  // lookup by name.
  for (int i = 0; i < 16; ++i) ids[i] = Code_Variable_FindAlloc(kNames[i]);
  RValue v = g_undefinedRV;
  String_New(&v, "a string value of moderate length");
  int i = 0;
  for (auto _ : state) {
    o->AddRValueById(ids[i++ & 15], &v, ATTRIBUTES_DEFAULT);
    benchmark::ClobberMemory();
  }
  // v is the source of each store, so it is released only after the loop.
  RValue_Free(&v);
}
BENCHMARK(BM_AddRValueById);

void BM_UnorderedMapPutText(benchmark::State& state) {
  std::unordered_map<int32_t, std::shared_ptr<std::string>> map;
  // Inserting the 16 keys first means the timed assignments never allocate a node; each one copies
  // a shared_ptr and drops the one it replaces.
  for (int i = 0; i < 16; ++i) map[i] = nullptr;
  const auto text = std::make_shared<std::string>("a string value of moderate length");
  int i = 0;
  for (auto _ : state) {
    map[i++ & 15] = text;
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_UnorderedMapPutText);

void BM_InstanceVariableGetSet(benchmark::State& state) {
  CInstanceBase* instance = new CInstanceBase();
  // The table entry is found once, so only the setter and getter calls are timed. Despite its
  // name, the reference is to the friction entry, matching m_Friction in BM_FieldBaseline.
  const BuiltinVariable& speed = g_BuiltinVariables[Variable_BuiltIn_Find("friction")];
  RValue value{{.val = 1.5}, 0, VALUE_REAL};
  RValue out = value;
  for (auto _ : state) {
    speed.setter(instance, INT32_MIN, &value);
    speed.getter(instance, INT32_MIN, &out);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_InstanceVariableGetSet);

void BM_FieldBaseline(benchmark::State& state) {
  // With the pointer itself volatile, the store and the load each reread it, so the compiler
  // cannot assume the same object and forward the stored value.
  CInstanceBase* volatile instance = new CInstanceBase();
  RValue value{{.val = 1.5}, 0, VALUE_REAL};
  RValue out = value;
  for (auto _ : state) {
    instance->m_Friction = float(value.val);
    out.val = instance->m_Friction;
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_FieldBaseline);

}  // namespace
