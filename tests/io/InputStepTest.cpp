// The per-frame input step as the host drives it: key events through the runner seam, the
// game view's button words, the double tap that becomes button 2, the rules of keyboard_key,
// the keyboard string, the modifier keys and the virtual keyboard's text.
#include <vector>

#include "InputFixture.h"
#include "vm/Variable_Services.h"

namespace {

// The time the input code sees, in microseconds: the 0.3 second window below is 300'000.
int64_t s_Now = 0;

class InputStep : public InputWorld {
 protected:
  void SetUp() override {
    InputWorld::SetUp();
    s_Now = 1'000'000;
    // Reads s_Now at each call, so a test moves time just by assigning to it.
    g_IOClock = [] { return s_Now; };
    // Forgets taps of an earlier test; with the clock set back to the same start, they could pair
    // with this test's first tap.
    for (int d = 0; d < kIODevices; ++d) g_IOLastTap[d] = 0, g_IOTapButtons[d] = 0;
    g_IODoubleClickToRight = 1;
  }
  void TearDown() override {
    g_IOClock = nullptr;
    InputWorld::TearDown();
  }
  static void Key(int kind, int key, uint32_t character = 0) { Runner().QueueKeyEvent(kind, key, character); }
  static std::vector<uint32_t> Text() {
    std::vector<uint32_t> t;
    // Stops at the first zero; the bound covers a string that fills the table.
    for (int i = 0; i < kIOStringMax && g_IOState.keyboardString[i]; ++i) t.push_back(g_IOState.keyboardString[i]);
    return t;
  }
  // A touch press (bit 0 and the touch bit) at the given time, one step, then its release.
  static void Tap(int64_t at) {
    s_Now = at;
    g_IOInputState.buttons[0] = 0x40000001u;
    IO_Update();
  }
  // Tap leaves the button down. Without this step the next Tap would be a held button, not a new
  // press.
  static void Lift() {
    g_IOInputState.buttons[0] = 0;
    IO_Update();
  }
};

TEST_F(InputStep, AKeyPressedAndReleasedBetweenFramesIsPressedThenReleasedANextFrame) {
  // One step applies at most one event of a key. Were both applied at once, the game would never
  // see the key down.
  Key(0, 65, 'a');
  Key(1, 65);
  IO_Update();
  EXPECT_TRUE(IO_KeyPressed(65));
  EXPECT_TRUE(IO_KeyDown(65));
  EXPECT_FALSE(IO_KeyReleased(65));
  EXPECT_EQ(IO_QueuedKeyCount(), 1) << "the key's second event waits a step";
  IO_Update();
  EXPECT_FALSE(IO_KeyPressed(65));
  EXPECT_TRUE(IO_KeyReleased(65));
  EXPECT_FALSE(IO_KeyDown(65));
}

TEST_F(InputStep, ASecondTouchWithinTheWindowIsButtonTwo) {
  struct Case {
    const char* what;
    int64_t at;
    int32_t expectButton;
  };
  // The rows run in order and share their state. The window counts from the first tap and a second
  // tap does not restart it: 1'290'000 is 290'000 after the first and still button 2, while
  // 1'300'000 is exactly 300'000 after it and starts afresh. A time before the stored tap does not
  // count as close to it.
  const Case cases[] = {
      {"first tap", 1'000'000, 1},
      {"second within 0.3 s", 1'200'000, 2},
      {"third within 0.3 s of the first", 1'290'000, 2},
      {"after the window", 1'300'000, 1},
      {"a clock that went back", 500'000, 1},
  };
  for (const Case& k : cases) {
    Tap(k.at);
    EXPECT_TRUE(IO_MouseButtonPressed(k.expectButton, 0)) << k.what;
    // 3 minus the button swaps 1 and 2, so this checks that the other button was not pressed as
    // well.
    EXPECT_FALSE(IO_MouseButtonPressed(3 - k.expectButton, 0)) << k.what;
    EXPECT_EQ(g_IOKeys.mouseButton[0], k.expectButton) << k.what;
    Lift();
  }
  // Switched off, a quick second tap stays button 1.
  g_IODoubleClickToRight = 0;
  Tap(2'000'000);
  Lift();
  Tap(2'100'000);
  EXPECT_TRUE(IO_MouseButtonPressed(1, 0));
}

TEST_F(InputStep, KeyboardKeyIsTheLatestHeldKey) {
  Key(0, 65);
  IO_Update();
  EXPECT_EQ(g_IOState.currentKey, 65);
  Key(0, 66);
  IO_Update();
  EXPECT_EQ(g_IOState.currentKey, 66);
  Key(1, 66);
  IO_Update();
  EXPECT_EQ(g_IOState.currentKey, 65) << "the earlier key, still held, comes back";
  Key(1, 65);
  IO_Update();
  EXPECT_EQ(g_IOState.currentKey, 0);
  // Releasing a key that is not the current one leaves the current one.
  Key(0, 67);
  IO_Update();
  Key(0, 68);
  IO_Update();
  Key(1, 67);
  IO_Update();
  EXPECT_EQ(g_IOState.currentKey, 68);
  // The release of 67 came later, but only a press sets the last key.
  EXPECT_EQ(g_IOState.lastKey, 68);
}

TEST_F(InputStep, TheKeyboardStringFollowsItsRules) {
  struct Case {
    const char* what;
    int key;
    uint32_t character;
    std::vector<uint32_t> text;
    uint32_t lastChar;
  };
  // Each row starts from the text the row before it left. Backspace goes by key 8, not by its
  // character: the last row carries character 0 and still removes the 'i', while lastChar takes
  // that 0.
  const Case cases[] = {
      {"backspace on empty", 8, 8, {}, 8},
      {"a letter", 72, 'h', {'h'}, 'h'},
      {"a control character is not added", 9, 9, {'h'}, 9},
      {"another letter", 73, 'i', {'h', 'i'}, 'i'},
      {"backspace", 8, 0, {'h'}, 0},
  };
  for (const Case& k : cases) {
    Key(0, k.key, k.character);
    IO_Update();
    EXPECT_EQ(Text(), k.text) << k.what;
    EXPECT_EQ(g_IOState.lastChar, k.lastChar) << k.what;
    Key(1, k.key);
    IO_Update();
    EXPECT_EQ(Text(), k.text) << k.what << ": a release adds nothing";
  }
  // The host's release carries the character of its press: it types nothing a second time.
  Key(0, 74, 'j');
  IO_Update();
  Key(1, 74, 'j');
  IO_Update();
  EXPECT_EQ(Text(), (std::vector<uint32_t>{'h', 'j'}));
}

TEST_F(InputStep, TheVirtualKeyboardReplacesTheStringAndSetsTheLastKeys) {
  const uint32_t typed[] = {'o', 'k'};
  Runner().SetKeyboardString(typed, 2);
  IO_Update();
  EXPECT_EQ(Text(), (std::vector<uint32_t>{'o', 'k'}));
  EXPECT_EQ(g_IOState.lastChar, uint32_t('k'));
  // The last key takes the character code as it is: 'k' is 107, not 75, the code of the K key.
  EXPECT_EQ(g_IOState.lastKey, int32_t('k'));
  EXPECT_EQ(g_IOState.currentKey, int32_t('k'));
  // 1500 characters are cut to kIOStringMax, and a length of 0 further down empties the string.
  std::vector<uint32_t> longText(1500, 'x');
  IO_SetInputText(longText.data(), int32_t(longText.size()));
  IO_Update();
  EXPECT_EQ(g_IOState.stringLength, kIOStringMax);
  IO_SetInputText(typed, 0);
  IO_Update();
  EXPECT_TRUE(Text().empty());
}

TEST_F(InputStep, ShiftIsReleasedOnlyWhenNeitherSideIsHeld) {
  // 160 and 161 are left and right Shift; 16 is the combined key that follows them.
  Key(0, 160);
  Key(0, 161);
  IO_Update();
  EXPECT_TRUE(IO_KeyPressed(16));
  EXPECT_TRUE(IO_KeyDown(16));
  Key(1, 160);
  IO_Update();
  EXPECT_FALSE(IO_KeyReleased(16));
  EXPECT_TRUE(IO_KeyDown(16));
  Key(1, 161);
  IO_Update();
  EXPECT_TRUE(IO_KeyReleased(16));
  EXPECT_FALSE(IO_KeyDown(16));
}

TEST_F(InputStep, IndicesOutsideTheTablesReadFalseAndWriteNothing) {
  // Buttons run from 1 to 5 and devices from 0 to 9, so these sit just past either end.
  EXPECT_FALSE(IO_MouseButtonDown(0, 0));
  EXPECT_FALSE(IO_MouseButtonDown(6, 0));
  EXPECT_FALSE(IO_MouseButtonDown(1, 10));
  EXPECT_FALSE(IO_KeyDown(300));
  EXPECT_FALSE(IO_KeyDown(-1));
  EXPECT_FALSE(IO_MouseWheelUp(10));
  // Nothing is checked after these two calls; they only have to return without writing outside the
  // tables.
  IO_ClearKey(1000);
  IO_ClearMouseButton(1, -3);
  // The two setters differ: 300 is refused as the current key, which stays 0, but is stored as the
  // last key.
  g_InputServices.setCurrentKey(300);
  EXPECT_EQ(g_IOState.currentKey, 0);
  g_InputServices.setLastKey(300);
  EXPECT_EQ(g_IOState.lastKey, 300);
  // Key events outside 1..255 only set the any-key flags.
  Key(0, 400);
  IO_Update();
  EXPECT_EQ(g_IOState.extraPressed, 1);
  EXPECT_EQ(g_IOState.extraHeld, 1);
}

TEST_F(InputStep, TheWheelAccumulatorGivesOneFlagAndEmpties) {
  // The amount is not counted out: 2.5 gives a single up flag, and the step empties the
  // accumulator, so the next step reports nothing. The sign picks the direction.
  g_IOInputState.wheel = 2.5f;
  IO_Update();
  EXPECT_TRUE(IO_MouseWheelUp(0));
  EXPECT_FALSE(IO_MouseWheelDown(0));
  IO_Update();
  EXPECT_FALSE(IO_MouseWheelUp(0));
  g_IOInputState.wheel = -1;
  IO_Update();
  EXPECT_TRUE(IO_MouseWheelDown(0));
}

}  // namespace
