// The room table: loading the ROOM chunk and its records, the queries, the room order, rooms made
// at run time, and the requests that set the pending room code.
#include "RoomWorld.h"
#include "instance/Collision.h"
#include "sequence/SequenceManager.h"
#include "vm/Code_Main.h"

namespace {

// Builds small games whose ROOM chunk the test controls, loads them and checks the room table that
// results. Tests that need only room records go through the fixture's loader; those that need code
// entries, a chosen header version or raw chunk bytes fill a builder themselves, and one patches
// the built file before handing it over. The queries, order functions and room requests then work
// on the global table, with the current and pending room globals written directly where a test
// needs a given state. A test that loads several games in a loop calls Unload between them, so
// that one case's rooms cannot answer for the next.
class RoomTable : public RoomWorld {
 protected:
  // An empty optional stands for a table slot without a record. The default order names room 0
  // only, so a test about order has to pass its own. Object A is there because the placed
  // instances refer to object index 0.
  bool LoadRooms(std::vector<std::optional<kvb::RoomRecord>> rooms, std::vector<uint32_t> order = {0}) {
    kvb::GameBuilder b;
    b.objects = {Object("A")};
    b.rooms = std::move(rooms);
    b.header.roomOrder = std::move(order);
    return Load(b, false);
  }
  static std::string Name(int32_t i) { return Room_GetName(i); }
};

TEST_F(RoomTable, ANewRoomHasTheDefaults) {
  CRoom room;
  EXPECT_EQ(room.m_Speed, 30);
  EXPECT_EQ(room.width, 640);
  EXPECT_EQ(room.height, 480);
  EXPECT_FALSE(room.persistent);
  for (const CView* v : room.views) {
    EXPECT_FALSE(v->visible);
    EXPECT_EQ(v->wview, 640);
    EXPECT_EQ(v->hview, 480);
    EXPECT_EQ(v->wport, 640);
    EXPECT_EQ(v->hport, 480);
    EXPECT_EQ(v->hborder, 32);
    EXPECT_EQ(v->vborder, 32);
    EXPECT_EQ(v->hspeed, -1);
    EXPECT_EQ(v->vspeed, -1);
    EXPECT_EQ(v->object, -1);
    EXPECT_EQ(v->cameraId, -1);
    EXPECT_EQ(v->surfaceId, -1);
  }
}

TEST_F(RoomTable, RecordVersionsGateLayersSequencesAndCreationOrder) {
  struct Case {
    int32_t version;
    int layers, sequences;
    bool order;
  } cases[] = {{1, 0, 0, false}, {2, 1, 0, false}, {3, 1, 1, false}, {4, 1, 1, true}};
  std::vector<std::optional<kvb::RoomRecord>> rooms;
  for (const Case& c : cases) {
    // Each record gets a layer and a creation order whatever its version, so the zeros expected
    // below come from the version number alone and not from absent data.
    kvb::RoomRecord r = Room("v" + std::to_string(c.version), {Placed(0, 100001)});
    r.version = c.version;
    r.creationOrder = std::vector<int32_t>{100001};
    kvb::RoomLayer layer;
    layer.id = 1;
    layer.instances = {100001};
    r.layers = {layer};
    rooms.push_back(r);
  }
  // The counter keeps running across loads, so only its growth is compared: 2, one for version 3
  // and one for version 4.
  const int32_t sequences = g_LoadRoomSequencesCalls;
  ASSERT_TRUE(LoadRooms(rooms));
  EXPECT_EQ(g_LoadRoomSequencesCalls - sequences, 2);
  for (int32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(Room_Get(i)->m_LayerCount, cases[i].layers) << "version " << cases[i].version;
    EXPECT_EQ(Room_Get(i)->m_RecordVersion, cases[i].version);
    EXPECT_EQ(Room_Get(i)->m_CreationOrder.count, cases[i].order ? 1 : 0) << "version " << cases[i].version;
  }
}

TEST_F(RoomTable, TheRecordIsReadInPlace) {
  kvb::GameBuilder b;
  b.objects = {Object("A")};
  kvb::RoomRecord r = Room("rm_main", {Placed(0, 100001, 3, 4)});
  r.caption = "Main";
  r.width = 800;
  r.speed = 45;
  r.gravityY = 9.8f;
  r.gravityX = -2.5f;
  // The value is 5: bit 0 is seen as viewsEnabled, and bit 2 as a cleared m_ClearDisplay.
  r.flags = 1 | 4;
  const int create = b.AddCode("kvl_RoomCC_create", Show("created"));
  r.instances[0].creationCode = create;
  kvb::RoomRecord empty = Room("rm_empty");
  b.rooms = {r, empty};
  b.header.roomOrder = {0};
  ASSERT_TRUE(Load(b, false));
  CRoom* room = Room_Get(0);
  EXPECT_STREQ(room->caption, "Main");
  EXPECT_EQ(room->width, 800);
  EXPECT_EQ(room->m_Speed, 45);
  EXPECT_EQ(room->m_GravityY, 9) << "9.8 is kept as 9";
  EXPECT_EQ(room->m_GravityX, -2) << "truncated toward zero";
  EXPECT_TRUE(room->viewsEnabled);
  EXPECT_FALSE(room->m_ClearDisplay) << "bit 2 says do not clear";
  ASSERT_EQ(room->RecordCount(), 1);
  const RoomInstanceRecord* placed = room->RecordAt(0);
  EXPECT_TRUE(Wad_ContainsPointer(placed)) << "placed records are used in the file image";
  CCode* code = Code_Get(placed->creationCode);
  ASSERT_NE(code, nullptr) << "the code field now holds a code-table index";
  EXPECT_EQ(code->m_Index, create);
  EXPECT_EQ(Code_Get(placed->preCreateCode), nullptr) << "-1 names no code";

  CRoom* bare = Room_Get(1);
  EXPECT_EQ(bare->m_pInstanceRecords, nullptr);
  // Byte 48 of the record holds the offset of the placed-instance list. The file image is read
  // directly here, to show that loading an empty list did not write anything there.
  EXPECT_EQ(WAD_ReadU32(bare->m_pRecord + 48), 0u) << "an empty list leaves the record's word 0";
}

TEST_F(RoomTable, OldBackgroundAndTileListsAreRefused) {
  struct Case {
    uint32_t backgrounds, tiles;
    const char* error;
  } cases[] = {{1, 0, "Background found"}, {0, 2, "Room tiles found\n"}};
  for (const Case& c : cases) {
    kvb::RoomRecord r = Room("old");
    r.backgrounds = c.backgrounds;
    r.tiles = c.tiles;
    // The refusal arrives as a script exception, which RaisedBy turns into its message. The loader
    // never returns in that case, so its result is not looked at.
    EXPECT_EQ(RaisedBy([&] { LoadRooms({r}); }), c.error);
    EXPECT_FALSE(Room_Exists(0)) << "the record is refused";
    Unload();
  }
}

TEST_F(RoomTable, MoreThanEightViewsFillOnlyTheEightSlots) {
  kvb::RoomRecord r = Room("views");
  // Eleven views carry x from 100 to 110. The eight slots must hold 100 to 107, so the last three
  // are dropped and do not overwrite earlier ones.
  for (int k = 0; k < 11; ++k) {
    kvb::RoomView v;
    v.x = 100 + k;
    r.views.push_back(v);
  }
  ASSERT_TRUE(LoadRooms({r}));
  for (int k = 0; k < 8; ++k) EXPECT_FLOAT_EQ(Room_Get(0)->views[k]->xview, float(100 + k));
}

TEST_F(RoomTable, QueriesRespectGapsNamesAndBounds) {
  ASSERT_TRUE(LoadRooms({Room("rm_a"), std::nullopt, Room("rm_a"), Room("rm_c")}, {0, 2, 3}));
  // The count covers the gap at index 1, while Room_CountFilled below leaves it out: 4 against 3.
  EXPECT_EQ(Room_GetCount(), 4);
  EXPECT_TRUE(Room_Exists(0));
  EXPECT_FALSE(Room_Exists(1)) << "a record offset of 0 leaves a gap";
  EXPECT_EQ(Room_Get(1), nullptr);
  EXPECT_EQ(Name(1), "<undefined>");
  EXPECT_EQ(Name(-1), "<undefined>");
  EXPECT_EQ(Name(4), "<undefined>");
  EXPECT_EQ(Room_Get(4), nullptr);
  std::vector<int32_t> ids;
  Room_GetIds(ids);
  EXPECT_EQ(ids, (std::vector<int32_t>{0, 2, 3}));
  EXPECT_EQ(Room_CountFilled(), 3);
  EXPECT_EQ(Room_Find("rm_a"), 0) << "the lower index of a name present twice";
  // Name lookup is case-sensitive.
  EXPECT_EQ(Room_Find("RM_A"), -1);
  // A gap can be neither the source of a copy nor either side of an assignment. The two calls
  // report refusal differently: -1 from Room_Duplicate, 0 from Room_Assign.
  EXPECT_EQ(Room_Duplicate(1), -1);
  EXPECT_EQ(Room_Assign(1, 0), 0);
  EXPECT_EQ(Room_Assign(0, 1), 0);
  EXPECT_EQ(Room_GetCount(), 4) << "refusals add nothing";
}

TEST_F(RoomTable, AnEmptyRoomChunkLeavesNoSlots) {
  kvb::GameBuilder b;
  // Four zero bytes are a count of 0 with no record offsets after it.
  b.SetRawChunk("ROOM", {0, 0, 0, 0});
  ASSERT_TRUE(Load(b, false));
  EXPECT_EQ(Room_GetCount(), 0);
  EXPECT_EQ(Name(0), "<undefined>");
}

TEST_F(RoomTable, PreviousAndNextFollowTheOrder) {
  ASSERT_TRUE(LoadRooms({Room("r0"), Room("r1"), Room("r2"), Room("r3"), Room("r4"), Room("r5"), Room("r6"),
                         Room("r7")},
                        {3, 5, 7}));
  struct Case {
    int32_t room, previous, next;
  } cases[] = {{5, 3, 7}, {3, 5, 5}, {7, 5, 5}, {9, 5, 5}};
  for (const Case& c : cases) {
    EXPECT_EQ(Room_Previous(c.room), c.previous) << c.room;
    EXPECT_EQ(Room_Next(c.room), c.next) << c.room;
  }
  EXPECT_EQ(Room_First(), 3);
  EXPECT_EQ(Room_Last(), 7);
}

TEST_F(RoomTable, AnOrderOfOneRoomHasNoNeighbours) {
  ASSERT_TRUE(LoadRooms({Room("r0")}, {0}));
  // With one item there is no item 1, and n-2 is -1, so the fallback of longer orders has nothing
  // to return.
  EXPECT_EQ(Room_Previous(0), -1);
  EXPECT_EQ(Room_Next(0), -1);
}

TEST_F(RoomTable, RoomsAddedAtRunTimeTakeTheNextIndexAndAGeneratedName) {
  ASSERT_TRUE(LoadRooms({Room("r0", {Placed(0, 100001)}), Room("r1"), Room("r2"), Room("r3")}, {0, 1, 2, 3}));
  EXPECT_EQ(Room_Add(), 4);
  EXPECT_EQ(Room_Add(), 5);
  EXPECT_EQ(Name(4), "__newroom4");
  EXPECT_EQ(Name(5), "__newroom5");
  EXPECT_EQ(Room_Get(4)->m_Speed, 30);
  EXPECT_EQ(Room_Duplicate(0), 6);
  EXPECT_EQ(Name(6), "__newroom6");
  CRoom* copy = Room_Get(6);
  ASSERT_EQ(copy->RecordCount(), 1) << "a duplicate owns a copy of the placed records";
  EXPECT_FALSE(Wad_ContainsPointer(copy->RecordAt(0)));
  EXPECT_EQ(copy->RecordAt(0)->id, 100001);
  // The copy's source is first in the order, but being first does not pass to the duplicate.
  EXPECT_FALSE(Room_IsFirstRoom(copy));

  // From a room outside the order, next goes to order item 1 and previous to item n-2.
  g_CurrentRoomIndex = 4;
  // Rooms made at run time are not added to the order, which stays 0, 1, 2, 3. Item 1 is therefore
  // room 1, and item n-2 = 2 is room 2.
  Room_GotoNext();
  EXPECT_EQ(g_PendingRoom, 1);
  Room_GotoPrevious();
  EXPECT_EQ(g_PendingRoom, 2);
  g_PendingRoom = kRoomNone;
}

TEST_F(RoomTable, AssignKeepsTheReplacedRoomForTheLiveRoomThatSharesIt) {
  kvb::GameBuilder b;
  b.objects = {Object("A")};
  // The different ids, 100001 and 100005, tell later which room's record the instances came from.
  b.rooms = {Room("r0", {Placed(0, 100001)}), Room("r1", {Placed(0, 100005)})};
  b.header.roomOrder = {0, 1};
  ASSERT_TRUE(Load(b, false));
  ASSERT_TRUE(Run_InitGame(false));
  CRoom* live = Run_Room;
  CRoom* old = Room_Get(0);
  // The live room points at the same record as the table's room, so that record must outlive the
  // replacement of the slot.
  EXPECT_EQ(live->m_pRecord, old->m_pRecord);
  EXPECT_EQ(Room_Assign(0, 1), 1);
  EXPECT_NE(Room_Get(0), old);
  EXPECT_EQ(Name(0), "r0") << "the slot keeps its name";
  // This reads through the pointer taken before the assignment, which is valid only because the
  // replaced room is kept while the live room uses its record.
  EXPECT_EQ(old->RecordCount(), 1) << "the replaced room is still whole";
  EXPECT_NE(Instance_Find(100005), nullptr) << "the copy created the instances of its record at once";
  g_PendingRoom = 1;
  Run_ProcessRoomChange();  // ends the live room made from the replaced one
}

TEST_F(RoomTable, RequestsSetThePendingCode) {
  ASSERT_TRUE(LoadRooms({Room("r0"), Room("r1"), Room("r2")}, {0, 1, 2}));
  struct Case {
    int32_t pendingBefore, current;
    void (*request)();
    int32_t pendingAfter;
    const char* error;
  } cases[] = {
      {kRoomNone, 0, [] { Room_Goto(2); }, 2, nullptr},
      {kRoomNone, 0, [] { Room_Goto(7); }, kRoomEndGame, "Unexisting room number: 7"},
      {kRoomNone, 0, [] { Room_Goto(-3); }, kRoomEndGame, "Unexisting room number: -3"},
      {kRoomEndGame, 0, [] { Room_Goto(1); }, kRoomEndGame, nullptr},
      {kRoomEndGameAlt, 0, [] { Room_Goto(1); }, kRoomEndGameAlt, nullptr},
      {kRoomEndGame, 0, Game_Restart, kRoomRestart, nullptr},
      {kRoomNone, 0, [] { Game_Restart(), Game_Restart(); }, kRoomRestart, nullptr},
      {kRoomNone, 0, Room_GotoPrevious, kRoomEndGame, "Moving to previous room before the first room."},
      {kRoomNone, 2, Room_GotoNext, kRoomEndGame, "Moving to next room after the last room."},
      {kRoomNone, 1, Room_GotoNext, 2, nullptr},
      {kRoomNone, 1, Room_GotoPrevious, 0, nullptr},
      {kRoomNone, 1, Room_Restart, 1, nullptr},
  };
  // Both globals are set anew for each case, so cases do not depend on their order. A failed
  // request raises its error and also leaves kRoomEndGame pending. A pending end of game
  // withstands Room_Goto but gives way to Game_Restart.
  for (const Case& c : cases) {
    g_PendingRoom = c.pendingBefore;
    g_CurrentRoomIndex = c.current;
    EXPECT_EQ(RaisedBy(c.request), c.error ? c.error : "");
    EXPECT_EQ(g_PendingRoom, c.pendingAfter) << c.pendingBefore << " " << (c.error ? c.error : "");
  }
  // These globals outlive the test, so they are put back to no pending room and no current room.
  g_PendingRoom = kRoomNone;
  g_CurrentRoomIndex = -1;
}

TEST_F(RoomTable, TheGameEndScriptsRunOnceARun) {
  kvb::GameBuilder b;
  b.AddGameEndScript(b.AddCode("kvl_GameEnd", Show("ending")));
  ASSERT_TRUE(Load(b, false));
  Game_RunEndScripts();
  Game_RunEndScripts();
  EXPECT_EQ(Take(), (std::vector<std::string>{"ending"}));
  EXPECT_FALSE(g_GameEndCodeRunning);
}

TEST_F(RoomTable, CorruptTablesAndRecordsAreLoadErrors) {
  // Appends a word in little-endian order, so 9 becomes the bytes 9, 0, 0, 0.
  const auto word = [](std::vector<uint8_t>& v, uint32_t w) {
    for (int i = 0; i < 4; ++i) v.push_back(uint8_t(w >> (8 * i)));
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> payload;
  } cases[] = {
      {"count beyond the chunk", {}},
      {"negative count", {}},
      {"record outside the file", {}},
      {"unaligned record", {}},
  };
  // A count of 3 is followed by a single offset, so the table would run past the chunk's 8 bytes.
  word(cases[0].payload, 3);
  word(cases[0].payload, 0);
  // Read as a signed count, this is -1.
  word(cases[1].payload, 0xFFFFFFFF);
  word(cases[2].payload, 1);
  word(cases[2].payload, 0x7FFFFFF0);
  word(cases[3].payload, 1);
  // Offset 9 is not a multiple of 4.
  word(cases[3].payload, 9);
  for (const Case& c : cases) {
    kvb::GameBuilder b;
    b.SetRawChunk("ROOM", c.payload);
    // Emptied first, so that an error found after the load belongs to this case.
    Errors().clear();
    EXPECT_FALSE(Load(b, false)) << c.what;
    EXPECT_FALSE(Errors().empty()) << c.what;
    EXPECT_FALSE(Room_Exists(0)) << c.what;
    Unload();
  }
}

TEST_F(RoomTable, ListsThatLeaveTheFileAreLoadErrors) {
  // A real record whose views, placed-instance or creation-order list is made to point past the
  // end of the file, or whose placed-instance entry does.
  struct Case {
    const char* what;
    uint32_t recordWord;  // byte of the record to overwrite
    bool inList;          // overwrite the list's first entry instead
  } cases[] = {{"views", 44, false},     {"instances", 48, false}, {"order", 56, false},
               {"view entry", 44, true}, {"instance entry", 48, true}};
  for (const Case& c : cases) {
    kvb::GameBuilder b;
    b.objects = {Object("A")};
    kvb::RoomRecord r = Room("r", {Placed(0, 100001)});
    // One default view gives the view list a first entry for the "view entry" case to overwrite.
    r.views.resize(1);
    b.rooms = {r};
    b.header.roomOrder = {0};
    std::vector<uint8_t> file = b.Build();
    const kvb::ChunkPlace* room = b.LastLayout().Find("ROOM");
    ASSERT_NE(room, nullptr);
    uint32_t record;
    // The chunk's payload starts with the room count, so the first record's offset is 4 bytes in.
    // Offsets count from the start of the file, which lets them index the file's bytes directly.
    memcpy(&record, file.data() + room->payload + 4, 4);
    uint32_t target = record + c.recordWord;
    if (c.inList) {
      // Follows the record's word to the list itself, then steps over the list's count to its
      // first entry.
      memcpy(&target, file.data() + record + c.recordWord, 4);
      target += 4;
    }
    const uint32_t outside = uint32_t(file.size()) + 64;
    memcpy(file.data() + target, &outside, 4);
    auto* block = static_cast<uint8_t*>(KV_ALLOC(file.size() + 1));
    memcpy(block, file.data(), file.size());
    WAD_SetFile(block, file.size());
    Errors().clear();
    // The pre-pass must still accept the patched file; the bad offset is caught only when the game
    // data is loaded.
    EXPECT_TRUE(WAD_PrePass(g_pGameFile, g_GameFileSize));
    EXPECT_FALSE(LoadGameData()) << c.what;
    EXPECT_FALSE(Errors().empty()) << c.what;
    EXPECT_FALSE(Room_Exists(0)) << c.what;
    Unload();
  }
}

}  // namespace

namespace {

TEST_F(RoomTable, TheHeaderKeepsTheRoomOrderWhereItsVersionPutsIt) {
  for (uint8_t version : {5, 8, 9, 10, 11, 12, 13, 14, 17}) {
    kvb::GameBuilder b;
    b.header.version = version;
    b.rooms = {Room("r0"), Room("r1"), Room("r2")};
    // The order differs from the table's own, so 2 as first and 1 as last can only have been read
    // from the header.
    b.header.roomOrder = {2, 0, 1};
    ASSERT_TRUE(Load(b, false)) << int(version);
    EXPECT_EQ(Room_OrderCount(), 3) << int(version);
    EXPECT_EQ(Room_First(), 2) << int(version);
    EXPECT_EQ(Room_Last(), 1) << int(version);
    Unload();
  }
}

}  // namespace
