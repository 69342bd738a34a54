// Window positions and room positions through the drawn views: the letterboxed rectangle of the
// application surface, which view a position falls in, and the conversions through cameras.
#include "SurfaceFixture.h"
#include "graphics/GuiState.h"
#include "graphics/Matrices.h"
#include "runner/RunnerSeam.h"

namespace {

RoomState s_room;
RoomState* CurrentRoom() { return &s_room; }

class WindowMapping : public SurfaceGL {
 protected:
  void SetUp() override {
    SurfaceGL::SetUp();
    m_savedRoom = g_RoomServices.current;
    s_room = RoomState{};
    s_room.width = 640;
    s_room.height = 480;
    m_keepAspect = g_KeepAspectRatio;
    GR_Window_Init();
  }
  void TearDown() override {
    g_RoomServices.current = m_savedRoom;
    g_KeepAspectRatio = m_keepAspect;
    GR_Window_Init();
    g_Window.width = g_Window.height = g_Window.drawableWidth = g_Window.drawableHeight = kScreen;
    SurfaceGL::TearDown();
  }
  void WindowSize(int w, int h) {
    g_Window.width = g_Window.drawableWidth = w;
    g_Window.height = g_Window.drawableHeight = h;
  }
  RoomState* (*m_savedRoom)() = nullptr;
  bool m_keepAspect = false;
};

TEST_F(WindowMapping, TheApplicationSurfaceIsLetterboxedWhenTheAspectIsKept) {
  g_ApplicationSurfaceId = GR_Surface_Create(1024, 768, -1, 6);
  ASSERT_GE(g_ApplicationSurfaceId, 0);
  struct Case {
    bool keep;
    int w, h;
    int rect[4];
  };
  for (const Case& c : std::vector<Case>{{true, 2048, 1000, {357, 0, 1690, 1000}},
                                         {true, 1000, 2048, {0, 649, 1000, 1399}},
                                         {false, 2048, 1000, {0, 0, 2048, 1000}}}) {
    g_KeepAspectRatio = c.keep;
    WindowSize(c.w, c.h);
    int32_t l, t, r, b;
    GR_Window_GetAppSurfaceRect(&l, &t, &r, &b);
    EXPECT_EQ((std::vector<int32_t>{l, t, r, b}), (std::vector<int32_t>(c.rect, c.rect + 4))) << c.w << "x" << c.h;
  }
  // Without the application surface the whole window, kept aspect or not.
  g_KeepAspectRatio = true;
  g_GraphicsWindow.appSurfaceInForce = 0;
  float rect[4];
  GR_Window_GetAppSurfaceRect(rect);
  EXPECT_EQ(rect[0], 0.0f);
  EXPECT_EQ(rect[2], 2048.0f);
}

// A 320 x 240 game in a 1024 x 600 window, the aspect kept: the picture spans x 112 to 912, and
// window positions reach the GUI (the application surface's size) and the room through that
// same rectangle.
TEST_F(WindowMapping, WindowPositionsReachTheGUIAndTheRoomThroughTheLetterbox) {
  g_RoomServices.current = CurrentRoom;
  s_room.width = 320, s_room.height = 240;
  g_ApplicationSurfaceId = GR_Surface_Create(320, 240, -1, 6);
  ASSERT_GE(g_ApplicationSurfaceId, 0);
  g_KeepAspectRatio = true;
  WindowSize(1024, 600);
  const struct {
    float x, y, guiX, guiY;
  } cases[] = {{112, 0, 0, 0}, {912, 600, 320, 240}, {512, 300, 160, 120}, {62, 300, -20, 120}};
  for (const auto& c : cases) {
    float gx = 0, gy = 0;
    WindowToGUI(c.x, c.y, &gx, &gy);
    EXPECT_FLOAT_EQ(gx, c.guiX) << c.x << "," << c.y;
    EXPECT_FLOAT_EQ(gy, c.guiY) << c.x << "," << c.y;
    int32_t rx = 0, ry = 0;
    GR_Window_ScreenToRoom(int32_t(c.x), int32_t(c.y), &rx, &ry, true);
    EXPECT_EQ(rx, int32_t(c.guiX)) << "the room under the same point";
    EXPECT_EQ(ry, int32_t(c.guiY)) << "the room under the same point";
  }
}

TEST_F(WindowMapping, TheHigherSlotWinsAndTheLetterboxBandFindsNoView) {
  g_RoomServices.current = CurrentRoom;
  g_ApplicationSurfaceId = GR_Surface_Create(100, 100, -1, 6);
  WindowSize(100, 100);
  EXPECT_EQ(GR_Window_FindViewAt(10, 10), -1) << "no view drawn";
  GR_Window_AddView(0, -1, -1, 0, 0, 60, 60, 0, 0, 60, 60, 0);
  GR_Window_AddView(3, -1, -1, 40, 40, 60, 60, 0, 0, 60, 60, 0);
  GR_Window_AddView(5, 7, -1, 0, 0, 100, 100, 0, 0, 60, 60, 0);  // into a surface: never a candidate
  EXPECT_EQ(g_GraphicsWindow.slotCount, 3);
  EXPECT_EQ(GR_Window_FindViewAt(50, 50), 3);
  EXPECT_EQ(GR_Window_FindViewAt(10, 10), 0);
  EXPECT_EQ(GR_Window_FindViewAt(20, 90), -1);
  GR_Window_RemoveView(3);
  EXPECT_EQ(g_GraphicsWindow.slotCount, 2);
  EXPECT_EQ(GR_Window_FindViewAt(50, 50), 0);
  // Letterboxed into a wider window: the band left of the image is no view's.
  g_KeepAspectRatio = true;
  WindowSize(200, 100);
  EXPECT_EQ(GR_Window_FindViewAt(20, 50), -1);
  EXPECT_EQ(GR_Window_FindViewAt(60, 50), 0);
  g_RoomServices.current = m_savedRoom;
  EXPECT_EQ(GR_Window_FindViewAt(60, 50), -1) << "no room";
}

TEST_F(WindowMapping, PositionsGoThroughTheViewsCamera) {
  g_RoomServices.current = CurrentRoom;
  g_ApplicationSurfaceId = GR_Surface_Create(100, 100, -1, 6);
  WindowSize(100, 100);
  // The room's cameras draw into the application surface, a texture target.
  const int32_t camera = CCameraManager::Create();
  g_RenderTarget.ySign = -1;
  CCameraManager::GetCamera(camera)->Setup2D(300, 200, 50, 50, 0);
  g_RenderTarget.ySign = 1;
  GR_Window_AddView(0, -1, camera, 0, 0, 100, 100, 300, 200, 50, 50, 0);
  int32_t x = 0, y = 0;
  ASSERT_TRUE(GR_Window_ViewToRoom(0, 50, 20, &x, &y, true));
  EXPECT_EQ(x, 325);
  EXPECT_EQ(y, 210);
  ASSERT_TRUE(GR_Window_ViewToRoom(0, 50, 50, &x, &y, true));
  EXPECT_EQ(y, 225);
  ASSERT_TRUE(GR_Window_ViewToRoom(0, 50, 20, &x, &y, false));
  EXPECT_EQ(x, 50);
  EXPECT_EQ(y, 20);
  GR_Window_ScreenToRoom(50, 20, &x, &y, true);
  EXPECT_EQ(x, 325);
  EXPECT_EQ(y, 210);
  GR_Window_RoomToView(0, &x, &y, 325, 225);
  EXPECT_EQ(x, 50);
  EXPECT_EQ(y, 50);
  // Through a slot that is not in use the room position only rounds.
  GR_Window_RoomToView(4, &x, &y, 12.6f, 7.2f);
  EXPECT_EQ(x, 13);
  EXPECT_EQ(y, 7);
  EXPECT_FALSE(GR_Window_ViewToRoom(40, 1, 1, &x, &y, true));
  // Without views the room's size scales the window.
  GR_Window_Init();
  GR_Window_ScreenToRoom(50, 20, &x, &y, true);
  EXPECT_EQ(x, 320);
  EXPECT_EQ(y, 96);
  // The mouse of a device through it; devices outside 0..9 read 0.
  g_IOInputState.rawX[2] = 10;
  g_IOInputState.rawY[2] = 50;
  EXPECT_EQ(GR_Window_GetMouseX(2), 64);
  EXPECT_EQ(GR_Window_GetMouseY(2), 240);
  EXPECT_EQ(GR_Window_GetMouseX(10), 0);
  g_IOInputState.rawX[2] = g_IOInputState.rawY[2] = 0;
}

}  // namespace
