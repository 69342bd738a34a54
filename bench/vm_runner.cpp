// The interpreter's shapes (VmShapes.h) and loops of built-in calls as games run by the runner
// executable, against Lua 5.4 running the same algorithm in this process and against LuaJIT's
// interpreter (`luajit -joff`, spawned as the runner is). Each shape is a game whose object's
// Create event calls the shape a number of times (Repeats) and shows its last result, Lua running
// the shape as many times; the same game with an empty shape is the baseline whose run (start-up,
// one frame, exit) is taken off each shape's:
//
//   net = runner(shape) - runner(empty), by wall time and by the runner's CPU time (its
//   threads', the collector's included), and net / Lua for each; and the time the game's own
//   timer (get_timer) saw the runs take, free of the start-up's noise, against Lua's wall time.
//
// The empty game runs just before each run of a shape and the shape's net is taken off its own
// empty runs: a machine whose load drifts over the minutes the benchmark takes would otherwise
// put the drift into the shapes that run late. "outside" is the net wall time the game's timer
// (a wall clock too) did not see: what the runner spends on the shape beyond its Create event
// (the frame's collection, the exit, the code's preparation), near 0 when the runner adds
// nothing.
//
//   build/bench/bench_vm_runner --benchmark_repetitions=5
//
// LuaJIT runs a script doing the shape's runs and printing its result and the time its own clock
// saw them take; a script doing nothing runs just before it and is taken off it the same way
// (net = luajit(shape) - luajit(empty)), so that both sides pay their own start-up and nothing
// else. The second table puts our net wall and CPU times and our in-game time beside LuaJIT's
// net and in-script times.
//
// prints the medians and ratios after the runs. Pin it (taskset) to measure one core: the runner
// inherits the affinity, so its collector thread then shares the core with the game.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <lua.hpp>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "BenchProcess.h"
#include "BenchSamples.h"
#include "VmShapes.h"
#include "kvb/GameBuilder.h"
#include "support/RunnerRun.h"

namespace {

using namespace bench_samples;
using bench_process::Folder;

using namespace vm_shapes;

constexpr int kCallsN = 10000000;  // iterations of the built-in call loops

// Loops of built-in calls: sum += f(...) for i < n, as bench_vm_builtin_calls has them.
struct CallShape {
  const char* name;
  const char* args;  // our pushes, last argument first
  const char* call;  // our call instruction
  const char* lua;   // the call in Lua, f the local holding the function
  const char* luaFunction;
};
const CallShape kCallShapes[] = {
    {"call_abs_1", "    pushloc.v i\n", "call.i abs 1", "f(i)", "math.abs"},
    {"call_max_2", "    push.i 1\n    conv.i.v\n    pushloc.v i\n", "call.i max 2", "f(i, 1)", "math.max"},
    {"call_max_4", "    push.i 3\n    conv.i.v\n    push.i 2\n    conv.i.v\n    push.i 1\n    conv.i.v\n    pushloc.v i\n",
     "call.i max 4", "f(i, 1, 2, 3)", "math.max"},
    {"call_point_distance_4",
     "    push.i 1\n    conv.i.v\n    pushloc.v i\n    push.i 0\n    conv.i.v\n    push.i 0\n    conv.i.v\n",
     "call.i point_distance 4", "f(0, 0, i, 1)", "point_distance"},
};

const CallShape* FindCallShape(const std::string& name) {
  for (const CallShape& c : kCallShapes)
    if (name == c.name) return &c;
  return nullptr;
}

std::string CallLoop(const CallShape& c) {
  return ".locals 2\n"
         "    push.i 0\n    conv.i.v\n    pop.v.v local.i\n"
         "    push.i 0\n    conv.i.v\n    pop.v.v local.sum\n"
         "top:\n"
         "    pushloc.v i\n    push.i " + std::to_string(kCallsN) + "\n    cmp.i.v lt\n    bf done\n"
         "    pushloc.v sum\n" + c.args + "    " + c.call + "\n"
         "    add.v.v\n    pop.v.v local.sum\n"
         "    pushloc.v i\n    push.i 1\n    add.i.v\n    pop.v.v local.i\n"
         "    b top\n"
         "done:\n"
         "    pushloc.v sum\n    ret.v\n";
}

int LuaPointDistance(lua_State* L) {
  const float x1 = float(luaL_checknumber(L, 1)), y1 = float(luaL_checknumber(L, 2));
  const float x2 = float(luaL_checknumber(L, 3)), y2 = float(luaL_checknumber(L, 4));
  const float dx = x2 - x1, dy = y2 - y1;
  lua_pushnumber(L, double(std::sqrt(dx * dx + dy * dy)));
  return 1;
}

std::string LuaSource(const std::string& name) {
  if (const CallShape* c = FindCallShape(name))
    return std::string("local f = ") + c->luaFunction + " local i, sum = 0, 0 while i < " + std::to_string(kCallsN) +
           " do sum = sum + " + c->lua + " i = i + 1 end return sum";
  return LuaSources().at(name);
}

// ---- The games ----

// Runs of each shape in one game (and in one Lua sample): enough that the shape, not the
// runner's start-up, makes most of the game's time.
int Repeats(const std::string& name) {
  static const std::map<std::string, int> repeats = {
      {"fib", 40},      {"fib_local", 40}, {"loop_local", 4}, {"loop_self", 2}, {"loop_global", 2},
      {"concat", 1},    {"array", 30},     {"members", 20},   {"method", 20},   {"with", 30},
      {"call_abs_1", 2}, {"call_max_2", 2}, {"call_max_4", 2}, {"call_point_distance_4", 2}};
  const auto found = repeats.find(name);
  return found == repeats.end() ? 1 : found->second;
}

// Object 0 runs the shape in its Create event; object 1 is the crowd the with shape visits
// (1,000 instances with n = 0, placed before the runner's instance so that they exist when its
// Create event runs). The struct of the member and method shapes is made in the event.
void WriteGame(const std::string& name, const std::string& folder) {
  kvb::GameBuilder b;
  b.header.debugDisabled = 1;
  b.header.displayName = "vm_" + name;
  std::string main;
  if (name == "empty") main = "    push.i 0\n    conv.i.v\n    ret.v\n";
  else if (const CallShape* c = FindCallShape(name)) main = CallLoop(*c);
  else main = AddShape(b, name);
  const int32_t mainScript = int32_t(b.Scripts().size());
  b.AddScriptSource("shape", main, {.args = 1});
  // Repeats(name) runs of the shape, each on its own argument; the last result is shown.
  std::string create = ".locals 4\n    call.i get_timer 0\n    pop.v.v local.t0\n"
                       "    push.i 0\n    conv.i.v\n    pop.v.v local.r\n"
                       "    push.i 0\n    conv.i.v\n    pop.v.v local.result\n"
                       "top:\n    pushloc.v r\n    push.i " + std::to_string(Repeats(name)) + "\n    cmp.i.v lt\n    bf done\n";
  if (name == "members" || name == "method") {
    create += "    call.i @@NewKVLObject@@ 0\n    pop.v.v local.st\n";
    for (const char* member : {"n", "x", "y"})
      create += std::string("    push.i 0\n    conv.i.v\n    pushloc.v st\n    pop.v.v stack.") + member + "\n";
    if (name == "method")
      create += "    push.i 100000\n    conv.i.v\n    pushloc.v st\n    call.i method 2\n"
                "    pushloc.v st\n    pop.v.v stack.add\n";
    create += "    pushloc.v st\n";
  } else {
    create += "    push.i 0\n    conv.i.v\n";
  }
  create += "    call.i $" + std::to_string(100000 + mainScript) + " 1\n    pop.v.v local.result\n"
            "    pushloc.v r\n    push.i 1\n    add.i.v\n    pop.v.v local.r\n    b top\n"
            "done:\n    pushloc.v result\n";
  if (name == "concat") create += "    call.i string_length 1\n";
  // Then the runs' time as the game's own timer saw it (microseconds).
  create += "    call.i show_debug_message 1\n    popz.v\n"
            "    push.s \"vm_shape_us \"\n    call.i get_timer 0\n    pushloc.v t0\n    sub.v.v\n"
            "    call.i string 1\n    add.v.s\n    call.i show_debug_message 1\n    popz.v\n    exit\n";
  const int createCode = b.AddCode("kvl_Object_o_runner_Create_0", create);
  const int crowdCode = b.AddCode("kvl_Object_o_crowd_Create_0", "    push.i 0\n    conv.i.v\n    pop.v.v self.n\n    exit\n");
  kvb::ObjectRecord runner;
  runner.name = "o_runner";
  runner.events = {{0, 0, createCode}};
  kvb::ObjectRecord crowd;
  crowd.name = "o_crowd";
  crowd.events = {{0, 0, crowdCode}};
  b.objects = {runner, crowd};
  kvb::RoomRecord room;
  room.name = "rm_shape";
  for (int i = 0; i < kWithN; ++i) {
    kvb::RoomInstance one;
    one.object = 1;
    one.id = 100001 + i;
    room.instances.push_back(one);
  }
  kvb::RoomInstance self;
  self.object = 0;
  self.id = 100001 + kWithN;
  room.instances.push_back(self);
  b.rooms = {room};
  b.header.roomOrder = {0};
  b.header.lastInstanceId = 100001 + kWithN;
  b.WriteBundle(folder);
}

// What the game's Create event shows when the shape is right.
double ExpectedShown(const std::string& name) {
  if (name == "empty") return 0;
  if (const CallShape* c = FindCallShape(name)) {
    double sum = 0;
    for (int i = 0; i < kCallsN; ++i) {
      const std::string n = c->name;
      if (n == "call_abs_1") sum += i;
      else if (n == "call_max_2") sum += std::max(i, 1);
      else if (n == "call_max_4") sum += std::max(i, 3);
      else {
        const float dx = float(i), dy = 1.0f;
        sum += double(std::sqrt(dx * dx + dy * dy));
      }
    }
    return sum;
  }
  // The crowd's instances live on from one run of the with shape to the next.
  if (name == "with") return double(kWithN) * Repeats(name);
  return Expected(name);
}

struct Run {
  double wall = 0, cpu = 0;
  double inGame = 0;  // seconds the shape's runs took by the game's timer
  std::string output;
  bool ok = false;
};

bool Near(double shown, double expected) {
  return std::fabs(shown - expected) <= 1e-6 * std::max(1.0, std::fabs(expected));
}

Run RunGame(const std::string& name) {
  const std::string bundle = Folder() + "/" + name;
  if (!std::filesystem::exists(bundle + "/games/game.ios")) WriteGame(name, bundle);
  RunnerOptions options;
  options.game = BundleGame(bundle);
  options.dataHome = Folder() + "/data";
  options.frames = 1;
  options.seconds = 0;  // waited for without polling: the wall time is the run's own
  const RunnerRun ran = RunRunner(options);
  Run run;
  run.wall = ran.seconds;
  run.cpu = ran.cpu;
  run.output = ran.output;
  std::ofstream(bundle + "/output.txt") << run.output;  // kept with the bundle for profiling
  // The shown result is a line of its own holding the number.
  const double expected = ExpectedShown(name);
  std::istringstream lines(run.output);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("vm_shape_us ", 0) == 0) run.inGame = strtod(line.c_str() + 12, nullptr) * 1e-6;
    char* end = nullptr;
    const double shown = strtod(line.c_str(), &end);
    if (end != line.c_str() && *end == 0 && Near(shown, expected)) run.ok = ran.status == 0;
  }
  return run;
}

// ---- LuaJIT's interpreter, spawned ----

// The script runs the shape's chunk Repeats(name) times as a function, and prints its last
// result and the seconds its own wall clock saw the runs take; the empty one loads the same
// clock and runs nothing. point_distance, which LuaJIT run as a program does not have, is a Lua
// function of the same sum (in double precision, which the check allows for).
std::string LuaJitScript(const std::string& name) {
  std::string script =
      "local ffi = require('ffi')\n"
      "ffi.cdef[[typedef struct { long s; long ns; } kv_ts; int clock_gettime(int, kv_ts*);]]\n"
      "local ts = ffi.new('kv_ts')\n"
      "local function now() ffi.C.clock_gettime(1, ts) return tonumber(ts.s) + tonumber(ts.ns) * 1e-9 end\n";
  if (name == "empty") return script + "local t0 = now() io.write(string.format('0\\nluajit_us %.3f\\n', (now() - t0) * 1e6))\n";
  script += "local function point_distance(x1, y1, x2, y2) local dx, dy = x2 - x1, y2 - y1 "
            "return math.sqrt(dx * dx + dy * dy) end\n"
            "local function shape()\n" + LuaSource(name) + "\nend\n"
            "local t0, result = now(), 0\n"
            "for r = 1, " + std::to_string(Repeats(name)) + " do result = shape() end\n"
            "local t1 = now()\n"
            "io.write(string.format('%.17g\\nluajit_us %.3f\\n', result, (t1 - t0) * 1e6))\n";
  return script;
}

Run RunLuaJit(const std::string& name) {
  const std::string folder = Folder() + "/luajit";
  std::filesystem::create_directories(folder);
  const std::string path = folder + "/" + name + ".lua";
  if (!std::filesystem::exists(path)) std::ofstream(path) << LuaJitScript(name);
  const bench_process::Spawned s = bench_process::Spawn({"luajit", "-joff", path}, folder + "/" + name + ".txt", {});
  Run run;
  if (!s.started) return run;
  run.wall = s.wall;
  run.cpu = s.cpu;
  run.output = s.output;
  const double expected = name == "with" ? double(kWithN) : ExpectedShown(name);
  std::istringstream lines(run.output);
  std::string first, timed;
  std::getline(lines, first);
  std::getline(lines, timed);
  if (timed.rfind("luajit_us ", 0) == 0) run.inGame = strtod(timed.c_str() + 10, nullptr) * 1e-6;
  run.ok = WIFEXITED(s.status) && WEXITSTATUS(s.status) == 0 && !first.empty() && Near(strtod(first.c_str(), nullptr), expected);
  return run;
}

// ---- Samples and the report ----

std::vector<std::string> ShapeNames() {
  std::vector<std::string> names(std::begin(kShapes), std::end(kShapes));
  for (const CallShape& c : kCallShapes) names.push_back(c.name);
  return names;
}

struct RatioReport {
  ~RatioReport() {
    const auto empty = Samples().find("empty/runner");
    if (empty == Samples().end()) return;
    printf("empty game: wall %.1f ms, cpu %.1f ms (median of %zu runs)\n", Median(empty->second.wall) * 1e3,
           Median(empty->second.cpu) * 1e3, empty->second.wall.size());
    printf("%-22s %-26s %-14s %-24s %-36s %s\n", "shape", "runner net wall / cpu", "in game", "lua wall / cpu",
           "net/lua wall  cpu   in game/lua wall", "outside (wall ms)");
    for (const std::string& n : ShapeNames()) {
      const auto ours = Samples().find(n + "/runner"), lua = Samples().find(n + "/lua");
      if (ours == Samples().end() || lua == Samples().end()) continue;
      // The shape's own empty runs, made next to it.
      const auto paired = Samples().find(n + "/empty");
      const Sample& base = paired != Samples().end() && !paired->second.wall.empty() ? paired->second : empty->second;
      const double ow = Median(ours->second.wall) - Median(base.wall), oc = Median(ours->second.cpu) - Median(base.cpu);
      const double lw = Median(lua->second.wall), lc = Median(lua->second.cpu), g = Median(ours->second.inGame);
      printf("%-22s %9.1f / %-9.1f ms   %9.1f ms   %9.1f / %-9.1f ms   %.2f  %.2f   %.2f                  %6.1f\n",
             n.c_str(), ow * 1e3, oc * 1e3, g * 1e3, lw * 1e3, lc * 1e3, ow / lw, oc / lc, g / lw, (ow - g) * 1e3);
    }
    const auto jitEmpty = Samples().find("empty/luajit");
    if (jitEmpty == Samples().end()) return;
    printf("\nagainst luajit -joff (spawned; net of its empty script, median %.1f ms wall, %.1f ms cpu)\n",
           Median(jitEmpty->second.wall) * 1e3, Median(jitEmpty->second.cpu) * 1e3);
    printf("%-22s %-24s %-24s %-12s %-12s %s\n", "shape", "ours net wall / cpu", "luajit net wall / cpu", "ours in game",
           "luajit timed", "ours/luajit: net wall  net cpu  timed");
    for (const std::string& n : ShapeNames()) {
      const auto ours = Samples().find(n + "/runner"), jit = Samples().find(n + "/luajit");
      if (ours == Samples().end() || jit == Samples().end()) continue;
      const auto paired = Samples().find(n + "/empty"), jitPaired = Samples().find(n + "/luajit_empty");
      const Sample& base = paired != Samples().end() && !paired->second.wall.empty() ? paired->second : empty->second;
      const Sample& jitBase =
          jitPaired != Samples().end() && !jitPaired->second.wall.empty() ? jitPaired->second : jitEmpty->second;
      const double ow = Median(ours->second.wall) - Median(base.wall), oc = Median(ours->second.cpu) - Median(base.cpu);
      const double jw = Median(jit->second.wall) - Median(jitBase.wall), jc = Median(jit->second.cpu) - Median(jitBase.cpu);
      const double g = Median(ours->second.inGame), jg = Median(jit->second.inGame);
      printf("%-22s %9.1f / %-9.1f ms  %9.1f / %-9.1f ms  %9.1f ms %9.1f ms                %.2f     %.2f    %.2f\n",
             n.c_str(), ow * 1e3, oc * 1e3, jw * 1e3, jc * 1e3, g * 1e3, jg * 1e3, ow / jw, oc / jc, g / jg);
    }
  }
} g_report;

void BM_Runner(benchmark::State& state, std::string name) {
  Sample& sample = Samples()[name + "/runner"];
  Sample& empty = Samples()[name + "/empty"];
  for (auto _ : state) {
    if (name != "empty") {
      state.PauseTiming();
      const Run before = RunGame("empty");
      if (before.ok) {
        empty.wall.push_back(before.wall);
        empty.cpu.push_back(before.cpu);
      }
      state.ResumeTiming();
    }
    const Run run = RunGame(name);
    if (!run.ok) {
      state.SkipWithError(("the game did not show its result: " + run.output.substr(0, 2000)).c_str());
      return;
    }
    sample.wall.push_back(run.wall);
    sample.cpu.push_back(run.cpu);
    sample.inGame.push_back(run.inGame);
    state.SetIterationTime(run.wall);
  }
}

double ProcessCpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void BM_Lua(benchmark::State& state, std::string name) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  lua_register(L, "point_distance", LuaPointDistance);
  luaL_loadstring(L, LuaSource(name).c_str());
  const int chunk = luaL_ref(L, LUA_REGISTRYINDEX);
  Sample& sample = Samples()[name + "/lua"];
  double value = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const double cpu = ProcessCpuSeconds();
    for (int r = 0; r < Repeats(name); ++r) {
      lua_rawgeti(L, LUA_REGISTRYINDEX, chunk);
      lua_call(L, 0, 1);
      value = lua_tonumber(L, -1);
      lua_pop(L, 1);
    }
    sample.cpu.push_back(ProcessCpuSeconds() - cpu);
    sample.wall.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  const double expected = name == "with" ? double(kWithN) : ExpectedShown(name);
  if (std::fabs(value - expected) > 1e-6 * std::max(1.0, std::fabs(value))) state.SkipWithError("wrong result");
  lua_close(L);
}

// luajit -joff on the shape's script, each run just after a run of the empty script.
void BM_LuaJit(benchmark::State& state, std::string name) {
  Sample& sample = Samples()[name + "/luajit"];
  Sample& empty = Samples()[name + "/luajit_empty"];
  for (auto _ : state) {
    if (name != "empty") {
      const Run before = RunLuaJit("empty");
      if (before.ok) {
        empty.wall.push_back(before.wall);
        empty.cpu.push_back(before.cpu);
      }
    }
    const Run run = RunLuaJit(name);
    if (!run.ok) {
      state.SkipWithError(("luajit -joff did not show the result (is the luajit package installed?): " +
                           run.output.substr(0, 2000)).c_str());
      return;
    }
    sample.wall.push_back(run.wall);
    sample.cpu.push_back(run.cpu);
    sample.inGame.push_back(run.inGame);
    state.SetIterationTime(run.wall);
  }
}

const bool g_registered = [] {
  benchmark::RegisterBenchmark("empty/runner", BM_Runner, std::string("empty"))
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1)
      ->UseManualTime();
  benchmark::RegisterBenchmark("empty/luajit", BM_LuaJit, std::string("empty"))
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1)
      ->UseManualTime();
  for (const std::string& n : ShapeNames()) {
    benchmark::RegisterBenchmark((n + "/runner").c_str(), BM_Runner, n)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->UseManualTime();
    benchmark::RegisterBenchmark((n + "/lua").c_str(), BM_Lua, n)->Unit(benchmark::kMillisecond)->Iterations(1);
    benchmark::RegisterBenchmark((n + "/luajit").c_str(), BM_LuaJit, n)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->UseManualTime();
  }
  return true;
}();

}  // namespace
