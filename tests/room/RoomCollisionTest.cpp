// The room's collision queries and contact motion: targets and the lazy filling of the trees,
// walks in list order, corners and segments in either order, place queries that always put the
// caller back, counting with changed and re-activated instances, and move_contact, move_outside
// and move_bounce against walls.
#include <cmath>

#include "foundation/ds/DsList.h"
#include "instance/CollisionFixture.h"
#include "instance/Motion.h"
#include "instance/ObjectType.h"
#include "room/Room_Collision.h"

namespace {

// Checks the collision queries and the motions built on them against 16-pixel boxes, so the
// expected results follow from simple sums of edges. The fixture loads four objects, one solid and
// one a child of another, and tests place instances with Make or Column and then query or move
// them. Queries give their first match, or fill a list and return null when one is passed. Targets
// are an object index, an instance id or -3 for everything. Object and -3 queries enter instances
// into shared trees on first use, so the order of queries matters where tree flags are checked.
class RoomCollision : public CollisionWorld {
 protected:
  // The values double as object indices, so they must stay in the order of b.objects below.
  enum { WALL, THING, CHILD, MOVER };
  void SetUp() override {
    CollisionWorld::SetUp();
    kvb::GameBuilder b;
    kvb::ObjectRecord wall = Object("obj_wall");
    wall.solid = true;
    b.objects = {wall, Object("obj_thing"), Object("obj_child", THING), Object("obj_mover")};
    ASSERT_TRUE(Load(b));
    m_Box = BoxSprite(16, 16);
  }
  CInstance* Make(int32_t object, float x, float y) { return At(object, m_Box, x, y); }
  // A wall of 16-pixel blocks from (x, y0) down to y1.
  void Column(float x, float y0, float y1) {
    // Both ends are included: Column(100, -64, 64) makes nine touching blocks, and equal ends make
    // one.
    for (float y = y0; y <= y1; y += 16) Make(WALL, x, y);
  }
  static std::vector<CInstance*> Items(const DsList& list) {
    std::vector<CInstance*> out;
    for (int32_t k = 0; k < list.GetCount(); ++k) out.push_back(static_cast<CInstance*>(list.GetItem(k)->ptr));
    return out;
  }
  int32_t m_Box = -1;
};

TEST_F(RoomCollision, TargetsFillTheTreesOnFirstUse) {
  CInstance* thing = Make(THING, 0, 0);
  CInstance* child = Make(CHILD, 50, 0);
  CInstance* mover = Make(MOVER, 100, 0);
  EXPECT_EQ(Collision_PrepareTarget(9999), -1);     // no such object
  EXPECT_EQ(Collision_PrepareTarget(WALL), -1);     // no instances
  // An instance id answers 2 and leaves the instance out of the trees, as the flag check below
  // shows; an object or -3 answers 1 and fills them.
  EXPECT_EQ(Collision_PrepareTarget(thing->m_ID), 2);
  EXPECT_EQ(Collision_PrepareTarget(-7), -1);
  EXPECT_FALSE(thing->m_InstanceFlags & IFLAG_IN_COLLISION_TREE);
  // Preparing an object also takes in its descendants, so the child is indexed with it while the
  // unrelated mover stays out until -3 is asked for.
  EXPECT_EQ(Collision_PrepareTarget(THING), 1);
  EXPECT_TRUE(Object_Get(THING)->m_Flags & OBJECT_QUERIED);
  EXPECT_TRUE(Object_Get(CHILD)->m_Flags & OBJECT_QUERIED);
  EXPECT_TRUE(thing->m_InstanceFlags & IFLAG_IN_COLLISION_TREE);
  EXPECT_TRUE(child->m_InstanceFlags & IFLAG_IN_COLLISION_TREE);
  EXPECT_FALSE(mover->m_InstanceFlags & IFLAG_IN_COLLISION_TREE);
  EXPECT_FALSE(Collision_AllInstancesIndexed());
  EXPECT_EQ(Collision_PrepareTarget(-3), 1);
  EXPECT_TRUE(Collision_AllInstancesIndexed());
  EXPECT_TRUE(mover->m_InstanceFlags & IFLAG_IN_COLLISION_TREE);
  // Each instance entered once: a search over everything counts three.
  int32_t hits = 0;
  RTree* tree = Collision_GetTree(0);
  tree->Search(tree->m_pRoot, {-1000, -1000, 1000, 1000}, &hits, nullptr, nullptr);
  // The thing and the child were already in the tree when -3 was prepared; entering them again
  // would give more than three hits.
  EXPECT_EQ(hits, 3);
  // A room clear forgets it all.
  Collision_RebuildTrees(true);
  EXPECT_FALSE(Collision_AllInstancesIndexed());
  EXPECT_FALSE(Object_Get(THING)->m_Flags & OBJECT_QUERIED);
}

TEST_F(RoomCollision, PointQueriesWalkInListOrderAndHonourNotMe) {
  CInstance* first = Make(THING, 0, 0);
  CInstance* second = Make(CHILD, 4, 4);
  CInstance* third = Make(THING, 8, 8);
  DsList list;
  // The boxes start at 0, 4 and 8 and are 16 wide, so the point (10, 10) lies in all three. With a
  // list the matches go there and the return value is null.
  EXPECT_EQ(Collision_Point(nullptr, THING, true, false, &list, 10, 10), nullptr);
  EXPECT_EQ(Items(list), (std::vector<CInstance*>{first, second, third}));
  EXPECT_EQ(Collision_Point(nullptr, -3, true, false, nullptr, 10, 10), first);
  EXPECT_EQ(Collision_Point(first, -3, true, true, nullptr, 10, 10), second);
  // The point (2, 2) lies in the first box alone, so skipping the caller leaves nothing.
  EXPECT_EQ(Collision_Point(first, first->m_ID, true, true, nullptr, 2, 2), nullptr);
  EXPECT_EQ(Collision_Point(first, first->m_ID, true, false, nullptr, 2, 2), first);
  EXPECT_EQ(Collision_Ellipse(nullptr, CHILD, true, false, nullptr, 0, 0, 30, 30), second);
  EXPECT_EQ(Collision_Ellipse(second, CHILD, true, true, nullptr, 0, 0, 30, 30), nullptr);
  // The boxes end near 16, 20 and 24, so (21, 21) is inside the third one only.
  EXPECT_EQ(Collision_InstancePosition(0, -3, nullptr, 21, 21), third);
  EXPECT_TRUE(Collision_PositionOccupied(0, THING, 1, 1));
  EXPECT_FALSE(Collision_PositionOccupied(0, THING, 100, 1));
  EXPECT_FALSE(Collision_PositionOccupied(1, THING, 1, 1));  // another collision space
  // Gone instances never match.
  first->m_InstanceFlags |= IFLAG_MARKED;
  // At (2, 2) the marked instance was the sole match, so the result turns from first to null.
  EXPECT_EQ(Collision_Point(nullptr, -3, true, false, nullptr, 2, 2), nullptr);
}

TEST_F(RoomCollision, RectanglesAndSegmentsFindTheSameInstancesWhicheverWayTheyAreGiven) {
  std::vector<CInstance*> things;
  // Makes 8 columns and 5 rows, 20 apart, which leaves gaps between the 16-pixel boxes. Index 9
  // lands in column 1, row 1, at (20, 20).
  for (int32_t k = 0; k < 40; ++k) things.push_back(Make(THING, float(k % 8) * 20, float(k / 8) * 20));
  for (const int32_t target : {int32_t(THING), -3, things[9]->m_ID}) {
    for (const bool precise : {false, true}) {
      DsList ab, ba, lr, rl;
      Collision_Rectangle(nullptr, 0, target, precise, false, &ab, 15, 15, 50, 50);
      Collision_Rectangle(nullptr, 0, target, precise, false, &ba, 50, 50, 15, 15);
      // From 15 to 50 the rectangle touches the boxes starting at 0, 20 and 40 on each axis, so 3
      // x 3 = 9. For a single instance as target the count is 1.
      EXPECT_EQ(ab.GetCount(), target == things[9]->m_ID ? 1 : 9) << target;
      std::vector<CInstance*> x = Items(ab), y = Items(ba);
      // Sorted by address, because the comparison is about which instances are found and not about
      // their order.
      std::sort(x.begin(), x.end()), std::sort(y.begin(), y.end());
      EXPECT_EQ(x, y) << target;
      Collision_Line(nullptr, 0, target, precise, false, &lr, 5, 5, 70, 70);
      Collision_Line(nullptr, 0, target, precise, false, &rl, 70, 70, 5, 5);
      x = Items(lr), y = Items(rl);
      std::sort(x.begin(), x.end()), std::sort(y.begin(), y.end());
      EXPECT_EQ(x, y) << target;
      // Two empty results would compare equal, so this makes sure the segment hit something. The
      // box at (20, 20) lies on its diagonal and serves all the targets.
      EXPECT_FALSE(x.empty());
    }
  }
  // Without a list the first match answers; notme skips the caller.
  EXPECT_NE(Collision_Rectangle(nullptr, 0, THING, true, false, nullptr, 0, 0, 5, 5), nullptr);
  // things[0] is the one box reaching into the area from 0 to 5, so skipping the caller leaves no
  // match.
  EXPECT_EQ(Collision_Rectangle(things[0], 0, THING, true, true, nullptr, 0, 0, 5, 5), nullptr);
  EXPECT_EQ(Collision_Line(things[0], 0, -3, true, true, nullptr, 0, 0, 5, 5), nullptr);
  EXPECT_EQ(Collision_Rectangle(nullptr, 1, THING, true, false, nullptr, 0, 0, 5, 5), nullptr);
}

TEST_F(RoomCollision, PlaceQueriesAlwaysPutTheCallerBack) {
  // Fractions that a float holds exactly, so the position can be compared with == and a caller put
  // back on a rounded position would show.
  CInstance* mover = Make(MOVER, 0.25f, 0.5f);
  CInstance* wall = Make(WALL, 40, 0);
  CInstance* thing = Make(THING, 66, 0);
  const float box[4] = {mover->m_BBoxLeft, mover->m_BBoxTop, mover->m_BBoxRight, mover->m_BBoxBottom};
  // The tree path restores the box exactly; a walk leaves it to be recomputed where it stands.
  auto expectBack = [&](const char* what) {
    EXPECT_EQ(mover->m_X, 0.25f) << what;
    EXPECT_EQ(mover->m_Y, 0.5f) << what;
    // A dirty box still holds the numbers of the tried place, so it is computed anew before it is
    // compared.
    if (mover->m_InstanceFlags & IFLAG_BBOX_DIRTY) mover->ComputeBoundingBox(true);
    EXPECT_EQ(mover->m_BBoxLeft, box[0]) << what;
    EXPECT_EQ(mover->m_BBoxTop, box[1]) << what;
    EXPECT_EQ(mover->m_BBoxRight, box[2]) << what;
    EXPECT_EQ(mover->m_BBoxBottom, box[3]) << what;
  };
  // At x = 30 the mover spans 30 to 46 and overlaps the wall at 40 to 56, but not the thing at 66.
  EXPECT_EQ(Collision_InstancePlace(mover, WALL, nullptr, 30, 0), wall);
  EXPECT_FALSE(mover->m_InstanceFlags & IFLAG_BBOX_DIRTY);
  expectBack("tree");
  EXPECT_EQ(Collision_InstancePlace(mover, wall->m_ID, nullptr, 30, 0), wall);
  expectBack("walk");
  EXPECT_EQ(Collision_InstancePlace(mover, -3, nullptr, 70, 0), thing);
  expectBack("all");
  EXPECT_EQ(Collision_InstancePlace(mover, -3, nullptr, 200, 0), nullptr);
  EXPECT_TRUE(Collision_PlaceMeeting(mover, THING, 75, 0));
  EXPECT_FALSE(Collision_PlaceMeeting(mover, THING, 30, 0));
  expectBack("meeting");
  // place_free sees only solid instances, place_empty every instance.
  EXPECT_TRUE(Collision_PlaceFree(mover, 75, 0));
  EXPECT_FALSE(Collision_PlaceEmpty(mover, -3, 75, 0));
  EXPECT_FALSE(Collision_PlaceFree(mover, 30, 0));
  // A target that names no object matches nothing, so the place counts as empty even though the
  // wall is there.
  EXPECT_TRUE(Collision_PlaceEmpty(mover, 9999, 30, 0));
  EXPECT_TRUE(Collision_PlaceEmpty(mover, thing->m_ID, 30, 0));
  EXPECT_FALSE(Collision_PlaceEmpty(mover, thing->m_ID, 70, 0));
  expectBack("free and empty");
  // A list gets every match.
  DsList list;
  // At x = 52 the mover spans 52 to 68, which reaches both the wall ending at 56 and the thing
  // starting at 66.
  EXPECT_EQ(Collision_InstancePlace(mover, -3, &list, 52, 0), nullptr);
  EXPECT_EQ(list.GetCount(), 2);
  // The caller never meets itself.
  EXPECT_EQ(Collision_InstancePlace(mover, MOVER, nullptr, 0.25f, 0.5f), nullptr);
  EXPECT_EQ(Collision_InstancePlace(mover, mover->m_ID, nullptr, 0.25f, 0.5f), nullptr);
}

TEST_F(RoomCollision, CallerQueriesRefuseANonInstanceCaller) {
  Make(WALL, 0, 0);
  Errors().clear();
  EXPECT_EQ(Collision_InstancePlace(nullptr, -3, nullptr, 0, 0), nullptr);
  // Without a caller nothing can be met, so the free and empty queries answer true and the others
  // null or false, with one error reported per call.
  EXPECT_TRUE(Collision_PlaceFree(nullptr, 0, 0));
  EXPECT_TRUE(Collision_PlaceEmpty(nullptr, -3, 0, 0));
  EXPECT_FALSE(Collision_PlaceMeeting(nullptr, -3, 0, 0));
  Motion_MoveContact(nullptr, true, 0, 10);
  ASSERT_EQ(Errors().size(), 5u);
  for (const std::string& e : Errors()) EXPECT_NE(e.find("current self is not an instance"), std::string::npos);
}

TEST_F(RoomCollision, CountsFollowChangedAndReactivatedInstances) {
  CInstance* a = Make(THING, 0, 0);
  Make(CHILD, 0, 0);
  CInstance* m = Make(MOVER, 0, 0);
  // Counting an object includes its descendants: a and the CHILD instance make 2.
  EXPECT_EQ(Instance_Number(THING), 2);
  EXPECT_EQ(Instance_Number(-3), 3);
  EXPECT_EQ(Instance_Number(m->m_ID), 1);
  EXPECT_EQ(Instance_Number(-5), 0);
  // Changed this step: counted by the object it has now.
  m->ChangeObject(CHILD);
  a->ChangeObject(MOVER);
  // m became a CHILD and so counts under THING too, while a left for MOVER: the first child and m
  // make 2 for both THING and CHILD, and a is the one MOVER.
  EXPECT_EQ(Instance_Number(THING), 2);
  EXPECT_EQ(Instance_Number(CHILD), 2);
  EXPECT_EQ(Instance_Number(MOVER), 1);
  // Marked instances are gone.
  m->m_InstanceFlags |= IFLAG_MARKED;
  EXPECT_EQ(Instance_Number(CHILD), 1);
  EXPECT_EQ(Instance_Number(m->m_ID), 0);
}

TEST_F(RoomCollision, CountsIncludeInstancesWaitingForTheirActivation) {
  CInstance* a = Make(THING, 0, 0);
  Make(THING, 20, 0);
  a->Deactivate();
  Run_Room->ProcessActivations();
  // The test runs the processing step by itself, so it also empties the list of changes; otherwise
  // the next count would still see a as changed.
  g_ActivationChanges.clear();
  EXPECT_EQ(Instance_Number(THING), 1);
  EXPECT_EQ(Instance_Number(a->m_ID), 0);
  // Activated this step: off its object's lists until the activations are processed.
  a->Activate();
  EXPECT_EQ(Instance_Number(THING), 2);
  Run_Room->ProcessActivations();
  g_ActivationChanges.clear();
  // Still 2 once the activation is processed: a is counted as pending or as listed, not as both.
  EXPECT_EQ(Instance_Number(THING), 2);
}

TEST_F(RoomCollision, MoveContactStopsAtTheWallWithinItsStepLimit) {
  Column(100, -64, 64);
  const struct {
    float start, maximum, end;
  } cases[] = {
      {0, 0, 84},    // up to 1000 steps: stops touching the wall
      {0, -5, 84},   // the same
      {0, 2.5f, 2},  // 2.5 rounds to 2 steps
      {0, 3.5f, 4},  // 3.5 rounds to 4
      {90, 10, 90},  // already in the wall: no move
  };
  // The wall's left edge is at 100 and the mover is 16 wide, so contact is at x = 100 - 16 = 84. A
  // half limit rounds to the even neighbour.
  for (const auto& c : cases) {
    CInstance* m = Make(MOVER, c.start, 0);
    Motion_MoveContact(m, true, 0, c.maximum);
    EXPECT_FLOAT_EQ(m->m_X, c.end) << c.start << " " << c.maximum;
    // Takes the used mover out of play. Some end near x = 0, where they would block the later move
    // that stops at any instance.
    m->m_InstanceFlags |= IFLAG_MARKED;
  }
  // move_contact_all stops at any instance.
  CInstance* thing = Make(THING, 0, 50);
  CInstance* m = Make(MOVER, 0, 0);
  Motion_MoveContact(m, false, 270, 0);
  // Direction 270 is down, towards larger y. The thing's top is at 50, so the mover stops at 50 -
  // 16 = 34.
  EXPECT_FLOAT_EQ(m->m_Y, 34);
  Motion_MoveContact(m, true, 270, 0);
  EXPECT_GT(m->m_Y, 34);  // the thing is not solid
  (void)thing;
}

TEST_F(RoomCollision, ContactMovesWithUnusableNumbersEndWithoutMoving) {
  Column(100, 0, 0);
  const float nan = std::nanf(""), inf = INFINITY;
  const struct {
    float direction, maximum;
  } cases[] = {{nan, 1e30f}, {nan, nan}, {inf, 1e30f}, {0, nan}};
  for (const auto& c : cases) {
    CInstance* m = Make(MOVER, 0, 0);
    Motion_MoveContact(m, true, c.direction, c.maximum);
    EXPECT_TRUE(std::isfinite(m->m_X)) << c.direction << " " << c.maximum;
    // The outside motion needs an overlap to have anything to do, so this mover starts on the
    // block at (100, 0).
    CInstance* inside = Make(MOVER, 100, 0);
    Motion_MoveOutside(inside, true, c.direction, c.maximum);
    EXPECT_TRUE(std::isfinite(inside->m_X)) << c.direction << " " << c.maximum;
    m->m_InstanceFlags |= IFLAG_MARKED;
    inside->m_InstanceFlags |= IFLAG_MARKED;
  }
  // A huge limit stops at the wall.
  CInstance* m = Make(MOVER, 0, 0);
  Motion_MoveContact(m, true, 0, 3e38f);
  EXPECT_FLOAT_EQ(m->m_X, 84);
}

TEST_F(RoomCollision, ManagedPlayTakesManagedInstancesOutOfTheTrees) {
  CInstance* wall = Make(WALL, 0, 0);
  CInstance* managed = Make(WALL, 50, 0);
  managed->m_InstanceFlags |= IFLAG_MANAGED;
  Collision_SetManagedSpace();
  EXPECT_TRUE(wall->m_InstanceFlags & IFLAG_IN_COLLISION_TREE);
  EXPECT_FALSE(managed->m_InstanceFlags & IFLAG_IN_COLLISION_TREE);
  // Moving an instance makes the next update refresh its tree entry, which must not bring a
  // managed one back in.
  managed->SetPosition(60, 0);
  Collision_UpdateDirty();
  EXPECT_FALSE(managed->m_InstanceFlags & IFLAG_IN_COLLISION_TREE);
  // Ending the managed space puts the instance back into the trees without a query having to ask
  // for it.
  Collision_ClearManagedSpace();
  EXPECT_TRUE(managed->m_InstanceFlags & IFLAG_IN_COLLISION_TREE);
}

TEST_F(RoomCollision, MoveOutsideStopsAtTheStepLimitEvenWhenStillOverlapping) {
  Column(100, 0, 0);
  CInstance* m = Make(MOVER, 100, 0);
  Motion_MoveOutside(m, false, 180, 5);
  // Five steps left from 100 end at 95, where the box still overlaps the block. The limit wins
  // over getting free.
  EXPECT_FLOAT_EQ(m->m_X, 95);
  Motion_MoveOutside(m, false, 180, 0);
  // A limit of 0 stands for the default one, as with the contact move, so the mover goes on until
  // it is clear at 100 - 16 = 84.
  EXPECT_FLOAT_EQ(m->m_X, 84);
  Motion_MoveOutside(m, false, 180, 0);
  EXPECT_FLOAT_EQ(m->m_X, 84);  // already outside
}

TEST_F(RoomCollision, BouncesReverseTheBlockedComponents) {
  Column(100, -160, 160);
  CInstance* m = Make(MOVER, 82, 0);
  m->SetHSpeed(4);
  m->SetVSpeed(3);
  Motion_MoveBounce(m, false, true);
  // The right edge is at 98, so 4 more to the right enters the wall while 3 down alone does not:
  // just the horizontal part turns round.
  EXPECT_FLOAT_EQ(m->m_HSpeed, -4);
  EXPECT_FLOAT_EQ(m->m_VSpeed, 3);
  // A corner: free horizontally and vertically, blocked diagonally.
  Make(WALL, 200, 200);
  // The box ends at 198 on both axes. Moving 4 along one axis passes beside the block at 200, but
  // moving along both reaches 202 and overlaps it, so both parts are reversed.
  CInstance* c = Make(MOVER, 182, 182);
  c->SetHSpeed(4);
  c->SetVSpeed(4);
  Motion_MoveBounce(c, false, true);
  EXPECT_FLOAT_EQ(c->m_HSpeed, -4);
  EXPECT_FLOAT_EQ(c->m_VSpeed, -4);
  // Inside a wall it first steps back to where it was.
  CInstance* inside = Make(MOVER, 100, 0);
  inside->m_XPrevious = 60;
  inside->SetHSpeed(4);
  Motion_MoveBounce(inside, false, true);
  // From x = 60 the box ends at 76, so the speed of 4 no longer meets the wall at 100.
  EXPECT_FLOAT_EQ(inside->m_X, 60);
}

TEST_F(RoomCollision, AnAdvancedBounceOffALongWallTurnsBack) {
  Column(100, -320, 320);
  CInstance* m = Make(MOVER, 80, 0);
  m->SetDirection(0);
  m->SetSpeed(8);
  Motion_MoveBounce(m, true, true);
  // From x = 80 the box ends at 96 and a step of 8 would enter the wall. The new heading need not
  // be exactly opposite: up to about 10 degrees either way is accepted.
  EXPECT_NEAR(m->m_Direction, 180, 10.001);
  // Moving along open space: no change.
  CInstance* free = Make(MOVER, 0, 500);
  free->SetDirection(30);
  free->SetSpeed(4);
  Motion_MoveBounce(free, true, true);
  EXPECT_FLOAT_EQ(free->m_Direction, 30);
}

TEST_F(RoomCollision, SnapAndHeadingMotions) {
  CInstance* m = Make(MOVER, 23, 37);
  // A snap of 0 leaves that axis alone, so y stays at 37 while x goes to a multiple of 10.
  Motion_MoveSnap(m, 10, 0);
  EXPECT_FLOAT_EQ(m->m_X, 20);
  EXPECT_FLOAT_EQ(m->m_Y, 37);
  Motion_MoveTowardsPoint(m, 20, 137, 5);
  EXPECT_FLOAT_EQ(m->m_Direction, 270);
  EXPECT_FLOAT_EQ(m->m_Speed, 5);
  // The target lies straight below, and y grows downwards, so direction 270 gives a positive
  // vertical speed.
  EXPECT_NEAR(m->m_VSpeed, 5, 1e-5);
}

TEST_F(RoomCollision, WithoutARoomNothingIsFound) {
  CInstance* m = Make(MOVER, 0, 0);
  Make(WALL, 0, 0);
  // Kept so that the global can be put back at the end, since the instances made above belong to
  // this room.
  CRoom* room = Run_Room;
  Run_Room = nullptr;
  EXPECT_EQ(Collision_Point(nullptr, -3, true, false, nullptr, 1, 1), nullptr);
  EXPECT_EQ(Collision_Rectangle(nullptr, 0, -3, true, false, nullptr, 0, 0, 9, 9), nullptr);
  EXPECT_EQ(Instance_Number(-3), 0);
  // The mover and the solid wall overlap at (0, 0), so with the room in place this would be false.
  EXPECT_TRUE(Collision_PlaceFree(m, 0, 0));
  EXPECT_TRUE(Collision_PlaceEmpty(m, -3, 0, 0));
  Run_Room = room;
}

}  // namespace
