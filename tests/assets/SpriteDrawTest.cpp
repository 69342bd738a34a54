// Sprite frames written into the vertex batch: which frame each draw picks, culling against the
// view frustum, the reports of frames that cannot be drawn, refusals of nine-slice sprites, and
// the profiler markers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "SpriteFixture.h"
#include "assets/NineSlice.h"
#include "graphics/Batch.h"
#include "graphics/Draw.h"
#include "graphics/RenderState.h"
#include "graphics/Matrices.h"
#include "graphics/Shader.h"
#include "graphics/TextureLookup.h"
#include "instance/Instance.h"
#include "sequence/Sequence.h"
#include "support/LogCapture.h"
#include "support/TextureDouble.h"
#include "vm/VM_Exec.h"

namespace {

// A 4-frame 16 x 16 sprite whose frames sit side by side on one 64 x 16 page: the first vertex's
// u tells which frame was drawn.
class SpriteDrawTest : public testing::Test {
 protected:
  // Leaves a state in which a draw at (50, 50) is visible: culling on, a view from (0, 0) to (100,
  // 100) and an identity world matrix. The tests change these globals in place and count on
  // starting from here.
  void SetUp() override {
    Sprite_Init();
    GR_Batch_Reset();
    m_Page = m_Textures.Add(64, 16, {});
    // With these texel sizes a page position x becomes u = x / 64. Frame i starts at x = 16 * i,
    // so its left edge has u = i / 4, and DrawnFrame gets the frame number back by multiplying u
    // by 4.
    m_Textures.textures[size_t(m_Page)].page.texelWidth = 1.0f / 64;
    m_Textures.textures[size_t(m_Page)].page.texelHeight = 1.0f / 16;
    m_Index = Sprite_New("spr");
    CSprite* s = Sprite_Get(m_Index);
    s->width = s->height = 16;
    // Indexes wrap by the frame count and the table below holds one entry per frame, so the two
    // counts have to agree: index 7 becomes frame 3 of 4.
    s->num_subimages = s->tpe_count = 4;
    s->cull_radius = 12;
    // The table and its entries come from KV_ALLOC because the sprite is marked as their owner
    // further down. A test that takes an entry out releases it with KV_FREE to match.
    s->tpes = static_cast<TexturePageEntry**>(KV_ALLOC(4 * sizeof(TexturePageEntry*)));
    for (int i = 0; i < 4; ++i) {
      auto* e = static_cast<TexturePageEntry*>(KV_ALLOC(sizeof(TexturePageEntry)));
      *e = {.x = int16_t(16 * i), .width = 16, .height = 16, .cropWidth = 16, .cropHeight = 16,
            .original_width = 16, .original_height = 16, .texture = int16_t(m_Page)};
      s->tpes[i] = e;
    }
    s->tpes_owned = true;
    SetView(0, 0, 100, 100);
    g_SpriteCullingOff = 0;
    Matrix_Identity(&g_Matrices[kMatrixWorld]);
  }
  // Undoes what the tests leave in the batch, the render state, the sprite table and the frustum.
  // Depth, draw alpha, corner ids and the profiler hooks are not touched here, so a test that
  // changes those puts them back itself.
  void TearDown() override {
    GR_Batch_Reset();
    // The memory has to be freed before the next line, which replaces the batch with an empty one
    // and so drops the pointer to it.
    KV_FREE(g_Batch.memory);
    g_Batch = VertexBatch();
    g_RenderStateManager = RenderStateManager();
    Sprite_Init();
    // Marks the planes as out of date, so that those a test set by hand do not stay in force once
    // the view matrices are to be used again.
    g_ViewChanged = true;
    GR_D3D_ResetFrustum();
    g_SpriteCullingOff = 0;
  }
  CSprite* Sprite() { return Sprite_Get(m_Index); }
  // Planes of an orthographic view of the rectangle, facing inwards.
  static void SetView(float l, float t, float r, float b) {
    // A plane (a, b, c, d) gives a * x + b * y + c * z + d as the distance inwards, and a sphere
    // is outside once that falls below minus its radius. For l = 0 a centre at x = -10 has
    // distance -10, so a radius of 12 still reaches in. Depth runs from -1000 to 1000.
    const Plane planes[6] = {{1, 0, 0, -l}, {-1, 0, 0, r}, {0, 1, 0, -t}, {0, -1, 0, b}, {0, 0, 1, 1000},
                             {0, 0, -1, 1000}};
    GR_D3D_SetFrustum(planes);
  }
  // The batch as the triangles it draws (a batch of quads keeps their corners alone).
  const VertexPosColourUV* Vertices() const {
    // The expansion has to come before the memory is read, as a quad may be stored as 4 corners
    // while the batch count already says 6. The tests call this once per vertex, so repeating it
    // must leave an expanded list as it is.
    GR_Batch_AsTriangleList();
    return reinterpret_cast<const VertexPosColourUV*>(g_Batch.memory);
  }
  // The frame the last quad shows, from its top-left texture coordinate.
  int DrawnFrame() const { return g_Batch.count >= 6 ? int(std::lround(Vertices()[g_Batch.count - 6].u * 4)) : -1; }

  TextureDouble m_Textures;
  int32_t m_Page = -1;
  int32_t m_Index = -1;
};

TEST_F(SpriteDrawTest, FrameRuleOfEachDraw) {
  CInstance inst(100001, -1, false, 50, 50);
  struct Case {
    const char* what;
    float index;
    int frame;
    // The lambdas capture nothing, so they convert to this plain function pointer. Sprite,
    // instance and index are passed in, and a draw that does not need the instance ignores it.
    void (*draw)(CSprite*, CInstance*, float);
  };
  const Case cases[] = {
      {"Draw floors 5.7", 5.7f, 1, [](CSprite* s, CInstance*, float f) { s->Draw(0xFFFFFF, f, 50, 50, 1, 1, 0, 1); }},
      {"Draw floors -0.5", -0.5f, 3, [](CSprite* s, CInstance*, float f) { s->Draw(0xFFFFFF, f, 50, 50, 1, 1, 0, 1); }},
      {"DrawSimple", 6.2f, 2, [](CSprite* s, CInstance*, float f) { s->DrawSimple(f, 50, 50); }},
      {"DrawStretched", -1.0f, 3, [](CSprite* s, CInstance*, float f) { s->DrawStretched(0xFFFFFF, f, 0, 0, 32, 32, 1); }},
      {"DrawForInstance floors", -0.5f, 3,
       [](CSprite* s, CInstance* i, float f) {
         i->m_ImageIndex = f;
         s->DrawForInstance(i);
       }},
      {"DrawForInstanceSimple truncates", -0.5f, 0,
       [](CSprite* s, CInstance* i, float f) {
         i->m_ImageIndex = f;
         s->DrawForInstanceSimple(i);
       }},
      {"DrawPart", 9.0f, 1,
       [](CSprite* s, CInstance*, float f) { s->DrawPart(0xFFFFFF, f, 0, 0, 16, 16, 10, 10, 1, 1, 1); }},
  };
  for (const Case& c : cases) {
    // Without the reset a draw that wrote nothing would be judged by the quad of the case before;
    // with it DrawnFrame gives -1.
    GR_Batch_Reset();
    c.draw(Sprite(), &inst, c.index);
    EXPECT_EQ(DrawnFrame(), c.frame) << c.what;
  }
}

TEST_F(SpriteDrawTest, CullingAgainstTheView) {
  CSprite* s = Sprite();
  struct Case {
    const char* what;
    int32_t cullRadius;
    float x;
    bool cullingOff;
    bool drawn;
  };
  // The view spans 0 to 100 in x. At x = -10 a radius of 12 reaches to 2 and the sprite is drawn,
  // while at -500 it falls far short. A radius of 0 tests the bare position, so 1 is in and -1 is
  // out.
  const Case cases[] = {
      {"inside", 12, 50, false, true},
      {"far outside", 12, -500, false, false},
      {"outside but the radius reaches in", 12, -10, false, true},
      {"culling switched off", 12, -500, true, true},
      {"a point inside", 0, 1, false, true},
      {"a point just outside", 0, -1, false, false},
  };
  for (const Case& c : cases) {
    GR_Batch_Reset();
    s->cull_radius = c.cullRadius;
    g_SpriteCullingOff = c.cullingOff;
    s->Draw(0xFFFFFF, 0, c.x, 50, 1, 1, 0, 1);
    EXPECT_EQ(g_Batch.count == 6, c.drawn) << c.what;
  }
  // The scaled draw culls with the radius times the larger scale.
  GR_Batch_Reset();
  s->cull_radius = 12;
  g_SpriteCullingOff = 0;
  // The y scale of 3 makes the radius 12 * 3 = 36, which reaches from -30 to 6 and so into the
  // view. Taking the x scale of 1 would give 12, end at -18 and cull the sprite.
  s->Draw(0xFFFFFF, 0, -30, 50, 1, 3, 0, 1);
  EXPECT_EQ(g_Batch.count, 6);
  // The same centre tested directly: a radius of 40 reaches to 10, one of 20 stops at -10.
  EXPECT_TRUE(Sprite_SphereVisible(-30, 50, 0, 40));
  EXPECT_FALSE(Sprite_SphereVisible(-30, 50, 0, 20));
}

// The quad each draw writes, corner by corner (top-left, top-right, bottom-right, bottom-left of
// the frame before rotation), worked out by hand for a 16 x 16 sprite whose origin is its centre.
// The batch holds the two triangles TL TR BR and BR BL TL.
TEST_F(SpriteDrawTest, QuadCornersColoursAndTextureCoordinates) {
  // Texture coordinates are fractions of the 64 x 16 page, so a whole frame is 0.25 wide in u and
  // 1 high in v.
  struct Corner {
    float x, y, u, v;
    uint32_t colour;
  };
  struct Case {
    const char* what;
    void (*draw)(CSprite*);
    Corner tl, tr, br, bl;
  };
  constexpr uint32_t kWhite = 0xFFFFFFFFu;
  // With the origin at 8 a plain draw at 50 runs from 50 - 8 = 42 to 58; scaled by 2 it runs from
  // 50 - 16 = 34 to 66, and a y scale of -1 puts the top row at 58. Alpha goes into the top byte
  // and is cut, not rounded: 0.5 * 255 = 127.5 gives 0x7F. The two part draws put their top-left
  // corner at the given place and do not subtract the origin.
  const Case cases[] = {
      {"plain", [](CSprite* s) { s->Draw(0xFFFFFF, 0, 50, 50, 1, 1, 0, 1); },
       {42, 42, 0, 0, kWhite}, {58, 42, 0.25f, 0, kWhite}, {58, 58, 0.25f, 1, kWhite}, {42, 58, 0, 1, kWhite}},
      {"scaled twice across and flipped upside down", [](CSprite* s) { s->Draw(0xFFFFFF, 0, 50, 50, 2, -1, 0, 1); },
       {34, 58, 0, 0, kWhite}, {66, 58, 0.25f, 0, kWhite}, {66, 42, 0.25f, 1, kWhite}, {34, 42, 0, 1, kWhite}},
      {"turned 90 degrees anticlockwise on the screen", [](CSprite* s) { s->Draw(0xFFFFFF, 0, 50, 50, 1, 1, 90, 1); },
       {42, 58, 0, 0, kWhite}, {42, 42, 0.25f, 0, kWhite}, {58, 42, 0.25f, 1, kWhite}, {58, 58, 0, 1, kWhite}},
      {"blended at half alpha", [](CSprite* s) { s->Draw(0x336699, 0, 50, 50, 1, 1, 0, 0.5f); },
       {42, 42, 0, 0, 0x7F336699u}, {58, 42, 0.25f, 0, 0x7F336699u}, {58, 58, 0.25f, 1, 0x7F336699u},
       {42, 58, 0, 1, 0x7F336699u}},
      {"subimage 2.9 shows frame 2", [](CSprite* s) { s->Draw(0xFFFFFF, 2.9f, 50, 50, 1, 1, 0, 1); },
       {42, 42, 0.5f, 0, kWhite}, {58, 42, 0.75f, 0, kWhite}, {58, 58, 0.75f, 1, kWhite}, {42, 58, 0.5f, 1, kWhite}},
      {"subimage 7 wraps to frame 3", [](CSprite* s) { s->Draw(0xFFFFFF, 7, 50, 50, 1, 1, 0, 1); },
       {42, 42, 0.75f, 0, kWhite}, {58, 42, 1, 0, kWhite}, {58, 58, 1, 1, kWhite}, {42, 58, 0.75f, 1, kWhite}},
      {"subimage -1 wraps to frame 3", [](CSprite* s) { s->Draw(0xFFFFFF, -1, 50, 50, 1, 1, 0, 1); },
       {42, 42, 0.75f, 0, kWhite}, {58, 42, 1, 0, kWhite}, {58, 58, 1, 1, kWhite}, {42, 58, 0.75f, 1, kWhite}},
      // Frame 1 of the page, its 8 x 6 part from (4, 2), placed at (10, 20) twice as wide.
      {"a part", [](CSprite* s) { s->DrawPart(0x0000FF, 1, 4, 2, 8, 6, 10, 20, 2, 1, 1); },
       {10, 20, 20 / 64.0f, 2 / 16.0f, 0xFF0000FFu}, {26, 20, 28 / 64.0f, 2 / 16.0f, 0xFF0000FFu},
       {26, 26, 28 / 64.0f, 8 / 16.0f, 0xFF0000FFu}, {10, 26, 20 / 64.0f, 8 / 16.0f, 0xFF0000FFu}},
      {"a part with a colour per corner",
       [](CSprite* s) { s->DrawGeneral(0x000001, 0x000002, 0x000003, 0x000004, 0, 0, 0, 16, 16, 10, 20, 1, 1, 0, 1); },
       {10, 20, 0, 0, 0xFF000001u}, {26, 20, 0.25f, 0, 0xFF000002u}, {26, 36, 0.25f, 1, 0xFF000003u},
       {10, 36, 0, 1, 0xFF000004u}},
  };
  // Rotation and flipping are done about the origin, so it must be the centre for the quad to keep
  // covering 42 to 58 when it is turned by 90 degrees.
  Sprite()->xoffset = Sprite()->yoffset = 8;
  for (const Case& c : cases) {
    GR_Batch_Reset();
    c.draw(Sprite());
    ASSERT_EQ(g_Batch.count, 6) << c.what;
    const Corner expected[6] = {c.tl, c.tr, c.br, c.br, c.bl, c.tl};
    for (int i = 0; i < 6; ++i) {
      const VertexPosColourUV& v = Vertices()[i];
      const Corner& e = expected[i];
      // Positions get a tolerance because the turned case goes through a sine and a cosine;
      // colours are whole numbers and must match exactly.
      EXPECT_NEAR(v.x, e.x, 1e-4) << c.what << ", vertex " << i;
      EXPECT_NEAR(v.y, e.y, 1e-4) << c.what << ", vertex " << i;
      EXPECT_EQ(v.z, 0.0f) << c.what << ", vertex " << i;
      EXPECT_EQ(v.colour, e.colour) << c.what << ", vertex " << i;
      EXPECT_FLOAT_EQ(v.u, e.u) << c.what << ", vertex " << i;
      EXPECT_FLOAT_EQ(v.v, e.v) << c.what << ", vertex " << i;
    }
  }
}

// White sprites reuse the corners made for the alpha of the white draw before while the alpha
// stays within 0.0001 of it, and take the new alpha past that, rising or falling.
TEST_F(SpriteDrawTest, WhiteSpritesFollowEachAlpha) {
  // The order of the steps matters, as each one starts from the alpha remembered from before.
  // 0.59995 shows the reuse: worked out afresh it would be 152.98, cut to 0x98, but it lies within
  // 0.0001 of 0.6 and so keeps that draw's 0x99.
  const struct {
    float alpha;
    uint32_t byte;
  } steps[] = {{1, 0xFF}, {0.5f, 0x7F}, {0.50005f, 0x7F}, {0.6f, 0x99}, {0.59995f, 0x99}, {0.2f, 0x33}, {1, 0xFF}};
  for (const auto& step : steps) {
    // This empties the batch but leaves the remembered alpha alone, which the steps with tiny
    // changes depend on.
    GR_Batch_Reset();
    Sprite()->Draw(0xFFFFFF, 0, 50, 50, 1, 1, 0, step.alpha);
    ASSERT_EQ(g_Batch.count, 6) << step.alpha;
    // The shift binds tighter than the or, so the alpha byte lands above the 24 bits of white.
    // Both operands are unsigned, which keeps 0xFF << 24 well defined.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(Vertices()[i].colour, step.byte << 24 | 0xFFFFFF) << step.alpha;
  }
}

// A frame trimmed on its page: the quad covers only the kept pixels, where they sat in the frame.
TEST_F(SpriteDrawTest, ATrimmedFrameKeepsItsPlace) {
  CSprite* s = Sprite();
  s->xoffset = s->yoffset = 8;
  TexturePageEntry* e = s->tpes[1];
  // The kept 10 x 12 pixels began at (2, 3) in the frame. The left edge is therefore 50 - 8 + 2 =
  // 44 and the top 50 - 8 + 3 = 45, with the far corner at (54, 57). On the page the frame starts
  // at x = 16, so its right edge is at 26 / 64.
  e->xoffset = 2, e->yoffset = 3, e->cropWidth = e->width = 10, e->cropHeight = e->height = 12;
  s->Draw(0xFFFFFF, 1, 50, 50, 1, 1, 0, 1);
  ASSERT_EQ(g_Batch.count, 6);
  // Vertex 0 is the top-left corner and vertex 2 the bottom-right one, so these two are enough to
  // fix the whole unrotated quad.
  EXPECT_FLOAT_EQ(Vertices()[0].x, 44);
  EXPECT_FLOAT_EQ(Vertices()[0].y, 45);
  EXPECT_FLOAT_EQ(Vertices()[2].x, 54);
  EXPECT_FLOAT_EQ(Vertices()[2].y, 57);
  EXPECT_FLOAT_EQ(Vertices()[2].u, 26 / 64.0f);
  EXPECT_FLOAT_EQ(Vertices()[2].v, 12 / 16.0f);
}

// The cull radius grows with the world matrix's scale, whatever matrix the draw before used.
TEST_F(SpriteDrawTest, CullingFollowsEachWorldMatrix) {
  CSprite* s = Sprite();
  s->cull_radius = 12;
  struct Case {
    const char* what;
    float scale, x;
    bool drawn;
  };
  // Neighbouring cases repeat an x under another scale, so a radius left over from the draw before
  // would show. At scale 2 the centre -22 needs the new radius 24, as 12 would cull it; back at
  // scale 1 the centre -13 would be drawn wrongly with a leftover 24.
  const Case cases[] = {
      {"unscaled, the radius reaches in", 1, -11, true},
      {"scaled 2: centre at -22, radius 24", 2, -11, true},
      {"scaled 2: centre at -26, radius 24", 2, -13, false},
      {"unscaled again: centre at -13, radius 12", 1, -13, false},
      {"scaled 0.5: centre at -10, radius 6", 0.5f, -20, false},
      {"scaled 0.5: centre at -5, radius 6", 0.5f, -10, true},
  };
  for (const Case& c : cases) {
    GR_Batch_Reset();
    Matrix_Identity(&g_Matrices[kMatrixWorld]);
    // Entries 0, 5 and 10 scale x, y and z alike. They move the centre as well as stretch the
    // radius, which is why x = -11 ends up at -22 under a scale of 2.
    g_Matrices[kMatrixWorld].m[0] = g_Matrices[kMatrixWorld].m[5] = g_Matrices[kMatrixWorld].m[10] = c.scale;
    s->Draw(0xFFFFFF, 0, c.x, 50, 1, 1, 0, 1);
    EXPECT_EQ(g_Batch.count == 6, c.drawn) << c.what;
  }
}

// A sprite at (-20, 50) with radius 12 is culled under the identity; an entry of 3 in any of the
// world matrix's first three columns makes an axis at least 3 long and the radius reaches in.
// Each draw must see the change, whichever entry it is in.
TEST_F(SpriteDrawTest, CullingSeesAChangeInAnyWorldAxis) {
  CSprite* s = Sprite();
  s->cull_radius = 12;
  // Going back to the identity between the changes makes every switch visible in both directions.
  // None of the four entries moves the centre's x at depth 0, so it stays at -20 and the outcome
  // rests on the radius: 12 stops at -8, while 3 * 12 = 36 reaches 16.
  const struct {
    int entry;  // -1: the identity
    bool drawn;
  } cases[] = {{-1, false}, {2, true}, {-1, false}, {6, true}, {-1, false}, {10, true}, {-1, false}, {9, true}};
  for (const auto& c : cases) {
    GR_Batch_Reset();
    Matrix_Identity(&g_Matrices[kMatrixWorld]);
    if (c.entry >= 0) g_Matrices[kMatrixWorld].m[c.entry] = 3;
    s->Draw(0xFFFFFF, 0, -20, 50, 1, 1, 0, 1);
    EXPECT_EQ(g_Batch.count == 6, c.drawn) << "entry " << c.entry;
  }
}

// A view that neither rotates nor has perspective takes the short test along the axes. Each draw
// is made twice: under planes written straight into the frustum (the full six dot products) and
// under the same planes set through GR_D3D_SetFrustum; both must decide alike, at the edges of
// the view, of the depth range and of the rounding, and for centres that are not finite.
TEST_F(SpriteDrawTest, TheAxisAlignedTestCullsAsTheFullTest) {
  CSprite* s = Sprite();
  s->cull_radius = 12;
  // The floats directly on either side of -2, which is the last centre whose radius of 12 still
  // touches the left edge at 10.
  const float below = std::nextafter(-2.0f, -3.0f), above = std::nextafter(-2.0f, 0.0f);
  const float inf = INFINITY, nan = NAN;
  struct World {
    float m0, m5, m10, tx, ty, turn;  // scale, move, and a turn (degrees) about z
  };
  const World identity{1, 1, 1, 0, 0, 0};
  struct Case {
    const char* what;
    float x, y, depth, xscale, yscale, angle;
    World world;
    // -1 leaves the outcome open where rounding settles it: 10.1f moved by -12.1f lands next to
    // -2, the limit itself, so that case checks just that the two tests agree.
    int drawn;  // under the hand-made view (10, 20) .. (110, 220): 1 drawn, 0 culled
  };
  // Touching counts as visible: a centre at -2 is -12 from the left edge at 10, equal to the
  // radius. One float further out the subtraction still rounds to -12 and the sprite is drawn, but
  // -2.00001 no longer does. At 122 floats are coarser, so one step past the right edge survives
  // the subtraction and culls. An infinite x makes the other coordinates NaN through 0 * inf and
  // no comparison succeeds, whereas 3e38 * 2 overflows in x alone and the right plane culls it.
  const Case cases[] = {
      {"inside", 60, 120, 0, 1, 1, 0, identity, 1},
      {"touching the left edge from outside", -2, 120, 0, 1, 1, 0, identity, 1},
      {"a float past the left edge rounds back onto it", below, 120, 0, 1, 1, 0, identity, 1},
      {"just past the left edge", -2.00001f, 120, 0, 1, 1, 0, identity, 0},
      {"a step inside the left edge", above, 120, 0, 1, 1, 0, identity, 1},
      {"touching the right edge", 122, 120, 0, 1, 1, 0, identity, 1},
      {"a step past the right edge", std::nextafter(122.0f, 200.0f), 120, 0, 1, 1, 0, identity, 0},
      {"touching the top edge", 60, 8, 0, 1, 1, 0, identity, 1},
      {"a float past the top edge rounds back onto it", 60, std::nextafter(8.0f, 0.0f), 0, 1, 1, 0, identity, 1},
      {"just past the top edge", 60, 7.99999f, 0, 1, 1, 0, identity, 0},
      {"touching the bottom edge", 60, 232, 0, 1, 1, 0, identity, 1},
      {"a step past the bottom edge", 60, std::nextafter(232.0f, 300.0f), 0, 1, 1, 0, identity, 0},
      {"rotated, the radius does not turn", -2, 120, 0, 1, 1, 45, identity, 1},
      {"negative scale reaches as far", -14, 120, 0, -2, 1, 0, identity, 1},
      {"negative scale, a little further", -14.0001f, 120, 0, 1, -2, 0, identity, 0},
      {"halved", 6, 120, 0, 0.5f, 0.5f, 0, identity, 1},
      {"halved, a float past the edge ties back onto it", std::nextafter(4.0f, 0.0f), 120, 0, 0.5f, 0.5f, 0, identity,
       1},
      {"halved, just past the edge", 3.99999f, 120, 0, 0.5f, 0.5f, 0, identity, 0},
      {"world scaled 2 and moved: centre -14, radius 24", -11, 60, 0, 1, 1, 0, {2, 2, 1, 8, 0, 0}, 1},
      {"world scaled 2 and moved, a little further", -11.001f, 60, 0, 1, 1, 0, {2, 2, 1, 8, 0, 0}, 0},
      {"world moved down, the centre below", 60, 220, 0, 1, 1, 0, {1, 1, 1, 0, 13, 0}, 0},
      {"world moved by a fraction", 10.1f, 120, 0, 1, 1, 0, {1, 1, 1, -12.1f, 0, 0}, -1},
      {"world mirrored", -60, 120, 0, 1, 1, 0, {-1, 1, 1, 0, 0, 0}, 1},
      {"world turned: the centre goes to x -8", 60, 120, 0, 1, 1, 0, {1, 1, 1, 0, 0, 30}, 0},
      {"world flattened in z", 60, 120, 0, 1, 1, 0, {1, 1, 0, 0, 0, 0}, 1},
      {"at the near plane", 60, 120, -1012, 1, 1, 0, identity, 1},
      {"past the near plane", 60, 120, std::nextafter(-1012.0f, -2000.0f), 1, 1, 0, identity, 0},
      {"at the far plane", 60, 120, 1012, 1, 1, 0, identity, 1},
      {"past the far plane", 60, 120, std::nextafter(1012.0f, 2000.0f), 1, 1, 0, identity, 0},
      // Zero times an infinite coordinate is no number, and no number is culled.
      {"x infinite", inf, 120, 0, 1, 1, 0, identity, 1},
      {"x not a number", nan, 120, 0, 1, 1, 0, identity, 1},
      {"y infinite below", 60, -inf, 0, 1, 1, 0, identity, 1},
      {"y infinite, world without y", 60, inf, 0, 1, 1, 0, {1, 0, 1, 0, 0, 0}, 1},
      {"depth infinite", 60, 120, inf, 1, 1, 0, identity, 1},
      {"radius not a number", -500, 120, 0, nan, nan, 0, identity, 1},
      {"a centre past the float range, its other rows finite", 3e38f, 120, 0, 1, 1, 0, {2, 1, 1, 0, 0, 0}, 0},
  };
  // Planes by hand, of a view with an offset built from the matrices, and of a turned view.
  std::vector<std::pair<const char*, std::vector<Plane>>> views;
  // The edges lie away from zero and differ in x and y, so a plane offset left out or taken from
  // the wrong axis changes the outcome.
  views.push_back({"by hand",
                   {{1, 0, 0, -10}, {-1, 0, 0, 110}, {0, 1, 0, -20}, {0, -1, 0, 220}, {0, 0, 1, 1000},
                    {0, 0, -1, 1000}}});
  for (float angle : {0.0f, 30.0f}) {
    GR_D3D_BuildView2D(-7.5f, 3.25f, 200, 150, angle, &g_Matrices[kMatrixView], &g_Matrices[kMatrixProjection]);
    // The matrices were written directly, so the flag has to be raised for the call below to build
    // the planes from them and not hand back the earlier ones.
    g_ViewChanged = true;
    const Plane* p = GR_D3D_GetViewFrustum();
    EXPECT_EQ(g_FrustumAxisAligned, angle == 0) << "the view turned " << angle;
    // The six planes are copied out at once, since the next round of this loop and the passes
    // below set the frustum anew.
    views.push_back({angle == 0 ? "offset" : "offset and turned", std::vector<Plane>(p, p + 6)});
  }
  for (const auto& [name, planes] : views) {
    for (const Case& c : cases) {
      Matrix& w = g_Matrices[kMatrixWorld];
      Matrix_Identity(&w);
      // Without a turn the sine is 0 and the cosine 1, so the scales reach the matrix unrounded
      // and the cases at the very edges keep their exact values.
      const float turn = c.world.turn * 3.1415927f / 180;
      w.m[0] = c.world.m0 * std::cos(turn), w.m[1] = std::sin(turn);
      w.m[4] = -std::sin(turn), w.m[5] = c.world.m5 * std::cos(turn);
      w.m[10] = c.world.m10, w.m[12] = c.world.tx, w.m[13] = c.world.ty;
      // The depth is the z of the tested centre. With a radius of 12 a depth of -1012 is exactly
      // 12 outside the near limit of -1000 and still counts as touching.
      g_DrawDepth = c.depth;
      bool drawn[2];
      for (int aligned = 0; aligned < 2; ++aligned) {
        // Both passes start from a reset frustum, so that the way the planes were set in the pass
        // before does not decide which test this one takes.
        GR_D3D_ResetFrustum();
        // Planes set through the call can be recognised as axis-aligned; those copied in are not
        // examined, so the draw takes the full test. The flag is lowered after the copy, as
        // otherwise the planes would be rebuilt from the view matrices. The comma keeps both
        // actions in the else branch.
        if (aligned) GR_D3D_SetFrustum(planes.data());
        else std::copy(planes.begin(), planes.end(), g_Frustum), g_ViewChanged = false;
        GR_Batch_Reset();
        s->Draw(0xFFFFFF, 0, c.x, c.y, c.xscale, c.yscale, c.angle, 1);
        drawn[aligned] = g_Batch.count == 6;
      }
      EXPECT_EQ(drawn[1], drawn[0]) << name << ": " << c.what;
      // The comparison goes through std::string because the name is a char pointer, and == on two
      // of those compares addresses. The expected outcomes were worked out for the hand-made view
      // and do not hold for the other two.
      if (name == std::string("by hand") && c.drawn >= 0) {
        EXPECT_EQ(drawn[0], c.drawn == 1) << c.what;
      }
    }
  }
  // TearDown leaves the depth alone, so the last case's value would otherwise reach the tests that
  // expect z to be 0.
  g_DrawDepth = 0;
}

// For a sprite without a sequence an index of -1 wraps to frame 3. With one set, the draws that
// take an index stop at a negative value, while the instance draw goes on wrapping.
TEST_F(SpriteDrawTest, SequenceSpriteWithNegativeIndexDrawsNothingButInstancesDrawTheLastFrame) {
  CSprite* s = Sprite();
  s->sequence = new Sequence;
  s->DrawSimple(-1, 50, 50);
  s->Draw(0xFFFFFF, -1, 50, 50, 1, 1, 0, 1);
  s->DrawStretched(0xFFFFFF, -1, 0, 0, 10, 10, 1);
  s->DrawPart(0xFFFFFF, -1, 0, 0, 4, 4, 0, 0, 1, 1, 1);
  s->DrawGeneral(0, 0, 0, 0, -1, 0, 0, 4, 4, 0, 0, 1, 1, 0, 1);
  s->DrawPos(0, -1, 0, 0, 1, 0, 1, 1, 0, 1, 1);
  s->DrawTiled(true, true, 0, -1, 0, 0, 1, 1, 0, 0, 10, 10, 1);
  // The batch is not reset between the seven draws above, so one check of the total catches a quad
  // from whichever of them wrote it.
  EXPECT_EQ(g_Batch.count, 0);
  CInstance inst(100002, -1, false, 50, 50);
  inst.m_ImageIndex = -1;
  s->DrawForInstance(&inst);
  EXPECT_EQ(DrawnFrame(), 3);
}

// Covers both ways the quad can have no extent: a target width of 0, and a sprite width of 0,
// which leaves nothing to divide the target by. Neither counts as a failure, so the log has to
// stay empty too.
TEST_F(SpriteDrawTest, StretchedToNothingDrawsAndReportsNothing) {
  LogCapture log;
  Sprite()->DrawStretched(0xFFFFFF, 0, 0, 0, 0, 10, 1);
  Sprite()->width = 0;
  Sprite()->DrawStretched(0xFFFFFF, 0, 0, 0, 10, 10, 1);
  EXPECT_EQ(g_Batch.count, 0);
  EXPECT_EQ(LogCapture::Text(), "");
}

TEST_F(SpriteDrawTest, MissingPageEntryIsReportedOncePerCall) {
  LogCapture log;
  KV_FREE(Sprite()->tpes[2]);
  // The pointer is cleared after the free so that the table does not keep a dangling entry; null
  // is what the draw takes as not loaded.
  Sprite()->tpes[2] = nullptr;
  Sprite()->Draw(0xFFFFFF, 2, 50, 50, 1, 1, 0, 1);
  // The exact count matters: a draw that looks its entry up more than once must still report it a
  // single time.
  EXPECT_EQ(log.Count("Error: Texture page for spr is not loaded\n"), 1u);
  EXPECT_EQ(g_Batch.count, 0);
}

// A page that cannot be had: each operation names its own number, the plain draw none.
TEST_F(SpriteDrawTest, FailuresCarryTheOperationsNumber) {
  CInstance inst(100003, -1, false, 50, 50);
  struct Case {
    // Tells whether the sprite has its table of page entries or falls back to its plain list of
    // textures. Most operations have a separate number for each of the two.
    bool entries;
    const char* text;
    void (*draw)(CSprite*, CInstance*);
  };
  const Case cases[] = {
      {true, "Error attempting to draw sprite spr\n", [](CSprite* s, CInstance*) { s->Draw(0xFFFFFF, 0, 50, 50, 1, 1, 0, 1); }},
      {true, "(3) spr", [](CSprite* s, CInstance* i) { s->DrawForInstance(i); }},
      {false, "(4) spr", [](CSprite* s, CInstance* i) { s->DrawForInstance(i); }},
      {true, "(5) spr", [](CSprite* s, CInstance*) { s->DrawPos(0, 0, 0, 0, 1, 0, 1, 1, 0, 1, 1); }},
      {false, "(6) spr", [](CSprite* s, CInstance*) { s->DrawSimple(0, 50, 50); }},
      {true, "(7) spr", [](CSprite* s, CInstance*) { s->DrawSimple(0, 50, 50); }},
      {false, "(8) spr", [](CSprite* s, CInstance* i) { s->DrawForInstanceSimple(i); }},
      {true, "(9) spr", [](CSprite* s, CInstance* i) { s->DrawForInstanceSimple(i); }},
      {true, "(10) spr", [](CSprite* s, CInstance*) { s->DrawStretched(0, 0, 0, 0, 8, 8, 1); }},
      {false, "(11) spr", [](CSprite* s, CInstance*) { s->DrawStretched(0, 0, 0, 0, 8, 8, 1); }},
      {true, "(12) spr", [](CSprite* s, CInstance*) { s->DrawPart(0, 0, 0, 0, 8, 8, 50, 50, 1, 1, 1); }},
      {false, "(13) spr", [](CSprite* s, CInstance*) { s->DrawPart(0, 0, 0, 0, 8, 8, 50, 50, 1, 1, 1); }},
      {true, "(14) spr", [](CSprite* s, CInstance*) { s->DrawGeneral(0, 0, 0, 0, 0, 0, 0, 8, 8, 50, 50, 1, 1, 0, 1); }},
      {false, "(15) spr", [](CSprite* s, CInstance*) { s->DrawGeneral(0, 0, 0, 0, 0, 0, 0, 8, 8, 50, 50, 1, 1, 0, 1); }},
      {true, "(16) spr", [](CSprite* s, CInstance*) { s->DrawTiled(true, true, 0, 0, 0, 0, 1, 1, 0, 0, 64, 64, 1); }},
      {false, "(17) spr", [](CSprite* s, CInstance*) { s->DrawTiled(true, true, 0, 0, 0, 0, 1, 1, 0, 0, 64, 64, 1); }},
  };
  CSprite* s = Sprite();
  // The entries exist but name a page that does not, so the draws get past the missing-entry
  // report and fail later, when they ask for the page.
  for (int i = 0; i < 4; ++i) s->tpes[i]->texture = 999;  // no such page
  // The fallback list is filled with the same missing page, so that the cases without entries also
  // get as far as asking for it.
  s->textures = static_cast<int32_t*>(KV_ALLOC(4 * sizeof(int32_t)));
  s->texture_count = 4;
  for (int i = 0; i < 4; ++i) s->textures[i] = 999;
  TexturePageEntry** entries = s->tpes;
  for (const Case& c : cases) {
    // A capture made afresh for each case keeps the message of an earlier one from satisfying this
    // check.
    LogCapture log;
    s->tpes = c.entries ? entries : nullptr;
    c.draw(s, &inst);
    const std::string numbered = std::string("Error attempting to draw sprite ") + c.text;
    // A text starting with E is the whole message of the plain draw, which has no number; the
    // others are put after the common beginning, as in "Error attempting to draw sprite (3) spr".
    EXPECT_TRUE(log.Contains(c.text[0] == 'E' ? c.text : numbered)) << c.text << " got: " << LogCapture::Text();
  }
  // The last case leaves the table pointer null. Putting it back before TearDown returns the
  // allocated entries to the sprite that owns them.
  s->tpes = entries;
}

TEST_F(SpriteDrawTest, NineSliceSpritesAreRefusedByPartGeneralPosAndTiled) {
  CSprite* s = Sprite();
  s->SetNineSlice(NineSlice_Create());
  // The refusal depends on the nine-slice being enabled, as its message says, so attaching one is
  // followed by switching it on.
  s->nineslice->enabled = true;
  const char* kText = "This function can't be used to draw sprites that have nine-slice drawing enabled";
  using testing::HasSubstr;
  EXPECT_THAT(RuntimeErrorOf([&] { s->DrawPart(0, 0, 0, 0, 8, 8, 0, 0, 1, 1, 1); }), HasSubstr(kText));
  EXPECT_THAT(RuntimeErrorOf([&] { s->DrawGeneral(0, 0, 0, 0, 0, 0, 0, 8, 8, 0, 0, 1, 1, 0, 1); }), HasSubstr(kText));
  EXPECT_THAT(RuntimeErrorOf([&] { s->DrawPos(0, 0, 0, 0, 1, 0, 1, 1, 0, 1, 1); }), HasSubstr(kText));
  EXPECT_THAT(RuntimeErrorOf([&] { s->DrawTiled(true, true, 0, 0, 0, 0, 1, 1, 0, 0, 8, 8, 1); }), HasSubstr(kText));
  // The refusals have to come before anything is written: four failed calls leave no vertices
  // behind.
  EXPECT_EQ(g_Batch.count, 0);
}

// Stands in for the profiler. The hooks are plain function pointers with no context argument, so
// the counts have to be static. They outlive a single test, and the tests that use them must leave
// them at zero.
struct MarkerCount {
  static inline int pushes = 0, pops = 0;
  static void Push(int32_t, int32_t) { ++pushes; }
  static void Pop() { ++pops; }
};

// A plain draw writes its frame's quad itself rather than through the page-entry draw: both must
// write the same bits, whatever the scale, turn, colour, alpha, depth, corner ids, trimming, and
// whether the profiler is marking the draw.
TEST_F(SpriteDrawTest, PlainDrawWritesTheSameBitsAsThePageEntryDraw) {
  struct Case {
    const char* what;
    float xscale, yscale, angle;  // degrees
    uint32_t colour;
    float alpha, depth;
    bool cornerIds, trimmed, profiled;
    bool wide = false;  // negative positions, sizes past 32767
  };
  // The cases go through the separate ways a quad can be made: unrotated, rotated, white, blended,
  // with corner ids and with the profiler on. 0.057 degrees is about 0.000995 radians, small
  // enough to be treated as no turn, and both draws must agree on that.
  const Case cases[] = {
      {"plain", 1, 1, 0, 0xFFFFFF, 1, 0, false, false, false},
      {"scaled, flipped and deep", 2.5f, -0.75f, 0, 0xFFFFFF, 1, -120.5f, false, false, false},
      {"turned by a third of a degree", 1, 1, 0.33f, 0xFFFFFF, 1, 0, false, false, false},
      {"turned just under the turn threshold", 1, 1, 0.057f, 0xFFFFFF, 1, 0, false, false, false},
      {"turned and scaled", 3, 0.5f, -137, 0x123456, 0.3f, 7, false, false, false},
      {"white at a fifth alpha", 1, 1, 0, 0xFFFFFF, 0.2f, 0, false, false, false},
      {"coloured, alpha above one", 1, 1, 45, 0x00FF80, 1.7f, 0, false, false, false},
      {"white with corner ids", 1, 1, 0, 0xFFFFFF, 1, 0, true, false, false},
      {"coloured with corner ids", 1.5f, 1, 200, 0x808080, 0.6f, 0, true, false, false},
      {"trimmed frame", 1.25f, 2, 10, 0xFFFFFF, 1, 0, false, true, false},
      {"trimmed frame under the profiler", -1, 1, 0, 0xABCDEF, 0.9f, 3, false, true, true},
      {"wide entry", 1.5f, 1, 0, 0xFFFFFF, 1, 0, false, false, false, true},
      {"wide entry, turned", 1, -2, 21, 0xFFFFFF, 0.8f, 0, false, false, false, true},
  };
  CSprite* s = Sprite();
  // The two offsets differ so that swapping x and y would show. The same 5 and 9 are passed by
  // hand to the page-entry draw below.
  s->xoffset = 5, s->yoffset = 9;
  for (const Case& c : cases) {
    TexturePageEntry* e = s->tpes[2];
    *e = {.x = 32, .width = 16, .height = 16, .cropWidth = 16, .cropHeight = 16, .original_width = 16,
          .original_height = 16, .texture = int16_t(m_Page)};
    if (c.trimmed) e->xoffset = 3, e->yoffset = 1, e->cropWidth = e->width = 11, e->cropHeight = e->height = 13;
    // Sizes such as 40000 fit 16 bits only when unsigned; read as signed, 40000 would become
    // -25536 and 65535 would become -1. The positions and offsets include negative values, which
    // need the opposite reading. Culling goes by the draw position and the radius, so the huge
    // quad is still written.
    if (c.wide) {
      e->x = -300, e->y = 32000, e->width = 40000, e->height = 33000;
      e->xoffset = -7, e->yoffset = 30000, e->cropWidth = 50000, e->cropHeight = 65535;
    }
    g_ShaderCornerIds = c.cornerIds;
    GR_SetDepth(c.depth);
    MarkerCount::pushes = MarkerCount::pops = 0;
    g_VMProfilerOn = c.profiled;
    g_pfnProfilerPush = MarkerCount::Push;
    g_pfnProfilerPop = MarkerCount::Pop;
    GR_Batch_Reset();
    s->Draw(c.colour, 2, 50, 50, c.xscale, c.yscale, c.angle, c.alpha);
    // The hooks come off before the reference draw, so that it is not marked, and before the
    // assertion, which leaves the test at once on failure and would keep them installed.
    g_VMProfilerOn = false;
    g_pfnProfilerPush = nullptr;
    g_pfnProfilerPop = nullptr;
    ASSERT_EQ(g_Batch.count, 6) << c.what;
    EXPECT_EQ(MarkerCount::pushes, c.profiled ? 1 : 0) << c.what;
    VertexPosColourUV drawn[6];
    // Vertices() points into the batch memory, which the second draw writes over, so the first
    // result has to be copied out.
    memcpy(drawn, Vertices(), sizeof drawn);
    GR_Batch_Reset();
    // This draw takes radians where the sprite draw takes degrees. The factor is worked out in
    // brackets first, since multiplying and then dividing could round differently and spoil a
    // comparison of bits.
    GR_TPE_Draw(e, c.colour, 5, 9, 50, 50, c.xscale, c.yscale, c.angle * (3.1415927f / 180.0f), c.alpha);
    ASSERT_EQ(g_Batch.count, 6) << c.what;
    // Comparing bytes is stricter than comparing floats: 0 and -0 are equal as floats but differ
    // here. The message prints both vertices, as a failed memcmp says nothing of which field
    // differs.
    for (int i = 0; i < 6; ++i)
      EXPECT_EQ(memcmp(&drawn[i], &Vertices()[i], sizeof drawn[i]), 0)
          << c.what << ", vertex " << i << ": (" << drawn[i].x << ", " << drawn[i].y << ", " << drawn[i].z << ", "
          << std::hex << drawn[i].colour << std::dec << ", " << drawn[i].u << ", " << drawn[i].v << ") against ("
          << Vertices()[i].x << ", " << Vertices()[i].y << ", " << Vertices()[i].z << ", " << std::hex
          << Vertices()[i].colour << std::dec << ", " << Vertices()[i].u << ", " << Vertices()[i].v << ")";
  }
  g_ShaderCornerIds = false;
  GR_SetDepth(0);
  MarkerCount::pushes = MarkerCount::pops = 0;
}


// The default draws of an instance, and the simple draw, also write their quads themselves: kept
// as the 4 corners of a batch of quads, their triangles are the same bytes as the plain 6-vertex
// list the page-entry draws they stand for write. The entries include one whose positions are negative and whose sizes pass 32767, so that the signed
// and unsigned fields are each read as such.
TEST_F(SpriteDrawTest, InstanceAndSimpleDrawsWriteTheSameBytesAsThePageEntryDraws) {
  enum Entry { kWhole, kTrimmed, kWide };
  enum Draw { kInstance, kSimple };
  struct Case {
    const char* what;
    Draw draw;
    Entry entry;
    float x, y, xscale, yscale, angle;  // degrees
    uint32_t blend;
    float alpha, depth, drawAlpha;
    bool cornerIds, profiled;
  };
  const Case cases[] = {
      {"plain instance", kInstance, kWhole, 50, 50, 1, 1, 0, 0xFFFFFF, 1, 0, 1, false, false},
      {"plain instance at a fractional place, deep", kInstance, kTrimmed, 50.3f, 49.7f, 1, 1, 0, 0xFFFFFF, 1, -99.25f,
       1, false, false},
      {"plain instance under a draw alpha", kInstance, kWhole, 50, 50, 1, 1, 0, 0xFFFFFF, 1, 0, 0.4f, false, false},
      {"plain instance with corner ids", kInstance, kTrimmed, 50, 50, 1, 1, 0, 0xFFFFFF, 1, 0, 1, true, false},
      {"plain instance, wide entry", kInstance, kWide, 50, 50, 1, 1, 0, 0xFFFFFF, 1, 0, 1, false, false},
      {"plain instance under the profiler", kInstance, kTrimmed, 50, 50, 1, 1, 0, 0xFFFFFF, 1, 0, 1, false, true},
      {"instance at half alpha", kInstance, kWhole, 50, 50, 1, 1, 0, 0xFFFFFF, 0.5f, 0, 1, false, false},
      {"instance scaled and flipped", kInstance, kTrimmed, 50, 50, -2.5f, 0.75f, 0, 0xFFFFFF, 1, 4, 1, false, false},
      {"instance turned and blended", kInstance, kTrimmed, 50, 50, 1.5f, 1, -33, 0x4080C0, 0.7f, 0, 1, false, false},
      {"instance turned just under the threshold", kInstance, kWhole, 50, 50, 1, 1, 0.057f, 0xFFFFFF, 1, 0, 1, false,
       false},
      {"instance blended with corner ids", kInstance, kTrimmed, 50, 50, 1, 2, 0, 0x102030, 1, 0, 1, true, false},
      {"instance scaled, wide entry", kInstance, kWide, 50, 50, 3, -1, 0, 0xFFFFFF, 1, 0, 1, false, false},
      {"instance turned under the profiler", kInstance, kTrimmed, 50, 50, 1, 1, 75, 0xFFFFFF, 0.2f, 0, 1, false, true},
      {"simple draw", kSimple, kTrimmed, 50.5f, 50.25f, 1, 1, 0, 0xFFFFFF, 1, 2, 1, false, false},
      {"simple draw under a draw alpha with corner ids", kSimple, kWhole, 50, 50, 1, 1, 0, 0xFFFFFF, 1, 0, 0.6f, true,
       false},
      {"simple draw, wide entry", kSimple, kWide, 50, 50, 1, 1, 0, 0xFFFFFF, 1, 0, 1, false, false},
  };
  CSprite* s = Sprite();
  s->xoffset = 5, s->yoffset = 9;
  const float kDegToRad = 3.1415927f / 180.0f;
  for (const Case& c : cases) {
    TexturePageEntry* e = s->tpes[1];
    *e = {.x = 16, .width = 16, .height = 16, .cropWidth = 16, .cropHeight = 16, .original_width = 16,
          .original_height = 16, .texture = int16_t(m_Page)};
    if (c.entry == kTrimmed) e->xoffset = 3, e->yoffset = 1, e->cropWidth = e->width = 11, e->cropHeight = e->height = 13;
    if (c.entry == kWide) {
      e->x = -300, e->y = 32000, e->width = 40000, e->height = 33000;
      e->xoffset = -7, e->yoffset = 30000, e->cropWidth = 50000, e->cropHeight = 65535;
    }
    CInstance inst(100001, -1, false, c.x, c.y);
    // This replaces the whole flag word, so it has to come before UpdateNoTransform, which sets a
    // bit of its own in it.
    inst.m_InstanceFlags = IFLAG_VISIBLE;
    inst.m_ImageIndex = 1;
    inst.m_ImageXScale = c.xscale, inst.m_ImageYScale = c.yscale, inst.m_ImageAngle = c.angle;
    inst.m_ImageBlend = c.blend, inst.m_ImageAlpha = c.alpha;
    // Works out the no-transform flag from the image fields, so it must follow their assignment;
    // called earlier it would judge the values from the constructor.
    inst.UpdateNoTransform();
    // Read once and used twice, for the draw under test and for its reference below, so the two
    // cannot take different routes.
    const bool plain = (inst.m_InstanceFlags & IFLAG_NO_TRANSFORM) != 0;
    g_ShaderCornerIds = c.cornerIds;
    GR_SetDepth(c.depth);
    GR_SetDrawAlpha(c.drawAlpha);
    MarkerCount::pushes = MarkerCount::pops = 0;
    g_VMProfilerOn = c.profiled;
    g_pfnProfilerPush = MarkerCount::Push;
    g_pfnProfilerPop = MarkerCount::Pop;
    GR_Batch_Reset();
    if (c.draw == kSimple) s->DrawSimple(1, c.x, c.y);
    else if (plain) s->DrawForInstanceSimple(&inst);
    else s->DrawForInstance(&inst);
    g_VMProfilerOn = false;
    g_pfnProfilerPush = nullptr;
    g_pfnProfilerPop = nullptr;
    ASSERT_EQ(g_Batch.count, 6) << c.what;
    // Checked before Vertices() is called, since that turns the 4 stored corners into 6 vertices.
    // The count of 6 above is the number the quad stands for, not the number stored.
    ASSERT_EQ(g_Batch.quadVerts, 4) << c.what;
    EXPECT_EQ(MarkerCount::pushes, c.profiled ? 1 : 0) << c.what;
    VertexPosColourUV drawn[6];
    memcpy(drawn, Vertices(), sizeof drawn);
    GR_Batch_Reset();
    // The simple page-entry draw takes no origin, so the offsets 5 and 9 are subtracted here: an
    // instance at (50, 50) is placed at (45, 41). The general one takes the origin as arguments,
    // because it scales and turns about it.
    if (c.draw == kSimple || plain)
      GR_TPE_DrawSimple(e, c.x - 5, c.y - 9);
    else
      GR_TPE_Draw(e, c.blend, 5, 9, c.x, c.y, c.xscale, c.yscale, c.angle * kDegToRad, c.alpha);
    ASSERT_EQ(g_Batch.count, 6) << c.what;
    // The reference is read without the expansion, so it must already lie in memory as six
    // vertices. That way the expanded quad is compared with a list that did not go through the
    // same conversion.
    const auto* expected = reinterpret_cast<const VertexPosColourUV*>(g_Batch.memory);
    for (int i = 0; i < 6; ++i)
      EXPECT_EQ(memcmp(&drawn[i], &expected[i], sizeof drawn[i]), 0)
          << c.what << ", vertex " << i << ": (" << drawn[i].x << ", " << drawn[i].y << ", " << drawn[i].z << ", "
          << std::hex << drawn[i].colour << std::dec << ", " << drawn[i].u << ", " << drawn[i].v << ") against ("
          << expected[i].x << ", " << expected[i].y << ", " << expected[i].z << ", " << std::hex << expected[i].colour
          << std::dec << ", " << expected[i].u << ", " << expected[i].v << ")";
  }
  g_ShaderCornerIds = false;
  GR_SetDepth(0);
  // The draw alpha goes back to 1, as it would otherwise dim the draws of later tests.
  GR_SetDrawAlpha(1);
  // The counts go back to zero because the test below compares totals without clearing them first.
  MarkerCount::pushes = MarkerCount::pops = 0;
}

TEST_F(SpriteDrawTest, ProfilerMarkersArePoppedOnEveryWayOut) {
  g_VMProfilerOn = true;
  g_pfnProfilerPush = MarkerCount::Push;
  g_pfnProfilerPop = MarkerCount::Pop;
  CSprite* s = Sprite();
  // Placed at x = -500, far beyond the reach of the radius of 12, so both instance draws below
  // leave through the culling exit.
  CInstance inst(100004, -1, false, -500, 50);
  s->Draw(0xFFFFFF, 0, 50, 50, 1, 1, 0, 1);    // drawn
  s->Draw(0xFFFFFF, 0, -500, 50, 1, 1, 0, 1);  // culled
  s->DrawSimple(0, -500, 50);                  // culled
  s->DrawForInstance(&inst);                   // culled
  s->DrawForInstanceSimple(&inst);             // culled
  KV_FREE(s->tpes[0]);
  s->tpes[0] = nullptr;
  s->DrawSimple(0, 50, 50);  // missing entry
  g_VMProfilerOn = false;
  g_pfnProfilerPush = nullptr;
  g_pfnProfilerPop = nullptr;
  // One push per draw: one drawn, four culled and one without its entry. A culled draw is marked
  // as well, so an early return that skipped the pop would leave the two counts unequal.
  EXPECT_EQ(MarkerCount::pushes, 6);
  EXPECT_EQ(MarkerCount::pops, MarkerCount::pushes);
}

}  // namespace
