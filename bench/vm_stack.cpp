// Deep script recursion against a loop of the same calls: down(n) calls itself n times, while the
// baseline calls a script n times from a loop, one level deep. Each of the recursion's levels
// stays entered until the bottom, so its VM stack block grows to hold them all (about 150 bytes a
// level) and moves each time it grows; the loop never leaves its first page. With the block
// growing geometrically the ratio stays flat from 10^5 to 10^6 levels.
//
//   taskset -c 2 build/bench/bench_vm_stack --benchmark_repetitions=5
//
// prints, after the runs, the median wall and CPU time of each side and their ratio per depth.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "BenchSamples.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/values/RValue.h"
#include "kvb/GameBuilder.h"
#include "vm/Code_Main.h"
#include "vm/Code_Variable.h"
#include "vm/Script_Main.h"
#include "vm/VMBreakpoint.h"
#include "vm/VM_Exec.h"
#include "vm/Variable_BuiltIn.h"

namespace {

using namespace bench_samples;

const bool g_poolsOn = (MemoryManager::Init(), true);

// down(n): n <= 0 ? 0 : 1 + down(n - 1). The loop's leaf(n) does the same test and the same
// addition on its argument but calls nothing.
const char* const kDown =
    "    push.v arg.argument0\n    push.i 0\n    cmp.i.v le\n    bf deeper\n"
    "    push.i 0\n    conv.i.v\n    ret.v\n"
    "deeper:\n"
    "    push.v arg.argument0\n    push.i 1\n    sub.i.v\n    call.i $100000 1\n"
    "    push.i 1\n    add.i.v\n    ret.v\n";
const char* const kLeaf =
    "    push.v arg.argument0\n    push.i 0\n    cmp.i.v le\n    bf deeper\n"
    "    push.i 0\n    conv.i.v\n    ret.v\n"
    "deeper:\n"
    "    push.i 0\n    push.i 1\n    add.i.i\n    conv.i.v\n    ret.v\n";

struct Program {
  std::vector<uint8_t> file;
  CCode* down = nullptr;  // down(argument0)
  CCode* loop = nullptr;  // calls leaf(1) argument0 times, counting the results
};

Program& TheProgram() {
  static Program* p = [] {
    auto* p = new Program;
    VM_Init();
    Variable_Init();
    Code_Variable_InitTables(0, 0, 0);
    kvb::GameBuilder b;
    b.AddScriptSource("down", kDown, {.args = 1});
    b.AddScriptSource("leaf", kLeaf, {.args = 1});
    const int down = b.AddCode("run_down", "push.v arg.argument0\ncall.i $100000 1\nret.v\n");
    const int loop = b.AddCode("run_loop",
                               ".locals 2\n"
                               "    push.i 0\n    conv.i.v\n    pop.v.v local.i\n"
                               "    push.i 0\n    conv.i.v\n    pop.v.v local.sum\n"
                               "top:\n"
                               "    pushloc.v i\n    push.v arg.argument0\n    cmp.v.v lt\n    bf done\n"
                               "    pushloc.v sum\n    push.i 1\n    conv.i.v\n    call.i $100001 1\n"
                               "    add.v.v\n    pop.v.v local.sum\n"
                               "    pushloc.v i\n    push.i 1\n    add.i.v\n    pop.v.v local.i\n"
                               "    b top\n"
                               "done:\n"
                               "    pushloc.v sum\n    ret.v\n");
    p->file = b.Build();
    g_BytecodeVersion = b.header.version;
    auto chunk = [&](const char* tag) { return b.LastLayout().Find(tag); };
    VARI_Load(&p->file[chunk("VARI")->payload], chunk("VARI")->length, p->file.data(), p->file.size());
    Code_Load(&p->file[chunk("CODE")->payload], chunk("CODE")->length, p->file.data(), p->file.size());
    Script_Init();
    Script_Load(&p->file[chunk("SCPT")->payload], chunk("SCPT")->length, p->file.data(), p->file.size());
    for (int32_t i = 0; i < Script_Main_number; ++i)
      if (CScript* script = Script_Main_items[i]) script->Link();
    p->down = new CCode(down, 0);
    p->loop = new CCode(loop, 0);
    return p;
  }();
  return *p;
}

struct RatioReport {
  ~RatioReport() {
    for (const char* depth : {"100000", "1000000"}) {
      const auto deep = Samples().find(std::string("recursion/") + depth);
      const auto flat = Samples().find(std::string("loop/") + depth);
      if (deep == Samples().end() || flat == Samples().end()) continue;
      const double dw = Median(deep->second.wall), fw = Median(flat->second.wall);
      const double dc = Median(deep->second.cpu), fc = Median(flat->second.cpu);
      printf("depth %-8s recursion wall %8.2f ms cpu %8.2f ms | loop wall %8.2f ms cpu %8.2f ms | ratio wall %.2f cpu %.2f"
             "  (median of %zu runs)\n",
             depth, dw * 1e3, dc * 1e3, fw * 1e3, fc * 1e3, dw / fw, dc / fc, deep->second.wall.size());
    }
  }
} g_report;

void Run(benchmark::State& state, bool recursion) {
  Program& p = TheProgram();
  const int64_t n = state.range(0);
  RValue arg{{.val = double(n)}, 0, VALUE_REAL};
  RValue result{{.val = 0.0}, 0, VALUE_REAL};
  Sample& sample = Samples()[std::string(recursion ? "recursion/" : "loop/") + std::to_string(n)];
  double wall = 0, cpu = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = ThreadCpuSeconds();
    VM_Execute(recursion ? p.down : p.loop, nullptr, nullptr, &result, nullptr, 1, &arg);
    cpu += ThreadCpuSeconds() - cpuStart;
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  if (result.kind != VALUE_REAL || result.val != double(n)) state.SkipWithError("wrong result");
  sample.wall.push_back(wall / double(state.iterations()));
  sample.cpu.push_back(cpu / double(state.iterations()));
  state.counters["time/call"] =
      benchmark::Counter(double(state.iterations()) * double(n), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Recursion(benchmark::State& state) { Run(state, true); }
void BM_LoopOfCalls(benchmark::State& state) { Run(state, false); }
BENCHMARK(BM_Recursion)->Arg(100000)->Arg(1000000)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoopOfCalls)->Arg(100000)->Arg(1000000)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
