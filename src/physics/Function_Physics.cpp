// The physics_* built-ins: each reads and checks its arguments, calls the world, the fixture
// table, a body or a joint, and writes the result. The particle family is in
// Function_PhysicsParticles.cpp; this unit registers all of them in one order.
#include <cmath>
#include <cstdio>

#include "builtins/BuiltinResult.h"
#include "foundation/system/GameSpeed.h"
#include "foundation/values/ArrayRef.h"
#include "foundation/values/ObjectBase.h"
#include "instance/Instance.h"
#include "instance/InstanceIterator.h"
#include "instance/ObjectType.h"
#include "physics/Physics.h"
#include "physics/PhysicsFunctions.h"
#include "room/Room.h"
#include "vm/Code_Function.h"
#include "vm/VM_Args.h"
#include "vm/VM_Error.h"

namespace physics_builtins {

// Resets r to undefined before storing the number, so a built-in may write r more than once: first
// a default such as -1, then the real result over it.
void Real(RValue& r, double v) {
  RValue_SetUndefined(&r);
  builtins::Real(r, v);
}

// One set flag out of the three is enough to skip the instance. The binding, overlap and fixture
// removal loops use this test; F_Raycast has its own shorter one, which leaves out the deactivated
// flag.
bool NotLive(const CObjectBase* o) {
  const auto* i = static_cast<const CInstance*>(o);
  return (i->m_InstanceFlags & (IFLAG_MARKED | IFLAG_DEACTIVATED | IFLAG_DESTROY_PENDING)) != 0;
}

}  // namespace physics_builtins

using namespace physics_builtins;

namespace {

// Shared by WorldOrRaise as its default text and by JointBodies, so a missing world reads the same
// from both.
constexpr const char* kNoWorld = "The current room does not have a physics world representation";

// Gives null after raising the error, so each caller has to test the result before using it. The
// message goes through "%s", which keeps a percent sign in it from being read as a format.
CPhysicsWorld* WorldOrRaise(const char* message = kNoWorld) {
  CPhysicsWorld* w = Physics_CurrentWorld();
  if (!w) RaiseError("%s", message);
  return w;
}
// Expects the fixture id in argument 0, which is why the fixture setters read their own values
// from argument 1 on. An unknown id raises the error and gives null.
CPhysicsFixture* FixtureOrRaise(RValue* args) {
  CPhysicsFixture* f = CPhysicsFixture::Find(QZGI32(args, 0));
  if (!f) RaiseError("The physics fixture does not exist");
  return f;
}
// Checks the physics object and also its m_pBody, so a non-null result can go straight to the body
// operations. A null self ends in the same error as an instance without physics.
CPhysicsObject* BodyOrRaise(CInstance* self) {
  auto* o = self ? static_cast<CPhysicsObject*>(self->m_pPhysicsObject) : nullptr;
  if (!o || !o->m_pBody) {
    RaiseError("The instance does not have an associated physics representation");
    return nullptr;
  }
  return o;
}
// Joint counterpart of FixtureOrRaise: the joint id is argument 0, and null comes back after the
// error.
CPhysicsJoint* JointOrRaise(RValue* args) {
  CPhysicsJoint* j = CPhysicsJoint::Find(QZGI32(args, 0));
  if (!j) RaiseError("A joint does not exist");
  return j;
}

// ---- World ----

void F_WorldCreate(RValue&, CInstance*, CInstance*, int, RValue* args) {
  if (!Run_Room) {
    RaiseError("No room is available to create a physics world for");
    return;
  }
  const float scale = QZGF(args, 0);
  // The update speed starts out as the game's frame rate, cut to a whole number;
  // physics_world_update_speed can replace it later.
  const int32_t speed = Physics_Truncate(float(g_GameSpeed.GetFPS()));
  // A room that already has a world keeps it. Only scale and update speed are replaced, so a
  // second call does not allocate another world or touch what the first one holds. Sizes that were
  // scaled earlier are not converted again here.
  if (auto* w = static_cast<CPhysicsWorld*>(Run_Room->physicsWorld)) {
    w->m_Scale = scale;
    w->m_UpdateSpeed = speed;
    return;
  }
  Run_Room->physicsWorld = new CPhysicsWorld(speed, scale);
}

// Tells two failures apart: no room at all, and a room without a world. The gravity, update speed
// and iteration setters go through here, while the other built-ins ask WorldOrRaise directly.
CPhysicsWorld* RoomWorld() {
  if (!Run_Room) {
    RaiseError("No room is available to create a physics world for");
    return nullptr;
  }
  return WorldOrRaise();
}

void F_WorldGravity(RValue&, CInstance*, CInstance*, int, RValue* args) {
  // Both components are passed as given. They are not multiplied by m_Scale here, unlike the shape
  // sizes and points further down.
  if (CPhysicsWorld* w = RoomWorld()) w->SetGravity(QZGF(args, 0), QZGF(args, 1));
}
void F_WorldUpdateSpeed(RValue&, CInstance*, CInstance*, int, RValue* args) {
  if (CPhysicsWorld* w = RoomWorld()) w->m_UpdateSpeed = QZGI32(args, 0);
}
void F_WorldUpdateIterations(RValue&, CInstance*, CInstance*, int, RValue* args) {
  if (CPhysicsWorld* w = RoomWorld()) w->m_Iterations = QZGI32(args, 0);
}
void F_WorldDrawDebug(RValue&, CInstance*, CInstance*, int, RValue* args) {
  if (CPhysicsWorld* w = WorldOrRaise()) w->DrawDebug(QZGU32(args, 0));
}
void F_PauseEnable(RValue&, CInstance*, CInstance*, int, RValue* args) {
  if (CPhysicsWorld* w =
          WorldOrRaise("physics_pause_enable() The current room does not have a physics world representation"))
    w->m_Paused = QZGB(args, 0);
}

// ---- Fixture definitions ----

void F_FixtureCreate(RValue& r, CInstance*, CInstance*, int, RValue*) { Real(r, CPhysicsFixture::Create()->m_ID); }

// Turns a small setter into a handler with the signature Function_Add takes. The fixture is looked
// up first, so Set runs only with a fixture that exists. Set is a template argument because a
// plain handler has no place to carry a function pointer.
template <void (*Set)(CPhysicsFixture*, RValue*)>
void F_FixtureSet(RValue&, CInstance*, CInstance*, int, RValue* args) {
  if (CPhysicsFixture* f = FixtureOrRaise(args)) Set(f, args);
}
// Works in one direction: the built-in takes just the fixture id, and no setter in this unit puts
// the flag back to false.
void SetKinematic(CPhysicsFixture* f, RValue*) { f->m_Kinematic = true; }
void SetAwake(CPhysicsFixture* f, RValue* a) { f->m_Awake = QZGB(a, 1); }
void SetDensity(CPhysicsFixture* f, RValue* a) { f->SetDensity(QZGF(a, 1)); }
void SetRestitution(CPhysicsFixture* f, RValue* a) { f->m_Restitution = QZGF(a, 1); }
// Negative friction is stored as 0, so -0.5 becomes 0. F_Set applies the same rule to fixtures
// already on a body; density and restitution are not limited in this unit.
void SetFriction(CPhysicsFixture* f, RValue* a) {
  const float v = QZGF(a, 1);
  f->m_Friction = v < 0 ? 0 : v;
}
// The group is kept in 16 bits, so only values from -32768 to 32767 come through the cast
// unchanged.
void SetGroup(CPhysicsFixture* f, RValue* a) { f->m_Group = int16_t(QZGI32(a, 1)); }
void SetSensor(CPhysicsFixture* f, RValue* a) { f->m_Sensor = QZGB(a, 1); }
void SetLinearDamping(CPhysicsFixture* f, RValue* a) { f->m_LinearDamping = QZGF(a, 1); }
void SetAngularDamping(CPhysicsFixture* f, RValue* a) { f->m_AngularDamping = QZGF(a, 1); }
// Only selects the shape. The corner points follow one by one through physics_fixture_add_point.
void SetPolygon(CPhysicsFixture* f, RValue*) { f->SetPolygonShape(); }
void SetChain(CPhysicsFixture* f, RValue* a) { f->SetChainShape(QZGB(a, 1)); }

// The fixture is checked before the world, so a bad id is the error reported when both are
// missing. The size is converted to world units here: with m_Scale 0.1, 32 is stored as 3.2. A
// world must therefore exist before a shape with a size is defined.
void F_FixtureCircle(RValue&, CInstance*, CInstance*, int, RValue* args) {
  CPhysicsFixture* f = FixtureOrRaise(args);
  if (!f) return;
  if (CPhysicsWorld* w = WorldOrRaise()) f->SetCircleShape(QZGF(args, 1) * w->m_Scale);
}
void F_FixtureBox(RValue&, CInstance*, CInstance*, int, RValue* args) {
  CPhysicsFixture* f = FixtureOrRaise(args);
  if (!f) return;
  if (CPhysicsWorld* w = WorldOrRaise()) f->SetBoxShape(QZGF(args, 1) * w->m_Scale, QZGF(args, 2) * w->m_Scale);
}
void F_FixtureEdge(RValue&, CInstance*, CInstance*, int, RValue* args) {
  CPhysicsFixture* f = FixtureOrRaise(args);
  if (!f) return;
  CPhysicsWorld* w = WorldOrRaise();
  if (!w) return;
  // One scale serves all four coordinates, so both end points of the edge land in the same world
  // units.
  const float s = w->m_Scale;
  f->SetEdgeShape(QZGF(args, 1) * s, QZGF(args, 2) * s, QZGF(args, 3) * s, QZGF(args, 4) * s);
}
void F_FixtureAddPoint(RValue&, CInstance*, CInstance*, int, RValue* args) {
  CPhysicsFixture* f = FixtureOrRaise(args);
  if (!f) return;
  CPhysicsWorld* w = WorldOrRaise();
  if (!w) return;
  // The point is scaled before it is handed over, so the fixture judges and stores world units.
  // AddPoint only answers yes or no, which is why a single message lists all the conditions a
  // point can break.
  if (!f->AddPoint(QZGF(args, 1) * w->m_Scale, QZGF(args, 2) * w->m_Scale))
    RaiseError("The fixture must be a polygon shape, convex, ordered clockwise and have no more than 8 points");
}

// Shared body of both bind built-ins. The result is set to -1 first, so a failed lookup, a missing
// world or a target without live instances all leave -1.
void BindToTarget(RValue& r, CInstance* self, CInstance* other, RValue* args, bool ext) {
  Real(r, -1);
  CPhysicsFixture* f = FixtureOrRaise(args);
  if (!f) return;
  CPhysicsWorld* w = Physics_CurrentWorld();
  if (!w) {
    RaiseError("Cannot bind a fixture if no physics world exists for the current room");
    return;
  }
  const int32_t target = QZGI32(args, 1);
  // The plain bind is registered with two arguments, so arguments 2 and 3 may be read only when
  // ext is true. Otherwise the offset is 0, 0. The offsets are not scaled here.
  const float ox = ext ? QZGF(args, 2) : 0, oy = ext ? QZGF(args, 3) : 0;
  int32_t id = -1;
  CInstanceIterator it;
  it.Begin(target, self, other, false);
  while (CObjectBase* o = it.Current()) {
    // Every live instance of the target gets its own binding, but only one id can be returned. If
    // three instances give 4, 5 and 6, the script receives 6.
    if (!NotLive(o)) id = w->BindFixture(f, static_cast<CInstance*>(o), false, ox, oy);
    it.Next();
  }
  Real(r, id);
}
void F_FixtureBind(RValue& r, CInstance* self, CInstance* other, int, RValue* args) {
  BindToTarget(r, self, other, args, false);
}
void F_FixtureBindExt(RValue& r, CInstance* self, CInstance* other, int, RValue* args) {
  BindToTarget(r, self, other, args, true);
}
// Hands the id straight on without FixtureOrRaise, so this handler itself raises nothing for an id
// that is not found.
void F_FixtureDelete(RValue&, CInstance*, CInstance*, int, RValue* args) { CPhysicsFixture::Delete(QZGI32(args, 0)); }

// ---- Bodies ----

// P, then W, then the body operation with the four floats (the first two scaled).
template <void (CPhysicsObject::*Op)(float, float, float, float)>
void F_Apply4(RValue&, CInstance* self, CInstance*, int, RValue* args) {
  CPhysicsObject* o = BodyOrRaise(self);
  if (!o) return;
  // The world is needed for its scale: with m_Scale 0.1, a first pair of 100, 50 is passed as 10,
  // 5, while the second pair goes through unchanged.
  CPhysicsWorld* w = WorldOrRaise();
  if (!w) return;
  (o->*Op)(QZGF(args, 0) * w->m_Scale, QZGF(args, 1) * w->m_Scale, QZGF(args, 2), QZGF(args, 3));
}
void F_ApplyAngularImpulse(RValue&, CInstance* self, CInstance*, int, RValue* args) {
  CPhysicsObject* o = BodyOrRaise(self);
  // The world is only tested for, since the impulse is not scaled. The body is checked first, so
  // its error comes before the one for a missing world.
  if (o && WorldOrRaise()) o->ApplyAngularImpulse(QZGF(args, 0));
}
void F_ApplyTorque(RValue&, CInstance* self, CInstance*, int, RValue* args) {
  if (CPhysicsObject* o = BodyOrRaise(self)) o->ApplyTorque(QZGF(args, 0));
}
void F_MassProperties(RValue&, CInstance* self, CInstance*, int, RValue* args) {
  CPhysicsObject* o = BodyOrRaise(self);
  if (!o) return;
  CPhysicsWorld* w = WorldOrRaise();
  if (!w) return;
  // Only the two middle values are positions and take the scale. The first and last are passed as
  // given.
  o->SetMassData(QZGF(args, 0), QZGF(args, 1) * w->m_Scale, QZGF(args, 2) * w->m_Scale, QZGF(args, 3));
}
void F_DrawDebug(RValue&, CInstance* self, CInstance*, int, RValue*) {
  CPhysicsWorld* w = WorldOrRaise();
  if (!w) return;
  // Drawing needs the way back from world units, hence the inverse: a scale of 0.1 gives a factor
  // of 10. An instance without a physics object draws nothing and raises no error, which is why
  // BodyOrRaise is not used.
  if (auto* o = self ? static_cast<CPhysicsObject*>(self->m_pPhysicsObject) : nullptr) o->DrawDebug(1.0f / w->m_Scale);
}
void F_TestOverlap(RValue& r, CInstance* self, CInstance* other, int, RValue* args) {
  // Set before any check, so each early return and a search without a hit answer 0.
  Real(r, 0);
  if (!BodyOrRaise(self)) return;
  int32_t target = QZGI32(args, 3);
  // Replaces -1 with the caller's own id before the iterator sees it. Reading self is allowed here
  // because BodyOrRaise has already turned away a null self.
  if (target == -1) target = self->m_ID;
  CPhysicsWorld* w = WorldOrRaise();
  if (!w) return;
  const float s = w->m_Scale;
  // The position is scaled to world units and the angle goes from degrees to radians, so 90
  // becomes about 1.571. This is a trial position for self, given by the script rather than read
  // from the instance.
  const float x = QZGF(args, 0) * s, y = QZGF(args, 1) * s, a = QZGF(args, 2) * kPhysicsPi / 180.0f;
  CInstanceIterator it;
  it.Begin(target, self, other, false);
  while (CObjectBase* o = it.Current()) {
    // One overlap is enough, so the loop stops at the first instance that reports it.
    if (!NotLive(o) && w->TestOverlap(self, static_cast<CInstance*>(o), x, y, a)) {
      Real(r, 1);
      return;
    }
    it.Next();
  }
}
// Removes the fixture id from each live instance of the target. The result stays -1 if none of
// them has a physics object.
void F_RemoveFixture(RValue& r, CInstance* self, CInstance* other, int, RValue* args) {
  Real(r, -1);
  if (!Physics_CurrentWorld()) {
    RaiseError("Cannot bind a fixture if no physics world exists for the current room");
    return;
  }
  const int32_t target = QZGI32(args, 0), id = QZGI32(args, 1);
  CInstanceIterator it;
  it.Begin(target, self, other, false);
  while (CObjectBase* o = it.Current()) {
    auto* i = static_cast<CInstance*>(o);
    // Instances without physics are passed over and leave the result alone. Each other one writes
    // 1 or 0, so the last one visited decides what the script sees.
    if (!NotLive(o) && i->m_pPhysicsObject)
      Real(r, static_cast<CPhysicsObject*>(i->m_pPhysicsObject)->RemoveFixture(id) ? 1 : 0);
    it.Next();
  }
}
// One handler body for the friction, density and restitution getters, picked at registration by
// member pointer. Argument 0 is passed to the getter as an integer.
template <float (CPhysicsObject::*Get)(int32_t) const>
void F_Get(RValue& r, CInstance* self, CInstance*, int, RValue* args) {
  CPhysicsObject* o = BodyOrRaise(self);
  if (!o) return;
  Real(r, -1);
  Real(r, (o->*Get)(QZGI32(args, 0)));
}
// Counterpart of F_Get for writing. Registration passes true for kClampAtZero only with friction,
// so the other two properties keep negative values.
template <void (CPhysicsObject::*Set)(int32_t, float), bool kClampAtZero>
void F_Set(RValue& r, CInstance* self, CInstance*, int, RValue* args) {
  CPhysicsObject* o = BodyOrRaise(self);
  if (!o) return;
  Real(r, 0);
  float v = QZGF(args, 1);
  // For friction, -2 becomes 0 before the setter is called.
  if (kClampAtZero && v < 0) v = 0;
  (o->*Set)(QZGI32(args, 0), v);
}

// ---- Joints ----

CInstance* ResolveInstance(int32_t v, CInstance* self, CInstance* other) {
  // The two special values come first, because they would otherwise fall through to the object
  // lookup below. The result is null if the call has no such instance.
  if (v == -1) return self;
  if (v == -2) return other;
  // Splits the number range: 100000 and up are instance ids, while 99999 and below are object type
  // indexes.
  if (v > 99999) return Instance_Find(v);
  const CObjectType* o = Object_Get(v);
  // A joint needs a single instance, so an object type stands for the first entry in its list,
  // which also holds instances of child types. An unknown type or an empty list gives null.
  return o && o->m_InstancesWithChildren.head ? o->m_InstancesWithChildren.head->instance : nullptr;
}

// Steps 1 to 4 of every joint creation: the two bodies, or false after the error.
bool JointBodies(RValue& r, CInstance* self, CInstance* other, RValue* args, const char* name, CPhysicsObject** a,
                 CPhysicsObject** b) {
  // The default result for every joint built-in. Any failure from here on leaves the script with
  // -1 instead of a joint id.
  Real(r, -1);
  // Instances are resolved in argument order, so if both are missing the error names the first.
  CInstance* i1 = ResolveInstance(QZGI32(args, 0), self, other);
  if (!i1) {
    RaiseError("Unable to find instance: %d", QZGI32(args, 0));
    return false;
  }
  CInstance* i2 = ResolveInstance(QZGI32(args, 1), self, other);
  if (!i2) {
    RaiseError("Unable to find instance: %d", QZGI32(args, 1));
    return false;
  }
  *a = static_cast<CPhysicsObject*>(i1->m_pPhysicsObject);
  *b = static_cast<CPhysicsObject*>(i2->m_pPhysicsObject);
  // Both the physics object and its body must be there, since the create calls that follow get
  // these pointers without another check.
  if (!*a || !*b || !(*a)->m_pBody || !(*b)->m_pBody) {
    // Without a world no instance can be expected to have a body, so the missing world is reported
    // as the cause instead of the instance.
    if (Physics_CurrentWorld()) RaiseError("%s: An instance does not have an associated physics representation", name);
    else RaiseError("%s", kNoWorld);
    return false;
  }
  // Only after true are both pointers set and usable. A failed instance lookup returns before they
  // are written, so callers must not read them after false.
  return true;
}

// Pattern for the joint built-ins below: JointBodies, then the world, then the arguments, then the
// new joint's id over the -1. The anchor coordinates are not scaled here, unlike the fixture
// shapes.
void F_JointDistance(RValue& r, CInstance* self, CInstance* other, int, RValue* args) {
  CPhysicsObject *a, *b;
  if (!JointBodies(r, self, other, args, "physics_joint_distance_create", &a, &b)) return;
  CPhysicsWorld* w = WorldOrRaise();
  if (!w) return;
  const float x1 = QZGF(args, 2), y1 = QZGF(args, 3), x2 = QZGF(args, 4), y2 = QZGF(args, 5);
  Real(r, w->CreateDistanceJoint(a, b, QZGB(args, 6), x1, y1, x2, y2));
}
void F_JointRope(RValue& r, CInstance* self, CInstance* other, int, RValue* args) {
  CPhysicsObject *a, *b;
  if (!JointBodies(r, self, other, args, "physics_rope_distance_create", &a, &b)) return;
  CPhysicsWorld* w = WorldOrRaise();
  if (!w) return;
  // The rope has one more number than the distance joint, which moves the flag from argument 6 to
  // argument 7.
  const float x1 = QZGF(args, 2), y1 = QZGF(args, 3), x2 = QZGF(args, 4), y2 = QZGF(args, 5), m = QZGF(args, 6);
  Real(r, w->CreateRopeJoint(a, b, QZGB(args, 7), x1, y1, x2, y2, m));
}
void F_JointRevolute(RValue& r, CInstance* self, CInstance* other, int, RValue* args) {
  CPhysicsObject *a, *b;
  if (!JointBodies(r, self, other, args, "physics_joint_revolute_create", &a, &b)) return;
  CPhysicsWorld* w = WorldOrRaise();
  if (!w) return;
  const float x = QZGF(args, 2), y = QZGF(args, 3);
  // Scripts give the limits in degrees and the joint takes radians: 45 becomes about 0.785.
  const float lower = QZGF(args, 4) * kPhysicsPi / 180.0f, upper = QZGF(args, 5) * kPhysicsPi / 180.0f;
  const bool limit = QZGB(args, 6);
  const float torque = QZGF(args, 7), speed = QZGF(args, 8);
  const bool motor = QZGB(args, 9), collide = QZGB(args, 10);
  // The call takes its flags first, in another order than the script does. Bools and floats
  // convert to each other silently, so two swapped arguments would still compile.
  Real(r, w->CreateRevoluteJoint(a, b, limit, motor, collide, x, y, lower, upper, torque, speed));
}
void F_JointPrismatic(RValue& r, CInstance* self, CInstance* other, int, RValue* args) {
  CPhysicsObject *a, *b;
  if (!JointBodies(r, self, other, args, "physics_joint_prismatic_create", &a, &b)) return;
  CPhysicsWorld* w = WorldOrRaise();
  if (!w) return;
  const float x = QZGF(args, 2), y = QZGF(args, 3), ax = QZGF(args, 4), ay = QZGF(args, 5);
  // These limits lie along an axis, so they skip the degree conversion that the revolute joint
  // needs.
  const float lower = QZGF(args, 6), upper = QZGF(args, 7);
  const bool limit = QZGB(args, 8);
  const float force = QZGF(args, 9), speed = QZGF(args, 10);
  const bool motor = QZGB(args, 11), collide = QZGB(args, 12);
  Real(r, w->CreatePrismaticJoint(a, b, limit, motor, collide, x, y, ax, ay, lower, upper, force, speed));
}
void F_JointPulley(RValue& r, CInstance* self, CInstance* other, int, RValue* args) {
  CPhysicsObject *a, *b;
  if (!JointBodies(r, self, other, args, "physics_joint_pulley_create", &a, &b)) return;
  CPhysicsWorld* w = WorldOrRaise();
  if (!w) return;
  float v[9];
  // Arguments 0 and 1 are the instances, so the nine numbers sit in arguments 2 to 10 and the flag
  // in 11. That makes the 12 arguments registered for this built-in.
  for (int k = 0; k < 9; ++k) v[k] = QZGF(args, 2 + k);
  Real(r, w->CreatePulleyJoint(a, b, QZGB(args, 11), v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]));
}
void F_JointWheel(RValue& r, CInstance* self, CInstance* other, int, RValue* args) {
  CPhysicsObject *a, *b;
  if (!JointBodies(r, self, other, args, "physics_joint_wheel_create", &a, &b)) return;
  CPhysicsWorld* w = WorldOrRaise();
  if (!w) return;
  const float x = QZGF(args, 2), y = QZGF(args, 3), ax = QZGF(args, 4), ay = QZGF(args, 5);
  const bool motor = QZGB(args, 6);
  const float torque = QZGF(args, 7), speed = QZGF(args, 8), freq = QZGF(args, 9), damp = QZGF(args, 10);
  // The motor flag is read from argument 6, in the middle of the numbers, and the other flag from
  // argument 11 at the end; both go to the front of the call.
  Real(r, w->CreateWheelJoint(a, b, motor, QZGB(args, 11), x, y, ax, ay, torque, speed, freq, damp));
}
void F_JointGear(RValue& r, CInstance* self, CInstance* other, int, RValue* args) {
  CPhysicsObject *a, *b;
  if (!JointBodies(r, self, other, args, "physics_joint_gear_create", &a, &b)) return;
  // A gear couples two existing joints, so these must be created first and their ids passed in.
  // Both are looked up before the test, and one missing joint is enough to stop with -1 as the
  // result.
  CPhysicsJoint* j1 = CPhysicsJoint::Find(QZGI32(args, 2));
  CPhysicsJoint* j2 = CPhysicsJoint::Find(QZGI32(args, 3));
  if (!j1 || !j2) {
    RaiseError("A joint does not exist");
    return;
  }
  CPhysicsWorld* w = WorldOrRaise();
  if (!w) return;
  Real(r, w->CreateGearJoint(a, b, j1, j2, QZGF(args, 4)));
}
void F_JointWeld(RValue& r, CInstance* self, CInstance* other, int, RValue* args) {
  CPhysicsObject *a, *b;
  if (!JointBodies(r, self, other, args, "physics_joint_weld_create", &a, &b)) return;
  CPhysicsWorld* w = WorldOrRaise();
  if (!w) return;
  const float x = QZGF(args, 2), y = QZGF(args, 3), angle = QZGF(args, 4), freq = QZGF(args, 5), damp = QZGF(args, 6);
  Real(r, w->CreateWeldJoint(a, b, QZGB(args, 7), x, y, angle, freq, damp));
}
void F_JointFriction(RValue& r, CInstance* self, CInstance* other, int, RValue* args) {
  CPhysicsObject *a, *b;
  if (!JointBodies(r, self, other, args, "physics_joint_friction_create", &a, &b)) return;
  CPhysicsWorld* w = WorldOrRaise();
  if (!w) return;
  const float x = QZGF(args, 2), y = QZGF(args, 3), force = QZGF(args, 4), torque = QZGF(args, 5);
  Real(r, w->CreateFrictionJoint(a, b, QZGB(args, 6), x, y, force, torque));
}
void F_JointEnableMotor(RValue&, CInstance*, CInstance*, int, RValue* args) {
  if (CPhysicsJoint* j = JointOrRaise(args)) j->EnableMotor(QZGB(args, 1));
}
void F_JointGetValue(RValue& r, CInstance*, CInstance*, int, RValue* args) {
  // With an unknown joint r is not written here. Argument 1 selects which value to read, and
  // F_JointSetValue takes its selector from the same place.
  if (CPhysicsJoint* j = JointOrRaise(args)) Real(r, j->GetValue(QZGI32(args, 1)));
}
void F_JointSetValue(RValue&, CInstance*, CInstance*, int, RValue* args) {
  if (CPhysicsJoint* j = JointOrRaise(args)) j->SetValue(QZGI32(args, 1), QZGF(args, 2));
}
void F_JointDelete(RValue&, CInstance*, CInstance*, int, RValue* args) {
  // The world does the deleting and is given the bare id. JointOrRaise is not used, so what
  // happens with an unknown id is up to DestroyJoint.
  if (CPhysicsWorld* w = WorldOrRaise()) w->DestroyJoint(QZGI32(args, 0));
}

// ---- Ray casts ----

void AddHit(RValue& r, int32_t id, double x1, double y1, double x2, double y2, float nx, float ny, float fraction) {
  RValue hit;
  RValue_NewStruct(&hit);
  InitStructObject(&hit, nullptr, nullptr, 0, nullptr);
  CObjectBase* s = hit.pObj;
  s->AddReal("normalX", nx, 0);
  s->AddReal("normalY", ny, 0);
  // The hit point is worked out along the ray from its fraction: from x 100 to 200 with fraction
  // 0.25 it lies at 125. The script's own end points are used, so the result is in script
  // coordinates.
  s->AddReal("hitpointX", x1 + fraction * (x2 - x1), 0);
  s->AddReal("hitpointY", y1 + fraction * (y2 - y1), 0);
  s->AddReal("fraction", fraction, 0);
  s->AddInt("instance", id, 0);
  // Appends to the result: the first hit finds no array in r and goes to index 0, and later ones
  // go to the current length.
  const int32_t at = r.kind == VALUE_ARRAY && r.pArray ? ArrayRef_Length(r.pArray) : 0;
  RValue_SetIndexed(&r, &hit, nullptr, at);
  // Has to come after RValue_SetIndexed, which still reads hit.
  RValue_Free(&hit);
}

void F_Raycast(RValue& r, CInstance* self, CInstance* other, int argc, RValue* args) {
  if (!WorldOrRaise("physics_raycast() The current room does not have a physics world representation")) return;
  // The handler checks the count itself because it accepts a varying number of arguments and reads
  // args[4] below.
  if (argc < 5) {
    RaiseError("physics_raycast() :: must have at least 5 parameters");
    return;
  }
  const double x1 = QZGR(args, 0), y1 = QZGR(args, 1), x2 = QZGR(args, 2), y2 = QZGR(args, 3);
  // Arguments 5 and 6 are optional. Passing undefined counts as leaving them out, so a script can
  // set the maximum fraction and still keep the default for the flag. The default fraction of 1.0
  // is the ray's end point.
  const bool all = argc >= 6 && args[5].kind != VALUE_UNDEFINED ? QZGB(args, 5) : false;
  const double maxFraction = argc >= 7 && args[6].kind != VALUE_UNDEFINED ? QZGR(args, 6) : 1.0;
  if (std::isnan(maxFraction)) {
    // Checked once here rather than by every instance's cast: reported, and nothing is hit.
    Physics_Report(L"0.0f <= lower && lower <= input.maxFraction");
    return;
  }
  // A single target and an array of targets become one list, so the loop below has one form. An
  // empty array means no casts. A target listed twice is cast twice, which yields two entries when
  // all hits are wanted.
  std::vector<int32_t> ids;
  if (args[4].kind == VALUE_ARRAY && args[4].pArray) {
    for (int32_t k = 0; k < ArrayRef_Length(args[4].pArray); ++k) ids.push_back(RValue_ToInt32(&args[4].pArray->m_Items[k]));
  } else {
    ids.push_back(QZGI32(args, 4));
  }
  bool found = false;
  float bestF = 0, bestX = 0, bestY = 0;
  int32_t bestId = 0;
  for (int32_t id : ids) {
    CInstanceIterator it;
    it.Begin(id, self, other, false);
    while (CObjectBase* o = it.Current()) {
      // Moves on before the filters, because each continue below would otherwise test the same
      // instance forever.
      it.Next();
      if (o->m_Kind != OBJECT_KIND_INSTANCE) continue;
      auto* i = static_cast<CInstance*>(o);
      // Deactivated instances are not excluded here, unlike in NotLive, so a ray can still hit
      // them.
      if (i->m_InstanceFlags & (IFLAG_MARKED | IFLAG_DESTROY_PENDING)) continue;
      auto* po = static_cast<CPhysicsObject*>(i->m_pPhysicsObject);
      if (!po || !po->m_pBody) continue;
      float nx, ny, f;
      if (!po->RayCast(float(x1), float(y1), float(x2), float(y2), float(maxFraction), &nx, &ny, &f)) continue;
      // With all set, hits are stored as they are found, in target and iterator order, not by
      // distance. Otherwise only the smallest fraction is kept; the strict comparison lets the
      // first of two equal hits win.
      if (all) {
        AddHit(r, i->m_ID, x1, y1, x2, y2, nx, ny, f);
      } else if (!found || f < bestF) {
        found = true, bestF = f, bestX = nx, bestY = ny, bestId = i->m_ID;
      }
    }
  }
  // The nearest hit also comes back inside an array, with one entry. If nothing was hit, r is left
  // as it was passed in, so no empty array is made.
  if (!all && found) AddHit(r, bestId, x1, y1, x2, y2, bestX, bestY, bestF);
}

void F_Debug(RValue&, CInstance*, CInstance*, int, RValue* args) { PhysicsSetAssertHook(QZGB(args, 0)); }

}  // namespace

// The number after each handler is its argument count and has to match the highest index the
// handler reads: 7 for the distance joint, which reads arguments 0 to 6.
void RegisterFunctions_Physics() {
  Function_Add("physics_world_create", F_WorldCreate, 1);
  Function_Add("physics_world_gravity", F_WorldGravity, 2);
  Function_Add("physics_world_update_speed", F_WorldUpdateSpeed, 1);
  Function_Add("physics_world_update_iterations", F_WorldUpdateIterations, 1);
  Function_Add("physics_world_draw_debug", F_WorldDrawDebug, 1);
  Function_Add("physics_pause_enable", F_PauseEnable, 1);
  Function_Add("physics_fixture_create", F_FixtureCreate, 0);
  Function_Add("physics_fixture_set_kinematic", F_FixtureSet<SetKinematic>, 1);
  Function_Add("physics_fixture_set_awake", F_FixtureSet<SetAwake>, 2);
  Function_Add("physics_fixture_set_density", F_FixtureSet<SetDensity>, 2);
  Function_Add("physics_fixture_set_restitution", F_FixtureSet<SetRestitution>, 2);
  Function_Add("physics_fixture_set_friction", F_FixtureSet<SetFriction>, 2);
  Function_Add("physics_fixture_set_collision_group", F_FixtureSet<SetGroup>, 2);
  Function_Add("physics_fixture_set_sensor", F_FixtureSet<SetSensor>, 2);
  Function_Add("physics_fixture_set_linear_damping", F_FixtureSet<SetLinearDamping>, 2);
  Function_Add("physics_fixture_set_angular_damping", F_FixtureSet<SetAngularDamping>, 2);
  Function_Add("physics_fixture_set_circle_shape", F_FixtureCircle, 2);
  Function_Add("physics_fixture_set_box_shape", F_FixtureBox, 3);
  Function_Add("physics_fixture_set_edge_shape", F_FixtureEdge, 5);
  Function_Add("physics_fixture_set_polygon_shape", F_FixtureSet<SetPolygon>, 1);
  Function_Add("physics_fixture_set_chain_shape", F_FixtureSet<SetChain>, 2);
  Function_Add("physics_fixture_add_point", F_FixtureAddPoint, 3);
  Function_Add("physics_fixture_bind", F_FixtureBind, 2);
  Function_Add("physics_fixture_bind_ext", F_FixtureBindExt, 4);
  Function_Add("physics_fixture_delete", F_FixtureDelete, 1);
  Function_Add("physics_apply_force", F_Apply4<&CPhysicsObject::ApplyForce>, 4);
  Function_Add("physics_apply_impulse", F_Apply4<&CPhysicsObject::ApplyImpulse>, 4);
  Function_Add("physics_apply_angular_impulse", F_ApplyAngularImpulse, 1);
  Function_Add("physics_apply_local_force", F_Apply4<&CPhysicsObject::ApplyLocalForce>, 4);
  Function_Add("physics_apply_local_impulse", F_Apply4<&CPhysicsObject::ApplyLocalImpulse>, 4);
  Function_Add("physics_apply_torque", F_ApplyTorque, 1);
  Function_Add("physics_mass_properties", F_MassProperties, 4);
  Function_Add("physics_draw_debug", F_DrawDebug, 0);
  Function_Add("physics_test_overlap", F_TestOverlap, 4);
  Function_Add("physics_remove_fixture", F_RemoveFixture, 2);
  Function_Add("physics_get_friction", F_Get<&CPhysicsObject::GetFriction>, 1);
  Function_Add("physics_get_density", F_Get<&CPhysicsObject::GetDensity>, 1);
  Function_Add("physics_get_restitution", F_Get<&CPhysicsObject::GetRestitution>, 1);
  Function_Add("physics_set_friction", F_Set<&CPhysicsObject::SetFriction, true>, 2);
  Function_Add("physics_set_density", F_Set<&CPhysicsObject::SetDensity, false>, 2);
  Function_Add("physics_set_restitution", F_Set<&CPhysicsObject::SetRestitution, false>, 2);
  Function_Add("physics_joint_distance_create", F_JointDistance, 7);
  Function_Add("physics_joint_rope_create", F_JointRope, 8);
  Function_Add("physics_joint_revolute_create", F_JointRevolute, 11);
  Function_Add("physics_joint_prismatic_create", F_JointPrismatic, 13);
  Function_Add("physics_joint_pulley_create", F_JointPulley, 12);
  Function_Add("physics_joint_wheel_create", F_JointWheel, 12);
  Function_Add("physics_joint_gear_create", F_JointGear, 5);
  Function_Add("physics_joint_weld_create", F_JointWeld, 8);
  Function_Add("physics_joint_friction_create", F_JointFriction, 7);
  Function_Add("physics_joint_enable_motor", F_JointEnableMotor, 2);
  Function_Add("physics_joint_get_value", F_JointGetValue, 2);
  Function_Add("physics_joint_set_value", F_JointSetValue, 3);
  Function_Add("physics_joint_delete", F_JointDelete, 1);
  // The particle family is registered at this point, between the joints and the ray cast. Moving
  // the call would change the registration order.
  RegisterFunctions_PhysicsParticles();
  // Counts only the five required arguments; F_Raycast finds the two optional ones through argc.
  Function_Add("physics_raycast", F_Raycast, 5);
  Function_Add("physics_debug", F_Debug, 1);
}
