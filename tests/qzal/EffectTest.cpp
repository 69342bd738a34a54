// The effects on their own: bypass, the smoothing schemes, the clamps and the arithmetic each
// effect is defined by, on small buffers.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <memory>
#include <vector>

#include "qzal/AudioEffect.h"
#include "qzal/QZAL_Library.h"

namespace {

const AudioOutputFormat kStereo48k = {48000, 2};
const AudioOutputFormat kMono48k = {48000, 1};

std::shared_ptr<AudioEffect> Make(int32_t type, std::vector<double> p, const AudioOutputFormat& f = kMono48k) {
  return AudioEffect::Create(type, p.data(), &f);
}

// Runs `frames` mono frames of the constant `level`; returns the output.
std::vector<float> Feed(AudioEffect& e, float level, int32_t frames) {
  std::vector<float> s(size_t(frames), level);
  e.Process(s.data(), 1, frames);
  return s;
}

TEST(QzalEffect, BypassFollowsTheClampedValue) {
  auto e = Make(kEffectGain, {0, 1});
  const struct {
    double value;
    bool bypassed;
  } cases[] = {{0.3, true}, {-2, false}, {1, true}, {0, false}, {7, true}, {NAN, false}};
  for (auto c : cases) {
    e->SetParam(0, c.value);
    EXPECT_EQ(e->IsBypassed(), c.bypassed) << c.value;
  }
}

TEST(QzalEffect, FactoryRefusesUnknownTypesAndIdsFollowOneAnother) {
  EXPECT_FALSE(Make(12, {0}));
  EXPECT_FALSE(Make(-1, {0}));
  auto a = Make(kEffectGain, {0, 1}), b = Make(kEffectEQ, {0});
  EXPECT_EQ(b->GetId(), a->GetId() + 1);
  const std::vector<double> many(8, 0.5);
  for (int32_t t = 0; t <= 11; ++t) {
    auto e = AudioEffect::Create(t, many.data(), &kStereo48k);
    ASSERT_TRUE(e) << t;
    EXPECT_EQ(e->Type(), t);
  }
}

TEST(QzalEffect, SmoothedParamConstantsAndGlide) {
  EXPECT_EQ(SmoothedParam::kCoefficient + SmoothedParam::kPole, 1.0);
  EXPECT_NEAR(SmoothedParam::kPole, std::exp(-6.2831854820251465 * 200 / 48000), 1e-16);
  // A drive set from 1 to 2 passes 1.5 between frames 26 and 27, whatever the output rate: the
  // compressor's input gain at ratio 1 (no reduction) shows it on a constant input.
  for (int32_t rate : {22050, 48000, 96000}) {
    const AudioOutputFormat format = {rate, 1};
    auto c = Make(kEffectCompressor, {0, 1, 1, 1, 0.05, 0.25, 1}, format);
    c->SetParam(1, 2);
    std::vector<float> out = Feed(*c, 0.25f, 30);
    EXPECT_LT(out[25], 0.375f) << rate;
    EXPECT_GT(out[26], 0.375f) << rate;
  }
  // The bitcrusher's drive glides the same way.
  auto b = Make(kEffectBitcrusher, {0, 1, 1, 16, 1});
  b->SetParam(1, 2);
  std::vector<float> out = Feed(*b, 0.25f, 30);
  EXPECT_LT(out[25], 0.375f);
  EXPECT_GT(out[26], 0.375f);
}

TEST(QzalEffect, RampedParamTakes720Frames) {
  RampedParam r;
  r.Init(0);
  r.Set(1);
  r.Sync();
  float v = 0;
  for (int32_t i = 0; i < 719; ++i) v = r.Advance();
  EXPECT_LT(v, 1.0f);
  EXPECT_NEAR(v, 719.0f / 720.0f, 1e-5);
  r.Advance();
  EXPECT_EQ(r.Advance(), 1.0f);  // the frame after the ramp lands exactly on the target
}

TEST(QzalEffect, GainTakesANewValueAtOnce) {
  auto g = Make(kEffectGain, {0, 1});
  g->SetParam(1, 2);
  EXPECT_EQ(Feed(*g, 0.25f, 1)[0], 0.5f);
  g->SetParam(1, -4);  // clamped to 0
  EXPECT_EQ(Feed(*g, 0.25f, 1)[0], 0.0f);
  g->SetParam(0, 1);
  EXPECT_EQ(Feed(*g, 0.25f, 1)[0], 0.25f);
}

TEST(QzalEffect, BitcrusherQuantisesAndHolds) {
  // Resolution 2: positives onto {0, 1}, negatives onto {-1, -0.5, 0}.
  const struct {
    float in, out;
  } cases[] = {{0.4f, 0.0f},  {0.6f, 1.0f},   {1.7f, 1.0f},    {-0.2f, 0.0f},
               {-0.3f, -0.5f}, {-0.7f, -0.5f}, {-0.8f, -1.0f}, {-5.0f, -1.0f}};
  for (auto c : cases) {
    auto b = Make(kEffectBitcrusher, {0, 1, 1, 2, 1});
    EXPECT_EQ(Feed(*b, c.in, 1)[0], c.out) << c.in;
  }
  // Factor 2.9 holds for 2 frames; mix 0 passes the input.
  auto held = Make(kEffectBitcrusher, {0, 1, 2.9, 16, 1});
  std::vector<float> ramp = {0.5f, 0.1f, 0.25f, 0.7f};
  held->Process(ramp.data(), 1, 4);
  EXPECT_NEAR(ramp[1], 0.5f, 1e-4);
  EXPECT_NEAR(ramp[2], 0.25f, 1e-4);
  EXPECT_NEAR(ramp[3], 0.25f, 1e-4);
  auto dry = Make(kEffectBitcrusher, {0, 1, 4, 2, 0});
  EXPECT_EQ(Feed(*dry, 0.3f, 3)[2], 0.3f);
}

TEST(QzalEffect, FilterClampsAndCoefficients) {
  const struct {
    int32_t type;
    double freq, q, wantFreq, wantQ;
  } cases[] = {{kEffectHPF2, 30000, 250, 21600, 100}, {kEffectHPF2, 5, 0.5, 10, 1},
               {kEffectLPF2, NAN, NAN, 10, 1},     {kEffectPeakEQ, 1000, 3, 1000, 3}};
  for (auto c : cases) {
    auto e = Make(c.type, {0, c.freq, c.q, 1}, kStereo48k);
    auto* f = static_cast<BiquadEffect*>(e.get());
    EXPECT_EQ(f->Frequency(), c.wantFreq);
    EXPECT_EQ(f->Q(), c.wantQ);
    e->SetParam(1, c.freq);
    EXPECT_EQ(f->Frequency(), c.wantFreq);
  }
  auto shelf = Make(kEffectLoShelf, {0, 200, 1, 0}, kStereo48k);
  EXPECT_EQ(static_cast<BiquadEffect*>(shelf.get())->Gain(), 0.000001);
  // The low-pass at 1 kHz, q 1, from the single-precision 2 pi and the integer rate.
  auto lp = Make(kEffectLPF2, {0, 1000, 1}, kStereo48k);
  double k[5];
  static_cast<BiquadEffect*>(lp.get())->Coefficients(k);
  const double w0 = 6.2831854820251465 * 1000 / 48000, a = std::sin(w0) / 2, a0 = 1 + a;
  EXPECT_EQ(k[0], (1 - std::cos(w0)) / 2 / a0);
  EXPECT_EQ(k[3], -2 * std::cos(w0) / a0);
  EXPECT_EQ(k[4], (1 - a) / a0);
}

TEST(QzalEffect, APeakWithUnitGainPassesAndABypassedFilterKeepsItsHistory) {
  auto peak = Make(kEffectPeakEQ, {0, 700, 4, 1});
  std::vector<float> out = Feed(*peak, 0.5f, 64);
  for (float s : out) EXPECT_NEAR(s, 0.5f, 1e-6);
  // A low-pass bypassed over a step follows it, so un-bypassing lands near the step's level.
  auto lp = Make(kEffectLPF2, {1, 500, 1});
  std::vector<float> dry = Feed(*lp, 1.0f, 4800);
  EXPECT_EQ(dry[4799], 1.0f);
  lp->SetParam(0, 0);
  EXPECT_NEAR(Feed(*lp, 1.0f, 1)[0], 1.0f, 1e-4);
}

TEST(QzalEffect, ABypassedEqReturnsItsInputExactly) {
  auto eq = std::static_pointer_cast<EQEffect>(Make(kEffectEQ, {1}));
  auto boost = Make(kEffectPeakEQ, {0, 1000, 1, 8});
  eq->SetBand(3, boost);
  std::vector<float> in(256);
  for (size_t i = 0; i < in.size(); ++i) in[i] = float(std::sin(double(i) * 0.2)) * 0.3f;
  std::vector<float> s = in;
  eq->Process(s.data(), 1, 256);
  EXPECT_EQ(s, in);
  eq->SetParam(0, 0);
  eq->Process(s.data(), 1, 256);
  EXPECT_NE(s, in);
}

TEST(QzalEffect, DelayLineLengthsAndTimes) {
  auto d = Make(kEffectDelay, {0, 0.5, 0, 1});
  EXPECT_EQ(static_cast<DelayEffect*>(d.get())->LineLength(), 240001);
  std::vector<float> s(24002, 0.0f);
  s[0] = 1.0f;
  d->Process(s.data(), 1, int32_t(s.size()));
  EXPECT_EQ(s[24001], 1.0f);
  for (size_t i = 0; i < s.size(); ++i)
    if (i != 24001) { ASSERT_EQ(s[i], 0.0f) << i; }
  // Time 0: one frame. Feedback 1.5 is clamped to 1, so the impulse circulates at full level.
  auto one = Make(kEffectDelay, {0, 0, 1.5, 1});
  std::vector<float> t(5, 0.0f);
  t[0] = 1.0f;
  one->Process(t.data(), 1, 5);
  EXPECT_EQ(t, (std::vector<float>{0, 1, 1, 1, 1}));
}

TEST(QzalEffect, ReverbSizesFeedbackAndDryPath) {
  auto r = Make(kEffectReverb1, {0, 1, 0.5, 0}, kStereo48k);
  auto* rv = static_cast<Reverb1Effect*>(r.get());
  EXPECT_EQ(rv->CombSize(0, 0), 1215);
  EXPECT_EQ(rv->AllPassSize(1, 3), 270);
  EXPECT_FLOAT_EQ(rv->RoomFeedback(), 0.98f);
  r->SetParam(1, 0);
  EXPECT_FLOAT_EQ(rv->RoomFeedback(), 0.7f);
  // Mix 0: the input passes unchanged while the combs fill.
  std::vector<float> s(400);
  for (size_t i = 0; i < s.size(); ++i) s[i] = float(i % 7) * 0.1f;
  std::vector<float> in = s;
  r->Process(s.data(), 2, 200);
  EXPECT_EQ(s, in);
  // A tail decays into silence, never into subnormals.
  auto tail = Make(kEffectReverb1, {0, 0, 1, 1}, kMono48k);
  std::vector<float> imp(48000 * 4, 0.0f);
  imp[0] = 1.0f;
  tail->Process(imp.data(), 1, int32_t(imp.size()));
  for (size_t i = 48000 * 3; i < imp.size(); ++i) ASSERT_FALSE(std::fpclassify(imp[i]) == FP_SUBNORMAL) << i;
}

TEST(QzalEffect, CompressorClampsAndSettles) {
  auto c = Make(kEffectCompressor, {0, 1, NAN, NAN, NAN, NAN, 1});
  auto* comp = static_cast<CompressorEffect*>(c.get());
  EXPECT_EQ(comp->Threshold(), 0.001);
  EXPECT_EQ(comp->Ratio(), 1);
  EXPECT_EQ(comp->Attack(), 0.001);
  EXPECT_EQ(comp->Release(), 0.01);
  c->SetParam(4, 0);
  EXPECT_EQ(comp->Attack(), 0.001);
  c->SetParam(4, 0.5);
  EXPECT_EQ(comp->Attack(), 0.1);
  // Threshold 0.125, ratio 4 on a constant 1.0: the reduction approaches 0.75 x 18.06 = 13.5 dB.
  auto d = Make(kEffectCompressor, {0, 1, 0.125, 4, 0.05, 0.25, 1});
  std::vector<float> out = Feed(*d, 1.0f, 48000);
  EXPECT_NEAR(-20 * std::log10(out.back()), 0.75 * 20 * std::log10(8.0), 1e-3);
  EXPECT_GT(out[100], out.back());  // it gets there at the attack rate, not at once
  // Bypassed, the input passes exactly, even with drive.
  auto by = Make(kEffectCompressor, {1, 2, 0.125, 4, 0.05, 0.25, 1});
  EXPECT_EQ(Feed(*by, 0.9f, 100)[99], 0.9f);
}

TEST(QzalEffect, TremoloShapesRatesAndPhases) {
  const struct {
    double value;
    int32_t shape;
  } shapes[] = {{7, 4}, {-1, 0}, {2.9, 2}, {NAN, 0}, {4e10, 4}};
  for (auto c : shapes) EXPECT_EQ(Tremolo_ShapeFromValue(c.value), c.shape) << c.value;
  // Square at 1 Hz, full depth: half a second of silence, half of full level.
  auto sq = Make(kEffectTremolo, {0, 1, 1, 0, 3});
  std::vector<float> out = Feed(*sq, 1.0f, 48000);
  EXPECT_EQ(out[1000], 0.0f);
  EXPECT_EQ(out[30000], 1.0f);
  // Rate 30 is limited to 20; rate 0 freezes the phase.
  auto t = Make(kEffectTremolo, {0, 30, 1, 0.5, 2}, kStereo48k);
  auto* tr = static_cast<TremoloEffect*>(t.get());
  EXPECT_EQ(tr->Lfo(0).frequency, 20);
  EXPECT_EQ(tr->Lfo(1).phase, 0.5);
  t->SetParam(1, 0);
  std::vector<float> s(200, 1.0f);
  t->Process(s.data(), 2, 100);
  const double frozen = tr->Lfo(0).phase;
  t->Process(s.data(), 2, 100);
  EXPECT_EQ(tr->Lfo(0).phase, frozen);
  // Intensity 0 passes the signal.
  auto none = Make(kEffectTremolo, {0, 5, 0, 0, 2});
  for (float v : Feed(*none, 0.6f, 100)) EXPECT_FLOAT_EQ(v, 0.6f);
}

}  // namespace
