// What the interpreter's phy_* variables, the collector and the runner reach physics through, and
// the start-up that installs it.
#include "foundation/values/ObjectHooks.h"
#include "instance/Instance.h"
#include "physics/Physics.h"
#include "physics/PhysicsInternal.h"
#include "vm/Code_Function.h"
#include "vm/Variable_Services.h"

namespace {

// Each service below gets an untyped handle and passes it through here, so a null pointer, or an
// object whose body is already gone, turns a setter into a no-op and makes BodyState return false.
// The world's destructor clears m_pBody before it deletes the object, which is why the body is
// tested as well as the pointer.
CPhysicsObject* Object(void* p) {
  auto* o = static_cast<CPhysicsObject*>(p);
  return o && o->m_pBody ? o : nullptr;
}

bool BodyState(void* p, PhysicsBodyState* out) {
  CPhysicsObject* o = Object(p);
  if (!o) return false;
  // Values go out in Box2D's own units, unscaled and with the angle in radians; WorldScale gives
  // the ratio to room units. When there is no body, *out is left as it was.
  const b2Body* b = o->m_pBody;
  out->type = b->GetType() == b2_staticBody ? 0 : b->GetType() == b2_kinematicBody ? 1 : 2;
  out->awake = b->IsAwake();
  out->bullet = b->IsBullet();
  out->fixedRotation = b->IsFixedRotation();
  out->active = b->IsEnabled();
  out->x = b->GetPosition().x, out->y = b->GetPosition().y;
  out->angle = b->GetAngle();
  out->vx = b->GetLinearVelocity().x, out->vy = b->GetLinearVelocity().y;
  out->angularVelocity = b->GetAngularVelocity();
  out->mass = b->GetMass();
  // GetInertia is about the body's origin, so the parallel axis term is taken off to get the
  // inertia about the centre of mass. With mass 2, local centre (3, 0) and 20 from Box2D, the
  // result is 20 - 2 * 9 = 2.
  out->inertia = b->GetInertia() - b->GetMass() * b2Dot(b->GetLocalCenter(), b->GetLocalCenter());
  out->localCentreX = b->GetLocalCenter().x, out->localCentreY = b->GetLocalCenter().y;
  out->worldCentreX = b->GetWorldCenter().x, out->worldCentreY = b->GetWorldCenter().y;
  out->linearDamping = b->GetLinearDamping();
  out->angularDamping = b->GetAngularDamping();
  // Update records this once per frame before its sub-steps, so it is the position before the
  // frame's simulation, not before the last sub-step.
  out->previousX = o->m_PreviousPosition.x, out->previousY = o->m_PreviousPosition.y;
  return true;
}

void SetPosition(void* p, float x, float y) {
  if (CPhysicsObject* o = Object(p)) o->SetPosition(x, y);
}
void SetLinearVelocity(void* p, float vx, float vy) {
  if (CPhysicsObject* o = Object(p)) o->SetLinearVelocity(vx, vy);
}
void SetRotation(void* p, float degrees) {
  if (CPhysicsObject* o = Object(p)) o->SetRotation(degrees);
}
void SetAngularVelocity(void* p, float degrees) {
  if (CPhysicsObject* o = Object(p)) o->SetAngularVelocity(degrees);
}
void SetActive(void* p, bool on) {
  if (CPhysicsObject* o = Object(p)) o->m_pBody->SetEnabled(on);
}
void SetFixedRotation(void* p, bool on) {
  // Turning rotation back on makes Box2D recompute the inertia, which it may find non-positive.
  if (CPhysicsObject* o = Object(p))
    Physics_WithMassGuard(o->m_pBody, [&] { o->m_pBody->SetFixedRotation(on); });
}
void SetBullet(void* p, bool on) {
  if (CPhysicsObject* o = Object(p)) o->m_pBody->SetBullet(on);
}
void SetLinearDamping(void* p, float v) {
  if (CPhysicsObject* o = Object(p)) o->m_pBody->SetLinearDamping(v);
}
void SetAngularDamping(void* p, float v) {
  if (CPhysicsObject* o = Object(p)) o->m_pBody->SetAngularDamping(v);
}
// Without a world the scale is 1, so multiplying or dividing by it changes nothing.
float WorldScale(void* w) { return w ? static_cast<CPhysicsWorld*>(w)->m_Scale : 1.0f; }
int32_t PointCount(void* w, CInstanceBase* i) {
  return w ? static_cast<CPhysicsWorld*>(w)->GetCollisionPointCount(static_cast<CInstance*>(i)) : 0;
}
bool Point(void* w, CInstanceBase* i, int32_t n, float* x, float* y) {
  // The world answers only while a collision event that involves this instance is running;
  // otherwise the result is false and x and y stay unwritten.
  return w && static_cast<CPhysicsWorld*>(w)->GetCollisionPoint(static_cast<CInstance*>(i), n, x, y);
}
bool Normal(void* w, CInstanceBase* i, int32_t n, float* x, float* y) {
  return w && static_cast<CPhysicsWorld*>(w)->GetCollisionNormal(static_cast<CInstance*>(i), n, x, y);
}

void ReleasePhysics(CObjectBase* instance) { Physics_DestroyObject(static_cast<CInstance*>(instance)); }

}  // namespace

void Physics_Install() {
  // The list is positional and must follow the member order of PhysicsServices. Several entries
  // share a signature, such as the two damping setters, so swapping them would still compile.
  g_PhysicsServices = {BodyState,  SetPosition,      SetLinearVelocity, SetRotation, SetAngularVelocity,
                       SetActive,  SetFixedRotation, SetBullet,         SetLinearDamping, SetAngularDamping,
                       WorldScale, PointCount,       Point,             Normal};
  g_pfnInstanceReleasePhysics = ReleasePhysics;
  g_RegisterFunctions[REG_PHYSICS] = RegisterFunctions_Physics;
}
