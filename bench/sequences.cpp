// Keyframe lookups and the sequence loader against their plain baselines in the same run: the
// crossed-keyframe range of a one-frame step and the sprite-frames image lookup on 1,000
// keyframes against std::upper_bound over the same frames; loading a sequence of 10^5 keyframes
// against reading its data file into memory.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/memory/MemoryManager.h"
#include "foundation/system/ErrorHook.h"
#include "foundation/values/GC.h"
#include "io/LoadSave.h"
#include "kvb/GameBuilder.h"
#include "runner/Runner_Form.h"
#include "sequence/Sequence.h"
#include "sequence/SequenceKeyframes.h"
#include "sequence/SequenceManager.h"
#include "sequence/SequenceTrack.h"

namespace {

constexpr int32_t kKeys = 1000;
constexpr int32_t kLoadKeys = 100000;

// A sprite-frames track of kKeys keyframes at frames 0, 1.5, 3, ... of length 1.
SequenceSpriteFramesTrack* Track() {
  static SequenceSpriteFramesTrack* track = [] {
    g_GCEnabled = false;  // the lookups only: nothing for the collector to do
    auto* t = new SequenceSpriteFramesTrack();
    for (int32_t i = 0; i < kKeys; ++i) {
      auto* map = new SequenceChannelMap();
      auto* d = new SequenceSpriteFramesKeyframeData();
      d->imageIndex = i;
      map->Insert(0, d);
      t->keyframes()->AddKeyframe(false, map, float(i) * 1.5f, 1.0f);
    }
    return t;
  }();
  return track;
}

std::vector<float> Frames() {
  std::vector<float> frames;
  for (int32_t i = 0; i < kKeys; ++i) frames.push_back(float(i) * 1.5f);
  return frames;
}

// Head positions spread over the timeline, the same for every benchmark.
std::vector<float> Heads() {
  std::vector<float> heads;
  uint32_t x = 12345;
  for (int i = 0; i < 4096; ++i) {
    x = x * 1664525u + 1013904223u;
    heads.push_back(float(x >> 8) / float(1 << 24) * float(kKeys) * 1.5f);
  }
  return heads;
}

void BM_FindCrossedKeyframes(benchmark::State& state) {
  const SequenceKeyframeStore* store = Track()->keyframes();
  const std::vector<float> heads = Heads();
  const float length = float(kKeys) * 1.5f;
  size_t i = 0;
  for (auto _ : state) {
    const float from = heads[i++ & 4095];
    int32_t first[2], last[2];
    const bool found = store->FindCrossedKeyframes(1, first, last, true, false, 1.0f, length, from,
                                                   std::min(from + 1.0f, length), 1.0f);
    benchmark::DoNotOptimize(found);
    benchmark::DoNotOptimize(first);
  }
}
BENCHMARK(BM_FindCrossedKeyframes);

// The baseline: the two bisections of a step's range over a plain array of frames.
void BM_UpperBoundRange(benchmark::State& state) {
  const std::vector<float> frames = Frames();
  const std::vector<float> heads = Heads();
  size_t i = 0;
  for (auto _ : state) {
    const float from = heads[i++ & 4095];
    auto a = std::upper_bound(frames.begin(), frames.end(), from);
    auto b = std::upper_bound(frames.begin(), frames.end(), from + 1.0f);
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
  }
}
BENCHMARK(BM_UpperBoundRange);

void BM_FindKeyframeAtTime(benchmark::State& state) {
  const SequenceSpriteFramesTrack* track = Track();
  const std::vector<float> heads = Heads();
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(track->FindKeyframeAtTime(heads[i++ & 4095]));
}
BENCHMARK(BM_FindKeyframeAtTime);

void BM_UpperBoundOne(benchmark::State& state) {
  const std::vector<float> frames = Frames();
  const std::vector<float> heads = Heads();
  size_t i = 0;
  for (auto _ : state) {
    auto a = std::upper_bound(frames.begin(), frames.end(), heads[i++ & 4095]);
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_UpperBoundOne);

// A data file with one sequence: a sprite-frames track and a real track of kLoadKeys / 2
// keyframes each.
const std::string& DataFile() {
  static const std::string path = [] {
    kvb::GameBuilder b;
    kvb::TrackRecord frames{.model = kvb::Model("SpriteFramesTrack"), .name = "frames"};
    kvb::TrackRecord values{.model = kvb::Model("RealTrack"), .name = "values"};
    for (int32_t i = 0; i < kLoadKeys / 2; ++i) {
      frames.keyframes.push_back({.frame = float(i), .length = 1, .channels = {{.index = i}}});
      values.keyframes.push_back({.frame = float(i), .length = 1, .channels = {{.value = float(i)}}});
    }
    b.sequences.push_back(kvb::SequenceRecord{.name = "big", .length = float(kLoadKeys), .tracks = {frames, values}});
    const std::string file = (std::filesystem::temp_directory_path() / "kv_bench_sequences.ios").string();
    b.WriteFile(file);
    return file;
  }();
  return path;
}

int32_t LoadedKeyframes() {
  int32_t n = 0;
  if (const Sequence* s = SequenceManager::GetSequence(0))
    for (SequenceTrack* t = s->FirstTrack(); t; t = t->Next()) n += t->GetKeyframeCount();
  return n;
}

void BM_ReadFile(benchmark::State& state) {
  const std::string& path = DataFile();
  int64_t bytes = 0;
  for (auto _ : state) {
    int64_t length = 0;
    uint8_t* block = ReadWholeFile(path.c_str(), &length);
    benchmark::DoNotOptimize(block);
    bytes = length;
    KV_FREE(block);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
}
BENCHMARK(BM_ReadFile)->Unit(benchmark::kMillisecond);

// Reading the file and loading its sequence chunk, with the collector on as in a game.
void BM_LoadKeyframes(benchmark::State& state) {
  const std::string& path = DataFile();
  SetRaiseErrorHook([](const char* message) { fprintf(stderr, "%s", message); });
  g_GCEnabled = true;
  int64_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    GC_CreateGlobalObject(64);
    state.ResumeTiming();
    int64_t length = 0;
    uint8_t* block = ReadWholeFile(path.c_str(), &length);
    g_pGameFile = block;
    g_GameFileSize = uint64_t(length);
    bytes = length;
    bool loaded = false;
    // The sequence chunk: found by walking the chunk headers.
    for (uint64_t at = 8; at + 8 <= uint64_t(length);) {
      const uint32_t size = WAD_ReadU32(block + at + 4);
      if (WAD_ReadU32(block + at) == ChunkTag("SEQN")) loaded = SEQN_Load(block + at + 8, size);
      at += 8 + uint64_t(size);
    }
    if (!loaded) state.SkipWithError("the loader refused the file");
    state.PauseTiming();
    if (loaded && LoadedKeyframes() != kLoadKeys) state.SkipWithError("keyframes went missing");
    Sequence_Shutdown();
    g_pGameFile = nullptr;
    KV_FREE(block);
    GC_ReleaseGlobals();
    GC_CollectAll();
    GC_Shutdown();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
  state.counters["keyframes"] = kLoadKeys;
}
BENCHMARK(BM_LoadKeyframes)->Unit(benchmark::kMillisecond);

}  // namespace
