// The misc unit's heavy paths against baselines in the same run:
// - variable_clone's deep copy of a tree of 100,000 structs and arrays against building the same
//   tree anew;
// - a 320 x 240 GIF frame added with the fixed palette and with NeuQuant quantisation against a
//   raw loop that maps every pixel to its fixed-palette index.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "builtins/GifWriter.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/values/ArrayRef.h"
#include "foundation/values/Clone.h"
#include "foundation/values/ObjectBase.h"
#include "io/Buffer.h"
#include "vm/Code_Variable.h"
#include "vm/VMBreakpoint.h"
#include "vm/Variable_BuiltIn.h"

namespace {

const bool g_ready = [] {
  MemoryManager::Init();
  VM_Init();
  Code_Variable_InitTables(0, 0, 0);
  Variable_Init();
  return true;
}();

constexpr int32_t kTreeNodes = 100000;
constexpr int32_t kBranching = 4;

// A struct {value, kids} whose kids array holds up to four such structs, breadth first down to
// the node budget: structs and arrays count one node each.
RValue BuildTree(int32_t budget) {
  const int32_t valueSlot = Code_Variable_FindAlloc("value");
  const int32_t kidsSlot = Code_Variable_FindAlloc("kids");
  auto newNode = [&](double value, RValue* kids) {
    RValue s = {{.v64 = 0}, 0, VALUE_UNDEFINED};
    RValue_NewStruct(&s);
    InitStructObject(&s, nullptr, nullptr, 0, nullptr);
    RValue v = {{.val = value}, 0, VALUE_REAL};
    COPY_RValue(s.pObj->FindOrAllocSlot(valueSlot), &v);
    *kids = {{.pArray = ArrayRef_New()}, 0, VALUE_ARRAY};
    COPY_RValue(s.pObj->FindOrAllocSlot(kidsSlot), kids);
    return s;
  };
  std::vector<RValue> level;
  RValue rootKids;
  RValue root = newNode(0, &rootKids);
  std::vector<RValue> kidsOf{rootKids};
  int32_t made = 2;
  while (made < budget && !kidsOf.empty()) {
    std::vector<RValue> next;
    for (RValue& kids : kidsOf) {
      for (int32_t k = 0; k < kBranching && made < budget; ++k, made += 2) {
        RValue grandKids;
        RValue child = newNode(made, &grandKids);
        Array_SetElement(&kids, &child, nullptr, k);
        next.push_back(grandKids);
      }
      RValue_SetUndefined(&kids);
    }
    kidsOf.swap(next);
  }
  for (RValue& kids : kidsOf) RValue_SetUndefined(&kids);
  return root;
}

void BM_BuildTreeBaseline(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(BuildTree(kTreeNodes));
  state.SetItemsProcessed(state.iterations() * kTreeNodes);
}
BENCHMARK(BM_BuildTreeBaseline)->Unit(benchmark::kMillisecond)->Iterations(8);

void BM_VariableCloneTree(benchmark::State& state) {
  const RValue tree = BuildTree(kTreeNodes);
  for (auto _ : state) {
    RValue copy = {{.v64 = 0}, 0, VALUE_UNSET};
    Clone_Value(&copy, &tree, kCloneDefaultDepth);
    benchmark::DoNotOptimize(copy);
  }
  state.SetItemsProcessed(state.iterations() * kTreeNodes);
}
BENCHMARK(BM_VariableCloneTree)->Unit(benchmark::kMillisecond)->Iterations(8);

// ---- GIF frames ----

constexpr int32_t kWidth = 320, kHeight = 240;

std::vector<uint8_t> Picture() {
  std::vector<uint8_t> px(size_t(kWidth) * kHeight * 4);
  for (int32_t y = 0; y < kHeight; ++y)
    for (int32_t x = 0; x < kWidth; ++x) {
      uint8_t* p = &px[(size_t(y) * kWidth + x) * 4];
      p[0] = uint8_t(x * 255 / kWidth);
      p[1] = uint8_t(y * 255 / kHeight);
      p[2] = uint8_t((x ^ y) & 0xFF);
      p[3] = 255;
    }
  return px;
}

void BM_PixelLoopBaseline(benchmark::State& state) {
  const std::vector<uint8_t> px = Picture();
  std::vector<uint8_t> raster(size_t(kWidth) * kHeight);
  for (auto _ : state) {
    for (size_t i = 0; i < raster.size(); ++i) raster[i] = GifFixedPaletteIndex(px[4 * i], px[4 * i + 1], px[4 * i + 2]);
    benchmark::DoNotOptimize(raster.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_PixelLoopBaseline)->Unit(benchmark::kMicrosecond);

void AddFrames(benchmark::State& state, bool quantise) {
  const std::vector<uint8_t> px = Picture();
  int32_t id = GifWriter_Open(kWidth, kHeight, 0);
  int32_t frames = 0;
  for (auto _ : state) {
    GifWriter_AddFrame(id, px.data(), kWidth, kHeight, 0, 0, 4, quantise);
    // Frames pile up in the GIF: start a new one now and then, outside the timing.
    if (++frames % 32 == 0) {
      state.PauseTiming();
      Buffer_Free(GifWriter_Finish(id));
      id = GifWriter_Open(kWidth, kHeight, 0);
      state.ResumeTiming();
    }
  }
  Buffer_Free(GifWriter_Finish(id));
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void BM_GifAddFrameFixedPalette(benchmark::State& state) { AddFrames(state, false); }
BENCHMARK(BM_GifAddFrameFixedPalette)->Unit(benchmark::kMicrosecond);

void BM_GifAddFrameQuantised(benchmark::State& state) { AddFrames(state, true); }
BENCHMARK(BM_GifAddFrameQuantised)->Unit(benchmark::kMicrosecond);

}  // namespace
