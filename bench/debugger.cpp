// The profiler's cost around a cheap built-in (markers on against off, in one run) and the
// game-data packet of 10^4 code blocks against a memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "debug/DebugLink.h"
#include "debug/DebugWire.h"
#include "debug/Profiler.h"
#include "vm/Code_Main.h"

namespace {

// Stands in for a cheap built-in such as abs().
[[gnu::noinline]] double CheapBuiltin(double x) { return std::fabs(x); }

void BM_BuiltinProfilingOff(benchmark::State& state) {
  double sum = 0;
  for (auto _ : state) {
    for (int i = 0; i < 1000000; ++i) sum += CheapBuiltin(double(i));
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * 1000000);
}
BENCHMARK(BM_BuiltinProfilingOff)->Unit(benchmark::kMillisecond);

void BM_BuiltinProfilingOn(benchmark::State& state) {
  g_Profiler.Init(nullptr, 0);
  g_Profiler.SetEnabled(true);
  double sum = 0;
  for (auto _ : state) {
    g_Profiler.StartFrame();
    for (int i = 0; i < 1000000; ++i) {
      g_Profiler.Push(kProfileBuiltin, 7);
      sum += CheapBuiltin(double(i));
      g_Profiler.Pop();
    }
    g_Profiler.EndFrame();
    benchmark::DoNotOptimize(sum);
  }
  g_Profiler.Free();
  state.SetItemsProcessed(state.iterations() * 1000000);
}
BENCHMARK(BM_BuiltinProfilingOn)->Unit(benchmark::kMillisecond);

std::vector<std::string>& Names() {
  static std::vector<std::string> names;
  return names;
}

void MakeCodeBlocks() {
  static bool made = false;
  if (made) return;
  made = true;
  for (int i = 0; i < 10000; ++i) Names().push_back("kvl_Script_function_number_" + std::to_string(i));
  for (int i = 0; i < 10000; ++i) {
    CCode* code = new CCode(-1, 0);  // joins the list of all code records
    code->m_Index = i;
    code->m_pName = Names()[size_t(i)].c_str();
  }
}

void BM_GameData10kBlocks(benchmark::State& state) {
  MakeCodeBlocks();
  DebugWriter out;
  for (auto _ : state) {
    out.Clear();
    Debug_WriteGameData(out);
    benchmark::DoNotOptimize(out.bytes.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.Size()));
}
BENCHMARK(BM_GameData10kBlocks)->Unit(benchmark::kMicrosecond);

void BM_MemcpySameBytes(benchmark::State& state) {
  MakeCodeBlocks();
  DebugWriter probe;
  Debug_WriteGameData(probe);
  std::vector<uint8_t> to(probe.Size());
  for (auto _ : state) {
    std::memcpy(to.data(), probe.bytes.data(), probe.Size());
    benchmark::DoNotOptimize(to.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(probe.Size()));
}
BENCHMARK(BM_MemcpySameBytes)->Unit(benchmark::kMicrosecond);

}  // namespace
