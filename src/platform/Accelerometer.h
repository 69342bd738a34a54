// The device tilt: SDL's accelerometer, a sensor of the device itself or, failing that, one of a
// game controller, read once a frame and handed to the runner (RunnerSeam::SetTilt) as the tilt
// built-ins answer it. Without any accelerometer the tilt is 0, 0, 0.
#pragma once

#include "platform/Gamepads.h"

struct _SDL_Sensor;

// A reading of SDL's (metres per second squared, the force that holds the device up: a device
// lying face up reads +9.8 on z) in the tilt's terms: units of gravity, pointing the way gravity
// pulls (face up reads -1 on z). The axes are the same: x right, y up, z out of the screen.
void Tilt_FromSensor(const float sensor[3], float tilt[3]);

class Accelerometer {
 public:
  Accelerometer();
  ~Accelerometer();
  Accelerometer(const Accelerometer&) = delete;
  Accelerometer& operator=(const Accelerometer&) = delete;

  // This frame's tilt: the device's accelerometer, else the first controller's that has one.
  // False (and 0, 0, 0) when there is none.
  bool Read(GamepadLayer& gamepads, float tilt[3]);
  // Read, then hand the tilt to the runner.
  void HandToRunner(GamepadLayer& gamepads);

 private:
  _SDL_Sensor* OpenDeviceSensor();

  bool m_available = false;
  _SDL_Sensor* m_sensor = nullptr;
};
