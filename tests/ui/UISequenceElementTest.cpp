// Sequence elements on UI layers: the chunk record and the room sequence element it makes, the
// sequence's own size as the node's measurement, the fit of a stretched sequence to its node (also
// for sequences with no extent on an axis) and the struct form's sequence reference.
#include <cmath>
#include <limits>

#include "UIWorld.h"
#include "foundation/values/ArrayRef.h"
#include "foundation/values/ObjectBase.h"
#include "kvb/Sequences.h"
#include "sequence/Sequence.h"
#include "sequence/SequenceManager.h"
#include "ui/UILayoutNode.h"

namespace {

// Sequences: 0 "wide" 32 x 16, 1 an empty slot, 2 "flat" 0 x 16, 3 "broken" NaN x 16.
class UISequences : public UIWorld {
 protected:
  // The sequences go before the game is unloaded: its last collection frees what they hold.
  void TearDown() override {
    Sequence_Shutdown();
    UIWorld::TearDown();
  }

  void LoadWith(std::vector<std::optional<kvb::UILayerRecord>> layers) {
    kvb::GameBuilder b;
    kvb::SequenceRecord wide{.name = "wide"}, flat{.name = "flat"}, broken{.name = "broken"};
    wide.width = 32, wide.height = 16;
    flat.width = 0, flat.height = 16;
    broken.width = std::numeric_limits<float>::quiet_NaN(), broken.height = 16;
    b.sequences = {wide, std::nullopt, flat, broken};
    LoadLayers(std::move(layers), std::move(b));
    ASSERT_NE(SequenceManager::GetSequence(0), nullptr);
    ASSERT_EQ(SequenceManager::SequenceTableSize(), 4);
  }

  static kvb::UINodeRecord SeqEl(int32_t index, const kvb::UIFlexFlags& flex = {}) {
    kvb::UINodeRecord n;
    n.type = 4;
    n.sprite.index = index;
    n.sprite.flex = flex;
    return n;
  }

  // An absolutely placed node at (left, 20) holding the elements; sized only when given.
  static kvb::UINodeRecord Box(std::vector<kvb::UINodeRecord> elements, float w = NAN, float h = NAN,
                               float left = 10) {
    kvb::UINodeRecord box = Flex(std::move(elements));
    box.flex.positionType = 2;
    box.flex.left = Pt(left);
    box.flex.top = Pt(20);
    if (!std::isnan(w)) box.flex.width = Pt(w);
    if (!std::isnan(h)) box.flex.height = Pt(h);
    return box;
  }

  // Lays the one GUI layer out (a wide screen, so a row of boxes fits).
  static void LayOut() {
    const float r[4] = {0, 0, 4000, 300};
    UILayer_LayoutAll(r, 4);
  }
  static CUILayoutNode* Node(size_t k) { return Child(UILayer_At(0), k); }
};

TEST_F(UISequences, AChunkRecordMakesItsRoomSequenceElement) {
  kvb::UINodeRecord stretched = SeqEl(0, {.stretchWidth = true});
  kvb::UISpriteElementRecord& r = stretched.sprite;
  r.name = "intro";
  r.x = 3, r.y = 4;
  r.scaleX = 2, r.scaleY = 0.5f;
  r.colour = 0x80FF0000;
  r.imageSpeed = 1.5f;
  r.speedType = 1;
  r.headOrImage = 2.5f;
  r.angle = 30;
  kvb::UINodeRecord plain = SeqEl(2);
  plain.sprite.angle = 30;
  plain.sprite.scaleX = 2, plain.sprite.scaleY = 0.5f;
  LoadWith({Layer("gui", 1, {stretched, plain})});

  const CUILayer* layer = UILayer_At(0);
  ASSERT_EQ(layer->m_Elements.size(), 2u);
  auto* e = static_cast<CUISequenceElement*>(layer->m_Elements[0]);
  ASSERT_EQ(e->m_Kind, UIElementKind::Sequence);
  EXPECT_EQ(e->m_SequenceIndex, 0);
  EXPECT_EQ(e->m_HeadPosition, 2.5f);
  EXPECT_EQ(e->m_SpeedType, 1);
  EXPECT_EQ(e->m_Order, 10);
  EXPECT_EQ(layer->m_Elements[1]->m_Order, 20);

  UILayer_CreateRoomLayers();
  auto* s = RoomElementOf<CLayerSequenceElement>(e);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->m_SequenceIndex, 0);
  EXPECT_EQ(s->m_HeadPosition, 2.5f);
  EXPECT_EQ(s->m_SpeedType, 1);
  EXPECT_EQ(s->m_Speed, 1.5f);
  EXPECT_EQ(s->m_Blend, 0xFF0000u);
  EXPECT_FLOAT_EQ(s->m_Alpha, 128.0f / 255.0f);
  EXPECT_EQ(s->m_X, 3);
  EXPECT_EQ(s->m_Y, 4);
  EXPECT_STREQ(s->m_pName, "intro");
  EXPECT_EQ(s->m_Order, 10);
  // Stretching drops the angle; an unstretched sequence keeps it.
  EXPECT_EQ(s->m_Angle, 0);
  auto* p = RoomElementOf<CLayerSequenceElement>(layer->m_Elements[1]);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->m_Angle, 30);
  EXPECT_EQ(p->m_pName, nullptr);
  // Making the room layers lays them out at once; an unstretched sequence keeps its own scale.
  EXPECT_EQ(p->m_XScale, 2);
  EXPECT_EQ(p->m_YScale, 0.5f);
}

TEST_F(UISequences, ANodeMeasuresItsSequencesOwnSize) {
  kvb::UINodeRecord scaled = SeqEl(0);
  scaled.sprite.scaleX = 3, scaled.sprite.scaleY = 3;
  kvb::UINodeRecord keep = SeqEl(0, {.stretchWidth = true, .keepAspect = true});
  struct Case {
    const char* what;
    std::vector<kvb::UINodeRecord> elements;
    float width;  // the node's style width, NaN for none
    float w, h;
  };
  const std::vector<Case> cases = {
      {"its record's size", {SeqEl(0)}, NAN, 32, 16},
      {"the element's scale does not enter", {scaled}, NAN, 32, 16},
      {"the largest of both axes beside a sprite", {SeqEl(2), SpriteEl()}, NAN, 32, 16},
      {"no width", {SeqEl(2)}, NAN, 0, 16},
      {"a width that is no number counts as none", {SeqEl(3)}, NAN, 0, 16},
      {"an empty slot has no size", {SeqEl(1)}, NAN, 0, 0},
      {"an index past the table has no size", {SeqEl(9)}, NAN, 0, 0},
      {"keep aspect takes the height from a set width", {keep}, 64, 64, 32},
  };
  std::vector<kvb::UINodeRecord> boxes;
  for (size_t k = 0; k < cases.size(); ++k)
    boxes.push_back(Box(cases[k].elements, cases[k].width, NAN, 200.0f * float(k)));
  LoadWith({Layer("gui", 1, boxes)});
  UILayer_CreateRoomLayers();
  LayOut();
  for (size_t k = 0; k < cases.size(); ++k) {
    const Case& c = cases[k];
    CUILayoutNode* node = Node(k);
    ASSERT_NE(node, nullptr) << c.what;
    EXPECT_EQ(YGNodeLayoutGetWidth(node->m_pFlexNode), c.w) << c.what;
    EXPECT_EQ(YGNodeLayoutGetHeight(node->m_pFlexNode), c.h) << c.what;
  }
}

TEST_F(UISequences, AStretchedSequenceIsFittedToItsNode) {
  // Node k at (10 + 200k, 20), 100 x 100; sequence 0 is 32 x 16; the element starts at scale (2, 0.5).
  struct Case {
    int32_t sequence;
    bool sw, sh, k;
    int32_t anchor;
    float xScale, yScale, x, y;
  };
  const std::vector<Case> cases = {
      {0, false, false, false, 0, 2, 0.5f, 13, 24},
      {0, true, false, false, 4, 3.125f, 1, 63, 74},
      {0, false, true, false, 8, 1, 6.25f, 112, 123},
      {0, true, true, false, 0, 3.125f, 6.25f, 13, 24},
      {0, true, true, true, 0, 3.125f, 3.125f, 13, 24},
      {0, true, false, true, 0, 3.125f, 3.125f, 13, 24},
      {0, false, true, true, 0, 6.25f, 6.25f, 13, 24},
      // No width: keep aspect acts as off and the x axis keeps its scale.
      {2, true, true, true, 0, 2, 6.25f, 13, 24},
      {3, true, true, false, 0, 2, 6.25f, 13, 24},
      // No sequence: nothing to fit, the element is still placed.
      {1, true, true, false, 4, 2, 0.5f, 63, 74},
      {9, true, true, true, 0, 2, 0.5f, 13, 24},
  };
  std::vector<kvb::UINodeRecord> boxes;
  for (size_t k = 0; k < cases.size(); ++k) {
    const Case& c = cases[k];
    kvb::UINodeRecord el = SeqEl(c.sequence, {.anchor = c.anchor, .stretchWidth = c.sw, .stretchHeight = c.sh,
                                              .keepAspect = c.k});
    el.sprite.x = 3, el.sprite.y = 4;
    el.sprite.scaleX = 2, el.sprite.scaleY = 0.5f;
    boxes.push_back(Box({el}, 100, 100, 10 + 200.0f * float(k)));
  }
  LoadWith({Layer("gui", 1, boxes)});
  UILayer_CreateRoomLayers();
  // The second pass lands where the first did: scales are set, never compounded.
  for (int pass = 0; pass < 2; ++pass) {
    LayOut();
    for (size_t k = 0; k < cases.size(); ++k) {
      const Case& c = cases[k];
      SCOPED_TRACE("pass " + std::to_string(pass) + " case " + std::to_string(k));
      auto* s = RoomElementOf<CLayerSequenceElement>(Node(k)->m_Elements[0]);
      ASSERT_NE(s, nullptr);
      EXPECT_FLOAT_EQ(s->m_XScale, c.xScale);
      EXPECT_FLOAT_EQ(s->m_YScale, c.yScale);
      EXPECT_FLOAT_EQ(s->m_X, 200.0f * float(k) + c.x);
      EXPECT_FLOAT_EQ(s->m_Y, c.y);
      EXPECT_EQ(s->m_pClipRect, nullptr);
    }
  }
}

TEST_F(UISequences, AClippingNodeClipsItsSequence) {
  kvb::UINodeRecord box = Box({SeqEl(0)}, 50, 20);
  box.flex.clip = true;
  LoadWith({Layer("gui", 1, {box})});
  UILayer_CreateRoomLayers();
  LayOut();
  auto* s = RoomElementOf<CLayerSequenceElement>(Node(0)->m_Elements[0]);
  ASSERT_NE(s, nullptr);
  ASSERT_NE(s->m_pClipRect, nullptr);
  EXPECT_EQ(std::vector<float>(s->m_pClipRect, s->m_pClipRect + 4), (std::vector<float>{10, 20, 59, 39}));
}

// The struct form: "sequenceIndex" must name a sequence of the table.
class UISequenceStructs : public UISequences {
 protected:
  void SetUp() override {
    UISequences::SetUp();
    LoadWith({Layer("gui", 1)});
  }
  void TearDown() override {
    m_Nodes.clear();
    for (CObjectBase* o : m_Roots) GC_RemoveRoot(o);
    UISequences::TearDown();
  }
  RValue Item(double index, bool withIndex = true) {
    RValue s{{.v64 = 0}, 0, VALUE_UNDEFINED};
    FlexPanel_NewStruct(&s);
    GC_AddRoot(s.pObj);
    m_Roots.push_back(s.pObj);
    s.pObj->AddString("type", "Sequence", 0);
    if (withIndex) s.pObj->AddReal("sequenceIndex", index, 0);
    return s;
  }
  // A "Sequence" item whose index is a sprite reference.
  RValue SpriteRef() {
    RValue item = Item(0, false);
    item.pObj->AddRef("sequenceIndex", MakeReferenceHandle(REFID_SPRITE, 0), 0);
    return item;
  }
  CUIFlexNode* Read(const RValue& item) {
    RValue a{{.pArray = ArrayRef_New()}, 0, VALUE_ARRAY};
    ScriptArray_Resize(a.pArray, 1);
    *ArrayRef_Item(a.pArray, 0) = item;
    GC_AddRoot(a.pArray->m_pObject);
    m_Roots.push_back(a.pArray->m_pObject);
    auto* n = new CUIFlexNode();
    m_Nodes.emplace_back(n);
    n->ReadElements(a.pArray);
    return n;
  }
  std::vector<std::unique_ptr<CUIFlexNode>> m_Nodes;
  std::vector<CObjectBase*> m_Roots;
};

TEST_F(UISequenceStructs, TheIndexMustNameASequence) {
  CUIFlexNode* n = Read(Item(2));
  EXPECT_TRUE(Errors().empty());
  ASSERT_EQ(n->m_Elements.size(), 1u);
  EXPECT_EQ(static_cast<CUISequenceElement*>(n->m_Elements[0])->m_SequenceIndex, 2);

  const std::vector<std::pair<RValue, std::string>> cases = {
      {Item(1), "invalid reference to (sequence) - requested 1 max is 4"},
      {Item(4), "invalid reference to (sequence) - requested 4 max is 4"},
      {Item(-1), "invalid reference to (sequence) - requested -1 max is 4"},
      {Item(0, false), "Required key 'sequenceIndex' missing in flexpanel struct"},
      {SpriteRef(), "incorrect type"},
  };
  for (const auto& [item, message] : cases) {
    const std::string raised = RaisedBy([this, &read = item] { Read(read); });
    EXPECT_NE(raised.find(message), std::string::npos) << raised;
  }
}

TEST_F(UISequenceStructs, WritingAndReadingBackKeepsTheSequenceKeys) {
  RValue item = Item(3);
  item.pObj->AddReal("sequenceHeadPosition", 4.5, 0);
  item.pObj->AddReal("sequenceScaleX", 2, 0);
  item.pObj->AddReal("sequenceSpeedType", 1, 0);
  item.pObj->AddReal("sequenceAngle", 15, 0);
  item.pObj->AddString("flexAnchor", "MiddleCentre", 0);
  CUIFlexNode* n = Read(item);
  ASSERT_EQ(n->m_Elements.size(), 1u);
  RValue back{{.v64 = 0}, 0, VALUE_UNDEFINED};
  n->m_Elements[0]->ToStruct(&back);
  GC_AddRoot(back.pObj);
  m_Roots.push_back(back.pObj);
  CUIFlexNode* again = Read(back);
  EXPECT_TRUE(Errors().empty());
  ASSERT_EQ(again->m_Elements.size(), 1u);
  auto* b = static_cast<CUISequenceElement*>(again->m_Elements[0]);
  EXPECT_EQ(b->m_SequenceIndex, 3);
  EXPECT_EQ(b->m_HeadPosition, 4.5f);
  EXPECT_EQ(b->xScale, 2);
  EXPECT_EQ(b->m_SpeedType, 1);
  EXPECT_EQ(b->m_Angle, 15);
  EXPECT_EQ(b->m_Flex.anchor, 4);
}

}  // namespace
