// Shapes as vertices: what each shape hands the batch (kind and count of every draw), where the
// rectangle rule puts its edges, the circle precision, the health bar's colour and the free-form
// primitive builder. The GL calls are recorded, so the draws are seen exactly.
#include <functional>

#include "GraphicsFixture.h"
#include "graphics/Draw.h"
#include "graphics/Primitive.h"
#include "vm/VM_Error.h"

namespace {

class Shapes : public RecordedGL {
 protected:
  void SetUp() override {
    RecordedGL::SetUp();
    GR_SetShaderFallback();
    g_DrawColour.current = 0xFF000000u;
    g_PrimitiveOffset[0] = g_PrimitiveOffset[1] = 0.0f;
    g_PrimitiveNudge = 0.0f;  // as while a surface is the target
    GR_InitCircleTable();
  }
  void TearDown() override {
    g_PrimitiveOffset[0] = g_PrimitiveOffset[1] = 1.0f;
    g_PrimitiveNudge = 1.0f;
    GR_InitCircleTable();
    RecordedGL::TearDown();
  }
  static void GR_SetShaderFallback() { GR_Shader_SetFallbackProgram(&RecordedProgram()); }
  // The draws a piece of drawing makes, as "mode count" lines.
  static std::vector<std::string> Draws(const std::function<void()>& draw) {
    GLRecorder::Log().clear();
    draw();
    GR_Batch_Flush();
    std::vector<std::string> out;
    for (const std::string& line : GLRecorder::Calls("DrawArrays")) out.push_back(line);
    return out;
  }
  static std::string D(GLenum mode, int count) { return GLRecorder::Line("DrawArrays", mode, 0, count); }
  // The vertices waiting in the batch (format 24 or 16).
  static std::vector<VertexPosColourUV> Pending() {
    std::vector<VertexPosColourUV> v;
    for (int i = 0; i < g_Batch.count; ++i) {
      VertexPosColourUV x{};
      memcpy(&x, g_Batch.memory + size_t(i) * size_t(g_Batch.stride), size_t(std::min(g_Batch.stride, 24)));
      v.push_back(x);
    }
    return v;
  }
};

TEST_F(Shapes, EveryShapeMakesItsDrawsAtPrecision24) {
  struct Case {
    const char* name;
    std::function<void()> draw;
    std::vector<std::string> draws;
  };
  const std::vector<Case> cases = {
      {"point", [] { GR_Draw_Point(1, 1); }, {D(GL_POINTS, 1)}},
      {"line", [] { GR_Draw_Line(0, 0, 5, 5); }, {D(GL_LINES, 2)}},
      {"thick line", [] { GR_Draw_LineWidth(0, 0, 5, 0, 3); }, {D(GL_TRIANGLES, 6)}},
      {"zero-length thick line", [] { GR_Draw_LineWidth(2, 2, 2, 2, 3); }, {}},
      {"triangle outline", [] { GR_Draw_Triangle(true, 0, 0, 5, 0, 0, 5); }, {D(GL_LINE_STRIP, 4)}},
      {"filled triangle", [] { GR_Draw_Triangle(false, 0, 0, 5, 0, 0, 5); }, {D(GL_TRIANGLES, 3)}},
      {"rectangle outline", [] { GR_Draw_Rectangle(true, 0, 0, 5, 5); }, {D(GL_LINE_STRIP, 5), D(GL_POINTS, 4)}},
      {"filled rectangle", [] { GR_Draw_Rectangle(false, 0, 0, 5, 5); }, {D(GL_TRIANGLES, 6)}},
      {"filled circle", [] { GR_Draw_Circle(false, 10, 10, 5); }, {D(GL_TRIANGLES, 72)}},
      {"circle outline", [] { GR_Draw_Circle(true, 10, 10, 5); }, {D(GL_LINE_STRIP, 25)}},
      {"rounded outline", [] { GR_Draw_RoundRect(true, 0, 0, 40, 30, 10, 10); }, {D(GL_LINE_STRIP, 24 + 5)}},
      {"filled rounded", [] { GR_Draw_RoundRect(false, 0, 0, 40, 30, 10, 10); }, {D(GL_TRIANGLES, 3 * 24 + 12)}},
      {"arrow", [] { GR_Draw_Arrow(0, 0, 20, 0, 6); }, {D(GL_LINES, 2), D(GL_TRIANGLES, 3)}},
      {"zero-length arrow", [] { GR_Draw_Arrow(3, 3, 3, 3, 6); }, {}},
      // Two triangles and the face share one draw.
      {"button", [] { GR_Draw_Button(true, 0, 0, 20, 20); }, {D(GL_TRIANGLES, 12)}},
      {"health bar, all parts", [] { GR_Draw_Healthbar(0, 0xFF, 0x808080, 0xFF00, 0, true, true, 0, 0, 50, 10, 40); },
       {D(GL_TRIANGLES, 6), D(GL_LINE_STRIP, 5), D(GL_POINTS, 4), D(GL_TRIANGLES, 6)}},
      {"empty health bar", [] { GR_Draw_Healthbar(0, 0xFF, 0x808080, 0xFF00, 0, false, true, 0, 0, 50, 10, 0); },
       {D(GL_LINE_STRIP, 5), D(GL_POINTS, 4)}},
  };
  for (const Case& c : cases) EXPECT_EQ(Draws(c.draw), c.draws) << c.name;
}

TEST_F(Shapes, CirclePrecisionIsAMultipleOfFourFrom4To64) {
  for (auto [asked, kept] : {std::pair{3, 4}, {0, 4}, {-5, 4}, {7, 4}, {8, 8}, {30, 28}, {64, 64}, {100, 64}}) {
    GR_SetCirclePrecision(asked);
    EXPECT_EQ(GR_GetCirclePrecision(), kept) << asked;
  }
  GR_SetCirclePrecision(8);
  EXPECT_EQ(Draws([] { GR_Draw_Circle(false, 0, 0, 4); }), std::vector<std::string>{D(GL_TRIANGLES, 24)});
  EXPECT_EQ(Draws([] { GR_Draw_RoundRect(true, 0, 0, 9, 9, 4, 4); }), std::vector<std::string>{D(GL_LINE_STRIP, 13)});
}

TEST_F(Shapes, RectangleEdgesFollowTheOffsetAndNudgeRule) {
  g_PrimitiveOffset[0] = g_PrimitiveOffset[1] = 1.0f;
  g_PrimitiveNudge = -1.0f;  // the screen
  GR_Draw_Rectangle(false, 10, 20, 30, 40);
  std::vector<VertexPosColourUV> v = Pending();
  ASSERT_EQ(v.size(), 6u);
  // Offsets go on the second corner; integral right and bottom edges are pushed a hundredth
  // further; top and bottom move by the nudge.
  EXPECT_FLOAT_EQ(v[0].x, 10.0f);
  EXPECT_FLOAT_EQ(v[0].y, 20.0f - 0.01f);
  EXPECT_FLOAT_EQ(v[2].x, 31.01f);
  EXPECT_FLOAT_EQ(v[2].y, 41.01f - 0.01f);
  GR_Batch_Flush();
  // Corners given the other way round give the same rectangle.
  GR_Draw_Rectangle(false, 31, 41, 9, 19);
  v = Pending();
  EXPECT_FLOAT_EQ(v[0].x, 10.0f);
  EXPECT_FLOAT_EQ(v[2].x, 31.0f + 0.01f);
  GR_Batch_Flush();
}

TEST_F(Shapes, ColourVariantsTakeTheDrawAlpha) {
  GR_SetDrawAlpha(0.5);
  GR_Draw_RectangleColour(0x0000FF, 0x00FF00, 0xFF0000, 0xFFFFFF, false, 0, 0, 4, 4);
  const std::vector<VertexPosColourUV> v = Pending();
  ASSERT_EQ(v.size(), 6u);
  EXPECT_EQ(v[0].colour, 0x7F0000FFu);
  EXPECT_EQ(v[1].colour, 0x7F00FF00u);
  EXPECT_EQ(v[2].colour, 0x7FFF0000u);
  EXPECT_EQ(v[4].colour, 0x7FFFFFFFu);
  GR_Batch_Flush();
}

TEST_F(Shapes, AHealthBarAt75IsHalfwayBetweenMidAndMax) {
  GR_Draw_Healthbar(0, 0x0000FF, 0x000000, 0xFF0000, 0, false, false, 0, 0, 100, 10, 75);
  const std::vector<VertexPosColourUV> v = Pending();
  ASSERT_EQ(v.size(), 6u);
  EXPECT_EQ(v[0].colour, 0xFF800000u);  // 127.5 rounds to 128
  EXPECT_FLOAT_EQ(v[1].x, 75.0f);       // the bar shrinks to 75 of 100
  GR_Batch_Flush();
  for (auto [direction, left, right, top, bottom] :
       {std::tuple{1, 25.0f, 100.0f, 0.0f, 10.0f}, {2, 0.0f, 100.0f, 0.0f, 7.5f}, {3, 0.0f, 100.0f, 2.5f, 10.0f}}) {
    GR_Draw_Healthbar(0, 0xFF, 0xFF, 0xFF, direction, false, false, 0, 0, 100, 10, 75);
    const std::vector<VertexPosColourUV> w = Pending();
    ASSERT_EQ(w.size(), 6u);
    EXPECT_FLOAT_EQ(w[0].x, left) << direction;
    EXPECT_FLOAT_EQ(w[0].y, top) << direction;
    EXPECT_FLOAT_EQ(w[2].x, right) << direction;
    EXPECT_FLOAT_EQ(w[2].y, bottom) << direction;
    GR_Batch_Flush();
  }
}

TEST_F(Shapes, ThePrimitiveBuilderKeeps1001VerticesAndDrawsOnlyWholeElements) {
  EXPECT_EQ(Draws([] {
              GR_Primitive_Begin(4, -1);
              GR_Primitive_Vertex(0, 0);
              GR_Primitive_Vertex(1, 0);
              GR_Primitive_End();
            }),
            std::vector<std::string>{});
  EXPECT_EQ(Draws([] {
              GR_Primitive_Begin(3, -1);
              GR_Primitive_Vertex(0, 0);
              GR_Primitive_End();
            }),
            std::vector<std::string>{});
  EXPECT_EQ(Draws([] {
              GR_Primitive_Begin(1, -1);
              for (int i = 0; i < 1002; ++i) GR_Primitive_Vertex(float(i), 0);
              EXPECT_EQ(GR_Primitive_VertexCount(), 1001);
              GR_Primitive_End();
            }),
            // Long lists reach GL in pieces of 768 vertices.
            (std::vector<std::string>{D(GL_POINTS, 768), GLRecorder::Line("DrawArrays", GL_POINTS, 768, 233)}));
  EXPECT_EQ(Draws([] {
              GR_Primitive_Begin(7, -1);
              for (int i = 0; i < 6; ++i) GR_Primitive_Vertex(float(i), 0);
              GR_Primitive_End();
            }),
            std::vector<std::string>{});
  // Vertex colours carry their own alpha; plain vertices the draw colour.
  GR_SetDrawColour(0x123456);
  GR_Primitive_Begin(4, -1);
  GR_Primitive_Vertex(0, 0);
  GR_Primitive_VertexColour(1, 0, 0xABCDEF, 0.5f);
  GR_Primitive_VertexTextureColour(0, 1, 0.25f, 0.75f, 0x010203, 2.0f);
  GR_Primitive_End();
  const std::vector<VertexPosColourUV> v = Pending();
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[0].colour, 0xFF123456u);
  EXPECT_EQ(v[1].colour, 0x7FABCDEFu);
  EXPECT_EQ(v[2].colour, 0xFF010203u);
  EXPECT_FLOAT_EQ(v[2].u, 0.25f);
  EXPECT_FLOAT_EQ(v[2].v, 0.75f);
  GR_Batch_Flush();
}

TEST_F(Shapes, AnUnknownPrimitiveTextureIsIllegalAndABigNumberIsNeverFollowed) {
  // Errors are only marked here, so the builder goes on without a texture.
  g_VMErrorCapture = 1;
  g_VMErrorOccurred = 0;
  GR_Primitive_Begin(4, 5);  // no such texture slot
  EXPECT_EQ(g_VMErrorOccurred, 1);
  g_VMErrorOccurred = 0;
  // A large number that is no page entry of the data file must not be read as an address.
  GR_Primitive_Begin(4, 0x12345678);
  EXPECT_EQ(g_VMErrorOccurred, 1);
  GR_Primitive_Vertex(0, 0);
  GR_Primitive_Vertex(1, 0);
  GR_Primitive_Vertex(0, 1);
  EXPECT_EQ(Draws([] { GR_Primitive_End(); }), std::vector<std::string>{D(GL_TRIANGLES, 3)});
  g_VMErrorCapture = 0;
  g_VMErrorOccurred = 0;
}

}  // namespace
