/*
 * Reads an accelerometer through SDL and passes the runner a tilt in units of gravity. The device
 * sensor is opened on first use and kept until the destructor; a controller is asked only when
 * that sensor gives no data.
 */
#include "platform/Accelerometer.h"

#include <SDL.h>

#include "runner/RunnerSeam.h"

void Tilt_FromSensor(const float sensor[3], float tilt[3]) {
  for (int i = 0; i < 3; ++i) tilt[i] = -sensor[i] / SDL_STANDARD_GRAVITY;
}

Accelerometer::Accelerometer() { m_available = SDL_InitSubSystem(SDL_INIT_SENSOR) == 0; }

Accelerometer::~Accelerometer() {
  if (m_sensor) SDL_SensorClose(m_sensor);
  if (m_available) SDL_QuitSubSystem(SDL_INIT_SENSOR);
}

_SDL_Sensor* Accelerometer::OpenDeviceSensor() {
  // While none has opened, a later call scans the sensors again.
  if (m_sensor || !m_available) return m_sensor;
  const int count = SDL_NumSensors();
  for (int i = 0; i < count && !m_sensor; ++i)
    if (SDL_SensorGetDeviceType(i) == SDL_SENSOR_ACCEL) m_sensor = SDL_SensorOpen(i);
  return m_sensor;
}

bool Accelerometer::Read(GamepadLayer& gamepads, float tilt[3]) {
  float sensor[3] = {0, 0, 0};
  bool found = false;
  if (m_available) SDL_SensorUpdate();
  if (SDL_Sensor* s = OpenDeviceSensor()) found = SDL_SensorGetData(s, sensor, 3) == 0;
  if (!found) found = gamepads.ReadAccelerometer(sensor);
  if (!found) {
    tilt[0] = tilt[1] = tilt[2] = 0;
    return false;
  }
  Tilt_FromSensor(sensor, tilt);
  return true;
}

void Accelerometer::HandToRunner(GamepadLayer& gamepads) {
  // Read fills all three values even when it fails.
  float tilt[3];
  Read(gamepads, tilt);
  Runner().SetTilt(tilt[0], tilt[1], tilt[2]);
}
