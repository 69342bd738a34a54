// The host's game controllers on SDL2's game-controller API: every frame the connected devices are
// read and handed to the runner (RunnerSeam::SetControllers) in the pads' raw layout. A device SDL
// knows as a game controller is an extended gamepad, or a standard one when it has no sticks; any
// other joystick is listed as not a gamepad. Works without a window (headless runs and tests).
#pragma once
#include <sys/stat.h>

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

// Whether SDL could list a controller now: a node of the kernel's through which SDL reads one (an
// input event device, a joystick device, a raw HID device), or a device SDL knows of already (a
// virtual one, or any once its joystick layer runs). Until then the host opens no SDL subsystem
// for controllers and their sensors, which would start SDL's device threads: the list it hands
// over is empty and the tilt 0, as SDL's are without devices. The device folders are read again
// only when they changed.
class ControllerDeviceWatch {
 public:
  bool MayBePresent();

 private:
  bool NodesPresent();

  struct timespec m_dev = {-1, 0}, m_input = {-1, 0};
  bool m_nodes = false;
};
