// The physics subsystem: a room's world over Box2D, the fixture definitions scripts build and
// bind, the per-instance body wrapper, joints, debug drawing and a particle system of our own.
//
// Units: the world's scale s is metres per pixel; room lengths are multiplied by s on the way in
// and divided by it on the way out. Script angles are degrees, Box2D's radians, and a body's angle
// is the opposite of its instance's image_angle (y points down the room).
//
// Box2D aborts on its own checks; every condition it asserts is tested here first, reported
// through the assertion hook (silent until physics_debug(true)) and answered with a safe route.
#pragma once
#include <box2d/box2d.h>

#include <cstdint>
#include <unordered_map>
#include <vector>

class CInstance;
class CObjectBase;
class CPhysicsWorld;
class CPhysicsParticleSystem;
struct RValue;

constexpr float kPhysicsPi = 3.1415927f;
constexpr int32_t kPhysicsPolygonMaxPoints = 32;  // a polygon definition's point limit
constexpr int32_t kPhysicsMaxManifolds = 8;
constexpr int32_t kPhysicsCategoryCount = 32;

// A float truncated to an integer as the processor does it: a value past the int32 range (or no
// number at all) gives INT32_MIN instead of undefined behaviour.
inline int32_t Physics_Truncate(float v) {
  return v > -2147483648.0f && v < 2147483648.0f ? int32_t(v) : INT32_MIN;
}

// ---- Checks ----
// Points the report routine at torvik_b2relassert (on) or at one that ignores reports (off).
void PhysicsSetAssertHook(bool on);
bool PhysicsAssertHookOn();
// Reports a failed condition (its text, as the library would state it) through the hook.
void Physics_Report(const wchar_t* condition);
extern "C" void torvik_b2relassert(bool condition, const wchar_t* message);

// ---- Fixture records ----
// Every Box2D fixture we make carries one: our 32-bit filter (Box2D's is 16-bit) and, for a shape
// split into pieces (a polygon past 8 vertices, a chain's edges), the first piece, which stands
// for the whole in contacts.
struct PhysicsFixtureData {
  uint32_t categoryBits = 1;
  uint32_t maskBits = 0xFFFF;
  int16_t groupIndex = 0;
  b2Fixture* lead = nullptr;
  bool chain = false;  // an edge of a chain: its contact counts as the chain's
  std::vector<b2Vec2> outline{};  // a fan's lead: the whole polygon (body coordinates)
};
inline PhysicsFixtureData* FixtureData(const b2Fixture* f) {
  return reinterpret_cast<PhysicsFixtureData*>(const_cast<b2Fixture*>(f)->GetUserData().pointer);
}
inline b2Fixture* FixtureLead(b2Fixture* f) {
  PhysicsFixtureData* d = FixtureData(f);
  return d && d->lead ? d->lead : f;
}

enum class PhysicsShapeKind : int32_t { None, Circle, Box, Edge, Polygon, Chain };

// A fixture definition: what a Box2D fixture and, at the first binding, its body are made from.
class CPhysicsFixture {
 public:
  static CPhysicsFixture* Create();
  static CPhysicsFixture* Find(int32_t id);
  static bool Delete(int32_t id);
  static void DeleteAll();

  void SetCircleShape(float radius);
  void SetBoxShape(float halfWidth, float halfHeight);
  void SetEdgeShape(float x1, float y1, float x2, float y2);
  void SetPolygonShape();
  void SetChainShape(bool loop);
  bool AddPoint(float x, float y);
  void SetDensity(float value);  // negative or NaN: 0 (Box2D asserts on it)

  float m_LinearDamping = 0, m_AngularDamping = 0;
  bool m_Awake = true;
  std::vector<b2Vec2> m_Points;  // polygon and chain vertices, an edge's ends (metres)
  bool m_HasPointList = false;
  bool m_Kinematic = false;
  bool m_ChainLoop = false;
  int32_t m_ID = 0;
  PhysicsShapeKind m_Kind = PhysicsShapeKind::None;
  // The definition's values; the shape itself is built at each binding from these.
  float m_Radius = 0;
  float m_HalfWidth = 0, m_HalfHeight = 0;
  float m_Density = 0, m_Friction = 0.2f, m_Restitution = 0;
  bool m_Sensor = false;
  int16_t m_Group = 0;
};

// ---- The body wrapper of one instance ----
class CPhysicsObject {
 public:
  CPhysicsObject(CPhysicsWorld* world, b2Body* body) : m_pWorld(world), m_pBody(body) {}
  // Destroys the joints on the body (their records too) and the body.
  ~CPhysicsObject();

  int32_t AddFixture(const std::vector<b2Fixture*>& pieces);
  bool RemoveFixture(int32_t id);
  b2Fixture* First(int32_t id) const;
  float GetFriction(int32_t id) const;
  float GetDensity(int32_t id) const;
  float GetRestitution(int32_t id) const;
  void SetFriction(int32_t id, float value);
  void SetDensity(int32_t id, float value);
  void SetRestitution(int32_t id, float value);
  void SetMassData(float mass, float cx, float cy, float inertia);
  void SetPosition(float x, float y);
  void SetRotation(float degrees);
  void SetLinearVelocity(float vx, float vy);
  void SetAngularVelocity(float degreesPerSecond);
  void ApplyForce(float px, float py, float fx, float fy);
  void ApplyImpulse(float px, float py, float ix, float iy);
  void ApplyLocalForce(float px, float py, float fx, float fy);
  void ApplyLocalImpulse(float px, float py, float ix, float iy);
  void ApplyTorque(float torque);
  void ApplyAngularImpulse(float impulse);
  bool RayCast(float x1, float y1, float x2, float y2, float maxFraction, float* nx, float* ny, float* fraction) const;
  void DrawDebug(float inverseScale) const;

  CPhysicsWorld* m_pWorld;
  b2Body* m_pBody;
  float m_OffsetX = 0, m_OffsetY = 0;  // pixels
  b2Vec2 m_PreviousPosition{0, 0};
  int32_t m_CategoryIndex = -1;
  int32_t m_NextFixtureId = 0;
  std::unordered_map<int32_t, std::vector<b2Fixture*>> m_Fixtures;  // id -> its pieces
};

// ---- Joints ----
// The joint kinds scripts see (a rope is a distance joint in Box2D 2.4 but keeps its own kind).
enum PhysicsJointKind : int32_t {
  JOINT_REVOLUTE = 1, JOINT_PRISMATIC = 2, JOINT_DISTANCE = 3, JOINT_PULLEY = 4,
  JOINT_GEAR = 6, JOINT_WHEEL = 7, JOINT_WELD = 8, JOINT_FRICTION = 9, JOINT_ROPE = 10,
};
class CPhysicsJoint {
 public:
  static CPhysicsJoint* Find(int32_t id);
  static CPhysicsJoint* FindByJoint(const b2Joint* joint);
  static void ForgetWorld(const CPhysicsWorld* world);  // frees the records of a world's joints
  static void Forget(const b2Joint* joint);             // Box2D destroyed it with its body
  static int32_t Count();

  void EnableMotor(bool enable);
  float GetValue(int32_t field) const;
  void SetValue(int32_t field, float value);

  CPhysicsWorld* m_pWorld = nullptr;
  b2Joint* m_pJoint = nullptr;
  int32_t m_ID = 0;
  int32_t m_Kind = 0;
  // What scripts wrote and read back where Box2D keeps something else.
  float m_Frequency = 0, m_DampingRatio = 0;
  float m_Length = 0;                 // distance joints: the rest length (metres)
  float m_Lower = 0, m_Upper = 0;     // revolute limits as written (radians)
};

// ---- The world ----
struct PhysicsContactEntry {
  int32_t manifoldCount = 0;
  b2Fixture* fixtureA = nullptr;
  b2Fixture* fixtureB = nullptr;
  b2Manifold manifolds[kPhysicsMaxManifolds];
  float world[kPhysicsMaxManifolds][6];  // normal x, y, point 0 x, y, point 1 x, y (metres)
  int64_t lastSubStep = -1;              // the sub-step of the last manifold (pieces merge in it)
};
struct PhysicsCategory {
  int32_t object = -1;
  uint64_t categoryBits = 0;
  uint64_t maskBits = 0;
};

// An unordered pair of fixtures, lower address first.
struct PhysicsFixturePair {
  uintptr_t a, b;
  bool operator==(const PhysicsFixturePair&) const = default;
};
struct PhysicsFixturePairHash {
  size_t operator()(const PhysicsFixturePair& p) const { return std::hash<uintptr_t>()(p.a * 31 + p.b); }
};

class CPhysicsWorld {
 public:
  CPhysicsWorld(int32_t updateSpeed, float scale);
  explicit CPhysicsWorld(const CPhysicsWorld& other);  // settings and gravity, no bodies
  ~CPhysicsWorld();
  CPhysicsWorld& operator=(const CPhysicsWorld&) = delete;

  void Update(int32_t fps, bool anyOnPath);
  void UpdatePathInstances();
  void DispatchCollisionEvents();
  void SetGravity(float x, float y);

  void Push(b2Contact* contact);
  PhysicsContactEntry* Pop();
  void RemoveFixtureFromContacts(const b2Fixture* fixture);
  bool GetCollisionPoint(const CInstance* instance, int32_t index, float* x, float* y) const;
  bool GetCollisionNormal(const CInstance* instance, int32_t index, float* x, float* y) const;
  int32_t GetCollisionPointCount(const CInstance* instance) const;

  int32_t GetCollisionCategory(int32_t object);
  int32_t AssignCategory(int32_t object);
  int32_t FindCategory(int32_t object) const;
  void RefreshFilters();

  int32_t BindFixture(CPhysicsFixture* fixture, CInstance* instance, bool bodyOffset, float ox, float oy);
  void DestroyBody(CPhysicsObject* object);
  bool TestOverlap(CInstance* instance, CInstance* other, float x, float y, float angle) const;

  // Joints: each answers the new id, or -1 when nothing was made.
  int32_t CreateDistanceJoint(CPhysicsObject* a, CPhysicsObject* b, bool collide, float x1, float y1, float x2,
                              float y2);
  int32_t CreateRopeJoint(CPhysicsObject* a, CPhysicsObject* b, bool collide, float x1, float y1, float x2, float y2,
                          float maxLength);
  int32_t CreateRevoluteJoint(CPhysicsObject* a, CPhysicsObject* b, bool limit, bool motor, bool collide, float x,
                              float y, float lower, float upper, float maxTorque, float speed);
  int32_t CreatePrismaticJoint(CPhysicsObject* a, CPhysicsObject* b, bool limit, bool motor, bool collide, float x,
                               float y, float ax, float ay, float lower, float upper, float maxForce, float speed);
  int32_t CreatePulleyJoint(CPhysicsObject* a, CPhysicsObject* b, bool collide, float g1x, float g1y, float g2x,
                            float g2y, float l1x, float l1y, float l2x, float l2y, float ratio);
  int32_t CreateWheelJoint(CPhysicsObject* a, CPhysicsObject* b, bool motor, bool collide, float x, float y, float ax,
                           float ay, float maxTorque, float speed, float frequency, float damping);
  int32_t CreateWeldJoint(CPhysicsObject* a, CPhysicsObject* b, bool collide, float x, float y, float degrees,
                          float frequency, float damping);
  int32_t CreateFrictionJoint(CPhysicsObject* a, CPhysicsObject* b, bool collide, float x, float y, float maxForce,
                              float maxTorque);
  int32_t CreateGearJoint(CPhysicsObject* a, CPhysicsObject* b, CPhysicsJoint* j1, CPhysicsJoint* j2, float ratio);
  bool DestroyJoint(int32_t id);

  void DrawDebug(uint32_t scriptFlags);

  std::vector<PhysicsContactEntry> m_Contacts;  // the stack: the last entry is popped first
  int32_t m_ContactCount = 0;
  PhysicsContactEntry* m_pCurrentContact = nullptr;
  b2World* m_pWorld = nullptr;
  CPhysicsParticleSystem* m_pParticles = nullptr;
  int32_t m_UpdateSpeed = 60;
  int32_t m_Iterations = 10;
  float m_Scale = 0.1f;
  bool m_Paused = false;
  PhysicsCategory m_Categories[kPhysicsCategoryCount];
  int64_t m_SubStep = 0;  // counts Box2D steps, so pieces of one shape merge per step
  // Pairs of lead fixtures and how many of their pieces touch: one begin per pair.
  std::unordered_map<PhysicsFixturePair, int32_t, PhysicsFixturePairHash> m_Touching;

 private:
  void Init();
  int32_t AddJoint(b2Joint* joint, int32_t kind);
  class Listener;
  class Filter;
  class Goodbye;
  Listener* m_pListener = nullptr;
  Filter* m_pFilter = nullptr;
  Goodbye* m_pGoodbye = nullptr;
  b2Draw* m_pDebugDraw = nullptr;
};

// The current room's world, or null.
CPhysicsWorld* Physics_CurrentWorld();
// Installs the services the interpreter, the collector and the runner reach physics through, and
// the built-ins. Called once at start-up.
void Physics_Install();
void RegisterFunctions_Physics();
// Builds an instance's body from its object's physics settings (body-offset mode).
void Physics_CreateObjectBody(CInstance* instance, CPhysicsWorld* world);
// Destroys an instance's physics object (its body, its joints) and clears the field.
void Physics_DestroyObject(CInstance* instance);
