// The maths unit's hot paths, each against its plain baseline in the same run: UTF8_Length on
// 1 MB of text against a bytewise count; array_sort of 10^6 reals against std::sort of the
// doubles; string_split and string_replace_all on 1 MB against std::string find loops.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "builtins/Function_Math.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/text/Utf8.h"
#include "foundation/threads/MainThread.h"
#include "foundation/values/ArrayRef.h"
#include "vm/Code_Function.h"
#include "vm/Code_Variable.h"
#include "vm/VMBreakpoint.h"

namespace {

// Compares text and sort functions of the runtime with plain C++ loops over the same data. The
// initialiser of g_ready sets up memory, the VM and the table of maths functions before any
// benchmark runs. Sorting, splitting and replacing go through CallBuiltin, which finds a function
// by name and passes it RValue arguments, while UTF8_Length is called directly. MegabyteText and
// Shuffled give both sides of a pair equal input.
const bool g_ready = [] {
  MemoryManager::Init();
  MarkMainThread();
  VM_Init();
  Code_Variable_InitTables(0, 0, 0);
  RegisterFunctions_Math();
  return true;
}();

RValue Num(double d) { return {{.val = d}, 0, VALUE_REAL}; }
// The value starts as undefined so that RValue_SetString never sees uninitialised fields. The
// caller releases the string with RValue_SetUndefined.
RValue Text(const std::string& s) {
  RValue v = {{.v64 = 0}, 0, VALUE_UNDEFINED};
  RValue_SetString(&v, s.c_str());
  return v;
}

// The name must be a registered function. The lookup happens on every call and so is part of the
// measured time. g_pCurrentBuiltin is set only while the routine runs.
void CallBuiltin(const char* name, RValue& result, RValue* args, int argc) {
  int32_t index = -1;
  Function_Find(name, &index);
  g_pCurrentBuiltin = &g_pBuiltinFunctions[index];
  g_pBuiltinFunctions[index].routine(result, nullptr, nullptr, argc, args);
  g_pCurrentBuiltin = nullptr;
}

// 1 MB of mixed text: words of ASCII with a two- and a three-byte character, comma-separated.
const std::string& MegabyteText() {
  // The repeated piece is 17 bytes long but 14 characters, and 61,681 copies make 1,048,577 bytes.
  // Its literal is split before the 5, which would otherwise be read as part of the hex escape.
  static const std::string text = [] {
    std::string s;
    while (s.size() < (1u << 20)) s += "word h\xC3\xA9llo \xE2\x82\xAC" "5,";
    return s;
  }();
  return text;
}

void BM_Utf8Length(benchmark::State& state) {
  const std::string& text = MegabyteText();
  for (auto _ : state) benchmark::DoNotOptimize(UTF8_Length(text.c_str()));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_Utf8Length);

void BM_Utf8LengthBytewise(benchmark::State& state) {
  const std::string& text = MegabyteText();
  for (auto _ : state) {
    int32_t count = 0;
    // Continuation bytes have 10 as their top bits and are not counted, so each character counts
    // once: of C3 A9 only C3 adds one.
    for (const char* p = text.c_str(); *p; ++p) count += (uint8_t(*p) & 0xC0) != 0x80;
    benchmark::DoNotOptimize(count);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_Utf8LengthBytewise);

constexpr int32_t kSortCount = 1000000;

std::vector<double> Shuffled() {
  std::vector<double> v(kSortCount);
  // The fixed seed gives both sort benchmarks the same order of values.
  std::mt19937_64 random(1);
  for (double& d : v) d = double(random() % 1000000) / 7.0;
  return v;
}

void BM_ArraySort(benchmark::State& state) {
  const std::vector<double> values = Shuffled();
  RValue array = {{.v64 = 0}, 0, VALUE_UNDEFINED};
  RValue last = Num(0);
  // Writing the last index first brings the array to its full length, so the loop below can fill
  // m_Items directly.
  RValue_SetIndexed(&array, &last, nullptr, kSortCount - 1);
  // This plain copy shares pArray with array, so it must be made after the array exists, and the
  // refills below reach the sort through it.
  RValue args[2] = {array, {{.val = 1}, 0, VALUE_BOOL}};
  for (auto _ : state) {
    state.PauseTiming();
    // The array is sorted in place, so without a refill each later pass would sort data already in
    // order.
    for (int32_t i = 0; i < kSortCount; ++i) array.pArray->m_Items[i] = Num(values[size_t(i)]);
    state.ResumeTiming();
    RValue result = {{.v64 = 0}, 0, VALUE_UNDEFINED};
    CallBuiltin("array_sort", result, args, 2);
  }
  RValue_SetUndefined(&array);
}
BENCHMARK(BM_ArraySort)->Unit(benchmark::kMillisecond);

void BM_StdSortDoubles(benchmark::State& state) {
  const std::vector<double> values = Shuffled();
  std::vector<double> v;
  for (auto _ : state) {
    state.PauseTiming();
    v = values;
    state.ResumeTiming();
    std::sort(v.begin(), v.end());
    benchmark::DoNotOptimize(v.data());
  }
}
BENCHMARK(BM_StdSortDoubles)->Unit(benchmark::kMillisecond);

void BM_StringSplit(benchmark::State& state) {
  RValue args[2] = {Text(MegabyteText()), Text(",")};
  for (auto _ : state) {
    RValue result = {{.v64 = 0}, 0, VALUE_UNDEFINED};
    CallBuiltin("string_split", result, args, 2);
    // The release is timed too, just as the baseline frees its vector of pieces within each
    // iteration.
    RValue_SetUndefined(&result);
  }
  RValue_SetUndefined(&args[0]);
  RValue_SetUndefined(&args[1]);
}
BENCHMARK(BM_StringSplit)->Unit(benchmark::kMillisecond);

void BM_StdStringSplit(benchmark::State& state) {
  const std::string& text = MegabyteText();
  for (auto _ : state) {
    std::vector<std::string> pieces;
    for (size_t at = 0;;) {
      const size_t next = text.find(',', at);
      // With no comma left, npos as the length takes the rest of the text. The text ends in a
      // comma, so its 61,681 commas give 61,682 pieces, the last one empty.
      pieces.emplace_back(text, at, next == std::string::npos ? std::string::npos : next - at);
      if (next == std::string::npos) break;
      at = next + 1;
    }
    benchmark::DoNotOptimize(pieces.data());
  }
}
BENCHMARK(BM_StdStringSplit)->Unit(benchmark::kMillisecond);

void BM_StringReplaceAll(benchmark::State& state) {
  RValue args[3] = {Text(MegabyteText()), Text("h\xC3\xA9llo"), Text("hi")};
  for (auto _ : state) {
    RValue result = {{.v64 = 0}, 0, VALUE_UNDEFINED};
    CallBuiltin("string_replace_all", result, args, 3);
    RValue_SetUndefined(&result);
  }
  for (RValue& a : args) RValue_SetUndefined(&a);
}
BENCHMARK(BM_StringReplaceAll)->Unit(benchmark::kMillisecond);

void BM_StdStringReplaceAll(benchmark::State& state) {
  const std::string& text = MegabyteText();
  const std::string find = "h\xC3\xA9llo", with = "hi";
  for (auto _ : state) {
    std::string out;
    size_t at = 0;
    // The search resumes behind the match, so replaced text is not scanned again. Each match
    // shrinks from 6 bytes to 2.
    for (size_t next; (next = text.find(find, at)) != std::string::npos; at = next + find.size())
      out.append(text, at, next - at).append(with);
    // Copies what follows the last match, or the whole text if there was none.
    out.append(text, at);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_StdStringReplaceAll)->Unit(benchmark::kMillisecond);

}  // namespace
