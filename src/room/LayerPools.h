// The free lists that layers, layer elements and tile chunks come from. Layers and elements are
// made and dropped all the time (instances changing depth, scripts creating sprites), so every
// record type has a pool: filled once when the first room's layers load, refilled when empty
// with a block as large as everything the pool made so far (the pool doubles), and never handed
// back to the memory manager while the game runs. A record given back is reset to its defaults
// and goes on the front of the list, so the next take of that type returns it.
#pragma once
#include <cstdint>

#include "room/Layer.h"

// Pool sizes of the first fill.
constexpr int32_t LAYER_POOL_LAYERS = 32;
constexpr int32_t LAYER_POOL_INSTANCES = 256;
constexpr int32_t LAYER_POOL_SPRITES = 64;
constexpr int32_t LAYER_POOL_TILES = 1024;
constexpr int32_t LAYER_POOL_OTHER = 32;

// How a pool's records were allocated, and so how its release at exit frees them.
enum LayerPoolMode : int32_t {
  LAYER_POOL_KEEP = 0,          // nothing is freed
  LAYER_POOL_DELETE = 1,        // owned lists and names freed, then the record deleted
  LAYER_POOL_FREE = 2,          // each record freed raw, no per-record clean-up
  LAYER_POOL_CLEAN_FREE = 3,    // as DELETE, but the record freed raw
};

template <class T>
struct LayerPool {
  T* first = nullptr;
  T* last = nullptr;
  int32_t count = 0;     // records on the free list
  int32_t mode = LAYER_POOL_DELETE;
  int32_t capacity = 0;  // records the pool has made (the next refill makes as many again)
  int32_t initial = 0;   // size of the first fill

  // Makes n records and puts them on the free list.
  void Fill(int32_t n);
  // A record with its defaults; refills the pool when it is empty.
  T* Take();
  // Resets the record to its defaults and puts it on the front of the free list.
  void Give(T* record);
};

// The process-wide pools; each knows the size of its first fill, so a record taken before the
// first room loads still fills its pool by that size.
struct LayerPools {
  LayerPools();
  LayerPool<CLayer> layers;
  LayerPool<CLayerBackgroundElement> backgrounds;
  LayerPool<CLayerInstanceElement> instances;
  LayerPool<CLayerOldTilemapElement> oldTilemaps;
  LayerPool<CLayerSpriteElement> sprites;
  LayerPool<CLayerTilemapElement> tilemaps;
  LayerPool<CLayerParticleElement> particles;
  LayerPool<CLayerTileElement> tiles;
  LayerPool<CLayerSequenceElement> sequences;
  LayerPool<CLayerTextElement> texts;
  LayerPool<TileChunk> chunks;
};
extern LayerPools g_LayerPools;
extern bool g_LayerPoolsReady;

// The global tile mask that tile words are masked with when drawn and read.
extern uint32_t g_TileMask;

// Frees a pool's free-list records by mode; the pool ends empty (head, tail and count 0).
template <class T>
void FreePoolRecords(LayerPool<T>& pool, int32_t mode);

// Takes an element of the kind from its pool (null for a kind word that names no pool), and
// gives one back (reset to its pool's defaults; false for an unknown kind word).
CLayerElementBase* LayerPools_TakeElement(int32_t kind);
bool LayerPools_GiveElement(CLayerElementBase* element);

// Text alignment names: "TopLeft" 0 .. "BottomRight" 8, "Custom" 9.
struct TextAlignName {
  const char* name;
  int32_t value;
};
constexpr int32_t TEXT_ALIGN_NAME_COUNT = 10;
extern const TextAlignName g_TextAlignNames[TEXT_ALIGN_NAME_COUNT];
extern const TextAlignName* const TextOriginNames;
// The value of an alignment name (letter case matters), or -1.
int32_t TextAlign_Find(const char* name);
