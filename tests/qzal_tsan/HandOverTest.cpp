// The hand-over of effect parameters, bus bypass and gain, slots and EQ bands from the caller's
// thread to the render thread, built with ThreadSanitizer: a caller thread changes values while
// a render thread processes, and any unsynchronised access fails the run. The coefficient sets
// are also checked whole: every set the render side reads is one of the sets that were written.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

#include "qzal/AudioEffect.h"
#include "qzal/AudioMixer.h"
#include "qzal/QZAL_Library.h"

// The device layer is not part of this program: the few calls the buffer code names, and the
// output format, are stood in for here.
uint32_t qzalGetError() { return 0; }
uint32_t qzalPeekError() { return 0; }
void qzalSetError(uint32_t) {}
void qzalGenBuffers(int32_t n, uint32_t* names) {
  for (int32_t i = 0; i < n; ++i) names[i] = 0;
}
void qzalDeleteBuffers(int32_t, const uint32_t*) {}
void qzalBufferData(uint32_t, uint32_t, const void*, int32_t, int32_t) {}
AudioOutputFormat QZAL_EngineGetOutputFormat() { return {48000, 2}; }

namespace {

const AudioOutputFormat kFormat = {48000, 2};
constexpr int kRounds = 4000;

// Runs `change` on a caller thread while the render side calls `render` until the caller is done.
template <class Change, class Render>
void Race(Change change, Render render) {
  std::atomic<bool> done{false};
  std::thread caller([&] {
    for (int i = 0; i < kRounds; ++i) change(i);
    done.store(true);
  });
  while (!done.load()) render();
  caller.join();
}

struct Case {
  int32_t type;
  std::vector<double> params;
  std::vector<std::pair<int32_t, std::vector<double>>> changes;  // index, values cycled
};

TEST(QzalHandOver, EveryEffectsParametersReachTheRenderThreadWhole) {
  const Case cases[] = {
      {kEffectBitcrusher, {0, 1, 4, 8, 0.5}, {{0, {0, 1}}, {1, {0.5, 2}}, {2, {1, 7}}, {3, {2, 16}}, {4, {0, 1}}}},
      {kEffectDelay, {0, 0.1, 0.5, 0.5}, {{0, {0, 1}}, {1, {0.01, 0.3}}, {2, {0, 1}}, {3, {0.2, 0.9}}}},
      {kEffectGain, {0, 1}, {{0, {0, 1}}, {1, {0.5, 2}}}},
      {kEffectHPF2, {0, 500, 1}, {{1, {200, 5000}}, {2, {1, 20}}}},
      {kEffectLPF2, {0, 500, 1}, {{1, {200, 5000}}, {2, {1, 20}}}},
      {kEffectReverb1, {0, 0.5, 0.5, 0.3}, {{1, {0, 1}}, {2, {0, 1}}, {3, {0, 1}}}},
      {kEffectTremolo, {0, 5, 1, 0, 2}, {{1, {0, 20}}, {2, {0, 1}}, {3, {0, 0.5}}, {4, {0, 3}}}},
      {kEffectPeakEQ, {0, 1000, 1, 2}, {{1, {100, 9000}}, {2, {1, 10}}, {3, {0.5, 4}}}},
      {kEffectHiShelf, {0, 1000, 1, 2}, {{1, {100, 9000}}, {3, {0.5, 4}}}},
      {kEffectLoShelf, {0, 1000, 1, 2}, {{1, {100, 9000}}, {3, {0.5, 4}}}},
      {kEffectCompressor, {0, 1, 0.2, 4, 0.01, 0.1, 1}, {{1, {1, 2}}, {2, {0.1, 0.5}}, {3, {2, 8}}, {4, {0.001, 0.1}},
                                                         {5, {0.01, 1}}, {6, {0.5, 1}}}},
  };
  for (const Case& c : cases) {
    auto effect = AudioEffect::Create(c.type, c.params.data(), &kFormat);
    std::vector<float> buffer(256 * 2, 0.25f);
    Race(
        [&](int i) {
          const auto& [index, values] = c.changes[size_t(i) % c.changes.size()];
          effect->SetParam(index, values[size_t(i / int(c.changes.size())) % values.size()]);
        },
        [&] {
          effect->Process(buffer.data(), 2, 256);
          for (float& s : buffer) s = std::isfinite(s) ? s * 0.5f + 0.1f : 0.1f;
        });
    EXPECT_TRUE(effect) << c.type;
  }
}

TEST(QzalHandOver, ACoefficientSetIsNeverSeenHalfWritten) {
  auto effect = AudioEffect::Create(kEffectPeakEQ, std::vector<double>{0, 300, 2, 3}.data(), &kFormat);
  auto* filter = static_cast<BiquadEffect*>(effect.get());
  double a[5], b[5];
  filter->Coefficients(a);
  effect->SetParam(1, 7000);
  filter->Coefficients(b);
  effect->SetParam(1, 300);
  std::atomic<int> torn{0};
  Race([&](int i) { effect->SetParam(1, i % 2 ? 300 : 7000); },
       [&] {
         double k[5];
         filter->Coefficients(k);
         bool isA = true, isB = true;
         for (int j = 0; j < 5; ++j) isA = isA && k[j] == a[j], isB = isB && k[j] == b[j];
         if (!isA && !isB) ++torn;
       });
  EXPECT_EQ(torn.load(), 0);
}

TEST(QzalHandOver, BusValuesSlotsAndBandsAgainstTheMix) {
  g_AudioMixer.store(new AudioMixer);
  AudioMixer& mixer = *g_AudioMixer.load();
  int32_t bus = -1, gain = -1, eq = -1, band = -1;
  ASSERT_EQ(QZAL_BusCreate(&bus), 0);
  const double gainParams[] = {0, 1}, eqParams[] = {0}, bandParams[] = {0, 1000, 2, 2};
  ASSERT_EQ(QZAL_EffectCreate(kEffectGain, gainParams, &gain), 0);
  ASSERT_EQ(QZAL_EffectCreate(kEffectEQ, eqParams, &eq), 0);
  ASSERT_EQ(QZAL_EffectCreate(kEffectPeakEQ, bandParams, &band), 0);
  ASSERT_EQ(QZAL_BusSetEffect(0, 1, eq), 0);
  static int emitter;
  mixer.MoveEmitter(reinterpret_cast<CAudioEmitter*>(&emitter), mixer.FindBus(bus));
  std::vector<float> out(128 * 2);
  Race(
      [&](int i) {
        switch (i % 6) {
          case 0: QZAL_BusSetParameter(bus, 1, i % 12 ? 0.5 : 2); break;
          case 1: QZAL_BusSetParameter(bus, 0, i % 12 == 1 ? 1 : 0); break;
          case 2: QZAL_BusSetEffect(bus, 0, gain); break;
          case 3: QZAL_BusClearEffect(bus, 0); break;
          case 4: QZAL_EffectSetSubEffect(eq, 2, i % 12 == 4 ? band : -1); break;
          default: QZAL_BusSetParameter(0, 1, 1); break;
        }
      },
      [&] {
        // The render callback holds the mixer's lock for the whole period.
        std::lock_guard<QZALMutex> hold(mixer.Lock());
        mixer.PrepareBuffers(1, 2, 128);
        mixer.MixBuses(out.data(), 2, 128);
      });
  delete g_AudioMixer.exchange(nullptr);
}

}  // namespace
