// The collector's throughput and step times.
// - Create 10^6 structs of 4 members and free them with a full collection, beside the same shape
//   built from std::shared_ptr + std::unordered_map and released by reference counting.
// - With 10^6 live structs, 600 frames of budgeted steps while the game makes 2,000 structs a
//   frame: the median, p99 and worst step against the 100 us budget, freeing on the collector
//   thread and on the main thread; and the same while the game also replaces 1,000 elements of
//   its long-lived arrays a frame, which fills the remembered sets. A frame may take several
//   steps: each is timed on its own, and the steps a frame took are reported. Beside the times:
//   the page faults a step took (faults_max, faults_p99: on a virtual machine each costs tens of
//   microseconds, so they are the steady measure of work no clock check cuts), the steps during
//   which the thread was switched out (switched_steps) and the worst step that was not
//   (cpu_max_unswitched_us), and a fixed stretch of arithmetic as long as a full step, timed after
//   each step (control_*): the machine's own noise in the same run, to read the worst step against.
// - A step's CPU figure is the lesser of its thread CPU time and its wall time. On this virtual
//   machine the thread CPU clock charges a step more than the wall time it took: by 30-90 us in
//   most runs, and once by over a millisecond (1,321 us of CPU for a step of 8 us' wall), which no
//   single thread can have used. A step whose wall time and CPU time both pass a millisecond
//   still counts as long.
//   The raw CPU maximum is printed beside it (cpu_raw_max_us, with that step's wall time in
//   cpu_raw_max_wall_us), and so is the most by which a step's CPU time passed its wall time
//   (cpu_over_wall_max_us). The control stretch is read the same way.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>
#include <thread>
#include <unordered_map>
#include <vector>

#include "foundation/memory/MemoryManager.h"
#include "foundation/values/ArrayRef.h"
#include "foundation/values/GC.h"
#include "foundation/system/GameSpeed.h"
#include "foundation/system/Time.h"
#include "foundation/values/ObjectBase.h"
#include "foundation/values/ObjectContainer.h"

namespace {

// The runner's allocator: small blocks from the size-class pools, as in a game.
const bool g_PoolsOn = (MemoryManager::Init(), true);

constexpr int kObjects = 1000000;
constexpr int kFrames = 600;  // ten seconds at 60 frames per second: a full cycle of the old generations and what follows
constexpr int32_t kFirstId = 100000;  // member slot ids as the variable registry hands them out

using Clock = std::chrono::steady_clock;
double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The data-file loader's set-up: the global object and the root container in generation 4.
void LoadWorld() {
  if (g_GlobalObject) return;
  GC_SetNewObjectGeneration(4);
  g_GlobalObject = CObjectBase::Alloc(8, VALUE_UNSET, OBJECT_KIND_STRUCT);
  g_pRootObjectContainer = new ObjectContainer();
  g_GlobalObject->AddObjectById(kFirstId + 99, g_pRootObjectContainer, 0);
  g_GCGenerations[4].AddRemembered(g_GlobalObject);
  GC_SetNewObjectGeneration(0);
}

CObjectBase* NewFourMemberStruct(int i) {
  CObjectBase* o = CObjectBase::Alloc(uint32_t(g_DefaultStructSlotCount), VALUE_UNSET, OBJECT_KIND_STRUCT);
  o->AddRealById(kFirstId + 0, i, 7);
  o->AddRealById(kFirstId + 1, i * 0.5, 7);
  o->AddIntById(kFirstId + 2, i & 255, 7);
  o->AddBoolById(kFirstId + 3, i & 1, 7);
  return o;
}

void BM_GC_Create1MStructsThenCollectAll(benchmark::State& state) {
  LoadWorld();
  g_GCThreadedFree = g_GCThreadedFreePending = false;
  double create = 0, collect = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (int i = 0; i < kObjects; ++i) benchmark::DoNotOptimize(NewFourMemberStruct(i));
    const auto t1 = Clock::now();
    GC_CollectAll();
    const auto t2 = Clock::now();
    create += Seconds(t1 - t0);
    collect += Seconds(t2 - t1);
  }
  state.SetItemsProcessed(state.iterations() * kObjects);
  state.counters["create_ns_per_object"] = create * 1e9 / (double(state.iterations()) * kObjects);
  state.counters["collect_ns_per_object"] = collect * 1e9 / (double(state.iterations()) * kObjects);
}

struct SharedStruct {
  std::unordered_map<int32_t, double> members;
};

void BM_SharedPtr_Create1MStructsThenRelease(benchmark::State& state) {
  double create = 0, release = 0;
  for (auto _ : state) {
    std::vector<std::shared_ptr<SharedStruct>> table;
    table.reserve(kObjects);
    const auto t0 = Clock::now();
    for (int i = 0; i < kObjects; ++i) {
      auto o = std::make_shared<SharedStruct>();
      o->members[kFirstId + 0] = i;
      o->members[kFirstId + 1] = i * 0.5;
      o->members[kFirstId + 2] = i & 255;
      o->members[kFirstId + 3] = i & 1;
      table.push_back(std::move(o));
    }
    const auto t1 = Clock::now();
    table.clear();
    const auto t2 = Clock::now();
    create += Seconds(t1 - t0);
    release += Seconds(t2 - t1);
  }
  state.SetItemsProcessed(state.iterations() * kObjects);
  state.counters["create_ns_per_object"] = create * 1e9 / (double(state.iterations()) * kObjects);
  state.counters["collect_ns_per_object"] = release * 1e9 / (double(state.iterations()) * kObjects);
}

// Microseconds of CPU time this thread has used: a step's own work, without the time the machine
// gave to other processes while it ran.
double ThreadCpuMicroseconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

// Page faults and involuntary context switches of this thread so far. On a virtual machine a
// fault can cost tens of microseconds, so the faults a step takes are the steady measure of the
// work no clock check can cut (fresh pages touched), where its time also holds the machine's
// noise; a step during which the thread was switched out may have been charged another's time.
struct ThreadEvents {
  long faults, switches;
};
ThreadEvents ThreadEventsNow() {
  rusage r;
  getrusage(RUSAGE_THREAD, &r);
  return {r.ru_minflt + r.ru_majflt, r.ru_nivcsw};
}

// A fixed stretch of arithmetic about as long as a step that reaches its ceiling, timed after each
// step: the machine's own noise in the same run (a virtual processor may lose its time to the host
// without the thread being switched out), against which the worst steps are read.
double ControlChunkMicroseconds() {
  const double cpu0 = ThreadCpuMicroseconds();
  const auto t0 = Clock::now();
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < 400000; ++i) x = (x ^ (x >> 29)) * 0xBF58476D1CE4E5B9ull + uint64_t(i);
  benchmark::DoNotOptimize(x);
  return std::min(ThreadCpuMicroseconds() - cpu0, Seconds(Clock::now() - t0) * 1e6);
}

double Quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[size_t(q * double(v.size() - 1))];
}

// 10^6 live structs, held by 1,000 arrays of 1,000 in the global object and aged into the old
// generations by full collections (as a game's long-lived data is); then every frame the game makes
// `churn` short-lived structs and keeps 1 in 100, and the frame ends with one collector step.
// Frames are paced at 60 per second, as the frame tick paces them, so that the collector thread
// runs at its real rhythm. Each step is timed by the wall clock and by the thread's CPU clock; the
// budget is the yardstick. The table's largest count shows whether the collector keeps pace.
// With `replaced` > 0 the game also stores that many new structs a frame into the old arrays, each
// an old-to-young reference held by the remembered sets; the largest set is reported.
void BM_GC_StepTimesWith1MLiveObjects(benchmark::State& state) {
  LoadWorld();
  // The runner starts the collector thread whatever the freeing mode ("MultithreadGCOff" only
  // moves the freeing to the main thread): so does the benchmark.
  g_GCThreadedFree = g_GCThreadedFreePending = state.range(0) != 0;
  const int churn = int(state.range(1));
  const int replaced = int(state.range(2));
  GC_StartThread();
  g_GCTargetFrameTime = 100;
  for (auto _ : state) {
    // Native code storing into an object holds it as the write barrier's container.
    GC_PushRoot(g_GlobalObject);
    RValue* live = g_GlobalObject->FindOrAllocSlot(kFirstId + 10);
    RValue ref = {{0}, 0, VALUE_OBJECT};
    for (int a = 0; a < 1000; ++a) {
      RValue inner = {{0}, 0, VALUE_UNDEFINED};
      GC_PushRoot(g_GlobalObject);
      for (int i = 999; i >= 0; --i) {
        ref.pObj = NewFourMemberStruct(a * 1000 + i);
        RValue_SetIndexed(&inner, &ref, g_GlobalObject, i);
      }
      GC_PopRoots(1);
      RValue_SetIndexed(live, &inner, g_GlobalObject, a);
      RValue_Free(&inner);
    }
    for (int i = 0; i < 3; ++i) GC_CollectAll();
    RValue* kept = g_GlobalObject->FindOrAllocSlot(kFirstId + 11);
    int32_t keptCount = 0;
    // Sized once for every struct the frames keep: an array grows to exactly the index written, so
    // growing it by one a write would copy it whole each time and make the frames, whose length
    // the step's ceiling follows, many times longer than the game's own work.
    RValue none = {{0}, 0, VALUE_UNDEFINED};
    RValue_SetIndexed(kept, &none, g_GlobalObject, kFrames * churn / 100 + 1);

    std::vector<double> wall, cpu, frameSteps, faults, control;
    int32_t switchedSteps = 0;
    double worstUnswitched = 0;
    // The thread CPU clock's own figures, before the wall time bounds them.
    double rawCpuMax = 0, rawCpuMaxWall = 0, cpuOverWall = 0;
    // Where the costliest step began and ended (phase, or -1 idle): names the work that overran.
    double worstCpu = -1;
    int32_t worstFrom = 0, worstTo = 0;
    int32_t cycles = 0, largestTable = 0, largestSet = 0, nextReplaced = 0;
    g_GameSpeed.Reset(60);
    auto frameStart = Clock::now();
    for (int frame = 0; frame < kFrames; ++frame) {
      std::this_thread::sleep_until(frameStart + std::chrono::microseconds(16667));
      frameStart = Clock::now();
      g_GCFrameStartTime = Time_GetMicroseconds();
      for (int i = 0; i < churn; ++i) {
        CObjectBase* o = NewFourMemberStruct(i);
        if (i % 100 == 0) {
          ref.pObj = o;
          RValue_SetIndexed(kept, &ref, g_GlobalObject, keptCount++);
        }
      }
      RValue* arrays = g_GlobalObject->FindOrAllocSlot(kFirstId + 10)->pArray->m_Items;
      for (int i = 0; i < replaced; ++i, nextReplaced = (nextReplaced + 1) % kObjects) {
        RValue* inner = &arrays[nextReplaced / 1000];
        ref.pObj = NewFourMemberStruct(i);
        GC_PushRoot(inner->pArray->m_pObject);
        RValue_SetIndexed(inner, &ref, g_GlobalObject, nextReplaced % 1000);
        GC_PopRoots(1);
      }
      largestTable = std::max(largestTable, GC_ObjectCount());
      for (const GCGeneration& gen : g_GCGenerations)
        largestSet = std::max(largestSet, gen.RememberedCount());
      // The frame's collector work, as the frame loop runs it, a step at a time.
      int32_t steps = 0;
      for (bool more = true, first = true; more; first = false) {
        const int32_t from = g_GC.state ? g_GC.phase : -1;
        const ThreadEvents events0 = ThreadEventsNow();
        const double cpu0 = ThreadCpuMicroseconds();
        const auto t0 = Clock::now();
        more = GC_CollectFrameStep(first);
        const double stepWall = Seconds(Clock::now() - t0) * 1e6;
        const double stepCpu = ThreadCpuMicroseconds() - cpu0;
        wall.push_back(stepWall);
        cpu.push_back(std::min(stepCpu, stepWall));
        if (stepCpu > rawCpuMax) {
          rawCpuMax = stepCpu;
          rawCpuMaxWall = stepWall;
        }
        cpuOverWall = std::max(cpuOverWall, stepCpu - stepWall);
        const ThreadEvents events1 = ThreadEventsNow();
        faults.push_back(double(events1.faults - events0.faults));
        if (events1.switches != events0.switches)
          ++switchedSteps;
        else
          worstUnswitched = std::max(worstUnswitched, cpu.back());
        ++steps;
        if (cpu.back() > worstCpu) {
          worstCpu = cpu.back();
          worstFrom = from;
          worstTo = g_GC.state ? g_GC.phase : -1;
        }
      }
      frameSteps.push_back(steps);
      for (int32_t i = 0; i < steps; ++i) control.push_back(ControlChunkMicroseconds());
      cycles += g_GC.cycleCompletedThisFrame;
    }
    state.counters["budget_us"] = double(g_GCTargetFrameTime);
    state.counters["step_p50_us"] = Quantile(wall, 0.5);
    state.counters["step_p99_us"] = Quantile(wall, 0.99);
    state.counters["step_max_us"] = Quantile(wall, 1.0);
    state.counters["cpu_p50_us"] = Quantile(cpu, 0.5);
    state.counters["cpu_p99_us"] = Quantile(cpu, 0.99);
    state.counters["cpu_max_us"] = Quantile(cpu, 1.0);
    state.counters["cpu_raw_max_us"] = rawCpuMax;
    state.counters["cpu_raw_max_wall_us"] = rawCpuMaxWall;
    state.counters["cpu_over_wall_max_us"] = cpuOverWall;
    state.counters["cpu_max_from_phase"] = worstFrom;
    state.counters["cpu_max_to_phase"] = worstTo;
    state.counters["cycles"] = cycles;
    state.counters["cpu_steps_over_1ms"] = double(std::count_if(cpu.begin(), cpu.end(), [](double us) { return us > 1000; }));
    state.counters["steps"] = double(cpu.size());
    state.counters["faults_p99"] = Quantile(faults, 0.99);
    state.counters["faults_max"] = Quantile(faults, 1.0);
    state.counters["switched_steps"] = switchedSteps;
    state.counters["cpu_max_unswitched_us"] = worstUnswitched;
    state.counters["control_p50_us"] = Quantile(control, 0.5);
    state.counters["control_max_us"] = Quantile(control, 1.0);
    state.counters["control_over_1ms"] =
        double(std::count_if(control.begin(), control.end(), [](double us) { return us > 1000; }));
    state.counters["steps_per_frame_p50"] = Quantile(frameSteps, 0.5);
    state.counters["steps_per_frame_max"] = Quantile(frameSteps, 1.0);
    state.counters["largest_table"] = largestTable;
    state.counters["largest_remembered_set"] = largestSet;

    RValue_SetUndefined(live);
    RValue_SetUndefined(kept);
    GC_PopRoots(1);
    GC_CollectAll();
  }
  GC_StopThread();
}

BENCHMARK(BM_GC_Create1MStructsThenCollectAll)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SharedPtr_Create1MStructsThenRelease)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_GC_StepTimesWith1MLiveObjects)
    ->ArgsProduct({{1, 0}, {2000}, {0, 1000}})
    ->ArgNames({"threaded", "churn", "replaced"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
