// Tile words and tilemap cells. Every cell of a tilemap is one 32-bit tile word: the tile index
// in bits 0-18 (0 is the empty tile), mirror, flip and rotate in bits 28-30, and bits 19-27 and
// 31 carried along unread by drawing. A word is interpreted only through the global tile mask
// and the tilemap's own mask; stored words never change when a mask does.
//
// Template rooms keep their tilemaps as the compressed cell stream inside the loaded file; a
// tilemap is decoded into cells of its own the first time something needs them, and the file
// image is never written.
#pragma once
#include <cstdint>

class CLayerTilemapElement;

constexpr uint32_t TILE_INDEX_MASK = 0x0007FFFF;
constexpr uint32_t TILE_MIRROR = 0x10000000;
constexpr uint32_t TILE_FLIP = 0x20000000;
constexpr uint32_t TILE_ROTATE = 0x40000000;
constexpr uint32_t TILE_TRANSFORM = 0x70000000;
// The largest cell count a script can give a tilemap (create and resize); beyond it the
// request makes no cells rather than asking the memory manager for gigabytes.
constexpr int64_t TILEMAP_MAX_CELLS = int64_t(1) << 26;

// The mask every reader of the tilemap's cells applies: global mask AND the tilemap's mask.
uint32_t Tilemap_Mask(const CLayerTilemapElement* tilemap);

// Whether the element's cells are still the compressed stream of the file image.
bool Tilemap_CellsCompressed(const CLayerTilemapElement* tilemap);

// Decodes a compressed cell stream into `cells` (zero-filled first), reading no byte at or past
// `end`. Writes the size-mismatch console line when the runs cover another number of cells.
// Returns the number of cells the runs covered.
int64_t Tilemap_DecodeStream(uint32_t* cells, int64_t count, const uint8_t* stream, const uint8_t* end);

// The lazy cell decode: compressed cells become an owned array (null for a map of no cells).
void Tilemap_DecodeCells(CLayerTilemapElement* tilemap);

// The cell resize of tilemap_set_width (width true) and tilemap_set_height: the dimension
// becomes max(value, 1), the other at least 1, the overlap is kept and new cells are empty.
void Tilemap_ResizeCells(CLayerTilemapElement* tilemap, int32_t value, bool width);

// A new owned, empty cell array for width x height cells; null for a negative or zero size or
// one above TILEMAP_MAX_CELLS.
uint32_t* Tilemap_NewCells(int32_t width, int32_t height);
