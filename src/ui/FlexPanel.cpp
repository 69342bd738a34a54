/*
 * Keeps the Yoga layout nodes of script panels and converts them to and from script structs.
 * FlexPanel_ApplyData takes a struct or JSON text; StructToNodeImpl then walks its members, sends
 * style keys to ApplyStyle and builds children by recursion. FlexPanel_NodeToStruct goes the other
 * way. The index in a node's context picks both its entry in g_FlexNodeTable and its measure
 * function in a script array, where the collector can see it. Conversions need the interned key
 * ids, so they call FlexPanel_InitKeys first; FlexPanel_FreeAll drops nodes and keys, and the next
 * use starts afresh.
 */
#include "ui/FlexPanel.h"

#include <json-c/json.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <unordered_map>
#include <vector>

#include "foundation/formats/JSON.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/system/DebugConsole.h"
#include "foundation/values/ArrayRef.h"
#include "foundation/values/GC.h"
#include "foundation/values/JSObject.h"
#include "foundation/values/ObjectBase.h"
#include "ui/UILayoutNode.h"
#include "vm/Code_Variable.h"
#include "vm/StringBuilder.h"
#include "vm/VMCall.h"
#include "vm/VM_Args.h"
#include "vm/VM_Error.h"

// Indices are handed out in rising order and not reused until FlexPanel_FreeAll resets the table,
// so the index of a deleted node finds null and not some newer node.
FlexNodeTable g_FlexNodeTable;
// Goes up by one each time FlexPanel_FreeAll drops the keys, so ids kept from before can be told
// to be stale.
int32_t g_FlexKeyGeneration = 0;

namespace FlexStyleKey {
// nodes doubles as the flag for the whole set: -1 means that nothing is interned yet, and the
// other ids have no meaning until FlexPanel_InitKeys has run.
int32_t nodes = -1, name, data, hadOverflow, value, unit, layerElements, clipContent, width, height;
}

namespace {

// ---- Keys ----

enum class Prop : uint8_t {
  // Several keys can share one Prop and are then told apart by KeyDef::arg.
  AlignContent, AlignItems, AlignSelf, AspectRatio, Display, Flex, FlexGrow, FlexBasis, FlexShrink,
  FlexDirection, FlexWrap, Gap, JustifyContent, Direction, Margin, MarginInline, Padding, Border, Position,
  PositionType, MinWidth, MaxWidth, MinHeight, MaxHeight, Width, Height,
  // Not style keys.
  Nodes, Name, Data, LayerElements, ClipContent,
};

// One accepted style key. arg is cast straight to YGEdge or YGGutter, so edge numbers must follow
// Yoga's enum: 0 left, 1 top, 2 right, 3 bottom, 4 start, 5 end, 6 horizontal, 7 vertical, 8 all.
// Props without an edge or gutter ignore it.
struct KeyDef {
  const char* name;
  Prop prop;
  int8_t arg;  // edge or gutter
};

// The style keys in their interning order, then the other members of the struct form.
constexpr KeyDef kKeys[] = {
    {"alignContent", Prop::AlignContent, 0}, {"alignItems", Prop::AlignItems, 0},
    {"alignSelf", Prop::AlignSelf, 0}, {"aspectRatio", Prop::AspectRatio, 0},
    {"display", Prop::Display, 0}, {"flex", Prop::Flex, 0}, {"flexGrow", Prop::FlexGrow, 0},
    {"flexBasis", Prop::FlexBasis, 0}, {"flexShrink", Prop::FlexShrink, 0},
    {"flexDirection", Prop::FlexDirection, 0}, {"flexWrap", Prop::FlexWrap, 0},
    {"gapColumn", Prop::Gap, YGGutterColumn}, {"gapRow", Prop::Gap, YGGutterRow}, {"rowGap", Prop::Gap, YGGutterRow},
    {"gap", Prop::Gap, YGGutterAll}, {"justifyContent", Prop::JustifyContent, 0},
    {"direction", Prop::Direction, 0},
    {"marginLeft", Prop::Margin, 0}, {"marginTop", Prop::Margin, 1}, {"marginRight", Prop::Margin, 2},
    {"marginBottom", Prop::Margin, 3}, {"marginStart", Prop::Margin, 4}, {"marginEnd", Prop::Margin, 5},
    {"marginHorizontal", Prop::Margin, 6}, {"marginVertical", Prop::Margin, 7}, {"margin", Prop::Margin, 8},
    {"marginInline", Prop::MarginInline, 0},
    {"paddingLeft", Prop::Padding, 0}, {"paddingTop", Prop::Padding, 1}, {"paddingRight", Prop::Padding, 2},
    {"paddingBottom", Prop::Padding, 3}, {"paddingStart", Prop::Padding, 4}, {"paddingEnd", Prop::Padding, 5},
    {"paddingHorizontal", Prop::Padding, 6}, {"paddingVertical", Prop::Padding, 7}, {"padding", Prop::Padding, 8},
    {"borderLeft", Prop::Border, 0}, {"borderTop", Prop::Border, 1}, {"borderRight", Prop::Border, 2},
    {"borderBottom", Prop::Border, 3}, {"borderStart", Prop::Border, 4}, {"borderEnd", Prop::Border, 5},
    {"borderHorizontal", Prop::Border, 6}, {"borderVertical", Prop::Border, 7}, {"border", Prop::Border, 8},
    {"borderWidth", Prop::Border, 8},
    {"left", Prop::Position, 0}, {"top", Prop::Position, 1}, {"right", Prop::Position, 2},
    {"bottom", Prop::Position, 3}, {"start", Prop::Position, 4}, {"end", Prop::Position, 5},
    {"horizontal", Prop::Position, 6}, {"vertical", Prop::Position, 7},
    {"position", Prop::PositionType, 0}, {"positionType", Prop::PositionType, 0},
    {"minWidth", Prop::MinWidth, 0}, {"maxWidth", Prop::MaxWidth, 0}, {"minHeight", Prop::MinHeight, 0},
    {"maxHeight", Prop::MaxHeight, 0}, {"width", Prop::Width, 0}, {"height", Prop::Height, 0},
};
constexpr int kStyleKeyCount = int(sizeof(kKeys) / sizeof(kKeys[0]));
// A row added or lost by accident stops the build here; update the number along with the table.
static_assert(kStyleKeyCount == 62);

int32_t g_KeyIds[kStyleKeyCount];
// Slot id -> index into kKeys, or a Prop above the style keys for the other members.
std::unordered_map<int32_t, int32_t>* g_KeyIndex = nullptr;
// Splits the two kinds of value in g_KeyIndex. The key width is stored as 60, its place in kKeys,
// while name is stored as 1027, since Prop::Name is 27. The table must stay shorter than this
// base.
constexpr int32_t kOtherBase = 1000;

// The writers' slot ids, by key name.
int32_t Id(const char* name) {
  // Reuses the ids in g_KeyIds, so FlexPanel_InitKeys has to fill that array before it calls this.
  // The linear search runs only during that setup.
  for (int i = 0; i < kStyleKeyCount; ++i)
    if (std::strcmp(kKeys[i].name, name) == 0) return g_KeyIds[i];
  return Code_Variable_FindAlloc(name);
}

// ---- Name tables ----

struct NameValue {
  const char* name;
  int32_t value;
};
// The numbers are those of YGAlign. When two names share a value the one to be written must come
// first, because NameOf returns the first match: 4 is written as stretch, though initial reads as
// 4 too.
constexpr NameValue kAlign[] = {{"auto", 0},          {"stretch", 4},       {"center", 2},
                                {"flex-start", 1},    {"flex-end", 3},      {"space-between", 6},
                                {"space-around", 7},  {"space-evenly", 8},  {"initial", 4}};
constexpr NameValue kPositionType[] = {{"static", 0}, {"relative", 1}, {"absolute", 2}};
// NameOf would give initial for 0, but FlexPanel_NodeToStruct leaves 0 out, so that name is read
// and not written.
constexpr NameValue kWrap[] = {{"initial", 0}, {"no-wrap", 0}, {"wrap", 1}, {"wrap-reverse", 2}};
constexpr NameValue kDisplay[] = {{"flex", 0}, {"none", 1}};
constexpr NameValue kFlexDirection[] = {{"row", 2}, {"row-reverse", 3}, {"column", 0}, {"column-reverse", 1}};
constexpr NameValue kJustify[] = {{"flex-start", 0}, {"flex-end", 2},     {"center", 1},
                                  {"space-between", 3}, {"space-around", 4}, {"space-evenly", 5}};
constexpr NameValue kDirection[] = {{"ltr", 1}, {"rtl", 2}, {"inherit", 0}};

// Names must match exactly, case included. A value that is no string, or a name the table lacks,
// returns false and leaves out untouched, so ApplyStyle then keeps the node's present style.
template <size_t N>
bool Lookup(const NameValue (&table)[N], const RValue* v, int32_t* out) {
  if (RValue_Kind(v) != VALUE_STRING) return false;
  const char* text = RValue_GetString(v);
  if (!text) return false;
  for (const NameValue& e : table)
    if (std::strcmp(e.name, text) == 0) {
      *out = e.value;
      return true;
    }
  return false;
}

template <size_t N>
const char* NameOf(const NameValue (&table)[N], int32_t value) {
  for (const NameValue& e : table)
    if (e.value == value) return e.name;
  return nullptr;
}

// ---- Measure slots: one script array, a permanent collector root ----

ArrayRef* g_MeasureArray = nullptr;

// Null when the array does not exist yet or is too short for the index. Don't keep the pointer
// across GrowMeasureArray, which resizes the array.
RValue* MeasureSlot(uint32_t index) {
  if (!g_MeasureArray || int64_t(index) >= int64_t(ArrayRef_Length(g_MeasureArray))) return nullptr;
  return ArrayRef_Item(g_MeasureArray, int32_t(index));
}

void GrowMeasureArray(int32_t capacity) {
  if (!g_MeasureArray) {
    g_MeasureArray = ArrayRef_New();
    GC_AddRoot(g_MeasureArray->m_pObject);
  }
  const int32_t old = ArrayRef_Length(g_MeasureArray);
  ScriptArray_Resize(g_MeasureArray, capacity);
  // Undefined is the mark for having no measure function, so new slots must get it. Slots below
  // old may hold functions of living nodes and are left alone.
  for (int32_t i = old; i < ArrayRef_Length(g_MeasureArray); ++i) *ArrayRef_Item(g_MeasureArray, i) = g_undefinedRV;
}

// ---- The unknown-key message ----

char g_LastMessage[512];

// ---- Reading values ----

struct Length {
  // NaN when unit is YGUnitAuto, whose setters take no number.
  float value;
  YGUnit unit;
};

// A length value: a number is points; a text is "auto" (where allowed) or a number, a percent
// when "%" follows it. Parsed in the C locale, which the engine runs with.
Length ReadLength(const RValue* v, bool allowAuto) {
  if (RValue_Kind(v) == VALUE_STRING) {
    const char* text = RValue_GetString(v);
    if (!text) text = "";
    // Where auto is not allowed, the word goes on to strtod, which finds no number and returns 0,
    // so it ends up in points.
    if (allowAuto && std::strncmp(text, "auto", 4) == 0) return {NAN, YGUnitAuto};
    char* end = nullptr;
    const double d = std::strtod(text, &end);
    // end stands on the first character strtod did not take. So 50% is read as 50 with percent,
    // while 12.5 and 12px are both points: only a percent sign directly after the number counts.
    return {FlexValue(d), end && *end == '%' ? YGUnitPercent : YGUnitPoint};
  }
  return {FlexValue(RValue_ToReal(v)), YGUnitPoint};
}

// Has no branch for auto: ApplyStyle reads edge lengths with allowAuto false, so just points and
// percents arrive here.
void SetEdgeLength(YGNodeRef n, Prop p, YGEdge e, Length l) {
  const bool pc = l.unit == YGUnitPercent;
  switch (p) {
    case Prop::Margin: pc ? YGNodeStyleSetMarginPercent(n, e, l.value) : YGNodeStyleSetMargin(n, e, l.value); break;
    case Prop::Padding: pc ? YGNodeStyleSetPaddingPercent(n, e, l.value) : YGNodeStyleSetPadding(n, e, l.value); break;
    case Prop::Position:
      pc ? YGNodeStyleSetPositionPercent(n, e, l.value) : YGNodeStyleSetPosition(n, e, l.value);
      break;
    default: break;
  }
}

// Only the basis, width and height can be auto. The minimum and maximum sizes are read with
// allowAuto false and so have two forms, not three.
void SetSize(YGNodeRef n, Prop p, Length l) {
  const bool pc = l.unit == YGUnitPercent, aut = l.unit == YGUnitAuto;
  switch (p) {
    case Prop::FlexBasis:
      aut ? YGNodeStyleSetFlexBasisAuto(n) : pc ? YGNodeStyleSetFlexBasisPercent(n, l.value) : YGNodeStyleSetFlexBasis(n, l.value);
      break;
    case Prop::Width:
      aut ? YGNodeStyleSetWidthAuto(n) : pc ? YGNodeStyleSetWidthPercent(n, l.value) : YGNodeStyleSetWidth(n, l.value);
      break;
    case Prop::Height:
      aut ? YGNodeStyleSetHeightAuto(n) : pc ? YGNodeStyleSetHeightPercent(n, l.value) : YGNodeStyleSetHeight(n, l.value);
      break;
    case Prop::MinWidth: pc ? YGNodeStyleSetMinWidthPercent(n, l.value) : YGNodeStyleSetMinWidth(n, l.value); break;
    case Prop::MaxWidth: pc ? YGNodeStyleSetMaxWidthPercent(n, l.value) : YGNodeStyleSetMaxWidth(n, l.value); break;
    case Prop::MinHeight: pc ? YGNodeStyleSetMinHeightPercent(n, l.value) : YGNodeStyleSetMinHeight(n, l.value); break;
    case Prop::MaxHeight: pc ? YGNodeStyleSetMaxHeightPercent(n, l.value) : YGNodeStyleSetMaxHeight(n, l.value); break;
    default: break;
  }
}

// Puts one style member on the node. Setters run in the order the members are walked, so of two
// keys for the same style, such as position and positionType, the later one stays in force.
void ApplyStyle(YGNodeRef n, const KeyDef& k, const RValue* v) {
  int32_t e = 0;
  switch (k.prop) {
    case Prop::AlignContent: if (Lookup(kAlign, v, &e)) YGNodeStyleSetAlignContent(n, YGAlign(e)); break;
    case Prop::AlignItems: if (Lookup(kAlign, v, &e)) YGNodeStyleSetAlignItems(n, YGAlign(e)); break;
    case Prop::AlignSelf: if (Lookup(kAlign, v, &e)) YGNodeStyleSetAlignSelf(n, YGAlign(e)); break;
    case Prop::Display: if (Lookup(kDisplay, v, &e)) YGNodeStyleSetDisplay(n, YGDisplay(e)); break;
    case Prop::FlexDirection: if (Lookup(kFlexDirection, v, &e)) YGNodeStyleSetFlexDirection(n, YGFlexDirection(e)); break;
    case Prop::FlexWrap: if (Lookup(kWrap, v, &e)) YGNodeStyleSetFlexWrap(n, YGWrap(e)); break;
    case Prop::JustifyContent: if (Lookup(kJustify, v, &e)) YGNodeStyleSetJustifyContent(n, YGJustify(e)); break;
    case Prop::Direction: if (Lookup(kDirection, v, &e)) YGNodeStyleSetDirection(n, YGDirection(e)); break;
    case Prop::PositionType: if (Lookup(kPositionType, v, &e)) YGNodeStyleSetPositionType(n, YGPositionType(e)); break;
    case Prop::AspectRatio: YGNodeStyleSetAspectRatio(n, FlexValue(RValue_ToReal(v))); break;
    case Prop::Flex: YGNodeStyleSetFlex(n, FlexValue(RValue_ToReal(v))); break;
    case Prop::FlexGrow: YGNodeStyleSetFlexGrow(n, FlexValue(RValue_ToReal(v))); break;
    case Prop::FlexShrink: YGNodeStyleSetFlexShrink(n, FlexValue(RValue_ToReal(v))); break;
    // Gaps and borders go through RValue_ToReal and not ReadLength, so they are plain numbers with
    // no percent form.
    case Prop::Gap: YGNodeStyleSetGap(n, YGGutter(k.arg), FlexValue(RValue_ToReal(v))); break;
    case Prop::Border: YGNodeStyleSetBorder(n, YGEdge(k.arg), FlexValue(RValue_ToReal(v))); break;
    case Prop::Margin: case Prop::Padding: case Prop::Position:
      SetEdgeLength(n, k.prop, YGEdge(k.arg), ReadLength(v, false));
      break;
    // Sets two edges at once. The node does not remember this key: it is written back as
    // marginLeft and marginRight.
    case Prop::MarginInline: {
      const Length l = ReadLength(v, false);
      SetEdgeLength(n, Prop::Margin, YGEdgeLeft, l);
      SetEdgeLength(n, Prop::Margin, YGEdgeRight, l);
      break;
    }
    case Prop::FlexBasis: case Prop::Width: case Prop::Height: SetSize(n, k.prop, ReadLength(v, true)); break;
    case Prop::MinWidth: case Prop::MaxWidth: case Prop::MinHeight: case Prop::MaxHeight:
      SetSize(n, k.prop, ReadLength(v, false));
      break;
    default: break;
  }
}

// ---- Writing ----

void AddName(CObjectBase* o, int32_t key, const char* text) { o->AddStringById(key, text, 0); }

// Yoga reports an unset number as NaN. Leaving it out keeps unset apart from 0 when the struct is
// read back.
void AddNumberUnlessNaN(CObjectBase* o, int32_t key, float f) {
  if (!std::isnan(f)) o->AddRealById(key, f, 0);
}

// Yoga's auto and undefined lengths both carry NaN as their value, so neither leaves a member;
// point and percent lengths do.
void AddLengthUnlessNaN(CObjectBase* o, int32_t key, YGValue v) {
  if (!std::isnan(v.value)) FlexPanel_AddLengthMember(o, key, v);
}

// Edges in the order the struct form writes them: left, right, bottom, top, start, end,
// horizontal, vertical, all.
constexpr YGEdge kWriteEdges[9] = {YGEdgeLeft,  YGEdgeRight,      YGEdgeBottom,   YGEdgeTop, YGEdgeStart,
                                   YGEdgeEnd,   YGEdgeHorizontal, YGEdgeVertical, YGEdgeAll};
// This and the next three tables run parallel to kWriteEdges, whose order is not that of the edge
// numbers in kKeys: place 2 is bottom here, while edge 2 is right there. Change them together.
constexpr const char* kMarginNames[9] = {"marginLeft",  "marginRight",      "marginBottom",   "marginTop", "marginStart",
                                         "marginEnd",   "marginHorizontal", "marginVertical", "margin"};
constexpr const char* kPaddingNames[9] = {"paddingLeft", "paddingRight", "paddingBottom", "paddingTop", "paddingStart",
                                          "paddingEnd", "paddingHorizontal", "paddingVertical", "padding"};
constexpr const char* kPositionNames[9] = {"left", "right", "bottom", "top", "start",
                                           "end", "horizontal", "vertical", "position"};
constexpr const char* kBorderNames[9] = {"borderLeft", "borderRight", "borderBottom", "borderTop", "borderStart",
                                         "borderEnd", "borderHorizontal", "borderVertical", "border"};

// The ids FlexPanel_NodeToStruct writes under, looked up once in FlexPanel_InitKeys so that
// writing a node needs no search by name.
struct WriteIds {
  int32_t margin[9], padding[9], position[9], border[9];
  int32_t alignContent, alignItems, alignSelf, aspectRatio, display, flex, flexGrow, flexShrink, flexBasis,
      flexDirection, flexWrap, gapColumn, gapRow, gap, justifyContent, direction, positionType, minWidth, maxWidth,
      minHeight, maxHeight;
};
WriteIds g_W;

bool StructToNodeImpl(YGNodeRef node, const RValue* value);

}  // namespace

// ---- Keys ----

void FlexPanel_InitKeys() {
  // Makes repeated calls cheap, so each entry point that needs keys can call this without knowing
  // whether another did.
  if (FlexStyleKey::nodes != -1) return;
  g_KeyIndex = new std::unordered_map<int32_t, int32_t>();
  for (int i = 0; i < kStyleKeyCount; ++i) {
    g_KeyIds[i] = Code_Variable_FindAlloc(kKeys[i].name);
    g_KeyIndex->emplace(g_KeyIds[i], i);
  }
  FlexStyleKey::name = Code_Variable_FindAlloc("name");
  FlexStyleKey::data = Code_Variable_FindAlloc("data");
  // This id, value and unit are interned but not put in g_KeyIndex, so as members of a node struct
  // they count as unknown keys.
  FlexStyleKey::hadOverflow = Code_Variable_FindAlloc("hadOverflow");
  FlexStyleKey::value = Code_Variable_FindAlloc("value");
  FlexStyleKey::unit = Code_Variable_FindAlloc("unit");
  FlexStyleKey::layerElements = Code_Variable_FindAlloc("layerElements");
  FlexStyleKey::clipContent = Code_Variable_FindAlloc("clipContent");
  // width and height are style keys too, so Id finds them in g_KeyIds, which the loop above has
  // filled.
  FlexStyleKey::width = Id("width");
  FlexStyleKey::height = Id("height");
  g_KeyIndex->emplace(FlexStyleKey::name, kOtherBase + int32_t(Prop::Name));
  g_KeyIndex->emplace(FlexStyleKey::data, kOtherBase + int32_t(Prop::Data));
  g_KeyIndex->emplace(FlexStyleKey::layerElements, kOtherBase + int32_t(Prop::LayerElements));
  g_KeyIndex->emplace(FlexStyleKey::clipContent, kOtherBase + int32_t(Prop::ClipContent));
  for (int i = 0; i < 9; ++i) {
    g_W.margin[i] = Id(kMarginNames[i]);
    g_W.padding[i] = Id(kPaddingNames[i]);
    g_W.position[i] = Id(kPositionNames[i]);
    g_W.border[i] = Id(kBorderNames[i]);
  }
  g_W.alignContent = Id("alignContent");
  g_W.alignItems = Id("alignItems");
  g_W.alignSelf = Id("alignSelf");
  g_W.aspectRatio = Id("aspectRatio");
  g_W.display = Id("display");
  g_W.flex = Id("flex");
  g_W.flexGrow = Id("flexGrow");
  g_W.flexShrink = Id("flexShrink");
  g_W.flexBasis = Id("flexBasis");
  g_W.flexDirection = Id("flexDirection");
  g_W.flexWrap = Id("flexWrap");
  g_W.gapColumn = Id("gapColumn");
  g_W.gapRow = Id("gapRow");
  g_W.gap = Id("gap");
  g_W.justifyContent = Id("justifyContent");
  g_W.direction = Id("direction");
  g_W.positionType = Id("positionType");
  g_W.minWidth = Id("minWidth");
  g_W.maxWidth = Id("maxWidth");
  g_W.minHeight = Id("minHeight");
  g_W.maxHeight = Id("maxHeight");
  // Set last: it marks the keys as interned.
  const int32_t nodes = Code_Variable_FindAlloc("nodes");
  g_KeyIndex->emplace(nodes, kOtherBase + int32_t(Prop::Nodes));
  FlexStyleKey::nodes = nodes;
}

// ---- Nodes ----

YGNodeRef FlexPanel_CreateNode(CUILayoutNode* owner) {
  // Makes a node with a table entry, an empty measure slot and a context. owner may be null, as it
  // is for children built from a struct.
  FlexPanel_InitKeys();
  YGNodeRef node = YGNodeNew();
  if (!node) return nullptr;
  FlexNodeTable& t = g_FlexNodeTable;
  const uint32_t index = t.nextIndex++;
  if (int64_t(index) >= int64_t(t.capacity)) {
    // Grows by half from a floor of 10, so capacities run 10, 15, 22, 33. Without the floor an
    // empty table would stay at 0.
    const int32_t capacity = std::max(10, t.capacity * 3 / 2);
    auto* grown = static_cast<YGNodeRef*>(KV_ALLOC(size_t(capacity) * sizeof(YGNodeRef)));
    // Just the old entries are copied, and the rest are not cleared here. Readers must therefore
    // stop at nextIndex and not at capacity.
    if (t.nodes) std::memcpy(grown, t.nodes, size_t(t.capacity) * sizeof(YGNodeRef));
    KV_FREE(t.nodes);
    t.nodes = grown;
    t.capacity = capacity;
  }
  t.nodes[index] = node;
  // The measure array grows to the table's capacity, so both grow at the same nodes. After
  // FlexPanel_FreeAll it is gone and gets made again here.
  if (!MeasureSlot(index)) GrowMeasureArray(t.capacity);
  if (RValue* slot = MeasureSlot(index)) RValue_SetUndefined(slot);
  auto* context = new FlexNodeContext();
  context->index = index;
  context->owner = owner;
  // The context belongs to the node from here on. FlexPanel_DeleteNode releases it along with the
  // table entry, so don't free a node with YGNodeFree alone.
  YGNodeSetContext(node, context);
  return node;
}

// Also deletes the layout node that owns this one. Without recursive, the children stay in the
// table and can still be found by index.
void FlexPanel_DeleteNode(YGNodeRef node, bool recursive) {
  if (!node) return;
  if (recursive) {
    const size_t count = YGNodeGetChildCount(node);
    for (size_t i = 0; i < count; ++i) {
      // A deleted child detaches itself, so the next one moves to place 0: three children are
      // taken as place 0 three times. Using i here would skip children as the list shrinks.
      YGNodeRef child = YGNodeGetChildCount(node) ? YGNodeGetChild(node, 0) : nullptr;
      if (!child) break;
      FlexPanel_DeleteNode(child, true);
    }
  }
  FlexNodeContext* c = FlexPanel_Context(node);
  // Freeing detaches it from its owner and leaves its remaining children without one.
  YGNodeFree(node);
  if (!c) return;
  // Lets go of the script function; otherwise the rooted array would keep it alive after the node.
  if (RValue* slot = MeasureSlot(c->index)) RValue_SetUndefined(slot);
  if (c->index < g_FlexNodeTable.nextIndex && int64_t(c->index) < g_FlexNodeTable.capacity)
    g_FlexNodeTable.nodes[c->index] = nullptr;
  // Both links are cut before the delete, so the owner's destructor can't get back to the freed
  // node through m_pFlexNode.
  if (CUILayoutNode* owner = c->owner) {
    c->owner = nullptr;
    owner->m_pFlexNode = nullptr;
    delete owner;
  }
  FlexPanel_SetNodeData(c, nullptr);
  KV_FREE(c->name);
  delete c;
}

// Keeps a copy of the text and its interned id, so that FlexPanel_FindNode can match by either.
// Null text interns nothing and sets the id to 0.
void FlexPanel_SetNodeName(YGNodeRef node, const char* text) {
  FlexNodeContext* c = FlexPanel_Context(node);
  if (!c) return;
  KV_FREE(c->name);
  c->name = String_Duplicate(text);
  c->nameId = text ? Code_Variable_FindAlloc(text) : 0;
}

// The context is plain memory the collector does not walk, so the data object is a root for as
// long as a node holds it. Passing null releases it; passing the object already held changes
// nothing.
void FlexPanel_SetNodeData(FlexNodeContext* context, CObjectBase* data) {
  if (context->data == data) return;
  if (context->data) GC_RemoveRoot(context->data);
  context->data = data;
  if (data) GC_AddRoot(data);
}

CUILayoutNode* FlexPanel_GetLayoutNode(YGNodeConstRef node) {
  FlexNodeContext* c = node ? FlexPanel_Context(node) : nullptr;
  return c ? c->owner : nullptr;
}

uint32_t FlexPanel_GetNodeIndex(YGNodeConstRef node) {
  FlexNodeContext* c = node ? FlexPanel_Context(node) : nullptr;
  return c ? c->index : 0;
}

// An index out of range gives null, and so does the index of a deleted node, whose entry was
// cleared.
YGNodeRef FlexPanel_NodeAt(int64_t index) {
  if (index < 0 || index >= int64_t(g_FlexNodeTable.nextIndex)) return nullptr;
  return g_FlexNodeTable.nodes[index];
}

// Searches depth first, the node itself before its children, and the first match wins. A given
// name is compared as text and nameId is ignored; with a null name only the id counts.
YGNodeRef FlexPanel_FindNode(YGNodeRef node, const char* name, int32_t nameId) {
  if (!node) return nullptr;
  if (FlexNodeContext* c = FlexPanel_Context(node)) {
    if (name ? c->name && std::strcmp(c->name, name) == 0 : c->nameId == nameId) return node;
  }
  const size_t count = YGNodeGetChildCount(node);
  for (size_t i = 0; i < count; ++i)
    if (YGNodeRef found = FlexPanel_FindNode(YGNodeGetChild(node, i), name, nameId)) return found;
  return nullptr;
}

// ---- Measure ----

bool FlexPanel_HasMeasureFunction(YGNodeConstRef node) {
  FlexNodeContext* c = node ? FlexPanel_Context(node) : nullptr;
  const RValue* slot = c ? MeasureSlot(c->index) : nullptr;
  return slot && RValue_Kind(slot) != VALUE_UNDEFINED;
}

void FlexPanel_SetMeasureValue(FlexNodeContext* context, const RValue* value) {
  RValue* slot = MeasureSlot(context->index);
  if (!slot) return;
  COPY_RValue(slot, value);
  // The slot is written directly, so the collector has to be told that the array now holds this
  // object; a collection under way might otherwise miss it.
  if (RValue_Kind(value) == VALUE_OBJECT && value->pObj) GC_WriteBarrier(g_MeasureArray->m_pObject, value->pObj);
}

void FlexPanel_GetMeasureValue(YGNodeConstRef node, RValue* out) {
  FlexNodeContext* c = node ? FlexPanel_Context(node) : nullptr;
  const RValue* slot = c ? MeasureSlot(c->index) : nullptr;
  COPY_RValue(out, slot ? slot : &g_undefinedRV);
}

// Asks the node's script function for a size and changes width and height in place. False means
// there is no function and both are as given. True says only that it was called, not that it
// returned a size.
bool FlexPanel_CallScriptMeasure(YGNodeConstRef node, float* width, YGMeasureMode widthMode, float* height,
                                 YGMeasureMode heightMode) {
  FlexNodeContext* c = FlexPanel_Context(node);
  RValue* slot = c ? MeasureSlot(c->index) : nullptr;
  if (!slot || RValue_Kind(slot) == VALUE_UNDEFINED) return false;
  // Copies: the call may replace the slot, and may raise an error through here.
  struct Held {
    RValue callee = g_undefinedRV, result = g_undefinedRV;
    ~Held() {
      RValue_SetUndefined(&result);
      RValue_SetUndefined(&callee);
    }
  } held;
  RValue& callee = held.callee;
  RValue& result = held.result;
  COPY_RValue(&callee, slot);
  // The function receives width, width mode, height and height mode, the modes as the numbers of
  // YGMeasureMode.
  RValue args[4] = {{{.val = *width}, 0, VALUE_REAL},
                    {{.val = double(widthMode)}, 0, VALUE_REAL},
                    {{.val = *height}, 0, VALUE_REAL},
                    {{.val = double(heightMode)}, 0, VALUE_REAL}};
  // Method values, and script references and function indices as scripts also pass them.
  RValue* argv[4] = {&args[0], &args[1], &args[2], &args[3]};
  CallMethodValue(g_GlobalObject, g_GlobalObject, &result, 4, &callee, argv);
  // Each side is taken on its own: a struct holding only width 40 sets the width to 40 and leaves
  // the height as Yoga offered it. A result that is no struct changes neither.
  if (RValue_Kind(&result) == VALUE_OBJECT && result.pObj) {
    if (const RValue* w = result.pObj->FindSlot(FlexStyleKey::width)) *width = float(RValue_ToReal(w));
    if (const RValue* h = result.pObj->FindSlot(FlexStyleKey::height)) *height = float(RValue_ToReal(h));
  }
  return true;
}

YGSize FlexPanel_MeasureCallback(YGNodeConstRef node, float width, YGMeasureMode widthMode, float height,
                                 YGMeasureMode heightMode) {
  FlexPanel_CallScriptMeasure(node, &width, widthMode, &height, heightMode);
  return {width, height};
}

// ---- Struct form ----

void FlexPanel_NewStruct(RValue* out) {
  RValue_SetUndefined(out);
  RValue_NewStruct(out);
  InitStructObject(out, nullptr, nullptr, 0, nullptr);
}

// Writes a length as ReadLength takes it: 12 points as the number 12, 50 percent as the text 50%,
// and auto as its name. An undefined length adds no member.
void FlexPanel_AddLengthMember(CObjectBase* object, int32_t key, YGValue length) {
  switch (length.unit) {
    case YGUnitPoint: object->AddRealById(key, length.value, 0); break;
    case YGUnitPercent: {
      char text[64];
      const float f = length.value;
      // Whole percents are printed as integers. The bound keeps the cast to long long in range,
      // and infinity and NaN go to the other branch, where they are never cast.
      if (std::isfinite(f) && f == std::trunc(f) && std::fabs(f) < 1e15f) {
        std::snprintf(text, sizeof text, "%lld%%", static_cast<long long>(f));
        object->AddStringById(key, text, 0);
      } else {
        StringBuilder sb;
        const RValue number{{.val = f}, 0, VALUE_REAL};
        StringBuilder_AppendValue(&sb, &number);
        StringBuilder_Append(&sb, "%");
        object->AddStringById(key, sb.text, 0);
        StringBuilder_Free(&sb);
      }
      break;
    }
    case YGUnitAuto: object->AddStringById(key, "auto", 0); break;
    default: break;
  }
}

// Keeps value and unit as separate members, the unit as its YGUnit number, so an undefined or auto
// length is still told apart here.
void FlexPanel_LengthStruct(RValue* out, YGValue length) {
  FlexPanel_NewStruct(out);
  out->pObj->AddRealById(FlexStyleKey::value, length.value, 0);
  out->pObj->AddIntById(FlexStyleKey::unit, int32_t(length.unit), 0);
}

namespace {

// The structs being converted, outermost first: a struct whose "nodes" hold itself (scripts can
// build one) would otherwise make nodes without end.
std::vector<CObjectBase*> g_StructPath;

// Applies a struct to the node and builds its subtree. False means that some key here or further
// down was unknown; known keys are still applied, and g_LastMessage names the last unknown one.
bool StructToNodeImpl(YGNodeRef node, const RValue* value) {
  // A value that is no struct, or an empty struct, leaves the node as it is and counts as success.
  if (RValue_Kind(value) != VALUE_OBJECT || !value->pObj || !value->pObj->m_pMembers ||
      value->pObj->m_pMembers->count == 0)
    return true;
  CObjectBase* s = value->pObj;
  // The path holds just the structs that enclose this one. The same struct used by two siblings
  // passes and makes two nodes; nesting inside itself is refused.
  if (std::find(g_StructPath.begin(), g_StructPath.end(), s) != g_StructPath.end()) {
    RaiseError("flexpanel data holds a node inside itself");
    return true;
  }
  // Popping in the destructor keeps the path right when an error unwinds from further down; a
  // struct left behind would be refused the next time.
  struct OnPath {
    explicit OnPath(CObjectBase* o) { g_StructPath.push_back(o); }
    ~OnPath() { g_StructPath.pop_back(); }
  } onPath(s);
  bool result = true;
  // Children and elements are noted in the loop and handled after it, since clipContent may be
  // walked after layerElements and must be known by then.
  const RValue* nodesValue = nullptr;
  const RValue* elementsValue = nullptr;
  bool clip = false;
  for (auto& entry : *s->m_pMembers) {
    const int32_t id = entry.key;
    const RValue* v = entry.value;
    auto it = g_KeyIndex->find(id);
    if (it == g_KeyIndex->end()) {
      std::snprintf(g_LastMessage, sizeof g_LastMessage, "unknown flexpanel style key %s", Code_Variable_GetName(id));
      KV_LOG("%s\n", g_LastMessage);
      result = false;
      continue;
    }
    if (it->second < kOtherBase) {
      ApplyStyle(node, kKeys[it->second], v);
      continue;
    }
    switch (Prop(it->second - kOtherBase)) {
      case Prop::Nodes: nodesValue = v; break;
      case Prop::LayerElements: elementsValue = v; break;
      case Prop::ClipContent: clip = RValue_ToBool(v); break;
      case Prop::Name: {
        // QZGS takes a pointer it could write through, so it gets a copy and the struct's own
        // member stays as it is.
        RValue copy = *v;
        FlexPanel_SetNodeName(node, QZGS(&copy, 0));
        break;
      }
      case Prop::Data:
        if (RValue_Kind(v) != VALUE_OBJECT || !v->pObj) {
          RaiseError("flexpanel data must be a struct");
          break;
        }
        FlexPanel_SetNodeData(FlexPanel_Context(node), v->pObj);
        break;
      default: break;
    }
  }
  if (elementsValue) {
    if (RValue_Kind(elementsValue) != VALUE_ARRAY) {
      RaiseError("'layerElements' property in flexpanel data must be an array");
    } else {
      CUILayoutNode_AttachElements(node, elementsValue->pArray, clip);
    }
  }
  if (nodesValue) {
    if (RValue_Kind(nodesValue) != VALUE_ARRAY) {
      RaiseError("'nodes' property in flexpanel data must be an array");
    } else {
      // Held across the walk, and released also when an item's conversion raises an error.
      struct Hold {
        RValue v = g_undefinedRV;
        ~Hold() { RValue_SetUndefined(&v); }
      } hold;
      COPY_RValue(&hold.v, nodesValue);
      // Detaches the old children without deleting them; they stay in g_FlexNodeTable until they
      // are deleted themselves. An empty array thus just clears the list.
      YGNodeRemoveAllChildren(node);
      // A node with children measures no more (Yoga refuses children under a measure function).
      YGNodeSetMeasureFunc(node, nullptr);
      ArrayRef* a = hold.v.pArray;
      // The length is asked for on each pass, so the walk stays within the array even if
      // converting an item shortens it.
      for (int32_t i = 0; a && i < ArrayRef_Length(a); ++i) {
        YGNodeRef child = FlexPanel_CreateNode(nullptr);
        if (!child) break;
        // The child joins the tree before its struct is read. If that raises an error, a recursive
        // delete of the parent still finds the child.
        YGNodeInsertChild(node, child, YGNodeGetChildCount(node));
        if (!StructToNodeImpl(child, ArrayRef_Item(a, i))) result = false;
      }
    }
  }
  return result;
}

}  // namespace

bool FlexPanel_StructToNode(YGNodeRef node, const RValue* value) {
  FlexPanel_InitKeys();
  return StructToNodeImpl(node, value);
}

void FlexPanel_ApplyData(YGNodeRef node, const RValue* value) {
  // Holds the struct made from JSON until the end of the call. What the node keeps outlives it:
  // the name is duplicated and a data object is a root of its own.
  struct Parsed {
    RValue v = g_undefinedRV;
    ~Parsed() { RValue_SetUndefined(&v); }
  } held;
  RValue& parsed = held.v;
  const RValue* use = value;
  // Whatever is not an object is turned into text and parsed as JSON.
  if (RValue_Kind(value) != VALUE_OBJECT) {
    RValue copy = *value;
    const char* text = QZGS(&copy, 0);
    json_tokener_error error = json_tokener_success;
    json_object* doc = json_tokener_parse_verbose(text ? text : "", &error);
    if (!doc) {
      RaiseError("json parsing error - %s", json_tokener_error_desc(error));
    } else {
      JSONToRValue(&parsed, nullptr, doc);
      json_object_put(doc);
      use = &parsed;
    }
  }
  // A false result means this very walk wrote g_LastMessage, so the error names a key from this
  // data. It is raised only after the known keys have been applied.
  if (!FlexPanel_StructToNode(node, use)) RaiseError("%s", g_LastMessage);
}

void FlexPanel_NodeToStruct(YGNodeRef node, RValue* out) {
  FlexPanel_InitKeys();
  FlexPanel_NewStruct(out);
  CObjectBase* o = out->pObj;
  FlexNodeContext* c = FlexPanel_Context(node);
  if (c && c->name) o->AddStringById(FlexStyleKey::name, c->name, 0);
  if (c && c->data) o->AddObjectById(FlexStyleKey::data, c->data, 0);
  const int32_t alignContent = YGNodeStyleGetAlignContent(node), alignItems = YGNodeStyleGetAlignItems(node),
                alignSelf = YGNodeStyleGetAlignSelf(node);
  // The numbers tested are the defaults, which are left out: 1 is flex-start, 4 stretch and 0
  // auto. An alignItems of 2 is written as center, while 4 adds no member.
  if (alignContent != 1) AddName(o, g_W.alignContent, NameOf(kAlign, alignContent));
  if (alignItems != 4) AddName(o, g_W.alignItems, NameOf(kAlign, alignItems));
  if (alignSelf != 0) AddName(o, g_W.alignSelf, NameOf(kAlign, alignSelf));
  AddNumberUnlessNaN(o, g_W.aspectRatio, YGNodeStyleGetAspectRatio(node));
  if (const int32_t d = YGNodeStyleGetDisplay(node); d != 0) AddName(o, g_W.display, NameOf(kDisplay, d));
  AddNumberUnlessNaN(o, g_W.flex, YGNodeStyleGetFlex(node));
  // Grow and shrink leave out 0, where the numbers above leave out NaN.
  if (const float f = YGNodeStyleGetFlexGrow(node); f != 0) o->AddRealById(g_W.flexGrow, f, 0);
  if (const float f = YGNodeStyleGetFlexShrink(node); f != 0) o->AddRealById(g_W.flexShrink, f, 0);
  AddLengthUnlessNaN(o, g_W.flexBasis, YGNodeStyleGetFlexBasis(node));
  if (const int32_t d = YGNodeStyleGetFlexDirection(node); d != 0)
    AddName(o, g_W.flexDirection, NameOf(kFlexDirection, d));
  if (const int32_t w = YGNodeStyleGetFlexWrap(node); w != 0) AddName(o, g_W.flexWrap, NameOf(kWrap, w));
  AddNumberUnlessNaN(o, g_W.gapColumn, YGNodeStyleGetGap(node, YGGutterColumn));
  AddNumberUnlessNaN(o, g_W.gapRow, YGNodeStyleGetGap(node, YGGutterRow));
  AddNumberUnlessNaN(o, g_W.gap, YGNodeStyleGetGap(node, YGGutterAll));
  if (const int32_t j = YGNodeStyleGetJustifyContent(node); j != 0) AddName(o, g_W.justifyContent, NameOf(kJustify, j));
  if (const int32_t d = YGNodeStyleGetDirection(node); d != 0) AddName(o, g_W.direction, NameOf(kDirection, d));
  // Yoga keeps each edge as it was set, so a node given only margin writes margin alone and not
  // four sides.
  for (int i = 0; i < 9; ++i) AddLengthUnlessNaN(o, g_W.margin[i], YGNodeStyleGetMargin(node, kWriteEdges[i]));
  for (int i = 0; i < 9; ++i) AddLengthUnlessNaN(o, g_W.padding[i], YGNodeStyleGetPadding(node, kWriteEdges[i]));
  for (int i = 0; i < 9; ++i) AddLengthUnlessNaN(o, g_W.position[i], YGNodeStyleGetPosition(node, kWriteEdges[i]));
  for (int i = 0; i < 9; ++i) AddNumberUnlessNaN(o, g_W.border[i], YGNodeStyleGetBorder(node, kWriteEdges[i]));
  // 1 is relative, the default. The written key is positionType, though position is read as well.
  if (const int32_t p = YGNodeStyleGetPositionType(node); p != 1) AddName(o, g_W.positionType, NameOf(kPositionType, p));
  AddLengthUnlessNaN(o, g_W.minWidth, YGNodeStyleGetMinWidth(node));
  AddLengthUnlessNaN(o, g_W.maxWidth, YGNodeStyleGetMaxWidth(node));
  AddLengthUnlessNaN(o, g_W.minHeight, YGNodeStyleGetMinHeight(node));
  AddLengthUnlessNaN(o, g_W.maxHeight, YGNodeStyleGetMaxHeight(node));
  AddLengthUnlessNaN(o, FlexStyleKey::width, YGNodeStyleGetWidth(node));
  AddLengthUnlessNaN(o, FlexStyleKey::height, YGNodeStyleGetHeight(node));
  if (const size_t count = YGNodeGetChildCount(node); count > 0) {
    RValue array = g_undefinedRV;
    ArrayRef* a = ArrayRef_New();
    ArrayRef_ClaimOwner(a);
    array = {{.pArray = a}, 0, VALUE_ARRAY};
    ScriptArray_Resize(a, int32_t(count));
    // The array hangs on the struct first, so the collector sees the children as they are made.
    o->AddRValueById(FlexStyleKey::nodes, &array, 0);
    RValue_SetUndefined(&array);
    for (size_t i = 0; i < count; ++i) {
      RValue child = g_undefinedRV;
      FlexPanel_NodeToStruct(YGNodeGetChild(node, i), &child);
      COPY_RValue(ArrayRef_Item(a, int32_t(i)), &child);
      // The child went straight into the array's storage, so the collector is told here as in
      // FlexPanel_SetMeasureValue.
      GC_WriteBarrier(a->m_pObject, child.pObj);
      RValue_SetUndefined(&child);
    }
  }
  // Elements and clipping belong to the owner, so the struct of a node without one has neither
  // member.
  if (CUILayoutNode* owner = c ? c->owner : nullptr) {
    RValue elements = g_undefinedRV;
    owner->ElementsToArray(&elements);
    o->AddRValueById(FlexStyleKey::layerElements, &elements, 0);
    RValue_SetUndefined(&elements);
    o->AddBoolById(FlexStyleKey::clipContent, owner->GetClipContent(), 0);
  }
}

void FlexPanel_GetNodeStruct(int64_t index, RValue* out) {
  // An index with no node raises no error but gives a value of kind VALUE_UNSET, which callers
  // have to test for.
  if (YGNodeRef node = FlexPanel_NodeAt(index)) {
    FlexPanel_NodeToStruct(node, out);
    return;
  }
  out->v64 = 0;
  out->flags = 0;
  out->kind = VALUE_UNSET;
}

// Points at the shared buffer. The next unknown key overwrites it and success does not clear it,
// so read it only after a false result.
const char* FlexPanel_LastMessage() { return g_LastMessage; }

void FlexPanel_FreeAll() {
  // Children are in the table too and get their own turn, so no recursion is needed. Each delete
  // sets its entry to null.
  for (uint32_t i = 0; i < g_FlexNodeTable.nextIndex; ++i)
    if (g_FlexNodeTable.nodes[i]) FlexPanel_DeleteNode(g_FlexNodeTable.nodes[i], false);
  KV_FREE(g_FlexNodeTable.nodes);
  g_FlexNodeTable = {};
  if (g_MeasureArray) {
    GC_RemoveRoot(g_MeasureArray->m_pObject);
    g_MeasureArray = nullptr;
  }
  // The next run may number its variables afresh.
  delete g_KeyIndex;
  g_KeyIndex = nullptr;
  // Makes the next FlexPanel_InitKeys intern everything again. Until then the other ids, g_KeyIds
  // and g_W still hold old numbers and must not be used.
  FlexStyleKey::nodes = -1;
  ++g_FlexKeyGeneration;
}
