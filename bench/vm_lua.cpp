// The interpreter against Lua 5.4 on the same three algorithms, in the same run: recursive
// fib(27), a counting loop of 10^7 iterations with arithmetic on locals, and a string built from
// 10^5 pieces by repeated concatenation. Our programs are assembled with the builder the way a
// compiler of the language would write them (locals in the locals object, arguments read through
// the argument scope). After the runs the time ratio of each pair is printed.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <lua.hpp>
#include <map>
#include <string>
#include <vector>

#include "foundation/memory/MemoryManager.h"
#include "foundation/values/RValue.h"
#include "foundation/values/RefString.h"
#include "kvb/GameBuilder.h"
#include "vm/Code_Main.h"
#include "vm/Code_Variable.h"
#include "vm/Script_Main.h"
#include "vm/VMBreakpoint.h"
#include "vm/VMPush.h"
#include "vm/VM_Exec.h"
#include "vm/Variable_BuiltIn.h"

namespace {

const bool g_poolsOn = (MemoryManager::Init(), true);

constexpr int kFibN = 27;
constexpr int kLoopN = 10000000;
constexpr int kPieces = 100000;

// A loaded game: its file image, string table, scripts and the code records to run.
struct Program {
  std::vector<uint8_t> file;
  std::vector<const char*> strings;
  std::vector<CScript*> scripts;
  CCode* main = nullptr;
};


Program* Load(kvb::GameBuilder& b, int mainEntry) {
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
  p->main = new CCode(mainEntry, 0);
  return p;
}

void Activate(Program* p) {
  Script_Main_items = p->scripts.data();
  Script_Main_number = int32_t(p->scripts.size());
  g_pStringTable = p->strings.data();
  g_StringCount = int32_t(p->strings.size());
}

Program* Fib() {
  static Program* p = [] {
    Variable_Init();  // the built-in variables as the runner registers them, the argument ones among them
    kvb::GameBuilder b;
    b.AddScriptSource("fib",
                      "    push.v arg.argument0\n"
                      "    push.i 2\n"
                      "    cmp.i.v lt\n"
                      "    bf recurse\n"
                      "    push.v arg.argument0\n"
                      "    ret.v\n"
                      "recurse:\n"
                      "    push.v arg.argument0\n"
                      "    push.i 1\n"
                      "    sub.i.v\n"
                      "    call.i $100000 1\n"
                      "    push.v arg.argument0\n"
                      "    push.i 2\n"
                      "    sub.i.v\n"
                      "    call.i $100000 1\n"
                      "    add.v.v\n"
                      "    ret.v\n",
                      {.args = 1});
    const int main = b.AddCode("main", "push.i " + std::to_string(kFibN) + "\nconv.i.v\ncall.i $100000 1\nret.v");
    return Load(b, main);
  }();
  return p;
}

Program* Loop() {
  static Program* p = [] {
    kvb::GameBuilder b;
    const int main = b.AddCode("loop",
                               ".locals 2\n"
                               "    push.i 0\n"
                               "    conv.i.v\n"
                               "    pop.v.v local.i\n"
                               "    push.i 0\n"
                               "    conv.i.v\n"
                               "    pop.v.v local.sum\n"
                               "top:\n"
                               "    pushloc.v i\n"
                               "    push.i " + std::to_string(kLoopN) + "\n"
                               "    cmp.i.v lt\n"
                               "    bf done\n"
                               "    pushloc.v sum\n"
                               "    pushloc.v i\n"
                               "    push.i 2\n"
                               "    mul.i.v\n"
                               "    add.v.v\n"
                               "    pop.v.v local.sum\n"
                               "    pushloc.v i\n"
                               "    push.i 1\n"
                               "    add.i.v\n"
                               "    pop.v.v local.i\n"
                               "    b top\n"
                               "done:\n"
                               "    pushloc.v sum\n"
                               "    ret.v\n");
    return Load(b, main);
  }();
  return p;
}

Program* Concat() {
  static Program* p = [] {
    kvb::GameBuilder b;
    const int main = b.AddCode("build",
                               ".locals 2\n"
                               "    push.s \"\"\n"
                               "    pop.v.s local.s\n"
                               "    push.i 0\n"
                               "    conv.i.v\n"
                               "    pop.v.v local.i\n"
                               "top:\n"
                               "    pushloc.v i\n"
                               "    push.i " + std::to_string(kPieces) + "\n"
                               "    cmp.i.v lt\n"
                               "    bf done\n"
                               "    pushloc.v s\n"
                               "    push.s \"x\"\n"
                               "    add.s.v\n"
                               "    pop.v.v local.s\n"
                               "    pushloc.v i\n"
                               "    push.i 1\n"
                               "    add.i.v\n"
                               "    pop.v.v local.i\n"
                               "    b top\n"
                               "done:\n"
                               "    pushloc.v s\n"
                               "    ret.v\n");
    return Load(b, main);
  }();
  return p;
}

// Seconds per iteration of each benchmark, for the ratios printed at the end.
std::map<std::string, double>& Times() {
  static std::map<std::string, double> times;
  return times;
}

struct RatioReport {
  ~RatioReport() {
    const char* names[] = {"fib", "loop", "concat"};
    for (const char* n : names) {
      const auto ours = Times().find(std::string(n) + "/kvl"), lua = Times().find(std::string(n) + "/lua");
      if (ours != Times().end() && lua != Times().end())
        printf("%-7s kvl %9.3f ms  lua %9.3f ms  kvl/lua %.2f\n", n, ours->second * 1e3, lua->second * 1e3,
               ours->second / lua->second);
    }
  }
} g_report;

template <class F>
void Timed(benchmark::State& state, const std::string& name, F run) {
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    run();
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  if (state.iterations() > 0) Times()[name] = total / double(state.iterations());
}

double RunOurs(Program* p) {
  Activate(p);
  RValue result{{.val = 0.0}, 0, VALUE_REAL};
  VM_Execute(p->main, nullptr, nullptr, &result, nullptr, 0, nullptr);
  double value = result.kind == VALUE_STRING ? double(result.pRefString->m_Length) : result.val;
  RValue_Free(&result);
  return value;
}

void BM_Fib_Kvl(benchmark::State& state) {
  Program* p = Fib();
  double value = 0;
  Timed(state, "fib/kvl", [&] { value = RunOurs(p); });
  if (value != 196418) state.SkipWithError("wrong fib");
}
BENCHMARK(BM_Fib_Kvl)->Unit(benchmark::kMillisecond);

// Runs a chunk that returns one number.
double RunLua(lua_State* L, int chunk) {
  lua_rawgeti(L, LUA_REGISTRYINDEX, chunk);
  lua_call(L, 0, 1);
  const double value = lua_tonumber(L, -1);
  lua_pop(L, 1);
  return value;
}

template <class Check>
void LuaBench(benchmark::State& state, const char* name, const std::string& source, Check check) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  luaL_loadstring(L, source.c_str());
  const int chunk = luaL_ref(L, LUA_REGISTRYINDEX);
  double value = 0;
  Timed(state, name, [&] { value = RunLua(L, chunk); });
  if (!check(value)) state.SkipWithError("wrong result");
  lua_close(L);
}

void BM_Fib_Lua(benchmark::State& state) {
  LuaBench(state, "fib/lua",
           "local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end return fib(" +
               std::to_string(kFibN) + ")",
           [](double v) { return v == 196418; });
}
BENCHMARK(BM_Fib_Lua)->Unit(benchmark::kMillisecond);

void BM_Loop_Kvl(benchmark::State& state) {
  Program* p = Loop();
  double value = 0;
  Timed(state, "loop/kvl", [&] { value = RunOurs(p); });
  if (value != double(kLoopN) * double(kLoopN - 1)) state.SkipWithError("wrong sum");
}
BENCHMARK(BM_Loop_Kvl)->Unit(benchmark::kMillisecond);

void BM_Loop_Lua(benchmark::State& state) {
  LuaBench(state, "loop/lua",
           "local i, sum = 0, 0 while i < " + std::to_string(kLoopN) + " do sum = sum + i * 2 i = i + 1 end return sum",
           [](double v) { return v == double(kLoopN) * double(kLoopN - 1); });
}
BENCHMARK(BM_Loop_Lua)->Unit(benchmark::kMillisecond);

void BM_Concat_Kvl(benchmark::State& state) {
  Program* p = Concat();
  double value = 0;
  Timed(state, "concat/kvl", [&] { value = RunOurs(p); });
  if (value != kPieces) state.SkipWithError("wrong length");
}
BENCHMARK(BM_Concat_Kvl)->Unit(benchmark::kMillisecond);

void BM_Concat_Lua(benchmark::State& state) {
  LuaBench(state, "concat/lua",
           "local s, i = '', 0 while i < " + std::to_string(kPieces) + " do s = s .. 'x' i = i + 1 end return #s",
           [](double v) { return v == kPieces; });
}
BENCHMARK(BM_Concat_Lua)->Unit(benchmark::kMillisecond);

}  // namespace
