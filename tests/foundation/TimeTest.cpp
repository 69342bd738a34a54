/*
 * Checks the Time functions and GameSpeed mostly against clocks that the tests control, so that
 * results can be compared to the exact microsecond. The Time functions are given their clock and
 * sleep through Time_SetPlatform, and a virtual sleep moves the same clock they read. GameSpeed
 * takes both in its constructor, and there only the test moves the time. The fake clocks keep
 * static state, so the fixtures set it again before each test, and the Time fixture also puts the
 * real platform back afterwards.
 */
#include <gtest/gtest.h>

#include <vector>

#include "foundation/system/GameSpeed.h"
#include "foundation/system/Time.h"

namespace {

// A virtual clock whose sleeps advance it by the requested time plus a chosen error.
struct VirtualClock {
  static inline int64_t nanoseconds;
  static inline std::vector<int64_t> sleeps;
  static inline int64_t (*actual)(int64_t requested);  // microseconds that really pass

  static int64_t Now() { return nanoseconds; }
  // Requests are in microseconds and the clock in nanoseconds: a sleep of 2500 with no error adds
  // 2,500,000.
  static void Sleep(int64_t us) {
    sleeps.push_back(us);
    nanoseconds += actual(us) * 1000;
  }
};

class TimeWithVirtualClock : public testing::Test {
 protected:
  void SetUp() override {
    // Not zero, so that a time counted from Time_Init differs from the raw clock.
    VirtualClock::nanoseconds = 5'000'000'000;
    VirtualClock::sleeps.clear();
    VirtualClock::actual = [](int64_t us) { return us; };
    m_real = Time_SetPlatform({VirtualClock::Now, VirtualClock::Sleep});
  }
  void TearDown() override {
    // The platform goes back first, because Time_Init takes its zero from whichever clock is
    // installed.
    Time_SetPlatform(m_real);
    Time_Init();  // back on the real clock's zero for the tests that follow
  }
  // Microseconds of virtual time that one call of Time_SleepMicroseconds takes.
  static int64_t Slept(int64_t request) {
    int64_t before = VirtualClock::nanoseconds;
    Time_SleepMicroseconds(request);
    return (VirtualClock::nanoseconds - before) / 1000;
  }
  TimePlatform m_real{};
};

TEST_F(TimeWithVirtualClock, CountsMicrosecondsFromInit) {
  Time_Init();
  EXPECT_EQ(Time_GetMicroseconds(), 0);
  EXPECT_EQ(Time_GetBase(), 5'000'000);
  VirtualClock::nanoseconds += 1'234'999;  // nanoseconds are truncated to whole microseconds
  EXPECT_EQ(Time_GetMicroseconds(), 1234);
  EXPECT_EQ(Time_GetMicroseconds() + Time_GetBase(), 5'001'234);
}

TEST_F(TimeWithVirtualClock, SleepIsCappedAtThreeSeconds) {
  // The excess is dropped rather than slept in further pieces: 10 seconds become a single request
  // of 3,000,000 microseconds.
  EXPECT_EQ(Slept(10'000'000), kMaxSleepMicroseconds);
  EXPECT_EQ(VirtualClock::sleeps, std::vector<int64_t>{3'000'000});
  EXPECT_EQ(Slept(2500), 2500);
}

TEST_F(TimeWithVirtualClock, NothingForZeroOrLess) {
  EXPECT_EQ(Slept(0), 0);
  EXPECT_EQ(Slept(-5), 0);
  EXPECT_TRUE(VirtualClock::sleeps.empty());
}

TEST_F(TimeWithVirtualClock, EarlyWakeUpsAreMadeUp) {
  // Each sleep lasts half of what was asked: 5000 passes 2500, then 2500 passes 1250, and so on. A
  // request of 1 passes in full, since 1 / 2 is 0 and the clock would then never reach the end.
  VirtualClock::actual = [](int64_t us) { return us > 1 ? us / 2 : us; };
  EXPECT_EQ(Slept(5000), 5000);
  ASSERT_GT(VirtualClock::sleeps.size(), 2u);
  EXPECT_EQ(VirtualClock::sleeps[1], 2500);  // the second sleep asks only for what is left
}

TEST_F(TimeWithVirtualClock, OversleepEndsTheWait) {
  // The first sleep ends at 5700, past the 5000 asked, so nothing is left to request.
  VirtualClock::actual = [](int64_t us) { return us + 700; };
  EXPECT_EQ(Slept(5000), 5700);
  EXPECT_EQ(VirtualClock::sleeps.size(), 1u);
}

TEST(Time, RealClockMovesForwardAcrossASleep) {
  int64_t before = Time_GetMicroseconds();
  Time_SleepMicroseconds(2000);
  int64_t after = Time_GetMicroseconds();
  EXPECT_GE(before, 0);
  EXPECT_GE(after - before, 2000);
}

// GameSpeed against a clock the test moves by hand.
struct FakeTime {
  static inline int64_t now;
  static inline std::vector<int64_t> sleeps;
  static int64_t Clock() { return now; }
  // Only records the request; unlike the virtual clock above, it does not move the time.
  static void Sleep(int64_t us) { sleeps.push_back(us); }
};

class GameSpeedTest : public testing::Test {
 protected:
  void SetUp() override {
    FakeTime::now = 1'000'000;
    FakeTime::sleeps.clear();
  }
  GameSpeed m_speed{FakeTime::Clock, FakeTime::Sleep};
};

TEST_F(GameSpeedTest, StartsWithNoTargetAndFixedStep) {
  EXPECT_EQ(m_speed.GetTarget(), 0.0);
  EXPECT_TRUE(m_speed.GetFixedStep());
  EXPECT_EQ(m_speed.GetLastTick(), 0);
  // 30 is the rate reported while there is neither a target nor a measured frame.
  EXPECT_EQ(m_speed.GetFPS(), 30.0);
  EXPECT_EQ(g_GameSpeed.GetFPS(), 30.0);
}

TEST_F(GameSpeedTest, FixedStepTicksExactlyOneFrameApart) {
  m_speed.Reset(60);
  EXPECT_EQ(m_speed.GetLastTick(), 1'000'000);
  for (int frame = 1; frame <= 5; ++frame) {
    // The clock moves by 1000, 4000, 9000, 16000 and 25000, 55,000 in all, while five ticks add 5
    // * 16,666 = 83,330. One frame is 1,000,000 / 60, truncated.
    FakeTime::now += 1000 * frame * frame;  // the clock jumps about; the ticks do not
    EXPECT_EQ(m_speed.Tick(), 1'000'000 + frame * 16'666);
  }
  EXPECT_EQ(m_speed.GetLastFrameMicroseconds(), 16'666);
  EXPECT_EQ(m_speed.GetTotalMicroseconds(), 5 * 16'666);
  // Exactly the target; a rate worked out from 16,666 microseconds would be about 60.002.
  EXPECT_EQ(m_speed.GetFPS(), 60.0);
}

TEST_F(GameSpeedTest, WithoutFixedStepTheClockRules) {
  m_speed.Reset(60);
  m_speed.SetFixedStep(false);
  // The rate now comes from the measured frame, not from the target of 60: 1,000,000 / 20,000 =
  // 50, and 25 for the 40,000 below.
  FakeTime::now += 20'000;
  EXPECT_EQ(m_speed.Tick(), 1'020'000);
  EXPECT_EQ(m_speed.GetFPS(), 50.0);
  FakeTime::now += 40'000;
  m_speed.Tick();
  EXPECT_EQ(m_speed.GetTotalMicroseconds(), 60'000);
  EXPECT_EQ(m_speed.GetFPS(), 25.0);
}

TEST_F(GameSpeedTest, NoTargetMeasuresFromZeroAfterRestart) {
  m_speed.Restart();
  EXPECT_EQ(m_speed.GetFPS(), 30.0);
  EXPECT_EQ(m_speed.Tick(), 1'000'000);  // the first frame runs from tick 0
  EXPECT_EQ(m_speed.GetLastFrameMicroseconds(), 1'000'000);
  m_speed.Tick();  // a frame of 0 microseconds falls back to 30
  EXPECT_EQ(m_speed.GetFPS(), 30.0);
}

TEST_F(GameSpeedTest, ResetForgetsPastFrames) {
  m_speed.Reset(30);
  m_speed.Tick();
  m_speed.Tick();
  FakeTime::now = 7'000'000;
  // Without a target the last tick becomes 0, even though the clock stands at 7,000,000; with a
  // target, Reset takes it from the clock.
  m_speed.Reset(0);
  EXPECT_EQ(m_speed.GetTotalMicroseconds(), 0);
  EXPECT_EQ(m_speed.GetLastTick(), 0);
  EXPECT_EQ(m_speed.GetLastFrameMicroseconds(), 0);
  EXPECT_EQ(m_speed.GetFPS(), 30.0);
}

TEST_F(GameSpeedTest, AbsurdlySlowTargetDoesNotOverflow) {
  // A frame would last 1,000,000 / 1e-300 = 1e306 microseconds, which a double can hold but an
  // int64_t cannot; converting it unchecked would be undefined.
  m_speed.Reset(1e-300);
  m_speed.Tick();
  EXPECT_EQ(m_speed.GetFPS(), 1e-300);
}

TEST_F(GameSpeedTest, SleepGoesThroughTheGivenRoutine) {
  m_speed.Sleep(1234);
  EXPECT_EQ(FakeTime::sleeps, std::vector<int64_t>{1234});
}

}  // namespace
