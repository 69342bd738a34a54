// Sprite collision and look-up against plain baselines in the same run:
// - the precise sprite-against-sprite test of two 128 x 128 masks whose boxes overlap by half,
//   unrotated and with one sprite at 30 degrees, against a raw loop ANDing the same mask bits
//   over the same overlap. "Full" masks hit at the first sample; "disjoint" masks (a
//   checkerboard against its inverse) never hit, so the whole 64 x 128 overlap is sampled.
// - Sprite_Find over 10,000 names against std::unordered_map<std::string, int>.
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "assets/Sprite.h"
#include "foundation/memory/MemoryManager.h"
#include "graphics/Bitmap32.h"

namespace {

constexpr int kSize = 128;

// A 128 x 128 run-time sprite with precise masks: full, or a checkerboard (phase 0 or 1).
void MakeSprite(CSprite& s, int pattern) {
  s.Free();
  s.width = s.height = kSize;
  s.num_subimages = s.bitmap_count = 1;
  s.bitmaps = static_cast<CBitmap32**>(KV_ALLOC(sizeof(CBitmap32*)));
  s.bitmaps[0] = new CBitmap32(kSize, kSize, 0xFF000000u);
  if (pattern >= 0)
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x)
        if ((x + y) % 2 == pattern) s.bitmaps[0]->Pixels()[y * kSize + x] = 0;
  s.CreateCollisionMasks(true, BBOX_FULL_IMAGE, {}, MASK_PRECISE, 0);
}

struct Pair {
  CSprite a, b;
  explicit Pair(bool full) {
    MakeSprite(a, full ? -1 : 0);
    MakeSprite(b, full ? -1 : 1);
  }
};

Pair& Full() {
  static Pair p(true);
  return p;
}
Pair& Disjoint() {
  static Pair p(false);
  return p;
}

void Precise(benchmark::State& state, Pair& p, float angle) {
  // Sprite 1 at (0, 0), sprite 2 at (64, 0): boxes overlap over x 64..128.
  const SpriteBox box1{0, 0, 128, 128}, box2{64, 0, 192, 128};
  for (auto _ : state) {
    bool hit = p.a.PreciseCollisionSprite(0, box1, &p.b, 0, box2, 0, 0, 1, 1, 0, 64, 0, 1, 1, angle);
    benchmark::DoNotOptimize(hit);
  }
}

// The same bits ANDed directly: column x of sprite 1 against column x - 64 of sprite 2.
void RawLoop(benchmark::State& state, Pair& p) {
  const uint8_t* m1 = p.a.GetMaskForFrame(0);
  const uint8_t* m2 = p.b.GetMaskForFrame(0);
  const uint32_t stride = p.a.MaskStride();
  for (auto _ : state) {
    bool hit = false;
    for (int x = 64; x < 128 && !hit; ++x)
      for (int y = 0; y < 128 && !hit; ++y) {
        const int x2 = x - 64;
        hit = (m1[y * stride + (x >> 3)] & (0x80 >> (x & 7))) && (m2[y * stride + (x2 >> 3)] & (0x80 >> (x2 & 7)));
      }
    benchmark::DoNotOptimize(hit);
  }
}

void BM_PreciseFullUnrotated(benchmark::State& s) { Precise(s, Full(), 0); }
void BM_PreciseFullRotated30(benchmark::State& s) { Precise(s, Full(), 30); }
void BM_RawLoopFull(benchmark::State& s) { RawLoop(s, Full()); }
void BM_PreciseDisjointUnrotated(benchmark::State& s) { Precise(s, Disjoint(), 0); }
void BM_PreciseDisjointRotated30(benchmark::State& s) { Precise(s, Disjoint(), 30); }
void BM_RawLoopDisjoint(benchmark::State& s) { RawLoop(s, Disjoint()); }

BENCHMARK(BM_PreciseFullUnrotated);
BENCHMARK(BM_PreciseFullRotated30);
BENCHMARK(BM_RawLoopFull);
BENCHMARK(BM_PreciseDisjointUnrotated);
BENCHMARK(BM_PreciseDisjointRotated30);
BENCHMARK(BM_RawLoopDisjoint);

// ---- Look-up by name ----

constexpr int kNames = 10000;

const std::vector<std::string>& Names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (int i = 0; i < kNames; ++i) out.push_back("spr_asset_" + std::to_string(i * 7919));
    return out;
  }();
  return names;
}

void BM_SpriteFind(benchmark::State& state) {
  Sprite_Init();
  for (const std::string& n : Names()) Sprite_New(n.c_str());
  for (auto _ : state)
    for (const std::string& n : Names()) benchmark::DoNotOptimize(Sprite_Find(n.c_str()));
  state.SetItemsProcessed(state.iterations() * kNames);
  Sprite_Init();
}

void BM_UnorderedMapFind(benchmark::State& state) {
  std::unordered_map<std::string, int> map;
  for (int i = 0; i < kNames; ++i) map.emplace(Names()[size_t(i)], i);
  for (auto _ : state)
    for (const std::string& n : Names()) benchmark::DoNotOptimize(map.find(n));
  state.SetItemsProcessed(state.iterations() * kNames);
}

BENCHMARK(BM_SpriteFind);
BENCHMARK(BM_UnorderedMapFind);

}  // namespace
