/*
 * Checks the state that the host platform and the runner share: allowed orientations, the status
 * bar's orientation, the audio pause and resume hooks, and edge deferral. The orientation
 * functions either map their arguments to a result or read and write globals, while the audio and
 * edge calls go through installable callbacks. The tests set those globals themselves, and the
 * callbacks are uninstalled again to show that a call without them is harmless.
 */
#include "runner/HostState.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Bits move one by one (1 to 8, 2 to 16, 4 to 2, 8 to 4), so the full mask 15 becomes 8 + 16 + 2 +
// 4 = 30.
TEST(Orientation, PlatformMaskMovesEachBit) {
  const struct { uint32_t engine, platform; } cases[] = {{1, 8}, {2, 16}, {4, 2}, {8, 4}, {15, 30}, {0, 0}};
  for (const auto& c : cases) EXPECT_EQ(Orientation_PlatformMask(c.engine), c.platform) << c.engine;
}

TEST(Orientation, LockTargetTurnsToAnAllowedOrientation) {
  // Each row is the current orientation, the allowed mask and the expected target. With both
  // landscape bits allowed, portrait turns to landscape left.
  const struct { int s; uint32_t mask; int target; } cases[] = {
      {kStatusPortrait, kOrientPortrait, kStatusPortrait},                       // already allowed
      {kStatusPortrait, kOrientPortraitUpsideDown, kStatusPortraitUpsideDown},   // only bit 8
      {kStatusLandscapeLeft, kOrientPortrait, kStatusPortrait},                  // no landscape bit
      {kStatusPortrait, kOrientLandscapeLeft | kOrientLandscapeRight, kStatusLandscapeLeft},
      {kStatusPortrait, kOrientLandscapeRight, kStatusLandscapeRight},
      {kStatusLandscapeRight, 0, kStatusLandscapeRight},                         // nothing allowed
      {0, 0, 0}};                                                                 // unknown stays
  for (const auto& c : cases) EXPECT_EQ(Orientation_LockTarget(c.s, c.mask), c.target) << c.s << " " << c.mask;
}

TEST(Orientation, SetAllowedSumsFlagsOrAllowsEverything) {
  g_OrientationWindowRefresh = false;
  Orientation_SetAllowed(false, true, false, false);
  EXPECT_EQ(g_OrientationMask, kOrientPortrait);
  EXPECT_TRUE(g_OrientationWindowRefresh);
  Orientation_SetAllowed(true, false, true, true);
  EXPECT_EQ(g_OrientationMask, kOrientLandscapeLeft | kOrientLandscapeRight | kOrientPortraitUpsideDown);
  // No flag at all would leave no orientation to show, so the mask becomes 15, all four bits.
  Orientation_SetAllowed(false, false, false, false);
  EXPECT_EQ(g_OrientationMask, 15u);
}

TEST(Orientation, DisplayOrientationOfTheStatusBar) {
  // Indexed by the status bar value; 0 and the values above 4 have no display orientation and give
  // -1.
  const int expected[] = {-1, 1, 3, 2, 0, -1, -1};
  for (int s = 0; s <= 6; ++s) {
    g_StatusBarOrientation = s;
    EXPECT_EQ(GetDisplayOrientation(), expected[s]) << s;
  }
  g_StatusBarOrientation = kStatusPortrait;
}

std::vector<std::string> g_Calls;

TEST(Lifecycle, AudioHooksRunInTheirOrder) {
  g_AudioHooks = {[] { g_Calls.push_back("inputPause"); },  [] { g_Calls.push_back("devicePause"); },
                  [] { g_Calls.push_back("suspend"); },     [] { g_Calls.push_back("unsuspend"); },
                  [] { g_Calls.push_back("deviceResume"); }, [] { g_Calls.push_back("inputResume"); }};
  // Resuming mirrors pausing: what was stopped last is started first, so input comes back only
  // after the device runs.
  Audio_PauseForHost();
  Audio_ResumeForHost();
  EXPECT_EQ(g_Calls, (std::vector<std::string>{"inputPause", "devicePause", "suspend", "unsuspend", "deviceResume",
                                               "inputResume"}));
  g_AudioHooks = {};
  Audio_PauseForHost();  // uninstalled hooks do nothing
}

TEST(EdgeDeferral, NotifiesTheViewController) {
  // Static, so that the lambda can count without a capture.
  static int notified = 0;
  g_pEdgeDeferralChanged = [] { ++notified; };
  Platform_SetEdgeDeferral(true);
  EXPECT_EQ(g_EdgeDeferral, 1);
  EXPECT_EQ(notified, 1);
  g_pEdgeDeferralChanged = nullptr;
  Platform_SetEdgeDeferral(false);
  EXPECT_EQ(g_EdgeDeferral, 0);
}

}  // namespace
