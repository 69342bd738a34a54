/*
 * Reads controllers through SDL and turns them into the fixed button and axis layout the runner
 * takes. ControllerDeviceWatch answers cheaply whether opening SDL's controller layer is worth it,
 * and GamepadLayer then holds the opened devices from one frame to the next. Each Poll drops
 * detached devices, opens new ones and rebuilds the list from nothing. What must survive between
 * frames, the last Start state and whether the sensor is on, is kept with the device.
 */
#include "platform/Gamepads.h"

#include <SDL.h>
#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "platform/SdlLibrary.h"

namespace {

// The negative end reaches one step further than the positive: -32768 / 32767 is just below -1, so
// the result is clamped.
float Unit(Sint16 v) { return std::clamp(float(v) / 32767.0f, -1.0f, 1.0f); }

// Face buttons, shoulders and the d-pad are each stored twice, as the layout has two places for
// them: B goes to 1 and 12, d-pad down to 8 and 18. The indices must stay in step with what the
// runner reads.
void Fill(SDL_GameController* gc, PlatformController* c) {
  auto button = [gc](SDL_GameControllerButton b) { return SDL_GameControllerGetButton(gc, b) ? 1.0f : 0.0f; };
  static const SDL_GameControllerButton kFirst[6] = {SDL_CONTROLLER_BUTTON_A, SDL_CONTROLLER_BUTTON_B, SDL_CONTROLLER_BUTTON_X,
                                                     SDL_CONTROLLER_BUTTON_Y, SDL_CONTROLLER_BUTTON_LEFTSHOULDER,
                                                     SDL_CONTROLLER_BUTTON_RIGHTSHOULDER};
  static const SDL_GameControllerButton kPad[4] = {SDL_CONTROLLER_BUTTON_DPAD_UP, SDL_CONTROLLER_BUTTON_DPAD_DOWN,
                                                   SDL_CONTROLLER_BUTTON_DPAD_LEFT, SDL_CONTROLLER_BUTTON_DPAD_RIGHT};
  for (int i = 0; i < 6; ++i) c->buttons[i] = c->buttons[11 + i] = button(kFirst[i]);
  c->buttons[6] = button(SDL_CONTROLLER_BUTTON_START);  // the menu button
  for (int i = 0; i < 4; ++i) c->buttons[7 + i] = c->buttons[17 + i] = button(kPad[i]);
  c->buttons[21] = std::max(0.0f, Unit(SDL_GameControllerGetAxis(gc, SDL_CONTROLLER_AXIS_TRIGGERLEFT)));
  c->buttons[22] = std::max(0.0f, Unit(SDL_GameControllerGetAxis(gc, SDL_CONTROLLER_AXIS_TRIGGERRIGHT)));
  c->buttons[23] = button(SDL_CONTROLLER_BUTTON_RIGHTSTICK);
  c->buttons[24] = button(SDL_CONTROLLER_BUTTON_LEFTSTICK);
  c->buttons[25] = button(SDL_CONTROLLER_BUTTON_BACK);  // the options button
  // SDL's stick y grows downwards, so up already reads negative, as on the arcade pad.
  c->axes[0] = Unit(SDL_GameControllerGetAxis(gc, SDL_CONTROLLER_AXIS_LEFTX));
  c->axes[1] = Unit(SDL_GameControllerGetAxis(gc, SDL_CONTROLLER_AXIS_LEFTY));
  c->axes[2] = Unit(SDL_GameControllerGetAxis(gc, SDL_CONTROLLER_AXIS_RIGHTX));
  c->axes[3] = Unit(SDL_GameControllerGetAxis(gc, SDL_CONTROLLER_AXIS_RIGHTY));
}

// A folder's change time ({-1, 0} when it does not exist).
struct timespec ChangeTime(const char* folder) {
  struct stat s;
  if (stat(folder, &s) != 0) return {-1, 0};
  return s.st_mtim;
}

bool HasEntry(const char* folder, std::initializer_list<const char*> prefixes) {
  DIR* dir = opendir(folder);
  if (!dir) return false;
  bool found = false;
  // Once a prefix has matched, the loop stops without reading another entry.
  while (const dirent* e = !found ? readdir(dir) : nullptr)
    for (const char* prefix : prefixes) found |= strncmp(e->d_name, prefix, strlen(prefix)) == 0;
  closedir(dir);
  return found;
}

}  // namespace

// A folder's modification time changes when an entry is added or removed, so equal times mean the
// last answer holds. The times are taken before the scan, so a node that appears during it changes
// them again and leads to a new scan.
bool ControllerDeviceWatch::NodesPresent() {
  const struct timespec dev = ChangeTime("/dev"), input = ChangeTime("/dev/input");
  const auto same = [](const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; };
  if (same(dev, m_dev) && same(input, m_input)) return m_nodes;
  m_dev = dev, m_input = input;
  m_nodes = HasEntry("/dev/input", {"event", "js"}) || HasEntry("/dev", {"hidraw"});
  return m_nodes;
}

bool ControllerDeviceWatch::MayBePresent() {
  if (NodesPresent()) return true;
  // The order matters: SDL is asked only when its library is loaded, and devices are counted only
  // when the joystick layer is not running yet.
  return SdlLibrary_Loaded() && (SDL_WasInit(SDL_INIT_JOYSTICK) != 0 || SDL_NumJoysticks() > 0);
}

GamepadLayer::GamepadLayer() { m_available = SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0; }

GamepadLayer::~GamepadLayer() {
  for (Device& d : m_devices) {
    // A controller's joystick belongs to the controller and is closed with it, so each device gets
    // exactly one of the two calls.
    if (d.controller) SDL_GameControllerClose(d.controller);
    else SDL_JoystickClose(d.joystick);
  }
  if (m_available) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

// The returned reference is to m_list, which the next Poll clears and refills.
const std::vector<PlatformController>& GamepadLayer::Poll() {
  m_list.clear();
  if (!m_available) return m_list;
  // Refreshes SDL's values without relying on an event loop, which a headless run does not have.
  SDL_GameControllerUpdate();
  // Detached devices go first, so a device index names the device it named before.
  for (size_t i = 0; i < m_devices.size();) {
    Device& d = m_devices[i];
    if (SDL_JoystickGetAttached(d.joystick)) {
      ++i;
      continue;
    }
    if (d.controller) SDL_GameControllerClose(d.controller);
    else SDL_JoystickClose(d.joystick);
    // The next device moves into position i, so i is not advanced here.
    m_devices.erase(m_devices.begin() + long(i));
  }
  const int count = SDL_NumJoysticks();
  for (int index = 0; index < count; ++index) {
    // A device index can shift when others come and go; the instance id stays with the device
    // while it is attached, so that is what m_devices is searched by.
    const SDL_JoystickID instance = SDL_JoystickGetDeviceInstanceID(index);
    if (instance < 0) continue;
    auto it = std::find_if(m_devices.begin(), m_devices.end(), [&](const Device& d) { return d.instance == instance; });
    if (it == m_devices.end()) {
      Device d{instance, nullptr, nullptr, false, false};
      if (SDL_IsGameController(index)) {
        d.controller = SDL_GameControllerOpen(index);
        d.joystick = d.controller ? SDL_GameControllerGetJoystick(d.controller) : nullptr;
      } else {
        d.joystick = SDL_JoystickOpen(index);
      }
      // A device that failed to open is not remembered, so the next Poll tries it again.
      if (!d.joystick) continue;
      m_devices.push_back(d);
      it = m_devices.end() - 1;
    }
    Device& d = *it;
    PlatformController c{};
    // Instance ids start at 0; adding 1 in 64 bits means that no listed controller has the id 0.
    c.id = uint64_t(uint32_t(instance)) + 1;
    const char* name = d.controller ? SDL_GameControllerName(d.controller) : SDL_JoystickName(d.joystick);
    strncpy(c.name, name ? name : "", sizeof c.name - 1);
    if (d.controller) {
      // Profile 2 has sticks, 1 has none; a plain joystick keeps the value c starts with and its
      // buttons stay unread.
      c.profile = SDL_GameControllerHasAxis(d.controller, SDL_CONTROLLER_AXIS_LEFTX) ? 2 : 1;
      Fill(d.controller, &c);
      // A press of the menu button is what fires the pause handler.
      const bool start = c.buttons[6] > 0.5f;
      // True only on the frame the button goes down, so holding Start reports one pause press.
      c.pausePressed = start && !d.startWasDown;
      d.startWasDown = start;
    }
    m_list.push_back(c);
  }
  return m_list;
}

bool GamepadLayer::ReadAccelerometer(float out[3]) {
  for (Device& d : m_devices) {
    if (!d.controller || !SDL_GameControllerHasSensor(d.controller, SDL_SENSOR_ACCEL)) continue;
    // The flag lives in the device record, so a controller that is unplugged and opened again gets
    // its sensor turned on anew. One that refuses is passed over for the next.
    if (!d.accelerometerOn) {
      if (SDL_GameControllerSetSensorEnabled(d.controller, SDL_SENSOR_ACCEL, SDL_TRUE) != 0) continue;
      d.accelerometerOn = true;
    }
    if (SDL_GameControllerGetSensorData(d.controller, SDL_SENSOR_ACCEL, out, 3) == 0) return true;
  }
  return false;
}

void GamepadLayer::HandToRunner() {
  const std::vector<PlatformController>& list = Poll();
  Runner().SetControllers(list.data(), int(list.size()));
}
