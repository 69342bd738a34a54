// The flexpanel_* built-ins: their table, the tree edits, the style setters and getters with
// their edge cases, and layout results.
#include <cstring>

#include "FlexFixture.h"

namespace {

// Calls the flexpanel built-ins by name, as a script would, and checks both their results and the
// state of the Yoga node behind each handle. The tests go from the table of names and argument
// counts through layout, tree edits, lookup and node data to the style setters. A recurring
// question is how a bad argument is met: some built-ins raise an error, others leave the node as
// it was. Taking the value by const reference lets this helper accept the temporary that Call
// returns.
uint32_t KindOf(const RValue& v) { return RValue_Kind(&v); }

// The table order is part of what is checked: 18 general built-ins, then 25 style getters, then 25
// setters in the same property order, 68 in all. A new property has to go into both style runs at
// the same place, and the numbers here have to follow.
TEST_F(Flex, SixtyEightBuiltinsRegisterFirstInTheMiscGroupInOrder) {
  const char* const expected[] = {
      "flexpanel_create_node", "flexpanel_delete_node", "flexpanel_node_insert_child", "flexpanel_node_remove_child",
      "flexpanel_node_remove_all_children", "flexpanel_node_get_num_children", "flexpanel_node_get_child",
      "flexpanel_node_get_child_hash", "flexpanel_node_get_struct", "flexpanel_node_get_parent",
      "flexpanel_node_get_name", "flexpanel_node_set_name", "flexpanel_node_get_data", "flexpanel_node_set_data",
      "flexpanel_node_get_measure_function", "flexpanel_node_set_measure_function", "flexpanel_calculate_layout",
      "flexpanel_node_layout_get_position"};
  const char* const props[] = {"align_content", "align_items", "align_self", "aspect_ratio", "display", "flex",
                               "flex_grow", "flex_shrink", "flex_basis", "flex_direction", "flex_wrap", "gap",
                               "position", "justify_content", "direction", "margin", "padding", "border",
                               "position_type", "min_width", "max_width", "min_height", "max_height", "width",
                               "height"};
  // Searches for the start of the block instead of fixing its position, so groups registered
  // earlier may grow without breaking the test.
  int32_t first = -1;
  for (int32_t i = 0; i < g_BuiltinFunctionCount; ++i)
    if (std::strcmp(g_pBuiltinFunctions[i].name, "flexpanel_create_node") == 0) first = i;
  ASSERT_GE(first, 0);
  // Registered before every other misc built-in: right after the groups the fixture adds first.
  ASSERT_GT(first, 0);
  // The entry just before the block must belong to another group; otherwise the block would start
  // earlier than create_node.
  EXPECT_EQ(std::strncmp(g_pBuiltinFunctions[first - 1].name, "flexpanel", 9) != 0, true);
  std::vector<std::string> names;
  for (const char* n : expected) names.push_back(n);
  for (const char* p : props) names.push_back(std::string("flexpanel_node_style_get_") + p);
  for (const char* p : props) names.push_back(std::string("flexpanel_node_style_set_") + p);
  ASSERT_EQ(names.size(), 68u);
  ASSERT_LE(first + 68, g_BuiltinFunctionCount);
  for (size_t k = 0; k < names.size(); ++k) EXPECT_EQ(g_pBuiltinFunctions[first + int32_t(k)].name, names[k]) << k;
  EXPECT_STRNE(g_pBuiltinFunctions[first + 68].name, "flexpanel_node_style_set_height");
  // Looks only inside the block of 68. The fallback is -99 because -1 is a real count in this
  // table, so an absent name cannot pass as one of those entries.
  auto count = [&](const std::string& name) {
    for (int32_t i = first; i < first + 68; ++i)
      if (name == g_pBuiltinFunctions[i].name) return g_pBuiltinFunctions[i].argCount;
    return -99;
  };
  // The entries with -1 are called with differing numbers of arguments in these tests, such as
  // layout_get_position with and without its second one. A getter that needs an edge or gutter
  // takes 2, a plain one 1.
  const std::vector<std::pair<const char*, int32_t>> counts = {
      {"flexpanel_create_node", -1}, {"flexpanel_delete_node", -1}, {"flexpanel_node_insert_child", 3},
      {"flexpanel_node_remove_child", 2}, {"flexpanel_calculate_layout", 4},
      {"flexpanel_node_layout_get_position", -1}, {"flexpanel_node_style_get_width", 1},
      {"flexpanel_node_style_get_gap", 2}, {"flexpanel_node_style_get_margin", 2},
      {"flexpanel_node_style_get_position", 2}, {"flexpanel_node_style_set_display", 2},
      {"flexpanel_node_style_set_flex_basis", 3}, {"flexpanel_node_style_set_gap", 3},
      {"flexpanel_node_style_set_min_width", 3}, {"flexpanel_node_style_set_height", 3},
      {"flexpanel_node_style_set_position", 4}, {"flexpanel_node_style_set_border", 3}};
  for (auto& [name, n] : counts) EXPECT_EQ(count(name), n) << name;
}

TEST_F(Flex, ARowLaysItsChildrenOutAsYogaDoes) {
  const RValue root = NewNode({S(R"({"flexDirection": "row", "width": 300, "height": 100, "padding": 5, "gap": 10,
                                  "nodes": [{"flexGrow": 1}, {"width": 50, "height": 20}]})")});
  // Undefined width and height leave the size to the root's own 300 by 100. The last argument is
  // the direction, 1 for left to right, which the children report as well.
  Call("flexpanel_calculate_layout", {root, Undefined(), Undefined(), Num(1)});
  const RValue a = Call("flexpanel_node_get_child", {root, Num(0)});
  const RValue b = Call("flexpanel_node_get_child", {root, Num(1)});
  const RValue pa = Call("flexpanel_node_layout_get_position", {a});
  const RValue pb = Call("flexpanel_node_layout_get_position", {b});
  // The growing child gets what is left of the row: 300 less 5 padding on both sides, the gap of
  // 10 and the fixed 50 makes 230. The second child then starts at 5 + 230 + 10 = 245.
  EXPECT_EQ(MemberText(pa.pObj, "left"), "5");
  EXPECT_EQ(MemberText(pa.pObj, "width"), "230");
  EXPECT_EQ(MemberText(pb.pObj, "left"), "245");
  EXPECT_EQ(MemberText(pb.pObj, "width"), "50");
  // Padding is reported for the node itself; the 5 belongs to the root and does not show on its
  // child.
  EXPECT_EQ(MemberText(pa.pObj, "paddingLeft"), "0");
  EXPECT_EQ(MemberText(pa.pObj, "direction"), "1");
}

TEST_F(Flex, AbsolutePositionsAddTheAncestorsOffsets) {
  const RValue root = NewNode({S(R"({"width": 200, "height": 200, "padding": 10,
      "nodes": [{"margin": 7, "width": 100, "height": 100, "nodes": [{"left": 3, "top": 4, "width": 10, "height": 10}]}]})")});
  Call("flexpanel_calculate_layout", {root, Num(200), Num(200), Num(0)});
  const RValue child = Call("flexpanel_node_get_child", {root, Num(0)});
  const RValue grand = Call("flexpanel_node_get_child", {child, Num(0)});
  const RValue rel = Call("flexpanel_node_layout_get_position", {grand});
  // The optional second argument chooses the frame of reference. Left out, the position is
  // relative to the parent; false adds up the offsets of the ancestors.
  const RValue abs = Call("flexpanel_node_layout_get_position", {grand, B(false)});
  EXPECT_EQ(MemberText(rel.pObj, "left"), "3");
  // The middle node sits at 17, the root's padding of 10 plus its own margin of 7, and the root is
  // at 0. The top works the same way: 4 + 17 = 21.
  EXPECT_EQ(MemberText(abs.pObj, "left"), "20");  // 3 + 17 + 0
  EXPECT_EQ(MemberText(abs.pObj, "top"), "21");
  // Right and bottom are Yoga's computed values plus the ancestors' left and top sums.
  YGNodeRef g = NodeOf(grand);
  EXPECT_EQ(RValue_ToReal(Member(abs.pObj, "right")), YGNodeLayoutGetRight(g) + 17);
  EXPECT_EQ(RValue_ToReal(Member(abs.pObj, "bottom")), YGNodeLayoutGetBottom(g) + 17);
}

TEST_F(Flex, InsertChildChecksItsIndexAndOwner) {
  const RValue parent = NewNode(), a = NewNode(), b = NewNode(), c = NewNode();
  // An index may equal the child count, which appends, but may not exceed it. With no children
  // only 0 is valid, so 1 is refused.
  EXPECT_EQ(ErrorFrom("flexpanel_node_insert_child", {parent, a, Num(1)}),
            "cannot insert child at index 1, only 0 children in this node");
  Call("flexpanel_node_insert_child", {parent, a, Num(0)});
  Call("flexpanel_node_insert_child", {parent, b, Num(1)});  // the count appends
  EXPECT_EQ(CallReal("flexpanel_node_get_num_children", {parent}), 2);
  EXPECT_EQ(ErrorFrom("flexpanel_node_insert_child", {parent, c, Num(3)}),
            "cannot insert child at index 3, only 2 children in this node");
  // A child has to be removed from its old parent first; inserting does not move it. The refused
  // call leaves the new parent's child count at 0.
  EXPECT_EQ(ErrorFrom("flexpanel_node_insert_child", {c, a, Num(0)}),
            "cannot insert child that is already added to another flexpanel node");
  EXPECT_EQ(YGNodeGetChildCount(NodeOf(c)), 0u);
  // A node never goes inside itself or its own subtree.
  EXPECT_EQ(ErrorFrom("flexpanel_node_insert_child", {a, parent, Num(0)}),
            "cannot insert child into itself or its own subtree");
  EXPECT_EQ(ErrorFrom("flexpanel_node_insert_child", {c, c, Num(0)}),
            "cannot insert child into itself or its own subtree");
  // Removal looks at direct children only, and a still belongs to the first parent here.
  EXPECT_EQ(ErrorFrom("flexpanel_node_remove_child", {c, a}),
            "flexpanel_node_remove_child() called with child which is not a direct child of root");
  Call("flexpanel_node_remove_child", {parent, a});
  EXPECT_EQ(CallReal("flexpanel_node_get_num_children", {parent}), 1);
  EXPECT_EQ(KindOf(Call("flexpanel_node_get_parent", {a})), VALUE_UNDEFINED);
  // Handles are compared by their index, which is what leads to the node. The remaining child
  // still reports its parent after its sibling was removed.
  EXPECT_EQ(ReferenceHandle_Index(Call("flexpanel_node_get_parent", {b}).v64), ReferenceHandle_Index(parent.v64));
}

TEST_F(Flex, GetChildFindsByIndexNameAndHash) {
  const RValue root = NewNode({S(R"({"name": "top", "nodes": [{"name": "x"}, {"nodes": [{"name": "deep"}]}]})")});
  // A text argument searches by name and starts with the node itself, so the root can be its own
  // result. The search goes below the direct children too, as "deep" shows, while a number picks a
  // direct child by position.
  EXPECT_EQ(ReferenceHandle_Index(Call("flexpanel_node_get_child", {root, S("top")}).v64), ReferenceHandle_Index(root.v64));
  const RValue deep = Call("flexpanel_node_get_child", {root, S("deep")});
  ASSERT_EQ(RValue_Kind(&deep), VALUE_REF);
  EXPECT_EQ(CallText("flexpanel_node_get_name", {deep}), "deep");
  EXPECT_EQ(KindOf(Call("flexpanel_node_get_child", {root, Num(5)})), VALUE_UNDEFINED);
  EXPECT_EQ(KindOf(Call("flexpanel_node_get_child", {root, S("none")})), VALUE_UNDEFINED);
  // The hash of a name is the number that Code_Variable_Find gives for it, so the lookup has to
  // use the same function as the caller.
  const RValue byHash = Call("flexpanel_node_get_child_hash", {root, Num(Code_Variable_Find("x"))});
  EXPECT_EQ(CallText("flexpanel_node_get_name", {byHash}), "x");
  // A node that was never named answers undefined, not an empty text.
  EXPECT_EQ(KindOf(Call("flexpanel_node_get_name", {NewNode()})), VALUE_UNDEFINED);
}

TEST_F(Flex, DataIsMadeOnFirstReadAndKept) {
  const RValue node = NewNode();
  const RValue d = Call("flexpanel_node_get_data", {node});
  ASSERT_EQ(RValue_Kind(&d), VALUE_OBJECT);
  // Comparing the object pointers proves that the second read returns the same struct, not an
  // equal new one. Members a script stores there would otherwise be lost.
  EXPECT_EQ(Call("flexpanel_node_get_data", {node}).pObj, d.pObj);
  const RValue mine = Keep(NewStruct());
  Call("flexpanel_node_set_data", {node, mine});
  EXPECT_EQ(Call("flexpanel_node_get_data", {node}).pObj, mine.pObj);
  // The setter drops a value that is not a struct without an error and keeps the old one. The
  // "data" member of the struct form is stricter and raises.
  Call("flexpanel_node_set_data", {node, Num(3)});  // ignored
  EXPECT_EQ(Call("flexpanel_node_get_data", {node}).pObj, mine.pObj);
}

TEST_F(Flex, MarginAndPaddingCheckEdgeAndUnit) {
  const RValue node = NewNode();
  // Yoga's edges run from 0 (left) to 8 (all), so 9 is the first number past the end.
  EXPECT_EQ(ErrorFrom("flexpanel_node_style_set_margin", {node, Num(9), Num(1)}),
            "flexpanel_node_style_set_margin() - invalid edge parameter value");
  // Margin takes units up to 3, which is auto. Padding has no auto form, so 3 is already refused
  // there.
  EXPECT_EQ(ErrorFrom("flexpanel_node_style_set_margin", {node, Num(0), Num(5), Num(4)}),
            "flexpanel_node_style_set_margin() - invalid unit parameter value");
  EXPECT_EQ(ErrorFrom("flexpanel_node_style_set_padding", {node, Num(-1), Num(1)}),
            "flexpanel_node_style_set_padding() - invalid edge parameter value");
  EXPECT_EQ(ErrorFrom("flexpanel_node_style_set_padding", {node, Num(0), Num(5), Num(3)}),
            "flexpanel_node_style_set_padding() - invalid unit parameter value");
  Call("flexpanel_node_style_set_margin", {node, Num(0), Num(5), Num(3)});
  EXPECT_EQ(YGNodeStyleGetMargin(NodeOf(node), YGEdgeLeft).unit, YGUnitAuto);
  // Without a unit argument the value counts as points, which reads back as unit 1.
  Call("flexpanel_node_style_set_padding", {node, Num(2), Num(6)});
  const RValue p = Call("flexpanel_node_style_get_padding", {node, Num(2)});
  EXPECT_EQ(MemberText(p.pObj, "value"), "6");
  EXPECT_EQ(MemberText(p.pObj, "unit"), "1");
}

TEST_F(Flex, SizeSettersFollowTheirUnits) {
  const RValue node = NewNode();
  YGNodeRef n = NodeOf(node);
  // Unit 0 makes a width automatic, and the 10 passed with it has no effect.
  Call("flexpanel_node_style_set_width", {node, Num(10), Num(0)});
  EXPECT_EQ(YGNodeStyleGetWidth(n).unit, YGUnitAuto);
  Call("flexpanel_node_style_set_width", {node, Num(10), Num(2)});
  EXPECT_EQ(YGNodeStyleGetWidth(n).unit, YGUnitPercent);
  // The first call sets a real value so that the second has something to clear: for min height,
  // unit 0 returns the style to undefined. The min width calls below use the same pattern with the
  // opposite result.
  Call("flexpanel_node_style_set_min_height", {node, Num(10), Num(1)});
  Call("flexpanel_node_style_set_min_height", {node, Num(10), Num(0)});
  EXPECT_EQ(YGNodeStyleGetMinHeight(n).unit, YGUnitUndefined);
  // min width's unit 0 stays a no-op.
  Call("flexpanel_node_style_set_min_width", {node, Num(10), Num(1)});
  Call("flexpanel_node_style_set_min_width", {node, Num(20), Num(0)});
  EXPECT_EQ(YGNodeStyleGetMinWidth(n).value, 10);
  Call("flexpanel_node_style_set_max_width", {node, Num(20), Num(7)});  // unknown unit: nothing
  EXPECT_EQ(YGNodeStyleGetMaxWidth(n).unit, YGUnitUndefined);
  // The order is edge, value, unit, so this sets the top to 8 points. An undefined unit then
  // clears that edge again.
  Call("flexpanel_node_style_set_position", {node, Num(1), Num(8), Num(1)});
  Call("flexpanel_node_style_set_position", {node, Num(1), Num(8), Undefined()});
  EXPECT_EQ(YGNodeStyleGetPosition(n, YGEdgeTop).unit, YGUnitUndefined);
  Call("flexpanel_node_style_set_flex_basis", {node, Num(30), Num(2)});
  const RValue fb = Call("flexpanel_node_style_get_flex_basis", {node});
  EXPECT_EQ(MemberText(fb.pObj, "unit"), "2");
  // Beyond the int32 range Yoga cannot take a value: it is clamped, in the struct form too.
  Call("flexpanel_node_style_set_height", {node, Num(1e40), Num(1)});
  // 2147483520 is 2^31 - 128, the largest float below 2^31, because floats of that size are 128
  // apart. Clamping to 2147483647 itself would round up to 2^31 and leave the range.
  EXPECT_EQ(YGNodeStyleGetHeight(n).value, 2147483520.0f);
  const RValue huge = StructOf({{"marginInline", S("2222222222222222222222222222222235%")}});
  EXPECT_TRUE(FlexPanel_StructToNode(n, &huge));
  EXPECT_EQ(YGNodeStyleGetMargin(n, YGEdgeLeft).value, 2147483520.0f);
  // An unset length is still returned as a struct, with NaN as its value and 0 as its unit, so a
  // script can read both members without testing first.
  const RValue unset = Call("flexpanel_node_style_get_max_height", {node});
  EXPECT_EQ(MemberText(unset.pObj, "value"), "NaN");
  EXPECT_EQ(MemberText(unset.pObj, "unit"), "0");
}

TEST_F(Flex, NumbersOutsideYogasTablesChangeNothingAndReadAsUnset) {
  const RValue node = NewNode();
  YGNodeRef n = NodeOf(node);
  // A valid value goes in first, so the 9 after it shows that the old setting stays and is not
  // reset to the default.
  Call("flexpanel_node_style_set_align_items", {node, Num(2)});
  Call("flexpanel_node_style_set_align_items", {node, Num(9)});
  // Justify values run from 0 to 5, so 6 is one too many. Nothing was set before, so the default
  // must remain.
  Call("flexpanel_node_style_set_justify_content", {node, Num(6)});
  Call("flexpanel_node_style_set_flex_direction", {node, Num(-1)});
  Call("flexpanel_node_style_set_border", {node, Num(9), Num(3)});
  Call("flexpanel_node_style_set_gap", {node, Num(3), Num(3)});
  Call("flexpanel_node_style_set_position", {node, Num(12), Num(3), Num(1)});
  EXPECT_EQ(YGNodeStyleGetAlignItems(n), YGAlignCenter);
  EXPECT_EQ(YGNodeStyleGetJustifyContent(n), YGJustifyFlexStart);
  EXPECT_EQ(YGNodeStyleGetFlexDirection(n), YGFlexDirectionColumn);
  // Border and gap getters return a plain number and answer NaN for an edge or gutter outside the
  // table. The margin getter returns its struct form of unset instead, although the margin setter
  // raises for a bad edge.
  EXPECT_TRUE(std::isnan(CallReal("flexpanel_node_style_get_border", {node, Num(9)})));
  EXPECT_TRUE(std::isnan(CallReal("flexpanel_node_style_get_gap", {node, Num(5)})));
  const RValue m = Call("flexpanel_node_style_get_margin", {node, Num(40)});
  EXPECT_EQ(MemberText(m.pObj, "unit"), "0");
  EXPECT_EQ(MemberText(m.pObj, "value"), "NaN");
  EXPECT_EQ(CallReal("flexpanel_node_style_get_align_items", {node}), 2);
}

TEST_F(Flex, TheHandleReaderRefusesDeletedNodesAndOtherKinds) {
  const RValue node = NewNode();
  Call("flexpanel_delete_node", {node});
  // This is the first node of the test, so its index is 0. The maximum stays at 1 after the
  // deletion because indices are not handed out again. The test relies on the fixture emptying the
  // node table after each test.
  EXPECT_EQ(ErrorFrom("flexpanel_node_get_num_children", {node}),
            "flexpanel_node_get_num_children argument 1 invalid reference to (flexpanel) - requested 0 max is 1");
  EXPECT_EQ(ErrorFrom("flexpanel_node_get_num_children", {Num(7)}),
            "flexpanel_node_get_num_children argument 1 invalid reference to (flexpanel) - requested 7 max is 1");
}

TEST_F(Flex, AMeasureFunctionNeedsALeafAndACallable) {
  // Yoga does not allow a measure function on a node with children, so the parent has to be
  // refused before Yoga is asked. A value that cannot be called gets the same message.
  const RValue parent = NewNode({S(R"({"nodes": [{}]})")});
  EXPECT_EQ(ErrorFrom("flexpanel_node_set_measure_function", {parent, Num(0)}),
            "Unable to set measure function on flexpanel node");
  const RValue leaf = NewNode();
  EXPECT_EQ(ErrorFrom("flexpanel_node_set_measure_function", {leaf, S("text")}),
            "Unable to set measure function on flexpanel node");
  // The refused call must not leave anything in the measure slot.
  EXPECT_EQ(KindOf(Call("flexpanel_node_get_measure_function", {leaf})), VALUE_UNDEFINED);
}

}  // namespace
