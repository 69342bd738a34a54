// The ds containers against plain baselines in the same run: ds_map add and find of 10^5 number
// and text keys against std::unordered_map (maps made with the usual 256 buckets and with 65,536);
// ds_list sort of 10^5 numbers against std::stable_sort of the doubles; operations over regions
// of a 1000 x 1000 grid against a loop over a vector, and its value searches against std::find_if;
// ds_list_write and ds_list_read of 10^5 values against the hexadecimal text alone; inflate of
// 10 MB against zlib's uncompress.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/ds/DsGrid.h"
#include "foundation/ds/DsList.h"
#include "foundation/ds/DsMap.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/formats/MemoryStream.h"
#include "foundation/values/RValue.h"

namespace {

// The engine turns the memory manager's pools on at start-up.
const bool g_poolsOn = (MemoryManager::Init(), true);

constexpr int kKeys = 100000;

const std::vector<double>& NumberKeys() {
  static const std::vector<double> keys = [] {
    std::vector<double> out(kKeys);
    std::mt19937 rng(1);
    for (int i = 0; i < kKeys; ++i) out[size_t(i)] = double(i) * 3.5 + double(rng() % 3);
    std::shuffle(out.begin(), out.end(), rng);
    return out;
  }();
  return keys;
}

const std::vector<std::string>& TextKeys() {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> out;
    // The largest product is 99,999 * 7919 = 791,892,081, which fits an int, and different i give
    // different texts; i = 1 gives player_7919.
    for (int i = 0; i < kKeys; ++i) out.push_back("player_" + std::to_string(i * 7919));
    return out;
  }();
  return keys;
}

RValue Num(double d) { return {{.val = d}, 0, VALUE_REAL}; }

void BM_DsMap_Numbers(benchmark::State& state) {
  const auto& keys = NumberKeys();
  for (auto _ : state) {
    // The range argument is the bucket count. Creating, filling, searching and deleting the map
    // all fall inside the timing, as they do for the standard map, whose destructor runs at the
    // end of each iteration.
    DsMap* map = DsMap::New(int32_t(state.range(0)));
    for (double k : keys) {
      const RValue key = Num(k);
      map->Add(&key, &key);
    }
    double sum = 0;
    for (double k : keys) {
      const RValue key = Num(k);
      // Find's result is used without a null check, which holds because every key was added just
      // above.
      sum += map->Find(&key)->value.val;
    }
    benchmark::DoNotOptimize(sum);
    delete map;
  }
  // Each key counts twice, once for the add and once for the find.
  state.SetItemsProcessed(state.iterations() * kKeys * 2);
}
BENCHMARK(BM_DsMap_Numbers)->Arg(256)->Arg(65536)->Unit(benchmark::kMillisecond);

void BM_UnorderedMap_Numbers(benchmark::State& state) {
  const auto& keys = NumberKeys();
  for (auto _ : state) {
    // No space is reserved, so the rehashing done while the map grows is part of the baseline.
    std::unordered_map<double, double> map;
    for (double k : keys) map.emplace(k, k);
    double sum = 0;
    for (double k : keys) sum += map.find(k)->second;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kKeys * 2);
}
BENCHMARK(BM_UnorderedMap_Numbers)->Unit(benchmark::kMillisecond);

void BM_DsMap_Texts(benchmark::State& state) {
  const auto& texts = TextKeys();
  // The key texts are made once before the loop and released after it, so only the map's own work
  // on them is timed.
  std::vector<RValue> keys(texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    keys[i] = Num(0);
    String_New(&keys[i], texts[i].c_str());
  }
  for (auto _ : state) {
    DsMap* map = DsMap::New(int32_t(state.range(0)));
    for (const RValue& key : keys) map->Add(&key, &key);
    // Text values have no number to add up, so the hits are counted instead; the count also keeps
    // the lookups from being optimised away.
    size_t found = 0;
    for (const RValue& key : keys) found += map->Find(&key) != nullptr;
    benchmark::DoNotOptimize(found);
    delete map;
  }
  for (RValue& key : keys) RValue_Free(&key);
  state.SetItemsProcessed(state.iterations() * kKeys * 2);
}
BENCHMARK(BM_DsMap_Texts)->Arg(256)->Arg(65536)->Unit(benchmark::kMillisecond);

void BM_UnorderedMap_Texts(benchmark::State& state) {
  const auto& keys = TextKeys();
  for (auto _ : state) {
    std::unordered_map<std::string, std::string> map;
    for (const std::string& k : keys) map.emplace(k, k);
    size_t found = 0;
    for (const std::string& k : keys) found += map.find(k) != map.end();
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * kKeys * 2);
}
BENCHMARK(BM_UnorderedMap_Texts)->Unit(benchmark::kMillisecond);

void BM_DsList_Sort(benchmark::State& state) {
  const auto& keys = NumberKeys();
  DsList list;
  for (double k : keys) {
    const RValue v = Num(k);
    list.Add(&v);
  }
  for (auto _ : state) {
    state.PauseTiming();
    // The sort works in place, so without this every iteration after the first would sort a list
    // already in order. Only the number in each cell is overwritten; the cells keep the real kind
    // they got from Add, and the refill is left out of the timing.
    for (int32_t i = 0; i < kKeys; ++i) list.m_pCells[i].val = keys[size_t(i)];
    state.ResumeTiming();
    list.Sort(true);
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_DsList_Sort)->Unit(benchmark::kMillisecond);

void BM_StdStableSort_Doubles(benchmark::State& state) {
  const auto& keys = NumberKeys();
  std::vector<double> values;
  for (auto _ : state) {
    state.PauseTiming();
    // Restores the shuffled order as the list benchmark does. From the second iteration on, the
    // assignment can reuse the vector's storage, while any buffer that stable_sort allocates is
    // timed.
    values = keys;
    state.ResumeTiming();
    std::stable_sort(values.begin(), values.end());
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_StdStableSort_Doubles)->Unit(benchmark::kMillisecond);

constexpr int kSide = 1000;

void BM_DsGrid_Regions(benchmark::State& state) {
  DsGrid grid(kSide, kSide);
  const RValue one = Num(1);
  RValue sum = Num(0);
  for (auto _ : state) {
    grid.SetRegion(DS_GRID_ADD, 0, 0, kSide - 1, kSide - 1, &one);
    // Copies the grid onto itself, one cell right and one down. Source and target overlap, and the
    // last source column and row are kSide - 2 so that the target ends at 999, the grid's edge.
    grid.SetGridRegion(DS_GRID_SET, &grid, 0, 0, kSide - 2, kSide - 2, 1, 1);
    grid.GetSum(&sum, 0, 0, kSide - 1, kSide - 1);
    benchmark::DoNotOptimize(sum.val);
  }
  // Three operations over 1,000,000 cells each. The shifted copy touches only 999 x 999 = 998,001
  // of them, which the count rounds up.
  state.SetItemsProcessed(state.iterations() * kSide * kSide * 3);
}
BENCHMARK(BM_DsGrid_Regions)->Unit(benchmark::kMillisecond);

void BM_VectorLoops_Regions(benchmark::State& state) {
  std::vector<double> cells(size_t(kSide) * kSide, 0.0);
  for (auto _ : state) {
    for (double& c : cells) c += 1;
    // Runs from the far corner back so that each cell is read before it is overwritten: (1,1) goes
    // to (2,2) before (0,0) lands on (1,1). Counting upwards would smear the first row and column
    // along the diagonals. The inner loop steps y, so successive reads lie 1000 doubles apart.
    for (int x = kSide - 2; x >= 0; --x)
      for (int y = kSide - 2; y >= 0; --y) cells[size_t(x + 1) + size_t(y + 1) * kSide] = cells[size_t(x) + size_t(y) * kSide];
    double sum = 0;
    for (double c : cells) sum += c;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide * 3);
}
BENCHMARK(BM_VectorLoops_Regions)->Unit(benchmark::kMillisecond);

// The six value searches over a whole grid that holds no match (every cell compared), against
// a search of the doubles with the same tolerance.
void BM_DsGrid_ValueSearches(benchmark::State& state) {
  DsGrid grid(kSide, kSide);
  const RValue missing = Num(-1);
  RValue found = Num(0);
  const double r = kSide;  // a disk that covers the grid
  for (auto _ : state) {
    grid.ValueExists(&found, 0, 0, kSide - 1, kSide - 1, &missing);
    grid.ValueX(&found, 0, 0, kSide - 1, kSide - 1, &missing);
    grid.ValueY(&found, 0, 0, kSide - 1, kSide - 1, &missing);
    grid.ValueDiskExists(&found, 0, 0, r, &missing);
    grid.ValueDiskX(&found, 0, 0, r, &missing);
    grid.ValueDiskY(&found, 0, 0, r, &missing);
    benchmark::DoNotOptimize(found.val);
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide * 6);
}
BENCHMARK(BM_DsGrid_ValueSearches)->Unit(benchmark::kMillisecond);

void BM_VectorFind_ValueSearches(benchmark::State& state) {
  const std::vector<double> cells(size_t(kSide) * kSide, 0.0);
  for (auto _ : state) {
    for (int i = 0; i < 6; ++i) {
      // Matches -1 within 1e-8. The cells are all 0, so the difference is 1, nothing matches and
      // each of the six passes runs through the whole vector.
      const auto at = std::find_if(cells.begin(), cells.end(), [](double c) { return std::fabs(c + 1) <= 1e-8; });
      benchmark::DoNotOptimize(at);
    }
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide * 6);
}
BENCHMARK(BM_VectorFind_ValueSearches)->Unit(benchmark::kMillisecond);

// ds_list_write and ds_list_read of 10^5 numbers and texts, against the hexadecimal text of the
// same record made and decoded alone.
void FillList(DsList* list) {
  for (int i = 0; i < kKeys; ++i) {
    RValue v = Num(i);
    // Odd positions become texts and even ones stay numbers, 50,000 of each, so the record mixes
    // both kinds.
    if (i & 1) String_New(&v, TextKeys()[size_t(i)].c_str());
    list->Add(&v);
    // Releases this turn's own hold on the value; otherwise every odd turn would leave a text
    // behind.
    RValue_Free(&v);
  }
}

void BM_DsList_WriteRead(benchmark::State& state) {
  // Both lists live outside the loop, so from the second iteration on Read works on a list that
  // has been filled before.
  DsList source, target;
  FillList(&source);
  for (auto _ : state) {
    char* text = nullptr;
    source.Write(&text);
    if (!target.Read(text, false)) state.SkipWithError("read refused");
    // Write hands over a newly allocated text in each iteration, and the caller has to free it.
    KV_FREE(text);
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_DsList_WriteRead)->Unit(benchmark::kMillisecond);

void BM_HexText_WriteRead(benchmark::State& state) {
  DsList source;
  FillList(&source);
  char* record = nullptr;
  source.Write(&record);
  MemoryStream bytes;
  // The record comes from the same list contents and is turned back into bytes before the timing
  // starts. The loop then measures only bytes to text and text to bytes, with no list values built
  // or read.
  bytes.FromHexString(record);
  bytes.Seek(0, 2);  // the text is of the bytes before the position
  KV_FREE(record);
  for (auto _ : state) {
    char* text = bytes.ToHexString();
    MemoryStream back;
    back.FromHexString(text);
    benchmark::DoNotOptimize(back.m_pData);
    KV_FREE(text);
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_HexText_WriteRead)->Unit(benchmark::kMillisecond);

constexpr size_t kInflated = 10 * 1024 * 1024;

const std::vector<uint8_t>& Compressed() {
  static const std::vector<uint8_t> packed = [] {
    std::vector<uint8_t> data(kInflated);
    std::mt19937 rng(3);
    // In every 100 bytes the first 70 repeat one value, the block number modulo 13, and the other
    // 30 are random, so the data has both long matches and bytes that hardly compress. Byte 250 is
    // at place 50 of block 2 and holds 2; byte 275 is at place 75 and is random.
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i % 100 < 70 ? (i / 100) % 13 : rng() & 0xFF);
    // compressBound gives the largest size the output can need. compress2 takes size as the room
    // available and sets it to the length written, to which the vector is then cut.
    uLongf size = compressBound(uLong(data.size()));
    std::vector<uint8_t> out(size);
    compress2(out.data(), &size, data.data(), uLong(data.size()), 6);
    out.resize(size);
    return out;
  }();
  return packed;
}

void BM_MemoryStream_Inflate(benchmark::State& state) {
  const auto& packed = Compressed();
  MemoryStream in(int64_t(packed.size()));
  in.Write(packed.data(), int32_t(packed.size()));
  for (auto _ : state) {
    // Writing the input left the position at its end, so the stream is rewound before each
    // inflate.
    in.Seek(0, 0);
    // A new, empty stream each time, so making room for the 10 MB is part of the measured cost;
    // the zlib baseline writes into a buffer sized once before its loop.
    MemoryStream out;
    if (in.Inflate(&out) != Z_OK) state.SkipWithError("inflate failed");
    benchmark::DoNotOptimize(out.m_pData);
  }
  // Counts the bytes produced, not the compressed bytes read, so the rates of the two inflate
  // benchmarks compare directly.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kInflated));
}
BENCHMARK(BM_MemoryStream_Inflate)->Unit(benchmark::kMillisecond);

void BM_Zlib_Uncompress(benchmark::State& state) {
  const auto& packed = Compressed();
  std::vector<uint8_t> out(kInflated);
  for (auto _ : state) {
    // uncompress reads size as the room available and overwrites it with the length produced, so
    // it is set afresh in each iteration.
    uLongf size = uLongf(out.size());
    if (uncompress(out.data(), &size, packed.data(), uLong(packed.size())) != Z_OK) state.SkipWithError("uncompress failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kInflated));
}
BENCHMARK(BM_Zlib_Uncompress)->Unit(benchmark::kMillisecond);

}  // namespace
