// Track evaluation: parameter sub-tracks written into an evaluation node by name, kind checks,
// the apply-once rule, colour unpacking, the frames image speed advanced, the audio bus and
// effect parameters, and the keyframe under a head.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "SequenceAudioFixture.h"
#include "TrackBuild.h"
#include "audio/AudioBus.h"
#include "audio/AudioEffectStruct.h"
#include "audio/Audio_Interface.h"
#include "qzal/ManualOutputUnit.h"
#include "qzal/QZAL_AudioUnit.h"
#include "sequence/SequenceEvalNode.h"
#include "vm/Code_Main.h"
#include "vm/Code_Property.h"

namespace {

using TrackEval = SequenceFixture;
using namespace track_build;

// Every float a parameter can write, by name.
std::map<std::string, float> Fields(SequenceEvalNode& n) {
  const TextEffectSettings& e = n.TextEffects();
  return {{"posx", n.posx},
          {"posy", n.posy},
          {"rotation", n.rotation},
          {"scalex", n.scalex},
          {"scaley", n.scaley},
          {"mul.r", n.colormultiply[0]},
          {"mul.g", n.colormultiply[1]},
          {"mul.b", n.colormultiply[2]},
          {"mul.a", n.colormultiply[3]},
          {"add.r", n.coloradd[0]},
          {"add.g", n.coloradd[1]},
          {"add.b", n.coloradd[2]},
          {"add.a", n.coloradd[3]},
          {"xorigin", n.xorigin},
          {"yorigin", n.yorigin},
          {"gain", n.gain},
          {"pitch", n.pitch},
          {"falloffRef", n.falloffRef},
          {"falloffMax", n.falloffMax},
          {"falloffFactor", n.falloffFactor},
          {"imageindex", n.imageindex},
          {"imagespeed", n.imagespeed},
          {"speedFrames", n.speedFrames},
          {"frameSizeX", n.frameSizeX},
          {"frameSizeY", n.frameSizeY},
          {"characterSpacing", n.characterSpacing},
          {"lineSpacing", n.lineSpacing},
          {"paragraphSpacing", n.paragraphSpacing},
          {"thickness", e.thickness},
          {"coreAlpha", e.coreAlpha},
          {"glowStart", e.glowStart},
          {"glowEnd", e.glowEnd},
          {"glowAlpha", e.glowAlpha},
          {"outlineDist", e.outlineDist},
          {"outlineAlpha", e.outlineAlpha},
          {"shadowSoftness", e.shadowSoftness},
          {"shadowOffsetX", e.shadowOffsetX},
          {"shadowOffsetY", e.shadowOffsetY},
          {"shadowAlpha", e.shadowAlpha}};
}

constexpr uint64_t Bit(int32_t n) { return uint64_t(1) << n; }

struct NameCase {
  int32_t kind;
  const char* name;
  std::vector<float> values;                // one keyframe at 0 holding these channels
  std::map<std::string, float> want;        // the fields that change, and to what
  uint64_t wantBits;
  uint8_t wantDrive = 0;
};

TEST_F(TrackEval, EachNameDrivesItsFieldsAndNothingElse) {
  const NameCase cases[] = {
      {eSTT_Real, "position", {3, 4}, {{"posx", 3}, {"posy", 4}}, Bit(14)},
      {eSTT_Real, "Position", {3, 4}, {{"posx", 3}, {"posy", 4}}, Bit(14)},
      {eSTT_Real, "POSITION", {3, 4}, {{"posx", 3}, {"posy", 4}}, Bit(14)},
      // Channel 1 falls back to the keyframe's first payload.
      {eSTT_Real, "position", {7}, {{"posx", 7}, {"posy", 7}}, Bit(14)},
      {eSTT_Real, "scale", {2, 3}, {{"scalex", 2}, {"scaley", 3}}, Bit(15)},
      {eSTT_Real, "rotation", {45}, {{"rotation", 45}}, Bit(8)},
      {eSTT_Real, "image_angle", {30}, {{"rotation", 30}}, Bit(8)},
      {eSTT_Real, "origin", {5, 6}, {{"xorigin", 5}, {"yorigin", 6}}, Bit(16)},
      {eSTT_Real, "gain", {0.8f}, {{"gain", 0.8f}}, Bit(5)},
      {eSTT_Real, "pitch", {1.5f}, {{"pitch", 1.5f}}, Bit(6)},
      {eSTT_Real, "falloff", {1, 2, 3}, {{"falloffRef", 1}, {"falloffMax", 2}, {"falloffFactor", 3}}, Bit(7)},
      {eSTT_Real, "image_index", {4}, {{"imageindex", 4}}, Bit(18), 8},
      {eSTT_Real, "frame_size", {8, 9}, {{"frameSizeX", 8}, {"frameSizeY", 9}}, Bit(20)},
      {eSTT_Real, "frameSize", {8, 9}, {{"frameSizeX", 8}, {"frameSizeY", 9}}, Bit(20)},
      {eSTT_Real, "character_spacing", {2}, {{"characterSpacing", 2}}, Bit(21)},
      {eSTT_Real, "lineSpacing", {3}, {{"lineSpacing", 3}}, Bit(22)},
      {eSTT_Real, "paragraphSpacing", {4}, {{"paragraphSpacing", 4}}, Bit(23)},
      {eSTT_Real, "texteffect_thickness", {0.5f}, {{"thickness", 0.5f}}, Bit(24)},
      {eSTT_Real, "texteffect_glowStart", {2}, {{"glowStart", 2}}, Bit(26)},
      {eSTT_Real, "texteffect_glowEnd", {9}, {{"glowEnd", 9}}, Bit(27)},
      {eSTT_Real, "texteffect_outlineDist", {3}, {{"outlineDist", 3}}, Bit(29)},
      {eSTT_Real, "textEffect_shadowSoftness", {6}, {{"shadowSoftness", 6}}, Bit(31)},
      {eSTT_Real, "textEffect_shadowOffset", {-2, 5}, {{"shadowOffsetX", -2}, {"shadowOffsetY", 5}}, Bit(32)},
      // Kinds the table demands: a colour "gain" and a real text colour are skipped.
      {eSTT_Colour, "gain", {}, {}, 0},
      {eSTT_Real, "texteffect_coreColour", {1}, {}, 0},
      // Bool and string tracks have no channels to evaluate: they drive nothing.
      {eSTT_Bool, "position", {}, {}, 0},
      {eSTT_String, "scale", {}, {}, 0},
      // Names outside the table, and the clip-mask names, select nothing.
      {eSTT_Real, "nothing", {1}, {}, 0},
      {eSTT_Real, "mask", {1}, {}, 0},
      {eSTT_Real, "subject", {1}, {}, 0},
  };
  for (const NameCase& c : cases) {
    SequenceEvalNode fresh, node;
    std::initializer_list<Key> keys = {Key{0, 10, c.values}};
    SequenceTrack* parent =
        Parent(eSTT_Text, {Param(c.kind, c.name, c.values.empty() ? std::initializer_list<Key>{} : keys)});
    parent->EvaluateParameters(&node, ~uint64_t(0), 5, 60);
    std::map<std::string, float> want = Fields(fresh);
    for (auto& [field, value] : c.want) want[field] = value;
    EXPECT_EQ(Fields(node), want) << c.name;
    EXPECT_EQ(node.evaluatedParams, c.wantBits) << c.name;
    EXPECT_EQ(node.driveFlags, c.wantDrive) << c.name;
  }
}

TEST_F(TrackEval, BlendAndTextColoursAreUnpacked) {
  struct Case {
    const char* name;
    bool keyed, enabled;
    uint32_t colour;
    std::vector<float> wantAdd, wantMultiply;
  } cases[] = {
      // No keyframe still sets the neutral colour; a disabled track leaves the node alone.
      {"blend_add", false, true, 0, {0, 0, 0, 0}, {1, 1, 1, 1}},
      {"blend_multiply", false, true, 0, {0, 0, 0, 0}, {1, 1, 1, 1}},
      {"blend_add", true, true, 0x80FF4020u, {0x20 / 255.0f, 0x40 / 255.0f, 1, 0x80 / 255.0f}, {1, 1, 1, 1}},
      {"image_blend", true, true, 0x00FF0000u, {0, 0, 0, 0}, {0, 0, 1, 0}},
      {"blend_multiply", true, false, 0x00000000u, {9, 9, 9, 9}, {9, 9, 9, 9}},
  };
  for (const Case& c : cases) {
    SequenceEvalNode node;
    for (int32_t i = 0; i < 4; ++i) node.coloradd[i] = node.colormultiply[i] = 9;
    SequenceTrack* s =
        c.keyed ? Param(eSTT_Colour, c.name, {Key{0, 10, {}, c.colour}}) : Param(eSTT_Colour, c.name, {});
    s->SetEnabled(c.enabled);
    Parent(eSTT_Graphic, {s})->EvaluateParameters(&node, ~uint64_t(0), 5, 60);
    const bool add = std::string(c.name) == "blend_add";
    for (int32_t i = 0; i < 4; ++i) {
      // The channel not driven keeps what it held.
      EXPECT_FLOAT_EQ(node.coloradd[i], add || !c.enabled ? c.wantAdd[i] : 9) << c.name << " " << i;
      EXPECT_FLOAT_EQ(node.colormultiply[i], !add || !c.enabled ? c.wantMultiply[i] : 9) << c.name << " " << i;
    }
  }
  SequenceEvalNode node;
  Parent(eSTT_Text, {Param(eSTT_Colour, "texteffect_glowColour", {Key{0, 10, {}, 0x80112233u}})})
      ->EvaluateParameters(&node, ~uint64_t(0), 5, 60);
  EXPECT_EQ(node.textEffects->glowColour, 0x80112233u);
  EXPECT_FLOAT_EQ(node.textEffects->glowAlpha, 128 / 255.0f);
  EXPECT_EQ(node.evaluatedParams, Bit(28));
}

TEST_F(TrackEval, TheLaterOfTwoOrdinarySubTracksWins) {
  SequenceEvalNode node;
  Parent(eSTT_Graphic, {Param(eSTT_Real, "position", {Key{0, 10, {1, 2}}}),
                        Param(eSTT_Real, "position", {Key{0, 10, {5, 6}}})})
      ->EvaluateParameters(&node, ~uint64_t(0), 5, 60);
  EXPECT_EQ(node.posx, 5);
  EXPECT_EQ(node.posy, 6);
}

// Two calls at heads 5 and 15 over keyframes giving 2 then 3: which values each call leaves.
TEST_F(TrackEval, ApplyOnceWritesAtTheFirstCallUntilTheParentLosesTheBit) {
  auto scale = [](bool once) {
    return Param(eSTT_Real, "scale", {Key{0, 10, {2, 2}}, Key{10, 10, {3, 3}}}, once);
  };
  struct Case {
    const char* what;
    std::vector<SequenceTrack*> subTracks;
    uint64_t secondMask;
    float wantFirst, wantSecond;
  } cases[] = {
      {"apply-once alone", {scale(true)}, ~uint64_t(0), 2, 1},
      // The ordinary one clears the running bit: both write at every call and it wins.
      {"apply-once then ordinary", {scale(true), Param(eSTT_Real, "scale", {Key{0, 20, {7, 7}}})}, ~uint64_t(0), 7, 7},
      // After an ordinary one has written the parameter, an apply-once one is skipped.
      {"ordinary then apply-once", {Param(eSTT_Real, "scale", {Key{0, 20, {7, 7}}}), scale(true)}, ~uint64_t(0), 7, 7},
      // The parent no longer carries the bit: applied again.
      {"mask loses the bit", {scale(true)}, ~Bit(15), 2, 3},
  };
  for (Case& c : cases) {
    SequenceEvalNode node;
    SequenceTrack* parent = SequenceTrack::Create(eSTT_Graphic);
    for (auto it = c.subTracks.rbegin(); it != c.subTracks.rend(); ++it) parent->AddSubTrack(*it);
    parent->EvaluateParameters(&node, ~uint64_t(0), 5, 60);
    EXPECT_EQ(node.scalex, c.wantFirst) << c.what;
    node.scalex = 1;  // a call that skips the parameter leaves what it finds
    parent->EvaluateParameters(&node, c.secondMask, 15, 60);
    EXPECT_EQ(node.scalex, c.wantSecond) << c.what;
  }
  // An apply-once origin is written at every call (the origin is reset each time).
  SequenceEvalNode node;
  SequenceTrack* parent = Parent(eSTT_Graphic, {Param(eSTT_Real, "origin", {Key{0, 10, {4, 5}}}, true)});
  for (float head : {5.0f, 6.0f, 7.0f}) {
    parent->EvaluateParameters(&node, ~uint64_t(0), head, 60);
    EXPECT_EQ(node.xorigin, 4) << head;
    EXPECT_EQ(node.yorigin, 5) << head;
    EXPECT_EQ(node.onceParams & Bit(16), 0u);
  }
}

TEST_F(TrackEval, EachCallStartsFromAClearedOriginMaskAndDriveFlags) {
  SequenceEvalNode node;
  node.xorigin = node.yorigin = 8;
  node.evaluatedParams = ~uint64_t(0);
  node.driveFlags = 0xFF;
  Parent(eSTT_Graphic, {})->EvaluateParameters(&node, ~uint64_t(0), 5, 60);
  EXPECT_EQ(node.xorigin, 0);
  EXPECT_EQ(node.yorigin, 0);
  EXPECT_EQ(node.evaluatedParams, 0u);
  EXPECT_EQ(node.driveFlags, 0);
}

// Repeated calls read short lists from the track's copy of them: at every head, and after a
// change of the interpolation (which no stamp records) or of a keyframe, the node gets what the
// track's own channels give, bit for bit. Lists of one to four points, for the real and the
// colour reads.
TEST_F(TrackEval, RepeatedCallsGiveWhatTheChannelsGiveAtEveryHead) {
  const std::vector<std::vector<Key>> cases = {
      {Key{0, 1, {3, 4}, 0x80402010u}},                                       // one point
      {Key{0, 10, {3, 4}, 0x80402010u}},                                      // two, a hold
      {Key{0, 1, {3, 4}, 0x80402010u}, Key{10, 1, {-5, 8}, 0x10FF0080u}},     // two, a blend
      {Key{0, 1, {3, 4}, 0x80402010u}, Key{10, 1, {-5, 8}, 0x10FF0080u}, Key{20, 1, {7, 0}, 0xFF000000u}},
      {Key{0, 1, {3, 4}, 0x80402010u}, Key{10, 1, {-5, 8}, 0x10FF0080u}, Key{20, 1, {7, 0}, 0xFF000000u},
       Key{30, 1, {1, 1}, 0x00000000u}},  // four: past the copy
  };
  const float heads[] = {-1, 0, 2.5f, 5, 9.99f, 10, 13, 20, 25, 30, 45};
  auto unpack = [](uint32_t word, int32_t i) { return float(double((word >> (8 * i)) & 0xFFu) / 255.0); };
  for (size_t n = 0; n < cases.size(); ++n) {
    SequenceTrack* position = Param(eSTT_Real, "position", {});
    SequenceTrack* blend = Param(eSTT_Colour, "blend_multiply", {});
    for (const Key& k : cases[n])
      for (SequenceTrack* t : {position, blend}) {
        auto* map = new SequenceChannelMap();
        if (t == blend) {
          auto* d = new SequenceColourKeyframeData();
          d->colour = k.colour;
          map->Insert(0, d);
        } else {
          for (size_t c = 0; c < k.values.size(); ++c) {
            auto* d = new SequenceRealKeyframeData();
            d->value = k.values[c];
            map->Insert(int32_t(c), d);
          }
        }
        t->OwnKeyframeStore()->AddKeyframe(false, map, k.frame, k.length);
      }
    auto* real = static_cast<SequenceCurveTrack*>(position);
    auto* colour = static_cast<SequenceCurveTrack*>(blend);
    SequenceTrack* parent = Parent(eSTT_Graphic, {position, blend});
    // One node for all the calls: a new object would change the stamp counter, and with it the
    // copy would never stand for the lists.
    SequenceEvalNode node;
    auto check = [&](const char* when) {
      for (float head : heads) {
        for (int32_t call = 0; call < 2; ++call) {
          parent->EvaluateParameters(&node, ~uint64_t(0), head, 60);
          float x = -99, y = -99;
          ASSERT_TRUE(real->EvaluateChannel(0, &x, head, 60));
          ASSERT_TRUE(real->EvaluateChannel(1, &y, head, 60));
          EXPECT_EQ(node.posx, x) << n << " " << when << " at " << head;
          EXPECT_EQ(node.posy, y) << n << " " << when << " at " << head;
          uint32_t word = 0;
          ASSERT_TRUE(colour->Evaluate(0, reinterpret_cast<float*>(&word), head, 60));
          for (int32_t i = 0; i < 4; ++i)
            EXPECT_EQ(node.colormultiply[i], unpack(word, i)) << n << " " << when << " at " << head << " " << i;
        }
      }
    };
    check("linear");
    real->interpolation = colour->interpolation = 0;
    check("step");
    real->interpolation = colour->interpolation = 1;
    SequenceKeyframe* last = real->OwnKeyframeStore()->Get(real->OwnKeyframeStore()->GetCount() - 1);
    static_cast<SequenceRealKeyframeData*>(last->channels->Find(0))->value = 50;
    last->Touch();
    check("changed");
    parent->EvaluateParameters(&node, ~uint64_t(0), 45, 60);
    EXPECT_EQ(node.posx, 50) << n << ": the changed keyframe is read, not the old copy";
  }
}

// A subType is any int32 of the file; only 0..63 have a bit to test or set.
TEST_F(TrackEval, SubTypesOutsideTheMaskHaveNoBit) {
  for (int32_t subType : {-1, 46, 63, 64, 70, 1000, INT_MIN, INT_MAX}) {
    for (bool once : {false, true}) {
      SequenceEvalNode node;
      SequenceTrack* s = Param(eSTT_Real, "position", {Key{0, 10, {1, 2}}}, once);
      s->subType = subType;
      SequenceTrack* parent = Parent(eSTT_Graphic, {s});
      parent->EvaluateParameters(&node, ~uint64_t(0), 5, 60);
      parent->EvaluateParameters(&node, ~uint64_t(0), 6, 60);
      EXPECT_EQ(node.posx, 0) << subType;
      EXPECT_EQ(node.evaluatedParams, 0u) << subType;
      // Within 0..63 the running mask still records an apply-once bit, even with no parameter.
      EXPECT_EQ(node.onceParams, once && subType >= 0 && subType < 64 ? Bit(subType) : 0u) << subType;
    }
  }
}

TEST_F(TrackEval, ImageSpeedCountsFramesSinceTheGraphicKeyframeBegan) {
  auto graphic = [](int32_t kind) {
    SequenceTrack* t = Parent(kind, {Param(eSTT_Real, "image_speed", {Key{0, 100, {2}}})});
    if (SequenceKeyframeStore* store = t->OwnKeyframeStore()) {
      auto* map = new SequenceChannelMap();
      map->Insert(0, SequenceKeyframeData::Create(kind));
      store->AddKeyframe(false, map, 10, 20);
    }
    return t;
  };
  struct Case {
    int32_t kind;
    float head, wantFrames;
  } cases[] = {
      {eSTT_Graphic, 15, 10},  // 5 frames at speed 2
      {eSTT_Graphic, 10, 0},
      {eSTT_Graphic, 5, -1},   // outside every graphic keyframe
      {eSTT_Graphic, 35, -1},
      {eSTT_Instance, 20, 20},
      {eSTT_Text, 15, -1},     // only graphic and instance tracks count frames
  };
  for (const Case& c : cases) {
    SequenceEvalNode node;
    node.speedFrames = 99;
    graphic(c.kind)->EvaluateParameters(&node, ~uint64_t(0), c.head, 60);
    EXPECT_FLOAT_EQ(node.speedFrames, c.wantFrames) << c.kind << " at " << c.head;
    EXPECT_EQ(node.imagespeed, 2);
    EXPECT_EQ(node.driveFlags, 4);
    EXPECT_EQ(node.evaluatedParams, Bit(17));
  }
}

struct FindCase {
  std::vector<Key> keys;
  float length, t;
  int32_t want;
};

TEST_F(TrackEval, FindKeyframeIndexFindsTheSpanUnderTheHead) {
  const FindCase cases[] = {
      {{}, 30, 0, -1},
      {{{0, 30}}, 30, 29.5f, 0},
      {{{0, 30}}, 30, 30, 0},  // the last keyframe owns the final frame
      {{{0, 30}}, 30, 31, -1},
      {{{0, 30}}, 20, 30, -1},
      {{{0, 30}}, 30, -1, -1},
      {{{0, 10, {}, 0, true}, {10, 1, {}, 0, true}, {20, 1, {}, 0, true}}, 100, 15, 1},
      {{{0, 10, {}, 0, true}, {10, 1, {}, 0, true}, {20, 1, {}, 0, true}}, 100, 25, 2},
      {{{0, 10, {}, 0, true}, {10, 1, {}, 0, true}, {20, 1, {}, 0, true}}, 100, 1000, 2},
      {{{0, 10, {}, 0, true}, {10, 1, {}, 0, true}, {20, 1, {}, 0, true}}, 100, 0, 0},
      // Gaps between plain keyframes belong to none.
      {{{0, 5}, {10, 5}, {20, 5}, {30, 5}}, 40, 7, -1},
      {{{0, 5}, {10, 5}, {20, 5}, {30, 5}}, 40, 12, 1},
      {{{0, 5}, {10, 5}, {20, 5}, {30, 5}}, 40, 34.5f, 3},
      {{{0, 5}, {10, 5}, {20, 5}, {30, 5}}, 40, 35, -1},
      {{{0, 5}, {10, 5}, {20, 5}, {30, 10}}, 40, 40, 3},
      {{{0, 5}, {10, 5}}, 40, std::nanf(""), -1},
  };
  for (const FindCase& c : cases) {
    SequenceKeyframeStore* store = SequenceTrack::Create(eSTT_Real)->OwnKeyframeStore();
    for (const Key& k : c.keys) {
      auto* map = new SequenceChannelMap();
      map->Insert(0, new SequenceRealKeyframeData());
      store->AddKeyframe(k.stretch, map, k.frame, k.length);
    }
    EXPECT_EQ(store->FindKeyframeIndex(c.t, c.length), c.want) << c.keys.size() << " keys at " << c.t;
  }
}

class TrackEvalAudio : public SequenceAudioFixture {};

TEST_F(TrackEvalAudio, BusAndEffectParametersArePushedAtEveryCall) {
  Audio_Init();
  SequenceTrack* bus = Param(eSTT_AudioEffect, "audioEffect_bus", {Key{0, 10, {0, 0.5f}}});
  SequenceTrack* gain = Param(eSTT_AudioEffect, "audioEffect_gain", {Key{0, 10, {0, 0.25f}}});
  auto* audio = static_cast<SequenceAudioTrack*>(Parent(eSTT_Audio, {bus, gain}));
  SequenceEvalNode node;
  audio->EvaluateParameters(&node, ~uint64_t(0), 5, 60);
  ASSERT_TRUE(audio->bus);
  EXPECT_DOUBLE_EQ(audio->bus->GetParameters()[1], 0.5);
  AudioEffectStruct* effect = static_cast<SequenceAudioEffectTrack*>(gain)->effect;
  ASSERT_TRUE(effect);
  EXPECT_DOUBLE_EQ(effect->GetParams()[1], 0.25);
  EXPECT_EQ(node.evaluatedParams, 0u);  // audio parameters set no bit
  // A script change is overwritten at the next call.
  audio->bus->SetParameter(1, 0.9);
  effect->SetParam(1, 0.9);
  audio->EvaluateParameters(&node, ~uint64_t(0), 6, 60);
  EXPECT_DOUBLE_EQ(audio->bus->GetParameters()[1], 0.5);
  EXPECT_DOUBLE_EQ(effect->GetParams()[1], 0.25);
  // Apply-once pushes at the first call only.
  bus->applyOnce = true;
  SequenceEvalNode once;
  audio->EvaluateParameters(&once, ~uint64_t(0), 5, 60);
  audio->bus->SetParameter(1, 0.9);
  audio->EvaluateParameters(&once, ~uint64_t(0), 6, 60);
  EXPECT_DOUBLE_EQ(audio->bus->GetParameters()[1], 0.9);
  EXPECT_EQ(once.onceParams, Bit(34));
}

TEST_F(TrackEvalAudio, WithoutAudioBusAndEffectParametersAreSkipped) {
  SequenceTrack* bus = Param(eSTT_AudioEffect, "audioEffect_bus", {Key{0, 10, {0, 0.5f}}});
  SequenceTrack* reverb = Param(eSTT_AudioEffect, "audioEffect_reverb1", {Key{0, 10, {0, 0.25f}}});
  SequenceTrack* position = Param(eSTT_Real, "position", {Key{0, 10, {3, 4}}});
  auto* audio = static_cast<SequenceAudioTrack*>(Parent(eSTT_Audio, {bus, reverb, position}));
  SequenceEvalNode node;
  audio->EvaluateParameters(&node, ~uint64_t(0), 5, 60);
  EXPECT_EQ(audio->bus, nullptr);
  EXPECT_EQ(static_cast<SequenceAudioEffectTrack*>(reverb)->effect, nullptr);
  EXPECT_EQ(node.posx, 3);  // the other parameters are evaluated as usual
  // A bus parameter track under a track that is not an audio track has no bus to drive.
  Audio_Init();
  SequenceEvalNode other;
  Parent(eSTT_Graphic, {Param(eSTT_AudioEffect, "audioEffect_bus", {Key{0, 10, {0, 0.5f}}})})
      ->EvaluateParameters(&other, ~uint64_t(0), 5, 60);
  EXPECT_EQ(other.evaluatedParams, 0u);
}

}  // namespace
