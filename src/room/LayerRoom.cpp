// A room's layers from the data file to the room's end: loading the template, copying it into a
// live room, starting and ending elements, and carrying UI layers from room to room.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/memory/MemoryManager.h"
#include "foundation/system/DebugConsole.h"
#include "graphics/FXManager.h"
#include "instance/Instance.h"
#include "particles/Particle.h"
#include "particles/Particle_Assets.h"
#include "room/LayerHolder.h"
#include "room/Room.h"
#include "room/Room_Layers.h"
#include "room/Tilemap.h"
#include "runner/Runner_Form.h"
#include "sequence/SequenceInstance.h"
#include "sequence/SequenceManager.h"
#include "vm/VM_Error.h"

bool Layer_KnownKind(int32_t kind);
int32_t Layer_DropUnknownElement(CRoom* room, CLayer* layer, CLayerElementBase* e);
void Layer_UnlinkFromRoom(CRoom* room, CLayer* layer);
void Layer_AppendToRoom(CRoom* room, CLayer* layer);

namespace {

// ---- Reading the layer list ----

// Layer types of the data file.
constexpr int32_t kTypeBackground = 1, kTypeInstances = 2, kTypeAssets = 3, kTypeTilemap = 4, kTypeEffect = 6;
// Records are read at fixed byte offsets, so each size has to reach past the last field read. The
// layer header ends with the property count at 44 (44 + 4 = 48); a property is three words: type,
// name offset, value offset.
constexpr uint32_t kLayerHeader = 48, kPropertySize = 12;
constexpr uint32_t kBackgroundData = 40, kTilemapHeader = 12;
constexpr uint32_t kTileRecord = 48, kSpriteRecord = 44, kSequenceRecord = 44, kParticleRecord = 36,
                   kTextRecord = 80;
// A tilemap larger than this many cells is refused: its cells would be allocated up front.
constexpr int64_t kMaxTilemapCells = int64_t(1) << 24;

// Copied bytewise because a file offset need not be aligned for a 32-bit load.
uint32_t Word(const uint8_t* p, uint32_t at) {
  uint32_t v;
  memcpy(&v, p + at, 4);
  return v;
}
int32_t Int(const uint8_t* p, uint32_t at) { return int32_t(Word(p, at)); }
float Float(const uint8_t* p, uint32_t at) {
  float v;
  memcpy(&v, p + at, 4);
  return v;
}
// A file colour keeps alpha in the top byte and the blend colour in the lower three: 0x80FF0000
// gives blend 0xFF0000 and alpha 128 / 255, about 0.5.
uint32_t Blend(uint32_t colour) { return colour & 0xFFFFFF; }
float Alpha(uint32_t colour) { return float(colour >> 24) / 255.0f; }

// The loaded file as the layer loader sees it: every offset and count is checked before use.
struct FileView {
  const uint8_t* base;
  uint64_t size;

  // Written with a subtraction so that a huge n cannot wrap a sum. With size 100 and offset 60, n
  // = 40 fits and n = 41 does not; the first test keeps size - offset from going below zero.
  bool Fits(uint64_t offset, uint64_t n) const { return offset <= size && n <= size - offset; }
  // A string field: 0 (none) or the offset of a NUL-terminated string inside the file.
  bool StringOk(uint32_t offset) const {
    // The NUL must be found before the end of the file, since later users read the string without
    // a length.
    return offset == 0 || (offset < size && memchr(base + offset, 0, size_t(size - offset)) != nullptr);
  }
  const char* String(uint32_t offset) const {
    return offset ? reinterpret_cast<const char*>(base + offset) : nullptr;
  }
  // A list {count; count offsets} whose offsets each name a record of recordSize bytes.
  bool ListOk(uint32_t offset, uint32_t recordSize) const {
    if (offset == 0) return true;
    if (!Fits(offset, 4)) return false;
    const uint32_t n = Word(base, offset);
    // The count comes from the file, so it is widened before the multiplication: 0x40000000
    // entries would wrap to 0 bytes in 32 bits and pass.
    if (!Fits(uint64_t(offset) + 4, uint64_t(n) * 4)) return false;
    for (uint32_t k = 0; k < n; ++k) {
      const uint32_t r = Word(base, offset + 4 + 4 * k);
      if (r == 0 || !Fits(r, recordSize)) return false;
    }
    return true;
  }
  // ListCount and ListItem do no checks of their own and rely on ListOk having passed the list;
  // offset 0 counts as an empty list.
  uint32_t ListCount(uint32_t offset) const { return offset ? Word(base, offset) : 0; }
  const uint8_t* ListItem(uint32_t offset, uint32_t k) const { return base + Word(base, offset + 4 + 4 * k); }
};

// Whether an effect property is passed over: no value, or a value naming an image file.
bool PropertySkipped(const FileView& f, const uint8_t* property) {
  const char* value = f.String(Word(property, 8));
  return !value || strstr(value, ".png") || strstr(value, ".jpg");
}

// The record's layer, its properties and its type data all lie inside the file, with their
// strings and lists.
bool LayerRecordOk(const FileView& f, uint32_t at) {
  if (!f.Fits(at, kLayerHeader)) return false;
  const uint8_t* r = f.base + at;
  if (!f.StringOk(Word(r, 0)) || !f.StringOk(Word(r, 40))) return false;
  const uint32_t properties = Word(r, 44);
  if (!f.Fits(uint64_t(at) + kLayerHeader, uint64_t(properties) * kPropertySize)) return false;
  for (uint32_t k = 0; k < properties; ++k) {
    const uint8_t* p = r + kLayerHeader + k * kPropertySize;
    if (!f.StringOk(Word(p, 4)) || !f.StringOk(Word(p, 8))) return false;
  }
  // Type data starts right after the properties: a record at 1000 with 2 properties has its data
  // at 1000 + 48 + 24 = 1072. LoadLayer computes the same position as a pointer, so the two must
  // change together.
  const uint64_t data = uint64_t(at) + kLayerHeader + uint64_t(properties) * kPropertySize;
  switch (Int(r, 8)) {
    case kTypeBackground: return f.Fits(data, kBackgroundData);
    case kTypeInstances:
      return f.Fits(data, 4) && f.Fits(data + 4, uint64_t(Word(f.base, uint32_t(data))) * 4);
    case kTypeAssets: {
      if (!f.Fits(data, 20)) return false;
      const uint8_t* lists = f.base + data;
      // Same order as the five list offsets in the record: tiles, sprites, sequences, particles,
      // texts. The loops below check the strings of the last four; no string is read from a tile
      // record.
      const uint32_t sizes[5] = {kTileRecord, kSpriteRecord, kSequenceRecord, kParticleRecord, kTextRecord};
      for (uint32_t k = 0; k < 5; ++k)
        if (!f.ListOk(Word(lists, 4 * k), sizes[k])) return false;
      for (uint32_t n = 0, list = Word(lists, 4); n < f.ListCount(list); ++n)
        if (!f.StringOk(Word(f.ListItem(list, n), 0))) return false;
      for (uint32_t n = 0, list = Word(lists, 8); n < f.ListCount(list); ++n)
        if (!f.StringOk(Word(f.ListItem(list, n), 0))) return false;
      for (uint32_t n = 0, list = Word(lists, 12); n < f.ListCount(list); ++n)
        if (!f.StringOk(Word(f.ListItem(list, n), 0))) return false;
      for (uint32_t n = 0, list = Word(lists, 16); n < f.ListCount(list); ++n) {
        const uint8_t* t = f.ListItem(list, n);
        if (!f.StringOk(Word(t, 0)) || !f.StringOk(Word(t, 40))) return false;
      }
      return true;
    }
    case kTypeTilemap: {
      if (!f.Fits(data, kTilemapHeader)) return false;
      const int32_t width = Int(f.base, uint32_t(data) + 4), height = Int(f.base, uint32_t(data) + 8);
      // Widened to 64 bits so that the product cannot overflow; 4096 by 4096 is exactly the limit
      // and passes. Both sides must be non-negative first, as two negative ones would give a
      // positive product.
      return width >= 0 && height >= 0 && int64_t(width) * height <= kMaxTilemapCells;
    }
    default: return true;
  }
}

// The effect parameter block of a layer record. Properties of one parameter normally follow one
// another; a property whose name already has a parameter joins it wherever it stands, so the
// block never holds more parameters than names. A property whose type differs from its
// parameter's is passed over.
EffectParams* BuildEffectParams(const FileView& f, const uint8_t* r, const char* typeName, bool effectLayer) {
  const uint32_t count = Word(r, 44);
  // The type name, parameter names and string values are all duplicated into the block, so it does
  // not point into the file once built.
  auto* block = static_cast<EffectParams*>(KV_ALLOC(sizeof(EffectParams)));
  block->typeName = String_Duplicate(typeName);
  block->flag = effectLayer ? 0 : 1;
  block->count = 0;
  block->params = count ? static_cast<EffectParam*>(KV_ALLOC(sizeof(EffectParam) * count)) : nullptr;
  std::vector<uint32_t> nameOffsets;
  std::vector<int32_t> types;
  for (uint32_t k = 0; k < count; ++k) {
    const uint8_t* p = r + kLayerHeader + k * kPropertySize;
    if (PropertySkipped(f, p)) continue;
    const int32_t type = Int(p, 0);
    if (type < 0 || type > 2) continue;
    const uint32_t name = Word(p, 4);
    int32_t at = -1;
    // Names are matched by file offset, not by text, so equal strings stored at two offsets become
    // two parameters. nameOffsets and types run parallel to block->params.
    for (size_t n = 0; n < nameOffsets.size(); ++n)
      if (nameOffsets[n] == name) at = int32_t(n);
    if (at < 0) {
      at = block->count++;
      nameOffsets.push_back(name);
      types.push_back(type);
      EffectParam& param = block->params[at];
      param.name = String_Duplicate(f.String(name) ? f.String(name) : "");
      param.kind = type == 2 ? EFFECT_PARAM_STRING : EFFECT_PARAM_FLOAT;
      param.count = 0;
      param.data = nullptr;
    } else if (types[size_t(at)] != type) {
      continue;
    }
    EffectParam& param = block->params[at];
    const char* value = f.String(Word(p, 8));
    if (type == 2) {
      param.data = KV_REALLOC(param.data, sizeof(char*) * size_t(param.count + 1));
      static_cast<char**>(param.data)[param.count++] = String_Duplicate(value);
      continue;
    }
    float values[4] = {0, 0, 0, 0};
    int32_t n = 1;
    // Type 0 adds one number, type 1 four. For a value such as "#800000FF" the lowest byte goes
    // first, giving 1, 0, 0 and about 0.5; a type 1 value without the '#' adds four zeros. Two
    // type 1 properties under one name end with count 8.
    if (type == 0) {
      values[0] = float(strtod(value, nullptr));
    } else {
      n = 4;
      if (value[0] == '#') {
        const auto word = uint32_t(strtoull(value + 1, nullptr, 16));
        for (int32_t b = 0; b < 4; ++b) values[b] = float((word >> (8 * b)) & 0xFF) / 255.0f;
      }
    }
    param.data = KV_REALLOC(param.data, sizeof(float) * size_t(param.count + n));
    memcpy(static_cast<float*>(param.data) + param.count, values, sizeof(float) * size_t(n));
    param.count += n;
  }
  return block;
}

void AddFileElement(CRoom* room, CLayer* layer, CLayerElementBase* e) {
  // The file record's own words are not used for the id: each element gets a new one when loaded,
  // and CopyElement passes that id on to the copy in the live room.
  e->m_ID = CLayerManager::NewElementId();
  CLayerManager::InsertElement(room, layer, e, false);
}

void LoadAssets(const FileView& f, CRoom* room, CLayer* layer, const uint8_t* lists) {
  LayerPools& pools = g_LayerPools;
  for (uint32_t n = 0, list = Word(lists, 0); n < f.ListCount(list); ++n) {
    const uint8_t* t = f.ListItem(list, n);
    CLayerTileElement* e = pools.tiles.Take();
    e->m_Visible = true;
    e->m_X = float(Int(t, 0)), e->m_Y = float(Int(t, 4));
    e->m_SpriteIndex = Int(t, 8);
    e->m_Left = Int(t, 12), e->m_Top = Int(t, 16);
    e->m_Width = Int(t, 20), e->m_Height = Int(t, 24);
    e->m_XScale = Float(t, 36), e->m_YScale = Float(t, 40);
    e->m_Blend = Blend(Word(t, 44)), e->m_Alpha = Alpha(Word(t, 44));
    AddFileElement(room, layer, e);
  }
  for (uint32_t n = 0, list = Word(lists, 4); n < f.ListCount(list); ++n) {
    const uint8_t* s = f.ListItem(list, n);
    CLayerSpriteElement* e = pools.sprites.Take();
    // Names and texts are pointers into the file, not copies, so the file's memory must outlive
    // the template. Wad_ContainsPointer tells these from owned strings when a layer name or a text
    // is copied.
    e->m_pName = f.String(Word(s, 0));
    e->m_SpriteIndex = Int(s, 4);
    e->m_X = float(Int(s, 8)), e->m_Y = float(Int(s, 12));
    e->m_XScale = Float(s, 16), e->m_YScale = Float(s, 20);
    e->m_Blend = Blend(Word(s, 24)), e->m_Alpha = Alpha(Word(s, 24));
    e->m_ImageSpeed = Float(s, 28);
    e->m_SpeedType = Int(s, 32);
    e->m_ImageIndex = Float(s, 36);
    e->m_HeadPosition = e->m_ImageIndex;
    e->m_Angle = Float(s, 40);
    AddFileElement(room, layer, e);
  }
  for (uint32_t n = 0, list = Word(lists, 8); n < f.ListCount(list); ++n) {
    const uint8_t* s = f.ListItem(list, n);
    CLayerSequenceElement* e = pools.sequences.Take();
    e->m_pName = f.String(Word(s, 0));
    e->m_SequenceIndex = Int(s, 4);
    e->m_X = float(Int(s, 8)), e->m_Y = float(Int(s, 12));
    e->m_XScale = Float(s, 16), e->m_YScale = Float(s, 20);
    e->m_Blend = Blend(Word(s, 24)), e->m_Alpha = Alpha(Word(s, 24));
    e->m_Speed = Float(s, 28);
    e->m_SpeedType = Int(s, 32);
    e->m_HeadPosition = Float(s, 36);
    e->m_Angle = Float(s, 40);
    AddFileElement(room, layer, e);
  }
  for (uint32_t n = 0, list = Word(lists, 12); n < f.ListCount(list); ++n) {
    const uint8_t* s = f.ListItem(list, n);
    CLayerParticleElement* e = pools.particles.Take();
    e->m_pName = f.String(Word(s, 0));
    e->m_SystemID = Int(s, 4);
    e->m_AssetIndex = Int(s, 8);
    e->m_X = float(Int(s, 12)), e->m_Y = float(Int(s, 16));
    e->m_XScale = Float(s, 20), e->m_YScale = Float(s, 24);
    e->m_Blend = Blend(Word(s, 28)), e->m_Alpha = Alpha(Word(s, 28));
    e->m_Angle = Float(s, 32);
    AddFileElement(room, layer, e);
  }
  for (uint32_t n = 0, list = Word(lists, 16); n < f.ListCount(list); ++n) {
    const uint8_t* s = f.ListItem(list, n);
    CLayerTextElement* e = pools.texts.Take();
    e->m_pName = f.String(Word(s, 0));
    e->m_X = float(Int(s, 4)), e->m_Y = float(Int(s, 8));
    e->m_FontIndex = Int(s, 12);
    e->m_XScale = Float(s, 16), e->m_YScale = Float(s, 20);
    e->m_Angle = Float(s, 24);
    e->m_Blend = Blend(Word(s, 28)), e->m_Alpha = Alpha(Word(s, 28));
    e->m_XOrigin = Float(s, 32), e->m_YOrigin = Float(s, 36);
    e->m_pText = f.String(Word(s, 40));
    e->m_Alignment = Int(s, 44);
    e->m_CharSpacing = Float(s, 48), e->m_LineSpacing = Float(s, 52), e->m_ParagraphSpacing = Float(s, 56);
    e->m_FrameWidth = Float(s, 60), e->m_FrameHeight = Float(s, 64);
    e->m_Wrap = Int(s, 68) != 0;
    e->m_WrapMode = Int(s, 72);
    e->m_Origin = Int(s, 76);
    AddFileElement(room, layer, e);
  }
}

void LoadLayer(const FileView& f, CRoom* room, const uint8_t* r) {
  CLayer* layer = CLayerManager::AllocLayer();
  layer->m_pName = f.String(Word(r, 0));
  layer->m_ID = Int(r, 4);
  const int32_t type = Int(r, 8);
  layer->m_Depth = Int(r, 12);
  layer->m_X = Float(r, 16), layer->m_Y = Float(r, 20);
  layer->m_HSpeed = Float(r, 24), layer->m_VSpeed = Float(r, 28);
  layer->m_Visible = Int(r, 32) != 0;
  layer->m_EffectEnabled = layer->m_EffectEnabledRequested = Int(r, 36) != 0;
  // Without an effect type name the layer gets no parameter block, even when it has properties.
  if (const char* effectType = f.String(Word(r, 40)))
    layer->m_pEffectParams = BuildEffectParams(f, r, effectType, type == kTypeEffect);
  const uint8_t* data = r + kLayerHeader + Word(r, 44) * kPropertySize;
  switch (type) {
    case kTypeBackground: {
      CLayerBackgroundElement* e = g_LayerPools.backgrounds.Take();
      e->m_pName = layer->m_pName;
      // The background's settings sit in an object of their own; CopyElement clones it, so a
      // change to the copy's object leaves the template's as it was.
      auto* b = new CBackgroundElement();
      b->visible = Int(data, 0) != 0;
      b->foreground = Int(data, 4) != 0;
      b->spriteIndex = Int(data, 8);
      b->htiled = Int(data, 12) != 0;
      b->vtiled = Int(data, 16) != 0;
      b->stretch = Int(data, 20) != 0;
      b->blend = Blend(Word(data, 24));
      b->alpha = Alpha(Word(data, 24));
      b->imageIndex = Float(data, 28);
      b->imageSpeed = Float(data, 32);
      b->speedType = Int(data, 36);
      e->m_pBackground = b;
      AddFileElement(room, layer, e);
      break;
    }
    case kTypeInstances: {
      const uint32_t n = Word(data, 0);
      for (uint32_t k = 0; k < n; ++k) {
        CLayerInstanceElement* e = g_LayerPools.instances.Take();
        e->m_InstanceID = Int(data, 4 + 4 * k);
        AddFileElement(room, layer, e);
      }
      break;
    }
    case kTypeAssets: LoadAssets(f, room, layer, data); break;
    case kTypeTilemap: {
      const int32_t tileset = Int(data, 0);
      // A negative tileset means no tilemap element is made; the layer itself is still inserted
      // below.
      if (tileset < 0) break;
      CLayerTilemapElement* e = g_LayerPools.tilemaps.Take();
      e->m_pName = layer->m_pName;
      e->m_BackgroundIndex = tileset;
      e->m_Width = Int(data, 4), e->m_Height = Int(data, 8);
      // The compressed cell stream stays in the file until a live room decodes it.
      // (A stream that would start at the file's end is none: a pointer there is not the file's.)
      const uint8_t* stream = data + kTilemapHeader;
      if (stream < f.base + f.size) e->m_pTiles = reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(stream));
      AddFileElement(room, layer, e);
      break;
    }
    default: break;  // effect layers and unknown types have no elements
  }
  // The elements were attached before the layer joins the room, so AddFileElement works on a layer
  // the room does not list yet.
  CLayerManager::InsertLayer(room, layer);
  CLayerManager::SetMaxLayerId(layer->m_ID);
}

// ---- Copying ----

void AppendId(IdList& list, int32_t id) {
  // Capacity goes 0, 16, 32, 64 and so on. Duplicates are not checked, so an id added twice needs
  // two removals.
  if (list.count == list.capacity) {
    const int32_t capacity = list.capacity ? list.capacity * 2 : 16;
    list.ids = static_cast<int32_t*>(KV_REALLOC(list.ids, size_t(capacity) * sizeof(int32_t)));
    list.capacity = capacity;
  }
  list.ids[list.count++] = id;
}

void RemoveId(IdList& list, int32_t id) {
  for (int32_t k = 0; k < list.count; ++k) {
    if (list.ids[k] == id) {
      // Closes the gap to keep the order of the rest: removing 7 from 5, 7, 9 moves one id and
      // leaves 5, 9. Only the first match goes, and an unknown id changes nothing.
      memmove(list.ids + k, list.ids + k + 1, size_t(list.count - k - 1) * sizeof(int32_t));
      --list.count;
      return;
    }
  }
}

LegacyTileTable* CopyTileTable(const LegacyTileTable* source) {
  const size_t n = size_t(source->count);
  // One block holds the header, then n record pointers, then n records, so a single free releases
  // the table. With n = 3 the records start three pointers past the header, and each pointer is
  // aimed at its own copy, not at the source's record.
  const size_t head = sizeof(LegacyTileTable) + n * sizeof(LegacyTileFileRecord*);
  auto* table = static_cast<LegacyTileTable*>(KV_ALLOC(head + n * sizeof(LegacyTileFileRecord)));
  table->count = source->count;
  table->records = reinterpret_cast<LegacyTileFileRecord**>(table + 1);
  auto* records = reinterpret_cast<LegacyTileFileRecord*>(reinterpret_cast<uint8_t*>(table) + head);
  for (size_t k = 0; k < n; ++k) {
    records[k] = *source->records[k];
    table->records[k] = &records[k];
  }
  return table;
}

CLayerElementBase* CopyElement(const CLayerElementBase* s) {
  LayerPools& pools = g_LayerPools;
  CLayerElementBase* made = nullptr;
  // The kind word is compared unmasked, so an element flagged as pending removal matches no case
  // and is not copied. Null also comes back for a background without its object and for a tile
  // group with neither table nor chunks; CopyRoomLayers skips those.
  switch (s->m_Kind) {
    case eLayerElementType_Background: {
      auto* src = static_cast<const CLayerBackgroundElement*>(s);
      if (!src->m_pBackground) return nullptr;
      CLayerBackgroundElement* e = pools.backgrounds.Take();
      e->m_pBackground = new CBackgroundElement(*src->m_pBackground);
      made = e;
      break;
    }
    case eLayerElementType_Instance: {
      CLayerInstanceElement* e = pools.instances.Take();
      e->m_InstanceID = static_cast<const CLayerInstanceElement*>(s)->m_InstanceID;
      made = e;
      break;
    }
    case eLayerElementType_OldTilemap: {
      auto* src = static_cast<const CLayerOldTilemapElement*>(s);
      if (!src->m_pTiles && !src->m_Chunks.first) return nullptr;
      CLayerOldTilemapElement* e = pools.oldTilemaps.Take();
      if (src->m_pTiles) e->m_pTiles = CopyTileTable(src->m_pTiles);
      e->m_TileCount = src->m_TileCount;
      if (src->m_Chunks.first) {
        // Asking for count * TILE_CHUNK_SIZE tiles gives exactly as many chunks as the source has,
        // since the rounding up in AllocTileChunks adds nothing to a full multiple. Chunks are
        // copied one to one with their fill counts, so partly filled ones stay partly filled.
        e->m_Chunks = CLayerManager::AllocTileChunks(src->m_Chunks.count * TILE_CHUNK_SIZE);
        TileChunk* to = e->m_Chunks.first;
        for (const TileChunk* from = src->m_Chunks.first; from && to; from = from->m_pNext, to = to->m_pNext) {
          memcpy(to->tiles, from->tiles, sizeof to->tiles);
          to->count = from->count;
        }
        // The chunks are already built, so the copy counts as started; otherwise StartElement
        // would call BuildTileGroup and replace them with the content of the file table.
        e->m_Live = true;
      }
      made = e;
      break;
    }
    case eLayerElementType_Sprite: {
      CLayerSpriteElement* e = pools.sprites.Take();
      // The assignment below overwrites the whole record, base included, with the source's list
      // links and live state. The fresh base is saved first and put back, so the copy is not tied
      // into the source's list. The particle, tile, sequence and text cases do the same.
      CLayerElementBase head = *e;
      *e = *static_cast<const CLayerSpriteElement*>(s);
      static_cast<CLayerElementBase&>(*e) = head;
      e->m_HeadPosition = e->m_ImageIndex;
      e->m_HeadDirection = 1;
      made = e;
      break;
    }
    case eLayerElementType_Tilemap: {
      auto* src = static_cast<const CLayerTilemapElement*>(s);
      CLayerTilemapElement* e = pools.tilemaps.Take();
      e->m_BackgroundIndex = src->m_BackgroundIndex;
      e->m_X = src->m_X, e->m_Y = src->m_Y;
      e->m_Width = src->m_Width, e->m_Height = src->m_Height;
      e->m_Frame = src->m_Frame;
      // A template's cells still in the file are decoded once, in the template, and every
      // later copy takes the words.
      Tilemap_DecodeCells(const_cast<CLayerTilemapElement*>(src));
      const int64_t cells = int64_t(e->m_Width) * e->m_Height;
      if (cells > 0) {
        // The copy gets cells of its own, so edits there do not reach the template. If the source
        // still has no cells after the decode, the map starts as all zero words; a map without
        // area gets no cell block.
        e->m_pTiles = static_cast<uint32_t*>(KV_ALLOC(size_t(cells) * sizeof(uint32_t)));
        if (src->m_pTiles)
          memcpy(e->m_pTiles, src->m_pTiles, size_t(cells) * sizeof(uint32_t));
        else
          memset(e->m_pTiles, 0, size_t(cells) * sizeof(uint32_t));
      }
      made = e;
      break;
    }
    case eLayerElementType_ParticleSystem: {
      CLayerParticleElement* e = pools.particles.Take();
      CLayerElementBase head = *e;
      *e = *static_cast<const CLayerParticleElement*>(s);
      static_cast<CLayerElementBase&>(*e) = head;
      made = e;
      break;
    }
    case eLayerElementType_Tile: {
      CLayerTileElement* e = pools.tiles.Take();
      CLayerElementBase head = *e;
      *e = *static_cast<const CLayerTileElement*>(s);
      static_cast<CLayerElementBase&>(*e) = head;
      made = e;
      break;
    }
    case eLayerElementType_Sequence: {
      CLayerSequenceElement* e = pools.sequences.Take();
      CLayerElementBase head = *e;
      *e = *static_cast<const CLayerSequenceElement*>(s);
      static_cast<CLayerElementBase&>(*e) = head;
      e->m_OverrideMask = 0;
      made = e;
      break;
    }
    case eLayerElementType_Text: {
      CLayerTextElement* e = pools.texts.Take();
      CLayerElementBase head = *e;
      *e = *static_cast<const CLayerTextElement*>(s);
      static_cast<CLayerElementBase&>(*e) = head;
      // A text the source owns is its own to free: the copy gets its own.
      if (e->m_pText && !Wad_ContainsPointer(e->m_pText)) e->m_pText = String_Duplicate(e->m_pText);
      made = e;
      break;
    }
    default: return nullptr;
  }
  // Set here for all kinds because the whole-record cases put a fresh base back, which dropped
  // both fields. The id is the source's, so an element has the same id in the template and in the
  // live room.
  made->m_ID = s->m_ID;
  made->m_pName = s->m_pName;
  return made;
}

void AppendPending(CLayer* layer) {
  layer->m_pNext = nullptr;
  // Added at the tail; AddPendingLayers also takes from the tail, so the list works as a stack.
  layer->m_pPrev = CLayerManager::s_PendingLast;
  (CLayerManager::s_PendingLast ? CLayerManager::s_PendingLast->m_pNext : CLayerManager::s_PendingFirst) = layer;
  CLayerManager::s_PendingLast = layer;
  ++CLayerManager::s_PendingCount;
}

}  // namespace

// ---- Loading ----

bool CLayerManager::LoadRoomLayers(CRoom* room, uint32_t layersOffset, const uint8_t* base, uint64_t size) {
  if (!room || layersOffset == 0 || !base) return true;
  if (!g_LayerPoolsReady) InitPools();
  const FileView f{base, size};
  if (!f.Fits(layersOffset, 4) || !f.Fits(uint64_t(layersOffset) + 4, uint64_t(Word(base, layersOffset)) * 4)) {
    WAD_LoadError("Error on load\nRoom layer list at %u runs past the file\n", layersOffset);
    return false;
  }
  const uint32_t n = Word(base, layersOffset);
  // All records are checked before the first layer is built, so a bad record leaves no half-loaded
  // room behind. LoadLayer and LoadAssets depend on this pass and do not test the bounds again.
  for (uint32_t k = 0; k < n; ++k) {
    const uint32_t at = Word(base, layersOffset + 4 + 4 * k);
    if (at == 0 || !LayerRecordOk(f, at)) {
      WAD_LoadError("Error on load\nRoom layer record %u (at %u) is missing or runs past the file\n", k, at);
      return false;
    }
  }
  for (uint32_t k = 0; k < n; ++k) LoadLayer(f, room, base + Word(base, layersOffset + 4 + 4 * k));
  return true;
}

// ---- Copying ----

void CLayerManager::CopyRoomLayers(CRoom* room, CRoom* source) {
  if (!room || !source) return;
  // Clearing comes first, so source must be a different room. UI layers that room still holds are
  // not destroyed by it but move to the pending list.
  ClearRoomLayers(room);
  room->m_pLastElement = nullptr;
  room->m_EffectLayerIds.count = 0;
  for (CLayer* s = source->m_pLayerFirst; s; s = s->m_pNext) {
    CLayer* layer = AllocLayer();
    layer->m_ID = s->m_ID;
    layer->m_Depth = s->m_Depth;
    layer->m_Kind = s->m_Kind;
    layer->m_X = s->m_X, layer->m_Y = s->m_Y;
    layer->m_HSpeed = s->m_HSpeed, layer->m_VSpeed = s->m_VSpeed;
    layer->m_Visible = s->m_Visible;
    CLayer::SetBeginScript(layer, &s->m_BeginScript);
    CLayer::SetEndScript(layer, &s->m_EndScript);
    layer->m_EffectEnabled = s->m_EffectEnabled;
    layer->m_EffectEnabledRequested = s->m_EffectEnabledRequested;
    CLayer::SetEffect(layer, &s->m_Effect);
    layer->m_ShaderID = s->m_ShaderID;
    if (IsFXObject(&s->m_Effect)) AppendId(room->m_EffectLayerIds, layer->m_ID);
    layer->m_pEffectParams = EffectParams_Copy(s->m_pEffectParams);
    NoteScriptValue(&layer->m_BeginScript);
    NoteScriptValue(&layer->m_EndScript);
    // Ownership follows the pointer: a name inside the file is shared, any other is duplicated so
    // that each layer can free its own.
    if (s->m_pName) layer->m_pName = Wad_ContainsPointer(s->m_pName) ? s->m_pName : String_Duplicate(s->m_pName);
    for (const CLayerElementBase* se = s->m_Elements.first; se; se = se->m_pNext) {
      if (CLayerElementBase* e = CopyElement(se)) InsertElement(room, layer, e, false);
    }
    // InsertLayer is not used here, so the count and the layer map are kept in step by hand.
    Layer_AppendToRoom(room, layer);
    ++room->m_LayerCount;
    room->m_pLayerMap->Insert(layer->m_ID, layer);
  }
}

void CLayerManager::ClearRoomLayers(CRoom* room) {
  if (!room) return;
  while (CLayer* layer = room->m_pLayerFirst) {
    Layer_UnlinkFromRoom(room, layer);
    --room->m_LayerCount;
    if (layer->m_Kind == LAYER_KIND_ROOM) {
      // Rooms are cleared from destructors: an element of unknown kind is dropped with a line on
      // the console rather than an error thrown from there.
      while (CLayerElementBase* e = layer->m_Elements.first) {
        if (Layer_KnownKind(e->m_Kind))
          RemoveElementFromLayer(room, layer, e, false, true);
        else
          KV_LOG("Trying to remove layer element of unknown type: %d\n", Layer_DropUnknownElement(room, layer, e));
      }
      CLayer::Release(layer);
      g_LayerPools.layers.Give(layer);
    } else {
      // Layers of other kinds outlive the room together with their elements and wait for
      // AddPendingLayers.
      AppendPending(layer);
    }
  }
  room->m_pLayerLast = nullptr;
  room->m_LayerCount = 0;
  // The maps are emptied whole, entries of the kept UI layers included; AddPendingLayers enters
  // their elements again in the next room.
  if (room->m_pLayerMap) room->m_pLayerMap->Clear();
  if (room->m_pElementMap) room->m_pElementMap->Clear();
  if (room->m_pInstanceElementMap) room->m_pInstanceElementMap->Clear();
  room->m_pLastElement = nullptr;
}

// ---- UI layers between rooms ----

void CLayerManager::SuspendRoom(CRoom* room) {
  if (!room) return;
  for (CLayer* layer = room->m_pLayerFirst; layer;) {
    // Read before the move, since AppendPending sets m_pNext to null.
    CLayer* next = layer->m_pNext;
    if (layer->m_Kind != LAYER_KIND_ROOM) {
      Layer_UnlinkFromRoom(room, layer);
      --room->m_LayerCount;
      room->m_pLayerMap->Remove(layer->m_ID);
      AppendPending(layer);
    }
    layer = next;
  }
}

void CLayerManager::AddPendingLayers(CRoom* room) {
  if (!room) return;
  while (CLayer* layer = s_PendingLast) {
    // Pops the last layer first: layers queued as A, B, C are inserted as C, B, A. The links are
    // nulled before InsertLayer so that no pointer into the pending list survives.
    s_PendingLast = layer->m_pPrev;
    (s_PendingLast ? s_PendingLast->m_pNext : s_PendingFirst) = nullptr;
    --s_PendingCount;
    layer->m_pNext = layer->m_pPrev = nullptr;
    InsertLayer(room, layer);
    // The elements stayed on their layer throughout, but lookups by id go through the room. Each
    // is entered in the new room's element map, sequences also in its id list and instances in its
    // instance map.
    for (CLayerElementBase* e = layer->m_Elements.first; e; e = e->m_pNext) {
      room->m_pElementMap->Insert(e->m_ID, e);
      if (e->m_Kind == eLayerElementType_Sequence) room->AddSequenceElementId(e->m_ID);
      if (e->m_Kind == eLayerElementType_Instance)
        room->m_pInstanceElementMap->Insert(static_cast<CLayerInstanceElement*>(e)->m_InstanceID, e);
    }
  }
}

// ---- Starting and ending ----

void CLayerManager::StartRoom(CRoom* room) {
  if (!room) return;
  // The passes depend on each other: elements are first tied to their instances, then the room's
  // instances are offered a layer, and after that an element with a null m_pInstance can be judged
  // unused and dropped.
  for (CLayer* layer = room->m_pLayerFirst; layer; layer = layer->m_pNext) {
    // m_pNext is read after StartElement returns: linking an instance may take another element out
    // of this very list, and a pointer saved beforehand could then lead into the pool.
    for (CLayerElementBase* e = layer->m_Elements.first; e; e = e->m_pNext)
      if (!e->m_Live) StartElement(room, layer, e);
  }
  // Every instance of the room is offered a layer; those already on one stay.
  for (CInstance* i = room->m_pActiveFirst; i; i = i->m_pNext) AddInstance(room, i);
  for (CInstance* i = room->m_pInactiveFirst; i; i = i->m_pNext) AddInstance(room, i);
  // Placed instances that never came to be lose their elements.
  for (CLayer* layer = room->m_pLayerFirst; layer;) {
    CLayer* next = layer->m_pNext;
    for (CLayerElementBase* e = layer->m_Elements.first; e;) {
      CLayerElementBase* after = e->m_pNext;
      if (e->m_Kind == eLayerElementType_Instance && !static_cast<CLayerInstanceElement*>(e)->m_pInstance)
        RemoveElementFromLayer(room, layer, e, false, true);
      e = after;
    }
    // A layer not marked dynamic stays even when it is empty. next was read above because the
    // layer may be gone after this call.
    if (layer->m_Dynamic && layer->m_Elements.count == 0) RemoveLayer(room, layer->m_ID);
    layer = next;
  }
  // Deactivated instances gather at the end of their room layers.
  for (CLayer* layer = room->m_pLayerFirst; layer; layer = layer->m_pNext) {
    if (layer->m_Kind != LAYER_KIND_ROOM) continue;
    CLayerElementBase* end = layer->m_Elements.last;
    // The walk runs backwards and before is saved ahead of the move, so a moved element is not met
    // again. With D1 and D2 deactivated and A active, D1 D2 A becomes A D2 D1: the moved ones end
    // up in reverse order. One that is already last stays in place.
    for (CLayerElementBase* e = end; e;) {
      CLayerElementBase* before = e->m_pPrev;
      const CInstance* i = e->m_Kind == eLayerElementType_Instance
                               ? static_cast<CLayerInstanceElement*>(e)->m_pInstance
                               : nullptr;
      if (i && (i->m_InstanceFlags & IFLAG_DEACTIVATED) && e != layer->m_Elements.last) {
        Layer_UnlinkElement(layer, e);
        Layer_LinkElementBefore(layer, e, nullptr);
      }
      e = before;
    }
  }
}

void CLayerManager::StartElement(CRoom* room, CLayer* layer, CLayerElementBase* e) {
  if (!room || !layer || !e || e->m_Live) return;
  switch (e->m_Kind) {
    case eLayerElementType_Background:
    case eLayerElementType_Sprite:
    case eLayerElementType_Tilemap:
    case eLayerElementType_Tile:
    case eLayerElementType_Text: e->m_Live = true; break;
    case eLayerElementType_Instance: LinkInstanceElement(room, layer, static_cast<CLayerInstanceElement*>(e)); break;
    case eLayerElementType_OldTilemap: BuildTileGroup(static_cast<CLayerOldTilemapElement*>(e)); break;
    case eLayerElementType_ParticleSystem: {
      auto* p = static_cast<CLayerParticleElement*>(e);
      // A system is made when the element names an asset that exists and no system answers to its
      // id yet. The element turns live in either case, so a missing asset is not tried again while
      // it stays live.
      if (p->m_AssetIndex != -1 && !ParticleSystem_Get(p->m_SystemID) && ParticleSystem_AssetExists(p->m_AssetIndex))
        ParticleSystem_CreateFromAsset(p->m_AssetIndex, layer->m_ID, 0, p, p->m_SystemID);
      e->m_Live = true;
      break;
    }
    case eLayerElementType_Sequence: StartSequenceElement(room, layer, static_cast<CLayerSequenceElement*>(e)); break;
    default: break;
  }
}

void CLayerManager::StartSequenceElement(CRoom* room, CLayer*, CLayerSequenceElement* e) {
  SequenceInstance* instance = SequenceManager::NewInstance();
  // The element stays not live, so a later StartRoom tries again.
  if (!instance) {
    RaiseWarning("Couldn't create new sequence instance for layer element\n");
    return;
  }
  instance->sequenceIndex = e->m_SequenceIndex;
  instance->headPosition = e->m_HeadPosition;
  if (SequenceManager::GetSequence(e->m_SequenceIndex)) instance->speedScale = e->m_Speed;
  e->m_InstanceIndex = instance->index;
  room->AddSequenceElementId(e->m_ID);
  // By now the element holds the index of its instance and the room lists its id, so code run by
  // the event can reach both; the live flag follows afterwards.
  SequenceManager::PerformInstanceEvent(instance, 0);
  e->m_Live = true;
}

void CLayerManager::LinkInstanceElement(CRoom* room, CLayer* layer, CLayerInstanceElement* e) {
  if (e->m_InstanceID < 0) return;
  CInstance* i = Instance_Find(e->m_InstanceID);
  // With no such instance m_pInstance stays null and the element not live, which is what lets
  // StartRoom drop it in its later pass.
  if (!i) return;
  // Keeps an instance from ending up with two elements. If it already sits on a layer, that layer
  // is found by id and the old element taken off it before e takes over; e itself may be on the
  // same layer and is passed over.
  if (i->m_InstanceFlags & IFLAG_ON_LAYER) {
    CLayer* other = nullptr;
    for (CLayer* l = room->m_pLayerFirst; l && !other; l = l->m_pNext)
      if (l->m_ID == i->m_LayerID) other = l;
    if (other) {
      for (CLayerElementBase* x = other->m_Elements.first; x; x = x->m_pNext) {
        if (x == e || x->m_Kind != eLayerElementType_Instance ||
            static_cast<CLayerInstanceElement*>(x)->m_pInstance != i)
          continue;
        Layer_UnlinkElement(other, x);
        room->m_pElementMap->Remove(x->m_ID);
        // m_pLastElement must not keep pointing to a record that goes back to the pool.
        if (room->m_pLastElement == x) room->m_pLastElement = nullptr;
        delete[] x->m_pClipRect;
        x->m_pClipRect = nullptr;
        g_LayerPools.instances.Give(static_cast<CLayerInstanceElement*>(x));
        break;
      }
    }
  }
  e->m_pInstance = i;
  room->m_pInstanceElementMap->Insert(e->m_InstanceID, e);
  i->m_LayerID = layer->m_ID;
  // Both bits are cleared first so that nothing is left from a former layer. A room layer then
  // sets neither, LAYER_KIND_UI_GUI sets both, and any other kind sets just
  // IFLAG_COLLISION_SPACE_1.
  i->m_InstanceFlags &= ~uint32_t(IFLAG_COLLISION_SPACE_1 | IFLAG_COLLISION_SPACE_2);
  if (layer->m_Kind != LAYER_KIND_ROOM) i->m_InstanceFlags |= IFLAG_COLLISION_SPACE_1;
  if (layer->m_Kind == LAYER_KIND_UI_GUI) i->m_InstanceFlags |= IFLAG_COLLISION_SPACE_2;
  i->m_InstanceFlags |= IFLAG_ON_LAYER;
  e->m_Live = true;
}

TileChunkList CLayerManager::AllocTileChunks(int32_t tileCount) {
  TileChunkList list;
  // Rounds up: one tile needs one chunk, TILE_CHUNK_SIZE tiles still one, TILE_CHUNK_SIZE + 1 two.
  // A zero or negative count gives an empty list.
  const int32_t chunks = tileCount > 0 ? (tileCount + TILE_CHUNK_SIZE - 1) / TILE_CHUNK_SIZE : 0;
  for (int32_t k = 0; k < chunks; ++k) {
    // Take returns the chunk reset and unlinked; BuildTileGroup relies on this when it counts
    // chunk->count up from the default.
    TileChunk* c = g_LayerPools.chunks.Take();
    c->m_pPrev = list.last;
    (list.last ? list.last->m_pNext : list.first) = c;
    list.last = c;
    ++list.count;
  }
  return list;
}

void CLayerManager::FreeTileChunkList(TileChunkList* list) {
  for (TileChunk* c = list->first; c;) {
    // Give reuses m_pNext for the free list, so the successor is read before it.
    TileChunk* next = c->m_pNext;
    g_LayerPools.chunks.Give(c);
    c = next;
  }
  *list = {};
}

void CLayerManager::BuildTileGroup(CLayerOldTilemapElement* e) {
  const int32_t count = e->m_pTiles ? e->m_pTiles->count : 0;
  e->m_TileCount = count;
  // Chunks from an earlier build go back to the pool first, so building twice does not lose them.
  FreeTileChunkList(&e->m_Chunks);
  e->m_Chunks = AllocTileChunks(count);
  TileChunk* chunk = e->m_Chunks.first;
  for (int32_t k = 0; k < count && chunk; ++k) {
    const LegacyTileFileRecord& r = *e->m_pTiles->records[k];
    LegacyTileRecord& t = chunk->tiles[chunk->count++];
    t = {float(r.x), float(r.y), r.spriteIndex, r.left, r.top, r.width, r.height, r.depth, r.tileId,
         r.xScale, r.yScale, Blend(r.colour), Alpha(r.colour), 1};
    // Moves on as soon as a chunk is full. If the tiles fill the last chunk exactly, chunk turns
    // null just as k reaches count.
    if (chunk->count == TILE_CHUNK_SIZE) chunk = chunk->m_pNext;
  }
  e->m_Live = true;
}

void CLayerManager::EndRoomElements(CRoom* room) {
  if (room) {
    for (CLayer* layer = room->m_pLayerFirst; layer; layer = layer->m_pNext) {
      // UI layers are left running because they go on into the next room.
      if (layer->m_Kind != LAYER_KIND_ROOM) continue;
      for (CLayerElementBase* e = layer->m_Elements.first; e; e = e->m_pNext)
        if (e->m_Live) EndElement(room, e);
    }
  }
  // The collector owns the shared script instance; a later layer script makes a new one.
  s_pScriptInstance = nullptr;
}

void CLayerManager::EndElement(CRoom* room, CLayerElementBase* e) {
  if (!e || !e->m_Live) return;
  switch (e->m_Kind) {
    case eLayerElementType_Sequence: {
      auto* s = static_cast<CLayerSequenceElement*>(e);
      if (room) room->RemoveSequenceElementId(e->m_ID);
      // The event needs the instance, so it runs before the free; the id has left the room's list
      // before either.
      SequenceManager::PerformInstanceEvent(SequenceManager::GetSequenceInstance(s->m_InstanceIndex), 12);
      SequenceManager::FreeSequenceInstance(s->m_InstanceIndex);
      // The slot may go to another element's instance: a stale index must not reach it.
      s->m_InstanceIndex = -1;
      break;
    }
    case eLayerElementType_OldTilemap: FreeTileChunkList(&static_cast<CLayerOldTilemapElement*>(e)->m_Chunks); break;
    case eLayerElementType_Instance: {
      auto* ie = static_cast<CLayerInstanceElement*>(e);
      if (ie->m_InstanceID >= 0) {
        // Looked up again by id rather than through m_pInstance, so an instance that has since
        // gone is not touched.
        if (CInstance* i = Instance_Find(ie->m_InstanceID)) {
          i->m_LayerID = -1;
          i->m_InstanceFlags &= ~uint32_t(IFLAG_ON_LAYER | IFLAG_COLLISION_SPACE_1 | IFLAG_COLLISION_SPACE_2);
        }
      }
      ie->m_pInstance = nullptr;
      break;
    }
    default: break;
  }
  // Clearing the flag makes a second call do nothing and lets StartElement start the element
  // again.
  e->m_Live = false;
}

// ---- Sequence element ids of a room ----

void CRoom::AddSequenceElementId(int32_t id) { AppendId(m_SequenceElementIds, id); }
void CRoom::RemoveSequenceElementId(int32_t id) { RemoveId(m_SequenceElementIds, id); }
