// The instance collision tests: points, rectangles, ellipses, segments and instance pairs, with
// and without the compatibility switch, turned rectangles by separating axes, per-pixel masks
// reached with the instance's frame and position, and the instances that never collide.
#include <cmath>
#include <limits>

#include "CollisionFixture.h"
#include "instance/CollisionShapes.h"

namespace {

// Loads a game whose single object has index 0, the object that the tests pass to At. Tests set
// the compatibility switch themselves, and the base fixture's TearDown turns it off again.
class Collision : public CollisionWorld {
 protected:
  void SetUp() override {
    CollisionWorld::SetUp();
    kvb::GameBuilder b;
    b.objects = {Object("obj_a")};
    ASSERT_TRUE(Load(b));
  }
  // The box (10, 10)-(20, 50) of a box-only sprite.
  CInstance* Block(int32_t kind = COLLISION_RECTANGLE) {
    // At computes a box from the sprite, then SetBox replaces it with exact edges and clears the
    // dirty flag, so the expected values depend on these four numbers and not on how a sprite's
    // box is derived.
    CInstance* i = At(0, BoxSprite(10, 40, kind), 10, 10);
    SetBox(i, 10, 10, 20, 50);
    return i;
  }
};

// One query shape with its two expected answers. Point tests read x1 and y1 and leave the second
// corner at zero.
struct ShapeCase {
  const char* what;
  float x1, y1, x2, y2;
  bool plain, compat;  // without and with the switch
};

// With the switch off, the overlap must contain a coordinate ending in .5 on both axes: 19.4 to 20
// holds 19.5, while 19.6 to 20 holds none. With it on, the right edge reaches one pixel further,
// so a shape starting at 20 hits and one starting at 21 misses.
TEST_F(Collision, RectanglesNeedAPixelCentreUnlessTheSwitchIsOn) {
  const ShapeCase cases[] = {
      {"overlap 19.6..20 holds no pixel centre", 19.6f, 0, 25, 100, false, true},
      {"corners given the other way round", 25, 100, 19.6f, 0, false, true},
      {"overlap 19.4..20 holds the centre 19.5", 19.4f, 0, 25, 100, true, true},
      {"touching the right edge", 20, 0, 25, 100, false, true},
      {"one past the inclusive right edge", 21, 0, 25, 100, false, false},
      {"left of the box", 0, 0, 9.9f, 100, false, false},
      {"inside", 12, 12, 14, 14, true, true},
      {"a line of zero height inside", 12, 30, 18, 30, false, true},
  };
  CInstance* i = Block();
  for (const ShapeCase& c : cases) {
    // The switch is global and is read during the query, so it is set again before both calls in
    // each row.
    g_Options.collisionCompatibility = false;
    EXPECT_EQ(i->CollisionRectangle(true, c.x1, c.y1, c.x2, c.y2), c.plain) << c.what;
    g_Options.collisionCompatibility = true;
    EXPECT_EQ(i->CollisionRectangle(true, c.x1, c.y1, c.x2, c.y2), c.compat) << c.what;
  }
}

// With the switch off the box is half open: x = 10 is inside and x = 20 is outside. With it on the
// limit moves to 21, so 20.5 is inside and 21 is not. The bottom edge follows the same rule.
TEST_F(Collision, PointsOnTheRightEdgeAreInsideOnlyUnderTheSwitch) {
  const ShapeCase cases[] = {
      {"on the right edge", 20, 30, 0, 0, false, true},
      {"half a pixel past it", 20.5f, 30, 0, 0, false, true},
      {"a whole pixel past it", 21, 30, 0, 0, false, false},
      {"just inside", 19.99f, 30, 0, 0, true, true},
      {"on the top left corner", 10, 10, 0, 0, true, true},
      {"on the bottom edge", 15, 50, 0, 0, false, true},
  };
  CInstance* i = Block();
  for (const ShapeCase& c : cases) {
    g_Options.collisionCompatibility = false;
    EXPECT_EQ(i->CollisionPoint(true, c.x1, c.y1), c.plain) << c.what;
    g_Options.collisionCompatibility = true;
    EXPECT_EQ(i->CollisionPoint(true, c.x1, c.y1), c.compat) << c.what;
  }
}

// The first two rows differ by one pixel of size. The circle in (0, 0)-(12, 12) has radius 6 and
// its centre lies about 5.66 from the box corner (10, 10), a hit. In (0, 0)-(11, 11) the radius is
// 5.5 and the distance about 6.36, a miss, although the bounding boxes overlap.
TEST_F(Collision, EllipsesTestTheCornerRegionsAndThinOnesAreRectangles) {
  const ShapeCase cases[] = {
      {"covering the box's top left corner", 0, 0, 12, 12, true, true},
      {"boxes meet in a corner outside the ellipse", 0, 0, 11, 11, false, false},
      {"spanning the box horizontally", 12, 0, 18, 11, true, true},
      {"under a pixel wide: the rectangle's pixel-centre rule", 19.6f, 0, 19.9f, 100, false, true},
      {"far away", 100, 100, 120, 120, false, false},
  };
  CInstance* i = Block();
  for (const ShapeCase& c : cases) {
    g_Options.collisionCompatibility = false;
    EXPECT_EQ(i->CollisionEllipse(true, c.x1, c.y1, c.x2, c.y2), c.plain) << c.what;
    g_Options.collisionCompatibility = true;
    EXPECT_EQ(i->CollisionEllipse(true, c.x1, c.y1, c.x2, c.y2), c.compat) << c.what;
  }
}

// The row test looks at the part of the segment between x = 10 and x = 20. From (0, -20) to (30,
// 10) the segment is at y = -10 and y = 0 there, above the top edge at 10, so it misses even
// though its far end reaches y = 10.
TEST_F(Collision, SegmentsAreClippedToTheBoxColumnsBeforeTheRowTest) {
  const ShapeCase cases[] = {
      {"crossing the box", 0, 60, 30, 0, true, true},
      {"the same segment from its other end", 30, 0, 0, 60, true, true},
      {"passing above the box within its columns", 0, -20, 30, 10, false, false},
      {"below the box within its columns", 0, 52, 30, 60, false, false},
      {"along the bottom edge", 0, 50, 30, 50, false, true},
      {"vertical, through the box", 15, 0, 15, 100, true, true},
      {"vertical, on the right edge", 20, 0, 20, 100, false, true},
  };
  CInstance* i = Block();
  for (const ShapeCase& c : cases) {
    g_Options.collisionCompatibility = false;
    EXPECT_EQ(i->CollisionLine(true, c.x1, c.y1, c.x2, c.y2), c.plain) << c.what;
    g_Options.collisionCompatibility = true;
    EXPECT_EQ(i->CollisionLine(true, c.x1, c.y1, c.x2, c.y2), c.compat) << c.what;
  }
}

TEST_F(Collision, InstancePairsOfBoxesNeedASharedPixelCentreUnlessTheSwitchIsOn) {
  const int32_t sprite = BoxSprite(10, 10);
  CInstance* a = At(0, sprite, 10, 10);
  CInstance* b = At(0, sprite, 0, 0);
  SetBox(a, 10, 10, 20, 20);
  const struct {
    const char* what;
    float left, right;
    bool plain, compat;
  } cases[] = {
      {"overlapping by 0.3 pixel", 19.7f, 30, false, true},
      {"overlapping by 0.6 pixel", 19.4f, 30, true, true},
      {"touching", 20, 30, false, true},
      {"a pixel apart", 21, 30, false, false},
  };
  for (const auto& c : cases) {
    SetBox(b, c.left, 10, c.right, 20);
    g_Options.collisionCompatibility = false;
    EXPECT_EQ(a->CollisionInstance(b, false), c.plain) << c.what;
    // Asked from the other side as well, since the answer must not depend on which instance does
    // the asking.
    EXPECT_EQ(b->CollisionInstance(a, false), c.plain) << c.what;
    g_Options.collisionCompatibility = true;
    EXPECT_EQ(a->CollisionInstance(b, false), c.compat) << c.what;
  }
}

TEST_F(Collision, NoInstanceCollidesWithItselfOrOnceMarkedOrWithoutFrames) {
  const int32_t sprite = BoxSprite(10, 10);
  CInstance* a = At(0, sprite, 0, 0);
  CInstance* b = At(0, sprite, 5, 5);
  // Shows that the pair does collide at first, so the refusals below come from the changed state
  // and not from the positions.
  EXPECT_TRUE(a->CollisionInstance(b, true));
  EXPECT_FALSE(a->CollisionInstance(a, true));
  EXPECT_TRUE(a->CollisionPoint(false, 2, 2));
  // The flags are set one at a time and cleared again, so each must be enough by itself to stop
  // the pair test and the shape tests.
  for (const uint32_t flag : {uint32_t(IFLAG_MARKED), uint32_t(IFLAG_DESTROY_PENDING)}) {
    b->m_InstanceFlags |= flag;
    EXPECT_FALSE(a->CollisionInstance(b, true)) << flag;
    EXPECT_FALSE(b->CollisionPoint(false, 6, 6)) << flag;
    EXPECT_FALSE(b->CollisionRectangle(false, 0, 0, 100, 100)) << flag;
    b->m_InstanceFlags &= ~flag;
  }
  // Both instances share this sprite, so neither has a frame from here on. That is why this step
  // comes last.
  Sprite_Get(sprite)->num_subimages = 0;
  EXPECT_FALSE(a->CollisionInstance(b, true));
  EXPECT_FALSE(a->CollisionPoint(false, 2, 2));
}

TEST_F(Collision, OutOfDateBoxesAreRefreshedOnlyWhenAsked) {
  const int32_t sprite = BoxSprite(10, 10);
  CInstance* a = At(0, sprite, 0, 0);
  CInstance* b = At(0, sprite, 100, 0);
  b->SetPosition(5, 0);  // its stored box is still at 100
  // The stale query has to come first, because the refreshing one below updates the stored box and
  // would hide the difference.
  EXPECT_FALSE(a->CollisionInstance(b, false));
  EXPECT_TRUE(a->CollisionInstance(b, true));
  // The shape tests bring their own instance's box up to date first.
  a->SetPosition(200, 200);
  EXPECT_TRUE(a->CollisionPoint(false, 205, 205));
}

TEST_F(Collision, ATurnedRectangleMaskIsTestedAsTheTurnedBoxEvenWithoutPrecision) {
  // A 20 x 20 square about its centre, turned 45 degrees: its box is about 28 wide, but the
  // corners of that box lie outside the diamond.
  const int32_t sprite = BoxSprite(20, 20, COLLISION_ROTATED_RECT);
  // With the origin at the centre the square turns about (100, 100). Its half diagonal is about
  // 14.14, so a point is inside when its horizontal and vertical distances from the centre add up
  // to no more than that: (88, 88) gives 24 and misses, (100, 88) gives 12 and hits.
  Sprite_Get(sprite)->xoffset = Sprite_Get(sprite)->yoffset = 10;
  CInstance* i = At(0, sprite, 100, 100);
  i->SetImageAngle(45);
  // At computed the box before the angle was set, so it is computed again for the turned shape.
  i->ComputeBoundingBox(true);
  ASSERT_LT(i->m_BBoxLeft, 87);
  EXPECT_FALSE(i->CollisionPoint(false, 88, 88));  // in the box, outside the diamond
  EXPECT_TRUE(i->CollisionPoint(false, 100, 88));
  EXPECT_FALSE(i->CollisionRectangle(false, 86, 86, 89, 89));
  EXPECT_TRUE(i->CollisionRectangle(false, 98, 86, 102, 89));
  EXPECT_FALSE(i->CollisionLine(false, 80, 92, 92, 80));
  EXPECT_TRUE(i->CollisionLine(false, 80, 100, 120, 100));
  // Against a box-only instance placed in the same corner.
  CInstance* corner = At(0, BoxSprite(3, 3), 86, 86);
  // The small box reaches to about (89, 89), whose distances from the centre still add up to 22.
  // Moved to x = 98 it straddles the diamond's top corner.
  EXPECT_FALSE(i->CollisionInstance(corner, true));
  corner->SetPosition(98, 86);
  EXPECT_TRUE(i->CollisionInstance(corner, true));
}

TEST_F(Collision, PerPixelMasksAnswerOnlyWithPrecisionAndTheInstanceFrame) {
  // With the instance at (10, 10), the solid pixels cover 10 to 11 and 13 to 14 on both axes, and
  // everything between them is empty. The point (12.5, 11.5) falls on column 2, row 1, which is
  // empty.
  const int32_t sprite = MaskSprite({"#...", "....", "....", "...#"});
  CInstance* i = At(0, sprite, 10, 10);
  ASSERT_TRUE(i->m_InstanceFlags & IFLAG_PRECISE);
  // Without precision the box decides; with it the mask.
  EXPECT_TRUE(i->CollisionPoint(false, 12.5f, 11.5f));
  EXPECT_FALSE(i->CollisionPoint(true, 12.5f, 11.5f));
  EXPECT_TRUE(i->CollisionPoint(true, 10.5f, 10.5f));
  EXPECT_TRUE(i->CollisionPoint(true, 13.5f, 13.5f));
  // Up to 12.9 the rectangle covers columns and rows 1 and 2, all empty; up to 13.9 it takes in
  // the solid pixel at column 3, row 3.
  EXPECT_FALSE(i->CollisionRectangle(true, 11, 11, 12.9f, 12.9f));
  EXPECT_TRUE(i->CollisionRectangle(true, 11, 11, 13.9f, 13.9f));
  EXPECT_FALSE(i->CollisionLine(true, 10, 12.5f, 13.9f, 12.5f));
  EXPECT_TRUE(i->CollisionLine(true, 10, 13.5f, 13.9f, 13.5f));
  EXPECT_FALSE(i->CollisionEllipse(true, 11, 11, 13, 13));
  // Another per-pixel instance overlapping only empty pixels, then a solid one.
  CInstance* j = At(0, MaskSprite({"##", "##"}), 11, 11);
  EXPECT_FALSE(i->CollisionInstance(j, true));
  // At (11, 11) the solid 2 x 2 block lay over empty pixels. Starting at 12.6 it reaches past 13
  // and covers part of the solid corner pixel.
  j->SetPosition(12.6f, 12.6f);
  EXPECT_TRUE(i->CollisionInstance(j, true));
  // Under the switch positions are rounded: 9.6 counts as 10.
  g_Options.collisionCompatibility = true;
  i->SetPosition(9.6f, 9.6f);
  EXPECT_TRUE(i->CollisionPoint(true, 10, 10));
  EXPECT_FALSE(i->CollisionPoint(true, 11, 10));
}

// Converting a NaN or an out-of-range float to an integer is undefined in C++. Calls whose result
// is ignored are here to run those paths with both switch settings, and 3e38 is chosen because a
// width of twice that overflows a float to infinity.
TEST_F(Collision, HugeAndNonFiniteShapesAreAnsweredWithoutUndefinedConversions) {
  CInstance* i = At(0, MaskSprite({"##", "##"}), 10, 10);
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  for (const bool compat : {false, true}) {
    g_Options.collisionCompatibility = compat;
    EXPECT_FALSE(i->CollisionPoint(true, nan, nan));
    EXPECT_FALSE(i->CollisionPoint(true, 3e38f, 3e38f));
    i->CollisionRectangle(true, -inf, -inf, inf, inf);
    i->CollisionRectangle(true, -3e38f, -3e38f, 3e38f, 3e38f);
    i->CollisionEllipse(true, -3e38f, -3e38f, 3e38f, 3e38f);
    i->CollisionEllipse(true, nan, 0, 20, 20);
    i->CollisionLine(true, -3e38f, 11, 3e38f, 11);
    i->CollisionLine(true, -inf, 11, inf, 11);
  }
  // NaN becomes 0 and values out of range stop at the integer limits. A half rounds to the even
  // neighbour, and truncation goes towards zero.
  EXPECT_EQ(Collision_RoundToInt(nan), 0);
  EXPECT_EQ(Collision_RoundToInt(3e38f), INT32_MAX);
  EXPECT_EQ(Collision_TruncToInt(-3e38f), INT32_MIN);
  EXPECT_EQ(Collision_RoundToInt(2.5f), 2);
  EXPECT_EQ(Collision_TruncToInt(-2.7f), -2);
}

// ---- Shape geometry ----

OrientedBox Square(float x0, float y0, float x1, float y1) { return {{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}}; }

// The diamond is centred on (10, 10) and holds points whose distances from the centre add up to at
// most 10. The square's near corner (16, 16) gives 12 and is separated on a diagonal axis, though
// the bounding boxes overlap; (14, 14) gives 8 and overlaps.
TEST(CollisionShapes, SeparatingAxesCountTouchingAsOverlap) {
  EXPECT_TRUE(OrientedBox_Overlap(Square(0, 0, 10, 10), Square(10, 0, 20, 10)));
  EXPECT_FALSE(OrientedBox_Overlap(Square(0, 0, 10, 10), Square(10.01f, 0, 20, 10)));
  // A diamond next to a square whose boxes overlap but whose shapes do not.
  const OrientedBox diamond = {{{10, 0}, {20, 10}, {10, 20}, {0, 10}}};
  EXPECT_FALSE(OrientedBox_Overlap(diamond, Square(16, 16, 20, 20)));
  EXPECT_TRUE(OrientedBox_Overlap(diamond, Square(14, 14, 20, 20)));
  EXPECT_TRUE(OrientedBox_ContainsPoint(diamond, {10, 0}));
  EXPECT_FALSE(OrientedBox_ContainsPoint(diamond, {2, 2}));
  const OrientedBoxPoint across[2] = {{0, 0}, {20, 20}}, beside[2] = {{15, 0}, {25, 10}};
  EXPECT_TRUE(OrientedBox_OverlapSegment(diamond, across));
  EXPECT_FALSE(OrientedBox_OverlapSegment(diamond, beside));
}

TEST(CollisionShapes, TheEllipseTestOfATurnedBoxHasNoCornerRegionTest) {
  // A circle of radius 5 about (0, 0) and a square whose corner (4, 4) lies outside it: on both
  // axes of the square the intervals meet, so the test answers true.
  OrientedBox box = Square(4, 4, 10, 10);
  EXPECT_TRUE(OrientedBox_OverlapEllipse(box, {0, 0}, 5, 5));
  OrientedBox far = Square(5.5f, -1, 10, 1);
  EXPECT_FALSE(OrientedBox_OverlapEllipse(far, {0, 0}, 5, 5));
  // The x coordinates scale by ry / rx: an ellipse twice as wide reaches x = 10.
  OrientedBox wide = Square(9, -1, 12, 1);
  EXPECT_TRUE(OrientedBox_OverlapEllipse(wide, {0, 0}, 10, 5));
  // The scaling is written into the caller's box: 9 * 5 / 10 = 4.5. A box passed to this test can
  // therefore not be reused as if it still held its old coordinates.
  EXPECT_FLOAT_EQ(wide.p[0].x, 4.5f);
}

// The arguments are the two corners of the bounding box and then the point. For the circle of
// radius 5 about (5, 5), the point (9, 9) gives 16 + 16 = 32, more than 25, so it is outside
// although the bounding box contains it.
TEST(CollisionShapes, PointsInAnEllipseIncludeItsEdge) {
  EXPECT_TRUE(Ellipse_ContainsPoint(0, 0, 10, 10, 10, 5));
  EXPECT_TRUE(Ellipse_ContainsPoint(0, 0, 10, 10, 5, 5));
  EXPECT_FALSE(Ellipse_ContainsPoint(0, 0, 10, 10, 10.01f, 5));
  EXPECT_FALSE(Ellipse_ContainsPoint(0, 0, 10, 10, 9, 9));
  EXPECT_TRUE(Ellipse_ContainsPoint(0, 0, 20, 10, 18, 5));
  // A flat ellipse contains nothing off its line.
  EXPECT_FALSE(Ellipse_ContainsPoint(0, 5, 10, 5, 5, 6));
}

}  // namespace
