// The audio mixer's share of one core: 256 looping positional voices (16-bit mono and stereo at
// 44.1 kHz) mixed to 48 kHz stereo through aluMixData and aluAdvanceSources on a test device,
// against a raw interpolate-and-add loop over the same buffers. Both report core_share, the CPU
// seconds one second of audio costs, and the mixer its library allocations per period and the engine heap's growth (none expected).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include "foundation/memory/MemoryManager.h"
#include "qzal/AudioMixer.h"
#include "qzal/QZOpenAL.h"
#include "QzalCounting.h"

namespace {

constexpr int kVoices = 256;
constexpr uint32_t kFrames = 1024;  // one period at 48 kHz
constexpr uint32_t kRate = 48000, kSourceRate = 44100, kLength = 44100;

struct Device : ALCdevice_struct {
  Device() {
    format = AL_FORMAT_STEREO_FLOAT32;
    frequency = kRate;
    BuildPanningTable();
  }
};

struct Scene {
  std::vector<int16_t> mono, stereo;
  Device device;
  ALCcontext* context = nullptr;
  std::vector<float> out;

  Scene() : mono(kLength), stereo(kLength * 2), out(kFrames * 2) {
    for (uint32_t i = 0; i < kLength; ++i) {
      mono[i] = int16_t(8000 * std::sin(i * 0.05));
      stereo[2 * i] = int16_t(8000 * std::sin(i * 0.03));
      stereo[2 * i + 1] = int16_t(8000 * std::sin(i * 0.07));
    }
    context = qzalcCreateContext(&device);
    qzalcMakeContextCurrent(context);
    g_AudioMixer.store(new AudioMixer);
    uint32_t buffers[2];
    qzalGenBuffers(2, buffers);
    qzalBufferData(buffers[0], AL_FORMAT_MONO16, mono.data(), int32_t(mono.size() * 2), kSourceRate);
    qzalBufferData(buffers[1], AL_FORMAT_STEREO16, stereo.data(), int32_t(stereo.size() * 2), kSourceRate);
    std::vector<uint32_t> sources(kVoices);
    qzalGenSources(kVoices, sources.data());
    for (int i = 0; i < kVoices; ++i) {
      const uint32_t s = sources[size_t(i)];
      qzalSourcei(s, AL_BUFFER, int32_t(buffers[i % 2]));
      qzalSourcei(s, AL_LOOPING, 1);
      qzalSourcef(s, AL_GAIN, 0.05f);
      qzalSourcef(s, AL_PITCH, 0.9f + 0.001f * float(i));
      qzalSourcef(s, AL_REFERENCE_DISTANCE, 50);
      qzalSourcef(s, AL_MAX_DISTANCE, 1000);
      const float a = float(i) * 0.3f;
      qzalSource3f(s, AL_POSITION, 200 * std::cos(a), 0, 200 * std::sin(a));
      qzalSourcef(s, AL_SEC_OFFSET, float(i % 50) * 0.01f);
      qzalSourcePlay(s);
    }
    // A first period starts every voice and sizes the scratch buffers.
    aluMixData(&device, out.data(), kFrames, true);
    aluAdvanceSources(&device, kFrames);
  }
  ~Scene() {
    qzalcMakeContextCurrent(nullptr);
    qzalcDestroyContext(context);
    delete g_AudioMixer.exchange(nullptr);
  }
};

void ShareCounters(benchmark::State& state) {
  const double audioSeconds = double(state.iterations()) * kFrames / kRate;
  state.counters["core_share"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Mixer(benchmark::State& state) {
  QZAL_SetAllocatorFuncs(&kCounting);
  Scene scene;
  const uint64_t before = g_Allocations.load();
  const uint64_t heapBefore = HeapInUse();
  for (auto _ : state) {
    aluMixData(&scene.device, scene.out.data(), kFrames, true);
    aluAdvanceSources(&scene.device, kFrames);
    benchmark::DoNotOptimize(scene.out.data());
  }
  ShareCounters(state);
  state.counters["allocs_per_period"] = double(g_Allocations.load() - before) / double(state.iterations());
  state.counters["heap_growth_bytes"] = double(int64_t(HeapInUse() - heapBefore));
}

// The same voices as a bare loop: 14-bit linear interpolation of each buffer added into the
// output at a fixed gain per channel, with a looping position and nothing else.
void BM_RawLoop(benchmark::State& state) {
  Scene scene;
  std::vector<uint64_t> pos(kVoices), frac(kVoices);
  std::vector<uint64_t> step(kVoices);
  for (int i = 0; i < kVoices; ++i)
    step[size_t(i)] = uint64_t((0.9 + 0.001 * i) * kSourceRate / kRate * 16384);
  std::vector<float> out(kFrames * 2);
  for (auto _ : state) {
    std::fill(out.begin(), out.end(), 0.0f);
    for (int v = 0; v < kVoices; ++v) {
      const bool stereo = v % 2;
      const int16_t* data = stereo ? scene.stereo.data() : scene.mono.data();
      const int ch = stereo ? 2 : 1;
      uint64_t p = pos[size_t(v)], f = frac[size_t(v)];
      const float gl = 0.03f, gr = 0.02f;
      for (uint32_t k = 0; k < kFrames; ++k) {
        const uint64_t n = p + 1 < kLength ? p + 1 : 0;
        const float t = float(f) * (1.0f / 16384.0f);
        const float l = (data[p * ch] * (1 - t) + data[n * ch] * t) * (1.0f / 32768.0f);
        const float r = (data[p * ch + ch - 1] * (1 - t) + data[n * ch + ch - 1] * t) * (1.0f / 32768.0f);
        out[2 * k] += l * gl;
        out[2 * k + 1] += r * gr;
        f += step[size_t(v)];
        p += f >> 14;
        f &= 16383;
        if (p >= kLength) p -= kLength;
      }
      pos[size_t(v)] = p, frac[size_t(v)] = f;
    }
    benchmark::DoNotOptimize(out.data());
  }
  ShareCounters(state);
}

BENCHMARK(BM_Mixer)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
BENCHMARK(BM_RawLoop)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

}  // namespace

