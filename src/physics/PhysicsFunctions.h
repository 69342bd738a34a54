// What the two built-in units of physics share.
#pragma once
#include "foundation/values/RValue.h"

class CObjectBase;

namespace physics_builtins {
void Real(RValue& r, double v);
// Marked for removal, deactivated or waiting for a deferred destroy.
bool NotLive(const CObjectBase* o);
}  // namespace physics_builtins

// The 44 physics_particle_* built-ins, in their table order.
void RegisterFunctions_PhysicsParticles();
