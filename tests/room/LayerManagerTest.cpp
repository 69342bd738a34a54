// The layer manager over a live room: pools, ids, layer and element order, instances on layers,
// depth changes and removal.
#include <cstring>

#include "LayerWorld.h"
#include "foundation/ds/HashKey.h"
#include "foundation/values/GC.h"
#include "instance/Instance.h"

namespace {

// Drives the layer manager directly on a live room and checks the links it keeps between layers,
// their element lists, the id maps and the instances. Records come from pools, are given an id,
// are inserted in order into a list and a map, and go back to their pools on removal, either at
// once or at the flush. The pools, id counters and draw state are globals that outlive a test, so
// the tests compare with values read beforehand or put them back. Several tests copy an id before
// a removal, because the record may be reused afterwards.
class Layers : public LayerWorld {
 protected:
  // The world has to be up before the objects are loaded. The tests then create instances of them
  // in Run_Room.
  void SetUp() override {
    LayerWorld::SetUp();
    LoadObjects();
  }
};

// ---- Pools ----

TEST_F(Layers, PoolsAreFilledOnceWithTheirSizesAndTheTileMaskIsSet) {
  const LayerPools& p = g_LayerPools;
  // A snapshot of one pool, with its name for the failure message. The entries must stay in the
  // same order as the expected sizes, since the two arrays are matched by position.
  struct Size {
    const char* name;
    int32_t initial, capacity;
  } sizes[] = {{"layers", p.layers.initial, p.layers.capacity},
               {"instances", p.instances.initial, p.instances.capacity},
               {"sprites", p.sprites.initial, p.sprites.capacity},
               {"legacy tiles", p.tiles.initial, p.tiles.capacity},
               {"backgrounds", p.backgrounds.initial, p.backgrounds.capacity},
               {"tilemaps", p.tilemaps.initial, p.tilemaps.capacity},
               {"particles", p.particles.initial, p.particles.capacity},
               {"sequences", p.sequences.initial, p.sequences.capacity},
               {"texts", p.texts.initial, p.texts.capacity},
               {"tile groups", p.oldTilemaps.initial, p.oldTilemaps.capacity},
               {"chunks", p.chunks.initial, p.chunks.capacity}};
  // Most pools start at 32 records. Instances start at 256, sprites at 64 and legacy tiles at
  // 1024.
  const int32_t expected[] = {32, 256, 64, 1024, 32, 32, 32, 32, 32, 32, 32};
  for (size_t k = 0; k < std::size(sizes); ++k) {
    EXPECT_EQ(sizes[k].initial, expected[k]) << sizes[k].name;
    // Refills double the pool: its capacity is the first fill times a power of two.
    const int32_t ratio = sizes[k].capacity / expected[k];
    EXPECT_EQ(sizes[k].capacity % expected[k], 0) << sizes[k].name;
    // A power of two has a single bit set, so ANDing it with itself less one gives 0: 4 & 3 is 0,
    // while 3 & 2 is 2 and would fail. Capacities are tested this way because earlier tests may
    // already have made the pools grow.
    EXPECT_EQ(ratio & (ratio - 1), 0) << sizes[k].name;
  }
  const int32_t layers = g_LayerPools.layers.capacity;
  CLayerManager::InitPools();
  EXPECT_EQ(g_LayerPools.layers.capacity, layers) << "a second room load does not fill the pools again";
  EXPECT_EQ(g_TileMask, 0x7FFFFFFFu);
  EXPECT_EQ(0xFFFFFFFFu & g_TileMask, 0x7FFFFFFFu) << "bit 31 of a tile word is masked off";
}

TEST_F(Layers, AnEmptyPoolDoublesAndRecordsComeBackLastInFirstOutWithTheirDefaults) {
  // A pool of the test's own, so the counts are exact and the shared pools are left alone.
  LayerPool<CLayerSpriteElement> pool;
  pool.initial = 4;
  pool.Fill(4);
  std::vector<CLayerSpriteElement*> taken;
  // Four takes empty the pool. The fifth adds four more records, for a capacity of 8, and leaves 8
  // - 5 = 3 free.
  for (int k = 0; k < 5; ++k) taken.push_back(pool.Take());
  EXPECT_EQ(pool.capacity, 8) << "the fifth take refilled the pool with as many records again";
  EXPECT_EQ(pool.count, 3);
  CLayerSpriteElement* s = taken[2];
  // Fields are spoilt on purpose, so the checks after the next take show that the defaults were
  // really written again.
  s->m_SpriteIndex = 7, s->m_Alpha = 0.5f, s->m_ID = 12, s->m_XScale = 3, s->m_Blend = 0x123456;
  pool.Give(taken[1]);
  pool.Give(s);
  CLayerSpriteElement* again = pool.Take();
  EXPECT_EQ(again, s) << "the last record given back is the next taken";
  EXPECT_EQ(again->m_Kind, eLayerElementType_Sprite);
  EXPECT_EQ(again->m_ID, -1);
  EXPECT_TRUE(again->m_Draw);
  EXPECT_EQ(again->m_SpriteIndex, -1);
  EXPECT_EQ(again->m_HeadDirection, 1.0f);
  EXPECT_EQ(again->m_ImageSpeed, 1.0f);
  EXPECT_EQ(again->m_XScale, 1.0f);
  EXPECT_EQ(again->m_Blend, 0xFFFFFFFFu);
  EXPECT_EQ(again->m_Alpha, 1.0f);
  EXPECT_EQ(pool.Take(), taken[1]);
  // Both records given back earlier have been taken again, so each of the five is returned just
  // once: 3 + 5 = 8. Returning one twice would put it in the list twice.
  for (CLayerSpriteElement* t : taken) pool.Give(t);
  EXPECT_EQ(pool.count, 8);
  // The pool is local and its records are on the heap, so they have to be freed before it goes out
  // of scope.
  FreePoolRecords(pool, LAYER_POOL_DELETE);
}

TEST_F(Layers, FreePoolRecordsFreesByModeAndAlwaysEmptiesThePool) {
  // Whatever the mode does with the records, the pool itself must end up empty, with no pointer
  // left to records that may be gone.
  for (int32_t mode : {LAYER_POOL_KEEP, LAYER_POOL_DELETE, LAYER_POOL_FREE, LAYER_POOL_CLEAN_FREE}) {
    LayerPool<CLayer> pool;
    pool.mode = mode;
    pool.Fill(3);
    std::vector<CLayer*> records;
    // The records are noted first, because the pool's list is cleared by the call and they could
    // not be reached through it afterwards.
    for (CLayer* l = pool.first; l; l = l->m_pNext) records.push_back(l);
    // Records of the modes that clean up may own a name copy; it goes with them.
    if (mode == LAYER_POOL_DELETE || mode == LAYER_POOL_CLEAN_FREE) pool.first->m_pName = String_Duplicate("owned");
    FreePoolRecords(pool, mode);
    EXPECT_EQ(pool.first, nullptr) << "mode " << mode;
    EXPECT_EQ(pool.last, nullptr) << "mode " << mode;
    EXPECT_EQ(pool.count, 0) << "mode " << mode;
    if (mode == LAYER_POOL_KEEP) {
      EXPECT_EQ(records.size(), 3u);
      for (CLayer* l : records) delete l;  // mode 0 leaves them to their owner
    }
  }
}

TEST_F(Layers, TextAlignmentNamesRunFromTopLeftToCustom) {
  // Row by row from the top, and the value is the position: MiddleCentre is row 1, column 1, so 1
  // * 3 + 1 = 4. Custom follows the nine places as 9.
  const char* names[] = {"TopLeft",    "TopCentre",  "TopRight",     "MiddleLeft",  "MiddleCentre",
                         "MiddleRight", "BottomLeft", "BottomCentre", "BottomRight", "Custom"};
  for (int32_t k = 0; k < 10; ++k) {
    EXPECT_STREQ(g_TextAlignNames[k].name, names[k]);
    EXPECT_EQ(g_TextAlignNames[k].value, k);
    EXPECT_EQ(TextAlign_Find(names[k]), k);
  }
  // The case matters here, unlike in the lookup of layers by name.
  EXPECT_EQ(TextAlign_Find("topleft"), -1);
}

// ---- Hashing ----

TEST_F(Layers, KeyHashAndTheKeyWhoseMaskedHashIsZero) {
  EXPECT_EQ(HashKey32(0), 1u);
  EXPECT_EQ(HashKey32(1) & 0x7FFFFFFF, 0x1E3779B2u);
  // Chosen because its hash is 0 once bit 31 is masked off, so a map that took a zero hash for an
  // empty slot would lose it.
  constexpr int32_t kZero = 1903481007;
  // Guards the premise of the test: if the hash function changes, another key with a zero hash
  // must be found before the rest means anything.
  ASSERT_EQ(HashKey32(kZero) & 0x7FFFFFFF, 0u);
  CLayer* layer = CLayerManager::AddDynamicLayer(Run_Room, 5);
  CLayerSpriteElement* e = CLayerManager::AllocSpriteElement();
  e->m_ID = kZero;
  // Inserted directly, since InsertElement keeps the id set by hand whereas AddNewElement hands
  // out the next one.
  CLayerManager::InsertElement(Run_Room, layer, e, false);
  // Fill the maps around the key so that its slot has neighbours.
  for (int32_t k = 0; k < 40; ++k) Sprite(layer);
  // The room remembers the element found last. That shortcut is cleared so the lookup has to go
  // through the map.
  Run_Room->m_pLastElement = nullptr;
  EXPECT_EQ(CLayerManager::GetElementFromID(Run_Room, kZero), e);
  Run_Room->m_pLayerMap->Insert(kZero, layer);
  EXPECT_EQ(CLayerManager::GetLayerFromID(Run_Room, kZero), layer);
  // The layer is also in the map under its real id, so the extra key is taken out again before the
  // room is torn down.
  Run_Room->m_pLayerMap->Remove(kZero);
}

// ---- Ids ----

TEST_F(Layers, RunTimeLayerIdsStartAboveTheFilesAndAreNeverReused) {
  // Lifts the file maximum well above the ids given so far, so the next run-time id is decided by
  // it and not by the counter.
  CLayerManager::SetMaxLayerId(CLayerManager::s_LastLayerId + 1000);
  const int32_t fileMax = CLayerManager::s_MaxFileLayerId;
  CLayerManager::SetMaxLayerId(3);  // a smaller file id changes nothing
  CLayer* a = CLayerManager::AddDynamicLayer(Run_Room, 10);
  EXPECT_EQ(a->m_ID, fileMax + 1);
  CLayerManager::RemoveLayer(Run_Room, a->m_ID);
  CLayer* b = CLayerManager::AddLayer(Run_Room, 10, "named");
  // The first layer is gone by now, yet its id stays used up: fileMax + 1 went to it, so this one
  // gets fileMax + 2.
  EXPECT_EQ(b->m_ID, fileMax + 2) << "a removed layer's id is not given again";
  EXPECT_FALSE(b->m_Dynamic);
  EXPECT_STREQ(b->m_pName, "named");
}

TEST_F(Layers, AFileHoldingTheLargestIdStillGetsNewRunTimeIds) {
  // Both counters are static and are about to be pushed to their limit, so they are saved for the
  // tests that follow.
  const int32_t last = CLayerManager::s_LastLayerId, fileMax = CLayerManager::s_MaxFileLayerId;
  // Counting up from here would overflow, so new ids have to be found some other way. They must
  // differ from the file's id, from each other and from -1, which means no layer.
  CLayerManager::SetMaxLayerId(INT32_MAX);
  CLayer* a = CLayerManager::AddDynamicLayer(Run_Room, 10);
  CLayer* b = CLayerManager::AddDynamicLayer(Run_Room, 11);
  EXPECT_NE(a->m_ID, INT32_MAX);
  EXPECT_NE(a->m_ID, -1);
  EXPECT_NE(b->m_ID, a->m_ID);
  EXPECT_EQ(CLayerManager::GetLayerFromID(Run_Room, a->m_ID), a);
  EXPECT_EQ(CLayerManager::GetLayerFromID(Run_Room, b->m_ID), b);
  // The layers are removed before the counters go back, so no layer with an id from the odd range
  // is left in the room.
  CLayerManager::RemoveLayer(Run_Room, a->m_ID);
  CLayerManager::RemoveLayer(Run_Room, b->m_ID);
  CLayerManager::s_LastLayerId = last;
  CLayerManager::s_MaxFileLayerId = fileMax;
}

TEST_F(Layers, ElementIdsRiseFromOneCounter) {
  CLayer* layer = CLayerManager::AddDynamicLayer(Run_Room, 1);
  const int32_t first = Sprite(layer)->m_ID;
  EXPECT_EQ(Sprite(layer)->m_ID, first + 1);
  EXPECT_EQ(CLayerManager::AddNewElement(Run_Room, layer, CLayerManager::AllocTextElement(), false), first + 2);
  // Without a room the element is not added and the answer is -1 in place of an id.
  EXPECT_EQ(CLayerManager::AddNewElement(nullptr, layer, CLayerManager::AllocTextElement(), false), -1);
}

// ---- Order ----

TEST_F(Layers, UILayersComeFirstThenAscendingDepthsInInsertionOrder) {
  CLayer* room100a = CLayerManager::AddLayer(Run_Room, 100, "a");
  CLayer* roomMinus = CLayerManager::AddLayer(Run_Room, -100, "minus");
  CLayer* ui500 = CLayerManager::AddLayer(Run_Room, 500, "ui500", LAYER_KIND_UI_VIEWS);
  CLayer* room100b = CLayerManager::AddLayer(Run_Room, 100, "b");
  CLayer* ui0 = CLayerManager::AddLayer(Run_Room, 0, "ui0", LAYER_KIND_UI_GUI);
  // The UI layers lead even though ui500 lies deeper than any room layer. Within each group depths
  // ascend, and the two layers at 100 keep the order in which they were added.
  EXPECT_EQ(LayerIds(), (std::vector<int32_t>{ui0->m_ID, ui500->m_ID, roomMinus->m_ID, room100a->m_ID,
                                              room100b->m_ID}));
  EXPECT_EQ(Run_Room->m_LayerCount, 5);
}

TEST_F(Layers, SetLayerDepthGoesInFrontOfEqualDepthsWhenNearerAndBehindWhenDeeper) {
  CLayer* front = CLayerManager::AddLayer(Run_Room, 0, "front");
  CLayer* a = CLayerManager::AddLayer(Run_Room, 100, "a");
  CLayer* b = CLayerManager::AddLayer(Run_Room, 100, "b");
  CLayer* back = CLayerManager::AddLayer(Run_Room, 200, "back");
  // Going from 200 to 100 brings the layer nearer, so it stops in front of the two already at 100.
  CLayerManager::SetLayerDepth(Run_Room, back, 100, false);
  EXPECT_EQ(LayerIds(), (std::vector<int32_t>{front->m_ID, back->m_ID, a->m_ID, b->m_ID}));
  // Going from 0 to 100 takes it deeper, so it passes the three layers at 100 and ends behind
  // them.
  CLayerManager::SetLayerDepth(Run_Room, front, 100, false);
  EXPECT_EQ(LayerIds(), (std::vector<int32_t>{back->m_ID, a->m_ID, b->m_ID, front->m_ID}));
  CLayerManager::SetLayerDepth(Run_Room, a, 100, false);  // unchanged depth: nothing moves
  EXPECT_EQ(LayerIds(), (std::vector<int32_t>{back->m_ID, a->m_ID, b->m_ID, front->m_ID}));
  EXPECT_EQ(back->m_Depth, 100);
}

TEST_F(Layers, InsertElementKeepsInstancesFirstOnRoomLayersAndOrdersUILayers) {
  CLayer* layer = CLayerManager::AddLayer(Run_Room, 7, "room");
  CLayerSpriteElement* s1 = Sprite(layer);
  CInstance* i1 = Run_Room->CreateInstance(kA, 0, 0);
  // A created instance is already on a layer, and it can be on one at a time, so it has to leave
  // before it is added to another.
  CLayerManager::RemoveInstance(Run_Room, i1);
  CLayerManager::AddInstanceToLayer(Run_Room, layer, i1);
  CLayerSpriteElement* s2 = Sprite(layer);
  CInstance* i2 = Run_Room->CreateInstance(kA, 0, 0);
  CLayerManager::RemoveInstance(Run_Room, i2);
  CLayerManager::AddInstanceToLayer(Run_Room, layer, i2);
  // Finds the layer element that stands for an instance. The map is keyed by instance id, while
  // the lists compared here hold element ids.
  auto elementOf = [](CInstance* i) {
    return static_cast<CLayerElementBase*>(*Run_Room->m_pInstanceElementMap->Find(i->m_ID))->m_ID;
  };
  // Step by step: s1; then i1 s1; then i1 s2 s1, as the sprite goes behind the instances; then i2
  // i1 s2 s1, as a new instance goes to the very front.
  EXPECT_EQ(ElementIds(layer), (std::vector<int32_t>{elementOf(i2), elementOf(i1), s2->m_ID, s1->m_ID}))
      << "instances lead; a new non-instance element goes right after them";
  EXPECT_EQ(layer->m_Elements.count, 4);

  CLayer* ui = CLayerManager::AddLayer(Run_Room, 0, "ui", LAYER_KIND_UI_GUI);
  CLayerSpriteElement* o5 = Sprite(ui, 5);
  CLayerSpriteElement* o9 = Sprite(ui, 9);
  CLayerSpriteElement* o5b = Sprite(ui, 5);
  CLayerSpriteElement* o1 = Sprite(ui, 1);
  EXPECT_EQ(ElementIds(ui), (std::vector<int32_t>{o9->m_ID, o5->m_ID, o5b->m_ID, o1->m_ID}))
      << "larger orders first, equal orders in insertion order";
  CLayerSpriteElement* last = CLayerManager::AllocSpriteElement();
  last->m_Order = 100;
  // InsertElement does not give out ids, so the element needs one before it goes into the room's
  // map.
  last->m_ID = CLayerManager::NewElementId();
  // Order 100 would put it first on this layer if it were sorted in. The last argument skips the
  // sorting and appends it.
  CLayerManager::InsertElement(Run_Room, ui, last, true);
  EXPECT_EQ(ui->m_Elements.last, last) << "at end appends whatever the order";
}

// ---- Instances ----

TEST_F(Layers, InstancesShareTheDynamicLayerOfTheirTruncatedDepthUntilBothLeave) {
  // 10.7 and 10.2 both truncate to 10, so the two instances meet on one dynamic layer. With
  // rounding the first would be at 11 and they would be apart.
  CInstance* a = At(10.7f);
  CLayer* layer = CLayerManager::GetLayerFromID(Run_Room, a->m_LayerID);
  ASSERT_NE(layer, nullptr);
  EXPECT_TRUE(layer->m_Dynamic);
  EXPECT_EQ(layer->m_Depth, 10);
  EXPECT_EQ(a->m_Depth, 10.0f) << "the instance takes its layer's depth";
  CInstance* b = At(10.2f);
  EXPECT_EQ(b->m_LayerID, layer->m_ID);
  EXPECT_EQ(layer->m_Elements.count, 2);
  // Copied because the layer is removed with its last instance, after which its record may no
  // longer be read for the id.
  const int32_t id = layer->m_ID;
  CLayerManager::RemoveInstance(Run_Room, a);
  EXPECT_EQ(CLayerManager::GetLayerFromID(Run_Room, id), layer);
  CLayerManager::RemoveInstance(Run_Room, b);
  EXPECT_EQ(CLayerManager::GetLayerFromID(Run_Room, id), nullptr) << "the emptied dynamic layer goes";
  EXPECT_EQ(b->m_LayerID, -1);
  EXPECT_EQ(b->m_InstanceFlags & IFLAG_ON_LAYER, 0u);
  CInstance* c = At(10);
  EXPECT_GT(c->m_LayerID, id) << "a new layer, never the old id";
}

TEST_F(Layers, JoiningALayerSetsTheFlagsOfItsKind) {
  // The collision space flags tell a room instance from one on a UI layer: none for the room, the
  // first for layers drawn with the views, both for GUI layers.
  struct Case {
    int32_t kind;
    uint32_t flags;
  } cases[] = {{LAYER_KIND_ROOM, IFLAG_ON_LAYER},
               {LAYER_KIND_UI_VIEWS, IFLAG_ON_LAYER | IFLAG_COLLISION_SPACE_1},
               {LAYER_KIND_UI_GUI, IFLAG_ON_LAYER | IFLAG_COLLISION_SPACE_1 | IFLAG_COLLISION_SPACE_2}};
  for (const Case& c : cases) {
    CLayer* layer = CLayerManager::AddLayer(Run_Room, 33, "k", c.kind);
    CInstance* i = Run_Room->CreateInstance(kA, 0, 0);
    CLayerManager::RemoveInstance(Run_Room, i);
    i->m_InstanceFlags |= IFLAG_COLLISION_SPACE_1 | IFLAG_COLLISION_SPACE_2;  // stale bits go
    CLayerManager::AddInstanceToLayer(Run_Room, layer, i);
    EXPECT_EQ(i->m_InstanceFlags & (IFLAG_ON_LAYER | IFLAG_COLLISION_SPACE_1 | IFLAG_COLLISION_SPACE_2), c.flags)
        << "kind " << c.kind;
    EXPECT_EQ(i->m_LayerID, layer->m_ID);
    // The instance takes the layer's depth when it joins, whatever depth it had before.
    EXPECT_EQ(i->m_Depth, 33.0f);
    CLayerManager::RemoveInstance(Run_Room, i);
    EXPECT_EQ(i->m_InstanceFlags & (IFLAG_ON_LAYER | IFLAG_COLLISION_SPACE_1 | IFLAG_COLLISION_SPACE_2), 0u);
  }
}

TEST_F(Layers, DepthChangesMoveTheLoneLayerOrTheInstance) {
  CInstance* i = At(10);
  CLayer* layer = CLayerManager::GetLayerFromID(Run_Room, i->m_LayerID);
  const int32_t id = layer->m_ID;
  // From 10 to 25 is a change of 15. The instance is alone on its dynamic layer, so the layer
  // itself is moved and keeps its id.
  i->m_Depth = 25;
  CLayerManager::MoveInstanceToLayer(Run_Room, i);
  EXPECT_EQ(i->m_LayerID, id) << "a change under 20 moves the instance's own dynamic layer";
  EXPECT_EQ(layer->m_Depth, 25);
  i->m_Depth = 55;  // 30 deeper: the instance moves to another layer and the old one goes
  CLayerManager::MoveInstanceToLayer(Run_Room, i);
  EXPECT_NE(i->m_LayerID, id);
  EXPECT_EQ(CLayerManager::GetLayerFromID(Run_Room, id), nullptr);
  EXPECT_EQ(CLayerManager::GetLayerFromID(Run_Room, i->m_LayerID)->m_Depth, 55);
}

TEST_F(Layers, ALoneLayerMovedOntoAnotherDynamicLayerMergesIntoIt) {
  CInstance* stay = At(40);
  CInstance* mover = At(30);
  const int32_t moverLayer = mover->m_LayerID;
  // A change of 10 would normally just move the lone layer, but a dynamic layer at 40 already
  // exists. The instance joins that one and its own layer is removed.
  mover->m_Depth = 40;
  CLayerManager::MoveInstanceToLayer(Run_Room, mover);
  EXPECT_EQ(mover->m_LayerID, stay->m_LayerID);
  EXPECT_EQ(CLayerManager::GetLayerFromID(Run_Room, moverLayer), nullptr);
  CLayer* merged = CLayerManager::GetLayerFromID(Run_Room, stay->m_LayerID);
  EXPECT_EQ(merged->m_Elements.count, 2);
  // The arriving instance goes to the front, ahead of the one that was there.
  EXPECT_EQ(static_cast<CLayerInstanceElement*>(merged->m_Elements.first)->m_pInstance, mover);
}

TEST_F(Layers, AddingAnInstanceTwiceOrRemovingItFromTheWrongLayerOnlyWarns) {
  LogCapture log;
  CInstance* i = At(3);
  CLayer* layer = CLayerManager::GetLayerFromID(Run_Room, i->m_LayerID);
  CLayer* other = CLayerManager::AddLayer(Run_Room, 3, "other");
  i->m_InstanceFlags &= ~uint32_t(IFLAG_ON_LAYER);  // as if it had left, while its element still holds it
  // The flag says the instance is free, but the element map still has it, and the map decides: the
  // call warns and leaves both layers as they were.
  CLayerManager::AddInstanceToLayer(Run_Room, other, i);
  EXPECT_TRUE(log.Contains("Attempting to add instance " + std::to_string(i->m_ID) + " multiple times to a layer\n"));
  EXPECT_EQ(other->m_Elements.count, 0);
  EXPECT_EQ(i->m_LayerID, layer->m_ID);
  // The flag is put back so that the instance is consistent again and only the wrong layer is at
  // issue in the next call.
  i->m_InstanceFlags |= IFLAG_ON_LAYER;
  CLayerManager::RemoveInstanceFromLayer(Run_Room, other, i);
  EXPECT_TRUE(log.Contains("Layer system integrity compromised, instance " + std::to_string(i->m_ID) +
                           " not on layer " + std::to_string(other->m_ID) + "\n"));
  EXPECT_EQ(layer->m_Elements.count, 1) << "nothing is removed";
  EXPECT_NE(i->m_InstanceFlags & IFLAG_ON_LAYER, 0u);
}

TEST_F(Layers, DeactivatedInstancesGoToTheEndOfTheirLayerAndComeBackToTheFront) {
  CInstance* a = At(8);
  CInstance* b = At(8);
  CLayer* layer = CLayerManager::GetLayerFromID(Run_Room, a->m_LayerID);
  CLayerSpriteElement* s = Sprite(layer);
  // The cast does not check the kind, so these helpers hold good only while an instance is at that
  // end of the list. The sprite is in the middle whenever they are used.
  auto first = [&] { return static_cast<CLayerInstanceElement*>(layer->m_Elements.first)->m_pInstance; };
  auto last = [&] { return static_cast<CLayerInstanceElement*>(layer->m_Elements.last)->m_pInstance; };
  EXPECT_EQ(first(), b);
  b->m_InstanceFlags |= IFLAG_DEACTIVATED;
  // Setting the flag moves nothing by itself; this pass does. The list goes from b a s to a s b
  // here, and back to b a s after the second pass.
  Run_Room->ProcessActivations();
  EXPECT_EQ(last(), b) << "a deactivated instance's element gathers at the end";
  EXPECT_EQ(layer->m_Elements.first->m_pNext, s) << "the others keep their places";
  b->m_InstanceFlags &= ~uint32_t(IFLAG_DEACTIVATED);
  Run_Room->ProcessActivations();
  EXPECT_EQ(first(), b);
  EXPECT_EQ(layer->m_Elements.count, 3);
}

// ---- Removal ----

TEST_F(Layers, RemovingALayerDestroysItsInstancesOnceButNeverTheReservedId) {
  CLayer* layer = CLayerManager::AddLayer(Run_Room, 9, "doomed");
  CInstance* a = Run_Room->CreateInstance(kA, 0, 0);
  CLayerManager::RemoveInstance(Run_Room, a);
  CLayerManager::AddInstanceToLayer(Run_Room, layer, a);
  // An element with the reserved id stands for no instance, so the removal must pass over it
  // without looking for one to destroy.
  CLayerInstanceElement* reserved = g_LayerPools.instances.Take();
  reserved->m_InstanceID = LAYER_RESERVED_INSTANCE_ID;
  CLayerManager::AddNewElement(Run_Room, layer, reserved, false);
  CLayerSpriteElement* sprite = Sprite(layer);
  sprite->m_SpriteIndex = 4;
  // Empties the list of events recorded so far, so what is read after the removal comes from the
  // removal alone.
  Take();
  CLayerManager::RemoveLayer(Run_Room, layer->m_ID);
  // Repeated to show that a layer already gone is ignored: the destroy event below appears once.
  CLayerManager::RemoveLayer(Run_Room, layer->m_ID);
  EXPECT_EQ(Take(), (std::vector<std::string>{"A Destroy"}));
  EXPECT_NE(a->m_InstanceFlags & IFLAG_MARKED, 0u);
  EXPECT_EQ(a->m_LayerID, -1);
  EXPECT_EQ(CLayerManager::GetLayerFromID(Run_Room, layer->m_ID), nullptr);
}

TEST_F(Layers, AnElementOfUnknownKindStaysListedButLayerRemovalStillEnds) {
  CLayer* layer = CLayerManager::AddLayer(Run_Room, 9, "odd");
  CLayerSpriteElement* odd = Sprite(layer);
  // No pool matches this kind. Removal first takes the element out of the map and then fails to
  // find where its record belongs, which leaves it in the list.
  odd->m_Kind = 42;
  EXPECT_NE(RaisedBy([&] { CLayerManager::RemoveElementFromLayer(Run_Room, layer, odd, false, false); })
                .find("Trying to remove layer element of unknown type: 42"),
            std::string::npos);
  EXPECT_EQ(layer->m_Elements.first, odd) << "the element stays in its layer's list";
  EXPECT_EQ(CLayerManager::GetElementFromID(Run_Room, odd->m_ID), nullptr) << "but has left the element map";
  // The removal raises the same error again, which is caught and ignored here. What counts is that
  // it ends and that the layer is gone, rather than looping over an element it cannot unlink.
  RaisedBy([&] { CLayerManager::RemoveLayer(Run_Room, layer->m_ID); });
  EXPECT_EQ(CLayerManager::GetLayerFromID(Run_Room, layer->m_ID), nullptr);
  delete odd;  // a record whose kind names no pool belongs to nobody
}

TEST_F(Layers, TheFlushRemovesQueuedElementsAndTheirEmptiedDynamicLayer) {
  CLayer* layer = CLayerManager::AddDynamicLayer(Run_Room, 12);
  CLayerSpriteElement* e = Sprite(layer);
  // Queues the element by hand in two steps, the mark on its kind and the entry in the pending set
  // that the flush works through.
  e->m_Kind |= LAYER_ELEMENT_PENDING_REMOVAL;
  g_PendingElementRemovals.insert(e);
  // The removal mark 0x10000 is combined with the sprite kind 4. The element can still be found,
  // so code that compares kinds before the flush has to allow for the mark.
  EXPECT_EQ(CLayerManager::GetElementFromID(Run_Room, e->m_ID)->m_Kind, 0x10004) << "marked until the flush";
  Run_FlushInstanceChanges();
  EXPECT_TRUE(g_PendingElementRemovals.empty());
  EXPECT_EQ(CLayerManager::GetElementFromID(Run_Room, e->m_ID), nullptr);
  // The sprite was all the layer had, and an emptied dynamic layer is removed along with its last
  // element.
  EXPECT_EQ(CLayerManager::GetLayerFromID(Run_Room, layer->m_ID), nullptr);
}

TEST_F(Layers, RemovingAnElementByIdFindsItThroughTheCache) {
  CLayer* layer = CLayerManager::AddLayer(Run_Room, 1, "l");
  CLayerSpriteElement* e = Sprite(layer);
  CLayer* found = nullptr;
  EXPECT_EQ(CLayerManager::GetElementFromID(Run_Room, e->m_ID, &found), e);
  EXPECT_EQ(found, layer);
  EXPECT_EQ(Run_Room->m_pLastElement, e);
  CLayerManager::RemoveElement(Run_Room, e->m_ID, true, false, false);
  // The shortcut must be cleared with the element, or the next lookup of this id would return a
  // record that is back in the pool.
  EXPECT_EQ(Run_Room->m_pLastElement, nullptr);
  EXPECT_EQ(layer->m_Elements.count, 0);
  EXPECT_EQ(CLayerManager::GetLayerFromID(Run_Room, layer->m_ID), layer) << "a named layer stays when emptied";
}

TEST_F(Layers, LayersAreFoundByNameWithoutRegardToCase) {
  CLayer* layer = CLayerManager::AddLayer(Run_Room, 0, "Background");
  EXPECT_EQ(CLayerManager::GetLayerFromName(Run_Room, "background"), layer);
  EXPECT_EQ(CLayerManager::GetLayerFromName(Run_Room, "BACKGROUND"), layer);
  // A null name matches no layer and is answered with null.
  EXPECT_EQ(CLayerManager::GetLayerFromName(Run_Room, nullptr), nullptr);
}

// ---- Unit support ----

TEST_F(Layers, TheHolderKeepsTheLayersValuesThroughAFullCollection) {
  CLayer* layer = CLayerManager::AddLayer(Run_Room, 0, "scripted");
  RValue begin, end, effect, loose;
  RValue_NewMethodObject(&begin);
  RValue_NewMethodObject(&end);
  RValue_NewStruct(&effect);
  RValue_NewStruct(&loose);
  // Refused with an error before anything is stored, so the slot still holds the plain number it
  // started with.
  EXPECT_NE(RaisedBy([&] { CLayer::SetBeginScript(layer, &loose); }), "") << "a struct is no script";
  EXPECT_EQ(RValue_Kind(&layer->m_BeginScript), VALUE_REAL);
  CLayer::SetBeginScript(layer, &begin);
  CLayer::SetEndScript(layer, &end);
  CLayer::SetEffect(layer, &effect);
  ASSERT_NE(layer->m_pHolder, nullptr);
  // Nothing but the layer's holder keeps the two methods and the effect alive through this
  // collection. The count is taken afterwards, so objects that were garbage already are not in it.
  GC_CollectAll();
  const int32_t kept = GC_ObjectCount();
  EXPECT_EQ(layer->m_BeginScript.pObj->m_Kind, OBJECT_KIND_METHOD);
  EXPECT_EQ(layer->m_EndScript.pObj->m_Kind, OBJECT_KIND_METHOD);
  EXPECT_EQ(layer->m_Effect.pObj->m_Kind, OBJECT_KIND_STRUCT);
  EXPECT_EQ(layer->m_pHolder->m_pLayer, layer);
  CLayerManager::RemoveLayer(Run_Room, layer->m_ID);
  GC_CollectAll();
  // At least four objects must go: the holder, the begin and end methods and the effect struct.
  // Others may be freed as well, hence the upper bound instead of an exact number.
  EXPECT_LE(GC_ObjectCount(), kept - 4) << "the layer gone, its holder and values go";
}

TEST_F(Layers, AScriptIndexOrMethodMakesTheSharedScriptInstanceUntilRoomEnd) {
  RValue none = LayerScriptNone();
  CLayerManager::NoteScriptValue(&none);
  EXPECT_EQ(CLayerManager::s_pScriptInstance, nullptr) << "-1 names no script";
  RValue script = LayerScriptNone();
  // Any script index will do; the value only has to differ from the -1 that means none.
  script.val = 2;
  CLayerManager::NoteScriptValue(&script);
  CInstance* shared = CLayerManager::s_pScriptInstance;
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(shared->m_ID, 0);
  CLayerManager::NoteScriptValue(&script);
  EXPECT_EQ(CLayerManager::s_pScriptInstance, shared) << "made once";
  // Clears the pointer at room end, so the next room that needs the shared instance makes a new
  // one.
  CLayerManager::EndRoomElements(Run_Room);
  EXPECT_EQ(CLayerManager::s_pScriptInstance, nullptr) << "forgotten at room end; the collector owns it";
}

TEST_F(Layers, RetainCopyWritesReferenceKindsOnly) {
  RValue slot;
  slot.val = 5;
  slot.flags = 0;
  slot.kind = VALUE_REAL;
  RValue number;
  number.val = 7;
  number.flags = 0;
  number.kind = VALUE_REAL;
  // Nothing is written for a plain number, so a caller must store such values itself before or
  // after this call.
  RValue_RetainCopy(&slot, &number);
  EXPECT_EQ(slot.val, 5.0) << "a number leaves the slot as it was";
  RValue text;
  String_New(&text, "hello");
  RValue_RetainCopy(&slot, &text);
  ASSERT_EQ(RValue_Kind(&slot), VALUE_STRING);
  // The slot points to the same string, not to a second one with equal text.
  EXPECT_EQ(slot.pRefString, text.pRefString);
  // Both values are freed, as the copy took a reference of its own.
  RValue_Free(&slot);
  RValue_Free(&text);
}

TEST_F(Layers, ParameterRecordsCopyDeeplyAndKindsWithoutValuesCopyNull) {
  float floats[] = {1, 2};
  int32_t ints[] = {3};
  uint8_t bytes[] = {4, 5, 6};
  char s0[] = "x", s1[] = "yz";
  char* strings[] = {s0, s1};
  // Writable arrays instead of literals, because the records hold plain char pointers.
  char n1[] = "f", n2[] = "i", n3[] = "b", n4[] = "s", n5[] = "five", type[] = "fx_tint";
  // Each entry is name, kind, count and data. Kind 1 holds floats, 2 ints, 3 bytes and 4 strings;
  // kind 5 has a data pointer here that the copy must not follow.
  EffectParam params[] = {{n1, 1, 2, floats}, {n2, 2, 1, ints}, {n3, 3, 3, bytes}, {n4, 4, 2, strings},
                          {n5, 5, 2, floats}};
  EffectParams source{type, 5, params, 1};
  EffectParams* copy = EffectParams_Copy(&source);
  EXPECT_STREQ(copy->typeName, "fx_tint");
  EXPECT_NE(copy->typeName, source.typeName);
  EXPECT_EQ(copy->flag, 1);
  ASSERT_EQ(copy->count, 5);
  EXPECT_EQ(memcmp(copy->params[0].data, floats, sizeof floats), 0);
  // Equal contents at another address show a real copy. The same is checked for the type name and
  // for the single strings in the string array.
  EXPECT_NE(copy->params[0].data, static_cast<void*>(floats));
  EXPECT_EQ(*static_cast<int32_t*>(copy->params[1].data), 3);
  EXPECT_EQ(memcmp(copy->params[2].data, bytes, 3), 0);
  EXPECT_STREQ(static_cast<char**>(copy->params[3].data)[1], "yz");
  EXPECT_NE(static_cast<char**>(copy->params[3].data)[1], s1);
  EXPECT_EQ(copy->params[4].data, nullptr) << "kind 5 carries no values";
  EXPECT_EQ(copy->params[4].count, 2);
  EXPECT_STREQ(copy->params[4].name, "five");
  // Frees the copy alone; the source lives on the stack and must not be passed here.
  EffectParams_Free(copy);
}

TEST_F(Layers, PortSpaceDrawingTouchesOnlyUILayersDrawnWithTheViews) {
  // The draw state is a global that the drawing code reads, so it is saved whole and put back at
  // the end.
  LayerDrawState saved = g_LayerDrawState;
  g_LayerDrawState.viewport[2] = 320;
  g_LayerDrawState.cameraActive = true;
  g_LayerDrawState.cameraView[2] = 111;
  CLayer* room = CLayerManager::AddLayer(Run_Room, 0, "room");
  CLayerManager::SetLayerDepth(Run_Room, room, 0, false);
  Layer_BeginPortSpaceDraw(room);
  EXPECT_EQ(room->m_SavedViewport[2], 0) << "a room layer is drawn as it is";
  CLayer* ui = CLayerManager::AddLayer(Run_Room, 0, "ui", LAYER_KIND_UI_VIEWS);
  Run_Room->viewsEnabled = 0;
  Layer_BeginPortSpaceDraw(ui);
  // The state is saved on the layer even when views are off, so the matching end call has
  // something to restore.
  EXPECT_EQ(ui->m_SavedViewport[2], 320);
  EXPECT_EQ(ui->m_SavedView[2], 111.0f);
  EXPECT_EQ(g_LayerDrawState.viewport[2], 320) << "without views only the state is saved";
  EXPECT_EQ(g_LayerDrawState.cameraView[2], 111.0f);
  Run_Room->viewsEnabled = 1;
  Run_Room->views[0]->xport = 10, Run_Room->views[0]->wport = 200, Run_Room->views[0]->hport = 100;
  g_LayerDrawState.portScaleX = 2;
  Layer_BeginPortSpaceDraw(ui);
  // The port is scaled to the screen: x 10 * 2 = 20 and width 200 * 2 = 400.
  EXPECT_EQ(g_LayerDrawState.viewport[0], 20);
  EXPECT_EQ(g_LayerDrawState.viewport[2], 400);
  EXPECT_EQ(g_LayerDrawState.cameraView[2], 111.0f) << "the camera's width with a camera active";
  Layer_EndPortSpaceDraw(ui);
  // The second begin saved the width again before changing it, and that was still 320 because the
  // first one had altered nothing.
  EXPECT_EQ(g_LayerDrawState.viewport[2], 320);
  Run_Room->viewsEnabled = 0;
  g_LayerDrawState = saved;
}

}  // namespace
