// The interpreter: pre-decoding a large block against copying its words, the dispatch loop on a
// counting loop, and script calls (a call level entered and left per iteration), each against
// Lua 5.4 running the same loop.
#include <benchmark/benchmark.h>

#include <cstring>
#include <lua.hpp>
#include <string>
#include <vector>

#include "foundation/memory/MemoryManager.h"
#include "foundation/values/RValue.h"
#include "kvb/Assembler.h"
#include "kvb/GameBuilder.h"
#include "vm/Code_Main.h"
#include "vm/Code_Variable.h"
#include "vm/Script_Main.h"
#include "vm/VMBreakpoint.h"
#include "vm/VMBuffer.h"
#include "vm/VM_Error.h"
#include "vm/VM_Exec.h"
#include "vm/Variable_BuiltIn.h"

namespace {

// Times three things: decoding a block of words, running a counting loop and running a loop of
// calls. The two loops are built as small games and loaded once into function-local statics, so
// the timed part holds little but VM_Execute. Each loop returns its own counter, which is checked
// against the expected count. The Lua versions go through one shared runner that reports under the
// same counter names. MemoryManager::Init runs here, during static initialisation, before any
// benchmark starts.
const bool g_poolsOn = (MemoryManager::Init(), true);

// About 10^6 words of everyday instructions (constants, arithmetic, comparisons, branches).
const std::vector<uint32_t>& MillionWords() {
  // 34,500 repeats of 29 words give 1,000,500 words. They are only decoded or copied here, never
  // run, so the resolver can answer 0 for every name.
  static const std::vector<uint32_t> words = [] {
    std::string text;
    for (int i = 0; i < 34500; ++i)  // 29 words each
      text += "push.i 1\npush.d 2\nadd.d.i\nconv.d.v\npush.i 3\nconv.i.v\nmul.v.v\npopz.v\n"
              "push.l 4\npush.i 5\ncmp.i.l lt\nbf 2\npushi.e 7\npopz.i\ndup.i 0\npopz.i\n"
              "call.i $100003 0\npopz.v\npop.v.v local.x\nb 1\n";
    return kvb::Assemble(text, [](std::string_view) { return 0u; }).words;
  }();
  return words;
}

void BM_Prepare(benchmark::State& state) {
  const auto& words = MillionWords();
  VMBuffer buffer;
  buffer.m_pWords = const_cast<uint32_t*>(words.data());
  buffer.m_Length = int32_t(words.size() * 4);
  for (auto _ : state) {
    buffer.Prepare();
    benchmark::DoNotOptimize(buffer.m_pHandlers);
    VMBuffer_Free(&buffer);
  }
  // The words belong to the static vector, so the buffer drops its borrowed pointer before it is
  // destroyed.
  buffer.m_pWords = nullptr;
  state.SetItemsProcessed(state.iterations() * int64_t(words.size()));
  state.SetBytesProcessed(state.iterations() * int64_t(words.size() * 4));
}
BENCHMARK(BM_Prepare)->Unit(benchmark::kMillisecond);

void BM_Prepare_CopyBaseline(benchmark::State& state) {
  const auto& words = MillionWords();
  std::vector<uint32_t> copy(words.size());
  for (auto _ : state) {
    memcpy(copy.data(), words.data(), words.size() * 4);
    // Makes the compiler treat the copied bytes as read; without it the unused copy could be
    // removed.
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * int64_t(words.size()));
  state.SetBytesProcessed(state.iterations() * int64_t(words.size() * 4));
}
BENCHMARK(BM_Prepare_CopyBaseline)->Unit(benchmark::kMillisecond);

// ---- Dispatch ----

constexpr int kInstructionsPerIteration = 7;  // dup, push, cmp, bf, push, add, b
// Integer division gives 1,428,571 iterations, or 9,999,997 counted instructions. The few that
// start the loop and leave it are not counted.
constexpr int64_t kIterations = 10000000 / kInstructionsPerIteration;

// The counting loop as a loaded game: the builder writes it, the CODE loader takes it.
struct CountingLoop {
  std::vector<uint8_t> file;
  CCode* code = nullptr;

  CountingLoop() {
    kvb::GameBuilder b;
    // The counter lives on the stack: dup copies it for the comparison, which consumes the copy
    // and the limit, and add.i.i replaces it with its successor. When it reaches 1,428,571 the
    // test fails, bf jumps to done and that same counter is converted and returned.
    b.AddCode("count",
              "    push.i 0\n"
              "top:\n"
              "    dup.i 0\n"
              "    push.i " + std::to_string(kIterations) + "\n"
              "    cmp.i.i lt\n"
              "    bf done\n"
              "    push.i 1\n"
              "    add.i.i\n"
              "    b top\n"
              "done:\n"
              "    conv.i.v\n"
              "    ret.v\n");
    file = b.Build();
    const kvb::ChunkPlace* chunk = b.LastLayout().Find("CODE");
    g_BytecodeVersion = b.header.version;
    Code_Load(&file[chunk->payload], chunk->length, file.data(), file.size());
    code = new CCode(0, 0);
  }
};

void BM_DispatchCountingLoop(benchmark::State& state) {
  // Built on the first call and kept, since the library may call this function several times while
  // it settles on an iteration count.
  static CountingLoop loop;
  RValue result{};
  for (auto _ : state) {
    VM_Execute(loop.code, nullptr, nullptr, &result, nullptr, 0, nullptr);
    benchmark::DoNotOptimize(result);
  }
  if (result.val != double(kIterations)) state.SkipWithError("wrong count");
  const double instructions = double(state.iterations()) * double(kIterations * kInstructionsPerIteration);
  // kIsRate divides the count by the time and kInvert turns that over, giving seconds per
  // instruction: 10^8 instructions in 0.1 s show as 1 ns.
  state.counters["time/instruction"] = benchmark::Counter(instructions, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["time/iteration"] = benchmark::Counter(double(state.iterations()) * double(kIterations),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DispatchCountingLoop)->Unit(benchmark::kMillisecond);

// Runs a Lua chunk that returns the number of repeats it made, once per iteration, and
// reports the time per repeat under `counter`.
void RunLuaLoop(benchmark::State& state, const std::string& source, int64_t repeats, const char* counter) {
  // No standard libraries are opened, so a source passed here must do with the bare language.
  lua_State* L = luaL_newstate();
  luaL_loadstring(L, source.c_str());
  // Moves the compiled chunk from the stack into the registry, so compiling happens once and
  // outside the timing. Each pass pushes it again, since lua_call consumes the function.
  const int chunk = luaL_ref(L, LUA_REGISTRYINDEX);
  lua_Integer count = 0;
  for (auto _ : state) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, chunk);
    lua_call(L, 0, 1);
    count = lua_tointeger(L, -1);
    lua_pop(L, 1);
  }
  if (count != repeats) state.SkipWithError("wrong count");
  state.counters[counter] = benchmark::Counter(double(state.iterations()) * double(repeats),
                                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  lua_close(L);
}

void BM_DispatchCountingLoop_Lua(benchmark::State& state) {
  RunLuaLoop(state, "local i = 0 while i < " + std::to_string(kIterations) + " do i = i + 1 end return i", kIterations,
             "time/iteration");
}
BENCHMARK(BM_DispatchCountingLoop_Lua)->Unit(benchmark::kMillisecond);

// ---- Script calls ----

constexpr int64_t kCalls = 2000000;

// A loop that calls a one-argument script and drops its result, kCalls times: each call writes
// a call record, switches the frame to the script and back, and releases the argument.
struct CallLoop {
  std::vector<uint8_t> file;
  CCode* code = nullptr;

  CallLoop() {
    VM_Init();
    Variable_Init();  // the argument built-ins
    Code_Variable_InitTables(0, 0, 0);
    kvb::GameBuilder b;
    b.AddScriptSource("inc", "push.v arg.argument0\npush.i 1\nadd.i.v\nret.v\n", {.args = 1});
    // Each pass pushes 7 as the argument, calls, and discards the returned 8 with popz.v, which
    // leaves the counter on top again for the add. The final value is thus the loop count,
    // 2,000,000.
    const int entry = b.AddCode("calls",
                                "    push.i 0\n"
                                "top:\n"
                                "    dup.i 0\n"
                                "    push.i " + std::to_string(kCalls) + "\n"
                                "    cmp.i.i lt\n"
                                "    bf done\n"
                                "    push.i 7\n"
                                "    conv.i.v\n"
                                "    call.i $100000 1\n"
                                "    popz.v\n"
                                "    push.i 1\n"
                                "    add.i.i\n"
                                "    b top\n"
                                "done:\n"
                                "    conv.i.v\n"
                                "    ret.v\n");
    file = b.Build();
    g_BytecodeVersion = b.header.version;
    auto chunk = [&](const char* tag) { return b.LastLayout().Find(tag); };
    VARI_Load(&file[chunk("VARI")->payload], chunk("VARI")->length, file.data(), file.size());
    Code_Load(&file[chunk("CODE")->payload], chunk("CODE")->length, file.data(), file.size());
    Script_Init();
    Script_Load(&file[chunk("SCPT")->payload], chunk("SCPT")->length, file.data(), file.size());
    // Linking waits until both the code and the scripts are loaded; empty slots in the table are
    // skipped.
    for (int32_t i = 0; i < Script_Main_number; ++i)
      if (CScript* script = Script_Main_items[i]) script->Link();
    code = new CCode(entry, 0);
  }
};

void BM_ScriptCalls(benchmark::State& state) {
  static CallLoop loop;
  RValue result{};
  for (auto _ : state) {
    VM_Execute(loop.code, nullptr, nullptr, &result, nullptr, 0, nullptr);
    benchmark::DoNotOptimize(result);
  }
  if (result.val != double(kCalls)) state.SkipWithError("wrong count");
  // The time of whole iterations is divided by the calls, so the figure covers the caller's eleven
  // instructions, the call among them, and the script's four.
  state.counters["time/call"] = benchmark::Counter(double(state.iterations()) * double(kCalls),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ScriptCalls)->Unit(benchmark::kMillisecond);

void BM_ScriptCalls_Lua(benchmark::State& state) {
  RunLuaLoop(state,
             "local function inc(x) return x + 1 end local i = 0 while i < " + std::to_string(kCalls) +
                 " do inc(7) i = i + 1 end return i",
             kCalls, "time/call");
}
BENCHMARK(BM_ScriptCalls_Lua)->Unit(benchmark::kMillisecond);

}  // namespace
