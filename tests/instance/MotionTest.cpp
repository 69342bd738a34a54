// Instance geometry and motion: bounding boxes from sprites (with and without the collision
// compatibility switch, flipped, turned, invalid), the motion vector kept in step with the
// speeds, friction and gravity, alarms, and following paths with each end action.
#include <cmath>
#include <limits>

#include "InstanceFixture.h"
#include "assets/Sprite.h"
#include "instance/Motion.h"
#include "instance/Path.h"
#include "runner/Option_Main.h"
#include "vm/Variable_Services.h"

namespace {

// Tests here create instances of the one loaded object type, change them through the setters and
// compare the resulting fields. SetUp swaps the global hook that reports a changed collision box
// for a counter. TearDown restores it and clears the options, paths and sprites, since all of
// these are global and would leak into the next test. The box, motion vector and alarm tests use
// this fixture directly, while Following adds a path and moves instances with AdaptToPath or a
// whole Run_Update.
class Motion : public InstanceWorld {
 protected:
  void SetUp() override {
    InstanceWorld::SetUp();
    kvb::GameBuilder b;
    b.objects = {Object("obj_mover")};
    ASSERT_TRUE(Load(b));
    m_SavedMark = g_InstanceServices.collisionMarkDirty;
    // The hook is a plain function pointer, so the lambda cannot capture the fixture and the count
    // has to live in a static.
    g_InstanceServices.collisionMarkDirty = [](CInstanceBase*) { ++Marks(); };
    Marks() = 0;
  }
  void TearDown() override {
    g_InstanceServices.collisionMarkDirty = m_SavedMark;
    // Reset here rather than in the test that sets it, so a test that stops early still leaves the
    // switch off.
    g_Options.collisionCompatibility = false;
    Path_FreeAll();
    Sprite_FreeAll();
    InstanceWorld::TearDown();
  }
  static int& Marks() {
    static int marks;
    return marks;
  }
  // A 32 x 32 sprite whose box covers it (0..31) with the origin given.
  static int32_t Square(int32_t xorigin = 0, int32_t yorigin = 0) {
    const int32_t s = Sprite_New("spr_square");
    CSprite* sprite = Sprite_Get(s);
    sprite->width = sprite->height = 32;
    sprite->bbox_left = sprite->bbox_top = 0;
    // The right and bottom edges name the last covered pixel, so the computed box ends one
    // further: 0 + 31 + 1 = 32 for an instance at 0.
    sprite->bbox_right = sprite->bbox_bottom = 31;
    sprite->xoffset = xorigin, sprite->yoffset = yorigin;
    sprite->num_subimages = 1;
    sprite->collision_kind = COLLISION_RECTANGLE;
    return s;
  }
  // Recomputes before comparing, so callers only need to change the instance or the options first.
  // It cannot check a NaN edge, because NaN compares unequal to itself.
  static void ExpectBox(CInstance* i, float left, float top, float right, float bottom) {
    i->ComputeBoundingBox(true);
    EXPECT_FLOAT_EQ(i->m_BBoxLeft, left);
    EXPECT_FLOAT_EQ(i->m_BBoxTop, top);
    EXPECT_FLOAT_EQ(i->m_BBoxRight, right);
    EXPECT_FLOAT_EQ(i->m_BBoxBottom, bottom);
  }
  void (*m_SavedMark)(CInstanceBase*) = nullptr;
};

// ---- Bounding boxes ----

TEST_F(Motion, ABoxFollowsTheSpriteAndRoundsUnderTheCompatibilitySwitch) {
  CInstance* i = Create(0, 10.4f, 0);
  i->SetSpriteIndex(Square());
  // Without the switch the fraction stays: the left edge is 10.4 and the right edge 10.4 + 32 =
  // 42.4.
  ExpectBox(i, 10.4f, 0, 42.4f, 32);
  EXPECT_FALSE(i->m_InstanceFlags & IFLAG_BBOX_DIRTY);
  g_Options.collisionCompatibility = true;
  // With the switch the edges are whole and the far ones name the last pixel again: 10..41 across
  // and 0..31 down.
  ExpectBox(i, 10, 0, 41, 31);
}

TEST_F(Motion, AFlippedSpriteSwapsItsEdgesWithoutRounding) {
  CInstance* i = Create(0, 100, 0);
  // With the origin in the middle, the flipped sprite covers the same 84..116. If the edges were
  // not swapped, left would be 116 and right 84.
  i->SetSpriteIndex(Square(16));
  i->SetImageXScale(-1);
  ExpectBox(i, 84, 0, 116, 32);
}

TEST_F(Motion, ATurnedSpriteGivesTheBoxOfItsTurnedRectangle) {
  CInstance* i = Create(0, 50, 50);
  i->SetSpriteIndex(Square(16, 16));
  i->SetImageAngle(90);
  // Turned a quarter about its centre, a centred square covers the same ground.
  i->ComputeBoundingBox(true);
  EXPECT_NEAR(i->m_BBoxLeft, 34, 1e-4);
  EXPECT_NEAR(i->m_BBoxRight, 66, 1e-4);
  EXPECT_NEAR(i->m_BBoxTop, 34, 1e-4);
  EXPECT_NEAR(i->m_BBoxBottom, 66, 1e-4);
  i->SetImageAngle(45);
  i->ComputeBoundingBox(true);
  // At 45 degrees the width is 32 * (cos 45 + sin 45), about 45.25.
  EXPECT_NEAR(i->m_BBoxRight - i->m_BBoxLeft, 32 * std::sqrt(2.0f), 1e-3);
}

TEST_F(Motion, WithoutASpriteTheBoxIsThePoint) {
  CInstance* i = Create(0, 7, 9);
  ExpectBox(i, 7, 9, 7, 9);
}

TEST_F(Motion, AnInvalidEdgeRaisesAndKeepsTheBox) {
  CInstance* i = Create(0, 0, 5);
  i->SetSpriteIndex(Square());
  // Only x is NaN; y stays finite, which is why the message below has a real top of 5 and bottom
  // of 5 + 32 = 37.
  i->SetPosition(std::numeric_limits<float>::quiet_NaN(), 5);
  i->ComputeBoundingBox(true);
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_EQ(Errors()[0], "Attempting to set Instance id " + std::to_string(i->m_ID) +
                             " with Object Index 0 (obj_mover) with invalid bound top 5.000000 bottom 37.000000 "
                             "left nan right nan\n");
  EXPECT_TRUE(std::isnan(i->m_BBoxLeft)) << "the box keeps what was computed";

  CInstance loose(100999, -1, false, 0, 0);  // an instance with no object
  loose.SetSpriteIndex(Square());
  loose.m_Y = std::numeric_limits<float>::infinity();
  loose.ComputeBoundingBox(true);
  // The list still holds the NaN message from above, so the second error makes two.
  ASSERT_EQ(Errors().size(), 2u);
  // rfind from position 0 matches only at the start of the text, so the rest of the message is
  // left open. With no object, the message has no name in brackets.
  EXPECT_EQ(Errors()[1].rfind("Attempting to set Instance id 100999 with Object Index 0 with invalid bound top inf", 0),
            0u)
      << Errors()[1];
}

TEST_F(Motion, ANaNAngleRaisesAndIsStored) {
  CInstance* i = Create(0);
  i->SetImageAngle(std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(Errors(), std::vector<std::string>{"Attempting to set image angle to NaN"});
  EXPECT_TRUE(std::isnan(i->m_ImageAngle));
}

TEST_F(Motion, OnlyAChangedTransformMarksTheBox) {
  CInstance* i = Create(0);
  // Zeroed after Create, so marks made during creation do not count.
  Marks() = 0;
  i->SetImageXScale(2);
  EXPECT_EQ(Marks(), 1);
  EXPECT_FALSE(i->m_InstanceFlags & IFLAG_NO_TRANSFORM);
  // Cleared by hand, so that the second, unchanged SetImageXScale would be caught if it set the
  // flag again.
  i->m_InstanceFlags &= ~uint32_t(IFLAG_BBOX_DIRTY);
  i->SetImageXScale(2);
  EXPECT_EQ(Marks(), 1) << "the same scale again changes nothing";
  EXPECT_FALSE(i->m_InstanceFlags & IFLAG_BBOX_DIRTY);
  // Returning to scale 1 brings the flag back: it describes the present transform, not whether one
  // was ever set.
  i->SetImageXScale(1);
  EXPECT_TRUE(i->m_InstanceFlags & IFLAG_NO_TRANSFORM);
}

// ---- Motion vector ----

TEST_F(Motion, DirectionAndSpeedKeepTheComponentsInStep) {
  CInstance* i = Create(0);
  i->SetSpeed(4);
  // The angle is wrapped into the circle, -90 + 360 = 270. The cosine of 270 degrees in floating
  // point is usually a tiny nonzero value, so the exact zero below depends on snapping.
  i->SetDirection(-90);
  EXPECT_EQ(i->m_Direction, 270);
  EXPECT_EQ(i->m_HSpeed, 0) << "snapped";
  EXPECT_EQ(i->m_VSpeed, 4) << "270 points down";

  CInstance* j = Create(0);
  j->SetHSpeed(3);
  // y grows downwards, so -4 is up: the direction is atan2(4, 3), about 53.13, and the speed is
  // sqrt(9 + 16) = 5.
  j->SetVSpeed(-4);
  EXPECT_NEAR(j->m_Direction, 53.13f, 0.01f) << "up and to the right";
  EXPECT_EQ(j->m_Speed, 5);

  CInstance* k = Create(0);
  k->SetDirection(120);
  k->SetHSpeed(0);
  EXPECT_EQ(k->m_Direction, 120) << "no motion keeps the direction";
  EXPECT_EQ(k->m_Speed, 0);
}

TEST_F(Motion, AddedMotionAndANegativeSpeed) {
  CInstance* i = Create(0);
  i->AddMotion(0, 2);
  // The vectors (2, 0) and (0, -2) add up to (2, -2), which has length sqrt(8) and points to 45
  // degrees.
  i->AddMotion(90, 2);
  EXPECT_FLOAT_EQ(i->m_Direction, 45);
  EXPECT_FLOAT_EQ(i->m_Speed, std::sqrt(8.0f));
  CInstance* j = Create(0);
  j->SetDirection(0);
  j->SetSpeed(-3);
  EXPECT_EQ(j->m_HSpeed, -3) << "a negative speed runs against the direction";
}

TEST_F(Motion, FrictionSlowsStopsOrWithANegativeValueSpeedsUp) {
  struct Case {
    float friction, speed, expected;
  };
  // Friction works towards zero from either side and does not cross it: 0.5 with friction 1 stops
  // at 0 instead of reaching -0.5, and -3 becomes -2.
  for (const Case& c : {Case{1, 0.5f, 0}, Case{-1, 2, 3}, Case{0.5f, 2, 1.5f}, Case{1, -3, -2}}) {
    CInstance* i = Create(0);
    i->SetDirection(0);
    i->SetSpeed(c.speed);
    i->m_Friction = c.friction;
    i->ApplyFrictionAndGravity();
    EXPECT_EQ(i->m_Speed, c.expected) << c.friction << " at " << c.speed;
    // With direction 0 the horizontal component equals the speed, so this shows that friction
    // updates the components too.
    EXPECT_EQ(i->m_HSpeed, c.expected);
    EXPECT_EQ(i->m_VSpeed, 0);
  }
}

TEST_F(Motion, GravityAddsItsMotionEachStep) {
  CInstance* i = Create(0);
  i->m_Gravity = 0.5f;  // gravity_direction starts at 270: down
  i->ApplyFrictionAndGravity();
  i->ApplyFrictionAndGravity();
  EXPECT_EQ(i->m_VSpeed, 1);
  EXPECT_EQ(i->m_Direction, 270);
}

TEST_F(Motion, AlarmsOutsideTheTwelveReadMinusOneAndAreNotSet) {
  CInstance* i = Create(0);
  i->SetAlarm(3, 7);
  EXPECT_EQ(i->GetAlarm(3), 7);
  // The indices just past the end and just before the start.
  for (int32_t index : {12, -1}) {
    i->SetAlarm(index, 5);
    EXPECT_EQ(i->GetAlarm(index), -1);
  }
  // Checks the whole array, so a rejected index that wrote into a neighbouring alarm would show
  // up.
  for (int32_t a = 0; a < INSTANCE_ALARM_COUNT; ++a) EXPECT_EQ(i->m_Alarm[a], a == 3 ? 7 : -1);
}

TEST_F(Motion, TheVariableLayerSetsThroughTheInstance) {
  CInstance* i = Create(0);
  // Goes through the service table's function pointers and must give the same wrapping and
  // recomputed speed as the direct setters.
  g_InstanceServices.setDirection(i, -90);
  EXPECT_EQ(i->m_Direction, 270);
  g_InstanceServices.setHSpeed(i, 3);
  g_InstanceServices.setVSpeed(i, -4);
  EXPECT_EQ(i->m_Speed, 5);
}

// ---- Following a path ----

class Following : public Motion {
 protected:
  // A straight open path from (0, 0) to (100, 0): length 100.
  static int32_t Line() {
    // The length of 100 keeps the sums easy: a speed of 25 advances the position by 0.25 a step.
    const int32_t p = Path_Add();
    CPath* path = Path_Get(p);
    path->SetClosed(false);
    path->AddPoint(0, 0, 100);
    path->AddPoint(100, 0, 100);
    return p;
  }
};

TEST_F(Following, AnAbsolutePathMovesTheInstanceToItsStart) {
  const int32_t p = Line();
  CInstance* i = Create(0, 40, 40);
  // The arguments are the path, whether it is relative to the instance, the end action, the speed,
  // the scale and the angle. Being absolute, this path discards the instance's own (40, 40).
  i->SetPath(p, false, 0, -10, 1, 0);
  EXPECT_EQ(i->m_pPathTimeline->pathPosition, 1) << "a negative speed starts at the end";
  EXPECT_EQ(i->m_X, 100);
  EXPECT_EQ(i->m_Y, 0);
  EXPECT_EQ(i->GetPathOriginX(), 0);
}

TEST_F(Following, ANegativeScaleStoresSpeedAndScaleButEndsThePath) {
  const int32_t p = Line();
  CInstance* i = Create(0, 40, 40);
  i->SetPath(p, true, 0, 5, -2, 0);
  EXPECT_EQ(i->m_pPathTimeline->pathIndex, -1);
  EXPECT_EQ(i->m_pPathTimeline->pathSpeed, 5);
  EXPECT_EQ(i->m_pPathTimeline->pathScale, -2);
  EXPECT_EQ(i->m_X, 40);
  i->SetPath(Path_Add(), true, 0, 5, 1, 0);  // an empty path has no length
  EXPECT_EQ(i->m_pPathTimeline->pathIndex, -1);
}

TEST_F(Following, EachStepMovesAlongThePathAndDirectionFollows) {
  const int32_t p = Line();
  CInstance* i = Create(0, 10, 20);
  // After one step the path point (25, 0), turned to point up, is (0, -25). Added to the start
  // (10, 20), that gives (10, -5).
  i->SetPath(p, true, 0, 25, 1, 90);  // turned to point up
  EXPECT_FALSE(i->AdaptToPath());
  EXPECT_FLOAT_EQ(i->m_pPathTimeline->pathPosition, 0.25f);
  EXPECT_FLOAT_EQ(i->m_X, 10);
  EXPECT_FLOAT_EQ(i->m_Y, -5);
  EXPECT_FLOAT_EQ(i->m_Direction, 90);
  EXPECT_EQ(i->m_Speed, 0) << "the path moves the instance, not its speed";
}

TEST_F(Following, EndActions) {
  const int32_t p = Line();
  struct Case {
    int32_t action;
    bool onPath;
    float position, speed, x;
  };
  // From position 0.9 at speed 20: the end is reached in this step.
  const Case cases[] = {
      {0, false, 1, 20, 100},   // stop: off the path at its end
      {1, true, 0, 20, 0},      // restart: back at the start in the same step
      {2, true, 0, 20, 100},    // continue: the start moves to where the path ended
      {3, true, 1, -20, 100},   // reverse: the speed flips
      {7, false, 1, 20, 100},   // unknown: off the path
  };
  for (const Case& c : cases) {
    CInstance* i = Create(0);
    i->SetPath(p, true, c.action, 20, 1, 0);
    // SetPath starts at position 0, so the position is placed by hand; 0.9 + 20 / 100 = 1.1 passes
    // the end.
    i->m_pPathTimeline->pathPosition = 0.9f;
    // True means that the end was reached, not that the path was left: restart, continue and
    // reverse return it as well.
    EXPECT_TRUE(i->AdaptToPath()) << c.action;
    EXPECT_EQ(i->m_pPathTimeline->pathIndex >= 0, c.onPath) << c.action;
    EXPECT_FLOAT_EQ(i->m_pPathTimeline->pathPosition, c.position) << c.action;
    EXPECT_FLOAT_EQ(i->m_pPathTimeline->pathSpeed, c.speed) << c.action;
    EXPECT_FLOAT_EQ(i->m_X, c.x) << c.action;
  }
}

TEST_F(Following, AStoppedPathReportsItsEndOnce) {
  const int32_t p = Line();
  CInstance* i = Create(0);
  // The position goes from 0 to 0.6, then past 1, where the path ends. The third call finds no
  // path and leaves x at 100.
  i->SetPath(p, true, 0, 60, 1, 0);
  EXPECT_FALSE(i->AdaptToPath());
  EXPECT_TRUE(i->AdaptToPath());
  EXPECT_FALSE(i->AdaptToPath());
  EXPECT_EQ(i->m_X, 100);
}

TEST_F(Following, TheMotionStageRunsEndOfPath) {
  // The fixture's game has no End of Path event, so it is replaced by one whose object does.
  Unload();
  kvb::GameBuilder b;
  kvb::ObjectRecord o = Object("obj_walker");
  AddShowEvent(b, o, 7, 8, "end of path");
  b.objects = {o};
  ASSERT_TRUE(Load(b));
  const int32_t p = Line();
  CInstance* i = Create(0);
  i->SetPath(p, true, 1, 50, 1, 0);
  // Drops anything shown while loading or creating, leaving only the output of the updates.
  Shown().clear();
  Run_Update();
  EXPECT_TRUE(Shown().empty());
  EXPECT_EQ(i->m_X, 50);
  // 0.5 + 0.5 lands exactly on 1, which already counts as reaching the end.
  Run_Update();
  EXPECT_EQ(Shown(), std::vector<std::string>{"obj_walker end of path"});
  EXPECT_EQ(i->m_X, 0) << "restart jumps back in the same step";
}

}  // namespace
