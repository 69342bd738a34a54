// The tessellation cache of vector shapes, run without a GPU: entries shared across nearby fringe
// scales, the three-frame protection, the per-frame prune budget and its debt, and limit changes.
#include <gtest/gtest.h>

#include "assets/VectorCache.h"
#include "support/LogCapture.h"

namespace {

bool FakeFreeze(FrozenVertexBuffer* b, int32_t format, int32_t count, const void*, int32_t) {
  b->format = format;
  b->count = count;
  b->stride = 1;  // marks it frozen
  return true;
}
bool FakeIsFrozen(const FrozenVertexBuffer* b) { return b->stride == 1; }
void FakeFree(FrozenVertexBuffer* b) { b->stride = 0; }

// One solid triangle with a fringe edge: 3 vertices plain, 9 with the fringe.
struct TriangleShape {
  float vertices[6] = {0, 0, 100, 0, 0, 100};
  int16_t triangles[3] = {0, 1, 2};
  int16_t edges[2] = {0, 1};
  float offsets[6] = {-1, -1, 1, -1, -1, 1};
  VectorFillStyle solid;
  VectorFillStyle* styles[1] = {&solid};
  VectorMesh mesh;
  VectorSubshape sub;
  VectorShape shape;
  TriangleShape() {
    solid.type = VECTOR_FILL_SOLID;
    solid.colour = 0xFF102030;
    mesh.fillStyle = 0;
    mesh.vertexCount = 3, mesh.vertices = vertices;
    mesh.triangleCount = 1, mesh.triangles = triangles;
    mesh.fringeEdgeCount = 1, mesh.fringeEdges = edges;
    mesh.fringeOffsetCount = 3, mesh.fringeOffsets = offsets;
    sub.fillStyleCount = 1, sub.fillStyles = styles;
    sub.meshCount = 1, sub.meshes = &mesh;
    shape.subshapeCount = 1, shape.subshapes = &sub;
    VectorShape_CountVertices(&shape);
  }
  ~TriangleShape() { VectorShape_FreeCacheMap(&shape); }
};

class VectorCacheTest : public testing::Test {
 protected:
  void SetUp() override {
    g_VectorCacheFreeze = FakeFreeze;
    g_VectorCacheIsFrozen = FakeIsFrozen;
    g_VectorCacheFreeBuffer = FakeFree;
    VectorCache_Reset();
    g_FrameTickCount = 0;
  }
  void TearDown() override {
    VectorCache_Reset();
    m_Shapes.clear();
  }
  // Frames pass with the frame upkeep.
  static void Frames(int64_t n) {
    for (int64_t i = 0; i < n; ++i) {
      ++g_FrameTickCount;
      VectorCache_FrameUpdate();
    }
  }
  VectorShape* NewShape() {
    m_Shapes.push_back(std::make_unique<TriangleShape>());
    return &m_Shapes.back()->shape;
  }
  std::vector<std::unique_ptr<TriangleShape>> m_Shapes;
};

constexpr int64_t kPlain = 3 * 16 + kVectorCacheEntryOverhead;   // 120 bytes
constexpr int64_t kFringe = 9 * 16 + kVectorCacheEntryOverhead;  // 216 bytes

TEST_F(VectorCacheTest, NearbyFringeScalesShareAnEntry) {
  VectorShape* s = NewShape();
  VectorCacheKey key;
  VectorCacheEntry* a = VectorCache_Acquire(s, key, 1.0f);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->vertexCount, 9);
  EXPECT_EQ(VectorCache_Acquire(s, key, 1.2f), a);
  EXPECT_EQ(VectorCache_GetStats().entries, 1);
  EXPECT_NE(VectorCache_Acquire(s, key, 1.3f), a);
  EXPECT_EQ(VectorCache_GetStats().entries, 2);
  EXPECT_EQ(VectorCache_GetStats().used, 2 * kFringe);
  // Another colour transform is another variant.
  VectorCacheKey black;
  black.multiply[0] = black.multiply[1] = black.multiply[2] = 1;
  VectorCacheEntry* b = VectorCache_Acquire(s, black, 0);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->vertexCount, 3);
  EXPECT_EQ(VectorCache_GetStats().variants, 2);
}

TEST_F(VectorCacheTest, LimitZeroDrawsDirectlyAndALimitBackCachesAgain) {
  VectorShape* s = NewShape();
  EXPECT_EQ(VectorCache_SetLimit(-5), 0);
  EXPECT_EQ(VectorCache_Acquire(s, {}, 0), nullptr);
  EXPECT_EQ(VectorCache_SetLimit(1 << 20), 1 << 20);
  EXPECT_TRUE(VectorCache_Acquire(s, {}, 0));
  EXPECT_EQ(VectorCache_GetOldestEntryAge(), 0);
  Frames(5);
  EXPECT_EQ(VectorCache_GetOldestEntryAge(), 5);
}

TEST_F(VectorCacheTest, EmptyCacheHasNoOldestEntry) { EXPECT_EQ(VectorCache_GetOldestEntryAge(), -1); }

TEST_F(VectorCacheTest, RecentEntriesSurvivePruningAndASmallerLimitDetachesThem) {
  VectorCache_SetLimit(10 * kPlain);
  std::vector<VectorShape*> shapes;
  for (int i = 0; i < 10; ++i) {
    shapes.push_back(NewShape());
    ASSERT_TRUE(VectorCache_Acquire(shapes.back(), {}, 0));
  }
  // Full, and every entry used in the last three frames: no room is made for an eleventh.
  EXPECT_EQ(VectorCache_Acquire(NewShape(), {}, 0), nullptr);
  EXPECT_EQ(VectorCache_GetStats().entries, 10);
  // A smaller limit detaches entries instead of freeing them at once.
  VectorCache_SetLimit(4 * kPlain);
  EXPECT_EQ(VectorCache_GetStats().entries, 10);
  EXPECT_EQ(VectorCache_GetStats().used, 10 * kPlain);
  EXPECT_EQ(VectorCache_GetStats().variants, 4);  // the six oldest lost theirs
  // Redrawing a detached shape makes a new entry (the old one is not reused).
  Frames(4);  // past the three-frame protection: the frame upkeep frees down to the limit
  EXPECT_EQ(VectorCache_GetStats().entries, 4);
  EXPECT_EQ(VectorCache_GetStats().used, 4 * kPlain);
  EXPECT_EQ(VectorCache_GetStats().maxUsed, 4 * kPlain);
}

TEST_F(VectorCacheTest, OldEntriesAreFreedAtTheBudgetRateWithADebt) {
  // Limit 1000 bytes and a quarter of it a frame: 250 bytes, about two entries.
  VectorCache_SetLimit(1000);
  g_VectorCachePruneFraction = 0.25f;
  g_VectorCachePruneAge = 10;
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(VectorCache_Acquire(NewShape(), {}, 0));
  Frames(9);  // younger than the prune age: nothing goes
  EXPECT_EQ(VectorCache_GetStats().entries, 8);
  Frames(1);  // frame 10: entries unused since frame 0 go, 250 bytes' worth: 3 (360), a debt of 110
  EXPECT_EQ(VectorCache_GetStats().entries, 5);
  EXPECT_EQ(VectorCache_GetStats().budget, 250 - 3 * kPlain);
  Frames(1);  // 250 - 110 = 140: two entries (240), a debt of 100
  EXPECT_EQ(VectorCache_GetStats().entries, 3);
  EXPECT_EQ(VectorCache_GetStats().budget, 140 - 2 * kPlain);
  Frames(2);
  EXPECT_EQ(VectorCache_GetStats().entries, 0);
}

TEST_F(VectorCacheTest, ReleasingAShapeDetachesItsEntries) {
  VectorShape* s = NewShape();
  ASSERT_TRUE(VectorCache_Acquire(s, {}, 0));
  VectorShape_FreeCacheMap(s);
  EXPECT_EQ(s->cacheMap, nullptr);
  EXPECT_EQ(VectorCache_GetStats().variants, 0);
  EXPECT_EQ(VectorCache_GetStats().entries, 1);  // freed by later pruning
  Frames(4);
  VectorCache_SetLimit(0);
  Frames(1);
  EXPECT_EQ(VectorCache_GetStats().entries, 0);
}

TEST_F(VectorCacheTest, TooManyVerticesAreReported) {
  TriangleShape t;
  t.mesh.vertexCount = 65537;
  LogCapture log;
  std::vector<uint8_t> out;
  EXPECT_EQ(VectorShape_Tessellate(&t.shape, {}, 0, 0, 0, &out), 0);
  EXPECT_EQ(LogCapture::Text(), "SWF/Vector subshape has too many verts!!\n");
  t.mesh.vertexCount = 3;
  t.mesh.fringeOffsetCount = 65537;
  LogCapture log2;
  EXPECT_EQ(VectorShape_Tessellate(&t.shape, {}, 1, 0, 0, &out), 0);
  EXPECT_EQ(LogCapture::Text(), "SWF/Vector subshape has too many aa verts!!\n");
  t.mesh.fringeOffsetCount = 3;
}

TEST_F(VectorCacheTest, TessellatedColoursGoThroughTheColourTransform) {
  TriangleShape t;
  VectorCacheKey key;
  key.multiply[0] = 128;  // red halved
  key.add[2] = 300;       // blue saturates
  std::vector<uint8_t> out;
  ASSERT_EQ(VectorShape_Tessellate(&t.shape, key, 1, 0, 0, &out), 9);
  uint32_t c;
  memcpy(&c, &out[12], 4);
  EXPECT_EQ(c, 0xFFFF2018u);  // 0x30 * 128 / 256 = 0x18
  memcpy(&c, &out[16 * 5 + 12], 4);  // a fringe vertex: alpha 0
  EXPECT_EQ(c >> 24, 0u);
}

}  // namespace
