// Curve tracks: point lists built from value and curve-driven keyframes (hold points, stretch,
// colour bytes), evaluation by step and linear blend, rebuilding only on a store change,
// integration, and the audio-effect track's defaults and effect types.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "SequenceAudioFixture.h"
#include "audio/AudioBus.h"
#include "audio/AudioEffectStruct.h"
#include "audio/Audio_Interface.h"
#include "qzal/ManualOutputUnit.h"
#include "qzal/QZAL_AudioUnit.h"
#include "support/LogCapture.h"
#include "vm/Code_Main.h"
#include "vm/Code_Property.h"

namespace {

using CurveTracks = SequenceFixture;

// One keyframe of a test track, written as a brace list. Frame and length have no default, while
// the rest fall back to a plain white, curveless key, so {0, 4, 0} is a key at frame 0, four
// frames long, with value 0.
struct K {
  float frame, length;
  float value = 0;
  bool stretch = false;
  AnimationCurve* curve = nullptr;  // embedded curve
  int32_t curveIndex = -1;
  uint32_t colour = 0xFFFFFFFFu;
};

// Builds a track whose keys each carry one payload on channel 0. The static_cast is unchecked, so
// T has to match the type passed in. The caller deletes the track.
template <class T = SequenceCurveTrack>
T* MakeTrack(int32_t type, int32_t interpolation, std::initializer_list<K> keys) {
  auto* t = static_cast<T*>(SequenceTrack::Create(type));
  t->interpolation = interpolation;
  for (const K& k : keys) {
    auto* map = new SequenceChannelMap();
    SequenceCurveKeyframeData* d;
    // Colour tracks need their own payload class, so a colour key ignores value and any other key
    // ignores colour.
    if (type == eSTT_Colour) {
      auto* c = new SequenceColourKeyframeData();
      c->colour = k.colour;
      d = c;
    } else {
      auto* r = new SequenceRealKeyframeData(type);
      r->value = k.value;
      d = r;
    }
    d->curveIndex = k.curveIndex;
    // The payload points at the caller's curve without copying it, so one curve can drive several
    // tracks. The curve test deletes its curve itself, after the tracks that use it.
    if (k.curve) {
      d->embeddedCurve = k.curve;
      d->curveEmbedded = 1;
    }
    map->Insert(0, d);
    t->OwnKeyframeStore()->AddKeyframe(k.stretch, map, k.frame, k.length);
  }
  return t;
}

// Makes a curve with a single channel, its points kept in the order given. The caller deletes the
// curve.
AnimationCurve* LinearCurve(std::initializer_list<std::pair<float, float>> points) {
  auto* curve = new AnimationCurve();
  auto* ch = new AnimationCurveChannel();
  for (auto [x, y] : points) {
    auto* p = new CurvePoint();
    p->posx = x;
    p->value = y;
    ch->points.push_back(p);
  }
  curve->channels.push_back(ch);
  return curve;
}

// Copies a channel's flat float array into pairs: point i has its time at 2 * i and its value at 2
// * i + 1. It reads the list as last built, so the tests evaluate the track before they call it.
std::vector<std::pair<float, float>> List(const SequenceCurveTrack* t, int32_t c) {
  std::vector<std::pair<float, float>> out;
  for (int32_t i = 0; i < t->PointCount(c); ++i) out.push_back({t->Points(c)[2 * i], t->Points(c)[2 * i + 1]});
  return out;
}

// Evaluates with a track length of 100. When no value is given, the expectation fails with the
// time in its message and -999 comes back, which none of the tests expects.
float At(SequenceCurveTrack* t, float time, int32_t channel = 0) {
  float v = -999;
  EXPECT_TRUE(t->Evaluate(channel, &v, time, 100)) << time;
  return v;
}

// A key longer than one frame adds a second point with the same value at frame + length. With
// length 4 the blend therefore runs from (4, 0) to (10, 10), and time 7 gives (7 - 4) / (10 - 4) *
// 10 = 5. Times outside the list take the nearest end's value: -2 gives 0 and 20 gives 10.
TEST_F(CurveTracks, RealTracksStepOrBlendBetweenKeyframesAndHoldPoints) {
  struct Case {
    int32_t interpolation;
    float firstLength, time, expected;
  };
  const Case cases[] = {
      {1, 1, 5, 5}, {1, 1, -2, 0}, {1, 1, 20, 10},  // linear between (0, 0) and (10, 10)
      {1, 4, 2, 0}, {1, 4, 7, 5},                   // a hold point at 4
      {0, 4, 7, 0}, {0, 4, 10, 10},                 // step
  };
  for (const Case& c : cases) {
    auto* t = MakeTrack(eSTT_Real, c.interpolation, {{0, c.firstLength, 0}, {10, 1, 10}});
    EXPECT_FLOAT_EQ(At(t, c.time), c.expected) << c.interpolation << " " << c.firstLength << " at " << c.time;
    delete t;
  }
  auto* t = MakeTrack(eSTT_Real, 1, {{0, 4, 0}, {10, 1, 10}});
  At(t, 0);
  EXPECT_EQ(List(t, 0), (std::vector<std::pair<float, float>>{{0, 0}, {4, 0}, {10, 10}}));
  delete t;
}

TEST_F(CurveTracks, HoldPointsOfStretchAndColourKeyframes) {
  // The stretch flag replaces the key's own length of 1. Its hold point lands on the next key's
  // frame, so the list has two points at time 10 and the value jumps from 3 to 8 there instead of
  // blending.
  auto* real = MakeTrack(eSTT_Real, 1, {{0, 1, 3, true}, {10, 1, 8}});
  EXPECT_FLOAT_EQ(At(real, 9.5f), 3) << "a stretch keyframe holds up to the next";
  EXPECT_EQ(List(real, 0), (std::vector<std::pair<float, float>>{{0, 3}, {10, 3}, {10, 8}}));
  delete real;

  auto* last = MakeTrack(eSTT_Real, 1, {{0, 1, 3, true}});
  float v;
  // With no next key to stretch to, the length argument decides the end: 20 puts the hold point at
  // 21.
  ASSERT_TRUE(last->Evaluate(0, &v, 0, 20));
  EXPECT_EQ(List(last, 0), (std::vector<std::pair<float, float>>{{0, 3}, {21, 3}})) << "held to the length + 1";
  delete last;

  // The colour has alpha 0, red 255, green 0 and blue 255, so a mix-up of channel order or byte
  // order would show. Channel values are kept from 0 to 1, hence the 1 for a full byte.
  auto* colour = MakeTrack<SequenceColourTrack>(eSTT_Colour, 1, {{0, 4, 0, false, nullptr, -1, 0x00FF00FFu}});
  uint32_t packed = 0;
  // A colour track's Evaluate writes four packed bytes through the float pointer, not a number, so
  // the test hands it an integer's storage.
  ASSERT_TRUE(colour->Evaluate(0, reinterpret_cast<float*>(&packed), 1, 100));
  EXPECT_EQ(packed, 0x00FF00FFu) << "the bytes come back where they were";
  EXPECT_EQ(List(colour, 0), (std::vector<std::pair<float, float>>{{0, 0}, {3, 0}}))
      << "channel 0 is alpha; a colour keyframe's hold point is one frame short";
  EXPECT_FLOAT_EQ(List(colour, 1)[0].second, 1) << "channel 1 is red, the low byte";
  EXPECT_FLOAT_EQ(List(colour, 3)[0].second, 1) << "channel 3 is blue";
  delete colour;
}

// The curve's x range of 0 to 1 is laid over frames 20 to 30. Frame 25 is therefore x = 0.5, which
// this curve maps to 0.5.
TEST_F(CurveTracks, CurveDrivenKeyframesStretchTheirCurveOverTheSpan) {
  AnimationCurve* curve = LinearCurve({{0, 0}, {1, 1}});
  auto* real = MakeTrack(eSTT_Real, 1, {{20, 10, 0, false, curve}});
  EXPECT_FLOAT_EQ(At(real, 25), 0.5f);
  EXPECT_EQ(List(real, 0), (std::vector<std::pair<float, float>>{{20, 0}, {30, 1}}));
  auto* colour = MakeTrack<SequenceColourTrack>(eSTT_Colour, 1, {{20, 10, 0, false, curve}});
  float v = 0;
  ASSERT_TRUE(colour->EvaluateChannel(2, &v, 25, 100));
  EXPECT_FLOAT_EQ(v, 0.5f / 255) << "colour curves are scaled to bytes";
  EXPECT_EQ(colour->channelCount, 3) << "evaluating channel 2 first builds channels 0 to 2";
  for (int32_t c = 0; c < 3; ++c) EXPECT_EQ(colour->PointCount(c), 2) << c;
  delete real;
  delete colour;
  delete curve;
}

// Index 7 finds no curve here, so the key adds no points and the list stays empty.
TEST_F(CurveTracks, AMissingCurveLogsOncePerRebuildAndGivesNoValue) {
  LogCapture log;
  auto* t = MakeTrack(eSTT_Real, 1, {{0, 5, 0, false, nullptr, 7}});
  float v = 42;
  EXPECT_FALSE(t->Evaluate(0, &v, 1, 100));
  EXPECT_EQ(v, 42) << "out is left alone";
  EXPECT_EQ(log.Count("Could not find anim curve."), 1u);
  EXPECT_FALSE(t->Evaluate(0, &v, 1, 100));
  EXPECT_EQ(log.Count("Could not find anim curve."), 2u) << "an empty list is rebuilt at every look";
  delete t;
}

TEST_F(CurveTracks, ListsAreRebuiltOnlyWhenTheStoreChanged) {
  auto* t = MakeTrack(eSTT_Real, 1, {{0, 1, 0}, {10, 1, 10}});
  EXPECT_FLOAT_EQ(At(t, 5), 5);
  // Index 3 is the value of the second point. Raising the global stamp counter alone must not
  // rebuild the list, so the poked 100 has to survive the next two evaluations.
  t->channelPoints[0][3] = 100;  // a poke the cache keeps while nothing changes
  ++g_SequenceStampCounter;
  EXPECT_FLOAT_EQ(At(t, 10), 100);
  EXPECT_FLOAT_EQ(At(t, 0), 0);
  SequenceKeyframe* k = t->OwnKeyframeStore()->Get(1);
  // Writing the payload's value is a bare assignment, so Touch has to follow before the list is
  // rebuilt. The rebuild then drops the poked 100 and gives (0 + 20) / 2 = 10 at time 5.
  static_cast<SequenceRealKeyframeData*>(k->channels->Find(0))->value = 20;
  k->Touch();
  EXPECT_FLOAT_EQ(At(t, 5), 10) << "a touched keyframe makes the store newer";
  delete t;
}

TEST_F(CurveTracks, DisabledOrEmptyTracksGiveNoValue) {
  float v = 0;
  auto* empty = MakeTrack(eSTT_Real, 1, {});
  EXPECT_FALSE(empty->Evaluate(0, &v, 0, 10));
  auto* off = MakeTrack(eSTT_Real, 1, {{0, 1, 4}});
  off->SetFlag(new SequenceTrackFlag(eSTF_Disabled));
  EXPECT_FALSE(off->Evaluate(0, &v, 0, 10));
  // The null out pointer is fine here because a disabled track returns before it writes a value.
  EXPECT_FALSE(off->EvaluateChannel(0, nullptr, 0, 10));
  delete empty;
  delete off;
}

// The keyframe count is read through the link and gives the other track's 3, yet the list holds
// one point with this track's own value of 1, not the 5, 6 or 7 of the linked store.
TEST_F(CurveTracks, ALinkedStoreWithMoreKeyframesWalksOnlyTheTracksOwn) {
  auto* t = MakeTrack(eSTT_Real, 1, {{0, 1, 1}});
  auto* other = MakeTrack(eSTT_Real, 1, {{0, 1, 5}, {4, 1, 6}, {8, 1, 7}});
  auto* link = new SequenceTrackLink(other->trackId);
  link->resolvedTrack = other;
  t->SetFlag(link);
  ASSERT_EQ(t->GetKeyframeCount(), 3);
  EXPECT_FLOAT_EQ(At(t, 6), 1);
  EXPECT_EQ(t->PointCount(0), 1);
  delete t;
  delete other;
}

// The end values extend past the list, so a constant 3 with points at 4 and 6 still covers 0 to 10
// and sums to 30. The ramp from 2 to 4 is a trapezoid, (2 + 4) / 2 * 2 = 6. For the constant -2
// the sum would be -8, and 0 is returned.
TEST_F(CurveTracks, IntegrationSumsTheAreaUnderTheList) {
  struct Case {
    std::initializer_list<K> keys;
    int32_t interpolation;
    float a, b, expected;
  };
  const Case cases[] = {
      {{{0, 1, 1.5f}}, 1, 2, 6, 6},                    // one point: a constant
      {{{0, 1, 0}, {10, 1, 10}}, 1, 0, 4, 8},           // a ramp
      {{{0, 1, 0}, {10, 1, 10}}, 1, 2, 4, 6},           // a ramp from inside a segment
      {{{0, 1, 2}, {10, 1, 10}}, 0, 5, 15, 60},         // steps: 5 * 2 + 5 * 10
      {{{4, 1, 3}, {6, 1, 3}}, 1, 0, 10, 30},           // before the first and after the last
      {{{0, 1, 0}, {10, 1, 10}}, 1, 6, 6, 0},           // an empty interval
      {{{0, 1, -2}, {10, 1, -2}}, 1, 0, 4, 0},          // never below 0
  };
  for (const Case& c : cases) {
    auto* t = MakeTrack(eSTT_Real, c.interpolation, c.keys);
    // Evaluating once builds the point list before the integral is taken over it.
    At(t, 0);
    float v = -1;
    ASSERT_TRUE(t->IntegrateChannel(0, &v, c.a, c.b));
    EXPECT_NEAR(v, c.expected, 1e-4) << c.a << ".." << c.b;
    delete t;
  }
}

class AudioEffectTracks : public SequenceAudioFixture {};

// The table starts at sub-type 35, so 36 maps to effect type 11 and 45 to 6. Sub-types just
// outside the range give -1, and EnsureEffect raises an error for 12 and leaves the effect null.
TEST_F(AudioEffectTracks, SubTypesMapToEffectTypes) {
  const int32_t expected[] = {0, 11, 1, 2, 8, 3, 9, 4, 7, 5, 6};
  for (int32_t s = 35; s <= 45; ++s) EXPECT_EQ(SequenceAudioEffectTrack_EffectType(s), expected[s - 35]) << s;
  EXPECT_EQ(SequenceAudioEffectTrack_EffectType(34), -1);
  EXPECT_EQ(SequenceAudioEffectTrack_EffectType(46), -1);
  auto* t = static_cast<SequenceAudioEffectTrack*>(SequenceTrack::Create(eSTT_AudioEffect));
  t->subType = 12;
  EXPECT_EQ(Raised([&] { t->EnsureEffect(); }), "Unsupported audio effect track type");
  EXPECT_EQ(t->effect, nullptr);
}

// Audio_Init is not called here, so EnsureEffect must leave both the effect and the parent's bus
// null even though sub-type 35 is a valid one.
TEST_F(AudioEffectTracks, WithoutAudioNoEffectIsMadeAndChannelsGiveNoValue) {
  auto* audio = static_cast<SequenceAudioTrack*>(SequenceTrack::Create(eSTT_Audio));
  auto* t = MakeTrack<SequenceAudioEffectTrack>(eSTT_AudioEffect, 1, {{10, 1, 0.5f}});
  t->subType = 35;
  audio->AddSubTrack(t);
  t->EnsureEffect();
  EXPECT_EQ(t->effect, nullptr);
  EXPECT_EQ(audio->bus, nullptr);
  float v = 7;
  EXPECT_FALSE(t->Evaluate(1, &v, 5, 100)) << "no effect, no parameter table";
  EXPECT_EQ(v, 7);
}

TEST_F(AudioEffectTracks, ChannelsStartFromTheDefaultAndChannelZeroNeverBlends) {
  Audio_Init();
  auto* audio = static_cast<SequenceAudioTrack*>(SequenceTrack::Create(eSTT_Audio));
  // The track starts without keys because MakeTrack fills channel 0 only, while this test needs
  // payloads on channels 0 and 1.
  auto* t = MakeTrack<SequenceAudioEffectTrack>(eSTT_AudioEffect, 1, {});
  t->subType = 34;  // the bus's own parameters: bypass (integer, default 0), gain (default 1)
  auto* map = new SequenceChannelMap();
  // Both channels get the same values, so differences in the results come from the channel's own
  // default and blending rule.
  for (int32_t c = 0; c < 2; ++c) {
    auto* d = new SequenceRealKeyframeData(SEQ_PAYLOAD_AUDIO_EFFECT);
    d->value = 3;
    map->Insert(c, d);
  }
  t->OwnKeyframeStore()->AddKeyframe(false, map, 10, 1);
  map = new SequenceChannelMap();
  for (int32_t c = 0; c < 2; ++c) {
    auto* d = new SequenceRealKeyframeData(SEQ_PAYLOAD_AUDIO_EFFECT);
    d->value = 5;
    map->Insert(c, d);
  }
  t->OwnKeyframeStore()->AddKeyframe(false, map, 20, 1);
  audio->AddSubTrack(t);
  struct Case {
    int32_t interpolation, channel;
    float time, expected;
  };
  // The default acts as a point at frame 0. Channel 1 at time 5 is therefore 1 + (3 - 1) * 5 / 10
  // = 2.
  const Case cases[] = {
      {1, 1, 5, 2},   // halfway from (0, default 1) to (10, 3)
      {1, 1, 15, 4},  // halfway between the points
      {1, 0, 5, 0},   // channel 0: the default before the first point
      {1, 0, 15, 3},  // channel 0: the first value of the pair, no blend
      {1, 1, 50, 5},  // after the last point
      {0, 1, 5, 1},   // step mode before the first point: the default
      {0, 1, 15, 3},
  };
  for (const Case& c : cases) {
    // The same track serves each case, so a new interpolation mode has to take effect without a
    // keyframe being touched.
    t->interpolation = c.interpolation;
    float v = -1;
    ASSERT_TRUE(t->Evaluate(c.channel, &v, c.time, 100));
    EXPECT_FLOAT_EQ(v, c.expected) << c.interpolation << " channel " << c.channel << " at " << c.time;
  }
}

TEST_F(AudioEffectTracks, EnsureEffectPutsTheEffectInTheParentBus) {
  Audio_Init();
  auto* audio = static_cast<SequenceAudioTrack*>(SequenceTrack::Create(eSTT_Audio));
  auto* t = static_cast<SequenceAudioEffectTrack*>(SequenceTrack::Create(eSTT_AudioEffect));
  t->subType = 36;
  audio->AddSubTrack(t);
  t->EnsureEffect();
  ASSERT_TRUE(t->effect);
  EXPECT_EQ(t->effect->Type(), 11);
  ASSERT_TRUE(audio->bus);
  EXPECT_EQ(audio->bus->GetEffect(7), t->effect);
  AudioEffectStruct* first = t->effect;
  // A repeated call must keep the existing effect instead of making another.
  t->EnsureEffect();
  EXPECT_EQ(t->effect, first);
}

}  // namespace
