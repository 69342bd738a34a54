// The audio library's per-frame tick with 256 voices on 64 emitters that move every frame:
// QZAL_Tick (reap, sync groups, listener push, gains, emitter positions, queue steps) against the
// same device calls (gain, position and velocity per voice) made in a plain loop. The tick also
// reports its heap allocations per tick (none expected).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "foundation/memory/MemoryManager.h"
#include "ManualOutputUnit.h"
#include "WavImage.h"
#include "qzal/QZAL_AudioUnit.h"
#include "qzal/QZAL_Emitter.h"
#include "qzal/QZAL_Library.h"
#include "qzal/QZOpenAL.h"
#include "QzalCounting.h"

namespace {

constexpr int kVoices = 256, kEmitters = 64;

struct Library {
  QZALAudioUnitFuncs unit = ManualOutputUnit();
  std::vector<uint8_t> image;
  std::vector<int32_t> emitters;
  Library() {
    QZAL_SetAllocatorFuncs(&kCounting);
    QZAL_InstallAudioUnit(&unit);
    // A 16-bit mono WAV image of one second, with its 32-bit length in front.
    image = WithLength(MakeWav(1, 48000, 16, Pcm16(Sine(48000))));
    const QZALAudioDesc desc = {"tone", nullptr, 0, 1.0f, 0, 0, 1.0f};
    int32_t id;
    QZAL_AudioAdd(&desc, &id);
    QZAL_AudioSetData(0, 0, image.data());
    QZAL_Init();
    QZAL_EngineSetNumVoices(kVoices);
    QZAL_EngineSetFalloffModel(2);
    for (int e = 0; e < kEmitters; ++e) {
      int32_t index;
      QZAL_EmitterCreate(&index);
      emitters.push_back(index);
    }
    for (int v = 0; v < kVoices; ++v) {
      AudioPlayDesc d{};
      d.kind = 2;
      d.assetId = 0;
      d.priority = 1;
      d.loop = 1;
      d.gain = 1;
      d.offset = -1;
      d.pitch = 1;
      d.listenerMask = 1;
      d.emitterIndex = emitters[size_t(v % kEmitters)];
      int32_t instance;
      QZAL_AudioPlay(&d, &instance);
    }
  }
  ~Library() {
    QZAL_Quit();
    QZAL_InstallAudioUnit(nullptr);
  }
};

Library& Shared() {
  static Library library;
  return library;
}

void BM_QzalTick(benchmark::State& state) {
  Library& lib = Shared();
  double t = 0;
  QZAL_Tick();
  const uint64_t before = g_Allocations.load();
  const uint64_t heap = HeapInUse();
  uint64_t ticks = 0;
  for (auto _ : state) {
    t += 0.016;
    for (size_t e = 0; e < lib.emitters.size(); ++e) {
      QZAL_EmitterSetPosition(lib.emitters[e], 100 * std::cos(t + double(e)), 100 * std::sin(t + double(e)), 0);
      QZAL_EmitterSetVelocity(lib.emitters[e], -std::sin(t), std::cos(t), 0);
    }
    QZAL_Tick();
    ++ticks;
  }
  state.counters["voices"] = double(QZAL_Voices().size());
  state.counters["library_allocations_per_tick"] = ticks ? double(g_Allocations.load() - before) / double(ticks) : 0.0;
  state.counters["heap_growth_bytes"] = double(HeapInUse() - heap);
}
BENCHMARK(BM_QzalTick);

// The same device calls a tick makes per voice, in a plain loop.
void BM_PlainDeviceCalls(benchmark::State& state) {
  Library& lib = Shared();
  const std::vector<uint32_t>& names = QZAL_SourceNames();
  double t = 0;
  for (auto _ : state) {
    t += 0.016;
    for (size_t v = 0; v < names.size(); ++v) {
      const size_t e = v % lib.emitters.size();
      qzalSourcef(names[v], AL_GAIN, 1.0f);
      qzalSource3f(names[v], AL_POSITION, float(100 * std::cos(t + double(e))), float(100 * std::sin(t + double(e))), 0);
      qzalSource3f(names[v], AL_VELOCITY, float(-std::sin(t)), float(std::cos(t)), 0);
    }
    qzalGetError();
  }
  state.counters["voices"] = double(names.size());
}
BENCHMARK(BM_PlainDeviceCalls);

}  // namespace
