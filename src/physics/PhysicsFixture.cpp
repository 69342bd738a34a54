// Fixture definitions, binding them to instances, and the body wrapper of an instance.
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "assets/Sprite.h"
#include "foundation/system/DebugConsole.h"
#include "instance/Instance.h"
#include "instance/ObjectType.h"
#include "physics/Physics.h"
#include "physics/PhysicsInternal.h"
#include "room/Room.h"
#include "vm/VM_Error.h"

// ---- Geometry ----

namespace {

// Box2D's own walk, as b2PolygonShape::Set takes it.
std::vector<b2Vec2> WrapHull(const b2Vec2* points, int32_t count) {
  std::vector<b2Vec2> ps;
  // Squared so that it compares directly with b2DistanceSquared. Of points closer than half the
  // linear slop, the first one stays.
  const float weld = (0.5f * b2_linearSlop) * (0.5f * b2_linearSlop);
  for (int32_t i = 0; i < count; ++i) {
    const b2Vec2 v = points[i];
    // One infinite or NaN coordinate rejects the whole set instead of dropping that point.
    if (!v.IsValid()) return {};
    bool unique = true;
    for (const b2Vec2& q : ps)
      if (b2DistanceSquared(v, q) < weld) {
        unique = false;
        break;
      }
    if (unique) ps.push_back(v);
  }
  const int32_t n = int32_t(ps.size());
  if (n < 3) return {};
  int32_t i0 = 0;
  float x0 = ps[0].x;
  for (int32_t i = 1; i < n; ++i) {
    const float x = ps[i].x;
    // The rightmost point, and the lowest y among equals, is certain to be a hull corner, so the
    // walk can start and end there.
    if (x > x0 || (x == x0 && ps[i].y < ps[i0].y)) i0 = i, x0 = x;
  }
  std::vector<int32_t> hull;
  int32_t ih = i0;
  for (;;) {
    if (int32_t(hull.size()) > n) return {};  // cannot close: no hull
    hull.push_back(ih);
    int32_t ie = 0;
    for (int32_t j = 1; j < n; ++j) {
      // The candidate must not be the current corner itself, since an edge of zero length makes
      // each cross product 0.
      if (ie == ih) {
        ie = j;
        continue;
      }
      const b2Vec2 r = ps[ie] - ps[hull.back()];
      const b2Vec2 v = ps[j] - ps[hull.back()];
      const float c = b2Cross(r, v);
      // A negative cross product puts j to the right of the candidate edge, so j replaces it. In
      // the end the other points lie on the left and the hull runs counter-clockwise.
      if (c < 0.0f) ie = j;
      // Of points in line, the farthest wins, which drops midpoints: from (0,0), the point (2,0)
      // beats (1,0).
      if (c == 0.0f && v.LengthSquared() > r.LengthSquared()) ie = j;
    }
    ih = ie;
    if (ie == i0) break;
  }
  std::vector<b2Vec2> out;
  for (int32_t k : hull) out.push_back(ps[k]);
  if (out.size() < 3) return {};
  // Box2D's centroid needs an area; a sliver is as degenerate as a line (and an area that
  // overflows to no number is no area).
  if (!(0.5f * Physics_PolygonArea(out) > b2_epsilon)) return {};
  return out;
}

}  // namespace

// Gives the corners counter-clockwise from the rightmost point, or an empty list for input without
// a usable hull. Callers test the size instead of expecting an error.
std::vector<b2Vec2> Physics_ComputeHull(const b2Vec2* points, int32_t count) {
  std::vector<b2Vec2> out = WrapHull(points, count);
  // Box2D wraps the hull again from these points alone, in this order; where products overflow
  // the walk can take another way: the hull must come back whole.
  if (!out.empty() && WrapHull(out.data(), int32_t(out.size())).size() != out.size()) return {};
  return out;
}

float Physics_PolygonArea(const std::vector<b2Vec2>& p) {
  // The sum is twice the signed area, positive for counter-clockwise order, which is why callers
  // halve it: the unit square gives 2. Working relative to p[0] keeps the products small for
  // shapes far from the origin.
  float a = 0;
  const size_t n = p.size();
  for (size_t i = 0; i < n; ++i) a += b2Cross(p[i] - p[0], p[(i + 1) % n] - p[0]);
  return a;
}

bool Physics_PointInHull(const std::vector<b2Vec2>& hull, b2Vec2 p) {
  const size_t n = hull.size();
  // The hull must be counter-clockwise, as Physics_ComputeHull returns it. A point exactly on an
  // edge counts as inside.
  if (n < 3) return false;
  for (size_t i = 0; i < n; ++i)
    if (b2Cross(hull[(i + 1) % n] - hull[i], p - hull[i]) < 0) return false;
  return true;
}

// ---- Mass ----

void Physics_ResetMass(b2Body* body) {
  // Static and kinematic bodies get zero mass from Box2D without any inertia sum, so the check
  // below is not needed for them.
  if (body->GetType() != b2_dynamicBody) {
    body->ResetMassData();
    return;
  }
  // Rehearses the sum Box2D makes in ResetMassData, fixtures of zero density left out, to learn
  // its outcome before Box2D acts on it.
  float mass = 0, inertia = 0;
  b2Vec2 centre(0, 0);
  for (b2Fixture* f = body->GetFixtureList(); f; f = f->GetNext()) {
    if (f->GetDensity() == 0.0f) continue;
    b2MassData md;
    f->GetMassData(&md);
    mass += md.mass;
    centre += md.mass * md.center;
    inertia += md.I;
  }
  if (mass > 0) centre *= 1.0f / mass;
  // The sum is about the body's origin, and Box2D moves it to the centre of mass by subtracting
  // mass times distance squared. Mass 2 at distance 3 with inertia 19 leaves 1 and passes; with 18
  // it leaves 0 and takes the path below.
  if (!(inertia > 0) || body->IsFixedRotation() || inertia - mass * b2Dot(centre, centre) > 0) {
    body->ResetMassData();
    return;
  }
  Physics_Report(L"m_I > 0.0f");
  // Box2D would divide by a non-positive inertia: the body keeps its mass and centre and does
  // not turn.
  std::vector<std::pair<b2Fixture*, float>> saved;
  for (b2Fixture* f = body->GetFixtureList(); f; f = f->GetNext()) {
    saved.emplace_back(f, f->GetDensity());
    f->SetDensity(0);
  }
  // With the densities at zero Box2D finds no inertia to shift, so this call completes. SetDensity
  // does not recompute the mass, so restoring the densities afterwards leaves the body alone until
  // SetMassData.
  body->ResetMassData();
  for (auto& [f, d] : saved) f->SetDensity(d);
  b2MassData md{mass, centre, 0};
  body->SetMassData(&md);
}

void Physics_DestroyFixture(CPhysicsWorld* world, b2Fixture* fixture) {
  b2Body* body = fixture->GetBody();
  // The contact stack refers to fixtures by pointer, so the entries go while the fixture still
  // exists.
  if (world) world->RemoveFixtureFromContacts(fixture);
  std::vector<std::pair<b2Fixture*, float>> saved;
  // Box2D resets the mass inside DestroyFixture. Zero densities on the remaining fixtures keep
  // that reset harmless, and Physics_ResetMass does the checked one once they are restored.
  for (b2Fixture* f = body->GetFixtureList(); f; f = f->GetNext()) {
    if (f == fixture) continue;
    saved.emplace_back(f, f->GetDensity());
    f->SetDensity(0);
  }
  // Box2D ends the fixture's contacts on the way out, which reads its record: it goes after.
  PhysicsFixtureData* data = FixtureData(fixture);
  body->DestroyFixture(fixture);
  delete data;
  for (auto& [f, d] : saved) f->SetDensity(d);
  Physics_ResetMass(body);
}

void Physics_SetBodyType(b2Body* body, b2BodyType type) {
  if (body->GetType() == type) return;
  // SetType resets the mass inside Box2D, so it has to run under the guard. The early return above
  // spares a body that already has the type.
  Physics_WithMassGuard(body, [&] { body->SetType(type); });
}

// ---- Definitions ----

namespace {
// A function-local static is built on first use, whatever the start-up order. The entries are held
// by unique_ptr, so pointers from Create and Find survive a rehash and stay valid until Delete or
// DeleteAll.
std::unordered_map<int32_t, std::unique_ptr<CPhysicsFixture>>& Table() {
  static std::unordered_map<int32_t, std::unique_ptr<CPhysicsFixture>> table(1024);
  return table;
}
// Incremented before use, so the first id is 1. DeleteAll does not rewind it, so an old id does
// not come to name a new definition.
int32_t s_FixtureCounter = 0;
}  // namespace

// The table keeps ownership; the returned pointer is borrowed.
CPhysicsFixture* CPhysicsFixture::Create() {
  auto f = std::make_unique<CPhysicsFixture>();
  f->m_ID = ++s_FixtureCounter;
  CPhysicsFixture* p = f.get();
  Table()[p->m_ID] = std::move(f);
  return p;
}

CPhysicsFixture* CPhysicsFixture::Find(int32_t id) {
  auto it = Table().find(id);
  return it == Table().end() ? nullptr : it->second.get();
}

// Fixtures already bound are unaffected, since binding copies the values into Box2D.
// Physics_CreateObjectBody relies on this when it drops its definition right after binding.
bool CPhysicsFixture::Delete(int32_t id) { return Table().erase(id) != 0; }
void CPhysicsFixture::DeleteAll() { Table().clear(); }

void CPhysicsFixture::SetCircleShape(float radius) {
  // Each shape setter replaces the previous shape, so leftover points must go and the point flag
  // must match the new kind.
  m_Points.clear();
  m_HasPointList = false;
  m_Kind = PhysicsShapeKind::Circle;
  m_Radius = radius;
}

void CPhysicsFixture::SetBoxShape(float halfWidth, float halfHeight) {
  m_Points.clear();
  m_HasPointList = false;
  m_Kind = PhysicsShapeKind::Box;
  m_HalfWidth = halfWidth, m_HalfHeight = halfHeight;
}

void CPhysicsFixture::SetEdgeShape(float x1, float y1, float x2, float y2) {
  // Exactly two points are stored, and BuildShapes reads both without checking the count.
  m_Points = {b2Vec2(x1, y1), b2Vec2(x2, y2)};
  m_HasPointList = true;
  m_Kind = PhysicsShapeKind::Edge;
}

void CPhysicsFixture::SetPolygonShape() {
  m_Points.clear();
  m_Points.reserve(kPhysicsPolygonMaxPoints);
  // AddPoint refuses polygon points unless this flag is set.
  m_HasPointList = true;
  m_Kind = PhysicsShapeKind::Polygon;
}

void CPhysicsFixture::SetChainShape(bool loop) {
  m_Points.clear();
  m_Points.reserve(kPhysicsPolygonMaxPoints);
  m_HasPointList = true;
  m_Kind = PhysicsShapeKind::Chain;
  // Decides later whether BuildShapes adds the edge from the last point back to the first.
  m_ChainLoop = loop;
}

void CPhysicsFixture::SetDensity(float value) {
  // Written as a negated comparison so that NaN is caught along with negative values.
  if (!(value >= 0)) {
    Physics_Report(L"b2IsValid(density) && density >= 0.0f");
    value = 0;
  }
  m_Density = value;
}

bool CPhysicsFixture::AddPoint(float x, float y) {
  switch (m_Kind) {
    case PhysicsShapeKind::None:
      RaiseError("physics_fixture_add_point called without shape having been set");
      return false;
    case PhysicsShapeKind::Chain:
      // Chain points have neither a limit nor a convexity rule; BuildShapes checks their number
      // and spacing when binding.
      m_Points.emplace_back(x, y);
      return true;
    case PhysicsShapeKind::Polygon: {
      if (int32_t(m_Points.size()) >= kPhysicsPolygonMaxPoints || !m_HasPointList) return false;
      m_Points.emplace_back(x, y);
      const size_t n = m_Points.size();
      // One or two points have no winding yet, so checking starts with the third. It then covers
      // the whole polygon again, because a new point changes the closing edge.
      if (n < 3) return true;
      const std::vector<b2Vec2>& p = m_Points;
      for (size_t i = 0; i < n; ++i) {
        const b2Vec2 a = p[i], b = p[(i + 1) % n];
        for (size_t k = 0; k < n; ++k) {
          if (k == i || k == (i + 1) % n) continue;
          // Positive when point k lies on the inner side of edge a to b. After (0,0), (1,0),
          // (1,1), adding (0.8,0.2) gives -0.6 for the edge between the last two against (0,0),
          // and is refused.
          const float c = (b.x - a.x) * (p[k].y - a.y) - (b.y - a.y) * (p[k].x - a.x);
          // The small tolerance admits collinear points, and the negated form refuses NaN.
          if (!(c > -0.00001f)) {
            RaiseError("ERROR: The polygon shape for fixture %d is concave or ordered anti-clockwise", m_ID);
            return false;
          }
        }
      }
      return true;
    }
    default:
      return false;
  }
}

// ---- Shapes of a binding ----

namespace {

// One Box2D shape of a binding; a definition gives one, or several pieces (a polygon past
// Box2D's 8 vertices is a fan, a chain its edges).
struct Piece {
  b2CircleShape circle;
  b2PolygonShape polygon;
  b2EdgeShape edge;
  int32_t kind = 0;  // 0 circle, 1 polygon, 2 edge
  // The pointer leads into this Piece, so the Piece has to live until CreateFixture has cloned the
  // shape.
  b2Shape* Shape() { return kind == 0 ? static_cast<b2Shape*>(&circle) : kind == 1 ? static_cast<b2Shape*>(&polygon) : &edge; }
};

// When failed is set the problem has already been reported, and BindFixture returns -1 without
// creating fixtures.
struct Built {
  std::vector<Piece> pieces;
  std::vector<b2Vec2> outline;  // a fan's whole polygon, for drawing
  bool chain = false;
  bool failed = false;
};

void Box(Built& out, float hx, float hy, b2Vec2 centre) {
  Piece p;
  p.kind = 1;
  // A single negative half size would reverse the winding of the vertices, hence the absolute
  // values.
  p.polygon.SetAsBox(std::fabs(hx), std::fabs(hy), centre, 0);
  out.pieces.push_back(p);
}

Built BuildShapes(const CPhysicsFixture* f, b2Vec2 o, const char* objectName) {
  // Builds shapes without touching the body or the world, so a failure leaves nothing to undo. The
  // offset o is in Box2D units within body space.
  Built out;
  switch (f->m_Kind) {
    case PhysicsShapeKind::Circle: {
      Piece p;
      p.circle.m_p = o;
      p.circle.m_radius = f->m_Radius;
      out.pieces.push_back(p);
      break;
    }
    case PhysicsShapeKind::Box:
      Box(out, f->m_HalfWidth, f->m_HalfHeight, o);
      break;
    case PhysicsShapeKind::Edge: {
      Piece p;
      p.kind = 2;
      p.edge.SetTwoSided(f->m_Points[0] + o, f->m_Points[1] + o);
      out.pieces.push_back(p);
      break;
    }
    case PhysicsShapeKind::Polygon: {
      if (f->m_Points.size() <= 2) {
        RaiseError("Too few vertices in polygon shape fixture for %s", objectName);
        out.failed = true;
        return out;
      }
      std::vector<b2Vec2> moved(f->m_Points);
      for (b2Vec2& v : moved) v += o;
      std::vector<b2Vec2> hull = Physics_ComputeHull(moved.data(), int32_t(moved.size()));
      if (hull.size() < 3) {
        // The points lie on a line (collinear points pass the convexity test): the library's
        // answer is a box of one metre.
        Physics_Report(L"false");
        // The arguments are half sizes, and the box sits at the body's origin instead of at o.
        Box(out, 1, 1, b2Vec2(0, 0));
        break;
      }
      const int32_t m = int32_t(hull.size());
      if (m <= b2_maxPolygonVertices) {
        Piece p;
        p.kind = 1;
        p.polygon.Set(hull.data(), m);
        out.pieces.push_back(p);
        break;
      }
      // A fan around the first hull vertex, each piece at most 8 vertices.
      out.outline = hull;
      // Each step takes 6 new triangles and shares a spoke with the next piece. A hull of 12 gives
      // corner 0 with 1 to 7, then corner 0 with 7 to 11.
      for (int32_t start = 1; start < m - 1; start += b2_maxPolygonVertices - 2) {
        std::vector<b2Vec2> v{hull[0]};
        for (int32_t k = start; k <= std::min(start + b2_maxPolygonVertices - 2, m - 1); ++k) v.push_back(hull[k]);
        // Box2D wraps each piece again, so a piece that would lose corners or has no usable area
        // is left out.
        if (WrapHull(v.data(), int32_t(v.size())).size() != v.size()) continue;
        Piece p;
        p.kind = 1;
        p.polygon.Set(v.data(), int32_t(v.size()));
        out.pieces.push_back(p);
      }
      break;
    }
    case PhysicsShapeKind::Chain: {
      const std::vector<b2Vec2>& v = f->m_Points;
      const int32_t n = int32_t(v.size());
      if (n < (f->m_ChainLoop ? 3 : 2)) {
        Physics_Report(f->m_ChainLoop ? L"count >= 3" : L"count >= 2");
        out.failed = true;
        return out;
      }
      // Four points make four edges in a loop and three in an open chain; the modulo below matters
      // for the loop's last edge.
      const int32_t edges = f->m_ChainLoop ? n : n - 1;
      for (int32_t i = 0; i < edges; ++i) {
        const b2Vec2 a = v[i] + o, b = v[(i + 1) % n] + o;
        // The negated form also fails on NaN. Clearing the pieces keeps a chain from being bound
        // in part.
        if (!(b2DistanceSquared(a, b) > b2_linearSlop * b2_linearSlop)) {
          Physics_Report(L"b2DistanceSquared(v1, v2) > b2_linearSlop * b2_linearSlop");
          out.failed = true;
          out.pieces.clear();
          return out;
        }
        // Box2D 2.4's chain edges collide on one side only; a chain here stops bodies from both.
        Piece p;
        p.kind = 2;
        p.edge.SetTwoSided(a, b);
        out.pieces.push_back(p);
      }
      out.chain = true;
      break;
    }
    case PhysicsShapeKind::None:
      break;
  }
  return out;
}

float PieceDensity(Piece& p, float density) {
  // Only polygons need the area test, because Box2D divides by the area when it computes a
  // polygon's mass. A density of 0 makes the mass sum skip the fixture.
  if (p.kind != 1 || density == 0) return density;
  std::vector<b2Vec2> v(p.polygon.m_vertices, p.polygon.m_vertices + p.polygon.m_count);
  if (0.5f * Physics_PolygonArea(v) > b2_epsilon) return density;  // NaN: no area
  Physics_Report(L"area > b2_epsilon");
  return 0;
}

// Creates the pieces on the body with the definition's values and our filter records.
std::vector<b2Fixture*> CreatePieces(b2Body* body, Built& built, const CPhysicsFixture* f, uint32_t category,
                                     uint32_t mask) {
  std::vector<b2Fixture*> made;
  Physics_WithMassGuard(body, [&] {
    b2Fixture* lead = nullptr;
    for (Piece& p : built.pieces) {
      b2FixtureDef def;
      def.shape = p.Shape();
      def.friction = f->m_Friction;
      def.restitution = f->m_Restitution;
      def.isSensor = f->m_Sensor;
      def.density = 0;  // set below, once the guard lets Box2D reset the mass
      def.filter.groupIndex = f->m_Group;
      // The lead pointer is still null for the first piece, which is made its own lead just below;
      // later pieces point to it. The record belongs to the fixture, and Physics_DestroyFixture
      // frees it.
      auto* data = new PhysicsFixtureData{category, mask, f->m_Group, lead, built.chain};
      def.userData.pointer = reinterpret_cast<uintptr_t>(data);
      b2Fixture* fx = body->CreateFixture(&def);
      if (!lead) lead = fx, data->lead = fx;
      made.push_back(fx);
    }
    // The new pieces get their densities now; the guard then restores the others' and resets
    // the mass once with all of them.
    for (size_t k = 0; k < made.size(); ++k) made[k]->SetDensity(PieceDensity(built.pieces[k], f->m_Density));
  });
  // The guard restored densities it saved (not the new ones, which it set to 0 after saving?
  // no: it saved only the fixtures present before), so reset once more with all of them.
  Physics_ResetMass(body);
  // Only the lead carries the outline, which matches DrawDebug, where the other pieces are
  // skipped.
  if (!made.empty() && !built.outline.empty()) FixtureData(made[0])->outline = built.outline;
  return made;
}

b2Vec2 Rotate(b2Vec2 v, float angle) {
  // A zero offset stays exactly zero, even for an angle that is not a number.
  if (v.x == 0 && v.y == 0) return v;
  const float c = std::cos(angle), s = std::sin(angle);
  return b2Vec2(v.x * c - v.y * s, v.x * s + v.y * c);
}

}  // namespace

// ---- Binding ----

int32_t CPhysicsWorld::BindFixture(CPhysicsFixture* f, CInstance* instance, bool bodyOffset, float ox, float oy) {
  const char* name = Object_GetName(instance->m_ObjectIndex);
  // Checked first, since a definition without a shape would otherwise build an empty list and
  // still produce a body.
  if (f->m_Kind == PhysicsShapeKind::None) {
    RaiseError("No fixture shape data present for %s\n", name);
    return -1;
  }
  const int32_t n = GetCollisionCategory(instance->m_ObjectIndex);
  const uint32_t category = n >= 0 ? uint32_t(m_Categories[n].categoryBits) : 0;
  const uint32_t mask = n >= 0 ? uint32_t(m_Categories[n].maskBits) : 0;
  // Density decides first: a positive one makes the body dynamic even when the kinematic flag is
  // set.
  const b2BodyType type = f->m_Density > 0 ? b2_dynamicBody : f->m_Kinematic ? b2_kinematicBody : b2_staticBody;
  // Image angles run opposite to Box2D's, hence the minus sign: 90 degrees becomes about -1.57
  // radians.
  const float angle = -instance->m_ImageAngle * kPhysicsPi / 180.0f;
  const float s = m_Scale;

  if (auto* object = static_cast<CPhysicsObject*>(instance->m_pPhysicsObject)) {
    b2Body* body = object->m_pBody;
    // An existing body stays where it is, so here the offset moves the shapes whatever bodyOffset
    // says.
    const b2Vec2 o = Rotate(b2Vec2(ox * s, oy * s), angle);
    Built built = BuildShapes(f, o, name);
    if (built.failed) return -1;
    // The definition sets the type only for a body without fixtures; one that already has some
    // keeps its type.
    if (!body->GetFixtureList()) Physics_SetBodyType(body, type);
    return object->AddFixture(CreatePieces(body, built, f, category, mask));
  }

  // The offset moves either the body or the shapes. With scale 0.1, angle 0, instance x 100 and ox
  // 10, bodyOffset puts the body at 9 with the shape on its origin; otherwise the body is at 10
  // and the shape 1 beside it.
  const b2Vec2 r = bodyOffset ? Rotate(b2Vec2(ox, oy), angle) : b2Vec2(0, 0);
  const b2Vec2 o = bodyOffset ? b2Vec2(0, 0) : Rotate(b2Vec2(ox * s, oy * s), angle);
  // Built before the body, so a failed shape leaves no body in the world and the instance
  // unchanged.
  Built built = BuildShapes(f, o, name);
  if (built.failed) return -1;
  b2BodyDef def;
  def.type = type;
  const b2Vec2 position((instance->m_X - r.x) * s, (instance->m_Y - r.y) * s);
  // Box2D refuses non-finite places and negative damping; such a body is made with 0 and given
  // the values afterwards, as the library before it took them.
  const bool placeOk = position.IsValid() && b2IsValid(angle);
  const bool linearOk = b2IsValid(f->m_LinearDamping) && f->m_LinearDamping >= 0;
  const bool angularOk = b2IsValid(f->m_AngularDamping) && f->m_AngularDamping >= 0;
  if (!placeOk) Physics_Report(L"def->position.IsValid() && b2IsValid(def->angle)");
  if (!linearOk) Physics_Report(L"b2IsValid(def->linearDamping) && def->linearDamping >= 0.0f");
  if (!angularOk) Physics_Report(L"b2IsValid(def->angularDamping) && def->angularDamping >= 0.0f");
  def.position = placeOk ? position : b2Vec2(0, 0);
  def.angle = placeOk ? angle : 0;
  def.linearDamping = linearOk ? f->m_LinearDamping : 0;
  def.angularDamping = angularOk ? f->m_AngularDamping : 0;
  def.allowSleep = true;
  def.awake = f->m_Awake;
  def.userData.pointer = reinterpret_cast<uintptr_t>(instance);
  b2Body* body = m_pWorld->CreateBody(&def);
  if (!placeOk) body->SetTransform(position, angle);
  if (!linearOk) body->SetLinearDamping(f->m_LinearDamping);
  if (!angularOk) body->SetAngularDamping(f->m_AngularDamping);
  auto* object = new CPhysicsObject(this, body);
  // Kept in the caller's units, neither scaled nor turned.
  if (bodyOffset) object->m_OffsetX = ox, object->m_OffsetY = oy;
  object->m_PreviousPosition = body->GetPosition();
  object->m_CategoryIndex = n;
  // The instance now holds the wrapper, and Physics_DestroyObject is what deletes it and clears
  // this pointer.
  instance->m_pPhysicsObject = object;
  const int32_t id = object->AddFixture(CreatePieces(body, built, f, category, mask));
  RefreshFilters();
  return id;
}

void CPhysicsWorld::DestroyBody(CPhysicsObject* object) {
  if (!object->m_pBody) return;
  m_pWorld->DestroyBody(object->m_pBody);  // its fixtures leave the contact stack on the way
  // Clearing the pointer makes a second call return at once and tells the wrapper's other methods
  // that test it that the body is gone.
  object->m_pBody = nullptr;
}

bool CPhysicsWorld::TestOverlap(CInstance* instance, CInstance* other, float x, float y, float angle) const {
  auto* a = static_cast<CPhysicsObject*>(instance->m_pPhysicsObject);
  auto* b = static_cast<CPhysicsObject*>(other->m_pPhysicsObject);
  if (!a || !b || !a->m_pBody || !b->m_pBody) return false;
  if (!a->m_pBody->GetFixtureList() || !b->m_pBody->GetFixtureList()) return false;
  // Tries the first instance's shapes at this place without moving its body, while the other is
  // tested where it stands. The position is in Box2D units and the angle in radians.
  const b2Transform xf(b2Vec2(x, y), b2Rot(angle));
  for (b2Fixture* fa = a->m_pBody->GetFixtureList(); fa; fa = fa->GetNext())
    for (b2Fixture* fb = b->m_pBody->GetFixtureList(); fb; fb = fb->GetNext())
      if (b2TestOverlap(fa->GetShape(), 0, fb->GetShape(), 0, xf, b->m_pBody->GetTransform())) return true;
  return false;
}

// ---- The body wrapper ----

CPhysicsObject::~CPhysicsObject() {
  if (!m_pBody || !m_pWorld) return;
  // Joints go through their records so the table stays in step (gears on them first).
  while (b2JointEdge* e = m_pBody->GetJointList()) {
    CPhysicsJoint* j = CPhysicsJoint::FindByJoint(e->joint);
    if (j) {
      m_pWorld->DestroyJoint(j->m_ID);
    } else {
      m_pWorld->m_pWorld->DestroyJoint(e->joint);
    }
  }
  m_pWorld->DestroyBody(this);
}

int32_t CPhysicsObject::AddFixture(const std::vector<b2Fixture*>& pieces) {
  // The id is used up even when no pieces are stored. Later lookups of such an id find nothing, so
  // the getters give 0 and the setters do nothing.
  const int32_t id = m_NextFixtureId++;
  if (!pieces.empty() && pieces[0]->GetBody() == m_pBody) m_Fixtures[id] = pieces;
  return id;
}

bool CPhysicsObject::RemoveFixture(int32_t id) {
  auto it = m_Fixtures.find(id);
  if (it == m_Fixtures.end()) return false;
  // The pieces are moved out before the entry is erased, so the id is already unknown while the
  // fixtures are being destroyed.
  std::vector<b2Fixture*> pieces = std::move(it->second);
  m_Fixtures.erase(it);
  // Pieces go last to first so the lead, which the contact stack names, goes last.
  for (auto p = pieces.rbegin(); p != pieces.rend(); ++p) {
    // Contacts of any piece are listed under the lead, so its entries are dropped before another
    // piece goes. For the lead itself Physics_DestroyFixture does this.
    if (*p != pieces.front()) m_pWorld->RemoveFixtureFromContacts(pieces.front());
    Physics_DestroyFixture(m_pWorld, *p);
  }
  return true;
}

// The lead piece answers for the whole binding, since the setters give the pieces the same
// friction and restitution.
b2Fixture* CPhysicsObject::First(int32_t id) const {
  auto it = m_Fixtures.find(id);
  return it == m_Fixtures.end() || it->second.empty() ? nullptr : it->second.front();
}

float CPhysicsObject::GetFriction(int32_t id) const {
  const b2Fixture* f = First(id);
  return f ? f->GetFriction() : 0;
}
float CPhysicsObject::GetDensity(int32_t id) const {
  const b2Fixture* f = First(id);
  // PieceDensity may have given single pieces 0, so this is the lead's density and not necessarily
  // the value that was set.
  return f ? f->GetDensity() : 0;
}
float CPhysicsObject::GetRestitution(int32_t id) const {
  const b2Fixture* f = First(id);
  return f ? f->GetRestitution() : 0;
}
void CPhysicsObject::SetFriction(int32_t id, float value) {
  auto it = m_Fixtures.find(id);
  // Box2D mixes friction when a contact begins, so contacts that already exist keep their old
  // value.
  if (it != m_Fixtures.end())
    for (b2Fixture* f : it->second) f->SetFriction(value);
}
void CPhysicsObject::SetRestitution(int32_t id, float value) {
  auto it = m_Fixtures.find(id);
  if (it != m_Fixtures.end())
    for (b2Fixture* f : it->second) f->SetRestitution(value);
}
void CPhysicsObject::SetDensity(int32_t id, float value) {
  auto it = m_Fixtures.find(id);
  if (it == m_Fixtures.end()) return;
  if (!(value >= 0)) {
    Physics_Report(L"b2IsValid(density) && density >= 0.0f");
    value = 0;
  }
  for (b2Fixture* f : it->second) {
    // The polygon is copied into a Piece so that the area test used at binding applies here too.
    Piece p;
    float d = value;
    if (f->GetShape()->GetType() == b2Shape::e_polygon) {
      p.kind = 1;
      p.polygon = *static_cast<b2PolygonShape*>(f->GetShape());
      d = PieceDensity(p, value);
    }
    f->SetDensity(d);
  }
  // SetDensity leaves the mass stale, so one reset follows after all the pieces have changed.
  Physics_ResetMass(m_pBody);
}

void CPhysicsObject::SetMassData(float mass, float cx, float cy, float inertia) {
  b2MassData md{mass, b2Vec2(cx, cy), inertia};
  if (m_pBody->GetType() == b2_dynamicBody && inertia > 0 && !m_pBody->IsFixedRotation()) {
    // The mass Box2D will use: not positive becomes 1 (a mass that is no number stays so).
    const float m = mass <= 0 ? 1.0f : mass;
    // The inertia is given about the body's origin and must stay positive after the shift to the
    // centre. Mass 2 at (1,0) with inertia 1.5 leaves -0.5, so it becomes 0 and the body does not
    // turn.
    if (!(inertia - m * b2Dot(md.center, md.center) > 0)) {
      Physics_Report(L"m_I > 0.0f");
      md.I = 0;
    }
  }
  if (!md.center.IsValid()) md.center.SetZero();
  m_pBody->SetMassData(&md);
}

void CPhysicsObject::SetPosition(float x, float y) {
  m_pBody->SetTransform(b2Vec2(x, y), m_pBody->GetAngle());
  // SetTransform does not wake a sleeping body, so it is done explicitly.
  m_pBody->SetAwake(true);
}

void CPhysicsObject::SetRotation(float degrees) {
  // Degrees are converted without a change of sign, unlike the image angle in BindFixture.
  m_pBody->SetTransform(m_pBody->GetPosition(), degrees * kPhysicsPi / 180.0f);
  m_pBody->SetAwake(true);
}

void CPhysicsObject::SetLinearVelocity(float vx, float vy) {
  // A static body cannot move, so a velocity other than zero first makes it kinematic. Zero leaves
  // it static.
  if (vx * vx + vy * vy > 0 && m_pBody->GetType() == b2_staticBody) Physics_SetBodyType(m_pBody, b2_kinematicBody);
  if (m_pBody->GetType() != b2_staticBody) m_pBody->SetLinearVelocity(b2Vec2(vx, vy));
  m_pBody->SetAwake(true);
}

void CPhysicsObject::SetAngularVelocity(float degreesPerSecond) {
  // Unlike the linear setter, this leaves a static body's type alone and drops the spin.
  if (m_pBody->GetType() != b2_staticBody) {
    const float w = degreesPerSecond * kPhysicsPi / 180.0f;
    if (w * w > 0) m_pBody->SetAwake(true);
    m_pBody->SetAngularVelocity(w);
  }
  m_pBody->SetAwake(true);
}

void CPhysicsObject::ApplyForce(float px, float py, float fx, float fy) {
  // Forces and impulses act on dynamic bodies alone; the final argument wakes the body.
  if (m_pBody->GetType() == b2_dynamicBody) m_pBody->ApplyForce(b2Vec2(fx, fy), b2Vec2(px, py), true);
}
void CPhysicsObject::ApplyImpulse(float px, float py, float ix, float iy) {
  if (m_pBody->GetType() == b2_dynamicBody) m_pBody->ApplyLinearImpulse(b2Vec2(ix, iy), b2Vec2(px, py), true);
}
void CPhysicsObject::ApplyLocalForce(float px, float py, float fx, float fy) {
  // The point is turned and moved into world space, while the force is only turned. ApplyForce
  // then makes the check for a dynamic body.
  const b2Vec2 p = m_pBody->GetWorldPoint(b2Vec2(px, py)), f = m_pBody->GetWorldVector(b2Vec2(fx, fy));
  ApplyForce(p.x, p.y, f.x, f.y);
}
void CPhysicsObject::ApplyLocalImpulse(float px, float py, float ix, float iy) {
  const b2Vec2 p = m_pBody->GetWorldPoint(b2Vec2(px, py)), i = m_pBody->GetWorldVector(b2Vec2(ix, iy));
  ApplyImpulse(p.x, p.y, i.x, i.y);
}
void CPhysicsObject::ApplyTorque(float torque) {
  if (m_pBody->GetType() == b2_dynamicBody) m_pBody->ApplyTorque(torque, true);
}
void CPhysicsObject::ApplyAngularImpulse(float impulse) {
  if (m_pBody->GetType() == b2_dynamicBody) m_pBody->ApplyAngularImpulse(impulse, true);
}

bool CPhysicsObject::RayCast(float x1, float y1, float x2, float y2, float maxFraction, float* nx, float* ny,
                             float* fraction) const {
  // Box2D's polygon cast asserts its hit lies within [0, maxFraction]: a NaN bound fails that.
  if (std::isnan(maxFraction)) {
    Physics_Report(L"0.0f <= lower && lower <= input.maxFraction");
    return false;
  }
  // The end points come in unscaled units and are converted here, whereas the fraction is a ratio
  // along the ray and needs no conversion.
  const float s = m_pWorld->m_Scale;
  b2RayCastInput in;
  in.p1 = b2Vec2(x1 * s, y1 * s);
  in.p2 = b2Vec2(x2 * s, y2 * s);
  in.maxFraction = maxFraction;
  double best = std::numeric_limits<double>::max();
  bool hit = false;
  for (const b2Fixture* f = m_pBody->GetFixtureList(); f; f = f->GetNext()) {
    const b2Shape* shape = f->GetShape();
    const int32_t children = shape->GetChildCount();
    for (int32_t c = 0; c < children; ++c) {
      b2RayCastOutput out;
      if (!shape->RayCast(&out, in, m_pBody->GetTransform(), c)) continue;
      // Keeps the nearest hit over all fixtures; on a tie the earlier one stays. The outputs are
      // written only on a hit, so callers must check the result before reading them.
      if (out.fraction < best) {
        best = out.fraction;
        *nx = out.normal.x, *ny = out.normal.y, *fraction = out.fraction;
        hit = true;
      }
    }
  }
  return hit;
}

// ---- Instances ----

void Physics_DestroyObject(CInstance* instance) {
  auto* object = static_cast<CPhysicsObject*>(instance->m_pPhysicsObject);
  if (!object) return;
  // Cleared before the delete, so code that runs during destruction already sees an instance
  // without a body.
  instance->m_pPhysicsObject = nullptr;
  delete object;
}

void Physics_CreateObjectBody(CInstance* instance, CPhysicsWorld* world) {
  const CObjectType* o = instance->m_pObject;
  if (!o || !o->m_PhysicsEnabled || !world || !Sprite_Exists(instance->m_SpriteIndex)) return;
  if (o->m_PhysicsVertexCount < 1 || !o->m_pPhysicsVertices) {
    g_pConsole->Output("Physics data with no vertices found, ignoring\n");
    return;
  }
  // The definition lives for this binding only, whatever the binding raises.
  struct Temporary {
    CPhysicsFixture* f = CPhysicsFixture::Create();
    ~Temporary() { CPhysicsFixture::Delete(f->m_ID); }
  } temp;
  CPhysicsFixture* f = temp.f;
  const float s = world->m_Scale, xs = instance->m_ImageXScale, ys = instance->m_ImageYScale;
  const float* v = o->m_pPhysicsVertices;
  const int32_t n = o->m_PhysicsVertexCount;
  float ox = 0, oy = 0;
  if (o->m_PhysicsShape == 1 || o->m_PhysicsShape == 2) {
    f->SetPolygonShape();
    // A mirror on one axis reverses the winding, which AddPoint would refuse, so the points are
    // read backwards: 3, 2, 1, 0. Mirrors on both axes amount to a half turn and keep the order.
    const bool reverse = xs * ys < 0;
    for (int32_t k = 0; k < n; ++k) {
      const int32_t i = reverse ? n - 1 - k : k;
      f->AddPoint(v[2 * i] * s * xs, v[2 * i + 1] * s * ys);
    }
  } else if (o->m_PhysicsShape == 0) {
    const char* name = Object_GetName(instance->m_ObjectIndex);
    // The circle reads three floats, the centre and then the radius, which takes up two vertex
    // pairs.
    if (n < 2) {
      RaiseError("Corrupt shape data for %s\n", name);
      return;
    }
    // Box2D has no ellipse, so the two scales must agree; from here on xs stands for both.
    if (!(std::fabs(xs - ys) < 0.0001f)) {
      RaiseError("Image scale for physics object using circle collision should not vary across axes: %s\n", name);
      return;
    }
    // Negated because BindFixture subtracts the offset from the instance's position. It also
    // applies the world scale, so only the radius is scaled here.
    ox = -v[0] * xs, oy = -v[1] * xs;
    f->SetCircleShape(v[2] * s * xs);
  }
  f->m_LinearDamping = o->m_PhysicsLinearDamping;
  f->m_AngularDamping = o->m_PhysicsAngularDamping;
  f->m_Sensor = o->m_PhysicsSensor;
  f->m_Group = int16_t(o->m_PhysicsGroup);
  // Goes through the setter so that a negative or NaN density becomes 0 before BindFixture picks
  // the body type from it.
  f->SetDensity(o->m_PhysicsDensity);
  f->m_Restitution = o->m_PhysicsRestitution;
  f->m_Friction = o->m_PhysicsFriction;
  f->m_Awake = o->m_PhysicsAwake;
  if (o->m_PhysicsKinematic) f->m_Kinematic = true;
  world->BindFixture(f, instance, true, ox, oy);
}
