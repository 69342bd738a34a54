// The host's game controllers on SDL2's game-controller API: every frame the connected devices are
// read and handed to the runner (RunnerSeam::SetControllers) in the pads' raw layout. A device SDL
// knows as a game controller is an extended gamepad, or a standard one when it has no sticks; any
// other joystick is listed as not a gamepad. Works without a window (headless runs and tests).
#pragma once
#include <cstdint>
#include <vector>

#include "runner/RunnerSeam.h"

struct _SDL_GameController;
struct _SDL_Joystick;

class GamepadLayer {
 public:
  GamepadLayer();
  ~GamepadLayer();
  GamepadLayer(const GamepadLayer&) = delete;
  GamepadLayer& operator=(const GamepadLayer&) = delete;

  bool Available() const { return m_available; }
  // Opens new devices, drops detached ones and reads every value; the list in device order.
  const std::vector<PlatformController>& Poll();
  // Poll, then hand the list to the runner.
  void HandToRunner();
  // The accelerometer of the first listed controller that has one, as SDL reads it (metres per
  // second squared); false when none has. The first read turns the controller's sensor on.
  bool ReadAccelerometer(float out[3]);

 private:
  struct Device {
    int32_t instance;
    _SDL_GameController* controller;  // null for a plain joystick
    _SDL_Joystick* joystick;
    bool startWasDown;
    bool accelerometerOn;
  };
  std::vector<Device> m_devices;
  std::vector<PlatformController> m_list;
  bool m_available = false;
};
