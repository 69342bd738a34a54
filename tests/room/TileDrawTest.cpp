// Tile and tilemap drawing read back from the vertex batch: where each tile's texture corners
// land under mirror, flip and rotate, culling in whole cells, reservation in blocks, the three
// kinds of tileset texture, and tilesets whose tables or tile sizes give nothing to draw.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <cstring>
#include <vector>

#include "graphics/Batch.h"
#include "graphics/GPUTexture.h"
#include "graphics/GraphicsFixture.h"
#include "graphics/Matrices.h"
#include "kvb/GameBuilder.h"
#include "room/Background.h"
#include "room/Layer.h"
#include "room/LayerPools.h"
#include "room/Room_DrawElements.h"
#include "room/TileDraw.h"
#include "room/Tilemap.h"
#include "support/TextureDouble.h"

namespace {

// A 64 x 32 page holding a 4 x 2 grid of 16 x 16 tiles; tileset 0 shows tile t as tile t (one
// frame), tileset 1 has four frames per tile (frame f of tile t shows tile (t + f) mod 8).
class TileDraw : public RecordedGL {
 protected:
  void SetUp() override {
    RecordedGL::SetUp();
    m_Page = m_Textures.Add(64, 32, std::vector<uint32_t>(64 * 32, 0xFFFFFFFFu));
    TexturePage& page = m_Textures.textures[size_t(m_Page)].page;
    page.texture = &m_Gpu;
    page.texelWidth = 1.0f / 64.0f, page.texelHeight = 1.0f / 32.0f;
    kvb::GameBuilder b;
    b.texturePages.push_back({});
    kvb::TexturePage& e = b.texturePages[0];
    e.width = e.cropWidth = e.fullWidth = 64;
    e.height = e.cropHeight = e.fullHeight = 32;
    kvb::BackgroundRecord one;
    one.name = "one";
    one.texturePage = 0;
    one.columns = 4;
    one.tileCount = 8;
    for (uint32_t t = 0; t < 8; ++t) one.tileIds.push_back(t);
    kvb::BackgroundRecord four = one;
    four.name = "four";
    four.frameCount = 4;
    four.tileIds.clear();
    for (uint32_t t = 0; t < 8; ++t)
      for (uint32_t f = 0; f < 4; ++f) four.tileIds.push_back((t + f) % 8);
    b.backgrounds = {one, four};
    m_File = b.Build();
    const kvb::ChunkPlace* c = b.LastLayout().Find("BGND");
    ASSERT_TRUE(Background_Load(m_File.data() + c->payload, c->length, m_File.data(), m_File.size()));
    for (int32_t k = 0; k < 2; ++k) Background_Get(k)->m_pTPE->texture = int16_t(m_Page);
    g_SpriteCullingOff = 0;
    Drawn();
  }
  void TearDown() override {
    for (CLayerTilemapElement& m : m_Maps) KV_FREE(m.m_pTiles);
    Background_ResetTable();
    GR_Batch_Reset();
    g_SpriteCullingOff = 0;
    RecordedGL::TearDown();
  }

  CLayerTilemapElement& Map(int32_t w, int32_t h, uint32_t word, int32_t tileset = 0) {
    m_Maps.emplace_back();
    CLayerTilemapElement& m = m_Maps.back();
    m.m_BackgroundIndex = tileset;
    m.m_Width = w, m.m_Height = h;
    m.m_pTiles = Tilemap_NewCells(w, h);
    std::fill(m.m_pTiles, m.m_pTiles + int64_t(w) * h, word);
    return m;
  }
  // The vertices batched since the last flush.
  // Vertices drawn since the last call, the batch flushed.
  static uint32_t Drawn() {
    GR_Batch_Flush();
    const uint32_t n = g_Batch.frameVertices;
    g_Batch.frameVertices = 0;
    return n;
  }
  static std::vector<VertexPosColourUV> Batched() {
    const auto* v = reinterpret_cast<const VertexPosColourUV*>(g_Batch.memory);
    return {v, v + g_Batch.count};
  }

  TextureDouble m_Textures;
  GPUTexture m_Gpu;
  int32_t m_Page = -1;
  std::vector<uint8_t> m_File;
  std::deque<CLayerTilemapElement> m_Maps;
};

struct UV {
  float u, v;
  bool operator==(const UV& o) const { return u == o.u && v == o.v; }
};

TEST_F(TileDraw, MirrorFlipAndRotateMoveTheTextureCorners) {
  // Tile 5: column 1, row 1 of the page.
  const UV TL{0.25f, 0.5f}, TR{0.5f, 0.5f}, BL{0.25f, 1.0f}, BR{0.5f, 1.0f};
  struct Case {
    uint32_t bits;
    UV tl, tr, bl, br;  // what the tile's top-left, top-right, bottom-left and bottom-right show
  };
  const Case cases[] = {
      {0, TL, TR, BL, BR},
      {TILE_MIRROR, TR, TL, BR, BL},
      {TILE_FLIP, BL, BR, TL, TR},
      {TILE_ROTATE, BL, TL, BR, TR},                 // a quarter turn clockwise
      {TILE_MIRROR | TILE_ROTATE, BR, TR, BL, TL},   // mirrored, then turned
      {TILE_MIRROR | TILE_FLIP, BR, BL, TR, TL},
      {0x80000000u, TL, TR, BL, BR},                 // bit 31 is masked away
  };
  for (const Case& c : cases) {
    GR_Batch_Flush();
    CLayerTilemapElement& m = Map(1, 1, 5 | c.bits);
    m.m_X = 100;  // a map drawn without a layer draws at the given position
    EXPECT_EQ(Tilemap_Draw(ViewBounds{0, 0, 640, 480}, nullptr, &m, 32, 48, 7), 6);
    const std::vector<VertexPosColourUV> v = Batched();
    ASSERT_EQ(v.size(), 6u);
    // Triangles top-left, top-right, bottom-left, bottom-left, top-right, bottom-right.
    const UV got[6] = {{v[0].u, v[0].v}, {v[1].u, v[1].v}, {v[2].u, v[2].v},
                       {v[3].u, v[3].v}, {v[4].u, v[4].v}, {v[5].u, v[5].v}};
    const UV want[6] = {c.tl, c.tr, c.bl, c.bl, c.tr, c.br};
    for (int k = 0; k < 6; ++k) EXPECT_TRUE(got[k] == want[k]) << std::hex << c.bits << " vertex " << k;
    EXPECT_EQ(v[0].x, 32.0f);
    EXPECT_EQ(v[0].y, 48.0f);
    EXPECT_EQ(v[5].x, 48.0f);
    EXPECT_EQ(v[5].y, 64.0f);
    EXPECT_EQ(v[0].z, 7.0f);
    EXPECT_EQ(v[0].colour, 0xFFFFFFFFu);
  }
}

TEST_F(TileDraw, OnlyCellsInViewAreWrittenAndEmptyCellsNever) {
  CLayer layer;
  layer.m_X = 8;
  CLayerTilemapElement& m = Map(10, 4, 1);
  m.m_pTiles[9] = 0;           // the empty tile
  m.m_pTiles[19] = 0x70000000;  // empty with transform bits
  // The view shows only the last column (x 152 .. 168 with the layer offset).
  EXPECT_EQ(Tilemap_Draw(ViewBounds{160, 0, 165, 480}, &layer, &m, 0, 0, 0), 12);
  for (const VertexPosColourUV& v : Batched()) EXPECT_GE(v.x, 152.0f);
  GR_Batch_Flush();
  g_SpriteCullingOff = 1;
  EXPECT_EQ(Tilemap_Draw(ViewBounds{160, 0, 165, 480}, &layer, &m, 0, 0, 0), 38 * 6);
  GR_Batch_Flush();
  g_SpriteCullingOff = 0;
  EXPECT_EQ(Tilemap_Draw(ViewBounds{-500, -500, -400, -400}, &layer, &m, 0, 0, 0), 0);
  EXPECT_EQ(Tilemap_Draw(ViewBounds{1e30f, 0, 3e38f, 480}, &layer, &m, 0, 0, 0), 0);
}

TEST_F(TileDraw, LargeMapsAreReservedInBlocksAndUnusedRoomIsGivenBack) {
  g_SpriteCullingOff = 1;
  CLayerTilemapElement& full = Map(100, 100, 2);
  EXPECT_EQ(Tilemap_Draw(ViewBounds{0, 0, 1, 1}, nullptr, &full, 0, 0, 0), 60000);
  EXPECT_EQ(Drawn(), 60000u);
  EXPECT_LE(g_Batch.largestCount, GR_Batch_MaxVertices());
  CLayerTilemapElement& half = Map(100, 100, 3);
  for (int32_t k = 0; k < 10000; k += 2) half.m_pTiles[k] = 0;
  EXPECT_EQ(Tilemap_Draw(ViewBounds{0, 0, 1, 1}, nullptr, &half, 0, 0, 0), 30000);
  EXPECT_EQ(Drawn(), 30000u) << "no reserved vertex is left over";
}

TEST_F(TileDraw, AnimatedTilesTakeTheirFrameAndOddTablesDrawNothingOrFrameZero) {
  CLayerTilemapElement& m = Map(1, 1, 1, 1);
  m.m_Frame = 2.7f;  // frame 2 of tile 1 shows tile 3: column 3, row 0
  ASSERT_EQ(Tilemap_Draw(ViewBounds{0, 0, 640, 480}, nullptr, &m, 0, 0, 0), 6);
  EXPECT_EQ(Batched()[0].u, 0.75f);
  Drawn();
  CBackground* four = Background_Get(1);
  four->m_FrameCount = -1;  // one frame: entry = tile
  EXPECT_EQ(Tilemap_Draw(ViewBounds{0, 0, 640, 480}, nullptr, &m, 0, 0, 0), 6);
  Tile_Draw(four, 6, 3, 0, 0, 0);
  EXPECT_EQ(Drawn(), 12u);
  four->m_FrameCount = 0;  // not animated: no table entries at all, and no division by 0
  EXPECT_EQ(Tilemap_Draw(ViewBounds{0, 0, 640, 480}, nullptr, &m, 0, 0, 0), 0);
  Tile_Draw(four, 1, 5, 0, 0, 0);
  EXPECT_EQ(Drawn(), 0u);
  four->m_FrameCount = 4;
  // A word whose tile lies past the table draws nothing.
  CLayerTilemapElement& past = Map(2, 1, 8);
  past.m_pTiles[1] = 0x7FFFF;
  EXPECT_EQ(Tilemap_Draw(ViewBounds{0, 0, 640, 480}, nullptr, &past, 0, 0, 0), 0);
  Tile_Draw(Background_Get(0), 9, 0, 0, 0, 0);
  EXPECT_EQ(Drawn(), 0u);
}

TEST_F(TileDraw, ATilesetOfZeroSizedTilesDrawsNothing) {
  CLayerTilemapElement& m = Map(4, 4, 1);
  for (int32_t* size : {&Background_Get(0)->m_TileWidth, &Background_Get(0)->m_TileHeight}) {
    *size = 0;
    EXPECT_EQ(Tilemap_Draw(ViewBounds{0, 0, 640, 480}, nullptr, &m, 0, 0, 0), 0);
    Tile_Draw(Background_Get(0), 1, 0, 0, 0, 0);
    EXPECT_EQ(Drawn(), 0u);
    *size = 16;
  }
}

TEST_F(TileDraw, TexCoordsOfAnOwnTextureAnEntryAndACroppedEntry) {
  CBackground* b = Background_Get(0);
  TileTexCoords tc;
  // An uncropped entry placed at (8, 4) on its page: the place is part of the border.
  b->m_pTPE->x = 8, b->m_pTPE->y = 4;
  b->m_TileBorderX = 1;
  ASSERT_TRUE(Tileset_GetTexCoords(b, &tc));
  EXPECT_TRUE(tc.simple);
  EXPECT_EQ(tc.texture, &m_Gpu);
  EXPECT_FLOAT_EQ(tc.borderX, 9.0f / 64);
  EXPECT_FLOAT_EQ(tc.borderY, 4.0f / 32);
  EXPECT_FLOAT_EQ(tc.strideX, 18.0f / 64);
  EXPECT_FLOAT_EQ(tc.tileH, 16.0f / 32);
  EXPECT_EQ(tc.scaleX, 1.0f);
  // Cropped: only the scales, and the tiles go through the part drawer.
  b->m_pTPE->x = b->m_pTPE->y = 0;
  b->m_pTPE->cropWidth = 32;
  b->m_pTPE->width = 64;
  ASSERT_TRUE(Tileset_GetTexCoords(b, &tc));
  EXPECT_FALSE(tc.simple);
  EXPECT_EQ(tc.scaleX, 2.0f);
  b->m_pTPE->cropWidth = 64;
  // No entry: the own texture, in its own units; none without one.
  TexturePageEntry* entry = b->m_pTPE;
  b->m_pTPE = nullptr;
  EXPECT_FALSE(Tileset_GetTexCoords(b, &tc));
  b->m_Texture = m_Page;
  ASSERT_TRUE(Tileset_GetTexCoords(b, &tc));
  EXPECT_TRUE(tc.simple);
  EXPECT_FLOAT_EQ(tc.borderX, 1.0f / 64);
  b->m_Texture = -1;
  b->m_pTPE = entry;
}

TEST_F(TileDraw, CroppedTilesetsDrawEachTransformOverItsOwnCell) {
  CBackground* b = Background_Get(0);
  b->m_pTPE->original_height = 40;  // cropped: the part drawer places the tile
  for (uint32_t bits : {0u, TILE_MIRROR, TILE_FLIP, TILE_ROTATE, TILE_MIRROR | TILE_ROTATE}) {
    GR_Batch_Flush();
    CLayerTilemapElement& m = Map(1, 1, 1 | bits);
    Tilemap_Draw(ViewBounds{0, 0, 640, 480}, nullptr, &m, 32, 16, 0);
    const std::vector<VertexPosColourUV> v = Batched();
    ASSERT_EQ(v.size(), 6u) << bits;
    float minX = 1e9f, maxX = -1e9f, minY = 1e9f, maxY = -1e9f;
    for (const VertexPosColourUV& p : v)
      minX = std::min(minX, p.x), maxX = std::max(maxX, p.x), minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
    EXPECT_NEAR(minX, 32, 1e-3) << std::hex << bits;
    EXPECT_NEAR(maxX, 48, 1e-3) << std::hex << bits;
    EXPECT_NEAR(minY, 16, 1e-3) << std::hex << bits;
    EXPECT_NEAR(maxY, 32, 1e-3) << std::hex << bits;
  }
}

}  // namespace
