// Finding assets by tag: 10,000 tagged assets, three tags each from a pool of 100, queried for
// two tags. The tag store walks its records comparing interned pointers; the baseline keeps the
// same records in a std::unordered_map of asset id to tag texts and compares the texts.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "instance/AssetTags.h"

namespace {

constexpr int32_t kAssets = 10000, kPool = 100;

std::string TagText(int32_t n) { return "tag_" + std::to_string(n); }

// Asset i carries tags i % 100, (i * 7) % 100 and (i * 13 + 5) % 100.
std::vector<int32_t> TagsOf(int32_t i) { return {i % kPool, (i * 7) % kPool, (i * 13 + 5) % kPool}; }

void FillStore() {
  TagManager::Reset();
  for (int32_t i = 0; i < kAssets; ++i) {
    std::vector<std::string> texts;
    for (int32_t t : TagsOf(i)) texts.push_back(TagText(t));
    std::vector<const char*> tags;
    for (const std::string& s : texts) tags.push_back(s.c_str());
    TagManager::AddAssetTags(i, 1, tags.data(), int32_t(tags.size()));
  }
}

void BM_TagStore_GetAssetIds(benchmark::State& state) {
  FillStore();
  const std::string a = TagText(7), b = TagText(42);
  size_t found = 0;
  for (auto _ : state) {
    const char* query[] = {a.c_str(), b.c_str()};
    std::vector<int32_t> ids = TagManager::GetAssetIds(query, 2, 1);
    found = ids.size();
    benchmark::DoNotOptimize(ids.data());
  }
  state.counters["found"] = double(found);
  TagManager::Reset();
}
BENCHMARK(BM_TagStore_GetAssetIds);

void BM_UnorderedMap_GetAssetIds(benchmark::State& state) {
  std::unordered_map<int32_t, std::vector<std::string>> records;
  for (int32_t i = 0; i < kAssets; ++i)
    for (int32_t t : TagsOf(i)) {
      std::vector<std::string>& list = records[(1 << 24) | i];
      if (std::find(list.begin(), list.end(), TagText(t)) == list.end()) list.push_back(TagText(t));
    }
  const std::string a = TagText(7), b = TagText(42);
  size_t found = 0;
  for (auto _ : state) {
    std::vector<int32_t> ids;
    ids.reserve(256);
    for (const auto& [id, list] : records)
      for (const std::string& tag : list)
        if (tag == a || tag == b) {
          ids.push_back(id & 0xFFFFFF);
          break;
        }
    found = ids.size();
    benchmark::DoNotOptimize(ids.data());
  }
  state.counters["found"] = double(found);
}
BENCHMARK(BM_UnorderedMap_GetAssetIds);

}  // namespace
