// The simple effects: the rate factor, what each kind puts where, and the two effect systems.
#include <gtest/gtest.h>

#include <algorithm>

#include "ParticleWorld.h"
#include "foundation/system/GameSpeed.h"
#include "runner/Run_Update.h"
#include "vm/Variable_Services.h"

namespace {

// Fixes the game speed and the measured frame rate at 30, so effects run at rate factor 1 unless a
// test sets other values, and restores the saved rate afterwards. The tests create effects by kind
// and size in the lower or upper effect system, then read the particles back and check their
// place, colour and life. A depth is read through the system's layer element, so it is right only
// once queued depth changes have been flushed.
class ParticleEffects : public ParticleWorld {
 protected:
  void SetUp() override {
    ParticleWorld::SetUp();
    m_SavedFps = g_RunGlobals.fps;
    g_GameSpeed.Reset(30);
    g_RunGlobals.fps = 30;
  }
  void TearDown() override {
    g_GameSpeed.Reset(0);
    g_RunGlobals.fps = m_SavedFps;
    ParticleWorld::TearDown();
  }
  static int32_t Depth(int32_t system) {
    // Stays null when no layer holds the element; the INT32_MIN returned then matches none of the
    // depths the tests expect.
    CLayer* layer = nullptr;
    CLayerManager::GetElementFromID(Run_Room, ParticleSystem_Get(system)->elementId, &layer);
    return layer ? layer->m_Depth : INT32_MIN;
  }
  int32_t m_SavedFps = 0;
};

TEST_F(ParticleEffects, TheRateFactorRescalesOnlyAbove30StepsASecond) {
  struct Case {
    double speed;
    int32_t fps;
    float g;
  } cases[] = {{30, 30, 1}, {60, 30, 1}, {60, 60, 0.5f}, {60, 55, 0.5f}, {60, 45, 30.0f / 45}, {60, 40, 0.75f}, {0, 60, 1}};
  for (const Case& c : cases) {
    g_GameSpeed.Reset(c.speed);
    g_RunGlobals.fps = c.fps;
    EXPECT_FLOAT_EQ(Effects_RateFactor(), c.g) << c.speed << " / " << c.fps;
  }
}

TEST_F(ParticleEffects, AnExplosionIsTwentyColouredParticlesAndOneBlack) {
  LoadBlank();
  Effects_Ensure();
  Effects_Create(g_EffectSystemBelow, 0, 0, 50, 60, 0x0000FF);
  const std::vector<CParticle> ps = Particles(g_EffectSystemBelow);
  ASSERT_EQ(ps.size(), 21u);
  for (size_t k = 0; k < 20; ++k) {
    EXPECT_EQ(ps[k].colour, 0x0000FF);
    EXPECT_GE(ps[k].life, 10);
    EXPECT_LE(ps[k].life, 14);
    EXPECT_EQ(std::make_pair(ps[k].x, ps[k].y), std::make_pair(50.0f, 60.0f));
  }
  EXPECT_EQ(ps[20].colour, 0);
  EXPECT_EQ(ps[20].life, 15);

  g_GameSpeed.Reset(60);
  g_RunGlobals.fps = 60;
  Effects_Create(g_EffectSystemBelow, 0, 0, 0, 0, 0xFFFFFF);
  // A particle stores its type as id + 1, hence the subtraction.
  const CParticleType* t = ParticleType_Get(Particles(g_EffectSystemBelow).back().type - 1);
  EXPECT_FLOAT_EQ(t->speedMin, 1);
  EXPECT_FLOAT_EQ(t->speedIncr, -0.05f);
  EXPECT_EQ(std::make_pair(t->lifeMin, t->lifeMax), std::make_pair(20, 30));
}

TEST_F(ParticleEffects, SmokeScattersAroundThePointAndRainFallsFromAboveTheRoom) {
  LoadBlank();
  Effects_Ensure();
  Effects_Create(g_EffectSystemAbove, 4, 1, 100, 100, 0);
  const std::vector<CParticle> smoke = Particles(g_EffectSystemAbove);
  ASSERT_EQ(smoke.size(), 11u);
  for (const CParticle& p : smoke) {
    // Whole offsets of -15 to 14 around 100 give 85 to 114.
    EXPECT_GE(p.x, 85);
    EXPECT_LE(p.x, 114);
    EXPECT_GE(p.y, 85);
    EXPECT_LE(p.y, 114);
  }
  // Removes the smoke, so that the nine particles counted below are rain alone.
  ParticleSystem_ClearParticles(g_EffectSystemAbove);
  Run_Room->width = 1000;
  Run_Room->height = 500;
  Effects_Create(g_EffectSystemAbove, 10, 2, 0, 0, 0);
  const std::vector<CParticle> rain = Particles(g_EffectSystemAbove);
  ASSERT_EQ(rain.size(), 9u);
  for (const CParticle& p : rain) {
    EXPECT_LT(p.x, 1200);
    EXPECT_GE(p.y, -30);
    EXPECT_LT(p.y, -10);
    EXPECT_EQ(p.life, 100);
  }
}

TEST_F(ParticleEffects, TheEffectSystemsSitAtTheirDepthsAndOutliveAClear) {
  LoadBlank();
  Effects_Create(-1, 12, 0, 0, 0, 0);  // an unknown kind still makes the systems and the types
  ASSERT_TRUE(ParticleSystem_Exists(g_EffectSystemBelow));
  ASSERT_TRUE(ParticleSystem_Exists(g_EffectSystemAbove));
  EXPECT_EQ(ParticleType_Count(), 35);
  // Depths are applied by the flush; before it the elements are not yet at 50 and -15000.
  Run_FlushInstanceChanges();
  EXPECT_EQ(Depth(g_EffectSystemBelow), 50);
  EXPECT_EQ(Depth(g_EffectSystemAbove), -15000);
  EXPECT_FALSE(ParticleSystem_Get(g_EffectSystemBelow)->destroyAtRoomEnd);
  Effects_Create(g_EffectSystemBelow, 1, 0, 0, 0, 0);
  Effects_Create(g_EffectSystemAbove, 9, 2, 0, 0, 0);
  Effects_Clear();
  EXPECT_EQ(ParticleSystem_ParticleCount(g_EffectSystemBelow), 0);
  EXPECT_EQ(ParticleSystem_ParticleCount(g_EffectSystemAbove), 0);
  EXPECT_TRUE(ParticleSystem_Exists(g_EffectSystemAbove));
}

}  // namespace
