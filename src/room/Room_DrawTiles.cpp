// Tile and tilemap drawing. Tilemaps are culled to the view in whole cells and written straight
// into the vertex batch, six vertices per visible non-empty cell, reserving room for a block of
// tiles at a time rather than per tile.
#include <algorithm>
#include <cmath>

#include "assets/Sprite.h"
#include "graphics/Batch.h"
#include "graphics/Draw.h"
#include "graphics/TextureLookup.h"
#include "room/Background.h"
#include "room/Layer.h"
#include "room/LayerPools.h"
#include "room/Room_DrawElements.h"
#include "room/TileDraw.h"
#include "room/Tilemap.h"

namespace {

constexpr int32_t kVertexFormat = 24;  // position, colour, texture coordinates

// The tileset's own texture made resident (loaded on demand), or null.
TexturePage* OwnTexture(int32_t index) {
  return index >= 0 ? GR_Texture_GetEntry(index, false, false, false, true) : nullptr;
}

// The cell rectangle a tile index covers in the tileset image, in pixels.
void TileSource(const CBackground* b, uint32_t tile, float* left, float* top) {
  // Tiles count left to right, then down. With 8 columns, tile 19 is column 3, row 2; for 16-pixel
  // tiles with a border of 2 the stride is 20, so the source starts at 3 * 20 + 2 = 62 and 2 * 20
  // + 2 = 42. Without a column count the tileset is read as one long row.
  const int32_t columns = b->m_TileColumns;
  const uint32_t column = columns > 0 ? tile % uint32_t(columns) : tile;
  const uint32_t row = columns > 0 ? tile / uint32_t(columns) : 0;
  *left = float(column) * float(b->m_TileWidth + 2 * b->m_TileBorderX) + float(b->m_TileBorderX);
  *top = float(row) * float(b->m_TileHeight + 2 * b->m_TileBorderY) + float(b->m_TileBorderY);
}

// The tile through the background's part drawer: mirror and flip as negative scales, rotate as
// -90 degrees, the drawing point moved so that the turned image covers the cell again.
void DrawTileAsPart(CBackground* b, uint32_t tile, uint32_t word, float x, float y, float depth,
                    const uint32_t colours[4], float alpha) {
  float left, top;
  TileSource(b, tile, &left, &top);
  const float w = float(b->m_TileWidth), h = float(b->m_TileHeight);
  const float xs = (word & TILE_MIRROR) ? -1.0f : 1.0f, ys = (word & TILE_FLIP) ? -1.0f : 1.0f;
  const float angle = (word & TILE_ROTATE) ? -90.0f : 0.0f;
  // The four corners are scaled and turned about the drawing point, and their smallest x and y
  // tell how far the image lands outside the cell. For a plain 16 by 16 tile turned by -90
  // degrees, px is 0, 0, -16, -16 and py is 0, 16, 16, 0, so minX is -16 and the drawing point
  // moves 16 to the right.
  const float rad = angle * 3.1415927f / 180.0f, c = std::cos(rad), s = std::sin(rad);
  const float dx[4] = {0, w * xs, w * xs, 0}, dy[4] = {0, 0, h * ys, h * ys};
  float minX = 0, minY = 0;
  for (int k = 0; k < 4; ++k) {
    const float px = angle != 0 ? dx[k] * c + dy[k] * s : dx[k];
    const float py = angle != 0 ? -dx[k] * s + dy[k] * c : dy[k];
    if (k == 0 || px < minX) minX = px;
    if (k == 0 || py < minY) minY = py;
  }
  // DrawPart takes no depth argument, so the depth travels through the global and the previous
  // value is put back afterwards for whatever draws next.
  const float saved = g_DrawDepth;
  g_DrawDepth = depth;
  // The cosine of a quarter turn is not exactly zero in floats; rounding the minimum removes that
  // residue so neighbouring cells still meet.
  b->DrawPart(left, top, w, h, x - std::round(minX), y - std::round(minY), xs, ys, angle, colours, alpha);
  g_DrawDepth = saved;
}

// Tile sizes a tileset can be culled and drawn with: a tileset of zero-sized tiles draws nothing.
bool HasTileSize(const CBackground* b) { return b->m_TileWidth > 0 && b->m_TileHeight > 0; }

// The first and end cell of the view along one axis, clamped to the map; the float sums stay in
// doubles so no view or origin can overflow the integer conversion.
void CellRange(float lo, float hi, float origin, int32_t tile, int32_t cells, int32_t* first, int32_t* end) {
  const double o = std::trunc(double(origin));
  // The end is exclusive, which is why a tile is added to hi. With origin 0, tile 32 and a view
  // from 100 to 420, a is trunc(3.125) = 3 and b is trunc(452 / 32) = 14, so cells 3 to 13 are
  // drawn. A view wholly before the map clamps both to 0, an empty range.
  const double a = std::trunc((double(lo) - o) / tile), b = std::trunc((double(hi) - o + tile) / tile);
  *first = int32_t(std::clamp(a, 0.0, double(cells)));
  *end = int32_t(std::clamp(b, 0.0, double(cells)));
}

}  // namespace

bool Tileset_GetTexCoords(CBackground* b, TileTexCoords* out) {
  *out = TileTexCoords{};
  if (!b) return false;
  const float tw = float(b->m_TileWidth), th = float(b->m_TileHeight);
  const float bx = float(b->m_TileBorderX), by = float(b->m_TileBorderY);
  // Without a texture page entry the tileset has a texture to itself, so pixel sizes turn into
  // texture coordinates by the texel size alone, with no position inside a page to add.
  if (!b->m_pTPE) {
    TexturePage* page = OwnTexture(b->m_Texture);
    if (!page || !page->texture) return false;
    const float rw = page->texelWidth, rh = page->texelHeight;
    *out = {page->texture, tw * rw, th * rh, bx * rw, by * rh, (tw + 2 * bx) * rw, (th + 2 * by) * rh, 1, 1, true};
    return true;
  }
  const TexturePageEntry* e = b->m_pTPE;
  TexturePage* page = GR_Texture_GetEntry(e->texture, false, false, false, true);
  if (!page || !page->texture) return false;
  out->texture = page->texture;
  // A crop size of zero keeps the scale at 1 instead of dividing by zero.
  out->scaleX = e->cropWidth ? float(e->width) / float(e->cropWidth) : 1.0f;
  out->scaleY = e->cropHeight ? float(e->height) / float(e->cropHeight) : 1.0f;
  const bool cropped = e->xoffset != 0 || e->yoffset != 0 || e->cropWidth != e->original_width ||
                       e->cropHeight != e->original_height;
  // The result is still true, but simple is not set and the stride fields are not filled in.
  // Callers must test simple and use DrawTileAsPart for such a tileset, since its cells can't be
  // found by a plain stride from the page position.
  if (cropped) return true;
  const float rw = page->texelWidth, rh = page->texelHeight;
  out->tileW = tw * rw, out->tileH = th * rh;
  // The entry's position in the page is folded into the border, so Tile_WriteVertices needs no
  // separate page offset. With the entry at x 512, a border of 2 and a texel width of 1/2048,
  // borderX becomes 514/2048.
  out->borderX = bx * rw + float(e->x) * rw, out->borderY = by * rh + float(e->y) * rh;
  out->strideX = (tw + 2 * bx) * rw, out->strideY = (th + 2 * by) * rh;
  out->simple = true;
  return true;
}

// The caller provides space for six vertices and coordinates with simple set. The tile number
// picks the image, while only the mirror, flip and rotate bits are read from word, so an animated
// tile can show another image and keep the cell's orientation.
void Tile_WriteVertices(VertexPosColourUV* v, const TileTexCoords& tc, int32_t columns, uint32_t tile, uint32_t word,
                        float x, float y, float w, float h, float z, uint32_t colour) {
  const uint32_t column = columns > 0 ? tile % uint32_t(columns) : tile;
  const uint32_t row = columns > 0 ? tile / uint32_t(columns) : 0;
  float L = float(column) * tc.strideX + tc.borderX, T = float(row) * tc.strideY + tc.borderY;
  float R = L + tc.tileW, B = T + tc.tileH;
  // Mirror and flip come before the turn, the same order as in DrawTileAsPart; swapping after it
  // would exchange their axes on a rotated tile.
  if (word & TILE_MIRROR) std::swap(L, R);
  if (word & TILE_FLIP) std::swap(T, B);
  // Corners top-left, top-right, bottom-left, bottom-right.
  float u[4] = {L, R, L, R}, t[4] = {T, T, B, B};
  if (word & TILE_ROTATE) {  // a quarter turn clockwise
    // The turn reads the corners from copies, because each assignment overwrites a corner that a
    // later one still needs.
    const float u0[4] = {u[0], u[1], u[2], u[3]}, t0[4] = {t[0], t[1], t[2], t[3]};
    u[0] = u0[2], t[0] = t0[2];  // top-left takes bottom-left
    u[1] = u0[0], t[1] = t0[0];  // top-right takes top-left
    u[3] = u0[1], t[3] = t0[1];  // bottom-right takes top-right
    u[2] = u0[3], t[2] = t0[3];  // bottom-left takes bottom-right
  }
  const float px[4] = {x, x + w, x, x + w}, py[4] = {y, y, y + h, y + h};
  // Two triangles share the diagonal from top-right to bottom-left; corners 1 and 2 are written
  // twice because the list has no indices.
  static constexpr int kOrder[6] = {0, 1, 2, 2, 1, 3};
  for (int i = 0; i < 6; ++i) {
    const int k = kOrder[i];
    v[i] = {px[k], py[k], z, colour, u[k], t[k]};
  }
}

void Tile_Draw(CBackground* b, uint32_t word, int32_t frame, float x, float y, float depth) {
  if (!b || !HasTileSize(b)) return;
  TileTexCoords tc;
  if (!Tileset_GetTexCoords(b, &tc)) return;
  // The mask goes on before the index and the orientation bits are read, so a bit it clears has no
  // effect on either.
  word &= g_TileMask;
  const uint32_t tile = word & TILE_INDEX_MASK;
  if (tile == 0) return;
  // Animation may replace the tile for this frame; an entry of 0 is empty and draws nothing, just
  // like a tile index of 0.
  const uint32_t entry = b->AnimatedTile(tile, frame);
  if (entry == 0) return;
  const uint32_t* colours = GR_GetQuadColours(GR_GetDrawColour(), float(GR_GetDrawAlpha()));
  if (!tc.simple) {
    const uint32_t c[4] = {colours[0], colours[1], colours[2], colours[3]};
    return DrawTileAsPart(b, entry, word, x, y, depth, c, float(GR_GetDrawAlpha()));
  }
  auto* v = static_cast<VertexPosColourUV*>(GR_Batch_AllocVerts(PR_TRIANGLELIST, tc.texture, kVertexFormat, 6));
  if (!v) return;
  Tile_WriteVertices(v, tc, b->m_TileColumns, entry, word, x, y, float(b->m_TileWidth), float(b->m_TileHeight), depth,
                     colours[0]);
}

int32_t Tilemap_Draw(const ViewBounds& bounds, CLayer* layer, CLayerTilemapElement* e, float x, float y,
                     float depth) {
  if (!e || !e->m_pTiles || e->m_Width <= 0 || e->m_Height <= 0) return 0;
  CBackground* b = Background_Get(e->m_BackgroundIndex);
  if (!b || !HasTileSize(b)) return 0;
  TileTexCoords tc;
  if (!Tileset_GetTexCoords(b, &tc)) return 0;
  // Decoding comes before any cell is read and can change m_pTiles, hence the second null test
  // after it.
  Tilemap_DecodeCells(e);
  if (!e->m_pTiles) return 0;
  float ox = x, oy = y, z = depth;
  // With a layer, the position comes from the layer and element offsets and the depth from
  // g_DrawDepth; the x, y and depth arguments count only without one.
  if (layer) ox = layer->m_X + e->m_X, oy = layer->m_Y + e->m_Y, z = g_DrawDepth;
  const uint32_t mask = Tilemap_Mask(e);
  const int32_t frame = int32_t(e->m_Frame);
  const int32_t tw = b->m_TileWidth, th = b->m_TileHeight;
  const float ftw = float(tw), fth = float(th);

  if (!tc.simple) {
    // Cells use a fixed 0xFFFFFF at full alpha, so unlike Tile_Draw the current draw colour and
    // alpha don't tint the map.
    const uint32_t* c = GR_GetQuadColours(0xFFFFFF, 1.0f);
    const uint32_t colours[4] = {c[0], c[1], c[2], c[3]};
    for (int32_t r = 0; r < e->m_Height; ++r)
      for (int32_t col = 0; col < e->m_Width; ++col) {
        const uint32_t word = e->m_pTiles[int64_t(r) * e->m_Width + col] & mask;
        const uint32_t tile = word & TILE_INDEX_MASK;
        const uint32_t entry = tile ? b->AnimatedTile(tile, frame) : 0;
        if (entry) DrawTileAsPart(b, entry, word, ox + float(col) * ftw, oy + float(r) * fth, z, colours, 1.0f);
      }
    return 0;
  }

  int32_t c0 = 0, c1 = e->m_Width, r0 = 0, r1 = e->m_Height;
  if (!g_SpriteCullingOff) {
    CellRange(bounds.left, bounds.right, ox, tw, e->m_Width, &c0, &c1);
    CellRange(bounds.top, bounds.bottom, oy, th, e->m_Height, &r0, &r1);
  }
  if (c0 >= c1 || r0 >= r1) return 0;
  const uint32_t colour = GR_GetQuadColours(0xFFFFFF, 1.0f)[0];
  // A reservation must fit in one batch: if the limit were 1000 vertices, (1000 - 3) / 6 gives 166
  // tiles, or 996 vertices.
  const int32_t blockTiles = (GR_Batch_MaxVertices() - 3) / 6;
  // Cells left to visit, the current one included, which bounds the tiles still to come. It is
  // lowered in the loop header so that cells skipped by continue count too.
  int64_t toVisit = int64_t(c1 - c0) * (r1 - r0);
  VertexPosColourUV* v = nullptr;
  int32_t room = 0, written = 0;
  const int32_t columns = b->m_TileColumns;
  for (int32_t r = r0; r < r1; ++r) {
    const uint32_t* row = e->m_pTiles + int64_t(r) * e->m_Width;
    const float py = oy + float(r) * fth;
    for (int32_t col = c0; col < c1; ++col, --toVisit) {
      const uint32_t word = row[col] & mask;
      const uint32_t tile = word & TILE_INDEX_MASK;
      if (!tile) continue;
      const uint32_t entry = b->AnimatedTile(tile, frame);
      if (!entry) continue;
      // Space is reserved only when a non-empty cell turns up, so an empty view takes none. With
      // 50 cells left and blocks of 166, only 50 tiles are requested.
      if (room == 0) {
        const int32_t tiles = int32_t(std::min<int64_t>(toVisit, blockTiles));
        v = static_cast<VertexPosColourUV*>(GR_Batch_AllocVerts(PR_TRIANGLELIST, tc.texture, kVertexFormat, tiles * 6));
        // Nothing needs releasing here: room is 0, so the earlier blocks are completely filled.
        if (!v) return written;
        room = tiles;
      }
      Tile_WriteVertices(v, tc, columns, entry, word, ox + float(col) * ftw, py, ftw, fth, z, colour);
      v += 6, --room, written += 6;
    }
  }
  // Empty cells leave the last block partly unused; with room at 4, the final 24 vertices are
  // handed back.
  if (room > 0) GR_Batch_ReleaseVerts(room * 6);
  return written;
}

// ---- Legacy tiles ----

namespace {

// A negative scale gives a negative size, so the edges are sorted first: x 100 with width -32
// spans 68 to 100. A box that just touches the view counts as inside.
bool Outside(const ViewBounds& bounds, float x, float y, float w, float h) {
  const float x2 = x + w, y2 = y + h;
  const float l = std::min(x, x2), r = std::max(x, x2), t = std::min(y, y2), btm = std::max(y, y2);
  return r < bounds.left || l > bounds.right || btm < bounds.top || t > bounds.bottom;
}

}  // namespace

void Room_DrawLegacyTileGroups(const ViewBounds& bounds, CLayer* layer, CLayerOldTilemapElement* e) {
  if (!e) return;
  const float lx = layer ? layer->m_X : 0, ly = layer ? layer->m_Y : 0;
  for (TileChunk* chunk = e->m_Chunks.first; chunk; chunk = chunk->m_pNext)
    for (int32_t k = 0; k < chunk->count; ++k) {
      const LegacyTileRecord& t = chunk->tiles[k];
      if (!t.visible) continue;
      CSprite* s = Sprite_Get(t.spriteIndex);
      if (!s) continue;
      const float x = t.x + lx, y = t.y + ly;
      // The test uses the scaled size with the layer offset already in x and y, the same values
      // the sprite is drawn with.
      if (!g_SpriteCullingOff &&
          Outside(bounds, x, y, t.xScale * float(t.width), t.yScale * float(t.height)))
        continue;
      s->DrawPart(t.blend, 0, float(t.left), float(t.top), float(t.width), float(t.height), x, y, t.xScale, t.yScale,
                  t.alpha);
    }
}

void Room_DrawLegacyTile(const ViewBounds& bounds, CLayer* layer, CLayerTileElement* e) {
  if (!e || !e->m_Visible) return;
  CSprite* s = Sprite_Get(e->m_SpriteIndex);
  if (!s) return;
  const float x = e->m_X + (layer ? layer->m_X : 0), y = e->m_Y + (layer ? layer->m_Y : 0);
  if (!g_SpriteCullingOff &&
      Outside(bounds, x, y, e->m_XScale * float(e->m_Width), e->m_YScale * float(e->m_Height)))
    return;
  s->DrawPart(e->m_Blend, 0, float(e->m_Left), float(e->m_Top), float(e->m_Width), float(e->m_Height), x, y,
              e->m_XScale, e->m_YScale, e->m_Alpha);
}
