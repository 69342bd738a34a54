// Liquid particles of a world. Box2D has none: this is our own small system, stepped after each
// Box2D step. Particles of a group sit next to each other in the arrays (a group is a range), so
// a group's data is one run of indices.
//
// Its physics is plain: gravity (times the gravity scale), damping, a pressure that keeps
// neighbours a diameter apart, and no particle left inside a fixture. Flags are kept; only wall
// (does not move) and zombie (removed at the next step) act.
#pragma once
#include <box2d/box2d.h>

#include <cstdint>
#include <vector>

class CPhysicsWorld;

constexpr uint32_t kParticleZombie = 1u << 1;
constexpr uint32_t kParticleWall = 1u << 2;

struct PhysicsParticleColour {
  uint8_t r = 0, g = 0, b = 0, a = 0;
};

// A group or region shape: a circle, or a convex polygon of up to 32 points.
struct PhysicsParticleShape {
  enum Kind { None, Circle, Polygon } kind = None;
  b2Vec2 centre{0, 0};
  float radius = 0;
  std::vector<b2Vec2> points;  // as added
  std::vector<b2Vec2> hull;    // counter-clockwise, built by Finish
  bool box = false;            // made by SetBox: takes no further points
  // Builds the hull of a polygon; under 3 points (or a degenerate hull) reports the library's
  // check and becomes a box of half extent 1 metre.
  void Finish();
  void SetBox(float hx, float hy);
  bool Contains(b2Vec2 p) const;  // shape coordinates
  b2AABB Bounds() const;
};

struct PhysicsParticleGroupDef {
  uint32_t flags = 0, groupFlags = 0;
  b2Vec2 position{0, 0};
  float angle = 0;
  b2Vec2 linearVelocity{0, 0};
  float angularVelocity = 0;
  PhysicsParticleColour colour;
  float strength = 1;
  bool destroyAutomatically = true;
  int64_t userData = 0;
};

struct PhysicsParticleGroup {
  int32_t first = 0, count = 0;  // the range of its particles
  uint32_t groupFlags = 0;
  b2Vec2 position{0, 0};
  float angle = 0;
  int64_t userData = 0;
};

class CPhysicsParticleSystem {
 public:
  explicit CPhysicsParticleSystem(CPhysicsWorld* world) : m_pWorld(world) {}
  ~CPhysicsParticleSystem();

  // -1 beyond the maximum count.
  int32_t CreateParticle(uint32_t flags, b2Vec2 position, b2Vec2 velocity, PhysicsParticleColour colour,
                         int64_t userData, PhysicsParticleGroup* group = nullptr);
  void DestroyParticle(int32_t index);  // marks it; it leaves at the next step
  int32_t DestroyParticlesInShape(const PhysicsParticleShape& shape, const b2Transform& xf);
  PhysicsParticleGroup* CreateGroup(const PhysicsParticleGroupDef& def, const PhysicsParticleShape* shape);
  void JoinGroups(PhysicsParticleGroup* a, PhysicsParticleGroup* b);  // b is freed
  void DestroyGroup(PhysicsParticleGroup* group);                    // its particles leave at the next step; it at once
  void Step(float dt);

  int32_t Count() const { return int32_t(m_Position.size()); }
  float ParticleMass() const;
  float GroupMass(const PhysicsParticleGroup* g) const;
  float GroupInertia(const PhysicsParticleGroup* g) const;
  b2Vec2 GroupCentre(const PhysicsParticleGroup* g) const;
  b2Vec2 GroupVelocity(const PhysicsParticleGroup* g) const;
  float GroupAngularVelocity(const PhysicsParticleGroup* g) const;

  std::vector<b2Vec2> m_Position, m_Velocity;
  std::vector<uint32_t> m_Flags;
  std::vector<PhysicsParticleColour> m_Colour;
  std::vector<int64_t> m_UserData;
  std::vector<PhysicsParticleGroup*> m_Group;
  std::vector<PhysicsParticleGroup*> m_Groups;  // every live group
  float m_Radius = 0.5f;  // a diameter of 1 metre
  float m_Density = 1, m_GravityScale = 1, m_Damping = 1;
  int32_t m_MaxCount = 0;  // 0: no limit
  // What physics_particle_group_begin and the shape built-ins build up, and the group slots the
  // scripts' group indices name (null: empty).
  PhysicsParticleGroupDef m_PendingDef;
  PhysicsParticleShape m_PendingShape;
  std::vector<PhysicsParticleGroup*> m_Slots;

 private:
  // Puts the particles in the given order (indices into the old arrays) and rebuilds the ranges.
  void Reorder(const std::vector<int32_t>& order);
  void RemoveZombies();
  void Pressure(float dt);
  void KeepOutOfFixtures(const std::vector<b2Vec2>& before);
  CPhysicsWorld* m_pWorld;
};
