// Tilemap collision tests. Only the cells under the shape's box are visited and each test stops
// at its first hit. A cell is solid when its masked tile index is not 0 and the tileset's table
// gives a non-zero tile for the current animation frame; whether the tile's pixels count, or its
// whole cell, is the collision kind of the tile mask sprite.
#include "instance/TilemapCollision.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "assets/Sprite.h"
#include "foundation/ds/DsList.h"
#include "foundation/values/RValue.h"
#include "instance/Instance.h"
#include "room/Background.h"
#include "room/Layer.h"
#include "room/Room_Layers.h"
#include "room/Tilemap.h"
#include "vm/VM_Error.h"

namespace {

// What every test needs of the tilemap, its tileset and its mask sprite.
struct TileQuery {
  CLayerTilemapElement* map = nullptr;
  CBackground* tileset = nullptr;
  CSprite* sprite = nullptr;  // the tile mask sprite
  const uint8_t* mask = nullptr;
  bool perPixel = false;      // the tile sprite's collision kind is 1
  float ox = 0, oy = 0;
  int32_t tw = 0, th = 0;
  float rtw = 0, rth = 0;     // 1 / tile size, in floats
  uint32_t cellMask = 0;
  int32_t frame = 0;
  int32_t columns = 0;        // tiles per row of the tileset image

  // The animated tile of cell (c, r), 0 when the cell is not solid.
  uint32_t Solid(int32_t c, int32_t r, uint32_t* word) const {
    *word = map->m_pTiles[int64_t(r) * map->m_Width + c] & cellMask;
    const uint32_t index = *word & TILE_INDEX_MASK;
    return index ? tileset->AnimatedTile(index, frame) : 0;
  }
  void CellCorners(int32_t c, int32_t r, TileCorner out[4]) const {
    const float l = ox + float(c) * float(tw), t = oy + float(r) * float(th);
    const float rr = l + float(tw), b = t + float(th);
    out[0] = {l, t}, out[1] = {rr, t}, out[2] = {rr, b}, out[3] = {l, b};
  }
};

// The source corners of a tile on the tileset image, permuted by the word's bits.
void TileRect(const TileQuery& q, uint32_t tile, uint32_t word, TileCorner out[4]) {
  const uint32_t row = q.columns > 0 ? tile / uint32_t(q.columns) : 0;
  const uint32_t column = q.columns > 0 ? tile - row * uint32_t(q.columns) : tile;
  const float L = float(column) * float(q.tw + q.tileset->m_TileHSep);
  const float T = float(row) * float(q.th + q.tileset->m_TileVSep);
  const float R = L + float(q.tw), B = T + float(q.th);
  TileCorner c[4] = {{L, T}, {R, T}, {R, B}, {L, B}};
  auto permute = [&](int a, int b, int d, int e) {
    const TileCorner o[4] = {c[0], c[1], c[2], c[3]};
    c[0] = o[a], c[1] = o[b], c[2] = o[d], c[3] = o[e];
  };
  if (word & TILE_MIRROR) permute(1, 0, 3, 2);
  if (word & TILE_FLIP) permute(3, 2, 1, 0);
  // Bits 30 and 31 together count quarter turns (bit 31 survives only a mask that keeps it).
  switch (word >> 30) {
    case 1: permute(3, 0, 1, 2); break;
    case 2: permute(2, 3, 0, 1); break;
    case 3: permute(1, 2, 3, 0); break;
    default: break;
  }
  for (int k = 0; k < 4; ++k) out[k] = c[k];
}

// Steps 1-3 shared by every test; false when the test answers 0. `name` is the test's name in
// the missing-tileset error.
bool Begin(int64_t handle, const char* name, TileQuery* q) {
  CRoom* room = CLayerManager::GetTargetRoomObj();
  if (!room) return false;
  CLayer* layer = nullptr;
  CLayerElementBase* e = CLayerManager::GetElementFromID(room, int32_t(handle), &layer);
  if (!e || e->m_Kind != eLayerElementType_Tilemap || !e->m_pLayer) return false;
  auto* map = static_cast<CLayerTilemapElement*>(e);
  Tilemap_DecodeCells(map);
  if (!map->m_pTiles || map->m_Width <= 0 || map->m_Height <= 0) return false;
  CBackground* tileset = Background_Get(map->m_BackgroundIndex);
  if (!tileset) {
    RaiseError("%s() - could not find tileset for this map", name);
    return false;
  }
  CSprite* sprite = Sprite_Get(map->m_CollisionMaskIndex >= 0 ? map->m_CollisionMaskIndex : tileset->m_TilesetSprite);
  if (!sprite || sprite->num_subimages <= 0) return false;
  // A tileset of zero-sized tiles has no cells to hit.
  if (tileset->m_TileWidth <= 0 || tileset->m_TileHeight <= 0) return false;
  q->map = map;
  q->tileset = tileset;
  q->sprite = sprite;
  q->perPixel = sprite->collision_kind == COLLISION_PRECISE;
  q->mask = q->perPixel ? sprite->GetMaskForFrame(0) : nullptr;
  q->ox = map->m_X + map->m_pLayer->m_X;
  q->oy = map->m_Y + map->m_pLayer->m_Y;
  q->tw = tileset->m_TileWidth, q->th = tileset->m_TileHeight;
  q->rtw = 1.0f / float(q->tw), q->rth = 1.0f / float(q->th);
  q->cellMask = Tilemap_Mask(map);
  q->frame = int32_t(map->m_Frame);
  q->columns = sprite->width / q->tw;
  return true;
}

bool Hit(const TileQuery& q, DsList* list) {
  if (list) {
    const RValue ref{{.v64 = MakeReferenceHandle(REFID_TILEMAP, q.map->m_ID)}, 0, VALUE_REF};
    list->Add(&ref);
  }
  return true;
}

// The cells from a to b (cell units, either order) clamped to the map: false when none.
bool Range(float a, float b, int32_t cells, int32_t* first, float* bound) {
  const float lo = std::max(std::min(a, b), 0.0f), hi = std::min(std::max(a, b), float(cells - 1));
  if (!(std::floor(lo) <= hi)) return false;  // the first whole column past the bound (or NaN)
  *first = int32_t(lo);
  *bound = hi;
  return true;
}

// Visits the solid cells of the box's range, column by column, until `test` says hit.
template <class Test>
bool VisitBox(const TileQuery& q, float x1, float y1, float x2, float y2, Test&& test) {
  int32_t c0, r0;
  float cb, rb;
  if (!Range((x1 - q.ox) * q.rtw, (x2 - q.ox) * q.rtw, q.map->m_Width, &c0, &cb)) return false;
  if (!Range((y1 - q.oy) * q.rth, (y2 - q.oy) * q.rth, q.map->m_Height, &r0, &rb)) return false;
  for (int32_t c = c0; float(c) <= cb; ++c)
    for (int32_t r = r0; float(r) <= rb; ++r) {
      uint32_t word;
      const uint32_t tile = q.Solid(c, r, &word);
      if (tile && test(c, r, tile, word)) return true;
    }
  return false;
}

// The per-pixel tests skip cells that the query box only touches at an edge.
bool OutsideBox(const TileCorner cell[4], float l, float t, float r, float b) {
  return cell[1].x <= l || cell[0].x > r || cell[0].y > b || cell[2].y <= t;
}

}  // namespace

bool Tilemap_PointPlace(int64_t handle, DsList* list, float x, float y) {
  TileQuery q;
  if (!Begin(handle, "Tilemap_PointPlace", &q)) return false;
  const float cx = (x - q.ox) * q.rtw, cy = (y - q.oy) * q.rth;
  if (!(cx >= 0) || !(cy >= 0) || cx >= float(q.map->m_Width) || cy >= float(q.map->m_Height)) return false;
  const int32_t c = int32_t(cx), r = int32_t(cy);
  uint32_t word;
  const uint32_t tile = q.Solid(c, r, &word);
  if (!tile) return false;
  if (!q.perPixel) return Hit(q, list);
  const float fx = (x - (q.ox + float(c * q.tw))) / float(q.tw);
  const float fy = (y - (q.oy + float(r * q.th))) / float(q.th);
  TileCorner quad[4];
  TileRect(q, tile, word, quad);
  // The image pixel under the point (the one it lies in, not the nearest corner); the far edge
  // of a mirrored or flipped tile maps onto the tile's last pixel.
  float px = std::floor(quad[0].x + (quad[1].x - quad[0].x) * fx + (quad[3].x - quad[0].x) * fy);
  float py = std::floor(quad[0].y + (quad[1].y - quad[0].y) * fx + (quad[3].y - quad[0].y) * fy);
  const float L = std::min({quad[0].x, quad[1].x, quad[2].x}), T = std::min({quad[0].y, quad[1].y, quad[2].y});
  px = std::min(std::max(px, L), L + float(q.tw) - 1);
  py = std::min(std::max(py, T), T + float(q.th) - 1);
  return q.sprite->MaskHit(q.mask, false, px, py, 1, 1) && Hit(q, list);
}

bool Tilemap_CollisionRect(int64_t handle, DsList* list, bool precise, float x1, float y1, float x2, float y2) {
  TileQuery q;
  if (!Begin(handle, "Tilemap_CollisionRect", &q)) return false;
  const float l = std::min(x1, x2), r = std::max(x1, x2), t = std::min(y1, y2), b = std::max(y1, y2);
  return VisitBox(q, x1, y1, x2, y2, [&](int32_t c, int32_t row, uint32_t tile, uint32_t word) {
    if (!precise || !q.perPixel) return Hit(q, list);
    TileCorner cell[4], quad[4];
    q.CellCorners(c, row, cell);
    if (OutsideBox(cell, l, t, r, b)) return false;
    TileRect(q, tile, word, quad);
    return CSprite::TileMaskCollisionRectangle(q.sprite, q.mask, cell, quad, l, t, r, b) && Hit(q, list);
  });
}

bool Tilemap_CollisionEllipse(int64_t handle, DsList* list, bool precise, float x1, float y1, float x2, float y2) {
  TileQuery q;
  if (!Begin(handle, "Tilemap_CollisionRect", &q)) return false;
  const float l = std::min(x1, x2), r = std::max(x1, x2), t = std::min(y1, y2), b = std::max(y1, y2);
  return VisitBox(q, x1, y1, x2, y2, [&](int32_t c, int32_t row, uint32_t tile, uint32_t word) {
    TileCorner cell[4], quad[4];
    q.CellCorners(c, row, cell);
    if (!q.perPixel) return Tile_CollisionEllipse(cell, l, t, r, b) && Hit(q, list);
    if (!precise) return Hit(q, list);
    if (OutsideBox(cell, l, t, r, b)) return false;
    TileRect(q, tile, word, quad);
    return CSprite::TileMaskCollisionEllipse(q.sprite, q.mask, cell, quad, l, t, r, b) && Hit(q, list);
  });
}

bool Tilemap_CollisionLine(int64_t handle, DsList* list, bool precise, float x1, float y1, float x2, float y2) {
  TileQuery q;
  if (!Begin(handle, "Tilemap_CollisionLine", &q)) return false;
  if (x2 < x1) std::swap(x1, x2), std::swap(y1, y2);
  return VisitBox(q, x1, y1, x2, y2, [&](int32_t c, int32_t row, uint32_t tile, uint32_t word) {
    TileCorner cell[4], quad[4];
    q.CellCorners(c, row, cell);
    if (!precise || !q.perPixel) return Tile_CollisionLine(cell, x1, y1, x2, y2) && Hit(q, list);
    // The part of the segment over the cell's column.
    float xa = x1, ya = y1, xb = x2, yb = y2;
    if (x1 != x2) {
      const float slope = (y2 - y1) / (x2 - x1);
      if (x1 < cell[0].x) xa = cell[0].x, ya = y1 + (cell[0].x - x1) * slope;
      if (x2 > cell[1].x) xb = cell[1].x, yb = y1 + (cell[1].x - x1) * slope;
    }
    if ((ya < cell[0].y && yb < cell[0].y) || (ya >= cell[2].y && yb >= cell[2].y)) return false;
    TileRect(q, tile, word, quad);
    return CSprite::TileMaskCollisionLine(q.sprite, q.mask, cell, quad, xa, ya, xb, yb) && Hit(q, list);
  });
}

bool Tilemap_InstancePlace(CInstance* inst, int64_t handle, DsList* list, bool precise, float x, float y) {
  if (!inst) return false;
  CSprite* own = Sprite_Get(inst->m_MaskIndex >= 0 ? inst->m_MaskIndex : inst->m_SpriteIndex);
  if (!own || own->num_subimages <= 0) return false;
  // The tilemap is looked up before the trial move, so that a missing tileset's error leaves the
  // instance where it was.
  TileQuery q;
  if (!Begin(handle, "Tilemap_InstancePlace", &q)) return false;
  if (inst->m_InstanceFlags & IFLAG_BBOX_DIRTY) inst->ComputeBoundingBox(true);
  const float savedX = inst->m_X, savedY = inst->m_Y;
  const float saved[4] = {inst->m_BBoxLeft, inst->m_BBoxTop, inst->m_BBoxRight, inst->m_BBoxBottom};
  inst->SetPosition(x, y);
  inst->ComputeBoundingBox(false);
  auto answer = [&](bool hit) {
    inst->SetPosition(savedX, savedY);
    inst->m_BBoxLeft = saved[0], inst->m_BBoxTop = saved[1], inst->m_BBoxRight = saved[2], inst->m_BBoxBottom = saved[3];
    inst->m_InstanceFlags &= ~uint32_t(IFLAG_BBOX_DIRTY);
    return hit;
  };
  const float bl = inst->m_BBoxLeft, bt = inst->m_BBoxTop, br = inst->m_BBoxRight, bb = inst->m_BBoxBottom;
  const float cl = (std::max(bl, q.ox) - q.ox) * q.rtw;
  const float cr = (std::min(q.ox + float(int64_t(q.map->m_Width) * q.tw), br) - q.ox) * q.rtw;
  const float rt = (std::max(bt, q.oy) - q.oy) * q.rth;
  const float rbm = (std::min(q.oy + float(int64_t(q.map->m_Height) * q.th), bb) - q.oy) * q.rth;
  const float cb = std::min(float(q.map->m_Width - 1), cr), rb = std::min(float(q.map->m_Height - 1), rbm);
  const float c0f = std::max(0.0f, cl), r0f = std::max(0.0f, rt);
  if (!(std::floor(c0f) <= cb) || !(std::floor(r0f) <= rb)) return answer(false);
  const bool pixels = precise && (q.perPixel || own->collision_kind == COLLISION_PRECISE);
  const SpriteBox box{bl, bt, br, bb};
  const int32_t frame = int32_t(std::floor(inst->m_ImageIndex));
  for (int32_t c = int32_t(c0f); float(c) <= cb; ++c)
    for (int32_t r = int32_t(r0f); float(r) <= rb; ++r) {
      uint32_t word;
      const uint32_t tile = q.Solid(c, r, &word);
      if (!tile) continue;
      TileCorner cell[4];
      q.CellCorners(c, r, cell);
      if (pixels) {
        TileCorner quad[4];
        TileRect(q, tile, word, quad);
        if (own->PreciseCollisionTile(frame, box, cell, quad, q.mask, q.sprite, inst->m_X, inst->m_Y,
                                      inst->m_ImageXScale, inst->m_ImageYScale, inst->m_ImageAngle))
          return answer(Hit(q, list));
        continue;
      }
      if (std::floor(std::max(cell[0].x, bl) + 0.49999f) != std::floor(std::min(cell[1].x, br) + 0.5f) &&
          std::floor(std::max(cell[0].y, bt) + 0.49999f) != std::floor(std::min(cell[2].y, bb) + 0.5f))
        return answer(Hit(q, list));
    }
  return answer(false);
}
