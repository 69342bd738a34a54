// AudioMixer::MixBuses over 8 buses of 256 stereo frames (each with an emitter, no effects, unit
// gain), against a plain float add loop over the same buffers: the cost of summing buses.
#include <benchmark/benchmark.h>

#include <vector>

#include "qzal/AudioMixer.h"

namespace {

constexpr int32_t kBuses = 8, kFrames = 256, kChannels = 2;

void BM_MixBuses(benchmark::State& state) {
  g_AudioMixer.store(new AudioMixer);
  AudioMixer& mixer = *g_AudioMixer.load();
  static int fakeEmitters[kBuses];
  for (int32_t i = 0; i < kBuses - 1; ++i)
    mixer.MoveEmitter(reinterpret_cast<CAudioEmitter*>(&fakeEmitters[i]), mixer.FindBus(mixer.CreateBus()));
  std::vector<float> out(size_t(kFrames) * kChannels, 0.0f);
  for (auto _ : state) {
    mixer.PrepareBuffers(1, kChannels, kFrames);
    mixer.MixBuses(out.data(), kChannels, kFrames);
    benchmark::DoNotOptimize(out.data());
  }
  delete g_AudioMixer.exchange(nullptr);
}

void BM_PlainAdd(benchmark::State& state) {
  std::vector<std::vector<float>> buses(kBuses, std::vector<float>(size_t(kFrames) * kChannels, 0.0f));
  std::vector<float> out(size_t(kFrames) * kChannels, 0.0f);
  for (auto _ : state) {
    for (auto& b : buses) std::fill(b.begin(), b.end(), 0.0f);
    for (int32_t i = 1; i < kBuses; ++i)
      for (size_t k = 0; k < out.size(); ++k) buses[0][k] += buses[size_t(i)][k];
    for (size_t k = 0; k < out.size(); ++k) out[k] += buses[0][k];
    benchmark::DoNotOptimize(out.data());
  }
}

}  // namespace

BENCHMARK(BM_MixBuses);
BENCHMARK(BM_PlainAdd);
