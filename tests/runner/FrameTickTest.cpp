#include <gtest/gtest.h>

#include <vector>

#include "foundation/GameSpeed.h"
#include "runner/HostState.h"
#include "runner/Run_Frame.h"
#include "vm/VM_Exception.h"

namespace {

int64_t g_Now = 0;
std::vector<int64_t> g_Sleeps;
int g_Steps = 0;

const FrameClock kFakeClock{[] { return g_Now; }, [](int64_t us) {
                              g_Sleeps.push_back(us);
                              g_Now += us;
                            }};

class FrameTick : public testing::Test {
 protected:
  void SetUp() override {
    g_Now = 5'000'000'000;
    g_Sleeps.clear();
    g_Steps = 0;
    g_FrameTiming = FrameTiming{};
    g_TimingMethod = 1;
    g_DisplayLinkMode = 0;
    g_DisplayRefreshRate = 60.0f;
    Run_SetFrameClock(&kFakeClock);
    Run_SetStepOverride([](uint64_t*) { ++g_Steps; });
    g_GameSpeed.Reset(60);
    Run_ResetFrameTiming();
  }
  void TearDown() override {
    Run_SetStepOverride(nullptr);
    Run_SetFrameClock(nullptr);
    g_FrameTiming = FrameTiming{};
    g_TimingMethod = 1;
    g_DisplayLinkMode = 0;
    g_GameSpeed.Reset(0);
  }
};

TEST(FrameBudget, IsWhatIsLeftOfTheFramePeriod) {
  struct Case {
    bool speed;
    int32_t fps;
    int64_t since, profiler, budget;
  } cases[] = {
      {true, 60, 10'000, 0, 6'666},       {true, 60, 10'000, 2'000, 8'666}, {true, 60, 20'000, 0, 0},
      {false, 60, 0, 0, 0},               {true, 1, 0, 0, 1'000'000},       {true, 1, -5'000'000, 0, 1'000'000},
      {true, 0, 500, 0, 1'000'000},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Run_FrameBudget(c.speed, c.fps, c.since, c.profiler), c.budget) << c.fps << " fps after " << c.since;
}

TEST(FrameBudget, TheDisplayLinkPacesNearWholeMultiplesUpToFour) {
  struct Case {
    int32_t method, mode;
    bool speed;
    float refresh;
    int32_t fps;
    bool paces;
  } cases[] = {
      {1, 1, true, 60, 30, true},  {1, 1, true, 60, 45, false},  {1, 1, true, 60, 12, false},
      {1, 1, true, 60, 1000, true}, {3, 1, true, 120, 60, true}, {1, 1, true, 59.95f, 60, true},
      {2, 1, true, 60, 30, false}, {0, 1, true, 60, 30, false},  {1, 0, true, 60, 30, false},
      {1, 1, false, 60, 30, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Run_DisplayLinkPaces(c.method, c.mode, c.speed, c.refresh, c.fps), c.paces)
        << "method " << c.method << " mode " << c.mode << " " << c.refresh << "/" << c.fps;
}

TEST_F(FrameTick, SleepsTheRestOfTheFrameAndStepsOnce) {
  g_Now += 10'000;
  EXPECT_EQ(Runner_Tick(), 60);
  EXPECT_EQ(g_FrameTiming.lastBudget, 6'666);
  EXPECT_EQ(g_Sleeps, std::vector<int64_t>{6'666});
  EXPECT_EQ(g_Steps, 1);

  g_Sleeps.clear();
  g_Now += 30'000;  // a frame longer than its period
  Runner_Tick();
  EXPECT_TRUE(g_Sleeps.empty());
  EXPECT_EQ(g_Steps, 2);
}

TEST_F(FrameTick, NeverWaitsWithTimingMethodTwoOrWaitingSwitchedOff) {
  g_TimingMethod = 2;
  Runner_Tick();
  g_TimingMethod = 1;
  g_FrameTiming.waitEnabled = 0;
  Runner_Tick();
  g_FrameTiming.waitEnabled = 1;
  g_DisplayLinkMode = 1;
  g_GameSpeed.Reset(30);
  Runner_Tick();
  EXPECT_TRUE(g_Sleeps.empty());
  EXPECT_EQ(g_Steps, 3);
}

TEST_F(FrameTick, WithoutAGameSpeedNothingIsSleptAndSixtyIsReported) {
  g_GameSpeed.Reset(0);
  Runner_Tick();
  EXPECT_TRUE(g_Sleeps.empty());
  EXPECT_EQ(g_FrameTiming.framesPerSecond, 60);
}

TEST_F(FrameTick, ATickInsideATickReturnsAtOnce) {
  static int s_nested;
  s_nested = -1;
  Run_SetStepOverride([](uint64_t*) {
    ++g_Steps;
    s_nested = Runner_Tick();
  });
  EXPECT_EQ(Runner_Tick(), 60);
  EXPECT_EQ(s_nested, 0);
  EXPECT_EQ(g_Steps, 1);
}

TEST_F(FrameTick, TheFpsIsPublishedOnlyWhenANewWholeSecondBegins) {
  g_TimingMethod = 2;
  g_Now = 7'000'000'000 - 350'000;
  Run_ResetFrameTiming();
  for (int i = 0; i < 10; ++i) {
    g_Now += 100'000;
    Runner_Tick();
    EXPECT_EQ(g_FrameTiming.publishedFps, i < 3 ? 0 : 3) << "frame " << i;
  }
  EXPECT_EQ(g_FrameTiming.frameCounter, 10u);
}

TEST_F(FrameTick, AnExceptionEscapingTheFrameGoesToTheUnhandledReport) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Run_SetStepOverride([](uint64_t*) {
    RValue value{};
    value.kind = VALUE_REAL;
    value.val = 3;
    throw QZKVLException(value);
  });
  EXPECT_EXIT(Runner_Tick(), testing::ExitedWithCode(1), "");
}

}  // namespace
