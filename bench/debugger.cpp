// The profiler's cost around a cheap built-in called through the interpreter (a script's loop of
// 10^6 `sum += abs(i)`, markers on against off, in one run) and the game-data packet of 10^4 code
// blocks against a memcpy of the same bytes. Prints each against its baseline and the ratio.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BenchRatio.h"
#include "builtins/MathArgs.h"
#include "debug/DebugLink.h"
#include "debug/DebugWire.h"
#include "debug/Profiler.h"
#include "foundation/memory/MemoryManager.h"
#include "kvb/GameBuilder.h"
#include "vm/Code_Function.h"
#include "vm/Code_Main.h"
#include "vm/Code_Variable.h"
#include "vm/Script_Main.h"
#include "vm/VMBreakpoint.h"
#include "vm/VM_Exec.h"
#include "vm/Variable_BuiltIn.h"

namespace {

constexpr int kCalls = 1000000;
// The first factor is a double, so the product is worked out in floating point and cannot overflow
// an int: 1,000,000 * 999,999 / 2 = 499,999,500,000, which a double holds exactly.
constexpr double kExpectedSum = double(kCalls) * (kCalls - 1) / 2;

// The loaders are given addresses inside file, so the image is kept beside the code made from it
// instead of dying with the builder.
struct Script {
  std::vector<uint8_t> file;
  CCode* code = nullptr;
  int32_t abs = -1;  // the built-in's index, the profiler's marker id
};

// sum = 0; for (i = 0; i < kCalls; ++i) sum += abs(i); return sum
Script& TheScript() {
  // Built on the first call and shared by both profiling benchmarks; it is never deleted. The
  // memory manager, the VM and the tables are set up before anything is loaded, and abs is
  // registered before it is looked up by name.
  static Script* s = [] {
    auto* s = new Script;
    MemoryManager::Init();
    VM_Init();
    Variable_Init();
    Code_Variable_InitTables(0, 0, 0);
    math::RegisterFunctions_MathNumbers();
    kvb::GameBuilder b;
    // The limit is spliced into the assembly text. The test stands at the top of the loop, so abs
    // is called for i = 0 to 999,999 and the jump to done is taken when i reaches 1,000,000.
    const int entry = b.AddCode("abs_loop", ".locals 2\n"
                                            "    push.i 0\n    conv.i.v\n    pop.v.v local.i\n"
                                            "    push.i 0\n    conv.i.v\n    pop.v.v local.sum\n"
                                            "top:\n"
                                            "    pushloc.v i\n    push.i " + std::to_string(kCalls) + "\n    cmp.i.v lt\n    bf done\n"
                                            "    pushloc.v sum\n    pushloc.v i\n    call.i abs 1\n"
                                            "    add.v.v\n    pop.v.v local.sum\n"
                                            "    pushloc.v i\n    push.i 1\n    add.i.v\n    pop.v.v local.i\n"
                                            "    b top\n"
                                            "done:\n"
                                            "    pushloc.v sum\n    ret.v\n");
    s->file = b.Build();
    g_BytecodeVersion = b.header.version;
    // The layout describes the image made last, so this works only after Build. The payload serves
    // as an offset into file, and the result is used at once, so a tag must name a chunk that the
    // image has.
    auto chunk = [&](const char* tag) { return b.LastLayout().Find(tag); };
    VARI_Load(&s->file[chunk("VARI")->payload], chunk("VARI")->length, s->file.data(), s->file.size());
    Code_Load(&s->file[chunk("CODE")->payload], chunk("CODE")->length, s->file.data(), s->file.size());
    FUNC_Load(&s->file[chunk("FUNC")->payload], chunk("FUNC")->length, s->file.data(), s->file.size());
    s->code = new CCode(entry, 0);
    Function_Find("abs", &s->abs);
    Profiler_InstallSeams();
    return s;
  }();
  return *s;
}

// A result that is not a real becomes -1, which can never equal the expected sum, so the callers'
// check after the loop catches it too.
double RunScript(const Script& s) {
  RValue result{{.val = 0.0}, 0, VALUE_REAL};
  VM_Execute(s.code, nullptr, nullptr, &result, nullptr, 0, nullptr);
  return result.kind == VALUE_REAL ? result.val : -1;
}

void BM_BuiltinProfilingOff(benchmark::State& state) {
  const Script& s = TheScript();
  double sum = 0;
  for (auto _ : state) benchmark::DoNotOptimize(sum = RunScript(s));
  // Checked once after the loop, on the last run's sum, so that the comparison adds nothing to the
  // measured time.
  if (sum != kExpectedSum) state.SkipWithError("wrong sum");
  state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_BuiltinProfilingOff)->Unit(benchmark::kMillisecond);

// One profiled frame per run of the loop: every abs() call is a marker pushed and popped.
void BM_BuiltinProfilingOn(benchmark::State& state) {
  const Script& s = TheScript();
  g_Profiler.Init(nullptr, 0);
  g_Profiler.SetEnabled(true);
  double sum = 0;
  for (auto _ : state) {
    // Opening and closing the frame is timed as well, but happens once per million calls, so the
    // difference from the run without profiling is nearly all the cost of the markers.
    g_Profiler.StartFrame();
    benchmark::DoNotOptimize(sum = RunScript(s));
    g_Profiler.EndFrame();
  }
  if (sum != kExpectedSum) state.SkipWithError("wrong sum");
  // More than one node may carry the key of abs, so their calls are added up. Three iterations,
  // for example, must give 3,000,000 marked calls; fewer would mean that part of the run was
  // measured without its markers.
  uint64_t marked = 0;
  for (const Profiler::Node& node : g_Profiler.Nodes())
    if (node.key == uint32_t(s.abs)) marked += node.calls;
  if (marked != uint64_t(state.iterations()) * kCalls) state.SkipWithError("the calls were not all marked");
  // Comes after the count above, which still reads the profiler's nodes.
  g_Profiler.Free();
  state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_BuiltinProfilingOn)->Unit(benchmark::kMillisecond);

// Owns the texts that the code records point into, so it has to live as long as they do and must
// not change once the records are made.
std::vector<std::string>& Names() {
  static std::vector<std::string> names;
  return names;
}

void MakeCodeBlocks() {
  // Both packet benchmarks call this, and the library may enter each of them several times.
  // Without the flag every entry would add another 10,000 records and the packet would keep
  // growing.
  static bool made = false;
  if (made) return;
  made = true;
  // All names are stored before the first pointer is taken, because a growing vector may move its
  // strings and leave earlier c_str() pointers dangling.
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
  // The packet is written once, outside the timing, by the same writer, so the copy moves real
  // packet bytes and its size sets the size of the target.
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

int main(int argc, char** argv) {
  // Each pair names the measured benchmark first and its baseline second. The names are plain
  // strings, so renaming a benchmark function means changing its entry here.
  return bench_ratio::Main(argc, argv,
                           {{"BM_BuiltinProfilingOn", "BM_BuiltinProfilingOff"},
                            {"BM_GameData10kBlocks", "BM_MemcpySameBytes"}});
}
