// The physics built-ins: fixtures, joints, checks and their texts, ray casts, and the answers to
// input Box2D would abort on.
#include <cmath>

#include "foundation/values/ArrayRef.h"
#include "foundation/values/ObjectBase.h"
#include "vm/VM_Args.h"
#include "physics/PhysicsWorldFixture.h"

namespace {

// Drives the physics built-ins and the classes beneath them, and compares answers, error texts and
// the resulting Box2D bodies and joints. The usual path is to enter a room, create a fixture
// definition, give it a shape, and bind it to an instance, which turns it into Box2D fixtures on
// that instance's body. The order matters: points need a shape, and joints, forces and friction
// need an instance that already has a body. Results are read back through the built-ins, through
// Raised for errors, or straight from the Box2D objects.
TEST_F(PhysicsWorld, OneHundredBuiltInsAreRegisteredInOneSlot) {
  Enter();
  int32_t index = -1;
  for (const char* name : {"physics_world_create", "physics_joint_delete", "physics_particle_create",
                           "physics_particle_group_get_angle", "physics_raycast", "physics_debug"})
    EXPECT_TRUE(Function_Find(name, &index)) << name;
  ASSERT_TRUE(Function_Find("physics_particle_get_data_particle", &index));
  EXPECT_EQ(g_pBuiltinFunctions[index].argCount, 2);
  ASSERT_TRUE(Function_Find("physics_world_create", &index));
  int32_t last = -1;
  ASSERT_TRUE(Function_Find("physics_debug", &last));
  // The first and last names lie 99 apart, which with both ends counted makes 100 entries;
  // registering another built-in between them breaks this check.
  EXPECT_EQ(last - index, 99);
}

TEST_F(PhysicsWorld, FixturesCheckTheirArgumentsInOrderWithTheirTexts) {
  Enter();
  // Deliberately left without a fixture, so the calls that need a body fail on that and not on a
  // missing instance.
  CInstance* self = Inst(100001);
  struct Case {
    const char* name;
    std::vector<double> args;
    const char* text;
  } cases[] = {
      {"physics_fixture_set_density", {999, 1}, "The physics fixture does not exist"},
      {"physics_fixture_bind", {999, 100001}, "The physics fixture does not exist"},
      {"physics_apply_force", {0, 0, 1, 1}, "The instance does not have an associated physics representation"},
      {"physics_get_friction", {0}, "The instance does not have an associated physics representation"},
      {"physics_joint_get_value", {999, 0}, "A joint does not exist"},
      {"physics_raycast", {0, 0, 1, 1}, "physics_raycast() :: must have at least 5 parameters"},
      {"physics_joint_rope_create", {100001, 100003, 0, 0, 0, 0, 10, 0},
       "physics_rope_distance_create: An instance does not have an associated physics representation"},
      {"physics_joint_revolute_create", {123456, 100003, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "Unable to find instance: 123456"},
  };
  // The arguments are checked in order: fixture 999 is reported although instance 100001 exists,
  // and the unknown instance 123456 is reported before the second instance's lack of a body.
  for (const Case& c : cases) {
    std::vector<RValue> args;
    for (double a : c.args) args.push_back(N(a));
    Call(c.name, args, self);
    EXPECT_EQ(Raised(), c.text) << c.name;
  }
  const double circle = Num("physics_fixture_create");
  Call("physics_fixture_set_circle_shape", {N(circle), N(10)});
  // A circle has no corner points, so adding one is refused with the polygon text, unlike a
  // definition with no shape at all, which gets its own text below.
  Call("physics_fixture_add_point", {N(circle), N(1), N(1)});
  EXPECT_EQ(Raised(), "The fixture must be a polygon shape, convex, ordered clockwise and have no more than 8 points");
  const double none = Num("physics_fixture_create");
  // Binding without a shape answers -1 and names the instance's object in the error.
  EXPECT_EQ(Num("physics_fixture_bind", {N(none), N(100001)}), -1);
  EXPECT_EQ(Raised(), "No fixture shape data present for ball\n");
  Call("physics_fixture_add_point", {N(none), N(1), N(1)});
  EXPECT_EQ(Raised(), "physics_fixture_add_point called without shape having been set");
}

TEST_F(PhysicsWorld, ADefinitionStartsWithTheLibrarysDefaultsAndTheNextId) {
  Enter();
  CPhysicsFixture* f = CPhysicsFixture::Create();
  CPhysicsFixture* g = CPhysicsFixture::Create();
  EXPECT_EQ(g->m_ID, f->m_ID + 1);
  EXPECT_FLOAT_EQ(f->m_Friction, 0.2f);
  EXPECT_EQ(f->m_Restitution, 0);
  EXPECT_EQ(f->m_Density, 0);
  EXPECT_FALSE(f->m_Sensor);
  EXPECT_TRUE(f->m_Awake);
  EXPECT_FALSE(f->m_Kinematic);
  EXPECT_EQ(f->m_Group, 0);
  EXPECT_EQ(f->m_Kind, PhysicsShapeKind::None);
  const int32_t id = f->m_ID;  // f is gone after the first delete
  EXPECT_TRUE(CPhysicsFixture::Delete(id));
  // The id is no longer known, so a second delete answers false and does no harm.
  EXPECT_FALSE(CPhysicsFixture::Delete(id));
  // Friction below 0 is stored as 0.
  Call("physics_fixture_set_friction", {N(g->m_ID), N(-1)});
  EXPECT_EQ(g->m_Friction, 0);
}

TEST_F(PhysicsWorld, PolygonPointsMustRunClockwiseOnScreenAndStopAtThirtyTwo) {
  Enter();
  CPhysicsFixture* f = CPhysicsFixture::Create();
  f->SetPolygonShape();
  // With y growing downwards, right, down, left is clockwise on the screen, so each of the four
  // points is accepted.
  for (auto [x, y] : {std::pair{0.f, 0.f}, {10.f, 0.f}, {10.f, 10.f}, {0.f, 10.f}}) EXPECT_TRUE(f->AddPoint(x, y));
  CPhysicsFixture* g = CPhysicsFixture::Create();
  g->SetPolygonShape();
  // Right and then up turns the other way. Two points have no turn yet, so the error can only come
  // with the third.
  g->AddPoint(0, 10), g->AddPoint(10, 10);
  EXPECT_EQ(RaisedBy([&] { g->AddPoint(10, 0); }),
            "ERROR: The polygon shape for fixture " + std::to_string(g->m_ID) + " is concave or ordered anti-clockwise");
  EXPECT_EQ(g->m_Points.size(), 3u);  // the point stays
  CPhysicsFixture* c = CPhysicsFixture::Create();
  c->SetPolygonShape();
  // A rising angle runs clockwise when y points down, so all 32 points pass the order check and
  // reach the limit.
  for (int k = 0; k < 32; ++k) {
    const float a = 2 * kPhysicsPi * float(k) / 32;
    EXPECT_TRUE(c->AddPoint(std::cos(a), std::sin(a))) << k;
  }
  // The 33rd point is refused through the return value.
  EXPECT_FALSE(c->AddPoint(0, 0));
  CPhysicsFixture* chain = CPhysicsFixture::Create();
  chain->SetChainShape(false);
  // Chains have neither the limit of 32 nor the convexity rule: 40 points on one line are all
  // taken.
  for (int k = 0; k < 40; ++k) EXPECT_TRUE(chain->AddPoint(float(k), 0));
}

// Box2D holds 8 vertices; a 32-point circle is a fan of pieces under one id with one mass, one
// ray-cast answer and one pair of events.
TEST_F(PhysicsWorld, APolygonPastEightVerticesIsOneFixtureOfSeveralPieces) {
  Enter();
  CPhysicsFixture* f = CPhysicsFixture::Create();
  f->SetPolygonShape();
  const float r = 1.0f;  // metres: a 10-pixel circle
  for (int k = 0; k < 32; ++k) {
    const float a = 2 * kPhysicsPi * float(k) / 32;
    f->AddPoint(r * std::cos(a), r * std::sin(a));
  }
  f->SetDensity(1);
  EXPECT_EQ(World()->BindFixture(f, Inst(100001), false, 0, 0), 0);
  b2Body* body = Body(100001)->m_pBody;
  int32_t pieces = 0;
  for (b2Fixture* x = body->GetFixtureList(); x; x = x->GetNext()) ++pieces;
  EXPECT_EQ(pieces, 5);  // 30 fan triangles, 6 to a piece
  // Area of a regular 32-gon of radius 1, about 3.121. At density 1 the mass equals it only if the
  // pieces neither overlap nor leave gaps.
  const float area = 0.5f * 32 * std::sin(2 * kPhysicsPi / 32);
  EXPECT_NEAR(body->GetMass(), area, 1e-3);
  float nx, ny, fraction;
  ASSERT_TRUE(Body(100001)->RayCast(0, 100, 200, 100, 1, &nx, &ny, &fraction));
  // The circle's left edge is at 100 - 10 = 90 on a ray 200 long: 90 / 200 = 0.45.
  EXPECT_NEAR(fraction, 0.45f, 1e-3);
  EXPECT_NEAR(nx, -1, 0.01);  // the 32-gon's vertex at its left
  // Density 0 makes this a static floor. Box sizes are half extents, so its top lies 8 above its
  // centre.
  Bind(BoxFixture(100, 8, 0), 100002);
  // Empties the list of shown texts, so that only those from the fall are counted.
  Take();
  for (int k = 0; k < 100; ++k) Frame();
  const std::vector<std::string> shown = Take();
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.size() % 2, 0u);
  // At most one begin and end pair a frame. If each of the five pieces reported for itself, a
  // resting contact could exceed this.
  EXPECT_LE(shown.size(), 2u * 100);
  EXPECT_NEAR(Inst(100001)->m_Y, 182, 0.5);  // resting: radius 10 on the top at 192
}

TEST_F(PhysicsWorld, FirstBindingDecidesTheBodyTypeAndLaterFixturesTakeTheNextIds) {
  Enter();
  const double staticBox = BoxFixture(4, 4, 0), dynamicBox = BoxFixture(4, 4, 0.5);
  // Density 0 makes the body static, and the later fixture with density 0.5 does not change that.
  EXPECT_EQ(Bind(int32_t(staticBox), 100001), 0);
  EXPECT_EQ(Bind(int32_t(dynamicBox), 100001), 1);
  EXPECT_EQ(Body(100001)->m_pBody->GetType(), b2_staticBody);
  // Three instances of one object: three bodies, the last id answered.
  EXPECT_EQ(Num("physics_fixture_bind", {N(dynamicBox), N(0)}), 0);  // 100004 is new; 100001 gets 2
  // Ids 0, 1 and 2 are taken by now, so the next one is 3.
  EXPECT_EQ(Body(100001)->m_NextFixtureId, 3);
  // Nothing is bound for 2000, so there is no fixture id to answer and the result is -1.
  EXPECT_EQ(Num("physics_fixture_bind", {N(dynamicBox), N(2000)}), -1);
  CInstance* self = Inst(100001);
  // This body has no fixture 7; the friction reads as 0.
  EXPECT_EQ(Num("physics_get_friction", {N(7)}, self), 0);
  Call("physics_set_friction", {N(1), N(-1)}, self);
  EXPECT_EQ(Num("physics_get_friction", {N(1)}, self), 0);
  // The first call finds fixture 1 and removes it, the second finds nothing under that id.
  EXPECT_EQ(Num("physics_remove_fixture", {N(100001), N(1)}), 1);
  EXPECT_EQ(Num("physics_remove_fixture", {N(100001), N(1)}), 0);
}

TEST_F(PhysicsWorld, LinearVelocityOnAStaticBodyMakesItKinematicUnlessZero) {
  Enter();
  Bind(BoxFixture(4, 4, 0), 100001);
  CPhysicsObject* o = Body(100001);
  // A zero velocity asks for no motion, so the static body keeps its type.
  o->SetLinearVelocity(0, 0);
  EXPECT_EQ(o->m_pBody->GetType(), b2_staticBody);
  // Box2D ignores a velocity set on a static body, so the type has to change for the motion to
  // take effect.
  o->SetLinearVelocity(1, 0);
  EXPECT_EQ(o->m_pBody->GetType(), b2_kinematicBody);
  EXPECT_EQ(o->m_pBody->GetLinearVelocity(), b2Vec2(1, 0));
}

TEST_F(PhysicsWorld, JointFieldsConvertAndKeepWhatWasWritten) {
  // One 32nd of a metre a pixel: a power of two, so scaling by it adds no rounding in floating
  // point.
  Enter(0.03125f);
  Bind(BoxFixture(4, 4, 1), 100001);
  Bind(BoxFixture(4, 4, 1), 100003);
  CInstance* self = Inst(100001);
  const double first = Num("physics_joint_distance_create", {N(100001), N(100003), N(100), N(100), N(164), N(100), N(0)}, self);
  EXPECT_GE(first, 1);
  // Field 15 is the length, read back in pixels: 164 - 100 = 64.
  EXPECT_FLOAT_EQ(Num("physics_joint_get_value", {N(first), N(15)}), 64);
  Call("physics_joint_set_value", {N(first), N(15), N(64)});
  auto* d = static_cast<b2DistanceJoint*>(CPhysicsJoint::Find(int32_t(first))->m_pJoint);
  // The Box2D joint holds 64 after the write, not 64 / 32 = 2: a written length reaches it
  // unscaled.
  EXPECT_FLOAT_EQ(d->GetLength(), 64);
  EXPECT_FLOAT_EQ(d->GetMinLength(), 64);  // a rod: frequency 0
  Call("physics_joint_set_value", {N(first), N(18), N(4)});
  // Field 18 is the frequency. Setting it to 4 turns the rod into a spring, which shows as a
  // stiffness above 0.
  EXPECT_FLOAT_EQ(Num("physics_joint_get_value", {N(first), N(18)}), 4);
  EXPECT_GT(d->GetStiffness(), 0);
  // Field 7 does not belong to a distance joint, and such a field reads as 0.
  EXPECT_EQ(Num("physics_joint_get_value", {N(first), N(7)}), 0);

  const double weld = Num("physics_joint_weld_create", {N(100001), N(100003), N(0), N(0), N(90), N(0), N(0), N(0)}, self);
  // The 90 degrees come back in radians and with the sign turned, since game angles run
  // anticlockwise on a screen whose y axis points down.
  EXPECT_FLOAT_EQ(Num("physics_joint_get_value", {N(weld), N(8)}), -1.5707964f);
  EXPECT_EQ(weld, first + 1);

  const double rev = Num("physics_joint_revolute_create",
                         {N(100001), N(100003), N(100), N(100), N(-10), N(30), N(1), N(0), N(0), N(0), N(0)}, self);
  // Moves the lower limit to 50, above the upper one of 30. Both must read back as written, while
  // the Box2D joint gets them in ascending order, which it requires.
  Call("physics_joint_set_value", {N(rev), N(19), N(50)});
  EXPECT_NEAR(Num("physics_joint_get_value", {N(rev), N(19)}), 50, 1e-4);
  EXPECT_NEAR(Num("physics_joint_get_value", {N(rev), N(20)}), 30, 1e-4);
  auto* rj = static_cast<b2RevoluteJoint*>(CPhysicsJoint::Find(int32_t(rev))->m_pJoint);
  EXPECT_LE(rj->GetLowerLimit(), rj->GetUpperLimit());  // ordered for Box2D

  const double rope = Num("physics_joint_rope_create",
                          {N(100001), N(100003), N(100), N(100), N(300), N(100), N(100), N(0)}, self);
  EXPECT_FLOAT_EQ(Num("physics_joint_get_value", {N(rope), N(22)}), 100);
  // Length is a field of distance joints; a rope has only its maximum, field 22.
  EXPECT_EQ(Num("physics_joint_get_value", {N(rope), N(15)}), 0);
  // Box2D gears couple only revolute and prismatic joints, so the rope is refused with -1, and the
  // call below with two revolute ends succeeds.
  EXPECT_EQ(Num("physics_joint_gear_create", {N(100001), N(100003), N(rev), N(rope), N(1)}, self), -1);
  const double gear = Num("physics_joint_gear_create", {N(100001), N(100003), N(rev), N(rev), N(1)}, self);
  EXPECT_GT(gear, rope);

  // Destroying an instance's body takes its joints (a gear before the joint it couples).
  Physics_DestroyObject(Inst(100003));
  // Each of these joints has 100003 at one end, so none may still be found by its id.
  for (double id : {first, weld, rev, rope, gear}) EXPECT_EQ(CPhysicsJoint::Find(int32_t(id)), nullptr) << id;
}

TEST_F(PhysicsWorld, BadInputIsReportedOnlyAfterPhysicsDebugAndAnsweredSafely) {
  Enter();
  Bind(BoxFixture(4, 4, 1), 100001);
  Bind(BoxFixture(4, 4, 1), 100003);
  CInstance* self = Inst(100001);
  // Silent until physics_debug(true): the outcome alone.
  EXPECT_EQ(Num("physics_joint_distance_create", {N(100001), N(100001), N(0), N(0), N(1), N(1), N(0)}, self), -1);
  EXPECT_EQ(Raised(), "");
  // From here on a failed Box2D condition is raised as an error carrying the text of that
  // condition.
  Call("physics_debug", {N(1)});
  struct Case {
    const char* name;
    std::vector<double> args;
    const char* report;
  } cases[] = {
      {"physics_joint_distance_create", {100001, 100001, 0, 0, 1, 1, 0}, "def->bodyA != def->bodyB"},
      {"physics_joint_pulley_create", {100001, 100003, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "def->ratio != 0.0f"},
      {"physics_particle_delete", {5}, "index<m_count && index>=0"},
      {"physics_mass_properties", {1, 100, 0, 0.5}, "m_I > 0.0f"},
      {"physics_raycast", {0, 0, 500, 0, 100001, 0, std::nan("")}, "0.0f <= lower && lower <= input.maxFraction"},
  };
  // One body at both ends breaks the first condition, a ratio of 0 the second, and no particle 5
  // exists for the third. An inertia of 0.5 is less than mass times squared distance to the
  // centre, leaving a negative rest. Comparisons with NaN are false, so the ray's range check
  // fails as well.
  for (const Case& c : cases) {
    std::vector<RValue> args;
    for (double a : c.args) args.push_back(N(a));
    Call(c.name, args, self);
    EXPECT_EQ(Raised(), c.report) << c.name;
  }
  // Captured, the built-ins go on with the safe answer.
  g_VMErrorCapture = 1;
  EXPECT_EQ(Num("physics_joint_pulley_create", {N(100001), N(100003), N(0), N(0), N(0), N(0), N(0), N(0), N(0), N(0), N(0), N(0)}, self), -1);
  Call("physics_mass_properties", {N(1), N(100), N(0), N(0.5)}, self);
  const b2Body* heavy = Body(100001)->m_pBody;
  // Box2D answers the inertia about the body's origin; taking off mass times squared distance
  // leaves the part about the centre, which the fallback sets to 0.
  EXPECT_NEAR(heavy->GetInertia() - heavy->GetMass() * b2Dot(heavy->GetLocalCenter(), heavy->GetLocalCenter()), 0, 1e-3);
  const double negative = BoxFixture(4, 4, -2);
  // A negative density is stored as 0, the value that makes a body static when it is the first one
  // bound.
  EXPECT_EQ(CPhysicsFixture::Find(int32_t(negative))->m_Density, 0);
  // Collinear points pass the convexity test; their hull is no polygon: a box of one metre.
  const double line = Num("physics_fixture_create");
  Call("physics_fixture_set_polygon_shape", {N(line)});
  for (double x : {0.0, 10.0, 20.0}) Call("physics_fixture_add_point", {N(line), N(x), N(0)});
  // 100003 already holds fixture 0, so the replacement box takes id 1.
  EXPECT_EQ(Bind(int32_t(line), 100003), 1);
  const b2Fixture* last = Body(100003)->First(1);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(static_cast<const b2PolygonShape*>(last->GetShape())->m_count, 4);
  const double chain = Num("physics_fixture_create");
  Call("physics_fixture_set_chain_shape", {N(chain), N(1)});
  Call("physics_fixture_add_point", {N(chain), N(0), N(0)});
  Call("physics_fixture_add_point", {N(chain), N(10), N(0)});
  EXPECT_EQ(Bind(int32_t(chain), 100003), -1);  // a loop needs three points
  // A small circle far off the body origin: Box2D's summed inertia about the centre rounds to 0.
  CPhysicsFixture* far = CPhysicsFixture::Create();
  far->SetCircleShape(0.0001f);
  far->SetDensity(1);
  World()->BindFixture(far, Inst(100002), false, 100000, 0);
  EXPECT_GE(Body(100002)->m_pBody->GetInertia(), 0);
  // Stepping the world shows that it can go on simulating with a body whose inertia rounds away.
  for (int k = 0; k < 3; ++k) Frame();
  // These flags are global; left set, they would make later tests capture errors instead of
  // raising them.
  g_VMErrorCapture = 0;
  g_VMErrorOccurred = 0;
}

TEST_F(PhysicsWorld, RaycastAnswersTheNearerHitOrAllOfThemAsStructs) {
  Enter();
  Bind(BoxFixture(10, 10, 0), 100001);  // at x 100
  Bind(BoxFixture(10, 10, 0), 100004);  // at x 400
  RValue one = Call("physics_raycast", {N(0), N(100), N(500), N(100), N(0)});
  ASSERT_EQ(RValue_Kind(&one), VALUE_ARRAY);
  // Without the flag for all hits the answer is still an array, holding just the nearer box.
  ASSERT_EQ(ArrayRef_Length(one.pArray), 1);
  CObjectBase* hit = one.pArray->m_Items[0].pObj;
  // The box reaches 10 to each side of x 100, so the ray enters at 90, which is 90 / 500 = 0.18 of
  // its length.
  EXPECT_NEAR(hit->FindMember("hitpointX")->val, 90, 1e-3);
  EXPECT_NEAR(hit->FindMember("normalX")->val, -1, 1e-4);
  EXPECT_NEAR(hit->FindMember("fraction")->val, 0.18, 1e-4);
  EXPECT_EQ(RValue_ToInt32(hit->FindMember("instance")), 100001);
  RValue all = Call("physics_raycast", {N(0), N(100), N(500), N(100), N(0), N(1)});
  ASSERT_EQ(RValue_Kind(&all), VALUE_ARRAY);
  EXPECT_EQ(ArrayRef_Length(all.pArray), 2);
  RValue none = Call("physics_raycast", {N(0), N(500), N(500), N(500), N(0)});
  // A miss answers undefined and not an empty array, so callers must test the kind before taking a
  // length.
  EXPECT_EQ(RValue_Kind(&none), VALUE_UNDEFINED);
  // The last argument limits the ray to a tenth of its length, x 50, short of the box at 90. The
  // undefined before it leaves the flag for all hits at its default.
  RValue half = Call("physics_raycast", {N(0), N(100), N(500), N(100), N(0), U(), N(0.1)});
  EXPECT_EQ(RValue_Kind(&half), VALUE_UNDEFINED);
}

TEST_F(PhysicsWorld, TestOverlapUsesTheGivenPlaceAgainstTheOthersBody) {
  Enter();
  Bind(BoxFixture(10, 10, 0), 100001);
  Bind(BoxFixture(10, 10, 0), 100004);
  CInstance* self = Inst(100001);
  // At x 395 the two boxes, each 10 to either side, are 5 apart at their centres and overlap; at
  // 200 they are far apart. The caller's body itself stays at 100.
  EXPECT_EQ(Num("physics_test_overlap", {N(395), N(100), N(0), N(100004)}, self), 1);
  EXPECT_EQ(Num("physics_test_overlap", {N(200), N(100), N(0), N(100004)}, self), 0);
  // -1 stands for the calling instance, so its shape is tested against its own body, which really
  // is at 100, 100.
  EXPECT_EQ(Num("physics_test_overlap", {N(100), N(100), N(0), N(-1)}, self), 1);
}

}  // namespace
