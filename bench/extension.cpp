// Extension calls against calling the native method directly, 10^6 calls each:
// - through Extension_CallFunction (the per-id table, the argument conversion, the bridge's class
//   lookup and method search, the invocation, the answer back to a value);
// - through the bridge alone (IOSExtension_CallMethod with converted arguments);
// - the method itself, with an invocation built once.
// The figures say what the name-based search of the bridge costs per call.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "extension/Extension_Bridge.h"
#include "extension/Extension_Main.h"
#include "extension/PlatformRuntime.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/values/RValue.h"
#include "kvb/GameBuilder.h"
#include "support/ExtensionTestClass.h"
#include "support/FakeRunner.h"
#include "vm/VMBreakpoint.h"

namespace {

constexpr int64_t kCalls = 1000000;

struct World {
  FakeRunner runner;
  std::vector<uint8_t> image;
  World() {
    MemoryManager::Init();
    VM_Init();
    ExtensionTestClass_Register();
    // A few methods before the one called, as a real class has.
    PlatformClass* c = const_cast<PlatformClass*>(PlatformRuntime_FindClass("KvTestExtension"));
    std::vector<PlatformMethod> methods;
    for (int i = 0; i < 8; ++i)
      methods.push_back({"KvTest_other" + std::to_string(i) + ":", "v", {"d"}, nullptr});
    c->methods.insert(c->methods.begin(), methods.begin(), methods.end());
    runner.options = {{"iOS.QZNumExtensionClasses", "1"}, {"iOS.QZExtensionClass0", "KvTestExtension"}};
    IOSExtension_CreateClasses();
    kvb::GameBuilder b;
    b.extensions.emplace();
    kvb::ExtensionFileRecord file;
    file.filename = "bench.ext";
    file.functions = {kvb::ExtensionFunctionRecord{"KvTest_add", "KvTest_add", 1, 2, 2, {2, 2}}};
    kvb::ExtensionPackageRecord p;
    p.name = "Bench";
    p.className = "KvTestExtension";
    p.files = {file};
    b.extensions->packages = {p};
    image = b.Build();
    const kvb::ChunkPlace* place = b.LastLayout().Find("EXTN");
    Extension_Reset();
    Extension_Load(image.data() + place->payload, place->length, image.data(), image.size());
    Extension_Prepare();
  }
};

World& TheWorld() {
  static World world;
  return world;
}

void BM_ExtensionCallFunction(benchmark::State& state) {
  TheWorld();
  RValue args[2] = {{{.val = 2}, 0, VALUE_REAL}, {{.val = 3}, 0, VALUE_REAL}};
  double sum = 0;
  for (auto _ : state) {
    for (int64_t i = 0; i < kCalls; ++i) {
      RValue result = g_undefinedRV;
      Extension_CallFunction(nullptr, nullptr, 1, 2, args, &result);
      sum += result.val;
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_ExtensionCallFunction)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_BridgeCallMethod(benchmark::State& state) {
  TheWorld();
  const double numbers[17] = {2, 3};
  const char* texts[17] = {};
  const int32_t types[16] = {2, 2};
  double sum = 0;
  for (auto _ : state) {
    for (int64_t i = 0; i < kCalls; ++i) {
      double number = 0;
      const char* text = nullptr;
      IOSExtension_CallMethod("KvTestExtension", "KvTest_add", 1, 2, texts, numbers, types, &number, &text);
      sum += number;
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_BridgeCallMethod)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_MethodDirect(benchmark::State& state) {
  TheWorld();
  PlatformObject* target = (*g_ExtensionObjects)[0].get();
  const PlatformMethod* m = PlatformClass_FindMethod(target->GetClass(), "KvTest_add:to:");
  PlatformInvocation inv;
  inv.target = target;
  inv.method = m;
  inv.args.resize(2);
  inv.args[0].d = 2;
  inv.args[1].d = 3;
  double sum = 0;
  for (auto _ : state) {
    for (int64_t i = 0; i < kCalls; ++i) {
      m->imp(target, inv);
      sum += inv.answer.d;
      benchmark::ClobberMemory();
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_MethodDirect)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
