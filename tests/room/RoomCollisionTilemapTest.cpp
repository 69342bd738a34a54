// Tilemaps as collision targets of the built-ins: an array of a tilemap and an object answers the
// tilemap where the point lies on a solid tile and the object's instance elsewhere, and the _list
// forms add the tilemap reference beside the instances they meet.
#include <gtest/gtest.h>

#include <vector>

#include "LayerWorld.h"
#include "foundation/ds/DsHandleTable.h"
#include "foundation/ds/DsList.h"
#include "foundation/values/ArrayRef.h"
#include "instance/Function_Game.h"
#include "room/Background.h"
#include "room/LayerPools.h"
#include "room/Tilemap.h"
#include "support/BuiltinCall.h"

namespace {

RValue Num(double d) { return {{.val = d}, 0, VALUE_REAL}; }
int64_t InstanceRef(const CInstance* i) { return int64_t((uint64_t(REFID_INSTANCE) << 32) | uint32_t(i->m_ID)); }

class RoomCollisionTilemap : public LayerWorld {
 protected:
  void SetUp() override {
    LayerWorld::SetUp();
    m_SavedGame = g_RegisterFunctions[REG_GAME];
    Function_Game_Install();
    kvb::GameBuilder b;
    kvb::SpriteRecord tiles;  // two 16 x 16 tiles: 0 empty, 1 solid (box tiles)
    tiles.name = "sprTiles";
    tiles.width = 32, tiles.height = 16;
    tiles.bboxRight = 31;
    tiles.collisionKind = 0;
    tiles.pages = {-1};
    kvb::SpriteRecord box;
    box.name = "sprBox";
    box.collisionKind = 0;
    box.pages = {-1};
    b.sprites = {tiles, box};
    kvb::BackgroundRecord set;
    set.name = "tiles";
    set.columns = 2;
    set.tileCount = 2;
    set.tileIds = {0, 1};
    set.tilesetSprite = 0;
    b.backgrounds = {set};
    kvb::ObjectRecord thing = Object("obj_thing");
    thing.sprite = 1;
    b.objects = {thing};
    b.header.lastInstanceId = 100000;
    ASSERT_TRUE(Load(b));
    g_LastInstanceId = 100000;
    CLayerManager::InitPools();
    CLayer* layer = CLayerManager::AddLayer(Run_Room, 0, "Tiles");
    // A 2 x 1 map at (0, 0): its left cell solid.
    CLayerTilemapElement* e = g_LayerPools.tilemaps.Take();
    e->m_BackgroundIndex = 0;
    e->m_Width = 2, e->m_Height = 1;
    e->m_pTiles = Tilemap_NewCells(2, 1);
    e->m_pTiles[0] = 1, e->m_pTiles[1] = 0;
    m_Map = CLayerManager::AddNewElement(Run_Room, layer, e, true);
    m_List = g_DsLists.Add(new DsList());
  }
  void TearDown() override {
    DsList_Destroy(m_List);
    LayerWorld::TearDown();
    g_RegisterFunctions[REG_GAME] = m_SavedGame;
  }
  RValue MapRef() const { return {{.v64 = MakeReferenceHandle(REFID_TILEMAP, m_Map)}, 0, VALUE_REF}; }
  RValue Targets(int32_t object) const {
    ArrayRef* a = ArrayRef_New();
    ScriptArray_Resize(a, 2);
    *ArrayRef_Item(a, 0) = MapRef();
    *ArrayRef_Item(a, 1) = Num(object);
    return {{.pArray = a}, 0, VALUE_ARRAY};
  }

  int32_t m_Map = -1;
  int32_t m_List = -1;
  RegisterRoutine m_SavedGame = nullptr;
};

TEST_F(RoomCollisionTilemap, AnArrayAnswersTheTilemapOnASolidTileAndTheInstanceElsewhere) {
  CInstance* thing = Run_Room->CreateInstance(0, 4, 4);
  RValue r;
  std::vector<RValue> args = {Num(8), Num(8), Targets(0), Num(1), Num(0)};
  ASSERT_TRUE(CallBuiltin("collision_point", args, r));
  EXPECT_EQ(r.v64, MapRef().v64);  // the tilemap first, without testing the object
  args = {Num(19), Num(8), Targets(0), Num(1), Num(0)};
  ASSERT_TRUE(CallBuiltin("collision_point", args, r));
  EXPECT_EQ(r.v64, InstanceRef(thing));  // the empty cell: the object's instance answers
  // The list form collects both, the tilemap once.
  args = {Num(0), Num(0), Num(20), Num(10), Targets(0), Num(0), Num(0), Num(m_List), Num(0)};
  ASSERT_TRUE(CallBuiltin("collision_rectangle_list", args, r));
  EXPECT_EQ(r.val, 2);
  DsList* list = g_DsLists.Get(m_List);
  ASSERT_EQ(list->GetCount(), 2);
  EXPECT_EQ(list->GetItem(0)->v64, MapRef().v64);
  EXPECT_EQ(list->GetItem(1)->v64, InstanceRef(thing));
}

}  // namespace
