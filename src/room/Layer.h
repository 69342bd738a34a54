// The records of a room's layers: CLayer and the layer elements it holds. Every record comes
// from a pool of its own type (room/LayerPools.h) and is linked, while in use, into its layer's
// element list or the room's layer list through the same next/previous links that chain it in
// its pool. A record starts in the state its in-class initialisers give; giving it back to the
// pool resets it to exactly that state.
#pragma once
#include <cstdint>

#include "foundation/values/RValue.h"

class CInstance;
class CLayer;
class CRoom;
class IBuffer;
class CLayerScriptHolder;

// The first word of every element record. While an element waits for removal at the next flush
// its kind word also carries LAYER_ELEMENT_PENDING_REMOVAL; kind tests compare the whole word,
// so a marked element passes for no kind at all.
enum LayerElementType : int32_t {
  eLayerElementType_Undefined = 0,
  eLayerElementType_Background = 1,
  eLayerElementType_Instance = 2,
  eLayerElementType_OldTilemap = 3,  // legacy tile group
  eLayerElementType_Sprite = 4,
  eLayerElementType_Tilemap = 5,
  eLayerElementType_ParticleSystem = 6,
  eLayerElementType_Tile = 7,  // legacy tile
  eLayerElementType_Sequence = 8,
  eLayerElementType_Text = 9,
};
using LayerElementKind = LayerElementType;
constexpr int32_t LAYER_ELEMENT_PENDING_REMOVAL = 0x10000;

// Layer kinds: a bit mask of the draw passes that take the layer.
constexpr int32_t LAYER_KIND_ROOM = 1;
constexpr int32_t LAYER_KIND_UI_VIEWS = 2;  // UI layer drawn with the views
constexpr int32_t LAYER_KIND_UI_GUI = 4;    // UI layer drawn in the GUI pass

// The instance id a removed layer never destroys (reserved).
constexpr int32_t LAYER_RESERVED_INSTANCE_ID = -14;

// ---- Effect parameters ----

enum EffectParamKind : int32_t {
  EFFECT_PARAM_FLOAT = 1,   // 32-bit floats; a colour is four (red, green, blue, alpha in 0..1)
  EFFECT_PARAM_INT = 2,     // 32-bit integers
  EFFECT_PARAM_BYTE = 3,    // bytes
  EFFECT_PARAM_STRING = 4,  // owned strings
};

struct EffectParam {
  char* name;  // owned
  int32_t kind;
  int32_t count;  // number of values
  void* data;     // count values of the kind; null for kinds that carry none
};

// The effect type and parameters a layer names in the data file (or copied from another layer).
struct EffectParams {
  char* typeName;  // owned
  int32_t count;
  EffectParam* params;
  uint8_t flag;  // 0 for effect layers, 1 for every other layer type
};

// Frees the block and everything it owns.
void EffectParams_Free(EffectParams* block);
// Deep copy of a block (names, value arrays and strings duplicated); null for null.
EffectParams* EffectParams_Copy(const EffectParams* source);

// ---- Elements ----

class CLayerElementBase {
 public:
  int32_t m_Kind = eLayerElementType_Undefined;
  int32_t m_ID = -1;
  bool m_Draw = true;
  bool m_Live = false;  // started in the current room
  int32_t m_Order = 0;  // sort key on UI layers (larger first)
  const char* m_pName = nullptr;  // into the data file, or the layer's name
  CLayer* m_pLayer = nullptr;
  void* m_pUIElement = nullptr;
  float* m_pClipRect = nullptr;  // owned {left, top, right, bottom}
  CLayerElementBase* m_pNext = nullptr;
  CLayerElementBase* m_pPrev = nullptr;
};

// What a background element draws.
struct CBackgroundElement {
  bool visible = false;
  bool foreground = false;
  int32_t spriteIndex = 0;
  bool htiled = false, vtiled = false;
  float xScale = 1, yScale = 1;
  bool stretch = false;
  uint32_t blend = 0;  // 0x00BBGGRR
  float alpha = 0;
  float imageIndex = 0, imageSpeed = 0;
  int32_t speedType = 0;  // 1 frames per game frame, else frames per second

  // The background's record in a saved game (RoomState.cpp).
  static void Serialise(const CBackgroundElement* background, IBuffer* buffer);
  static void Deserialise(CBackgroundElement* background, IBuffer* buffer);
};

class CLayerBackgroundElement : public CLayerElementBase {
 public:
  CLayerBackgroundElement() { m_Kind = eLayerElementType_Background; }
  CBackgroundElement* m_pBackground = nullptr;  // owned
};

class CLayerInstanceElement : public CLayerElementBase {
 public:
  CLayerInstanceElement() { m_Kind = eLayerElementType_Instance; }
  int32_t m_InstanceID = -1;
  CInstance* m_pInstance = nullptr;  // bound when the room starts or the instance joins
};

// A legacy tile as a tile group draws it.
struct LegacyTileRecord {
  float x, y;
  int32_t spriteIndex;
  int32_t left, top, width, height;
  int32_t depth;
  int32_t tileId;
  float xScale, yScale;
  uint32_t blend;  // low 24 bits
  float alpha;
  int32_t visible;
};

// The 48-byte legacy tile record of the data file.
struct LegacyTileFileRecord {
  int32_t x, y;
  int32_t spriteIndex;
  int32_t left, top, width, height;
  int32_t depth;
  int32_t tileId;
  float xScale, yScale;
  uint32_t colour;  // alpha in the top byte, blend colour in the low 24 bits
};
static_assert(sizeof(LegacyTileFileRecord) == 48);

constexpr int32_t TILE_CHUNK_SIZE = 32;
struct TileChunk {
  LegacyTileRecord tiles[TILE_CHUNK_SIZE] = {};
  int32_t count = 0;
  TileChunk* m_pNext = nullptr;
  TileChunk* m_pPrev = nullptr;
};

// A list of tile chunks; its delete kind says how the chunks go when the list is emptied.
struct TileChunkList {
  TileChunk* first = nullptr;
  TileChunk* last = nullptr;
  int32_t count = 0;
  int32_t deleteKind = 0;
};

// The tile table of a tile group: {count; count record pointers; the records}.
struct LegacyTileTable {
  int32_t count;
  LegacyTileFileRecord** records;
};

class CLayerOldTilemapElement : public CLayerElementBase {
 public:
  CLayerOldTilemapElement() { m_Kind = eLayerElementType_OldTilemap; }
  LegacyTileTable* m_pTiles = nullptr;  // owned, one block
  int32_t m_TileCount = 0;
  TileChunkList m_Chunks;  // the built tiles while live
};

class CLayerSpriteElement : public CLayerElementBase {
 public:
  CLayerSpriteElement() { m_Kind = eLayerElementType_Sprite; }
  int32_t m_SpriteIndex = -1;
  float m_HeadPosition = 0;
  float m_HeadDirection = 1;
  float m_ImageIndex = 0;
  float m_ImageSpeed = 1;
  int32_t m_SpeedType = 0;
  float m_XScale = 1, m_YScale = 1;
  float m_Angle = 0;
  uint32_t m_Blend = 0xFFFFFFFF;
  float m_Alpha = 1;
  float m_X = 0, m_Y = 0;
  bool m_HTiled = false, m_VTiled = false;
  // Where a tiled UI sprite repeats (left, top, width, height): its flex node's box. Zero width
  // or height: over the view, as for any other tiled sprite.
  float m_TileArea[4] = {0, 0, 0, 0};
};

class CLayerTilemapElement : public CLayerElementBase {
 public:
  CLayerTilemapElement() { m_Kind = eLayerElementType_Tilemap; }
  int32_t m_BackgroundIndex = -1;  // tileset
  int32_t m_CollisionMaskIndex = -1;
  float m_X = 0, m_Y = 0;
  int32_t m_Width = 0, m_Height = 0;  // cells
  float m_Frame = 0;
  uint32_t* m_pTiles = nullptr;  // cells; a pointer into the data file is the compressed stream
  uint32_t m_TilemapMask = 0x7FFFFFFF;
};

class CLayerParticleElement : public CLayerElementBase {
 public:
  CLayerParticleElement() { m_Kind = eLayerElementType_ParticleSystem; }
  int32_t m_SystemID = -1;
  int32_t m_AssetIndex = -1;
  float m_XScale = 1, m_YScale = 1;
  float m_Angle = 0;
  uint32_t m_Blend = 0xFFFFFF;
  float m_Alpha = 1;
  float m_X = 0, m_Y = 0;
};

class CLayerTileElement : public CLayerElementBase {
 public:
  CLayerTileElement() { m_Kind = eLayerElementType_Tile; }
  bool m_Visible = false;
  int32_t m_SpriteIndex = -1;
  float m_X = 0, m_Y = 0;
  int32_t m_Width = 0, m_Height = 0;
  float m_XScale = 1, m_YScale = 1;
  float m_Carried = 0;  // kept with the tile (copied, saved, restored), not drawn
  uint32_t m_Blend = 0xFFFFFFFF;
  float m_Alpha = 1;
  int32_t m_Left = 0, m_Top = 0;
};

// Bits of a sequence element's override mask: what scripts set on the element.
constexpr uint64_t SEQ_OVERRIDE_ANGLE = 0x100;
constexpr uint64_t SEQ_OVERRIDE_POSITION = 0x4000;
constexpr uint64_t SEQ_OVERRIDE_SCALE = 0x8000;
constexpr uint64_t SEQ_OVERRIDE_HEADPOS = 0x1000000000000ull;

class CLayerSequenceElement : public CLayerElementBase {
 public:
  CLayerSequenceElement() { m_Kind = eLayerElementType_Sequence; }
  int32_t m_SequenceIndex = -1;
  int32_t m_InstanceIndex = -1;  // sequence instance id
  float m_Speed = 1;
  int32_t m_SpeedType = 0;
  float m_XScale = 1, m_YScale = 1;
  float m_Angle = 0;
  uint32_t m_Blend = 0xFFFFFFFF;
  float m_Alpha = 1;
  float m_X = 0, m_Y = 0;
  float m_HeadPosition = 0;
  uint64_t m_OverrideMask = 0;
};

class CLayerTextElement : public CLayerElementBase {
 public:
  CLayerTextElement() { m_Kind = eLayerElementType_Text; }
  float m_X = 0, m_Y = 0;
  int32_t m_FontIndex = -1;
  float m_XScale = 1, m_YScale = 1;
  float m_Angle = 0;
  uint32_t m_Blend = 0xFFFFFF;
  float m_Alpha = 1;
  float m_XOrigin = 0, m_YOrigin = 0;
  int32_t m_Origin = 0;  // one of the ten alignment values
  const char* m_pText = nullptr;  // into the data file, or owned (KV_ALLOC)
  int32_t m_Alignment = 0;  // horizontal in bits 0-7, vertical in bits 8-15
  float m_CharSpacing = 0, m_LineSpacing = 0, m_ParagraphSpacing = 0;
  float m_FrameWidth = -1, m_FrameHeight = -1;
  bool m_Wrap = false;
  int32_t m_WrapMode = 0;
};

// ---- Layers ----

struct LayerElementList {
  CLayerElementBase* first = nullptr;
  CLayerElementBase* last = nullptr;
  int32_t count = 0;
  int32_t deleteKind = 1;
  // The backgrounds, sprites and tilemaps listed: the elements the frame's layer update moves on.
  int32_t animated = 0;
};

// Whether the frame's layer update moves an element of this kind on.
inline bool LayerElement_IsAnimated(int32_t kind) {
  return kind == eLayerElementType_Background || kind == eLayerElementType_Sprite || kind == eLayerElementType_Tilemap;
}

inline RValue LayerScriptNone() {
  RValue v;
  v.val = -1;
  v.flags = 0;
  v.kind = VALUE_REAL;
  return v;
}
inline RValue LayerValueUndefined() {
  RValue v;
  v.v64 = 0;
  v.flags = 0;
  v.kind = VALUE_UNDEFINED;
  return v;
}

class CLayer {
 public:
  int32_t m_ID = -1;
  int32_t m_Depth = 0;  // smaller is nearer the front
  float m_X = 0, m_Y = 0;
  float m_HSpeed = 0, m_VSpeed = 0;
  bool m_Visible = true;
  bool m_Removing = false;  // being taken apart: guards against re-entry
  bool m_Dynamic = false;   // made for a depth; goes with its last element
  int32_t m_Kind = LAYER_KIND_ROOM;
  const char* m_pName = nullptr;  // into the data file, or owned
  RValue m_BeginScript = LayerScriptNone();
  RValue m_EndScript = LayerScriptNone();
  bool m_EffectEnabled = true;
  bool m_EffectEnabledRequested = true;
  RValue m_Effect = LayerValueUndefined();
  EffectParams* m_pEffectParams = nullptr;  // owned
  int32_t m_ShaderID = -1;
  int32_t m_EffectParticleSystem = -1;
  LayerElementList m_Elements;
  CLayer* m_pNext = nullptr;
  CLayer* m_pPrev = nullptr;
  CLayerScriptHolder* m_pHolder = nullptr;
  // Port-space drawing (UI layers drawn with the views) keeps the state it changes here.
  int32_t m_SavedViewport[4] = {0, 0, 0, 0};
  float m_SavedView[4] = {0, 0, 0, 0};

  // Frees what the layer owns: its name copy, its effect parameters, its holder and effect, and
  // the elements still listed (by the list's delete kind).
  static void Release(CLayer* layer);
  // The begin and end script values (a script index, a method or -1).
  static void SetBeginScript(CLayer* layer, const RValue* value);
  static void SetEndScript(CLayer* layer, const RValue* value);
  // The layer's effect object, or undefined.
  static void SetEffect(CLayer* layer, const RValue* value);
  void SetBeginScript(const RValue* value) { SetBeginScript(this, value); }
  void SetEndScript(const RValue* value) { SetEndScript(this, value); }
  void SetEffect(const RValue* value) { SetEffect(this, value); }
  // The layer's record in a saved game with its background, tilemap, sprite and legacy tile
  // elements (RoomState.cpp). Reading inserts a new layer into the room; null when the stream ran
  // out or a count in it cannot be right.
  static void Serialise(const CLayer* layer, IBuffer* buffer);
  static CLayer* Deserialise(CRoom* room, IBuffer* buffer);
};
