// A room's layers from the data file through room changes: loading the template, the live copy,
// starting and ending elements, UI layers travelling, the target room, and files the loader
// refuses.
#include <algorithm>
#include <cstring>

#include "LayerWorld.h"
#include "instance/Instance.h"
#include "sequence/SequenceInstance.h"
#include "sequence/SequenceManager.h"

namespace {

// Doubles as sprite C's index and as a marker the last test searches for in the built file. That
// search keeps the last match on a 4-byte boundary, so the value must not turn up elsewhere in the
// image.
constexpr int32_t kSpriteMark = 0x5A5A5A5A;

// Fixture for the layer tests: it builds the small three-room game, loads it from a builder or
// from raw bytes, and switches rooms on demand.
class RoomLayers : public LayerWorld {
 protected:
  // An empty name becomes "layer" plus the id, so id 11 gives "layer11". Fields not set here keep
  // the record's defaults.
  static kvb::RoomLayer Layer(int32_t id, int32_t type, int32_t depth, const std::string& name = "") {
    kvb::RoomLayer l;
    l.id = id;
    l.type = type;
    l.depth = depth;
    l.name = name.empty() ? "layer" + std::to_string(id) : name;
    return l;
  }
  static kvb::RoomLayerSprite SpriteRecord(const std::string& name, int32_t sprite) {
    kvb::RoomLayerSprite s;
    s.name = name;
    s.sprite = sprite;
    return s;
  }

  // Room 0 places A 100001 on instance layer 3 (depth 100) and lists 100099, which is never
  // placed; assets layer 5 holds sprites A, B, C; room 1 (persistent when asked) and room 2
  // have one layer each.
  kvb::GameBuilder Game(bool room1Persistent = false) {
    kvb::GameBuilder b;
    kvb::ObjectRecord a = Object("A"), bObj = Object("B");
    AddEvent(b, a, 1, 0, "Destroy");
    b.objects = {a, bObj};
    kvb::RoomRecord r0 = Room("rm_layers", {Placed(kA, 100001)});
    kvb::RoomLayer instances = Layer(3, kvb::kLayerInstances, 100, "Instances");
    instances.instances = {100001, 100099};
    kvb::RoomLayer assets = Layer(5, kvb::kLayerAssets, 200, "Assets");
    assets.sprites = {SpriteRecord("A", 1), SpriteRecord("B", 2), SpriteRecord("C", kSpriteMark)};
    r0.layers = {instances, assets};
    kvb::RoomRecord r1 = Room("rm_one");
    r1.persistent = room1Persistent;
    r1.layers = {Layer(11, kvb::kLayerInstances, 0)};
    kvb::RoomRecord r2 = Room("rm_two");
    r2.layers = {Layer(12, kvb::kLayerInstances, 0)};
    b.rooms = {r0, r1, r2};
    b.header.roomOrder = {0, 1, 2};
    b.header.lastInstanceId = 100100;
    return b;
  }

  // Loads the file and enters the first room, after which Run_Room is the live copy of room 0. A
  // failed ASSERT here returns from this helper only; the calling test goes on.
  void Start(kvb::GameBuilder b) {
    ASSERT_TRUE(Load(b, false));
    ASSERT_TRUE(Run_InitGame(false));
  }

  // Loads a file whose bytes the test changed first; false when the loader refuses it.
  bool LoadBytes(std::vector<uint8_t> image) {
    // The block goes to WAD_SetFile and is not freed here, so a test that loads several images
    // calls Unload between them.
    auto* block = static_cast<uint8_t*>(KV_ALLOC(image.size() + 1));
    memcpy(block, image.data(), image.size());
    WAD_SetFile(block, image.size());
    // LoadGameData runs only if the first pass accepts the file, so false can come from either
    // stage.
    return WAD_PrePass(g_pGameFile, g_GameFileSize) && LoadGameData();
  }

  // Performs the room change at once instead of waiting for a frame. Run_Room is different
  // afterwards, so callers must look up their layers again; only layers that travel or belong to a
  // persistent room outlive the switch.
  static void GoTo(int32_t room) {
    g_PendingRoom = room;
    ASSERT_FALSE(Run_ProcessRoomChange());
  }

  // The default argument is evaluated at each call, so it means the room that is live at that
  // moment, not the one at start-up.
  static CLayer* Find(const char* name, CRoom* room = Run_Room) { return CLayerManager::GetLayerFromName(room, name); }
};

TEST_F(RoomLayers, AssetsLoadReversedInTheTemplateAndInFileOrderInTheLiveRoom) {
  kvb::GameBuilder b = Game();
  ASSERT_TRUE(Load(b, false));
  CRoom* templ = Room_Get(0);
  ASSERT_EQ(templ->m_LayerCount, 2);
  // The file spells the name "Assets"; finding it as "assets" shows that the lookup ignores case.
  CLayer* assets = Find("assets", templ);
  ASSERT_NE(assets, nullptr);
  // The order flips twice: the file's A, B, C becomes C, B, A in the template, and copying that
  // list into the live room turns it back to A, B, C.
  EXPECT_EQ(ElementNames(assets), (std::vector<std::string>{"C", "B", "A"}));
  const std::vector<int32_t> templateIds = ElementIds(assets);
  EXPECT_FALSE(assets->m_Elements.first->m_Live) << "a template's elements are never started";
  EXPECT_EQ(static_cast<CLayerSpriteElement*>(assets->m_Elements.first)->m_SpriteIndex, kSpriteMark);
  ASSERT_TRUE(Run_InitGame(false));
  CLayer* live = Find("Assets");
  ASSERT_NE(live, nullptr);
  EXPECT_EQ(ElementNames(live), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(ElementIds(live), (std::vector<int32_t>{templateIds[2], templateIds[1], templateIds[0]}))
      << "a copied element keeps its id";
  EXPECT_TRUE(live->m_Elements.first->m_Live);
  EXPECT_EQ(LayerIds(), (std::vector<int32_t>{3, 5}));
}

TEST_F(RoomLayers, PlacedInstancesJoinTheirLayerAndMissingOnesLoseTheirElements) {
  Start(Game());
  CInstance* a = Instance_Find(100001);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->m_LayerID, 3);
  EXPECT_NE(a->m_InstanceFlags & IFLAG_ON_LAYER, 0u);
  EXPECT_EQ(a->m_Depth, 100.0f);
  CLayer* layer = Find("Instances");
  EXPECT_EQ(layer->m_Elements.count, 1) << "100099 was never placed: its element goes at room start";
  // -1 is the answer for an instance that has no element on any layer of the room.
  EXPECT_EQ(CLayerManager::GetInstanceLayerId(Run_Room, 100099), -1);
  EXPECT_EQ(CLayerManager::GetInstanceLayerId(Run_Room, 100001), 3);
}

TEST_F(RoomLayers, ADepthChangeMovesAFileLayersInstanceToANewDynamicLayer) {
  Start(Game());
  CInstance* a = Instance_Find(100001);
  a->m_Depth = 40;
  // Writing m_Depth moves nothing by itself. The instance has to be queued here, and
  // Run_FlushInstanceChanges then does the move.
  DepthChangedList_Add(a);
  // Layer ids count on through the process: the first run-time id is the file's largest + 1.
  const int32_t expected = std::max(CLayerManager::s_LastLayerId, CLayerManager::s_MaxFileLayerId) + 1;
  // The largest layer id in this file is 12, in room 2. The test is "at least" because the value
  // is static and may already be higher from a file loaded earlier in the same process.
  EXPECT_GE(CLayerManager::s_MaxFileLayerId, 12);
  // The expected id is worked out before this call, since creating the dynamic layer uses up the
  // next id.
  Run_FlushInstanceChanges();
  EXPECT_EQ(a->m_LayerID, expected);
  EXPECT_TRUE(CLayerManager::GetLayerFromID(Run_Room, expected)->m_Dynamic);
  EXPECT_EQ(Find("Instances")->m_Elements.count, 0) << "a file layer stays when emptied";
}

TEST_F(RoomLayers, ElementIdsAreTheSameOnReentryAndRiseForNewElements) {
  Start(Game());
  const std::vector<int32_t> first = ElementIds(Find("Assets"));
  GoTo(1);
  CLayer* layer = CLayerManager::GetLayerFromID(Run_Room, 11);
  ASSERT_NE(layer, nullptr);
  // This sprite is made at run time in another room, so its id must lie above those the loader
  // gave to the template elements. Otherwise it could clash with them when room 0 is entered
  // again.
  const int32_t made = Sprite(layer)->m_ID;
  for (int32_t id : first) EXPECT_GT(made, id);
  GoTo(0);
  // Room 0 is not persistent, so it is copied afresh from its template, and the ids come along
  // with the copy.
  EXPECT_EQ(ElementIds(Find("Assets")), first);
}

TEST_F(RoomLayers, AUILayerTravelsToTheNextRoomWithItsElementsAndIds) {
  Start(Game());
  CLayer* ui = CLayerManager::AddLayer(Run_Room, 0, "hud", LAYER_KIND_UI_GUI);
  const int32_t id = ui->m_ID;
  const int32_t element = Sprite(ui)->m_ID;
  GoTo(1);
  CLayer* there = CLayerManager::GetLayerFromID(Run_Room, id);
  // Comparing pointers shows that the layer object itself is handed over, not a copy with the same
  // id.
  ASSERT_EQ(there, ui);
  EXPECT_EQ(Run_Room->m_pLayerFirst, ui) << "UI layers lead the list";
  EXPECT_EQ(CLayerManager::GetElementFromID(Run_Room, element)->m_pLayer, ui);
  EXPECT_EQ(CLayerManager::s_PendingCount, 0);
  GoTo(2);
  EXPECT_EQ(CLayerManager::GetLayerFromID(Run_Room, id), ui);
  // The layer would go on following every room change, so the test removes it itself.
  CLayerManager::RemoveLayer(Run_Room, id);
}

TEST_F(RoomLayers, TheTargetRoomIsALiveRoomATemplateOrTheCurrentRoom) {
  Start(Game(true));
  // Room 1 must be entered once and left again: being persistent, it then stays alive beside its
  // template.
  GoTo(1);
  CRoom* persistent = Run_Room;
  GoTo(0);
  // -1 means the current room. Room 1 gives its surviving live room, while room 2 was never
  // entered and gives its template. 99 and -7 name no room and fall back to the current one.
  struct Case {
    int32_t target;
    CRoom* room;
  } cases[] = {{-1, Run_Room}, {1, persistent}, {2, Room_Get(2)}, {99, Run_Room}, {-7, Run_Room}};
  for (const Case& c : cases) {
    CLayerManager::s_TargetRoom = c.target;
    EXPECT_EQ(CLayerManager::GetTargetRoomObj(), c.room) << "target " << c.target;
  }
  // Without this the case for room 1 would prove nothing, as template and live room could be the
  // same object.
  EXPECT_NE(persistent, Room_Get(1));
}

TEST_F(RoomLayers, LayerRecordsOfEveryTypeAreRead) {
  kvb::GameBuilder b = Game();
  kvb::RoomLayer bg = Layer(20, kvb::kLayerBackground, 300, "Backdrop");
  bg.background.sprite = 4;
  bg.background.htiled = true;
  // The top byte is the alpha and the rest the blend colour: 0x80112233 gives blend 0x112233 and
  // alpha 128 / 255, about 0.5.
  bg.background.colour = 0x80112233;
  bg.background.imageSpeed = 2;
  bg.hspeed = 1.5f;
  bg.visible = false;
  kvb::RoomLayer tiles = Layer(21, kvb::kLayerTilemap, 400, "Tiles");
  tiles.tileset = 2;
  tiles.cellsWide = 3;
  tiles.cellsHigh = 2;
  tiles.cellStream = kvb::EncodeTileRuns(std::vector<uint32_t>{1, 2, 3, 4, 5, 6});
  kvb::RoomLayer noTiles = Layer(22, kvb::kLayerTilemap, 410);
  noTiles.tileset = -1;
  kvb::RoomLayer effect = Layer(23, kvb::kLayerEffect, 420);
  effect.effectType = "fx_blur";
  // Type 9 is one the loader does not know. The layer is still kept and counted among the six, but
  // gets no elements.
  kvb::RoomLayer unknown = Layer(24, 9, 430);
  kvb::RoomLayer assets = Layer(25, kvb::kLayerAssets, 440);
  kvb::RoomLayerTile tile;
  tile.x = 8, tile.sprite = 6, tile.width = 16, tile.colour = 0xFF0000FF;
  assets.tiles = {tile};
  kvb::RoomLayerSequence seq;
  seq.name = "seq", seq.sequence = 3, seq.headPosition = 2.5f;
  assets.sequences = {seq};
  kvb::RoomLayerParticle ps;
  ps.name = "ps", ps.asset = 1, ps.y = 9;
  assets.particles = {ps};
  kvb::RoomLayerText text;
  text.name = "txt", text.text = "Hello", text.font = 2, text.frameWidth = 120, text.wrap = true, text.origin = 4;
  assets.texts = {text};
  b.rooms[2]->layers = {bg, tiles, noTiles, effect, unknown, assets};
  ASSERT_TRUE(Load(b, false));
  CRoom* r = Room_Get(2);
  ASSERT_EQ(r->m_LayerCount, 6);
  CLayer* backdrop = CLayerManager::GetLayerFromID(r, 20);
  EXPECT_FALSE(backdrop->m_Visible);
  EXPECT_EQ(backdrop->m_HSpeed, 1.5f);
  // A background layer holds a single element that takes the layer's own name.
  auto* be = static_cast<CLayerBackgroundElement*>(backdrop->m_Elements.first);
  ASSERT_EQ(be->m_Kind, eLayerElementType_Background);
  EXPECT_STREQ(be->m_pName, "Backdrop");
  EXPECT_EQ(be->m_pBackground->spriteIndex, 4);
  EXPECT_TRUE(be->m_pBackground->htiled);
  EXPECT_EQ(be->m_pBackground->blend, 0x112233u);
  EXPECT_FLOAT_EQ(be->m_pBackground->alpha, 128 / 255.0f);
  EXPECT_EQ(be->m_pBackground->xScale, 1.0f);
  auto* tm = static_cast<CLayerTilemapElement*>(CLayerManager::GetLayerFromID(r, 21)->m_Elements.first);
  ASSERT_EQ(tm->m_Kind, eLayerElementType_Tilemap);
  EXPECT_EQ(tm->m_Width * tm->m_Height, 6);
  EXPECT_EQ(CLayerManager::GetLayerFromID(r, 22)->m_Elements.count, 0) << "tileset -1 makes no element";
  EXPECT_EQ(CLayerManager::GetLayerFromID(r, 23)->m_pEffectParams->flag, 0) << "effect layers clear the flag";
  EXPECT_EQ(CLayerManager::GetLayerFromID(r, 24)->m_Elements.count, 0);
  CLayer* a = CLayerManager::GetLayerFromID(r, 25);
  std::vector<int32_t> kinds;
  for (CLayerElementBase* e = a->m_Elements.first; e; e = e->m_pNext) kinds.push_back(e->m_Kind);
  // Read backwards this is tile 7, sequence 8, particle 6, text 9; the empty sprite list adds
  // nothing. The casts below rely on this order.
  EXPECT_EQ(kinds, (std::vector<int32_t>{9, 6, 8, 7})) << "the five lists in file order, reversed";
  auto* t = static_cast<CLayerTextElement*>(a->m_Elements.first);
  EXPECT_STREQ(t->m_pText, "Hello");
  EXPECT_EQ(t->m_FrameWidth, 120.0f);
  EXPECT_TRUE(t->m_Wrap);
  EXPECT_EQ(t->m_Origin, 4);
  EXPECT_EQ(static_cast<CLayerParticleElement*>(t->m_pNext)->m_Y, 9.0f);
  EXPECT_EQ(static_cast<CLayerSequenceElement*>(t->m_pNext->m_pNext)->m_HeadPosition, 2.5f);
  auto* lt = static_cast<CLayerTileElement*>(a->m_Elements.last);
  EXPECT_EQ(lt->m_X, 8.0f);
  EXPECT_EQ(lt->m_Width, 16);
  EXPECT_EQ(lt->m_Blend, 0x0000FFu);
  EXPECT_EQ(lt->m_Alpha, 1.0f);

  // The live copy: cells still compressed in the file are decoded; the sequence element gets
  // its sequence instance, started at the element's head and speed.
  LogCapture log;
  // The log capture is already in place, so it sees a message written while the room starts its
  // elements.
  GoTo(2);
  auto* cells = static_cast<CLayerTilemapElement*>(CLayerManager::GetLayerFromID(Run_Room, 21)->m_Elements.first);
  ASSERT_NE(cells->m_pTiles, nullptr);
  for (int32_t k = 0; k < 6; ++k) EXPECT_EQ(cells->m_pTiles[k], uint32_t(k + 1));
  EXPECT_FALSE(log.Contains("Couldn't create new sequence instance for layer element\n"));
  CLayer* liveAssets = CLayerManager::GetLayerFromID(Run_Room, 25);
  for (CLayerElementBase* e = liveAssets->m_Elements.first; e; e = e->m_pNext) {
    EXPECT_TRUE(e->m_Live) << "kind " << e->m_Kind;
    if (e->m_Kind != eLayerElementType_Sequence) continue;
    auto* se = static_cast<CLayerSequenceElement*>(e);
    SequenceInstance* si = SequenceManager::GetSequenceInstance(se->m_InstanceIndex);
    ASSERT_NE(si, nullptr);
    EXPECT_EQ(si->sequenceIndex, se->m_SequenceIndex);
    EXPECT_EQ(si->headPosition, 2.5f);
    EXPECT_EQ(si->speedScale, se->m_Speed);
  }
  // The live room also keeps a list of its sequence elements' ids, which must hold the one started
  // above.
  EXPECT_EQ(Run_Room->m_SequenceElementIds.count, 1);
}

TEST_F(RoomLayers, EffectPropertiesBecomeParameters) {
  kvb::GameBuilder b = Game();
  kvb::RoomLayer l = Layer(30, kvb::kLayerInstances, 0);
  l.effectType = "fx_tint";
  // The leading number is the value's type: 0 a number, 1 a colour, 2 a string. Nine properties
  // leave four parameters: two pairs share a name, and g_Image, g_Photo and g_Missing drop out.
  l.properties = {{0, "g_Amount", "0.5"},
                  {1, "g_Tint", "#FF000080"},
                  {1, "g_Tint", "#00FF0000"},
                  {2, "g_Image", "sprites/tex.png"},
                  {2, "g_Photo", "a.jpg"},
                  {0, "g_Missing", std::nullopt},
                  {2, "g_Name", "hello"},
                  {1, "g_Plain", "FF000080"},
                  {0, "g_Amount", "0.25"}};  // apart from its name's first property
  b.rooms[1]->layers = {l};
  ASSERT_TRUE(Load(b, false));
  const EffectParams* p = CLayerManager::GetLayerFromID(Room_Get(1), 30)->m_pEffectParams;
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p->typeName, "fx_tint");
  EXPECT_EQ(p->flag, 1);
  ASSERT_EQ(p->count, 4) << "one parameter per name; image files and missing values are passed over";
  EXPECT_STREQ(p->params[0].name, "g_Amount");
  ASSERT_EQ(p->params[0].count, 2);
  EXPECT_EQ(static_cast<float*>(p->params[0].data)[0], 0.5f);
  EXPECT_EQ(static_cast<float*>(p->params[0].data)[1], 0.25f);
  EXPECT_STREQ(p->params[1].name, "g_Tint");
  // Each colour takes four floats, so two colours under one name make eight.
  ASSERT_EQ(p->params[1].count, 8);
  const float* tint = static_cast<float*>(p->params[1].data);
  // The digits after # run alpha, blue, green, red, and the floats are stored red first.
  // "#FF000080" has alpha FF and red 80, giving {128/255, 0, 0, 1}; "#00FF0000" has only blue,
  // giving {0, 0, 1, 0}.
  const float expected[8] = {128 / 255.0f, 0, 0, 1, 0, 0, 1, 0};
  for (int k = 0; k < 8; ++k) EXPECT_FLOAT_EQ(tint[k], expected[k]) << k;
  EXPECT_EQ(p->params[2].kind, EFFECT_PARAM_STRING);
  EXPECT_STREQ(static_cast<char**>(p->params[2].data)[0], "hello");
  const float* plain = static_cast<float*>(p->params[3].data);
  EXPECT_EQ(p->params[3].count, 4);
  EXPECT_EQ(plain[0] + plain[1] + plain[2] + plain[3], 0.0f) << "a colour without # stays zero";

  ASSERT_TRUE(Run_InitGame(false));
  GoTo(1);
  const EffectParams* copy = CLayerManager::GetLayerFromID(Run_Room, 30)->m_pEffectParams;
  ASSERT_NE(copy, p);
  EXPECT_EQ(copy->count, 4);
  // The live room has its own value arrays with equal contents, so changing a parameter there
  // leaves the template as it was.
  EXPECT_NE(copy->params[1].data, p->params[1].data);
  EXPECT_EQ(memcmp(copy->params[1].data, p->params[1].data, 8 * sizeof(float)), 0);
}

TEST_F(RoomLayers, StartRoomDropsAnEmptiedDynamicLayer) {
  LoadObjects();
  CLayer* layer = CLayerManager::AddDynamicLayer(Run_Room, 70);
  CLayerInstanceElement* e = g_LayerPools.instances.Take();
  e->m_InstanceID = 123456;
  CLayerManager::AddNewElement(Run_Room, layer, e, true);
  EXPECT_FALSE(e->m_Live) << "no instance with that id";
  // The id is saved first because StartRoom destroys the layer: it drops the element whose
  // instance does not exist, and then the dynamic layer left empty by that.
  const int32_t id = layer->m_ID;
  CLayerManager::StartRoom(Run_Room);
  EXPECT_EQ(CLayerManager::GetLayerFromID(Run_Room, id), nullptr);
}

TEST_F(RoomLayers, ACopiedTextTheSourceOwnsIsTheCopysOwn) {
  LoadObjects();
  CRoom* source = new CRoom();
  CLayer* layer = CLayerManager::AddLayer(source, 0, "texts");
  CLayerTextElement* t = CLayerManager::AllocTextElement();
  // The element owns this heap string, so a copy that shared the pointer would leave one room with
  // freed text once the other is deleted.
  t->m_pText = String_Duplicate("owned text");
  CLayerManager::AddNewElement(source, layer, t, false);
  CRoom* copy = new CRoom();
  CLayerManager::CopyRoomLayers(copy, source);
  auto* copied = static_cast<CLayerTextElement*>(CLayerManager::GetLayerFromID(copy, layer->m_ID)->m_Elements.first);
  EXPECT_STREQ(copied->m_pText, "owned text");
  EXPECT_NE(copied->m_pText, t->m_pText);
  delete copy;  // frees its text; the source's stays valid
  EXPECT_STREQ(t->m_pText, "owned text");
  delete source;
}

// ---- Files the loader refuses ----

TEST_F(RoomLayers, AZeroLayerRecordOffsetIsRefused) {
  kvb::GameBuilder b = Game();
  b.rooms[1]->layers.push_back(Layer(40, kvb::kLayerInstances, 0));
  // Stores a zero offset in the room's layer list in place of the record. One such entry makes the
  // whole load fail.
  b.rooms[1]->layers.back().missing = true;
  EXPECT_FALSE(Load(b, false));
}

TEST_F(RoomLayers, OffsetsAndCountsOutsideTheFileAreRefused) {
  kvb::GameBuilder b = Game();
  const std::vector<uint8_t> image = b.Build();
  // The unchanged image must load first; only then can a later refusal be put down to the changed
  // word.
  ASSERT_TRUE(LoadBytes(image));
  Unload();
  // The sprite record of C is found by its sprite index: {name, sprite, x, y, ...}.
  size_t at = 0;
  // Starts at 4 because the sprite index is the record's second word, so the record begins 4 bytes
  // before the match.
  for (size_t k = 4; k + 4 <= image.size(); k += 4) {
    int32_t v;
    memcpy(&v, &image[k], 4);
    if (v == kSpriteMark) at = k - 4;
  }
  ASSERT_NE(at, 0u);
  // The sprite list {3, A, B, C} ends with C's offset.
  size_t list = 0;
  // Starts at 12 because the count lies three words before C's offset. Checking that it is 3 rules
  // out other words that happen to equal the offset.
  for (size_t k = 12; k + 4 <= image.size(); k += 4) {
    uint32_t v, count;
    memcpy(&v, &image[k], 4);
    memcpy(&count, &image[k - 12], 4);
    if (v == at && count == 3) list = k - 12;
  }
  ASSERT_NE(list, 0u);
  // The second case moves A's record to 8 bytes before the end: it starts inside the file but has
  // room for only its name and sprite. In the third, 0x40000000 entries of 4 bytes come to 2^32,
  // which wraps to 0 in 32-bit arithmetic, so a size check done that way would let it pass.
  struct Case {
    const char* what;
    size_t offset;
    uint32_t value;
  } cases[] = {{"a name outside the file", at, 0xFFFFFF00u},
               {"a record outside the file", list + 4, uint32_t(image.size() - 8)},
               {"a list count past the file", list, 0x40000000u}};
  for (const Case& c : cases) {
    // Each case changes a fresh copy, so exactly one word differs from the image that loaded.
    std::vector<uint8_t> bad = image;
    memcpy(&bad[c.offset], &c.value, 4);
    EXPECT_FALSE(LoadBytes(bad)) << c.what;
    Unload();
  }
}

}  // namespace
