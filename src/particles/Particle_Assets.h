// Particle-system assets: the emitter templates of the "PSEM" chunk (each with the particle type it
// emits), the assets of the "PSYS" chunk that list them, and the systems and bursts made from an
// asset. particle_add and particle_delete grow and thin both tables at run time.
#pragma once
#include <cstdint>
#include <vector>

struct CParticleEmitter;
class CLayerParticleElement;

struct ParticleSystemAsset {
  char* name = nullptr;  // owned; none for assets made at run time
  int32_t xorigin = 0, yorigin = 0;
  int32_t drawOrder = 0;  // 0 old to new, else new to old
  bool globalSpace = false;
  std::vector<int32_t> ownedTemplates;  // freed with the asset (run-time assets only)
  std::vector<int32_t> ownedTypes;      // destroyed with the asset
  int32_t index = -1;
  std::vector<int32_t> emitters;  // template indices in listed order
};

// Chunk loaders (payload inside the loaded file); false when an entry runs past the file.
bool PSEM_Load(const uint8_t* payload, uint32_t length);
bool PSYS_Load(const uint8_t* payload, uint32_t length);

ParticleSystemAsset* ParticleSystemAsset_New();
void ParticleSystemAsset_AddEmpty();
// Frees the asset with the templates and types it owns and empties its entry.
void ParticleSystemAsset_Delete(ParticleSystemAsset* asset);
ParticleSystemAsset* ParticleSystemAsset_Get(int32_t index);
int32_t ParticleSystemAsset_Count();
bool ParticleSystem_AssetExists(int32_t index);
// The first asset with the name, else -1.
int32_t ParticleSystemAsset_Find(const char* name);
const char* ParticleSystemAsset_GetName(int32_t index);
// The indices of the live assets, ascending.
std::vector<int32_t> ParticleSystem_ListIndices();

CParticleEmitter* ParticleEmitterTemplate_Get(int32_t index);
int32_t ParticleEmitterTemplate_Count();
// Stores a template in the first empty entry, else at the end; its index.
int32_t ParticleEmitterTemplate_Add(CParticleEmitter* emitter);
void ParticleEmitterTemplate_Free(int32_t index);

// Frees both tables (the next data file fills them again).
void ParticleAssets_FreeAll();

void ParticleSystem_BurstAsset(int32_t system, float x, float y, int32_t asset);
int32_t ParticleSystem_CreateFromAsset(int32_t asset, int32_t layerId, int32_t persistent,
                                       CLayerParticleElement* element, int32_t requestedId);
