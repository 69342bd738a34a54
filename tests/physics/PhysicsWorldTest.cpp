// The world step, contacts and their events, categories, bindings and bodies.
#include <algorithm>
#include <cmath>

#include "debug/Profiler.h"
#include "physics/PhysicsWorldFixture.h"
#include "support/LogCapture.h"

namespace {

TEST_F(PhysicsWorld, AnEnteredRoomHasItsOwnWorldWithTheRoomsScaleSpeedAndGravity) {
  Enter(0.05f);
  EXPECT_FLOAT_EQ(World()->m_Scale, 0.05f);
  EXPECT_EQ(World()->m_UpdateSpeed, 60);
  EXPECT_EQ(World()->m_pWorld->GetGravity(), b2Vec2(0, 10));
}

// The quotient is rounded up, so 100 over 60 gives 2 steps and 30 over 60 still gives 1. A zero on
// either side gives none, which also keeps a frame rate of 0 from being divided by.
TEST_F(PhysicsWorld, SubStepsFollowTheUpdateSpeedOverTheFrameRate) {
  Enter();
  struct Case {
    int32_t speed, fps;
    int64_t steps;
  } cases[] = {{60, 30, 2}, {60, 60, 1}, {30, 60, 1}, {100, 60, 2}, {0, 60, 0}, {60, 0, 0}};
  for (const Case& c : cases) {
    World()->m_UpdateSpeed = c.speed;
    // The counter runs on across frames, so each case is judged by the difference.
    const int64_t before = World()->m_SubStep;
    Frame(c.fps);
    EXPECT_EQ(World()->m_SubStep - before, c.steps) << c.speed << " at " << c.fps;
  }
}

// With profiling on, the world's step is its own engine marker in the frame's tree, and the marker
// closes however the step ends (a paused world returns early).
TEST_F(PhysicsWorld, TheStepIsProfiledAsPhysicsWorldUpdate) {
  Enter();
  g_Profiler.Init(nullptr, 0);
  g_Profiler.SetEnabled(true);
  g_Profiler.StartFrame();
  Frame();
  World()->m_Paused = true;
  Frame();
  // A marker left open by the early return of the paused frame would show here as a depth above 0.
  EXPECT_EQ(g_Profiler.MarkerDepth(), 0u);
  g_Profiler.EndFrame();
  const uint32_t key = (6u << 28) | 6u;  // the engine kind and the marker's index
  const auto& nodes = g_Profiler.Nodes();
  const auto it = std::find_if(nodes.begin(), nodes.end(), [&](const Profiler::Node& n) { return n.key == key; });
  ASSERT_NE(it, nodes.end());
  // Both frames are counted, the paused one too, since the marker opens before the pause is looked
  // at.
  EXPECT_EQ(it->calls, 2u);
  g_Profiler.Free();
}

// The density decides the kind of body: 1 makes the ball dynamic and 0 makes the ground static.
// The number Bind returns is that of the fixture on its body, 0 for the first.
TEST_F(PhysicsWorld, ABoxFallsOntoStaticGroundAndBothGetOneCollisionEventPerFrame) {
  Enter();
  const int32_t ball = BoxFixture(8, 8, 1), ground = BoxFixture(100, 8, 0);
  EXPECT_EQ(Bind(ball, 100001), 0);
  EXPECT_EQ(Bind(ground, 100002), 0);
  EXPECT_EQ(Body(100001)->m_pBody->GetType(), b2_dynamicBody);
  EXPECT_EQ(Body(100002)->m_pBody->GetType(), b2_staticBody);
  for (int k = 0; k < 120; ++k) Frame();
  // Resting on the ground's top (y 192) with its half height of 8 (and the polygon skins).
  EXPECT_NEAR(Inst(100001)->m_Y, 184, 0.5);
  // Drops the events shown while the box fell and settled, so that the next Take holds those of a
  // single frame.
  Take();
  Body(100001)->m_pBody->SetAwake(true);  // a resting body falls asleep, and sleepers report nothing
  Frame();
  EXPECT_EQ(Take(), std::vector<std::string>({"ball hit ground", "ground hit ball"}));
}

// The sub-steps of a frame are gathered before events are sent: 180 over 60 gives three steps,
// each adding a manifold to the same pair, and each instance still gets one event.
TEST_F(PhysicsWorld, ThreeSubStepsOfRestingContactGiveOneEntryWithThreeManifolds) {
  Enter();
  Bind(BoxFixture(8, 8, 1), 100001);
  Bind(BoxFixture(100, 8, 0), 100002);
  for (int k = 0; k < 120; ++k) Frame();
  Body(100001)->m_pBody->SetAwake(true);
  // Raised only after the box has settled, so the fall itself ran at one step a frame.
  World()->m_UpdateSpeed = 180;
  int32_t manifolds = -1, points = -1;
  // The current contact is there only while an event runs, so it has to be read from inside the
  // hook.
  Hook() = [&](CInstance* self) {
    manifolds = World()->m_pCurrentContact->manifoldCount;
    points = World()->GetCollisionPointCount(self);
  };
  Take();
  Frame();
  EXPECT_EQ(Take().size(), 2u);
  EXPECT_EQ(manifolds, 3);
  EXPECT_EQ(points, 6);  // two points a manifold, a box flat on the ground
}

// Ten sub-steps of resting contact: the pair keeps its first eight manifolds, and each one past
// them is dropped with the warning.
TEST_F(PhysicsWorld, APairKeepsEightManifoldsAndWarnsOfEachOneMore) {
  Enter();
  Bind(BoxFixture(8, 8, 1), 100001);
  Bind(BoxFixture(100, 8, 0), 100002);
  for (int k = 0; k < 120; ++k) Frame();
  Body(100001)->m_pBody->SetAwake(true);
  // 600 over 60 is ten sub-steps: eight manifolds fit and two are dropped, which gives the two
  // warnings counted below.
  World()->m_UpdateSpeed = 600;
  int32_t manifolds = -1;
  Hook() = [&](CInstance*) { manifolds = World()->m_pCurrentContact->manifoldCount; };
  Take();
  // Capturing starts after the fall, so only this frame's warnings are counted.
  LogCapture log;
  Frame();
  EXPECT_EQ(Take().size(), 2u);
  EXPECT_EQ(manifolds, 8);
  EXPECT_EQ(log.Count("WARNING: Too many manifolds in collision\n"), 2u) << LogCapture::Text();
}

TEST_F(PhysicsWorld, ASensorReportsOnePairWhenTheOverlapBegins) {
  Enter();
  const int32_t sensor = BoxFixture(20, 40, 0);
  Call("physics_fixture_set_sensor", {N(sensor), N(1)});
  Bind(sensor, 100002);
  // Moved before the bind, because the body takes its place from the instance at that moment. With
  // a half height of 4 the ball's lower edge is at 154, still above the sensor's top at 160, so
  // the overlap begins during the frames below.
  Inst(100001)->m_Y = 150;
  Bind(BoxFixture(4, 4, 1), 100001);
  Take();
  for (int k = 0; k < 40; ++k) Frame();
  // Forty frames are two thirds of a second, a fall of about 22 pixels from 150, so the bound of
  // 170 is just passed.
  EXPECT_GT(Inst(100001)->m_Y, 170);  // inside the sensor (160..240) for many frames
  std::vector<std::string> shown = Take();
  // The order of the two events is not what is tested here.
  std::sort(shown.begin(), shown.end());
  EXPECT_EQ(shown, std::vector<std::string>({"ball hit ground", "ground hit ball"}));
}

TEST_F(PhysicsWorld, CollisionPointsAndNormalsAnswerOnlyInsideTheEventAndPointAwayFromTheAsker) {
  Enter();
  Bind(BoxFixture(8, 8, 1), 100001);
  Bind(BoxFixture(100, 8, 0), 100002);
  for (int k = 0; k < 120; ++k) Frame();
  std::vector<std::pair<float, float>> normals;
  bool pastEnd = true;
  Hook() = [&](CInstance* self) {
    float x = 0, y = 0;
    const int32_t n = World()->GetCollisionPointCount(self);
    EXPECT_TRUE(World()->GetCollisionNormal(self, 0, &x, &y));
    normals.emplace_back(x, y);
    // Points are numbered from 0, so n is one past the last and both queries must refuse it, in
    // both events.
    pastEnd = pastEnd && !World()->GetCollisionPoint(self, n, &x, &y) && !World()->GetCollisionNormal(self, n, &x, &y);
  };
  Body(100001)->m_pBody->SetAwake(true);
  Frame();
  ASSERT_EQ(normals.size(), 2u);
  EXPECT_TRUE(pastEnd);
  // The ball asks first (downwards, towards the ground), the ground second (upwards).
  EXPECT_NEAR(normals[0].second, 1, 1e-4);
  EXPECT_NEAR(normals[1].second, -1, 1e-4);
  float x, y;
  // Once the frame is over there is no current contact, and the same queries find nothing.
  EXPECT_FALSE(World()->GetCollisionPoint(Inst(100001), 0, &x, &y));
  EXPECT_EQ(World()->GetCollisionPointCount(Inst(100001)), 0);
}

TEST_F(PhysicsWorld, AnObjectWithoutCollisionPairsCollidesWithNothing) {
  Enter();
  Bind(BoxFixture(8, 8, 1), 100003);  // the ghost, above nothing but falling through the ground
  // Puts the ground right below the ghost before its body is made, so that missing it cannot be
  // due to the position.
  Inst(100002)->m_X = 300;
  Bind(BoxFixture(100, 8, 0), 100002);
  EXPECT_EQ(Body(100003)->m_CategoryIndex, -1);
  for (int k = 0; k < 120; ++k) Frame();
  // The ground spans y 192 to 208, so the ghost has passed right through it.
  EXPECT_GT(Inst(100003)->m_Y, 300);
}

TEST_F(PhysicsWorld, CategoriesRunOutAtThirtyTwoWithTheirMessage) {
  Enter();
  // Fills every slot with object numbers that the game does not have, so that none can be shared
  // or reused.
  for (int32_t n = 0; n < kPhysicsCategoryCount; ++n) World()->m_Categories[n].object = 1000 + n;
  const std::string raised = RaisedBy([&] { World()->AssignCategory(1); });
  EXPECT_EQ(raised,
            "Unable to assign a collision category for object ground.\nConsider using parenting to reduce collision "
            "overheads where possible.");
  // An object of -1 marks a free slot. It is taken again under its own index, and the index sets
  // the bit: slot 7 has 1 << 7, or 128.
  World()->m_Categories[7].object = -1;
  EXPECT_EQ(World()->AssignCategory(1), 7);
  EXPECT_EQ(World()->m_Categories[7].categoryBits, uint64_t(1) << 7);
}

// The child adds no collision events of its own, so it is in the same pairs as its parent and
// needs no category for itself. The category is recorded under the parent, which is why looking up
// object 3 finds none.
TEST_F(PhysicsWorld, AChildInAsManyPairsAsItsParentSharesTheParentsCategory) {
  Enter(0.1f, [](kvb::GameBuilder& b) {
    kvb::ObjectRecord child = Object("small_ball", 0);
    b.objects.push_back(child);
    kvb::RoomRecord& r = *b.rooms.front();
    r.instances.push_back(Placed(3, 100005, 150, 100));
    b.header.lastInstanceId = 100005;
  });
  // The child is bound first, so the sharing does not depend on the parent having a body already.
  Bind(BoxFixture(4, 4, 1), 100005);
  Bind(BoxFixture(4, 4, 1), 100001);
  EXPECT_EQ(Body(100005)->m_CategoryIndex, Body(100001)->m_CategoryIndex);
  EXPECT_EQ(World()->FindCategory(3), -1);
}

TEST_F(PhysicsWorld, ABodyOffsetRotatesTheInstanceAroundTheBodyOrigin) {
  Enter();
  CInstance* i = Inst(100003);
  const int32_t f = BoxFixture(4, 4, 0);
  const int32_t fixture = World()->BindFixture(CPhysicsFixture::Find(f), i, true, 10, 0);
  EXPECT_EQ(fixture, 0);
  b2Body* body = Body(100003)->m_pBody;
  EXPECT_NEAR(body->GetPosition().x, 29, 1e-4);  // (300 - 10) * 0.1
  // A quarter turn carries the offset of (10, 0) pixels to (0, 10), so the instance goes from
  // (300, 100) to (290, 110) while the body stays at (290, 100). The image angle runs the other
  // way round from the body's, hence -90.
  body->SetTransform(body->GetPosition(), kPhysicsPi / 2);
  Frame();
  EXPECT_NEAR(i->m_X, 290, 1e-3);
  EXPECT_NEAR(i->m_Y, 110, 1e-3);
  EXPECT_NEAR(i->m_ImageAngle, -90, 1e-3);
}

TEST_F(PhysicsWorld, GravityZeroLeavesSleepersAsleepAndAnyOtherWakesThem) {
  Enter();
  Bind(BoxFixture(4, 4, 1), 100001);
  b2Body* body = Body(100001)->m_pBody;
  body->SetAwake(false);
  // Gravity was (0, 10), so this is a real change, and still it wakes nobody.
  Call("physics_world_gravity", {N(0), N(0)});
  EXPECT_FALSE(body->IsAwake());
  Call("physics_world_gravity", {N(0), N(5)});
  EXPECT_TRUE(body->IsAwake());
}

TEST_F(PhysicsWorld, APausedWorldNeitherStepsNorReports) {
  Enter();
  Bind(BoxFixture(8, 8, 1), 100001);
  Call("physics_pause_enable", {N(1)});
  Take();
  for (int k = 0; k < 10; ++k) Frame();
  // Ten frames of free fall would have moved the box by about 1.5 pixels.
  EXPECT_FLOAT_EQ(Inst(100001)->m_Y, 100);
  EXPECT_TRUE(Take().empty());
}

TEST_F(PhysicsWorld, AMarkedInstanceLosesItsBodyAtTheNextStep) {
  Enter();
  Bind(BoxFixture(8, 8, 1), 100001);
  Inst(100001)->m_InstanceFlags |= IFLAG_MARKED;
  // With no sub-steps at all the body still goes, so the removal belongs to the update and not to
  // a step.
  World()->m_UpdateSpeed = 0;
  Frame();
  EXPECT_EQ(Inst(100001)->m_pPhysicsObject, nullptr);
  EXPECT_EQ(World()->m_pWorld->GetBodyCount(), 0);
}

// A body destroyed inside the event (an object change, say) leaves the contact being reported:
// the queries that follow read no freed fixture.
TEST_F(PhysicsWorld, ABodyDestroyedInsideItsCollisionEventLeavesTheContactStack) {
  Enter();
  Bind(BoxFixture(8, 8, 1), 100001);
  Bind(BoxFixture(100, 8, 0), 100002);
  for (int k = 0; k < 120; ++k) Frame();
  int32_t after = -1;
  Hook() = [&](CInstance* self) {
    // The hook runs again for the ground's event; without this the body would be destroyed twice
    // and the first answer overwritten.
    if (after != -1) return;
    Physics_DestroyObject(Inst(100002));
    after = World()->GetCollisionPointCount(self);
  };
  Take();
  Body(100001)->m_pBody->SetAwake(true);
  Frame();
  // The ball is still inside its event, but the contact no longer counts any points. The ground's
  // event is sent all the same.
  EXPECT_EQ(after, 0);
  EXPECT_EQ(Take(), std::vector<std::string>({"ball hit ground", "ground hit ball"}));
}

TEST_F(PhysicsWorld, ChangingObjectOrRefreshingDestroysTheBodyInTheWorld) {
  Enter();
  Bind(BoxFixture(8, 8, 1), 100001);
  ASSERT_EQ(World()->m_pWorld->GetBodyCount(), 1);
  // The body goes at once, with no frame in between.
  Inst(100001)->ChangeObject(2);
  EXPECT_EQ(Inst(100001)->m_pPhysicsObject, nullptr);
  EXPECT_EQ(World()->m_pWorld->GetBodyCount(), 0);
}

// A world that is not the current room's (here one made aside) takes its instances' physics
// objects and its joint records with it.
TEST_F(PhysicsWorld, AWorldDestroyedOutsideTheCurrentRoomFreesItsObjectsAndJointRecords) {
  Enter();
  auto* aside = new CPhysicsWorld(60, 0.1f);
  const int32_t f = BoxFixture(4, 4, 1);
  // One fixture definition can be bound to several instances; each gets its own body in this
  // world.
  aside->BindFixture(CPhysicsFixture::Find(f), Inst(100001), false, 0, 0);
  aside->BindFixture(CPhysicsFixture::Find(f), Inst(100003), false, 0, 0);
  // Joint records are kept outside the world, so the count is compared with what was there before.
  const int32_t joints = CPhysicsJoint::Count();
  const int32_t id = aside->CreateDistanceJoint(Body(100001), Body(100003), false, 100, 100, 300, 100);
  EXPECT_EQ(CPhysicsJoint::Count(), joints + 1);
  delete aside;
  // The instances belong to the room and outlive this world, so their pointers must be cleared or
  // they would point at freed objects.
  EXPECT_EQ(Inst(100001)->m_pPhysicsObject, nullptr);
  EXPECT_EQ(Inst(100003)->m_pPhysicsObject, nullptr);
  EXPECT_EQ(CPhysicsJoint::Find(id), nullptr);
  EXPECT_EQ(CPhysicsJoint::Count(), joints);
}

}  // namespace
