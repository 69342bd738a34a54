// The bus effects on one second of 48 kHz stereo (48,000 frames) against raw loops of the same
// arithmetic: the biquad (Direct Form I, double sums from float history), the fractional delay
// and the comb-and-all-pass reverb. The effect's own loop adds the parameter hand-over and the
// bypass and wet/dry handling; the raw loops keep only the arithmetic (plain multiply-adds, which
// the baseline target cannot fuse).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "qzal/AudioEffect.h"
#include "qzal/QZAL_Library.h"

namespace {

constexpr int32_t kFrames = 48000, kChannels = 2;
const AudioOutputFormat kFormat = {48000, kChannels};

// A linear congruential generator with a fixed seed, wrapping modulo 2^32, so every benchmark gets
// the same samples.
std::vector<float> Noise() {
  std::vector<float> s(size_t(kFrames) * kChannels);
  uint32_t x = 12345;
  for (float& v : s) {
    x = x * 1664525u + 1013904223u;
    // The top 24 bits, re-centred on zero, land in [-0.5, 0.5): x >> 8 equal to 0 gives -0.5, and
    // 1 << 23 gives 0.
    v = float(int32_t(x >> 8) - (1 << 23)) / float(1 << 23) * 0.5f;
  }
  return s;
}

// One iteration handles 48,000 frames at 48 kHz, exactly one second, so the iteration count is
// also the seconds of audio: 1,000 iterations in 0.5 CPU seconds report 2,000. Changing kFrames
// alone would break this.
void Seconds(benchmark::State& state) {
  state.counters["audio_seconds_per_cpu_second"] =
      benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void RunEffect(benchmark::State& state, int32_t type, std::vector<double> params) {
  auto effect = AudioEffect::Create(type, params.data(), &kFormat);
  const std::vector<float> input = Noise();
  std::vector<float> buffer = input;
  for (auto _ : state) {
    // Process works in place, so without this copy the effect would be fed its own output from the
    // iteration before. The raw loops time the same copy, which keeps each pair comparable.
    memcpy(buffer.data(), input.data(), buffer.size() * sizeof(float));
    effect->Process(buffer.data(), kChannels, kFrames);
    benchmark::DoNotOptimize(buffer.data());
  }
  Seconds(state);
}

void BM_Biquad(benchmark::State& state) { RunEffect(state, kEffectLPF2, {0, 1000, 2}); }
// BM_RawDelay repeats 0.2, 0.5 and 0.35 as its delay in seconds, feedback and wet share, so change
// them together.
void BM_Delay(benchmark::State& state) { RunEffect(state, kEffectDelay, {0, 0.2, 0.5, 0.35}); }
void BM_Reverb(benchmark::State& state) { RunEffect(state, kEffectReverb1, {0, 0.7, 0.1, 0.35}); }

void BM_RawBiquad(benchmark::State& state) {
  const std::vector<float> input = Noise();
  std::vector<float> buffer = input;
  // The feedback terms factor as (z - 0.9)^2, a double pole inside the unit circle, so the history
  // in h stays bounded however many iterations run.
  const double b0 = 0.004, b1 = 0.008, b2 = 0.004, a1 = -1.8, a2 = 0.81;
  float h[kChannels][4] = {};
  for (auto _ : state) {
    memcpy(buffer.data(), input.data(), buffer.size() * sizeof(float));
    for (int32_t c = 0; c < kChannels; ++c) {
      float* s = buffer.data() + c;
      float x1 = h[c][0], x2 = h[c][1], y1 = h[c][2], y2 = h[c][3];
      for (int32_t f = 0; f < kFrames; ++f, s += kChannels) {
        const float x = *s;
        const double y = b1 * x1 + b0 * x + b2 * x2 - a1 * y1 - a2 * y2;
        // The older sample has to move first, or x2 and y2 would receive the new values. The
        // history is float, so y is rounded before it feeds back.
        x2 = x1, x1 = x, y2 = y1, y1 = float(y);
        *s = float(y);
      }
      h[c][0] = x1, h[c][1] = x2, h[c][2] = y1, h[c][3] = y2;
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  Seconds(state);
}

void BM_RawDelay(benchmark::State& state) {
  const std::vector<float> input = Noise();
  std::vector<float> buffer = input;
  const int32_t L = 240001;
  std::vector<float> line(size_t(L) * kChannels, 0.0f);
  int32_t pos[kChannels] = {};
  // This gives 9,600 frames and a frac of 0, but the loop still reads both neighbours and
  // interpolates.
  const double d = 0.2 * 48000;
  const int32_t h = int32_t(d);
  const double frac = d - h;
  for (auto _ : state) {
    memcpy(buffer.data(), input.data(), buffer.size() * sizeof(float));
    for (int32_t f = 0; f < kFrames; ++f) {
      float* s = buffer.data() + size_t(f) * kChannels;
      for (int32_t c = 0; c < kChannels; ++c) {
        const int32_t w = pos[c];
        int32_t ia = w - h, ib = w - h - 1;
        // One addition of L is enough because h + 1 is smaller than L: with w = 0, ib is -9,601
        // and wraps to 230,400.
        if (ia < 0) ia += L;
        if (ib < 0) ib += L;
        const float a = line[size_t(ia) * kChannels + c], b = line[size_t(ib) * kChannels + c];
        const float y = float(a + (b - a) * frac);
        const int32_t next = w + 1 == L ? 0 : w + 1;
        pos[c] = next;
        // Half of the delayed sample is fed back with the dry input, which the next line
        // overwrites, so the store has to come first.
        line[size_t(next) * kChannels + c] = s[c] + y * 0.5f;
        s[c] = y * 0.35f + 0.65f * s[c];
      }
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  Seconds(state);
}

void BM_RawReverb(benchmark::State& state) {
  const std::vector<float> input = Noise();
  std::vector<float> buffer = input;
  const int32_t combSizes[8] = {1215, 1293, 1390, 1476, 1548, 1623, 1695, 1760};
  const int32_t passSizes[4] = {605, 480, 371, 245};
  struct Comb {
    std::vector<float> b;
    int32_t p = 0;
    float store = 0;
  } combs[kChannels][8];
  struct Pass {
    std::vector<float> b;
    int32_t p = 0;
  } passes[kChannels][4];
  for (int32_t c = 0; c < kChannels; ++c) {
    // The second channel's lines are 23 samples longer (1,238 against 1,215), so the two channels
    // ring differently even on equal input.
    for (int32_t i = 0; i < 8; ++i) combs[c][i].b.assign(size_t(combSizes[i] + 23 * c), 0.0f);
    for (int32_t i = 0; i < 4; ++i) passes[c][i].b.assign(size_t(passSizes[i] + 23 * c), 0.0f);
  }
  const float feedback = 0.896f, damp1 = 0.04f, damp2 = 0.96f, wet = 0.35f;
  for (auto _ : state) {
    memcpy(buffer.data(), input.data(), buffer.size() * sizeof(float));
    for (int32_t f = 0; f < kFrames; ++f) {
      float* s = buffer.data() + size_t(f) * kChannels;
      for (int32_t c = 0; c < kChannels; ++c) {
        const float x = s[c], in = x * 0.015f;
        float sum = 0;
        for (Comb& k : combs[c]) {
          const float v = k.b[size_t(k.p)];
          // A one-pole low-pass inside the comb's loop. The damp factors add up to 1, so the loop
          // gain at DC is just feedback, 0.896, and the tail dies away.
          k.store = k.store * damp1 + v * damp2;
          k.b[size_t(k.p)] = k.store * feedback + in;
          if (++k.p >= int32_t(k.b.size())) k.p = 0;
          sum += v;
        }
        float out = sum;
        // The combs ran in parallel on the same input; these all-passes run in series, each taking
        // the previous one's output. The slot is read before it is overwritten, so the delay
        // equals the buffer's length.
        for (Pass& p : passes[c]) {
          const float v = p.b[size_t(p.p)];
          p.b[size_t(p.p)] = v * 0.5f + out;
          if (++p.p >= int32_t(p.b.size())) p.p = 0;
          out = v - out;
        }
        s[c] = out * wet + (1.0f - wet) * x;
      }
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  Seconds(state);
}

}  // namespace

BENCHMARK(BM_Biquad)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawBiquad)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Delay)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawDelay)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Reverb)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawReverb)->Unit(benchmark::kMicrosecond);
