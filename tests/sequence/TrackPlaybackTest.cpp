// What graphic, text, audio, instance and particle tracks do when the playback walk passes them:
// the node values they complete, the voices they start, move and stop, the instances they place
// and the particle systems they make, restart and replace.
#include <gtest/gtest.h>

#include <cmath>

#include "TrackWorld.h"
#include "assets/Sprite.h"
#include "audio/Audio_Interface.h"
#include "graphics/Text.h"
#include "instance/Instance.h"
#include "particles/Particle.h"
#include "particles/Particle_Assets.h"
#include "qzal/ManualOutputUnit.h"
#include "qzal/QZAL_AudioUnit.h"
#include "qzal/WavImage.h"
#include "room/Layer.h"
#include "sequence/SequenceEvalNode.h"
#include "vm/Code_Property.h"

namespace {

// Calls the tracks' Evaluate functions directly, without a running room, and checks what they
// leave in the SequenceEvalNode and in the sequence instance's records. The fixtures for instance,
// particle and audio tracks share a pattern: SetUp builds the assets or the track, and a small
// Evaluate helper pushes the sequence and the track on the path, places a world matrix and runs
// one step at a given head. That path must match the one under which the records are keyed.
// Instances and emitters come from an earlier Start, while voices and particle systems are made
// during evaluation.
Matrix Place(float x, float y, float xscale = 1, float yscale = 1, float angle = 0) {
  Matrix m;
  Matrix_Identity(&m);
  SequenceEvalNode::RebuildTransform(&m, x, y, xscale, yscale, angle, 0, 0);
  return m;
}

class TrackPlayback : public TrackWorld {};

// ---- Graphic tracks ----

TEST_F(TrackPlayback, GraphicKeyframesAddTheirSpritesOriginUnlessAScriptDrivesIt) {
  const int32_t sprite = Sprite_New("spr_walk");
  Sprite_Get(sprite)->xoffset = 16;
  Sprite_Get(sprite)->yoffset = 8;
  Sequence* s = NewSequence(60);
  SequenceTrack* t = AddTrack(s, eSTT_Graphic);
  auto* shows = new SequenceGraphicKeyframeData();
  shows->spriteIndex = sprite;
  auto* missing = new SequenceGraphicKeyframeData();
  // Names no existing sprite, so its keyframe must leave the node without sprite and origin.
  missing->spriteIndex = 99;
  AddKeyframe(t, 0, 10, {shows});
  AddKeyframe(t, 10, 10, {missing});
  AddKeyframe(t, 20, 10, {});  // no channel at all
  SequenceInstance* si = Play(s);
  // Drive flag 1 keeps the sprite's origin out of x and flag 2 out of y. At head 5 the origin (16,
  // 8) therefore gives (0, 8) with flag 1 and (16, 0) with flag 2.
  struct Case {
    float head;
    uint8_t driveFlags;
    int32_t wantSprite;
    float wantX, wantY;
  } cases[] = {
      {5, 0, sprite, 16, 8}, {5, 1, sprite, 0, 8}, {5, 2, sprite, 16, 0},
      {15, 0, -1, 0, 0},  // a sprite that does not exist
      {25, 0, -1, 0, 0},  // a keyframe without channels is skipped
      {45, 0, -1, 0, 0},  // no keyframe under the head
  };
  for (const Case& c : cases) {
    // A new node for each row, so a value left by the previous one cannot pass the check.
    SequenceEvalNode node;
    node.driveFlags = c.driveFlags;
    SequenceGraphicTrack::Evaluate(&node, si, t, 60, 1, c.head, c.head, s->length);
    EXPECT_EQ(node.spriteIndex, c.wantSprite) << c.head;
    EXPECT_EQ(node.xorigin, c.wantX) << c.head << " drive " << int(c.driveFlags);
    EXPECT_EQ(node.yorigin, c.wantY) << c.head << " drive " << int(c.driveFlags);
  }
  Sprite_Delete(sprite);
}

// ---- Text tracks ----

TEST_F(TrackPlayback, TextOriginsAreAThreeByThreeGridOverTheTextsSize) {
  Sequence* s = NewSequence(60);
  SequenceTrack* t = AddTrack(s, eSTT_Text);
  auto* text = new SequenceTextKeyframeData();
  text->wrap = true;  // sized by the node's frame
  AddKeyframe(t, 0, 60, {text});
  // The column is origin % 3 and the row is origin / 3, in steps of half the size. On 100 by 40,
  // origin 4 is column 1, row 1 and gives (50, 20); origin 6 is column 0, row 2 and gives (0, 40).
  struct Case {
    int32_t origin;
    uint8_t driveFlags;
    float wantX, wantY;
  } cases[] = {
      {4, 0, 50, 20}, {8, 0, 100, 40}, {0, 0, 0, 0}, {2, 0, 100, 0}, {6, 0, 0, 40}, {4, 1, 0, 20}, {4, 2, 50, 0},
  };
  for (const Case& c : cases) {
    text->origin = c.origin;
    SequenceEvalNode node;
    node.frameSizeX = 100;
    node.frameSizeY = 40;
    node.driveFlags = c.driveFlags;
    SequenceTextTrack::Evaluate(&node, t, 10, s->length);
    EXPECT_EQ(node.xorigin, c.wantX) << "origin " << c.origin << " drive " << int(c.driveFlags);
    EXPECT_EQ(node.yorigin, c.wantY) << "origin " << c.origin << " drive " << int(c.driveFlags);
  }
}

TEST_F(TrackPlayback, UnwrappedTextIsSizedByItsLayout) {
  Sequence* s = NewSequence(60);
  SequenceTrack* t = AddTrack(s, eSTT_Text);
  auto* text = new SequenceTextKeyframeData();
  text->text = Sequence_CopyText("Hello\nthere");
  AddKeyframe(t, 0, 60, {text});
  float w = 0, h = 0;
  // Measures with the same text and font as the track, so the expected size follows the font in
  // use and no pixel counts are fixed here.
  GR_Text_GetSizeWithFont(text->text, text->fontIndex, &w, &h, 0, 0, 0);
  ASSERT_GT(w, 0);
  ASSERT_GT(h, 0);
  // Column 2 and row 2 of the grid, where the origin equals the full width and height.
  text->origin = 8;
  SequenceEvalNode node;
  node.frameSizeX = 1000;  // read only for wrapped text
  SequenceTextTrack::Evaluate(&node, t, 10, s->length);
  EXPECT_EQ(node.xorigin, w);
  EXPECT_EQ(node.yorigin, h);
}

TEST_F(TrackPlayback, TextEffectsSwitchOnOnlyForValuesThatShowSomething) {
  Sequence* s = NewSequence(60);
  SequenceTrack* t = AddTrack(s, eSTT_Text);
  AddKeyframe(t, 0, 60, {new SequenceTextKeyframeData()});
  // Each row marks parameters as evaluated and then sets a value. Both matter: a marked glow
  // colour shows nothing without a glow end, and a marked thickness of 0 counts as no effect.
  struct Case {
    const char* what;
    std::vector<int32_t> params;
    void (*set)(TextEffectSettings&);
    bool effects, glow, outline, shadow;
  } cases[] = {
      {"nothing evaluated", {}, [](TextEffectSettings&) {}, false, false, false, false},
      {"thickness 0", {24}, [](TextEffectSettings& f) { f.thickness = 0; }, false, false, false, false},
      {"thickness 2", {24}, [](TextEffectSettings& f) { f.thickness = 2; }, true, false, false, false},
      {"white opaque core", {25}, [](TextEffectSettings&) {}, false, false, false, false},
      {"red core", {25}, [](TextEffectSettings& f) { f.coreColour = 0xFF0000FF; }, true, false, false, false},
      {"glow end", {27}, [](TextEffectSettings& f) { f.glowEnd = 4; }, true, true, false, false},
      {"glow colour alone", {28}, [](TextEffectSettings&) {}, false, false, false, false},
      {"outline", {29}, [](TextEffectSettings& f) { f.outlineDist = 2; }, true, false, true, false},
      {"shadow offset", {32}, [](TextEffectSettings& f) { f.shadowOffsetY = 3; }, true, false, false, true},
      {"shadow without softness", {31}, [](TextEffectSettings& f) { f.shadowSoftness = 0; }, false, false, false,
       false},
  };
  for (const Case& c : cases) {
    SequenceEvalNode node;
    for (int32_t p : c.params) node.MarkParameter(p);
    // Runs after the marks, and a row with an empty setter tests the node's default value, such as
    // the white opaque core.
    c.set(node.TextEffects());
    node.TextEffects().effectsEnabled = true;  // from an earlier frame
    SequenceTextTrack::Evaluate(&node, t, 10, s->length);
    const TextEffectSettings& fx = node.TextEffects();
    EXPECT_EQ(fx.effectsEnabled, c.effects) << c.what;
    // The row without parameters checks effectsEnabled alone, which must be cleared although it
    // was left on.
    if (c.params.empty()) continue;
    EXPECT_EQ(fx.glowEnabled, c.glow) << c.what;
    EXPECT_EQ(fx.outlineEnabled, c.outline) << c.what;
    EXPECT_EQ(fx.dropShadowEnabled, c.shadow) << c.what;
  }
}

// ---- Instance tracks ----

class InstanceTrackPlayback : public TrackWorld {
 protected:
  void SetUp() override {
    TrackWorld::SetUp();
    s = NewSequence(60);
    t = AddTrack(s, eSTT_Instance);
    // The keyframes cover 0 to 30 and 30 to 60, so the head of 35 used below lies in the second
    // one, five frames in.
    k0 = AddKeyframe(t, 0, 30, {Places(kA)});
    k1 = AddKeyframe(t, 30, 30, {Places(kA)});
    si = Play(s);
    Start(si, m_Layer->m_ID);
    // The layer is reached through the element: a test moves m_Layer and expects the evaluation to
    // notice.
    element.m_pLayer = m_Layer;
    first = InstanceOf(k0);
    second = InstanceOf(k1);
    // A fatal failure in SetUp keeps the test body from running, so the tests can use both
    // pointers unchecked.
    ASSERT_TRUE(first && second);
  }
  // Both keyframes have a single channel, so the first channel's data completes the key. Works
  // once Start has made the records.
  CInstance* InstanceOf(SequenceKeyframe* k) {
    return Made(si->trackInstances.Find(Path{s, t, k, k->channels->First()}.Key()));
  }
  void Evaluate(SequenceEvalNode& node, const Matrix& world, float head) {
    // Sequence first, then track, the same start as in InstanceOf's keys. The scopes pop in
    // reverse order when the helper returns.
    SequencePathScope sequencePush(s);
    SequencePathScope trackPush(t);
    SequenceInstanceTrack::Evaluate(&element, s, si, &node, &world, t, head);
  }

  Sequence* s = nullptr;
  SequenceTrack* t = nullptr;
  SequenceKeyframe *k0 = nullptr, *k1 = nullptr;
  SequenceInstance* si = nullptr;
  CLayerSequenceElement element;
  CInstance *first = nullptr, *second = nullptr;
};

TEST_F(InstanceTrackPlayback, TheActiveKeyframesInstanceIsShownAndMovedTheOtherHiddenButKept) {
  first->m_InstanceFlags &= ~kSequenceDrivenFlag;  // as a pause leaves it
  SequenceEvalNode node;
  // Parameter 14 is the position. Without it or another cause to move, the instance would stay
  // where it was.
  node.MarkParameter(14);
  Evaluate(node, Place(40, 50), 35);
  EXPECT_EQ(node.instanceId, second->m_ID);
  EXPECT_NE(second->m_InstanceFlags & IFLAG_VISIBLE, 0u);
  EXPECT_EQ(second->m_X, 40);
  EXPECT_EQ(second->m_Y, 50);
  EXPECT_EQ(first->m_InstanceFlags & IFLAG_VISIBLE, 0u);
  // The hidden instance is not moved along either; it stays at 0, where it was made.
  EXPECT_EQ(first->m_X, 0);
  // Both are bound again, including the hidden one whose driven flag was cleared above.
  for (CInstance* i : {first, second}) {
    EXPECT_EQ(i->m_InstanceFlags & (kSequenceDrivenFlag | kInSequenceFlag), kSequenceDrivenFlag | kInSequenceFlag);
    EXPECT_EQ(i->m_pSequenceInstance, si);
  }
  // Past every keyframe nothing is shown.
  SequenceEvalNode after;
  Evaluate(after, Place(40, 50), 61);
  EXPECT_EQ(after.instanceId, -4);
  EXPECT_EQ(second->m_InstanceFlags & IFLAG_VISIBLE, 0u);
}

TEST_F(InstanceTrackPlayback, AnInstanceKeepsItsOwnPlaceUnlessSomethingDrivesIt) {
  // Position, rotation and scale are switched on separately, by a marked parameter, by a bit of
  // the element's override mask or, for position, by a layer offset. The instance starts at (7,
  // 8), angle 12, scale 1.5, and the matrix says (40, 50), angle 30, scale 2 by 3, so each check
  // shows which side won.
  struct Case {
    const char* what;
    std::vector<int32_t> params;
    uint64_t changed;
    float layerX;
    bool moved, turned, scaled;
  } cases[] = {
      {"no parameters", {}, 0, 0, false, false, false},
      {"position parameter", {14}, 0, 0, true, false, false},
      {"element moved by a script", {}, uint64_t(1) << 14, 0, true, false, false},
      {"layer offset", {}, 0, 5, true, false, false},
      {"rotation parameter", {8}, 0, 0, false, true, false},
      {"element scaled by a script", {}, uint64_t(1) << 15, 0, false, false, true},
  };
  for (const Case& c : cases) {
    // Set again for each row, since the row before may have moved, turned or scaled the instance.
    second->SetPosition(7, 8);
    second->SetImageAngle(12);
    second->SetImageXScale(1.5f);
    second->SetImageYScale(1.5f);
    m_Layer->m_X = c.layerX;
    element.m_OverrideMask = c.changed;
    SequenceEvalNode node;
    for (int32_t p : c.params) node.MarkParameter(p);
    Evaluate(node, Place(40, 50, 2, 3, 30), 35);
    // In the layer row the offset of 5 is just what switches the move on: x becomes the matrix's
    // 40, not 45.
    EXPECT_EQ(second->m_X, c.moved ? 40 : 7) << c.what;
    EXPECT_NEAR(second->m_ImageAngle, c.turned ? 30 : 12, 1e-4) << c.what;
    EXPECT_NEAR(second->m_ImageXScale, c.scaled ? 2 : 1.5f, 1e-5) << c.what;
    EXPECT_NEAR(second->m_ImageYScale, c.scaled ? 3 : 1.5f, 1e-5) << c.what;
  }
  m_Layer->m_X = 0;
}

TEST_F(InstanceTrackPlayback, AMirroredMatrixGivesAnAngleAndScalesThatRebuildIt) {
  for (auto [xscale, yscale, angle, rotation] : {std::tuple{-2.0f, 3.0f, 30.0f, 30.0f}, std::tuple{2.0f, -3.0f, 30.0f, 30.0f},
                                                 std::tuple{-1.0f, 1.0f, 0.0f, 45.0f}}) {
    const Matrix world = Place(10, 20, xscale, yscale, angle);
    SequenceEvalNode node;
    // In the third case the node's rotation of 45 disagrees with the matrix's angle of 0. The
    // result must still rebuild the matrix.
    node.rotation = rotation;
    // Rotation and scale are both marked; with one of them missing, the instance would keep its
    // own value there and the matrix could not be rebuilt.
    node.MarkParameter(8);
    node.MarkParameter(15);
    Evaluate(node, world, 35);
    // Compares matrices and not the fields, because a mirrored matrix has more than one answer:
    // scales -2 and 3 at 30 degrees equal scales 2 and -3 at 210 degrees.
    const Matrix rebuilt = Place(10, 20, second->m_ImageXScale, second->m_ImageYScale, second->m_ImageAngle);
    // These four entries hold the rotation and scale; the translation is left out.
    for (int i : {0, 1, 4, 5})
      EXPECT_NEAR(rebuilt.m[i], world.m[i], 1e-4) << xscale << " " << yscale << " entry " << i;
  }
}

TEST_F(InstanceTrackPlayback, BlendAndAlphaMultiplyTheElementsByTheNodes) {
  SequenceEvalNode node;
  node.MarkParameter(10);
  // Entry 0 is red and entry 3 alpha. Red 255 * 0.5 is cut to 127, or 0x7F, in the low byte, green
  // stays 0xFF and blue 0. Alpha is 0.8 * 0.5 = 0.4.
  node.colormultiply[0] = 0.5f;
  node.colormultiply[3] = 0.5f;
  element.m_Blend = 0xFF00FFFF;  // yellow: red and green 255, blue 0
  element.m_Alpha = 0.8f;
  Evaluate(node, Place(0, 0), 35);
  EXPECT_EQ(second->m_ImageBlend, 0x00FF7Fu);
  EXPECT_FLOAT_EQ(second->m_ImageAlpha, 0.4f);
  EXPECT_EQ(second->m_InstanceFlags & IFLAG_NO_TRANSFORM, 0u);
  // A white opaque element over a node without colour leaves the instance's own colour.
  element.m_Blend = 0xFFFFFFFF;
  element.m_Alpha = 1;
  // A colour that the multiplication above could not have left, so an overwrite would show.
  second->m_ImageBlend = 0x123456;
  SequenceEvalNode plain;
  Evaluate(plain, Place(0, 0), 35);
  EXPECT_EQ(second->m_ImageBlend, 0x123456u);
  // Image index and speed from their parameters.
  SequenceEvalNode frames;
  frames.MarkParameter(17);
  frames.MarkParameter(18);
  frames.imagespeed = 0.25f;
  frames.imageindex = 3;
  Evaluate(frames, Place(0, 0), 35);
  EXPECT_EQ(second->m_ImageSpeed, 0.25f);
  EXPECT_EQ(second->m_ImageIndex, 3);
}

TEST_F(InstanceTrackPlayback, ADrivenImageSpeedPicksTheFrameOfTheSpritesOwnSequence) {
  // The sprite's own timing: frames 0, 1, 2 one frame each, 15 a second, looping.
  const int32_t sprite = Sprite_New("spr_flip");
  auto* own = new Sequence();
  own->length = 3;
  own->loopmode = 1;
  own->playbackSpeed = 15;
  SequenceTrack* frames = SequenceTrack::Create(eSTT_SpriteFrames);
  own->AddTrack(frames);
  for (int32_t f = 0; f < 3; ++f) {
    // Keyframe f starts at frame f and lasts one frame, so a position in this sequence is also the
    // image index.
    auto* image = new SequenceSpriteFramesKeyframeData();
    image->imageIndex = f;
    AddKeyframe(frames, float(f), 1, {image});
  }
  Sequence_Keep(own);
  Sprite_Get(sprite)->sequence = own;
  second->m_SpriteIndex = sprite;
  // Twice the sprite's own 15, so outer frames count for half: 8 frames become 4, and past the
  // length of 3 that wraps to 4 - 3 = 1.
  s->playbackSpeed = 30;
  struct Case {
    float speedFrames;
    float wantIndex;
  } cases[] = {{4, 2}, {8, 1}, {-1, 9}};  // half the outer rate; 4 wraps to 1; none: left alone
  for (const Case& c : cases) {
    // Lies outside the sprite's frames 0 to 2, so an index that was left alone cannot be taken for
    // a computed one.
    second->m_ImageIndex = 9;
    SequenceEvalNode node;
    node.MarkParameter(17);
    node.speedFrames = c.speedFrames;
    Evaluate(node, Place(0, 0), 35);
    EXPECT_EQ(second->m_ImageIndex, c.wantIndex) << c.speedFrames;
  }
  Sprite_Delete(sprite);
}

// ---- Particle tracks ----

class ParticleTrackPlayback : public TrackWorld {
 protected:
  void SetUp() override {
    TrackWorld::SetUp();
    type = ParticleType_Create();
    // Long enough that no particle dies during a test, so the counts below show bursts alone.
    ParticleType_Life(type, 100, 100);
    asset = ParticleSystemAsset_New();
    // A burst emitter that fires at once, and one that waits three frames.
    for (double delay : {0.0, 3.0}) {
      auto* e = new CParticleEmitter{};
      ParticleEmitter_InitTemplate(e);
      e->enabled = true;
      e->mode = 1;
      e->number = 5;
      e->streamType = type;
      // Equal bounds leave the delay no random spread: 0 fires at once and 3 waits exactly three
      // frames.
      e->delayMin = e->delayMax = delay;
      e->delayUnit = 1;
      const int32_t index = ParticleEmitterTemplate_Add(e);
      asset->ownedTemplates.push_back(index);
      asset->emitters.push_back(index);
    }
  }
  // The world goes first, because its sequence instances own particle systems, which in turn use
  // the assets and types freed after it.
  void TearDown() override {
    TrackWorld::TearDown();
    Particle_FreeAll();
    ParticleAssets_FreeAll();
    ParticleType_FreeAll();
  }
  static SequenceParticleKeyframeData* Shows(int32_t index) {
    auto* d = new SequenceParticleKeyframeData();
    d->particleSystemIndex = index;
    return d;
  }
  int32_t Evaluate(Sequence* s, SequenceTrack* t, SequenceInstance* si, float head) {
    // The path ends at the track here: particle records are kept per track, not per keyframe.
    SequencePathScope sequencePush(s);
    SequencePathScope trackPush(t);
    SequenceEvalNode node;
    const Matrix world = Place(30, 40);
    SequenceParticleTrack::Evaluate(s, si, &node, &world, t, head);
    return node.particleSystemId;
  }

  int32_t type = -1;
  ParticleSystemAsset* asset = nullptr;
};

TEST_F(ParticleTrackPlayback, AWrapRestartsEmitterDelaysAndBurstsTheOnesThatAreDue) {
  Sequence* s = NewSequence(10);
  s->loopmode = 1;
  SequenceTrack* t = AddTrack(s, eSTT_Particle);
  AddKeyframe(t, 0, 10, {Shows(asset->index)});
  SequenceInstance* si = Play(s);
  const int32_t id = Evaluate(s, t, si, 2);
  ASSERT_NE(id, -1);
  CParticleSystem* system = ParticleSystem_Get(id);
  ASSERT_NE(system, nullptr);
  EXPECT_FALSE(system->automaticUpdate) << "the sequence updates it";
  EXPECT_FALSE(system->automaticDraw) << "the sequence's drawing draws it";
  EXPECT_EQ(ParticleSystem_ParticleCount(id), 5);
  EXPECT_EQ(si->trackParticles.count, 1);
  EXPECT_NE(si->trackParticles.Find(Path{s, t}.Key()), nullptr) << "keyed by the track's path, once";

  // The same keyframe is still under the head, so the system is kept.
  EXPECT_EQ(Evaluate(s, t, si, 3), id);
  EXPECT_EQ(ParticleSystem_ParticleCount(id), 5) << "no wrap, no burst";
  // Set by hand, as no update of the sequence instance runs in this test.
  si->wrappedThisFrame = 1;
  EXPECT_EQ(Evaluate(s, t, si, 0.5f), id);
  // 5 + 5 = 10; if the emitter with the delay had fired as well, the count would be 15.
  EXPECT_EQ(ParticleSystem_ParticleCount(id), 10) << "the due emitter bursts again, the waiting one waits";
}

TEST_F(ParticleTrackPlayback, OtherDataReplacesTheSystemInTheSameFrame) {
  Sequence* s = NewSequence(30);
  SequenceTrack* t = AddTrack(s, eSTT_Particle);
  AddKeyframe(t, 0, 10, {Shows(asset->index)});
  // Shows the same asset as the first keyframe but through its own data object. The data decides
  // whether the system is replaced, not the asset index.
  AddKeyframe(t, 10, 10, {Shows(asset->index)});
  AddKeyframe(t, 20, 10, {Shows(99)});  // names no asset
  SequenceInstance* si = Play(s);
  const int32_t before = Evaluate(s, t, si, 5);
  ASSERT_NE(before, -1);
  // Raises the count from 5 to 8. A reused id alone would not show a replacement, but a count back
  // at 5 does.
  ParticleSystem_CreateParticles(before, 0, 0, type, 3);  // marks the old system
  EXPECT_EQ(ParticleSystem_ParticleCount(before), 8);
  const int32_t after = Evaluate(s, t, si, 15);
  ASSERT_NE(after, -1);
  EXPECT_EQ(ParticleSystem_ParticleCount(after), 5) << "a new system (its id may be the old one's again)";
  EXPECT_EQ(si->trackParticles.count, 1);
  EXPECT_EQ(Evaluate(s, t, si, 25), -1) << "an index without an asset makes nothing";
  // The previous system is destroyed even though nothing takes its place.
  EXPECT_FALSE(ParticleSystem_Exists(after));
  // Freeing the sequence instance destroys its systems.
  const int32_t again = Evaluate(s, t, si, 5);
  SequenceManager::FreeSequenceInstance(si);
  EXPECT_FALSE(ParticleSystem_Exists(again));
}

TEST_F(ParticleTrackPlayback, AnIndexWithoutAnAssetMakesNoRecord) {
  Sequence* s = NewSequence(30);
  SequenceTrack* t = AddTrack(s, eSTT_Particle);
  AddKeyframe(t, 0, 30, {Shows(42)});
  SequenceInstance* si = Play(s);
  EXPECT_EQ(Evaluate(s, t, si, 5), -1);
  EXPECT_EQ(si->trackParticles.count, 0);
}

// ---- Audio tracks ----

class AudioTrackPlayback : public TrackWorld {
 protected:
  // The sound holds 96000 samples at 48000 a second, so two seconds. The keyframe lasts 30 frames
  // at 30 a second, one second, so the voice cannot run out while the head is inside it.
  void AddAssets(kvb::GameBuilder& b) override {
    b.sounds.push_back(kvb::SoundRecord{"tone", 0, "", 1.0f, 0, 0, 2.0f});
    kvb::AudioGroupRecord main{"audiogroup_default", "", {}};
    main.images.push_back(MakeWav(1, 48000, 16, Pcm16(std::vector<int16_t>(96000, 8192))));
    b.audioGroups.push_back(main);
  }
  void SetUp() override {
    Code_InstallObjectHooks();
    m_Unit = ManualOutputUnit();
    // Installed before Audio_Init, so the audio starts on the manual unit. The pointer refers to
    // the fixture's member, which has to stay in place until TearDown takes it out.
    QZAL_InstallAudioUnit(&m_Unit);
    Audio_SetDisabled(false);
    TrackWorld::SetUp();
    Audio_Init();
    s = NewSequence(60);
    // One frame is 1/30 of a second, which turns head positions into the playback positions
    // expected below.
    s->playbackSpeed = 30;
    track = static_cast<SequenceAudioTrack*>(AddTrack(s, eSTT_Audio));
    data = new SequenceAudioKeyframeData();
    data->soundIndex = 0;
    key = AddKeyframe(track, 10, 30, {data});
    si = Play(s);
    // Makes the record with its emitter, though no voice yet. Record() uses the lookup's result
    // unchecked, so the count is asserted right after.
    Start(si, -1);
    ASSERT_EQ(si->trackSounds.count, 1);
  }
  // Undoes SetUp backwards: the sequences while the audio still runs, then the audio, and the
  // output unit last.
  void TearDown() override {
    TrackWorld::TearDown();
    Audio_Quit();
    QZAL_InstallAudioUnit(nullptr);
  }
  SequenceSoundRecord& Record() { return *si->trackSounds.Find(Path{s, track, key, data}.Key()); }
  struct Shown {
    int32_t soundIndex, emitterIndex;
  };
  // Takes the previous head and the direction as well, since a voice must restart when the head
  // turns. Returns the node's values, which the tests compare with the record.
  Shown Evaluate(float head, float lastHead, float direction) {
    SequencePathScope sequencePush(s);
    SequencePathScope trackPush(track);
    SequenceEvalNode node;
    const Matrix world = Place(0, 0);
    SequenceAudioTrack::Evaluate(s, si, &node, &world, track, head, lastHead, direction);
    return {node.soundIndex, node.emitterIndex};
  }

  QZALAudioUnitFuncs m_Unit;
  Sequence* s = nullptr;
  SequenceAudioTrack* track = nullptr;
  SequenceAudioKeyframeData* data = nullptr;
  SequenceKeyframe* key = nullptr;
  SequenceInstance* si = nullptr;
};

TEST_F(AudioTrackPlayback, AVoiceStartsAsFarInAsTheHeadAndRestartsMirroredWhenTheHeadTurns) {
  ASSERT_TRUE(Audio_EmitterExists(Record().emitter));
  const Shown forward = Evaluate(25, 24, 1);
  const int32_t voice = Record().voice;
  ASSERT_NE(voice, -1);
  EXPECT_EQ(forward.soundIndex, voice);
  EXPECT_EQ(forward.emitterIndex, Record().emitter);
  // The keyframe starts at 10, so head 25 is 15 frames in, and 15 / 30 is 0.5 seconds.
  EXPECT_NEAR(Audio_SoundGetPlaybackPosition(voice), 0.5, 1e-3) << "15 frames in at 30 a second";

  Evaluate(26, 25, 1);
  EXPECT_EQ(Record().voice, voice) << "playing on in its direction";

  // Turned around at 20: the voice starts again from the keyframe's end, 19 frames back.
  Evaluate(20, 21, -1);
  const int32_t turned = Record().voice;
  ASSERT_NE(turned, -1);
  EXPECT_NE(turned, voice);
  EXPECT_FALSE(Audio_SoundIsPlaying(voice));
  // The keyframe covers frames 10 to 39. Going backwards, head 20 is 39 - 20 = 19 frames from its
  // last frame.
  EXPECT_NEAR(Audio_SoundGetPlaybackPosition(turned), 19.0 / 30.0, 1e-3);

  // Leaving the keyframe stops it; the emitter stays for the next time.
  const Shown outside = Evaluate(45, 44, 1);
  EXPECT_EQ(Record().voice, -1);
  EXPECT_EQ(outside.soundIndex, -1);
  EXPECT_FALSE(Audio_SoundIsPlaying(turned));
  EXPECT_TRUE(Audio_EmitterExists(Record().emitter));
}

TEST_F(AudioTrackPlayback, PausingTwicePausesOnceAndReleaseFreesTheEmitter) {
  Evaluate(25, 24, 1);
  const int32_t voice = Record().voice;
  ASSERT_NE(voice, -1);
  si->Pause();
  si->Pause();
  EXPECT_TRUE(Audio_SoundIsPaused(voice));
  si->Resume();
  EXPECT_FALSE(Audio_SoundIsPaused(voice)) << "one resume undoes the one pause";
  // With no pause left to undo, a further resume must leave the voice playing.
  si->Resume();
  EXPECT_TRUE(Audio_SoundIsPlaying(voice));

  // Ends the voice but leaves the record's emitter, while ReleaseTrackSounds below gives that up
  // too.
  si->StopTrackSounds();
  EXPECT_EQ(Record().voice, -1);
  EXPECT_FALSE(Audio_SoundIsPlaying(voice));
  // Copied before the release, which resets the record's emitter to -1.
  const int32_t emitter = Record().emitter;
  EXPECT_TRUE(Audio_EmitterExists(emitter)) << "finishing keeps the emitters";
  si->ReleaseTrackSounds();
  EXPECT_FALSE(Audio_EmitterExists(emitter));
  EXPECT_EQ(Record().emitter, -1);
}

TEST_F(AudioTrackPlayback, ClipMaskListsGetEmittersAndFreeingTheInstanceFreesThem) {
  // Uses a sequence and an instance of its own beside the fixture's, so the count of sounds starts
  // from nothing.
  Sequence* masked = NewSequence(20);
  SequenceTrack* clip = AddTrack(masked, eSTT_ClipMask);
  SequenceTrack* subject = AddSubTrack(clip, eSTT_ClipMaskSubject);
  SequenceTrack* inner = AddSubTrack(subject, eSTT_Audio);
  auto* sound = new SequenceAudioKeyframeData();
  sound->soundIndex = 0;
  // The second channel's data names no sound, so just the first may get an emitter.
  SequenceKeyframe* k = AddKeyframe(inner, 0, 20, {sound, new SequenceAudioKeyframeData()});
  SequenceInstance* other = Play(masked);
  Start(other, -1);
  EXPECT_EQ(other->trackSounds.count, 1) << "one emitter per channel with a sound, made once";
  // The clip mask and its subject stand on the path as tracks without keyframes; the keyframe and
  // data of the audio track complete the key.
  const SequenceSoundRecord* r = other->trackSounds.Find(Path{masked, clip, subject, inner, k, sound}.Key());
  ASSERT_NE(r, nullptr);
  // Copied because the record goes away with the sequence instance.
  const int32_t emitter = r->emitter;
  EXPECT_TRUE(Audio_EmitterExists(emitter));
  SequenceManager::FreeSequenceInstance(other);
  EXPECT_FALSE(Audio_EmitterExists(emitter));
}

TEST_F(AudioTrackPlayback, AnInvisibleTrackOrAPausedInstancePlaysNothing) {
  si->paused = 1;
  EXPECT_EQ(Evaluate(25, 24, 1).soundIndex, -1);
  // Lifts the pause first, so the second check depends on the track's visibility alone.
  si->paused = 0;
  track->SetVisible(false);
  EXPECT_EQ(Evaluate(25, 24, 1).soundIndex, -1);
  // The record is checked besides the node, to show that no voice was started and merely left out
  // of the node.
  EXPECT_EQ(Record().voice, -1);
}

}  // namespace
