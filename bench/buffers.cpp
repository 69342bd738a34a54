// Buffer writes and reads against memcpy in the same run: 10^6 unsigned 32-bit values written
// and read back through the buffer_write / buffer_read built-ins (as the interpreter calls them),
// through IBuffer directly, and with memcpy into and out of a std::vector of the same size.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "foundation/memory/MemoryManager.h"
#include "foundation/threads/MainThread.h"
#include "io/Buffer.h"
#include "vm/Code_Function.h"
#include "vm/VMBreakpoint.h"

namespace {

// One pass covers 4,000,000 bytes, which is why the three benchmarks size their storage as kCount
// * 4.
constexpr int kCount = 1000000;

// The initializer runs during static initialization, so the engine is set up and the buffer
// built-ins registered before the first benchmark body looks one up.
const bool g_ready = [] {
  MemoryManager::Init();
  MarkMainThread();
  VM_Init();
  RegisterFunctions_Buffer();
  return true;
}();

RValue Num(double d) { return {{.val = d}, 0, VALUE_REAL}; }

// Returns a pointer into the built-in table, so the search by name happens once per benchmark run,
// outside the timed loop.
BuiltinFunction* Entry(const char* name) {
  int32_t index = -1;
  Function_Find(name, &index);
  return &g_pBuiltinFunctions[index];
}

void BM_Builtins(benchmark::State& state) {
  BuiltinFunction* write = Entry("buffer_write");
  BuiltinFunction* read = Entry("buffer_read");
  BuiltinFunction* seek = Entry("buffer_seek");
  const int32_t index = Buffer_Create(kCount * 4, eBufferKind_Fixed, 4);
  // The built-ins take the buffer as a reference value wrapping the index, while Buffer_Free below
  // takes the bare index.
  const RValue buffer = {{.v64 = MakeReferenceHandle(REFID_BUFFER, index)}, 0, VALUE_REF};
  uint64_t sum = 0;
  for (auto _ : state) {
    RValue result;
    RValue seekArgs[3] = {buffer, Num(0), Num(0)};
    // The routines are called straight through their pointers, so the current built-in is set by
    // hand, once per phase rather than once per call.
    g_pCurrentBuiltin = seek;
    seek->routine(result, nullptr, nullptr, 3, seekArgs);
    g_pCurrentBuiltin = write;
    for (int i = 0; i < kCount; ++i) {
      // The arguments are rebuilt for each call, so that cost is part of the measured time.
      RValue args[3] = {buffer, Num(5), Num(i)};
      write->routine(result, nullptr, nullptr, 3, args);
    }
    // The writes moved the position on, so it goes back to 0 for the reads to cover the same
    // bytes.
    g_pCurrentBuiltin = seek;
    seek->routine(result, nullptr, nullptr, 3, seekArgs);
    g_pCurrentBuiltin = read;
    for (int i = 0; i < kCount; ++i) {
      RValue args[2] = {buffer, Num(5)};
      read->routine(result, nullptr, nullptr, 2, args);
      // Adds the raw 64 bits whatever the value's kind; the sum only makes the result depend on
      // each read.
      sum += uint64_t(result.v64);
    }
    g_pCurrentBuiltin = nullptr;
  }
  benchmark::DoNotOptimize(sum);
  Buffer_Free(index);
  // One item is a write together with its read back, so an iteration counts 1,000,000 items for
  // 2,000,000 calls.
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_Builtins)->Unit(benchmark::kMillisecond);

void BM_Direct(benchmark::State& state) {
  IBuffer buffer(kCount * 4, eBufferKind_Fixed, 4);
  uint64_t sum = 0;
  for (auto _ : state) {
    buffer.Seek(0, 0);
    for (int i = 0; i < kCount; ++i) {
      RValue v = Num(i);
      buffer.Write(5, &v);
    }
    buffer.Seek(0, 0);
    for (int i = 0; i < kCount; ++i) {
      RValue v;
      buffer.Read(5, &v);
      sum += uint64_t(v.v64);
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_Direct)->Unit(benchmark::kMillisecond);

// The baseline: the same bytes with memcpy into and out of a vector.
void BM_MemcpyVector(benchmark::State& state) {
  // The vector zero-fills its bytes here, before timing starts.
  std::vector<uint8_t> bytes(size_t(kCount) * 4);
  uint64_t sum = 0;
  for (auto _ : state) {
    uint8_t* at = bytes.data();
    for (int i = 0; i < kCount; ++i) {
      const uint32_t v = uint32_t(i);
      memcpy(at + size_t(i) * 4, &v, 4);
    }
    benchmark::ClobberMemory();
    for (int i = 0; i < kCount; ++i) {
      uint32_t v;
      memcpy(&v, at + size_t(i) * 4, 4);
      // A pass adds 0 + 1 + ... + 999999 = 499999500000, more than 32 bits hold, hence the 64-bit
      // sum.
      sum += v;
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_MemcpyVector)->Unit(benchmark::kMillisecond);

}  // namespace
