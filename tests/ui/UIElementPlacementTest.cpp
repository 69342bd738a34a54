// Element placement on UI layers beyond the anchor table: the sprite's tiling area, a sprite that
// has no layer to go on, instances stretched and centred in their nodes, the frame an instance
// starts at, and a hidden layer laid out again the moment it shows.
#include "UIWorld.h"
#include "instance/Instance.h"
#include "room/LayerHolder.h"
#include "room/LayerPools.h"
#include "support/BuiltinCall.h"
#include "support/LogCapture.h"
#include "ui/UILayoutNode.h"

namespace {

// A node of 100 x 100 placed at (left, 0) on its layer, holding the elements.
kvb::UINodeRecord Box(float left, std::vector<kvb::UINodeRecord> elements) {
  kvb::UINodeRecord box = UIWorld::Flex(std::move(elements));
  box.flex.positionType = 2;
  box.flex.left = UIWorld::Pt(left);
  box.flex.top = UIWorld::Pt(0);
  box.flex.width = UIWorld::Pt(100);
  box.flex.height = UIWorld::Pt(100);
  return box;
}

kvb::UINodeRecord InstanceEl(int32_t object, const kvb::UIFlexFlags& flex = {}) {
  kvb::UINodeRecord n;
  n.type = 3;
  n.instance.objectIndex = object;
  n.instance.flex = flex;
  return n;
}

TEST_F(UIWorld, ASpritesTilingAreaIsItsNodeBoxTiledOrNot) {
  kvb::UINodeRecord tiled = SpriteEl(4);
  tiled.sprite.flex.tileHorizontal = true;
  kvb::UINodeRecord box = Box(30, {tiled, SpriteEl()});
  box.flex.top = Pt(20);
  box.flex.height = Pt(40);
  LoadLayers({Layer("gui", 1, {box})});
  UILayer_CreateRoomLayers();
  const float r[4] = {0, 0, 400, 300};
  UILayer_LayoutAll(r, 4);
  const CUILayoutNode* node = Child(UILayer_At(0), 0);
  for (size_t k = 0; k < 2; ++k) {
    auto* s = RoomElementOf<CLayerSpriteElement>(node->m_Elements[k]);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(std::vector<float>(s->m_TileArea, s->m_TileArea + 4), (std::vector<float>{30, 20, 100, 40})) << k;
  }
  // The layer's offset moves the area with the node.
  UILayer_At(0)->m_XOffset = 7;
  UILayer_LayoutAll(r, 4);
  EXPECT_EQ(RoomElementOf<CLayerSpriteElement>(node->m_Elements[0])->m_TileArea[0], 37);
}

TEST_F(UIWorld, ASpriteWithNoLayerToGoOnSaysSoAndStaysUnmade) {
  LoadLayers({Layer("gui", 1, {SpriteEl()})});
  CUIElement* sprite = UILayer_At(0)->m_Elements[0];
  ASSERT_EQ(sprite->m_RoomElementId, -1);
  // Records out of the pool: the take may first fill it, so its free count alone says nothing.
  const auto inUse = [] { return g_LayerPools.sprites.capacity - g_LayerPools.sprites.count; };
  const int32_t used = inUse();
  LogCapture log;
  sprite->CreateRoomElement(nullptr, false);
  EXPECT_EQ(log.Count("Attempting to add a sprite element with an index of -1\n"), 1u) << log.Text();
  EXPECT_EQ(sprite->m_RoomElementId, -1);
  // The room element went back to its pool.
  EXPECT_EQ(inUse(), used);
  // Still unmade, so the layer's creation makes it.
  UILayer_CreateRoomLayers();
  EXPECT_NE(sprite->m_RoomElementId, -1);
  EXPECT_NE(RoomElementOf<CLayerSpriteElement>(sprite), nullptr);
  EXPECT_EQ(log.Count("index of -1"), 1u);
}

TEST_F(UIWorld, StretchedInstancesScaleToTheirNodeAndCentreWithKeepAspect) {
  // Sprite 0 is 32 x 16 with its origin at (0, 0); each node is 100 x 100.
  struct Case {
    bool sw, sh, k;
    int32_t anchor;
    bool sprite;
    float xScale, yScale, x, y;  // x relative to the node's left
  };
  const Case cases[] = {
      {true, true, true, 0, true, 3.125f, 3.125f, 0, 25},     // 100 x 50, centred vertically
      {true, true, true, 4, true, 3.125f, 3.125f, 50, 75},    // the centring adds to the anchor point
      {true, true, false, 0, true, 3.125f, 6.25f, 0, 0},      // filled, no centring
      {true, false, true, 0, true, 3.125f, 3.125f, 0, 25},    // width leads, height follows
      {true, false, false, 0, true, 3.125f, 1, 0, 0},         // height keeps its scale
      {false, true, true, 0, true, 6.25f, 6.25f, -50, 0},     // 200 wide: centred past the left edge
      {true, true, true, 8, false, 1, 1, 99, 99},             // no sprite: only moved
  };
  std::vector<kvb::UINodeRecord> boxes;
  for (size_t k = 0; k < std::size(cases); ++k) {
    kvb::UIFlexFlags f;
    f.stretchWidth = cases[k].sw;
    f.stretchHeight = cases[k].sh;
    f.keepAspect = cases[k].k;
    f.anchor = cases[k].anchor;
    boxes.push_back(Box(200.0f * float(k), {InstanceEl(kA, f)}));
  }
  LoadLayers({Layer("gui", 1, boxes)});
  UILayer_CreateRoomLayers();
  for (size_t k = 0; k < std::size(cases); ++k) {
    auto* e = static_cast<CUIInstanceElement*>(Child(UILayer_At(0), k)->m_Elements[0]);
    CInstance* i = Instance_Find(e->m_CreatedId);
    ASSERT_NE(i, nullptr) << k;
    if (cases[k].sprite) i->m_SpriteIndex = 0;
  }
  const float r[4] = {0, 0, 2000, 300};
  UILayer_LayoutAll(r, 4);
  for (size_t k = 0; k < std::size(cases); ++k) {
    SCOPED_TRACE(k);
    const Case& c = cases[k];
    auto* e = static_cast<CUIInstanceElement*>(Child(UILayer_At(0), k)->m_Elements[0]);
    CInstance* i = Instance_Find(e->m_CreatedId);
    EXPECT_FLOAT_EQ(i->m_ImageXScale, c.xScale);
    EXPECT_FLOAT_EQ(i->m_ImageYScale, c.yScale);
    EXPECT_FLOAT_EQ(i->m_X, 200.0f * float(k) + c.x);
    EXPECT_FLOAT_EQ(i->m_Y, c.y);
  }
  // A second pass lands on the same place: scales are set, not compounded.
  UILayer_LayoutAll(r, 4);
  auto* first = static_cast<CUIInstanceElement*>(Child(UILayer_At(0), 0)->m_Elements[0]);
  EXPECT_FLOAT_EQ(Instance_Find(first->m_CreatedId)->m_ImageXScale, 3.125f);
  EXPECT_FLOAT_EQ(Instance_Find(first->m_CreatedId)->m_Y, 25);
}

TEST_F(UIWorld, AnInstanceStartsAtItsElementsFrameWithNothingCarried) {
  kvb::UINodeRecord inst = InstanceEl(kA);
  inst.instance.imageIndex = 3;
  LoadLayers({Layer("gui", 1, {inst})});
  UILayer_CreateRoomLayers();
  auto* e = static_cast<CUIInstanceElement*>(UILayer_At(0)->m_Elements[0]);
  CInstance* i = Instance_Find(e->m_CreatedId);
  ASSERT_NE(i, nullptr);
  EXPECT_EQ(i->m_ImageIndex, 3);
  EXPECT_EQ(i->m_FrameWrap, 0);
  EXPECT_EQ(i->GetCollisionFrame(false), 3);
}

class UIVisibility : public UIWorld {
 protected:
  void SetLayerVisible(CLayer* layer, bool visible) {
    std::vector<RValue> args = {{{.val = double(layer->m_ID)}, 0, VALUE_REAL},
                                {{.val = visible ? 1.0 : 0.0}, 0, VALUE_REAL}};
    RValue r;
    CallBuiltin("layer_set_visible", args, r);
  }
};

TEST_F(UIVisibility, AHiddenLayerKeepsItsPlacementAndShowingLaysItOutAtOnce) {
  LoadLayers({Layer("gui", 1, {Box(10, {SpriteEl(), InstanceEl(kA)})})});
  RegisterLayers_Elements();
  UILayer_CreateRoomLayers();
  CUILayer* ui = UILayer_At(0);
  const CUILayoutNode* node = Child(ui, 0);
  auto* sprite = RoomElementOf<CLayerSpriteElement>(node->m_Elements[0]);
  CInstance* inst = Instance_Find(static_cast<CUIInstanceElement*>(node->m_Elements[1])->m_CreatedId);
  ASSERT_TRUE(sprite && inst);
  const float r[4] = {0, 0, 400, 300};
  UILayer_LayoutAll(r, 4);
  ASSERT_EQ(sprite->m_X, 10);

  SetLayerVisible(ui->m_pRoomLayer, false);
  EXPECT_TRUE(inst->m_InstanceFlags & IFLAG_DEACTIVATED);
  ui->m_XOffset = 25;
  UILayer_LayoutAll(r, 4);  // hidden: the frame's passes leave it where it was
  EXPECT_EQ(sprite->m_X, 10);
  EXPECT_EQ(inst->m_X, 10);

  // Shown again: placed with the new offset before any frame pass runs.
  SetLayerVisible(ui->m_pRoomLayer, true);
  EXPECT_EQ(sprite->m_X, 35);
  EXPECT_EQ(inst->m_X, 35);
  EXPECT_FALSE(inst->m_InstanceFlags & IFLAG_DEACTIVATED);

  // Already visible: nothing changes, so nothing is laid out.
  ui->m_XOffset = 40;
  SetLayerVisible(ui->m_pRoomLayer, true);
  EXPECT_EQ(sprite->m_X, 35);
}

}  // namespace
