// Joints: the id table scripts use, the nine kinds and their numbered properties.
//
// Box2D 2.4 has no rope joint and keeps springs as stiffness and damping: a rope is a distance
// joint with limits 0 and its length that keeps its own kind, and each spring keeps the frequency
// and damping ratio scripts gave it, turned into Box2D's values by b2LinearStiffness and
// b2AngularStiffness.
#include <algorithm>
#include <cfloat>
#include <memory>

#include "physics/Physics.h"
#include "physics/PhysicsInternal.h"

namespace {
// The records are owned here, on the heap, so a pointer from Find stays good while other joints
// come and go and dies only when its own entry is erased. The b2Joint inside a record belongs to
// its Box2D world, and erasing the record does not free it. All worlds share this one table, built
// on first use.
std::unordered_map<int32_t, std::unique_ptr<CPhysicsJoint>>& Table() {
  static std::unordered_map<int32_t, std::unique_ptr<CPhysicsJoint>> table(512);
  return table;
}
// Shared by all worlds and raised before use, so the first joint gets id 1 and a destroyed joint's
// id is not handed out again. Creation reports failure as -1, which the counter does not reach by
// counting up from 0.
int32_t s_JointCounter = 0;

// Box2D does not simulate sleeping bodies, so a joint added to them or a motor switched on between
// them would show no effect until something else woke them.
void Wake(b2Body* b) {
  b->SetAwake(true);  // also zeroes its sleep time
}

// A distance joint held at its length (frequency 0), or a spring about it.
void ShapeDistance(b2DistanceJoint* j, CPhysicsJoint* r) {
  // Box2D's smallest length stands in for zero or negative ones. Only the joint gets the raised
  // value; m_Length keeps what was stored, so a read gives that back.
  const float length = std::max(r->m_Length, b2_linearSlop);
  if (r->m_Frequency == 0) {
    // Box2D ignores stiffness when min = max: a rod.
    j->SetStiffness(0);
    j->SetDamping(0);
    // The upper limit is opened first because SetMinLength clamps to the current maximum. Going
    // from a rod of 1 to one of 3, SetMinLength(3) under the old maximum would stay at 1; with the
    // maximum open it becomes 3, and the next call closes the maximum down to 3.
    j->SetMaxLength(FLT_MAX);
    j->SetMinLength(length);
    j->SetMaxLength(length);
  } else {
    float k = 0, d = 0;
    // The stiffness follows from the bodies' masses at the time of the call. Two bodies of mass 2
    // act as a reduced mass of 1, so frequency 1 gives k = (2 * pi)^2, about 39.5, and ratio 0.5
    // gives d = 2 * 0.5 * 2 * pi, about 6.28.
    b2LinearStiffness(k, d, r->m_Frequency, r->m_DampingRatio, j->GetBodyA(), j->GetBodyB());
    // The limits are opened wide because with min = max the joint would stay a rod and ignore the
    // spring set below.
    j->SetMinLength(0);
    j->SetMaxLength(FLT_MAX);
    j->SetStiffness(k);
    j->SetDamping(d);
  }
  j->SetLength(length);
}

// Must run again whenever the record's frequency or ratio changes, since Box2D sees only the
// derived k and d. Frequency 0 makes both 0, which leaves the wheel without a spring along its
// axis.
void ShapeWheel(b2WheelJoint* j, const CPhysicsJoint* r) {
  float k = 0, d = 0;
  b2LinearStiffness(k, d, r->m_Frequency, r->m_DampingRatio, j->GetBodyA(), j->GetBodyB());
  j->SetStiffness(k);
  j->SetDamping(d);
}

// The angular counterpart of ShapeWheel: it works from the bodies' rotational inertia instead of
// their mass. Frequency 0 gives stiffness 0, which Box2D's weld treats as a rigid angle, not as a
// free one.
void ShapeWeld(b2WeldJoint* j, const CPhysicsJoint* r) {
  float k = 0, d = 0;
  b2AngularStiffness(k, d, r->m_Frequency, r->m_DampingRatio, j->GetBodyA(), j->GetBodyB());
  j->SetStiffness(k);
  j->SetDamping(d);
}

// Box2D asserts lower <= upper; scripts may write them either way and read back what they wrote.
void OrderLimits(float* lower, float* upper) {
  // The negation matters: a NaN on either side makes the comparison false, so such limits fall
  // through to the repair below.
  if (*lower <= *upper) return;
  Physics_Report(L"lower <= upper");
  // A limit that is no number compares false either way: it becomes the other one (0 for both).
  if (*lower != *lower) *lower = *upper == *upper ? *upper : 0;
  if (*upper != *upper) *upper = *lower;
  // Both are numbers by now, so 30 and 10 become 10 and 30. Callers pass the definition's fields
  // or local copies, never the record's own limits, which is what keeps the script's order
  // readable.
  if (*lower > *upper) std::swap(*lower, *upper);
}

// Compares the Box2D bodies, not the wrappers, since two different CPhysicsObject pointers may
// name one body. True means the joint must be refused: Box2D asserts that a joint has two distinct
// bodies.
bool SameBody(const CPhysicsObject* a, const CPhysicsObject* b) {
  if (a->m_pBody != b->m_pBody) return false;
  Physics_Report(L"def->bodyA != def->bodyB");
  return true;
}
}  // namespace

// ---- The table ----

CPhysicsJoint* CPhysicsJoint::Find(int32_t id) {
  // An unknown id, or one whose joint is gone, gives null. The result is borrowed from the table
  // and must not be kept past the joint's destruction.
  auto it = Table().find(id);
  return it == Table().end() ? nullptr : it->second.get();
}

// The table is keyed by id, so finding a record from Box2D's side walks all the joints of all the
// worlds.
CPhysicsJoint* CPhysicsJoint::FindByJoint(const b2Joint* joint) {
  for (auto& [id, r] : Table())
    if (r->m_pJoint == joint) return r.get();
  return nullptr;
}

// Drops the records alone and makes no Box2D call, so the joints themselves are left to the
// b2World, which frees its joints when it is deleted. Erasing returns the next iterator, which
// keeps the walk valid.
void CPhysicsJoint::ForgetWorld(const CPhysicsWorld* world) {
  for (auto it = Table().begin(); it != Table().end();)
    it = it->second->m_pWorld == world ? Table().erase(it) : std::next(it);
}

// Erases the record but leaves the b2Joint alone, unlike DestroyJoint, which frees both. That fits
// joints Box2D frees by itself, as it does with those attached to a body being destroyed. A joint
// has one record, so the walk stops at the first match.
void CPhysicsJoint::Forget(const b2Joint* joint) {
  for (auto it = Table().begin(); it != Table().end(); ++it)
    if (it->second->m_pJoint == joint) {
      Table().erase(it);
      return;
    }
}

// Counts the joints of all worlds together.
int32_t CPhysicsJoint::Count() { return int32_t(Table().size()); }

int32_t CPhysicsWorld::AddJoint(b2Joint* joint, int32_t kind) {
  // The kind is stored beside the joint because Box2D's own type cannot tell a rope from a
  // distance joint: both are b2DistanceJoint. The property code picks its casts by this kind, so
  // it must match the class of the joint passed in.
  auto r = std::make_unique<CPhysicsJoint>();
  r->m_pWorld = this;
  r->m_pJoint = joint;
  r->m_ID = ++s_JointCounter;
  r->m_Kind = kind;
  // Copied out before the move, after which r is null.
  const int32_t id = r->m_ID;
  Table()[id] = std::move(r);
  return id;
}

bool CPhysicsWorld::DestroyJoint(int32_t id) {
  auto it = Table().find(id);
  if (it == Table().end()) return false;
  // The joint and its owner are read before the erase, which frees the record they come from.
  b2Joint* joint = it->second->m_pJoint;
  // The joint lives in the world it was made in, whichever world is asked.
  CPhysicsWorld* owner = it->second->m_pWorld;
  Table().erase(it);
  // A gear keeps pointers to the joints it couples: it goes before them.
  if (joint->GetType() == e_revoluteJoint || joint->GetType() == e_prismaticJoint) {
    // The ids are gathered first and destroyed after the loop, because each DestroyJoint erases
    // from the table being walked. A gear is neither revolute nor prismatic, so the recursion goes
    // one level deep.
    std::vector<int32_t> gears;
    for (auto& [gid, r] : Table())
      if (r->m_pWorld == owner && r->m_Kind == JOINT_GEAR) {
        auto* g = static_cast<b2GearJoint*>(r->m_pJoint);
        if (g->GetJoint1() == joint || g->GetJoint2() == joint) gears.push_back(gid);
      }
    for (int32_t gid : gears) owner->DestroyJoint(gid);
  }
  // Last, once no gear refers to this joint any more. The call goes to the owner's b2World because
  // Box2D must free a joint in the world that allocated it.
  owner->m_pWorld->DestroyJoint(joint);
  return true;
}

// ---- Creation ----

int32_t CPhysicsWorld::CreateDistanceJoint(CPhysicsObject* a, CPhysicsObject* b, bool collide, float x1, float y1,
                                           float x2, float y2) {
  // Both bodies are woken before the checks, here and in the other creators, so even a refused
  // joint leaves them awake.
  Wake(a->m_pBody), Wake(b->m_pBody);
  if (SameBody(a, b)) return -1;
  const float s = m_Scale;
  b2DistanceJointDef def;
  // Script coordinates become metres through m_Scale. Initialize measures the length between the
  // two anchors: at a scale of 0.1, anchors 50 apart give 5 metres.
  def.Initialize(a->m_pBody, b->m_pBody, b2Vec2(x1 * s, y1 * s), b2Vec2(x2 * s, y2 * s));
  def.collideConnected = collide;
  def.minLength = def.maxLength = def.length;
  auto* j = static_cast<b2DistanceJoint*>(m_pWorld->CreateJoint(&def));
  const int32_t id = AddJoint(j, JOINT_DISTANCE);
  CPhysicsJoint* r = CPhysicsJoint::Find(id);
  // Set before ShapeDistance, which reads the length from the record and not from the joint.
  r->m_Length = def.length;
  ShapeDistance(j, r);
  return id;
}

int32_t CPhysicsWorld::CreateRopeJoint(CPhysicsObject* a, CPhysicsObject* b, bool collide, float x1, float y1,
                                       float x2, float y2, float maxLength) {
  Wake(a->m_pBody), Wake(b->m_pBody);
  if (SameBody(a, b)) return -1;
  const float s = m_Scale;
  b2DistanceJointDef def;
  def.bodyA = a->m_pBody;
  def.bodyB = b->m_pBody;
  def.localAnchorA = a->m_pBody->GetLocalPoint(b2Vec2(x1 * s, y1 * s));
  def.localAnchorB = b->m_pBody->GetLocalPoint(b2Vec2(x2 * s, y2 * s));
  // The rope's length is the given one, not the present distance between the anchors. With a
  // minimum of 0 and no stiffness the bodies move freely until the anchors are that far apart;
  // only then does the joint pull.
  def.length = def.maxLength = std::max(maxLength * s, b2_linearSlop);
  def.minLength = 0;
  def.collideConnected = collide;
  return AddJoint(m_pWorld->CreateJoint(&def), JOINT_ROPE);
}

int32_t CPhysicsWorld::CreateRevoluteJoint(CPhysicsObject* a, CPhysicsObject* b, bool limit, bool motor,
                                           bool collide, float x, float y, float lower, float upper, float maxTorque,
                                           float speed) {
  Wake(a->m_pBody), Wake(b->m_pBody);
  if (SameBody(a, b)) return -1;
  b2RevoluteJointDef def;
  def.Initialize(a->m_pBody, b->m_pBody, b2Vec2(x * m_Scale, y * m_Scale));
  // The limits are taken as radians here, while properties 19 and 20 speak degrees.
  def.lowerAngle = lower, def.upperAngle = upper;
  OrderLimits(&def.lowerAngle, &def.upperAngle);
  def.enableLimit = limit;
  def.maxMotorTorque = maxTorque;
  def.motorSpeed = speed;
  def.enableMotor = motor;
  def.collideConnected = collide;
  const int32_t id = AddJoint(m_pWorld->CreateJoint(&def), JOINT_REVOLUTE);
  CPhysicsJoint* r = CPhysicsJoint::Find(id);
  // The record keeps the limits as given and only the definition was put in order. Lower 1 and
  // upper -1 make Box2D use -1 to 1, yet property 19 still reads about 57.3 degrees.
  r->m_Lower = lower, r->m_Upper = upper;
  return id;
}

int32_t CPhysicsWorld::CreatePrismaticJoint(CPhysicsObject* a, CPhysicsObject* b, bool limit, bool motor,
                                            bool collide, float x, float y, float ax, float ay, float lower,
                                            float upper, float maxForce, float speed) {
  Wake(a->m_pBody), Wake(b->m_pBody);
  if (SameBody(a, b)) return -1;
  b2PrismaticJointDef def;
  // The anchor is a place and gets scaled; the axis is only a direction, so it does not. Box2D
  // brings it to unit length itself.
  def.Initialize(a->m_pBody, b->m_pBody, b2Vec2(x * m_Scale, y * m_Scale), b2Vec2(ax, ay));
  def.lowerTranslation = lower * m_Scale, def.upperTranslation = upper * m_Scale;
  OrderLimits(&def.lowerTranslation, &def.upperTranslation);
  def.enableLimit = limit;
  def.maxMotorForce = maxForce;
  def.motorSpeed = speed;
  def.enableMotor = motor;
  def.collideConnected = collide;
  const int32_t id = AddJoint(m_pWorld->CreateJoint(&def), JOINT_PRISMATIC);
  CPhysicsJoint* r = CPhysicsJoint::Find(id);
  r->m_Lower = lower * m_Scale, r->m_Upper = upper * m_Scale;
  return id;
}

int32_t CPhysicsWorld::CreatePulleyJoint(CPhysicsObject* a, CPhysicsObject* b, bool collide, float g1x, float g1y,
                                         float g2x, float g2y, float l1x, float l1y, float l2x, float l2y,
                                         float ratio) {
  Wake(a->m_pBody), Wake(b->m_pBody);
  if (SameBody(a, b)) return -1;
  // Box2D asserts a ratio other than 0, so such a pulley is turned down before any definition is
  // built.
  if (ratio == 0) {
    Physics_Report(L"def->ratio != 0.0f");
    return -1;
  }
  const float s = m_Scale;
  // The body anchors are offsets from the bodies in metres as given (only the ground anchors are
  // scaled). The definition is filled as Initialize would, without its check of the ratio.
  const b2Vec2 ga(g1x * s, g1y * s), gb(g2x * s, g2y * s);
  // The offset is turned by the body's rotation and added to its position to give a world point,
  // which the lengths below need. GetLocalPoint later takes it back into the body's frame.
  const b2Vec2 anchorA = a->m_pBody->GetPosition() + b2Mul(a->m_pBody->GetTransform().q, b2Vec2(l1x, l1y));
  const b2Vec2 anchorB = b->m_pBody->GetPosition() + b2Mul(b->m_pBody->GetTransform().q, b2Vec2(l2x, l2y));
  b2PulleyJointDef def;
  def.bodyA = a->m_pBody;
  def.bodyB = b->m_pBody;
  def.groundAnchorA = ga;
  def.groundAnchorB = gb;
  def.localAnchorA = a->m_pBody->GetLocalPoint(anchorA);
  def.localAnchorB = b->m_pBody->GetLocalPoint(anchorB);
  // The rope lengths are those at the moment of creation, and Box2D then holds lengthA + ratio *
  // lengthB constant. With lengths 3 and 4 and ratio 2 the sum is 11, so when side B shortens by
  // 1, side A gains 2.
  def.lengthA = (anchorA - ga).Length();
  def.lengthB = (anchorB - gb).Length();
  def.ratio = ratio;
  def.collideConnected = collide;
  return AddJoint(m_pWorld->CreateJoint(&def), JOINT_PULLEY);
}

int32_t CPhysicsWorld::CreateWheelJoint(CPhysicsObject* a, CPhysicsObject* b, bool motor, bool collide, float x,
                                        float y, float ax, float ay, float maxTorque, float speed, float frequency,
                                        float damping) {
  Wake(a->m_pBody), Wake(b->m_pBody);
  if (SameBody(a, b)) return -1;
  b2WheelJointDef def;
  def.Initialize(a->m_pBody, b->m_pBody, b2Vec2(x * m_Scale, y * m_Scale), b2Vec2(ax, ay));
  def.enableMotor = motor;
  def.maxMotorTorque = maxTorque;
  def.motorSpeed = speed;
  def.collideConnected = collide;
  auto* j = static_cast<b2WheelJoint*>(m_pWorld->CreateJoint(&def));
  const int32_t id = AddJoint(j, JOINT_WHEEL);
  CPhysicsJoint* r = CPhysicsJoint::Find(id);
  // The definition carries no spring, so the record must hold both values before ShapeWheel turns
  // them into stiffness and damping.
  r->m_Frequency = frequency, r->m_DampingRatio = damping;
  ShapeWheel(j, r);
  return id;
}

int32_t CPhysicsWorld::CreateWeldJoint(CPhysicsObject* a, CPhysicsObject* b, bool collide, float x, float y,
                                       float degrees, float frequency, float damping) {
  Wake(a->m_pBody), Wake(b->m_pBody);
  if (SameBody(a, b)) return -1;
  b2WeldJointDef def;
  def.Initialize(a->m_pBody, b->m_pBody, b2Vec2(x * m_Scale, y * m_Scale));
  // Replaces the angle Initialize took from the bodies' present rotations. The sign flips on the
  // way into Box2D: 90 degrees become about -1.571 radians, and property 8 reads that value back
  // unconverted.
  def.referenceAngle = -degrees * kPhysicsPi / 180.0f;
  def.collideConnected = collide;
  auto* j = static_cast<b2WeldJoint*>(m_pWorld->CreateJoint(&def));
  const int32_t id = AddJoint(j, JOINT_WELD);
  CPhysicsJoint* r = CPhysicsJoint::Find(id);
  r->m_Frequency = frequency, r->m_DampingRatio = damping;
  ShapeWeld(j, r);
  return id;
}

int32_t CPhysicsWorld::CreateFrictionJoint(CPhysicsObject* a, CPhysicsObject* b, bool collide, float x, float y,
                                           float maxForce, float maxTorque) {
  Wake(a->m_pBody), Wake(b->m_pBody);
  if (SameBody(a, b)) return -1;
  b2FrictionJointDef def;
  def.Initialize(a->m_pBody, b->m_pBody, b2Vec2(x * m_Scale, y * m_Scale));
  // Box2D asserts both maxima are finite and not negative.
  if (!(b2IsValid(maxForce) && maxForce >= 0)) Physics_Report(L"b2IsValid(force) && force >= 0.0f"), maxForce = 0;
  // The comma makes the report and the reset one statement, so both depend on the if. A NaN, an
  // infinity or a negative maximum is reported and becomes 0, which leaves the joint without that
  // friction.
  if (!(b2IsValid(maxTorque) && maxTorque >= 0)) Physics_Report(L"b2IsValid(torque) && torque >= 0.0f"), maxTorque = 0;
  def.maxForce = maxForce;
  def.maxTorque = maxTorque;
  def.collideConnected = collide;
  return AddJoint(m_pWorld->CreateJoint(&def), JOINT_FRICTION);
}

int32_t CPhysicsWorld::CreateGearJoint(CPhysicsObject* a, CPhysicsObject* b, CPhysicsJoint* j1, CPhysicsJoint* j2,
                                       float ratio) {
  Wake(a->m_pBody), Wake(b->m_pBody);
  // Box2D can gear only revolute and prismatic joints. The test uses the recorded kind, and other
  // kinds are refused without a report.
  auto coupled = [](const CPhysicsJoint* j) { return j->m_Kind == JOINT_REVOLUTE || j->m_Kind == JOINT_PRISMATIC; };
  if (!coupled(j1) || !coupled(j2)) return -1;
  if (SameBody(a, b)) return -1;
  // Box2D 2.4 couples the second bodies of the two joints and asserts both are dynamic.
  if (j1->m_pJoint->GetBodyB()->GetType() != b2_dynamicBody || j2->m_pJoint->GetBodyB()->GetType() != b2_dynamicBody) {
    Physics_Report(L"m_bodyA->m_type == b2_dynamicBody");
    return -1;
  }
  b2GearJointDef def;
  def.bodyA = a->m_pBody;
  def.bodyB = b->m_pBody;
  // The gear keeps these raw pointers for its whole life; DestroyJoint relies on them to find the
  // gears that must go first.
  def.joint1 = j1->m_pJoint;
  def.joint2 = j2->m_pJoint;
  def.ratio = ratio;
  def.collideConnected = false;
  return AddJoint(m_pWorld->CreateJoint(&def), JOINT_GEAR);
}

// ---- Properties ----

void CPhysicsJoint::EnableMotor(bool enable) {
  b2Joint* j = m_pJoint;
  switch (m_Kind) {
    case JOINT_REVOLUTE: static_cast<b2RevoluteJoint*>(j)->EnableMotor(enable); break;
    case JOINT_PRISMATIC: static_cast<b2PrismaticJoint*>(j)->EnableMotor(enable); break;
    case JOINT_WHEEL: static_cast<b2WheelJoint*>(j)->EnableMotor(enable); break;
    // Kinds without a motor return here, so their bodies are not woken.
    default: return;
  }
  Wake(j->GetBodyA()), Wake(j->GetBodyB());
}

float CPhysicsJoint::GetValue(int32_t field) const {
  b2Joint* j = m_pJoint;
  const float s = m_pWorld->m_Scale;
  const float invDt = 1.0f / float(m_pWorld->m_UpdateSpeed);
  // At most one of these four is set, and it is null for every other kind, so the cases below can
  // test the pointer instead of the kind. A property the joint does not have reads as 0.
  auto* rev = m_Kind == JOINT_REVOLUTE ? static_cast<b2RevoluteJoint*>(j) : nullptr;
  auto* pri = m_Kind == JOINT_PRISMATIC ? static_cast<b2PrismaticJoint*>(j) : nullptr;
  auto* whe = m_Kind == JOINT_WHEEL ? static_cast<b2WheelJoint*>(j) : nullptr;
  auto* dis = m_Kind == JOINT_DISTANCE || m_Kind == JOINT_ROPE ? static_cast<b2DistanceJoint*>(j) : nullptr;
  switch (field) {
    case 0: return j->GetAnchorA().x / s;
    case 1: return j->GetAnchorA().y / s;
    case 2: return j->GetAnchorB().x / s;
    case 3: return j->GetAnchorB().y / s;
    case 4: return j->GetReactionForce(invDt).x;
    case 5: return j->GetReactionForce(invDt).y;
    case 6: return j->GetReactionTorque(invDt);
    case 7: return rev ? rev->GetMotorSpeed() : pri ? pri->GetMotorSpeed() : whe ? whe->GetMotorSpeed() : 0;
    case 8:
      if (rev) return rev->GetJointAngle();
      if (m_Kind == JOINT_WELD) return static_cast<b2WeldJoint*>(j)->GetReferenceAngle();
      return 0;
    case 9: return rev ? rev->GetMotorTorque(invDt) : whe ? whe->GetMotorTorque(invDt) : 0;
    case 10: return rev ? rev->GetMaxMotorTorque() : whe ? whe->GetMaxMotorTorque() : 0;
    // Box2D answers in metres; dividing by the scale turns that back into script units, as for the
    // anchors.
    case 11: return pri ? pri->GetJointTranslation() / s : whe ? whe->GetJointTranslation() / s : 0;
    case 12: return pri ? pri->GetJointSpeed() : whe ? whe->GetJointLinearSpeed() : 0;
    case 13: return pri ? pri->GetMotorForce(invDt) : 0;
    case 14: return pri ? pri->GetMaxMotorForce() : 0;
    case 15:
      if (m_Kind == JOINT_DISTANCE) return m_Length / s;
      // The length fixed at creation, not the present one, which changes as the bodies move.
      if (m_Kind == JOINT_PULLEY) return static_cast<b2PulleyJoint*>(j)->GetLengthA() / s;
      return 0;
    case 16: return m_Kind == JOINT_PULLEY ? static_cast<b2PulleyJoint*>(j)->GetLengthB() / s : 0;
    // Read from the record, as Box2D holds only the stiffness and damping derived from it.
    case 17: return m_Kind == JOINT_DISTANCE || whe || m_Kind == JOINT_WELD ? m_DampingRatio : 0;
    case 18: return m_Kind == JOINT_DISTANCE || whe || m_Kind == JOINT_WELD ? m_Frequency : 0;
    case 19: return rev ? m_Lower * 180.0f / kPhysicsPi : 0;
    case 20: return rev ? m_Upper * 180.0f / kPhysicsPi : 0;
    case 21: return rev ? (rev->IsLimitEnabled() ? 1.0f : 0.0f) : 0;
    case 22: return m_Kind == JOINT_ROPE && dis ? dis->GetMaxLength() / s : 0;
    case 23: return m_Kind == JOINT_FRICTION ? static_cast<b2FrictionJoint*>(j)->GetMaxTorque() : 0;
    case 24: return m_Kind == JOINT_FRICTION ? static_cast<b2FrictionJoint*>(j)->GetMaxForce() : 0;
    default: return 0;
  }
}

// Takes the same field numbers as GetValue, but fewer: 0 to 6, 8, 9, 11 to 13 and 16 are read only
// and fall to the default. Writing a field the joint's kind lacks does nothing.
void CPhysicsJoint::SetValue(int32_t field, float value) {
  b2Joint* j = m_pJoint;
  auto* rev = m_Kind == JOINT_REVOLUTE ? static_cast<b2RevoluteJoint*>(j) : nullptr;
  auto* pri = m_Kind == JOINT_PRISMATIC ? static_cast<b2PrismaticJoint*>(j) : nullptr;
  auto* whe = m_Kind == JOINT_WHEEL ? static_cast<b2WheelJoint*>(j) : nullptr;
  switch (field) {
    case 7:
      if (!rev && !pri && !whe) return;
      Wake(j->GetBodyA()), Wake(j->GetBodyB());
      if (rev) rev->SetMotorSpeed(value);
      if (pri) pri->SetMotorSpeed(value);
      if (whe) whe->SetMotorSpeed(value);
      return;
    case 10:
      if (rev) rev->SetMaxMotorTorque(value);
      if (whe) whe->SetMaxMotorTorque(value);
      return;
    case 14:
      if (pri) pri->SetMaxMotorForce(value);
      return;
    case 15:
      if (m_Kind != JOINT_DISTANCE) return;
      m_Length = value;  // metres, as written
      ShapeDistance(static_cast<b2DistanceJoint*>(j), this);
      return;
    case 17:
    case 18:
      if (m_Kind != JOINT_DISTANCE && !whe && m_Kind != JOINT_WELD) return;
      (field == 17 ? m_DampingRatio : m_Frequency) = value;
      // Frequency and ratio enter the derived values together, so a change to either recomputes
      // both through the shaping function of the kind.
      if (m_Kind == JOINT_DISTANCE) ShapeDistance(static_cast<b2DistanceJoint*>(j), this);
      if (whe) ShapeWheel(whe, this);
      if (m_Kind == JOINT_WELD) ShapeWeld(static_cast<b2WeldJoint*>(j), this);
      return;
    case 19:
    case 20: {
      if (!rev) return;
      (field == 19 ? m_Lower : m_Upper) = value * kPhysicsPi / 180.0f;
      // Works on copies, so the record keeps the order written. Limits are written one at a time
      // and may cross in between: from -45 and 45, lower = 60 is reported and applied as 45 to 60,
      // then upper = 90 gives 60 to 90.
      float lower = m_Lower, upper = m_Upper;
      OrderLimits(&lower, &upper);
      rev->SetLimits(lower, upper);
      return;
    }
    case 21:
      // Properties are floats, so a flag counts as set above 0.5; reading gives 1 or 0.
      if (rev) rev->EnableLimit(value > 0.5f);
      return;
    case 22:
      if (m_Kind == JOINT_ROPE) {
        auto* d = static_cast<b2DistanceJoint*>(j);
        d->SetMaxLength(value);
        d->SetLength(value);
      }
      return;
    case 23:
      if (m_Kind == JOINT_FRICTION) {
        if (!(b2IsValid(value) && value >= 0)) Physics_Report(L"b2IsValid(torque) && torque >= 0.0f"), value = 0;
        static_cast<b2FrictionJoint*>(j)->SetMaxTorque(value);
      }
      return;
    case 24:
      if (m_Kind == JOINT_FRICTION) {
        if (!(b2IsValid(value) && value >= 0)) Physics_Report(L"b2IsValid(force) && force >= 0.0f"), value = 0;
        static_cast<b2FrictionJoint*>(j)->SetMaxForce(value);
      }
      return;
    default:
      return;
  }
}
