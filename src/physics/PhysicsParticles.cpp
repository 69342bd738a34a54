/*
 * Simulates a liquid of equal round particles beside a Box2D world. The particles live in parallel
 * arrays that share one index, and a group is a contiguous run of those indices, so whatever
 * removes or moves particles goes through Reorder, which rebuilds the runs. Destroying only marks
 * a particle; the next Step drops the marked ones, moves the rest under gravity and damping,
 * pushes overlapping neighbours apart and puts back those that ended inside a fixture. Indices
 * therefore hold only until the next Step or join. Fixtures stop particles, but nothing here
 * pushes the bodies in return.
 */
#include "physics/PhysicsParticles.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "physics/Physics.h"
#include "physics/PhysicsInternal.h"

// ---- Shapes ----

void PhysicsParticleShape::SetBox(float hx, float hy) {
  // hx and hy are half sizes, so 2 and 1 give a box 4 by 2 about the origin. The old hull is
  // dropped, and Finish must build the new one before Contains or Bounds can answer for this
  // shape.
  kind = Polygon;
  box = true;
  points = {b2Vec2(-hx, -hy), b2Vec2(hx, -hy), b2Vec2(hx, hy), b2Vec2(-hx, hy)};
  hull.clear();
}

void PhysicsParticleShape::Finish() {
  if (kind != Polygon) return;
  hull = Physics_ComputeHull(points.data(), int32_t(points.size()));
  if (points.size() >= 3 && hull.size() >= 3) return;
  if (points.size() < 3) Physics_Report(L"3 <= count && count <= b2_maxPolygonVertices");
  else Physics_Report(L"false");
  // Too few points, or points whose hull degenerates, leave a 2 by 2 square about the origin, so a
  // finished polygon has a usable hull in any case.
  hull = {b2Vec2(-1, -1), b2Vec2(1, -1), b2Vec2(1, 1), b2Vec2(-1, 1)};
}

// p is in the shape's own frame. A point exactly on the rim counts as inside, and a shape without
// a kind contains nothing.
bool PhysicsParticleShape::Contains(b2Vec2 p) const {
  if (kind == Circle) return b2DistanceSquared(p, centre) <= radius * radius;
  if (kind == Polygon) return Physics_PointInHull(hull, p);
  return false;
}

b2AABB PhysicsParticleShape::Bounds() const {
  b2AABB box;
  if (kind == Circle) {
    box.lowerBound = centre - b2Vec2(radius, radius);
    box.upperBound = centre + b2Vec2(radius, radius);
    return box;
  }
  // Starts from a real hull point: starting from the origin would stretch the box of a shape that
  // lies away from it.
  box.lowerBound = box.upperBound = hull.empty() ? b2Vec2(0, 0) : hull[0];
  for (const b2Vec2& v : hull) {
    box.lowerBound = b2Min(box.lowerBound, v);
    box.upperBound = b2Max(box.upperBound, v);
  }
  return box;
}

// ---- Particles ----

CPhysicsParticleSystem::~CPhysicsParticleSystem() {
  // The system owns its groups; the pointers in m_Group only refer to them.
  for (PhysicsParticleGroup* g : m_Groups) delete g;
}

// Each particle stands for one square of the lattice CreateGroup fills: radius 2 gives a stride of
// 3, so density 1 gives mass 9.
float CPhysicsParticleSystem::ParticleMass() const {
  const float stride = 0.75f * 2 * m_Radius;
  return m_Density * stride * stride;
}

int32_t CPhysicsParticleSystem::CreateParticle(uint32_t flags, b2Vec2 position, b2Vec2 velocity,
                                               PhysicsParticleColour colour, int64_t userData,
                                               PhysicsParticleGroup* group) {
  // A limit of 0 or less means none. Marked particles still fill their places until the next Step.
  if (m_MaxCount > 0 && Count() >= m_MaxCount) return -1;
  m_Position.push_back(position);
  m_Velocity.push_back(velocity);
  m_Flags.push_back(flags);
  m_Colour.push_back(colour);
  m_UserData.push_back(userData);
  m_Group.push_back(group);
  return Count() - 1;
}

// Marks only, so no index shifts while scripts still hold it; an index out of range is ignored.
void CPhysicsParticleSystem::DestroyParticle(int32_t index) {
  if (index >= 0 && index < Count()) m_Flags[index] |= kParticleZombie;
}

int32_t CPhysicsParticleSystem::DestroyParticlesInShape(const PhysicsParticleShape& shape, const b2Transform& xf) {
  int32_t n = 0;
  for (int32_t i = 0; i < Count(); ++i) {
    if (m_Flags[i] & kParticleZombie) continue;
    // Carries the particle back into the shape's frame, where Contains works.
    if (!shape.Contains(b2MulT(xf, m_Position[i]))) continue;
    m_Flags[i] |= kParticleZombie;
    ++n;
  }
  return n;
}

PhysicsParticleGroup* CPhysicsParticleSystem::CreateGroup(const PhysicsParticleGroupDef& def,
                                                          const PhysicsParticleShape* shape) {
  auto* g = new PhysicsParticleGroup;
  g->groupFlags = def.groupFlags;
  g->position = def.position;
  g->angle = def.angle;
  g->userData = def.userData;
  g->first = Count();
  m_Groups.push_back(g);
  if (!shape || shape->kind == PhysicsParticleShape::None) return g;
  // A lattice of stride 0.75 diameters over the shape, in the group's frame.
  const float stride = 0.75f * 2 * m_Radius;
  // Written as a negation so that a NaN radius is caught too. The group is returned empty, as it
  // is for a missing shape.
  if (!(stride > 0)) return g;
  const b2Transform xf(def.position, b2Rot(def.angle));
  const b2AABB box = shape->Bounds();
  if (!box.lowerBound.IsValid() || !box.upperBound.IsValid()) return g;
  // Counted steps, not a running sum: far from the origin a stride no longer changes a float.
  const float x0 = std::floor(box.lowerBound.x / stride) * stride, y0 = std::floor(box.lowerBound.y / stride) * stride;
  const double columns = std::ceil((double(box.upperBound.x) - x0) / stride);
  const double rows = std::ceil((double(box.upperBound.y) - y0) / stride);
  // A lattice past a million points is no liquid anyone draws; nor is one whose steps vanish.
  if (!(columns * rows <= 1e6) || x0 + stride == x0 || y0 + stride == y0) return g;
  for (int32_t r = 0; r < int32_t(rows); ++r)
    for (int32_t c = 0; c < int32_t(columns); ++c) {
      const b2Vec2 local(x0 + float(c) * stride, y0 + float(r) * stride);
      if (!shape->Contains(local)) continue;
      const b2Vec2 p = b2Mul(xf, local);
      const b2Vec2 r2 = p - def.position;
      // Spin adds a velocity at right angles to the offset: angular velocity 2 at offset (1, 0)
      // adds (0, 2).
      const b2Vec2 v = def.linearVelocity + b2Cross(def.angularVelocity, r2);
      // When the particle limit is reached the group keeps what it has so far.
      if (CreateParticle(def.flags, p, v, def.colour, def.userData, g) < 0) return g;
      ++g->count;
    }
  return g;
}

// order lists old indices in their new sequence, and an index left out is deleted: {0, 2} drops
// particle 1 and moves 2 to 1. All the arrays must go through it together, or they would stop
// describing the same particle. Each group's particles must be adjacent in order, since only first
// and count are rebuilt.
void CPhysicsParticleSystem::Reorder(const std::vector<int32_t>& order) {
  auto apply = [&](auto& v) {
    std::remove_reference_t<decltype(v)> out;
    out.reserve(order.size());
    for (int32_t k : order) out.push_back(v[k]);
    v.swap(out);
  };
  apply(m_Position), apply(m_Velocity), apply(m_Flags), apply(m_Colour), apply(m_UserData), apply(m_Group);
  for (PhysicsParticleGroup* g : m_Groups) g->count = 0, g->first = Count();
  for (int32_t i = 0; i < Count(); ++i)
    if (PhysicsParticleGroup* g = m_Group[i]) {
      if (g->count == 0) g->first = i;
      ++g->count;
    }
}

void CPhysicsParticleSystem::JoinGroups(PhysicsParticleGroup* a, PhysicsParticleGroup* b) {
  if (a == b) return;
  std::vector<int32_t> order;
  order.reserve(size_t(Count()));
  for (int32_t i = 0; i < Count(); ++i) {
    if (m_Group[i] == b) continue;
    order.push_back(i);
    // b's run is spliced in right behind a's last particle to keep the joined group contiguous.
    // With a at 0 to 1 and b at 4 to 5 out of six, order becomes 0, 1, 4, 5, 2, 3.
    if (m_Group[i] == a && i == a->first + a->count - 1)
      for (int32_t k = b->first; k < b->first + b->count; ++k) order.push_back(k);
  }
  if (a->count == 0)  // an empty group takes b's particles at the end
    for (int32_t k = b->first; k < b->first + b->count; ++k) order.push_back(k);
  // Relabelled before Reorder, which counts members through m_Group and would otherwise write to
  // the deleted b.
  for (int32_t k = b->first; k < b->first + b->count; ++k) m_Group[k] = a;
  a->groupFlags |= b->groupFlags;
  m_Groups.erase(std::find(m_Groups.begin(), m_Groups.end(), b));
  delete b;
  Reorder(order);
}

void CPhysicsParticleSystem::DestroyGroup(PhysicsParticleGroup* g) {
  for (int32_t k = g->first; k < g->first + g->count; ++k) {
    m_Flags[k] |= kParticleZombie;
    // The marked particles stay in the arrays until the next Step, so their pointers to the group
    // must go before it is freed.
    m_Group[k] = nullptr;
  }
  m_Groups.erase(std::find(m_Groups.begin(), m_Groups.end(), g));
  delete g;
}

void CPhysicsParticleSystem::RemoveZombies() {
  std::vector<int32_t> order;
  bool any = false;
  for (int32_t i = 0; i < Count(); ++i) {
    if (m_Flags[i] & kParticleZombie) {
      any = true;
      continue;
    }
    order.push_back(i);
  }
  // Survivors keep their sequence, so groups stay contiguous. A group that loses all its particles
  // stays in the list with count 0.
  if (any) Reorder(order);
}

float CPhysicsParticleSystem::GroupMass(const PhysicsParticleGroup* g) const { return ParticleMass() * float(g->count); }

b2Vec2 CPhysicsParticleSystem::GroupCentre(const PhysicsParticleGroup* g) const {
  b2Vec2 c(0, 0);
  if (g->count == 0) return c;
  for (int32_t k = g->first; k < g->first + g->count; ++k) c += m_Position[k];
  // All particles weigh the same, so the plain average is the centre of mass.
  return (1.0f / float(g->count)) * c;
}

b2Vec2 CPhysicsParticleSystem::GroupVelocity(const PhysicsParticleGroup* g) const {
  b2Vec2 v(0, 0);
  if (g->count == 0) return v;
  for (int32_t k = g->first; k < g->first + g->count; ++k) v += m_Velocity[k];
  return (1.0f / float(g->count)) * v;
}

float CPhysicsParticleSystem::GroupInertia(const PhysicsParticleGroup* g) const {
  const b2Vec2 c = GroupCentre(g);
  float i = 0;
  for (int32_t k = g->first; k < g->first + g->count; ++k) i += (m_Position[k] - c).LengthSquared();
  return ParticleMass() * i;
}

float CPhysicsParticleSystem::GroupAngularVelocity(const PhysicsParticleGroup* g) const {
  const float inertia = GroupInertia(g);
  // Covers an empty group, a single particle and zero mass, where the division below would have no
  // meaning.
  if (!(inertia > 0)) return 0;
  const b2Vec2 c = GroupCentre(g), v = GroupVelocity(g);
  float l = 0;
  for (int32_t k = g->first; k < g->first + g->count; ++k) l += b2Cross(m_Position[k] - c, m_Velocity[k] - v);
  // Angular momentum about the centre divided by inertia, with the group's own drift taken out of
  // both positions and velocities.
  return ParticleMass() * l / inertia;
}

// ---- The step ----

void CPhysicsParticleSystem::Step(float dt) {
  RemoveZombies();
  const int32_t n = Count();
  if (n == 0 || !(dt > 0)) return;
  const b2Vec2 gravity = m_GravityScale * m_pWorld->m_pWorld->GetGravity();
  // Clamped so that strong damping stops a particle instead of reversing it: with dt 0.1, damping
  // 2 keeps 0.8 and damping 20 keeps 0, not -1.
  const float keep = std::max(0.0f, 1.0f - dt * m_Damping);
  // Copied after the marked particles are gone, so its indices match those KeepOutOfFixtures uses.
  std::vector<b2Vec2> before(m_Position);
  for (int32_t i = 0; i < n; ++i) {
    if (m_Flags[i] & kParticleWall) {
      m_Velocity[i].SetZero();
      continue;
    }
    m_Velocity[i] = keep * (m_Velocity[i] + dt * gravity);
    m_Position[i] += dt * m_Velocity[i];
  }
  Pressure(dt);
  KeepOutOfFixtures(before);
}

// Neighbours closer than a diameter push each other apart (half each; walls do not move), and
// lose the part of their velocity that brings them closer: a heap settles into a liquid a
// diameter apart instead of bouncing or flying apart.
void CPhysicsParticleSystem::Pressure(float dt) {
  const float d = 2 * m_Radius;
  if (!(d > 0) || !(dt > 0)) return;
  const int32_t n = Count();
  // x fills the upper 32 bits and y the lower. The bound in gridded keeps both within 32 bits, so
  // different cells cannot share a key.
  auto key = [](int64_t x, int64_t y) { return (uint64_t(x) << 32) ^ uint64_t(uint32_t(y)); };
  // Particles flung past a billion diameters have no neighbours worth a grid cell.
  auto gridded = [&](b2Vec2 p) { return p.IsValid() && std::fabs(p.x / d) < 1e9f && std::fabs(p.y / d) < 1e9f; };
  std::unordered_map<uint64_t, std::vector<int32_t>> grid;
  grid.reserve(size_t(n));
  for (int32_t i = 0; i < n; ++i)
    if (gridded(m_Position[i]))
      grid[key(int64_t(std::floor(m_Position[i].x / d)), int64_t(std::floor(m_Position[i].y / d)))].push_back(i);
  // Changes are collected and applied after all pairs, so the result does not lean on the order in
  // which pairs are met. Cells are one diameter wide, so the 3 by 3 block around a particle holds
  // every neighbour it can overlap.
  std::vector<b2Vec2> push(size_t(n), b2Vec2(0, 0)), dv(size_t(n), b2Vec2(0, 0));
  auto share = [&](int32_t i) { return (m_Flags[i] & kParticleWall) ? 0.0f : 1.0f; };
  for (int32_t i = 0; i < n; ++i) {
    const b2Vec2 p = m_Position[i];
    if (!gridded(p)) continue;
    const int64_t cx = int64_t(std::floor(p.x / d)), cy = int64_t(std::floor(p.y / d));
    for (int64_t gy = cy - 1; gy <= cy + 1; ++gy)
      for (int64_t gx = cx - 1; gx <= cx + 1; ++gx) {
        auto it = grid.find(key(gx, gy));
        if (it == grid.end()) continue;
        for (int32_t j : it->second) {
          // Both particles find each other; handling only the higher index treats each pair once.
          if (j <= i) continue;
          b2Vec2 r = m_Position[j] - p;
          const float len = r.Length();
          if (len >= d) continue;
          // Particles on the same spot have no direction between them, so a fixed one replaces the
          // division by zero.
          r = len < b2_epsilon ? b2Vec2(0, 1) : (1.0f / len) * r;
          const float wi = share(i), wj = share(j), w = wi + wj;
          if (w == 0) continue;
          // With diameter 2 and distance 1, two free particles get 0.5 each; beside a wall, the
          // free one gets the whole 1.
          const b2Vec2 s = ((d - len) / w) * r;
          push[i] -= wi * s;
          push[j] += wj * s;
          const float closing = b2Dot(m_Velocity[j] - m_Velocity[i], r);
          if (closing < 0) {
            // closing is negative when they approach. At -2 between two free particles each takes
            // 1, which brings the approach to 0.
            dv[i] += (wi * closing / w) * r;
            dv[j] -= (wj * closing / w) * r;
          }
        }
      }
  }
  // Half the overlap per step: a heap settles over a few steps without overshooting.
  for (int32_t i = 0; i < n; ++i) {
    if (m_Flags[i] & kParticleWall) continue;
    m_Position[i] += 0.5f * push[i];
    m_Velocity[i] += dv[i];
  }
}

void CPhysicsParticleSystem::KeepOutOfFixtures(const std::vector<b2Vec2>& before) {
  b2World* world = m_pWorld->m_pWorld;
  if (!world->GetBodyCount()) return;
  struct Query : b2QueryCallback {
    b2Vec2 p;
    bool inside = false;
    bool ReportFixture(b2Fixture* f) override {
      // Returning true goes on with the search and false ends it. The query only compares boxes,
      // so TestPoint decides whether the point is really inside; sensors do not block.
      if (f->IsSensor() || !f->TestPoint(p)) return true;
      inside = true;
      return false;
    }
  } q;
  for (int32_t i = 0; i < Count(); ++i) {
    if (!m_Position[i].IsValid()) continue;
    q.p = m_Position[i];
    q.inside = false;
    b2AABB box;
    box.lowerBound = box.upperBound = q.p;
    world->QueryAABB(&q, box);
    if (!q.inside) continue;
    // Back to where it was before the step, at rest against the fixture.
    m_Position[i] = before[i];
    m_Velocity[i].SetZero();
  }
}
