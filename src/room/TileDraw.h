// Drawing single tiles of a tileset: where a tile index lies on the tileset's texture, and the
// two triangles of one tile with its mirror, flip and rotate bits.
#pragma once
#include <cstdint>

struct GPUTexture;
struct VertexPosColourUV;
class CBackground;

// A tileset's texture and its tile grid in texture units. `simple` is set when tiles can be
// written straight into the batch (an own texture, or a page entry that is not cropped);
// otherwise tiles go through the background's part drawer.
struct TileTexCoords {
  GPUTexture* texture = nullptr;
  float tileW = 0, tileH = 0;      // tile size
  float borderX = 0, borderY = 0;  // border around each tile, plus the entry's place on its page
  float strideX = 0, strideY = 0;  // tile size + 2 x border
  float scaleX = 1, scaleY = 1;    // entry size / crop size
  bool simple = false;
};

// False when the tileset has no texture to draw with.
bool Tileset_GetTexCoords(CBackground* tileset, TileTexCoords* out);

// Writes the six vertices of tile index `tile` (a non-zero table entry) with the word's mirror,
// flip and rotate bits, covering (x, y) to (x + w, y + h).
void Tile_WriteVertices(VertexPosColourUV* v, const TileTexCoords& tc, int32_t columns, uint32_t tile, uint32_t word,
                        float x, float y, float w, float h, float z, uint32_t colour);

// One tile in the current draw colour and alpha; the word is masked with the global tile mask.
void Tile_Draw(CBackground* tileset, uint32_t word, int32_t frame, float x, float y, float depth);
