// Time sources and dates against the plain work they wrap, in the same run: one frame's tick and
// processing of 10,000 sources spread over the three roots (none due), against a raw loop that
// advances the same counters and tests them; and 10^6 date_get_hour calls through the built-in
// table in UTC, against gmtime_r alone on the same seconds.
#include <benchmark/benchmark.h>

#include <ctime>
#include <vector>

#include "foundation/memory/MemoryManager.h"
#include "foundation/threads/MainThread.h"
#include "sequence/Function_Date.h"
#include "sequence/TimeSource.h"
#include "vm/Code_Function.h"
#include "vm/Code_Variable.h"
#include "vm/VMBreakpoint.h"

namespace {

constexpr int kSources = 10000;
constexpr int64_t kDelta = 16667;

void Nothing(RValue&, CInstance*, CInstance*, int, RValue*) {}

const bool g_ready = [] {
  MemoryManager::Init();
  MarkMainThread();
  VM_Init();
  Code_Variable_InitTables(0, 0, 0);
  Function_Add("bench_nothing", Nothing, 0);
  RegisterFunctions_Date();
  return true;
}();

RValue Num(double d) { return {{.val = d}, 0, VALUE_REAL}; }

// A third under each root, half counting seconds and half frames, active, with periods no frame
// of the benchmark reaches.
void MakeSources() {
  TimeSource_Init();
  int32_t index = -1;
  Function_Find("bench_nothing", &index);
  const RValue callback = Num(index);
  for (int i = 0; i < kSources; ++i) {
    const int units = i & 1;
    const double period = units == Seconds ? 1e9 : 1e15;
    if (i % 3 == 2)
      TimeSource_CallLater(period, units, &callback, true);
    else
      TimeSource_Start(TimeSource_Create(i % 3, period, units, &callback, nullptr, -1, After));
  }
}

void BM_TimeSourceFrame(benchmark::State& state) {
  MakeSources();
  for (auto _ : state) {
    TimeSource_TickClockRoots(kDelta);
    TimeSource_ProcessRoots(double(kDelta));
  }
  state.SetItemsProcessed(state.iterations() * kSources);
  TimeSource_Shutdown();
}
BENCHMARK(BM_TimeSourceFrame);

// The same counters in a flat array: add the delta or a frame when active, test against the period.
void BM_RawCounterLoop(benchmark::State& state) {
  struct Counter {
    int64_t elapsed = 0, period;
    int32_t state = Active, units;
  };
  std::vector<Counter> counters;
  for (int i = 0; i < kSources; ++i) counters.push_back({0, int64_t(1e15), Active, i & 1});
  int64_t fired = 0;
  for (auto _ : state) {
    for (Counter& c : counters) {
      if (c.state == Active) c.elapsed += c.units == Frames ? 1 : kDelta;
      if (c.state == Active && c.elapsed >= c.period) ++fired;
    }
    benchmark::DoNotOptimize(counters.data());
  }
  benchmark::DoNotOptimize(fired);
  state.SetItemsProcessed(state.iterations() * kSources);
}
BENCHMARK(BM_RawCounterLoop);

// Dates a little over a second apart from 2024 on.
double DateAt(int64_t i) { return 45292.0 + double(i) * (1.1 / 86400); }

void BM_DateGetHour(benchmark::State& state) {
  g_DateLocalTime = false;
  int32_t index = -1;
  Function_Find("date_get_hour", &index);
  BuiltinFunction* entry = &g_pBuiltinFunctions[index];
  int64_t i = 0;
  for (auto _ : state) {
    RValue result{{.v64 = 0}, 0, VALUE_UNDEFINED};
    RValue arg = Num(DateAt(i++));
    g_pCurrentBuiltin = entry;
    entry->routine(result, nullptr, nullptr, 1, &arg);
    benchmark::DoNotOptimize(result.val);
  }
  g_pCurrentBuiltin = nullptr;
  g_DateLocalTime = true;
}
BENCHMARK(BM_DateGetHour)->Iterations(1000000);

void BM_GmtimeAlone(benchmark::State& state) {
  int64_t i = 0;
  for (auto _ : state) {
    const time_t s = time_t((DateAt(i++) - 25569.0) * 86400.0);
    tm t;
    gmtime_r(&s, &t);
    benchmark::DoNotOptimize(t.tm_hour);
  }
}
BENCHMARK(BM_GmtimeAlone)->Iterations(1000000);

}  // namespace
