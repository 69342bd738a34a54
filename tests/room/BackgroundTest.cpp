// Backgrounds (tilesets) from the BGND chunk: the records of both formats, the table's lookups,
// every count and offset checked against the file, the animated-tile lookup, and the tileset
// built-ins.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "LayerWorld.h"
#include "foundation/values/ArrayRef.h"
#include "kvb/Backgrounds.h"
#include "room/Background.h"
#include "support/BuiltinCall.h"
#include "vm/VM_Args.h"

namespace {

// Tileset "tiles" (format 2, 16 x 16 tiles, 4 frames, tile 5 animated as 5, 6, 7, 0), an empty
// slot, "old" (format 1) and "bare" (no page entry).
kvb::GameBuilder Game() {
  kvb::GameBuilder b;
  // One page entry of 64 x 32 serves both "tiles" and "old"; the size checks on those two
  // backgrounds read these numbers.
  b.texturePages.push_back({});
  b.texturePages[0].width = b.texturePages[0].fullWidth = 64;
  b.texturePages[0].height = b.texturePages[0].fullHeight = 32;
  b.texturePages[0].cropWidth = 64, b.texturePages[0].cropHeight = 32;
  kvb::BackgroundRecord tiles;
  tiles.name = "tiles";
  tiles.texturePage = 0;
  tiles.smooth = true;
  tiles.tileWidth = 16, tiles.tileHeight = 8, tiles.tileHSep = 2, tiles.tileVSep = 3, tiles.borderX = 1;
  tiles.borderY = 4;
  tiles.columns = 4;
  tiles.frameCount = 4;
  tiles.tileCount = 8;
  tiles.tilesetSprite = 3;
  tiles.frameLength = 250000;
  // The table runs tile by tile with all frames of a tile side by side, so the entry is frame + t
  // x 4. Tile 5 fills entries 20 to 23 with 5, 6, 7 and 0, and every other tile repeats itself in
  // all four frames.
  for (uint32_t t = 0; t < 8; ++t)
    for (uint32_t f = 0; f < 4; ++f) tiles.tileIds.push_back(t == 5 ? (f < 3 ? 5 + f : 0) : t);
  kvb::BackgroundRecord old;
  old.name = "old";
  old.texturePage = 0;
  old.format = 1;
  kvb::BackgroundRecord bare;
  bare.name = "bare";
  bare.format = 2;
  bare.tileCount = 2;
  // A count of -1 is treated as one frame, so two tiles need just the two entries below.
  bare.frameCount = -1;
  bare.tileIds = {0, 1};
  // The empty slot still takes up index 1, which puts "old" at 2 and "bare" at 3. The tests use
  // these indices directly.
  b.backgrounds = {tiles, std::nullopt, old, bare};
  return b;
}

class Backgrounds : public LayerWorld {
 protected:
  void TearDown() override {
    // The table is global and, after LoadChunk, refers to bytes in m_File. It is emptied here,
    // while those bytes still exist and before the next test begins.
    Background_ResetTable();
    LayerWorld::TearDown();
  }
  // The BGND payload of a built file, loaded alone; the file bytes stay alive in m_File.
  bool LoadChunk(const std::function<void(std::vector<uint8_t>&, uint32_t payload)>& change = {}) {
    kvb::GameBuilder b = Game();
    m_File = b.Build();
    const kvb::ChunkPlace* c = b.LastLayout().Find("BGND");
    // The edit happens between building and loading, and receives the payload's offset in the
    // file. The chunk length passed on is the one from the build, so an edit cannot alter it.
    if (change) change(m_File, c->payload);
    return Background_Load(m_File.data() + c->payload, c->length, m_File.data(), m_File.size());
  }
  static uint32_t U32(const std::vector<uint8_t>& f, uint32_t at) {
    uint32_t v;
    memcpy(&v, f.data() + at, 4);
    return v;
  }
  // Positions passed to U32 and Put count from the start of the file, not of the chunk, because
  // the offsets stored in the chunk do too.
  static void Put(std::vector<uint8_t>& f, uint32_t at, uint32_t v) { memcpy(f.data() + at, &v, 4); }
  std::vector<uint8_t> m_File;
};

TEST_F(Backgrounds, RecordsOfBothFormatsFillTheTable) {
  ASSERT_TRUE(LoadChunk());
  ASSERT_EQ(Background_Count(), 4);
  const CBackground* t = Background_Get(0);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->GetWidth(), 64);
  EXPECT_EQ(t->GetHeight(), 32);
  EXPECT_TRUE(t->m_Smooth);
  EXPECT_FALSE(t->m_Preload);
  // With a page entry present, the texture handle is simply that entry's address as an integer.
  EXPECT_EQ(t->GetTexture(), int64_t(reinterpret_cast<intptr_t>(t->m_pTPE)));
  EXPECT_EQ((std::vector<int32_t>{t->m_TileWidth, t->m_TileHeight, t->m_TileHSep, t->m_TileVSep, t->m_TileBorderX,
                                  t->m_TileBorderY, t->m_TileColumns, t->m_FrameCount, t->m_TileCount,
                                  t->m_TilesetSprite}),
            (std::vector<int32_t>{16, 8, 2, 3, 1, 4, 4, 4, 8, 3}));
  EXPECT_EQ(t->m_FrameLength, 250000);

  const CBackground* old = Background_Get(2);
  EXPECT_EQ(old->GetWidth(), 64) << "format 1 still has its image";
  EXPECT_EQ((std::vector<int64_t>{old->m_TileWidth, old->m_TileHeight, old->m_TileCount, old->m_FrameCount,
                                  old->m_FrameLength}),
            (std::vector<int64_t>{0, 0, 0, 0, 0}));
  EXPECT_EQ(old->m_pTileIds, nullptr);

  const CBackground* bare = Background_Get(3);
  EXPECT_EQ(bare->GetWidth(), 0);
  EXPECT_EQ(bare->GetHeight(), 0);
  EXPECT_EQ(bare->GetTexture(), -1) << "no entry: the own texture, none for a file background";
}

TEST_F(Backgrounds, LookupsSkipEmptySlots) {
  ASSERT_TRUE(LoadChunk());
  EXPECT_STREQ(Background_GetName(0), "tiles");
  EXPECT_STREQ(Background_GetName(1), "<undefined>");
  EXPECT_STREQ(Background_GetName(9), "<undefined>");
  EXPECT_STREQ(Background_GetName(-1), "<undefined>");
  EXPECT_EQ(Background_Find("old"), 2);
  EXPECT_EQ(Background_Find("OLD"), -1);
  // The placeholder returned for an empty slot is not a real name, so searching for it must not
  // lead to slot 1.
  EXPECT_EQ(Background_Find("<undefined>"), -1);
  EXPECT_FALSE(Background_Exists(1));
  std::vector<int32_t> ids;
  Background_GetIds(ids);
  EXPECT_EQ(ids, (std::vector<int32_t>{0, 2, 3}));
  EXPECT_TRUE(Background_Delete(2));
  // The first call emptied the slot, so a second one finds nothing to delete and says so.
  EXPECT_FALSE(Background_Delete(2));
  EXPECT_EQ(Background_Find("old"), -1);
}

// The animated tile of tile index t at a frame: entry frame + t x frames of a table of tile count x
// frames entries; -1 frames is one frame, 0 frames an empty table, and anything outside is empty.
TEST_F(Backgrounds, AnimatedTilesStayInsideTheTable) {
  ASSERT_TRUE(LoadChunk());
  const CBackground* t = Background_Get(0);
  EXPECT_EQ(t->AnimatedTile(5, 0), 5u);
  EXPECT_EQ(t->AnimatedTile(5, 2), 7u);
  // Frame 6 wraps to 6 - 4 = 2, and entry 2 + 5 x 4 = 22 holds 7. A negative frame wraps as well:
  // -1 becomes frame 3, entry 23, which holds 0.
  EXPECT_EQ(t->AnimatedTile(5, 6), 7u) << "frames wrap";
  EXPECT_EQ(t->AnimatedTile(5, -1), 0u) << "frame 3 of tile 5 is empty";
  // Eight tiles of four frames make 32 entries, 0 to 31, and tile 8 would begin at entry 32.
  EXPECT_EQ(t->AnimatedTile(8, 0), 0u) << "tile 8 lies past the table";
  EXPECT_EQ(t->AnimatedTile(0x7FFFF, 0), 0u);
  const CBackground* bare = Background_Get(3);
  EXPECT_EQ(bare->AnimatedTile(1, 0), 1u);
  EXPECT_EQ(bare->AnimatedTile(1, 5), 1u) << "-1 frames: always frame 0, entry = tile";
  EXPECT_EQ(bare->AnimatedTile(2, 0), 0u);
  EXPECT_EQ(Background_Get(2)->AnimatedTile(1, 0), 0u) << "format 1 has no table";
  CBackground none;
  none.m_TileCount = 4;
  none.m_FrameCount = 0;
  // Borrows a filled table, so the 0 expected below must come from the frame count and not from a
  // null pointer.
  none.m_pTileIds = t->m_pTileIds;
  EXPECT_EQ(none.AnimatedTile(1, 3), 0u) << "0 frames: a table of no entries, and no division by 0";
}

TEST_F(Backgrounds, EveryCountAndOffsetIsCheckedAgainstTheFile) {
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&, uint32_t)> change;
  };
  // At p lies the record count and at p + 4 the file offset of the first record; within a record
  // the name is at 0, the page entry at + 16, the frame count at + 52 and the tile count at + 56.
  // Some offsets start inside the file but leave too few bytes behind them. The tile count
  // 0x40000000 times 4 frames is 0x100000000, which would wrap to 0 in 32 bits.
  const Case cases[] = {
      {"count past the chunk", [](auto& f, uint32_t p) { Put(f, p, 1000000); }},
      {"record past the file", [](auto& f, uint32_t p) { Put(f, p + 4, uint32_t(f.size()) - 8); }},
      {"name past the file", [](auto& f, uint32_t p) { Put(f, U32(f, p + 4), uint32_t(f.size())); }},
      {"entry past the file", [](auto& f, uint32_t p) { Put(f, U32(f, p + 4) + 16, uint32_t(f.size()) - 10); }},
      {"tile ids past the file", [](auto& f, uint32_t p) { Put(f, U32(f, p + 4) + 56, 0x40000000); }},
      {"negative tile count", [](auto& f, uint32_t p) { Put(f, U32(f, p + 4) + 56, uint32_t(-1)); }},
      {"frame count below -1", [](auto& f, uint32_t p) { Put(f, U32(f, p + 4) + 52, uint32_t(-2)); }},
      {"huge frame count", [](auto& f, uint32_t p) { Put(f, U32(f, p + 4) + 52, 0x7FFFFFFF); }},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(LoadChunk(c.change)) << c.what;
    // A refused chunk must leave no partly filled table behind. LoadChunk builds the file afresh
    // each time, so damage from one row does not reach the next.
    EXPECT_EQ(Background_Count(), 0) << c.what;
  }
  ASSERT_TRUE(LoadChunk());
  // Two bytes cannot even hold the four-byte count, so the chunk length has to be checked before
  // that first read.
  std::vector<uint8_t> tiny = {1, 0};
  EXPECT_FALSE(Background_Load(tiny.data(), 2, m_File.data(), m_File.size()));
}

class TilesetBuiltins : public Backgrounds {
 protected:
  void SetUp() override {
    Backgrounds::SetUp();
    Function_Layers_Install();
    // Here the whole game is loaded rather than the chunk alone, so that the built-ins run against
    // the same four backgrounds in a normal game.
    kvb::GameBuilder b = Game();
    b.objects = {Object("A")};
    ASSERT_TRUE(Load(b));
  }
  // The result belongs to the caller, so tests set strings, arrays and structs to undefined once
  // they are done with them.
  static RValue Call(const char* name, double arg) {
    std::vector<RValue> args = {{{.val = arg}, 0, VALUE_REAL}};
    RValue r;
    CallBuiltin(name, args, r);
    return r;
  }
};

TEST_F(TilesetBuiltins, InfoListsTheLayoutAndTheAnimatedTiles) {
  RValue info = Call("tileset_get_info", 0);
  ASSERT_EQ(RValue_Kind(&info), VALUE_OBJECT);
  auto num = [&](const char* key) {
    const RValue* v = info.pObj->FindMember(key);
    // A missing member becomes -999, a value none of the checks expects, so a lost key shows up as
    // a failed comparison instead of a null access.
    return v ? RValue_ToReal(v) : -999.0;
  };
  EXPECT_EQ(num("width"), 64);
  EXPECT_EQ(num("tile_width"), 16);
  EXPECT_EQ(num("tile_horizontal_separator"), 2);
  EXPECT_EQ(num("tile_border_y"), 4);
  EXPECT_EQ(num("tile_count"), 8);
  EXPECT_EQ(num("frame_count"), 4);
  // The stored frame length of 250000 is divided by 1000 for the script.
  EXPECT_EQ(num("frame_length_ms"), 250);
  const RValue* frames = info.pObj->FindMember("frames");
  ASSERT_TRUE(frames && RValue_Kind(frames) == VALUE_OBJECT);
  const RValue* five = frames->pObj->FindMember("5");
  ASSERT_TRUE(five && RValue_Kind(five) == VALUE_ARRAY);
  // Tile 5 has four frames, but the empty fourth one is left out, so three entries remain.
  ASSERT_EQ(ArrayRef_Length(five->pArray), 3);
  EXPECT_EQ(ArrayRef_Item(five->pArray, 0)->val, 5);
  EXPECT_EQ(ArrayRef_Item(five->pArray, 2)->val, 7);
  EXPECT_EQ(frames->pObj->FindMember("4"), nullptr) << "a tile that shows only itself is not animated";
  RValue_SetUndefined(&info);
  // Slot 1 is empty, and the info call answers undefined instead of raising an error.
  RValue none = Call("tileset_get_info", 1);
  EXPECT_EQ(RValue_Kind(&none), VALUE_UNDEFINED);
}

TEST_F(TilesetBuiltins, NamesTexturesAndUVs) {
  RValue name = Call("tileset_get_name", 2);
  EXPECT_STREQ(RValue_GetString(&name), "old");
  RValue_SetUndefined(&name);
  name = Call("tileset_get_name", 1);
  EXPECT_STREQ(RValue_GetString(&name), "<undefined>");
  RValue_SetUndefined(&name);
  // Asking for the name of an empty slot gives a placeholder, while asking for its texture or UVs
  // raises an error. Index 7, past the four slots, is handled the same way as the empty one.
  EXPECT_EQ(RaisedBy([] { Call("tileset_get_texture", 1); }), "Trying to get texture from non-existing tileset.");
  EXPECT_EQ(RaisedBy([] { Call("tileset_get_uvs", 7); }), "Trying to get texture from non-existing tileset.");
  // Without a page to read, the default UVs.
  RValue uvs = Call("tileset_get_uvs", 3);
  ASSERT_EQ(RValue_Kind(&uvs), VALUE_ARRAY);
  std::vector<double> got;
  for (int32_t k = 0; k < ArrayRef_Length(uvs.pArray); ++k) got.push_back(ArrayRef_Item(uvs.pArray, k)->val);
  EXPECT_EQ(got, (std::vector<double>{0, 0, 1, 1, 0, 0, 1, 1}));
  RValue_SetUndefined(&uvs);
  RValue tex = Call("tileset_get_texture", 3);
  EXPECT_EQ(RValue_Kind(&tex), VALUE_PTR);
  // The same -1 that GetTexture gives for a background without a page entry, now carried in a
  // pointer value.
  EXPECT_EQ(intptr_t(tex.ptr), -1);
}

}  // namespace
