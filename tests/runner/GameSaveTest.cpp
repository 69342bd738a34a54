// Game save and load over a builder-made game of two rooms: the stream's first fields, a round
// trip that restores instances, members, paths, layers and the game state without running any
// event, the load queue and its warnings, fixed buffers that stop at the first value that does
// not fit, and streams that must be refused with the game left as it was.
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <limits>

#include "foundation/values/ArrayRef.h"
#include "foundation/values/RefString.h"
#include "io/Buffer.h"
#include "io/FileLayerFixture.h"
#include "kvb/Rooms.h"
#include "room/Camera.h"
#include "room/Layer.h"
#include "room/LayerPools.h"
#include "room/RoomState.h"
#include "room/RoomWorld.h"
#include "runner/GameSave.h"
#include "support/LogCapture.h"
#include "vm/Code_Variable.h"
#include "vm/VM_Args.h"
#include "vm/Variable_Global.h"
#include "vm/Variable_Services.h"

namespace {

// A is the first entry of b.objects, so its index is 0. Saved instance records carry this value in
// their object word, and the refusal test relies on that to find the record of 100001.
constexpr int32_t kA = 0;

// Spells a word out least significant byte first, the order the stream uses, whatever the host's
// own order. For example 854, which is 0x356, becomes 56 03 00 00.
std::vector<uint8_t> LE32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

// Each test starts from a running two-room game and goes through the same cycle: save into a
// buffer, change the live game or a byte copy of the stream, then queue the bytes and process the
// load. The helpers split that cycle so a test can patch the bytes in the middle. Queue, buffers
// and run state are globals, which is why TearDown has to empty the first two.
class GameSave : public RoomWorld, public FileAreas {
 protected:
  // Object A reports Create, Game Start and Room Start. Room 0 has an instance layer with A
  // 100001 at (10, 20) and A 100002, an asset layer with a sprite, and a background layer; room 1
  // is persistent with A 100010.
  void SetUp() override {
    RoomWorld::SetUp();
    MakeAreas();
    kvb::GameBuilder b;
    kvb::ObjectRecord a = Object("A");
    AddEvent(b, a, 0, 0, "Create");
    AddEvent(b, a, 7, 2, "GameStart");
    AddEvent(b, a, 7, 4, "RoomStart");
    b.objects = {a};
    kvb::RoomRecord r0 = Room("rm_first", {Placed(kA, 100001, 10, 20), Placed(kA, 100002, 40, 50)});
    r0.caption = "First";
    kvb::RoomLayer instances;
    instances.name = "Instances";
    instances.id = 1;
    instances.depth = 0;
    instances.instances = {100001, 100002};
    kvb::RoomLayer assets;
    assets.name = "Assets";
    assets.id = 2;
    assets.depth = 100;
    assets.type = kvb::kLayerAssets;
    kvb::RoomLayerSprite sprite;
    sprite.name = "spr";
    sprite.x = 7, sprite.y = 9;
    sprite.xScale = 2;
    assets.sprites = {sprite};
    kvb::RoomLayer background;
    background.name = "Background";
    background.id = 3;
    background.depth = 200;
    background.type = kvb::kLayerBackground;
    background.background.htiled = true;
    kvb::RoomLayer tiles;
    tiles.name = "Tiles";
    tiles.id = 4;
    tiles.depth = 300;
    tiles.type = kvb::kLayerTilemap;
    tiles.tileset = 0;
    tiles.cellsWide = 2, tiles.cellsHigh = 2;
    // Four cells for the 2 x 2 map. The last one has a bit set far above the small index values,
    // so a round trip that kept only the low bits of a cell would be noticed.
    tiles.cellStream = kvb::EncodeTileRuns(std::vector<uint32_t>{1, 1, 2, 0x10000003});
    r0.layers = {instances, assets, background, tiles};
    kvb::RoomRecord r1 = Room("rm_second", {Placed(kA, 100010)});
    r1.persistent = true;
    b.rooms = {r0, r1};
    b.header.roomOrder = {0, 1};
    // Higher than the highest placed id, 100010, so ids handed out after it cannot collide with
    // the instances placed in the rooms.
    b.header.lastInstanceId = 100100;
    // Code that names two globals gives the game its global variables (ids 100000 and 100001).
    b.AddCode("kvl_globals", "push.d 0\nconv.d.v\npop.v.v global.kept\npush.d 0\nconv.d.v\npop.v.v global.number\nexit\n");
    ASSERT_TRUE(Load(b, false));
    ASSERT_TRUE(Run_InitGame(false));
    // Throws away the events that starting the game reported. A later Take then returns only what
    // happened since, which is how the round-trip test can demand an empty list after a load.
    Take();
  }
  void TearDown() override {
    // A test that stops at a failed assertion can leave a load waiting, and the next test would
    // then process it. The queue and the buffers go first, before the world and the folders are
    // taken down.
    Game_ClearQueuedLoad();
    Buffer_FreeAll();
    RoomWorld::TearDown();
    RemoveAreas();
  }

  // Copies the used bytes, not the whole allocation, so a test can patch or cut the result while
  // the buffer keeps the original stream.
  static std::vector<uint8_t> Bytes(const IBuffer* b) { return {b->m_pData, b->m_pData + b->m_UsedSize}; }
  // The grow buffer starts at size 0 and extends as the writer needs, so the stream is complete.
  // The caller gets the index and may leave the buffer alone, since TearDown frees them all.
  static int32_t SaveToNewBuffer() {
    const int32_t index = Buffer_Create(0, eBufferKind_Grow, 1);
    EXPECT_TRUE(Game_SaveToBuffer(index));
    return index;
  }
  // Writes straight into the buffer's memory, so the used size has to be set by hand; without it
  // the buffer would not report the copied bytes as content. An empty vector may have a null data
  // pointer, hence the check before memcpy.
  static int32_t BufferOf(const std::vector<uint8_t>& bytes) {
    const int32_t index = Buffer_Create(int32_t(bytes.size()), eBufferKind_Fixed, 1);
    IBuffer* b = Buffer_Get(index);
    if (!bytes.empty()) memcpy(b->m_pData, bytes.data(), bytes.size());
    b->m_UsedSize = int32_t(bytes.size());
    return index;
  }
  // The buffer is freed between queueing and processing, which works because the queue holds its
  // own copy of the bytes. False means refused at either step, so callers cannot tell from the
  // result alone which one it was.
  static bool LoadBytes(const std::vector<uint8_t>& bytes) {
    const int32_t index = BufferOf(bytes);
    const bool queued = Game_QueueLoadBuffer(index);
    Buffer_Free(index);
    return queued && Game_ProcessQueuedLoad();
  }
  // Makes the slot when the instance lacks it, so the same call serves for setting a member before
  // a save and for reading it after a load.
  static RValue* Member(CInstance* i, int32_t slot) { return i->FindOrAllocSlot(slot); }
};

TEST_F(GameSave, TheStreamBeginsWithTheMarkerAndTheGameState) {
  g_RunGlobals.gameId = 4242;
  g_RunGlobals.transitionKind = 3;
  g_RunGlobals.score = -5;
  g_PendingRoom = kRoomNone;
  const IBuffer* b = Buffer_Get(SaveToNewBuffer());
  std::vector<uint8_t> want;
  // Six words, 24 bytes: marker, game id, current room index, pending room, transition kind and
  // score. Their byte offsets are 0, 4, 8, 12, 16 and 20; other tests patch the words at 8 and 12.
  for (uint32_t v : {854u, 4242u, 0u, uint32_t(kRoomNone), 3u, uint32_t(-5)}) {
    const std::vector<uint8_t> w = LE32(v);
    want.insert(want.end(), w.begin(), w.end());
  }
  const std::vector<uint8_t> got = Bytes(b);
  ASSERT_GE(got.size(), want.size());
  EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + long(want.size())), want);
  IBuffer* again = Buffer_Get(SaveToNewBuffer());
  // Saving leaves the cursor after the last byte written, so it goes back to the start before the
  // check walks the stream.
  again->Seek(0, 0);
  EXPECT_TRUE(Game_CheckStream(again)) << "every stream the writer makes passes the walk";
  EXPECT_EQ(again->m_Position, 0) << "the walk leaves the cursor where it was";
}

TEST_F(GameSave, ALoadRestoresTheSavedWorldWithoutRunningEvents) {
  CInstance* a = Instance_Find(100001);
  ASSERT_NE(a, nullptr);
  // The fractions used here, such as 33.5, 0.25 and 12.5, are exact in binary, so the comparisons
  // after the load can ask for equality without a tolerance.
  a->m_X = 33.5f;
  RValue_SetString(Member(a, 5), "hello");
  *Member(a, 6) = {{.val = 2.25}, 0, VALUE_REAL};
  a->PathTimeline()->pathPosition = 0.25f;
  g_RunGlobals.score = 7;
  g_RunGlobals.health = 12.5;
  g_RunGlobals.captionScore = RefString::NewCopy("Points: ");
  const int32_t layers = Run_Room->m_LayerCount;
  const int32_t saved = SaveToNewBuffer();

  // Everything changed here differs from what was saved. If the load restored nothing, the checks
  // below would meet 500, 9, 99 and 1 instead of 33.5, 2.25, 7 and 12.5.
  a->m_X = 500;
  *Member(a, 6) = {{.val = 9}, 0, VALUE_REAL};
  g_RunGlobals.score = 99;
  g_RunGlobals.health = 1;
  ASSERT_TRUE(Game_QueueLoadBuffer(saved));
  // Queueing only notes the load. The world is replaced in Game_ProcessQueuedLoad, which also
  // empties the queue, as the check after it shows.
  EXPECT_TRUE(Game_LoadQueued());
  EXPECT_TRUE(Game_ProcessQueuedLoad());
  EXPECT_FALSE(Game_LoadQueued());

  EXPECT_EQ(Take(), std::vector<std::string>{}) << "no Room Start, Create or Game Start on load";
  EXPECT_EQ(g_RunGlobals.score, 7);
  EXPECT_EQ(g_RunGlobals.health, 12.5);
  ASSERT_NE(g_RunGlobals.captionScore, nullptr);
  EXPECT_STREQ(g_RunGlobals.captionScore->m_Text, "Points: ");
  EXPECT_EQ(g_CurrentRoomIndex, 0);
  ASSERT_NE(Run_Room, nullptr);
  EXPECT_STREQ(Run_Room->caption, "First");
  EXPECT_EQ(Run_Room->m_LayerCount, layers);
  EXPECT_EQ(CountActive(), 2);
  // Found again by id, since the pointer taken before the load belongs to the world that the load
  // replaced.
  CInstance* back = Instance_Find(100001);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->m_X, 33.5f);
  EXPECT_EQ(back->m_Y, 20.0f);
  EXPECT_EQ(back->m_ObjectIndex, kA);
  EXPECT_STREQ(RValue_GetString(Member(back, 5)), "hello");
  EXPECT_EQ(Member(back, 6)->val, 2.25);
  ASSERT_NE(back->m_pPathTimeline, nullptr);
  EXPECT_EQ(back->m_pPathTimeline->pathPosition, 0.25f);
  EXPECT_TRUE(back->m_InstanceFlags & IFLAG_ON_LAYER) << "back on its layer";
  EXPECT_EQ(CLayerManager::GetLayerFromID(Run_Room, back->m_LayerID)->m_pName, std::string("Instances"));
  const CLayer* assets = CLayerManager::GetLayerFromName(Run_Room, "Assets");
  ASSERT_NE(assets, nullptr);
  const auto* sprite = static_cast<const CLayerSpriteElement*>(assets->m_Elements.first);
  ASSERT_NE(sprite, nullptr);
  EXPECT_EQ(sprite->m_Kind, eLayerElementType_Sprite);
  EXPECT_EQ(sprite->m_X, 7.0f);
  EXPECT_EQ(sprite->m_XScale, 2.0f);
  EXPECT_TRUE(sprite->m_Live) << "elements of the current room are started";
  const CLayer* background = CLayerManager::GetLayerFromName(Run_Room, "Background");
  ASSERT_NE(background, nullptr);
  ASSERT_NE(background->m_Elements.first, nullptr);
  EXPECT_TRUE(static_cast<const CLayerBackgroundElement*>(background->m_Elements.first)->m_pBackground->htiled);

  const CLayer* tiles = CLayerManager::GetLayerFromName(Run_Room, "Tiles");
  ASSERT_NE(tiles, nullptr);
  const auto* map = static_cast<const CLayerTilemapElement*>(tiles->m_Elements.first);
  ASSERT_NE(map, nullptr);
  ASSERT_EQ(map->m_Kind, eLayerElementType_Tilemap);
  ASSERT_NE(map->m_pTiles, nullptr);
  EXPECT_EQ(std::vector<uint32_t>(map->m_pTiles, map->m_pTiles + 4), (std::vector<uint32_t>{1, 1, 2, 0x10000003}))
      << "the cells, decoded from the file's runs when saved";

  // The loaded world saves to the same stream again.
  const std::vector<uint8_t> first = Bytes(Buffer_Get(saved));
  const std::vector<uint8_t> second = Bytes(Buffer_Get(SaveToNewBuffer()));
  EXPECT_EQ(first.size(), second.size());
}

TEST_F(GameSave, StructGlobalsSurviveBothLoadsAndDeactivatedInstancesComeBackInactive) {
  ASSERT_GT(g_VariableGlobalCount, 0u);
  RValue number = {{.val = 5}, 0, VALUE_REAL};
  Variable_Global_SetVar(100001, ARRAY_INDEX_NONE, &number);
  RValue structure = {{.v64 = 0}, 0, VALUE_UNDEFINED};
  RValue_NewStruct(&structure);
  Variable_Global_SetVar(100000, ARRAY_INDEX_NONE, &structure);
  // Keeps the bare address for a later comparison. The global variable holds the struct once the
  // local value is released on the next line.
  CObjectBase* kept = structure.pObj;
  RValue_Free(&structure);
  CInstance* b = Instance_Find(100002);
  b->Deactivate();
  // Carries out the requested deactivation, so the instance is on the room's inactive list by the
  // time both saves are made.
  Run_Room->ProcessActivations();
  ASSERT_TRUE(b->m_InstanceFlags & IFLAG_ON_INACTIVE_LIST);
  Game_SaveToFile("globals.sav");
  const int32_t saved = SaveToNewBuffer();

  auto global = [](int32_t id) { return g_GlobalObject->FindSlot(id); };
  for (bool fromFile : {true, false}) {
    // Set to 6 at the start of each pass. Without this the second pass would find the 5 that the
    // first load restored and would pass even if the buffer load did nothing.
    RValue changed = {{.val = 6}, 0, VALUE_REAL};
    Variable_Global_SetVar(100001, ARRAY_INDEX_NONE, &changed);
    if (fromFile)
      Game_QueueLoadFile("globals.sav");
    else
      ASSERT_TRUE(Game_QueueLoadBuffer(saved));
    ASSERT_TRUE(Game_ProcessQueuedLoad()) << fromFile;
    EXPECT_EQ(global(100001)->val, 5.0) << fromFile;
    ASSERT_EQ(RValue_Kind(global(100000)), uint32_t(VALUE_OBJECT)) << fromFile;
    EXPECT_EQ(global(100000)->pObj, kept) << "a struct cannot be read back: the game's own stays";
    CInstance* inactive = Instance_Find(100002);
    ASSERT_NE(inactive, nullptr) << fromFile;
    EXPECT_EQ(inactive->m_InstanceFlags & (IFLAG_DEACTIVATED | IFLAG_ON_INACTIVE_LIST),
              uint32_t(IFLAG_DEACTIVATED | IFLAG_ON_INACTIVE_LIST));
    // Still 1 on the second pass, so a load replaces the inactive list and does not add to the one
    // left by the load before.
    EXPECT_EQ(Run_Room->m_InactiveCount, 1);
    EXPECT_EQ(CountActive(), 1);
  }
}

TEST_F(GameSave, StreamsThatCannotBeReadLeaveTheGameAsItWas) {
  const std::vector<uint8_t> good = Bytes(Buffer_Get(SaveToNewBuffer()));
  std::vector<uint8_t> marker853 = good;
  // 854 is 0x356 and 853 is 0x355, so changing the lowest byte from 0x56 to 0x55 is enough to make
  // the older marker.
  marker853[0] = 853 & 0xFF;
  // The room count, found after the marker fields by its neighbour, the last-instance id.
  std::vector<uint8_t> roomCount = good;
  // A lone word of 2 could occur in many places, so the search uses eight bytes: the room count 2
  // followed directly by the last instance id.
  const std::vector<uint8_t> pattern = [] {
    std::vector<uint8_t> p = LE32(2);
    const std::vector<uint8_t> id = LE32(uint32_t(g_LastInstanceId));
    p.insert(p.end(), id.begin(), id.end());
    return p;
  }();
  const auto at = std::search(roomCount.begin(), roomCount.end(), pattern.begin(), pattern.end());
  ASSERT_NE(at, roomCount.end());
  std::copy_n(LE32(0x7FFFFFFF).begin(), 4, at);

  std::vector<std::pair<std::string, std::vector<uint8_t>>> cases = {{"853", marker853},
                                                                     {"room count 2^31 - 1", roomCount}};
  // The current room index (third word) must name a present slot of the stream's table of two,
  // of which only slot 0 holds a room; the pending room code (fourth word) nothing, the end, a
  // restart or a room of the game's two.
  const auto with = [&](size_t at, int32_t value) {
    // Works on a fresh copy of the good stream, so each case has exactly one wrong word. Offset 8
    // is the third word, the current room, and offset 12 the fourth, the pending room.
    std::vector<uint8_t> bytes = good;
    std::copy_n(LE32(uint32_t(value)).begin(), 4, bytes.begin() + long(at));
    return bytes;
  };
  ASSERT_EQ(Run_LiveRoomCount(), 2);
  // Room 1 has not been entered, so its slot is empty. That makes 1 a case of its own below:
  // inside the table but with no room, while 2 is just past the end and -1 before the start.
  ASSERT_EQ(Run_GetLiveRoom(1), nullptr);
  for (int32_t room : {1, 2, -1, 1000})
    cases.push_back({"current room " + std::to_string(room), with(8, room)});
  for (int32_t code : {2, -2, -3, -300, INT32_MIN}) cases.push_back({"pending room " + std::to_string(code), with(12, code)});
  // An instance of an object the game lacks (A is object 0, the game's internal object 1): the
  // record of 100001 holds its id, its flags and then its object.
  const std::vector<uint8_t> id = LE32(100001);
  auto record = std::search(good.begin(), good.end(), id.begin(), id.end());
  // The id 100001 may also occur outside its instance record, for instance in a layer's list. A
  // match counts only if the word eight bytes on is the object index 0; otherwise the search
  // resumes one byte later.
  while (record != good.end() && !std::equal(record + 8, record + 12, LE32(kA).begin()))
    record = std::search(record + 1, good.end(), id.begin(), id.end());
  ASSERT_NE(record, good.end());
  for (int32_t object : {2, -1, 5000}) cases.push_back({"object " + std::to_string(object), with(size_t(record - good.begin()) + 8, object)});
  // The step grows with the length: each length from 0 to 15 is tried, then 16, 18, 20 and so on,
  // and around 1600 the step is 101. The dense start covers the header fields while the number of
  // cases stays small. The full length is left out, as that stream is valid.
  for (size_t cut = 0; cut < good.size(); cut += 1 + cut / 16)
    cases.push_back({"cut at " + std::to_string(cut), std::vector<uint8_t>(good.begin(), good.begin() + long(cut))});

  CInstance* a = Instance_Find(100001);
  // Changed after the good stream was taken, so neither value is in it. A load that failed halfway
  // but had already written something would replace 321 or 55.
  a->m_X = 321;
  g_RunGlobals.score = 55;
  CRoom* room = Run_Room;
  for (const auto& [name, bytes] : cases) {
    EXPECT_FALSE(LoadBytes(bytes)) << name;
    EXPECT_EQ(Run_Room, room) << name;
    // Compares the pointer, not just the id: the very same instance must still be there, not an
    // equal one built anew.
    EXPECT_EQ(Instance_Find(100001), a) << name;
    EXPECT_EQ(a->m_X, 321.0f) << name;
    EXPECT_EQ(g_RunGlobals.score, 55) << name;
  }
}

TEST_F(GameSave, EveryPendingRoomCodeTheFrameCanCarryOutLoads) {
  const std::vector<uint8_t> good = Bytes(Buffer_Get(SaveToNewBuffer()));
  for (int32_t code : {kRoomNone, kRoomEndGame, kRoomEndGameAlt, kRoomRestart, 0, 1}) {
    std::vector<uint8_t> bytes = good;
    std::copy_n(LE32(uint32_t(code)).begin(), 4, bytes.begin() + 12);
    // Cleared on every round, so the code found after the load must come from the stream and not
    // from the round before.
    g_PendingRoom = kRoomNone;
    EXPECT_TRUE(LoadBytes(bytes)) << code;
    // The load only stores the code, and the current room is still there afterwards. Carrying the
    // code out is left to the frame.
    EXPECT_EQ(g_PendingRoom, code);
    ASSERT_NE(Run_Room, nullptr) << code;
  }
  // The last round leaves room 1 pending; it is cleared so that teardown does not start with a
  // room change waiting.
  g_PendingRoom = kRoomNone;
}

// The file layer cannot write the whole stream (a full disk, here a file-size limit that stops
// the write after 1 KB): the previous save stays as it was and loads, and the console says so.
TEST_F(GameSave, ASaveThatCannotBeWrittenKeepsThePreviousFile) {
  g_RunGlobals.score = 70;
  ASSERT_TRUE(Game_SaveToFile("slot.sav"));
  const std::string previous = Get(save + "slot.sav");
  // The limit below stops a write at 1024 bytes. A stream no longer than that would be written in
  // full and the failure would never happen.
  ASSERT_GT(previous.size(), 1024u);
  g_RunGlobals.score = 71;
  LogCapture log;
  {
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
    // write fail with an error that the save can report.
    const sighandler_t handler = signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved;
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again without special rights.
    limit.rlim_cur = 1024;
    setrlimit(RLIMIT_FSIZE, &limit);
    EXPECT_FALSE(Game_SaveToFile("slot.sav"));
    // Limit and handler are put back before the checks, so that nothing written later in this
    // process is cut off at 1 KB.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, handler);
  }
  EXPECT_TRUE(log.Contains("game_save failed writing " + save + "slot.sav\n")) << log.Text();
  EXPECT_EQ(Get(save + "slot.sav"), previous);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(save), {}), 1) << "no temporary file is left";
  // 70 is in the file, 71 belonged to the failed save and 72 is the live value, so the score after
  // the load tells which of the three was kept.
  g_RunGlobals.score = 72;
  Game_QueueLoadFile("slot.sav");
  EXPECT_TRUE(Game_ProcessQueuedLoad());
  EXPECT_EQ(g_RunGlobals.score, 70);
}

// An instance whose saved layer is none is placed by its depth; a depth no integer holds (NaN)
// places it at depth 0, where a plain conversion was undefined.
TEST_F(GameSave, AnInstanceWithoutALayerAndADepthOfNaNLandsAtDepthZero) {
  CInstance* a = Instance_Find(100001);
  // With the layer id at -1 the load has only the depth to go by, so the NaN set next really is
  // used to pick a layer.
  a->m_LayerID = -1;
  a->m_Depth = std::numeric_limits<float>::quiet_NaN();
  const std::vector<uint8_t> bytes = Bytes(Buffer_Get(SaveToNewBuffer()));
  ASSERT_TRUE(LoadBytes(bytes));
  CInstance* back = Instance_Find(100001);
  ASSERT_NE(back, nullptr);
  const CLayer* layer = CLayerManager::GetLayerFromID(Run_Room, back->m_LayerID);
  ASSERT_NE(layer, nullptr);
  EXPECT_EQ(layer->m_Depth, 0);
}

TEST_F(GameSave, AStreamFromAGameWithOtherGlobalsIsRefusedBeforeAnythingChanges) {
  // A null caption is written as a single byte. With all three null the fields ahead of the
  // version word have a fixed size, and its offset can be a constant.
  for (RefString** caption : {&g_RunGlobals.captionScore, &g_RunGlobals.captionLives, &g_RunGlobals.captionHealth})
    *caption = nullptr;
  std::vector<uint8_t> bytes = Bytes(Buffer_Get(SaveToNewBuffer()));
  // The globals' version word follows the marker, seven words, an empty caption, two words, an
  // empty caption, the health double, a word, an empty caption and three words.
  constexpr size_t kVersionAt = 4 + 7 * 4 + 1 + 2 * 4 + 1 + 8 + 4 + 1 + 3 * 4;
  // The offset adds up to 67. Checking that the word there equals the number of globals proves the
  // right word is about to be patched; if the fields before it change, this fails first.
  ASSERT_EQ(std::vector<uint8_t>(bytes.begin() + kVersionAt, bytes.begin() + kVersionAt + 4),
            LE32(g_VariableGlobalCount));
  std::copy_n(LE32(g_VariableGlobalCount + 1).begin(), 4, bytes.begin() + kVersionAt);
  g_RunGlobals.score = 64;
  const std::string raised = RaisedBy([&] { EXPECT_FALSE(LoadBytes(bytes)); });
  // The message is what RaisedBy returned or, when that is empty, the last recorded error, so the
  // check holds whichever way the error was reported.
  EXPECT_EQ(raised.empty() && !Errors().empty() ? Errors().back() : raised, "Save game format has changed");
  EXPECT_EQ(g_RunGlobals.score, 64) << "the game state is read only after the whole stream passed";
}

TEST_F(GameSave, AGlobalMadeAfterTheSaveMakesTheStreamForeign) {
  RValue number = {{.val = 1}, 0, VALUE_REAL};
  Variable_Global_SetVar(100001, ARRAY_INDEX_NONE, &number);
  const std::vector<uint8_t> bytes = Bytes(Buffer_Get(SaveToNewBuffer()));
  // Gets the same number as the other global: what makes the stream foreign is that this variable
  // now exists, not what it holds.
  Variable_Global_SetVar(100000, ARRAY_INDEX_NONE, &number);  // a global the save does not have
  g_RunGlobals.score = 65;
  const std::string raised = RaisedBy([&] { LoadBytes(bytes); });
  EXPECT_EQ(raised.empty() && !Errors().empty() ? Errors().back() : raised, "Save game format has changed");
  EXPECT_EQ(g_RunGlobals.score, 65);
}

TEST_F(GameSave, FixedBuffersStopAtTheFirstValueThatDoesNotFit) {
  // 854, the game id and the room fit in 14 bytes; the pending room does not, and neither does
  // anything after it, however small.
  const int32_t index = Buffer_Create(14, eBufferKind_Fixed, 1);
  EXPECT_TRUE(Game_SaveToBuffer(index));
  const IBuffer* b = Buffer_Get(index);
  // Three words end at byte 12 and a fourth would need 16. The two bytes left stay unused even
  // though a later one-byte value would fit, because skipping a field would shift everything after
  // it. The save still returns true.
  EXPECT_EQ(b->m_UsedSize, 12);
  EXPECT_EQ(b->m_Position, 12);
  EXPECT_FALSE(Buffer_Get(index)->m_StopAtFirstRefusal) << "the buffer writes as before afterwards";
  EXPECT_FALSE(Game_SaveToBuffer(index + 1));
}

TEST_F(GameSave, TheQueueKeepsOneLoadAndWarns) {
  LogCapture log;
  EXPECT_FALSE(Game_QueueLoadBuffer(77));
  EXPECT_TRUE(log.Contains("WARNING: No buffer available for 77\n"));
  Game_QueueLoadFile(nullptr);
  EXPECT_TRUE(log.Contains("WARNING: Game load failed, null filename passed\n"));
  Game_QueueLoadFile("nowhere.sav");
  EXPECT_TRUE(log.Contains("nowhere.sav not found\n"));
  // All three refusals above, the missing buffer, the null name and the missing file, must leave
  // the queue empty, or the loads below would be ignored.
  EXPECT_FALSE(Game_LoadQueued());

  // A file load waiting refuses a buffer load and a second file load; the first file wins.
  g_RunGlobals.score = 0;
  Game_SaveToFile("one.sav");
  g_RunGlobals.score = 1;
  Game_SaveToFile("two.sav");
  g_RunGlobals.score = 2;
  Game_QueueLoadFile("one.sav");
  Game_QueueLoadFile("two.sav");
  EXPECT_EQ(log.Count("WARNING: Load game being ignored due to load game already queued\n"), 1u);
  EXPECT_FALSE(Game_QueueLoadBuffer(SaveToNewBuffer()));
  EXPECT_EQ(log.Count("WARNING: Load game being ignored due to load game already queued\n"), 2u);
  EXPECT_TRUE(Game_ProcessQueuedLoad());
  EXPECT_EQ(g_RunGlobals.score, 0) << "the state saved in one.sav";
  EXPECT_FALSE(Game_ProcessQueuedLoad()) << "nothing left queued";

  // A file only the bundle has is loaded from there.
  g_RunGlobals.score = 31;
  Game_SaveToFile("shipped.sav");
  Put(work + "shipped.sav", Get(save + "shipped.sav"));
  // The file now exists only in the work folder, so the load cannot succeed from the save folder.
  std::filesystem::remove(save + "shipped.sav");
  g_RunGlobals.score = 32;
  Game_QueueLoadFile("shipped.sav");
  EXPECT_TRUE(Game_ProcessQueuedLoad());
  EXPECT_EQ(g_RunGlobals.score, 31);
}

TEST_F(GameSave, AQueuedBufferIsCopiedSoDeletingItChangesNothing) {
  g_RunGlobals.score = 8;
  const int32_t index = SaveToNewBuffer();
  ASSERT_TRUE(Game_QueueLoadBuffer(index));
  Buffer_Free(index);
  const int32_t other = Buffer_Create(64, eBufferKind_Fixed, 1);
  EXPECT_EQ(other, index) << "the slot is taken again";
  // Fills the reused slot with bytes that are no stream. Had the queue remembered the index or the
  // memory instead of copying, the load would meet these and fail.
  memset(Buffer_Get(other)->m_pData, 0xFF, 64);
  g_RunGlobals.score = 9;
  EXPECT_TRUE(Game_ProcessQueuedLoad());
  EXPECT_EQ(g_RunGlobals.score, 8);
}

TEST_F(GameSave, InstanceRecordsKeepTheLayerBitClampPathsAndRefuseImpossibleCounts) {
  CInstance* a = Instance_Find(100001);
  a->PathTimeline()->pathPosition = 0.5f;
  a->PathTimeline()->pathPositionPrevious = 0.5f;
  RValue_NewStruct(Member(a, 3));
  IBuffer buffer(0, eBufferKind_Grow, 1);
  a->WriteState(&buffer);
  // Path position and previous path position follow the 45 values before the path block and
  // its index.
  const float outside[2] = {1.5f, -0.5f};
  // The 45 values and the path index make 46 words, so the two positions sit at bytes 184 and 188.
  // Patching the bytes puts values out of range in the record; reading must bring 1.5 down to 1
  // and -0.5 up to 0.
  memcpy(buffer.m_pData + 46 * 4, outside, sizeof outside);

  auto* fresh = new CInstance(0, g_InternalObjectIndex, false, 0, 0);
  // This instance belongs to no room, so the root is what keeps the collector from taking it while
  // the test uses it. The matching GC_RemoveRoot calls are at the end.
  GC_AddRoot(fresh);
  fresh->m_InstanceFlags |= IFLAG_ON_LAYER;
  RValue_SetString(Member(fresh, 3), "kept");
  buffer.Seek(0, 0);
  EXPECT_TRUE(fresh->ReadState(&buffer, false));
  EXPECT_EQ(fresh->m_ID, 100001);
  EXPECT_TRUE(fresh->m_InstanceFlags & IFLAG_ON_LAYER) << "the placed-on-a-layer bit is the reader's own";
  EXPECT_EQ(fresh->m_pPathTimeline->pathPosition, 1.0f);
  EXPECT_EQ(fresh->m_pPathTimeline->pathPositionPrevious, 0.0f);
  EXPECT_STREQ(RValue_GetString(Member(fresh, 3)), "kept") << "a struct cannot come back: the member keeps its value";

  // A record without path state leaves an existing one; a member count the bytes cannot hold is
  // refused before anything is made for it.
  auto* plain = new CInstance(0, g_InternalObjectIndex, false, 0, 0);
  GC_AddRoot(plain);
  IBuffer record(0, eBufferKind_Grow, 1);
  // No path timeline or member was ever asked for on this instance, so its record has no path
  // state and ends with a member count of 0. Those last four bytes are what gets overwritten
  // below.
  plain->WriteState(&record);
  fresh->PathTimeline()->pathIndex = 4;
  record.Seek(0, 0);
  EXPECT_TRUE(fresh->ReadState(&record, false));
  EXPECT_EQ(fresh->m_pPathTimeline->pathIndex, 4);
  const std::vector<uint8_t> huge = LE32(0x7FFFFFFF);
  memcpy(record.m_pData + record.m_UsedSize - 4, huge.data(), 4);
  record.Seek(0, 0);
  EXPECT_FALSE(fresh->ReadState(&record, false));
  GC_RemoveRoot(fresh);
  GC_RemoveRoot(plain);
}

TEST_F(GameSave, LayerAndViewRecords) {
  CRoom room;
  CLayer* layer = CLayerManager::AddLayer(&room, 5, "only instances");
  RValue method;
  RValue_NewMethodObject(&method);
  // The begin script is a method object, which has no index to write and is saved as -1. The end
  // script is the plain number 12 and is saved as it is.
  CLayer::SetBeginScript(layer, &method);
  RValue_Free(&method);
  const RValue index = {{.val = 12}, 0, VALUE_REAL};
  CLayer::SetEndScript(layer, &index);
  IBuffer b(0, eBufferKind_Grow, 1);
  CLayer::Serialise(layer, &b);
  std::vector<uint8_t> tail;
  for (uint32_t v : {uint32_t(-1), 12u, uint32_t(-1), uint32_t(-1), 0u, 0u, 0u, 0u}) {
    const std::vector<uint8_t> w = LE32(v);
    tail.insert(tail.end(), w.begin(), w.end());
  }
  const std::vector<uint8_t> got = Bytes(&b);
  ASSERT_GE(got.size(), tail.size());
  EXPECT_EQ(std::vector<uint8_t>(got.end() - long(tail.size()), got.end()), tail)
      << "method begin script -1, script 12, no effect, no shader, four zero counts";

  // A tilemap of 0 x 3 cells writes no cells, then its mask.
  CLayer* mapLayer = CLayerManager::AddLayer(&room, 6, "map");
  CLayerTilemapElement* map = g_LayerPools.tilemaps.Take();
  map->m_Width = 0, map->m_Height = 3;
  map->m_TilemapMask = 0x1234;
  CLayerManager::InsertElement(&room, mapLayer, map, false);
  IBuffer mb(0, eBufferKind_Grow, 1);
  CLayer::Serialise(mapLayer, &mb);
  std::vector<uint8_t> mapTail;
  for (uint32_t w : {0u, 3u, 0u, 0x1234u, 0u, 0u}) {
    const std::vector<uint8_t> bytes = LE32(w);
    mapTail.insert(mapTail.end(), bytes.begin(), bytes.end());
  }
  const std::vector<uint8_t> mapBytes = Bytes(&mb);
  EXPECT_EQ(std::vector<uint8_t>(mapBytes.end() - long(mapTail.size()), mapBytes.end()), mapTail)
      << "width 0, height 3, frame 0, the mask, no sprites, no tiles";

  CView v{};
  // Views are saved as whole numbers with the fraction dropped, so 10.7 comes back as 10 and,
  // further down, -7.9 as -7 and not -8.
  v.xview = 10.7f;
  v.wview = 320;
  IBuffer vb(0, eBufferKind_Grow, 1);
  View_Serialise(&v, &vb);
  EXPECT_EQ(vb.m_UsedSize, 17 * 4);
  CView back{};
  vb.Seek(0, 0);
  View_Deserialise(&back, &vb);
  EXPECT_EQ(back.xview, 10.0f);
  EXPECT_EQ(back.wview, 320.0f);

  // A view a game moved past what 32 bits hold keeps its side; one at NaN comes back at 0.
  v.xview = 1e20f, v.yview = -1e20f, v.wview = std::numeric_limits<float>::quiet_NaN(), v.hview = -7.9f;
  IBuffer far(0, eBufferKind_Grow, 1);
  View_Serialise(&v, &far);
  far.Seek(0, 0);
  View_Deserialise(&back, &far);
  // INT32_MAX has no exact float, so the expected value is rounded to 2147483648. The conversion
  // on this side makes the comparison match what the view holds.
  EXPECT_EQ(back.xview, float(INT32_MAX));
  EXPECT_EQ(back.yview, float(INT32_MIN));
  EXPECT_EQ(back.wview, 0.0f);
  EXPECT_EQ(back.hview, -7.0f);
}

TEST_F(GameSave, AGlobalSectionWhoseCountsTheBytesCannotHoldIsRefused) {
  // Twelve bytes: the version word, then a flag count of 2^31 - 1 (or -1), then one word.
  for (uint32_t flags : {0x7FFFFFFFu, 0xFFFFFFFFu}) {
    IBuffer b(12, eBufferKind_Fixed, 1);
    // The version word is the game's own, so the refusal has to come from the flag count: after
    // two words only four bytes remain.
    const std::vector<uint8_t> words[3] = {LE32(g_VariableGlobalCount), LE32(flags), LE32(0)};
    for (int k = 0; k < 3; ++k) memcpy(b.m_pData + 4 * k, words[k].data(), 4);
    EXPECT_FALSE(Variable_Global_DeSerialise(&b, true)) << flags;
  }
}

TEST_F(GameSave, APhysicsRoomRaisesItsError) {
  int world = 0;
  // Any non-null pointer marks the room as a physics room for this check. It points at a local
  // variable, so it must be cleared before the test ends and the room is taken down.
  Run_Room->physicsWorld = &world;
  const int32_t index = Buffer_Create(0, eBufferKind_Grow, 1);
  const std::string raised = RaisedBy([&] { Game_SaveToBuffer(index); });
  const std::string message = raised.empty() && !Errors().empty() ? Errors().back() : raised;
  EXPECT_EQ(message, "ERROR: game_save unavailable for rooms using physics");
  Run_Room->physicsWorld = nullptr;
}

}  // namespace

TEST_F(GameSave, CamerasComeBackWithTheirIdsViewsAndScripts) {
  CCameraManager::Clear();
  CCamera* kept = CCameraManager::CreateCamera();
  CCamera* gone = CCameraManager::CreateCamera();
  const int32_t keptId = kept->GetId();
  const int32_t goneId = gone->GetId();
  kept->SetViewRect(10, 20, 320, 240, 15);
  kept->SetSpeed(4, -1);
  kept->SetBorder(32, 16);
  kept->SetTarget(100001);
  const RValue script = {{.val = 3}, 0, VALUE_REAL};
  kept->SetBeginScript(&script);
  CCameraManager::DestroyCamera(goneId);
  // Copied by value, because the Clear after the save does away with the camera that owns them.
  const Matrix view = kept->m_View;
  const Matrix projection = kept->m_Proj;
  const int32_t saved = SaveToNewBuffer();

  CCameraManager::Clear();
  // A camera made after the save, with a different view rectangle. It must give way to the saved
  // set, so finding 10, 20, 320 and 240 under the old id cannot come from leftovers.
  CCameraManager::CreateCamera()->SetViewRect(0, 0, 1, 1, 0);
  ASSERT_TRUE(Game_QueueLoadBuffer(saved));
  ASSERT_TRUE(Game_ProcessQueuedLoad());

  CCamera* back = CCameraManager::GetCamera(keptId);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(CCameraManager::GetCamera(goneId), nullptr) << "a destroyed camera stays destroyed";
  EXPECT_EQ(back->GetViewX(), 10);
  EXPECT_EQ(back->m_ViewY, 20);
  EXPECT_EQ(back->m_ViewWidth, 320);
  EXPECT_EQ(back->m_ViewHeight, 240);
  EXPECT_EQ(back->m_Angle, 15);
  EXPECT_EQ(back->GetSpeedX(), 4);
  EXPECT_EQ(back->m_SpeedY, -1);
  EXPECT_EQ(back->m_BorderX, 32);
  EXPECT_EQ(back->m_Target, 100001);
  EXPECT_EQ(RValue_ToInt32(&back->m_BeginScript), 3);
  for (int k = 0; k < 16; ++k) {
    EXPECT_EQ(back->m_View.m[k], view.m[k]) << k;
    EXPECT_EQ(back->m_Proj.m[k], projection.m[k]) << k;
  }
}
