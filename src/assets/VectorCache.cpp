/*
 * Keeps ready-made GPU vertex buffers for untextured vector shapes, so that a shape can be drawn
 * again without being tessellated again. VectorCache_Acquire finds the variant in the shape's own
 * map, then an entry in that variant's list; on a miss it makes room, tessellates and freezes a
 * new buffer. An entry sits in two lists: its variant's, which it may leave early, and the global
 * one in order of last use, which pruning walks from the oldest end. g_Used totals the bytes of
 * the global list, detached entries included, and is what the limit is checked against.
 */
#include "assets/VectorCache.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "foundation/system/DebugConsole.h"

int64_t g_VectorCacheLimit = 33554432;
float g_VectorCachePruneFraction = 0.01f;
int64_t g_VectorCachePruneAge = 1800;
bool g_SWFFringeEnabled = false, g_SVGFringeEnabled = false;
float g_SWFFringeLevel = 1.0f, g_SVGFringeLevel = 1.0f;
int64_t g_FrameTickCount = 0;

namespace {
bool FreezeGPU(FrozenVertexBuffer* b, int32_t format, int32_t count, const void* data, int32_t bytes) {
  if (!GR_VertexBuffer_Freeze(b, format, count, 0)) return false;
  GR_VertexBuffer_Upload(b, data, bytes);
  return true;
}
}  // namespace

bool (*g_VectorCacheFreeze)(FrozenVertexBuffer*, int32_t, int32_t, const void*, int32_t) = FreezeGPU;
bool (*g_VectorCacheIsFrozen)(const FrozenVertexBuffer*) = GR_VertexBuffer_IsFrozen;
void (*g_VectorCacheFreeBuffer)(FrozenVertexBuffer*) = GR_VertexBuffer_FreeGPU;

// The arrays are compared one by one rather than the whole struct, whose padding bytes may differ
// between equal keys.
bool VectorCacheKey::operator==(const VectorCacheKey& o) const {
  return uv == o.uv && memcmp(multiply, o.multiply, sizeof multiply) == 0 && memcmp(add, o.add, sizeof add) == 0;
}

namespace {
// Hashes exactly the fields operator== compares, so equal keys land in the same bucket. The
// uint16_t casts keep a negative addition from sign-extending into the high bits.
struct KeyHash {
  size_t operator()(const VectorCacheKey& k) const {
    uint64_t h = k.uv ? 0x9E3779B97F4A7C15ull : 0;
    for (int i = 0; i < 4; ++i) h = (h ^ uint16_t(k.multiply[i])) * 0x100000001B3ull;
    for (int i = 0; i < 4; ++i) h = (h ^ uint16_t(k.add[i])) * 0x100000001B3ull;
    return size_t(h ^ (h >> 29));
  }
};
using VariantMap = std::unordered_map<VectorCacheKey, VectorShapeVariant*, KeyHash>;
}  // namespace

// Owned by the shape's map. The key and shape are kept here so that RemoveVariant can find its own
// map slot again; refCount is the length of the list that starts at first.
struct VectorShapeVariant {
  VectorCacheKey key;
  VectorShape* shape = nullptr;
  VectorCacheEntry* first = nullptr;  // most recently used first
  int32_t refCount = 0;
};

namespace {
// g_Budget is the number of bytes age pruning may still free; below 0 it is a debt carried into
// later frames.
int64_t g_Used = 0, g_MaxUsed = 0, g_Budget = 0;
int32_t g_Entries = 0, g_Variants = 0;
VectorCacheEntry* g_Oldest = nullptr;
VectorCacheEntry* g_Newest = nullptr;

// The entry must be in the global list: for one that is not, both links are null and the list's
// two ends would be cleared.
void GlobalUnlink(VectorCacheEntry* e) {
  (e->older ? e->older->newer : g_Oldest) = e->newer;
  (e->newer ? e->newer->older : g_Newest) = e->older;
  e->older = e->newer = nullptr;
}

void GlobalAppend(VectorCacheEntry* e) {
  e->older = g_Newest;
  e->newer = nullptr;
  (g_Newest ? g_Newest->newer : g_Oldest) = e;
  g_Newest = e;
}

// Does nothing for a detached entry. It may leave the variant empty but never frees it; that is
// left to Detach or the caller.
void VariantUnlink(VectorCacheEntry* e) {
  VectorShapeVariant* v = e->variant;
  if (!v) return;
  (e->variantPrev ? e->variantPrev->variantNext : v->first) = e->variantNext;
  if (e->variantNext) e->variantNext->variantPrev = e->variantPrev;
  e->variantNext = e->variantPrev = nullptr;
  e->variant = nullptr;
  --v->refCount;
}

void VariantPushFront(VectorShapeVariant* v, VectorCacheEntry* e) {
  e->variant = v;
  e->variantPrev = nullptr;
  e->variantNext = v->first;
  if (v->first) v->first->variantPrev = e;
  v->first = e;
  ++v->refCount;
}

// Erases by key before the delete, since the key lives in the variant itself.
void RemoveVariant(VectorShapeVariant* v) {
  if (v->shape && v->shape->cacheMap) static_cast<VariantMap*>(v->shape->cacheMap)->erase(v->key);
  delete v;
  --g_Variants;
}

// Takes the entry off its variant, freeing the variant when that was its last entry (unless it
// is the one to keep).
void Detach(VectorCacheEntry* e, VectorShapeVariant* keep) {
  // Read before VariantUnlink, which clears e->variant.
  VectorShapeVariant* v = e->variant;
  VariantUnlink(e);
  if (v && v->refCount == 0 && v != keep) RemoveVariant(v);
}

// Expects an entry already taken off its variant, whose list would otherwise point at freed
// memory. g_Used is not lowered here: the caller settles it, VectorCache_Prune by subtracting its
// total and VectorCache_Reset by zeroing.
void FreeEntry(VectorCacheEntry* e) {
  GlobalUnlink(e);
  if (g_VectorCacheFreeBuffer) g_VectorCacheFreeBuffer(&e->buffer);
  --g_Entries;
  delete e;
}

// The sum is clamped before the shift, so a channel can't spill into its neighbour. For c = 200,
// multiply 128 and add 10: 200 * 128 / 256 = 100, plus 10 gives 110.
uint32_t Channel(uint32_t colour, int shift, int32_t multiply, int32_t add) {
  const int32_t c = int32_t((colour >> shift) & 0xFF);
  return uint32_t(std::clamp(add + multiply * c / 256, 0, 255)) << shift;
}

uint32_t Transform(uint32_t colour, const VectorCacheKey& k) { return VectorColour_Transform(colour, k); }

// Appends one vertex bytewise. Offsets are taken from the old size because resize may move the
// storage.
void PutVertex(std::vector<uint8_t>* out, bool uv, float x, float y, uint32_t colour, float u, float v) {
  const float z = 0;
  const size_t at = out->size();
  out->resize(at + (uv ? 24 : 16));
  memcpy(&(*out)[at], &x, 4);
  memcpy(&(*out)[at + 4], &y, 4);
  memcpy(&(*out)[at + 8], &z, 4);
  memcpy(&(*out)[at + 12], &colour, 4);
  if (uv) {
    memcpy(&(*out)[at + 16], &u, 4);
    memcpy(&(*out)[at + 20], &v, 4);
  }
}

constexpr int32_t kMaxVerts = 65536;
}  // namespace

uint32_t VectorColour_Transform(uint32_t colour, const VectorCacheKey& k) {
  return Channel(colour, 0, k.multiply[0], k.add[0]) | Channel(colour, 8, k.multiply[1], k.add[1]) |
         Channel(colour, 16, k.multiply[2], k.add[2]) | Channel(colour, 24, k.multiply[3], k.add[3]);
}

// Walks every mesh and appends plain triangle lists, with the indices already resolved. Bitmap
// fills, and gradients without vertex colours, emit no fill here, but the outline of such a mesh
// is still written.
int32_t VectorShape_Tessellate(const VectorShape* shape, const VectorCacheKey& key, float scale, float u, float v,
                               std::vector<uint8_t>* out) {
  int32_t count = 0;
  std::vector<float> fringe;
  auto vertex = [&](float x, float y, uint32_t c) {
    PutVertex(out, key.uv, x, y, c, u, v);
    ++count;
  };
  for (int32_t i = 0; i < shape->subshapeCount; ++i) {
    const VectorSubshape& sub = shape->subshapes[i];
    for (int32_t k = 0; k < sub.meshCount; ++k) {
      const VectorMesh& m = sub.meshes[k];
      const VectorFillStyle* style =
          m.fillStyle >= 0 && m.fillStyle < sub.fillStyleCount ? sub.fillStyles[m.fillStyle] : nullptr;
      // Gradient colours come per vertex from m.colours; a solid fill uses the one style colour
      // for all its vertices.
      const bool baked = style && style->type == VECTOR_FILL_GRADIENT && m.colourCount > 0;
      if (style && m.triangleCount > 0 && (style->type == VECTOR_FILL_SOLID || baked)) {
        if (m.vertexCount > kMaxVerts) {
          KV_LOG("SWF/Vector subshape has too many verts!!\n");
          continue;
        }
        const bool withFringe = scale > 0 && m.fringeOffsetCount > 0;
        if (withFringe && m.fringeOffsetCount > kMaxVerts) {
          KV_LOG("SWF/Vector subshape has too many aa verts!!\n");
          continue;
        }
        auto colourOf = [&](int32_t idx) {
          return Transform(baked ? m.colours[idx] : style->colour, key);
        };
        for (int32_t t = 0; t < m.triangleCount * 3; ++t) {
          const int32_t idx = m.triangles[t];
          vertex(m.vertices[idx * 2], m.vertices[idx * 2 + 1], colourOf(idx));
        }
        // Each edge becomes a quad of two triangles from the shape's border out to the offset
        // points. The outer vertices keep their colour but have alpha masked to 0, so the edge
        // fades out. With x = 100, an offset of 20 and scale 0.5, the outer x is 110.
        if (withFringe)
          for (int32_t e = 0; e < m.fringeEdgeCount; ++e) {
            const int32_t a = m.fringeEdges[e * 2], b = m.fringeEdges[e * 2 + 1];
            const uint32_t ca = colourOf(a), cb = colourOf(b);
            const float ax = m.vertices[a * 2], ay = m.vertices[a * 2 + 1], bx = m.vertices[b * 2], by = m.vertices[b * 2 + 1];
            const float fax = ax + m.fringeOffsets[a * 2] * scale, fay = ay + m.fringeOffsets[a * 2 + 1] * scale;
            const float fbx = bx + m.fringeOffsets[b * 2] * scale, fby = by + m.fringeOffsets[b * 2 + 1] * scale;
            vertex(ax, ay, ca), vertex(bx, by, cb), vertex(fax, fay, ca & 0xFFFFFF);
            vertex(fax, fay, ca & 0xFFFFFF), vertex(bx, by, cb), vertex(fbx, fby, cb & 0xFFFFFF);
          }
      }
      if (m.lineStyle >= 0 && m.lineStyle < sub.lineStyleCount && m.lineTriangleCount > 0) {
        const uint32_t c = Transform(sub.lineStyles[m.lineStyle], key);
        const int32_t limit = std::min(m.lineVertexCount, kMaxVerts);
        for (int32_t t = 0; t < m.lineTriangleCount * 3; ++t) {
          const int32_t idx = m.lineTriangles[t];
          if (idx >= limit) continue;
          vertex(m.lineVertices[idx * 2], m.lineVertices[idx * 2 + 1], c);
        }
        if (scale > 0 && m.lineFringeOffsetCount > 0)
          for (int32_t e = 0; e < m.lineFringeEdgeCount; ++e) {
            const int32_t a = m.lineFringeEdges[e * 2], b = m.lineFringeEdges[e * 2 + 1];
            const float ax = m.lineVertices[a * 2], ay = m.lineVertices[a * 2 + 1];
            const float bx = m.lineVertices[b * 2], by = m.lineVertices[b * 2 + 1];
            const float fax = ax + m.lineFringeOffsets[a * 2] * scale, fay = ay + m.lineFringeOffsets[a * 2 + 1] * scale;
            const float fbx = bx + m.lineFringeOffsets[b * 2] * scale, fby = by + m.lineFringeOffsets[b * 2 + 1] * scale;
            vertex(ax, ay, c), vertex(bx, by, c), vertex(fax, fay, c & 0xFFFFFF);
            vertex(fax, fay, c & 0xFFFFFF), vertex(bx, by, c), vertex(fbx, fby, c & 0xFFFFFF);
          }
      }
    }
  }
  return count;
}

// Returns an entry the cache still owns. A null result leaves no empty variant behind: each
// failure path after the lookup removes the variant if it holds no entries.
VectorCacheEntry* VectorCache_Acquire(VectorShape* shape, const VectorCacheKey& key, float scale, float u, float v) {
  if (!shape || g_VectorCacheLimit <= 0 || shape->textured) return nullptr;
  if (!shape->cacheMap) shape->cacheMap = new VariantMap;
  auto& map = *static_cast<VariantMap*>(shape->cacheMap);
  // operator[] inserts a null slot for a new key, which is filled at once.
  VectorShapeVariant*& slot = map[key];
  if (!slot) {
    slot = new VectorShapeVariant;
    slot->key = key;
    slot->shape = shape;
    ++g_Variants;
  }
  VectorShapeVariant* variant = slot;
  VectorCacheEntry* entry = nullptr;
  // An entry serves nearby fringe scales: one made for 1.0 is reused from 0.8 to 1.25. One made
  // for 0 matches only 0, so shapes with and without fringe are never mixed. An entry whose buffer
  // is no longer frozen is passed over and stays until pruned.
  for (VectorCacheEntry* e = variant->first; e; e = e->variantNext)
    if (0.8f * e->scale <= scale && scale <= 1.25f * e->scale && g_VectorCacheIsFrozen(&e->buffer)) {
      entry = e;
      break;
    }
  if (entry) {
    // Most recently used first in its variant.
    VariantUnlink(entry);
    VariantPushFront(variant, entry);
  } else {
    // The size is predicted from the shape's counts, before tessellating, so room can be made
    // first. 100 vertices without texture coordinates need 1600 bytes, plus 72 of overhead.
    const int64_t bytes = int64_t(scale > 0 ? shape->vertexCountAA : shape->vertexCount) * (key.uv ? 24 : 16);
    // The variant is passed as the one to keep, because pruning may free its last entry while it
    // is still in use here.
    if (g_VectorCacheLimit < g_Used + bytes + kVectorCacheEntryOverhead &&
        !VectorCache_Prune(bytes + kVectorCacheEntryOverhead, variant, true, -1, -1)) {
      if (variant->refCount == 0) RemoveVariant(variant);
      return nullptr;
    }
    std::vector<uint8_t> vertices;
    const int32_t count = VectorShape_Tessellate(shape, key, scale, u, v, &vertices);
    entry = new VectorCacheEntry;
    entry->scale = scale;
    if (count == 0 ||
        !g_VectorCacheFreeze(&entry->buffer, key.uv ? 24 : 16, count, vertices.data(), int32_t(vertices.size()))) {
      // Not yet in either list, so a plain delete is enough.
      delete entry;
      if (variant->refCount == 0) RemoveVariant(variant);
      return nullptr;
    }
    entry->vertexCount = count;
    // Stores the predicted size that is added to g_Used below; pruning subtracts the same figure,
    // which keeps the total balanced.
    entry->bytes = int32_t(bytes);
    VariantPushFront(variant, entry);
    ++g_Entries;
    g_Used += bytes + kVectorCacheEntryOverhead;
    g_MaxUsed = std::max(g_MaxUsed, g_Used);
    GlobalAppend(entry);
  }
  entry->lastUsed = g_FrameTickCount;
  // Moves the entry to the newest end. Pruning stops at the first entry that is too recent, so the
  // global list must stay ordered by lastUsed.
  GlobalUnlink(entry);
  GlobalAppend(entry);
  return entry;
}

// Frees from the oldest end until wanted more bytes would fit under the limit, and tells whether
// that was reached. With 900 used, a limit of 1000 and 300 wanted, need is 200. A negative wanted
// asks for everything; a negative entryLimit means no limit on the number freed.
bool VectorCache_Prune(int64_t wanted, VectorShapeVariant* keep, bool ageRule, int64_t frameThreshold,
                       int32_t entryLimit) {
  const int64_t need = g_Used + (wanted >= 0 ? wanted : g_VectorCacheLimit) - g_VectorCacheLimit;
  if (need <= 0) return true;
  // At tick 100 an entry last used at 97 may go and one used at 98 stays. A frameThreshold can
  // only move this cutoff further back.
  int64_t stopAfter = g_FrameTickCount - 3;
  if (frameThreshold >= 0 && frameThreshold < stopAfter) stopAfter = frameThreshold;
  int64_t freed = 0;
  int32_t taken = 0;
  while (g_Oldest && freed < need && (entryLimit < 0 || taken < entryLimit)) {
    VectorCacheEntry* e = g_Oldest;
    if (ageRule && e->lastUsed > stopAfter) break;  // used in the last frames: kept
    Detach(e, keep);
    freed += e->bytes + kVectorCacheEntryOverhead;
    FreeEntry(e);
    ++taken;
  }
  g_Used -= freed;
  return freed >= need;
}

// First brings the cache under its limit, then spends what is left of the frame's budget on
// entries unused for g_VectorCachePruneAge frames. Until that many ticks have passed, only the
// limit is enforced.
void VectorCache_FrameUpdate() {
  const int64_t t = g_FrameTickCount - g_VectorCachePruneAge;
  if (t >= 0) {
    int64_t g = int64_t(g_VectorCachePruneFraction * double(g_VectorCacheLimit));
    g = std::min(std::max<int64_t>(g, 1), g_Used);
    // Only debt carries over; unspent budget is dropped. A budget of -150 and an allowance of 1000
    // give 850.
    g_Budget = g + std::min<int64_t>(g_Budget, 0);
  }
  int64_t freedOver = 0;
  if (g_Used > g_VectorCacheLimit) {
    const int64_t before = g_Used;
    VectorCache_Prune(0, nullptr, true, -1, -1);
    g_MaxUsed = g_Used;
    freedOver = before - g_Used;
  }
  if (t >= 0) {
    g_Budget -= freedOver;
    if (g_Budget > 0) {
      const int64_t before = g_Used;
      // The limit and g_Used cancel out inside VectorCache_Prune, leaving g_Budget as the need:
      // with 600 used, a limit of 1000 and a budget of 10, wanted is 410 and need is 10.
      VectorCache_Prune(g_Budget + g_VectorCacheLimit - g_Used, nullptr, true, t, -1);
      g_Budget -= before - g_Used;  // the last entry may overshoot: a debt for later frames
    }
  }
}

int64_t VectorCache_SetLimit(int64_t n) {
  if (n < 0) n = 0;
  if (n != g_VectorCacheLimit) g_MaxUsed = 0;
  if (n < g_VectorCacheLimit && n < g_Used) {
    // VectorCache_Prune still measures against the old limit, so this wanted makes need equal
    // g_Used - n. The new limit must therefore be stored afterwards.
    VectorCache_Prune(g_VectorCacheLimit - n, nullptr, true, -1, -1);
    // Entries too recent to free leave their variants now and are freed by later pruning.
    int64_t over = g_Used - n, detached = 0;
    for (VectorCacheEntry* e = g_Oldest; e && detached < over; e = e->newer)
      if (e->variant) {
        Detach(e, nullptr);
        detached += e->bytes + kVectorCacheEntryOverhead;
      }
  }
  g_VectorCacheLimit = n;
  return n;
}

// In frames; -1 when the cache is empty.
int64_t VectorCache_GetOldestEntryAge() { return g_Oldest ? g_FrameTickCount - g_Oldest->lastUsed : -1; }

// Detaches the entries without freeing them: they stay in the global list, counted in g_Used,
// until pruned. Variants are deleted directly because RemoveVariant would erase from the map being
// iterated.
void VectorShape_FreeCacheMap(VectorShape* shape) {
  auto* map = static_cast<VariantMap*>(shape->cacheMap);
  if (!map) return;
  for (auto& [key, variant] : *map) {
    while (variant->first) VariantUnlink(variant->first);
    delete variant;
    --g_Variants;
  }
  delete map;
  shape->cacheMap = nullptr;
}

VectorCacheStats VectorCache_GetStats() { return {g_Used, g_MaxUsed, g_Budget, g_Entries, g_Variants}; }

// Detach follows a variant's shape pointer, so a shape must still exist here or have gone through
// VectorShape_FreeCacheMap before.
void VectorCache_Reset() {
  while (g_Oldest) {
    VectorCacheEntry* e = g_Oldest;
    Detach(e, nullptr);
    FreeEntry(e);
  }
  g_Used = g_MaxUsed = g_Budget = 0;
  g_VectorCacheLimit = 33554432;
  g_VectorCachePruneFraction = 0.01f;
  g_VectorCachePruneAge = 1800;
}
