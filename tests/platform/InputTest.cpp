// The touch table, key presses, pointer gestures and text input, fed through SDL's events.
#include "HostFixture.h"

namespace {

// Builds an SDL touch event. x and y are fractions of the view, so 0.125 across a 128-point view
// lands on point 16.
SDL_Event Finger(uint32_t type, int64_t finger, float x, float y) {
  SDL_Event e = {};
  e.type = type;
  e.tfinger.fingerId = finger;
  e.tfinger.x = x;
  e.tfinger.y = y;
  return e;
}

// Here x and y are whole positions, not fractions as in Finger. It fills the button member of the
// event union, so the tests build their motion and wheel events by hand.
SDL_Event Mouse(uint32_t type, uint8_t button, int x, int y) {
  SDL_Event e = {};
  e.type = type;
  e.button.button = button;
  e.button.x = x;
  e.button.y = y;
  return e;
}

// Only the scancode is set. The key symbol and the repeat count stay zero, so a test of
// auto-repeat must set repeat itself.
SDL_Event Key(uint32_t type, SDL_Scancode code) {
  SDL_Event e = {};
  e.type = type;
  e.key.keysym.scancode = code;
  return e;
}

// HandleEvent changes the raw device state at once, while the touches records are filled during
// Step. That is why some checks come before a Step and others after it.
class InputTest : public HostTest {
 protected:
  void SetUp() override {
    // The base set-up clears the global input state and must run before the host starts. A failed
    // assertion in Launch is fatal, so GoogleTest then skips the test body.
    HostTest::SetUp();
    Launch(128, 128);  // event positions in 1/128ths are whole points
  }
};

TEST_F(InputTest, FingersTakeDevicesUntilTheEleventh) {
  // Finger f goes down at point f + 1, so each device can be matched to its finger: device 3 must
  // read 4. Finger 10, at point 11, gets no device.
  for (int f = 0; f < 11; ++f) host->HandleEvent(Finger(SDL_FINGERDOWN, f, (f + 1) / 128.0f, 0.5f));
  for (int d = 0; d < kInputDevices; ++d) {
    EXPECT_EQ(g_IOInputState.rawX[d], d + 1) << d;
    EXPECT_EQ(g_IOInputState.buttons[d], 0x40000001u) << d;
  }
  EXPECT_EQ(g_IOInputState.mouseX, 1);
  host->Step();
  const TouchExportRecord& eleventh = g_IOInputState.touches[10];
  EXPECT_EQ(eleventh.flags, int32_t(kTouchFlagsFinger));
  EXPECT_EQ(eleventh.device, -1);
  EXPECT_EQ(eleventh.x, 11);
  host->HandleEvent(Finger(SDL_FINGERMOTION, 10, 0.75f, 0.75f));  // moves no device
  // 96 is 0.75 of 128, the place the deviceless finger moved to. No device may pick it up.
  for (int d = 0; d < kInputDevices; ++d) EXPECT_NE(g_IOInputState.rawX[d], 96);
  host->Step();
  EXPECT_EQ(g_IOInputState.touches[10].x, 11);  // an entry without a device keeps its first position
  // Bit 0 is gone from the flags by the second Step of a finger that stays down.
  EXPECT_EQ(g_IOInputState.touches[0].flags, int32_t(kTouchFlagsFinger & ~1u));
}

// The table holds 64 touches. The release loop also lifts the finger that was never entered, which
// must leave the table just as empty.
TEST_F(InputTest, TheSixtyFifthTouchIsIgnored) {
  for (int f = 0; f < 65; ++f) host->HandleEvent(Finger(SDL_FINGERDOWN, f, 0.5f, 0.5f));
  int used = 0;
  for (const TouchEntry& e : g_TouchTable) used += e.touch != nullptr;
  EXPECT_EQ(used, 64);
  for (int f = 0; f < 65; ++f) host->HandleEvent(Finger(SDL_FINGERUP, f, 0.5f, 0.5f));
  host->Step();
  EXPECT_EQ(host->Touches().Live(), 0);
  for (const TouchEntry& e : g_TouchTable) EXPECT_EQ(e.touch, nullptr);
}

TEST_F(InputTest, AnEndedFingerFreesItsDevice) {
  host->HandleEvent(Finger(SDL_FINGERDOWN, 1, 0.125f, 0.375f));
  host->Step();
  EXPECT_EQ(g_IOInputState.touches[0].x, 16);
  EXPECT_EQ(g_IOInputState.touches[0].y, 48);
  host->Step();
  // A Step with no event for the finger counts as one stationary frame, and the motion below sets
  // the count back to 0.
  EXPECT_EQ(g_TouchTable[0].stationaryFrames, 1);
  host->HandleEvent(Finger(SDL_FINGERMOTION, 1, 0.25f, 0.375f));
  host->Step();
  EXPECT_EQ(g_TouchTable[0].stationaryFrames, 0);
  EXPECT_EQ(g_IOInputState.touches[0].x, 32);
  host->HandleEvent(Finger(SDL_FINGERUP, 1, 0.25f, 0.375f));
  host->Step();
  EXPECT_EQ(g_TouchDevices[0], nullptr);
  // Only the low five button bits are checked, so higher bits may outlast the release.
  EXPECT_EQ(g_IOInputState.buttons[0] & 0x1F, 0u);
  EXPECT_EQ(host->Touches().Live(), 0);
}

// The tap presses device 0 before any Step. Its position loses the fraction, so 10.7 is exported
// as 10.
TEST_F(InputTest, ATapIsExportedOnceAndItsDeviceReleased) {
  host->View().RecordTapGesture(10.7, 20.2);
  EXPECT_EQ(g_IOInputState.buttons[0], 0x40000001u);
  host->Step();
  EXPECT_EQ(g_IOInputState.touches[0].flags, int32_t(kTouchFlagsTap & ~1u));
  EXPECT_EQ(g_IOInputState.touches[0].x, 10);
  EXPECT_EQ(g_IOInputState.touches[0].device, 0);
  // The record is cleared by hand so that a second export would show. Otherwise the old record
  // could not be told from a new one.
  g_IOInputState.touches[0] = {};
  host->Step();
  EXPECT_EQ(g_IOInputState.touches[0].flags, 0);
  EXPECT_EQ(g_TouchDevices[0], nullptr);
  EXPECT_EQ(g_IOInputState.buttons[0] & 0x1F, 0u);
}

// The finger keeps entry 0 and the tap takes no entry of its own.
TEST_F(InputTest, ATapWhileAFingerIsDownIsIgnored) {
  host->HandleEvent(Finger(SDL_FINGERDOWN, 1, 0.5f, 0.5f));
  host->View().RecordTapGesture(1, 1);
  EXPECT_EQ(g_TouchTable[0].flags, kTouchFlagsFinger);
  EXPECT_EQ(g_TouchTable[1].flags, 0u);
}

// A right press sets button value 2 and fills a table entry but exports no record. A left press
// sets 0x40000001, the same value a finger gives.
TEST_F(InputTest, MouseButtonsAreTouchesOfDeviceZero) {
  host->HandleEvent(Mouse(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT, 10, 10));
  EXPECT_EQ(g_IOInputState.buttons[0], 2u);
  EXPECT_EQ(g_TouchTable[0].buttons, 2u);
  host->Step();
  EXPECT_EQ(g_IOInputState.touches[0].flags, 0);  // no record for a secondary press
  host->HandleEvent(Mouse(SDL_MOUSEBUTTONUP, SDL_BUTTON_RIGHT, 10, 10));
  host->Step();
  EXPECT_EQ(g_IOInputState.buttons[0], 0u);
  EXPECT_EQ(host->Touches().Live(), 0);

  host->HandleEvent(Mouse(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 40, 50));
  EXPECT_EQ(g_IOInputState.buttons[0], 0x40000001u);
  EXPECT_EQ(g_IOInputState.mouseY, 50);
  SDL_Event move = {};
  move.type = SDL_MOUSEMOTION;
  // The held-button mask makes this a drag; the hover test leaves it at zero.
  move.motion.state = SDL_BUTTON_LMASK;
  move.motion.x = 45;
  move.motion.y = 55;
  host->HandleEvent(move);
  EXPECT_EQ(g_IOInputState.mouseX, 45);
}

TEST_F(InputTest, HoverMovesTheMouseAndTheWheelAccumulates) {
  SDL_Event hover = {};
  hover.type = SDL_MOUSEMOTION;
  hover.motion.x = 12;
  hover.motion.y = 34;
  host->HandleEvent(hover);
  EXPECT_EQ(g_IOInputState.mouseX, 12);
  EXPECT_EQ(g_IOInputState.rawY[0], 34);
  // The accumulator counts up for wheel up: a roll away from the user, or towards the user with
  // the desktop's direction flipped.
  const struct {
    float y;
    uint32_t direction;
    float accumulated;
  } rolls[] = {{2.0f, SDL_MOUSEWHEEL_NORMAL, 2.0f},
               {-0.5f, SDL_MOUSEWHEEL_NORMAL, 1.5f},
               {1.0f, SDL_MOUSEWHEEL_FLIPPED, 0.5f},
               {-3.0f, SDL_MOUSEWHEEL_FLIPPED, 3.5f}};
  // No Step runs between the rolls, so each expected value is the running sum: 2, then 2 - 0.5 =
  // 1.5, then 1.5 - 1 = 0.5, then 0.5 + 3 = 3.5.
  for (const auto& r : rolls) {
    SDL_Event wheel = {};
    wheel.type = SDL_MOUSEWHEEL;
    wheel.wheel.preciseY = r.y;
    // The whole-number field drops the fraction, so -0.5 becomes 0 here and only preciseY can give
    // the expected 1.5.
    wheel.wheel.y = int(r.y);
    wheel.wheel.direction = r.direction;
    host->HandleEvent(wheel);
    EXPECT_FLOAT_EQ(g_IOInputState.wheel, r.accumulated) << r.y << " " << r.direction;
  }
}

TEST_F(InputTest, KeysBecomeEngineKeysUnlessTheKeyboardTakesText) {
  host->HandleEvent(Key(SDL_KEYDOWN, SDL_SCANCODE_LEFT));
  host->HandleEvent(Key(SDL_KEYUP, SDL_SCANCODE_LEFT));
  SDL_Event repeat = Key(SDL_KEYDOWN, SDL_SCANCODE_LEFT);
  repeat.key.repeat = 1;
  host->HandleEvent(repeat);
  // The auto-repeat adds nothing. The first number of each entry is 0 for the press and 1 for the
  // release.
  ASSERT_EQ(runner.keys.size(), 2u);
  EXPECT_EQ(runner.keys[0], std::make_tuple(0, 37, 0u));
  EXPECT_EQ(runner.keys[1], std::make_tuple(1, 37, 0u));

  VirtualKeyboard_Toggle(1, 0, 0, 0, true, nullptr, 0);
  EXPECT_EQ(runner.EventsWith("keyboard_status", "visible").size(), 1u);
  SDL_Event text = {};
  text.type = SDL_TEXTINPUT;
  // The bytes C3 A9 are one UTF-8 character, é. One backspace must remove both and leave only the
  // h.
  strcpy(text.text.text, "h\xC3\xA9");
  host->HandleEvent(text);
  host->HandleEvent(Key(SDL_KEYDOWN, SDL_SCANCODE_BACKSPACE));
  EXPECT_EQ(runner.keyboardString, std::vector<uint32_t>{'h'});
  host->HandleEvent(Key(SDL_KEYDOWN, SDL_SCANCODE_RETURN));
  EXPECT_EQ(runner.keyboardString, (std::vector<uint32_t>{'h', '\n'}));
  // Still the two arrow entries: while the keyboard is up, backspace and return edit the string
  // and do not reach the runner as keys.
  EXPECT_EQ(runner.keys.size(), 2u);
  VirtualKeyboard_Toggle(0, 0, 0, 0, true, nullptr, 0);
  EXPECT_EQ(runner.EventsWith("keyboard_status", "hidden").size(), 1u);
}

TEST(HidKeys, TableOfUsages) {
  // Each row gives a usage and the character that came with it, then whether a key is made, its
  // code and the resulting character. The character can come from the usage alone: 89 with no
  // input yields '1'. A key can also be made with code 0, as for 47.
  const struct { int usage; uint32_t in; bool made; int key; uint32_t out; } cases[] = {
      {4, 'a', true, 65, 'a'},     {29, 'Z', true, 90, 'Z'},  {30, '1', true, 49, '1'},   {39, '0', true, 48, '0'},
      {40, '\r', true, 13, 0},     {158, 0, true, 13, 0},     {43, 0, true, 9, 9},        {44, ' ', true, 32, ' '},
      {100, '\\', true, 220, '\\'}, {58, 0, true, 112, 0},     {69, 0, true, 123, 0},      {79, 0, true, 39, 0},
      {82, 0, true, 38, 0},        {88, 0, true, 13, 13},     {89, 0, true, 97, '1'},     {97, 0, true, 105, '9'},
      {98, 0, true, 96, '0'},      {229, 0, true, 161, 0},    {230, 0, true, 165, 0},     {227, 0, false, 0, 0},
      {47, '[', true, 0, '['}};
  for (const auto& c : cases) {
    // Neither starting value is expected in any row, so a call that returns true without writing
    // its results fails.
    int key = -1;
    uint32_t out = 0xFFFF;
    EXPECT_EQ(HidKey_ToEngineKey(c.usage, c.in, &key, &out), c.made) << c.usage;
    // When no key is made, the two outputs are left unchecked.
    if (!c.made) continue;
    EXPECT_EQ(key, c.key) << c.usage;
    EXPECT_EQ(out, c.out) << c.usage;
  }
}

}  // namespace
