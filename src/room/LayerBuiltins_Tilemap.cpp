// Tilemap, tile-word and tileset built-ins: the layer tilemap built-ins, the tilemap_* family
// that reads and changes one tilemap, draw_tilemap and draw_tile, the pure tile-word built-ins,
// the global mask, and the tileset queries.
#include <strings.h>

#include <cmath>
#include <cstring>

#include "assets/Sprite.h"
#include "foundation/values/ArrayRef.h"
#include "foundation/values/JSObject.h"
#include "graphics/Batch.h"
#include "graphics/Matrices.h"
#include "graphics/TextureLookup.h"
#include "instance/Instance.h"
#include "room/Background.h"
#include "room/LayerArgs.h"
#include "room/LayerBuiltins.h"
#include "room/LayerPools.h"
#include "room/Room.h"
#include "room/Room_DrawElements.h"
#include "room/Room_Layers.h"
#include "room/TileDraw.h"
#include "room/Tilemap.h"
#include "vm/Code_Function.h"
#include "vm/VM_Args.h"
#include "vm/VM_Error.h"

using namespace layer_builtins;

namespace {

using Args = RValue*;

// How a built-in treats a tilemap it cannot find.
enum Find : uint32_t { kSilent = 0, kWarn = 1, kOnLayer = 2, kCells = 4 };

// The tilemap element args[index] names in the target room; null (after the warning, when asked)
// when there is none, it is not a tilemap (a pending removal is not), or it is off its layer.
CLayerTilemapElement* TilemapArg(Args args, int32_t index, const char* name, uint32_t how, bool wide = false) {
  CRoom* room = LayerArgs_TargetRoom();
  // With `wide` set, the id is read as 64 bits and cut to its low 32; otherwise it is read as 32
  // bits directly. The two colmask built-ins are the callers that ask for the wide reading.
  const int32_t id = wide ? int32_t(QZGI64(args, index)) : QZGI32(args, index);
  CLayerElementBase* e = room ? CLayerManager::GetElementFromID(room, id) : nullptr;
  // The kind must match exactly, so an element whose kind word also carries the pending-removal
  // bit fails here although the room still finds it by id. kOnLayer is for callers that go on to
  // read m_pLayer. kCells tests m_pTiles as it stands, so callers that run Tilemap_DecodeCells
  // themselves leave it out and test the cells afterwards.
  if (e && e->m_Kind == eLayerElementType_Tilemap && (!(how & kOnLayer) || e->m_pLayer) &&
      (!(how & kCells) || static_cast<CLayerTilemapElement*>(e)->m_pTiles))
    return static_cast<CLayerTilemapElement*>(e);
  if (how & kWarn) RaiseWarning("%s() - couldn't find specified tilemap\n", name);
  return nullptr;
}

bool CheckCount(const char* name, int32_t argc, int32_t expected) { return LayerArgs_CheckCount(name, argc, expected); }

// ---- Layer tilemap built-ins ----

void F_LayerTilemapGetId(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  // The failure answer is written first, so each early return below leaves a defined result. The
  // other built-ins here that preset r work the same way.
  Ref(r, REFID_TILEMAP, -1);
  if (!CheckCount("layer_tilemap_get_id", argc, 1)) return;
  CLayer* layer = LayerArgs_FindLayer(LayerArgs_TargetRoom(), args, 0);
  if (!layer) return RaiseWarning("layer_tilemap_get_id() - specified tilemap not found\n");
  CLayerElementBase* found = nullptr;
  // The first element that bears the layer's own name, compared without case, settles this pass
  // even when it is not a tilemap. With a sprite "Walls" ahead of a tilemap "Walls" on layer
  // "Walls", the loop stops at the sprite, found stays null, and the search from the tail decides.
  if (layer->m_pName) {
    for (CLayerElementBase* e = layer->m_Elements.first; e; e = e->m_pNext) {
      if (!e->m_pName || strcasecmp(e->m_pName, layer->m_pName) != 0) continue;
      if (e->m_Kind == eLayerElementType_Tilemap) found = e;
      break;
    }
  }
  // Runs only when the name pass found nothing, and takes the tilemap nearest the tail.
  // AddNewElement links a new tilemap on a room layer ahead of the tilemaps already there, so
  // among maps made that way this picks the oldest.
  for (CLayerElementBase* e = layer->m_Elements.last; e && !found; e = e->m_pPrev)
    if (e->m_Kind == eLayerElementType_Tilemap) found = e;
  if (!found) return;
  // The cells are decoded before the id is handed out. draw_tilemap and the colmask pair test
  // m_pTiles without decoding it themselves.
  Tilemap_DecodeCells(static_cast<CLayerTilemapElement*>(found));
  Ref(r, REFID_TILEMAP, found->m_ID);
}

void F_LayerTilemapExists(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  Real(r, 0);
  if (!CheckCount("layer_tilemap_exists", argc, 2)) return;
  CLayer* layer = LayerArgs_FindLayer(LayerArgs_TargetRoom(), args, 0);
  if (!layer) return RaiseWarning("layer_tilemap_exists() - specified tilemap not found\n");
  const int32_t id = QZGI32(args, 1);
  // Only this layer's list is searched, so the id of a tilemap on another layer leaves the preset
  // 0. A matching id ends the search whatever its kind, and an element pending removal answers 0
  // because its kind word no longer equals the tilemap kind.
  for (CLayerElementBase* e = layer->m_Elements.first; e; e = e->m_pNext)
    if (e->m_ID == id) return Real(r, e->m_Kind == eLayerElementType_Tilemap ? 1 : 0);
}

void F_LayerTilemapCreate(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  Ref(r, REFID_TILEMAP, -1);
  if (!CheckCount("layer_tilemap_create", argc, 6)) return;
  CRoom* room = LayerArgs_TargetRoom();
  CLayer* layer = LayerArgs_FindLayer(room, args, 0);
  if (!layer) return RaiseError("layer_tilemap_create() - could not find specified layer in current room\n");
  // A record is taken from the pool only once the layer is known, so a failed call has nothing to
  // give back. The script's order is layer, x, y, tileset, width, height, which is why the tileset
  // is read from argument 3 and the size from 4 and 5.
  CLayerTilemapElement* e = g_LayerPools.tilemaps.Take();
  e->m_BackgroundIndex = QZGI32(args, 3);
  e->m_X = QZGF(args, 1);
  e->m_Y = QZGF(args, 2);
  e->m_Width = QZGI32(args, 4);
  e->m_Height = QZGI32(args, 5);
  // A negative or oversized map has no cells (the built-ins then report it as corrupted).
  e->m_pTiles = Tilemap_NewCells(e->m_Width, e->m_Height);
  // The element is started only when the target room is the running one; in another room it is
  // just stored. Width, height and cells must be set before this call, since starting may already
  // use them.
  Ref(r, REFID_TILEMAP, CLayerManager::AddNewElement(room, layer, e, room == Run_Room));
}

void F_LayerTilemapDestroy(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  DestroyElement(r, argc, args, "layer_tilemap_destroy");
}

void F_LayerTilemapSetColmask(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  Real(r, -1);
  if (argc < 2) return;  // no count check of its own, but only the arguments given are read
  CLayerTilemapElement* e = TilemapArg(args, 0, "layer_tilemap_set_colmask", kOnLayer | kCells, true);
  if (!e) return;
  const int32_t index = QZGRefChecked(args, 1, REFID_SPRITE, Sprite_Count(), Sprite_Slots());
  CSprite* sprite = Sprite_Get(index);
  // A mask is accepted only when both it and the tileset's own sprite exist, because the size of
  // that sprite is the size the mask is measured against. Without either, the answer stays -1 and
  // the map keeps its former mask.
  CBackground* tileset = Background_Get(e->m_BackgroundIndex);
  CSprite* own = tileset ? Sprite_Get(tileset->m_TilesetSprite) : nullptr;
  if (!sprite || !own) return;
  if (sprite->width != own->width || sprite->height != own->height)
    RaiseError("layer_tilemap_set_colmask size mismatch, expecting %d by %d and received %d by %d\n", own->width,
               own->height, sprite->width, sprite->height);
  e->m_CollisionMaskIndex = index;
  Real(r, 0);
}

void F_LayerTilemapGetColmask(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  Ref(r, REFID_SPRITE, -1);
  if (argc < 1) return;
  CLayerTilemapElement* e = TilemapArg(args, 0, "layer_tilemap_get_colmask", kOnLayer | kCells, true);
  if (!e) return;
  // A mask set on the map itself wins; a negative index means there is none, and the tileset's own
  // sprite is reported instead. If the tileset is missing too, the preset -1 stands.
  if (e->m_CollisionMaskIndex >= 0) return Ref(r, REFID_SPRITE, e->m_CollisionMaskIndex);
  if (CBackground* tileset = Background_Get(e->m_BackgroundIndex)) Ref(r, REFID_SPRITE, tileset->m_TilesetSprite);
}

// ---- One tilemap ----

void F_TilemapTileset(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  Real(r, -1);
  if (!CheckCount("tilemap_tileset", argc, 2)) return;
  // Only the index changes and the cells keep their words. tilemap_set looks the tileset up again
  // on each call, so later writes are measured against the new tile count. The result is -1
  // whether or not the map was found.
  if (CLayerTilemapElement* e = TilemapArg(args, 0, "tilemap_tileset", kSilent)) e->m_BackgroundIndex = QZGI32(args, 1);
}

// One body serves both axes: the flag picks the name used in messages and the member written. The
// conditional on the left of the assignment works because both branches are float members, so it
// yields the member itself and not a copy.
template <bool X>
void F_TilemapSetPos(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  const char* name = X ? "tilemap_x" : "tilemap_y";
  Real(r, -1);
  if (!CheckCount(name, argc, 2)) return;
  if (CLayerTilemapElement* e = TilemapArg(args, 0, name, kSilent)) (X ? e->m_X : e->m_Y) = QZGF(args, 1);
}

// Answers the map's own offset. The layer's offset is not added, although CellAt does add it when
// it places the map in the room.
template <bool X>
void F_TilemapGetPos(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  const char* name = X ? "tilemap_get_x" : "tilemap_get_y";
  Real(r, -1);
  if (!CheckCount(name, argc, 1)) return;
  if (CLayerTilemapElement* e = TilemapArg(args, 0, name, kSilent)) Real(r, X ? e->m_X : e->m_Y);
}

void F_TilemapGetTileset(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  Ref(r, REFID_TILESET, -1);
  if (!CheckCount("tilemap_get_tileset", argc, 1)) return;
  if (CLayerTilemapElement* e = TilemapArg(args, 0, "tilemap_get_tileset", kSilent))
    Ref(r, REFID_TILESET, e->m_BackgroundIndex);
}

// The two failures differ: a missing map answers -1 silently, while a map whose tileset cannot be
// found also raises an error. The size belongs to the tileset, so it changes when tilemap_tileset
// gives the map another one.
template <bool W>
void F_TilemapGetTileSize(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  const char* name = W ? "tilemap_get_tile_width" : "tilemap_get_tile_height";
  Real(r, -1);
  if (!CheckCount(name, argc, 1)) return;
  CLayerTilemapElement* e = TilemapArg(args, 0, name, kSilent);
  if (!e) return;
  CBackground* tileset = Background_Get(e->m_BackgroundIndex);
  if (!tileset) return RaiseError("%s() - could not find tileset for this map", name);
  Real(r, W ? tileset->m_TileWidth : tileset->m_TileHeight);
}

template <bool W>
void F_TilemapGetSize(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  const char* name = W ? "tilemap_get_width" : "tilemap_get_height";
  Real(r, -1);
  if (!CheckCount(name, argc, 1)) return;
  if (CLayerTilemapElement* e = TilemapArg(args, 0, name, kSilent)) Real(r, W ? e->m_Width : e->m_Height);
}

template <bool W>
void F_TilemapSetSize(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  const char* name = W ? "tilemap_set_width" : "tilemap_set_height";
  Real(r, -1);
  if (!CheckCount(name, argc, 2)) return;
  // The flag W goes along with the number so that the shared resize knows which of the two
  // dimensions it is for. A script that changes both makes two calls, and the cells are resized
  // each time.
  if (CLayerTilemapElement* e = TilemapArg(args, 0, name, kSilent)) Tilemap_ResizeCells(e, QZGI32(args, 1), W);
}

// Whether a word's masked tile index lies outside the tileset (a missing tileset passes).
bool OutsideTileset(const CLayerTilemapElement* e, uint32_t word, const CBackground* tileset) {
  // Only index bits that also survive the map's mask are compared, so flip, mirror and rotate bits
  // never push a word out of range. With 16 tiles, index 15 passes and 16 is outside. A negative
  // count is taken as 0 before the cast; cast directly, -1 would become 4294967295 and let nearly
  // every index through.
  return tileset && (Tilemap_Mask(e) & word & TILE_INDEX_MASK) >= uint32_t(tileset->m_TileCount < 0 ? 0 : tileset->m_TileCount);
}

void F_TilemapSet(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  Bool(r, false);
  if (argc != 4) return RaiseError("tilemap_set() - wrong number of arguments\n");
  CLayerTilemapElement* e = TilemapArg(args, 0, "tilemap_set", kWarn);
  if (!e) return;
  Tilemap_DecodeCells(e);  // a template's cells are decoded, never written in the file
  if (!e->m_pTiles) return RaiseWarning("tilemap_set() - tilemap is 0 by 0, not setting anything\n");
  // The word is argument 1 and the cell comes after it, unlike tilemap_get, where the cell starts
  // at argument 1. A cell outside the map answers false without a message.
  const int32_t cx = QZGI32(args, 2), cy = QZGI32(args, 3);
  if (cx < 0 || cx >= e->m_Width || cy < 0 || cy >= e->m_Height) return;
  const uint32_t word = uint32_t(QZGI32(args, 1));
  if (OutsideTileset(e, word, Background_Get(e->m_BackgroundIndex)))
    return RaiseWarning("tilemap_set() - tile index outside tile set size\n");
  // Cells are stored row by row: in a map 20 wide, cell (3, 2) is entry 2 * 20 + 3 = 43. The
  // product is widened to 64 bits before multiplying so that a large map cannot overflow it. The
  // word is stored whole; the mask only took part in the range test.
  e->m_pTiles[int64_t(cy) * e->m_Width + cx] = word;
  Bool(r, true);
}

// The cell under a room point, for the four point built-ins; false when the point is outside
// the map or a message was raised.
struct PointCell {
  CLayerTilemapElement* map;
  CBackground* tileset;
  int32_t cx, cy;
};

// pxArg is the argument that holds the point's x, and its y is the next one. It is 2 for
// tilemap_set_at_pixel, whose word sits at 1, and 1 for the other three. `out` is written only
// when the answer is true, so callers must not read it after false.
bool CellAt(Args args, int32_t pxArg, const char* name, const char* lineEnd, PointCell* out) {
  // kOnLayer is required because the map's origin below is computed from m_pLayer.
  CLayerTilemapElement* e = TilemapArg(args, 0, name, kWarn | kOnLayer);
  if (!e) return false;
  Tilemap_DecodeCells(e);
  if (!e->m_pTiles) {
    RaiseError("%s() - tilemap element corrupted%s", name, lineEnd);
    return false;
  }
  CBackground* tileset = Background_Get(e->m_BackgroundIndex);
  if (!tileset) {
    RaiseError("%s() - could not find tileset for this map%s", name, lineEnd);
    return false;
  }
  const int32_t tw = tileset->m_TileWidth, th = tileset->m_TileHeight;
  // A map's place in the room is its own offset plus its layer's. With a map at 20 on a layer at
  // 80 the origin is 100, so a point at x 135 lies 35 into the map.
  const float ox = e->m_X + e->m_pLayer->m_X, oy = e->m_Y + e->m_pLayer->m_Y;
  // Should either coordinate be NaN, every comparison in the test below is false, so the negated
  // condition treats the point as outside and no NaN reaches the conversion to a cell number.
  const float lx = QZGF(args, pxArg) - ox, ly = QZGF(args, pxArg + 1) - oy;
  // A tileset of zero-sized tiles covers no point (the products are 0).
  if (!(lx >= 0 && lx < float(int64_t(tw) * e->m_Width) && ly >= 0 && ly < float(int64_t(th) * e->m_Height)))
    return false;
  // The range test has already turned away zero tile sizes, so neither reciprocal divides by zero.
  // With 16-pixel tiles, 35 * 0.0625 is 2.1875, which is cell 2.
  const float cx = std::floor(lx * (1.0f / float(tw))), cy = std::floor(ly * (1.0f / float(th)));
  *out = {e, tileset, int32_t(cx), int32_t(cy)};
  return true;
}

// CellAt multiplies by a rounded reciprocal, so a point just inside the far edge can come out as
// cell m_Width, one past the end. This pulls it back to the last cell before the cells are
// indexed. It relies on a map of at least one cell, which a true answer from CellAt implies.
void ClampCell(PointCell* p) {
  p->cx = p->cx < 0 ? 0 : p->cx >= p->map->m_Width ? p->map->m_Width - 1 : p->cx;
  p->cy = p->cy < 0 ? 0 : p->cy >= p->map->m_Height ? p->map->m_Height - 1 : p->cy;
}

void F_TilemapSetAtPixel(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  Bool(r, false);
  if (!CheckCount("tilemap_set_at_pixel", argc, 4)) return;
  PointCell p;
  if (!CellAt(args, 2, "tilemap_set_at_pixel", "\n", &p)) return;
  ClampCell(&p);
  const uint32_t word = uint32_t(QZGI32(args, 1));
  // CellAt has already insisted on a tileset, so the pass that OutsideTileset gives a missing one
  // cannot happen here, whereas in tilemap_set it can.
  if (OutsideTileset(p.map, word, p.tileset))
    return RaiseWarning("tilemap_set_at_pixel() - tile index outside tile set count\n");
  p.map->m_pTiles[int64_t(p.cy) * p.map->m_Width + p.cx] = word;
  Bool(r, true);
}

void F_TilemapGetAtPixel(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  Real(r, -1);
  if (!CheckCount("tilemap_get_at_pixel", argc, 3)) return;
  PointCell p;
  if (!CellAt(args, 1, "tilemap_get_at_pixel", "", &p)) return;
  ClampCell(&p);
  // The word is passed on as an unsigned number, so one with its top bit set is not passed as a
  // negative value and stays distinct from the -1 of a failed call. The tile_set_* built-ins pass
  // theirs as signed.
  Real(r, p.map->m_pTiles[int64_t(p.cy) * p.map->m_Width + p.cx]);
}

template <bool X>
void F_TilemapGetCellAtPixel(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  const char* name = X ? "tilemap_get_cell_x_at_pixel" : "tilemap_get_cell_y_at_pixel";
  Real(r, -1);
  if (!CheckCount(name, argc, 3)) return;
  PointCell p;
  if (CellAt(args, 1, name, "", &p)) Real(r, X ? p.cx : p.cy);
}

void F_TilemapGet(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  Real(r, -1);
  if (!CheckCount("tilemap_get", argc, 3)) return;
  CLayerTilemapElement* e = TilemapArg(args, 0, "tilemap_get", kWarn);
  if (!e) return;
  Tilemap_DecodeCells(e);
  // Tested only after decoding. A map made with a size that Tilemap_NewCells refuses has no cells
  // and ends here with an error, while a cell outside a valid map below just answers -1.
  if (!e->m_pTiles) return RaiseError("tilemap_get() - tilemap element corrupted");
  const int32_t cx = QZGI32(args, 1), cy = QZGI32(args, 2);
  if (cx < 0 || cx >= e->m_Width || cy < 0 || cy >= e->m_Height) return;
  Real(r, e->m_pTiles[int64_t(cy) * e->m_Width + cx]);
}

void F_TilemapClear(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  Real(r, -1);
  if (!CheckCount("tilemap_clear", argc, 2)) return;
  CLayerTilemapElement* e = TilemapArg(args, 0, "tilemap_clear", kOnLayer);
  if (!e) return;
  Tilemap_DecodeCells(e);
  if (!e->m_pTiles) return RaiseError("tilemap_clear() - tilemap element corrupted");
  const uint32_t word = uint32_t(QZGI32(args, 1));
  // The count is formed in 64 bits: 50000 by 50000 is 2500000000, more than a signed 32-bit
  // integer holds. The result is still -1 after a successful clear.
  const int64_t n = int64_t(e->m_Width) * e->m_Height;
  for (int64_t k = 0; k < n; ++k) e->m_pTiles[k] = word;
}

void F_TilemapSetMask(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  Real(r, -1);
  if (!CheckCount("tilemap_set_mask", argc, 2)) return;
  // The mask is kept beside the cells and does not change the stored words, so setting a wider
  // mask later brings the hidden bits back into use.
  if (CLayerTilemapElement* e = TilemapArg(args, 0, "tilemap_set_mask", kWarn)) e->m_TilemapMask = QZGU32(args, 1);
}

void F_TilemapGetMask(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  Real(r, -1);
  if (!CheckCount("tilemap_get_mask", argc, 1)) return;
  if (CLayerTilemapElement* e = TilemapArg(args, 0, "tilemap_get_mask", kWarn)) Real(r, e->m_TilemapMask);
}

void F_TilemapGetFrame(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  Real(r, -1);
  if (!CheckCount("tilemap_get_frame", argc, 1)) return;
  if (CLayerTilemapElement* e = TilemapArg(args, 0, "tilemap_get_frame", kWarn)) Real(r, e->m_Frame);
}

void F_DrawTilemap(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  Real(r, -1);
  if (!CheckCount("draw_tilemap", argc, 3)) return;
  CLayerTilemapElement* e = TilemapArg(args, 0, "draw_tilemap", kWarn);
  if (!e) return;
  if (!e->m_pTiles) return RaiseError("draw_tilemap() - tilemap element corrupted");
  const float x = QZGF(args, 1), y = QZGF(args, 2);
  // A forced depth is used exactly as given; otherwise the current draw depth is clamped first.
  // Unlike draw_tile, the calling instance's own depth plays no part.
  const float depth = g_ForceDrawDepth ? g_ForcedDrawDepth : GR_ClampDepth(g_DrawDepth);
  Tilemap_Draw(g_ViewBounds, nullptr, e, x, y, depth);
}

void F_DrawTile(RValue& r, CInstance* self, CInstance*, int argc, Args args) {
  Real(r, -1);
  if (!CheckCount("draw_tile", argc, 5)) return;
  CBackground* tileset = Background_Get(QZGI32(args, 0));
  if (!tileset) return RaiseWarning("draw_tile() - couldn't find specified tilemap\n");
  const uint32_t word = uint32_t(QZGI32(args, 1));
  // No tilemap is involved, so the plain index is tested without a map's mask. A negative tile
  // count is again taken as 0, which refuses every word.
  if ((word & TILE_INDEX_MASK) >= uint32_t(tileset->m_TileCount < 0 ? 0 : tileset->m_TileCount))
    return RaiseWarning("draw_tile() - tile index outside tile set count\n");
  const int32_t frame = QZGI32(args, 2);
  const float x = QZGF(args, 3), y = QZGF(args, 4);
  // Three sources in order: a forced depth, unclamped; the depth of the calling instance; and,
  // when self is not an instance, the current draw depth. The last two are clamped.
  float depth = g_DrawDepth;
  if (g_ForceDrawDepth)
    depth = g_ForcedDrawDepth;
  else if (CInstance* i = AsInstance(self))
    depth = GR_ClampDepth(i->m_Depth);
  else
    depth = GR_ClampDepth(g_DrawDepth);
  Tile_Draw(tileset, word, frame, x, y, depth);
}

// ---- Global mask and tile words ----

void F_TilemapSetGlobalMask(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  Real(r, -1);
  if (!CheckCount("tilemap_set_global_mask", argc, 1)) return;
  // One mask shared by the whole program. CLayerManager::InitPools gives it its starting value,
  // and the former value is not returned to the script.
  g_TileMask = QZGU32(args, 0);
}

void F_TilemapGetGlobalMask(RValue& r, CInstance*, CInstance*, int, Args) { Real(r, g_TileMask); }

// The five setters answer the new word as a signed integer; the getters answer 0 or 1.
template <int Op>
void F_TileSetWord(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  static constexpr const char* kNames[5] = {"tile_set_empty", "tile_set_index", "tile_set_flip", "tile_set_mirror",
                                           "tile_set_rotate"};
  // The first two entries are fillers: empty and index work on TILE_INDEX_MASK, and only
  // operations 2 to 4 take their bit from this table.
  static constexpr uint32_t kBits[5] = {0, 0, TILE_FLIP, TILE_MIRROR, TILE_ROTATE};
  Real(r, -1);
  if (!CheckCount(kNames[Op], argc, Op == 0 ? 1 : 2)) return;
  uint32_t word = uint32_t(QZGI32(args, 0));
  // Only the index is cleared, so a flipped or rotated word keeps those bits and still counts as
  // empty in tile_get_empty.
  if (Op == 0) word &= ~TILE_INDEX_MASK;
  // The old index has to be cleared before the new one is merged in: changing index 5 to 2 with a
  // bare OR would give 7.
  if (Op == 1) word = (word & ~TILE_INDEX_MASK) | uint32_t(QZGI32(args, 1));
  // The switch is on strictly above 0.5, so 1 sets the bit while 0.5 and 0 clear it. Neither case
  // touches the other bits.
  if (Op >= 2) word = QZGF(args, 1) > 0.5f ? word | kBits[Op] : word & ~kBits[Op];
  // A word with its top bit set comes out negative. The built-ins that take a word read it as a
  // signed integer and cast it back to unsigned, so all 32 bits survive the round trip.
  Real(r, int32_t(word));
}

template <int Op>
void F_TileGetWord(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  static constexpr const char* kNames[5] = {"tilemap_tile_get_empty", "tilemap_tile_get_index",
                                           "tilemap_tile_get_flip", "tilemap_tile_get_mirror",
                                           "tilemap_tile_get_rotate"};
  static constexpr uint32_t kBits[5] = {0, 0, TILE_FLIP, TILE_MIRROR, TILE_ROTATE};
  Real(r, -1);
  if (!CheckCount(kNames[Op], argc, 1)) return;
  const uint32_t word = uint32_t(QZGI32(args, 0));
  // Flags do not count here: a word with index 0 and the rotate bit set is still empty.
  if (Op == 0) return Real(r, (word & TILE_INDEX_MASK) == 0 ? 1 : 0);
  if (Op == 1) return Real(r, word & TILE_INDEX_MASK);
  Real(r, (word & kBits[Op]) ? 1 : 0);
}

// ---- Tilesets ----

CBackground* TilesetForTexture(int argc, Args args) {
  // The argument count is tested first so that no argument is read when none was passed; that case
  // gets the same error as an unknown tileset.
  CBackground* b = argc >= 1 ? Background_Get(QZGI32(args, 0)) : nullptr;
  if (!b) RaiseError("Trying to get texture from non-existing tileset.");
  return b;
}

void F_TilesetGetTexture(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  CBackground* b = TilesetForTexture(argc, args);
  if (!b) return;
  RValue_SetUndefined(&r);
  // The texture goes out as a pointer-typed value because GetTexture may yield the address of a
  // texture page entry as well as a small number; F_TilesetGetUVs tells the two apart.
  r = {{.ptr = reinterpret_cast<void*>(intptr_t(b->GetTexture()))}, 0, VALUE_PTR};
}

void F_TilesetGetUVs(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  CBackground* b = TilesetForTexture(argc, args);
  if (!b) return;
  const int64_t value = b->GetTexture();
  // -1 means no texture, and a value up to the texture count is taken as a plain texture number.
  // Only a larger one is read as the address of an entry. With 12 textures, 5 gives no entry and
  // ends in the default answer below.
  const auto* e = value != -1 && value > int64_t(g_TextureCount) ? reinterpret_cast<const TexturePageEntry*>(value)
                                                                  : nullptr;
  TexturePage* page = e ? GR_Texture_GetEntry(e->texture, false, false, false, true) : nullptr;
  RValue_SetUndefined(&r);
  // With no entry there is no page either, so this one test also protects the uses of e further
  // down. The default stands for a whole untrimmed texture: corners 0,0 and 1,1, no offset, full
  // proportions.
  if (!page || page->gpuWidth <= 0 || page->gpuHeight <= 0) return CreateRealArray(&r, 8, 0.0, 0.0, 1.0, 1.0, 0.0, 0.0, 1.0, 1.0);
  const float rw = 1.0f / float(page->gpuWidth), rh = 1.0f / float(page->gpuHeight);
  // Order: left, top, right, bottom, x offset, y offset, then the share of the original width and
  // height kept after cropping. On a page 1024 wide, an entry at x 256 that is 128 wide gives 0.25
  // and 0.375. A crop of 96 out of 128 gives 0.75, and an original size of 0 gives 0 instead of a
  // division by zero.
  CreateRealArray(&r, 8, double(float(e->x) * rw), double(float(e->y) * rh), double(float(e->x + e->width) * rw),
                  double(float(e->y + e->height) * rh), double(e->xoffset), double(e->yoffset),
                  e->original_width ? double(e->cropWidth) / double(e->original_width) : 0.0,
                  e->original_height ? double(e->cropHeight) / double(e->original_height) : 0.0);
}

void F_TilesetGetName(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  RValue_SetUndefined(&r);
  RValue_SetString(&r, Background_GetName(argc >= 1 ? QZGI32(args, 0) : -1));
}

void F_TilesetGetInfo(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  CBackground* b = argc >= 1 ? Background_Get(QZGI32(args, 0)) : nullptr;
  if (!b) return;
  RValue_SetUndefined(&r);
  JS_ConstructStruct(r, nullptr, nullptr, 0, nullptr);
  CObjectBase* o = r.pObj;
  const uint32_t a = ATTRIBUTES_DEFAULT;
  o->AddInt("width", b->m_Width, a);
  o->AddInt("height", b->m_Height, a);
  // The texture of the page entry is preferred when there is one; the tileset's own number is the
  // fallback.
  o->AddInt("texture", b->m_pTPE ? b->m_pTPE->texture : b->m_Texture, a);
  o->AddInt("tile_width", b->m_TileWidth, a);
  o->AddInt("tile_height", b->m_TileHeight, a);
  o->AddInt("tile_horizontal_separator", b->m_TileHSep, a);
  o->AddInt("tile_vertical_separator", b->m_TileVSep, a);
  o->AddInt("tile_border_x", b->m_TileBorderX, a);
  o->AddInt("tile_border_y", b->m_TileBorderY, a);
  o->AddInt("tile_columns", b->m_TileColumns, a);
  o->AddInt("tile_count", b->m_TileCount, a);
  o->AddInt("frame_count", b->m_FrameCount, a);
  // The stored length is divided by 1000 for the script, so 50000 is reported as 50.
  o->AddReal("frame_length_ms", double(b->m_FrameLength) / 1000.0, a);
  RValue frames = g_undefinedRV;
  JS_ConstructStruct(frames, nullptr, nullptr, 0, nullptr);
  // A frame count of -1 is read as one frame per tile. A count of 0 fails the perTile test, so the
  // loop does not run and the frames struct stays empty.
  const int32_t perTile = b->m_FrameCount == -1 ? 1 : b->m_FrameCount;
  for (int32_t t = 0; t < b->m_TileCount && perTile > 0 && b->m_pTileIds; ++t) {
    // Animated: the list starts non-zero and, before its first zero, shows another tile.
    int32_t n = 0;
    bool other = false;
    while (n < perTile) {
      // With four frames, tile 7 listing 7, 8, 9, 0 stops at n = 3 with `other` true and yields
      // the entry "7" with 7, 8, 9. A list of 7, 7, 7, 7 never shows another tile and is left out.
      const uint32_t v = b->AnimatedTile(uint32_t(t), n);
      if (v == 0) break;
      other |= v != uint32_t(t);
      ++n;
    }
    if (n == 0 || !other) continue;
    RValue list = g_undefinedRV;
    CreateRealArray(&list, 0);
    ScriptArray_Resize(list.pArray, n);
    for (int32_t k = 0; k < n; ++k)
      *ArrayRef_Item(list.pArray, k) = {{.val = double(b->AnimatedTile(uint32_t(t), k))}, 0, VALUE_REAL};
    // The tile number in decimal is the key. Ten digits and the terminator are the longest case,
    // well within 16 bytes.
    char key[16];
    snprintf(key, sizeof key, "%d", t);
    frames.pObj->AddRValue(key, &list, a);
    RValue_SetUndefined(&list);
  }
  // Added even when no tile is animated, so a script can rely on the key and finds an empty struct
  // there.
  o->AddRValue("frames", &frames, a);
  RValue_SetUndefined(&frames);
}

}  // namespace

// The tilemap family is split: these setters are registered here and the matching getters in
// RegisterTilemapBuiltins, so a program that wants the whole family needs both.
void RegisterLayerTilemaps() {
  Function_Add("layer_tilemap_get_id", F_LayerTilemapGetId, 1, true);
  Function_Add("layer_tilemap_exists", F_LayerTilemapExists, 2, true);
  Function_Add("layer_tilemap_get_colmask", F_LayerTilemapGetColmask, 1, true);
  Function_Add("layer_tilemap_set_colmask", F_LayerTilemapSetColmask, 2, true);
  Function_Add("layer_tilemap_create", F_LayerTilemapCreate, 6, true);
  Function_Add("layer_tilemap_destroy", F_LayerTilemapDestroy, 1, true);
  Function_Add("tilemap_tileset", F_TilemapTileset, 2, true);
  Function_Add("tilemap_x", F_TilemapSetPos<true>, 2, true);
  Function_Add("tilemap_y", F_TilemapSetPos<false>, 2, true);
  Function_Add("tilemap_set", F_TilemapSet, 4, true);
  Function_Add("tilemap_set_at_pixel", F_TilemapSetAtPixel, 4, true);
}

void RegisterTilesetTextures() {
  Function_Add("tileset_get_texture", F_TilesetGetTexture, 1, true);
  Function_Add("tileset_get_uvs", F_TilesetGetUVs, 1, true);
}

void RegisterTilesetInfo() {
  Function_Add("tileset_get_name", F_TilesetGetName, 1, true);
  Function_Add("tileset_get_info", F_TilesetGetInfo, 1, true);
}

void RegisterTilemapBuiltins() {
  Function_Add("tilemap_get_tileset", F_TilemapGetTileset, 1, true);
  Function_Add("tilemap_get_tile_width", F_TilemapGetTileSize<true>, 1, true);
  Function_Add("tilemap_get_tile_height", F_TilemapGetTileSize<false>, 1, true);
  Function_Add("tilemap_get_width", F_TilemapGetSize<true>, 1, true);
  Function_Add("tilemap_get_height", F_TilemapGetSize<false>, 1, true);
  Function_Add("tilemap_set_width", F_TilemapSetSize<true>, 2, true);
  Function_Add("tilemap_set_height", F_TilemapSetSize<false>, 2, true);
  Function_Add("tilemap_get_x", F_TilemapGetPos<true>, 1, true);
  Function_Add("tilemap_get_y", F_TilemapGetPos<false>, 1, true);
  Function_Add("tilemap_get", F_TilemapGet, 3, true);
  Function_Add("tilemap_get_at_pixel", F_TilemapGetAtPixel, 3, true);
  Function_Add("tilemap_get_cell_x_at_pixel", F_TilemapGetCellAtPixel<true>, 3, true);
  Function_Add("tilemap_get_cell_y_at_pixel", F_TilemapGetCellAtPixel<false>, 3, true);
  Function_Add("tilemap_clear", F_TilemapClear, 2, true);
  Function_Add("draw_tilemap", F_DrawTilemap, 3, true);
  Function_Add("draw_tile", F_DrawTile, 5, true);
  Function_Add("tilemap_set_global_mask", F_TilemapSetGlobalMask, 1, true);
  Function_Add("tilemap_get_global_mask", F_TilemapGetGlobalMask, 0, true);
  Function_Add("tilemap_set_mask", F_TilemapSetMask, 2, true);
  Function_Add("tilemap_get_mask", F_TilemapGetMask, 1, true);
  Function_Add("tilemap_get_frame", F_TilemapGetFrame, 1, true);
  // The template number is the index into kNames and kBits in both word functions: 0 empty, 1
  // index, 2 flip, 3 mirror, 4 rotate. Reordering either table changes what these names do.
  Function_Add("tile_set_empty", F_TileSetWord<0>, 1, true);
  Function_Add("tile_set_index", F_TileSetWord<1>, 2, true);
  Function_Add("tile_set_flip", F_TileSetWord<2>, 2, true);
  Function_Add("tile_set_mirror", F_TileSetWord<3>, 2, true);
  Function_Add("tile_set_rotate", F_TileSetWord<4>, 2, true);
  Function_Add("tile_get_empty", F_TileGetWord<0>, 1, true);
  Function_Add("tile_get_index", F_TileGetWord<1>, 1, true);
  Function_Add("tile_get_flip", F_TileGetWord<2>, 1, true);
  Function_Add("tile_get_mirror", F_TileGetWord<3>, 1, true);
  Function_Add("tile_get_rotate", F_TileGetWord<4>, 1, true);
}
