/*
 * Drives Runner_Tick one frame at a time on a fake microsecond clock and checks what the frame
 * leaves in the runner's globals. Sleeping moves the fake clock forward by the requested time, so
 * pacing is exact and takes no real time. One fixture replaces the game step with a small function
 * to test pacing, the reported fps, room changes and the debugger wait; the other keeps the normal
 * step and follows asynchronous events through Update and Draw. The state is global, so both
 * fixtures put back what they change.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "foundation/ds/AsyncEventMap.h"
#include "foundation/ds/DsHandleTable.h"
#include "foundation/system/GameSpeed.h"
#include "io/AsyncRequest.h"
#include "runner/HostState.h"
#include "runner/Run_Async.h"
#include "runner/Run_Frame.h"
#include "runner/Run_Main.h"
#include "room/Room_Main.h"
#include "runner/Run_Room.h"
#include "runner/Run_Update.h"
#include "runner/Runner_Form.h"
#include "support/ScriptWorld.h"
#include "vm/VM_Exception.h"
#include "vm/VM_Services.h"
#include "vm/Variable_Services.h"

namespace {

int64_t g_Now = 0;
std::vector<int64_t> g_Sleeps;
int g_Steps = 0;

const FrameClock kFakeClock{[] { return g_Now; }, [](int64_t us) {
                              g_Sleeps.push_back(us);
                              g_Now += us;
                            }};

// Starts at 60 fps on the fake clock with a step that just counts. Tests that need more from the
// step install their own override.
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
    // Comes after the fake clock and the game speed are set, so elapsed time is measured from
    // g_Now and not from real time.
    Run_ResetFrameTiming();
    Run_InstallRoomState();
    g_RunnerRunning = true;
    g_GraphicsReady = 1;  // the frame's scene and present run (GL has no context here: calls do nothing)
  }
  void TearDown() override {
    g_GraphicsReady = 0;
    g_RunnerRunning = false;
    g_PendingRoom = kRoomNone;
    g_WaitingForDebugger = false;
    g_pfnTickDebugger = nullptr;
    Run_SetStepOverride(nullptr);
    Run_SetFrameClock(nullptr);
    g_FrameTiming = FrameTiming{};
    g_TimingMethod = 1;
    g_DisplayLinkMode = 0;
    g_GameSpeed.Reset(0);
  }
};

// The budget is the period less the time since the frame began, plus the profiler's time, kept
// between 0 and one period. At 60 fps: 1,000,000 / 60 = 16,666, less 10,000 leaves 6,666, and
// 2,000 of profiler time makes it 8,666. A start in the future (-5,000,000) cannot stretch the
// wait past the period, and 0 fps gives a full second.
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

// Refresh divided by fps must lie near a whole number: 60/30 = 2 passes, 60/45 = 1.33 does not,
// and 60/12 = 5 is whole but above four. 60/1000 = 0.06 passes as near zero, and 59.95/60 shows
// the tolerance. Timing methods 0 and 2, link mode 0 or no game speed rule the link out.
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

// The fake time does not advance between these ticks, so a frame that did wait would record a
// sleep.
TEST_F(FrameTick, NeverWaitsWithTimingMethodTwoOrWaitingSwitchedOff) {
  g_TimingMethod = 2;
  Runner_Tick();
  g_TimingMethod = 1;
  g_FrameTiming.waitEnabled = 0;
  Runner_Tick();
  g_FrameTiming.waitEnabled = 1;
  // 60 Hz at 30 fps is a ratio of two, so the display link paces the frame and the tick must not
  // sleep as well.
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
  // Static because the override is a lambda without captures. The starting -1 tells a nested call
  // that returned 0 from one that never ran.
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

// Timing starts 350,000 before a whole second, so ticks 0 to 2 fall before it and tick 3 lands
// 50,000 after it. That tick publishes the three frames counted so far, and the value holds
// because tick 9 is still within the same second.
TEST_F(FrameTick, TheFpsIsPublishedOnlyWhenANewWholeSecondBegins) {
  g_TimingMethod = 2;
  g_Now = 7'000'000'000 - 350'000;
  Run_ResetFrameTiming();
  for (int i = 0; i < 10; ++i) {
    g_Now += 100'000;
    Runner_Tick();
    EXPECT_EQ(g_RunGlobals.fps, i < 3 ? 0 : 3) << "frame " << i;
  }
  EXPECT_EQ(g_FrameTiming.frameCounter, 10u);
}

TEST_F(FrameTick, AnExceptionEscapingTheFrameGoesToTheUnhandledReport) {
  // The threadsafe style runs the death test in a freshly started process, which is the one that
  // exits with status 1.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Run_SetStepOverride([](uint64_t*) {
    RValue value{};
    value.kind = VALUE_REAL;
    value.val = 3;
    throw QZKVLException(value);
  });
  EXPECT_EXIT(Runner_Tick(), testing::ExitedWithCode(1), "");
}

TEST_F(FrameTick, ThePendingRoomChangeIsCarriedOutAtTheEndOfTheFrame) {
  // Five rooms made at run time, and a header whose room order is {4, 2}.
  for (int k = 0; k < 5; ++k) Room_Add();
  uint8_t header[140] = {0, 17};
  // The first number is the count, followed by the two room indices; together they fill the
  // header's last 12 bytes, 128 to 139.
  const int32_t order[] = {2, 4, 2};
  memcpy(header + 128, order, sizeof order);
  ASSERT_TRUE(Room_SetOrder(header, sizeof header));
  g_CurrentRoomIndex = 1;
  static int32_t s_code;
  Run_SetStepOverride([](uint64_t*) { VM_SetPendingRoom(s_code); });
  struct Case {
    int32_t code;
    bool presented;
    int fps;
    bool running;
    int32_t room;
  } cases[] = {
      {kRoomNone, true, 30, true, 1},      // nothing pending
      {3, false, 30, true, 3},             // a room switch is not presented
      {kRoomRestart, true, 30, true, 4},   // a restart starts the first room of the room order
      {kRoomEndGame, true, 60, false, 4},  // the game ends: 60 and the running flag clear
  };
  g_GameSpeed.Reset(30);  // a game at 30 tells the end of the game's 60 apart
  // The cases build on one another: each starts in the room the one before it left, so the current
  // room goes 1, 1, 3, 4, 4 and their order matters.
  for (const Case& c : cases) {
    s_code = c.code;
    g_PresentFlag = 0;
    // Longer than the 33,333 period at 30 fps, so no sleep is due.
    g_Now += 40'000;
    EXPECT_EQ(Runner_Tick(), c.fps) << c.code;
    EXPECT_EQ(g_PresentFlag == 1, c.presented) << c.code;
    EXPECT_EQ(g_RunnerRunning, c.running) << c.code;
    EXPECT_EQ(g_CurrentRoomIndex, c.room) << c.code;
    if (c.code != kRoomEndGame) {
      EXPECT_EQ(g_PendingRoom, kRoomNone) << c.code;
    }
  }
  Run_EndGame();
  Room_FreeAll();
  g_CurrentRoomIndex = -1;
}

// While waiting, the tick still sleeps and calls the debugger, but it skips the step and the
// present and leaves the display reset count alone. Once the wait ends, the next tick does all of
// these.
TEST_F(FrameTick, AGameWaitingForTheDebuggerOnlyKeepsTheLinkAlive) {
  static int s_debuggerTicks;
  s_debuggerTicks = 0;
  g_pfnTickDebugger = [] {
    ++s_debuggerTicks;
    return false;
  };
  g_WaitingForDebugger = true;
  g_FrameTiming.renderReset = 1;
  g_PresentFlag = 0;
  g_Now += 10'000;
  Runner_Tick();
  EXPECT_EQ(g_Sleeps, std::vector<int64_t>{6'666});  // pacing goes on
  EXPECT_EQ(g_Steps, 0);
  EXPECT_EQ(g_PresentFlag, 0);
  EXPECT_EQ(s_debuggerTicks, 1);
  EXPECT_EQ(g_FrameTiming.renderReset, 1);

  g_WaitingForDebugger = false;
  Runner_Tick();
  EXPECT_EQ(g_Steps, 1);
  EXPECT_EQ(g_PresentFlag, 1);
  EXPECT_EQ(s_debuggerTicks, 2);
  EXPECT_EQ(g_FrameTiming.renderReset, 0);
}

// The count goes 3, 2, 1, 0 and then stays at 0 instead of going negative.
TEST_F(FrameTick, TheDisplayResetCountsDownAndRunsAtOne) {
  g_FrameTiming.renderReset = 3;
  for (int32_t left : {2, 1, 0, 0}) {
    g_Now += 20'000;
    Runner_Tick();
    EXPECT_EQ(g_FrameTiming.renderReset, left);
  }
}

// The second frame ends 13,000 + 3,000 = 16,000 after the first one ended, while its own work from
// start to end is the step's 3,000. Timing method 2 keeps sleeps out of both figures.
TEST_F(FrameTick, DeltaTimeRunsFromFrameEndToFrameEndAndFrameTimeFromTheFrameStart) {
  g_TimingMethod = 2;
  static int64_t s_stepCost;
  s_stepCost = 3'000;
  Run_SetStepOverride([](uint64_t*) { g_Now += s_stepCost; });
  Runner_Tick();
  g_Now += 13'000;
  Runner_Tick();
  EXPECT_EQ(g_RunGlobals.frameTime, 16'000);
  EXPECT_EQ(g_FrameTiming.frameTime, 3'000);
}

TEST_F(FrameTick, TheStepOverrideGetsItsUserWordAndTheRollbackFramesStartUnset) {
  EXPECT_EQ(Run_GetRollbackFrame(), -1);
  EXPECT_EQ(Run_GetRollbackSyncFrame(), -1);
  EXPECT_FALSE(Run_IsRollbackActive());
  *Run_GetStepOverrideData() = 41;
  // The word is set before this override is installed and still reads 41 in the step, so
  // installing an override does not clear it.
  Run_SetStepOverride([](uint64_t* data) { *data += 1; });
  Runner_Tick();
  EXPECT_EQ(*Run_GetStepOverrideData(), 42u);
}

// The normal step: input, Update (with its asynchronous stage), Draw and the collector.
class FrameStep : public ScriptWorld {
 protected:
  void SetUp() override {
    ScriptWorld::SetUp();
    Run_SetFrameClock(&kFakeClock);
    Run_InstallRoomState();
    AsyncRequest_InstallPostHook();
    g_TimingMethod = 2;
    g_RunnerRunning = true;
    s_codes.clear();
    // Stands in for the game's event handlers: it records the event code, and 70 also asks for a
    // room change in the middle of Update.
    SetAsyncDispatchHook([](int32_t code) {
      s_codes.push_back(code);
      if (code == 70) VM_SetPendingRoom(5);
    });
  }
  void TearDown() override {
    // The hooks and the clock are removed before ScriptWorld tears down the world they work with.
    SetAsyncDispatchHook(nullptr);
    SetAsyncPostDsMapHook(nullptr);
    g_RunnerRunning = false;
    g_PendingRoom = kRoomNone;
    g_CurrentRoomIndex = -1;
    g_TimingMethod = 1;
    Run_SetFrameClock(nullptr);
    ScriptWorld::TearDown();
  }
  static inline std::vector<int32_t> s_codes;
};

// Event 62 leaves the frame whole, so Draw runs once. Event 70 requests a room during Update, so
// that frame neither draws nor presents, yet the change to room 5 is still carried out before the
// tick returns.
TEST_F(FrameStep, UpdateDeliversTheFramesEventsAndARoomRequestSkipsDraw) {
  const int32_t draws = g_DrawCounter;
  AsyncEventMap_Post(CreateDsMap(1, "n", 1.0, nullptr), 62);
  Runner_Tick();
  EXPECT_EQ(s_codes, std::vector<int32_t>{62});
  EXPECT_EQ(g_DrawCounter, draws + 1);

  AsyncEventMap_Post(CreateDsMap(1, "n", 2.0, nullptr), 70);  // its handler asks for room 5
  g_PresentFlag = 0;
  Runner_Tick();
  EXPECT_EQ((s_codes), (std::vector<int32_t>{62, 70}));
  EXPECT_EQ(g_DrawCounter, draws + 1);
  EXPECT_EQ(g_PresentFlag, 0);
  EXPECT_EQ(g_CurrentRoomIndex, 5);
  // The map handed to the handlers is no longer current once the frame is over.
  EXPECT_EQ(g_AsyncLoad, -1);
}

}  // namespace
