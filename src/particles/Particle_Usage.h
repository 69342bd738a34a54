// The particle tables' usage for resource reports. Least form until the particle subsystem is
// built: there are no systems, emitters or types.
#pragma once
#include <cstdint>

int32_t ParticleSystem_GetUsage(int32_t* highest, int32_t* length);
int32_t ParticleType_GetUsage(int32_t* highest, int32_t* length);
int32_t ParticleEmitter_Count();
