// Surfaces on Mesa: drawing into one and reading it back, the surface table's ids, the target
// stack with what a push saves and a pop restores, freeing targets, the application surface's
// stored size, clears that widen to the texture's edge, the read-back, write and copy paths, and
// the view a script sets while a surface is the target.
#include <cmath>
#include <string>

#include "SurfaceFixture.h"
#include "builtins/Function_Matrix.h"
#include "foundation/formats/TBitmap.h"
#include "platform/DialogOverlay.h"
#include "platform/Splash.h"

namespace {

// Checks surfaces from the outside: the SurfaceGL tests create surfaces, push them as targets,
// draw, pop and then compare pixels or the engine's globals. Pixels here are red, green, blue,
// alpha, while packed colours hold alpha in the top byte, then blue, green and red, so a clear to
// 0xFFFF0000 reads back as kBlue. Failures are tested in two ways: Raised yields the text of the
// error, and with g_VMErrorCapture at 1 the call returns, so that its result and the untouched
// stack can be checked. Ids, sizes and stack depths are compared before and after each step, so
// the order of calls within a test matters.
constexpr SurfaceGL::Pixel kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255};
constexpr SurfaceGL::Pixel kClear{0, 0, 0, 0};

TEST_F(SurfaceGL, ShapesDrawnIntoASurfaceStayThereAndTheSurfaceDrawsOnTheScreen) {
  GR_Draw_Clear(0xFF000000u);
  const int32_t s = GR_Surface_Create(32, 32, -1, 6);
  ASSERT_GE(s, 0);
  ASSERT_TRUE(GR_Surface_SetTarget(0, s, -1));
  // The push sets the nudge to 0 for the surface; the pop below brings back the screen's -1.
  EXPECT_EQ(g_PrimitiveNudge, 0.0f);
  GR_Draw_Clear(0xFFFF0000u);
  GR_SetDrawColour(0x0000FF);
  // Both corners are included: x runs from 4 to 11 and y from 4 to 9, so (12, 6) keeps the blue of
  // the clear.
  GR_Draw_Rectangle(false, 4, 4, 11, 9);
  GR_SetDrawColour(0x00FF00);
  GR_Draw_Circle(false, 24, 24, 5);
  ASSERT_TRUE(GR_Surface_ResetTarget());
  EXPECT_EQ(g_PrimitiveNudge, -1.0f);
  EXPECT_EQ(SurfacePixel(s, 6, 6), kRed);
  EXPECT_EQ(SurfacePixel(s, 24, 24), kGreen);
  EXPECT_EQ(SurfacePixel(s, 1, 30), kBlue);
  EXPECT_EQ(SurfacePixel(s, 12, 6), kBlue);  // the rectangle ends at x = 11
  // The screen was left alone, then shows the surface where it is drawn (top rows first).
  EXPECT_EQ(ScreenPixel(6, 6), (Pixel{0, 0, 0, 255}));
  // The surface's corner goes to (16, 8), so its pixel (6, 6) shows at (22, 14). Screen x = 10
  // lies left of it and stays black.
  GR_Surface_DrawSimple(s, 16, 8);
  EXPECT_EQ(ScreenPixel(16 + 6, 8 + 6), kRed);
  EXPECT_EQ(ScreenPixel(16 + 24, 8 + 24), kGreen);
  EXPECT_EQ(ScreenPixel(16 + 1, 8 + 1), kBlue);
  EXPECT_EQ(ScreenPixel(10, 8 + 6), (Pixel{0, 0, 0, 255}));
}

TEST_F(SurfaceGL, OutlinesKeepTheirInsideAndTheirCorners) {
  const int32_t s = GR_Surface_Create(16, 16, -1, 6);
  ASSERT_TRUE(GR_Surface_SetTarget(0, s, -1));
  GR_Draw_Clear(0xFF000000u);
  GR_SetDrawColour(0xFFFFFF);
  GR_Draw_Rectangle(true, 2, 2, 12, 12);
  GR_Surface_ResetTarget();
  // Without the offsets the edges lie on pixel borders and rasterise up and to the left: a
  // closed ring from (1, 1) to (11, 11) with its corners, and nothing inside.
  std::string ring;
  for (int y = 0; y < 14; ++y) {
    // The red byte is enough to tell white from black. Reading 14 x 14 pixels takes in row and
    // column 0 and also 12 and 13, so a stray pixel just outside the ring is caught too.
    for (int x = 0; x < 14; ++x) ring += SurfacePixel(s, x, y)[0] ? '#' : '.';
    ring += '\n';
  }
  std::string expected;
  for (int y = 0; y < 14; ++y) {
    for (int x = 0; x < 14; ++x) {
      const bool inBox = x >= 1 && x <= 11 && y >= 1 && y <= 11;
      // Comparing whole pictures as text makes a failure print both rings, with the missing or
      // extra pixels in view.
      expected += inBox && (x == 1 || x == 11 || y == 1 || y == 11) ? '#' : '.';
    }
    expected += '\n';
  }
  EXPECT_EQ(ring, expected);
}

TEST_F(SurfaceGL, NewIdsComeFromTheCounterAndSkipUsedOnes) {
  // An id of -1 asks for a new one. The declarators run in order, so a is created before b.
  const int32_t a = GR_Surface_Create(4, 4, -1, 6), b = GR_Surface_Create(4, 4, -1, 6);
  ASSERT_GE(a, 0);
  EXPECT_EQ(b, a + 1);
  GR_Surface_Free(a, false);
  EXPECT_EQ(GR_Surface_Create(4, 4, -1, 6), b + 1) << "a freed id is not handed out while the counter is above it";
  EXPECT_FALSE(GR_Surface_Exists(a));
  // An explicit id is taken only if that id already has a record; 7 has none here, so nothing is
  // created.
  EXPECT_EQ(GR_Surface_Create(4, 4, 7, 6), -1) << "re-using an id needs its record";
  EXPECT_EQ(GR_Surface_GetWidth(a), -1);
  EXPECT_EQ(GR_Surface_GetTexture(a), -1);
  EXPECT_TRUE(GR_Surface_HasDepth(b));
  // The switch counts when a surface is created: b got its depth buffer while it was on, the next
  // surface gets none.
  g_SurfaceDepthBuffers = false;
  EXPECT_FALSE(GR_Surface_HasDepth(GR_Surface_Create(4, 4, -1, 6)));
}

TEST_F(SurfaceGL, FormatNamesAndWhichFormatsMakeSurfaces) {
  const std::vector<std::pair<int32_t, const char*>> names = {
      {5, "surface_unknown"},      {6, "surface_rgba8unorm"},  {7, "surface_unknown"},     {8, "surface_unknown"},
      {9, "surface_r16float"},     {10, "surface_r32float"},   {11, "surface_rgba4unorm"}, {12, "surface_r8unorm"},
      {13, "surface_rg8unorm"},    {14, "surface_rgba16float"}, {15, "surface_rgba32float"}, {16, "surface_unknown"}};
  for (auto [format, name] : names) EXPECT_STREQ(GR_Surface_FormatName(format), name);
  // The range runs past both ends of the named formats, and 7 and 8 fall in the gap between the
  // valid ones.
  for (int32_t f = -1; f < 20; ++f) EXPECT_EQ(GR_Surface_IsFormatValid(f), f == 6 || (f >= 9 && f <= 15)) << f;
}

TEST_F(SurfaceGL, TheStackHolds17AndAnEighteenthSetIsRefusedThere) {
  const int32_t a = GR_Surface_Create(8, 8, -1, 6), b = GR_Surface_Create(8, 8, -1, 6);
  // Setting the surface that is already the target does not bind again, so a and b take turns to
  // make each set a real change of target. The last one, i = 16, sets a.
  for (int i = 0; i < 17; ++i) ASSERT_TRUE(GR_Surface_SetTarget(0, i % 2 ? b : a, -1)) << i;
  EXPECT_EQ(Raised([&] { GR_Surface_SetTarget(0, a, -1); }),
            "Surface stack is full - ensure surface_reset_target() is called for each surface_set_target().");
  // Inside a try block the error only marks; the set must still fail, not write an 18th entry.
  g_VMErrorCapture = 1;
  EXPECT_FALSE(GR_Surface_SetTarget(0, b, -1));
  EXPECT_EQ(GR_Surface_StackDepth(), 17);
  for (int i = 0; i < 17; ++i) EXPECT_TRUE(GR_Surface_ResetTarget()) << i;
  // All 17 entries are gone, so one more reset has nothing to pop. With capture on it returns
  // false; with capture off, just below, the same call raises its error.
  EXPECT_FALSE(GR_Surface_ResetTarget());
  g_VMErrorCapture = 0;
  EXPECT_EQ(Raised([] { GR_Surface_ResetTarget(); }),
            "Unbalanced surface stack. you are trying to pop a surface that has not been set.");
  // -1 stands for the screen, the state before the first push.
  EXPECT_EQ(GR_Surface_GetTarget(), -1);
  EXPECT_EQ(Graphics::RenderTargetDepth(), 0);
}

TEST_F(SurfaceGL, SettingAMissingSurfaceFailsWithoutTouchingTheStack) {
  const int32_t a = GR_Surface_Create(8, 8, -1, 6);
  EXPECT_EQ(Raised([] { GR_Surface_SetTarget(0, 42, -1); }), "Trying to set a surface target that does not exist.");
  // The surface itself exists this time; it is the third argument, the surface that lends its
  // depth buffer, that is missing. Passing -1 there asks for no other surface's depth.
  EXPECT_EQ(Raised([&] { GR_Surface_SetTarget(0, a, 42); }),
            "Trying to use a depth buffer of a surface target that does not exist.");
  g_VMErrorCapture = 1;
  EXPECT_FALSE(GR_Surface_SetTarget(0, 42, -1));
  EXPECT_FALSE(GR_Surface_SetTarget(0, a, 42));
  EXPECT_EQ(GR_Surface_StackDepth(), 0);
  EXPECT_EQ(GR_Surface_GetTarget(), -1);
  // Only the target slot is wrong here: 4 and -1 are both refused though the surface exists.
  EXPECT_FALSE(GR_Surface_SetTarget(4, a, -1));
  EXPECT_FALSE(GR_Surface_SetTarget(-1, a, -1));
}

TEST_F(SurfaceGL, SettingTheSameSurfaceTwiceBindsItOnceAndPopsBackToTheScreen) {
  const int32_t a = GR_Surface_Create(8, 8, -1, 6);
  ASSERT_TRUE(GR_Surface_SetTarget(0, a, -1));
  ASSERT_TRUE(GR_Surface_SetTarget(0, a, -1));
  // The surface stack counts both sets, the render target stack only the one real bind. The first
  // pop therefore takes off a surface entry alone, and the second also unbinds and returns to the
  // screen.
  EXPECT_EQ(GR_Surface_StackDepth(), 2);
  EXPECT_EQ(Graphics::RenderTargetDepth(), 1);
  EXPECT_EQ(GR_Surface_GetTargetDepth(), a);
  EXPECT_TRUE(GR_Surface_ResetTarget());
  EXPECT_EQ(Graphics::RenderTargetDepth(), 1);
  EXPECT_EQ(GR_Surface_GetTarget(), a);
  EXPECT_TRUE(GR_Surface_ResetTarget());
  EXPECT_EQ(Graphics::RenderTargetDepth(), 0);
  EXPECT_EQ(GR_Surface_GetTarget(), -1);
}

TEST_F(SurfaceGL, APushSavesTheViewportAndViewAndAPopRestoresThem) {
  // The position and size differ from each other and from the surface's 16 x 8, so a value that
  // was not restored, or was swapped with another, shows up.
  GR_D3D_SetViewport(4, 6, 40, 30);
  GR_D3D_SetView2D(100, 200, 40, 30, 0);
  CCamera* camera = CCameraManager::GetActiveCamera();
  camera->Setup2D(100, 200, 40, 30, 0);
  // Copies, not pointers: the push replaces the matrices in force.
  const Matrix view = camera->GetViewMat(), projection = camera->GetProjMat();
  g_SpriteCullingOff = 0;
  const int32_t a = GR_Surface_Create(16, 8, -1, 6);
  ASSERT_TRUE(GR_Surface_SetTarget(0, a, -1));
  EXPECT_EQ(g_Viewport.w, 16);
  EXPECT_EQ(g_Viewport.h, 8);
  EXPECT_EQ(CCameraManager::GetActiveCamera()->GetViewWidth(), 16.0f);
  // Changed while the surface is the target, so the 0 found after the pop can only come from the
  // saved entry.
  g_SpriteCullingOff = 1;
  ASSERT_TRUE(GR_Surface_ResetTarget());
  EXPECT_EQ(g_Viewport.x, 4);
  EXPECT_EQ(g_Viewport.y, 6);
  EXPECT_EQ(g_Viewport.w, 40);
  EXPECT_EQ(g_Viewport.h, 30);
  EXPECT_EQ(g_SpriteCullingOff, 0);
  // Compared byte by byte: the pop has to bring back the very same matrices, not ones that are
  // merely close.
  EXPECT_EQ(memcmp(GR_D3D_GetMatrixPtr(kMatrixView), &view, sizeof view), 0);
  EXPECT_EQ(memcmp(GR_D3D_GetMatrixPtr(kMatrixProjection), &projection, sizeof projection), 0);
  EXPECT_FLOAT_EQ(g_View2D.x, 100.0f);
  EXPECT_FLOAT_EQ(g_View2D.y, 200.0f);
}

// matrix_set of the view derives the 2D view through the projection in force; in a surface, whose
// projection is turned upside down, through that projection turned back, so that the same view
// derives the same 2D view there as on the screen. The stored projection stays as it was.
TEST_F(SurfaceGL, TheViewASurfaceTargetSetsIsDerivedThroughItsProjectionTurnedBack) {
  RegisterFunctions_Matrix();
  // Sets the view to what it already is. The matrix does not change, but the 2D view is derived
  // again, which gives the screen's values to compare with.
  Call("matrix_set", {Num(0), Call("matrix_get", {Num(0)})});
  const View2D screen = g_View2D;
  EXPECT_FLOAT_EQ(screen.w, float(kScreen));
  const int32_t a = GR_Surface_Create(16, 8, -1, 6);
  ASSERT_TRUE(GR_Surface_SetTarget(0, a, -1));
  const Matrix projection = *GR_D3D_GetMatrixPtr(kMatrixProjection);
  Call("matrix_set", {Num(0), Call("matrix_get", {Num(0)})});
  // Angles wrap, so the difference is brought into -180 to 180 first: 359.995 against 0 counts as
  // 0.005, not as nearly a full turn.
  EXPECT_LT(std::fabs(std::remainder(g_View2D.angle - screen.angle, 360.0f)), 0.01f)
      << g_View2D.angle << " in the surface, " << screen.angle << " on the screen";
  // The size comes from the surface's projection, so it is 16 x 8 and not the screen's 64 x 64.
  EXPECT_FLOAT_EQ(g_View2D.w, 16.0f);
  EXPECT_FLOAT_EQ(g_View2D.h, 8.0f);
  EXPECT_EQ(memcmp(GR_D3D_GetMatrixPtr(kMatrixProjection), &projection, sizeof projection), 0);
  ASSERT_TRUE(GR_Surface_ResetTarget());
}

TEST_F(SurfaceGL, ACameraDestroyedWhileSavedGivesItsViewToTheActiveCamera) {
  const int32_t other = CCameraManager::Create();
  CCameraManager::GetCamera(other)->Setup2D(10, 20, 30, 40, 0);
  // The push records the active camera's id, so this camera has to be active before the surface is
  // set.
  CCameraManager::SetActiveCamera(other);
  const int32_t a = GR_Surface_Create(8, 8, -1, 6);
  ASSERT_TRUE(GR_Surface_SetTarget(0, a, -1));
  EXPECT_EQ(GR_Surface_StackEntry(0)->cameraId, other);
  CCameraManager::Destroy(other);
  // The entry no longer names a camera: -2 marks that its camera was destroyed. The pop then gives
  // the saved view, 10, 20, 30, 40, to whichever camera is active.
  EXPECT_EQ(GR_Surface_StackEntry(0)->cameraId, -2);
  ASSERT_TRUE(GR_Surface_ResetTarget());
  CCamera* active = CCameraManager::GetActiveCamera();
  ASSERT_NE(active, nullptr);
  EXPECT_EQ(active->GetViewX(), 10.0f);
  EXPECT_EQ(active->GetViewY(), 20.0f);
  EXPECT_EQ(active->GetViewWidth(), 30.0f);
  EXPECT_EQ(active->GetViewHeight(), 40.0f);
}

TEST_F(SurfaceGL, FreeingATargetPopsOnceEvenFromDeeperInTheStack) {
  const int32_t a = GR_Surface_Create(8, 8, -1, 6), b = GR_Surface_Create(8, 8, -1, 6);
  ASSERT_TRUE(GR_Surface_SetTarget(0, a, -1));
  ASSERT_TRUE(GR_Surface_SetTarget(0, b, -1));
  EXPECT_TRUE(GR_Surface_InUse(a)) << "pushed under another target";
  EXPECT_FALSE(GR_Surface_InUse(-1));
  EXPECT_EQ(Raised([&] { GR_Surface_Resize(a, 4, 4); }),
            "Surface in use via surface_set_target(). It can not be resized until it has been removed from the surface "
            "stack.");
  // Freeing a takes off one entry, the top one, which is b's. The entry left is a's own, so the
  // current target still reads as a although its record is gone.
  GR_Surface_Free(a, false);
  EXPECT_EQ(GR_Surface_StackDepth(), 1);
  EXPECT_EQ(GR_Surface_GetTarget(), a);
  EXPECT_FALSE(GR_Surface_Exists(a));
  // b is no longer on the stack, so this free pops nothing and the depth stays at 1.
  GR_Surface_Free(b, false);
  EXPECT_EQ(GR_Surface_StackDepth(), 1);
  GR_Surface_ResetTarget();
  EXPECT_EQ(GR_Surface_StackDepth(), 0);
  // A surface freed while it is the current target takes its push with it.
  const int32_t c = GR_Surface_Create(8, 8, -1, 6);
  ASSERT_TRUE(GR_Surface_SetTarget(0, c, -1));
  EXPECT_TRUE(GR_Surface_FreeTextures(c));
  EXPECT_EQ(GR_Surface_StackDepth(), 0);
  EXPECT_EQ(Graphics::RenderTargetDepth(), 0);
  // FreeTextures keeps the record, so the width is 0. A surface that does not exist would answer
  // -1.
  EXPECT_EQ(GR_Surface_GetWidth(c), 0);
  EXPECT_EQ(GR_Surface_GetTexture(c), -1);
}

TEST_F(SurfaceGL, ATextureMarkedForClearingIsClearedWhenItBecomesTheTarget) {
  const int32_t s = GR_Surface_Create(8, 8, -1, 6);
  ASSERT_TRUE(GR_Surface_SetTarget(0, s, -1));
  GR_Draw_Clear(0xFF0000FFu);
  GR_Surface_ResetTarget();
  GPUTexture* t = GR_Surface_GetGPUTexture(s);
  // The mark is set by hand; the push and pop that follow draw nothing, so the transparent pixel
  // can only come from the clear that the push makes.
  t->flags |= kTexNeedsClear;
  ASSERT_TRUE(GR_Surface_SetTarget(0, s, -1));
  GR_Surface_ResetTarget();
  EXPECT_EQ(SurfacePixel(s, 3, 3), kClear);
  // The push also takes the mark off. Were it left on, every later push would wipe what had been
  // drawn, which the second half of this test rules out.
  EXPECT_EQ(t->flags & kTexNeedsClear, 0);
  // Unmarked, its pixels stay.
  ASSERT_TRUE(GR_Surface_SetTarget(0, s, -1));
  GR_Draw_Clear(0xFF0000FFu);
  GR_Surface_ResetTarget();
  ASSERT_TRUE(GR_Surface_SetTarget(0, s, -1));
  GR_Surface_ResetTarget();
  EXPECT_EQ(SurfacePixel(s, 3, 3), kRed);
}

TEST_F(SurfaceGL, ResizingKeepsTheIdAndTheFormat) {
  const int32_t a = GR_Surface_Create(8, 8, -1, 6);
  ASSERT_TRUE(GR_Surface_Resize(a, 20, 10));
  EXPECT_EQ(GR_Surface_GetWidth(a), 20);
  EXPECT_EQ(GR_Surface_GetHeight(a), 10);
  EXPECT_EQ(GR_Surface_GetFormat(a), 6);
  EXPECT_EQ(GR_Surface_GetGPUTexture(a)->width, 20);
}

TEST_F(SurfaceGL, TheApplicationSurfaceAnswersItsStoredSizeAndIsFreedOnlyWhenForced) {
  g_ApplicationSurfaceId = GR_Surface_Create(40, 30, -1, 6);
  ASSERT_GE(g_ApplicationSurfaceId, 0);
  EXPECT_EQ(GR_Surface_GetWidth(g_ApplicationSurfaceId), 40);
  // Without force the call leaves the application surface alone; the same call with true, further
  // down, removes it.
  GR_Surface_Free(g_ApplicationSurfaceId, false);
  EXPECT_TRUE(GR_Surface_Exists(g_ApplicationSurfaceId));
  GR_Surface_FreeTextures(g_ApplicationSurfaceId);
  // With its textures gone the application surface answers a stored size of 1 x 1, where an
  // ordinary surface answers 0.
  EXPECT_EQ(GR_Surface_GetWidth(g_ApplicationSurfaceId), 1);
  EXPECT_EQ(GR_Surface_GetHeight(g_ApplicationSurfaceId), 1);
  GR_Surface_Free(g_ApplicationSurfaceId, true);
  EXPECT_FALSE(GR_Surface_Exists(g_ApplicationSurfaceId));
  // Gives FreeAll a surface to remove, so that the count of 0 means something.
  GR_Surface_Create(4, 4, -1, 6);
  GR_Surface_FreeAll();
  EXPECT_EQ(GR_Surface_Count(), 0);
  EXPECT_EQ(g_ApplicationSurfaceId, kNoApplicationSurface);
}

TEST_F(SurfaceGL, ClearingA100SurfaceOnA128TextureClears101By101) {
  // A device without non-power-of-two textures rounds the texture up: a 100 x 100 surface on a
  // 128 x 128 texture.
  const int32_t s = GR_Surface_Create(128, 128, -1, 6);
  // Only the record shrinks; the texture stays at 128 x 128, which gives the rounded-up case on a
  // device that does not need it.
  GR_Surface_Get(s)->width = GR_Surface_Get(s)->height = 100;
  ASSERT_TRUE(GR_Surface_SetTarget(0, s, -1));
  // The whole texture red first, then the surface's clear.
  glDisable(GL_SCISSOR_TEST);
  glClearColor(1, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glEnable(GL_SCISSOR_TEST);
  GR_Draw_Clear(0xFFFF0000u);
  GR_Surface_ResetTarget();
  EXPECT_EQ(SurfacePixel(s, 0, 0), kBlue);
  // The clear goes one pixel past the surface: 0 to 100 are blue in both directions, and 101 is
  // still red.
  EXPECT_EQ(SurfacePixel(s, 100, 100), kBlue);
  EXPECT_EQ(SurfacePixel(s, 101, 50), kRed);
  EXPECT_EQ(SurfacePixel(s, 50, 101), kRed);
  // The viewport is the surface's again.
  ASSERT_TRUE(GR_Surface_SetTarget(0, s, -1));
  GR_Draw_Clear(0xFF00FF00u);
  // The clear widens the viewport for itself only; afterwards it is 100 again, not 101.
  EXPECT_EQ(g_Viewport.w, 100);
  GR_Surface_ResetTarget();
}

TEST_F(SurfaceGL, AScreenshotOverTheRightEdgeIsTransparentOutside) {
  const int32_t s = GR_Surface_Create(8, 8, -1, 6);
  ASSERT_TRUE(GR_Surface_SetTarget(0, s, -1));
  GR_Draw_Clear(0xFF0000FFu);
  GR_Surface_ResetTarget();
  // Asks for columns 4 to 11 of a surface 8 wide. Bitmap columns 0 to 3 hold surface columns 4 to
  // 7, and the other four lie outside and are transparent black.
  TBitmap* b = GR_Surface_Screenshot_Part(s, 4, 2, 8, 4);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->GetWidth(), 8);
  ASSERT_EQ(b->GetHeight(), 4);
  for (int y = 0; y < 4; ++y) {
    uint8_t* row = nullptr;
    b->GetScanLine(y, &row, nullptr);
    for (int x = 0; x < 8; ++x) {
      const Pixel p{row[x * 4], row[x * 4 + 1], row[x * 4 + 2], row[x * 4 + 3]};
      EXPECT_EQ(p, x < 4 ? kRed : kClear) << x << "," << y;
    }
  }
  // The bitmap belongs to the caller.
  delete b;
  EXPECT_EQ(GR_Surface_Screenshot_Part(s, 0, 0, -1, 4), nullptr);
  EXPECT_EQ(GR_Surface_Screenshot_Part(99, 0, 0, 1, 1), nullptr);
}

TEST_F(SurfaceGL, TheScreenReadsBackTopRowFirstAndSurfacesWithoutAFlip) {
  GR_Draw_Clear(0xFF000000u);
  GR_SetDrawColour(0x0000FF);
  GR_Draw_Rectangle(false, 0, 0, 63, 1);  // the top two rows
  int32_t w = 2, h = 4, format = 0;
  uint8_t* block = GR_D3D_ReadRenderTarget(0, 0, &w, &h, &format);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(format, 6);
  EXPECT_EQ(block[0], 255);
  // Row 2, at 4 bytes for each of 2 pixels, starts at byte 16. Read bottom row first, the block
  // would begin with black and block[0] would be 0.
  EXPECT_EQ(block[2 * 4 * 2], 0) << "row 2 is below the rectangle";
  KV_FREE(block);
  int32_t bad = -3, one = 1;
  EXPECT_EQ(GR_D3D_ReadRenderTarget(0, 0, &bad, &one, &format), nullptr);
  // 2^20 x 2^20 pixels of 4 bytes are 2^42 bytes. Cut to 32 bits that product is 0, so the size
  // has to be worked out in a wider type to be refused.
  int32_t huge = 1 << 20;
  EXPECT_EQ(GR_D3D_ReadRenderTarget(0, 0, &huge, &huge, &format), nullptr) << "too large to allocate";
  RValue pixel;
  EXPECT_TRUE(GR_Draw_GetPixel(5, 0, &pixel));
  // The pixel comes back as an unsigned number with alpha on top and red in the low byte.
  EXPECT_EQ(pixel.val, double(0xFF0000FFu));
}

TEST_F(SurfaceGL, ARegionWriteOverTheLeftEdgeUploadsTheVisibleColumnsRowByRow) {
  const int32_t s = GR_Surface_Create(8, 8, -1, 6);
  ASSERT_TRUE(GR_Surface_SetTarget(0, s, -1));
  GR_Draw_Clear(0xFF000000u);
  GR_Surface_ResetTarget();
  // 4 x 2 pixels at (-2, 3): columns 0 and 1 of the source are cut off.
  const uint8_t rows[2][4][4] = {{{1, 0, 0, 255}, {2, 0, 0, 255}, {3, 0, 0, 255}, {4, 0, 0, 255}},
                                 {{5, 0, 0, 255}, {6, 0, 0, 255}, {7, 0, 0, 255}, {8, 0, 0, 255}}};
  // Source columns 2 and 3 land on surface columns 0 and 1. The source still advances by its full
  // 4 pixels a row, so row 4 begins with 7; advancing by the 2 visible ones would give 5.
  GR_Texture_WriteRegion(&rows[0][0][0], GR_Surface_GetGPUTexture(s), -2, 3, 4, 2);
  EXPECT_EQ(SurfacePixel(s, 0, 3)[0], 3);
  EXPECT_EQ(SurfacePixel(s, 1, 3)[0], 4);
  EXPECT_EQ(SurfacePixel(s, 0, 4)[0], 7);
  EXPECT_EQ(SurfacePixel(s, 1, 4)[0], 8);
  EXPECT_EQ(SurfacePixel(s, 2, 3)[0], 0);
  // Wholly outside: nothing.
  GR_Texture_WriteRegion(&rows[0][0][0], GR_Surface_GetGPUTexture(s), 8, 0, 4, 2);
  // Four columns from x = -4 end just before column 0, as those from x = 8 begin just after column
  // 7.
  GR_Texture_WriteRegion(&rows[0][0][0], GR_Surface_GetGPUTexture(s), -4, 0, 4, 2);
  EXPECT_EQ(SurfacePixel(s, 0, 0)[0], 0);
}

TEST_F(SurfaceGL, CopyRectPutsTheSourceRectangleAtThePlaceAsked) {
  const int32_t src = GR_Surface_Create(8, 8, -1, 6), dst = GR_Surface_Create(8, 8, -1, 6);
  ASSERT_TRUE(GR_Surface_SetTarget(0, src, -1));
  GR_Draw_Clear(0xFF0000FFu);
  GR_SetDrawColour(0x00FF00);
  GR_Draw_Rectangle(false, 4, 4, 7, 7);
  GR_Surface_ResetTarget();
  ASSERT_TRUE(GR_Surface_SetTarget(0, dst, -1));
  GR_Draw_Clear(0xFF000000u);
  GR_Surface_ResetTarget();
  const PixelRect viewport = g_Viewport;
  // Copies 3 x 3 pixels from (3, 3) to (1, 2), so a point moves by (-2, -1): source (5, 5) arrives
  // at (3, 4). Columns 1 to 3 and rows 2 to 4 are written, and the pixels around them stay black.
  GR_Surface_CopyRect(GR_Surface_GetGPUTexture(dst), 1, 2, GR_Surface_GetGPUTexture(src), 3, 3, 3, 3);
  EXPECT_EQ(g_Viewport.w, viewport.w);
  EXPECT_EQ(SurfacePixel(dst, 1, 2), kRed);       // source (3, 3)
  EXPECT_EQ(SurfacePixel(dst, 2, 3), kGreen);     // source (4, 4)
  EXPECT_EQ(SurfacePixel(dst, 3, 4), kGreen);
  EXPECT_EQ(SurfacePixel(dst, 4, 5), (Pixel{0, 0, 0, 255}));
  EXPECT_EQ(SurfacePixel(dst, 0, 2), (Pixel{0, 0, 0, 255}));
}

TEST(SurfaceText, SpacesAreTheUnicodeWhiteSpaceBut160And8199) {
  // Needs no GL context, hence the plain TEST. Code 0 counts as a space, and 8198 and 8200 are
  // listed because they enclose the excepted 8199. The codes that must fail include direct
  // neighbours of accepted ones, such as 8, 14, 8206 and 12289.
  for (uint32_t c : {0u, 9u, 10u, 13u, 32u, 133u, 5760u, 6158u, 8192u, 8198u, 8200u, 8205u, 8232u, 8233u, 8287u, 12288u})
    EXPECT_TRUE(GR_Text_IsSpace(c)) << c;
  for (uint32_t c : {8u, 14u, 65u, 160u, 8199u, 8206u, 12289u}) EXPECT_FALSE(GR_Text_IsSpace(c)) << c;
}

// A splash picture or a dialog panel drawn into the context switches off culling and the
// scissor test behind the engine's back. The engine sends neither again while it thinks GL has
// them, so the next target switch must still leave both on, with the target's front face and
// box: a clear of part of the target then stays inside that part.
TEST_F(SurfaceGL, ASplashOrADialogBetweenTargetSwitchesLeavesCullingAndTheScissorOn) {
  const int32_t s = GR_Surface_Create(32, 32, -1, 6);
  ASSERT_GE(s, 0);
  g_RenderStateManager.SetRenderState(RS_CULLMODE, 2);
  // The render state reaches GL with a flush, so culling is really on before anything switches it
  // off.
  GR_Batch_Flush();
  DialogOverlay dialog(Context());
  dialog.ShowMessage("Title", "A message");
  const uint8_t picture[4] = {255, 255, 255, 255};
  auto expectSwitches = [](GLint front, GLint w, GLint h, const char* what) {
    EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST)) << what;
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE)) << what;
    // A scissor box is x, y, width, height; only the size, entries 2 and 3, is compared.
    GLint face = 0, box[4] = {};
    glGetIntegerv(GL_FRONT_FACE, &face);
    glGetIntegerv(GL_SCISSOR_BOX, box);
    EXPECT_EQ(face, front) << what;
    EXPECT_EQ(box[2], w) << what;
    EXPECT_EQ(box[3], h) << what;
  };
  for (const char* what : {"splash", "dialog"}) {
    // Once through the switch, so that the engine knows what GL has.
    ASSERT_TRUE(GR_Surface_SetTarget(0, s, -1));
    ASSERT_TRUE(GR_Surface_ResetTarget());
    GR_Batch_Flush();
    if (std::string(what) == "splash") {
      Splash_DrawPicture(picture, 1, 1);
    } else {
      ASSERT_TRUE(dialog.Visible());
      dialog.Draw({ScreenFramebuffer(), kScreen, kScreen});
    }
    // Checks the premise: if the drawing had left culling on, the switches tested below would pass
    // without proving anything.
    ASSERT_FALSE(glIsEnabled(GL_CULL_FACE)) << what << " culls: nothing to show";
    GR_RenderTarget_Bind(ScreenFramebuffer());
    ASSERT_TRUE(GR_Surface_SetTarget(0, s, -1));
    expectSwitches(GL_CCW, 32, 32, what);  // a surface is stored upside down
    GR_Draw_Clear(0xFF0000FFu);
    // A 4 x 4 box from (8, 8) covers 8 to 11. The green clear has to stay in it: (9, 9) turns
    // green, while (7, 9), one column to the left, and (20, 20) stay red.
    GR_D3D_SetViewport(8, 8, 4, 4);
    GR_Draw_Clear(0xFF00FF00u);
    GR_Batch_Flush();
    EXPECT_EQ(SurfacePixel(s, 9, 9), kGreen) << what;
    EXPECT_EQ(SurfacePixel(s, 20, 20), kRed) << what;
    EXPECT_EQ(SurfacePixel(s, 7, 9), kRed) << what;
    ASSERT_TRUE(GR_Surface_ResetTarget());
    expectSwitches(GL_CW, kScreen, kScreen, what);
  }
  // Culling goes back to 0 and is flushed, so that GL has it too before the test ends.
  g_RenderStateManager.SetRenderState(RS_CULLMODE, 0);
  GR_Batch_Flush();
  FreeSplash();
}

}  // namespace
