/*
 * Turns the records of the UILR chunk into UI layers, each a Yoga flex tree whose nodes carry
 * lists of elements, and drives them while the game runs. UILayer_LoadChunk fills g_Layers and
 * remembers the chunk; UILayer_CreateRoomLayers then gives each layer its room layer and a first
 * layout, and does nothing more until UILayer_DestroyAll resets it. Later layouts go through
 * CUILayer::Layout, which has Yoga compute the tree and then places the contents from the root
 * down. Loading appends to the list, so UILayer_DestroyAll must run before UILayer_Reload or the
 * layers double.
 */
#include "ui/UILayer_Room.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <unordered_set>
#include <vector>

#include "foundation/memory/MemoryManager.h"
#include "foundation/system/DebugConsole.h"
#include "graphics/GuiState.h"
#include "graphics/Matrices.h"
#include "graphics/Surface.h"
#include "io/Buffer.h"
#include "room/Camera.h"
#include "room/Layer.h"
#include "room/Room.h"
#include "room/Room_Draw.h"
#include "room/Room_Layers.h"
#include "ui/FlexPanel.h"
#include "runner/Runner_Form.h"
#include "vm/Code_Main.h"
#include "vm/VMBuffer.h"

// Steps by 10 for each element made, across all nodes of a layer in read order: 10, 20, 30.
int32_t g_UIElementOrderCounter = 10;

namespace {

std::vector<CUILayer*> g_Layers;
// Borrowed pointers, not copies: the data file must stay in memory, since a reload and the
// debugger section read the chunk again and element names point into it.
const uint8_t* g_pChunk = nullptr;
uint32_t g_ChunkSize = 0;
const uint8_t* g_pFile = nullptr;
uint64_t g_FileSize = 0;
bool g_Created = false;

// A tree deeper than this, or one that reaches a record twice, is refused: a damaged file must
// not recurse without end.
constexpr int kMaxDepth = 64;

// Bounds every offset of the chunk against the data file.
struct ChunkReader {
  const uint8_t* base;
  uint64_t size;
  // Record offsets already reached. Each layer gets its own reader, so a repeat is caught within
  // one layer's tree, not across layers.
  std::unordered_set<uint32_t> seen;

  // Subtracts instead of adding, so a huge offset cannot wrap past the test. With size 100, offset
  // 96 passes for 4 bytes and fails for 5. Offset 0 means no record.
  bool Has(uint64_t offset, uint64_t bytes) const { return offset != 0 && offset <= size && bytes <= size - offset; }
  // Does no bounds check of its own: callers test the range with Has first. The copy allows
  // offsets that are not aligned to 4.
  uint32_t U32(uint32_t offset, uint32_t at) const {
    uint32_t v;
    std::memcpy(&v, base + offset + at, 4);
    return v;
  }
  // A zero-terminated text inside the file, or null.
  const char* Text(uint32_t offset) const {
    if (!Has(offset, 1)) return nullptr;
    // The search stops at the end of the file, so a text without its zero gives null. The result
    // points into the file and must not be freed.
    const void* end = std::memchr(base + offset, 0, size_t(size - offset));
    return end ? reinterpret_cast<const char*>(base + offset) : nullptr;
  }
  // A code entry of the data file, or -1.
  static int32_t CodeEntry(uint32_t entry) { return entry < g_CodeEntryCount ? int32_t(entry) : -1; }
};

// The chunk's floats, as every value handed to Yoga, kept inside the range Yoga can take.
float F32(const uint8_t* p) {
  float f;
  std::memcpy(&f, p, 4);
  return FlexValue(f);
}
uint32_t W(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// A length of the chunk: f32 value, u32 unit.
YGValue LengthAt(const uint8_t* p) { return {F32(p), YGUnit(W(p + 4) <= 3 ? W(p + 4) : 0)}; }

// Calls back only for point and percent lengths; an undefined or auto length leaves the node's
// current value in place.
template <class Point, class Percent>
void ApplyEdge(const uint8_t* p, Point point, Percent percent) {
  // LengthAt turns a unit above 3 into 0, undefined, so a damaged unit sets nothing.
  const YGValue v = LengthAt(p);
  if (v.unit == YGUnitPoint) point(v.value);
  else if (v.unit == YGUnitPercent) percent(v.value);
}

// Enumeration words outside Yoga's tables never reach it.
void ApplyContainerStyle(const uint8_t* s, YGNodeRef n) {
  if (W(s + 0) <= 8) YGNodeStyleSetAlignItems(n, YGAlign(W(s + 0)));
  if (W(s + 4) <= 3) YGNodeStyleSetFlexDirection(n, YGFlexDirection(W(s + 4)));
  if (W(s + 8) <= 2) YGNodeStyleSetFlexWrap(n, YGWrap(W(s + 8)));
  if (W(s + 12) <= 8) YGNodeStyleSetAlignContent(n, YGAlign(W(s + 12)));
  YGNodeStyleSetGap(n, YGGutterRow, F32(s + 16));
  YGNodeStyleSetGap(n, YGGutterColumn, F32(s + 20));
  // Each length takes 8 bytes, so left, right, top and bottom padding sit at 24, 32, 40 and 48,
  // just before the justify word at 56.
  const YGEdge edges[4] = {YGEdgeLeft, YGEdgeRight, YGEdgeTop, YGEdgeBottom};
  for (int i = 0; i < 4; ++i)
    ApplyEdge(s + 24 + 8 * i, [&](float f) { YGNodeStyleSetPadding(n, edges[i], f); },
              [&](float f) { YGNodeStyleSetPaddingPercent(n, edges[i], f); });
  if (W(s + 56) <= 5) YGNodeStyleSetJustifyContent(n, YGJustify(W(s + 56)));
  if (W(s + 60) <= 2) YGNodeStyleSetDirection(n, YGDirection(W(s + 60)));
}

CUIElement* ReadElement(ChunkReader& r, uint32_t offset, uint32_t type);

// Declared ahead because ReadFlexNode and ReadChildren call each other, one level deeper each
// time.
void ReadChildren(ChunkReader& r, CUILayoutNode* node, uint32_t offset, int depth);

// A flex node record (type 1): the subtree first, then its own properties.
void ReadFlexNode(ChunkReader& r, CUILayoutNode* parent, uint32_t offset, int depth) {
  auto* node = new CUIFlexNode();
  YGNodeRef n = FlexPanel_CreateNode(node);
  if (!n) {
    // No flex node owns the object yet, so it is freed by hand here.
    delete node;
    return;
  }
  node->m_pFlexNode = n;
  // Linked to the parent before anything else is read, so deleting the layer's root also frees a
  // node whose properties are skipped below. Appending keeps the children in file order.
  YGNodeInsertChild(parent->m_pFlexNode, n, YGNodeGetChildCount(parent->m_pFlexNode));
  ReadChildren(r, node, offset, depth);
  const uint32_t props = r.U32(offset, 4);
  // The block ends with the 64-byte container style at 136, and 136 + 64 = 200. A bad block costs
  // the node its own properties only; its children are already in the tree.
  if (!r.Has(props, 200)) {
    KV_LOG("UILR chunk: flex node record at %u has its property block past the file; its properties skipped\n", offset);
    return;
  }
  const uint8_t* p = r.base + props;
  ApplyContainerStyle(p + 136, n);
  if (W(p) != 0) FlexPanel_SetNodeName(n, r.Text(W(p)));
  node->m_ClipContent = W(p + 84) != 0;
  const YGValue width = LengthAt(p + 4), height = LengthAt(p + 12);
  // Width and height also accept auto, which ApplyEdge would drop.
  auto size = [](YGValue v, auto pt, auto pc, auto au) {
    if (v.unit == YGUnitPoint) pt(v.value);
    else if (v.unit == YGUnitPercent) pc(v.value);
    else if (v.unit == YGUnitAuto) au();
  };
  size(width, [&](float f) { YGNodeStyleSetWidth(n, f); }, [&](float f) { YGNodeStyleSetWidthPercent(n, f); },
       [&] { YGNodeStyleSetWidthAuto(n); });
  size(height, [&](float f) { YGNodeStyleSetHeight(n, f); }, [&](float f) { YGNodeStyleSetHeightPercent(n, f); },
       [&] { YGNodeStyleSetHeightAuto(n); });
  ApplyEdge(p + 20, [&](float f) { YGNodeStyleSetMinWidth(n, f); }, [&](float f) { YGNodeStyleSetMinWidthPercent(n, f); });
  ApplyEdge(p + 28, [&](float f) { YGNodeStyleSetMinHeight(n, f); }, [&](float f) { YGNodeStyleSetMinHeightPercent(n, f); });
  ApplyEdge(p + 36, [&](float f) { YGNodeStyleSetMaxWidth(n, f); }, [&](float f) { YGNodeStyleSetMaxWidthPercent(n, f); });
  ApplyEdge(p + 44, [&](float f) { YGNodeStyleSetMaxHeight(n, f); }, [&](float f) { YGNodeStyleSetMaxHeightPercent(n, f); });
  // Four 8-byte lengths from 52 end at 84, where the clip word starts.
  const YGEdge edges[4] = {YGEdgeLeft, YGEdgeRight, YGEdgeTop, YGEdgeBottom};
  for (int i = 0; i < 4; ++i)
    ApplyEdge(p + 52 + 8 * i, [&](float f) { YGNodeStyleSetPosition(n, edges[i], f); },
              [&](float f) { YGNodeStyleSetPositionPercent(n, edges[i], f); });
  if (W(p + 88) <= 2) YGNodeStyleSetPositionType(n, YGPositionType(W(p + 88)));
  if (W(p + 92) <= 8) YGNodeStyleSetAlignSelf(n, YGAlign(W(p + 92)));
  // Margins are written out instead of using ApplyEdge because they may be auto.
  for (int i = 0; i < 4; ++i) {
    const YGValue v = LengthAt(p + 96 + 8 * i);
    if (v.unit == YGUnitPoint) YGNodeStyleSetMargin(n, edges[i], v.value);
    else if (v.unit == YGUnitPercent) YGNodeStyleSetMarginPercent(n, edges[i], v.value);
    else if (v.unit == YGUnitAuto) YGNodeStyleSetMarginAuto(n, edges[i]);
  }
  YGNodeStyleSetFlexGrow(n, F32(p + 128));
  YGNodeStyleSetFlexShrink(n, F32(p + 132));
}

// A node record starts with three words, its type, property offset and child count, and the child
// offsets follow from byte 12.
void ReadChildren(ChunkReader& r, CUILayoutNode* node, uint32_t offset, int depth) {
  if (!r.Has(offset, 12)) return;
  const uint32_t count = r.U32(offset, 8);
  // The product is taken in 64 bits: a count of 0x40000000 would wrap to 0 in 32 bits and pass.
  // Has above ensures the subtraction cannot go below zero.
  if (uint64_t(count) * 4 > r.size - offset - 12) {
    KV_LOG("UILR chunk: the %u children of node record at %u run past the file; skipped\n", count, offset);
    return;
  }
  for (uint32_t k = 0; k < count; ++k) {
    const uint32_t child = r.U32(offset, 12 + 4 * k);
    if (child == 0) continue;
    if (!r.Has(child, 12)) continue;
    // The layer's direct children lie at depth 1 and the last accepted level is 64. Marking the
    // record before descending also stops a loop back to an ancestor.
    if (!r.seen.insert(child).second || depth + 1 > kMaxDepth) {
      KV_LOG("UILR chunk: node record at %u is reached twice or lies too deep; skipped\n", child);
      continue;
    }
    const uint32_t type = r.U32(child, 0);
    if (type == 1) {
      ReadFlexNode(r, node, child, depth + 1);
    } else if (type >= 3 && type <= 6) {
      if (CUIElement* e = ReadElement(r, child, type)) {
        // Both orders start equal, but only the record order is kept as read. A record that yields
        // no element uses up no number.
        e->m_Order = g_UIElementOrderCounter;
        e->m_RecordOrder = g_UIElementOrderCounter;
        g_UIElementOrderCounter += 10;
        node->m_Elements.push_back(e);
      }
    } else {
      KV_LOG("Unexpected node type %d in UILR chunk\n", int32_t(type));
    }
  }
}

// Reads seven words, 28 bytes; the caller has already checked that they lie in the file.
void ReadFlex(const uint8_t* p, UIFlexProperties* f) {
  f->visible = W(p) != 0;
  f->anchor = int32_t(W(p + 4));
  // An anchor outside the table cannot be written back: it acts as Custom.
  if (f->anchor < 0 || f->anchor > 9) f->anchor = UIAnchor_Custom;
  f->stretchWidth = W(p + 8) != 0;
  f->stretchHeight = W(p + 12) != 0;
  f->tileHorizontal = W(p + 16) != 0;
  f->tileVertical = W(p + 20) != 0;
  f->keepAspect = W(p + 24) != 0;
}

// The type must be 3 to 6, as it indexes the size table. The caller takes over the new element,
// and null means the record was skipped.
CUIElement* ReadElement(ChunkReader& r, uint32_t offset, uint32_t type) {
  // Sizes count from the start of the record and end with the seven flex words. For an instance
  // these are words 15 to 21, hence 22 words; for a text they start 80 bytes after the 12-byte
  // header, and 12 + 80 + 28 = 120.
  static constexpr uint32_t kBytes[7] = {0, 0, 0, 22 * 4, 21 * 4, 21 * 4, 12 + 108};
  if (!r.Has(offset, kBytes[type])) {
    KV_LOG("UILR chunk: element record at %u runs past the file; skipped\n", offset);
    return nullptr;
  }
  const uint8_t* p = r.base + offset + 12;  // word 3
  // Word numbers count from the start of the record, so word 5 is read at p + 8.
  auto i32 = [&](int word) { return int32_t(W(p + 4 * (word - 3))); };
  auto f32 = [&](int word) { return F32(p + 4 * (word - 3)); };
  switch (type) {
    case 3: {
      auto* e = new CUIInstanceElement();
      e->xOffset = float(i32(3));
      e->yOffset = float(i32(4));
      e->m_ObjectIndex = i32(5);
      e->m_RequestedId = i32(6);
      // A code entry outside the table becomes -1 before it is passed on.
      e->m_CreateCode = Code_Add(ChunkReader::CodeEntry(uint32_t(i32(7))), 0);
      e->xScale = f32(8);
      e->yScale = f32(9);
      e->m_ImageSpeed = f32(10);
      // Stored as an integer for instances, while sprites store their image index as a float.
      e->m_ImageIndex = float(i32(11));
      e->m_Colour = uint32_t(i32(12));
      e->m_Angle = f32(13);
      e->m_PreCreateCode = Code_Add(ChunkReader::CodeEntry(uint32_t(i32(14))), 0);
      ReadFlex(p + 4 * (15 - 3), &e->m_Flex);
      return e;
    }
    case 4:
    case 5: {
      // Sequences and sprites share one record layout; only words 4 and 12 mean something
      // different. The name stays a pointer into the file.
      const char* name = i32(3) ? r.Text(uint32_t(i32(3))) : nullptr;
      UIFlexProperties flex;
      ReadFlex(p + 4 * (14 - 3), &flex);
      CUIElement* base;
      if (type == 4) {
        auto* e = new CUISequenceElement();
        e->m_pName = name;
        e->m_SequenceIndex = i32(4);
        e->m_ImageSpeed = f32(10);
        e->m_SpeedType = i32(11);
        e->m_HeadPosition = f32(12);
        base = e;
      } else {
        auto* e = new CUISpriteElement();
        e->m_pName = name;
        e->m_SpriteIndex = i32(4);
        e->m_ImageSpeed = f32(10);
        e->m_SpeedType = i32(11);
        e->m_ImageIndex = f32(12);
        base = e;
      }
      base->xOffset = float(i32(5));
      base->yOffset = float(i32(6));
      base->xScale = f32(7);
      base->yScale = f32(8);
      base->m_Colour = uint32_t(i32(9));
      base->m_Angle = f32(13);
      base->m_Flex = flex;
      return base;
    }
    default: {
      auto* e = new CUITextElement();
      // Text records are addressed by byte offset from p, not by word number.
      auto w = [&](int at) { return W(p + at); };
      e->m_pName = w(0) ? r.Text(w(0)) : nullptr;
      e->xOffset = float(int32_t(w(4)));
      e->yOffset = float(int32_t(w(8)));
      e->m_FontIndex = int32_t(w(12));
      e->xScale = F32(p + 16);
      e->yScale = F32(p + 20);
      e->m_Angle = F32(p + 24);
      e->m_Colour = w(28);
      e->m_XOrigin = F32(p + 32);
      e->m_YOrigin = F32(p + 36);
      const char* text = w(40) ? r.Text(w(40)) : nullptr;
      // The element owns its text, so it gets a copy; a missing or unterminated text becomes an
      // empty one.
      e->m_pText = String_Duplicate(text ? text : "");
      e->m_Alignment = int32_t(w(44));
      e->m_CharSpacing = F32(p + 48);
      e->m_LineSpacing = F32(p + 52);
      e->m_ParagraphSpacing = F32(p + 56);
      e->m_FrameWidth = F32(p + 60);
      e->m_FrameHeight = F32(p + 64);
      e->m_Wrap = w(68) != 0;
      e->m_WrapMode = w(72) != 0;
      e->m_Origin = int32_t(w(76));
      ReadFlex(p + 80, &e->m_Flex);
      return e;
    }
  }
}

// A layer record (type 0) becomes a UI layer with its whole tree.
CUILayer* ReadLayer(ChunkReader& r, uint32_t offset) {
  // Relies on UILayer_LoadChunk having checked the 12-byte record header.
  const uint32_t props = r.U32(offset, 4);
  if (!r.Has(props, 12 + 64)) {
    KV_LOG("UILR chunk: layer record at %u has no property block; skipped\n", offset);
    return nullptr;
  }
  const uint8_t* p = r.base + props;
  const char* name = r.Text(W(p));
  // A layer needs a name. Testing it before anything is allocated leaves nothing to clean up.
  if (!name) {
    KV_LOG("UILR chunk: layer record at %u has its name past the file; skipped\n", offset);
    return nullptr;
  }
  auto* layer = new CUILayer();
  YGNodeRef root = FlexPanel_CreateNode(layer);
  if (!root) {
    delete layer;
    return nullptr;
  }
  layer->m_pFlexNode = root;
  layer->m_RootNode = int32_t(FlexPanel_GetNodeIndex(root));
  // Marks the layer's own record, so a child offset that points back to it is refused.
  r.seen.insert(offset);
  ReadChildren(r, layer, offset, 0);
  // The layer keeps its own copy because Layout reads the direction from it again.
  std::memcpy(layer->m_Style, p + 12, 64);
  layer->m_pName = String_Duplicate(name);
  layer->m_Type = W(p + 4);
  layer->m_Visible = W(p + 8) != 0;
  ApplyContainerStyle(layer->m_Style, root);
  FlexPanel_SetNodeName(root, layer->m_pName);
  return layer;
}

void DestroyLayers() {
  // Deleting a root flex node also deletes the layer object bound to it, so a layer is deleted
  // directly only when it has no root. The room layers must be gone by now, as the pointers to
  // them go with these objects.
  for (size_t i = g_Layers.size(); i-- > 0;) {
    CUILayer* layer = g_Layers[i];
    // The whole tree goes with the layer: no handle keeps reaching a stale node object.
    if (YGNodeRef root = layer->m_pFlexNode) FlexPanel_DeleteNode(root, true);
    else delete layer;
  }
  g_Layers.clear();
}

}  // namespace

// ---- CUILayer ----

CUILayer::~CUILayer() { KV_FREE(m_pName); }

// The kind decides which pass lays the layer out. Any type but GUI or view gets the plain room
// kind, which matches neither pass, so Layout returns early for it.
int32_t CUILayer::RoomLayerKind() const {
  return m_Type == UILayerType_GUI ? LAYER_KIND_UI_GUI : m_Type == UILayerType_View ? LAYER_KIND_UI_VIEWS : LAYER_KIND_ROOM;
}

void CUILayer::CreateRoomLayer(int32_t depth) {
  // A second call does nothing while a room layer is held; after RemoveRoomLayer a new one can be
  // made.
  if (!Run_Room || m_pRoomLayer) return;
  m_pRoomLayer = CLayerManager::AddLayer(Run_Room, depth, m_pName, RoomLayerKind());
  if (!m_pRoomLayer) return;
  // The layer's flag only sets the starting state; from here on Layout tests the room layer's own
  // flag.
  m_pRoomLayer->m_Visible = m_Visible;
  CreateRoomElements(m_pRoomLayer, false);
}

void CUILayer::RemoveRoomLayer() {
  if (!m_pRoomLayer) return;
  if (Run_Room && CLayerManager::GetLayerFromID(Run_Room, m_pRoomLayer->m_ID) == m_pRoomLayer)
    CLayerManager::RemoveLayer(Run_Room, m_pRoomLayer->m_ID);
  // Cleared whether or not the room still listed the layer, so that CreateRoomLayer can run again.
  m_pRoomLayer = nullptr;
}

void CUILayer::Layout(const float r[4], int32_t pass) {
  if (!m_pRoomLayer || !m_pRoomLayer->m_Visible || m_pRoomLayer->m_Kind != pass || !m_pFlexNode) return;
  // The room layer may have gone with a room that did not keep it.
  if (!Run_Room || CLayerManager::GetLayerFromID(Run_Room, m_pRoomLayer->m_ID) != m_pRoomLayer) {
    m_pRoomLayer = nullptr;
    return;
  }
  // The leaves must have their measure function before Yoga calculates, or they would not be sized
  // by their elements.
  SetupMeasure();
  // Byte 60 of the style block is the direction word; a value above 2 falls back to inherit.
  const uint32_t dir = W(m_Style + 60);
  YGNodeCalculateLayout(m_pFlexNode, r[2] - r[0], r[3] - r[1], dir <= 2 ? YGDirection(dir) : YGDirectionInherit);
  UIRect o{r[0], r[1], r[2], r[3]};
  // Each axis has its own unset marker, which must not be added as a distance. With left 0, right
  // 320, a GUI offset of 8 and a layer offset of 5, the edges become 13 and 333: the box moves but
  // keeps its width.
  if (g_GuiSize.offsetX != kGuiOffsetUnset) {
    o.l += g_GuiSize.offsetX;
    o.r += g_GuiSize.offsetX;
  }
  if (g_GuiSize.offsetY != kGuiOffsetUnset) {
    o.t += g_GuiSize.offsetY;
    o.b += g_GuiSize.offsetY;
  }
  o.l += m_XOffset;
  o.r += m_XOffset;
  o.t += m_YOffset;
  o.b += m_YOffset;
  // The root's rectangle serves as both parent and clip box, with clipping off at the start.
  Place(o, o, false);
}

// ---- The list ----

bool UILayer_LoadChunk(const uint8_t* payload, uint32_t size, const uint8_t* base, uint64_t fileSize) {
  // Remembered before any check, so that UILayer_Reload repeats exactly the same read.
  g_pChunk = payload;
  g_ChunkSize = size;
  g_pFile = base;
  g_FileSize = fileSize;
  if (size < 4) return true;
  uint32_t n;
  std::memcpy(&n, payload, 4);
  // The first word is the count, so a 12-byte chunk holds at most two offsets. A damaged chunk
  // still returns true: it costs the layers, not the load.
  if (uint64_t(n) * 4 > size - 4) {
    KV_LOG("UILR chunk: %u layer offsets run past the chunk; none read\n", n);
    return true;
  }
  for (uint32_t k = 0; k < n; ++k) {
    uint32_t offset;
    std::memcpy(&offset, payload + 4 + 4 * k, 4);
    // A fresh reader per layer starts with no offsets seen.
    ChunkReader r{base, fileSize, {}};
    if (offset == 0) continue;  // an empty slot
    if (!r.Has(offset, 12)) {
      KV_LOG("UILR chunk: layer record at %u runs past the file; skipped\n", offset);
      continue;
    }
    // Only records of type 0 are layers; others in this list are passed over without a message.
    if (r.U32(offset, 0) != 0) continue;
    if (CUILayer* layer = ReadLayer(r, offset)) g_Layers.push_back(layer);
    // Reset even after a layer that failed, so the next one starts at 10 again.
    g_UIElementOrderCounter = 10;
  }
  return true;
}

void UILayer_Reload() {
  if (g_pChunk) UILayer_LoadChunk(g_pChunk, g_ChunkSize, g_pFile, g_FileSize);
}

void UILayer_CreateRoomLayers() {
  if (g_Created) return;
  float g[4], v[4];
  UILayer_GetGUIRect(g);
  UILayer_GetRoomViewRect(v);
  for (size_t i = 0; i < g_Layers.size(); ++i) {
    CUILayer* layer = g_Layers[i];
    // The depth follows the chunk order: the first layer gets 1, the third gets 3. The layout
    // comes right after, since it needs the room layer made here.
    layer->CreateRoomLayer(int32_t(i + 1));
    if (layer->m_Type == UILayerType_View) layer->Layout(v, 2);
    else if (layer->m_Type == UILayerType_GUI) layer->Layout(g, 4);
  }
  g_Created = true;
}

void UILayer_DestroyAll() {
  // Room layers go first, while the layer objects that know them still exist.
  for (CUILayer* layer : g_Layers) layer->RemoveRoomLayer();
  DestroyLayers();
  g_UIElementOrderCounter = 10;
  g_Created = false;
}

void UILayer_LayoutAll(const float bounds[4], int32_t pass) {
  // Every layer is asked, and the kind test in Layout picks those that belong to this pass.
  for (size_t i = 0; i < g_Layers.size(); ++i) g_Layers[i]->Layout(bounds, pass);
}

// The match is exact, including case, and the earliest layer in chunk order wins when names
// repeat.
CUILayer* UILayer_FindByName(const char* name) {
  if (!name) return nullptr;
  for (CUILayer* layer : g_Layers)
    if (layer->m_pName && std::strcmp(layer->m_pName, name) == 0) return layer;
  return nullptr;
}

CUILayer* UILayer_FindByRoomLayer(const CLayer* roomLayer) {
  // Without this test a null would match the first layer that has no room layer.
  if (!roomLayer) return nullptr;
  for (CUILayer* layer : g_Layers)
    if (layer->m_pRoomLayer == roomLayer) return layer;
  return nullptr;
}

void UILayer_GetRoomViewRect(float out[4]) {
  out[0] = out[1] = 0;
  // The room's size stands when views are off or none is visible.
  out[2] = Run_Room ? float(Run_Room->width) : 0;
  out[3] = Run_Room ? float(Run_Room->height) : 0;
  if (!Run_Room || !Run_Room->viewsEnabled) return;
  for (CView* view : Run_Room->views) {
    if (!view || !view->visible) continue;
    // Each later source replaces the one before: the port, then an existing surface, then the
    // camera. A 640 by 360 port with a 1280 by 720 surface and a 320 by 180 camera gives 320 by
    // 180.
    float w = float(view->wport), h = float(view->hport);
    if (view->surfaceId != -1 && GR_Surface_Exists(view->surfaceId)) {
      w = float(GR_Surface_GetWidth(view->surfaceId));
      h = float(GR_Surface_GetHeight(view->surfaceId));
    }
    if (const CCamera* camera = CCameraManager::GetCamera(view->cameraId)) {
      w = camera->GetViewWidth();
      h = camera->GetViewHeight();
    }
    out[2] = w;
    out[3] = h;
    return;
  }
}

void UILayer_GetGUIRect(float out[4]) {
  const ViewBounds b = GUI_GetVisibleBounds(nullptr, nullptr);
  out[0] = b.left;
  out[1] = b.top;
  out[2] = b.right;
  out[3] = b.bottom;
}

void UILayer_LayoutNow(CUILayer* layer) {
  if (!layer || !layer->m_pRoomLayer) return;
  float r[4];
  // Every kind but GUI takes the view rectangle and pass 2; a plain room layer is then turned away
  // by Layout.
  if (layer->m_pRoomLayer->m_Kind == LAYER_KIND_UI_GUI) {
    UILayer_GetGUIRect(r);
    layer->Layout(r, 4);
  } else {
    UILayer_GetRoomViewRect(r);
    layer->Layout(r, 2);
  }
}

int32_t UILayer_Count() { return int32_t(g_Layers.size()); }
// An index below zero or past the end gives null.
CUILayer* UILayer_At(int32_t index) { return index >= 0 && index < UILayer_Count() ? g_Layers[size_t(index)] : nullptr; }

// ---- Debugger entries ----

namespace {

void WriteU32(IBuffer* b, uint32_t v) { b->WriteEncoded(&v, 4); }
void WriteU64(IBuffer* b, uint64_t v) { b->WriteEncoded(&v, 8); }

// Walks the raw records depth first, in the order ReadChildren reads them, and writes an entry for
// each instance element that has an object and creation code.
void WalkDebug(ChunkReader& r, uint32_t offset, int depth, IBuffer* b, int32_t nameBase, uint32_t* count) {
  if (!r.Has(offset, 12) || depth > kMaxDepth) return;
  const uint32_t n = r.U32(offset, 8);
  if (uint64_t(n) * 4 > r.size - offset - 12) return;
  for (uint32_t k = 0; k < n; ++k) {
    const uint32_t child = r.U32(offset, 12 + 4 * k);
    if (!r.Has(child, 12) || !r.seen.insert(child).second) continue;
    const uint32_t type = r.U32(child, 0);
    if (type == 1) {
      WalkDebug(r, child, depth + 1, b, nameBase, count);
    } else if (type == 3 && r.Has(child, 22 * 4)) {
      const int32_t object = int32_t(r.U32(child, 5 * 4));
      const int32_t codeSlot = int32_t(r.U32(child, 7 * 4));
      // Skipped elements do not raise the count, so it numbers only the entries written.
      if (object < 0) continue;
      CCode* code = Code_Get(codeSlot);
      if (!code || code->m_Index == -1) continue;
      // The code's address on the wire: where its first instruction word lies in memory.
      WriteU32(b, uint32_t(code->m_Index));
      WriteU64(b, uint64_t(uintptr_t(code->m_pCode ? code->m_pCode->m_pWords : nullptr)));
      // The count doubles as the name index: with nameBase 100, the second entry written takes
      // name 101.
      const char* name = WAD_GetInstanceName(uint32_t(nameBase + int32_t(*count)));
      if (!name) name = "<null>";
      const uint32_t length = uint32_t(std::strlen(name));
      WriteU32(b, length + 1);
      b->WriteBytesU8(1, reinterpret_cast<const uint8_t*>(name), int32_t(length));
      WriteU32(b, uint32_t(object));
      ++*count;
    }
  }
}

}  // namespace

void UILayer_WriteDebugData(IBuffer* buffer, int32_t nameBase) {
  if (!g_pChunk) {
    WriteU32(buffer, 0);
    return;
  }
  // The number of entries is known only after the walk, so a zero holds its place and is
  // overwritten below.
  const int32_t at = buffer->m_Position;
  WriteU32(buffer, 0);
  uint32_t count = 0;
  uint32_t n;
  std::memcpy(&n, g_pChunk, 4);
  if (g_ChunkSize >= 4 && uint64_t(n) * 4 <= g_ChunkSize - 4) {
    for (uint32_t k = 0; k < n; ++k) {
      uint32_t offset;
      std::memcpy(&offset, g_pChunk + 4 + 4 * k, 4);
      // A new reader for each layer, as when loading, so the same records count as repeats.
      ChunkReader r{g_pFile, g_FileSize, {}};
      if (!r.Has(offset, 12) || r.U32(offset, 0) != 0) continue;
      WalkDebug(r, offset, 0, buffer, nameBase, &count);
    }
  }
  const int32_t end = buffer->m_Position;
  buffer->m_Position = at;
  WriteU32(buffer, count);
  // Goes back to the end of the entries; otherwise the next write would land on top of them.
  buffer->m_Position = end;
}
