// UI layer tests' world: a loaded game (objects A and B, a 32 x 16 sprite, a font) with an empty
// room current, a UILR chunk made by the builder, and helpers for its records.
#pragma once
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "LayerWorld.h"
#include "kvb/Fonts.h"
#include "kvb/Sprites.h"
#include "kvb/UILayers.h"
#include "room/Layer.h"
#include "ui/FlexPanel.h"
#include "ui/UILayer_Find.h"

class UIWorld : public LayerWorld {
 protected:
  void TearDown() override {
    UILayer_DestroyAll();
    FlexPanel_FreeAll();
    LayerWorld::TearDown();
  }

  // Loads a game with the layers, the objects A and B, sprite 0 (32 x 16) and font 0.
  void LoadLayers(std::vector<std::optional<kvb::UILayerRecord>> layers, kvb::GameBuilder b = {}) {
    kvb::ObjectRecord a = Object("A"), bObj = Object("B");
    b.objects = {a, bObj};
    kvb::SpriteRecord s;
    s.name = "spr";
    s.width = 32;
    s.height = 16;
    b.sprites = {s};
    // Font 0: boxes 16 high, "A" 18 wide with its advance, space 8.
    kvb::FontRecord f;
    f.name = "fnt";
    f.size = 16;
    for (auto [ch, w, shift] : {std::tuple<uint16_t, int16_t, int16_t>{' ', 0, 8}, {'A', 16, 18}}) {
      kvb::FontGlyphRecord g;
      g.ch = ch;
      g.w = w;
      g.h = ch == ' ' ? 0 : 16;
      g.shift = shift;
      f.glyphs.push_back(g);
    }
    b.fonts = {f};
    b.header.lastInstanceId = 100000;
    b.uiLayers = std::move(layers);
    ASSERT_TRUE(Load(b));
    g_LastInstanceId = 100000;
    CLayerManager::InitPools();
  }

  // Record helpers, also for free functions that build layers.
 public:
  static kvb::UINodeRecord Flex(std::vector<kvb::UINodeRecord> children = {}) {
    kvb::UINodeRecord n;
    n.type = 1;
    n.children = std::move(children);
    return n;
  }
  static kvb::UINodeRecord SpriteEl(int32_t anchor = 0, int32_t x = 0, int32_t y = 0) {
    kvb::UINodeRecord n;
    n.type = 5;
    n.sprite.index = 0;
    n.sprite.x = x;
    n.sprite.y = y;
    n.sprite.flex.anchor = anchor;
    return n;
  }
  static kvb::UINodeRecord TextEl(const std::string& text) {
    kvb::UINodeRecord n;
    n.type = 6;
    n.text.text = text;
    return n;
  }
  static kvb::UILayerRecord Layer(const std::string& name, uint32_t type, std::vector<kvb::UINodeRecord> children = {}) {
    kvb::UILayerRecord l;
    l.name = name;
    l.layerType = type;
    l.children = std::move(children);
    return l;
  }
  static kvb::UILength Pt(float v) { return {v, 1}; }

 protected:

  // The element orders of a node object, in list order.
  static std::vector<int32_t> Orders(const CUILayoutNode* n) {
    std::vector<int32_t> out;
    for (const CUIElement* e : n->m_Elements) out.push_back(e->m_Order);
    return out;
  }
  static CUILayoutNode* Child(CUILayoutNode* n, size_t i) {
    return FlexPanel_GetLayoutNode(YGNodeGetChild(n->m_pFlexNode, i));
  }
  template <class T>
  static T* RoomElementOf(const CUIElement* e) {
    return static_cast<T*>(CLayerManager::GetElementFromID(Run_Room, e->m_RoomElementId));
  }
};
