// The application delegate's lifecycle routing, the root view controller and frame timing.
#include "HostFixture.h"
#include "support/LogCapture.h"

namespace {

// The fixture launches a host, feeds it SDL events, single steps and direct delegate calls, and
// checks what reached the runner, the audio hooks and the extension forward. SetUp points the
// global hooks at recorders that append to the two vectors, so the order of the entries is the
// order of the calls. Work that is only requested, such as an orientation change or an async
// dialog, takes effect on the next Step, so the tests step before they check it. The frame clock
// test needs no host: it runs on a clock it moves itself.
std::vector<std::string> g_Forwarded;
// The prefix stores the pattern beside the selector, so one string comparison checks both: "A:"
// for kAll, "B:" for anything else.
void RecordForward(const char* selector, ExtensionForward pattern, const void*) {
  g_Forwarded.push_back(std::string(pattern == ExtensionForward::kAll ? "A:" : "B:") + selector);
}
std::vector<std::string> g_Audio;

class LifecycleTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    // The vectors are globals and outlive each test, so entries left by an earlier one must go
    // before Launch records new ones.
    g_Forwarded.clear();
    g_Audio.clear();
    g_pExtensionForward = RecordForward;
    g_AudioHooks = {[] { g_Audio.push_back("inputPause"); }, [] { g_Audio.push_back("devicePause"); },
                    [] { g_Audio.push_back("suspend"); },    [] { g_Audio.push_back("unsuspend"); },
                    [] { g_Audio.push_back("deviceResume"); }, [] { g_Audio.push_back("inputResume"); }};
  }
  void TearDown() override {
    // The recorders are unhooked first, so nothing that happens in HostTest::TearDown is recorded.
    g_pExtensionForward = nullptr;
    g_AudioHooks = {};
    HostTest::TearDown();
  }
};

TEST_F(LifecycleTest, LaunchReadsOrientationsAndPostsOnResume) {
  bundle.Write("Info.plist", R"(<plist><dict><key>UISupportedInterfaceOrientations</key>
    <array><string>UIInterfaceOrientationPortrait</string></array></dict></plist>)");
  Launch();
  EXPECT_EQ(g_OrientationMask, kOrientPortrait);
  EXPECT_EQ(g_AppDelegate, &host->Delegate());
  EXPECT_EQ(g_RootViewController, &host->Controller());
  // UIKit's mask sets the bit numbered by the orientation: portrait is 1, so 1 << 1 = 2.
  EXPECT_EQ(host->Delegate().SupportedInterfaceOrientationsForWindow(), 2u);
  const auto resumes = runner.EventsWith("event_type", "onResume");
  ASSERT_EQ(resumes.size(), 1u);
  EXPECT_EQ(resumes[0].number, kAsyncEventSystem);
  EXPECT_EQ(runner.EventsWith("type", "DisplayLayoutInfo").size(), 1u);
  EXPECT_EQ(g_Forwarded, std::vector<std::string>{"A:onResume"});
}

TEST_F(LifecycleTest, FocusAndBackgroundRouteToRunnerAudioAndExtensions) {
  Launch();
  // Launch has already forwarded "A:onResume"; without this the list compared below would start
  // with it.
  g_Forwarded.clear();
  SDL_Event e = {};
  e.type = SDL_WINDOWEVENT;
  e.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
  host->HandleEvent(e);
  EXPECT_EQ(runner.pauses, 1);
  e.window.event = SDL_WINDOWEVENT_MINIMIZED;
  host->HandleEvent(e);
  EXPECT_FALSE(host->Controller().ViewHasWindow());
  EXPECT_EQ(g_Audio, (std::vector<std::string>{"inputPause", "devicePause", "suspend"}));
  e.window.event = SDL_WINDOWEVENT_RESTORED;
  host->HandleEvent(e);
  e.window.event = SDL_WINDOWEVENT_FOCUS_GAINED;
  host->HandleEvent(e);
  // Three hooks ran on the way out and three on the way back, so index 3 is the first one of the
  // return.
  EXPECT_EQ(g_Audio.size(), 6u);
  EXPECT_EQ(g_Audio[3], "unsuspend");
  // One onResume comes from the launch and the second from regaining focus.
  EXPECT_EQ(runner.EventsWith("event_type", "onResume").size(), 2u);
  EXPECT_EQ(g_Forwarded, (std::vector<std::string>{"A:onPause", "B:applicationDidEnterBackground:",
                                                   "B:applicationWillEnterForeground:", "A:onResume"}));
  LogCapture log;
  e.window.event = SDL_WINDOWEVENT_HIDDEN;
  host->HandleEvent(e);
  EXPECT_TRUE(log.Contains("View did disappear"));
  e.window.event = SDL_WINDOWEVENT_SHOWN;
  host->HandleEvent(e);
  EXPECT_TRUE(log.Contains("View did appear"));
  e.type = SDL_QUIT;
  host->HandleEvent(e);
  EXPECT_FALSE(host->Step());
  host->Delegate().ApplicationWillTerminate();
  EXPECT_TRUE(log.Contains("appWillTerminate!"));
  EXPECT_TRUE(host->Delegate().OpenURL("kelvane://x", "test"));
  EXPECT_EQ(g_Forwarded.back(), "A:onOpenURL:sourceApplication:annotation:");
}

TEST_F(LifecycleTest, InterruptionsAndRouteChanges) {
  Launch();
  LogCapture log;
  host->Delegate().HandleRouteChange(1);  // no interruption pending: only logs
  EXPECT_TRUE(log.Contains("NewDeviceAvailable"));
  EXPECT_TRUE(g_Audio.empty());
  // The value 5 is logged as an end, and with no interruption pending it must not run the resuming
  // hooks.
  host->Delegate().HandleInterruption(5);
  EXPECT_TRUE(log.Contains("Session interrupted > End"));
  EXPECT_TRUE(g_Audio.empty());
  host->Delegate().HandleInterruption(1);
  EXPECT_TRUE(g_AudioInterrupted);
  // With an interruption pending, the same kind of call that only logged above now clears the
  // flag, and the three resuming hooks follow the three pausing ones.
  host->Delegate().HandleRouteChange(3);
  EXPECT_TRUE(log.Contains("Attempting to handle audio route change during interruption..."));
  EXPECT_FALSE(g_AudioInterrupted);
  EXPECT_EQ(g_Audio, (std::vector<std::string>{"inputPause", "devicePause", "suspend", "unsuspend", "deviceResume",
                                               "inputResume"}));
}

TEST_F(LifecycleTest, OrientationLockAndEdgeDeferral) {
  Launch();
  RunnerViewController& vc = host->Controller();
  g_OrientationMask = kOrientPortraitUpsideDown;
  EXPECT_EQ(vc.SupportedInterfaceOrientations(), 4u);
  g_StatusBarOrientation = kStatusLandscapeRight;
  EXPECT_FALSE(vc.ShouldAutorotate(1));
  // The request only raises a flag. The next Step turns the status bar to the one orientation the
  // mask allows and lowers the flag again.
  Orientation_RequestApply();
  host->Step();
  EXPECT_EQ(g_StatusBarOrientation, kStatusPortraitUpsideDown);
  EXPECT_FALSE(g_OrientationApplyRequested);
  EXPECT_TRUE(vc.PrefersHomeIndicatorAutoHidden());
  EXPECT_EQ(vc.PreferredScreenEdgesDeferringSystemGestures(), 0);
  Platform_SetEdgeDeferral(true);
  EXPECT_FALSE(vc.PrefersHomeIndicatorAutoHidden());
  // UIKit gives each edge one bit, so all four are 1 + 2 + 4 + 8 = 15.
  EXPECT_EQ(vc.PreferredScreenEdgesDeferringSystemGestures(), 15);
  Platform_SetEdgeDeferral(false);
}

TEST_F(LifecycleTest, TextFieldMovesTheViewUp) {
  Launch(200, 500);
  RunnerViewController& vc = host->Controller();
  vc.TextFieldDidBeginEditing({0, 400, 100, 20});  // (410 - 100) / 300 -> 1.0
  EXPECT_DOUBLE_EQ(vc.animatedDistance, 162);
  EXPECT_DOUBLE_EQ(vc.viewFrame.y, -162);
  vc.TextFieldDidEndEditing();
  EXPECT_DOUBLE_EQ(vc.viewFrame.y, 0);
  // The field's middle is 240 + 10 = 250, and (250 - 100) / 300 = 0.5, half of the full 162. In
  // the next case the middle is 20, which gives a negative fraction that is held at 0.
  EXPECT_DOUBLE_EQ(TextField_AnimatedDistance({0, 240, 100, 20}, {0, 0, 200, 500}), 81);
  EXPECT_DOUBLE_EQ(TextField_AnimatedDistance({0, 10, 100, 20}, {0, 0, 200, 500}), 0);
}

TEST_F(LifecycleTest, SafeAreaInsetsAreReportedInPixels) {
  Launch(128, 96);
  host->Step();           // the framebuffer takes the drawable's size
  g_DisplayScale = 2.0f;  // the view is 64 x 48 points
  host->View().safeAreaInsets = {10, 3, 5.6, 0};
  // Launch and Step post events of their own, so the list is emptied to leave just the inset
  // report.
  runner.events.clear();
  host->View().Renderer()->SafeArea_PostEvent();
  ASSERT_EQ(runner.events.size(), 1u);
  EXPECT_EQ(runner.events[0].Get("safeinsettop"), "20");
  EXPECT_EQ(runner.events[0].Get("safeinsetleft"), "6");
  // 5.6 points times 2 is 11.2 pixels, reported as the whole number 11.
  EXPECT_EQ(runner.events[0].Get("safeinsetbottom"), "11");
  g_DisplayScale = 1.0f;
}

TEST_F(LifecycleTest, AsyncDialogsAreAnsweredOnTheNextStep) {
  Launch();
  MessageBox_ShowAsync("Title", "Hello", 5);
  EXPECT_TRUE(runner.queryResults.empty());
  host->Step();
  // Show takes no id, so the id that the answer will carry is set beforehand.
  g_PendingDialogId = 9;
  g_QuestionView.Show("Q", "Sure?");
  host->Step();
  ASSERT_EQ(runner.queryResults.size(), 2u);
  EXPECT_EQ(runner.queryResults[0], std::make_tuple(5, 0, std::string("OK")));
  EXPECT_EQ(runner.queryResults[1], std::make_tuple(9, 1, std::string("1")));
}

TEST_F(LifecycleTest, TimingFollowsTheGameSpeed) {
  Launch();
  host->Step();
  EXPECT_TRUE(host->View().Timing().displayLink);
  EXPECT_EQ(host->View().Timing().rate, 60);
  g_GameSpeed.Reset(30);
  host->Step();
  EXPECT_EQ(host->View().Timing().rate, 30);
  EXPECT_EQ(host->View().CurrentRoomSpeed(), 30);
  // The view notices the new method on its next Step and swaps the display link for a timer of 1 /
  // 30 = 0.033333 seconds.
  g_TimingMethod = 0;
  LogCapture log;
  host->Step();
  EXPECT_FALSE(host->View().Timing().displayLink);
  EXPECT_EQ(g_DisplayLinkMode, 0);
  EXPECT_TRUE(log.Contains("AnimationTimer being setup with interval 0.033333"));
  g_TimingMethod = 1;
  host->Step();
  EXPECT_TRUE(host->View().Timing().displayLink);
  EXPECT_FLOAT_EQ(g_DisplayRefreshRate, 60.0f);
}

int64_t g_Clock = 0;
std::vector<int64_t> g_Sleeps;

TEST(FrameClock, PacesWholePeriodsAndNeverCatchesUpInABurst) {
  // Sleeping moves the clock by exactly the time asked for, so the test takes no real time and
  // each sleep can be worked out.
  FrameClock clock(true, [] { return g_Clock; }, [](int64_t us) { g_Sleeps.push_back(us), g_Clock += us; });
  clock.Wait(50);  // 20,000 microseconds a frame
  // The work uses 5,000 of the 20,000 microseconds, so the next wait sleeps for the remaining
  // 15,000.
  g_Clock += 5'000;
  clock.Wait(50);
  EXPECT_EQ(g_Sleeps, (std::vector<int64_t>{20'000, 15'000}));
  // The clock goes from 40,000 to 140,000 while the next frame was due at 60,000. The wait sleeps
  // a full period instead of letting the late frames through at once.
  g_Clock += 100'000;  // far behind: a new timeline
  clock.Wait(50);
  EXPECT_EQ(g_Sleeps.back(), 20'000);
  FrameClock unpaced(false, [] { return g_Clock; }, [](int64_t) { FAIL() << "unpaced clocks never sleep"; });
  unpaced.Wait(50);
  EXPECT_EQ(Host_VsyncInterval(60, 30), 2);
  EXPECT_EQ(Host_VsyncInterval(120, 60), 2);
  // 60 / 1000 would round down to 0, so the interval is held at 1 or more.
  EXPECT_EQ(Host_VsyncInterval(60, 1000), 1);
  EXPECT_EQ(Host_VsyncInterval(60, 60), 1);
}

}  // namespace
