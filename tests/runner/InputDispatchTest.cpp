// The frame's input stages on a loaded game: Keyboard, Key Press and Key Release events for keys
// 8..255 and the any-key events after them; the mouse events of instances under the pointer and
// the global ones, "No Button", Enter and Leave from the hover word, the wheel; and the run
// globals' defaults.
#include <string>
#include <vector>

#include "room/RoomWorld.h"
#include "foundation/system/Support.h"
#include "foundation/values/RefString.h"
#include "io/IO_Main.h"
#include "runner/Input_Dispatch.h"
#include "runner/RunnerSeam.h"

namespace {

class InputDispatch : public RoomWorld {
 protected:
  // Object "k" shows its keyboard events; object "m" shows its mouse events.
  void LoadGame() {
    kvb::GameBuilder b;
    kvb::ObjectRecord k = Object("k"), m = Object("m");
    const std::pair<int32_t, int32_t> keyEvents[] = {{5, 65}, {9, 65}, {10, 65}, {5, 0}, {5, 1}, {9, 0},
                                                     {9, 1},  {10, 0}, {10, 1}, {5, 7}};
    for (const auto& [type, number] : keyEvents)
      AddShowEvent(b, k, type, number, std::to_string(type) + ":" + std::to_string(number));
    for (int32_t number : {0, 3, 4, 7, 10, 11, 50, 53, 60, 61}) AddShowEvent(b, m, 6, number, std::to_string(number));
    // The pointer test is the instance's collision test: m needs a mask (16 x 16 from its origin).
    kvb::SpriteRecord box;
    box.name = "spr_box";
    box.pages = {-1};
    b.sprites = {box};
    m.sprite = 0;
    b.objects = {k, m};
    ASSERT_TRUE(Load(b));
    memset(&g_IOKeys, 0, sizeof g_IOKeys);
    g_IOState.extraHeld = g_IOState.extraPressed = g_IOState.extraReleased = 0;
    memset(&g_IOInputState, 0, sizeof g_IOInputState);
    // Window positions map one to one onto the room.
    g_Window.width = g_Window.drawableWidth = Run_Room->width;
    g_Window.height = g_Window.drawableHeight = Run_Room->height;
  }
  void TearDown() override {
    memset(&g_IOKeys, 0, sizeof g_IOKeys);
    memset(&g_IOInputState, 0, sizeof g_IOInputState);
    RoomWorld::TearDown();
  }
  static std::vector<std::string> Keys() {
    Shown().clear();
    Input_DispatchKeyboardEvents();
    return Take();
  }
  static std::vector<std::string> Mouse() {
    Shown().clear();
    Input_DispatchMouseEvents();
    return Take();
  }
};

TEST_F(InputDispatch, KeysRunTheirEventsThenTheAnyKeyEvents) {
  LoadGame();
  Create(0);
  EXPECT_EQ(Keys(), (std::vector<std::string>{"k 5:0", "k 9:0", "k 10:0"})) << "no key: number 0";
  g_IOKeys.held[65] = g_IOKeys.pressed[65] = 1;
  g_IOKeys.held[7] = 1;  // below 8: no event of its own
  EXPECT_EQ(Keys(), (std::vector<std::string>{"k 5:65", "k 9:65", "k 5:1", "k 9:1", "k 10:0"}));
  g_IOKeys.held[65] = g_IOKeys.pressed[65] = 0;
  g_IOKeys.released[65] = 1;
  EXPECT_EQ(Keys(), (std::vector<std::string>{"k 10:65", "k 5:0", "k 9:0", "k 10:1"}));
}

TEST_F(InputDispatch, ButtonsRunInstanceEventsUnderThePointerAndGlobalEventsForAll) {
  LoadGame();
  CInstance* under = Create(1, 40, 40);
  Create(1, 90, 10);  // away from the pointer
  g_IOInputState.rawX[0] = g_IOInputState.rawY[0] = 40;
  // Nothing held: "No Button" for the instance under the pointer and Enter for it; the other
  // starts as not over (hover word 2), so its first evaluation is no Leave.
  EXPECT_EQ(Mouse(), (std::vector<std::string>{"m 3", "m 10"}));
  EXPECT_EQ(under->m_MouseOverState & 3, 1);
  // Button 1 pressed: Left Pressed under the pointer, global press for both, Left Button, then
  // global button for both; no Enter again.
  g_IOKeys.mousePressed[0][0] = g_IOKeys.mouseHeld[0][0] = 1;
  EXPECT_EQ(Mouse(), (std::vector<std::string>{"m 4", "m 53", "m 53", "m 0", "m 50", "m 50"}));
  g_IOKeys.mousePressed[0][0] = g_IOKeys.mouseHeld[0][0] = 0;
  g_IOKeys.mouseReleased[0][0] = 1;
  g_IOKeys.wheelUp[0] = 1;
  g_IOInputState.rawX[0] = 90, g_IOInputState.rawY[0] = 10;
  EXPECT_EQ(Mouse(), (std::vector<std::string>{"m 3", "m 7", "m 10", "m 11", "m 60", "m 60"}))
      << "the pointer moved to the other instance: it enters, the first leaves";
}

TEST_F(InputDispatch, ResetGlobalsGivesTheRunsDefaults) {
  LoadGame();
  g_RunGlobals.lives = 3;
  g_RunGlobals.health = 5;
  g_RunGlobals.showScore = 0;
  Run_ResetGlobals();
  EXPECT_EQ(g_RunGlobals.lives, -1);
  EXPECT_EQ(g_RunGlobals.health, 100.0);
  EXPECT_EQ(g_RunGlobals.showScore, 1);
  ASSERT_NE(g_RunGlobals.captionHealth, nullptr);
  EXPECT_STREQ(g_RunGlobals.captionHealth->m_Text, "Health: ");
  EXPECT_EQ(g_RunGlobals.captionScore, nullptr);
  EXPECT_EQ(g_RunGlobals.cursorSprite, -1);
  Run_FreeGlobals();
  EXPECT_EQ(g_RunGlobals.captionHealth, nullptr);
}

}  // namespace
