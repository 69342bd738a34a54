// The argument steps the layer and element built-ins share: which layer a string, a number or a
// layer reference names, the element lookup that remembers its last hit, and the count check.
#include <string>
#include <vector>

#include "LayerWorld.h"
#include "room/LayerArgs.h"

namespace {

class LayerArgs : public LayerWorld {};

RValue Num(double v) { return {{.val = v}, 0, VALUE_REAL}; }

TEST_F(LayerArgs, ALayerIsNamedByNameInDepthOrderOrById) {
  LoadObjects();
  CLayer* front = CLayerManager::AddLayer(Run_Room, 10, "Back");
  CLayer* behind = CLayerManager::AddLayer(Run_Room, 20, "back");
  RValue name{{.v64 = 0}, 0, VALUE_UNDEFINED};
  RValue_SetString(&name, "BACK");
  RValue missing{{.v64 = 0}, 0, VALUE_UNDEFINED};
  RValue_SetString(&missing, "front");
  RValue ref{{.v64 = MakeReferenceHandle(REFID_LAYER, behind->m_ID)}, 0, VALUE_REF};
  const struct {
    RValue* value;
    CRoom* room;
    CLayer* layer;
  } cases[] = {
      {&name, Run_Room, front},  // the first of equal names, whatever their letter case
      {&missing, Run_Room, nullptr},
      {&ref, Run_Room, behind},
      {nullptr, Run_Room, behind},  // the id as a number
      {&name, nullptr, nullptr},
  };
  RValue id = Num(behind->m_ID);
  for (const auto& c : cases) EXPECT_EQ(LayerArgs_FindLayer(c.room, c.value ? c.value : &id, 0), c.layer);
  RValue none = Num(999);
  EXPECT_EQ(LayerArgs_FindLayer(Run_Room, &none, 0), nullptr);
  // Undefined is not a layer: the reader reports it.
  RValue undefined{{.v64 = 0}, 0, VALUE_UNDEFINED};
  EXPECT_NE(RaisedBy([&] { LayerArgs_FindLayer(Run_Room, &undefined, 0); }), "");
  RValue_Free(&name);
  RValue_Free(&missing);
}

TEST_F(LayerArgs, AnElementFoundByIdIsRememberedAsTheRoomsLastFound) {
  LoadObjects();
  CLayer* layer = CLayerManager::AddLayer(Run_Room, 0, "L");
  CLayerSpriteElement* a = Sprite(layer);
  CLayerSpriteElement* b = Sprite(layer);
  RValue idA = Num(a->m_ID), idB = Num(b->m_ID), none = Num(-5);
  CLayer* found = nullptr;
  EXPECT_EQ(LayerArgs_FindElement(Run_Room, &idB, 0, &found), b);
  EXPECT_EQ(found, layer);
  EXPECT_EQ(Run_Room->m_pLastElement, b);
  EXPECT_EQ(LayerArgs_FindElement(Run_Room, &idA, 0), a);
  EXPECT_EQ(Run_Room->m_pLastElement, a);
  EXPECT_EQ(LayerArgs_FindElement(Run_Room, &none, 0), nullptr);
  EXPECT_EQ(Run_Room->m_pLastElement, a);
  EXPECT_EQ(LayerArgs_FindElement(nullptr, &idA, 0), nullptr);
}

TEST_F(LayerArgs, AWrongCountIsReportedUnderTheBuiltInsName) {
  LoadObjects();
  EXPECT_EQ(RaisedBy([] { EXPECT_FALSE(LayerArgs_CheckCount("layer_thing", 3, 2)); }),
            "layer_thing() - wrong number of arguments");
  EXPECT_EQ(RaisedBy([] { EXPECT_TRUE(LayerArgs_CheckCount("layer_thing", 2, 2)); }), "");
}

}  // namespace
