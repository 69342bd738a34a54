// How native code meets scripts: argument reads (QZGR and QZGI32) against a bare load of the
// payload, and a script exception's throw/catch round trip against the same try statement that
// throws nothing and against a bare C++ throw/catch.
#include <benchmark/benchmark.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "foundation/memory/MemoryManager.h"
#include "foundation/values/RValue.h"
#include "kvb/Assembler.h"
#include "kvb/GameBuilder.h"
#include "vm/Code_Function.h"
#include "vm/Code_Main.h"
#include "vm/Function_Operators.h"
#include "vm/Code_Variable.h"
#include "vm/VMBreakpoint.h"
#include "vm/VM_Args.h"
#include "vm/VM_Error.h"
#include "vm/VM_Exec.h"
#include "vm/Variable_BuiltIn.h"

namespace {

// Times argument reads by native code and exceptions raised under a script's try statement. The
// two readers and their baseline walk the same eight arguments, 10^8 reads in a single iteration.
// For the exceptions, one try statement is rewritten into three forms, its handler's offset is
// filled in, and all three are loaded as one game whose forms are run by index. That game is built
// on first use and shared, and its native functions are registered before the function table is
// loaded.
const bool g_poolsOn = (MemoryManager::Init(), true);
constexpr int64_t kReads = 100000000;

// Eight arguments as built-ins see them: mostly numbers, some int32s.
std::vector<RValue> Arguments() {
  std::vector<RValue> args;
  // Indices 3 and 7 are int32s holding 3 and 7; the rest are reals, such as 1.5 at index 1.
  for (int i = 0; i < 8; ++i)
    args.push_back(i % 4 == 3 ? RValue{{.v32 = i}, 0, VALUE_INT32} : RValue{{.val = i * 1.5}, 0, VALUE_REAL});
  return args;
}

void BM_QZGR(benchmark::State& state) {
  std::vector<RValue> args = Arguments();
  for (auto _ : state) {
    double sum = 0;
    for (int64_t i = 0; i < kReads; ++i) sum += QZGR(args.data(), int32_t(i & 7));
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kReads);
}
BENCHMARK(BM_QZGR)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_QZGI32(benchmark::State& state) {
  std::vector<RValue> args = Arguments();
  for (auto _ : state) {
    int64_t sum = 0;
    for (int64_t i = 0; i < kReads; ++i) sum += QZGI32(args.data(), int32_t(i & 7));
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kReads);
}
BENCHMARK(BM_QZGI32)->Iterations(1)->Unit(benchmark::kMillisecond);

// Baseline: the payload read with no kind test at all.
void BM_RawPayloadBaseline(benchmark::State& state) {
  std::vector<RValue> args = Arguments();
  for (auto _ : state) {
    double sum = 0;
    // The pointer itself is volatile, so it is fetched again for each read and the compiler cannot
    // reuse eight loads it has already done.
    const RValue* volatile base = args.data();
    for (int64_t i = 0; i < kReads; ++i) sum += base[i & 7].val;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kReads);
}
BENCHMARK(BM_RawPayloadBaseline)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- Exceptions ----

std::string WithOffsets(std::string text) {
  // Gives each of the hook's two pushes a conversion to a value. This comes before the labels are
  // measured, because the added instructions move them.
  text = std::regex_replace(text, std::regex(R"(push\.i (\S+)\n(\s*)push\.i (\S+)\n(\s*)call\.i @@try_hook@@)"),
                            "push.i $1\n$2conv.i.v\n$2push.i $3\n$2conv.i.v\n$4call.i @@try_hook@@");
  const std::regex placeholder(R"(\{(\w+)\})");
  // Each placeholder becomes 0 just to learn where the labels fall. The positions hold for the
  // final text because push.i takes the same room for any number.
  const kvb::AssembledCode code =
      kvb::Assemble(std::regex_replace(text, placeholder, "0"), [](std::string_view) { return 0u; });
  for (const auto& [word, label] : code.labels) {
    const std::string key = "{" + label + "}";
    // Labels are counted in words but written as bytes, so a label at word 20 becomes 80.
    for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), std::to_string(4 * word));
  }
  return text;
}

// Both ways out call @@try_unhook@@ once, so the hook is undone with or without a throw. The quiet
// way returns 0; the catch block keeps nothing of its own on the stack, so its ret.v returns the
// value it was entered with.
const char* kTry = R"(
    push.i -1
    push.i {catch}
    call.i @@try_hook@@ 2
    popz.v
    push.i 5
    conv.i.v
    THROW
    call.i @@try_unhook@@ 0
    popz.v
    push.i 0
    conv.i.v
    ret.v
catch:
    call.i @@try_unhook@@ 0
    popz.v
    call.i @@finish_catch@@ 0
    popz.v
    ret.v
)";

// A loaded game with the try statement in three forms.
struct Game {
  std::vector<uint8_t> file;
  CCode* codes[3] = {};

  Game() {
    VM_Init();
    Variable_Init();
    Code_Variable_InitTables(0, 0, 0);
    RegisterFunctions_Operators();  // the try statement's hooks
    RegisterFunctions_VM();
    Function_Add("bench_fail", [](RValue&, CInstance*, CInstance*, int, RValue*) { RaiseError("failed"); }, 0);
    kvb::GameBuilder b;
    const std::string text = kTry;
    // A braced list is evaluated left to right, and the order here fixes the indices RunForm is
    // given: 0 throws, 1 fails, 2 stays quiet. Only the first passes the pushed 5 on; the others
    // drop it. THROW is replaced before WithOffsets runs, as its length moves the catch label.
    const int entries[3] = {
        b.AddCode("throws", WithOffsets(std::regex_replace(text, std::regex("THROW"), "call.i @@throw@@ 1\npopz.v"))),
        b.AddCode("fails", WithOffsets(std::regex_replace(text, std::regex("THROW"), "popz.v\ncall.i bench_fail 0\npopz.v"))),
        b.AddCode("quiet", WithOffsets(std::regex_replace(text, std::regex("THROW"), "popz.v"))),
    };
    file = b.Build();
    g_BytecodeVersion = file[b.LastLayout().Find("GEN8")->payload + 1];
    auto chunk = [&](const char* tag) { return b.LastLayout().Find(tag); };
    // These programs name no variables of their own, so this chunk is tested for; the others are
    // taken as present.
    if (auto* v = chunk("VARI")) VARI_Load(&file[v->payload], v->length, file.data(), file.size());
    Code_Load(&file[chunk("CODE")->payload], chunk("CODE")->length, file.data(), file.size());
    FUNC_Load(&file[chunk("FUNC")->payload], chunk("FUNC")->length, file.data(), file.size());
    for (int i = 0; i < 3; ++i) codes[i] = new CCode(entries[i], 0);
  }
  double Run(int which) {
    RValue result = {{.val = -1}, 0, VALUE_REAL};
    VM_Execute(codes[which], nullptr, nullptr, &result, nullptr, 0, nullptr);
    return result.val;
  }
};

Game& TheGame() {
  static Game game;
  return game;
}

void RunForm(benchmark::State& state, int which) {
  Game& game = TheGame();
  for (auto _ : state) benchmark::DoNotOptimize(game.Run(which));
  state.SetItemsProcessed(state.iterations());
}

void BM_ThrowCatchRoundTrip(benchmark::State& state) { RunForm(state, 0); }
BENCHMARK(BM_ThrowCatchRoundTrip);

void BM_RuntimeErrorCaught(benchmark::State& state) { RunForm(state, 1); }
BENCHMARK(BM_RuntimeErrorCaught);

// Baselines: the same run and try statement with nothing thrown, and a bare C++ exception.
void BM_TryWithoutThrowBaseline(benchmark::State& state) { RunForm(state, 2); }
BENCHMARK(BM_TryWithoutThrowBaseline);

void BM_CxxThrowCatchBaseline(benchmark::State& state) {
  for (auto _ : state) {
    try {
      // Throws the same number as the script form, and catches it by reference so the handler
      // makes no copy.
      throw RValue{{.val = 5}, 0, VALUE_REAL};
    } catch (const RValue& v) {
      benchmark::DoNotOptimize(v.val);
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CxxThrowCatchBaseline);

}  // namespace
