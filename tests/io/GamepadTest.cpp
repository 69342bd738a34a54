/*
 * Checks the pad table and its built-ins: pad 0 is driven by the arcade reader, and pads 1 to 4
 * are taken by controllers from a simulated feed. A test changes the feed and runs a frame, which
 * hands the controllers over and then runs the input step; pressed and released edges come from
 * comparing such steps. Feed entries count from 0 and pads for controllers from 1, so the first
 * controller attached lands on pad 1. Other tests write straight into a pad's fields and run no
 * frame, to check the arithmetic of reading alone.
 */
#include <gtest/gtest.h>

#include "InputFixture.h"
#include "support/ControllerFeed.h"
#include "support/DrainedEvents.h"

namespace {

class Gamepads : public InputWorld {
 protected:
  // One frame: the host hands its controllers over, then the input step runs.
  void Frame() {
    m_feed.Hand();
    IO_Update();
  }
  double Check(const char* name, int pad, int constant) { return Num(Call(name, {N(pad), N(constant)})); }
  ControllerFeed m_feed;
};

constexpr int kFaceA = 32769, kLeftTrigger = 32775, kMenu = 32778, kPadUp = 32781, kLeftH = 32785, kLeftV = 32786;

TEST_F(Gamepads, TableHasFivePadsWithTheirSizes) {
  EXPECT_EQ(Num(Call("gamepad_get_device_count")), 5);
  EXPECT_EQ(g_Gamepads[0]->buttonCount, 8);
  EXPECT_EQ(g_Gamepads[0]->axisCount, 2);
  for (int p = 1; p < 5; ++p) {
    EXPECT_EQ(g_Gamepads[size_t(p)]->buttonCount, 26);
    EXPECT_EQ(g_Gamepads[size_t(p)]->axisCount, 4);
    EXPECT_EQ(Num(Call("gamepad_is_connected", {N(p)})), 0);
  }
  EXPECT_EQ(Num(Call("gamepad_button_count", {N(1)})), 0);  // counts read 0 while not connected
}

// The last three columns are the expected slot under profile 0, 1 and 2; pad 0 gives the same
// answer under all three. A plain number such as 5 passes through unchanged, while pad 5 and
// constant 32789 lie past the end and give -1. The 32769 expected for pad 0 is 0x8000 | 1, axis 1
// with the invert bit, not the face button constant of equal value.
TEST_F(Gamepads, ConstantsMapPerPadAndProfile) {
  struct Case {
    int pad, constant, none, standard, extended;
  } cases[] = {
      {0, kFaceA, 0, 0, 0},          {0, kLeftTrigger, 6, 6, 6},     {0, kMenu, -1, -1, -1},
      {0, kLeftV, 32769, 32769, 32769}, {1, kFaceA, -1, 11, 11},     {1, kLeftTrigger, -1, -1, 21},
      {1, kMenu, -1, 6, 6},          {1, 32777, -1, 25, 25},         {1, 32779, -1, 24, 24},
      {1, 32780, -1, 23, 23},        {1, kPadUp, -1, 17, 17},        {1, 32784, -1, 20, 20},
      {1, kLeftH, -1, -1, 0},        {1, 32788, -1, -1, 3},          {1, 5, 5, 5, 5},
      {5, kFaceA, -1, -1, -1},       {1, 32789, -1, -1, -1},
  };
  for (int profile : {0, 1, 2}) {
    g_GamepadProfile[1] = profile;
    for (const Case& c : cases) {
      const int expected = profile == 0 ? c.none : profile == 1 ? c.standard : c.extended;
      EXPECT_EQ(Gamepad_MapButton(c.pad, c.constant), expected) << c.pad << " " << c.constant << " p" << profile;
      EXPECT_EQ(Gamepad_MapAxis(c.pad, c.constant), expected);
    }
  }
}

// No controller is attached: the reader's state is set directly and each input step turns it into
// edges. Pad 0 therefore answers button and axis queries while still reading as not connected.
TEST_F(Gamepads, ArcadeReaderDrivesPadZero) {
  Gamepad_iCadeButton(0x20, 1);  // button 0
  Gamepad_iCadeButton(1, 1);     // up
  IO_Update();
  EXPECT_EQ(Check("gamepad_button_check_pressed", 0, kFaceA), 1);
  EXPECT_EQ(Num(Call("gamepad_axis_value", {N(0), N(kLeftV)})), -1);  // up reads negative
  EXPECT_EQ(Num(Call("gamepad_is_connected", {N(0)})), 0);           // never marked connected
  Gamepad_iCadeButton(0x20, 0);
  Gamepad_iCadeButton(1, 0);
  Gamepad_iCadeButton(8, 1);  // right
  IO_Update();
  EXPECT_EQ(Check("gamepad_button_check_released", 0, kFaceA), 1);
  EXPECT_EQ(Num(Call("gamepad_axis_value", {N(0), N(kLeftV)})), 0);
  EXPECT_EQ(Num(Call("gamepad_axis_value", {N(0), N(kLeftH)})), -1);
}

// A slot number carries flags above its index: 0x1000 reads the other kind of control, 0x2000
// takes an axis's negative half and 0x8000 inverts. Axis 1 at -0.8 thus reads 0.8 as a button with
// 0x1000 | 0x2000. An index outside the table reads as up or 0.
TEST_F(Gamepads, RawBitsReadAxesAsButtonsAndInvert) {
  CGamepad* p = g_Gamepads[1];
  p->connected = 1;
  p->currentAxes = {0.7f, -0.8f, 0.3f, 0};
  p->currentButtons[4] = 0.25f;
  EXPECT_TRUE(p->ButtonDown(0x1000 | 0));                // positive half of axis 0
  EXPECT_FALSE(p->ButtonDown(0x1000 | 0x2000 | 0));      // its negative half is 0
  EXPECT_TRUE(p->ButtonDown(0x1000 | 0x2000 | 1));       // |-0.8| below
  EXPECT_FLOAT_EQ(p->ButtonValue(0x1000 | 0x2000 | 1), 0.8f);
  EXPECT_FALSE(p->ButtonDown(0x1000 | 2));               // 0.3 under the threshold
  EXPECT_FLOAT_EQ(p->AxisValue(0x8000 | 0), -0.7f);      // inverted
  EXPECT_FLOAT_EQ(p->AxisValue(0x1000 | 4), 0.25f);      // a button as an axis
  EXPECT_FALSE(p->ButtonDown(-1));
  EXPECT_FALSE(p->ButtonDown(26));
  EXPECT_FLOAT_EQ(p->AxisValue(9), 0);
}

TEST_F(Gamepads, DeadZoneRescalesTheRest) {
  CGamepad* p = g_Gamepads[1];
  // The part beyond the zone is stretched back to the full range with its sign kept: (0.6 - 0.2) /
  // (1 - 0.2) = 0.5. A zone of 1 would make that divisor 0, yet full deflection must still read 1.
  struct Case {
    float zone, value, expected;
  } cases[] = {{0.2f, 0.6f, 0.5f}, {0.2f, 0.1f, 0}, {0.2f, -0.6f, -0.5f}, {1, 1, 1}, {1, -1, -1}, {0, 0.05f, 0.05f}};
  for (const Case& c : cases) {
    p->axisDeadZone = c.zone;
    p->currentAxes[0] = c.value;
    EXPECT_NEAR(p->AxisValue(0), c.expected, 1e-6) << c.zone << " " << c.value;
  }
}

TEST_F(Gamepads, ControllersTakeFreePadsAndLeaveWithoutAReleasedEdge) {
  DrainedEvents events;
  // The number is the profile, 2 for extended and 1 for standard. Pads are given out in order of
  // attachment, so the extended one gets pad 1 and the standard one pad 2.
  m_feed.Attach(2, "Pro Pad");
  m_feed.Attach(1, "Flat Pad");
  // Slot 11 is where the face button constant maps for both of these profiles.
  m_feed[0].buttons[11] = 1;  // A pressed
  Frame();
  EXPECT_EQ(Check("gamepad_button_check_pressed", 1, kFaceA), 1);
  EXPECT_EQ(Text(Call("gamepad_get_description", {N(1)})), "Pro Pad");
  EXPECT_EQ(Text(Call("gamepad_get_description", {N(2)})), "Flat Pad");
  EXPECT_EQ(Num(Call("gamepad_button_count", {N(2)})), 21);
  EXPECT_EQ(Num(Call("gamepad_axis_count", {N(2)})), 0);
  EXPECT_EQ(Check("gamepad_button_check", 2, kLeftTrigger), 0);  // standard: no triggers
  auto found = events.With("event_type", "gamepad discovered");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].code, 75);
  EXPECT_EQ(found[0].Get("pad_index"), "1");
  EXPECT_EQ(found[1].Get("pad_index"), "2");

  m_feed.Detach(0);  // the extended pad goes while A is held
  // Losing a controller clears its buttons without an edge, so a game sees the held button go up
  // but no release.
  Frame();
  EXPECT_EQ(Check("gamepad_button_check_released", 1, kFaceA), 0);
  EXPECT_EQ(Check("gamepad_button_check", 1, kFaceA), 0);
  EXPECT_EQ(Num(Call("gamepad_is_connected", {N(2)})), 1);  // the other stays on its pad
  auto lost = events.With("event_type", "gamepad lost");
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_EQ(lost[0].Get("pad_index"), "1");

  // Profile 0 gets the fixed description instead of its own name. Pad 2 is still in use, so the
  // free pad is 1.
  m_feed.Attach(0, "Wheel");  // a later controller takes the freed pad
  Frame();
  EXPECT_EQ(Text(Call("gamepad_get_description", {N(1)})), "Unrecognised Controller");
  EXPECT_EQ(Check("gamepad_button_check", 1, kFaceA), 0);  // no profile: no constants
}

TEST_F(Gamepads, AFifthControllerWaitsForAFreePad) {
  // Five controllers compete for pads 1 to 4, as pad 0 isn't given to controllers. The last one
  // gets no pad but stays in the feed.
  for (int i = 0; i < 5; ++i) m_feed.Attach(2, i == 4 ? "Fifth" : "Pad");
  Frame();
  for (int p = 1; p < 5; ++p) EXPECT_EQ(Text(Call("gamepad_get_description", {N(p)})), "Pad");
  // Feed entry 1 is the controller on pad 2. Two frames follow, so the test holds whether the pad
  // is refilled in the frame of the loss or in the next.
  m_feed.Detach(1);
  Frame();
  Frame();
  EXPECT_EQ(Text(Call("gamepad_get_description", {N(2)})), "Fifth");
}

TEST_F(Gamepads, StandardPadsMenuIsThePausePulse) {
  m_feed.Attach(1);
  Frame();
  // Set once and not cleared by the test, yet the button is up again a frame later: the press
  // lasts a single frame, followed by a normal released edge.
  m_feed[0].pausePressed = 1;
  Frame();
  EXPECT_EQ(Check("gamepad_button_check_pressed", 1, kMenu), 1);
  Frame();
  EXPECT_EQ(Check("gamepad_button_check", 1, kMenu), 0);
  EXPECT_EQ(Check("gamepad_button_check_released", 1, kMenu), 1);
}

TEST_F(Gamepads, AnnounceReportsEveryConnectedPad) {
  DrainedEvents events;
  m_feed.Attach(2);
  m_feed.Attach(2);
  Frame();
  events.Drain();
  Gamepad_AnnounceConnected();
  // Four are the two from the frame that attached the pads and two more from the announcement.
  EXPECT_EQ(events.With("event_type", "gamepad discovered").size(), 4u);
}

// A value out of range is refused, not clamped: the threshold stays at 0.5. Reading from a pad
// that doesn't exist gives 0 or an empty text.
TEST_F(Gamepads, ThresholdAndDeadZoneSettersCheckTheirRange) {
  Call("gamepad_set_button_threshold", {N(1), N(1.5)});
  EXPECT_EQ(LastError(), "Button threshold is outside the accepted range");
  EXPECT_EQ(Num(Call("gamepad_get_button_threshold", {N(1)})), 0.5);
  Call("gamepad_set_axis_deadzone", {N(1), N(-0.1)});
  EXPECT_EQ(LastError(), "Axis dead zone is outside the accepted range");
  Call("gamepad_set_axis_deadzone", {N(1), N(0.25)});
  EXPECT_EQ(Num(Call("gamepad_get_axis_deadzone", {N(1)})), 0.25);
  EXPECT_EQ(Num(Call("gamepad_get_axis_deadzone", {N(7)})), 0);
  EXPECT_EQ(Text(Call("gamepad_get_description", {N(7)})), "");
}

TEST_F(Gamepads, OptionsAreNotDeclaredOnThisPlatform) {
  LogCapture log;
  EXPECT_EQ(Num(Call("gamepad_set_option", {N(1), S("rumble"), N(1)})), 0);
  EXPECT_TRUE(log.Contains("Failed to set option 'rumble' for gamepad 1."));
  // RValue_Kind takes an address, so the temporary result is first stored in m_Kept.
  EXPECT_EQ(RValue_Kind(&m_Kept.emplace_back(Call("gamepad_get_option", {N(1), S("rumble")}))), VALUE_UNDEFINED);
  EXPECT_TRUE(log.Contains("Could not get option 'rumble' for gamepad 1."));
}

// Unlike the threshold, strengths are brought into 0 to 1: 2 becomes 1 and -1 becomes 0. They are
// stored even though no controller is attached.
TEST_F(Gamepads, VibrationIsClamped) {
  Call("gamepad_set_vibration", {N(1), N(2), N(-1)});
  EXPECT_EQ(g_Gamepads[1]->vibrationLeft, 1);
  EXPECT_EQ(g_Gamepads[1]->vibrationRight, 0);
}

}  // namespace
