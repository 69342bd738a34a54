// Time sources and dates against the plain work they wrap, in the same run: one frame's tick and
// processing of 10,000 sources spread over the three roots (none due), against a raw loop that
// advances the same counters and tests them as the processing does; and 10^6 date_get_hour calls
// through the built-in table in UTC, against gmtime_r alone on the same seconds. Prints each
// against its baseline and the ratio.
#include <benchmark/benchmark.h>

#include "BenchRatio.h"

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
  const uint64_t callbacks = g_TimeSourceCallbacksRun;
  for (auto _ : state) {
    TimeSource_TickClockRoots(kDelta);
    TimeSource_ProcessRoots(double(kDelta));
  }
  // Every source was ticked each frame, and none fired.
  int64_t frames = 0, micros = 0;
  for (TimeSource* root : {g_TimeSourceGlobal, g_TimeSourceCallParent, g_TimeSourceGame})
    for (TimeSource* s : root->m_Children) {
      const auto* c = static_cast<const ConfigurableTimeSource*>(s);
      (c->m_Units == Frames ? frames : micros) += c->m_Elapsed;
    }
  if (frames != int64_t(kSources / 2) * int64_t(state.iterations()) ||
      micros != int64_t(kSources / 2) * int64_t(state.iterations()) * kDelta ||
      g_TimeSourceCallbacksRun != callbacks)
    state.SkipWithError("the sources did not all count every frame");
  state.SetItemsProcessed(state.iterations() * kSources);
  TimeSource_Shutdown();
}
BENCHMARK(BM_TimeSourceFrame);

// The same counters in a flat array: the frame's delta handed down, a frame or the delta added
// when active, then the test the processing makes (destroyed, or active and due: the period
// reached, or for the nearest expiry this frame nearer to it than the next).
void BM_RawCounterLoop(benchmark::State& state) {
  struct Counter {
    int64_t elapsed = 0, period, pending = 0;
    int32_t state = Active, units, expiry = After;
    bool destroyed = false;
  };
  std::vector<Counter> counters;
  for (int i = 0; i < kSources; ++i) counters.push_back({0, int64_t(1e15), 0, Active, i & 1, After, false});
  int64_t fired = 0;
  for (auto _ : state) {
    for (Counter& c : counters) {
      c.pending = kDelta;
      if (c.state == Active) c.elapsed += c.units == Frames ? 1 : kDelta;
      const int64_t remaining = c.period - c.elapsed;
      const bool due = c.elapsed >= c.period || (c.expiry == Nearest && c.units == Seconds &&
                                                 remaining <= c.pending && remaining < c.pending - remaining);
      if (c.destroyed || (c.state == Active && due)) ++fired;
    }
    benchmark::DoNotOptimize(counters.data());
    benchmark::ClobberMemory();
  }
  if (fired) state.SkipWithError("a counter came due");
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

int main(int argc, char** argv) {
  return bench_ratio::Main(argc, argv,
                           {{"BM_TimeSourceFrame", "BM_RawCounterLoop"}, {"BM_DateGetHour", "BM_GmtimeAlone"}});
}
