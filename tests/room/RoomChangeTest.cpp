// Game start, room changes, persistent instances and restart over a builder-made game of rooms.
#include "RoomWorld.h"
#include "io/Gamepad.h"
#include "runner/RunnerSeam.h"
#include "support/DrainedEvents.h"

namespace {

// Drives the runner's room flow from the outside: a builder-made two-room game is loaded and
// started, a room change is requested through the pending-room global or a call that sets it, and
// Run_ProcessRoomChange carries it out. Events report in two ways, as names drained with Take and
// as the ids of their selves gathered by a hook. Since both pile up, tests drop what the start
// produced before they trigger the step under test. ListIds and PutOnUILayer serve the later
// tests, which look at the active and deactivated lists link by link.
constexpr int32_t kA = 0, kP = 1;

class RoomChange : public RoomWorld {
 protected:
  // Object A reports Pre-Create, Create, Game Start, Room Start, Room End, Game End and Clean
  // Up; P is persistent and reports Create, Room Start and Clean Up. Room 0 places A 100002,
  // A 100001 and P 100003 with the creation order 100001, 100003, 100002 and creation code;
  // room 1 places A 100010.
  kvb::GameBuilder Game(bool room1Persistent = false) {
    // The event numbers pair a type with a subtype: type 7 with 2, 3, 4 and 5 is Game Start, Game
    // End, Room Start and Room End, told apart by the reported name. P has no Game Start, Game End
    // or Room End event, so those reports come from A instances alone.
    kvb::GameBuilder b;
    kvb::ObjectRecord a = Object("A"), p = Object("P");
    p.persistent = true;
    AddEvent(b, a, 14, 0, "PreCreate");
    AddEvent(b, a, 0, 0, "Create");
    AddEvent(b, a, 7, 2, "GameStart");
    AddEvent(b, a, 7, 4, "RoomStart");
    AddEvent(b, a, 7, 5, "RoomEnd");
    AddEvent(b, a, 7, 3, "GameEnd");
    AddEvent(b, a, 12, 0, "CleanUp");
    AddEvent(b, p, 0, 0, "Create");
    AddEvent(b, p, 7, 4, "RoomStart");
    AddEvent(b, p, 12, 0, "CleanUp");
    // The positions in this vector are the object indices, so the order must match kA = 0 and kP =
    // 1.
    b.objects = {a, p};
    // The placement order 100002, 100001, 100003 differs from the creation order below on purpose
    // of the checks: Create events follow the latter, while the active list, and so Room Start,
    // follows the placement order. With equal orders a mix-up of the two would go unseen.
    kvb::RoomRecord r0 = Room("rm_first", {Placed(kA, 100002), Placed(kA, 100001), Placed(kP, 100003)});
    r0.creationOrder = std::vector<int32_t>{100001, 100003, 100002};
    r0.creationCode = RoomCode(b, "room code");
    kvb::RoomRecord r1 = Room("rm_second", {Placed(kA, 100010)});
    r1.persistent = room1Persistent;
    b.rooms = {r0, r1};
    b.header.roomOrder = {0, 1};
    // Lies above the highest placed id, 100010, so the placed ids stay within the range the header
    // declares as used.
    b.header.lastInstanceId = 100100;
    return b;
  }

  void Start(kvb::GameBuilder b) {
    ASSERT_TRUE(Load(b, false));
    ids.clear();
    // The hook has to be in place before Run_InitGame, because the first room's events run inside
    // that call. Code that runs with no instance as self, such as room creation code, is recorded
    // as -1.
    Hook() = [this](CInstance* self) { ids.push_back(AsInstance(self) ? self->m_ID : -1); };
    ASSERT_TRUE(Run_InitGame(false));
  }

  std::vector<int32_t> ids;  // the selves of the hooked events, in order
};

// Moves the instance onto the room's UI layer "hud" (made on first use), which flags it 0x2000000.
void PutOnUILayer(CInstance* i) {
  // The layer is looked up by name first, so moving a second instance in the same room reuses
  // "hud" instead of adding another layer of that name.
  CLayer* hud = CLayerManager::GetLayerFromName(Run_Room, "hud");
  if (!hud) hud = CLayerManager::AddLayer(Run_Room, 0, "hud", LAYER_KIND_UI_VIEWS);
  // The instance leaves its present layer before it joins the new one, so it is never an element
  // of two layers at once.
  CLayerManager::RemoveInstance(Run_Room, i);
  CLayerManager::AddInstanceToLayer(Run_Room, hud, i);
  ASSERT_TRUE(i->m_InstanceFlags & IFLAG_UI_LAYER);
}

// The ids on the room's active or deactivated list, walking forward, after checking the list from
// both ends: every back link, the last pointer, the count and each member's list bit.
std::vector<int32_t> ListIds(CRoom* room, bool deactivated) {
  CInstance* first = deactivated ? room->m_pInactiveFirst : room->m_pActiveFirst;
  CInstance* last = deactivated ? room->m_pInactiveLast : room->m_pActiveLast;
  const int32_t count = deactivated ? room->m_InactiveCount : room->instanceCount;
  std::vector<int32_t> ids;
  CInstance* previous = nullptr;
  // The cap of 1000 ends the walk if the links form a loop, so a damaged list makes the checks
  // fail instead of hanging the test. Stepping sets previous before i moves on, which leaves
  // previous at the last instance visited.
  for (CInstance* i = first; i && ids.size() < 1000; previous = i, i = i->m_pNext) {
    EXPECT_EQ(i->m_pPrev, previous) << "back link of " << i->m_ID;
    EXPECT_EQ((i->m_InstanceFlags & IFLAG_ON_INACTIVE_LIST) != 0, deactivated) << "list bit of " << i->m_ID;
    ids.push_back(i->m_ID);
  }
  // For an empty list previous is still null, so the last pointer must be null as well.
  EXPECT_EQ(last, previous) << "the list's last instance";
  EXPECT_EQ(count, int32_t(ids.size())) << "the list's count";
  return ids;
}

TEST_F(RoomChange, TheFirstRoomStartsInTheFilesCreationOrder) {
  Start(Game());
  EXPECT_EQ(Take(), (std::vector<std::string>{
                        "A PreCreate", "A Create", "P Create", "A PreCreate", "A Create",  // creation order
                        "A GameStart", "A GameStart",                                     // first start only
                        "room code",                                                      // creation code
                        "A RoomStart", "A RoomStart", "P RoomStart"}));
  // The first five entries follow the creation order, with two events for each A and one for P.
  // Game Start then walks the active list in placement order, 100002 before 100001, the room code
  // adds -1, and Room Start walks the same list again, with P at its end.
  EXPECT_EQ(ids, (std::vector<int32_t>{100001, 100001, 100003, 100002, 100002, 100002, 100001, -1, 100002, 100001,
                                       100003}))
      << "events per instance in creation order; the room's code runs with no instance as self";
  EXPECT_EQ(g_CurrentRoomIndex, 0);
  EXPECT_EQ(g_PendingRoom, kRoomNone);
  EXPECT_TRUE(g_RoomStarted);
  EXPECT_TRUE(g_FirstRoomEntered);
  EXPECT_EQ(Run_Room->m_CreationOrder.count, 0) << "the list of placed ids is freed once run";
}

TEST_F(RoomChange, SwitchingRoomsEndsTheOldRoomThenStartsTheNext) {
  Start(Game());
  Take();
  ids.clear();
  CInstance* p = Instance_Find(100003);
  // Setting the global only asks for the change; nothing is left or entered until
  // Run_ProcessRoomChange runs.
  g_PendingRoom = 1;
  EXPECT_FALSE(Run_ProcessRoomChange());
  EXPECT_EQ(Take(), (std::vector<std::string>{"A RoomEnd", "A RoomEnd",  // the old room's end
                                              "A CleanUp", "A CleanUp",  // its destruction
                                              "A PreCreate", "A Create",  // the next room's placed instance
                                              "P RoomStart", "A RoomStart"}))
      << "the carried instance heads the new room's list";
  EXPECT_EQ(g_CurrentRoomIndex, 1);
  EXPECT_EQ(Instance_Find(100003), p) << "the persistent instance was carried, not re-created";
  EXPECT_EQ(Instance_Find(100001), nullptr);
  // The two are the carried P and the A 100010 that room 1 places.
  EXPECT_EQ(CountActive(), 2);
  EXPECT_EQ(Run_GetLiveRoom(0), nullptr) << "a room that is not persistent is destroyed when left";
}

TEST_F(RoomChange, GoingToTheCurrentRoomRecreatesItButNotItsCarriedInstances) {
  Start(Game());
  Take();
  CInstance* p = Instance_Find(100003);
  CInstance* a = Instance_Find(100001);
  // Requests the room that is already current, index 0. Both A instances are placed anew while P,
  // being persistent, goes through the change as the same object.
  Room_Restart();
  EXPECT_EQ(g_PendingRoom, 0);
  Run_ProcessRoomChange();
  const std::vector<std::string> shown = Take();
  EXPECT_EQ(std::count(shown.begin(), shown.end(), "A Create"), 2) << "a fresh copy of the room";
  EXPECT_EQ(std::count(shown.begin(), shown.end(), "P Create"), 0) << "the carried instance's id is skipped";
  EXPECT_EQ(std::count(shown.begin(), shown.end(), "room code"), 1);
  EXPECT_EQ(std::count(shown.begin(), shown.end(), "A GameStart"), 0);
  EXPECT_EQ(Instance_Find(100003), p);
  EXPECT_NE(Instance_Find(100001), nullptr);
  (void)a;
  // 100001, 100002 and P once. A second P, made from the room's record beside the carried one,
  // would give 4.
  EXPECT_EQ(CountActive(), 3);
}

TEST_F(RoomChange, APersistentRoomKeepsItsInstancesWithoutNewCreateEvents) {
  Start(Game(true));
  g_PendingRoom = 1;
  Run_ProcessRoomChange();
  CInstance* kept = Instance_Find(100010);
  ASSERT_NE(kept, nullptr);
  // A mark on the live instance: one rebuilt from the room's record would not have this position.
  kept->m_X = 55;
  g_PendingRoom = 0;
  Run_ProcessRoomChange();
  EXPECT_EQ(Instance_Find(100010), nullptr) << "out of the id table while another room runs";
  EXPECT_NE(Run_GetLiveRoom(1), nullptr) << "the slot keeps the room";
  // Drops the reports of the trip back to room 0, whose A instances were created afresh, so the
  // counts below cover just the return to room 1.
  Take();
  g_PendingRoom = 1;
  Run_ProcessRoomChange();
  const std::vector<std::string> shown = Take();
  EXPECT_EQ(std::count(shown.begin(), shown.end(), "A Create"), 0);
  EXPECT_EQ(std::count(shown.begin(), shown.end(), "A RoomStart"), 1);
  EXPECT_EQ(Instance_Find(100010), kept);
  EXPECT_FLOAT_EQ(kept->m_X, 55);
  // Room 0's two A instances are gone by now, so the count is 100010 alone; linking it twice on
  // the way back would show 2.
  EXPECT_EQ(Object_Get(kA)->m_Instances.count, 1) << "back in its object's list, once";
}

TEST_F(RoomChange, RoomEndRunsItsEventsWithNothingPendingAndRestoresTheCode) {
  Start(Game());
  std::vector<int32_t> seen;
  // Replaces the recorder that Start installed. It notes the pending room as seen from inside each
  // Room End event, where the request for room 1 must be hidden.
  Hook() = [&seen](CInstance*) {
    if (g_CurrentEventType == EVENT_OTHER && g_CurrentEventNumber == OTHER_ROOM_END) seen.push_back(g_PendingRoom);
  };
  g_PendingRoom = 1;
  Run_EndRoom(false);
  // Without this check the loop below would pass even if no Room End event had run.
  ASSERT_FALSE(seen.empty());
  for (int32_t code : seen) EXPECT_EQ(code, kRoomNone);
  // The request was set aside just for the events; it has to be back afterwards or the change to
  // room 1 would be lost.
  EXPECT_EQ(g_PendingRoom, 1);
  g_PendingRoom = kRoomNone;
}

TEST_F(RoomChange, ARoomAskedForInTheFirstRoomStartIsEnteredAtOnce) {
  kvb::GameBuilder b = Game();
  // Start is not used here because it installs its own hook, and this one must be set before
  // Run_InitGame.
  ASSERT_TRUE(Load(b, false));
  Hook() = [](CInstance* self) {
    const bool roomStart = g_CurrentEventType == EVENT_OTHER && g_CurrentEventNumber == OTHER_ROOM_START;
    // P is persistent and gets a Room Start in room 1 too, so the room index test keeps it from
    // asking again there.
    if (AsInstance(self) && self->m_ID == 100003 && roomStart && g_CurrentRoomIndex == 0) Room_Goto(1);
  };
  ASSERT_TRUE(Run_InitGame(false));
  EXPECT_EQ(g_CurrentRoomIndex, 1);
  EXPECT_EQ(g_PendingRoom, kRoomNone);
}

TEST_F(RoomChange, RestartKeepsUILayerInstancesAndRecreatesPersistentOnes) {
  Start(Game());
  CInstance* p = Instance_Find(100003);
  CInstance* ui = Instance_Find(100001);
  CLayer* hud = CLayerManager::AddLayer(Run_Room, 0, "hud", LAYER_KIND_UI_VIEWS);
  CLayerManager::RemoveInstance(Run_Room, ui);
  CLayerManager::AddInstanceToLayer(Run_Room, hud, ui);
  ASSERT_TRUE(ui->m_InstanceFlags & IFLAG_UI_LAYER);
  // Marks the old P, so the check for 0 further down can tell a new instance from the old one
  // under the same id 100003.
  p->m_X = 77;
  Take();
  Game_Restart();
  // Game_Restart itself just leaves this code as the pending room; the work happens in
  // Run_ProcessRoomChange.
  EXPECT_EQ(g_PendingRoom, kRoomRestart);
  EXPECT_FALSE(Run_ProcessRoomChange());
  const std::vector<std::string> shown = Take();
  EXPECT_EQ(std::count(shown.begin(), shown.end(), "P Create"), 1) << "the ordinary persistent instance was released";
  EXPECT_EQ(std::count(shown.begin(), shown.end(), "A GameEnd"), 2);
  EXPECT_EQ(std::count(shown.begin(), shown.end(), "A GameStart"), 2);
  EXPECT_EQ(Instance_Find(100001), ui) << "the UI-layer instance survives the restart";
  EXPECT_FALSE(ui->m_InstanceFlags & IFLAG_CARRIED) << "in the file's creation order it only loses 0x100";
  // Of the two placed A instances just 100002 is created again. 100001 came across on the UI
  // layer, so its placed id is skipped, yet it still takes part in the two Game Start events
  // counted above.
  EXPECT_EQ(std::count(shown.begin(), shown.end(), "A Create"), 1) << "no Create for the carried one";
  CInstance* newP = Instance_Find(100003);
  ASSERT_NE(newP, nullptr);
  EXPECT_FLOAT_EQ(newP->m_X, 0) << "a new P from the room's record";
  EXPECT_EQ(g_CurrentRoomIndex, 0);
}

// A restart does not start the pads again, so it announces every connected pad once more; an
// ordinary room change announces nothing.
TEST_F(RoomChange, OnlyARestartAnnouncesTheConnectedPadsAgain) {
  Start(Game());
  Gamepad_Init();
  PlatformController pads[2]{};
  pads[0].id = 1, pads[0].profile = 2;
  pads[1].id = 2, pads[1].profile = 1;
  Gamepad_SetPlatformControllers(pads, 2);
  // Connections are noticed by the update, so the pads have to be set before it.
  Gamepad_Update();
  DrainedEvents events;
  const auto discovered = [&events] { return events.With("event_type", "gamepad discovered"); };
  ASSERT_EQ(discovered().size(), 2u) << "both pads are announced when they connect";

  g_PendingRoom = 1;
  Run_ProcessRoomChange();
  EXPECT_EQ(discovered().size(), 2u) << "going to another room announces nothing";

  Game_Restart();
  Run_ProcessRoomChange();
  const auto after = discovered();
  ASSERT_EQ(after.size(), 4u) << "a restart announces each connected pad";
  // The collected events add up over the test: entries 0 and 1 are from the first connection, so
  // the restart's are 2 and 3.
  EXPECT_EQ(after[2].Get("pad_index"), "1");
  EXPECT_EQ(after[3].Get("pad_index"), "2");

  // The pad state is global and outlives the test, so the pads are taken away before the shutdown.
  Gamepad_SetPlatformControllers(nullptr, 0);
  Gamepad_Shutdown();
}

TEST_F(RoomChange, AGameWithoutRoomsInItsOrderStopsWithAMessage) {
  kvb::GameBuilder b = Game();
  b.header.roomOrder = {};
  ASSERT_TRUE(Load(b, false));
  // Set to true first, so finding it false afterwards shows that the failed start cleared it.
  g_RunnerRunning = true;
  EXPECT_FALSE(Run_InitGame(false));
  EXPECT_FALSE(g_RunnerRunning);
  EXPECT_EQ(Run_Room, nullptr);
}

TEST_F(RoomChange, AFirstRoomOutsideTheRoomTableStopsWithAMessage) {
  kvb::GameBuilder b = Game();
  // The first entry is far beyond the two rooms of the table. The second entry, 0, is valid, but
  // the start does not fall back on it.
  b.header.roomOrder = {0x7FFFFFFF, 0};
  ASSERT_TRUE(Load(b, false));
  g_RunnerRunning = true;
  EXPECT_FALSE(Run_InitGame(false));
  EXPECT_FALSE(g_RunnerRunning);
  EXPECT_EQ(Run_Room, nullptr);
  EXPECT_EQ(Run_LiveRoomCount(), 2) << "the live table is sized by the room table, not by the order";
}

TEST_F(RoomChange, TheGameEndsBeforeTheFirstRoomWhenAskedToDuringSetUp) {
  kvb::GameBuilder b = Game();
  ASSERT_TRUE(Load(b, false));
  // The request is already pending when the start begins, as if set-up code had asked for the end
  // of the game.
  g_PendingRoom = kRoomEndGame;
  g_RunnerRunning = true;
  EXPECT_FALSE(Run_InitGame(false));
  EXPECT_FALSE(g_RunnerRunning);
  g_PendingRoom = kRoomNone;
}

TEST_F(RoomChange, PersistentInstancesListedAtTheEndOfARunAreFreedOnce) {
  Start(Game());
  Run_EndGame();
  ASSERT_EQ(g_PersistentCount, 1) << "the game end lists P";
  EXPECT_EQ(g_PersistentInstances[0]->m_ID, 100003);
  const int32_t before = Instance_TableCount();
  Run_FreePersistentInstances();
  EXPECT_EQ(g_PersistentCount, 0);
  // Freeing P leaves the id table's count as it was.
  EXPECT_EQ(Instance_TableCount(), before);
  Run_FreePersistentInstances();  // nothing left: no second free (ASan checks)
}

TEST_F(RoomChange, TheCarryRuleTakesPersistentLiveInstancesAndUILayerOnes) {
  Start(Game());
  CInstance* a1 = Instance_Find(100001);
  CInstance* a2 = Instance_Find(100002);
  CInstance* p = Instance_Find(100003);
  a1->m_InstanceFlags |= IFLAG_UI_LAYER;
  a2->m_InstanceFlags |= IFLAG_PERSISTENT | IFLAG_MARKED;  // persistent but marked for removal
  Run_CollectPersistentInstances(true);
  std::vector<CInstance*> listed(g_PersistentInstances, g_PersistentInstances + g_PersistentCount);
  // The result keeps the active list's order 100002, 100001, 100003, less 100002, whose mark
  // outweighs its persistent flag. 100001 is not persistent and is taken for its UI-layer flag
  // alone.
  EXPECT_EQ(listed, (std::vector<CInstance*>{a1, p}));
  a2->m_InstanceFlags &= ~uint32_t(IFLAG_PERSISTENT | IFLAG_MARKED);
  Run_CollectPersistentInstances(false);
  listed.assign(g_PersistentInstances, g_PersistentInstances + g_PersistentCount);
  EXPECT_EQ(listed, (std::vector<CInstance*>{a1})) << "without persistent ones only the UI layer's";
  for (int i = 0; i < 12; ++i) Run_AddPersistentInstance(p);
  // The last collection left one entry, a1, and the loop adds twelve: 1 + 12 = 13.
  EXPECT_EQ(g_PersistentCount, 13) << "the arrays grow past their first 10 entries";
  // The list now holds P twelve times over. Zeroing the count forgets the entries without freeing
  // them, so later clean-up does not free P repeatedly.
  g_PersistentCount = 0;
}

// Carried instances enter the next room at the head of its list, each in front of those placed
// before it, so they come first in Room Start and in walks of all instances.
TEST_F(RoomChange, CarriedInstancesHeadTheNextRoomsList) {
  Start(Game());
  PutOnUILayer(Instance_Find(100001));
  ASSERT_EQ(ListIds(Run_Room, false), (std::vector<int32_t>{100002, 100001, 100003}));
  Take();
  ids.clear();
  g_PendingRoom = 1;
  Run_ProcessRoomChange();
  EXPECT_EQ(ListIds(Run_Room, false), (std::vector<int32_t>{100003, 100001, 100010}))
      << "carried in list order 100001, 100003, each placed at the head";
  const std::vector<std::string> shown = Take();
  ASSERT_GE(shown.size(), 3u);
  // Just the last three reports are compared, because the old room's end and the new room's
  // creation come before them.
  EXPECT_EQ(std::vector<std::string>(shown.end() - 3, shown.end()),
            (std::vector<std::string>{"P RoomStart", "A RoomStart", "A RoomStart"}));
  EXPECT_EQ(std::vector<int32_t>(ids.end() - 3, ids.end()), (std::vector<int32_t>{100003, 100001, 100010}));
}

// A deactivated UI-layer instance is carried onto the next room's deactivated list, where its list
// bit says it is; activating and destroying it then leaves both lists whole.
TEST_F(RoomChange, ACarriedDeactivatedUILayerInstanceStaysDeactivatedAndTheListsStayWhole) {
  Start(Game());
  CInstance* ui = Instance_Find(100001);
  PutOnUILayer(ui);
  ui->Deactivate();
  // The deactivation takes effect on the lists at this flush, so the list check has to come after
  // it.
  Run_FlushInstanceChanges();
  ASSERT_EQ(ListIds(Run_Room, true), (std::vector<int32_t>{100001}));
  g_PendingRoom = 1;
  Run_ProcessRoomChange();
  EXPECT_EQ(ListIds(Run_Room, false), (std::vector<int32_t>{100003, 100010}));
  EXPECT_EQ(ListIds(Run_Room, true), (std::vector<int32_t>{100001}));
  EXPECT_EQ(Instance_Find(100001), ui);
  EXPECT_EQ(Object_Get(kA)->m_Instances.count, 1) << "a deactivated instance stays out of its object's list";

  ui->Activate();
  Run_FlushInstanceChanges();
  // An activated instance joins the tail of the active list, behind 100010, and does not go back
  // to its former place.
  EXPECT_EQ(ListIds(Run_Room, false), (std::vector<int32_t>{100003, 100010, 100001}));
  EXPECT_TRUE(ListIds(Run_Room, true).empty());

  Instance_Destroy(ui);
  Run_Room->ProcessDeferredDestroys(false);
  // The new instance is linked at the tail, so this exercises the last pointer: if it still named
  // the destroyed 100001, a walk from the front would not reach the new one.
  CInstance* made = Create(kA);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(ListIds(Run_Room, false), (std::vector<int32_t>{100003, 100010, made->m_ID}))
      << "the new instance is reached by a walk of all instances";
  EXPECT_TRUE(ListIds(Run_Room, true).empty());
}

// Unlinking edits only the list that holds the instance: an instance of the other list, or of
// none, is refused and both lists keep their ends and counts.
TEST_F(RoomChange, UnlinkingRefusesAnInstanceThatIsNotOnTheListItEdits) {
  Start(Game());
  CRoom* room = Run_Room;
  // Named by their places on the active list, so the refusals below cover both ends as well as the
  // middle. An unlink that trusted its argument would overwrite the other list's end pointers.
  CInstance* first = Instance_Find(100002);
  CInstance* middle = Instance_Find(100001);
  CInstance* last = Instance_Find(100003);
  EXPECT_FALSE(room->UnlinkInstance(middle, true)) << "an active instance is not on the deactivated list";
  EXPECT_FALSE(room->UnlinkInstance(first, true));
  EXPECT_FALSE(room->UnlinkInstance(last, true));
  EXPECT_EQ(ListIds(room, false), (std::vector<int32_t>{100002, 100001, 100003}));
  EXPECT_TRUE(ListIds(room, true).empty());

  EXPECT_TRUE(room->UnlinkInstance(middle, false));
  EXPECT_FALSE(room->UnlinkInstance(middle, false)) << "on no list any more";
  EXPECT_FALSE(room->UnlinkInstance(middle, true));
  EXPECT_EQ(ListIds(room, false), (std::vector<int32_t>{100002, 100003}));

  room->LinkInstance(middle, true, true);
  EXPECT_TRUE(middle->m_InstanceFlags & IFLAG_ON_INACTIVE_LIST);
  EXPECT_FALSE(room->UnlinkInstance(middle, false)) << "the deactivated list's only instance";
  EXPECT_EQ(ListIds(room, true), (std::vector<int32_t>{100001}));
  EXPECT_TRUE(room->UnlinkInstance(middle, true));
  EXPECT_FALSE(middle->m_InstanceFlags & IFLAG_ON_INACTIVE_LIST) << "leaving a list clears the bit";
  // The second argument picks the list, and the third places the instance at the head: 100001 now
  // comes before 100002.
  room->LinkInstance(middle, false, true);
  EXPECT_EQ(ListIds(room, false), (std::vector<int32_t>{100001, 100002, 100003}));
  EXPECT_TRUE(ListIds(room, true).empty());
}

}  // namespace
