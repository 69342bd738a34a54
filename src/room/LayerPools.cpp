/*
 * Hands out and takes back the records behind layers, layer elements and tile chunks, with one
 * doubly linked free list per record type. Take pops the head and calls Fill when the list is
 * empty; Give destroys and rebuilds the record in place and pushes it on the head.
 * LayerPools_TakeElement and LayerPools_GiveElement pick the list from an element's kind word. The
 * lists live in g_LayerPools, and a static object frees what is on them at exit by each pool's
 * mode. A table of text alignment names and its lookup stand apart from the pools.
 */
#include "room/LayerPools.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "foundation/memory/MemoryManager.h"
#include "runner/Runner_Form.h"

LayerPools g_LayerPools;
bool g_LayerPoolsReady = false;
// With all bits set, the mask changes no tile word until a narrower value is stored.
uint32_t g_TileMask = 0xFFFFFFFFu;

const TextAlignName g_TextAlignNames[TEXT_ALIGN_NAME_COUNT] = {
    {"TopLeft", 0},    {"TopCentre", 1},    {"TopRight", 2},    {"MiddleLeft", 3},  {"MiddleCentre", 4},
    {"MiddleRight", 5}, {"BottomLeft", 6}, {"BottomCentre", 7}, {"BottomRight", 8}, {"Custom", 9},
};
const TextAlignName* const TextOriginNames = g_TextAlignNames;

int32_t TextAlign_Find(const char* name) {
  if (!name) return -1;
  for (const TextAlignName& n : g_TextAlignNames)
    if (strcmp(n.name, name) == 0) return n.value;
  return -1;
}

namespace {

// Pool records are linked through the record's own next/previous fields; element records
// through their base's, which point at the base type.
template <class T>
T* NextOf(T* r) {
  return static_cast<T*>(r->m_pNext);
}
template <class T>
void SetLinks(T* r, T* next, T* prev) {
  r->m_pNext = next;
  r->m_pPrev = prev;
}

// A record made for the pool's allocation mode: raw blocks for the modes that free raw.
template <class T>
T* MakeRecord(int32_t mode) {
  // Allocation and release have to pair up: these two modes end in KV_FREE, so the block comes
  // from KV_ALLOC and placement new runs the constructor on it. The other modes use new, matching
  // the delete in FreePoolRecords. A pool's mode must therefore not change once Fill has made
  // records.
  if (mode == LAYER_POOL_FREE || mode == LAYER_POOL_CLEAN_FREE) {
    void* block = KV_ALLOC(sizeof(T));
    return new (block) T();
  }
  return new T();
}

// What a record owns besides itself, freed when the record goes at exit.
template <class T>
void CleanRecord(T*) {}
template <>
void CleanRecord(CLayer* layer) {
  // A name that points into the loaded file belongs to the file; a separately allocated one is
  // freed.
  if (layer->m_pName && !Wad_ContainsPointer(layer->m_pName)) KV_FREE(const_cast<char*>(layer->m_pName));
  layer->m_pName = nullptr;
}
template <>
void CleanRecord(CLayerOldTilemapElement* e) {
  TileChunkList& list = e->m_Chunks;
  // Kind 1 chunks go with delete, kinds 2 and 3 with KV_FREE; with other values the chunks are
  // left alone.
  if (list.deleteKind >= 1 && list.deleteKind <= 3) {
    for (TileChunk* c = list.first; c;) {
      TileChunk* next = c->m_pNext;
      if (list.deleteKind == 1)
        delete c;
      else
        KV_FREE(c);
      c = next;
    }
    list = {};
  }
}

}  // namespace

template <class T>
void LayerPool<T>::Fill(int32_t n) {
  for (int32_t k = 0; k < n; ++k) {
    T* r = MakeRecord<T>(mode);
    SetLinks<T>(r, nullptr, last);
    if (last)
      last->m_pNext = r;
    else
      first = r;
    last = r;
    ++count;
  }
  capacity += n;
}

template <class T>
T* LayerPool<T>::Take() {
  // A pool with initial 32 makes 32 records on the first empty Take, then 32 more (capacity 64),
  // then 64 (capacity 128). The fallback of 1 keeps first from staying null, which the next lines
  // dereference.
  if (!first) Fill(capacity > 0 ? capacity : (initial > 0 ? initial : 1));
  T* r = first;
  first = NextOf(r);
  if (first)
    first->m_pPrev = nullptr;
  else
    last = nullptr;
  --count;
  SetLinks<T>(r, nullptr, nullptr);
  return r;
}

template <class T>
void LayerPool<T>::Give(T* record) {
  if (!record) return;
  // Destructor and constructor run on the same memory, so the block stays the pool's own. The
  // rebuild also wipes the links, which is why they are set afterwards.
  record->~T();
  new (record) T();
  SetLinks<T>(record, first, nullptr);
  if (first)
    first->m_pPrev = record;
  else
    last = record;
  first = record;
  ++count;
}

template <class T>
void FreePoolRecords(LayerPool<T>& pool, int32_t mode) {
  if (mode != LAYER_POOL_KEEP) {
    for (T* r = pool.first; r;) {
      T* next = NextOf(r);
      if (mode == LAYER_POOL_DELETE || mode == LAYER_POOL_CLEAN_FREE) CleanRecord(r);
      if (mode == LAYER_POOL_DELETE) {
        delete r;
      } else {
        r->~T();
        KV_FREE(r);
      }
      r = next;
    }
  }
  // capacity is left as it was, so a Take after this refills by the full former size.
  pool.first = pool.last = nullptr;
  pool.count = 0;
}

// The templates are defined in this source file, so a record type used from other files needs its
// explicit instantiation here, or the link fails.
#define KV_LAYER_POOL(T)                                       \
  template struct LayerPool<T>;                                \
  template void FreePoolRecords<T>(LayerPool<T>&, int32_t);
KV_LAYER_POOL(CLayer)
KV_LAYER_POOL(CLayerBackgroundElement)
KV_LAYER_POOL(CLayerInstanceElement)
KV_LAYER_POOL(CLayerOldTilemapElement)
KV_LAYER_POOL(CLayerSpriteElement)
KV_LAYER_POOL(CLayerTilemapElement)
KV_LAYER_POOL(CLayerParticleElement)
KV_LAYER_POOL(CLayerTileElement)
KV_LAYER_POOL(CLayerSequenceElement)
KV_LAYER_POOL(CLayerTextElement)
KV_LAYER_POOL(TileChunk)
#undef KV_LAYER_POOL

LayerPools::LayerPools() {
  layers.initial = LAYER_POOL_LAYERS;
  backgrounds.initial = LAYER_POOL_OTHER;
  instances.initial = LAYER_POOL_INSTANCES;
  oldTilemaps.initial = LAYER_POOL_OTHER;
  sprites.initial = LAYER_POOL_SPRITES;
  tilemaps.initial = LAYER_POOL_OTHER;
  particles.initial = LAYER_POOL_OTHER;
  tiles.initial = LAYER_POOL_TILES;
  sequences.initial = LAYER_POOL_OTHER;
  texts.initial = LAYER_POOL_OTHER;
  chunks.initial = LAYER_POOL_OTHER;
}

CLayerElementBase* LayerPools_TakeElement(int32_t kind) {
  LayerPools& p = g_LayerPools;
  switch (kind) {
    case eLayerElementType_Background: return p.backgrounds.Take();
    case eLayerElementType_Instance: return p.instances.Take();
    case eLayerElementType_OldTilemap: return p.oldTilemaps.Take();
    case eLayerElementType_Sprite: return p.sprites.Take();
    case eLayerElementType_Tilemap: return p.tilemaps.Take();
    case eLayerElementType_ParticleSystem: return p.particles.Take();
    case eLayerElementType_Tile: return p.tiles.Take();
    case eLayerElementType_Sequence: return p.sequences.Take();
    case eLayerElementType_Text: return p.texts.Take();
    default: return nullptr;
  }
}

bool LayerPools_GiveElement(CLayerElementBase* e) {
  LayerPools& p = g_LayerPools;
  // An element marked for removal carries an extra bit in its kind word; it is masked off so the
  // record still finds its own pool. e must not be null.
  switch (e->m_Kind & ~LAYER_ELEMENT_PENDING_REMOVAL) {
    case eLayerElementType_Background: p.backgrounds.Give(static_cast<CLayerBackgroundElement*>(e)); return true;
    case eLayerElementType_Instance: p.instances.Give(static_cast<CLayerInstanceElement*>(e)); return true;
    case eLayerElementType_OldTilemap: p.oldTilemaps.Give(static_cast<CLayerOldTilemapElement*>(e)); return true;
    case eLayerElementType_Sprite: p.sprites.Give(static_cast<CLayerSpriteElement*>(e)); return true;
    case eLayerElementType_Tilemap: p.tilemaps.Give(static_cast<CLayerTilemapElement*>(e)); return true;
    case eLayerElementType_ParticleSystem: p.particles.Give(static_cast<CLayerParticleElement*>(e)); return true;
    case eLayerElementType_Tile: p.tiles.Give(static_cast<CLayerTileElement*>(e)); return true;
    case eLayerElementType_Sequence: p.sequences.Give(static_cast<CLayerSequenceElement*>(e)); return true;
    case eLayerElementType_Text: p.texts.Give(static_cast<CLayerTextElement*>(e)); return true;
    default: return false;
  }
}

namespace {

// At exit every pool frees its free records by its allocation mode. Records still in rooms are
// the rooms' to free.
struct PoolRelease {
  // Statics of one source file are destroyed in reverse order of definition, so this runs before
  // g_LayerPools itself goes.
  ~PoolRelease() {
    LayerPools& p = g_LayerPools;
    FreePoolRecords(p.layers, p.layers.mode);
    FreePoolRecords(p.backgrounds, p.backgrounds.mode);
    FreePoolRecords(p.instances, p.instances.mode);
    FreePoolRecords(p.oldTilemaps, p.oldTilemaps.mode);
    FreePoolRecords(p.sprites, p.sprites.mode);
    FreePoolRecords(p.tilemaps, p.tilemaps.mode);
    FreePoolRecords(p.particles, p.particles.mode);
    FreePoolRecords(p.tiles, p.tiles.mode);
    FreePoolRecords(p.sequences, p.sequences.mode);
    FreePoolRecords(p.texts, p.texts.mode);
    FreePoolRecords(p.chunks, p.chunks.mode);
  }
} s_PoolRelease;

}  // namespace
