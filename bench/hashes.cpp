// Digest and checksum throughput, each beside a widely used implementation of the same function
// in the same run: zlib's crc32 and OpenSSL's MD5 and SHA-1.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "foundation/text/CRC32.h"
#include "foundation/text/MD5.h"
#include "foundation/text/SHA1.h"

namespace {

// Times each digest over the same pseudo-random megabyte, built once from a fixed seed so that
// every run and both implementations read identical bytes. Each benchmark hands Run a lambda that
// computes one complete digest, setup and finish included, and Run calls it once per iteration on
// the first state.range(0) bytes.
const std::vector<uint8_t>& Input() {
  static const std::vector<uint8_t> data = [] {
    std::vector<uint8_t> d(1 << 20);
    std::mt19937 rng(1);
    for (uint8_t& b : d) b = static_cast<uint8_t>(rng());
    return d;
  }();
  return data;
}

// Drops whatever the callable returns, so the callable itself must pass its digest to
// DoNotOptimize or the work could be optimised away.
template <typename Hash>
void Run(benchmark::State& state, Hash hash) {
  const uint8_t* data = Input().data();
  size_t n = static_cast<size_t>(state.range(0));
  for (auto _ : state) hash(data, n);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_CRC32_Compute(benchmark::State& state) {
  // Done before Run, so building the table is not timed.
  CRC32_InitTable();
  Run(state, [](const uint8_t* p, size_t n) {
    benchmark::DoNotOptimize(CRC32_Compute(p, static_cast<int64_t>(n)));
  });
}

void BM_CRC32_zlib(benchmark::State& state) {
  Run(state, [](const uint8_t* p, size_t n) {
    benchmark::DoNotOptimize(crc32(0, p, static_cast<uInt>(n)));
  });
}

void BM_MD5(benchmark::State& state) {
  Run(state, [](const uint8_t* p, size_t n) {
    MD5Context c;
    MD5_Init(&c);
    MD5_Update(&c, p, n);
    MD5_Final(&c);
    benchmark::DoNotOptimize(c.digest);
  });
}

void BM_SHA1(benchmark::State& state) {
  Run(state, [](const uint8_t* p, size_t n) {
    SHA1Context c;
    SHA1_Reset(&c);
    SHA1_Input(&c, p, n);
    SHA1_Result(&c);
    benchmark::DoNotOptimize(c.hash);
  });
}

template <const EVP_MD* (*Md)()>
void BM_OpenSSL(benchmark::State& state) {
  Run(state, [](const uint8_t* p, size_t n) {
    // Large enough for any digest EVP produces, so one template serves both MD5 and SHA-1.
    unsigned char digest[EVP_MAX_MD_SIZE];
    EVP_Digest(p, n, digest, nullptr, Md(), nullptr);
    benchmark::DoNotOptimize(digest);
  });
}

// 65,536 and 1,048,576 bytes. The larger is the whole of Input(), so a bigger argument would read
// past its end.
constexpr int64_t k64K = 64 << 10, k1M = 1 << 20;

}  // namespace

BENCHMARK(BM_CRC32_Compute)->Arg(k64K)->Arg(k1M);
BENCHMARK(BM_CRC32_zlib)->Arg(k64K)->Arg(k1M);
BENCHMARK(BM_MD5)->Arg(k64K)->Arg(k1M);
BENCHMARK_TEMPLATE(BM_OpenSSL, EVP_md5)->Name("BM_MD5_OpenSSL")->Arg(k64K)->Arg(k1M);
BENCHMARK(BM_SHA1)->Arg(k64K)->Arg(k1M);
BENCHMARK_TEMPLATE(BM_OpenSSL, EVP_sha1)->Name("BM_SHA1_OpenSSL")->Arg(k64K)->Arg(k1M);
