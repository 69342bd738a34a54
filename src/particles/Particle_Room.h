// What room changes ask of the particle systems. Least forms until the particle subsystem is
// built: a room has no systems to clear, start or end.
#pragma once
#include <cstdint>

class CLayerParticleElement;

void Particle_ClearRoomSystems();
void Particle_StartRoom();
void Particle_EndRoom();

// The particle system of an id (null: none), whether a particle-system asset exists, and the
// system a layer's particle element makes from its asset (its id, or -1).
void* ParticleSystem_Get(int32_t id);
bool ParticleSystem_AssetExists(int32_t assetIndex);
int32_t ParticleSystem_CreateFromAsset(int32_t assetIndex, int32_t layerId, int32_t persistent,
                                       CLayerParticleElement* element, int32_t systemId);
