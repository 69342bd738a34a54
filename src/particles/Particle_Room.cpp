#include "particles/Particle_Room.h"

void Particle_ClearRoomSystems() {}
void Particle_StartRoom() {}
void Particle_EndRoom() {}
