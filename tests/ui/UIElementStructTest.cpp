// The struct form of UI layer elements: the readers, their defaults and seen-key check, the error
// texts (captured here, so the conversion goes on), and writing an element back.
#include <functional>

#include "UIWorld.h"
#include "foundation/values/ArrayRef.h"
#include "foundation/values/ObjectBase.h"
#include "instance/Instance.h"
#include "ui/UILayoutNode.h"
#include "vm/Code_Variable.h"

namespace {

// Checks how script structs become UI elements and how elements are written back, without running
// a layout pass. A test builds structs with Item, hands the list to Read, and looks at what
// ReadElements left in m_Elements of a new CUIFlexNode. The fixture owns the nodes through m_Nodes
// and keeps the structs and arrays rooted through m_Roots, so a pointer from Read is good until
// TearDown. Errors are observed either one at a time through RaisedBy, or with g_VMErrorCapture
// set, which lets one list carry on past its bad items.
class UIElements : public UIWorld {
 protected:
  // The base fixture comes up first. The empty GUI layer gives UILayer_At(0) to the test that
  // creates an instance.
  void SetUp() override {
    UIWorld::SetUp();
    LoadLayers({Layer("gui", 1)});
  }
  // A struct value whose members are set by the callback.
  RValue Item(std::function<void(CObjectBase*)> fill) {
    RValue s{{.v64 = 0}, 0, VALUE_UNDEFINED};
    FlexPanel_NewStruct(&s);
    // Rooted before fill runs, because the callback adds members while the struct is otherwise
    // held only by this local.
    GC_AddRoot(s.pObj);
    m_Roots.push_back(s.pObj);
    fill(s.pObj);
    return s;
  }
  // Reads the items into a fresh node object and returns it.
  CUIFlexNode* Read(std::vector<RValue> items) {
    RValue a{{.pArray = ArrayRef_New()}, 0, VALUE_ARRAY};
    ScriptArray_Resize(a.pArray, int32_t(items.size()));
    for (size_t i = 0; i < items.size(); ++i) *ArrayRef_Item(a.pArray, int32_t(i)) = items[i];
    // The array's object gets its own root; structs inside it were rooted where they were made,
    // and plain numbers need none.
    GC_AddRoot(a.pArray->m_pObject);
    m_Roots.push_back(a.pArray->m_pObject);
    auto* n = new CUIFlexNode();
    m_Nodes.emplace_back(n);
    n->ReadElements(a.pArray);
    return n;
  }
  void TearDown() override {
    // Undoes the setup in reverse: the nodes go while the values they were read from are still
    // rooted, and the base teardown runs last.
    m_Nodes.clear();
    for (CObjectBase* o : m_Roots) GC_RemoveRoot(o);
    UIWorld::TearDown();
  }
  static void Str(CObjectBase* o, const char* k, const char* v) { o->AddString(k, v, 0); }
  static void Real(CObjectBase* o, const char* k, double v) { o->AddReal(k, v, 0); }
  static RValue* Member(CObjectBase* o, const char* k) { return o->FindMember(k); }

  std::vector<std::unique_ptr<CUIFlexNode>> m_Nodes;
  std::vector<CObjectBase*> m_Roots;
};

TEST_F(UIElements, ASpriteItemReadsWithItsDefaultsAndIgnoresElementId) {
  CUIFlexNode* n = Read({Item([](CObjectBase* o) {
    Str(o, "type", "Sprite");
    Real(o, "spriteIndex", 0);
    // elementId is a key the reader knows, so it raises no unknown-property error, yet its value
    // is dropped: the 5 does not reach m_RoomElementId, which stays at -1 as for an element not
    // yet made.
    Real(o, "elementId", 5);
  })});
  EXPECT_TRUE(Errors().empty());
  ASSERT_EQ(n->m_Elements.size(), 1u);
  auto* e = static_cast<CUISpriteElement*>(n->m_Elements[0]);
  EXPECT_EQ(e->m_RoomElementId, -1);
  EXPECT_EQ(e->m_ImageIndex, 0);
  EXPECT_EQ(e->xScale, 1);
  EXPECT_EQ(e->m_Colour, 0u);
  EXPECT_EQ(e->m_ImageSpeed, 1);
  EXPECT_TRUE(e->m_Flex.visible);
  EXPECT_EQ(e->m_Flex.anchor, 0);
  EXPECT_FALSE(e->m_Flex.stretchWidth || e->m_Flex.stretchHeight || e->m_Flex.tileHorizontal ||
               e->m_Flex.tileVertical || e->m_Flex.keepAspect);
}

TEST_F(UIElements, BadItemsRaiseTheirMessages) {
  // Supplies both required sprite keys, so that the extra key a case adds is the sole reason for
  // its error.
  auto sprite = [](CObjectBase* o) {
    Str(o, "type", "Sprite");
    Real(o, "spriteIndex", 0);
  };
  const std::vector<std::pair<std::function<RValue()>, std::string>> cases = {
      {[&] { return Item([](CObjectBase* o) { Str(o, "type", "sprite"); }); },
       "Unknown layer element type 'sprite' in flexpanel element data"},
      {[&] {
         return Item([](CObjectBase* o) {
           Str(o, "type", "Text");
           Real(o, "textFontIndex", 0);
         });
       },
       "Required key 'textText' missing in flexpanel struct"},
      {[&] {
         return Item([&](CObjectBase* o) {
           sprite(o);
           Real(o, "colour", 1);
         });
       },
       "Unknown property 'colour' in flexpanel element data"},
      {[&] {
         return Item([&](CObjectBase* o) {
           sprite(o);
           // A struct gives its anchor by name, so a number is refused even when it equals what a
           // name maps to: 4 is the value MiddleCentre reads as.
           Real(o, "flexAnchor", 4);
         });
       },
       "Invalid enum constant '4' in flexpanel struct"},
      {[&] { return Item([](CObjectBase* o) { Real(o, "spriteIndex", 0); }); },
       "Required key 'type' missing in flexpanel struct"},
      {[] { return RValue{{.val = 3}, 0, VALUE_REAL}; }, "item 0 of 'layerElements' in flexpanel data must be a struct"},
      {[&] {
         return Item([](CObjectBase* o) {
           Str(o, "type", "Instance");
           Real(o, "instanceObjectIndex", 0);
           Real(o, "instanceVariables", 1);
         });
       },
       "'instanceVariables' in flexpanel element data must be a struct"},
  };
  for (auto& [item, message] : cases) {
    // The item is built before RaisedBy starts, so the captured message can only come from the
    // read.
    const RValue v = item();
    EXPECT_EQ(RaisedBy([&] { Read({v}); }), message);
  }
}

TEST_F(UIElements, UnderErrorCaptureABadElementIsSkippedAndTheNextRead) {
  auto sprite = [](CObjectBase* o) {
    Str(o, "type", "Sprite");
    Real(o, "spriteIndex", 0);
  };
  // While this is set, a raised error does not stop ReadElements, so all six items go through one
  // call. It is cleared before the assertions, since a failed ASSERT returns at once and would
  // leave it set for later tests.
  g_VMErrorCapture = 1;
  CUIFlexNode* n = Read({Item([](CObjectBase* o) { Str(o, "type", "sprite"); }),
                         Item([](CObjectBase* o) {
                           Str(o, "type", "Text");
                           Real(o, "textFontIndex", 0);
                         }),
                         Item([&](CObjectBase* o) {
                           sprite(o);
                           Real(o, "colour", 1);
                         }),
                         Item([&](CObjectBase* o) {
                           sprite(o);
                           Real(o, "flexAnchor", 4);
                         }),
                         RValue{{.val = 3}, 0, VALUE_REAL},
                         Item([&](CObjectBase* o) {
                           sprite(o);
                           Str(o, "flexAnchor", "MiddleCentre");
                         })});
  g_VMErrorCapture = 0;
  // The item with the unknown key was appended before the check; the others were skipped.
  ASSERT_EQ(n->m_Elements.size(), 2u);
  // Index 1 is the last of the six items; its anchor shows that reading worked normally after five
  // errors.
  EXPECT_EQ(n->m_Elements[1]->m_Flex.anchor, 4);
}

TEST_F(UIElements, InstanceAndTextDefaultsAndConversions) {
  CUIFlexNode* n = Read({Item([](CObjectBase* o) {
                           Str(o, "type", "Instance");
                           Real(o, "instanceObjectIndex", kB);
                           o->AddBool("instanceColour", 1, 0);
                         }),
                         Item([](CObjectBase* o) {
                           Str(o, "type", "Text");
                           Real(o, "textFontIndex", 0);
                           Str(o, "textText", "Go");
                           // The wrap mode is kept as a flag: 2 reads as true, and ToStruct writes
                           // it back as a bool, not as the number 2.
                           Real(o, "textWrapMode", 2);
                           Str(o, "flexAnchor", "Custom");
                         })});
  // The streamed Errors()[0] is evaluated only when the check fails, so an empty list is not
  // indexed.
  EXPECT_TRUE(Errors().empty()) << Errors()[0];
  ASSERT_EQ(n->m_Elements.size(), 2u);
  auto* i = static_cast<CUIInstanceElement*>(n->m_Elements[0]);
  EXPECT_EQ(i->m_ObjectIndex, kB);
  EXPECT_EQ(i->m_ImageIndex, 1);
  EXPECT_EQ(i->m_ImageSpeed, 1);
  EXPECT_EQ(i->m_Colour, 1u);
  EXPECT_EQ(i->m_RecordOrder, 0);
  EXPECT_EQ(i->m_RequestedId, -1);
  auto* t = static_cast<CUITextElement*>(n->m_Elements[1]);
  EXPECT_TRUE(t->m_WrapMode);
  EXPECT_EQ(t->m_Flex.anchor, 9);
  RValue back{{.v64 = 0}, 0, VALUE_UNDEFINED};
  t->ToStruct(&back);
  EXPECT_EQ(RValue_Kind(Member(back.pObj, "textWrapMode")), VALUE_BOOL);
  EXPECT_STREQ(RValue_GetString(Member(back.pObj, "flexAnchor")), "Custom");
  EXPECT_STREQ(RValue_GetString(Member(back.pObj, "textText")), "Go");
}

TEST_F(UIElements, WritingAndReadingBackKeepsEveryKey) {
  CUIFlexNode* n = Read({Item([](CObjectBase* o) {
    Str(o, "type", "Sprite");
    Real(o, "spriteIndex", 0);
    Real(o, "spriteOffsetX", 4);
    Real(o, "spriteScaleY", 2);
    // Above the largest signed 32-bit value, 2147483647. The check below compares the two
    // elements, so it shows that the colour survives the round trip, not which value was first
    // read.
    Real(o, "spriteColour", 0x80FFFFFF);
    Real(o, "spriteImageIndex", 3);
    Real(o, "spriteAngle", 30);
    Real(o, "elementOrder", 70);
    o->AddBool("flexTileVertical", 1, 0);
    Str(o, "flexAnchor", "BottomRight");
  })});
  ASSERT_EQ(n->m_Elements.size(), 1u);
  RValue back{{.v64 = 0}, 0, VALUE_UNDEFINED};
  n->m_Elements[0]->ToStruct(&back);
  // ToStruct made this struct outside Item, so it is rooted by hand before Read allocates the next
  // array.
  GC_AddRoot(back.pObj);
  m_Roots.push_back(back.pObj);
  CUIFlexNode* again = Read({back});
  EXPECT_TRUE(Errors().empty());
  ASSERT_EQ(again->m_Elements.size(), 1u);
  auto* a = static_cast<CUISpriteElement*>(n->m_Elements[0]);
  auto* b = static_cast<CUISpriteElement*>(again->m_Elements[0]);
  EXPECT_EQ(b->xOffset, a->xOffset);
  EXPECT_EQ(b->yScale, a->yScale);
  EXPECT_EQ(b->m_Colour, a->m_Colour);
  EXPECT_EQ(b->m_ImageIndex, 3);
  EXPECT_EQ(b->m_Angle, 30);
  EXPECT_EQ(b->m_RecordOrder, 70);
  EXPECT_EQ(b->m_Order, 70);
  EXPECT_TRUE(b->m_Flex.tileVertical);
  EXPECT_EQ(b->m_Flex.anchor, 8);
  EXPECT_EQ(b->m_RoomElementId, -1);
}

TEST_F(UIElements, AStructInstanceWithoutColourIsMadeTransparent) {
  CUIFlexNode* n = Read({Item([](CObjectBase* o) {
    Str(o, "type", "Instance");
    Real(o, "instanceObjectIndex", kA);
  })});
  ASSERT_EQ(n->m_Elements.size(), 1u);
  auto* e = static_cast<CUIInstanceElement*>(n->m_Elements[0]);
  // The instance goes on the UI layer's own room layer when there is one, otherwise on a plain
  // layer added to the running room.
  e->CreateRoomElement(UILayer_At(0)->m_pRoomLayer ? UILayer_At(0)->m_pRoomLayer
                                                    : CLayerManager::AddLayer(Run_Room, 5, "plain"),
                       false);
  CInstance* i = Instance_Find(e->m_CreatedId);
  ASSERT_NE(i, nullptr);
  // The missing colour reads as 0, and that one value supplies both the blend and the alpha, hence
  // the transparent instance.
  EXPECT_EQ(i->m_ImageBlend, 0u);
  EXPECT_EQ(i->m_ImageAlpha, 0);
  EXPECT_EQ(i->m_ImageIndex, 1);
}

TEST_F(UIElements, MaxElementOrderStartsAtZero) {
  CUIFlexNode* n = Read({Item([](CObjectBase* o) {
                           Str(o, "type", "Sprite");
                           Real(o, "spriteIndex", 0);
                           Real(o, "elementOrder", -5);
                         }),
                         Item([](CObjectBase* o) {
                           Str(o, "type", "Sprite");
                           Real(o, "spriteIndex", 0);
                           Real(o, "elementOrder", -2);
                         })});
  // The search starts from 0, so orders of -5 and -2 still give 0. Adding 40 makes them 35 and 38,
  // and the larger is returned. A node with no elements also gives 0.
  EXPECT_EQ(n->GetMaxElementOrder(), 0);
  n->ShiftElementOrder(40);
  EXPECT_EQ(n->GetMaxElementOrder(), 38);
  EXPECT_EQ(CUIFlexNode().GetMaxElementOrder(), 0);
}

}  // namespace
