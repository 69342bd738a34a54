// Drawing the world's particles with a sprite frame, straight into the vertex batch.
#pragma once
#include <box2d/b2_draw.h>

#include <cstdint>
#include <vector>

class CPhysicsWorld;
class CSprite;

// The one colour, scale and turn of physics_particle_draw_ext (angle in radians).
struct PhysicsParticleLook {
  uint32_t colour = 0xFFFFFF;
  float xscale = 1, yscale = 1, angle = 0, alpha = 1;
};
// Draws every particle whose flags are 0 or meet the type mask, and whose category matches (0:
// any). Null look: each particle in its own colour at the frame's size. Answers the number of
// batch chunks it took (tests read it).
int32_t Physics_DrawParticles(CPhysicsWorld* world, uint32_t typemask, int32_t category, CSprite* sprite,
                              int32_t subimage, const PhysicsParticleLook* look);
// The Box2D draw flags of physics_world_draw_debug's script flags.
uint32_t Physics_DebugFlags(uint32_t script);
// The draw colour of a Box2D colour.
uint32_t Physics_DebugColour(const b2Color& colour);
// The vertex counts of the batch chunks that many particle vertices take: the largest multiples
// of 6 the batch holds, the rest last.
std::vector<int32_t> Physics_ParticleChunks(int32_t vertices);
