// Copy and release of counted values (strings, arrays) with the engine's copy rules, beside
// std::shared_ptr copies of the same payloads in the same run.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/values/ArrayRef.h"
#include "foundation/values/RValue.h"

namespace {

// One copy into a cell and its release, as a store followed by an overwrite does.
void CopyRelease(benchmark::State& state, RValue source) {
  RValue cell = {{0}, 0, VALUE_UNDEFINED};
  for (auto _ : state) {
    COPY_RValue(&cell, &source);
    benchmark::DoNotOptimize(cell);
    RValue_Free(&cell);
    // Puts the cell back to its starting state, so every copy begins with an undefined cell.
    cell.kind = VALUE_UNDEFINED;
  }
  state.SetItemsProcessed(state.iterations());
  // Releases the value the caller made. The callers hand it over and do not free it themselves, so
  // it stays alive for the whole loop.
  RValue_Free(&source);
}

void BM_RValue_CopyRelease_Number(benchmark::State& state) { CopyRelease(state, {{.val = 1.5}, 0, VALUE_REAL}); }

void BM_RValue_CopyRelease_String(benchmark::State& state) {
  RValue s = {{0}, 0, VALUE_UNDEFINED};
  String_New(&s, "a string value of moderate length");
  CopyRelease(state, s);
}

void BM_RValue_CopyRelease_Array(benchmark::State& state) {
  RValue a = {{0}, 0, VALUE_UNDEFINED};
  RValue n = {{.val = 1}, 0, VALUE_REAL};
  // The value starts undefined, and the indexed stores build it up to 16 elements, the length of
  // the vector in the shared_ptr counterpart.
  for (int i = 0; i < 16; ++i) RValue_SetIndexed(&a, &n, nullptr, i);
  CopyRelease(state, a);
}

void BM_SharedPtr_CopyRelease_String(benchmark::State& state) {
  // This reference outlives the loop, so each copy raises the count from 1 to 2 and each reset
  // lowers it again. The payload is never destroyed while timing.
  auto source = std::make_shared<std::string>("a string value of moderate length");
  std::shared_ptr<std::string> cell;
  for (auto _ : state) {
    cell = source;
    benchmark::DoNotOptimize(cell);
    cell.reset();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_SharedPtr_CopyRelease_Vector(benchmark::State& state) {
  auto source = std::make_shared<std::vector<double>>(16, 1.0);
  std::shared_ptr<std::vector<double>> cell;
  for (auto _ : state) {
    cell = source;
    benchmark::DoNotOptimize(cell);
    cell.reset();
  }
  state.SetItemsProcessed(state.iterations());
}

// Making and dropping a string value, beside std::string.
void BM_RValue_NewRelease_String(benchmark::State& state) {
  // Unlike in CopyRelease, no other reference exists, so each pass covers creating the string as
  // well as dropping it.
  RValue cell = {{0}, 0, VALUE_UNDEFINED};
  for (auto _ : state) {
    String_New(&cell, "a string value of moderate length");
    benchmark::DoNotOptimize(cell);
    RValue_Free(&cell);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_StdString_NewRelease(benchmark::State& state) {
  for (auto _ : state) {
    // At 33 characters the text exceeds the inline buffer of the common std::string
    // implementations, so each pass includes a heap allocation and its release.
    std::string s("a string value of moderate length");
    benchmark::DoNotOptimize(s);
  }
  state.SetItemsProcessed(state.iterations());
}

// Registered so that each counted value is reported next to its standard library counterpart. The
// number has none.
BENCHMARK(BM_RValue_CopyRelease_Number);
BENCHMARK(BM_RValue_CopyRelease_String);
BENCHMARK(BM_SharedPtr_CopyRelease_String);
BENCHMARK(BM_RValue_CopyRelease_Array);
BENCHMARK(BM_SharedPtr_CopyRelease_Vector);
BENCHMARK(BM_RValue_NewRelease_String);
BENCHMARK(BM_StdString_NewRelease);

}  // namespace
