// The tessellation cache of vector shapes: shapes without textured fills are tessellated once in
// shape space into frozen vertex buffers, per colour transform (a variant) and fringe scale, and
// kept in a byte-limited least-recently-used cache. Entries used in the last three frames are
// never freed by pruning; age-based pruning is spread over frames by the prune fraction.
#pragma once
#include <cstdint>
#include <vector>

#include "assets/Vector.h"
#include "graphics/Batch.h"

// Settings (the vector_sprite_cache_* and anti-aliasing built-ins store them).
extern int64_t g_VectorCacheLimit;           // bytes; 0 or less: no caching
extern float g_VectorCachePruneFraction;     // 0..1
extern int64_t g_VectorCachePruneAge;        // frames
extern bool g_SWFFringeEnabled, g_SVGFringeEnabled;
extern float g_SWFFringeLevel, g_SVGFringeLevel;
// The frame counter the frame tick advances.
extern int64_t g_FrameTickCount;

constexpr int32_t kVectorCacheEntryOverhead = 72;

struct VectorShapeVariant;
struct VectorCacheEntry {
  float scale = 0;  // fringe scale tessellated for, 0 without fringe
  FrozenVertexBuffer buffer{};
  int32_t vertexCount = 0;
  int32_t bytes = 0;
  int64_t lastUsed = 0;
  VectorShapeVariant* variant = nullptr;  // null once detached
  VectorCacheEntry* variantNext = nullptr;
  VectorCacheEntry* variantPrev = nullptr;
  VectorCacheEntry* older = nullptr;  // the global list, oldest first
  VectorCacheEntry* newer = nullptr;
};

// What a variant is keyed by: texture coordinates or not, the effective colour multipliers and
// the colour additions.
struct VectorCacheKey {
  bool uv = false;
  int16_t multiply[4] = {256, 256, 256, 256};
  int16_t add[4] = {0, 0, 0, 0};
  bool operator==(const VectorCacheKey& o) const;
};

struct VectorCacheStats {
  int64_t used, maxUsed, budget;
  int32_t entries, variants;
};
VectorCacheStats VectorCache_GetStats();

// How an entry's vertices become a GPU buffer, and whether that buffer is still usable (tests
// replace both to run without a GPU).
extern bool (*g_VectorCacheFreeze)(FrozenVertexBuffer* buffer, int32_t format, int32_t count, const void* data,
                                   int32_t bytes);
extern bool (*g_VectorCacheIsFrozen)(const FrozenVertexBuffer* buffer);
extern void (*g_VectorCacheFreeBuffer)(FrozenVertexBuffer* buffer);

// The cached tessellation of the shape for this key and fringe scale (0: no fringe), made when
// missing and room can be found; null when the shape must be drawn directly.
// With texture coordinates, every vertex carries (u, v): the offsets of the sprite's page.
VectorCacheEntry* VectorCache_Acquire(VectorShape* shape, const VectorCacheKey& key, float scale, float u = 0,
                                      float v = 0);
// A colour (0xAABBGGRR) through the key's transform: each channel c becomes
// clamp(add + multiply * c / 256, 0, 255).
uint32_t VectorColour_Transform(uint32_t colour, const VectorCacheKey& key);
// Writes the shape's untextured triangles (and fringe at `scale`) in shape space: 16-byte vertices
// (x, y, z, colour), or 24 with the page offsets as texture coordinates. The vertex count.
int32_t VectorShape_Tessellate(const VectorShape* shape, const VectorCacheKey& key, float scale, float u, float v,
                               std::vector<uint8_t>* out);
bool VectorCache_Prune(int64_t wanted, VectorShapeVariant* keep, bool ageRule, int64_t frameThreshold,
                       int32_t entryLimit);
void VectorCache_FrameUpdate();
int64_t VectorCache_SetLimit(int64_t bytes);
int64_t VectorCache_GetOldestEntryAge();
void VectorShape_FreeCacheMap(VectorShape* shape);

// A 2 x 3 transform of row vectors: x' = x a + y c + tx, y' = x b + y d + ty.
struct VectorMatrix {
  float a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
};
// p applied first, then q.
VectorMatrix VectorMatrix_Then(const VectorMatrix& p, const VectorMatrix& q);

// Draws one shape with `mo` (shape space to room): from the cache when the limit allows and the
// shape has no textured fill, else vertex by vertex into the batch. `multiply` and `add` are the
// colour transform (256 = 1.0), `colour` the draw colour with alpha in the top byte, `scale`
// the fringe scale, (u, v) the page offsets written as texture coordinates of untextured fills
// when `uv` is set. The triangle count drawn from the cache (0 when drawn directly).
int32_t VectorShape_Draw(const CSprite* sprite, VectorShape* shape, const VectorMatrix& mo, bool fringe, bool uv,
                         uint32_t colour, const int32_t multiply[4], float scale, float u, float v,
                         const int32_t add[4], GPUTexture* page);

// Empties the cache and restores the default settings (the end of a run).
void VectorCache_Reset();
