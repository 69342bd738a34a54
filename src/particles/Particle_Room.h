// What room changes ask of the particle systems. Least forms until the particle subsystem is
// built: a room has no systems to clear, start or end.
#pragma once

void Particle_ClearRoomSystems();
void Particle_StartRoom();
void Particle_EndRoom();
