// The host in a real window, on an X server of its own (Xvfb). Skipped when Xvfb is absent.
#include <cstdlib>

#include "HostFixture.h"
#include "XScreen.h"
#include "Xvfb.h"
#include "builtins/Torvik_Functions.h"
#include "foundation/system/Support.h"
#include "graphics/Device.h"

namespace {

// A host of five frames in a 64 x 48 window on the test's X server.
class WindowHost : public HostTest {
 protected:
  void OpenWindow() {
    HostOptions o;
    o.frames = 5;
    o.bundle = bundle.Path();
    o.width = 64;
    o.height = 48;
    std::string error;
    host = Host::Create(o, &error);
    ASSERT_TRUE(host) << error;
  }
};

TEST_F(WindowHost, RunsInAWindowUnderXvfb) {
  Xvfb server;
  if (server.Display().empty()) GTEST_SKIP() << "Xvfb is not installed (apt-get install xvfb xauth): no window test";
  WritePng(bundle.File("launchscreen-landscape.png"), 4, 3, {255, 0, 0, 255});
  ASSERT_NO_FATAL_FAILURE(OpenWindow());
  ASSERT_FALSE(host->Headless());
  host->View().SetCapture(true);
  DrawOnTick({0, 255, 0, 255});
  host->Step();
  EXPECT_EQ(Pixel(32, 24), (Rgba{255, 0, 0, 255}));
  for (int i = 0; i < 3; ++i) {
    host->WaitForNextFrame();
    host->Step();
  }
  EXPECT_EQ(runner.ticks, 1);
  EXPECT_EQ(Pixel(32, 24), (Rgba{0, 255, 0, 255}));
  host.reset();
}

// The window shows every presented frame whole, whichever way the context swaps: GLX on the
// software rasteriser swaps on a thread of its own (waiting for the frame's drawing), by a copy
// when frames are captured and by a swap otherwise; EGL swaps on the engine's thread. A captured
// frame is also what the host reads back as the last one.
TEST_F(WindowHost, TheWindowShowsEachPresentedFrame) {
  Xvfb server;
  if (server.Display().empty()) GTEST_SKIP() << "Xvfb is not installed (apt-get install xvfb xauth): no window test";
  XScreen screen;
  ASSERT_TRUE(screen.Open());
  struct Case {
    const char* name;
    bool forceEgl, capture, queued;
  };
  const Case cases[] = {{"GLX copy", false, true, true}, {"GLX swap", false, false, true}, {"EGL", true, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.forceEgl) setenv("SDL_VIDEO_X11_FORCE_EGL", "1", 1);
    ASSERT_NO_FATAL_FAILURE(OpenWindow());
    unsetenv("SDL_VIDEO_X11_FORCE_EGL");
    ASSERT_FALSE(host->Headless());
    GLContext* context = host->View().Renderer()->GetGLContext();
    EXPECT_EQ(context->QueuesSwaps(), c.queued);
    host->View().SetCapture(c.capture);
    const Rgba colours[] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}, {0, 0, 0, 255}};
    for (const Rgba& colour : colours) {
      DrawOnTick(colour);
      const int before = runner.ticks;
      for (int f = 0; f < 100 && runner.ticks == before; ++f) host->Step();
      ASSERT_GT(runner.ticks, before);
      context->FinishSwap();
      EXPECT_EQ(screen.ShownPixel(64, 48, 5, 40), colour);
      if (c.capture) {
        EXPECT_EQ(Pixel(5, 40), colour);
      }
    }
    host.reset();
  }
}

// The last frame of a window is the last one presented: a frame drawn without a flip is not
// shown, and so not what the screenshot reads.
TEST_F(WindowHost, AWindowsLastFrameIsTheLastPresentedOne) {
  Xvfb server;
  if (server.Display().empty()) GTEST_SKIP() << "Xvfb is not installed (apt-get install xvfb xauth): no window test";
  ASSERT_NO_FATAL_FAILURE(OpenWindow());
  ASSERT_FALSE(host->Headless());
  host->View().SetCapture(true);
  DrawOnTick({0, 0, 255, 255});
  for (int i = 0; i < 100 && runner.ticks == 0; ++i) host->Step();
  ASSERT_EQ(runner.ticks, 1);
  EXPECT_EQ(Pixel(10, 10), (Rgba{0, 0, 255, 255}));
  runner.onTick = [] {
    glClearColor(1, 1, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    g_PresentFlag = 0;
  };
  host->Step();
  EXPECT_EQ(runner.ticks, 2);
  EXPECT_EQ(Pixel(10, 10), (Rgba{0, 0, 255, 255}));
  host.reset();
}

// Headless hosts and window hosts take turns in one process: the window's context and the
// process's headless one may be of two APIs that a thread cannot have current at once, and each
// host still shows its own frames.
TEST_F(WindowHost, HeadlessAndWindowHostsTakeTurnsInOneProcess) {
  Xvfb server;
  if (server.Display().empty()) GTEST_SKIP() << "Xvfb is not installed (apt-get install xvfb xauth): no window test";
  const Rgba colours[] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 0, 255}, {0, 255, 255, 255}};
  for (int i = 0; i < 5; ++i) {
    const bool window = i % 2 == 1;
    host.reset();
    if (window) ASSERT_NO_FATAL_FAILURE(OpenWindow());
    else ASSERT_NO_FATAL_FAILURE(Launch());
    ASSERT_EQ(host->Headless(), !window);
    host->View().SetCapture(true);
    DrawOnTick(colours[i]);
    const int before = runner.ticks;
    for (int f = 0; f < 100 && runner.ticks == before; ++f) host->Step();
    ASSERT_GT(runner.ticks, before) << "host " << i;
    EXPECT_EQ(Pixel(10, 10), colours[i]) << "host " << i;
  }
  host.reset();
}

// The engine's window and backing sizes are the window's drawable, at start-up and after every
// resize, whatever size the game asked for.
TEST_F(WindowHost, TheEnginesWindowFollowsTheResizedWindow) {
  Xvfb server;
  if (server.Display().empty()) GTEST_SKIP() << "Xvfb is not installed (apt-get install xvfb xauth): no window test";
  ASSERT_NO_FATAL_FAILURE(OpenWindow());
  ASSERT_FALSE(host->Headless());
  host->Step();
  Window_Create(320, 240);  // what the runner's start records
  EXPECT_EQ(g_Window.width, 64);
  EXPECT_EQ(g_Window.height, 48);
  EXPECT_EQ(g_Window.gameWidth, 320);
  SDL_SetWindowSize(host->Window(), 100, 80);
  for (int i = 0; i < 100 && g_Window.width != 100; ++i) {
    SDL_Delay(10);
    host->Step();
  }
  EXPECT_EQ(g_Window.width, 100);
  EXPECT_EQ(g_Window.height, 80);
  EXPECT_EQ(g_Window.drawableWidth, 100);
  EXPECT_EQ(g_Window.drawableHeight, 80);
  EXPECT_EQ(g_DisplayWidth, 100);
  EXPECT_EQ(Window_GameWidth(), 320) << "the game's picture keeps its size";
  host.reset();
}

// With a window, the clipboard built-ins reach the desktop's clipboard; headless they keep one of
// their own.
TEST_F(WindowHost, AWindowedHostLendsTheClipboardToTheBuiltins) {
  Xvfb server;
  if (server.Display().empty()) GTEST_SKIP() << "Xvfb is not installed (apt-get install xvfb xauth): no window test";
  Platform_SetShellHooks(nullptr);
  Platform_SetClipboardText("kept in the process");
  HostOptions o;
  o.frames = 1;
  o.bundle = bundle.Path();
  std::string error;
  host = Host::Create(o, &error);
  ASSERT_TRUE(host) << error;
  ASSERT_FALSE(host->Headless());
  Platform_SetClipboardText("from the game");
  std::string text;
  EXPECT_TRUE(Platform_ClipboardHasText());
  EXPECT_TRUE(Platform_GetClipboardText(&text));
  EXPECT_EQ(text, "from the game");
  host.reset();

  // A headless host puts the process's own clipboard back, which the window never touched.
  o.headless = true;
  host = Host::Create(o, &error);
  ASSERT_TRUE(host) << error;
  EXPECT_TRUE(Platform_GetClipboardText(&text));
  EXPECT_EQ(text, "kept in the process");
  host.reset();
}

}  // namespace
