// SDL's game controllers as the host hands them to the runner, on SDL virtual joysticks.
#include <SDL2/SDL.h>
#include <dlfcn.h>
#include <unistd.h>

#include "HostFixture.h"
#include "platform/Gamepads.h"

namespace {

class GamepadLayerTest : public HostTest {
 protected:
  void TearDown() override {
    while (SDL_NumJoysticks() > 0) SDL_JoystickDetachVirtual(0);
    HostTest::TearDown();
  }
  // A virtual device; its device index.
  static int Attach(SDL_JoystickType type, int axes, int buttons) {
    const int index = SDL_JoystickAttachVirtual(type, axes, buttons, 0);
    EXPECT_GE(index, 0) << SDL_GetError();
    return index;
  }
  // The joystick SDL opened for a device index (the layer opens every device it lists).
  static SDL_Joystick* Opened(int index) { return SDL_JoystickFromInstanceID(SDL_JoystickGetDeviceInstanceID(index)); }
  static bool SdlLoaded() { return dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_NOLOAD) != nullptr; }
  // 0 when the host's hand-overs are as described below, else the step that went wrong.
  int HostWithoutControllerDevices() {
    if (ControllerDeviceWatch().MayBePresent()) return 0;  // the machine has input devices
    if (SdlLoaded()) return 2;
    Launch();
    if (!host) return 3;
    for (int frame = 0; frame < 2; ++frame) {
      runner.controllers.assign(1, PlatformController{});
      runner.tilt = {-1, -1, -1};
      host->Step();
      if (!runner.controllers.empty() || runner.tilt != std::array<float, 3>{0, 0, 0}) return 4;
    }
    if (SdlLoaded()) return 5;
    if (SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 15, 0) < 0) return 6;
    host->Step();
    if (runner.controllers.size() != 1 || runner.controllers[0].profile != 2) return 7;
    return 0;
  }
};

TEST_F(GamepadLayerTest, ProfilesFollowWhatSDLKnowsOfTheDevice) {
  GamepadLayer layer;
  ASSERT_TRUE(layer.Available());
  Attach(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 15);  // sticks: extended
  Attach(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 0, 15);  // no sticks: standard
  Attach(SDL_JOYSTICK_TYPE_WHEEL, 2, 4);            // not a game controller
  const std::vector<PlatformController>& list = layer.Poll();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].profile, 2);
  EXPECT_EQ(list[1].profile, 1);
  EXPECT_EQ(list[2].profile, 0);
  EXPECT_STREQ(list[0].name, "Virtual Controller");  // SDL's name is the product category
  EXPECT_NE(list[0].id, list[1].id);
}

TEST_F(GamepadLayerTest, ValuesLandInThePadsRawLayout) {
  GamepadLayer layer;
  const int index = Attach(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 15);
  layer.Poll();
  SDL_Joystick* j = Opened(index);
  ASSERT_NE(j, nullptr);
  SDL_JoystickSetVirtualButton(j, SDL_CONTROLLER_BUTTON_B, 1);
  SDL_JoystickSetVirtualButton(j, SDL_CONTROLLER_BUTTON_DPAD_LEFT, 1);
  SDL_JoystickSetVirtualButton(j, SDL_CONTROLLER_BUTTON_START, 1);
  SDL_JoystickSetVirtualButton(j, SDL_CONTROLLER_BUTTON_BACK, 1);
  SDL_JoystickSetVirtualButton(j, SDL_CONTROLLER_BUTTON_LEFTSTICK, 1);
  SDL_JoystickSetVirtualAxis(j, SDL_CONTROLLER_AXIS_LEFTY, -32768);  // pushed up
  SDL_JoystickSetVirtualAxis(j, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
  PlatformController c = layer.Poll()[0];
  EXPECT_EQ(c.buttons[1], 1);   // B
  EXPECT_EQ(c.buttons[12], 1);  // B pressed
  EXPECT_EQ(c.buttons[9], 1);   // d-pad left
  EXPECT_EQ(c.buttons[19], 1);
  EXPECT_EQ(c.buttons[6], 1);   // Start is the menu
  EXPECT_EQ(c.buttons[25], 1);  // Back is the options button
  EXPECT_EQ(c.buttons[24], 1);  // left stick press
  EXPECT_EQ(c.buttons[22], 1);  // right trigger
  EXPECT_EQ(c.buttons[0], 0);
  EXPECT_EQ(c.axes[1], -1);     // up reads negative
  EXPECT_EQ(c.pausePressed, 1);  // the press stands for the pause handler
  EXPECT_EQ(layer.Poll()[0].pausePressed, 0);  // once per press
}

TEST_F(GamepadLayerTest, DetachedDevicesLeaveTheList) {
  GamepadLayer layer;
  Attach(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 15);
  Attach(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 15);
  const uint64_t second = layer.Poll()[1].id;
  SDL_JoystickDetachVirtual(0);
  const std::vector<PlatformController>& list = layer.Poll();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].id, second);
}

TEST_F(GamepadLayerTest, TheHostHandsControllersOverEveryFrame) {
  Launch();
  Attach(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 15);
  host->Step();
  ASSERT_EQ(runner.controllers.size(), 1u);
  EXPECT_EQ(runner.controllers[0].profile, 2);
  SDL_JoystickDetachVirtual(0);
  host->Step();
  EXPECT_TRUE(runner.controllers.empty());
}

// Without a controller device a headless host loads no SDL for its pads and hands over what SDL
// would list: no pads and no tilt, every frame. Once SDL knows of a device (a virtual one here)
// the host opens its controllers and lists it from that frame on. Run in a process of its own
// (the death-test child re-runs the test alone), so that SDL is not loaded when it starts.
TEST_F(GamepadLayerTest, AHeadlessHostOpensControllersOnceOneMayBeThere) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(_exit(HostWithoutControllerDevices()), testing::ExitedWithCode(0), "");
}

}  // namespace
