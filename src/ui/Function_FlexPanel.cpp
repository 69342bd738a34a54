// The flexpanel_* built-ins: scripts build flex panel trees, edit them, read and write each style
// property, lay them out and read the results.
#include "ui/Function_FlexPanel.h"

#include <cmath>

#include "foundation/values/ObjectBase.h"
#include "foundation/system/DebugConsole.h"
#include "ui/FlexPanel.h"
#include "ui/UILayer_Find.h"
#include "vm/Code_Function.h"
#include "vm/Code_Variable.h"
#include "vm/VMCall.h"
#include "vm/VM_Args.h"
#include "vm/VM_Error.h"

namespace {

using Args = RValue*;

// NaN passes through unchanged, so a Yoga number that is not set reaches the script as NaN rather
// than as 0.
void Real(RValue& r, double d) { r = {{.val = d}, 0, VALUE_REAL}; }
// The handle carries the node's table index, not its pointer. Since indices are never reused, a
// handle kept after its node was deleted finds a null entry and cannot reach a newer node.
void Handle(RValue& r, YGNodeConstRef node) {
  r = {{.v64 = MakeReferenceHandle(REFID_FLEXPANEL, int32_t(FlexPanel_GetNodeIndex(node)))}, 0, VALUE_REF};
}

// The node of argument i: a flexpanel reference to a live node. The reader reports wrong kinds,
// indices out of range and deleted nodes; when errors are captured it returns, and the node that
// is still missing is reported here.
YGNodeRef NodeArg(Args args, int32_t i) {
  // The bound and the table pointer are read from the global on each call, so nodes made since the
  // last call are covered.
  const int32_t index = QZGRefChecked(args, i, REFID_FLEXPANEL, int32_t(g_FlexNodeTable.nextIndex),
                                      reinterpret_cast<void* const*>(g_FlexNodeTable.nodes));
  // The index is looked up again instead of trusting the reader's result: with captured errors the
  // reader comes back even for a bad argument, and the lookup then gives null.
  YGNodeRef node = FlexPanel_NodeAt(index);
  if (!node) RaiseError("invalid flexpanel node at argument %d", i);
  return node;
}

// Declares a local called node and leaves the calling function when the argument is bad. It
// therefore fits functions that return void and have a parameter called args, once per scope; a
// second node argument is read with NodeArg directly.
#define NODE(i)                    \
  YGNodeRef node = NodeArg(args, i); \
  if (!node) return

// Enumeration ranges of Yoga's tables: numbers outside them never reach it.
constexpr int32_t kAlignCount = 9, kJustifyCount = 6, kFlexDirectionCount = 4, kWrapCount = 3, kDirectionCount = 3,
                  kPositionTypeCount = 3, kDisplayCount = 3, kEdgeCount = 9, kGutterCount = 3;
// Must hold before a script number is cast to a Yoga enum. With a count of 3 it accepts 0, 1 and
// 2, and refuses -1 and 3.
bool InRange(int32_t v, int32_t count) { return v >= 0 && v < count; }

// Climbs from the node to the top of its tree and goes on after a match, so the topmost layer root
// wins when several lie on the path. Null means that the tree hangs under no UI layer, which
// callers use to skip the layer work.
CUILayer* LayerOf(YGNodeRef node) {
  CUILayer* found = nullptr;
  for (YGNodeRef n = node; n; n = YGNodeGetOwner(n)) {
    CUILayoutNode* owner = FlexPanel_GetLayoutNode(n);
    if (owner && owner->IsLayerRoot()) found = static_cast<CUILayer*>(owner);
  }
  return found;
}

// ---- Nodes and the tree ----

void F_CreateNode(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  // No UI layer object is bound to a node made by a script; F_InsertChild sees to that when the
  // node joins a layer's tree.
  YGNodeRef node = FlexPanel_CreateNode(nullptr);
  if (!node) return;
  // The result is stored before the data is applied, so r already names the node whatever the
  // conversion makes of the argument.
  Handle(r, node);
  if (argc > 0 && RValue_Kind(&args[0]) != VALUE_UNDEFINED) FlexPanel_ApplyData(node, &args[0]);
}

// Reads the handle itself instead of using NODE, so that a dead reference gets the message about a
// node already deleted. Without a second argument the deletion is not recursive.
void F_DeleteNode(RValue&, CInstance*, CInstance*, int argc, Args args) {
  const int64_t handle = QZGRef(args, 0, REFID_FLEXPANEL, true);
  YGNodeRef node = handle == -1 ? nullptr : FlexPanel_NodeAt(ReferenceHandle_Index(handle));
  if (!node) return RaiseError("Flexpanel node has already been deleted");
  CUILayoutNode* owner = FlexPanel_GetLayoutNode(node);
  // The layer object is bound to this node as its root, so the check has to come before anything
  // is deleted.
  if (owner && owner->IsLayerRoot()) return RaiseError("The root node of a UI layer cannot be deleted");
  FlexPanel_DeleteNode(node, argc >= 2 && QZGB(args, 1));
}

// Climbs from the node towards the top instead of searching down from root, so the cost is the
// depth of the node and not the size of the subtree. A node counts as part of its own subtree.
bool InSubtree(YGNodeRef root, YGNodeRef node) {
  for (YGNodeRef n = node; n; n = YGNodeGetOwner(n))
    if (n == root) return true;
  return false;
}

// The checks come first, so a refused call leaves both trees as they were. Then the child is
// linked, its element order is adjusted, and, if the parent belongs to a UI layer, the layer
// objects and room elements are made and the layer is laid out again.
void F_InsertChild(RValue&, CInstance*, CInstance*, int, Args args) {
  NODE(0);
  YGNodeRef child = NodeArg(args, 1);
  if (!child) return;
  const int32_t index = QZGI32(args, 2);
  // A Yoga node has one owner at most, and Yoga aborts on a child that already has one. A script
  // that moves a node must remove it from its old parent first.
  if (YGNodeGetOwner(child)) return RaiseError("cannot insert child that is already added to another flexpanel node");
  // Prevents a cycle, on which the owner walks in this code would never end. If B is a child of A,
  // inserting A into B climbs from B to A, meets the child and is refused.
  if (InSubtree(child, node)) return RaiseError("cannot insert child into itself or its own subtree");
  const int32_t count = int32_t(YGNodeGetChildCount(node));
  // An index equal to the count is valid and appends: with 3 children, 0 to 3 are accepted and 4
  // is an error.
  if (index < 0 || index > count)
    return RaiseError("cannot insert child at index %d, only %d children in this node", index, count);
  if (FlexPanel_HasMeasureFunction(node)) {
    RValue m = g_undefinedRV;
    FlexPanel_GetMeasureValue(node, &m);
    // The log is for script functions; a node can also have a measure function without a method in
    // its slot, and that one goes without a message.
    if (RValue_IsMethodOrFunction(&m)) {
      const FlexNodeContext* c = FlexPanel_Context(node);
      KV_LOG("flexpanel_node_insert_child :: removing measure function from node %s\n",
             c && c->name ? c->name : "(null)");
    }
    // The slot was copied into m, so the copy is released here whether or not it held a function.
    RValue_SetUndefined(&m);
  }
  // Yoga aborts when a child is added to a node that has a measure function, so this has to happen
  // before the insert. Clearing one that was never set does no harm.
  YGNodeSetMeasureFunc(node, nullptr);
  YGNodeInsertChild(node, child, size_t(index));
  if (CUILayoutNode* childOwner = FlexPanel_GetLayoutNode(child)) {
    // Starts at the new parent and climbs to the nearest node whose layer object reports a
    // positive element order; nodes without an object, or with an order of 0 or less, are passed
    // over. If none is found, the child keeps its order.
    for (YGNodeRef n = node; n; n = YGNodeGetOwner(n)) {
      CUILayoutNode* o = FlexPanel_GetLayoutNode(n);
      const int32_t m = o ? o->GetMaxElementOrder() : 0;
      if (m > 0) {
        const int32_t M = FlexPanel_MaxElementOrderInTree(child, childOwner->GetMaxElementOrder());
        // The shift is chosen so that the highest order in the child's tree lands one below the
        // ancestor's highest. With m = 10 and M = 4 it is 5, and 4 + 5 = 9.
        childOwner->ShiftElementOrder(m - M - 1);
        break;
      }
    }
  }
  CUILayer* layer = LayerOf(node);
  // Outside a layer the work ends here: no layout is run, and the script has to ask for one with
  // flexpanel_calculate_layout.
  if (!layer) return;
  // Has to precede the element creation below, which looks up the child's layer object again
  // because the child may have come in without one.
  FlexPanel_EnsureLayoutNodes(child);
  if (CUILayoutNode* parentOwner = FlexPanel_GetLayoutNode(node)) parentOwner->SetupMeasure();
  // Without a room layer there is nowhere to put elements, so that step is skipped while the
  // layout still runs.
  if (layer->m_pRoomLayer)
    if (CUILayoutNode* childOwner = FlexPanel_GetLayoutNode(child))
      childOwner->CreateRoomElements(layer->m_pRoomLayer, true);
  UILayer_LayoutNow(layer);
}

void F_RemoveChild(RValue&, CInstance*, CInstance*, int, Args args) {
  NODE(0);
  YGNodeRef child = NodeArg(args, 1);
  if (!child) return;
  // Only a direct child will do; a grandchild has a different owner and is refused.
  if (YGNodeGetOwner(child) != node)
    return RaiseError("flexpanel_node_remove_child() called with child which is not a direct child of root");
  // This unlinks the child but does not delete it: it stays in the node table, its handle remains
  // valid, and it can be inserted elsewhere or deleted later.
  YGNodeRemoveChild(node, child);
}

void F_RemoveAllChildren(RValue&, CInstance*, CInstance*, int, Args args) {
  NODE(0);
  // As with a single removal, the children are detached and not freed, so scripts still have to
  // delete those they no longer need.
  YGNodeRemoveAllChildren(node);
}

void F_GetNumChildren(RValue& r, CInstance*, CInstance*, int, Args args) {
  NODE(0);
  Real(r, double(YGNodeGetChildCount(node)));
}

// A string argument is looked up by name in both variants. A number is a name's slot id when Hash
// is true and a child position otherwise. A lookup that finds nothing gives undefined, not an
// error.
template <bool Hash>
void F_GetChild(RValue& r, CInstance*, CInstance*, int, Args args) {
  NODE(0);
  YGNodeRef found = nullptr;
  if (RValue_Kind(&args[1]) == VALUE_STRING) {
    // The id 0 goes with the text because 0 stands for no name set; the variant below does the
    // reverse and passes a null name with an id.
    found = FlexPanel_FindNode(node, QZGS(args, 1), 0);
  } else if (Hash) {
    found = FlexPanel_FindNode(node, nullptr, QZGI32(args, 1));
  } else {
    const int32_t index = QZGI32(args, 1);
    // The index is tested here because Yoga's child getter is not meant to be asked for a position
    // beyond the end.
    if (index >= 0 && size_t(index) < YGNodeGetChildCount(node)) found = YGNodeGetChild(node, size_t(index));
  }
  if (found) Handle(r, found);
  else RValue_SetUndefined(&r);
}

void F_GetStruct(RValue& r, CInstance*, CInstance*, int, Args args) {
  NODE(0);
  FlexPanel_NodeToStruct(node, &r);
}

void F_GetParent(RValue& r, CInstance*, CInstance*, int, Args args) {
  NODE(0);
  if (YGNodeRef owner = YGNodeGetOwner(node)) Handle(r, owner);
  else RValue_SetUndefined(&r);
}

void F_GetName(RValue& r, CInstance*, CInstance*, int, Args args) {
  NODE(0);
  const FlexNodeContext* c = FlexPanel_Context(node);
  // A node that was never named gives undefined, which scripts can tell apart from an empty name.
  if (c && c->name) RValue_SetString(&r, c->name);
  else RValue_SetUndefined(&r);
}

void F_SetName(RValue&, CInstance*, CInstance*, int, Args args) {
  NODE(0);
  FlexPanel_SetNodeName(node, QZGS(args, 1));
}

void F_GetData(RValue& r, CInstance*, CInstance*, int, Args args) {
  NODE(0);
  FlexNodeContext* c = FlexPanel_Context(node);
  // The struct is made on the first read and attached to the node, so later calls return the same
  // one, and members a script adds to it stay with the node.
  if (!c->data) {
    RValue s = g_undefinedRV;
    FlexPanel_NewStruct(&s);
    FlexPanel_SetNodeData(c, s.pObj);
  }
  RValue v{{.pObj = c->data}, 0, VALUE_OBJECT};
  // v merely wraps the pointer; the copy function fills the result so that the script gets a
  // proper reference of its own.
  COPY_RValue(&r, &v);
}

void F_SetData(RValue&, CInstance*, CInstance*, int, Args args) {
  NODE(0);
  // Anything but a struct, a null object included, is ignored without an error and the old data
  // stays.
  if (RValue_Kind(&args[1]) == VALUE_OBJECT && args[1].pObj) FlexPanel_SetNodeData(FlexPanel_Context(node), args[1].pObj);
}

void F_GetMeasure(RValue& r, CInstance*, CInstance*, int, Args args) {
  NODE(0);
  FlexPanel_GetMeasureValue(node, &r);
}

void F_SetMeasure(RValue&, CInstance*, CInstance*, int, Args args) {
  NODE(0);
  // Yoga allows measure functions on leaf nodes alone and aborts otherwise, so a node with
  // children is refused here. F_InsertChild keeps the same rule from the other side by dropping
  // the function.
  if (YGNodeGetChildCount(node) > 0 || !RValue_IsMethodOrFunction(&args[1]))
    return RaiseError("Unable to set measure function on flexpanel node");
  // The order matters. The script function is stored before the callback that looks it up is
  // installed, and Yoga accepts the dirty mark on a node only once it has a measure function.
  FlexPanel_SetMeasureValue(FlexPanel_Context(node), &args[1]);
  YGNodeSetMeasureFunc(node, FlexPanel_MeasureCallback);
  // Without this Yoga could reuse sizes cached from before the function was set.
  YGNodeMarkDirty(node);
}

void F_CalculateLayout(RValue&, CInstance*, CInstance*, int, Args args) {
  NODE(0);
  // An undefined width or height becomes Yoga's undefined, which leaves that dimension open
  // instead of fixing it to 0.
  const float w = RValue_Kind(&args[1]) == VALUE_UNDEFINED ? YGUndefined : FlexValue(QZGR(args, 1));
  const float h = RValue_Kind(&args[2]) == VALUE_UNDEFINED ? YGUndefined : FlexValue(QZGR(args, 2));
  const int32_t dir = QZGI32(args, 3);
  // A direction outside 0 to 2 falls back to inherit, so a value of 7 still gives a layout.
  YGNodeCalculateLayout(node, w, h, InRange(dir, kDirectionCount) ? YGDirection(dir) : YGDirectionInherit);
}

void F_LayoutGetPosition(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  NODE(0);
  // Positions are relative to the parent unless the script passes a second argument that is
  // neither undefined nor true.
  const bool relative = argc < 2 || RValue_Kind(&args[1]) == VALUE_UNDEFINED || QZGB(args, 1);
  // Yoga keeps the width at NaN until a node has been laid out, so this runs the layer's layout on
  // demand before results are read.
  if (std::isnan(YGNodeLayoutGetWidth(node))) UILayer_LayoutNow(LayerOf(node));
  float sx = 0, sy = 0;
  // Yoga's positions are relative to the parent, so the absolute one adds the offsets of the
  // ancestors. A node at left 5, in a parent at 20 under a root at 100, gives sx = 120 and a left
  // of 125.
  if (!relative)
    for (YGNodeRef n = YGNodeGetOwner(node); n; n = YGNodeGetOwner(n)) {
      sx += YGNodeLayoutGetLeft(n);
      sy += YGNodeLayoutGetTop(n);
    }
  FlexPanel_NewStruct(&r);
  CObjectBase* o = r.pObj;
  o->AddReal("left", YGNodeLayoutGetLeft(node) + sx, 0);
  o->AddReal("top", YGNodeLayoutGetTop(node) + sy, 0);
  o->AddReal("width", YGNodeLayoutGetWidth(node), 0);
  o->AddReal("height", YGNodeLayoutGetHeight(node), 0);
  o->AddReal("bottom", YGNodeLayoutGetBottom(node) + sy, 0);
  o->AddReal("right", YGNodeLayoutGetRight(node) + sx, 0);
  o->AddBool("hadOverflow", YGNodeLayoutGetHadOverflow(node), 0);
  o->AddInt("direction", int32_t(YGNodeLayoutGetDirection(node)), 0);
  // These are the lengths the layout arrived at, so a padding given in percent appears as a plain
  // number, unlike in the style getters, which return the value with its unit.
  o->AddReal("paddingLeft", YGNodeLayoutGetPadding(node, YGEdgeLeft), 0);
  o->AddReal("paddingRight", YGNodeLayoutGetPadding(node, YGEdgeRight), 0);
  o->AddReal("paddingTop", YGNodeLayoutGetPadding(node, YGEdgeTop), 0);
  o->AddReal("paddingBottom", YGNodeLayoutGetPadding(node, YGEdgeBottom), 0);
  o->AddReal("marginLeft", YGNodeLayoutGetMargin(node, YGEdgeLeft), 0);
  o->AddReal("marginRight", YGNodeLayoutGetMargin(node, YGEdgeRight), 0);
  o->AddReal("marginTop", YGNodeLayoutGetMargin(node, YGEdgeTop), 0);
  o->AddReal("marginBottom", YGNodeLayoutGetMargin(node, YGEdgeBottom), 0);
}

// ---- Style properties ----

enum class E { AlignContent, AlignItems, AlignSelf, JustifyContent, FlexDirection, FlexWrap, Direction, PositionType };

// P is fixed at compile time, so each property gets a function of its own with the plain routine
// signature the table needs. The result is Yoga's own enum number, which the matching setter takes
// back.
template <E P>
void F_GetEnum(RValue& r, CInstance*, CInstance*, int, Args args) {
  NODE(0);
  int32_t v = 0;
  switch (P) {
    case E::AlignContent: v = YGNodeStyleGetAlignContent(node); break;
    case E::AlignItems: v = YGNodeStyleGetAlignItems(node); break;
    case E::AlignSelf: v = YGNodeStyleGetAlignSelf(node); break;
    case E::JustifyContent: v = YGNodeStyleGetJustifyContent(node); break;
    case E::FlexDirection: v = YGNodeStyleGetFlexDirection(node); break;
    case E::FlexWrap: v = YGNodeStyleGetFlexWrap(node); break;
    case E::Direction: v = YGNodeStyleGetDirection(node); break;
    case E::PositionType: v = YGNodeStyleGetPositionType(node); break;
  }
  Real(r, v);
}

// A number outside the property's range is dropped without an error and the old style stays: flex
// wrap takes 0 to 2 and ignores 3. Setting a style does not run a layout, so positions change with
// the next one.
template <E P>
void F_SetEnum(RValue&, CInstance*, CInstance*, int, Args args) {
  NODE(0);
  const int32_t v = QZGI32(args, 1);
  switch (P) {
    case E::AlignContent: if (InRange(v, kAlignCount)) YGNodeStyleSetAlignContent(node, YGAlign(v)); break;
    case E::AlignItems: if (InRange(v, kAlignCount)) YGNodeStyleSetAlignItems(node, YGAlign(v)); break;
    case E::AlignSelf: if (InRange(v, kAlignCount)) YGNodeStyleSetAlignSelf(node, YGAlign(v)); break;
    case E::JustifyContent: if (InRange(v, kJustifyCount)) YGNodeStyleSetJustifyContent(node, YGJustify(v)); break;
    case E::FlexDirection:
      if (InRange(v, kFlexDirectionCount)) YGNodeStyleSetFlexDirection(node, YGFlexDirection(v));
      break;
    case E::FlexWrap: if (InRange(v, kWrapCount)) YGNodeStyleSetFlexWrap(node, YGWrap(v)); break;
    case E::Direction: if (InRange(v, kDirectionCount)) YGNodeStyleSetDirection(node, YGDirection(v)); break;
    case E::PositionType:
      if (InRange(v, kPositionTypeCount)) YGNodeStyleSetPositionType(node, YGPositionType(v));
      break;
  }
}

void F_GetDisplay(RValue& r, CInstance*, CInstance*, int, Args args) {
  NODE(0);
  Real(r, YGNodeStyleGetDisplay(node));
}

void F_SetDisplay(RValue&, CInstance*, CInstance*, int, Args args) {
  NODE(0);
  const int32_t v = QZGI32(args, 1);
  if (!InRange(v, kDisplayCount)) return;
  YGNodeStyleSetDisplay(node, YGDisplay(v));
  // 1 is Yoga's "none". Yoga merely leaves such a node out of the layout, so the elements of the
  // layer object have to be hidden separately; the values 0 and 2 show them.
  if (CUILayoutNode* owner = FlexPanel_GetLayoutNode(node)) owner->SetElementsVisible(v != 1);
}

enum class N { AspectRatio, Flex, FlexGrow, FlexShrink };

// Aspect ratio and flex read as NaN when they were never set, while grow and shrink give Yoga's
// defaults.
template <N P>
void F_GetNumber(RValue& r, CInstance*, CInstance*, int, Args args) {
  NODE(0);
  float v = 0;
  switch (P) {
    case N::AspectRatio: v = YGNodeStyleGetAspectRatio(node); break;
    case N::Flex: v = YGNodeStyleGetFlex(node); break;
    case N::FlexGrow: v = YGNodeStyleGetFlexGrow(node); break;
    case N::FlexShrink: v = YGNodeStyleGetFlexShrink(node); break;
  }
  Real(r, v);
}

template <N P>
void F_SetNumber(RValue&, CInstance*, CInstance*, int, Args args) {
  NODE(0);
  // NaN survives the conversion and unsets the property; a number such as 3e9 is clamped to
  // 2147483520 before Yoga sees it.
  const float v = FlexValue(QZGR(args, 1));
  switch (P) {
    case N::AspectRatio: YGNodeStyleSetAspectRatio(node, v); break;
    case N::Flex: YGNodeStyleSetFlex(node, v); break;
    case N::FlexGrow: YGNodeStyleSetFlexGrow(node, v); break;
    case N::FlexShrink: YGNodeStyleSetFlexShrink(node, v); break;
  }
}

void F_GetGap(RValue& r, CInstance*, CInstance*, int, Args args) {
  NODE(0);
  const int32_t g = QZGI32(args, 1);
  // An unknown gutter reads as NaN, the same as a gap that is not set, so a script cannot tell the
  // two apart.
  Real(r, InRange(g, kGutterCount) ? YGNodeStyleGetGap(node, YGGutter(g)) : YGUndefined);
}
void F_SetGap(RValue&, CInstance*, CInstance*, int, Args args) {
  NODE(0);
  const int32_t g = QZGI32(args, 1);
  const float v = FlexValue(QZGR(args, 2));
  if (InRange(g, kGutterCount)) YGNodeStyleSetGap(node, YGGutter(g), v);
}

// Borders have no unit in Yoga, so this pair exchanges plain numbers, where margin, padding and
// position are read as a struct of value and unit.
void F_GetBorder(RValue& r, CInstance*, CInstance*, int, Args args) {
  NODE(0);
  const int32_t e = QZGI32(args, 1);
  Real(r, InRange(e, kEdgeCount) ? YGNodeStyleGetBorder(node, YGEdge(e)) : YGUndefined);
}
void F_SetBorder(RValue&, CInstance*, CInstance*, int, Args args) {
  NODE(0);
  const int32_t e = QZGI32(args, 1);
  const float v = FlexValue(QZGR(args, 2));
  if (InRange(e, kEdgeCount)) YGNodeStyleSetBorder(node, YGEdge(e), v);
}

enum class L { Margin, Padding, Position };

// Returns the style stored for exactly this edge: a margin set on the "all" edge does not show
// when the left edge is read. An edge outside the range gives an undefined length instead of an
// error.
template <L P>
void F_GetEdgeLength(RValue& r, CInstance*, CInstance*, int, Args args) {
  NODE(0);
  const int32_t e = QZGI32(args, 1);
  YGValue v = YGValueUndefined;
  if (InRange(e, kEdgeCount)) {
    switch (P) {
      case L::Margin: v = YGNodeStyleGetMargin(node, YGEdge(e)); break;
      case L::Padding: v = YGNodeStyleGetPadding(node, YGEdge(e)); break;
      case L::Position: v = YGNodeStyleGetPosition(node, YGEdge(e)); break;
    }
  }
  FlexPanel_LengthStruct(&r, v);
}

void F_SetMargin(RValue&, CInstance*, CInstance*, int argc, Args args) {
  NODE(0);
  const int32_t e = QZGI32(args, 1);
  const float v = FlexValue(QZGR(args, 2));
  // A call without a unit means points. The unit numbers agree with Yoga's: 1 is points, 2 percent
  // and 3 auto.
  const int32_t unit = argc > 3 ? QZGI32(args, 3) : 1;
  // Margin and padding report a bad edge or unit, whereas the position, gap and border setters
  // ignore bad numbers quietly.
  if (!InRange(e, kEdgeCount)) return RaiseError("flexpanel_node_style_set_margin() - invalid edge parameter value");
  switch (unit) {
    case 1: YGNodeStyleSetMargin(node, YGEdge(e), v); break;
    case 2: YGNodeStyleSetMarginPercent(node, YGEdge(e), v); break;
    // Auto has no amount, so the value argument is read but not used.
    case 3: YGNodeStyleSetMarginAuto(node, YGEdge(e)); break;
    default: RaiseError("flexpanel_node_style_set_margin() - invalid unit parameter value");
  }
}

void F_SetPadding(RValue&, CInstance*, CInstance*, int argc, Args args) {
  NODE(0);
  const int32_t e = QZGI32(args, 1);
  const float v = FlexValue(QZGR(args, 2));
  const int32_t unit = argc > 3 ? QZGI32(args, 3) : 1;
  if (!InRange(e, kEdgeCount)) return RaiseError("flexpanel_node_style_set_padding() - invalid edge parameter value");
  // Padding knows no auto, so unit 3, valid for a margin, is an error here.
  switch (unit) {
    case 1: YGNodeStyleSetPadding(node, YGEdge(e), v); break;
    case 2: YGNodeStyleSetPaddingPercent(node, YGEdge(e), v); break;
    default: RaiseError("flexpanel_node_style_set_padding() - invalid unit parameter value");
  }
}

// The unit argument: undefined reads as 0.
int32_t UnitArg(Args args, int32_t i) { return RValue_Kind(&args[i]) == VALUE_UNDEFINED ? 0 : QZGI32(args, i); }

void F_SetPosition(RValue&, CInstance*, CInstance*, int, Args args) {
  NODE(0);
  const int32_t e = QZGI32(args, 1);
  const float v = FlexValue(QZGR(args, 2));
  const int32_t unit = UnitArg(args, 3);
  if (!InRange(e, kEdgeCount)) return;
  // Unit 0, which is also what an undefined unit gives, clears the position whatever the value is.
  // What 0 means differs by property: it changes nothing for the flex basis and sets width and
  // height to auto.
  switch (unit) {
    case 0: YGNodeStyleSetPosition(node, YGEdge(e), YGUndefined); break;
    case 1: YGNodeStyleSetPosition(node, YGEdge(e), v); break;
    case 2: YGNodeStyleSetPositionPercent(node, YGEdge(e), v); break;
    default: break;
  }
}

void F_GetFlexBasis(RValue& r, CInstance*, CInstance*, int, Args args) {
  NODE(0);
  FlexPanel_LengthStruct(&r, YGNodeStyleGetFlexBasis(node));
}
void F_SetFlexBasis(RValue&, CInstance*, CInstance*, int, Args args) {
  NODE(0);
  const float v = FlexValue(QZGR(args, 1));
  // Unit 0 falls to the default and leaves the basis alone; returning to auto takes an explicit 3.
  switch (UnitArg(args, 2)) {
    case 1: YGNodeStyleSetFlexBasis(node, v); break;
    case 2: YGNodeStyleSetFlexBasisPercent(node, v); break;
    case 3: YGNodeStyleSetFlexBasisAuto(node); break;
    default: break;
  }
}

enum class S { Width, Height, MinWidth, MaxWidth, MinHeight, MaxHeight };

template <S P>
void F_GetSize(RValue& r, CInstance*, CInstance*, int, Args args) {
  NODE(0);
  YGValue v{};
  switch (P) {
    case S::Width: v = YGNodeStyleGetWidth(node); break;
    case S::Height: v = YGNodeStyleGetHeight(node); break;
    case S::MinWidth: v = YGNodeStyleGetMinWidth(node); break;
    case S::MaxWidth: v = YGNodeStyleGetMaxWidth(node); break;
    case S::MinHeight: v = YGNodeStyleGetMinHeight(node); break;
    case S::MaxHeight: v = YGNodeStyleGetMaxHeight(node); break;
  }
  FlexPanel_LengthStruct(&r, v);
}

// Two families share this setter: width and height, which can be auto, and the four limits, which
// cannot and are cleared instead.
template <S P>
void F_SetSize(RValue&, CInstance*, CInstance*, int, Args args) {
  NODE(0);
  const float v = FlexValue(QZGR(args, 1));
  const int32_t unit = UnitArg(args, 2);
  if (P == S::Width || P == S::Height) {
    const bool w = P == S::Width;
    // Whatever is neither percent nor points ends in auto, so both unit 0 and an unknown unit such
    // as 7 reset the size.
    if (unit == 2) w ? YGNodeStyleSetWidthPercent(node, v) : YGNodeStyleSetHeightPercent(node, v);
    else if (unit == 1) w ? YGNodeStyleSetWidth(node, v) : YGNodeStyleSetHeight(node, v);
    else w ? YGNodeStyleSetWidthAuto(node) : YGNodeStyleSetHeightAuto(node);
    return;
  }
  // Unit 0 clears the value; min width keeps its unit-0 call a no-op, as the scripts know it.
  if (unit == 0 && P == S::MinWidth) return;
  // Clearing goes through the points setters with an undefined value. Setting a max height of 120
  // with unit 0 gives value = NaN and pc = false, so the limit is removed and the 120 is dropped.
  const float value = unit == 0 ? YGUndefined : v;
  // Unlike for width and height, an unknown unit changes nothing here; auto (3) is among those
  // refused.
  if (unit != 0 && unit != 1 && unit != 2) return;
  const bool pc = unit == 2;
  switch (P) {
    case S::MinWidth: pc ? YGNodeStyleSetMinWidthPercent(node, value) : YGNodeStyleSetMinWidth(node, value); break;
    case S::MaxWidth: pc ? YGNodeStyleSetMaxWidthPercent(node, value) : YGNodeStyleSetMaxWidth(node, value); break;
    case S::MinHeight: pc ? YGNodeStyleSetMinHeightPercent(node, value) : YGNodeStyleSetMinHeight(node, value); break;
    case S::MaxHeight: pc ? YGNodeStyleSetMaxHeightPercent(node, value) : YGNodeStyleSetMaxHeight(node, value); break;
    // Width and height have already returned above.
    default: break;
  }
}

// One row of the registration table. Handlers index args without checking, so argc has to cover
// the highest argument read unconditionally: F_SetPosition reads args[3] and needs 4. The rows
// with -1 belong to handlers that test argc before they read their optional arguments.
struct Entry {
  const char* name;
  TRoutine routine;
  int32_t argc;
};

// Registration order: the tree built-ins, then every getter, then every setter.
const Entry kEntries[] = {
    {"flexpanel_create_node", F_CreateNode, -1},
    {"flexpanel_delete_node", F_DeleteNode, -1},
    {"flexpanel_node_insert_child", F_InsertChild, 3},
    {"flexpanel_node_remove_child", F_RemoveChild, 2},
    {"flexpanel_node_remove_all_children", F_RemoveAllChildren, 1},
    {"flexpanel_node_get_num_children", F_GetNumChildren, 1},
    {"flexpanel_node_get_child", F_GetChild<false>, 2},
    {"flexpanel_node_get_child_hash", F_GetChild<true>, 2},
    {"flexpanel_node_get_struct", F_GetStruct, 1},
    {"flexpanel_node_get_parent", F_GetParent, 1},
    {"flexpanel_node_get_name", F_GetName, 1},
    {"flexpanel_node_set_name", F_SetName, 2},
    {"flexpanel_node_get_data", F_GetData, 1},
    {"flexpanel_node_set_data", F_SetData, 2},
    {"flexpanel_node_get_measure_function", F_GetMeasure, 1},
    {"flexpanel_node_set_measure_function", F_SetMeasure, 2},
    {"flexpanel_calculate_layout", F_CalculateLayout, 4},
    {"flexpanel_node_layout_get_position", F_LayoutGetPosition, -1},
    {"flexpanel_node_style_get_align_content", F_GetEnum<E::AlignContent>, 1},
    {"flexpanel_node_style_get_align_items", F_GetEnum<E::AlignItems>, 1},
    {"flexpanel_node_style_get_align_self", F_GetEnum<E::AlignSelf>, 1},
    {"flexpanel_node_style_get_aspect_ratio", F_GetNumber<N::AspectRatio>, 1},
    {"flexpanel_node_style_get_display", F_GetDisplay, 1},
    {"flexpanel_node_style_get_flex", F_GetNumber<N::Flex>, 1},
    {"flexpanel_node_style_get_flex_grow", F_GetNumber<N::FlexGrow>, 1},
    {"flexpanel_node_style_get_flex_shrink", F_GetNumber<N::FlexShrink>, 1},
    {"flexpanel_node_style_get_flex_basis", F_GetFlexBasis, 1},
    {"flexpanel_node_style_get_flex_direction", F_GetEnum<E::FlexDirection>, 1},
    {"flexpanel_node_style_get_flex_wrap", F_GetEnum<E::FlexWrap>, 1},
    {"flexpanel_node_style_get_gap", F_GetGap, 2},
    {"flexpanel_node_style_get_position", F_GetEdgeLength<L::Position>, 2},
    {"flexpanel_node_style_get_justify_content", F_GetEnum<E::JustifyContent>, 1},
    {"flexpanel_node_style_get_direction", F_GetEnum<E::Direction>, 1},
    {"flexpanel_node_style_get_margin", F_GetEdgeLength<L::Margin>, 2},
    {"flexpanel_node_style_get_padding", F_GetEdgeLength<L::Padding>, 2},
    {"flexpanel_node_style_get_border", F_GetBorder, 2},
    {"flexpanel_node_style_get_position_type", F_GetEnum<E::PositionType>, 1},
    {"flexpanel_node_style_get_min_width", F_GetSize<S::MinWidth>, 1},
    {"flexpanel_node_style_get_max_width", F_GetSize<S::MaxWidth>, 1},
    {"flexpanel_node_style_get_min_height", F_GetSize<S::MinHeight>, 1},
    {"flexpanel_node_style_get_max_height", F_GetSize<S::MaxHeight>, 1},
    {"flexpanel_node_style_get_width", F_GetSize<S::Width>, 1},
    {"flexpanel_node_style_get_height", F_GetSize<S::Height>, 1},
    {"flexpanel_node_style_set_align_content", F_SetEnum<E::AlignContent>, 2},
    {"flexpanel_node_style_set_align_items", F_SetEnum<E::AlignItems>, 2},
    {"flexpanel_node_style_set_align_self", F_SetEnum<E::AlignSelf>, 2},
    {"flexpanel_node_style_set_aspect_ratio", F_SetNumber<N::AspectRatio>, 2},
    {"flexpanel_node_style_set_display", F_SetDisplay, 2},
    {"flexpanel_node_style_set_flex", F_SetNumber<N::Flex>, 2},
    {"flexpanel_node_style_set_flex_grow", F_SetNumber<N::FlexGrow>, 2},
    {"flexpanel_node_style_set_flex_shrink", F_SetNumber<N::FlexShrink>, 2},
    {"flexpanel_node_style_set_flex_basis", F_SetFlexBasis, 3},
    {"flexpanel_node_style_set_flex_direction", F_SetEnum<E::FlexDirection>, 2},
    {"flexpanel_node_style_set_flex_wrap", F_SetEnum<E::FlexWrap>, 2},
    {"flexpanel_node_style_set_gap", F_SetGap, 3},
    {"flexpanel_node_style_set_position", F_SetPosition, 4},
    {"flexpanel_node_style_set_justify_content", F_SetEnum<E::JustifyContent>, 2},
    {"flexpanel_node_style_set_direction", F_SetEnum<E::Direction>, 2},
    {"flexpanel_node_style_set_margin", F_SetMargin, 3},
    {"flexpanel_node_style_set_padding", F_SetPadding, 3},
    {"flexpanel_node_style_set_border", F_SetBorder, 3},
    {"flexpanel_node_style_set_position_type", F_SetEnum<E::PositionType>, 2},
    {"flexpanel_node_style_set_min_width", F_SetSize<S::MinWidth>, 3},
    {"flexpanel_node_style_set_max_width", F_SetSize<S::MaxWidth>, 3},
    {"flexpanel_node_style_set_min_height", F_SetSize<S::MinHeight>, 3},
    {"flexpanel_node_style_set_max_height", F_SetSize<S::MaxHeight>, 3},
    {"flexpanel_node_style_set_width", F_SetSize<S::Width>, 3},
    {"flexpanel_node_style_set_height", F_SetSize<S::Height>, 3},
};
// 18 tree and layout functions, 25 getters and 25 setters. A row lost or added by accident stops
// the build; a deliberate change has to update the number.
static_assert(sizeof(kEntries) / sizeof(kEntries[0]) == 68);

}  // namespace

// Adds the functions in table order, so the order of the rows above is the order of registration.
void RegisterFunctions_FlexPanel() {
  for (const Entry& e : kEntries) Function_Add(e.name, e.routine, e.argc);
}
