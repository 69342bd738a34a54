// Vector frames written into the vertex batch: the sprite transform (twips, origin, scale,
// rotation), the colour transform with the draw colour folded in, the fringe, SVG frames, the
// vertex limits and their messages, and shapes drawn from the tessellation cache.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "SpriteFixture.h"
#include "assets/Vector.h"
#include "assets/VectorCache.h"
#include "graphics/Batch.h"
#include "kvb/Vector.h"
#include "support/LogCapture.h"

namespace {

// A 10 x 10 pixel square (200 twips) of one solid fill with a fringe on three edges.
kvb::VecShape Square(uint32_t colour = 0xFF0000FF) {
  kvb::VecMesh m{.fill = 0,
                 .vertices = {0, 0, 200, 0, 200, 200, 0, 200},
                 .triangles = {0, 1, 2, 2, 3, 0},
                 .fringeEdges = {0, 1, 1, 2, 2, 3},
                 .fringeOffsets = {-1, -1, 1, -1, 1, 1, -1, 1}};
  kvb::VecSubshape sub{.fills = {kvb::VecFill{.colour = colour}}, .meshes = {m}};
  return {.minX = 0, .maxX = 200, .minY = 0, .maxY = 200, .subshapes = {sub}};
}

void LoadSwf(CSprite& s, const kvb::VecObject& object) {
  kvb::VecSwf swf{.version = 8};
  swf.items = {{.type = 1, .id = 1, .shape = Square()}};
  kvb::VecFrame f;
  f.objects = {object};
  swf.frames = {f};
  const std::vector<uint8_t> bytes = kvb::WriteSwfData(swf);
  ASSERT_TRUE(s.LoadSWF(bytes.data(), bytes.data() + bytes.size(), 0, 0));
}

bool FakeFreeze(FrozenVertexBuffer* b, int32_t format, int32_t count, const void*, int32_t) {
  b->format = format;
  b->count = count;
  b->stride = 1;
  return true;
}
bool FakeIsFrozen(const FrozenVertexBuffer* b) { return b->stride == 1; }
void FakeFree(FrozenVertexBuffer* b) { b->stride = 0; }

class VectorDrawTest : public testing::Test {
 protected:
  void SetUp() override {
    g_VectorCacheFreeze = FakeFreeze;
    g_VectorCacheIsFrozen = FakeIsFrozen;
    g_VectorCacheFreeBuffer = FakeFree;
    VectorCache_Reset();
    g_VectorCacheLimit = 0;  // drawn vertex by vertex unless a test turns the cache on
    g_SWFFringeEnabled = g_SVGFringeEnabled = false;
    g_SWFFringeLevel = g_SVGFringeLevel = 1.0f;
    ResetBatch();
  }
  void TearDown() override {
    GR_Batch_Reset();
    VectorCache_Reset();
    g_SWFFringeEnabled = g_SVGFringeEnabled = false;
  }
  static const VertexPosColour* Vertices() { return reinterpret_cast<const VertexPosColour*>(g_Batch.memory); }
  // An empty batch of untextured 16-byte triangles with room for a whole frame, so a draw's
  // vertices stay in it to be read.
  static void ResetBatch() {
    GR_Batch_Reset();
    GR_Batch_AllocVerts(PR_TRIANGLELIST, nullptr, 16, 4096);
    GR_Batch_ReleaseVerts(4096);
  }
};

TEST_F(VectorDrawTest, SpriteTransformPlacesTwipsInPixels) {
  CSprite s;
  LoadSwf(s, kvb::VecObject{});
  // Vertex 1 of the square is (200, 0) twips = (10, 0) pixels; the origin (5, 5) moves to
  // the draw point, then scale, then rotation.
  struct Case {
    float xscale, yscale, angle, x, y;
  } cases[] = {{1, 1, 0, 105, 45}, {2, 1, 0, 110, 45}, {1, 1, 90, 95, 45}, {-1, 3, 0, 95, 35}};
  for (const Case& c : cases) {
    ResetBatch();
    s.DrawSWF(0, 0xFFFFFF, 5, 5, 100, 50, c.xscale, c.yscale, c.angle, 1);
    ASSERT_EQ(g_Batch.count, 6) << c.angle;
    EXPECT_EQ(g_Batch.stride, 16);  // no page and no shader: no texture coordinates
    EXPECT_NEAR(Vertices()[1].x, c.x, 1e-4) << c.xscale << " " << c.angle;
    EXPECT_NEAR(Vertices()[1].y, c.y, 1e-4) << c.xscale << " " << c.angle;
  }
  // Frames wrap by the timeline's count, negative ones too.
  ResetBatch();
  s.DrawSWF(-3, 0xFFFFFF, 0, 0, 0, 0, 1, 1, 0, 1);
  EXPECT_EQ(g_Batch.count, 6);
}

TEST_F(VectorDrawTest, DrawColourFoldsIntoTheColourTransform) {
  struct Case {
    uint32_t colour;
    float alpha;
    int32_t multiplyR, addR;
    uint32_t expected;
  } cases[] = {
      {0xFFFFFF, 1, 256, 0, 0xFF0000FF},    // white keeps the fill: m' = ((255 + 1) x 256) >> 8
      {0x000000, 1, 256, 0, 0xFF000000},    // black: m' = 1, 255 x 1 / 256 = 0
      {0xFFFFFF, 0.5f, 256, 0, 0x7F0000FF},  // alpha 127: m' = 128, 255 x 128 / 256
      {0xFFFFFF, 1, 128, 10, 0xFF000089},   // 10 + 128 x 255 / 256
      {0xFFFFFF, 1, 256, 300, 0xFF0000FF},  // clamped to 255
      {0xFFFFFF, 2, 256, 0, 0xFF0000FF},    // alpha past 1 clamps to 255
  };
  for (const Case& c : cases) {
    CSprite s;
    kvb::VecObject o;
    o.multiply[0] = c.multiplyR;
    o.add[0] = c.addR;
    LoadSwf(s, o);
    ResetBatch();
    s.DrawSWF(0, c.colour, 0, 0, 0, 0, 1, 1, 0, c.alpha);
    ASSERT_EQ(g_Batch.count, 6);
    EXPECT_EQ(Vertices()[0].colour, c.expected) << std::hex << c.colour << " " << c.multiplyR;
  }
}

TEST_F(VectorDrawTest, FringeAddsTwoTrianglesPerEdgeFadingOut) {
  CSprite s;
  LoadSwf(s, kvb::VecObject{});
  g_SWFFringeEnabled = true;
  g_SWFFringeLevel = 0.5f;  // without a viewport the measured size is 0: the scale is the level
  s.DrawSWF(0, 0xFFFFFF, 0, 0, 0, 0, 2, 1, 0, 1);
  ASSERT_EQ(g_Batch.count, 6 + 3 * 6);
  // Edge (0, 1): fill 0, fill 1, fringe 0, fringe 0, fill 1, fringe 1.
  const VertexPosColour* f = Vertices() + 6;
  EXPECT_EQ(f[0].colour, 0xFF0000FFu);
  EXPECT_EQ(f[2].colour, 0x000000FFu);  // the fringe is the fill colour at alpha 0
  // Offset (-1, -1) x 0.5 through the linear part (0.05 x 2, 0.05): (-0.05, -0.025).
  EXPECT_NEAR(f[2].x, -0.05, 1e-6);
  EXPECT_NEAR(f[2].y, -0.025, 1e-6);
  EXPECT_NEAR(f[5].x, 20.05, 1e-5);  // fringe 1: (10 x 2) + 0.5 x 1 x 0.1
  // Clips never get the fringe; turning it off leaves the fill alone.
  g_SWFFringeEnabled = false;
  ResetBatch();
  s.DrawSWF(0, 0xFFFFFF, 0, 0, 0, 0, 2, 1, 0, 1);
  EXPECT_EQ(g_Batch.count, 6);
}

TEST_F(VectorDrawTest, SvgFramesTakeTheirShapeWithoutTwips) {
  kvb::VecSvg svg{.frameShapes = {1, 0}, .shapes = {Square(0xFF00FF00), Square(0xFFFF0000)}};
  svg.shapes[0].subshapes[0].meshes[0].vertices = {0, 0, 4, 0, 4, 4, 0, 4};
  svg.shapes[1].subshapes[0].meshes[0].vertices = {0, 0, 8, 0, 8, 8, 0, 8};
  const std::vector<uint8_t> bytes = kvb::WriteSvgData(svg, 6);
  CSprite s;
  s.LoadSVG(bytes.data(), bytes.data() + bytes.size(), 0, 0, 6);
  ASSERT_EQ(s.svg_frame_count, 2);
  s.DrawSVG(0, 0xFFFFFF, 1, 0, 10, 10, 1, 1, 0, 1);
  ASSERT_EQ(g_Batch.count, 6);
  EXPECT_FLOAT_EQ(Vertices()[1].x, 17);  // shape 1: (8 - 1) + 10
  EXPECT_EQ(Vertices()[1].colour, 0xFFFF0000u);
  ResetBatch();
  s.DrawSVG(1, 0xFFFFFF, 0, 0, 0, 0, 1, 1, 0, 1);
  EXPECT_EQ(Vertices()[0].colour, 0xFF00FF00u);
  // A frame past the sprite's own table draws nothing rather than reading past it.
  ResetBatch();
  s.DrawSVG(2, 0xFFFFFF, 0, 0, 0, 0, 1, 1, 0, 1);
  s.DrawSVG(-1, 0xFFFFFF, 0, 0, 0, 0, 1, 1, 0, 1);
  EXPECT_EQ(g_Batch.count, 0);
}

// A mesh of `verts` vertices (one triangle) followed by an ordinary triangle mesh.
struct TwoMeshShape {
  std::vector<float> big, small{0, 0, 100, 0, 0, 100}, offsets;
  int16_t tri[3] = {0, 1, 2};
  VectorFillStyle solid;
  VectorFillStyle* styles[1] = {&solid};
  VectorMesh meshes[2];
  VectorSubshape sub;
  VectorShape shape;
  TwoMeshShape(int32_t verts, int32_t fringeOffsets) : big(size_t(verts) * 2), offsets(size_t(fringeOffsets) * 2) {
    solid.type = VECTOR_FILL_SOLID;
    solid.colour = 0xFFFFFFFF;
    meshes[0].fillStyle = meshes[1].fillStyle = 0;
    meshes[0].vertexCount = verts, meshes[0].vertices = big.data();
    meshes[0].triangleCount = 1, meshes[0].triangles = tri;
    meshes[0].fringeOffsetCount = fringeOffsets, meshes[0].fringeOffsets = offsets.data();
    meshes[1].vertexCount = 3, meshes[1].vertices = small.data();
    meshes[1].triangleCount = 1, meshes[1].triangles = tri;
    sub.fillStyleCount = 1, sub.fillStyles = styles;
    sub.meshCount = 2, sub.meshes = meshes;
    shape.subshapeCount = 1, shape.subshapes = &sub;
    VectorShape_CountVertices(&shape);
  }
};

TEST_F(VectorDrawTest, MeshesPastTheScratchTableAreSkippedWithAMessage) {
  struct Case {
    int32_t verts, offsets;
    bool fringe;
    const char* message;
    int32_t drawn;
  } cases[] = {
      {65537, 0, false, "SWF/Vector subshape has too many verts!!", 3},
      {3, 65537, true, "SWF/Vector subshape has too many aa verts!!", 3},
      {65536, 65536, true, nullptr, 6},  // exactly the table: drawn
      {3, 65537, false, nullptr, 6},     // the offsets matter only with the fringe
  };
  const int32_t identity[4] = {256, 256, 256, 256}, none[4] = {0, 0, 0, 0};
  for (const Case& c : cases) {
    TwoMeshShape t(c.verts, c.offsets);
    ResetBatch();
    LogCapture log;
    VectorShape_Draw(nullptr, &t.shape, VectorMatrix{}, c.fringe, false, 0xFFFFFFFF, identity, 1, 0, 0, none,
                     nullptr);
    EXPECT_EQ(g_Batch.count, c.drawn) << c.verts << " " << c.offsets;
    if (c.message)
      EXPECT_NE(log.Text().find(c.message), std::string::npos) << log.Text();
    else
      EXPECT_EQ(log.Text().find("too many"), std::string::npos) << log.Text();
  }
}

TEST_F(VectorDrawTest, CachedShapesDrawFromOneEntryPerColourTransform) {
  g_VectorCacheLimit = 1 << 20;
  CSprite s;
  LoadSwf(s, kvb::VecObject{});
  s.DrawSWF(0, 0xFFFFFF, 0, 0, 0, 0, 1, 1, 0, 1);
  s.DrawSWF(0, 0xFFFFFF, 0, 0, 50, 50, 3, 3, 45, 1);  // placement is the world matrix's: shared
  EXPECT_EQ(g_Batch.count, 0);                       // nothing written vertex by vertex
  EXPECT_EQ(VectorCache_GetStats().entries, 1);
  s.DrawSWF(0, 0x00FF00, 0, 0, 0, 0, 1, 1, 0, 1);  // another draw colour: another variant
  EXPECT_EQ(VectorCache_GetStats().entries, 2);
  EXPECT_EQ(VectorCache_GetStats().variants, 2);
  // Back to no caching: drawn directly again.
  VectorCache_SetLimit(0);
  s.DrawSWF(0, 0xFFFFFF, 0, 0, 0, 0, 1, 1, 0, 1);
  EXPECT_EQ(g_Batch.count, 6);
}

TEST_F(VectorDrawTest, TexturedShapesAreNeverCached) {
  g_VectorCacheLimit = 1 << 20;
  kvb::VecSwf swf{.version = 8};
  kvb::VecShape shape = Square();
  shape.subshapes[0].fills = {kvb::VecFill{.type = 3, .mode = 0, .bitmapId = 4}};
  swf.items = {{.type = 2, .id = 4, .pageEntry = -1}, {.type = 1, .id = 1, .shape = shape}};
  kvb::VecFrame f;
  f.objects = {kvb::VecObject{.item = 1}};
  swf.frames = {f};
  const std::vector<uint8_t> bytes = kvb::WriteSwfData(swf);
  CSprite s;
  ASSERT_TRUE(s.LoadSWF(bytes.data(), bytes.data() + bytes.size(), 0, 0));
  s.DrawSWF(0, 0xFFFFFF, 0, 0, 0, 0, 1, 1, 0, 1);
  EXPECT_EQ(VectorCache_GetStats().entries, 0);
  EXPECT_EQ(g_Batch.count, 0);  // a bitmap with neither page entry nor texture draws nothing
}

}  // namespace
