// Emitters: slots and their states, the emission rules (chance, fraction, relative numbers),
// regions and distributions, delay draws, and the console texts of the emitting operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include "ParticleWorld.h"
#include "support/LogCapture.h"

namespace {

// Gives each test a blank room with one persistent particle system and one particle type. The
// tests shape an emitter's region, fire bursts through it and read the particles or the emitter's
// own record. Rules that depend on chance are checked over hundreds or thousands of draws, with
// tolerances wide enough for the spread. The rest covers slot reuse, delays, console texts, the
// system matrix and counts too large to allocate.
class ParticleEmitters : public ParticleWorld {
 protected:
  void SetUp() override {
    ParticleWorld::SetUp();
    LoadBlank();
    system = ParticleSystem_Create(-1, true, -1);
    type = ParticleType_Create();
  }
  // Bursts of the number, each into an emptied emitter: how many particles each made.
  std::vector<int32_t> Bursts(float number, int32_t times, bool relative = false, float w = 0, float h = 0) {
    const int32_t e = ParticleEmitter_Create(system);
    ParticleEmitter_Relative(system, e, relative);
    ParticleEmitter_Region(system, e, 0, 0, 0, w, 0, h);
    std::vector<int32_t> made;
    for (int32_t k = 0; k < times; ++k) {
      ParticleEmitter_Burst(system, e, type, number);
      made.push_back(ParticleSystem_Get(system)->emitters[e]->count);
      // Resets the count that the next burst adds to; without this each entry would hold the sum
      // of the bursts so far.
      ParticleSystem_Get(system)->emitters[e]->count = 0;
    }
    return made;
  }
  int32_t system = -1, type = -1;
};

TEST_F(ParticleEmitters, ChancesFractionsAndRelativeNumbers) {
  auto share = [](const std::vector<int32_t>& made, int32_t n) {
    return double(std::count(made.begin(), made.end(), n)) / double(made.size());
  };
  const std::vector<int32_t> half = Bursts(0.5f, 2000);
  // Over 2000 bursts the share has a standard deviation of about 0.011, so 0.05 leaves more than
  // four deviations of room.
  EXPECT_NEAR(share(half, 1), 0.5, 0.05);
  EXPECT_EQ(share(half, 0) + share(half, 1), 1.0);
  // A negative number is a chance of one in its size: -4 makes a particle in a quarter of the
  // bursts.
  const std::vector<int32_t> quarter = Bursts(-4, 2000);
  EXPECT_NEAR(share(quarter, 1), 0.25, 0.04);
  EXPECT_EQ(*std::max_element(quarter.begin(), quarter.end()), 1) << "a chance makes one particle at most";
  // The whole part is made every time and the fraction is a chance of one more: 2.25 gives 2, or 3
  // in a quarter of the bursts.
  const std::vector<int32_t> mixed = Bursts(2.25f, 2000);
  EXPECT_NEAR(share(mixed, 3), 0.25, 0.04);
  EXPECT_EQ(share(mixed, 2) + share(mixed, 3), 1.0);
  EXPECT_EQ(Bursts(10, 3, true, 100, 100), std::vector<int32_t>({3, 3, 3})) << "100 x 100 x 10 x 0.00003";
}

TEST_F(ParticleEmitters, NonFiniteNumbersEmitNothing) {
  // Minus infinity is in the list because negative numbers otherwise mean a chance.
  for (float n : {NAN, INFINITY, -INFINITY}) EXPECT_EQ(Bursts(n, 1), std::vector<int32_t>({0})) << n;
}

TEST_F(ParticleEmitters, RegionShapesPlaceEveryParticleInsideTheirShape) {
  struct Case {
    int32_t shape, distribution;
    // Takes the position as fractions of the region, 0 to 1 on both axes, so one test serves any
    // region. The limits are slightly above the exact 0.25 and 0.5 to allow for float rounding.
    bool (*inside)(float u, float v);
  } cases[] = {
      {0, 0, [](float u, float v) { return u >= 0 && u <= 1 && v >= 0 && v <= 1; }},
      {1, 1, [](float u, float v) { return (u - 0.5f) * (u - 0.5f) + (v - 0.5f) * (v - 0.5f) <= 0.2501f; }},
      {2, 2, [](float u, float v) { return std::fabs(u - 0.5f) + std::fabs(v - 0.5f) <= 0.5001f; }},
      {3, 0, [](float u, float v) { return std::fabs(u - v) < 1e-4f; }},
  };
  for (const Case& c : cases) {
    const int32_t e = ParticleEmitter_Create(system);
    // The bounds come as left, right, top, bottom: x runs from 100 to 200 and y from 50 to 150,
    // which is why the check subtracts 100 and 50 and divides both by 100.
    ParticleEmitter_Region(system, e, c.shape, c.distribution, 100, 200, 50, 150);
    ParticleEmitter_Burst(system, e, type, 300);
    for (const CParticle& p : Particles(system, e))
      ASSERT_TRUE(c.inside((p.x - 100) / 100, (p.y - 50) / 100)) << "shape " << c.shape << " at " << p.x << "," << p.y;
    // The loop above would pass with no particles at all, so the count shows that all 300 were
    // made.
    EXPECT_EQ(Particles(system, e).size(), 300u);
  }
}

TEST_F(ParticleEmitters, InverseGaussianKeepsOneCoordinateUniformAndGathersTheOtherAtTheEdges) {
  const int32_t e = ParticleEmitter_Create(system);
  // A unit square, so that coordinates are already fractions and 1 - p.x is the distance to the
  // right edge.
  ParticleEmitter_Region(system, e, 0, 2, 0, 1, 0, 1);
  ParticleEmitter_Burst(system, e, type, 4000);
  int32_t nearEdge = 0;
  for (const CParticle& p : Particles(system, e)) {
    const float d = std::min(std::min(p.x, 1 - p.x), std::min(p.y, 1 - p.y));
    if (d < 0.1f) ++nearEdge;
  }
  // A uniform point lies within 0.1 of an edge 36% of the time; with one coordinate gathered at
  // the edges (within 0.1 for |t| < 0.6, 45% of draws) it is about 56%.
  EXPECT_GT(nearEdge, 4000 * 0.5);
}

TEST_F(ParticleEmitters, AZeroSizedEllipseStillEmitsOnItsOrigin) {
  const int32_t e = ParticleEmitter_Create(system);
  ParticleEmitter_Region(system, e, 1, 0, 30, 30, 40, 40);
  ParticleEmitter_Burst(system, e, type, 5);
  ASSERT_EQ(Particles(system, e).size(), 5u);
  // Exact equality also fails on NaN, which dividing zero by the region's zero width or height
  // would give.
  for (const CParticle& p : Particles(system, e)) EXPECT_EQ(std::make_pair(p.x, p.y), std::make_pair(30.0f, 40.0f));
}

TEST_F(ParticleEmitters, DelaysInFramesAreWholeAndNeverReachTheMaximum) {
  const int32_t e = ParticleEmitter_Create(system);
  std::set<double> seen;
  for (int32_t k = 0; k < 300; ++k) {
    // The last argument 1 means frames. Each call draws a new delay, and 300 draws make it
    // practically certain that 2, 3 and 4 all turn up.
    ParticleEmitter_Delay(system, e, 2, 5, 1);
    seen.insert(ParticleSystem_Get(system)->emitters[e]->delay);
  }
  EXPECT_EQ(seen, std::set<double>({2, 3, 4}));
  // The bounds are stored as given, even reversed, but the draw runs from the smaller one up to
  // below the larger: 5 to 9 here.
  ParticleEmitter_Delay(system, e, 10, 5, 1);
  const CParticleEmitter* em = ParticleSystem_Get(system)->emitters[e];
  EXPECT_EQ(em->delayMin, 10);
  EXPECT_EQ(em->delayMax, 5);
  EXPECT_GE(em->delay, 5);
  EXPECT_LE(em->delay, 9);
}

// A frame range below one takes its draw (seeded games keep their sequence) and stays at its
// minimum.
TEST_F(ParticleEmitters, AFrameRangeBelowOneDrawsOnceAndKeepsItsMinimum) {
  RandomState before, after;
  Random_SaveState(&before);
  EXPECT_EQ(ParticleEmitter_DrawRange(3, 3.5, 1), 3);
  Random_SaveState(&after);
  // Rewinds the generator and takes one raw number by hand. If the state then equals the one after
  // the draw, the draw took exactly one number as well.
  Random_RestoreState(&before);
  Random_NextU32();
  RandomState expected;
  Random_SaveState(&expected);
  EXPECT_EQ(memcmp(&after, &expected, sizeof after), 0) << "exactly one number taken";
  EXPECT_EQ(ParticleEmitter_DrawRange(4, 4, 1), 4);
  // With 0 as the last argument the range is in seconds, and the fraction is kept instead of a
  // whole number.
  const double seconds = ParticleEmitter_DrawRange(1, 1.5, 0);
  EXPECT_GE(seconds, 1);
  EXPECT_LT(seconds, 1.5);
}

TEST_F(ParticleEmitters, DestroyedEmittersKeepTheirSlotUntilTheirParticlesDie) {
  ParticleSystem_CreateParticles(system, 0, 0, type, 2);
  EXPECT_EQ(ParticleSystem_Get(system)->emitterCount, 1) << "particles without an emitter make emitter 0";
  EXPECT_EQ(ParticleEmitter_Create(system), 1);
  EXPECT_EQ(ParticleEmitter_Count(), 2);
  // Two particles are still alive in emitter 0, so it stops counting and existing at once but its
  // slot stays taken.
  ParticleEmitter_Destroy(system, 0);
  EXPECT_EQ(ParticleEmitter_Count(), 1);
  EXPECT_FALSE(ParticleEmitter_Exists(system, 0));
  EXPECT_EQ(ParticleEmitter_Create(system), 2) << "a pending slot is not free";
  ParticleType_Life(type, 1, 1);
  // With one step of life left, both particles die in the single update below, which releases the
  // slot.
  ParticleSystem_Get(system)->emitters[0]->particles[0]->life = 1;
  ParticleSystem_Get(system)->emitters[0]->particles[1]->life = 1;
  ParticleSystem_Update(system);
  EXPECT_EQ(ParticleEmitter_Create(system), 0) << "its particles died: the slot is free again";
}

TEST_F(ParticleEmitters, TheSixConsoleTexts) {
  LogCapture log;
  // No system or type has the id 99, and the blank game has no asset 0, so each call fails at a
  // different check and logs its own text.
  ParticleSystem_CreateParticles(99, 0, 0, type, 1);
  ParticleSystem_CreateParticlesColour(system, 0, 0, 99, 0, 1);
  ParticleSystem_BurstAsset(99, 0, 0, 0);
  ParticleSystem_BurstAsset(system, 0, 0, 0);
  ParticleEmitter_Stream(99, 0, type, 1);
  ParticleEmitter_Stream(system, 5, type, 1);
  for (const char* text : {"part_particles_create :: particle system does not exist!",
                           "part_particles_create :: particle type does not exist!",
                           "part_particles_burst :: particle system does not exist!",
                           "part_particles_burst :: particle system asset does not exist!",
                           "part_emitter_stream :: particle system does not exist!",
                           "part_emitter_stream :: specified emitter does not exist"})
    EXPECT_TRUE(log.Contains(text)) << text;
  EXPECT_EQ(ParticleSystem_ParticleCount(system), 0);
}

TEST_F(ParticleEmitters, ParticlesWithAColourTakeModeZeroAndADeadTypeMakesNone) {
  // Gives the type a colour mode of its own, to show that the colour passed with the call replaces
  // it.
  ParticleType_Colour2(type, 0x0000FF, 0x00FF00);
  ParticleSystem_CreateParticlesColour(system, 3, 4, type, 0x123456, 2);
  for (const CParticle& p : Particles(system)) {
    EXPECT_EQ(p.colourMode, 0);
    EXPECT_EQ(p.colour, 0x123456);
    EXPECT_EQ(std::make_pair(p.x, p.y), std::make_pair(3.0f, 4.0f));
  }
  ParticleSystem_CreateParticles(system, 0, 0, type, 0);
  // Still the two coloured particles: asking for zero adds none, and the loop above did have
  // particles to check.
  EXPECT_EQ(ParticleSystem_ParticleCount(system), 2);
  const int32_t e = ParticleEmitter_Create(system);
  ParticleType_Destroy(type);
  ParticleEmitter_Burst(system, e, type, 10);
  EXPECT_EQ(ParticleSystem_ParticleCount(system), 2) << "a stream whose type went makes nothing";
}

TEST_F(ParticleEmitters, GlobalSpaceEmitsThroughTheSystemMatrix) {
  CParticleSystem* s = ParticleSystem_Get(system);
  s->globalSpace = true;
  s->x = 10;
  s->y = 20;
  // Scale x by 2 and move by (100, 0).
  Matrix_Identity(&s->matrix);
  s->matrix.m[0] = 2;
  s->matrix.m[12] = 100;
  const int32_t e = ParticleEmitter_Create(system);
  // A line region shrunk to the point (0, 0), so that the particle's place comes from the system's
  // position and matrix alone.
  ParticleEmitter_Region(system, e, 3, 0, 0, 0, 0, 0);
  ParticleEmitter_Burst(system, e, type, 1);
  const CParticle p = Particles(system, e).at(0);
  // The position is added before the matrix is applied: 10 doubles to 20 and moves to 120. The
  // other order would give 110.
  EXPECT_FLOAT_EQ(p.x, 100 + 2 * 10);
  EXPECT_FLOAT_EQ(p.y, 20);
}

}  // namespace

namespace {

// Numbers no particle array can hold end in the memory manager's report, never in a wrapped
// size; huge floats in a file or a burst convert without overflowing.
TEST_F(ParticleEmitters, ImpossibleCountsEndInTheMemoryReport) {
  const int32_t e = ParticleEmitter_Create(system);
  // Drops earlier messages, so that the two counted below belong to the two oversized requests.
  Errors().clear();
  ParticleEmitter_Burst(system, e, type, 3.0e38f);
  ParticleSystem_CreateParticles(system, 0, 0, type, 2147483600);
  ASSERT_EQ(Errors().size(), 2u) << (Errors().empty() ? "" : Errors()[0]);
  EXPECT_EQ(Errors()[0].rfind("Memory allocation failed: Attempting to allocate ", 0), 0u) << Errors()[0];
  // The size is 8 bytes times 2147483700, a hundred more than the number asked for. That count no
  // longer fits a signed 32-bit integer, and the byte size cut to 32 bits would be just 416.
  EXPECT_EQ(Errors()[1], "Memory allocation failed: Attempting to allocate 17179869600 bytes\n");
  EXPECT_EQ(ParticleSystem_ParticleCount(system), 0);
}

}  // namespace
