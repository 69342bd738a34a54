// Built-in calls from scripts against Lua 5.4 and LuaJIT's interpreter on the same loops:
// `sum += f(...)` over i < n with i and sum locals, calling cheap built-ins with 1, 2 and 4
// arguments (abs(i), max(i, 1), max(i, 1, 2, 3)) and point_distance(0, 0, i, 1). Lua calls the
// standard library's functions through locals; point_distance is a C function registered with
// Lua 5.4 doing the same single-precision sum; LuaJIT, run as a program, has no such function and
// gets a Lua function of the same sum in double precision (its sum is checked to a millionth).
// LuaJIT runs as `luajit -joff` in a child process whose script times the loop itself (its
// start-up is not counted).
//
//   taskset -c 2 build/bench/bench_vm_builtin_calls --benchmark_repetitions=5
//
// prints, after the runs, each side's median wall and CPU time per call and the ratios.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <lua.hpp>
#include <map>
#include <string>
#include <vector>

#include "BenchSamples.h"
#include "builtins/MathArgs.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/values/RValue.h"
#include "kvb/GameBuilder.h"
#include "vm/Code_Function.h"
#include "vm/Code_Main.h"
#include "vm/Code_Variable.h"
#include "vm/Script_Main.h"
#include "vm/VMBreakpoint.h"
#include "vm/VM_Exec.h"
#include "vm/Variable_BuiltIn.h"

namespace {

using namespace bench_samples;

const bool g_poolsOn = (MemoryManager::Init(), true);
constexpr int kN = 2000000;

struct Shape {
  const char* name;
  const char* function;  // the built-in's name
  const char* ourArgs;   // pushes of arguments, last first (argument 0 on top)
  int argc;
  const char* luaCall;   // the call in Lua, `f` being the local that holds the function
  double (*expected)(int i);
};

const std::string kI = "    pushloc.v i\n";
const Shape kShapes[] = {
    {"abs_1", "abs", "", 1, "f(i)", [](int i) { return double(std::abs(i)); }},
    {"max_2", "max", "    push.i 1\n    conv.i.v\n", 2, "f(i, 1)", [](int i) { return double(std::max(i, 1)); }},
    {"max_4", "max", "    push.i 3\n    conv.i.v\n    push.i 2\n    conv.i.v\n    push.i 1\n    conv.i.v\n", 4,
     "f(i, 1, 2, 3)", [](int i) { return double(std::max(i, 3)); }},
    {"point_distance_4", "point_distance",
     "    push.i 1\n    conv.i.v\n    pushloc.v i\n    push.i 0\n    conv.i.v\n    push.i 0\n    conv.i.v\n", 4,
     "f(0, 0, i, 1)", [](int i) {
       const float dx = float(i), dy = 1.0f;
       return double(std::sqrt(dx * dx + dy * dy));
     }},
};

double Expected(const Shape& s) {
  double sum = 0;
  for (int i = 0; i < kN; ++i) sum += s.expected(i);
  return sum;
}

// ---- Ours ----

struct Program {
  std::vector<uint8_t> file;
  std::map<std::string, CCode*> codes;
};

Program& TheProgram() {
  static Program* p = [] {
    auto* p = new Program;
    VM_Init();
    Variable_Init();
    Code_Variable_InitTables(0, 0, 0);
    math::RegisterFunctions_MathNumbers();
    math::RegisterFunctions_MathGeometry();
    kvb::GameBuilder b;
    std::map<std::string, int> entries;
    for (const Shape& s : kShapes) {
      // point_distance's arguments name i themselves; the others take i as argument 0.
      const std::string args = std::string(s.ourArgs) + (std::string(s.function) == "point_distance" ? "" : kI);
      entries[s.name] = b.AddCode(
          s.name, ".locals 2\n"
                  "    push.i 0\n    conv.i.v\n    pop.v.v local.i\n"
                  "    push.i 0\n    conv.i.v\n    pop.v.v local.sum\n"
                  "top:\n"
                  "    pushloc.v i\n    push.i " + std::to_string(kN) + "\n    cmp.i.v lt\n    bf done\n"
                  "    pushloc.v sum\n" + args + "    call.i " + s.function + " " + std::to_string(s.argc) + "\n"
                  "    add.v.v\n    pop.v.v local.sum\n"
                  "    pushloc.v i\n    push.i 1\n    add.i.v\n    pop.v.v local.i\n"
                  "    b top\n"
                  "done:\n"
                  "    pushloc.v sum\n    ret.v\n");
    }
    p->file = b.Build();
    g_BytecodeVersion = b.header.version;
    auto chunk = [&](const char* tag) { return b.LastLayout().Find(tag); };
    VARI_Load(&p->file[chunk("VARI")->payload], chunk("VARI")->length, p->file.data(), p->file.size());
    Code_Load(&p->file[chunk("CODE")->payload], chunk("CODE")->length, p->file.data(), p->file.size());
    FUNC_Load(&p->file[chunk("FUNC")->payload], chunk("FUNC")->length, p->file.data(), p->file.size());
    for (const auto& [name, entry] : entries) p->codes[name] = new CCode(entry, 0);
    return p;
  }();
  return *p;
}

struct RatioReport {
  ~RatioReport() {
    printf("%-17s %-21s %-21s %-21s %-15s %s\n", "ns a call", "ours wall/cpu", "lua 5.4 wall/cpu", "luajit -joff wall/cpu",
           "ours/lua", "ours/luajit (cpu)");
    for (const Shape& s : kShapes) {
      auto get = [&](const char* side, bool cpu) {
        const auto found = Samples().find(std::string(s.name) + "/" + side);
        return found == Samples().end() ? 0.0 : Median(cpu ? found->second.cpu : found->second.wall) * 1e9 / kN;
      };
      const double ow = get("kvl", false), oc = get("kvl", true), lw = get("lua", false), lc = get("lua", true);
      const double jw = get("luajit", false), jc = get("luajit", true);
      if (oc == 0 || lc == 0) continue;
      printf("%-17s %8.1f / %-10.1f %8.1f / %-10.1f %8.1f / %-10.1f cpu %.2f wall %.2f  %s\n", s.name, ow, oc, lw, lc, jw,
             jc, oc / lc, ow / lw, jc > 0 ? std::to_string(oc / jc).substr(0, 4).c_str() : "-");
    }
  }
} g_report;

template <class F>
void Timed(benchmark::State& state, const std::string& key, F run) {
  double wall = 0, cpu = 0;
  for (auto _ : state) {
    const double w = WallSeconds(), c = ThreadCpuSeconds();
    run();
    cpu += ThreadCpuSeconds() - c;
    wall += WallSeconds() - w;
  }
  Samples()[key].wall.push_back(wall / double(state.iterations()));
  Samples()[key].cpu.push_back(cpu / double(state.iterations()));
}

void BM_Kvl(benchmark::State& state, const Shape* s) {
  CCode* code = TheProgram().codes.at(s->name);
  RValue result{{.val = 0.0}, 0, VALUE_REAL};
  Timed(state, std::string(s->name) + "/kvl",
        [&] { VM_Execute(code, nullptr, nullptr, &result, nullptr, 0, nullptr); });
  if (result.kind != VALUE_REAL || result.val != Expected(*s)) state.SkipWithError("wrong result");
}

// ---- Lua 5.4 ----

int LuaPointDistance(lua_State* L) {
  const float x1 = float(luaL_checknumber(L, 1)), y1 = float(luaL_checknumber(L, 2));
  const float x2 = float(luaL_checknumber(L, 3)), y2 = float(luaL_checknumber(L, 4));
  const float dx = x2 - x1, dy = y2 - y1;
  lua_pushnumber(L, double(std::sqrt(dx * dx + dy * dy)));
  return 1;
}

std::string LuaLoop(const Shape& s) {
  return "local i, sum = 0, 0 while i < " + std::to_string(kN) + " do sum = sum + " + s.luaCall +
         " i = i + 1 end return sum";
}

std::string LuaFunction(const Shape& s) {
  return std::string(s.function) == "point_distance" ? "point_distance" : std::string("math.") + s.function;
}

void BM_Lua(benchmark::State& state, const Shape* s) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  lua_register(L, "point_distance", LuaPointDistance);
  luaL_loadstring(L, ("local f = " + LuaFunction(*s) + " " + LuaLoop(*s)).c_str());
  const int chunk = luaL_ref(L, LUA_REGISTRYINDEX);
  double value = 0;
  Timed(state, std::string(s->name) + "/lua", [&] {
    lua_rawgeti(L, LUA_REGISTRYINDEX, chunk);
    lua_call(L, 0, 1);
    value = lua_tonumber(L, -1);
    lua_pop(L, 1);
  });
  if (value != Expected(*s)) state.SkipWithError("wrong result");
  lua_close(L);
}

// ---- LuaJIT's interpreter, in a child process ----

// The script times its loop with the clocks' own calls through the FFI, and prints the wall
// seconds, the CPU seconds and the sum.
std::string LuaJitScript(const Shape& s) {
  return "local ffi = require('ffi') "
         "ffi.cdef[[typedef struct { long s; long ns; } kv_ts; int clock_gettime(int, kv_ts*);]] "
         "local ts = ffi.new('kv_ts') "
         "local function now(c) ffi.C.clock_gettime(c, ts) return tonumber(ts.s) + tonumber(ts.ns) * 1e-9 end "
         "local function point_distance(x1, y1, x2, y2) local dx, dy = x2 - x1, y2 - y1 "
         "return math.sqrt(dx * dx + dy * dy) end "
         "local function run() local f = " + LuaFunction(s) + " " + LuaLoop(s) + " end "
         "local w, c = now(1), now(3) local sum = run() local w2, c2 = now(1), now(3) "
         "io.write(string.format('%.9f %.9f %.17g', w2 - w, c2 - c, sum))";
}

void BM_LuaJit(benchmark::State& state, const Shape* s) {
  const std::string command = "luajit -joff -e \"" + LuaJitScript(*s) + "\" 2>&1";
  Sample& sample = Samples()[std::string(s->name) + "/luajit"];
  double wallSum = 0, cpuSum = 0, value = 0;
  for (auto _ : state) {
    FILE* out = popen(command.c_str(), "r");
    double w = 0, c = 0;
    if (!out || fscanf(out, "%lf %lf %lf", &w, &c, &value) != 3) {
      if (out) pclose(out);
      state.SkipWithError("luajit did not run (is the luajit package installed?)");
      return;
    }
    pclose(out);
    wallSum += w;
    cpuSum += c;
    state.SetIterationTime(w);
  }
  const double expected = Expected(*s);
  if (std::string(s->function) == "point_distance" ? std::fabs(value - expected) > 1e-6 * expected : value != expected)
    state.SkipWithError("wrong result");
  sample.wall.push_back(wallSum / double(state.iterations()));
  sample.cpu.push_back(cpuSum / double(state.iterations()));
}

const bool g_registered = [] {
  for (const Shape& s : kShapes) {
    const std::string n = s.name;
    benchmark::RegisterBenchmark((n + "/kvl").c_str(), BM_Kvl, &s)->Unit(benchmark::kMillisecond)->Iterations(2);
    benchmark::RegisterBenchmark((n + "/lua").c_str(), BM_Lua, &s)->Unit(benchmark::kMillisecond)->Iterations(2);
    benchmark::RegisterBenchmark((n + "/luajit").c_str(), BM_LuaJit, &s)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->UseManualTime();
  }
  return true;
}();

}  // namespace
