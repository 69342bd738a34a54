// Particle types: the table, the setters, what a particle draws at birth and in what order, and
// the colour modes over a life.
#include <gtest/gtest.h>

#include "ParticleWorld.h"
#include "foundation/text/Colour.h"

namespace {

// Checks the table of particle types, the setters, and what a particle takes from its type at
// birth and with age. The birth tests share one method: Peek copies the numbers the generator will
// give next and rewinds it, Particle_Init consumes those same numbers, and the expected fields are
// rebuilt from the copy through Unit. Peek therefore belongs right before the birth it predicts,
// since a draw in between would shift every index. The colour test skips types and fills its
// particles by hand.
class ParticleTypes : public ParticleWorld {
 protected:
  void SetUp() override {
    ParticleWorld::SetUp();
    LoadBlank();
  }
  // The random numbers the engine would give next, without taking them.
  static std::vector<uint32_t> Peek(int n) {
    // Without this save and the restore below, the peeked values would be used up and the birth
    // under test would start n draws later.
    RandomState saved;
    Random_SaveState(&saved);
    std::vector<uint32_t> out;
    for (int k = 0; k < n; ++k) out.push_back(Random_NextU32());
    Random_RestoreState(&saved);
    return out;
  }
  // Dividing by 2^32 maps a raw value to 0 up to but not including 1: 0x80000000 gives 0.5.
  static double Unit(uint32_t raw) { return double(raw) * (1.0 / 4294967296.0); }
};

TEST_F(ParticleTypes, ADestroyedSlotIsTheNextTypeAndEveryOperationIgnoresADeadIndex) {
  const int32_t a = ParticleType_Create(), b = ParticleType_Create(), c = ParticleType_Create();
  EXPECT_EQ(std::vector<int32_t>({a, b, c}), std::vector<int32_t>({0, 1, 2}));
  ParticleType_Destroy(b);
  EXPECT_FALSE(ParticleType_Exists(1));
  ParticleType_Life(1, 5, 5);  // a dead index: nothing, no crash
  EXPECT_EQ(ParticleType_Count(), 3) << "the table never shrinks";
  // The hole at 1 is filled before the table grows, while slots 0 and 2 keep their indices.
  EXPECT_EQ(ParticleType_Create(), 1);
  EXPECT_EQ(ParticleType_Get(1)->lifeMin, 100) << "a reused slot starts from the defaults";
  int32_t highest = 0, size = 0;
  ParticleType_Destroy(2);
  // Types 0 and 1 are live, so the answer is 2 and the highest live index is 1; the size still
  // counts the dead slot 2.
  EXPECT_EQ(ParticleType_GetStats(&highest, &size), 2);
  EXPECT_EQ(highest, 1);
  EXPECT_EQ(size, 3);
}

TEST_F(ParticleTypes, ClearKeepsBlendAndTheUpperColourWordsAndSettersWriteOnlyTheirFields) {
  const int32_t t = ParticleType_Create();
  ParticleType_Blend(t, true);
  // The words become 1 to 6. Colour1 then replaces word 0 only, and the clear resets word 0 but
  // leaves 4, 5, 6 in words 3 to 5.
  ParticleType_ColourRGB(t, 1, 2, 3, 4, 5, 6);
  ParticleType_Colour1(t, 0x123456);
  EXPECT_EQ(ParticleType_Get(t)->colour[1], 2) << "colour1 leaves the other words";
  ParticleType_Life(t, 3, 4);
  ParticleType_Clear(t);
  const CParticleType* p = ParticleType_Get(t);
  EXPECT_TRUE(p->additive);
  EXPECT_EQ(p->colour[0], 0xFFFFFF);
  EXPECT_EQ(std::vector<int32_t>(p->colour + 3, p->colour + 6), std::vector<int32_t>({4, 5, 6}));
  EXPECT_EQ(p->lifeMin, 100);
  ParticleType_Alpha2(t, 1, 0);
  // Two alphas fill three values, the middle one being their mean: (1 + 0) / 2 = 0.5.
  EXPECT_FLOAT_EQ(p->alpha2, 0.5f);
  ParticleType_Sprite(t, 0, true, false, false);
  ParticleType_Shape(t, 4);
  EXPECT_EQ(p->sprite, -1) << "a shape replaces the sprite";
}

// The draws of a birth, in order: speed, direction, angle and life only for open ranges, the size
// always, then the phase.
TEST_F(ParticleTypes, BirthDrawsOnlyOpenRangesButAlwaysTheSizeInTheFixedOrder) {
  const int32_t t = ParticleType_Create();
  ParticleType_Speed(t, 1, 3, 0, 0);   // drawn
  ParticleType_Direction(t, 5, 5, 0, 0);  // not drawn
  ParticleType_Life(t, 10, 10);        // not drawn
  ParticleType_SizeX(t, 1, 3, 0, 0);
  ParticleType_SizeY(t, 2, 6, 0, 0);
  // Closed ranges take nothing, so speed gets next[0], the size next[1] and the phase next[2].
  const std::vector<uint32_t> next = Peek(3);
  CParticle p{};
  Particle_Init(nullptr, t, &p, 4, 5);
  EXPECT_FLOAT_EQ(p.speed, float(1 + Unit(next[0]) * 2));
  EXPECT_FLOAT_EQ(p.direction, 5);
  EXPECT_EQ(p.life, 10);
  const float r = float(Unit(next[1]));
  EXPECT_FLOAT_EQ(p.xsize, 1 + r * 2);
  EXPECT_FLOAT_EQ(p.ysize, 2 + r * 4) << "both axes share one draw: the type's aspect stays";
  EXPECT_EQ(p.phase, int32_t(next[2] % 100000));
  EXPECT_EQ(p.x, 4);
  EXPECT_EQ(p.yprevious, 5);
  // With size min = max the draw still happens.
  ParticleType_Speed(t, 0, 0, 0, 0);
  ParticleType_Size(t, 2, 2, 0, 0);
  // The speed is closed now, so the size takes again[0] although 2 to 2 leaves no choice, and the
  // phase moves to again[1].
  const std::vector<uint32_t> again = Peek(2);
  Particle_Init(nullptr, t, &p, 0, 0);
  EXPECT_EQ(p.phase, int32_t(again[1] % 100000));
}

// Every range open: the draws land on speed, direction, angle, life, the three colour channels,
// the size and the phase in that order, so a seeded game sees the same particles.
TEST_F(ParticleTypes, EveryOpenRangeTakesItsDrawInTheBirthOrder) {
  const int32_t t = ParticleType_Create();
  ParticleType_Speed(t, 1, 3, 0, 0);
  ParticleType_Direction(t, 10, 50, 0, 0);
  ParticleType_Orientation(t, 100, 200, 0, 0, false);
  ParticleType_Life(t, 1000, 5000);
  ParticleType_ColourRGB(t, 0, 255, 0, 255, 0, 255);
  ParticleType_Size(t, 1, 9, 0, 0);
  const std::vector<uint32_t> next = Peek(9);
  CParticle p{};
  Particle_Init(nullptr, t, &p, 0, 0);
  // Interpolates in double and narrows once at the end; for the life, a draw of 0.5 gives 1000 +
  // 0.5 * 4000 = 3000.
  auto drawn = [&](int k, double min, double max) { return float(min + Unit(next[size_t(k)]) * (max - min)); };
  EXPECT_FLOAT_EQ(p.speed, drawn(0, 1, 3));
  EXPECT_FLOAT_EQ(p.direction, drawn(1, 10, 50));
  EXPECT_FLOAT_EQ(p.angle, drawn(2, 100, 200));
  EXPECT_EQ(p.life, int32_t(drawn(3, 1000, 5000)));
  const int32_t red = int32_t(drawn(4, 0, 255)), green = int32_t(drawn(5, 0, 255)), blue = int32_t(drawn(6, 0, 255));
  // Red is the low byte, then green, then blue; each channel was cut to a whole number before
  // packing, not rounded.
  EXPECT_EQ(p.colour, red + green * 256 + blue * 65536);
  EXPECT_FLOAT_EQ(p.xsize, 1 + float(Unit(next[7])) * 8);
  EXPECT_EQ(p.phase, int32_t(next[8] % 100000));
}

TEST_F(ParticleTypes, ARandomStartFrameAndTheGlobalSpaceRotationComeAfterTheSize) {
  const int32_t t = ParticleType_Create();
  ParticleType_Sprite(t, -1, true, false, true);
  CParticleSystem system{};
  system.globalSpace = true;
  Matrix_Identity(&system.matrix);
  system.matrix.m[0] = 0;  // a quarter turn: m00 = 0, m10 = 1
  system.matrix.m[4] = 1;
  const std::vector<uint32_t> next = Peek(3);
  CParticle p{};
  Particle_Init(&system, t, &p, 0, 0);
  // The size took next[0]. The start frame is drawn even though the sprite is -1.
  EXPECT_EQ(p.startFrame, int32_t(next[1] % 10000));
  EXPECT_EQ(p.frame, float(p.startFrame));
  // Only m[0] and m[4] differ from the identity, so the 90 degrees come from them.
  EXPECT_NEAR(p.direction, 90, 1e-3);
  EXPECT_EQ(p.phase, int32_t(next[2] % 100000));
}

TEST_F(ParticleTypes, ColourModesAtBirthAndOverALife) {
  // The mode decides how params are read: whole colours for modes 0 to 2, minimum and maximum
  // pairs per channel for modes 3 and 4.
  struct Case {
    const char* what;
    int32_t mode;
    int32_t params[6];
    int32_t age, life;
    uint32_t expected;
  } cases[] = {
      {"one colour at birth", 0, {0x0000FF, 0, 0, 0, 0, 0}, 0, 10, 0x0000FF},
      {"two colours half way", 1, {0x000000, 0x0000FF, 0, 0, 0, 0}, 5, 10, Colour_Merge(0, 0xFF, 0.5f)},
      {"two colours past the end", 1, {0x000000, 0x0000FF, 0, 0, 0, 0}, 15, 10, 0x0000FF},
      {"three colours at age 5 of 10", 2, {0x0000FF, 0x00FF00, 0xFF0000, 0, 0, 0}, 5, 10, 0x00FF00},
      {"three colours at age 7 of 10", 2, {0x0000FF, 0x00FF00, 0xFF0000, 0, 0, 0}, 7, 10,
       Colour_Merge(0x00FF00, 0xFF0000, 0.4f)},
      {"rgb ranges pinned", 3, {255, 255, 0, 0, 0, 0}, 0, 10, 0x0000FF},
      {"hsv grey", 4, {0, 0, 0, 0, 128, 128}, 0, 10, Colour_FromHSV(0, 0, 128)},
  };
  for (const Case& c : cases) {
    CParticle p{};
    p.colourMode = c.mode;
    for (int k = 0; k < 6; ++k) p.colourParams[k] = c.params[k];
    p.age = c.age;
    p.life = c.life;
    // Three colours split the life in halves: at age 7 of 10 the second half is (7 - 5) / 5 = 0.4
    // done. Two colours at age 15 of 10 stop at the second one.
    Particle_ComputeColour(&p);
    EXPECT_EQ(uint32_t(p.colour), c.expected) << c.what;
  }
  CParticle kept{};
  kept.colourMode = 5;
  kept.colour = 0x123456;
  kept.age = 3;
  kept.life = 10;
  Particle_ComputeColour(&kept);
  EXPECT_EQ(kept.colour, 0x123456) << "a mix chosen at birth stays";
}

}  // namespace
