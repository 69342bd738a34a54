/*
 * Do-nothing bodies: the room calls have no effect, lookups find nothing, and creation answers -1
 * for failure.
 */
#include "particles/Particle_Room.h"

void Particle_ClearRoomSystems() {}
void Particle_StartRoom() {}
void Particle_EndRoom() {}
void* ParticleSystem_Get(int32_t) { return nullptr; }
bool ParticleSystem_AssetExists(int32_t) { return false; }
int32_t ParticleSystem_CreateFromAsset(int32_t, int32_t, int32_t, CLayerParticleElement*, int32_t) { return -1; }
