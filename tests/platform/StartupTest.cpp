// The start-up state machine: splash, runner start, frame ticks, restart; and the splash video.
#include "HostFixture.h"
#include "foundation/system/Support.h"
#include "foundation/system/Time.h"
#include "support/LogCapture.h"
#include "support/VideoFixture.h"

namespace {

const Rgba kImage = {255, 0, 0, 255}, kBackground = {0, 0, 255, 255}, kGame = {0, 255, 0, 255};

TEST_F(HostTest, SplashShowsUntilTheFirstGameFrame) {
  // A square image fitted into a 4:3 screen over the property list's background colour.
  WritePng(bundle.File("launchscreen-landscape.png"), 8, 8, kImage);
  bundle.Write("Info.plist", R"(<plist><dict>
    <key>QZLaunchScreenBackgroundRed</key><real>0</real>
    <key>QZLaunchScreenBackgroundGreen</key><string>0</string>
    <key>QZLaunchScreenBackgroundBlue</key><integer>1</integer>
    <key>QZLaunchScreenBackgroundFill</key><real>1.7</real></dict></plist>)");
  Launch(64, 48);
  DrawOnTick(kGame);
  for (int frame = 1; frame <= 2; ++frame) {
    ASSERT_TRUE(host->Step());
    EXPECT_EQ(runner.starts, 0) << frame;
    EXPECT_EQ(Pixel(32, 24), kImage) << frame;
    EXPECT_EQ(Pixel(32, 47), kImage) << frame;  // no blending into the texture's empty rest
    EXPECT_EQ(Pixel(2, 24), kBackground) << frame;
    EXPECT_EQ(Pixel(61, 24), kBackground) << frame;
  }
  ASSERT_TRUE(host->Step());  // the third frame starts the runner and ticks it
  EXPECT_EQ(runner.starts, 1);
  EXPECT_EQ(runner.ticks, 0);
  ASSERT_TRUE(host->Step());
  EXPECT_EQ(runner.ticks, 1);
  EXPECT_EQ(Pixel(2, 24), kGame);
  EXPECT_EQ(Pixel(32, 24), kGame);
  EXPECT_EQ(g_StartupState, kStartupRunning);
}

// The engine draws into the host's frame: its window and backing sizes are the frame's from the
// first display frame on, and the runner's start records the game's size beside them.
TEST_F(HostTest, TheEnginesWindowIsTheHostsFrame) {
  Launch(96, 40);
  host->Step();
  EXPECT_EQ(g_Window.width, 96);
  EXPECT_EQ(g_Window.height, 40);
  Window_Create(320, 240);
  EXPECT_EQ(g_Window.width, 96);
  EXPECT_EQ(g_Window.height, 40);
  EXPECT_EQ(g_Window.drawableWidth, 96);
  EXPECT_EQ(g_Window.drawableHeight, 40);
  EXPECT_EQ(Window_GameWidth(), 320);
  EXPECT_EQ(Window_GameHeight(), 240);
  std::vector<uint8_t> rgba;
  int w = 0, h = 0;
  ASSERT_TRUE(host->ReadLastFrame(&rgba, &w, &h));
  EXPECT_EQ(w, 96);
  EXPECT_EQ(h, 40);
}

TEST_F(HostTest, WithoutSplashImageTheRunnerStartsOnTheThirdFrame) {
  Launch();
  host->Step();
  host->Step();
  EXPECT_EQ(runner.starts, 0);
  host->Step();
  EXPECT_EQ(runner.starts, 1);
}

TEST_F(HostTest, AGameEndRestartsTheRunnerWithoutASplash) {
  Launch();
  for (int i = 0; i < 4; ++i) host->Step();
  runner.onTick = [this] { runner.EndGame(); };
  host->Step();
  EXPECT_EQ(runner.shutdowns, 1);
  EXPECT_EQ(runner.firstRunClears, 1);
  EXPECT_EQ(g_StartupState, kStartupStartRunner);
  runner.onTick = nullptr;
  host->Step();
  EXPECT_EQ(runner.starts, 2);
  EXPECT_EQ(g_StartupState, kStartupRunning);
}

TEST_F(HostTest, AFrameThatDoesNotFlipIsNotPresented) {
  Launch();
  for (int i = 0; i < 3; ++i) host->Step();
  DrawOnTick(kGame);
  host->Step();
  EXPECT_EQ(g_PresentFlag, 0) << "the host clears the flag once it has shown the frame";
  runner.onTick = [] {
    glClearColor(1, 1, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
  };
  LogCapture log;
  host->Step();
  EXPECT_TRUE(log.Contains("Process state called with no flip so not presenting"));
  EXPECT_EQ(Pixel(5, 5), kGame);
}

// A headless run without a screenshot: the engine's frames are drawn as ever, but none is
// copied to the drawable that nobody reads.
TEST_F(HostTest, AViewThatDoesNotPresentStillDrawsTheEnginesFrame) {
  Launch();
  for (int i = 0; i < 3; ++i) host->Step();
  DrawOnTick(kGame);
  host->Step();
  host->View().SetPresenting(false);
  const Rgba kWhite = {255, 255, 255, 255};
  DrawOnTick(kWhite);
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(host->Step());
    EXPECT_LE(host->View().Presenter()->FramesInFlight(), 3) << i;
  }
  EXPECT_EQ(g_PresentFlag, 0);
  std::vector<uint8_t> rgba;
  int w = 0, h = 0;
  EXPECT_FALSE(host->ReadLastFrame(&rgba, &w, &h));
  const Drawable d = host->View().ViewDrawable();
  BasicMetalRenderer::ReadPixels(d.framebuffer, d.width, d.height, &rgba);
  EXPECT_EQ(Rgba({rgba[0], rgba[1], rgba[2], rgba[3]}), kGame) << "the last frame presented stays";
  BasicMetalRenderer::ReadPixels(host->View().Renderer()->DefaultFramebuffer(), d.width, d.height, &rgba);
  EXPECT_EQ(Rgba({rgba[0], rgba[1], rgba[2], rgba[3]}), kWhite) << "the engine's own frame";
  host->View().SetPresenting(true);
  host->Step();
  EXPECT_EQ(Pixel(5, 5), kWhite);
}

// A view that presents from its first frame on only later: its drawable is made at the first
// present, at the view's size, and shows that frame; before it the read-back reports the view's
// size and no frame.
TEST_F(HostTest, AViewThatStartsPresentingLateShowsItsFrame) {
  Launch(40, 30);
  host->View().SetPresenting(false);
  DrawOnTick(kGame);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(host->Step());
  std::vector<uint8_t> rgba = {1};
  int w = 0, h = 0;
  EXPECT_FALSE(host->ReadLastFrame(&rgba, &w, &h));
  EXPECT_TRUE(rgba.empty());
  EXPECT_EQ(w, 40);
  EXPECT_EQ(h, 30);
  host->View().SetPresenting(true);
  ASSERT_TRUE(host->Step());
  EXPECT_EQ(Pixel(0, 0), kGame);
  EXPECT_EQ(Pixel(39, 29), kGame);
  const Drawable d = host->View().ViewDrawable();
  EXPECT_NE(d.framebuffer, 0u);
  EXPECT_EQ(d.width, 40);
  EXPECT_EQ(d.height, 30);
}

// Without presents nobody sees the splash: it is not decoded or drawn, but the start-up states
// step as ever and the runner starts on the third frame.
TEST_F(HostTest, AViewThatDoesNotPresentSkipsTheSplashButNotItsSteps) {
  WritePng(bundle.File("launchscreen-landscape.png"), 8, 8, kImage);
  Launch(64, 48);
  host->View().SetPresenting(false);
  ASSERT_TRUE(host->Step());
  std::vector<uint8_t> rgba;
  BasicMetalRenderer::ReadPixels(host->View().Renderer()->DefaultFramebuffer(), 64, 48, &rgba);
  EXPECT_EQ(Rgba({rgba[(24 * 64 + 32) * 4], rgba[(24 * 64 + 32) * 4 + 1], rgba[(24 * 64 + 32) * 4 + 2],
                  rgba[(24 * 64 + 32) * 4 + 3]}),
            (Rgba{0, 0, 0, 0}))
      << "the engine's frame is cleared, with no splash drawn into it";
  EXPECT_FALSE(Splash_File().empty()) << "the splash file is still read, as the start-up states expect";
  ASSERT_TRUE(host->Step());
  EXPECT_EQ(runner.starts, 0);
  ASSERT_TRUE(host->Step());
  EXPECT_EQ(runner.starts, 1);
}

TEST_F(HostTest, PausedWhileTheViewHasNoWindow) {
  Launch();
  for (int i = 0; i < 3; ++i) host->Step();
  host->Controller().hasWindow = false;
  host->Step();
  EXPECT_EQ(runner.pauses, 1);
}

TEST_F(HostTest, AFrameCountCountsGameFramesNotTheSplash) {
  Launch();
  HostOptions o;
  o.frames = 4;
  // The first game frame ends the game: the restart's start is no game frame either.
  runner.onTick = [this] {
    if (runner.ticks == 1) runner.EndGame();
  };
  EXPECT_EQ(Host_Run(*host, o), 0);
  EXPECT_EQ(runner.ticks, 4);
  EXPECT_EQ(runner.starts, 2);
}

TEST_F(HostTest, ARunWhoseGameNeverStartedFails) {
  HostOptions o;
  o.frames = 3;
  // Closed during the splash.
  Launch();
  SDL_Event quit = {};
  quit.type = SDL_QUIT;
  host->HandleEvent(quit);
  EXPECT_EQ(Host_Run(*host, o), 1);
  EXPECT_EQ(runner.starts, 0);
  // A runner that does not get going is not started again and again.
  host.reset();
  runner.startRunning = false;
  Launch();
  EXPECT_EQ(Host_Run(*host, o), 1);
  EXPECT_EQ(runner.starts, 1);
  EXPECT_EQ(runner.ticks, 0);
}

TEST_F(HostTest, AScreenshotIsOpaqueWhereTheGameLeftTransparentPixels) {
  Launch(8, 6);
  DrawOnTick({10, 20, 30, 0});
  for (int i = 0; i < 4; ++i) host->Step();
  const std::string path = bundle.File("shot.png");
  ASSERT_TRUE(host->SaveScreenshot(path));
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<uint8_t> rgba;
  int w = 0, h = 0;
  ASSERT_TRUE(Png_Decode(file.data(), file.size(), &rgba, &w, &h));
  ASSERT_EQ(rgba.size(), size_t(8 * 6 * 4));
  for (size_t i = 0; i < rgba.size(); i += 4)
    ASSERT_EQ(Rgba({rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]}), (Rgba{10, 20, 30, 255})) << i / 4;
}

int64_t g_Now = 0;

TEST_F(HostTest, SplashVideoEndsOnATouchThenFades) {
  TimePlatform previous = Time_SetPlatform({[] { return g_Now; }, [](int64_t) {}});
  g_Now = 5'000'000'000;
  // 64 x 48 is 4:3 and wider than high.
  ASSERT_TRUE(WriteTestVideo(bundle.File("games/h265/4x3/4x3_landscape.mp4"), 16, 12, 10,
                             std::vector<Rgba>(30, Rgba{255, 255, 0, 255})));
  WritePng(bundle.File("games/postvideosplash/qzgpostvideo_launchscreen-landscape.png"), 4, 3, kImage);
  Launch(64, 48);
  host->Step();
  EXPECT_EQ(g_StartupState, kStartupVideoPlaying);
  EXPECT_EQ(Pixel(32, 24), (Rgba{255, 255, 0, 255}));
  SDL_Event down = {};
  down.type = SDL_FINGERDOWN;
  down.tfinger.x = down.tfinger.y = 0.5f;
  host->HandleEvent(down);
  host->Step();  // device 0 holds the touch: the video ends, the post-video splash shows
  EXPECT_EQ(g_StartupState, kStartupSplashFade);
  EXPECT_EQ(g_PostVideoFlag, 1);
  EXPECT_EQ(Pixel(32, 24), kImage);
  g_Now += 1'165'000'000;  // half the fade
  host->Step();
  const Rgba half = Pixel(32, 24);
  EXPECT_NEAR(half[0], 128, 2);
  EXPECT_EQ(g_StartupState, kStartupSplashFade);
  g_Now += 1'185'001'000;  // 2,350,001 microseconds after the set-up
  host->Step();
  EXPECT_EQ(g_StartupState, kStartupStartRunner);
  host->Step();
  EXPECT_EQ(runner.starts, 1);
  Time_SetPlatform(previous);
}

TEST(SplashVideoPath, AspectAndSizeFolders) {
  const struct { int w, h; const char* path; } cases[] = {
      {1024, 768, "/b/games/h265/4x3/4x3_landscape.mp4"},
      {2388, 1668, "/b/games/h265/4.3x3/4.3x3_landscape.mp4"},
      {1080, 1920, "/b/games/h265/16x9/1920_1366_1334_1136/16x9_portrait_1920.mp4"},
      {3840, 2160, "/b/games/h265/16x9/4096_3840/16x9_landscape_4096.mp4"},
      {2560, 1440, "/b/games/h265/16x9/2560_2208/16x9_landscape_2560.mp4"},
      {5120, 2880, "/b/games/h265/16x9/5120_and_higher/16x9_landscape_5120.mp4"},
      {2560, 1600, "/b/games/h265/16x10/2880_2560_2304/16x10_landscape_2880.mp4"},
      {1280, 800, "/b/games/h265/16x10/1440_1280/16x10_landscape_1440.mp4"},
      {960, 640, "/b/games/h265/19.5x9/19.5x9_landscape.mp4"},  // 1.5 matches nothing
  };
  for (const auto& c : cases) EXPECT_EQ(GetSplashVideoPath("/b/", c.w, c.h), c.path) << c.w << "x" << c.h;
}

TEST(SplashImageName, ByPostVideoFlagAndOrientation) {
  TempFolder bundle;
  for (const char* name : {"launchscreen.png", "launchscreen-landscape.png",
                           "games/postvideosplash/qzgpostvideo_launchscreen.png"})
    bundle.Write(name, "x");
  Host_SetBundlePath(bundle.Path().c_str());
  g_PostVideoFlag = 0;
  EXPECT_EQ(GetSplashFileNameForDevice(true), bundle.Path() + "/launchscreen.png");
  EXPECT_EQ(GetSplashFileNameForDevice(false), bundle.Path() + "/launchscreen-landscape.png");
  g_PostVideoFlag = 1;
  EXPECT_EQ(GetSplashFileNameForDevice(true), bundle.Path() + "/games/postvideosplash/qzgpostvideo_launchscreen.png");
  EXPECT_EQ(GetSplashFileNameForDevice(false), "");  // missing
  g_PostVideoFlag = 0;
  Host_SetBundlePath("");
}

TEST(Png, DecodeRefusesDamagedFiles) {
  TempFolder folder;
  WritePng(folder.File("a.png"), 3, 2, {1, 2, 3, 4});
  std::ifstream in(folder.File("a.png"), std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<uint8_t> rgba;
  int w = 0, h = 0;
  ASSERT_TRUE(Png_Decode(bytes.data(), bytes.size(), &rgba, &w, &h));
  EXPECT_EQ(w, 3);
  EXPECT_EQ(rgba, (std::vector<uint8_t>{1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4}));
  for (size_t cut : {size_t(0), size_t(8), size_t(30), bytes.size() - 13}) {
    rgba.clear();
    EXPECT_FALSE(Png_Decode(bytes.data(), cut, &rgba, &w, &h)) << cut;
    EXPECT_TRUE(rgba.empty());
  }
}

}  // namespace
