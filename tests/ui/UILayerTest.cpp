// UI layers from the UILR chunk: reading, room layers, layout passes, offsets, clipping, the
// placement arithmetic, measurement, destruction and the debugger entries.
#include <cfloat>
#include <cstring>

#include "UIWorld.h"
#include "graphics/GuiState.h"
#include "io/Buffer.h"
#include "support/LogCapture.h"
#include "ui/UILayoutNode.h"
#include "vm/Code_Main.h"
#include "vm/VMBuffer.h"
#include "support/BuiltinCall.h"
#include "ui/Function_FlexPanel.h"
#include "foundation/values/ArrayRef.h"

namespace {

// Checks two independent numberings. Layers take their index from the records that load, and
// elements are numbered 10, 20, 30 across all the flex nodes of one layer, starting again at 10
// for the next layer.
TEST_F(UIWorld, LayersLoadInChunkOrderAndNumberTheirElementsByTens) {
  // Neither this record, with its changed type, nor the empty slot after it takes up an index: six
  // entries give four layers, and "view" is at index 1.
  kvb::UILayerRecord skipped = Layer("skipped", 1);
  skipped.recordType = 5;
  LoadLayers({Layer("gui", 1, {Flex({SpriteEl(), SpriteEl()}), Flex({TextEl("hi")})}), skipped, std::nullopt,
              Layer("view", 2, {SpriteEl()}), Layer("other", 7), Layer("zero", 0)});
  ASSERT_EQ(UILayer_Count(), 4);
  CUILayer* gui = UILayer_At(0);
  EXPECT_STREQ(gui->m_pName, "gui");
  EXPECT_TRUE(gui->IsLayerRoot());
  EXPECT_EQ(Orders(Child(gui, 0)), (std::vector<int32_t>{10, 20}));
  EXPECT_EQ(Orders(Child(gui, 1)), (std::vector<int32_t>{30}));
  EXPECT_EQ(Orders(UILayer_At(1)), (std::vector<int32_t>{10}));
  EXPECT_EQ(FlexPanel_Context(gui->m_pFlexNode)->name, std::string("gui"));
  EXPECT_EQ(UILayer_FindByName("view"), UILayer_At(1));
  // Name lookup is case-sensitive, and a miss gives null rather than an error.
  EXPECT_EQ(UILayer_FindByName("View"), nullptr);

  // Room layers get depths 1, 2, 3, 4 in load order. The kind comes from the layer type: 1 is GUI,
  // 2 is views, and other values (here 7 and 0) fall back to an ordinary room layer.
  UILayer_CreateRoomLayers();
  const std::vector<std::pair<const char*, std::pair<int32_t, int32_t>>> expected = {
      {"gui", {1, LAYER_KIND_UI_GUI}}, {"view", {2, LAYER_KIND_UI_VIEWS}}, {"other", {3, LAYER_KIND_ROOM}},
      {"zero", {4, LAYER_KIND_ROOM}}};
  for (auto& [name, depthKind] : expected) {
    CLayer* l = CLayerManager::GetLayerFromName(Run_Room, name);
    ASSERT_NE(l, nullptr) << name;
    EXPECT_EQ(l->m_Depth, depthKind.first) << name;
    EXPECT_EQ(l->m_Kind, depthKind.second) << name;
    // Both lookups must lead to the same UI layer, which proves the link from the room layer back
    // to its UI layer.
    EXPECT_EQ(UILayer_FindByRoomLayer(l), UILayer_FindByName(name));
  }
  // Once per game run.
  UILayer_CreateRoomLayers();
  EXPECT_EQ(UILayer_At(0)->m_pRoomLayer, CLayerManager::GetLayerFromName(Run_Room, "gui"));
  // The elements made their room elements with their orders as sort keys.
  const CUIElement* text = Child(gui, 1)->m_Elements[0];
  auto* t = RoomElementOf<CLayerTextElement>(text);
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t->m_pText, "hi");
  EXPECT_EQ(t->m_Order, 30);
  // The room element points back to its UI element through the record base, so the cast makes both
  // sides the same pointer type.
  EXPECT_EQ(t->m_pUIElement, static_cast<const UIElementRecord*>(text));
}

TEST_F(UIWorld, AnUnknownNodeTypeIsLoggedAndItsSiblingsStillRead) {
  LogCapture log;
  // A flex record with only its type changed, so the type alone decides that it is refused.
  kvb::UINodeRecord odd = Flex();
  odd.type = 2;
  LoadLayers({Layer("gui", 1, {odd, SpriteEl()})});
  EXPECT_TRUE(log.Contains("Unexpected node type 2 in UILR chunk\n"));
  // The refused node uses up no order: the sprite after it still gets 10, the first number.
  EXPECT_EQ(Orders(UILayer_At(0)), (std::vector<int32_t>{10}));
}

// Each damage of a record is reported on the console with what was skipped; the rest reads.
TEST_F(UIWorld, DamagedRecordsAreReportedAndSkipped) {
  LoadLayers({});
  // A hand-made image: the chunk at word 1, one layer (L) with one flex node child (F).
  enum : uint32_t { kChunk = 1, kLayer = 3, kProps = 7, kName = 26, kFlex = 27, kFlexProps = 30, kWords = 80 };
  // The image is 80 words, or 320 bytes, so this offset (2147418112 in the messages) lies far
  // outside it.
  const uint32_t far = 0x7FFF0000u;
  // Each case overwrites one word of a sound image, then gives the expected log line and how many
  // layers and child nodes survive. Word 0 stands for no damage, since the chunk only begins at
  // word 1.
  struct Case {
    uint32_t word, value;
    std::string line;
    int32_t layers, children;
  } cases[] = {
      {0, 0, "", 1, 1},
      {kChunk + 1, far, "UILR chunk: layer record at 2147418112 runs past the file; skipped\n", 0, 0},
      {kProps, far, "UILR chunk: layer record at 12 has its name past the file; skipped\n", 0, 0},
      {kLayer + 2, 1000, "UILR chunk: the 1000 children of node record at 12 run past the file; skipped\n", 1, 0},
      {kFlex + 1, far,
       "UILR chunk: flex node record at 108 has its property block past the file; its properties skipped\n", 1, 1},
  };
  for (const Case& c : cases) {
    // The image is built afresh for each case, so the damage of one case never reaches the next.
    std::vector<uint32_t> w(kWords, 0);
    // The chunk is a count and one byte offset per layer. Offsets are word indices times 4, which
    // is why the messages name the layer record at 12 (word 3) and the flex record at 108 (word
    // 27).
    w[kChunk] = 1, w[kChunk + 1] = kLayer * 4;
    // A layer record is its type, the offset of its properties, its child count and then the child
    // offsets. Raising the count to 1000 would need 4000 bytes of offsets, so the children are
    // dropped but the layer stays.
    w[kLayer] = 0, w[kLayer + 1] = kProps * 4, w[kLayer + 2] = 1, w[kLayer + 3] = kFlex * 4;
    w[kProps] = kName * 4, w[kProps + 1] = 1, w[kProps + 2] = 1;
    // The literal is four bytes with its implicit terminator, so the copy fills exactly one word.
    std::memcpy(&w[kName], "ok\0", 4);
    // The property block at word 30 is left all zero. When its offset is bad only the properties
    // are lost, so the child still counts.
    w[kFlex] = 1, w[kFlex + 1] = kFlexProps * 4, w[kFlex + 2] = 0;
    if (c.word) w[c.word] = c.value;
    // Removes the layers of the previous case, so the count below comes from this image alone.
    UILayer_DestroyAll();
    LogCapture log;
    const auto* bytes = reinterpret_cast<const uint8_t*>(w.data());
    // The chunk itself is 8 bytes, a count and one offset, but record offsets are measured from
    // the start of the whole image, so both ranges are passed. Loading returns true even when
    // records are skipped.
    EXPECT_TRUE(UILayer_LoadChunk(bytes + kChunk * 4, 8, bytes, w.size() * 4));
    if (c.line.empty()) EXPECT_FALSE(log.Contains("UILR chunk")) << LogCapture::Text();
    else EXPECT_TRUE(log.Contains(c.line)) << LogCapture::Text();
    ASSERT_EQ(UILayer_Count(), c.layers) << c.line;
    // Cases that lose the layer have nothing at index 0 to look at.
    if (c.layers) {
      EXPECT_STREQ(UILayer_At(0)->m_pName, "ok");
      EXPECT_EQ(int32_t(YGNodeGetChildCount(UILayer_At(0)->m_pFlexNode)), c.children) << c.line;
    }
  }
  UILayer_DestroyAll();
}

// Each value is a number with a Yoga unit, where 2 is percent and 3 is auto. Width and margin
// accept auto. Minimum width and padding have no auto in Yoga, so those records must leave the
// style undefined instead of setting a plain number.
TEST_F(UIWorld, FlexNodeRecordsApplyOnlyTheUnitsTheirSettersHave) {
  kvb::UINodeRecord n = Flex();
  n.flex.width = {0, 3};
  n.flex.minWidth = {5, 3};
  n.flex.style.padding[0] = {4, 3};
  // Index 2 is read back below as the top edge, so the record's edge order differs from Yoga's own
  // enum, where top is 1.
  n.flex.margin[2] = {0, 3};
  n.flex.height = {40, 2};
  n.flex.name = "box";
  LoadLayers({Layer("gui", 1, {n})});
  YGNodeRef y = Child(UILayer_At(0), 0)->m_pFlexNode;
  EXPECT_EQ(YGNodeStyleGetWidth(y).unit, YGUnitAuto);
  EXPECT_EQ(YGNodeStyleGetMinWidth(y).unit, YGUnitUndefined);
  EXPECT_EQ(YGNodeStyleGetPadding(y, YGEdgeLeft).unit, YGUnitUndefined);
  EXPECT_EQ(YGNodeStyleGetMargin(y, YGEdgeTop).unit, YGUnitAuto);
  EXPECT_EQ(YGNodeStyleGetHeight(y).unit, YGUnitPercent);
  EXPECT_EQ(FlexPanel_Context(y)->name, std::string("box"));
}

// A GUI layer whose clipping child sits at (10, 10), 50 x 20, holding one sprite.
kvb::UILayerRecord ClipLayer(const char* name, uint32_t type) {
  kvb::UINodeRecord box = UIWorld::Flex({UIWorld::SpriteEl()});
  box.flex.clip = true;
  // Position type 2 is absolute, so left and top alone decide where the box sits, whatever else is
  // in the layer.
  box.flex.positionType = 2;
  box.flex.left = UIWorld::Pt(10);
  box.flex.top = UIWorld::Pt(10);
  box.flex.width = UIWorld::Pt(50);
  box.flex.height = UIWorld::Pt(20);
  return UIWorld::Layer(name, type, {box});
}

TEST_F(UIWorld, LayoutPassesPlaceAndClipInInclusiveBoxes) {
  LoadLayers({ClipLayer("gui", 1), ClipLayer("view", 2)});
  UILayer_CreateRoomLayers();
  const float r[4] = {0, 0, 200, 100};
  CUIElement* guiSprite = Child(UILayer_At(0), 0)->m_Elements[0];
  CUIElement* viewSprite = Child(UILayer_At(1), 0)->m_Elements[0];
  auto* gs = RoomElementOf<CLayerSpriteElement>(guiSprite);
  auto* vs = RoomElementOf<CLayerSpriteElement>(viewSprite);
  ASSERT_TRUE(gs && vs);
  // Making the room layers may already have placed both sprites, so they are moved to a spot no
  // pass would give. A later 10 can then only come from the pass under test.
  gs->m_X = vs->m_X = -1;
  UILayer_LayoutAll(r, 2);  // the views' pass leaves the GUI layer alone
  EXPECT_EQ(gs->m_X, -1);
  EXPECT_EQ(vs->m_X, 10);
  UILayer_LayoutAll(r, 4);
  EXPECT_EQ(gs->m_X, 10);
  EXPECT_EQ(gs->m_Y, 10);
  ASSERT_NE(gs->m_pClipRect, nullptr);
  // Boxes include their last pixel: 10 + 50 - 1 = 59 and 10 + 20 - 1 = 29.
  EXPECT_EQ(std::vector<float>(gs->m_pClipRect, gs->m_pClipRect + 4), (std::vector<float>{10, 10, 59, 29}));
  // Offsets: the layer's own, then the GUI offsets when set.
  UILayer_At(0)->m_XOffset = 100;
  // Only the y offset is set, so each axis shows one source: x is 10 + 100 from the layer and y is
  // 10 + 7 from the GUI offset.
  g_GuiSize.offsetY = 7;
  UILayer_LayoutAll(r, 4);
  // The offset is a global, so it is unset again before the checks, which could otherwise leave it
  // behind for later passes and tests.
  g_GuiSize.offsetY = kGuiOffsetUnset;
  EXPECT_EQ(gs->m_X, 110);
  EXPECT_EQ(gs->m_Y, 17);
  // A hidden room layer keeps its last placement.
  UILayer_At(0)->m_pRoomLayer->m_Visible = false;
  // Had the pass touched the hidden layer, x would drop from 110 back to 10.
  UILayer_At(0)->m_XOffset = 0;
  UILayer_LayoutAll(r, 4);
  EXPECT_EQ(gs->m_X, 110);
}

TEST_F(UIWorld, DestroyingTheLayersDeletesTheirNodesAndReloadRenumbers) {
  LoadLayers({Layer("gui", 1, {Flex({SpriteEl()}), SpriteEl()})});
  UILayer_CreateRoomLayers();
  // Both node indices are taken before the destroy, because afterwards there is no layer left to
  // ask for them.
  const int32_t root = UILayer_At(0)->m_RootNode;
  const uint32_t child = FlexPanel_GetNodeIndex(Child(UILayer_At(0), 0)->m_pFlexNode);
  UILayer_DestroyAll();
  EXPECT_EQ(UILayer_Count(), 0);
  EXPECT_EQ(FlexPanel_NodeAt(root), nullptr);
  EXPECT_EQ(FlexPanel_NodeAt(child), nullptr);
  EXPECT_EQ(CLayerManager::GetLayerFromName(Run_Room, "gui"), nullptr);
  UILayer_Reload();
  ASSERT_EQ(UILayer_Count(), 1);
  // Numbering runs depth first: the sprite inside the flex node gets 10 before its later sibling
  // on the layer gets 20.
  EXPECT_EQ(Orders(Child(UILayer_At(0), 0)), (std::vector<int32_t>{10}));
  EXPECT_EQ(Orders(UILayer_At(0)), (std::vector<int32_t>{20}));
  // Creation runs once per game run, but after a destroy and reload it must work again, or the new
  // layers would have no room layers.
  UILayer_CreateRoomLayers();
  EXPECT_NE(CLayerManager::GetLayerFromName(Run_Room, "gui"), nullptr);
}

TEST_F(UIWorld, TheAnchorTablePlacesOnTheNodeBox) {
  // Inclusive corners: the node is 100 wide and 40 high. A centre is the near edge plus half the
  // size (10 + 50 = 60, 20 + 20 = 40), while the far edge is the last pixel (109, 59).
  const UIRect n{10, 20, 109, 59};
  struct Case {
    int32_t anchor;
    float x, y;
  };
  // Anchors run row by row in three columns, so 4 is the middle and 8 the bottom right. An anchor
  // past the table gives (0, 0), not a corner of the node.
  for (const Case& c : {Case{0, 10, 20}, Case{1, 60, 20}, Case{2, 109, 20}, Case{4, 60, 40}, Case{5, 109, 40},
                        Case{6, 10, 59}, Case{8, 109, 59}, Case{9, 0, 0}}) {
    float x, y;
    UIAnchorPoint(c.anchor, n, &x, &y);
    EXPECT_EQ(x, c.x) << c.anchor;
    EXPECT_EQ(y, c.y) << c.anchor;
  }
}

TEST_F(UIWorld, TheFitKeepsTheRatioInsideTheNode) {
  struct Case {
    bool sw, sh, k;
    float w, h;
  };
  // The natural size is 32 x 16 in a 100 x 100 node. With both axes and keep aspect the smaller
  // factor wins: 100 / 32 = 3.125 gives 100 x 50. With one axis the other follows it, so
  // stretching the height by 6.25 gives a width of 200, past the node. Without keep aspect an
  // unstretched axis keeps its natural size.
  for (const Case& c : {Case{true, true, true, 100, 50}, Case{true, false, true, 100, 50},
                        Case{true, false, false, 100, 16}, Case{false, true, true, 200, 100},
                        Case{true, true, false, 100, 100}}) {
    float w, h;
    UIFit(32, 16, 100, 100, c.sw, c.sh, c.k, &w, &h);
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
  }
  // No natural size: keep aspect acts as off, never NaN.
  float w, h;
  UIFit(0, 0, 100, 100, true, true, true, &w, &h);
  EXPECT_EQ(w, 100);
  EXPECT_EQ(h, 100);
}

TEST_F(UIWorld, AStretchedSpriteTakesTheFittedScale) {
  kvb::UINodeRecord sprite = SpriteEl(4);
  sprite.sprite.flex.stretchWidth = sprite.sprite.flex.stretchHeight = sprite.sprite.flex.keepAspect = true;
  kvb::UINodeRecord box = Flex({sprite});
  box.flex.width = Pt(100);
  box.flex.height = Pt(100);
  LoadLayers({Layer("gui", 1, {box})});
  UILayer_CreateRoomLayers();
  const float r[4] = {0, 0, 300, 300};
  UILayer_LayoutAll(r, 4);
  auto* s = RoomElementOf<CLayerSpriteElement>(Child(UILayer_At(0), 0)->m_Elements[0]);
  ASSERT_NE(s, nullptr);
  // The width allows 100 / 32 = 3.125 and the height 100 / 16 = 6.25; keep aspect uses the smaller
  // on both axes.
  EXPECT_FLOAT_EQ(s->m_XScale, 3.125f);
  EXPECT_FLOAT_EQ(s->m_YScale, 3.125f);
  EXPECT_EQ(s->m_X, 50);  // middle centre of (0, 0, 99, 99)
  EXPECT_EQ(s->m_Y, 50);
}

TEST_F(UIWorld, LeavesMeasureTheLargestOfTheirElements) {
  kvb::UINodeRecord a = SpriteEl(), b = SpriteEl();
  // The scales turn the 32 x 16 sprite into 50 x 10 and 20 x 30. A sprite's scale enters its
  // measurement, unlike that of a sequence.
  a.sprite.scaleX = 50.0f / 32;
  a.sprite.scaleY = 10.0f / 16;
  b.sprite.scaleX = 20.0f / 32;
  b.sprite.scaleY = 30.0f / 16;
  LoadLayers({Layer("gui", 1, {Flex({a, b}), Flex()})});
  YGNodeRef leaf = Child(UILayer_At(0), 0)->m_pFlexNode;
  YGSize s = UILayoutNode_Measure(leaf, 0, YGMeasureModeUndefined, 0, YGMeasureModeUndefined);
  // The maximum is taken on each axis separately, so 50 x 30 matches neither sprite.
  EXPECT_FLOAT_EQ(s.width, 50);
  EXPECT_FLOAT_EQ(s.height, 30);
  // An at-most limit only caps: 50 is cut to 40, while 30 is under 100 and stays.
  s = UILayoutNode_Measure(leaf, 40, YGMeasureModeAtMost, 100, YGMeasureModeAtMost);
  EXPECT_FLOAT_EQ(s.width, 40);
  EXPECT_FLOAT_EQ(s.height, 30);
  YGNodeRef empty = Child(UILayer_At(0), 1)->m_pFlexNode;
  s = UILayoutNode_Measure(empty, 0, YGMeasureModeUndefined, 0, YGMeasureModeUndefined);
  EXPECT_EQ(s.width, 0);
  // Exact mode returns the given size, even for a node with no elements.
  s = UILayoutNode_Measure(empty, 70, YGMeasureModeExactly, 80, YGMeasureModeExactly);
  EXPECT_EQ(s.width, 70);
  EXPECT_EQ(s.height, 80);
}

TEST_F(UIWorld, InstanceElementsMakeTheirInstanceOnce) {
  kvb::UINodeRecord inst;
  inst.type = 3;
  inst.instance.objectIndex = kB;
  // The top byte is alpha and the low 24 bits are the blend colour, so this gives alpha 1 and
  // blend 0x0000FF.
  inst.instance.colour = 0xFF0000FF;
  inst.instance.angle = 45;
  inst.instance.flex.stretchWidth = true;
  inst.instance.x = 3;
  LoadLayers({Layer("gui", 1, {inst})});
  UILayer_CreateRoomLayers();
  auto* e = static_cast<CUIInstanceElement*>(UILayer_At(0)->m_Elements[0]);
  ASSERT_GE(e->m_CreatedId, 0);
  CInstance* i = Instance_Find(e->m_CreatedId);
  ASSERT_NE(i, nullptr);
  EXPECT_EQ(i->m_ImageBlend, 0x0000FFu);
  EXPECT_EQ(i->m_ImageAlpha, 1);
  EXPECT_EQ(i->m_ImageAngle, 0);  // stretched: never rotated
  EXPECT_EQ(i->m_ObjectIndex, kB);
  // Asking again must not make a second instance: the element remembers the id it created, and the
  // active count stays at 1.
  e->CreateRoomElement(UILayer_At(0)->m_pRoomLayer, true);
  EXPECT_EQ(CountActive(), 1);
}

TEST_F(UIWorld, AHiddenLayerMakesDeactivatedInstances) {
  kvb::UINodeRecord inst;
  inst.type = 3;
  inst.instance.objectIndex = kA;
  kvb::UILayerRecord l = Layer("gui", 1, {inst});
  // Hiding the layer does not prevent the instance from being made. It exists and can be found by
  // id, but carries the deactivated flag.
  l.visible = false;
  LoadLayers({l});
  UILayer_CreateRoomLayers();
  auto* e = static_cast<CUIInstanceElement*>(UILayer_At(0)->m_Elements[0]);
  CInstance* i = Instance_Find(e->m_CreatedId);
  ASSERT_NE(i, nullptr);
  EXPECT_TRUE(i->m_InstanceFlags & IFLAG_DEACTIVATED);
}

TEST_F(UIWorld, DebuggerEntriesNameEachInstanceWithCreationCode) {
  kvb::GameBuilder b;
  const int code = b.AddCode("kvl_UI_create", "exit\n");
  // Only the first of these should produce an entry: the second has no creation code and the third
  // has code but no object. The first sits inside a flex node, so the walk must also go below the
  // layer's direct children.
  kvb::UINodeRecord with, without, noObject;
  with.type = without.type = noObject.type = 3;
  with.instance.objectIndex = 1;
  with.instance.createCode = code;
  without.instance.objectIndex = 0;
  noObject.instance.objectIndex = -1;
  noObject.instance.createCode = code;
  LoadLayers({Layer("gui", 1, {Flex({with}), without, noObject})}, std::move(b));
  // The entry names a slot of the engine's code table, which the loaders fill as they go: make
  // sure the slot holds a code object.
  while (g_CodeCount <= code) Code_Add(code, 0);
  // The table may have room for the index and still hold null there, so a code object is put in by
  // hand.
  if (!Code_Get(code)) g_ppCodes[code] = new CCode(code, 0);
  ASSERT_NE(Code_Get(code), nullptr);
  ASSERT_NE(Code_Get(code)->m_Index, -1);
  IBuffer buffer;
  UILayer_WriteDebugData(&buffer, 0);
  std::vector<uint8_t> expected;
  // Builds the expected bytes least significant first, independent of the host's byte order.
  auto u32 = [&](uint32_t v) {
    for (int k = 0; k < 4; ++k) expected.push_back(uint8_t(v >> (8 * k)));
  };
  const uint32_t index = uint32_t(Code_Get(code)->m_Index);
  // A code object without compiled code has no words to point at; the expected address is then 0.
  const uint64_t address = uint64_t(uintptr_t(Code_Get(code)->m_pCode ? Code_Get(code)->m_pCode->m_pWords : nullptr));
  u32(1);
  u32(index);
  // The 64-bit address is written as two 32-bit halves, the low one first.
  u32(uint32_t(address));
  u32(uint32_t(address >> 32));
  u32(7);
  for (char c : std::string("<null>")) expected.push_back(uint8_t(c));
  u32(1);
  // The size is asserted first, so that a wrong length stops the test before the bytes are
  // compared.
  ASSERT_EQ(buffer.m_UsedSize, int32_t(expected.size()));
  EXPECT_EQ(std::vector<uint8_t>(buffer.m_pData, buffer.m_pData + buffer.m_UsedSize), expected);
}

}  // namespace

namespace {

TEST_F(UIWorld, TheRoomViewRectFollowsTheFirstVisibleView) {
  LoadLayers({});
  float r[4];
  UILayer_GetRoomViewRect(r);
  EXPECT_EQ(std::vector<float>(r, r + 4), (std::vector<float>{0, 0, float(Run_Room->width), float(Run_Room->height)}));
  Run_Room->viewsEnabled = 1;
  UILayer_GetRoomViewRect(r);  // no view visible: the room's size
  EXPECT_EQ(r[2], float(Run_Room->width));
  Run_Room->views[2]->visible = 1;
  Run_Room->views[2]->wport = 320;
  Run_Room->views[2]->hport = 200;
  // With no camera the rectangle starts at (0, 0) and takes its size from the view's port, 320 x
  // 200.
  Run_Room->views[2]->cameraId = -1;
  // A second visible view with another width: a result of 64 would mean that the lowest index did
  // not win.
  Run_Room->views[3]->visible = 1;
  Run_Room->views[3]->wport = 64;
  UILayer_GetRoomViewRect(r);
  EXPECT_EQ(std::vector<float>(r, r + 4), (std::vector<float>{0, 0, 320, 200}));
  Run_Room->viewsEnabled = 0;
}

}  // namespace

namespace {

// A struct value made member by member, kept alive by the collector's roots until the test ends.
class UIScripted : public UIWorld {
 protected:
  // The roots go first, so that the base teardown can collect these objects while the pointers
  // here are still valid.
  void TearDown() override {
    for (CObjectBase* o : m_Roots) GC_RemoveRoot(o);
    UIWorld::TearDown();
  }
  RValue NewStructValue() {
    RValue s{{.v64 = 0}, 0, VALUE_UNDEFINED};
    FlexPanel_NewStruct(&s);
    // Nothing the collector follows refers to the new struct yet, so it is rooted before any
    // further call can allocate.
    GC_AddRoot(s.pObj);
    m_Roots.push_back(s.pObj);
    return s;
  }
  RValue SpriteItem(int32_t order) {
    RValue s = NewStructValue();
    s.pObj->AddString("type", "Sprite", 0);
    s.pObj->AddReal("spriteIndex", 0, 0);
    s.pObj->AddReal("elementOrder", order, 0);
    return s;
  }
  RValue CallNamed(const char* name, std::vector<RValue> args) {
    RValue r{{.v64 = 0}, 0, VALUE_UNDEFINED};
    CallBuiltin(name, args, r);
    return r;
  }
  std::vector<CObjectBase*> m_Roots;
};

TEST_F(UIScripted, InsertingIntoALayerTreeMakesShiftsAndPlacesTheElements) {
  LoadLayers({Layer("gui", 1, {SpriteEl(), SpriteEl()})});
  RegisterFunctions_FlexPanel();
  UILayer_CreateRoomLayers();
  CUILayer* layer = UILayer_At(0);
  // Scripts name a node by a reference value, built here from the layer's root node index.
  const RValue root{{.v64 = MakeReferenceHandle(REFID_FLEXPANEL, layer->m_RootNode)}, 0, VALUE_REF};
  EXPECT_EQ(RaisedBy([&] { CallNamed("flexpanel_delete_node", {root}); }),
            "The root node of a UI layer cannot be deleted");

  RValue elements{{.pArray = ArrayRef_New()}, 0, VALUE_ARRAY};
  ScriptArray_Resize(elements.pArray, 2);
  *ArrayRef_Item(elements.pArray, 0) = SpriteItem(5);
  *ArrayRef_Item(elements.pArray, 1) = SpriteItem(7);
  RValue data = NewStructValue();
  data.pObj->AddReal("width", 50, 0);
  data.pObj->AddReal("height", 20, 0);
  data.pObj->AddReal("marginLeft", 30, 0);
  data.pObj->AddRValue("layerElements", &elements, 0);
  // The struct now holds the array, and the struct is rooted, so the test gives up its own value.
  RValue_SetUndefined(&elements);
  const RValue node = CallNamed("flexpanel_create_node", {data});
  CUILayoutNode* owner = FlexPanel_GetLayoutNode(FlexPanel_NodeAt(ReferenceHandle_Index(node.v64)));
  ASSERT_NE(owner, nullptr);
  // A node outside any layer tree has elements but no room elements; inserting it is what makes
  // them.
  EXPECT_EQ(owner->m_Elements[0]->m_RoomElementId, -1);

  CallNamed("flexpanel_node_insert_child", {root, node, {{.val = 0}, 0, VALUE_REAL}});
  // Shifted below the layer's largest order (20) by its own largest (7): 20 - 7 - 1.
  EXPECT_EQ(Orders(owner), (std::vector<int32_t>{17, 19}));
  auto* s = RoomElementOf<CLayerSpriteElement>(owner->m_Elements[0]);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->m_Order, 17);
  EXPECT_EQ(s->m_X, 30);  // laid out at once, at the node's left
  // A removed child keeps its elements; deleting it takes them off the room.
  CallNamed("flexpanel_node_remove_child", {root, node});
  EXPECT_NE(RoomElementOf<CLayerSpriteElement>(owner->m_Elements[0]), nullptr);
  // The id is saved now, since deleting the node takes the owner and its elements with it.
  const int32_t id = owner->m_Elements[0]->m_RoomElementId;
  CallNamed("flexpanel_delete_node", {node});
  // Pending removals are carried out before the lookup, so an element that was only queued for
  // removal is gone too.
  CLayerManager::RemovePendingElements(Run_Room);
  EXPECT_EQ(CLayerManager::GetElementFromID(Run_Room, id), nullptr);
}

}  // namespace

namespace {

TEST_F(UIWorld, TiledSpritesClipToTheirNodeOnTheTiledAxes) {
  kvb::UILayerRecord layer = ClipLayer("gui", 1);
  kvb::UINodeRecord& box = layer.children[0];
  // With node clipping off, any clip rectangle found below can only come from tiling.
  box.flex.clip = false;
  kvb::UINodeRecord tiledBoth = SpriteEl();
  tiledBoth.sprite.flex.tileHorizontal = tiledBoth.sprite.flex.tileVertical = true;
  // Element 0 tiles horizontally, element 1 on both axes and element 2 not at all.
  box.children[0].sprite.flex.tileHorizontal = true;
  box.children.push_back(tiledBoth);
  box.children.push_back(SpriteEl());  // not tiled: no clip rectangle at all
  LoadLayers({layer});
  UILayer_CreateRoomLayers();
  const float r[4] = {0, 0, 200, 100};
  UILayer_LayoutAll(r, 4);
  const CUILayoutNode* node = Child(UILayer_At(0), 0);
  // Returns an empty vector for an element without a clip rectangle, so the null case needs no
  // special check.
  auto clipOf = [&](size_t i) {
    const float* c = RoomElementOf<CLayerSpriteElement>(node->m_Elements[i])->m_pClipRect;
    return c ? std::vector<float>(c, c + 4) : std::vector<float>{};
  };
  // Only the tiled axis takes the node's bounds, 10 to 59. The other spans the whole layout
  // rectangle, 0 to 100.
  EXPECT_EQ(clipOf(0), (std::vector<float>{10, 0, 59, 100}));
  EXPECT_EQ(clipOf(1), (std::vector<float>{10, 10, 59, 29}));
  EXPECT_TRUE(clipOf(2).empty());
}

}  // namespace

namespace {

TEST_F(UIWorld, AStretchedWrappingTextWrapsAtTheNodeWidthOverItsScale) {
  kvb::UINodeRecord wrapped = TextEl("AAAA AAAA");
  wrapped.text.wrap = true;
  wrapped.text.scaleX = 2;
  wrapped.text.flex.stretchWidth = true;
  kvb::UINodeRecord plain = TextEl("AAAA AAAA");
  // The same horizontal scale as the wrapped text, so widths compare directly. The vertical scale
  // of 3 is divided out again in the height checks.
  plain.text.scaleX = 2;
  plain.text.scaleY = 3;
  LoadLayers({Layer("gui", 1, {Flex({wrapped}), Flex({plain})})});
  UILayer_CreateRoomLayers();
  auto* w = static_cast<CUITextElement*>(Child(UILayer_At(0), 0)->m_Elements[0]);
  auto* p = static_cast<CUITextElement*>(Child(UILayer_At(0), 1)->m_Elements[0]);
  float ww, wh, pw, ph;
  // 200 wide at scale 2: lines of 100, so "AAAA AAAA" (152) takes two lines of "AAAA".
  w->GetTextSize(200, &ww, &wh);
  // Unwrapped: the whole text times the scale.
  p->GetTextSize(200, &pw, &ph);
  EXPECT_GT(pw, 0);
  EXPECT_GT(ph, 0);
  EXPECT_LT(ww, pw);
  // The plain text is one line at scale 3, so ph / 3 is one unscaled line, and the wrapped text
  // must be two of them.
  EXPECT_FLOAT_EQ(wh, 2 * ph / 3);
  // Wide enough for the whole text: one line.
  w->GetTextSize(1000, &ww, &wh);
  // 1000 over the scale of 2 leaves 500 per line, more than the 152 needed, so the wrapped text is
  // as wide as the plain one.
  EXPECT_FLOAT_EQ(ww, pw);
  EXPECT_FLOAT_EQ(wh, ph / 3);
}

}  // namespace
