// Gestures on a test clock: touches are device 0..9's button 1 and raw positions, the events run
// in a builder-made game whose object "pad" has every gesture event (instance and global forms).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "../instance/InstanceFixture.h"
#include "builtins/Torvik_Functions.h"
#include "foundation/ds/AsyncEventMap.h"
#include "foundation/ds/DsHandleTable.h"
#include "foundation/ds/DsMap.h"
#include "io/Gesture.h"
#include "io/IO_Main.h"
#include "kvb/Sprites.h"
#include "support/BuiltinCall.h"
#include "runner/RunnerSeam.h"
#include "vm/Variable_Services.h"

namespace {

// The test clock in microseconds. SetUp starts it at one second and Step alone advances it, so
// timings don't depend on how fast the test runs.
int64_t g_Now = 0;
int64_t TestClock() { return g_Now; }

// One gesture event as the hook saw it. The values are copied because the event's map is gone once
// the step is over.
struct Seen {
  int32_t number;
  int32_t instance;
  std::map<std::string, double> values;
  double Get(const char* key) const {
    auto it = values.find(key);
    // NaN equals nothing, itself included, so comparing a missing key with an expected number
    // fails instead of passing by accident.
    return it == values.end() ? NAN : it->second;
  }
};

// Loads a game with one pad instance covering the touch area, whose gesture events all run the
// same hook. A test sets touches with Down and Up, runs Step, and then looks at the events
// recorded in that frame.
class Gestures : public InstanceWorld {
 protected:
  void SetUp() override {
    InstanceWorld::SetUp();
    kvb::GameBuilder b;
    kvb::SpriteRecord area;  // a 1000 x 1000 box: every touch of these tests is on the pad
    area.name = "spr_area";
    area.width = area.height = 1000;
    area.bboxRight = area.bboxBottom = 999;
    area.collisionKind = 0;
    area.pages = {-1};
    b.sprites = {area};
    kvb::ObjectRecord pad = Object("pad"), other = Object("other");
    pad.sprite = 0;
    const int hook = b.AddCode("kvl_hook", CallHook());
    // Each gesture gets two events, the instance form at n and the global form at n plus the
    // offset, so one gesture is normally seen twice.
    for (int n = 0; n < kGestureEventCount; ++n) {
      pad.events.push_back({kEventGesture, n, hook});
      pad.events.push_back({kEventGesture, n + kGestureGlobalOffset, hook});
    }
    b.objects = {pad, other};
    ASSERT_TRUE(Load(b));
    // Runs inside the event, the only time g_EventData names its map. The lookup is checked so
    // that an event without a map is still recorded, with no values.
    Hook() = [this](CInstance* self) {
      Seen s{g_CurrentEventNumber, self->m_ID, {}};
      if (const DsMap* map = DsMap_Get(g_EventData))
        map->ForEach([&](const DsMapPair* p) { s.values[p->key.pRefString->m_Text] = p->value.val; });
      seen.push_back(s);
    };
    // Keys and touch positions are globals, so a touch left held by an earlier test would
    // otherwise start a gesture here.
    memset(&g_IOKeys, 0, sizeof g_IOKeys);
    memset(&g_IOInputState, 0, sizeof g_IOInputState);
    g_GestureSettings = GestureSettings();
    // Comes after Load, so that the check for gesture events is made against the game just loaded.
    Gesture_ResetEventCheck();
    Gesture_SetClock(TestClock);
    g_Now = 1000000;
    // Distance settings are in inches while touches are in pixels, so tests scale their movements
    // by this.
    dpi = float(Device_GetDpiX());
    box = Create(0);
  }
  void TearDown() override {
    Gesture_Clear();
    Gesture_SetClock(nullptr);
    Gesture_ResetEventCheck();
    // The hook captures this fixture, so it must not outlive it.
    Hook() = nullptr;
    memset(&g_IOKeys, 0, sizeof g_IOKeys);
    InstanceWorld::TearDown();
  }
  // Device d's button 1 down at (x, y), or up.
  static void Down(int d, int x, int y) {
    // Buttons are stored from 0, so button 1 is entry 0. Up leaves the last position in place,
    // which makes a release happen where the finger last was.
    g_IOKeys.mouseHeld[d][0] = 1;
    g_IOInputState.rawX[d] = x;
    g_IOInputState.rawY[d] = y;
  }
  static void Up(int d) { g_IOKeys.mouseHeld[d][0] = 0; }
  // One frame `ms` milliseconds after the last; the instance-form events it ran, in order.
  std::vector<int32_t> Step(int ms = 16) {
    // Milliseconds become the clock's microseconds. The record is emptied before the step, so the
    // events belong to this frame alone.
    g_Now += ms * 1000;
    seen.clear();
    Gesture_Step();
    std::vector<int32_t> numbers;
    for (const Seen& s : seen)
      if (s.number < kGestureGlobalOffset) numbers.push_back(s.number);
    return numbers;
  }
  // The result points into the frame's record and is good only until the next Step, which empties
  // it. It is null if the event didn't run.
  const Seen* First(int32_t number) const {
    for (const Seen& s : seen)
      if (s.number == number) return &s;
    return nullptr;
  }

  std::vector<Seen> seen;
  float dpi = 1;
  CInstance* box = nullptr;
};

using Numbers = std::vector<int32_t>;

TEST_F(Gestures, SettingsStartAtTheirDefaults) {
  // Times are in microseconds, so 160000 is 0.16 s and 100000 is 0.1 s. Angles are in degrees.
  const GestureSettings g;
  EXPECT_EQ(g.dragTime, 160000);
  EXPECT_FLOAT_EQ(g.dragDistance, 0.1f);
  EXPECT_FLOAT_EQ(g.flickSpeed, 2.0f);
  EXPECT_EQ(g.doubleTapTime, 100000);
  EXPECT_FLOAT_EQ(g.pinchAngleTowards, 45);
  EXPECT_EQ(g.rotateTime, 160000);
  EXPECT_FLOAT_EQ(g.rotateAngle, 5);
  EXPECT_TRUE(g.tapCount);
}

TEST_F(Gestures, AQuickTouchTapsInTheFrameItsReleaseIsSeen) {
  Down(0, 100, 120);
  EXPECT_EQ(Step(), Numbers{});
  Up(0);
  EXPECT_EQ(Step(), Numbers{kGestureTap});
  ASSERT_EQ(seen.size(), 2u);  // the instance form, then the global form
  EXPECT_EQ(seen[1].number, kGestureTap + kGestureGlobalOffset);
  const Seen& tap = seen[0];
  EXPECT_EQ(tap.instance, box->m_ID);
  EXPECT_EQ(tap.values.size(), 21u);  // the 20 entries and the tap count
  EXPECT_EQ(tap.Get("tapcount"), 1);
  EXPECT_EQ(tap.Get("touch"), 0);
  EXPECT_EQ(tap.Get("rawposX"), 100);
  EXPECT_EQ(tap.Get("posY"), 120);
  EXPECT_EQ(tap.Get("rawstartposX"), 100);
  // The event's map is no longer current once the step ends, and the next step doesn't report the
  // tap again.
  EXPECT_EQ(g_EventData, -1);
  EXPECT_EQ(Step(), Numbers{});
}

// The second press comes 20 ms after the first tap and about 2 pixels away, inside the 0.1 s
// limit. With tap counting on, the first tap is reported at once and the second gives both a tap
// with count 2 and a double tap.
TEST_F(Gestures, ASecondTapNearbyCountsAndDoubleTaps) {
  Down(0, 100, 100);
  Step();
  Up(0);
  EXPECT_EQ(Step(20), Numbers{kGestureTap});
  Down(0, 102, 101);
  EXPECT_EQ(Step(20), Numbers{});
  Up(0);
  EXPECT_EQ(Step(20), (Numbers{kGestureTap, kGestureDoubleTap}));
  EXPECT_EQ(First(kGestureTap)->Get("tapcount"), 2);
  EXPECT_EQ(Step(200), Numbers{});  // the window closes without more
}

TEST_F(Gestures, WithoutTapCountingATapWaitsForTheDoubleTapTime) {
  g_GestureSettings.tapCount = false;
  Down(0, 100, 100);
  Step();
  Up(0);
  // The release is seen here, and the next steps come 50 and 110 ms later. The 100 ms limit falls
  // between them, so only the last one can report a single tap.
  EXPECT_EQ(Step(16), Numbers{});
  EXPECT_EQ(Step(50), Numbers{});
  EXPECT_EQ(Step(60), Numbers{kGestureTap});
  EXPECT_EQ(First(kGestureTap)->Get("tapcount"), 1);
}

TEST_F(Gestures, HoldingStillBecomesADragAtTheStartPoint) {
  Down(0, 300, 200);
  Step();
  // The finger has been down for 100 ms here and for 200 ms after the next step, either side of
  // the 160 ms drag time.
  EXPECT_EQ(Step(100), Numbers{});
  // Past 0.16 s the drag recogniser is made, and runs in the same pass.
  EXPECT_EQ(Step(100), Numbers{kGestureDragStart});
  const Seen* start = First(kGestureDragStart);
  EXPECT_EQ(start->Get("rawposX"), 300);
  EXPECT_EQ(start->Get("diffX"), 0);
  EXPECT_EQ(start->Get("rawdiffY"), 0);
  Down(0, 310, 200);
  EXPECT_EQ(Step(16), Numbers{kGestureDragging});
  EXPECT_EQ(First(kGestureDragging)->Get("rawdiffX"), 10);
  Up(0);
  // The long frame keeps the release slow: 10 pixels spread over a second is well under the flick
  // speed of 2 inches per second.
  EXPECT_EQ(Step(1000), Numbers{kGestureDragEnd});
  EXPECT_EQ(First(kGestureDragEnd)->Get("isflick"), 0);
}

TEST_F(Gestures, AFastReleaseFlicks) {
  Down(0, 100, 100);
  Step();
  const int far = int(dpi * 0.5f);  // half an inch in one frame: too far for a touch
  Down(0, 100 + far, 100);
  EXPECT_EQ(Step(16), Numbers{kGestureDragStart});
  // Another half inch in 16 ms is about 31 inches per second, far above the flick speed of 2.
  Down(0, 100 + 2 * far, 100);
  EXPECT_EQ(Step(16), Numbers{kGestureDragging});
  Up(0);
  EXPECT_EQ(Step(16), (Numbers{kGestureDragEnd, kGestureFlick}));
  EXPECT_EQ(First(kGestureDragEnd)->Get("isflick"), 1);
}

TEST_F(Gestures, TwoTouchesMovingApartPinchOut) {
  Down(0, 400, 400);
  Down(1, 500, 400);
  Step();
  // A fifth of an inch per finger, more than the 0.1 inch that still counts as holding still. Both
  // fingers move equally, so the midpoint stays at (400 + 500) / 2 = 450.
  const int step = int(dpi * 0.2f);
  Down(0, 400 - step, 400);
  Down(1, 500 + step, 400);
  Step();  // the pair qualifies: the pinch recogniser is made
  // No finger moves in this step: the new recogniser reports its start one pass after it was made,
  // at scale 1.
  const Numbers begun = Step();
  EXPECT_NE(std::find(begun.begin(), begun.end(), kGesturePinchStart), begun.end());
  const Seen* start = First(kGesturePinchStart);
  EXPECT_EQ(start->values.size(), 23u);
  EXPECT_EQ(start->Get("relativescale"), 1);
  EXPECT_EQ(start->Get("rawmidpointX"), 450);
  Down(0, 400 - 2 * step, 400);
  Down(1, 500 + 2 * step, 400);
  // Each finger's own recogniser drags as well; the pinch events come among them.
  const Numbers frame = Step();
  EXPECT_NE(std::find(frame.begin(), frame.end(), kGesturePinchOut), frame.end());
  EXPECT_EQ(std::find(frame.begin(), frame.end(), kGesturePinchIn), frame.end());
  EXPECT_GT(First(kGesturePinchOut)->Get("relativescale"), 1);
  // Lifting either finger ends the pinch, even though the other one is still down.
  Up(1);
  const Numbers end = Step();
  EXPECT_NE(std::find(end.begin(), end.end(), kGesturePinchEnd), end.end());
  EXPECT_EQ(First(kGesturePinchEnd)->Get("absolutescale"), 1);
}

TEST_F(Gestures, TurningThroughTheReferenceDirectionIsASmallStep) {
  // The second touch circles below the first, crossing straight down (angle 0) from right to
  // left and back: each step is a few degrees, never a turn of nearly 360.
  g_GestureSettings.rotateAngle = 1;
  // A radius of one inch keeps the error from rounding to whole pixels small compared with a turn
  // of 2 or 3 degrees.
  const int r = int(dpi);
  auto place = [&](float degrees) {
    // Converts degrees to radians. Sine goes to x and cosine to y, which grows downwards, so angle
    // 0 is straight below the first touch and positive angles lie to its right.
    const float a = degrees / 57.29578f;
    Down(0, 500, 500);
    Down(1, 500 + int(std::lround(r * std::sin(a))), 500 + int(std::lround(r * std::cos(a))));
  };
  float angle = 20;
  place(angle);
  Step();
  bool started = false;
  for (int i = 0; i < 30 && !started; ++i) {
    angle -= 2;
    place(angle);
    // Step has to run first, since First searches the events it records; the left-to-right order
    // of && ensures that.
    started = !Step(20).empty() && First(kGestureRotateStart);
  }
  ASSERT_TRUE(started);
  std::vector<double> steps;
  // Twelve turns of 3 degrees make a sweep of 36 degrees, and the second loop goes back over the
  // same arc, so the reference direction is approached from both sides.
  for (int i = 0; i < 12; ++i) {
    angle -= 3;
    place(angle);
    Step(20);
    if (const Seen* s = First(kGestureRotating)) steps.push_back(s->Get("relativeangle"));
  }
  for (int i = 0; i < 12; ++i) {
    angle += 3;
    place(angle);
    Step(20);
    if (const Seen* s = First(kGestureRotating)) steps.push_back(s->Get("relativeangle"));
  }
  // Of 24 frames at least 20 must have reported a turn, or the check below could pass on an almost
  // empty list. A turn of 3 degrees stays under 10 even with pixel rounding, while a wrong fold
  // would give about 357.
  ASSERT_GE(steps.size(), 20u);
  for (double d : steps) EXPECT_LT(std::fabs(d), 10) << "a fold went the long way round";
}

TEST_F(Gestures, NothingHappensWithoutGestureEvents) {
  Unload();
  kvb::GameBuilder b;
  kvb::ObjectRecord plain = Object("plain");
  b.objects = {plain};
  ASSERT_TRUE(Load(b));
  Gesture_ResetEventCheck();
  // Makes and frees a map to learn which handle comes next. A map created by the steps and kept
  // would occupy that handle, and the second probe would then get a different one.
  const int32_t before = DsMap_New();
  DestroyDsMap(before, true);
  Down(0, 10, 10);
  Step();
  Up(0);
  Step();
  const int32_t after = DsMap_New();
  DestroyDsMap(after, true);
  EXPECT_EQ(after, before);  // no map was made and kept
}

// The values are exact in binary, so they come back equal even where a setting is kept as a float.
TEST_F(Gestures, TheBuiltInsReadAndSetEverySetting) {
  RegisterFunctions_Gesture();
  struct Case {
    const char* setter;
    const char* getter;
    double value;
  } cases[] = {{"gesture_drag_time", "gesture_get_drag_time", 0.25},
               {"gesture_drag_distance", "gesture_get_drag_distance", 0.5},
               {"gesture_flick_speed", "gesture_get_flick_speed", 3},
               {"gesture_double_tap_time", "gesture_get_double_tap_time", 0.5},
               {"gesture_double_tap_distance", "gesture_get_double_tap_distance", 0.25},
               {"gesture_pinch_distance", "gesture_get_pinch_distance", 0.75},
               {"gesture_pinch_angle_towards", "gesture_get_pinch_angle_towards", 30},
               {"gesture_pinch_angle_away", "gesture_get_pinch_angle_away", 60},
               {"gesture_rotate_time", "gesture_get_rotate_time", 0.125},
               {"gesture_rotate_angle", "gesture_get_rotate_angle", 12},
               {"gesture_tap_count", "gesture_get_tap_count", 0}};
  for (const Case& c : cases) {
    std::vector<RValue> args = {{{.val = c.value}, 0, VALUE_REAL}};
    RValue result;
    ASSERT_TRUE(CallBuiltin(c.setter, args, result));
    args.clear();
    ASSERT_TRUE(CallBuiltin(c.getter, args, result));
    EXPECT_DOUBLE_EQ(result.val, c.value) << c.getter;
  }
  // The getter alone can't show the unit: 0.25 s must be held as 250000 microseconds.
  EXPECT_EQ(g_GestureSettings.dragTime, 250000);
}

// A time in seconds is kept in microseconds: a time no clock can hold saturates, NaN is 0.
TEST_F(Gestures, TimesBeyondTheClockSaturate) {
  RegisterFunctions_Gesture();
  // 9.3e12 s is 9.3e18 microseconds, just over the 64-bit limit of about 9.22e18, so it saturates
  // although the seconds alone would fit. 0.0000015 s is 1.5 microseconds and is cut to 1.
  // Converting an out-of-range double or a NaN to an integer is undefined in C++, so these have to
  // be caught before the conversion.
  struct Case {
    double seconds;
    int64_t kept;
  } cases[] = {{1e300, INT64_MAX},
               {-1e300, INT64_MIN},
               {std::numeric_limits<double>::infinity(), INT64_MAX},
               {std::numeric_limits<double>::quiet_NaN(), 0},
               {9.3e12, INT64_MAX},
               {0.0000015, 1}};
  for (const Case& c : cases) {
    std::vector<RValue> args = {{{.val = c.seconds}, 0, VALUE_REAL}};
    RValue result;
    ASSERT_TRUE(CallBuiltin("gesture_drag_time", args, result));
    EXPECT_EQ(g_GestureSettings.dragTime, c.kept) << c.seconds;
    ASSERT_TRUE(CallBuiltin("gesture_rotate_time", args, result));
    EXPECT_EQ(g_GestureSettings.rotateTime, c.kept) << c.seconds;
  }
}

}  // namespace
