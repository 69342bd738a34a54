// Loading a 64 MB data file whose code holds 10^6 patch-chain occurrences (half variable, half
// function references), against reading the same file into memory. The loader should cost a
// small multiple of the read: linear in the file, nothing allocated per occurrence.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "foundation/system/ErrorHook.h"
#include "foundation/values/GC.h"
#include "foundation/memory/MemoryManager.h"
#include "io/LoadSave.h"
#include "kvb/GameBuilder.h"
#include "builtins/Function_Misc.h"
#include "runner/Runner_Form.h"
#include "runner/Services.h"
#include "vm/Code_Function.h"
#include "vm/Code_Variable.h"
#include "vm/Script_Main.h"
#include "vm/VMBreakpoint.h"
#include "vm/Variable_BuiltIn.h"

namespace {

// Times the loader on a generated data file of 67,108,864 bytes, with a plain read of that file as
// the yardstick. DataFile writes the file on first use and returns its path, and Prepare sets up
// the VM once. BM_LoadFile then repeats a cycle of read, load and teardown in which only the load
// is timed.
constexpr size_t kFileSize = 64u << 20;
constexpr int kOccurrences = 1'000'000;

// Written once per process into the temporary folder.
const std::string& DataFile() {
  static const std::string path = [] {
    std::string code;
    // A pair of lines takes 42 bytes, or 21 per occurrence, so 24 leaves room and the string never
    // regrows.
    code.reserve(size_t(kOccurrences) * 24);
    // Each pass adds one variable and one function reference, so 500,000 passes give the 10^6
    // occurrences.
    for (int i = 0; i < kOccurrences / 2; ++i) code += "push.v self.x\ncall.i show_debug_message 1\n";
    code += "exit\n";
    kvb::GameBuilder b;
    b.AddCode("kvl_Script_big", code);
    // A first build without padding gives the size from which the filler chunk is worked out.
    const size_t withoutPadding = b.Build().size();
    b.SetRawChunk("DAFL", std::vector<uint8_t>(kFileSize - withoutPadding - 8, 0));
    const std::string file = (std::filesystem::temp_directory_path() / "kv_bench_loader.ios").string();
    b.WriteFile(file);
    return file;
  }();
  return path;
}

void Prepare() {
  static const bool ready = [] {
    VM_Init();
    SetRaiseErrorHook([](const char* message) { fprintf(stderr, "%s", message); });
    Variable_Init();
    g_RegisterFunctions[REG_MISC] = RegisterFunctions_Misc;
    return true;
  }();
  (void)ready;
}

void BM_ReadFile(benchmark::State& state) {
  const std::string& path = DataFile();
  for (auto _ : state) {
    int64_t length = 0;
    uint8_t* block = ReadWholeFile(path.c_str(), &length);
    benchmark::DoNotOptimize(block);
    KV_FREE(block);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileSize));
}
BENCHMARK(BM_ReadFile)->Unit(benchmark::kMillisecond);

void BM_LoadFile(benchmark::State& state) {
  const std::string& path = DataFile();
  Prepare();
  for (auto _ : state) {
    // The read and the table reset stay outside the timing, so the load starts from a block
    // already in memory.
    state.PauseTiming();
    int64_t length = 0;
    uint8_t* block = ReadWholeFile(path.c_str(), &length);
    Code_Variable_InitTables(0, 0, 0);
    state.ResumeTiming();

    WAD_SetFile(block, uint64_t(length));
    // LoadGameData runs only if the pre-pass succeeded.
    const bool loaded = WAD_PrePass(g_pGameFile, g_GameFileSize) && LoadGameData();
    if (!loaded) state.SkipWithError("the loader refused the file");

    // The teardown is untimed and clears the loaded state for the next pass. The globals are
    // released before the collection, so that they no longer hold on to objects.
    state.PauseTiming();
    Function_Clear();
    Script_Free();
    WAD_Free();
    GC_ReleaseGlobals();
    GC_CollectAll();
    GC_Shutdown();
    Code_Variable_Free();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileSize));
  state.counters["occurrences"] = kOccurrences;
}
BENCHMARK(BM_LoadFile)->Unit(benchmark::kMillisecond);

}  // namespace
