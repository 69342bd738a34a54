// The in-memory file streams against stdio in the same run: a 4 MB file opened and read a byte at
// a time (LoadSave_FOpen + LoadSave_FGetC against fopen + getc), and 200,000 numbers read with
// LoadSave_ReadReal against strtod over the same text held in memory with a closing zero.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "io/LoadSave.h"
#include "io/LoadSaveFOpen.h"

namespace {

struct Files {
  std::string folder, bytes, numbers;
  Files() {
    char pattern[] = "/tmp/kv_bench_files_XXXXXX";
    folder = mkdtemp(pattern);
    folder += "/";
    LoadSave_SetSaveDirectory(folder.c_str());
    LoadSave_SetBundlePath(folder.c_str());  // the bundle-first read then finds the file at once
    std::mt19937 random(7);
    bytes.resize(4 << 20);
    for (char& c : bytes) c = char(random());
    std::ofstream(folder + "bytes.bin", std::ios::binary) << bytes;
    std::uniform_real_distribution<double> real(-1e6, 1e6);
    for (int i = 0; i < 200000; ++i) numbers += std::to_string(real(random)) + (i % 8 == 7 ? "\r\n" : " ");
    std::ofstream(folder + "numbers.txt", std::ios::binary) << numbers;
  }
  ~Files() { std::filesystem::remove_all(folder); }
};

Files& TheFiles() {
  static Files files;
  return files;
}

void BM_StreamGetC(benchmark::State& state) {
  TheFiles();
  for (auto _ : state) {
    LoadSaveStream* s = LoadSave_FOpen("bytes.bin", "rb");
    int64_t sum = 0;
    while (!LoadSave_FEof(s)) sum += LoadSave_FGetC(s);
    LoadSave_FClose(s);
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(state.iterations() * int64_t(TheFiles().bytes.size()));
}
BENCHMARK(BM_StreamGetC)->Unit(benchmark::kMillisecond);

void BM_StdioGetC(benchmark::State& state) {
  const std::string path = TheFiles().folder + "bytes.bin";
  for (auto _ : state) {
    FILE* f = fopen(path.c_str(), "rb");
    int64_t sum = 0;
    for (int c; (c = getc(f)) != EOF;) sum += static_cast<signed char>(c);
    fclose(f);
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(state.iterations() * int64_t(TheFiles().bytes.size()));
}
BENCHMARK(BM_StdioGetC)->Unit(benchmark::kMillisecond);

void BM_StreamReadReal(benchmark::State& state) {
  TheFiles();
  for (auto _ : state) {
    LoadSaveStream* s = LoadSave_FOpen("numbers.txt", "rt");
    double sum = 0;
    while (!LoadSave_FEof(s)) {
      sum += LoadSave_ReadReal(s);
      if (LoadSave_AtEndOfLine(s)) LoadSave_FGetC(s);
    }
    LoadSave_FClose(s);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * 200000);
}
BENCHMARK(BM_StreamReadReal)->Unit(benchmark::kMillisecond);

void BM_StrtodInMemory(benchmark::State& state) {
  const std::string& text = TheFiles().numbers;
  for (auto _ : state) {
    double sum = 0;
    for (const char* p = text.c_str(); *p;) {
      char* end;
      sum += strtod(p, &end);
      p = end;
      while (*p == '\r' || *p == '\n') ++p;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * 200000);
}
BENCHMARK(BM_StrtodInMemory)->Unit(benchmark::kMillisecond);

}  // namespace
