// Curve evaluation and track-path hashing against plain baselines in the same run:
// animcurve_channel_evaluate's path (a baked 64-point channel, bisection and one blend) against
// std::upper_bound and the same blend over a std::vector of pairs; HashIntArray in blocks of
// eight against the one-item loop, on 8- and 64-item keys.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "foundation/values/GC.h"
#include "sequence/AnimCurve.h"
#include "sequence/TrackPathKey.h"

namespace {

constexpr int kPoints = 64;

AnimationCurveChannel* Channel() {
  static AnimationCurveChannel* channel = [] {
    g_GCEnabled = false;
    auto* c = new AnimationCurveChannel();
    for (int i = 0; i < kPoints; ++i) {
      auto* p = new CurvePoint();
      p->posx = float(i) / float(kPoints - 1);
      p->value = float((i * 37) % 11);
      c->points.push_back(p);
    }
    c->EnsureBaked();
    return c;
  }();
  return channel;
}

std::vector<std::pair<float, float>> Pairs() {
  std::vector<std::pair<float, float>> v;
  for (int i = 0; i < kPoints; ++i) v.emplace_back(float(i) / float(kPoints - 1), float((i * 37) % 11));
  return v;
}

// Positions spread over 0..1 so that the search takes every branch.
float Position(uint32_t n) { return float((n * 2654435761u) >> 8) / float(1u << 24); }

void BM_ChannelEvaluate(benchmark::State& state) {
  AnimationCurveChannel* c = Channel();
  uint32_t n = 0;
  for (auto _ : state) benchmark::DoNotOptimize(c->Evaluate(Position(n++)));
}
BENCHMARK(BM_ChannelEvaluate);

void BM_UpperBoundBlend(benchmark::State& state) {
  const std::vector<std::pair<float, float>> v = Pairs();
  uint32_t n = 0;
  for (auto _ : state) {
    const float x = std::min(std::max(Position(n++), 0.0f), 1.0f);
    auto it = std::upper_bound(v.begin(), v.end(), x, [](float a, const std::pair<float, float>& p) { return a < p.first; });
    if (it == v.begin()) ++it;
    if (it == v.end()) --it;
    const auto& a = *(it - 1);
    const auto& b = *it;
    benchmark::DoNotOptimize(b.first == a.first ? a.second : a.second + (b.second - a.second) * (x - a.first) / (b.first - a.first));
  }
}
BENCHMARK(BM_UpperBoundBlend);

std::vector<uint64_t> Items(int n) {
  std::vector<uint64_t> v;
  for (int i = 0; i < n; ++i) v.push_back(0x7F0000001000ull + uint64_t(i) * 0x68);
  return v;
}

void BM_HashIntArray(benchmark::State& state) {
  const std::vector<uint64_t> items = Items(int(state.range(0)));
  const SequencePathKey key{int32_t(items.size()), items.data()};
  for (auto _ : state) benchmark::DoNotOptimize(HashIntArray(key));
}
BENCHMARK(BM_HashIntArray)->Arg(8)->Arg(64);

void BM_HashIntArrayScalar(benchmark::State& state) {
  const std::vector<uint64_t> items = Items(int(state.range(0)));
  const SequencePathKey key{int32_t(items.size()), items.data()};
  for (auto _ : state) benchmark::DoNotOptimize(HashIntArray_Scalar(key));
}
BENCHMARK(BM_HashIntArrayScalar)->Arg(8)->Arg(64);

}  // namespace
