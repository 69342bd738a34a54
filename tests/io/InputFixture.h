// The input tests' world: the buffer fixture (file areas, buffers, built-ins called as the
// interpreter calls them) with the input state started as the runner starts it, the input
// built-ins registered, and everything put back afterwards.
#pragma once
#include <cstring>

#include "BufferFixture.h"
#include "io/Gamepad.h"
#include "io/GamepadMapping.h"
#include "io/Gesture.h"
#include "io/IO_Main.h"
#include "io/InputRecorder.h"
#include "io/VirtualKey.h"
#include "runner/RunnerSeam.h"

class InputWorld : public BufferWorld {
 public:
  void SetUp() override {
    BufferWorld::SetUp();
    ResetInput();
    IO_Init();
    Gamepad_Init();
    RegisterFunctions_VirtualKeys();
    RegisterFunctions_DeviceMouseButtons();
    RegisterFunctions_Gamepad();
    RegisterFunctions_Gesture();
  }
  void TearDown() override {
    Gesture_Clear();
    InputRecorder_Reset();
    Gamepad_SetPlatformControllers(nullptr, 0);
    Gamepad_Shutdown();
    IO_End();
    ResetInput();
    BufferWorld::TearDown();
  }
  static void ResetInput() {
    memset(&g_IOInputState, 0, sizeof g_IOInputState);
    memset(&g_IOKeys, 0, sizeof g_IOKeys);
    memset(&g_IOState, 0, sizeof g_IOState);
    while (IO_QueuedKeyCount() > 0) IO_ApplyEvents();
    memset(&g_IOKeys, 0, sizeof g_IOKeys);
  }
  // A live touch at a window position, as the game view fills the touch table.
  static void Touch(int slot, int32_t x, int32_t y) { g_IOInputState.touches[slot] = {-1, x, y, 0, 0}; }
  static RValue N(double d) { return {{.val = d}, 0, VALUE_REAL}; }
  static double Num(const RValue& v) { return v.val; }
};
