// Rooms in a saved game. A room's section holds its caption, size, speed, persistence, creation
// code name and views, its layers in draw order with their background, tilemap, sprite and
// legacy tile elements (instances come back through the room's instance lists; sequences,
// particle systems and text are not kept), and its active and deactivated instances. Reading
// builds a fresh room from such a section. The walks at the end check a section without keeping
// anything, so that a load can refuse a stream before it changes the game.
#include "room/RoomState.h"

#include <cstring>
#include <string>
#include <unordered_set>

#include "foundation/memory/MemoryManager.h"
#include "foundation/values/GC.h"
#include "foundation/values/RValue.h"
#include "instance/Instance.h"
#include "instance/InstanceState.h"
#include "instance/ObjectType.h"
#include "io/BufferState.h"
#include "room/Layer.h"
#include "room/LayerPools.h"
#include "room/Room.h"
#include "room/Room_Layers.h"
#include "room/Tilemap.h"
#include "vm/VM_Error.h"
#include "foundation/values/RealToInt.h"

namespace {

// The fewest bytes a record can take: each value at least its own size, a string its NUL.
constexpr int64_t kViewBytes = 17 * 4;
// Sums to 65: twelve four-byte values (a bool takes four bytes too), one byte for an empty name,
// and the four element counts that are there even when the layer holds nothing.
constexpr int64_t kLayerBytes = 12 * 4 + 1 + 4 * 4;
constexpr int64_t kBackgroundBytes = 13 * 4;
constexpr int64_t kTilemapBytes = 7 * 4 + 1 + 4;
constexpr int64_t kSpriteBytes = 10 * 4;
constexpr int64_t kTileBytes = 13 * 4;
// Three leading words, 41 fixed ones, the bool, the layer and the member count make 47. The
// optional 13 words behind the bool are left out, since this must stay a minimum.
constexpr int64_t kInstanceBytes = 47 * 4;
// A value of a kind without a payload is just its kind word.
constexpr int64_t kValueBytes = 4;
constexpr int64_t kMemberBytes = 4 + kValueBytes;
// Deepest array nesting accepted. The outermost value is at depth 0, so an array at depth 1023
// passes and one at depth 1024 is refused.
constexpr int32_t kValueNesting = 1024;

// Element names read back live as long as the run: element records never free their names (they
// point into the data file or at their layer's name), so each distinct name is kept once.
const char* KeepName(const char* text) {
  static std::unordered_set<std::string> names;
  // A set node does not move when the table grows, so the pointer handed out earlier stays valid
  // as names are added. A null name is kept as the empty string.
  return names.insert(text ? text : "").first->c_str();
}

// A layer script value as a script index: a method (or anything else that is not a number)
// saves as -1.
int32_t ScriptIndexOf(const RValue& v) {
  // The kind is masked first, so flag bits beside it do not matter. An int64 keeps only its low 32
  // bits.
  switch (v.kind & KIND_MASK) {
    case VALUE_REAL:
    case VALUE_BOOL: return Real_ToInt32(v.val);
    case VALUE_INT32: return v.v32;
    case VALUE_INT64: return int32_t(v.v64);
    default: return -1;
  }
}

RValue Int32Value(int32_t n) {
  RValue v = {{.v64 = 0}, 0, VALUE_INT32};
  v.v32 = n;
  return v;
}

// Each count is written ahead of its group and the reader takes exactly that many records, so this
// test has to select the same elements as the loop that follows the count.
int32_t CountKind(const CLayer* layer, LayerElementType kind) {
  int32_t n = 0;
  for (const CLayerElementBase* e = layer->m_Elements.first; e; e = e->m_pNext) n += e->m_Kind == kind;
  return n;
}


// Adds a read element to the layer under a new id, started when its room is the current room.
void Place(CRoom* room, CLayer* layer, CLayerElementBase* e) {
  // Element ids are not in the stream, so an id a script held before the save does not name the
  // element afterwards. Callers fill the element completely first, because it may start here.
  e->m_ID = CLayerManager::NewElementId();
  CLayerManager::InsertElement(room, layer, e, false);
  if (room == Run_Room) CLayerManager::StartElement(room, layer, e);
}

}  // namespace

// ---- Views ----

void View_Serialise(const CView* v, IBuffer* buffer) {
  StateWriter w(buffer);
  w.Bool(v->visible);
  // The view rectangle is held in floats but stored as integers, so a fractional position does not
  // survive a save.
  for (float f : {v->xview, v->yview, v->wview, v->hview}) w.S32(Real_ToInt32(f));
  for (int32_t n : {v->xport, v->yport, v->wport, v->hport}) w.S32(n);
  w.F32(v->angle);
  for (int32_t n : {v->hborder, v->vborder, v->hspeed, v->vspeed, v->object, v->surfaceId, v->cameraId}) w.S32(n);
}

// Mirrors the writer value for value: 17 words with no tags between them. A field added to one
// side needs the other side, kViewBytes and the room check changed with it.
void View_Deserialise(CView* v, IBuffer* buffer) {
  StateReader r(buffer);
  v->visible = r.Bool();
  for (float* f : {&v->xview, &v->yview, &v->wview, &v->hview}) *f = float(r.S32());
  for (int32_t* n : {&v->xport, &v->yport, &v->wport, &v->hport}) *n = r.S32();
  v->angle = r.F32();
  for (int32_t* n : {&v->hborder, &v->vborder, &v->hspeed, &v->vspeed, &v->object, &v->surfaceId, &v->cameraId})
    *n = r.S32();
}

// ---- Layers and elements ----

void CBackgroundElement::Serialise(const CBackgroundElement* b, IBuffer* buffer) {
  StateWriter w(buffer);
  w.Bool(b->visible);
  w.Bool(b->foreground);
  w.S32(b->spriteIndex);
  w.Bool(b->htiled);
  w.Bool(b->vtiled);
  w.F32(b->xScale);
  w.F32(b->yScale);
  w.Bool(b->stretch);
  // Stored signed and read back unsigned; the 32 bits are the same both ways.
  w.S32(int32_t(b->blend));
  w.F32(b->alpha);
  w.F32(b->imageIndex);
  w.F32(b->imageSpeed);
  w.S32(b->speedType);
}

void CBackgroundElement::Deserialise(CBackgroundElement* b, IBuffer* buffer) {
  StateReader r(buffer);
  b->visible = r.Bool();
  b->foreground = r.Bool();
  b->spriteIndex = r.S32();
  b->htiled = r.Bool();
  b->vtiled = r.Bool();
  b->xScale = r.F32();
  b->yScale = r.F32();
  b->stretch = r.Bool();
  b->blend = r.U32();
  b->alpha = r.F32();
  b->imageIndex = r.F32();
  b->imageSpeed = r.F32();
  b->speedType = r.S32();
}

// Writes the layer's own fields, then four counted groups, one per element kind. Grouping loses
// how elements of different kinds were interleaved on the layer. Kinds without a group are passed
// over.
void CLayer::Serialise(const CLayer* layer, IBuffer* buffer) {
  StateWriter w(buffer);
  w.S32(layer->m_ID);
  w.Str(layer->m_pName);
  w.S32(layer->m_Depth);
  w.F32(layer->m_X);
  w.F32(layer->m_Y);
  w.F32(layer->m_HSpeed);
  w.F32(layer->m_VSpeed);
  w.Bool(layer->m_Visible);
  w.Bool(layer->m_Dynamic);
  w.S32(ScriptIndexOf(layer->m_BeginScript));
  w.S32(ScriptIndexOf(layer->m_EndScript));
  w.S32(ScriptIndexOf(layer->m_Effect));
  w.S32(layer->m_ShaderID);

  w.S32(CountKind(layer, eLayerElementType_Background));
  for (const CLayerElementBase* e = layer->m_Elements.first; e; e = e->m_pNext) {
    if (e->m_Kind != eLayerElementType_Background) continue;
    // An element without a background was still counted, so it writes a default one; skipping it
    // would shift everything after it in the stream.
    static const CBackgroundElement kNone{};
    const CBackgroundElement* b = static_cast<const CLayerBackgroundElement*>(e)->m_pBackground;
    CBackgroundElement::Serialise(b ? b : &kNone, buffer);
  }
  w.S32(CountKind(layer, eLayerElementType_Tilemap));
  for (const CLayerElementBase* e = layer->m_Elements.first; e; e = e->m_pNext) {
    if (e->m_Kind != eLayerElementType_Tilemap) continue;
    // The const is cast away because decoding may fill in the element's cells.
    auto* t = static_cast<CLayerTilemapElement*>(const_cast<CLayerElementBase*>(e));
    // Cells still in the data file are decoded first, as every reader of cells does.
    Tilemap_DecodeCells(t);
    w.S32(t->m_BackgroundIndex);
    w.Str(t->m_pName);
    w.F32(t->m_X);
    w.F32(t->m_Y);
    // A negative size is saved as 0, since the reader refuses negative sizes.
    const int32_t width = t->m_Width > 0 ? t->m_Width : 0, height = t->m_Height > 0 ? t->m_Height : 0;
    w.S32(width);
    w.S32(height);
    w.F32(t->m_Frame);
    const int64_t cells = int64_t(width) * height;
    // A map without a cell array writes zeros, keeping the cell count equal to width x height: a 3
    // x 2 map always puts out six words.
    for (int64_t k = 0; k < cells; ++k) w.U32(t->m_pTiles ? t->m_pTiles[k] : 0);
    w.U32(t->m_TilemapMask);
  }
  w.S32(CountKind(layer, eLayerElementType_Sprite));
  for (const CLayerElementBase* e = layer->m_Elements.first; e; e = e->m_pNext) {
    if (e->m_Kind != eLayerElementType_Sprite) continue;
    auto* s = static_cast<const CLayerSpriteElement*>(e);
    w.S32(s->m_SpriteIndex);
    w.F32(s->m_ImageSpeed);
    w.S32(s->m_SpeedType);
    w.F32(s->m_XScale);
    w.F32(s->m_YScale);
    w.F32(s->m_Angle);
    w.U32(s->m_Blend);
    w.F32(s->m_Alpha);
    w.F32(s->m_X);
    w.F32(s->m_Y);
  }
  w.S32(CountKind(layer, eLayerElementType_Tile));
  for (const CLayerElementBase* e = layer->m_Elements.first; e; e = e->m_pNext) {
    if (e->m_Kind != eLayerElementType_Tile) continue;
    auto* t = static_cast<const CLayerTileElement*>(e);
    w.Bool(t->m_Visible);
    w.S32(t->m_SpriteIndex);
    w.F32(t->m_X);
    w.F32(t->m_Y);
    w.S32(t->m_Width);
    w.S32(t->m_Height);
    w.F32(t->m_XScale);
    w.F32(t->m_YScale);
    w.F32(t->m_Carried);
    w.U32(t->m_Blend);
    w.F32(t->m_Alpha);
    w.S32(t->m_Left);
    w.S32(t->m_Top);
  }
}

// Returns null on a bad count or a stream that ran out. By then the layer, with the elements
// placed so far, may already be linked into the room, so the caller gives up the whole room rather
// than just this layer.
CLayer* CLayer::Deserialise(CRoom* room, IBuffer* buffer) {
  StateReader r(buffer);
  CLayer* layer = CLayerManager::AllocLayer();
  layer->m_ID = r.S32();
  char* name = r.Str();
  // The layer takes over the string the reader allocated; it is not freed here, unlike the tilemap
  // names below.
  layer->m_pName = name;
  layer->m_Depth = r.S32();
  layer->m_X = r.F32();
  layer->m_Y = r.F32();
  layer->m_HSpeed = r.F32();
  layer->m_VSpeed = r.F32();
  layer->m_Visible = r.Bool();
  layer->m_Dynamic = r.Bool();
  // Declarators in one declaration are initialised left to right, so begin is read before end, as
  // written.
  const RValue begin = Int32Value(r.S32()), end = Int32Value(r.S32());
  CLayer::SetBeginScript(layer, &begin);
  CLayer::SetEndScript(layer, &end);
  // A layer saved without an effect (-1) stays without one.
  const int32_t effect = r.S32();
  if (effect != -1) {
    const RValue value = Int32Value(effect);
    CLayer::SetEffect(layer, &value);
  }
  CLayerManager::NoteScriptValue(&layer->m_BeginScript);
  CLayerManager::NoteScriptValue(&layer->m_EndScript);
  layer->m_ShaderID = r.S32();
  // Joins the room once its own fields are set and before any element is placed on it.
  CLayerManager::InsertLayer(room, layer);

  int32_t count = r.S32();
  // Tested before the loop, so a corrupt count cannot drive a huge run of allocations. The other
  // groups do the same with their own record sizes.
  if (!r.CountFits(count, kBackgroundBytes)) return nullptr;
  for (int32_t k = 0; k < count; ++k) {
    CLayerBackgroundElement* e = g_LayerPools.backgrounds.Take();
    e->m_pBackground = new CBackgroundElement();
    CBackgroundElement::Deserialise(e->m_pBackground, buffer);
    Place(room, layer, e);
  }
  count = r.S32();
  if (!r.CountFits(count, kTilemapBytes)) return nullptr;
  for (int32_t k = 0; k < count; ++k) {
    CLayerTilemapElement* e = g_LayerPools.tilemaps.Take();
    e->m_BackgroundIndex = r.S32();
    char* elementName = r.Str();
    e->m_pName = KeepName(elementName);
    KV_FREE(elementName);
    e->m_X = r.F32();
    e->m_Y = r.F32();
    e->m_Width = r.S32();
    e->m_Height = r.S32();
    e->m_Frame = r.F32();
    // Multiplied in 64 bits: 65536 x 65536 would not fit in 32.
    const int64_t cells = int64_t(e->m_Width) * e->m_Height;
    // The signs are tested separately because two negative sizes give a plausible product: -2 x -3
    // is 6 cells.
    if (e->m_Width < 0 || e->m_Height < 0 || !r.CountFits(cells, 4)) {
      // The element is not on the layer yet, so it goes back to its pool by hand, first made to
      // claim no cells, as none were allocated.
      e->m_Width = e->m_Height = 0;
      g_LayerPools.tilemaps.Give(e);
      return nullptr;
    }
    if (cells > 0) {
      e->m_pTiles = static_cast<uint32_t*>(KV_ALLOC(size_t(cells) * sizeof(uint32_t)));
      for (int64_t c = 0; c < cells; ++c) e->m_pTiles[c] = r.U32();
    }
    e->m_TilemapMask = r.U32();
    Place(room, layer, e);
  }
  count = r.S32();
  if (!r.CountFits(count, kSpriteBytes)) return nullptr;
  for (int32_t k = 0; k < count; ++k) {
    CLayerSpriteElement* e = g_LayerPools.sprites.Take();
    e->m_SpriteIndex = r.S32();
    e->m_ImageSpeed = r.F32();
    e->m_SpeedType = r.S32();
    e->m_XScale = r.F32();
    e->m_YScale = r.F32();
    e->m_Angle = r.F32();
    e->m_Blend = r.U32();
    e->m_Alpha = r.F32();
    e->m_X = r.F32();
    e->m_Y = r.F32();
    Place(room, layer, e);
  }
  count = r.S32();
  if (!r.CountFits(count, kTileBytes)) return nullptr;
  for (int32_t k = 0; k < count; ++k) {
    CLayerTileElement* e = g_LayerPools.tiles.Take();
    e->m_Visible = r.Bool();
    e->m_SpriteIndex = r.S32();
    e->m_X = r.F32();
    e->m_Y = r.F32();
    e->m_Width = r.S32();
    e->m_Height = r.S32();
    e->m_XScale = r.F32();
    e->m_YScale = r.F32();
    e->m_Carried = r.F32();
    e->m_Blend = r.U32();
    e->m_Alpha = r.F32();
    e->m_Left = r.S32();
    e->m_Top = r.S32();
    Place(room, layer, e);
  }
  return r.Ok() ? layer : nullptr;
}

// ---- Rooms ----

void CRoom::Serialise(IBuffer* buffer) {
  // Raised before the first byte of the section is written.
  if (physicsWorld) RaiseError("ERROR: game_save unavailable for rooms using physics");
  StateWriter w(buffer);
  w.Str(caption);
  w.S32(width);
  w.S32(height);
  w.S32(m_Speed);
  w.Bool(persistent);
  // Only the name is saved, as a code pointer means nothing in another run. Reading restores the
  // name and leaves m_pCreationCode alone.
  w.Str(m_pCreationCodeName);
  w.Bool(viewsEnabled);
  // No view count is stored; both sides walk the room's whole fixed set of views.
  for (const CView* v : views) View_Serialise(v, buffer);
  w.S32(m_LayerCount);
  for (const CLayer* layer = m_pLayerFirst; layer; layer = layer->m_pNext) CLayer::Serialise(layer, buffer);
  // The stored counts must match the lengths of the lists walked after them, or the reader loses
  // its place.
  w.S32(instanceCount);
  for (CInstance* i = m_pActiveFirst; i; i = i->m_pNext) i->WriteState(buffer);
  w.S32(m_InactiveCount);
  for (CInstance* i = m_pInactiveFirst; i; i = i->m_pNext) i->WriteState(buffer);
}

// Reads in the writer's order. Layers come before instances, so the layers exist when an instance
// is added to its own. On false the room is partly filled and still holds what was read.
bool CRoom::Deserialise(IBuffer* buffer, bool registerInstances) {
  StateReader r(buffer);
  KV_FREE(caption);
  caption = r.Str();
  width = r.S32();
  height = r.S32();
  m_Speed = r.S32();
  persistent = r.Bool();
  KV_FREE(m_pCreationCodeName);
  m_pCreationCodeName = r.Str();
  viewsEnabled = r.Bool();
  for (CView* v : views) View_Deserialise(v, buffer);
  const int32_t layers = r.S32();
  if (!r.Ok() || !r.CountFits(layers, kLayerBytes)) return false;
  for (int32_t k = 0; k < layers; ++k)
    if (!CLayer::Deserialise(this, buffer)) return false;
  // Pass 0 reads the active instances, pass 1 the deactivated ones.
  for (int pass = 0; pass < 2; ++pass) {
    const int32_t count = r.S32();
    if (!r.Ok() || !r.CountFits(count, kInstanceBytes)) return false;
    for (int32_t k = 0; k < count; ++k) {
      // The id and object given here are placeholders until ReadState fills the instance.
      auto* i = new CInstance(0, g_InternalObjectIndex, false, 0, 0);
      // The result is tested only after the instance is rooted and linked, so a half-read one
      // belongs to the room and is not lost when this returns false.
      const bool read = i->ReadState(buffer, registerInstances);
      GC_AddRoot(i);
      // The list sets the instance's list bit, whatever the saved flags held.
      LinkInstance(i, pass == 1, false);
      if (registerInstances) {
        Instance_AddToTable(i);
        CLayerManager::AddInstance(this, i);
      }
      if (!read) return false;
    }
  }
  return r.Ok();
}

// ---- Walks ----

bool RoomState_CheckValue(StateReader& r) {
  // The same steps as the value reader, reading nothing into the game.
  struct Walk {
    StateReader& r;
    bool Value(int depth) {
      // An array of the int32s 5 and 7 is walked as kind, count, kind, 5, kind, 7: 24 bytes.
      const uint32_t kind = uint32_t(r.S32());
      if (!r.Ok()) return false;
      switch (kind) {
        case VALUE_REAL:
        case VALUE_BOOL: r.F64(); break;
        // The reader allocates the string, so it is freed at once.
        case VALUE_STRING: KV_FREE(r.Str()); break;
        case VALUE_ARRAY: {
          const int32_t n = r.S32();
          // The depth limit keeps a deeply nested stream from exhausting the call stack.
          if (depth >= kValueNesting || !r.CountFits(n, kValueBytes)) return false;
          for (int32_t k = 0; k < n; ++k)
            if (!Value(depth + 1)) return false;
          break;
        }
        case VALUE_PTR:
        case VALUE_INT64:
        case VALUE_REF: {
          RValue v = {{.v64 = 0}, 0, VALUE_REAL};
          // This read goes straight to the buffer, so its failure has to be noted on the reader by
          // hand. The eight bytes land in a scratch value that is dropped, and no pointer in them
          // is followed.
          if (r.Buffer()->Read(eBuffer_U64, &v) != 0) r.Fail();
          break;
        }
        case VALUE_INT32: r.S32(); break;
        default: break;
      }
      return r.Ok();
    }
  } walk{r};
  return walk.Value(0);
}

// Steps over one saved instance, leaving the reader at the next. The object must exist in the
// running game, or the whole section is refused.
bool RoomState_CheckInstance(StateReader& r) {
  r.S32(), r.S32();  // id, flags
  // An instance of no object would run no events and answer object_index with nothing real.
  const int32_t object = r.S32();
  if (!r.Ok() || !Object_Exists(object)) return false;
  for (int k = 0; k < 41; ++k) r.S32();  // sprite .. alarms, each four bytes
  // The 13 further words are present only when this bool is set.
  if (r.Bool())
    for (int k = 0; k < 13; ++k) r.S32();
  r.S32();  // layer
  const int32_t members = r.S32();
  if (!r.Ok() || !r.CountFits(members, kMemberBytes)) return false;
  for (int32_t k = 0; k < members; ++k) {
    // The word that goes ahead of each member's value.
    r.S32();
    if (!RoomState_CheckValue(r)) return false;
  }
  return r.Ok();
}

// Must consume exactly what CRoom::Deserialise does; a change to the format belongs in both. The
// walk moves the stream on, so a real read has to start again from the beginning of the section.
bool RoomState_CheckRoom(StateReader& r) {
  KV_FREE(r.Str());
  // Width, height, speed and persistence; the bool is read as a plain word since only its size
  // matters.
  for (int k = 0; k < 4; ++k) r.S32();
  KV_FREE(r.Str());
  r.S32();
  for (int v = 0; v < ROOM_VIEW_COUNT; ++v)
    for (int64_t k = 0; k < kViewBytes / 4; ++k) r.S32();
  const int32_t layers = r.S32();
  if (!r.Ok() || !r.CountFits(layers, kLayerBytes)) return false;
  for (int32_t l = 0; l < layers; ++l) {
    r.S32();
    KV_FREE(r.Str());
    // Depth, position, speeds, the two flags, the three script values and the shader.
    for (int k = 0; k < 11; ++k) r.S32();
    int32_t count = r.S32();
    if (!r.CountFits(count, kBackgroundBytes)) return false;
    // The product is 64-bit: 200,000,000 x 13 would overflow an int32.
    for (int64_t k = 0; k < int64_t(count) * 13; ++k) r.S32();
    count = r.S32();
    if (!r.CountFits(count, kTilemapBytes)) return false;
    for (int32_t t = 0; t < count; ++t) {
      r.S32();
      KV_FREE(r.Str());
      r.S32(), r.S32();
      const int32_t width = r.S32(), height = r.S32();
      r.S32();
      const int64_t cells = int64_t(width) * height;
      // The same size rule as the layer reader, so a map passed here is not refused there.
      if (width < 0 || height < 0 || !r.CountFits(cells, 4)) return false;
      for (int64_t c = 0; c < cells; ++c) r.S32();
      r.S32();
      if (!r.Ok()) return false;
    }
    count = r.S32();
    if (!r.CountFits(count, kSpriteBytes)) return false;
    for (int64_t k = 0; k < int64_t(count) * 10; ++k) r.S32();
    count = r.S32();
    if (!r.CountFits(count, kTileBytes)) return false;
    for (int64_t k = 0; k < int64_t(count) * 13; ++k) r.S32();
    // Stops at the first layer the stream could not supply, instead of going round for the
    // remaining ones.
    if (!r.Ok()) return false;
  }
  for (int pass = 0; pass < 2; ++pass) {
    const int32_t count = r.S32();
    if (!r.Ok() || !r.CountFits(count, kInstanceBytes)) return false;
    for (int32_t k = 0; k < count; ++k)
      if (!RoomState_CheckInstance(r)) return false;
  }
  return r.Ok();
}
