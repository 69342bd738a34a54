// The room's world: stepping, the contact stack and its collision events, collision categories.
#include <cmath>
#include <cstring>
#include <cwchar>

#include "foundation/system/DebugConsole.h"
#include "graphics/Device.h"
#include "instance/Collision.h"
#include "instance/Event.h"
#include "instance/Instance.h"
#include "instance/Motion.h"
#include "instance/ObjectType.h"
#include "physics/Physics.h"
#include "physics/PhysicsInternal.h"
#include "physics/PhysicsParticles.h"
#include "room/Room.h"
#include "vm/VM_Error.h"

// ---- The assertion hook ----

namespace {
// Does nothing, so that s_Report can always be called without a null test; failed checks pass
// silently until PhysicsSetAssertHook(true) swaps in the raising version.
void IgnoreReport(bool, const wchar_t*) {}
void (*s_Report)(bool, const wchar_t*) = IgnoreReport;
}  // namespace

extern "C" void torvik_b2relassert(bool condition, const wchar_t* message) {
  if (condition) return;
  // The wide text is narrowed into a fixed buffer, so a message longer than 1023 bytes is cut. A
  // null message becomes an empty one.
  char text[1024];
  std::snprintf(text, sizeof text, "%ls", message ? message : L"");
  RaiseError_Message(text);
}

void PhysicsSetAssertHook(bool on) { s_Report = on ? torvik_b2relassert : IgnoreReport; }
bool PhysicsAssertHookOn() { return s_Report == torvik_b2relassert; }
// Callers have already found the failure, so the condition is passed as false and an installed
// hook always raises.
void Physics_Report(const wchar_t* condition) { s_Report(false, condition); }

// Null both when no room is running and when the running room has no world, so callers must test
// the result.
CPhysicsWorld* Physics_CurrentWorld() {
  return Run_Room ? static_cast<CPhysicsWorld*>(Run_Room->physicsWorld) : nullptr;
}

// ---- Box2D's callbacks ----

namespace {
// Orders the two addresses so that (a, b) and (b, a) give the same key; Box2D may name a pair's
// fixtures either way round.
PhysicsFixturePair PairKey(const b2Fixture* a, const b2Fixture* b) {
  const uintptr_t x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
  return x < y ? PhysicsFixturePair{x, y} : PhysicsFixturePair{y, x};
}
}  // namespace

class CPhysicsWorld::Listener : public b2ContactListener {
 public:
  explicit Listener(CPhysicsWorld* world) : m_pWorld(world) {}
  // A pair touches while any of its pieces does: one begin per pair, and sensors report then.
  void BeginContact(b2Contact* contact) override {
    b2Fixture* a = contact->GetFixtureA();
    b2Fixture* b = contact->GetFixtureB();
    const PhysicsFixturePair key = PairKey(FixtureLead(a), FixtureLead(b));
    // Sensors are never solved, so PostSolve does not see them and this is their one chance to be
    // pushed. If two pieces of a shape enter a sensor, the count goes 0 to 1 and pushes, then 1 to
    // 2 and does not.
    if (m_pWorld->m_Touching[key]++ == 0 && (a->IsSensor() || b->IsSensor())) m_pWorld->Push(contact);
  }
  void EndContact(b2Contact* contact) override {
    const PhysicsFixturePair key = PairKey(FixtureLead(contact->GetFixtureA()), FixtureLead(contact->GetFixtureB()));
    auto it = m_pWorld->m_Touching.find(key);
    // The entry goes when the last touching piece leaves, so the next touch counts from 0 again
    // and a sensor reports anew.
    if (it != m_pWorld->m_Touching.end() && --it->second <= 0) m_pWorld->m_Touching.erase(it);
  }
  // Solid contacts are pushed each time the solver handles them, so a lasting contact can raise
  // events frame after frame, while a sensor's is raised once per touch.
  void PostSolve(b2Contact* contact, const b2ContactImpulse*) override { m_pWorld->Push(contact); }

 private:
  CPhysicsWorld* m_pWorld;
};

// Our records carry 32-bit category and mask bits; the rule is Box2D's own.
class CPhysicsWorld::Filter : public b2ContactFilter {
 public:
  bool ShouldCollide(b2Fixture* a, b2Fixture* b) override {
    const PhysicsFixtureData* fa = FixtureData(a);
    const PhysicsFixtureData* fb = FixtureData(b);
    // A fixture without a record still has Box2D's own filter data, so the library decides for the
    // pair.
    if (!fa || !fb) return b2ContactFilter::ShouldCollide(a, b);
    // A shared non-zero group overrides the masks: two fixtures in group 3 collide, two in group
    // -3 do not. Otherwise each side's mask must accept the other's category.
    if (fa->groupIndex == fb->groupIndex && fa->groupIndex != 0) return fa->groupIndex > 0;
    return (fa->maskBits & fb->categoryBits) != 0 && (fa->categoryBits & fb->maskBits) != 0;
  }
};

// Box2D destroys the fixtures and joints of a body it destroys: their records go with them.
class CPhysicsWorld::Goodbye : public b2DestructionListener {
 public:
  explicit Goodbye(CPhysicsWorld* world) : m_pWorld(world) {}
  void SayGoodbye(b2Joint* joint) override { CPhysicsJoint::Forget(joint); }
  void SayGoodbye(b2Fixture* fixture) override {
    // The contact stack is cleared of this fixture first, because dispatch would otherwise follow
    // the pointer to a freed fixture and its body.
    m_pWorld->RemoveFixtureFromContacts(fixture);
    delete FixtureData(fixture);
    fixture->GetUserData().pointer = 0;
  }

 private:
  CPhysicsWorld* m_pWorld;
};

// ---- Construction ----

CPhysicsWorld::CPhysicsWorld(int32_t updateSpeed, float scale) : m_UpdateSpeed(updateSpeed), m_Scale(scale) {
  m_pWorld = new b2World(b2Vec2(0, 10));
  Init();
}

// Copies the settings and gravity only. Bodies, joints, contacts and categories start empty, as
// Init sets up a fresh world.
CPhysicsWorld::CPhysicsWorld(const CPhysicsWorld& other)
    : m_UpdateSpeed(other.m_UpdateSpeed), m_Iterations(other.m_Iterations), m_Scale(other.m_Scale) {
  m_pWorld = new b2World(other.m_pWorld->GetGravity());
  Init();
}

void CPhysicsWorld::Init() {
  m_Contacts.resize(10);
  m_ContactCount = 0;
  m_Paused = false;
  m_pCurrentContact = nullptr;
  m_pListener = new Listener(this);
  m_pFilter = new Filter();
  m_pGoodbye = new Goodbye(this);
  m_pWorld->SetContactListener(m_pListener);
  m_pWorld->SetContactFilter(m_pFilter);
  m_pWorld->SetDestructionListener(m_pGoodbye);
  for (int32_t n = 0; n < kPhysicsCategoryCount; ++n) m_Categories[n] = PhysicsCategory{};
  m_pDebugDraw = Physics_NewDebugDraw(this);
  m_pWorld->SetDebugDraw(m_pDebugDraw);
  m_pParticles = new CPhysicsParticleSystem(this);
}

CPhysicsWorld::~CPhysicsWorld() {
  delete m_pParticles;
  m_pParticles = nullptr;
  // Detached before anything is torn down, so that no contact callback can reach this
  // half-destroyed object.
  m_pWorld->SetContactListener(nullptr);
  // Every instance whose body lives here loses its physics object, whichever room the world
  // belongs to, and every joint record of the world goes: nothing may point into it afterwards.
  for (b2Body* b = m_pWorld->GetBodyList(); b; b = b->GetNext()) {
    auto* instance = reinterpret_cast<CInstance*>(b->GetUserData().pointer);
    for (b2Fixture* f = b->GetFixtureList(); f; f = f->GetNext()) {
      // Deleting a b2World does not call the destruction listener, so the records that Goodbye
      // would free are freed by hand here.
      delete FixtureData(f);
      f->GetUserData().pointer = 0;
    }
    if (!instance) continue;
    auto* object = static_cast<CPhysicsObject*>(instance->m_pPhysicsObject);
    // The instance may hold a different physics object by now, so its object is deleted only if it
    // really owns this body.
    if (object && object->m_pBody == b) {
      object->m_pBody = nullptr;  // the world frees the body itself
      delete object;
      instance->m_pPhysicsObject = nullptr;
    }
  }
  CPhysicsJoint::ForgetWorld(this);
  m_pWorld->SetDestructionListener(nullptr);
  delete m_pWorld;
  delete m_pListener;
  delete m_pFilter;
  delete m_pGoodbye;
  Physics_DeleteDebugDraw(m_pDebugDraw);
}

void CPhysicsWorld::SetGravity(float x, float y) {
  m_pWorld->SetGravity(b2Vec2(x, y));
  // A sleeping body does not feel a change of gravity, so dynamic ones are woken. Zero gravity
  // gives them nothing to react to, and they stay asleep.
  if (x == 0 && y == 0) return;
  for (b2Body* b = m_pWorld->GetBodyList(); b; b = b->GetNext())
    if (b->GetType() == b2_dynamicBody && !b->IsAwake()) b->SetAwake(true);
}

// ---- The step ----

void CPhysicsWorld::Update(int32_t fps, bool anyOnPath) {
  ProfilerScope marker(6, 6);  // "PhysicsWorldUpdate", closed on every way out
  // Keeps the division by fps below valid; such a frame moves no paths and dispatches no events
  // either.
  if (fps < 1) return;
  // Comes before the pause test, so instances on paths keep moving while the simulation is paused.
  if (anyOnPath) UpdatePathInstances();
  if (m_Paused) return;
  for (b2Body* b = m_pWorld->GetBodyList(); b;) {
    // Taken first, because destroying a marked instance's physics object can free b and its link
    // to the next body.
    b2Body* next = b->GetNext();
    auto* instance = reinterpret_cast<CInstance*>(b->GetUserData().pointer);
    if (instance) {
      if (instance->m_InstanceFlags & IFLAG_MARKED) {
        Physics_DestroyObject(instance);
      } else if (auto* object = static_cast<CPhysicsObject*>(instance->m_pPhysicsObject)) {
        object->m_PreviousPosition = b->GetPosition();
      }
    }
    b = next;
  }
  // ceil(update speed / fps) steps of 1/update speed seconds, the last one shortened, so that
  // one frame simulates 1/fps seconds.
  if (m_UpdateSpeed > 0) {
    // Counted: past 2^24 a float no longer drops by 1, and the loop would never end.
    const float r = float(m_UpdateSpeed) / float(fps);
    const int64_t steps = int64_t(std::ceil(double(r)));
    for (int64_t k = 0; k < steps; ++k) {
      // At update speed 60 and 50 fps, r is 1.2 and there are 2 steps: 1/60 s, then 0.2/60 s,
      // together 1/50 s. At 120 fps, r is 0.5 and the single step lasts 0.5/60 = 1/120 s.
      const float dt = std::min(r - float(k), 1.0f) / float(m_UpdateSpeed);
      // Raised before the step, so that Push can tell another piece of a shape in the same
      // sub-step from the same pair in a later one. The number must not repeat while entries are
      // on the stack.
      ++m_SubStep;
      m_pWorld->Step(dt, m_Iterations, m_Iterations);
      m_pParticles->Step(dt);
    }
  }
  m_pWorld->ClearForces();
  for (b2Body* b = m_pWorld->GetBodyList(); b; b = b->GetNext()) {
    auto* instance = reinterpret_cast<CInstance*>(b->GetUserData().pointer);
    auto* object = instance ? static_cast<CPhysicsObject*>(instance->m_pPhysicsObject) : nullptr;
    if (!object) continue;
    const float a = b->GetAngle();
    float ox = object->m_OffsetX, oy = object->m_OffsetY;
    if (ox != 0 || oy != 0) {
      // The offset is turned with the body: (10, 0) at a quarter turn becomes (0, 10). It is in
      // room units, so it is added below without being divided by the scale.
      const float c = std::cos(a), s = std::sin(a);
      const float rx = ox * c - oy * s, ry = ox * s + oy * c;
      ox = rx, oy = ry;
    }
    instance->m_X = ox + b->GetPosition().x / m_Scale;
    instance->m_Y = oy + b->GetPosition().y / m_Scale;
    // Box2D's angle is in radians and, with y pointing down, grows clockwise; image angles are
    // degrees the other way, so pi/2 becomes -90.
    instance->SetImageAngle(a * -180.0f / kPhysicsPi);
    instance->m_InstanceFlags |= IFLAG_BBOX_DIRTY;
    Collision_MarkDirty(instance);
  }
  // Runs after every instance has its new position, so that event code sees the whole frame's
  // result and not a half-updated room. It also empties the stack for the next frame.
  DispatchCollisionEvents();
}

void CPhysicsWorld::UpdatePathInstances() {
  if (!Run_Room) return;
  for (CInstance* i = Run_Room->m_pActiveFirst; i; i = i->m_pNext) {
    if (!i->m_pPathTimeline || i->m_pPathTimeline->pathIndex < 0) continue;
    if (Instance_AdaptToPath(i)) PerformEventInstance(i, i, EVENT_OTHER, 8);
    // Read after the event, since the script it runs may have replaced or removed the physics
    // object.
    auto* object = static_cast<CPhysicsObject*>(i->m_pPhysicsObject);
    // Paths drive only static and kinematic bodies; a dynamic one is left to the simulation, which
    // overwrites the instance's position later in the frame.
    if (object && object->m_pBody && object->m_pBody->GetType() != b2_dynamicBody)
      object->SetPosition(i->m_X * m_Scale, i->m_Y * m_Scale);
  }
}

// ---- The contact stack ----

void CPhysicsWorld::Push(b2Contact* contact) {
  b2Fixture* fa = contact->GetFixtureA();
  b2Fixture* fb = contact->GetFixtureB();
  // Entries are keyed by lead fixture, so all the pieces of one shape share an entry, while the
  // manifold itself is computed from the pieces that touch.
  b2Fixture* la = FixtureLead(fa);
  b2Fixture* lb = FixtureLead(fb);
  b2WorldManifold wm;
  wm.Initialize(contact->GetManifold(), fa->GetBody()->GetTransform(), fa->GetShape()->m_radius,
                fb->GetBody()->GetTransform(), fb->GetShape()->m_radius);
  const b2Manifold& m = *contact->GetManifold();
  for (int32_t k = 0; k < m_ContactCount; ++k) {
    PhysicsContactEntry& e = m_Contacts[k];
    const bool same = e.fixtureA == la && e.fixtureB == lb;
    const bool swapped = e.fixtureA == lb && e.fixtureB == la;
    if (!same && !swapped) continue;
    // The normal points from the entry's fixture A towards its B, whichever way Box2D paired them.
    const float sign = swapped ? -1.0f : 1.0f;
    // The layout is the normal, then point 0, then point 1. Box2D fills in only as many points as
    // the manifold has, so readers must stay within pointCount; a sensor's manifold has none.
    float w[6] = {sign * wm.normal.x, sign * wm.normal.y, wm.points[0].x, wm.points[0].y, wm.points[1].x,
                  wm.points[1].y};
    if (e.lastSubStep == m_SubStep) {
      // Another piece of the same shapes in this step: one shape would give one manifold, the
      // one with most points (the first on a tie).
      const int32_t last = e.manifoldCount - 1;
      if (m.pointCount > e.manifolds[last].pointCount) {
        e.manifolds[last] = m;
        std::memcpy(e.world[last], w, sizeof w);
      }
      return;
    }
    if (e.manifoldCount > kPhysicsMaxManifolds - 1) {
      g_pConsole->Output("WARNING: Too many manifolds in collision\n");
      return;
    }
    // A new sub-step of a known pair adds a manifold to its entry. At update speed 60 and 30 fps,
    // a resting box can give two manifolds of two points, so the event sees four points but fires
    // once.
    e.manifolds[e.manifoldCount] = m;
    std::memcpy(e.world[e.manifoldCount], w, sizeof w);
    ++e.manifoldCount;
    e.lastSubStep = m_SubStep;
    return;
  }
  if (m_ContactCount >= int32_t(m_Contacts.size())) {
    // The current contact points into the array; a push never happens during dispatch, but keep
    // the pointer valid should it.
    const ptrdiff_t current = m_pCurrentContact ? m_pCurrentContact - m_Contacts.data() : -1;
    m_Contacts.resize(size_t(m_ContactCount) + 10);
    if (current >= 0) m_pCurrentContact = m_Contacts.data() + current;
  }
  PhysicsContactEntry& e = m_Contacts[m_ContactCount++];
  e.manifoldCount = 1;
  e.fixtureA = la;
  e.fixtureB = lb;
  e.manifolds[0] = m;
  const float w[6] = {wm.normal.x, wm.normal.y, wm.points[0].x, wm.points[0].y, wm.points[1].x, wm.points[1].y};
  std::memcpy(e.world[0], w, sizeof w);
  e.lastSubStep = m_SubStep;
}

// Last in, first out. The entry stays in the array and only the count drops, so the pointer is
// good until a later push reuses the slot or grows the array.
PhysicsContactEntry* CPhysicsWorld::Pop() { return m_ContactCount > 0 ? &m_Contacts[--m_ContactCount] : nullptr; }

void CPhysicsWorld::RemoveFixtureFromContacts(const b2Fixture* fixture) {
  auto forget = [fixture](PhysicsContactEntry& e) {
    if (e.fixtureA == fixture) e.fixtureA = nullptr;
    if (e.fixtureB == fixture) e.fixtureB = nullptr;
  };
  for (int32_t k = 0; k < m_ContactCount; ++k) forget(m_Contacts[k]);
  // The entry being dispatched has left the stack already; an event that destroys a body (or
  // changes an instance's object) must not leave it pointing at freed fixtures.
  if (m_pCurrentContact) forget(*m_pCurrentContact);
}

void CPhysicsWorld::DispatchCollisionEvents() {
  // A destructor does the reset so that m_pCurrentContact is also cleared when a script error
  // leaves the loop; a stale pointer would let later queries answer outside an event.
  struct Clear {
    CPhysicsWorld* w;
    ~Clear() { w->m_pCurrentContact = nullptr; }
  } clear{this};
  try {
    while (PhysicsContactEntry* e = Pop()) {
      // An event run earlier in this loop may have destroyed one of the bodies, in which case
      // RemoveFixtureFromContacts has nulled its fixture here.
      if (!e->fixtureA || !e->fixtureB) continue;
      auto* a = reinterpret_cast<CInstance*>(e->fixtureA->GetBody()->GetUserData().pointer);
      auto* b = reinterpret_cast<CInstance*>(e->fixtureB->GetBody()->GetUserData().pointer);
      // Set before the events run, because the collision point and normal queries made by their
      // scripts read from this entry.
      m_pCurrentContact = e;
      constexpr uint32_t kGone = IFLAG_MARKED | IFLAG_DESTROY_PENDING;
      if (a && b && !(a->m_InstanceFlags & kGone) && !(b->m_InstanceFlags & kGone)) {
        // Each instance runs its own collision event with the other as partner, and the event's
        // sub-number is the partner's object index.
        PerformEventInstance(a, b, EVENT_COLLISION, b->m_ObjectIndex);
        PerformEventInstance(b, a, EVENT_COLLISION, a->m_ObjectIndex);
      }
      m_pCurrentContact = nullptr;
    }
  } catch (...) {
    // A script error ends the frame's dispatch; what is left would name fixtures of a later step.
    m_ContactCount = 0;
    throw;
  }
}

namespace {
const CInstance* BodyInstance(const b2Fixture* f) {
  // The cast is only there to reach the user data through Box2D's non-const accessor; nothing is
  // changed.
  return reinterpret_cast<const CInstance*>(const_cast<b2Fixture*>(f)->GetBody()->GetUserData().pointer);
}
bool InContact(const PhysicsContactEntry* e, const CInstance* instance) {
  // Also false once an event has destroyed either body, so queries made later in the same event
  // give no points instead of touching freed fixtures.
  if (!e || !e->fixtureA || !e->fixtureB) return false;
  return BodyInstance(e->fixtureA) == instance || BodyInstance(e->fixtureB) == instance;
}
// The manifold that holds point i, and i within it; -1 when i is past the points.
int32_t ManifoldOf(const PhysicsContactEntry* e, int32_t i, int32_t* local) {
  if (i < 0) return -1;
  // Counts the points of the manifolds passed so far. With manifolds of 2, 1 and 2 points, i = 2
  // passes the first, then 2 < 2 + 1 gives manifold 1 with local 0; i = 5 runs off the end and
  // gives -1.
  int32_t before = 0;
  for (int32_t m = 0; m < e->manifoldCount; ++m) {
    const int32_t n = e->manifolds[m].pointCount;
    if (i < before + n) {
      *local = i - before;
      return m;
    }
    before += n;
  }
  return -1;
}
}  // namespace

int32_t CPhysicsWorld::GetCollisionPointCount(const CInstance* instance) const {
  if (!InContact(m_pCurrentContact, instance)) return 0;
  int32_t n = 0;
  for (int32_t m = 0; m < m_pCurrentContact->manifoldCount; ++m) n += m_pCurrentContact->manifolds[m].pointCount;
  return n;
}

bool CPhysicsWorld::GetCollisionPoint(const CInstance* instance, int32_t index, float* x, float* y) const {
  if (!InContact(m_pCurrentContact, instance)) return false;
  // World slots 0 and 1 hold the normal, so point local starts at 2 + 2 * local: point 1 is at 4
  // and 5. Dividing by the scale turns metres into room units.
  int32_t local = 0;
  const int32_t m = ManifoldOf(m_pCurrentContact, index, &local);
  if (m < 0) return false;
  *x = m_pCurrentContact->world[m][2 + 2 * local] / m_Scale;
  *y = m_pCurrentContact->world[m][3 + 2 * local] / m_Scale;
  return true;
}

bool CPhysicsWorld::GetCollisionNormal(const CInstance* instance, int32_t index, float* x, float* y) const {
  if (!InContact(m_pCurrentContact, instance)) return false;
  int32_t local = 0;
  const int32_t m = ManifoldOf(m_pCurrentContact, index, &local);
  if (m < 0) return false;
  // Both points of a manifold share one normal. It is a direction, so unlike a point it is not
  // scaled.
  float nx = m_pCurrentContact->world[m][0], ny = m_pCurrentContact->world[m][1];
  // Box2D's normal points from A towards B: the asking instance gets it pointing away from itself.
  if (BodyInstance(m_pCurrentContact->fixtureB) == instance) nx = -nx, ny = -ny;
  *x = nx, *y = ny;
  return true;
}

// ---- Collision categories ----

int32_t CPhysicsWorld::FindCategory(int32_t object) const {
  for (int32_t n = 0; n < kPhysicsCategoryCount; ++n)
    if (m_Categories[n].object == object) return n;
  return -1;
}

int32_t CPhysicsWorld::AssignCategory(int32_t object) {
  // An object keeps the slot it was first given, so its category bit stays the same for the life
  // of the world.
  const int32_t found = FindCategory(object);
  if (found >= 0) return found;
  for (int32_t n = 0; n < kPhysicsCategoryCount; ++n) {
    if (m_Categories[n].object != -1) continue;
    // The slot number picks the bit: slot 0 gets 1, slot 5 gets 32. The mask starts empty and is
    // filled by GetCollisionCategory.
    m_Categories[n] = {object, uint64_t(1) << n, 0};
    return n;
  }
  RaiseError(
      "Unable to assign a collision category for object %s.\nConsider using parenting to reduce collision overheads "
      "where possible.",
      Object_GetName(object));
  return -1;
}

int32_t CPhysicsWorld::GetCollisionCategory(int32_t object) {
  std::vector<int32_t> partners, scratch;
  // Works in its own list, because partners must keep the original object's list for the mask loop
  // below.
  auto pairsOf = [&scratch](int32_t o) {
    CollisionPairs_Partners(o, &scratch);
    return int32_t(scratch.size());
  };
  CollisionPairs_Partners(object, &partners);
  // An object with no collision partners uses up no slot; RefreshFilters skips bodies whose index
  // is negative.
  if (partners.empty()) return -1;
  const int32_t j = int32_t(partners.size());
  int32_t c = object;
  // Climbs while the parent has the same number of partners, so a family shares one slot. If
  // object 7 and its parent 4 have 3 partners and grandparent 2 has 5, the slot is 4's. The guard
  // ends the climb should the parent links form a loop.
  for (int32_t guard = 0; guard < 10000; ++guard) {
    const CObjectType* t = Object_Get(c);
    if (!t || t->m_ParentIndex < 0 || !Object_Exists(t->m_ParentIndex)) break;
    if (pairsOf(t->m_ParentIndex) != j) break;
    c = t->m_ParentIndex;
  }
  const int32_t n = AssignCategory(c);
  if (n == -1) return -1;
  for (int32_t d : partners)
    for (PhysicsCategory& e : m_Categories)
      if (e.object == d && e.object != -1) {
        // Both masks are widened because Filter needs each side to accept the other. This can
        // change categories already in use, whose fixtures keep their old bits until
        // RefreshFilters copies the new ones.
        m_Categories[n].maskBits |= e.categoryBits;
        e.maskBits |= m_Categories[n].categoryBits;
      }
  return n;
}

void CPhysicsWorld::RefreshFilters() {
  for (b2Body* b = m_pWorld->GetBodyList(); b; b = b->GetNext()) {
    auto* instance = reinterpret_cast<CInstance*>(b->GetUserData().pointer);
    auto* object = instance ? static_cast<CPhysicsObject*>(instance->m_pPhysicsObject) : nullptr;
    if (!object || object->m_CategoryIndex < 0) continue;
    const PhysicsCategory& c = m_Categories[object->m_CategoryIndex];
    for (b2Fixture* f = b->GetFixtureList(); f; f = f->GetNext()) {
      PhysicsFixtureData* d = FixtureData(f);
      if (!d) continue;
      const uint32_t cat = uint32_t(c.categoryBits), mask = uint32_t(c.maskBits);
      // Unchanged fixtures are skipped, since refiltering makes Box2D look again at all of a
      // fixture's contacts and possible pairs.
      if (d->categoryBits == cat && d->maskBits == mask) continue;
      d->categoryBits = cat, d->maskBits = mask;
      f->Refilter();  // Box2D reconsiders the fixture's pairs at the next step
    }
  }
}

// ---- The stage's entry ----

void PhysicsWorld_Step(void* world, float fps, bool anyOnPath) {
  // A null world is a room without physics. The rate becomes a whole number here, and Update
  // ignores anything below 1.
  if (world) static_cast<CPhysicsWorld*>(world)->Update(Physics_Truncate(fps), anyOnPath);
}
