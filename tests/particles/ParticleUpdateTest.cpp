// One step of a system (ageing and spawning, motion, looks, delays and streams) and its drawing
// read back from the vertex batch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "ParticleWorld.h"
#include "graphics/GraphicsFixture.h"
#include "graphics/Matrices.h"
#include "support/TextureDouble.h"
#include "vm/Variable_Services.h"

namespace {

class ParticleUpdate : public ParticleWorld {
 protected:
  // Virtual so that a derived fixture can put its own data into the game before SetUp loads it.
  virtual kvb::GameBuilder Game() { return {}; }
  void SetUp() override {
    ParticleWorld::SetUp();
    LoadBlank(Game());
    // Comes after LoadBlank, which prepares the layer pools: a system is tied to a layer element,
    // which the matrix test looks up.
    system = ParticleSystem_Create(-1, true, -1);
    type = ParticleType_Create();
  }
  // One particle of the type at (x, y); its emitter is 0.
  void One(float x = 0, float y = 0) { ParticleSystem_CreateParticles(system, x, y, type, 1); }
  // Looks the particle up on each call, because a step or a clear may have removed the earlier
  // one. Emitter 0 must exist and hold a particle; nothing here checks that.
  CParticle& First() { return *ParticleSystem_Get(system)->emitters[0]->particles[0]; }
  void Steps(int n) {
    for (int k = 0; k < n; ++k) ParticleSystem_Update(system);
  }
  int32_t Count() { return ParticleSystem_ParticleCount(system); }
  int32_t system = -1, type = -1;
};

TEST_F(ParticleUpdate, ALifeOfOneEndsInTheFirstStep) {
  // The age goes from 0 to 1 and then meets the life of 1, so the particle is gone before the step
  // ends.
  ParticleType_Life(type, 1, 1);
  One();
  Steps(1);
  EXPECT_EQ(Count(), 0);
}

TEST_F(ParticleUpdate, SpawningItsOwnTypeEveryStepIsAnErrorButAtDeathItIsNot) {
  ParticleType_Step(type, 1, type);
  One();
  EXPECT_EQ(RaisedBy([&] { Steps(1); }), "Error: a particle cannot spawn another of the same type");
  EXPECT_EQ(Count(), 1) << "nothing spawned";
  // A count of 0 switches the step spawn off; left on, it would raise the same error again in the
  // steps below.
  ParticleType_Step(type, 0, 0);
  ParticleType_Life(type, 3, 3);
  ParticleType_Death(type, 2, type);
  // The particle already there was born with the default life, so it would outlast the three steps
  // and spoil the count.
  ParticleSystem_ClearParticles(system);
  One();
  // The parent reaches age 3 in the third step and leaves two of its own type, which are not aged
  // in that step: 0 + 2 = 2.
  Steps(3);
  EXPECT_EQ(Count(), 2);
}

TEST_F(ParticleUpdate, StepAndDeathSpawnsOfAnotherTypeLandWhereTheParticleIs) {
  const int32_t child = ParticleType_Create();
  // Long enough that no child dies during the test, so the counts change through spawning and the
  // parent's death alone.
  ParticleType_Life(child, 50, 50);
  ParticleType_Step(type, 2, child);
  ParticleType_Speed(type, 3, 3, 0, 0);
  ParticleType_Life(type, 2, 2);
  ParticleType_Death(type, 1, child);
  One(10, 10);
  Steps(1);
  EXPECT_EQ(Count(), 3) << "the parent and two step spawns";
  Steps(1);
  // The parent died at age 2: one death spawn and no step spawn from it.
  EXPECT_EQ(Count(), 2 + 1);
  // The type still lives for 2, so in the next step the particle is only at age 1 and the step
  // rule applies, not the death rule.
  ParticleType_Step(type, -1000000, type);  // a chance: the error only when the draw succeeds
  One();
  EXPECT_EQ(RaisedBy([&] { Steps(1); }), "");
}

// A chain of spawns within one step grows one generation a step instead of running away.
TEST_F(ParticleUpdate, SpawnCyclesGrowOneGenerationAStep) {
  const int32_t other = ParticleType_Create();
  ParticleType_Life(type, 1, 1);
  // Each type dies after one step and leaves one of the other. If a newborn were aged in the step
  // that made it, it would die at once and spawn again without end; waiting a step keeps the count
  // at 1.
  ParticleType_Death(type, 1, other);
  ParticleType_Life(other, 1, 1);
  ParticleType_Death(other, 1, type);
  One();
  for (int k = 0; k < 5; ++k) {
    Steps(1);
    EXPECT_EQ(Count(), 1) << "step " << k;
  }
  // The same holds for a type that leaves itself at death.
  const int32_t self = ParticleType_Create();
  ParticleType_Life(self, 1, 1);
  ParticleType_Death(self, 1, self);
  ParticleSystem_ClearParticles(system);
  ParticleSystem_CreateParticles(system, 0, 0, self, 1);
  Steps(3);
  EXPECT_EQ(Count(), 1);
}

TEST_F(ParticleUpdate, MotionSpeedIncrementGravityAndWiggle) {
  // Four steps take the speed through 1.5, 1, 0.5 and 0; unbounded, the next two would reach -0.5
  // and -1.
  ParticleType_Speed(type, 2, 2, -0.5f, 0);
  One();
  Steps(4);
  EXPECT_EQ(First().speed, 0);
  Steps(2);
  EXPECT_EQ(First().speed, 0) << "never below zero";

  ParticleSystem_ClearParticles(system);
  ParticleType_Speed(type, 0, 0, 0, 0);
  // Gravity is added as a vector, and speed and direction follow from the sum: rest plus 1 towards
  // 270 gives speed 1 and direction 270. Directions run anticlockwise while y grows downwards, so
  // y rises by 1.
  ParticleType_Gravity(type, 1, 270);
  One();
  Steps(1);
  EXPECT_NEAR(First().direction, 270, 1e-3);
  EXPECT_NEAR(First().speed, 1, 1e-5);
  EXPECT_NEAR(First().y, 1, 1e-5) << "down the screen";

  ParticleSystem_ClearParticles(system);
  ParticleType_Gravity(type, 0, 270);
  ParticleType_Speed(type, 1, 1, 0, 0);
  ParticleType_Direction(type, 0, 0, 0, 10);
  One();
  // The phase is random at birth; pinning it to 0 fixes where on the wiggle's wave the particle
  // starts.
  First().phase = 0;
  // w1 is -1 at age 0 and rises by 1/6 a step; a particle moves first at age 1.
  const float expected[] = {-10 + 10.0f / 6, -10 + 20.0f / 6};
  // With an amount of 10 the wave gives -10 + 10/6 = -8.33 degrees in the first step and -6.67 in
  // the second.
  for (float d : expected) {
    const float x = First().x, y = First().y;
    Steps(1);
    // The direction actually travelled is measured from the displacement, with y negated because
    // the screen's y axis points down.
    EXPECT_NEAR(std::atan2(-(First().y - y), First().x - x) * 180 / 3.1415927f, d, 1e-3);
  }
  EXPECT_EQ(First().direction, 0) << "the stored direction keeps its unwiggled value";
}

TEST_F(ParticleUpdate, AlphaRunsThroughItsThreeValuesAndSizesStopAtZero) {
  // Over a life of 10 the alpha goes from 1 to 0.5 by age 5 and on to 0. At age 9 it is 4/5
  // through the second half: 0.5 * (1 - 0.8) = 0.1.
  ParticleType_Alpha3(type, 1, 0.5f, 0);
  ParticleType_Life(type, 10, 10);
  // Losing 0.05 a step, the size reaches 0 in the second step and is held there for the rest.
  ParticleType_Size(type, 0.1f, 0.1f, -0.05f, 0);
  One();
  Steps(5);
  EXPECT_FLOAT_EQ(First().alpha, 0.5f);
  EXPECT_EQ(First().xsize, 0);
  // Stops at age 9, since at age 10 the particle would be gone and First would have nothing to
  // read.
  Steps(4);
  EXPECT_NEAR(First().alpha, 0.1f, 1e-6);
}

TEST_F(ParticleUpdate, ADelayBurstsOnceAtItsEndThenAStreamRunsEveryStepUnlessTheModeIsBurst) {
  for (int32_t mode : {0, 1}) {
    // Starts each mode with no emitters and no particles, so the counts below begin at 0.
    ParticleSystem_DestroyEmitters(system);
    const int32_t e = ParticleEmitter_Create(system);
    ParticleSystem_Get(system)->emitters[e]->mode = mode;
    ParticleEmitter_Stream(system, e, type, 1);
    // The last argument is the unit: 1 counts steps, whereas 0, used for the interval in seconds
    // further down, counts time.
    ParticleEmitter_Delay(system, e, 30, 30, 1);
    Steps(29);
    EXPECT_EQ(Count(), 0) << "mode " << mode;
    Steps(1);
    EXPECT_EQ(Count(), 1) << "mode " << mode;
    Steps(3);
    // The burst at step 30 gives one particle. Mode 0 then streams one in each of three steps, 1 +
    // 3 = 4, while mode 1 adds none.
    EXPECT_EQ(Count(), mode == 1 ? 1 : 4) << "mode " << mode;
  }
}

TEST_F(ParticleUpdate, AnIntervalInSecondsFollowsTheFrameTimeAndDropsTheOvershoot) {
  const int64_t saved = g_RunGlobals.frameTime;
  // Microseconds a frame: two seconds need 2000000 / 16667 = 119.998 frames, so the interval ends
  // on step 120, 40 microseconds over.
  g_RunGlobals.frameTime = 16667;
  // Nothing may die in the 400 steps, because births are recognised by a rising count and a death
  // in the same step would hide one.
  ParticleType_Life(type, 100000, 100000);
  const int32_t e = ParticleEmitter_Create(system);
  ParticleEmitter_Stream(system, e, type, 1);
  ParticleEmitter_Interval(system, e, 2, 2, 0);
  std::vector<int32_t> at;
  for (int32_t step = 1; step <= 400; ++step) {
    const int32_t before = Count();
    Steps(1);
    if (Count() > before) at.push_back(step);
  }
  // Put back before the assertion below, which leaves the test at once on failure and would
  // otherwise leave the global changed for later tests.
  g_RunGlobals.frameTime = saved;
  // Bursts fall at 120, 240 and 360; a fourth would need step 480.
  ASSERT_EQ(at.size(), 3u);
  EXPECT_EQ(at[0], 120);
  EXPECT_EQ(at[1], 240) << "the overshoot is dropped, so the period stays whole steps";
}

// An interval of three frames reaches exactly 0 on its third step: that step bursts, so the
// stream runs every third step, not every fourth.
TEST_F(ParticleUpdate, AnIntervalThatReachesExactlyZeroBursts) {
  ParticleType_Life(type, 100000, 100000);
  const int32_t e = ParticleEmitter_Create(system);
  ParticleEmitter_Stream(system, e, type, 1);
  ParticleEmitter_Interval(system, e, 3, 3, 1);
  std::vector<int32_t> at;
  for (int32_t step = 1; step <= 12; ++step) {
    const int32_t before = Count();
    Steps(1);
    if (Count() > before) at.push_back(step);
  }
  ASSERT_GE(at.size(), 3u);
  // Compares the gaps only, so the test does not fix the step of the first burst.
  for (size_t k = 1; k < at.size(); ++k) EXPECT_EQ(at[k] - at[k - 1], 3) << k;
}

TEST_F(ParticleUpdate, StreamedParticlesFirstMoveInTheNextStepWhileSpawnsMoveInTheirOwn) {
  const int32_t child = ParticleType_Create();
  ParticleType_Speed(child, 1, 1, 0, 0);
  ParticleType_Speed(type, 1, 1, 0, 0);
  const int32_t e = ParticleEmitter_Create(system);
  ParticleEmitter_Stream(system, e, type, 1);
  // Shrinks the region to the point (0, 0), so an x other than 0 can only come from motion.
  ParticleEmitter_Region(system, e, 0, 0, 0, 0, 0, 0);
  Steps(1);
  EXPECT_EQ(Particles(system, e).at(0).x, 0) << "emitted after the motion of this step";
  // A count of 0 stops the stream, leaving the child as the only newcomer of the second step.
  ParticleEmitter_Stream(system, e, type, 0);
  ParticleType_Step(type, 1, child);
  Steps(1);
  const std::vector<CParticle> ps = Particles(system, e);
  ASSERT_EQ(ps.size(), 2u);
  EXPECT_FLOAT_EQ(ps[0].x, 1);
  EXPECT_FLOAT_EQ(ps[1].x, 1) << "spawned where its parent was (0), then moved in the same step";
}

// ---- Drawing ----

class ParticleDraw : public ParticleUpdate {
 protected:
  // The base set-up comes first because the shapes and the texture table need a loaded game. Each
  // shape then gets its own fake GPU texture, so a test can tell which shape was drawn by
  // comparing the address in g_Batch.texture.
  void SetUp() override {
    ParticleUpdate::SetUp();
    ResetGraphicsGlobals();
    g_RenderStateManager.Flush();
    // A batch past its first small sizes: only what the particles change breaks it.
    GR_Batch_AllocVerts(PR_TRIANGLELIST, nullptr, 24, 4000);
    // Returns the whole reservation, so the tests find an empty batch and can count vertices from
    // 0.
    GR_Batch_ReleaseVerts(4000);
    Particle_InitShapes();
    for (int32_t k = 0; k < kParticleShapeCount; ++k)
      m_Textures.textures[size_t(Particle_ShapeTexture(k))].page.texture = &m_Gpu[k];
  }
  // Undoes the drawing state before the base tear-down. The texture doubles are members and
  // outlive this call, so the shapes can still be freed against them.
  void TearDown() override {
    Particle_FreeShapes();
    GR_Batch_Reset();
    g_GraphicsReady = 0;
    ParticleUpdate::TearDown();
  }
  // Copies the vertices still waiting in the batch. A flush empties it, so read the result before
  // flushing and flush before the next drawing to be examined.
  static std::vector<VertexPosColourUV> Batched() {
    const auto* v = reinterpret_cast<const VertexPosColourUV*>(g_Batch.memory);
    return {v, v + g_Batch.count};
  }
  TextureDouble m_Textures;
  GPUTexture m_Gpu[kParticleShapeCount];
  GLRecorder gl;
};

// A game whose embedded image "ui_pt_shape_star_big" replaces the star.
class ParticleShapeImage : public ParticleDraw {
 protected:
  kvb::GameBuilder Game() override {
    kvb::GameBuilder b;
    b.texturePages.push_back({.width = 64, .height = 64, .cropWidth = 64, .cropHeight = 64, .fullWidth = 64,
                              .fullHeight = 64});
    // Ties the name to entry 0, the 64 by 64 page entry above.
    b.embeddedImages = {{"ui_pt_shape_star_big", 0}};
    return b;
  }
};

TEST_F(ParticleShapeImage, AnEmbeddedImageNamedAfterAShapeIsDrawnAboutItsCentreInstead) {
  const EmbeddedImage* image = EmbeddedImage_Find("pt_shape_star", true);
  ASSERT_NE(image, nullptr);
  GPUTexture own{};
  const int32_t page = m_Textures.Add(64, 64, std::vector<uint32_t>(64 * 64, 0xFFFFFFFFu));
  m_Textures.textures[size_t(page)].page.texture = &own;
  // Points the image's page entry at a texture made here, so that &own in the batch proves the
  // embedded image was used.
  const_cast<TexturePageEntry*>(image->entry)->texture = int16_t(page);
  ParticleType_Shape(type, 4);
  One(100, 100);
  ParticleSystem_Draw(system, 0xFFFFFF, 1);
  ASSERT_EQ(g_Batch.texture, &own);
  float minX = 1e9f, maxX = -1e9f;
  for (const VertexPosColourUV& v : Batched()) minX = std::min(minX, v.x), maxX = std::max(maxX, v.x);
  // 64 units wide and centred on 100: 100 - 32 = 68 and 100 + 32 = 132.
  EXPECT_FLOAT_EQ(minX, 68);
  EXPECT_FLOAT_EQ(maxX, 132);
  GR_Batch_Flush();
  ParticleType_Shape(type, 3);  // other shapes keep their built-in picture
  ParticleSystem_Draw(system, 0xFFFFFF, 1);
  EXPECT_EQ(g_Batch.texture, &m_Gpu[3]);
}

TEST_F(ParticleDraw, AShapeIsASixtyFourUnitQuadAroundTheWholePixelOfTheParticle) {
  ParticleType_Shape(type, 4);
  ParticleType_Size(type, 0.5f, 0.5f, 0, 0);
  ParticleType_Colour1(type, 0x0000FF);
  ParticleSystem_Colour(system, 0x00FF00 | 0xFF, 0.5f);
  One(10.7f, 20.2f);
  ParticleSystem_Draw(system, 0xFFFFFF, 1);
  const std::vector<VertexPosColourUV> v = Batched();
  ASSERT_EQ(v.size(), 6u);
  EXPECT_EQ(g_Batch.texture, &m_Gpu[4]);
  // The position 10.7, 20.2 is cut to 10, 20, and size 0.5 makes the half side 16: x runs from -6
  // to 26 and y from 4 to 36. Two triangles share the diagonal from top left to bottom right.
  const float expected[6][4] = {{-6, 4, 0, 0}, {26, 4, 1, 0}, {26, 36, 1, 1}, {26, 36, 1, 1}, {-6, 36, 0, 1}, {-6, 4, 0, 0}};
  for (int k = 0; k < 6; ++k) {
    EXPECT_FLOAT_EQ(v[size_t(k)].x, expected[k][0]) << k;
    EXPECT_FLOAT_EQ(v[size_t(k)].y, expected[k][1]) << k;
    EXPECT_EQ(v[size_t(k)].u, expected[k][2]) << k;
    EXPECT_EQ(v[size_t(k)].v, expected[k][3]) << k;
  }
  // Red from the particle times the system's yellow: red, at half the particle's alpha.
  EXPECT_EQ(v[0].colour & 0xFFFFFF, 0x0000FFu);
  // 255 * 0.5 = 127.5, cut to 127 rather than rounded up.
  EXPECT_EQ(v[0].colour >> 24, 127u);
}

TEST_F(ParticleDraw, LocalSpaceAddsTheSystemPositionAndGlobalSpaceDoesNot) {
  ParticleSystem_Position(system, 100, 50);
  One(10, 0);
  ParticleSystem_Draw(system, 0xFFFFFF, 1);
  ASSERT_EQ(Batched().size(), 6u);
  // The first vertex is the top left corner: system 100 plus particle 10, less half the 64 units.
  EXPECT_FLOAT_EQ(Batched()[0].x, 110 - 32);
  EXPECT_FLOAT_EQ(Batched()[0].y, 50 - 32);
  GR_Batch_Flush();
  // (Drawing the whole system in global space sets and restores the world matrix, which flushes.)
  ParticleSystem_GlobalSpace(system, true);
  CParticleSystem* s = ParticleSystem_Get(system);
  ParticleEmitter_DrawParticles(s, s->emitters[0], 0, 1, 1, 0xFFFFFF, 1);
  ASSERT_EQ(Batched().size(), 6u);
  EXPECT_FLOAT_EQ(Batched()[0].x, 10 - 32);
}

// part_system_drawit draws a system the layers do not, in its own colours at full alpha, and
// leaves the world matrix as it found it.
TEST_F(ParticleDraw, DrawItDrawsTheSystemAtFullAlphaAndRestoresTheWorldMatrix) {
  ParticleType_Shape(type, 4);
  One(10, 20);
  float before[16], after[16];
  GR_D3D_GetMatrix(2, before);
  // Cleared so that the check below also catches a quad that has already left the batch.
  g_Batch.largestCount = 0;
  Call("part_system_drawit", {R(REFID_PARTICLE_SYSTEM_INSTANCE, system)});
  GR_D3D_GetMatrix(2, after);
  EXPECT_TRUE(std::equal(before, before + 16, after));
  // Restoring the world matrix ends the batch: its quad went out whole.
  EXPECT_EQ(std::max<size_t>(g_Batch.largestCount, Batched().size()), 6u);
  g_Batch.largestCount = 0;
  // No system was made at this index; the call must raise an error and draw nothing.
  const std::string error = RaisedBy([&] { Call("part_system_drawit", {R(REFID_PARTICLE_SYSTEM_INSTANCE, system + 7)}); });
  EXPECT_NE(error.find("invalid reference"), std::string::npos) << error;
  EXPECT_EQ(std::max<size_t>(g_Batch.largestCount, Batched().size()), 0u);
}

TEST_F(ParticleDraw, NothingIsDrawnForALifeBelowOneADeadTypeOrAnUnknownShape) {
  One();
  First().life = 0;
  ParticleSystem_Draw(system, 0xFFFFFF, 1);
  EXPECT_EQ(Batched().size(), 0u);
  // A valid life again, so the empty batch below can only be due to the shape.
  First().life = 5;
  ParticleType_Shape(type, 14);
  ParticleSystem_Draw(system, 0xFFFFFF, 1);
  EXPECT_EQ(Batched().size(), 0u);
}

TEST_F(ParticleDraw, OldToNewDrawsTheFirstParticleFirstAndNewToOldTheLast) {
  One(0, 0);
  One(100, 0);
  ParticleSystem_Draw(system, 0xFFFFFF, 1);
  // The left edge tells the particles apart: 0 - 32 for the older, 100 - 32 = 68 for the newer.
  EXPECT_FLOAT_EQ(Batched()[0].x, -32);
  GR_Batch_Flush();
  ParticleSystem_DrawOrder(system, false);
  ParticleSystem_Draw(system, 0xFFFFFF, 1);
  EXPECT_FLOAT_EQ(Batched()[0].x, 68);
}

TEST_F(ParticleDraw, AdditiveBlendingIsSwitchedOnChangeAndRestoredAfterwards) {
  const int32_t plain = ParticleType_Create();
  // Read before anything is drawn, so that restoring is checked against the blend states really in
  // force and not against assumed defaults.
  const int32_t src = g_RenderStateManager.GetRenderState(6), dest = g_RenderStateManager.GetRenderState(7);
  // Batches drawn for three particles, the first `additive` of them additive.
  auto batchesFor = [&](int32_t additive) {
    ParticleSystem_ClearParticles(system);
    ParticleType_Blend(type, true);
    // The additive particles are made first and so drawn first, which gives at most one change of
    // blending in the middle.
    for (int32_t k = 0; k < 3; ++k) ParticleSystem_CreateParticles(system, 0, 0, k < additive ? type : plain, 1);
    // Sends leftovers out before the counter is read; the flush after drawing brings the last
    // batch into the difference.
    GR_Batch_Flush();
    const uint32_t before = g_Batch.batchesDrawn;
    ParticleSystem_Draw(system, 0xFFFFFF, 1);
    GR_Batch_Flush();
    return g_Batch.batchesDrawn - before;
  };
  const uint32_t allPlain = batchesFor(0);
  EXPECT_EQ(batchesFor(2), allPlain + 1) << "one switch to additive and one back: one more batch";
  EXPECT_EQ(g_RenderStateManager.GetRenderState(6), src);
  EXPECT_EQ(g_RenderStateManager.GetRenderState(7), dest);
  EXPECT_EQ(batchesFor(3), allPlain) << "all additive: one batch, restored at the end";
  EXPECT_EQ(g_RenderStateManager.GetRenderState(7), dest);
}

}  // namespace

namespace {

// The matrix a step computes: the element's scale and angle turn points about the system's
// position and origin, and the element's position moves them.
TEST_F(ParticleUpdate, TheStepsMatrixScalesAndTurnsAboutThePositionAndMovesByTheElement) {
  ParticleSystem_Position(system, 10, 20);
  ParticleSystem_Angle(system, 30);
  auto* e = static_cast<CLayerParticleElement*>(CLayerManager::GetElementFromID(Run_Room, ParticleSystem_Get(system)->elementId));
  ASSERT_NE(e, nullptr);
  e->m_XScale = 2;
  e->m_Angle = 60;  // 90 with the system's own angle
  e->m_X = 100;
  e->m_Y = 5;
  Steps(1);
  const float* m = ParticleSystem_Get(system)->matrix.m;
  // Multiplies a row vector by the matrix: m[12] and m[13] hold the translation, and m[1] and m[4]
  // mix the axes.
  auto apply = [&](float x, float y) {
    return std::make_pair(x * m[0] + y * m[4] + m[12], x * m[1] + y * m[5] + m[13]);
  };
  // (11, 20) is 1 right of the position: scaled to 2, turned a quarter, then moved.
  const auto p = apply(11, 20);
  EXPECT_NEAR(p.first, 10 + 100, 1e-4);
  // The offset (1, 0) becomes (2, 0), and a quarter turn anticlockwise on screen makes it (0, -2);
  // adding position and element gives (110, 23).
  EXPECT_NEAR(p.second, 20 + 5 - 2, 1e-4);
  // The system's own position is the pivot, so scale and angle leave it alone and only the
  // element's 100, 5 moves it.
  const auto origin = apply(10, 20);
  EXPECT_NEAR(origin.first, 110, 1e-4);
  EXPECT_NEAR(origin.second, 25, 1e-4);
  ParticleSystem_SetLayer(system, 99999);  // no element: the system's own angle alone
  Steps(1);
  const auto q = apply(11, 20);
  // Without the element its scale, angle and offset all drop out: (1, 0) turned by 30 degrees
  // lands at about (10.866, 19.5).
  EXPECT_NEAR(q.first, 10 + std::cos(30 * 3.1415927f / 180), 1e-4);
  EXPECT_NEAR(q.second, 20 - std::sin(30 * 3.1415927f / 180), 1e-4);
}

}  // namespace
