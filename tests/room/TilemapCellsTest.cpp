// Tile words and tilemap cells: the ten tile-word built-ins and the global mask, the compressed
// cell stream (decoded once, never written in the file, never read past it), and the resize rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "LayerWorld.h"
#include "kvb/Rooms.h"
#include "room/LayerPools.h"
#include "room/Tilemap.h"
#include "support/BuiltinCall.h"

namespace {

// The inner braces fill the value part through its double member, so each argument reaches a
// built-in as a plain real number.
RValue Num(double v) { return {{.val = v}, 0, VALUE_REAL}; }

// Calls the tile built-ins by their script names, so argument unpacking and the registered names
// are tested along with the bit work.
class TileWords : public LayerWorld {
 protected:
  void SetUp() override {
    LayerWorld::SetUp();
    Function_Layers_Install();
    LoadObjects();
  }
  // Answers only the double in the result, so it suits built-ins that return a real. An
  // unsuccessful call is recorded as a failure without stopping the test.
  static double Call(const char* name, std::vector<RValue> args) {
    RValue r;
    EXPECT_TRUE(CallBuiltin(name, args, r));
    return r.val;
  }
};

TEST_F(TileWords, SetAndGetBuiltinsWorkOnTheLow32BitsOfAnyNumber) {
  struct Case {
    const char* name;
    std::vector<double> args;
    double expected;
  };
  // The index is the low 19 bits, mask 0x7FFFF. Emptying 0x70080005 clears the 5 but keeps bit 19
  // and the transform bits, giving 0x70080000. Setting an index drops the old one first:
  // 0x10000003 with 9 becomes 0x10000009, not 0x1000000B. A flag argument of 0.5 counts as false
  // and 0.6 as true. Passing -1 means all 32 bits set, so clearing the rotate bit leaves
  // 0xBFFFFFFF.
  const Case cases[] = {
      // The setters answer the word as a signed integer.
      {"tile_set_empty", {double(0x70080005u)}, double(0x70080000)},
      {"tile_set_empty", {double(0x80000007u)}, double(int32_t(0x80000000u))},
      {"tile_set_index", {0, 524288}, 524288},  // the index is not masked: bit 19
      {"tile_set_index", {double(0x10000003u), 9}, double(0x10000009)},
      {"tile_set_flip", {1, 0.5}, 1},
      {"tile_set_flip", {1, 0.6}, double(0x20000001)},
      {"tile_set_mirror", {double(0x10000001u), 0}, 1},
      {"tile_set_rotate", {-1, 0}, double(int32_t(0xBFFFFFFFu))},
      {"tile_set_rotate", {4294967295.0, 1}, -1},
      // The getters answer 0 or 1, and the index unmasked by anything but bits 0-18.
      {"tile_get_empty", {double(0x70000000u)}, 1},
      {"tile_get_empty", {double(0x80000001u)}, 0},
      {"tile_get_index", {double(0xFFFFFFFFu)}, double(0x7FFFF)},
      {"tile_get_index", {-1}, double(0x7FFFF)},
      {"tile_get_flip", {double(0x20000000u)}, 1},
      {"tile_get_mirror", {double(0x20000000u)}, 0},
      {"tile_get_rotate", {double(0x40000000u)}, 1},
  };
  for (const Case& c : cases) {
    std::vector<RValue> args;
    for (double a : c.args) args.push_back(Num(a));
    // Exact comparison of doubles is sound here, because a double holds every 32-bit integer
    // without rounding.
    EXPECT_EQ(Call(c.name, args), c.expected) << c.name << " " << c.args[0];
  }
}

TEST_F(TileWords, AWrongArgumentCountNamesTheGettersAsTilemapTileGet) {
  const std::pair<const char*, const char*> cases[] = {
      {"tile_set_empty", "tile_set_empty() - wrong number of arguments"},
      {"tile_set_rotate", "tile_set_rotate() - wrong number of arguments"},
      {"tile_get_empty", "tilemap_tile_get_empty() - wrong number of arguments"},
      {"tile_get_index", "tilemap_tile_get_index() - wrong number of arguments"},
      {"tile_get_flip", "tilemap_tile_get_flip() - wrong number of arguments"},
      {"tile_get_mirror", "tilemap_tile_get_mirror() - wrong number of arguments"},
      {"tile_get_rotate", "tilemap_tile_get_rotate() - wrong number of arguments"},
      {"tilemap_set_global_mask", "tilemap_set_global_mask() - wrong number of arguments"},
  };
  for (const auto& c : cases) {
    // Three arguments are too many for each entry: the getters, tile_set_empty and the mask setter
    // take one, and tile_set_rotate takes two.
    std::vector<RValue> args = {Num(1), Num(2), Num(3)};
    RValue r;
    EXPECT_NE(RaisedBy([&] { CallBuiltin(c.first, args, r); }).find(c.second), std::string::npos) << c.first;
  }
}

TEST_F(TileWords, TheGlobalMaskStartsAt31BitsAndTakesAll32) {
  // Setter and getter differ in sign. Storing -1 sets all 32 bits; the setter answers it as signed
  // -1, while the getter reads the same bits as unsigned 4294967295.
  EXPECT_EQ(Call("tilemap_get_global_mask", {}), 2147483647.0);
  EXPECT_EQ(Call("tilemap_set_global_mask", {Num(-1)}), -1);
  EXPECT_EQ(Call("tilemap_get_global_mask", {}), 4294967295.0);
  EXPECT_EQ(g_TileMask, 0xFFFFFFFFu);
  // The mask is a global that outlives the test, so the 31-bit default is put back for whatever
  // runs next.
  g_TileMask = 0x7FFFFFFF;
}

// ---- The compressed stream ----

std::vector<uint8_t> Stream(std::initializer_list<std::pair<uint8_t, std::vector<uint32_t>>> runs) {
  std::vector<uint8_t> s;
  for (const auto& [control, words] : runs) {
    // A run is one control byte followed by its words, low byte first: {2, {1, 2}} becomes 02 01
    // 00 00 00 02 00 00 00. The control is not checked against the number of words, so a test can
    // also build runs that do not fit the map.
    s.push_back(control);
    for (uint32_t w : words)
      for (int k = 0; k < 4; ++k) s.push_back(uint8_t(w >> (8 * k)));
  }
  return s;
}

TEST(TilemapStream, RunsFillCellsAndAMismatchIsReportedWithWhatWasLeft) {
  struct Case {
    std::vector<uint8_t> stream;
    int64_t cells;
    std::vector<uint32_t> expected;
    const char* line;  // "" when the runs cover the map exactly
  };
  // With the top bit set, a control repeats one word (low 7 bits + 1) times: 0x84 asks for 5
  // cells, one more than the 4 there are, hence sz=-1. Without it, the control is the number of
  // words that follow, and 0x00 adds nothing. In the last case the literal run promises 3 words,
  // but after the 5 only two bytes remain, so one cell is filled and two are left over.
  const Case cases[] = {
      {Stream({{0x84, {7}}}), 4, {7, 7, 7, 7}, "size mismatch got 5 expected 4 - sz=-1\n"},
      {Stream({{0x00, {}}, {2, {1, 2}}, {0x81, {3}}}), 4, {1, 2, 3, 3}, ""},
      {Stream({{0x80, {9}}}), 3, {9, 0, 0}, "size mismatch got 1 expected 3 - sz=2\n"},
      // A literal run cut off by the end of the bytes fills what it has.
      {std::vector<uint8_t>{3, 5, 0, 0, 0, 6, 0}, 3, {5, 0, 0}, "size mismatch got 1 expected 3 - sz=2\n"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    // The filler value shows that the decoder itself writes the zeros expected after a short
    // stream; a zeroed vector would hide cells it left alone.
    std::vector<uint32_t> cells(size_t(c.cells), 0xDEADBEEF);
    Tilemap_DecodeStream(cells.data(), c.cells, c.stream.data(), c.stream.data() + c.stream.size());
    EXPECT_EQ(cells, c.expected);
    if (*c.line)
      EXPECT_TRUE(log.Contains(c.line)) << log.Text();
    else
      EXPECT_FALSE(log.Contains("size mismatch"));
  }
}

TEST(TilemapStream, ARepeatRunOf0xFFFills128Cells) {
  // 0xFF is the longest repeat: 0x7F + 1 = 128 cells. The 0x80 run then adds one more, so the two
  // cover the 129 cells exactly and a count that was off by one would show.
  const std::vector<uint8_t> s = Stream({{0xFF, {4}}, {0x80, {5}}});
  std::vector<uint32_t> cells(129);
  LogCapture log;
  EXPECT_EQ(Tilemap_DecodeStream(cells.data(), 129, s.data(), s.data() + s.size()), 129);
  EXPECT_EQ(std::count(cells.begin(), cells.begin() + 128, 4u), 128);
  EXPECT_EQ(cells[128], 5u);
  EXPECT_FALSE(log.Contains("size mismatch"));
}

TEST(TilemapStream, TheBuilderRunsDecodeBackToTheCells) {
  std::vector<uint32_t> cells;
  // The 140 equal cells are longer than one repeat run can hold, so the encoder has to split them.
  // After that each multiple of 3 copies the value before it, giving 140, 140, 142, 143, 143, 145,
  // which mixes short repeats with single words.
  for (int k = 0; k < 300; ++k) cells.push_back(k < 140 ? 3u : k % 3 ? uint32_t(k) : uint32_t(k - 1));
  const std::vector<uint8_t> s = kvb::EncodeTileRuns(cells);
  std::vector<uint32_t> back(cells.size());
  Tilemap_DecodeStream(back.data(), int64_t(back.size()), s.data(), s.data() + s.size());
  EXPECT_EQ(back, cells);
}

// ---- Resize ----

class TilemapResize : public testing::Test {
 protected:
  // A resize may replace the cell array, so this frees whichever one the map holds at the end. The
  // map is a plain member of the fixture, which therefore owns its cells.
  void TearDown() override {
    if (m_Map.m_pTiles) KV_FREE(m_Map.m_pTiles);
  }
  // A w x h map whose cells hold 100 x row + column + 1.
  void Make(int32_t w, int32_t h) {
    m_Map.m_Width = w, m_Map.m_Height = h;
    m_Map.m_pTiles = Tilemap_NewCells(w, h);
    // Values stay distinct while the width is at most 100, so a cell that lands in the wrong place
    // after a resize is visible.
    for (int32_t r = 0; r < h; ++r)
      for (int32_t c = 0; c < w; ++c) m_Map.m_pTiles[r * w + c] = uint32_t(100 * r + c + 1);
  }
  std::vector<uint32_t> Cells() const {
    // One factor is widened first so that the product is computed in 64 bits.
    return {m_Map.m_pTiles, m_Map.m_pTiles + int64_t(m_Map.m_Width) * m_Map.m_Height};
  }
  CLayerTilemapElement m_Map;
};

TEST_F(TilemapResize, ZeroWidthKeepsColumnZeroAndTheSameWidthChangesNothing) {
  Make(10, 5);
  uint32_t* before = m_Map.m_pTiles;
  Tilemap_ResizeCells(&m_Map, 10, true);
  EXPECT_EQ(m_Map.m_pTiles, before);
  // A requested width of 0 is treated as 1, so from each of the five rows only the first cell
  // survives.
  Tilemap_ResizeCells(&m_Map, 0, true);
  EXPECT_EQ(m_Map.m_Width, 1);
  EXPECT_EQ(Cells(), (std::vector<uint32_t>{1, 101, 201, 301, 401}));
}

TEST_F(TilemapResize, ShrinkingThenGrowingLosesTheCutCellsAndGrownCellsAreEmpty) {
  Make(3, 2);
  // The last argument picks the dimension: true for width, false for height. Height 1 keeps 1, 2,
  // 3 and drops row 1; height 3 adds two zero rows, not the old values; width 4 then adds a zero
  // at the end of each row, giving 12 cells.
  Tilemap_ResizeCells(&m_Map, 1, false);
  Tilemap_ResizeCells(&m_Map, 3, false);
  Tilemap_ResizeCells(&m_Map, 4, true);
  EXPECT_EQ(Cells(), (std::vector<uint32_t>{1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(TilemapResize, AMapWithoutCellsGrowsEmptyAndAnOversizedRequestChangesNothing) {
  m_Map.m_Width = 0, m_Map.m_Height = 5;
  Tilemap_ResizeCells(&m_Map, 3, true);
  EXPECT_EQ(m_Map.m_Width, 3);
  EXPECT_EQ(Cells(), std::vector<uint32_t>(15, 0));
  // A width of 0x7FFFFFFF with 5 rows is refused as a whole, so the width must still match the 15
  // cells already held.
  Tilemap_ResizeCells(&m_Map, 0x7FFFFFFF, true);
  EXPECT_EQ(m_Map.m_Width, 3);
  EXPECT_EQ(Tilemap_NewCells(-4, 5), nullptr);
  // 100000 x 100000 is ten thousand million cells, more than a 32-bit count can express.
  EXPECT_EQ(Tilemap_NewCells(100000, 100000), nullptr);
}

// ---- Template maps ----

class TemplateTilemaps : public LayerWorld {};

TEST_F(TemplateTilemaps, ATemplateIsDecodedOnceAndItsFileBytesStayAsTheyWere) {
  kvb::GameBuilder b;
  b.objects = {Object("A")};
  kvb::RoomRecord room = Room("rm");
  kvb::RoomLayer l;
  l.name = "Tiles";
  l.id = 7;
  l.type = kvb::kLayerTilemap;
  l.tileset = 0;
  l.cellsWide = 2, l.cellsHigh = 2;
  l.cellStream = kvb::EncodeTileRuns(std::vector<uint32_t>{1, 1, 2, 0x10000003});
  room.layers = {l};
  b.rooms = {room};
  ASSERT_TRUE(Load(b));
  CRoom* t = Room_Get(0);
  ASSERT_NE(t, nullptr);
  // The cast relies on the room built above having one layer whose first element is the tilemap.
  auto* map = static_cast<CLayerTilemapElement*>(t->m_pLayerFirst->m_Elements.first);
  ASSERT_TRUE(Tilemap_CellsCompressed(map));
  // This copy is taken before decoding, so the comparison at the end catches a decoder that
  // expands or alters the stream in place.
  const std::vector<uint8_t> file(static_cast<const uint8_t*>(g_pGameFile), g_pGameFileEnd);
  Tilemap_DecodeCells(map);
  EXPECT_FALSE(Tilemap_CellsCompressed(map));
  uint32_t* cells = map->m_pTiles;
  EXPECT_EQ(std::vector<uint32_t>(cells, cells + 4), (std::vector<uint32_t>{1, 1, 2, 0x10000003}));
  // A second call must find the cells already decoded and leave the pointer alone; reading plain
  // words as a stream would spoil them.
  Tilemap_DecodeCells(map);
  EXPECT_EQ(map->m_pTiles, cells);
  EXPECT_TRUE(std::equal(file.begin(), file.end(), g_pGameFile));
}

TEST_F(TemplateTilemaps, EnteringTheRoomCopiesDecodedCells) {
  kvb::GameBuilder b;
  b.objects = {Object("A")};
  kvb::RoomRecord room = Room("rm");
  kvb::RoomLayer l;
  l.name = "Tiles";
  l.id = 7;
  l.type = kvb::kLayerTilemap;
  l.tileset = 0;
  l.cellsWide = 3, l.cellsHigh = 1;
  l.cellStream = kvb::EncodeTileRuns(std::vector<uint32_t>{5, 6, 6});
  room.layers = {l};
  b.rooms = {room};
  b.header.roomOrder = {0};
  ASSERT_TRUE(Load(b, false));
  ASSERT_TRUE(Run_InitGame(false));
  // This is the element of the running room, not of the template, so its cells must be plain words
  // ready for use as soon as the room is entered.
  auto* map = static_cast<CLayerTilemapElement*>(Run_Room->m_pLayerFirst->m_Elements.first);
  ASSERT_NE(map->m_pTiles, nullptr);
  EXPECT_FALSE(Tilemap_CellsCompressed(map));
  EXPECT_EQ(std::vector<uint32_t>(map->m_pTiles, map->m_pTiles + 3), (std::vector<uint32_t>{5, 6, 6}));
}

}  // namespace
