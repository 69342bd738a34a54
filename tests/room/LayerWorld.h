// A loaded game with objects A (reports Destroy) and B, an empty room current and the layer pools
// filled, plus helpers that read a room's layers and elements back.
#pragma once
#include <string>
#include <vector>

#include "RoomWorld.h"
#include "room/LayerHolder.h"
#include "room/Room_Layers.h"
#include "support/LogCapture.h"

class LayerWorld : public RoomWorld {
 protected:
  static constexpr int32_t kA = 0, kB = 1;

  void SetUp() override {
    RoomWorld::SetUp();
    CLayerManager::ResetForTests();
  }

  // Objects A (Destroy reports) and B.
  void LoadObjects() {
    kvb::GameBuilder b;
    kvb::ObjectRecord a = Object("A"), bObj = Object("B");
    AddEvent(b, a, 1, 0, "Destroy");
    b.objects = {a, bObj};
    b.header.lastInstanceId = 100000;
    ASSERT_TRUE(Load(b));
    g_LastInstanceId = 100000;
    CLayerManager::InitPools();
  }

  // An instance of A at the depth in the current room (it joins a layer as every new one does).
  static CInstance* At(float depth, int32_t object = kA) {
    CInstance* i = Run_Room->CreateInstance(object, 0, 0);
    CLayerManager::RemoveInstance(Run_Room, i);
    i->m_Depth = depth;
    CLayerManager::AddInstance(Run_Room, i);
    return i;
  }

  // The room's layers as "id:depth" in list order.
  static std::vector<int32_t> LayerIds(CRoom* room = Run_Room) {
    std::vector<int32_t> ids;
    for (CLayer* l = room->m_pLayerFirst; l; l = l->m_pNext) ids.push_back(l->m_ID);
    return ids;
  }
  static std::vector<int32_t> ElementIds(const CLayer* layer) {
    std::vector<int32_t> ids;
    for (CLayerElementBase* e = layer->m_Elements.first; e; e = e->m_pNext) ids.push_back(e->m_ID);
    return ids;
  }
  // Names of a layer's elements in list order.
  static std::vector<std::string> ElementNames(const CLayer* layer) {
    std::vector<std::string> names;
    for (CLayerElementBase* e = layer->m_Elements.first; e; e = e->m_pNext)
      names.push_back(e->m_pName ? e->m_pName : "");
    return names;
  }
  // A sprite element on the layer, through the manager.
  static CLayerSpriteElement* Sprite(CLayer* layer, int32_t order = 0) {
    CLayerSpriteElement* e = CLayerManager::AllocSpriteElement();
    e->m_Order = order;
    CLayerManager::AddNewElement(Run_Room, layer, e, true);
    return e;
  }
};
