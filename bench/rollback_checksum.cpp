// The saved-state checksum of a sync test (one per saved frame) over 1 MiB, against zlib's
// adler32 over the same bytes in the same run: both are two running sums.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <vector>

#include "net/rollback/RollbackSync.h"

namespace {

const std::vector<uint8_t>& Bytes() {
  static const std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> b(1 << 20);
    uint32_t x = 12345;
    for (uint8_t& v : b) v = uint8_t((x = x * 1103515245u + 12345u) >> 24);
    return b;
  }();
  return bytes;
}

void BM_RollbackChecksum(benchmark::State& s) {
  const std::vector<uint8_t>& b = Bytes();
  for (auto _ : s) benchmark::DoNotOptimize(Rollback_Checksum(b.data(), b.size()));
  s.SetBytesProcessed(int64_t(s.iterations()) * int64_t(b.size()));
}

void BM_ZlibAdler32(benchmark::State& s) {
  const std::vector<uint8_t>& b = Bytes();
  for (auto _ : s) benchmark::DoNotOptimize(adler32(1, b.data(), uInt(b.size())));
  s.SetBytesProcessed(int64_t(s.iterations()) * int64_t(b.size()));
}

BENCHMARK(BM_RollbackChecksum)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ZlibAdler32)->Unit(benchmark::kMicrosecond);

}  // namespace
