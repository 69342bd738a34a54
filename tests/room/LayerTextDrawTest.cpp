// Text elements drawn through recorded GL: every draw call notes the stencil, colour-write and
// alpha-test states GL holds and the world matrix, so the tests see where a text element lands
// and how a wrapped text that spills out of its frame is clipped and the stencil cleared after.
#include <gtest/gtest.h>

#include <vector>

#include "LetterFont.h"
#include "assets/Font.h"
#include "graphics/Draw.h"
#include "graphics/GraphicsFixture.h"
#include "graphics/Text.h"
#include "kvb/Fonts.h"
#include "kvb/GameBuilder.h"
#include "room/Layer.h"
#include "room/Room_DrawElements.h"
#include "room/TextDraw.h"
#include "support/TextureDouble.h"

namespace {

struct DrawCall {
  GLenum mode;
  GLsizei count;
  int32_t stencil, pass, func, ref, colourWrite, alphaTest;
  float worldX, worldY;
  float m0, m1, m4, m5;  // the world matrix's turn and scale
};
std::vector<DrawCall> g_Draws;

// Glyphs 'a' to 'z' advance 10 on a 64 x 64 page; the space advances 5; lines are 11 high.
class TextElementDraw : public RecordedGL {
 protected:
  void SetUp() override {
    RecordedGL::SetUp();
    GR_Shader_SetFallbackProgram(&RecordedProgram());
    g_GL.DrawArrays = [](GLenum mode, GLint, GLsizei count) {
      const RenderStateManager& s = g_RenderStateManager;
      g_Draws.push_back({mode, count, s.GetAppliedRenderState(RS_STENCILENABLE), s.GetAppliedRenderState(RS_STENCILPASS),
                         s.GetAppliedRenderState(RS_STENCILFUNC), s.GetAppliedRenderState(RS_STENCILREF),
                         s.GetAppliedRenderState(RS_COLORWRITEENABLE), s.GetAppliedRenderState(RS_ALPHATESTENABLE),
                         g_Matrices[kMatrixWorld].m[12], g_Matrices[kMatrixWorld].m[13],
                         g_Matrices[kMatrixWorld].m[0], g_Matrices[kMatrixWorld].m[1],
                         g_Matrices[kMatrixWorld].m[4], g_Matrices[kMatrixWorld].m[5]});
    };
    g_Draws.clear();
    m_SavedWhite = g_WhiteTexture;
    g_WhiteTexture = &m_White;
    Font_Init();
    GR_Text_Reset();
    m_Page = m_Textures.Add(64, 64, std::vector<uint32_t>(64 * 64, 0xFFFFFFFFu));
    m_Textures.textures[size_t(m_Page)].page.texture = &m_Glyphs;
    m_Textures.textures[size_t(m_Page)].page.texelWidth = m_Textures.textures[size_t(m_Page)].page.texelHeight =
        1.0f / 64.0f;
    kvb::GameBuilder b;
    b.fonts = {LetterFont("fnt_frame")};
    b.texturePages.push_back({});
    b.texturePages[0].width = b.texturePages[0].height = 64;
    m_File = b.Build();
    const kvb::ChunkPlace* c = b.LastLayout().Find("FONT");
    ASSERT_TRUE(FONT_Load(m_File.data() + c->payload, c->length, m_File.data(), m_File.size(), 17));
    Font_Get(0)->tpe->texture = int16_t(m_Page);
    g_RenderStateManager.Flush();
  }
  void TearDown() override {
    GR_Batch_Reset();
    GR_Text_Reset();
    Font_Init();
    g_WhiteTexture = m_SavedWhite;
    RecordedGL::TearDown();
  }

  // Two words of six letters that wrap into two lines in a frame 100 wide and 20 high.
  static CLayerTextElement Element() {
    CLayerTextElement e;
    e.m_FontIndex = 0;
    e.m_pText = "aaaaaa bbbbbb";
    e.m_Wrap = true;
    e.m_FrameWidth = 100;
    e.m_FrameHeight = 20;
    return e;
  }
  static void Draw(CLayerTextElement& e) {
    Room_DrawTextElement(ViewBounds{0, 0, 100, 100}, nullptr, &e);
    GR_Batch_Flush();
  }

  GPUTexture m_White{.id = 3, .width = 1, .height = 1, .flags = kTexResident};
  GPUTexture m_Glyphs{.id = 4, .width = 64, .height = 64, .flags = kTexResident};
  GPUTexture* m_SavedWhite = nullptr;
  TextureDouble m_Textures;
  int32_t m_Page = -1;
  std::vector<uint8_t> m_File;
};

constexpr int32_t kKeep = 1, kZero = 2, kReplace = 3, kEqual = 3, kLessEqual = 4, kGreater = 5;

TEST_F(TextElementDraw, WrappedTextMoreThanTwoPixelsTallerThanItsFrameIsClipped) {
  // Two lines of 11 are 22 high: within the 2-pixel allowance of a 20-high frame. With 3 pixels
  // between the lines they are 25 high.
  for (const float lineSpacing : {0.0f, 3.0f}) {
    g_Draws.clear();
    CLayerTextElement e = Element();
    e.m_LineSpacing = lineSpacing;
    Draw(e);
    const bool clipped = lineSpacing > 0;
    // The glyphs (a triangle list, one draw per line), between the frame's two quads when clipped.
    ASSERT_GE(g_Draws.size(), clipped ? 3u : 1u) << lineSpacing;
    const size_t first = clipped ? 1 : 0, last = g_Draws.size() - (clipped ? 1 : 0);
    GLsizei glyphVertices = 0;
    for (size_t i = first; i < last; ++i) {
      const DrawCall& text = g_Draws[i];
      EXPECT_EQ(text.mode, GLenum(GL_TRIANGLES));
      glyphVertices += text.count;
      EXPECT_EQ(text.colourWrite, 15);
      EXPECT_EQ(text.stencil, clipped ? 1 : 0) << lineSpacing;
      // The text shows where the frame is marked and leaves the stencil alone.
      if (clipped) {
        EXPECT_EQ(std::vector<int32_t>({text.func, text.pass, text.ref, text.alphaTest}),
                  std::vector<int32_t>({kLessEqual, kKeep, 1, 0}));
      }
    }
    EXPECT_EQ(glyphVertices, 12 * 6);
    if (!clipped) continue;
    // The frame (one pixel larger) is marked where the stencil is below 1, without colour, and
    // cleared again after the text.
    const DrawCall& mark = g_Draws.front();
    const DrawCall& clear = g_Draws.back();
    EXPECT_EQ(mark.mode, GLenum(GL_TRIANGLE_STRIP));
    EXPECT_EQ(mark.count, 4);
    EXPECT_EQ(std::vector<int32_t>({mark.stencil, mark.func, mark.pass, mark.ref, mark.colourWrite, mark.alphaTest}),
              std::vector<int32_t>({1, kGreater, kReplace, 1, 0, 1}));
    EXPECT_EQ(clear.mode, GLenum(GL_TRIANGLE_STRIP));
    EXPECT_EQ(std::vector<int32_t>({clear.stencil, clear.func, clear.pass, clear.ref, clear.colourWrite}),
              std::vector<int32_t>({1, kEqual, kZero, 1, 0}));
  }
  // Everything the clip changed is back.
  EXPECT_EQ(Text_ClipDepth(), 0);
  const RenderStateManager fresh;
  for (int32_t state : g_TextClipStates)
    EXPECT_EQ(g_RenderStateManager.GetRenderState(state), fresh.GetRenderState(state)) << state;
}

TEST_F(TextElementDraw, UnwrappedTextIsNeverClipped) {
  CLayerTextElement e = Element();
  e.m_Wrap = false;
  e.m_FrameWidth = 10;
  e.m_FrameHeight = 2;
  Draw(e);
  ASSERT_FALSE(g_Draws.empty());
  for (const DrawCall& d : g_Draws) EXPECT_EQ(d.stencil, 0);
}

TEST_F(TextElementDraw, TheAnchorMovesTheTextByFractionsOfItsFrame) {
  const struct {
    int32_t origin;
    float xorigin, yorigin;
    float frameW, frameH;
    float x, y;  // where the text's frame starts
  } cases[] = {
      {0, 0, 0, 100, 20, 50, 50},
      {4, 0, 0, 100, 20, 0, 40},     // MiddleCentre: half the frame both ways
      {8, 0, 0, 100, 20, -50, 30},   // BottomRight
      {1, 5, 2, 100, 20, -5, 48},    // TopCentre, plus the element's own origin
      {9, 5, 2, 100, 20, 45, 48},    // Custom: the own origin only
      {2, 0, 0, -1, -1, -75, 50},    // TopRight without a frame: the text's width (two words and a space)
  };
  for (const auto& c : cases) {
    g_Draws.clear();
    CLayerTextElement e = Element();
    e.m_Wrap = false;
    e.m_X = 50, e.m_Y = 50;
    e.m_Origin = c.origin;
    e.m_XOrigin = c.xorigin, e.m_YOrigin = c.yorigin;
    e.m_FrameWidth = c.frameW, e.m_FrameHeight = c.frameH;
    Draw(e);
    ASSERT_EQ(g_Draws.size(), 1u) << c.origin;
    EXPECT_FLOAT_EQ(g_Draws[0].worldX, c.x) << c.origin;
    EXPECT_FLOAT_EQ(g_Draws[0].worldY, c.y) << c.origin;
  }
  // The world matrix is back.
  EXPECT_FLOAT_EQ(g_Matrices[kMatrixWorld].m[12], 0);
  EXPECT_FLOAT_EQ(g_Matrices[kMatrixWorld].m[13], 0);
}

TEST_F(TextElementDraw, TheOriginIsScaledAndTurnedWithTheText) {
  // From the origin (10, 0) the text is scaled by 2 and turned 90 degrees anticlockwise on
  // screen, then placed at (50, 50): the origin's offset of -20 along x points down the screen.
  CLayerTextElement e = Element();
  e.m_Wrap = false;
  e.m_X = 50, e.m_Y = 50;
  e.m_Origin = 9;
  e.m_XOrigin = 10;
  e.m_XScale = 2, e.m_YScale = 3;
  e.m_Angle = 90;
  Draw(e);
  ASSERT_EQ(g_Draws.size(), 1u);
  const DrawCall& d = g_Draws[0];
  EXPECT_NEAR(d.worldX, 50, 1e-4);
  EXPECT_NEAR(d.worldY, 70, 1e-4);
  // x runs up the screen at twice its length, y to the right at three times.
  EXPECT_NEAR(d.m0, 0, 1e-5);
  EXPECT_NEAR(d.m1, -2, 1e-5);
  EXPECT_NEAR(d.m4, 3, 1e-5);
  EXPECT_NEAR(d.m5, 0, 1e-5);
}

TEST_F(TextElementDraw, TheFontColourAndAlphaInUseComeBack) {
  GR_Text_SetFont(-1);
  GR_SetDrawColour(0x123456);
  GR_SetDrawAlpha(0.5);
  const uint32_t before = GR_GetDrawColour();
  CLayerTextElement e = Element();
  e.m_Blend = 0x0000FF;
  e.m_Alpha = 1;
  Draw(e);
  EXPECT_EQ(GR_Text_GetFont(), -1);
  EXPECT_EQ(GR_GetDrawColour(), before);
  EXPECT_FALSE(g_Draws.empty());
}

TEST_F(TextElementDraw, AnElementWithoutTextDrawsNothing) {
  CLayerTextElement e = Element();
  e.m_pText = nullptr;
  Draw(e);
  EXPECT_TRUE(g_Draws.empty());
}

}  // namespace
