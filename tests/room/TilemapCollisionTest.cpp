// Tilemap collision tests. A tileset image of three 16 x 16 tiles (0 empty, 1 an uneven pattern,
// 2 solid) with a per-pixel mask, and the same image as a plain box tileset. Per-pixel answers are
// checked against a brute-force oracle that turns, mirrors and flips the tile pixel by pixel.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "LayerWorld.h"
#include "foundation/ds/DsList.h"
#include "instance/TilemapCollision.h"
#include "kvb/Sprites.h"
#include "room/Background.h"
#include "room/LayerPools.h"
#include "room/Tilemap.h"

namespace {

// The pattern of tile 1: a block at the top left, and two single pixels.
bool PatternSet(int32_t x, int32_t y) { return (x < 4 && y < 8) || (x == 15 && y == 15) || (x == 10 && y == 2); }

// Draws the 48 x 16 mask as text, '#' for a set pixel: columns 0-15 stay clear for tile 0, 16-31
// take the pattern and 32-47 are solid.
std::vector<std::string> TilesetRows() {
  std::vector<std::string> rows;
  for (int32_t y = 0; y < 16; ++y) {
    std::string row(48, '.');
    for (int32_t x = 0; x < 16; ++x) {
      if (PatternSet(x, y)) row[size_t(16 + x)] = '#';
      row[size_t(32 + x)] = '#';
    }
    rows.push_back(row);
  }
  return rows;
}

// Whether room pixel (px, py) of a cell at (0, 0) showing tile 1 with the word's bits is set:
// the pixel's centre is turned by bits 30-31 quarter turns, then mirrored and flipped on the image.
bool Oracle(uint32_t word, int32_t px, int32_t py) {
  // Working from the centre keeps the point off pixel borders, so the floor below is unambiguous
  // even after 1 - a. With one turn, room pixel (13, 10) starts as (13.5, 10.5) / 16, turns to
  // (10.5, 2.5) / 16 and reads image pixel (10, 2), which is set.
  float a = (float(px) + 0.5f) / 16, b = (float(py) + 0.5f) / 16;
  for (uint32_t t = 0; t < (word >> 30); ++t) {
    // Both new values are computed before either is stored, because the new b needs the old a.
    const float na = b, nb = 1 - a;
    a = na, b = nb;
  }
  // Mirror and flip must come after the turns: they act on the image's own axes, and swapping the
  // order gives another pixel when a turn is combined with just one of them.
  if (word & TILE_MIRROR) a = 1 - a;
  if (word & TILE_FLIP) b = 1 - b;
  return PatternSet(int32_t(std::floor(a * 16)), int32_t(std::floor(b * 16)));
}

// Loads two tilesets over the same image, 0 tested per pixel and 1 as boxes, so a test can ask
// both the same question. Map puts a tilemap on the shared layer and returns the id that the
// collision functions take, and Instance makes the box or dot to test against it.
class TilemapCollision : public LayerWorld {
 protected:
  static constexpr int32_t kBox = 0, kDot = 1;  // objects

  void SetUp() override {
    LayerWorld::SetUp();
    kvb::GameBuilder b;
    kvb::SpriteRecord tiles;
    tiles.name = "sprTiles";
    tiles.width = 48, tiles.height = 16;
    tiles.bboxRight = 47;
    tiles.pages = {-1};
    tiles.masks = kvb::MaskBits(TilesetRows());
    tiles.maskCount = 1;
    kvb::SpriteRecord boxTiles = tiles;
    boxTiles.name = "sprTilesBox";
    boxTiles.collisionKind = 0;
    kvb::SpriteRecord box;
    box.name = "sprBox";
    box.collisionKind = 0;
    box.pages = {-1};
    kvb::SpriteRecord dot;
    dot.name = "sprDot";
    // The box bounds are inclusive, so right = bottom = 0 describes a single pixel. Placing this
    // dot somewhere asks the same question as testing that one pixel.
    dot.width = dot.height = 1;
    dot.bboxRight = dot.bboxBottom = 0;
    dot.pages = {-1};
    dot.masks = kvb::MaskBits({"#"});
    dot.maskCount = 1;
    b.sprites = {tiles, boxTiles, box, dot};
    kvb::BackgroundRecord set;
    set.name = "tiles";
    set.columns = 3;
    set.tileCount = 3;
    set.tileIds = {0, 1, 2};
    set.tilesetSprite = 0;
    // Copied from the first set, so only the name and the sprite, and with it the kind of
    // collision, differ.
    kvb::BackgroundRecord boxSet = set;
    boxSet.name = "boxTiles";
    boxSet.tilesetSprite = 1;
    b.backgrounds = {set, boxSet};
    kvb::ObjectRecord oBox = Object("Box"), oDot = Object("Dot");
    oBox.sprite = 2;
    oDot.sprite = 3;
    b.objects = {oBox, oDot};
    b.header.lastInstanceId = 100000;
    ASSERT_TRUE(Load(b));
    g_LastInstanceId = 100000;
    CLayerManager::InitPools();
    m_Layer = CLayerManager::AddLayer(Run_Room, 0, "Tiles");
  }
  // Done here and not only in the test that widens the mask, so the default returns even if a test
  // stops early.
  void TearDown() override {
    g_TileMask = 0x7FFFFFFF;
    LayerWorld::TearDown();
  }

  // A w x h map of the word on the tileset at (x, y); its element id.
  int32_t Map(uint32_t word, int32_t tileset = 0, int32_t w = 1, int32_t h = 1, float x = 0, float y = 0) {
    // Every field is filled before the element joins the layer. m_Last keeps the newest map only,
    // for tests that go on to change its mask, frame or flags.
    CLayerTilemapElement* e = g_LayerPools.tilemaps.Take();
    e->m_BackgroundIndex = tileset;
    e->m_Width = w, e->m_Height = h;
    e->m_X = x, e->m_Y = y;
    e->m_pTiles = Tilemap_NewCells(w, h);
    for (int32_t k = 0; k < w * h; ++k) e->m_pTiles[k] = word;
    m_Last = e;
    return CLayerManager::AddNewElement(Run_Room, m_Layer, e, true);
  }
  CInstance* Instance(int32_t object, float x, float y) {
    CInstance* i = Run_Room->CreateInstance(object, x, y);
    // The tests read the box members straight after creation, so they are computed here for the
    // starting position.
    i->ComputeBoundingBox(false);
    return i;
  }

  CLayer* m_Layer = nullptr;
  CLayerTilemapElement* m_Last = nullptr;
};

TEST_F(TilemapCollision, PerPixelAnswersMatchTheOracleForEveryTransform) {
  CInstance* dot = Instance(kDot, 0, 0);
  // The box need not start at the instance's origin. Subtracting this offset from a target
  // position puts the dot's box exactly on the wanted pixel.
  const float dx = dot->m_BBoxLeft - dot->m_X, dy = dot->m_BBoxTop - dot->m_Y;
  for (uint32_t bits : {0u, TILE_MIRROR, TILE_FLIP, TILE_MIRROR | TILE_FLIP, TILE_ROTATE, TILE_ROTATE | TILE_MIRROR,
                        TILE_ROTATE | TILE_FLIP, TILE_ROTATE | TILE_MIRROR | TILE_FLIP}) {
    const uint32_t word = 1 | bits;
    const int32_t id = Map(word);
    int32_t mismatches = 0;
    for (int32_t py = 0; py < 16; ++py)
      for (int32_t px = 0; px < 16; ++px) {
        const bool want = Oracle(word, px, py);
        const float cx = float(px) + 0.5f, cy = float(py) + 0.5f;
        // The comparison binds tighter than +=, so each disagreement adds 1. The three questions
        // cover the same pixel by its centre, by a 1 x 1 rectangle and by the dot instance, and
        // one total per transform replaces up to 768 separate failures.
        mismatches += Tilemap_PointPlace(id, nullptr, cx, cy) != want;
        mismatches += Tilemap_CollisionRect(id, nullptr, true, float(px), float(py), float(px + 1), float(py + 1)) != want;
        mismatches += Tilemap_InstancePlace(dot, id, nullptr, true, float(px) - dx, float(py) - dy) != want;
      }
    EXPECT_EQ(mismatches, 0) << "bits " << std::hex << bits;
    CLayerManager::RemoveElement(Run_Room, id, false, false, false);
  }
}

TEST_F(TilemapCollision, BitsThirtyAndThirtyOneCountTurnsWhenTheMaskKeepsThem) {
  // Turn counts 2 and 3 are the ones that need bit 31, which the default masks remove.
  for (uint32_t turns : {2u, 3u}) {
    const uint32_t word = 1 | (turns << 30);
    const int32_t id = Map(word);
    m_Last->m_TilemapMask = 0xFFFFFFFF;
    g_TileMask = 0xFFFFFFFF;
    int32_t mismatches = 0;
    for (int32_t py = 0; py < 16; ++py)
      for (int32_t px = 0; px < 16; ++px)
        mismatches += Tilemap_PointPlace(id, nullptr, float(px) + 0.5f, float(py) + 0.5f) != Oracle(word, px, py);
    EXPECT_EQ(mismatches, 0) << turns << " turns";
    // Under the default masks bit 31 never reaches the tests.
    g_TileMask = 0x7FFFFFFF;
    // With bit 31 masked off, 2 turns become 0 and 3 become 1, so the oracle is given the word cut
    // down in the same way.
    m_Last->m_TilemapMask = 0x7FFFFFFF;
    mismatches = 0;
    for (int32_t py = 0; py < 16; ++py)
      for (int32_t px = 0; px < 16; ++px)
        mismatches += Tilemap_PointPlace(id, nullptr, float(px) + 0.5f, float(py) + 0.5f) !=
                       Oracle(word & 0x7FFFFFFF, px, py);
    EXPECT_EQ(mismatches, 0) << turns << " turns, default masks";
  }
}

TEST_F(TilemapCollision, PointsOnTheMapsEdges) {
  // Three by two solid tiles of 16 pixels cover 48 x 32. With the layer's shift of 5 the map spans
  // x 15 to 63 and y 20 to 52; the left and top edges belong to it, the right and bottom edges do
  // not.
  const int32_t id = Map(2, 1, 3, 2, 10, 20);
  m_Layer->m_X = 5;  // origin (15, 20)
  struct Case {
    float x, y;
    bool hit;
  } cases[] = {{15, 20, true}, {14.99f, 20, false}, {62.9f, 51.9f, true}, {63, 30, false}, {30, 52, false},
               {std::nanf(""), 30, false}, {-1e30f, 30, false}, {1e30f, 30, false}};
  // NaN and the huge values do not fit an integer, and converting them to one is undefined in C++,
  // so they have to be answered as misses.
  for (const Case& c : cases) EXPECT_EQ(Tilemap_PointPlace(id, nullptr, c.x, c.y), c.hit) << c.x << "," << c.y;
}

TEST_F(TilemapCollision, EmptyWordsTilesPastTheTableAndZeroSizedTilesNeverCollide) {
  // The first two words have index 0, the empty tile, and transform bits do not change that. The
  // table holds tiles 0 to 2, so index 3 is the first one past it and 0x7FFFF is the largest
  // possible.
  const uint32_t words[] = {0, 0x70000000, 3, 0x7FFFF};
  for (uint32_t w : words) EXPECT_FALSE(Tilemap_PointPlace(Map(w, 1), nullptr, 8, 8)) << std::hex << w;
  const int32_t id = Map(2, 1);
  EXPECT_TRUE(Tilemap_PointPlace(id, nullptr, 8, 8));
  CBackground* set = Background_Get(1);
  set->m_FrameCount = -1;  // one frame
  m_Last->m_Frame = 5;
  EXPECT_TRUE(Tilemap_PointPlace(id, nullptr, 8, 8));
  set->m_FrameCount = 0;  // a table of no entries
  EXPECT_FALSE(Tilemap_PointPlace(id, nullptr, 8, 8));
  // The table needs its entry back first; otherwise the checks below would answer false because of
  // the empty table, whatever the tile size.
  set->m_FrameCount = 1;
  CInstance* box = Instance(kBox, 0, 0);
  // One dimension is zeroed at a time and set back to 16 before the next, so each is shown to be
  // enough on its own.
  for (int32_t* size : {&set->m_TileWidth, &set->m_TileHeight}) {
    *size = 0;
    EXPECT_FALSE(Tilemap_PointPlace(id, nullptr, 0, 0));
    EXPECT_FALSE(Tilemap_CollisionRect(id, nullptr, false, -5, -5, 5, 5));
    EXPECT_FALSE(Tilemap_CollisionEllipse(id, nullptr, false, -5, -5, 5, 5));
    EXPECT_FALSE(Tilemap_CollisionLine(id, nullptr, false, -5, -5, 5, 5));
    EXPECT_FALSE(Tilemap_InstancePlace(box, id, nullptr, true, 0, 0));
    *size = 16;
  }
}

TEST_F(TilemapCollision, AMissingTilesetIsTheOnlyErrorAndNamesItsTest) {
  const int32_t id = Map(2, 9);
  CInstance* box = Instance(kBox, 0, 0);
  // The ellipse test raises its error under the rectangle test's name, which is why that text is
  // expected twice.
  const std::pair<std::function<void()>, const char*> cases[] = {
      {[&] { Tilemap_PointPlace(id, nullptr, 1, 1); }, "Tilemap_PointPlace() - could not find tileset for this map"},
      {[&] { Tilemap_CollisionRect(id, nullptr, 0, 0, 0, 4, 4); },
       "Tilemap_CollisionRect() - could not find tileset for this map"},
      {[&] { Tilemap_CollisionEllipse(id, nullptr, 0, 0, 0, 4, 4); },
       "Tilemap_CollisionRect() - could not find tileset for this map"},
      {[&] { Tilemap_CollisionLine(id, nullptr, 0, 0, 0, 4, 4); },
       "Tilemap_CollisionLine() - could not find tileset for this map"},
      {[&] { Tilemap_InstancePlace(box, id, nullptr, 1, 0, 0); },
       "Tilemap_InstancePlace() - could not find tileset for this map"},
  };
  for (const auto& [call, text] : cases) EXPECT_NE(RaisedBy(call).find(text), std::string::npos) << text;
  // Everything else that is missing answers 0 quietly.
  CLayerSpriteElement* sprite = Sprite(m_Layer);
  const int32_t noSprite = Map(2, 0);
  Background_Get(0)->m_TilesetSprite = 77;
  // The three handles are an id given to nothing, an element that is not a tilemap, and a map
  // whose tileset names sprite 77 when only four are loaded. An empty text from RaisedBy means
  // that no error was raised.
  for (int64_t handle : {int64_t(999), int64_t(sprite->m_ID), int64_t(noSprite)})
    EXPECT_EQ(RaisedBy([&] { EXPECT_FALSE(Tilemap_PointPlace(handle, nullptr, 1, 1)); }), "");
  const int32_t removed = Map(2, 1);
  CLayerElementBase* e = m_Last;
  e->m_Kind |= LAYER_ELEMENT_PENDING_REMOVAL;
  EXPECT_FALSE(Tilemap_PointPlace(removed, nullptr, 1, 1));
  e->m_Kind &= ~LAYER_ELEMENT_PENDING_REMOVAL;
}

TEST_F(TilemapCollision, APreciseRectangleOverClearPixelsHitsOnlyABoxTile) {
  const int32_t perPixel = Map(1, 0, 2, 1), boxes = Map(1, 1, 2, 1);
  // Columns 5-14 of rows 9-14 miss the block, pixel (10, 2) and pixel (15, 15), so only the box
  // tileset can hit here.
  EXPECT_FALSE(Tilemap_CollisionRect(perPixel, nullptr, true, 5, 9, 14, 14));
  EXPECT_TRUE(Tilemap_CollisionRect(boxes, nullptr, true, 5, 9, 14, 14));
  EXPECT_TRUE(Tilemap_CollisionRect(perPixel, nullptr, false, 14, 14, 5, 9)) << "not precise, either corner order";
  EXPECT_TRUE(Tilemap_CollisionRect(perPixel, nullptr, true, 20, 9, 14, 15.5f)) << "pixel (15, 15)";
  // Two tiles end at x = 32, so a rectangle starting at 40 meets no cell.
  EXPECT_FALSE(Tilemap_CollisionRect(perPixel, nullptr, true, 40, 0, 50, 16)) << "past the map";
}

TEST_F(TilemapCollision, EllipsesAndLines) {
  const int32_t boxes = Map(2, 1, 2, 2), pixels = Map(1, 0);
  EXPECT_FALSE(Tilemap_CollisionEllipse(boxes, nullptr, false, 32, 32, 40, 40)) << "only touching the map";
  EXPECT_TRUE(Tilemap_CollisionEllipse(boxes, nullptr, false, 20, 20, 40, 40));
  // Box tiles count only where a pixel centre of the cell lies inside the ellipse.
  EXPECT_TRUE(Tilemap_CollisionRect(boxes, nullptr, false, -40, -40, 1, 1));
  // The rectangle's corner reaches (1, 1), but the ellipse is centred on (-19.5, -19.5) with
  // radius 20.5. The nearest pixel centre, (0.5, 0.5), is about 28.3 away.
  EXPECT_FALSE(Tilemap_CollisionEllipse(boxes, nullptr, false, -40, -40, 1, 1));
  // Tile 1's pixels: (15, 15) is in the first ellipse; none is in the second.
  EXPECT_TRUE(Tilemap_CollisionEllipse(pixels, nullptr, true, 12, 12, 20, 20));
  // This ellipse ends at x = 14, short of the centre of pixel (15, 15) at 15.5, and begins at y =
  // 10, below the block and the pixel in row 2.
  EXPECT_FALSE(Tilemap_CollisionEllipse(pixels, nullptr, true, 6, 10, 14, 16));
  EXPECT_TRUE(Tilemap_CollisionEllipse(pixels, nullptr, true, -2, -2, 4, 6));
  EXPECT_TRUE(Tilemap_CollisionLine(boxes, nullptr, false, -10, 5, 5, 5));
  EXPECT_FALSE(Tilemap_CollisionLine(boxes, nullptr, false, -10, -5, 50, -5));
  EXPECT_TRUE(Tilemap_CollisionLine(pixels, nullptr, true, 20, 2, 2, 2)) << "ends in either order";
  // Row 10 of the pattern has no set pixel, so a precise line along it misses although it crosses
  // the tile.
  EXPECT_FALSE(Tilemap_CollisionLine(pixels, nullptr, true, 5, 10, 14, 10));
  // Both ends share x = 10.5, so the segment has no finite slope; it must still find pixel (10,
  // 2).
  EXPECT_TRUE(Tilemap_CollisionLine(pixels, nullptr, true, 10.5f, 0, 10.5f, 16)) << "a vertical segment";
}

TEST_F(TilemapCollision, InstanceBoxesRoundTheirOverlapAndTheInstanceIsPutBack) {
  // The map's left edge is at x = 100, and the box approaches it from the left.
  const int32_t id = Map(2, 1, 1, 1, 100, 0);
  CInstance* box = Instance(kBox, 0, 0);
  const float width = box->m_BBoxRight - box->m_BBoxLeft, left = box->m_BBoxLeft - box->m_X;
  ASSERT_EQ(width, 16.0f);
  const float before[4] = {box->m_BBoxLeft, box->m_BBoxTop, box->m_BBoxRight, box->m_BBoxBottom};
  struct Case {
    float overlap;
    bool hit;
  } cases[] = {{0.4f, false}, {0.6f, true}, {16, true}, {0, false}};
  for (const Case& c : cases) {
    // Solves for the position whose right edge, x + left + width, is 100 + overlap. An edge at
    // 100.4 rounds to 100 and misses; one at 100.6 rounds to 101 and hits.
    const float x = 100 + c.overlap - width - left;
    EXPECT_EQ(Tilemap_InstancePlace(box, id, nullptr, true, x, 0), c.hit) << c.overlap;
    // The test position is only a question: after a hit or a miss, the instance must have its old
    // position and exactly its old box.
    EXPECT_EQ(box->m_X, 0.0f);
    EXPECT_EQ(box->m_Y, 0.0f);
    const float after[4] = {box->m_BBoxLeft, box->m_BBoxTop, box->m_BBoxRight, box->m_BBoxBottom};
    EXPECT_EQ(std::vector<float>(after, after + 4), std::vector<float>(before, before + 4));
  }
}

TEST_F(TilemapCollision, AHitAddsTheTilemapOnceToTheList) {
  const int32_t id = Map(2, 1, 4, 4);
  DsList list;
  // The rectangle covers parts of all 16 cells, yet the list gets one entry for the map, not one
  // per cell. The miss that follows must add nothing.
  EXPECT_TRUE(Tilemap_CollisionRect(id, &list, false, 0, 0, 60, 60));
  EXPECT_FALSE(Tilemap_PointPlace(id, &list, -1, -1));
  ASSERT_EQ(list.GetCount(), 1);
  const RValue* v = list.GetItem(0);
  ASSERT_EQ(RValue_Kind(v), VALUE_REF);
  // A reference holds its type in the upper 32 bits and the element id in the lower 32. The id
  // goes through uint32_t so that a sign could not spill into the type half.
  EXPECT_EQ(uint64_t(v->v64), (uint64_t(REFID_TILEMAP) << 32) | uint32_t(id));
}

}  // namespace
