// The interpreter against Lua 5.4 on the shapes that game code spends its time in, each the same
// algorithm in both languages and run in the same process: recursive fib(27) with arguments only
// and with a local, counting loops of 10^7 on locals, on the variables of an instance (self) and
// on globals, a string built from 10^5 pieces, an array of 10^6 filled and summed, struct members
// read and written in a loop, a struct's method called 10^6 times, and a with statement over
// 1,000 instances run 1,000 times. Our programs are assembled with the builder the way a compiler
// of the language writes them. After the runs the ratio of each pair is printed, by wall time and
// by the thread's CPU time.
//
// Instances are the interpreter's test stand-in (tests/support/InstanceTable): plain objects of
// the instance kind with their member maps, which is what the variable accesses touch.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <lua.hpp>
#include <map>
#include <string>
#include <vector>

#include "BenchSamples.h"
#include "InstanceTable.h"
#include "VmShapes.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/values/GC.h"
#include "foundation/values/ObjectBase.h"
#include "foundation/values/ObjectContainer.h"
#include "foundation/values/ObjectHooks.h"
#include "foundation/values/RValue.h"
#include "foundation/values/RefString.h"
#include "kvb/GameBuilder.h"
#include "vm/Bytecode.h"
#include "vm/Code_Main.h"
#include "vm/Code_Variable.h"
#include "vm/Script_Main.h"
#include "vm/VMBreakpoint.h"
#include "vm/VMCall.h"
#include "vm/VMPush.h"
#include "vm/VM_Exec.h"
#include "vm/Variable_BuiltIn.h"

namespace {

using namespace bench_samples;

using namespace vm_shapes;

const bool g_poolsOn = (MemoryManager::Init(), true);


// A loaded game: its file image, string table, scripts and the code record to run.
struct Program {
  std::vector<uint8_t> file;
  std::vector<const char*> strings;
  std::vector<CScript*> scripts;
  CCode* main = nullptr;
};

// Loads the builder's game; its last code entry is the one the benchmark runs.
Program* Load(kvb::GameBuilder& b) {
  auto* p = new Program;
  p->file = b.Build();
  const kvb::Layout& layout = b.LastLayout();
  g_BytecodeVersion = b.header.version;
  Code_Variable_InitTables(0, 0, 0);
  const kvb::ChunkPlace* vari = layout.Find("VARI");
  if (vari) VARI_Load(&p->file[vari->payload], vari->length, p->file.data(), p->file.size());
  const kvb::ChunkPlace* code = layout.Find("CODE");
  Code_Load(&p->file[code->payload], code->length, p->file.data(), p->file.size());
  for (uint32_t at : layout.strings) p->strings.push_back(reinterpret_cast<const char*>(&p->file[at]));
  for (const kvb::Script& s : b.Scripts()) {
    auto* script = new CScript();
    if (!s.empty && s.code >= 0) script->m_pCode = new CCode(s.code, 0);
    p->scripts.push_back(script);
  }
  p->main = new CCode(int32_t(b.Codes().size()) - 1, 0);
  return p;
}

void Activate(Program* p) {
  Script_Main_items = p->scripts.data();
  Script_Main_number = int32_t(p->scripts.size());
  g_pStringTable = p->strings.data();
  g_StringCount = int32_t(p->strings.size());
}

// The world the programs run in: the built-in variables (the argument ones among them), a global
// object, and the instances of one object type. The collector keeps the global object and the
// instances (held as a room holds its instances) and takes what a run leaves behind.
ObjectContainer* g_pInstanceHolder = nullptr;

int32_t WorldRoots(CObjectBase** out, int32_t max) {
  int32_t n = 0;
  if (n < max) out[n++] = g_GlobalObject;
  if (n < max) out[n++] = g_pInstanceHolder;
  return n;
}

struct World {
  InstanceTable table;
  CObjectBase* self;
  std::vector<CObjectBase*> crowd;

  World() {
    Variable_Init();
    g_GlobalObject = CObjectBase::Alloc(64, VALUE_UNSET, OBJECT_KIND_STRUCT);
    const int32_t loner = table.AddObject("o_self");
    const int32_t many = table.AddObject("o_crowd");
    self = table.AddInstance(loner);
    for (int i = 0; i < kWithN; ++i) crowd.push_back(table.AddInstance(many));
    g_pInstanceHolder = new ObjectContainer();
    g_pInstanceHolder->m_Objects.Insert(self, self);
    for (CObjectBase* o : crowd) g_pInstanceHolder->m_Objects.Insert(o, o);
    g_pfnCollectFixedRoots = WorldRoots;
  }
};
World& TheWorld() {
  static World* world = new World;
  return *world;
}

Program* Build(const std::string& name) {
  kvb::GameBuilder b;
  b.AddCode(name, vm_shapes::AddShape(b, name));
  return Load(b);
}

Program* ProgramOf(const std::string& name) {
  static std::map<std::string, Program*> programs;
  Program*& p = programs[name];
  if (!p) p = Build(name);
  return p;
}

// Seconds per iteration of each run of each benchmark (one entry per repetition), wall and CPU
// time of the running thread, for the ratios printed at the end.
std::map<std::string, std::vector<double>>& Times() {
  // Never destroyed: the report reads it while the program's statics go.
  static auto* times = new std::map<std::string, std::vector<double>>;
  return *times;
}
std::map<std::string, std::vector<double>>& CpuTimes() {
  static auto* times = new std::map<std::string, std::vector<double>>;
  return *times;
}

const char* const kShapes[] = {"fib",     "fib_local", "loop_local", "loop_self", "loop_global",
                               "concat",  "array",     "members",    "method",    "with"};

// The median of each side's runs (--benchmark_repetitions gives several) and their ratio.
struct RatioReport {
  ~RatioReport() {
    for (const char* n : kShapes) {
      const auto ours = Times().find(std::string(n) + "/kvl"), lua = Times().find(std::string(n) + "/lua");
      if (ours == Times().end() || lua == Times().end()) continue;
      const double k = Median(ours->second), l = Median(lua->second);
      const double kc = Median(CpuTimes()[std::string(n) + "/kvl"]), lc = Median(CpuTimes()[std::string(n) + "/lua"]);
      printf("%-12s wall: kvl %9.3f ms  lua %9.3f ms  kvl/lua %.2f | cpu: kvl %9.3f ms  lua %9.3f ms  kvl/lua %.2f"
             "  (median of %zu runs)\n",
             n, k * 1e3, l * 1e3, k / l, kc * 1e3, lc * 1e3, kc / lc, ours->second.size());
    }
  }
} g_report;

template <class F>
void Timed(benchmark::State& state, const std::string& name, F run) {
  double total = 0, cpu = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = ThreadCpuSeconds();
    run();
    cpu += ThreadCpuSeconds() - cpuStart;
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  if (state.iterations() > 0) {
    Times()[name].push_back(total / double(state.iterations()));
    CpuTimes()[name].push_back(cpu / double(state.iterations()));
  }
}

// The struct the member and method shapes run on: n, x, y at 0, and with `method` the method
// `add` (script 0).
RValue NewShapeStruct(bool method) {
  RValue st;
  RValue_NewStruct(&st);
  for (const char* member : {"n", "x", "y"})
    *st.pObj->FindOrAllocSlot(Code_Variable_Find(member)) = RValue{{.val = 0.0}, 0, VALUE_REAL};
  if (method) {
    RValue add;
    VM_MakeMethod(&add, SCRIPT_BASE + 0);
    *st.pObj->FindOrAllocSlot(Code_Variable_Find("add")) = add;
  }
  return st;
}

double RunOurs(const std::string& name) {
  World& world = TheWorld();
  Program* p = ProgramOf(name);
  Activate(p);
  RValue result{{.val = 0.0}, 0, VALUE_REAL};
  RValue arg{{.val = 0.0}, 0, VALUE_REAL};
  if (name == "members" || name == "method") arg = NewShapeStruct(name == "method");
  if (name == "with")
    for (CObjectBase* o : world.crowd) *o->FindOrAllocSlot(Code_Variable_Find("n")) = RValue{{.val = 0.0}, 0, VALUE_REAL};
  VM_Execute(p->main, world.self, world.self, &result, nullptr, 1, &arg);
  const double value = result.kind == VALUE_STRING ? double(result.pRefString->m_Length) : result.val;
  RValue_Free(&result);
  RValue_Free(&arg);
  // What the run left (the array's block, the struct) is collected as at a game's frame end,
  // inside the timed run as Lua's collector works inside its own.
  GC_CollectAll();
  return value;
}

void BM_Kvl(benchmark::State& state, const char* name) {
  double value = 0;
  Timed(state, std::string(name) + "/kvl", [&] { value = RunOurs(name); });
  if (value != Expected(name)) state.SkipWithError("wrong result");
}

void BM_Lua(benchmark::State& state, const char* name) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  luaL_loadstring(L, LuaSources().at(name).c_str());
  const int chunk = luaL_ref(L, LUA_REGISTRYINDEX);
  double value = 0;
  Timed(state, std::string(name) + "/lua", [&] {
    lua_rawgeti(L, LUA_REGISTRYINDEX, chunk);
    lua_call(L, 0, 1);
    value = lua_tonumber(L, -1);
    lua_pop(L, 1);
  });
  if (value != Expected(name)) state.SkipWithError("wrong result");
  lua_close(L);
}

// A fixed number of iterations, so that each run of a benchmark is one repetition of the command
// line (--benchmark_repetitions=5 gives the five runs whose median the report takes).
const bool g_registered = [] {
  for (const char* n : kShapes) {
    const int iterations = std::string(n) == "concat" ? 1 : 3;
    benchmark::RegisterBenchmark((std::string(n) + "/kvl").c_str(), BM_Kvl, n)->Unit(benchmark::kMillisecond)->Iterations(iterations);
    benchmark::RegisterBenchmark((std::string(n) + "/lua").c_str(), BM_Lua, n)->Unit(benchmark::kMillisecond)->Iterations(iterations);
  }
  return true;
}();

}  // namespace
