// Particle-system assets for the builder: PSEM (one emitter with the particle type it emits per
// entry, 236 bytes) and PSYS (one asset per entry, listing emitters by their PSEM entry number).
// Empty slots (nullopt) are written as offset 0.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kvb {

class GameBuilder;
class Out;

struct ParticleEmitterRecord {
  std::string name;  // empty: offset 0
  int32_t enabled = 1;
  int32_t mode = 0;  // 0 stream, 1 burst
  float number = 1;
  int32_t relative = 0;
  float delayMin = 0, delayMax = 0;
  int32_t delayUnit = 1;
  float intervalMin = 0, intervalMax = 0;
  int32_t intervalUnit = 1;
  int32_t distribution = 0, shape = 0;
  float centreX = 0, centreY = 0, width = 0, height = 0;  // the region
  uint32_t unread = 0;                                    // bytes 68..71
  // The particle type.
  int32_t sprite = -1, particleShape = 0;
  float frame = 0;
  int32_t animate = 1, stretch = 0, random = 0;
  uint32_t startColour = 0xFFFFFFFF, midColour = 0xFFFFFFFF, endColour = 0xFFFFFFFF;  // alpha in the top byte
  int32_t additive = 0;
  float lifeMin = 100, lifeMax = 100;
  float xscale = 1, yscale = 1;
  float sizeMinX = 1, sizeMaxX = 1, sizeMinY = 1, sizeMaxY = 1, sizeIncrX = 0, sizeIncrY = 0;
  float sizeWiggleX = 0, sizeWiggleY = 0;
  float speedMin = 0, speedMax = 0, speedIncr = 0, speedWiggle = 0;
  float gravAmount = 0, gravDir = 270;
  float dirMin = 0, dirMax = 0, dirIncr = 0, dirWiggle = 0;
  float angMin = 0, angMax = 0, angIncr = 0, angWiggle = 0;
  int32_t angRelative = 0;
  int32_t deathType = 0, deathNumber = 0, stepType = 0, stepNumber = 0;
};

struct ParticleSystemRecord {
  std::string name;  // empty: offset 0 (no name)
  int32_t xorigin = 0, yorigin = 0;
  int32_t drawOrder = 0;  // 0 old to new
  int32_t globalSpace = 0;
  std::vector<int32_t> emitters;  // PSEM entry numbers
};

void WriteParticleEmitters(const GameBuilder& b, Out& out);
void WriteParticleSystems(const GameBuilder& b, Out& out);

}  // namespace kvb
