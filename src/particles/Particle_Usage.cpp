/*
 * Fills the usage queries with fixed empty results: highest is -1, length is 0, and each count
 * returned is 0.
 */
#include "particles/Particle_Usage.h"

namespace {

int32_t Empty(int32_t* highest, int32_t* length) {
  *highest = -1;
  *length = 0;
  return 0;
}

}  // namespace

int32_t ParticleSystem_GetUsage(int32_t* highest, int32_t* length) { return Empty(highest, length); }
int32_t ParticleType_GetUsage(int32_t* highest, int32_t* length) { return Empty(highest, length); }
int32_t ParticleEmitter_Count() { return 0; }
