// Flex nodes: the handle table, the struct form in both directions, the JSON form, the measure
// slot and deletion.
#include <functional>

#include "FlexFixture.h"
#include "ui/UILayoutNode.h"

namespace {

// Checks what lies beneath the flexpanel built-ins: the table that maps handle indices to Yoga
// nodes, and the conversion between nodes and structs or JSON text. Data given to create_node
// passes through the struct reader, which may create child nodes as it goes, and get_struct writes
// a tree back. Much of the checking concerns what remains after a failure, since members already
// read stay applied and nodes already made stay in the table. Here the table starts at 10 entries
// and grows by half, to 15, with the eleventh node.
TEST_F(Flex, NodesGrowTheTableByHalvesAndNeverReuseAnIndex) {
  std::vector<RValue> nodes;
  for (int i = 0; i < 10; ++i) nodes.push_back(NewNode());
  EXPECT_EQ(g_FlexNodeTable.capacity, 10);
  nodes.push_back(NewNode());
  EXPECT_EQ(g_FlexNodeTable.capacity, 15);
  EXPECT_EQ(RValue_Kind(&nodes[10]), VALUE_REF);
  EXPECT_EQ(ReferenceHandle_Type(nodes[10].v64), 0x8000007u);
  EXPECT_EQ(ReferenceHandle_Index(nodes[10].v64), 10);
  Call("flexpanel_delete_node", {nodes[3]});
  EXPECT_EQ(FlexPanel_NodeAt(3), nullptr);
  const RValue next = NewNode();
  // Index 3 is free after the deletion, yet the new node gets 11. An old handle to a deleted node
  // therefore cannot come to mean another node.
  EXPECT_EQ(ReferenceHandle_Index(next.v64), 11);
  RValue out = Undefined();
  // Index 12 was not handed out yet and 3 is deleted. Both give an unset value, not an empty
  // struct, so a caller can tell them from a fresh node.
  FlexPanel_GetNodeStruct(12, &out);
  EXPECT_EQ(out.kind, uint32_t(VALUE_UNSET));
  FlexPanel_GetNodeStruct(3, &out);
  EXPECT_EQ(out.kind, uint32_t(VALUE_UNSET));
}

// One member given, what it does to a fresh node.
struct StyleCase {
  const char* key;
  std::function<RValue(Flex&)> value;
  std::function<bool(YGNodeRef)> check;
};

TEST_F(Flex, StyleKeysReadTheirTextsAndNumbers) {
  // The bare numbers in the checks are Yoga's own enum values: for alignment 2 is center, 4 is
  // stretch and 8 is space-evenly. Fresh nodes align items by stretch, which is why both "initial"
  // and an unknown name are expected to give 4.
  const std::vector<StyleCase> cases = {
      {"alignItems", [](Flex& f) { return f.S("initial"); }, [](YGNodeRef n) { return YGNodeStyleGetAlignItems(n) == 4; }},
      {"alignItems", [](Flex& f) { return f.S("center"); }, [](YGNodeRef n) { return YGNodeStyleGetAlignItems(n) == 2; }},
      // An unknown name changes nothing.
      {"alignItems", [](Flex& f) { return f.S("middle"); }, [](YGNodeRef n) { return YGNodeStyleGetAlignItems(n) == 4; }},
      {"alignContent", [](Flex& f) { return f.S("space-evenly"); },
       [](YGNodeRef n) { return YGNodeStyleGetAlignContent(n) == 8; }},
      {"flexWrap", [](Flex& f) { return f.S("initial"); }, [](YGNodeRef n) { return YGNodeStyleGetFlexWrap(n) == 0; }},
      {"flexWrap", [](Flex& f) { return f.S("wrap-reverse"); }, [](YGNodeRef n) { return YGNodeStyleGetFlexWrap(n) == 2; }},
      {"justifyContent", [](Flex& f) { return f.S("space-evenly"); },
       [](YGNodeRef n) { return YGNodeStyleGetJustifyContent(n) == 5; }},
      {"flexDirection", [](Flex& f) { return f.S("row-reverse"); },
       [](YGNodeRef n) { return YGNodeStyleGetFlexDirection(n) == 3; }},
      {"direction", [](Flex& f) { return f.S("rtl"); }, [](YGNodeRef n) { return YGNodeStyleGetDirection(n) == 2; }},
      {"display", [](Flex& f) { return f.S("none"); }, [](YGNodeRef n) { return YGNodeStyleGetDisplay(n) == 1; }},
      {"position", [](Flex& f) { return f.S("absolute"); }, [](YGNodeRef n) { return YGNodeStyleGetPositionType(n) == 2; }},
      {"width", [](Flex& f) { return f.S("auto"); }, [](YGNodeRef n) { return YGNodeStyleGetWidth(n).unit == YGUnitAuto; }},
      {"width", [](Flex& f) { return f.S("25%"); },
       [](YGNodeRef n) { YGValue v = YGNodeStyleGetWidth(n); return v.unit == YGUnitPercent && v.value == 25; }},
      {"width", [](Flex& f) { return f.S("25"); },
       [](YGNodeRef n) { YGValue v = YGNodeStyleGetWidth(n); return v.unit == YGUnitPoint && v.value == 25; }},
      {"height", [](Flex&) { return Num(12); },
       [](YGNodeRef n) { YGValue v = YGNodeStyleGetHeight(n); return v.unit == YGUnitPoint && v.value == 12; }},
      // No auto form: "auto" parses as the number 0.
      {"minWidth", [](Flex& f) { return f.S("auto"); },
       [](YGNodeRef n) { YGValue v = YGNodeStyleGetMinWidth(n); return v.unit == YGUnitPoint && v.value == 0; }},
      {"marginLeft", [](Flex& f) { return f.S("10%"); },
       [](YGNodeRef n) { YGValue v = YGNodeStyleGetMargin(n, YGEdgeLeft); return v.unit == YGUnitPercent && v.value == 10; }},
      {"marginLeft", [](Flex& f) { return f.S("auto"); },
       [](YGNodeRef n) { YGValue v = YGNodeStyleGetMargin(n, YGEdgeLeft); return v.unit == YGUnitPoint && v.value == 0; }},
      {"marginInline", [](Flex&) { return Num(5); },
       [](YGNodeRef n) {
         // The inline margin is stored as left and right, not as Yoga's start and end edges, so it
         // does not turn with the text direction. The two undefined checks hold that down.
         return YGNodeStyleGetMargin(n, YGEdgeLeft).value == 5 && YGNodeStyleGetMargin(n, YGEdgeRight).value == 5 &&
                YGNodeStyleGetMargin(n, YGEdgeStart).unit == YGUnitUndefined &&
                YGNodeStyleGetMargin(n, YGEdgeEnd).unit == YGUnitUndefined;
       }},
      {"rowGap", [](Flex&) { return Num(7); }, [](YGNodeRef n) { return YGNodeStyleGetGap(n, YGGutterRow) == 7; }},
      {"borderWidth", [](Flex&) { return Num(2); }, [](YGNodeRef n) { return YGNodeStyleGetBorder(n, YGEdgeAll) == 2; }},
      {"paddingVertical", [](Flex&) { return Num(3); },
       [](YGNodeRef n) { return YGNodeStyleGetPadding(n, YGEdgeVertical).value == 3; }},
      {"flexBasis", [](Flex& f) { return f.S("auto"); },
       [](YGNodeRef n) { return YGNodeStyleGetFlexBasis(n).unit == YGUnitAuto; }},
      {"flexGrow", [](Flex& f) { return f.S("2"); }, [](YGNodeRef n) { return YGNodeStyleGetFlexGrow(n) == 2; }},
  };
  for (const StyleCase& c : cases) {
    // Each case gets its own node, so a setting from one cannot satisfy the check of the next.
    const RValue node = NewNode();
    const RValue s = StructOf({{c.key, c.value(*this)}});
    // True is expected even for a value name that is not known, such as "middle". Only an unknown
    // key makes the conversion report failure.
    EXPECT_TRUE(FlexPanel_StructToNode(NodeOf(node), &s)) << c.key;
    EXPECT_TRUE(c.check(NodeOf(node))) << c.key << " = " << Text(s);
  }
}

TEST_F(Flex, ANumberOrAnEmptyStructChangesNothing) {
  const RValue node = NewNode();
  const RValue n = Num(3), empty = Keep(NewStruct());
  // A plain number is accepted as data with nothing in it: the result is true and no style is
  // touched.
  EXPECT_TRUE(FlexPanel_StructToNode(NodeOf(node), &n));
  EXPECT_TRUE(FlexPanel_StructToNode(NodeOf(node), &empty));
  RValue out = Keep(Undefined());
  FlexPanel_NodeToStruct(NodeOf(node), &out);
  // Writing the node back is the proof that nothing changed, because only styles that differ from
  // the defaults appear in the struct.
  EXPECT_TRUE(Names(out.pObj).empty());
}

TEST_F(Flex, AFreshNodeWritesAnEmptyStructAndDefaultsAreNeverWritten) {
  const RValue node = NewNode();
  const RValue s = Call("flexpanel_node_get_struct", {node});
  ASSERT_EQ(RValue_Kind(&s), VALUE_OBJECT);
  EXPECT_TRUE(Names(s.pObj).empty());
  YGNodeRef n = NodeOf(node);
  // The defaults set explicitly are still not written.
  YGNodeStyleSetAlignContent(n, YGAlignFlexStart);
  YGNodeStyleSetAlignItems(n, YGAlignStretch);
  YGNodeStyleSetPositionType(n, YGPositionTypeRelative);
  YGNodeStyleSetFlexDirection(n, YGFlexDirectionColumn);
  // The writer compares values with the defaults and does not track whether a style was set, so a
  // default given on purpose is lost in a round trip.
  EXPECT_TRUE(Names(Call("flexpanel_node_get_struct", {node}).pObj).empty());
}

TEST_F(Flex, TheStructFormWritesInItsOrderWithLengthTexts) {
  const RValue node = NewNode();
  YGNodeRef n = NodeOf(node);
  FlexPanel_SetNodeName(n, "panel");
  YGNodeStyleSetAlignItems(n, YGAlignBaseline);
  YGNodeStyleSetFlexGrow(n, 1);
  YGNodeStyleSetFlexDirection(n, YGFlexDirectionRow);
  YGNodeStyleSetMargin(n, YGEdgeTop, 4);
  YGNodeStyleSetMargin(n, YGEdgeLeft, 2);
  // The all-edges offset is written as "position" and the position type as "positionType". On
  // reading, "position" also accepts a text such as "absolute" and then sets the type.
  YGNodeStyleSetPosition(n, YGEdgeAll, 3);
  YGNodeStyleSetPositionType(n, YGPositionTypeAbsolute);
  YGNodeStyleSetWidthPercent(n, 12.5f);
  YGNodeStyleSetHeightPercent(n, 50);
  const RValue s = Call("flexpanel_node_get_struct", {node});
  // One member for each of the ten settings above: the name, two margins, the offset, width,
  // height and four other styles. A default that slipped in would raise the count.
  EXPECT_EQ(Names(s.pObj).size(), 10u);
  EXPECT_EQ(MemberText(s.pObj, "name"), "panel");
  EXPECT_EQ(RValue_Kind(Member(s.pObj, "alignItems")), VALUE_STRING);
  // The member is there and has the string kind, but its text pointer is null. Code that reads
  // these members has to allow for that.
  EXPECT_EQ(RValue_GetString(Member(s.pObj, "alignItems")), nullptr);  // baseline has no name
  EXPECT_EQ(MemberText(s.pObj, "flexDirection"), "row");
  EXPECT_EQ(MemberText(s.pObj, "marginTop"), "4");
  EXPECT_EQ(MemberText(s.pObj, "position"), "3");
  EXPECT_EQ(MemberText(s.pObj, "positionType"), "absolute");
  // A fraction goes through the engine's text form of the number.
  EXPECT_EQ(MemberText(s.pObj, "width"), Text(Num(12.5)) + "%");
  EXPECT_EQ(MemberText(s.pObj, "height"), "50%");
}

TEST_F(Flex, AnUnknownKeyIsLoggedTheRestAppliedAndThenRaised) {
  LogCapture log;
  const RValue node = NewNode();
  const RValue s = StructOf({{"colour", Num(1)}, {"width", Num(10)}});
  // The unknown key comes before the width, so the width being applied shows that reading goes on
  // after the failure.
  EXPECT_FALSE(FlexPanel_StructToNode(NodeOf(node), &s));
  EXPECT_EQ(YGNodeStyleGetWidth(NodeOf(node)).value, 10);
  EXPECT_NE(log.Text().find("unknown flexpanel style key colour\n"), std::string::npos);
  // The two entry points differ in how they report it: StructToNode logs and returns false, while
  // ApplyData raises an error with the same text.
  EXPECT_EQ(Raised([&] { FlexPanel_ApplyData(NodeOf(node), &s); }), "unknown flexpanel style key colour");
}

TEST_F(Flex, AChildWithAnUnknownKeyFailsTheWholeConversion) {
  const RValue node = NewNode();
  const RValue bad = StructOf({{"hadOverflow", Num(1)}});
  const RValue clean = StructOf({{"width", Num(4)}});
  // The faulty child comes first on purpose. The second must still be made and styled, and the
  // overall result must still be false.
  const RValue s = StructOf({{"nodes", ArrayOf({bad, clean})}});
  EXPECT_FALSE(FlexPanel_StructToNode(NodeOf(node), &s));
  EXPECT_EQ(YGNodeGetChildCount(NodeOf(node)), 2u);
  EXPECT_EQ(YGNodeStyleGetWidth(YGNodeGetChild(NodeOf(node), 1)).value, 4);
}

TEST_F(Flex, BadDataNodesAndJsonRaiseTheirMessages) {
  const RValue node = NewNode();
  EXPECT_EQ(Raised([&] {
              const RValue s = StructOf({{"data", Num(1)}});
              FlexPanel_ApplyData(NodeOf(node), &s);
            }),
            "flexpanel data must be a struct");
  EXPECT_EQ(Raised([&] {
              const RValue s = StructOf({{"nodes", Num(1)}});
              FlexPanel_ApplyData(NodeOf(node), &s);
            }),
            "'nodes' property in flexpanel data must be an array");
  EXPECT_EQ(Raised([&] {
              const RValue s = StructOf({{"layerElements", Num(1)}});
              FlexPanel_ApplyData(NodeOf(node), &s);
            }),
            "'layerElements' property in flexpanel data must be an array");
  // nextIndex is the index the next node will get, so it identifies the node that create_node
  // makes before it fails and gives no handle for.
  const uint32_t before = g_FlexNodeTable.nextIndex;
  const std::string message = ErrorFrom("flexpanel_create_node", {S("{width: ")});
  // Finding the prefix at position 0 checks only how the message begins; the rest is the parser's
  // own wording.
  EXPECT_EQ(message.rfind("json parsing error - ", 0), 0u) << message;
  // The node was made before the text was read.
  EXPECT_EQ(g_FlexNodeTable.nextIndex, before + 1);
  EXPECT_NE(FlexPanel_NodeAt(before), nullptr);
}

TEST_F(Flex, AStructHoldingItselfAsAChildIsRefused) {
  const RValue s = StructOf({{"width", Num(5)}});
  const RValue nodes = ArrayOf({s});
  // The struct becomes its own child through the array, so reading it without a check would create
  // nodes without end.
  SetMember(s.pObj, "nodes", nodes);
  const uint32_t before = g_FlexNodeTable.nextIndex;
  // The error comes when the child turns out to be the struct that is already being read, which is
  // after its node was made.
  EXPECT_EQ(ErrorFrom("flexpanel_create_node", {s}), "flexpanel data holds a node inside itself");
  // The node and its one child were made; nothing below.
  EXPECT_EQ(g_FlexNodeTable.nextIndex, before + 2);
}

TEST_F(Flex, JsonTextBuildsATree) {
  const RValue node = NewNode({S(R"({"name": "root", "flexDirection": "row", "nodes": [{"name": "a", "width": "30%"}]})")});
  YGNodeRef n = NodeOf(node);
  // This has to stop the test on failure, because the lines below use child 0.
  ASSERT_EQ(YGNodeGetChildCount(n), 1u);
  EXPECT_EQ(YGNodeStyleGetFlexDirection(n), YGFlexDirectionRow);
  EXPECT_EQ(FlexPanel_Context(YGNodeGetChild(n, 0))->name, std::string("a"));
  EXPECT_EQ(YGNodeStyleGetWidth(YGNodeGetChild(n, 0)).unit, YGUnitPercent);
  // flexpanel_create_node(undefined) ignores its argument.
  EXPECT_EQ(YGNodeGetChildCount(NodeOf(NewNode({Undefined()}))), 0u);
}

TEST_F(Flex, RecursiveDeletionFreesTheSubtreeAndPlainDeletionDetachesIt) {
  const RValue node = NewNode({S(R"({"nodes": [{"nodes": [{}]}, {}]})")});
  YGNodeRef n = NodeOf(node);
  YGNodeRef child = YGNodeGetChild(n, 0);
  // Both indices are read before the deletion, since the child pointer must not be used
  // afterwards. The handle for the call is then rebuilt from the index.
  const uint32_t childIndex = FlexPanel_GetNodeIndex(child);
  const uint32_t grandIndex = FlexPanel_GetNodeIndex(YGNodeGetChild(child, 0));
  // With false only this node goes. Its own child stays in the table without an owner, and whoever
  // holds that handle has to delete it.
  Call("flexpanel_delete_node", {Ref(REFID_FLEXPANEL, int32_t(childIndex)), B(false)});
  EXPECT_EQ(FlexPanel_NodeAt(childIndex), nullptr);
  ASSERT_NE(FlexPanel_NodeAt(grandIndex), nullptr);
  EXPECT_EQ(YGNodeGetOwner(FlexPanel_NodeAt(grandIndex)), nullptr);
  EXPECT_EQ(YGNodeGetChildCount(n), 1u);
  // The first child is gone, so position 0 is now the second one from the JSON text. It serves as
  // the witness that deleting the root with true reaches its children.
  const uint32_t last = FlexPanel_GetNodeIndex(YGNodeGetChild(n, 0));
  Call("flexpanel_delete_node", {node, B(true)});
  EXPECT_EQ(FlexPanel_NodeAt(last), nullptr);
  // Deleting twice has its own message, unlike the invalid reference error that other built-ins
  // raise for a deleted node.
  EXPECT_EQ(ErrorFrom("flexpanel_delete_node", {node}), "Flexpanel node has already been deleted");
}

TEST_F(Flex, LayerElementsMakeANodeObjectWrittenBack) {
  // An empty layerElements array is enough to give the node a layout object, and clipContent ends
  // up on that object.
  const RValue s = StructOf({{"clipContent", B(true)}, {"layerElements", ArrayOf({})}});
  const RValue node = NewNode({s});
  CUILayoutNode* owner = FlexPanel_GetLayoutNode(NodeOf(node));
  ASSERT_NE(owner, nullptr);
  EXPECT_FALSE(owner->IsLayerRoot());
  EXPECT_TRUE(owner->GetClipContent());
  // Both members must come back out of the layout object, with the array present even though it
  // holds no elements.
  const RValue back = Call("flexpanel_node_get_struct", {node});
  EXPECT_EQ(MemberText(back.pObj, "clipContent"), "1");
  EXPECT_EQ(RValue_Kind(Member(back.pObj, "layerElements")), VALUE_ARRAY);
}

}  // namespace
