// Nine-slice frames: the stretched grid of 54 vertices, mirroring and winding, the tiled cache
// and its chunks, borders that leave the centre no source pixels, and the script properties.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "SpriteFixture.h"
#include "assets/NineSlice.h"
#include "foundation/values/ArrayRef.h"
#include "foundation/values/GC.h"
#include "foundation/values/ObjectContainer.h"
#include "graphics/Batch.h"
#include "graphics/RenderState.h"
#include "support/LogCapture.h"
#include "support/TextureDouble.h"

namespace {

class NineSliceTest : public testing::Test {
 protected:
  void SetUp() override {
    Sprite_Init();
    GR_Batch_Reset();
    Make(48, 48, 16);
  }
  void TearDown() override {
    GR_Batch_Reset();
    Sprite_Init();
    // The batch as a fresh run has it: no grown memory, no applied states.
    KV_FREE(g_Batch.memory);
    g_Batch = VertexBatch();
    g_RenderStateManager = RenderStateManager();
  }
  // A one-frame size x size sprite on its own page with all four borders set.
  void Make(int32_t w, int32_t h, int32_t border) {
    Sprite_Init();
    const int32_t page = m_Textures.Add(w, h, {});
    m_Textures.textures[size_t(page)].page.texelWidth = 1.0f / float(w);
    m_Textures.textures[size_t(page)].page.texelHeight = 1.0f / float(h);
    m_Sprite = Sprite_Get(Sprite_New("ns"));
    m_Sprite->width = w, m_Sprite->height = h;
    m_Sprite->num_subimages = m_Sprite->tpe_count = 1;
    m_Sprite->tpes = static_cast<TexturePageEntry**>(KV_ALLOC(sizeof(TexturePageEntry*)));
    m_Sprite->tpes[0] = static_cast<TexturePageEntry*>(KV_ALLOC(sizeof(TexturePageEntry)));
    *m_Sprite->tpes[0] = {.width = uint16_t(w), .height = uint16_t(h), .cropWidth = uint16_t(w),
                          .cropHeight = uint16_t(h), .original_width = uint16_t(w),
                          .original_height = uint16_t(h), .texture = int16_t(page)};
    m_Sprite->tpes_owned = true;
    m_Sprite->SetNineSlice(NineSlice_Create());
    NineSlice& n = *m_Sprite->nineslice;
    n.left = n.top = n.right = n.bottom = border;
    n.enabled = true;
  }
  const VertexPosColourUV* V() const { return reinterpret_cast<const VertexPosColourUV*>(g_Batch.memory); }
  std::set<float> Xs() const {
    std::set<float> xs;
    for (int32_t i = 0; i < g_Batch.count; ++i) xs.insert(V()[i].x);
    return xs;
  }
  bool AllFinite() const {
    for (int32_t i = 0; i < g_Batch.count; ++i)
      if (!std::isfinite(V()[i].x) || !std::isfinite(V()[i].y) || !std::isfinite(V()[i].u) || !std::isfinite(V()[i].v))
        return false;
    return true;
  }
  // Signed area of triangle t: the winding.
  float Winding(int t) const {
    const VertexPosColourUV *a = &V()[3 * t], *b = a + 1, *c = a + 2;
    return (b->x - a->x) * (c->y - a->y) - (b->y - a->y) * (c->x - a->x);
  }

  TextureDouble m_Textures;
  CSprite* m_Sprite = nullptr;
};

TEST(NineSliceClass, EachRunMakesItsOwnPrototypeInItsOwnRoots) {
  // The prototype is made with the first nine-slice of a run and kept in that run's roots; the
  // end of the run frees it with them, and the next run's nine-slices must not point at it.
  for (int run = 0; run < 2; ++run) {
    GC_CreateGlobalObject(8);
    NineSlice* n = NineSlice_Create();
    ASSERT_NE(n->m_pPrototype, nullptr);
    EXPECT_NE(g_pRootObjectContainer->m_Objects.Find(n->m_pPrototype), nullptr) << run;
    RValue left = {{.v64 = 0}, 0, VALUE_UNDEFINED};
    n->left = 7;
    NineSlice_GetProperty("left", n, &left, ARRAY_INDEX_NONE);
    EXPECT_EQ(left.val, 7);
    GC_ReleaseGlobals();
    GC_CollectAll();
    GC_Shutdown();
  }
}

TEST_F(NineSliceTest, StretchedCornersKeepTheirSizeAndTheCentreScales) {
  m_Sprite->Draw(0x00FF00, 0, 10, 20, 2, 1, 0, 0.5f);  // 96 x 48
  ASSERT_EQ(g_Batch.count, 54);
  EXPECT_EQ(Xs(), (std::set<float>{10, 26, 90, 106}));  // centre 16 -> 64: scaled by 4
  EXPECT_EQ(V()[0].colour, 0x7F00FF00u);
  std::set<float> us;
  for (int i = 0; i < 54; ++i) us.insert(V()[i].u);
  EXPECT_EQ(us.size(), 4u);
  EXPECT_FLOAT_EQ(*us.rbegin(), 1.0f);
  EXPECT_FLOAT_EQ(*std::next(us.begin()), 16.0f / 48);
}

TEST_F(NineSliceTest, NarrowerThanTheBordersSqueezesTheRightColumn) {
  m_Sprite->DrawStretched(0xFFFFFF, 0, 0, 0, 24, 48, 1);
  ASSERT_EQ(g_Batch.count, 54);
  EXPECT_EQ(Xs(), (std::set<float>{0, 16, 24}));  // left 16, centre 0, right 8
}

TEST_F(NineSliceTest, NegativeWidthMirrorsAndKeepsTheWinding) {
  m_Sprite->xoffset = 0;
  m_Sprite->Draw(0xFFFFFF, 0, 100, 0, 2, 1, 0, 1);
  const float plain = Winding(0);
  GR_Batch_Reset();
  m_Sprite->Draw(0xFFFFFF, 0, 100, 0, -2, 1, 0, 1);
  ASSERT_EQ(g_Batch.count, 54);
  EXPECT_EQ(Xs(), (std::set<float>{4, 20, 84, 100}));
  for (int t = 0; t < 18; ++t) EXPECT_EQ(Winding(t) > 0, plain > 0) << t;
}

// Borders that fill the frame leave the centre no source pixels: it adds no width, and nothing
// divides by zero, stretched or tiled.
TEST_F(NineSliceTest, CellsWithoutSourcePixelsAddNothing) {
  Make(48, 48, 24);
  m_Sprite->DrawStretched(0xFFFFFF, 0, 0, 0, 96, 96, 1);
  EXPECT_EQ(g_Batch.count, 54);
  EXPECT_TRUE(AllFinite());
  GR_Batch_Reset();
  NineSlice& n = *m_Sprite->nineslice;
  std::fill(std::begin(n.tilemode), std::end(n.tilemode), int32_t(NineSlice::kRepeat));
  n.left = 0;  // the left edge has no source columns either
  n.changed = true;
  m_Sprite->DrawStretched(0xFFFFFF, 0, 0, 0, 96, 96, 1);
  EXPECT_TRUE(AllFinite());
  EXPECT_GT(g_Batch.count, 0);
}

TEST_F(NineSliceTest, TiledCacheIsBuiltOnceAndRebuiltOnChange) {
  NineSlice& n = *m_Sprite->nineslice;
  n.tilemode[NineSlice::kCentre] = NineSlice::kRepeat;
  m_Sprite->DrawStretched(0xFFFFFF, 0, 0, 0, 96, 48, 1);
  // Eight cells of one quad each, and a centre of 64 / 16 = 4 tiles.
  EXPECT_EQ(n.cacheCount, (8 + 4) * 6);
  EXPECT_EQ(g_Batch.count, n.cacheCount);
  EXPECT_FALSE(n.changed);
  float* cache = n.cachePositions;
  const float firstX = V()[0].x;
  GR_Batch_Reset();
  m_Sprite->DrawStretched(0xFFFFFF, 0, 30, 0, 96, 48, 1);
  EXPECT_EQ(n.cachePositions, cache);
  EXPECT_FLOAT_EQ(V()[0].x - firstX, 30);  // replayed, moved
  const RValue eight{{.val = 8}, 0, VALUE_REAL};
  NineSlice_SetProperty("left", &n, &eight, ARRAY_INDEX_NONE);
  EXPECT_TRUE(n.changed);
  m_Sprite->DrawStretched(0xFFFFFF, 0, 0, 0, 96, 48, 1);
  EXPECT_EQ(n.cacheCount, (8 + 3) * 6);  // a centre of 72 from a 24-pixel source: 3 tiles
}

TEST_F(NineSliceTest, ModeOutsideTheRangeDrawsOneTile) {
  NineSlice& n = *m_Sprite->nineslice;
  n.tilemode[NineSlice::kCentre] = 7;
  m_Sprite->DrawStretched(0xFFFFFF, 0, 0, 0, 96, 96, 1);
  EXPECT_EQ(n.cacheCount, 9 * 6);
  n.tilemode[NineSlice::kCentre] = NineSlice::kHide;
  n.changed = true;
  m_Sprite->DrawStretched(0xFFFFFF, 0, 0, 0, 96, 96, 1);
  EXPECT_EQ(n.cacheCount, 8 * 6);
}

TEST_F(NineSliceTest, LargeTiledDrawsGoInChunksOfWholeTriangles) {
  Make(4, 4, 1);
  NineSlice& n = *m_Sprite->nineslice;
  n.tilemode[NineSlice::kCentre] = NineSlice::kMirror;
  m_Sprite->DrawStretched(0xFFFFFF, 0, 0, 0, 402, 402, 1);  // 200 x 200 centre tiles of 2 x 2
  const int32_t total = n.cacheCount;
  EXPECT_EQ(total, (8 + 200 * 200) * 6);
  const int32_t chunk = GR_Batch_MaxVertices() / 3 * 3;
  EXPECT_EQ(g_Batch.count, total % chunk == 0 ? chunk : total % chunk);
  EXPECT_LE(g_Batch.largestCount, chunk);
}

TEST_F(NineSliceTest, Properties) {
  NineSlice& n = *m_Sprite->nineslice;
  RValue out{{.v64 = 0}, 0, VALUE_UNDEFINED};
  EXPECT_THAT(RuntimeErrorOf([&] { NineSlice_GetProperty("left", &n, &out, 0); }),
              testing::HasSubstr("trying to index a property which is not an array"));
  EXPECT_THAT(RuntimeErrorOf([&] { NineSlice_GetProperty("tilemode", &n, &out, 5); }),
              testing::HasSubstr("trying to access index 5 from an array with 5 elements"));
  // A whole-array write checks each mode; a single-index write stores any value.
  RValue array{{.v64 = 0}, 0, VALUE_UNDEFINED};
  NineSlice_GetProperty("tilemode", &n, &array, ARRAY_INDEX_NONE);
  ASSERT_EQ(RValue_Kind(&array), VALUE_ARRAY);
  ArrayRef_Item(array.pArray, 4)->val = 7;
  ArrayRef_Item(array.pArray, 1)->val = 2;
  {
    LogCapture log;
    NineSlice_SetProperty("tilemode", &n, &array, ARRAY_INDEX_NONE);
    EXPECT_TRUE(log.Contains("Invalid mode (7) passed to tilemode property in nineslice, defaulting to stretch mode"));
  }
  EXPECT_EQ(n.tilemode[4], 0);
  EXPECT_EQ(n.tilemode[1], 2);
  const RValue seven{{.val = 7}, 0, VALUE_REAL};
  NineSlice_SetProperty("tilemode", &n, &seven, 4);
  EXPECT_EQ(n.tilemode[4], 7);
  ScriptArray_Resize(array.pArray, 3);
  EXPECT_THAT(RuntimeErrorOf([&] { NineSlice_SetProperty("tilemode", &n, &array, ARRAY_INDEX_NONE); }),
              testing::HasSubstr("Array passed to tilemode property is too small - should have 5 elements"));
  RValue_Free(&array);
  n.changed = false;
  NineSlice_SetProperty("enabled", &n, &seven, ARRAY_INDEX_NONE);
  EXPECT_FALSE(n.changed);  // switching drawing on keeps the cache
  NineSlice_GetProperty("enabled", &n, &out, ARRAY_INDEX_NONE);
  EXPECT_EQ(out.val, 1);
  EXPECT_EQ(n.m_Kind, 20);
  EXPECT_STREQ(n.m_pClassName, "NineSlice");
}

}  // namespace
