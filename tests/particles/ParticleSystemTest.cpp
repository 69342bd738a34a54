// Particle systems: ids in the direct and sorted parts, elements on layers and depths, clearing
// with re-homing, and what a room change does to persistent and room-bound systems.
#include <limits>
#include <gtest/gtest.h>

#include "ParticleWorld.h"
#include "builtins/Function_Math.h"
#include "room/Room_Layers.h"
#include "runner/Run_Update.h"

namespace {

// Builds rooms with known layers and follows particle systems through creation, depth changes,
// clearing, destruction and room changes. Ids come in two parts: the engine hands out small ones
// by slot, and requested ones from kParticleSortedIdBase up are kept in a sorted array. A system
// is drawn through an element on a room layer, so most checks go from the system to its element
// and on to the layer. Depth changes wait in a queue, so tests flush them before looking at the
// layer.
class ParticleSystems : public ParticleWorld {
 protected:
  // Rooms "first" (layers "Effects" at 300 and "Ground" at 200) and "second" (no layers).
  kvb::GameBuilder TwoRooms(bool secondHasEffects = false) {
    kvb::GameBuilder b;
    kvb::RoomRecord first = Room("first");
    first.layers = {Layer("Effects", 10, 300), Layer("Ground", 11, 200)};
    kvb::RoomRecord second = Room("second");
    // Same name as in the first room but another id and depth, so a test can tell which layer a
    // system joined.
    if (secondHasEffects) second.layers = {Layer("Effects", 20, 40)};
    b.rooms = {first, second};
    return b;
  }
  static void ChangeRoom(int32_t index) {
    // The change is only requested here; the next call carries it out at once, without waiting for
    // a frame to end.
    g_PendingRoom = index;
    Run_ProcessRoomChange();
  }
  static CLayer* LayerOf(int32_t system) {
    CLayer* layer = nullptr;
    // The lookup starts from the system's record, so the system must exist. The layer is null when
    // the room has no such element, and callers that read from it rely on it being found.
    CLayerManager::GetElementFromID(Run_Room, ParticleSystem_Get(system)->elementId, &layer);
    return layer;
  }
};

TEST_F(ParticleSystems, EngineIdsReuseTheLowestSlotAndRoomIdsStaySortedInAGrowingArray) {
  LoadBlank();
  EXPECT_EQ(ParticleSystem_Create(-1, true, -1), 0);
  EXPECT_EQ(ParticleSystem_Create(-1, true, -1), 1);
  EXPECT_EQ(ParticleSystem_Create(-1, true, -1), 2);
  ParticleSystem_Destroy(1);
  // Slot 1 was just freed, so it is used again before a new slot 3 is opened.
  EXPECT_EQ(ParticleSystem_Create(-1, true, -1), 1);

  // The sorted array has room for two before it holds anything.
  EXPECT_EQ(ParticleSystem_SortedCapacity(), 2);
  EXPECT_EQ(ParticleSystem_Create(-1, true, kParticleSortedIdBase + 5), kParticleSortedIdBase + 5);
  EXPECT_EQ(ParticleSystem_Create(-1, true, kParticleSortedIdBase + 2), kParticleSortedIdBase + 2);
  // The direct part has three positions, 0 to 2, so sorted entries begin at 3. They are in id
  // order, although +5 was created before +2.
  EXPECT_EQ(ParticleSystem_AtPosition(3)->id, kParticleSortedIdBase + 2) << "ascending after the direct part";
  EXPECT_EQ(ParticleSystem_AtPosition(4)->id, kParticleSortedIdBase + 5);
  EXPECT_EQ(ParticleSystem_SortedCapacity(), 2);
  // The third sorted entry no longer fits in two places, so the capacity doubles to 4.
  ParticleSystem_Create(-1, true, kParticleSortedIdBase + 9);
  EXPECT_EQ(ParticleSystem_SortedCapacity(), 4);
  EXPECT_EQ(ParticleSystem_Get(kParticleSortedIdBase + 9)->id, kParticleSortedIdBase + 9);
  EXPECT_EQ(ParticleSystem_Get(kParticleSortedIdBase + 3), nullptr);
  // References to systems and types are valid below the number of table positions.
  EXPECT_TRUE(Ref_IsValid(REFID_PARTICLE_SYSTEM_INSTANCE, 5));
  // Three direct and three sorted positions make six, so 5 is the last valid number. The check is
  // against positions, not sorted ids, and -1 passes as well.
  EXPECT_FALSE(Ref_IsValid(REFID_PARTICLE_SYSTEM_INSTANCE, 6));
  EXPECT_TRUE(Ref_IsValid(REFID_PARTICLE_SYSTEM_INSTANCE, -1));
  EXPECT_FALSE(Ref_IsValid(REFID_PARTICLE_TYPE, 0));
  ParticleType_Create();
  EXPECT_TRUE(Ref_IsValid(REFID_PARTICLE_TYPE, 0));
}

// The figures the resource statistics print: live records, the last live position (-1 when none)
// and the number of positions, for systems (direct part then sorted part) and for types.
TEST_F(ParticleSystems, StatsCountLiveRecordsTheLastLivePositionAndThePositions) {
  LoadBlank();
  // No correct result is -9, so a figure that the call failed to write would show up.
  int32_t highest = -9, size = -9;
  EXPECT_EQ(ParticleSystem_GetStats(&highest, &size), 0);
  EXPECT_EQ(highest, -1);
  EXPECT_EQ(size, ParticleSystem_SlotCount());
  for (int i = 0; i < 3; ++i) ParticleSystem_Create(-1, true, -1);
  ParticleSystem_Create(-1, true, kParticleSortedIdBase + 5);
  // Leaves a hole in the direct part: systems 0 and 2 and the sorted one are live, which makes 3,
  // but the number of positions still includes the hole.
  ParticleSystem_Destroy(1);
  EXPECT_EQ(ParticleSystem_GetStats(&highest, &size), 3);
  EXPECT_EQ(size, ParticleSystem_SlotCount());
  EXPECT_EQ(highest, size - 1) << "the sorted system is the last position";
  ParticleSystem_Destroy(kParticleSortedIdBase + 5);
  EXPECT_EQ(ParticleSystem_Get(kParticleSortedIdBase + 5), nullptr) << "the lookup cache forgot it";
  EXPECT_EQ(ParticleSystem_GetStats(&highest, &size), 2);
  EXPECT_EQ(highest, 2);

  EXPECT_EQ(ParticleType_GetStats(&highest, &size), 0);
  EXPECT_EQ(highest, -1);
  for (int i = 0; i < 3; ++i) ParticleType_Create();
  // Removing the highest type moves the last live position back to 1, while the table keeps at
  // least its three positions.
  ParticleType_Destroy(2);
  EXPECT_EQ(ParticleType_GetStats(&highest, &size), 2);
  EXPECT_EQ(highest, 1);
  EXPECT_GE(size, 3);
}

// Ids room data may carry that the sorted part cannot serve get an engine id.
TEST_F(ParticleSystems, ARequestedIdThatIsSmallOrInUseGetsANewEngineId) {
  LoadBlank();
  ParticleSystem_Create(-1, true, -1);
  // 7 lies below the sorted base, so the request is dropped and the next free engine id, 1, is
  // given.
  EXPECT_EQ(ParticleSystem_Create(-1, true, 7), 1);
  EXPECT_EQ(ParticleSystem_Create(-1, true, kParticleSortedIdBase), kParticleSortedIdBase);
  // The id is already in use; the second system gets engine id 2 instead of replacing the first.
  const int32_t again = ParticleSystem_Create(-1, true, kParticleSortedIdBase);
  EXPECT_EQ(again, 2);
  CLayerElementBase* e = CLayerManager::GetElementFromID(Run_Room, ParticleSystem_Get(again)->elementId);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(static_cast<CLayerParticleElement*>(e)->m_SystemID, 2) << "its element carries the id it got";
}

TEST_F(ParticleSystems, TheSortedArrayHalvesAtAQuarterButNeverWhenItEmpties) {
  LoadBlank();
  // Five entries take the capacity from 2 through 4 to 8.
  for (int32_t k = 0; k < 5; ++k) ParticleSystem_Create(-1, true, kParticleSortedIdBase + k);
  EXPECT_EQ(ParticleSystem_SortedCapacity(), 8);
  ParticleSystem_Destroy(kParticleSortedIdBase + 0);
  ParticleSystem_Destroy(kParticleSortedIdBase + 1);
  EXPECT_EQ(ParticleSystem_SortedCapacity(), 8) << "3 left of 8";
  // A quarter of 8 is 2, so the array halves when two entries are left, not at three. At capacity
  // 4 the same rule applies when one is left.
  ParticleSystem_Destroy(kParticleSortedIdBase + 2);
  EXPECT_EQ(ParticleSystem_SortedCapacity(), 4) << "2 left";
  ParticleSystem_Destroy(kParticleSortedIdBase + 3);
  EXPECT_EQ(ParticleSystem_SortedCapacity(), 2) << "1 left";
  EXPECT_NE(ParticleSystem_Get(kParticleSortedIdBase + 4), nullptr) << "the cache never names a freed system";
  ParticleSystem_Destroy(kParticleSortedIdBase + 4);
  // With no entries left the array keeps its two places.
  EXPECT_EQ(ParticleSystem_SortedCapacity(), 2);
  EXPECT_EQ(ParticleSystem_Get(kParticleSortedIdBase + 4), nullptr);
}

TEST_F(ParticleSystems, DepthCallsQueueOnceAndTheFlushMovesTheElementOnce) {
  LoadBlank();
  const int32_t s = ParticleSystem_Create(-1, true, -1);
  const int32_t before = ParticleSystem_Get(s)->elementId;
  // The counter rises with each element made, so the difference after the flush tells how many
  // were created.
  const int32_t ids = CLayerManager::s_ElementIdCounter;
  ParticleSystem_Depth(s, 10);
  ParticleSystem_Depth(s, 20);
  // The last call wins, and the fraction is cut off: 130.7 becomes layer depth 130.
  ParticleSystem_Depth(s, 130.7f);
  EXPECT_EQ(ParticleSystem_PendingDepthCount(), 1);
  EXPECT_EQ(ParticleSystem_Get(s)->elementId, before) << "nothing moves before the flush";
  Run_FlushInstanceChanges();
  EXPECT_EQ(ParticleSystem_PendingDepthCount(), 0);
  EXPECT_EQ(CLayerManager::s_ElementIdCounter, ids + 1) << "one new element";
  EXPECT_EQ(LayerOf(s)->m_Depth, 130);
  // The move is done by making a new element and removing the old one, so an element id saved
  // before a flush may no longer be found after it.
  EXPECT_EQ(CLayerManager::GetElementFromID(Run_Room, before), nullptr);
}

// A depth outside int range (or NaN) saturates: 1e10 puts the system behind everything, not in
// front of it.
TEST_F(ParticleSystems, DepthsOutsideIntRangeSaturate) {
  LoadBlank();
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  // Converting a float outside the int range is undefined in C++, so the limits must be applied
  // before the conversion. In-range values are cut towards zero: -7.9 becomes -7.
  const std::pair<float, int32_t> cases[] = {
      {1e10f, INT32_MAX}, {-1e10f, INT32_MIN}, {inf, INT32_MAX}, {-inf, INT32_MIN}, {nan, 0}, {-7.9f, -7}};
  for (auto [depth, layer] : cases) {
    const int32_t s = ParticleSystem_Create(-1, true, -1);
    ParticleSystem_Depth(s, depth);
    Run_FlushInstanceChanges();
    EXPECT_EQ(LayerOf(s)->m_Depth, layer) << depth;
    ParticleSystem_Destroy(s);
  }
}

TEST_F(ParticleSystems, ClearReHomesOnlyASystemAwayFromDepthZero) {
  LoadBlank();
  const int32_t s = ParticleSystem_Create(-1, true, -1);
  const int32_t atZero = ParticleSystem_Get(s)->elementId;
  // The system is already at depth 0, so clearing keeps the same element and its id.
  ParticleSystem_Clear(s, true);
  EXPECT_EQ(ParticleSystem_Get(s)->elementId, atZero);
  CLayer* deep = CLayerManager::AddLayer(Run_Room, 200, "deep");
  ParticleSystem_SetLayer(s, deep->m_ID);
  EXPECT_EQ(LayerOf(s), deep);
  // Moving to a layer also copies that layer's depth into the system.
  EXPECT_FLOAT_EQ(ParticleSystem_Get(s)->depth, 200);
  ParticleSystem_Position(s, 5, 6);
  ParticleEmitter_Create(s);
  ParticleSystem_Clear(s, true);
  EXPECT_EQ(LayerOf(s)->m_Depth, 0);
  EXPECT_EQ(ParticleSystem_Get(s)->emitterCount, 0);
  EXPECT_EQ(ParticleSystem_Get(s)->x, 0);
  EXPECT_EQ(ParticleEmitter_Count(), 0) << "the emitter in use was counted down";
  ParticleSystem_SetLayer(s, 99999);
  EXPECT_EQ(ParticleSystem_Get(s)->elementId, -1) << "no such layer: no element, no layer draws it";
  EXPECT_EQ(ParticleSystem_GetLayer(s), -1);
  // A system without an element is not lost: setting a depth and flushing puts it on a layer
  // again.
  ParticleSystem_Depth(s, 15);
  Run_FlushInstanceChanges();
  EXPECT_EQ(LayerOf(s)->m_Depth, 15);
}

TEST_F(ParticleSystems, ARoomChangeDestroysRoomSystemsAndCarriesPersistentOnesByLayerNameOrDepth) {
  kvb::GameBuilder b = TwoRooms();
  Enter(b);
  CLayer* effects = CLayerManager::GetLayerFromName(Run_Room, "Effects");
  CLayer* ground = CLayerManager::GetLayerFromName(Run_Room, "Ground");
  const int32_t named = ParticleSystem_Create(effects->m_ID, true, -1);
  const int32_t deep = ParticleSystem_Create(-1, true, -1);
  ParticleSystem_Depth(deep, 100);
  Run_FlushInstanceChanges();
  const int32_t bound = ParticleSystem_Create(ground->m_ID, false, -1);
  const int32_t boundElement = ParticleSystem_Get(bound)->elementId;
  // Fetched beforehand, because after the room end there is no system left to look the element up
  // through.
  auto* kept = static_cast<CLayerParticleElement*>(CLayerManager::GetElementFromID(Run_Room, boundElement));
  // Called directly, ahead of the real change, so that the first room can still be inspected after
  // its bound system has gone.
  ParticleSystem_RoomEnd();
  EXPECT_EQ(ParticleSystem_Get(bound), nullptr);
  EXPECT_EQ(kept->m_SystemID, -1) << "the room keeps its element, without the system";
  EXPECT_EQ(CLayerManager::GetElementFromID(Run_Room, boundElement), kept);
  ParticleSystem_RoomStart();  // same room again: back on their layers
  // The second room has no layers, so both persistent systems need new ones: one by name at its
  // old depth of 300, the other a dynamic layer at 100.
  ChangeRoom(1);
  CLayer* made = LayerOf(named);
  ASSERT_NE(made, nullptr);
  EXPECT_STREQ(made->m_pName, "Effects") << "a new layer of the name, at the system's depth";
  EXPECT_EQ(made->m_Depth, 300);
  EXPECT_EQ(LayerOf(deep)->m_Depth, 100);
  EXPECT_TRUE(LayerOf(deep)->m_Dynamic);
}

TEST_F(ParticleSystems, APersistentSystemJoinsTheNewRoomsLayerOfTheSameName) {
  kvb::GameBuilder b = TwoRooms(true);
  Enter(b);
  const int32_t s = ParticleSystem_Create(CLayerManager::GetLayerFromName(Run_Room, "Effects")->m_ID, true, -1);
  ChangeRoom(1);
  // The name decides, not the depth: the system was at 300 and now takes the depth 40 of the layer
  // it joined.
  EXPECT_EQ(LayerOf(s)->m_ID, 20);
  EXPECT_EQ(LayerOf(s)->m_Depth, 40);
}

TEST_F(ParticleSystems, FreeAllEmptiesBothPartsWithoutSkippingTheSortedEntriesThatMoveDown) {
  LoadBlank();
  ParticleSystem_Create(-1, true, -1);
  for (int32_t k = 0; k < 3; ++k) ParticleSystem_Create(-1, true, kParticleSortedIdBase + k);
  const int32_t t = ParticleType_Create();
  // Removing a sorted entry moves the later ones down a place, so a loop that stepped on after
  // each removal would miss every second one. Three entries are enough to show it.
  Particle_FreeAll();
  EXPECT_EQ(ParticleSystem_SlotCount(), 0);
  // Three entries had grown the array to 4; freeing brings it back to its starting size.
  EXPECT_EQ(ParticleSystem_SortedCapacity(), 2);
  EXPECT_FALSE(ParticleType_Exists(t));
  EXPECT_EQ(Run_Room->m_pLayerFirst, nullptr) << "every element and its dynamic layer went";
}

}  // namespace
