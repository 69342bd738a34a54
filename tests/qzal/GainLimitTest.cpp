// Gains enter the library finite and at least 0 wherever they are set, and a bus holds what it
// hands on finite: no inf or NaN reaches an effect's history or the mix, so one bad gain never
// silences the game's sound for good.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "LibraryFixture.h"
#include "qzal/AudioMixer.h"

namespace {

using QzalGains = QzalStarted;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Catches infinities as well as NaN, which Peak cannot do alone.
bool AllFinite(const std::vector<float>& samples) {
  for (float s : samples)
    if (!std::isfinite(s)) return false;
  return true;
}
// A NaN sample is skipped here, because std::max(peak, NaN) keeps peak. A buffer full of NaN would
// give 0, so finiteness is checked separately before the peak.
float Peak(const std::vector<float>& samples) {
  float peak = 0;
  for (float s : samples) peak = std::max(peak, std::fabs(s));
  return peak;
}

// Each case builds its own emitter and effects, spoils one gain while a voice plays, then restores
// it and listens again through the same low-pass filter.
TEST_F(QzalGains, NoBadGainReachesTheMixOrAFiltersHistory) {
  struct Case {
    const char* name;
    // undo is null where the bad gain belongs to the voice itself: it goes when that voice is
    // stopped, and the next voice starts with its own.
    std::function<void(int32_t voice, int32_t emitter, int32_t gainEffect)> bad, undo;
  } cases[] = {
      {"sound gain inf", [](int32_t, int32_t, int32_t) { QZAL_AudioSetGain(0, 0, float(kInf)); },
       [](int32_t, int32_t, int32_t) { QZAL_AudioSetGain(0, 0, 1); }},
      {"voice gain NaN", [](int32_t v, int32_t, int32_t) { QZAL_AudioSetGain(v, 0, float(kNaN)); }, nullptr},
      {"voice ramp to inf", [](int32_t v, int32_t, int32_t) { QZAL_AudioSetGain(v, float(kNaN), float(kInf)); },
       nullptr},
      {"emitter gain inf", [](int32_t, int32_t e, int32_t) { QZAL_EmitterSetGain(e, 0, kInf); },
       [](int32_t, int32_t e, int32_t) { QZAL_EmitterSetGain(e, 0, 1); }},
      {"emitter gain NaN over NaN ms", [](int32_t, int32_t e, int32_t) { QZAL_EmitterSetGain(e, kNaN, kNaN); },
       [](int32_t, int32_t e, int32_t) { QZAL_EmitterSetGain(e, 0, 1); }},
      {"main bus gain inf", [](int32_t, int32_t, int32_t) { QZAL_BusSetParameter(0, 1, kInf); },
       [](int32_t, int32_t, int32_t) { QZAL_BusSetParameter(0, 1, 1); }},
      {"gain effect 1e300", [](int32_t, int32_t, int32_t g) { QZAL_EffectSetParameter(g, 1, 1e300); },
       [](int32_t, int32_t, int32_t g) { QZAL_EffectSetParameter(g, 1, 1); }},
      {"listener gain NaN", [](int32_t, int32_t, int32_t) { QZAL_ListenerSetGain(0, kNaN); },
       [](int32_t, int32_t, int32_t) { QZAL_ListenerSetGain(0, 1); }},
  };
  for (const Case& c : cases) {
    int32_t emitter = -1, lowPass = -1, gain = -1;
    ASSERT_EQ(QZAL_EmitterCreate(&emitter), 0);
    // The first value is the bypass switch, off in both: a low-pass at 800 Hz with q 1, and a gain
    // of 1.
    const double lpf[] = {0, 800, 1, 1}, unit[] = {0, 1};
    ASSERT_EQ(QZAL_EffectCreate(kEffectLPF2, lpf, &lowPass), 0);
    ASSERT_EQ(QZAL_EffectCreate(kEffectGain, unit, &gain), 0);
    // The gain sits in slot 0 ahead of the filter in slot 1, so a sample it spoils would enter the
    // filter's history.
    ASSERT_EQ(QZAL_BusSetEffect(0, 0, gain), 0);
    ASSERT_EQ(QZAL_BusSetEffect(0, 1, lowPass), 0);

    const int32_t voice = Play(0, 2, emitter);
    ASSERT_GT(voice, 0) << c.name;
    // Applied after the voice has started and both effects are in place, so the bad value meets a
    // live signal path.
    c.bad(voice, emitter, gain);
    QZAL_Tick();
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(AllFinite(MixPeriod(256))) << c.name;
    // Undone (or with a new voice), the sound is heard again through the same filter.
    QZAL_AudioStopAll(1);
    if (c.undo) c.undo(voice, emitter, gain);
    const int32_t again = Play(0, 2, emitter);
    ASSERT_GT(again, 0) << c.name;
    QZAL_Tick();
    std::vector<float> out;
    // Only the fourth period is kept; the three before it give gains and filter time to settle.
    for (int i = 0; i < 4; ++i) out = MixPeriod(256);
    EXPECT_TRUE(AllFinite(out)) << c.name;
    // The bare tone is 0.25, so 0.05 leaves room for filter and panning yet fails on silence.
    EXPECT_GT(Peak(out), 0.05f) << c.name << ": the filter's history holds no NaN";
    QZAL_AudioStopAll(1);
    // The effects leave the bus before they are destroyed, so the bus is not left holding either
    // of them.
    QZAL_BusClearEffect(0, 0);
    QZAL_BusClearEffect(0, 1);
    QZAL_EffectDestroy(gain);
    QZAL_EffectDestroy(lowPass);
    QZAL_EmitterFree(emitter);
    // Lets the stopped voice finish its fade and the tick reap it, so the next case starts without
    // it.
    MixPeriod(256);
    QZAL_Tick();
  }
}

// What the gains read back: finite and at least 0.
TEST_F(QzalGains, GainsReadBackFiniteAndAtLeastZero) {
  const int32_t voice = Play(0);
  float out = -1;
  QZAL_AudioSetGain(voice, 0, float(kInf));
  QZAL_AudioGetGain(voice, &out);
  EXPECT_EQ(out, float(kQZALMaxGain));
  QZAL_AudioSetGain(voice, 0, -3);
  QZAL_AudioGetGain(voice, &out);
  EXPECT_EQ(out, 0.0f);
  // Id 0 is the asset, not a voice. NaN becomes 0, not the upper limit.
  QZAL_AudioSetGain(0, 0, float(kNaN));
  QZAL_AudioGetGain(0, &out);
  EXPECT_EQ(out, 0.0f);
  int32_t emitter = -1;
  QZAL_EmitterCreate(&emitter);
  // 1e39 is finite as a double but beyond the float range of about 3.4e38, so a plain conversion
  // would give infinity.
  QZAL_EmitterSetGain(emitter, 0, 1e39);
  QZAL_EmitterGetGain(emitter, &out);
  EXPECT_EQ(out, float(kQZALMaxGain));
  QZAL_ListenerSetGain(0, -kInf);
  QZAL_ListenerGetGain(0, &out);
  EXPECT_EQ(out, 0.0f);
  // A play request's gain of infinity plays at the limit.
  AudioPlayDesc d = Request(0);
  // The asset's own gain is still 0 from above, so the limit read back below is the voice's gain
  // alone and not the product of the two.
  d.gain = kInf;
  int32_t loud = -1;
  ASSERT_EQ(QZAL_AudioPlay(&d, &loud), 0);
  QZAL_AudioGetGain(loud, &out);
  EXPECT_EQ(out, float(kQZALMaxGain));
  QZAL_EmitterFree(emitter);
}

}  // namespace
