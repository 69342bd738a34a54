// Matrices: the builders against glm (row vectors and row-major storage give glm's column-major
// floats; our a x b is glm's b * a), the five slots and their recomputation, the 2D view and its
// bounds, the view derived from matrices and the lazily rebuilt frustum.
#include <cmath>
#include <cstring>

#include <glm/ext/matrix_clip_space.hpp>
#include <glm/ext/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "GraphicsFixture.h"

namespace {

void ExpectSame(const Matrix& m, const glm::mat4& g, const char* what) {
  const float* o = glm::value_ptr(g);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(m.m[i], o[i], 1e-5f * (1 + std::fabs(o[i]))) << what << " element " << i;
}

Matrix FromGlm(const glm::mat4& g) {
  Matrix m;
  memcpy(m.m, glm::value_ptr(g), sizeof m.m);
  return m;
}

bool IsIdentity(const Matrix& m) {
  Matrix i;
  Matrix_Identity(&i);
  return memcmp(&m, &i, sizeof m) == 0;
}

TEST(MatrixBuilders, MatchGlm) {
  struct Size {
    float w, h, n, f;
  } sizes[] = {{640, 480, 1, 32000}, {-320, 200, 0.5f, 100}, {3, -7, -2, 9}};
  for (const Size& s : sizes) {
    Matrix m;
    Matrix_BuildOrtho(&m, s.w, s.h, s.n, s.f);
    ExpectSame(m, glm::orthoLH_ZO(-s.w / 2, s.w / 2, -s.h / 2, s.h / 2, s.n, s.f), "ortho");
    Matrix_BuildPerspective(&m, s.w, s.h, s.n, s.f);
    ExpectSame(m, glm::frustumLH_ZO(-s.w / 2, s.w / 2, -s.h / 2, s.h / 2, s.n, s.f), "perspective");
  }
  Matrix m;
  Matrix_BuildPerspectiveFov(&m, 1.1f, 1.5f, 2, 500);
  ExpectSame(m, glm::perspectiveLH_ZO(1.1f, 1.5f, 2.0f, 500.0f), "fov");
  const float eye[3] = {3, -4, -10}, at[3] = {1, 2, 8}, up[3] = {0.2f, 1, 0};
  Matrix_BuildLookAt(&m, eye, at, up);
  ExpectSame(m, glm::lookAtLH(glm::vec3(3, -4, -10), glm::vec3(1, 2, 8), glm::vec3(0.2f, 1, 0)), "look-at");
  // Degenerate sizes give the identity where glm would divide by zero.
  Matrix_BuildOrtho(&m, 0, 100, 1, 32000);
  EXPECT_TRUE(IsIdentity(m));
  Matrix_BuildPerspective(&m, 100, 0, 1, 2);
  EXPECT_TRUE(IsIdentity(m));
  Matrix_BuildOrtho(&m, 10, 10, 5, 5);
  EXPECT_TRUE(IsIdentity(m));
}

TEST(MatrixBuilders, TheFastProductIsTheProduct) {
  Matrix a, b;
  for (int i = 0; i < 16; ++i) a.m[i] = float(i * 7 % 11) - 4.5f, b.m[i] = 1.0f / float(i + 1) - float(i % 3);
  Matrix slow, fast;
  Matrix_Multiply(&slow, &a, &b);
  Matrix_MultiplyFast(&fast, &a, &b);
  EXPECT_EQ(memcmp(&slow, &fast, sizeof slow), 0);
  ExpectSame(fast, glm::make_mat4(b.m) * glm::make_mat4(a.m), "a x b");
}

using Matrices = RecordedGL;

TEST_F(Matrices, SlotsAndTheirProducts) {
  const glm::mat4 world = glm::translate(glm::mat4(1), glm::vec3(5, 6, 7)) * glm::rotate(glm::mat4(1), 0.3f, glm::vec3(0, 0, 1));
  const glm::mat4 view = glm::lookAtLH(glm::vec3(0, 0, -50), glm::vec3(0, 0, 0), glm::vec3(0, 1, 0));
  const glm::mat4 projection = glm::orthoLH_ZO(-160.0f, 160.0f, -120.0f, 120.0f, 1.0f, 1000.0f);
  const Matrix w = FromGlm(world), v = FromGlm(view), p = FromGlm(projection);
  const uint32_t counter = g_MatrixChangeCounter;
  GR_D3D_SetMatrices(&w, &v, &p);
  EXPECT_EQ(g_MatrixChangeCounter, counter + 1);
  ExpectSame(g_Matrices[kMatrixWorldView], view * world, "world x view");
  ExpectSame(g_Matrices[kMatrixWorldViewProjection], projection * view * world, "world x view x projection");

  // The world alone: view and projection untouched, slots 2, 3 and 4 new.
  g_ViewChanged = false;
  const glm::mat4 world2 = glm::scale(glm::mat4(1), glm::vec3(2, 3, 1));
  const Matrix w2 = FromGlm(world2);
  GR_D3D_SetMatrix(kMatrixWorld, &w2);
  ExpectSame(g_Matrices[kMatrixView], view, "view");
  ExpectSame(g_Matrices[kMatrixProjection], projection, "projection");
  ExpectSame(g_Matrices[kMatrixWorldViewProjection], projection * view * world2, "after the world");
  EXPECT_FALSE(g_ViewChanged);

  // Only a projection: slot 4 follows it, slot 3 is not recomputed.
  g_Matrices[kMatrixWorldView].m[0] = 42.0f;  // a stale value shows a recomputation
  const Matrix p2 = FromGlm(glm::orthoLH_ZO(-1.0f, 1.0f, -1.0f, 1.0f, 1.0f, 2.0f));
  GR_D3D_SetMatrices(nullptr, nullptr, &p2);
  EXPECT_EQ(g_Matrices[kMatrixWorldView].m[0], 42.0f);
  EXPECT_TRUE(g_ViewChanged);
  g_Matrices[kMatrixWorldView].m[0] = 42.0f;
  GR_D3D_SetMatrix(kMatrixProjection, &p2);
  EXPECT_EQ(g_Matrices[kMatrixWorldView].m[0], 42.0f);
  // The cull mode follows the projection: the front face is worked out again for the target's
  // orientation, and only what changed reaches GL.
  g_RenderStateManager.SetRenderState(RS_CULLMODE, 2);
  g_RenderStateManager.Flush();
  EXPECT_EQ(GLRecorder::Calls("FrontFace").back(), Line("FrontFace", GL_CW));
  GLRecorder::Log().clear();
  GR_D3D_SetMatrix(kMatrixProjection, &p2);
  EXPECT_EQ(GLRecorder::Count("FrontFace") + GLRecorder::Count("Enable"), 0u) << "nothing changed";
  g_RenderTarget.ySign = -1;  // a surface is stored upside down
  GR_D3D_SetMatrix(kMatrixProjection, &p2);
  EXPECT_EQ(Log(), (std::vector<std::string>{Line("FrontFace", GL_CCW)})) << "the cull mode is sent again";
  g_RenderTarget.ySign = 1;

  float out[16];
  GR_D3D_GetMatrix(kMatrixView, out);
  EXPECT_EQ(memcmp(out, &v, sizeof out), 0);
  EXPECT_EQ(GR_D3D_GetMatrixPtr(5), nullptr);
}

TEST_F(Matrices, SettingAMatrixDrawsTheBatchFirstAndNothingBeforeSetUp) {
  GR_Shader_SetFallbackProgram(&RecordedProgram());
  GR_Batch_AllocVerts(PR_TRIANGLELIST, nullptr, 16, 3);
  const Matrix m = FromGlm(glm::mat4(2));
  GR_D3D_SetMatrix(kMatrixWorld, &m);
  EXPECT_EQ(GLRecorder::Count("DrawArrays"), 1u);
  g_GraphicsReady = 0;
  const uint32_t counter = g_MatrixChangeCounter;
  const Matrix other = FromGlm(glm::mat4(3));
  GR_D3D_SetMatrix(kMatrixWorld, &other);
  GR_D3D_SetMatrices(&other, &other, &other);
  EXPECT_EQ(g_MatrixChangeCounter, counter);
  EXPECT_EQ(g_Matrices[kMatrixWorld].m[0], 2.0f);
}

TEST_F(Matrices, View2DBoundsAndMatrices) {
  struct Case {
    float x, y, w, h, angle;
    ViewBounds bounds;
  } cases[] = {
      {10, 20, 300, 200, 0, {9.001f, 19.001f, 310.999f, 220.999f}},
      {10, 20, 300, 200, 0.0005f, {9.001f, 19.001f, 310.999f, 220.999f}},  // below 0.001: unrotated
      {0, 0, 200, 100, 90, {50, -50, 150, 150}},                            // 100 wide, 200 high, same centre
      {0, 0, 100, 100, 45, {50 - 70.710678f, 50 - 70.710678f, 50 + 70.710678f, 50 + 70.710678f}},
  };
  for (const Case& c : cases) {
    GR_D3D_SetView2D(c.x, c.y, c.w, c.h, c.angle);
    EXPECT_NEAR(g_ViewBounds.left, c.bounds.left, 1e-3) << c.angle;
    EXPECT_NEAR(g_ViewBounds.top, c.bounds.top, 1e-3) << c.angle;
    EXPECT_NEAR(g_ViewBounds.right, c.bounds.right, 1e-3) << c.angle;
    EXPECT_NEAR(g_ViewBounds.bottom, c.bounds.bottom, 1e-3) << c.angle;
    EXPECT_EQ(g_View2D.angle, c.angle);
  }
  // The unrotated view puts the rectangle's corners at the NDC corners, y down on the screen.
  GR_D3D_SetView2D(10, 20, 300, 200, 0);
  const glm::mat4 vp = glm::make_mat4(g_Matrices[kMatrixWorldViewProjection].m);
  const glm::vec4 topLeft = vp * glm::vec4(10, 20, 0, 1), bottomRight = vp * glm::vec4(310, 220, 0, 1);
  EXPECT_NEAR(topLeft.x, -1, 1e-5);
  EXPECT_NEAR(topLeft.y, 1, 1e-5);
  EXPECT_NEAR(bottomRight.x, 1, 1e-5);
  EXPECT_NEAR(bottomRight.y, -1, 1e-5);
  // Into a surface the y sign flips the projection.
  g_RenderTarget.ySign = -1;
  GR_D3D_SetViewMatricesForRect(10, 20, 300, 200, 0);
  const glm::vec4 surfaceTop = glm::make_mat4(g_Matrices[kMatrixWorldViewProjection].m) * glm::vec4(10, 20, 0, 1);
  EXPECT_NEAR(surfaceTop.y, -1, 1e-5);
  EXPECT_EQ(g_SpriteCullingOff, 1);
  EXPECT_EQ(g_View2D.x, 10) << "the stored view is not touched";
  g_SpriteCullingOff = 0;
}

TEST_F(Matrices, ScreenSizeIsClampedToTheDisplay) {
  GR_D3D_SetScreenSize(1, 1);
  GLRecorder::Log().clear();
  GR_D3D_SetScreenSize(500, 60);
  int32_t w, h;
  GR_D3D_GetScreenSize(&w, &h);
  EXPECT_EQ(w, 100);
  EXPECT_EQ(h, 60);
  EXPECT_EQ(GLRecorder::Calls("Scissor"), std::vector<std::string>{Line("Scissor", 0, 40, 100, 60)});
  EXPECT_EQ(g_ViewBounds.right, 100.999f);
  GLRecorder::Log().clear();
  GR_D3D_SetScreenSize(100, 60);
  EXPECT_TRUE(Log().empty()) << "the same size does nothing";
}

TEST_F(Matrices, TheViewDerivedFromMatricesAScriptSet) {
  struct Case {
    float x, y, w, h, angle;
  } cases[] = {{10, 20, 300, 200, 0}, {-50, 40, 64, 48, 30}, {0, 0, 200, 100, 90}};
  for (const Case& c : cases) {
    Matrix view, projection;
    GR_D3D_BuildView2D(c.x, c.y, c.w, c.h, c.angle, &view, &projection);
    GR_D3D_UpdateViewFromMatrices(&view, &projection, nullptr, nullptr);
    EXPECT_NEAR(g_View2D.x, c.x, 1e-2) << c.angle;
    EXPECT_NEAR(g_View2D.y, c.y, 1e-2) << c.angle;
    EXPECT_NEAR(g_View2D.w, c.w, 1e-2) << c.angle;
    EXPECT_NEAR(g_View2D.h, c.h, 1e-2) << c.angle;
    // The height vector of the screen's y-down projection points down the room: a view turned
    // by a comes back as 180 - a, measured the other way round.
    EXPECT_NEAR(std::fmod(g_View2D.angle + c.angle, 360.0f), 180.0f, 1e-2) << c.angle;
    const ViewBounds expected = GR_D3D_SetViewBounds(c.x, c.y, c.w, c.h, g_View2D.angle);
    EXPECT_NEAR(g_ViewBounds.left, expected.left, 1e-2);
  }
  // A perspective projection: the whole room, 1 x 1 without one.
  Matrix perspective;
  Matrix_BuildPerspective(&perspective, 4, 3, 1, 100);
  Matrix view;
  Matrix_Identity(&view);
  GR_D3D_UpdateViewFromMatrices(&view, &perspective, nullptr, nullptr);
  EXPECT_EQ(g_View2D.w, 1);
  g_pCurrentRoomSize = [](int32_t* w, int32_t* h) { *w = 1366, *h = 768; };
  const ViewBounds b = GR_D3D_UpdateViewFromMatrices(&view, &perspective, nullptr, nullptr);
  g_pCurrentRoomSize = nullptr;
  EXPECT_EQ(g_View2D.w, 1366);
  EXPECT_EQ(g_View2D.h, 768);
  EXPECT_EQ(b.right, 1366.999f);
  EXPECT_EQ(b.left, -0.999f);
}

TEST_F(Matrices, TheFrustumIsRebuiltOnlyAfterTheViewChanged) {
  GR_D3D_ResetFrustum();
  g_ViewChanged = false;
  EXPECT_EQ(GR_D3D_GetViewFrustum()[3].c, 1.0f) << "six (0, 0, 1, 0) planes until a view is set";
  GR_D3D_SetView2D(0, 0, 200, 100, 0);
  const Plane* p = GR_D3D_GetViewFrustum();
  EXPECT_FALSE(g_ViewChanged);
  // A point inside is in front of every plane, one left of the view behind the left plane.
  auto side = [](const Plane& q, float x, float y, float z) { return q.a * x + q.b * y + q.c * z + q.d; };
  for (int i = 0; i < 6; ++i) EXPECT_GT(side(p[i], 100, 50, 0), 0) << i;
  EXPECT_LT(side(p[0], -5, 50, 0), 0);
  EXPECT_LT(side(p[1], 205, 50, 0), 0);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(std::sqrt(p[i].a * p[i].a + p[i].b * p[i].b + p[i].c * p[i].c), 1, 1e-5);
  // A change without the flag is not seen until the flag is raised.
  const Plane left = p[0];
  g_Matrices[kMatrixView].m[12] += 50;
  EXPECT_EQ(GR_D3D_GetViewFrustum()[0].d, left.d);
  g_ViewChanged = true;
  EXPECT_NE(GR_D3D_GetViewFrustum()[0].d, left.d);
}

}  // namespace
