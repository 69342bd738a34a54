// Helpers the physics units share and nobody else calls.
#pragma once
#include <vector>

#include "physics/Physics.h"

// The debug-draw object of a world; made and freed with it.
b2Draw* Physics_NewDebugDraw(CPhysicsWorld* world);
void Physics_DeleteDebugDraw(b2Draw* draw);

// Box2D's convex hull (gift wrapping, points closer than half the linear slop welded), counter-
// clockwise in Box2D's frame. Fewer than 3 points out: the hull degenerated.
std::vector<b2Vec2> Physics_ComputeHull(const b2Vec2* points, int32_t count);
// Twice the signed area of a polygon.
float Physics_PolygonArea(const std::vector<b2Vec2>& points);
// A point inside a convex counter-clockwise polygon (its edges included).
bool Physics_PointInHull(const std::vector<b2Vec2>& hull, b2Vec2 p);

// Box2D recomputes a body's mass on fixture changes and asserts that the inertia about the centre
// stays positive, which float rounding can break (a small circle far off the origin): every such
// change goes through here, and such a body gets inertia 0 instead.
void Physics_ResetMass(b2Body* body);
// Runs an operation that makes Box2D reset the body's mass with every density at 0, then resets
// it through Physics_ResetMass.
template <class Op>
void Physics_WithMassGuard(b2Body* body, Op op) {
  std::vector<std::pair<b2Fixture*, float>> saved;
  for (b2Fixture* f = body->GetFixtureList(); f; f = f->GetNext()) {
    saved.emplace_back(f, f->GetDensity());
    f->SetDensity(0);
  }
  op();
  for (auto& [f, d] : saved) f->SetDensity(d);
  Physics_ResetMass(body);
}
// Destroys a fixture under the guard (it leaves the contact stack first).
void Physics_DestroyFixture(CPhysicsWorld* world, b2Fixture* fixture);
void Physics_SetBodyType(b2Body* body, b2BodyType type);
