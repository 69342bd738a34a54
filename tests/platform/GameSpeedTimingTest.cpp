// The game view's frame rate when a script sets a speed no display can run at: a speed of
// 1e-300 microseconds a frame is 1e306 frames a second, which the display link's whole-number
// rate saturates instead of converting out of range.
#include <limits>

#include "HostFixture.h"

namespace {

using GameSpeedTiming = HostTest;

TEST_F(GameSpeedTiming, ARateBeyondAnyIntegerSaturates) {
  Launch();
  host->Step();
  ASSERT_TRUE(host->View().Timing().displayLink);
  for (double fps : {1e306, std::numeric_limits<double>::infinity()}) {
    g_GameSpeed.Reset(fps);
    host->Step();
    EXPECT_EQ(host->View().Timing().rate, 2147483647.0) << fps;
  }
  g_GameSpeed.Reset(60);
  host->Step();
  EXPECT_EQ(host->View().Timing().rate, 60);
}

}  // namespace
