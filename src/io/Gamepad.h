// Gamepads: a table of five pads. Pad 0 is fed by the host's arcade-controller key reader; pads
// 1..4 by the platform's game controllers, which the host hands over every frame through the
// runner's seam (RunnerSeam::SetControllers). Once per frame every pad's previous values are saved
// and its current values replaced, so held, pressed and released can be derived; a change of
// connection posts a system event.
#pragma once
#include <cstdint>
#include <vector>

#include "foundation/values/RValue.h"

struct GamepadMapping;
struct PlatformController;

constexpr int kGamepadCount = 5;
constexpr int kGamepadButtonsExtended = 26, kGamepadAxesExtended = 4;
constexpr int kGamepadButtonsStandard = 21;

// Raw number bits: read an axis as a button (its negative half with 0x2000), a button as an axis,
// or the axis inverted.
constexpr int32_t kRawAxisAsButton = 0x1000, kRawNegativeHalf = 0x2000, kRawInvert = 0x8000;

struct GamepadOption {
  char* name;
  RValue value;
  uint8_t changed;
};

class CGamepad {
 public:
  CGamepad(int32_t buttons, int32_t axes);
  ~CGamepad();
  CGamepad(const CGamepad&) = delete;
  CGamepad& operator=(const CGamepad&) = delete;

  void SetConnected(bool flag);
  void SetDescription(const char* text);
  void SetCounts(int32_t buttons, int32_t axes);
  // previous = current, then current = the given values when given.
  void Update(const float* buttons, const float* axes);
  void Clear();
  int32_t ButtonCount() const { return connected ? buttonCount : 0; }
  int32_t AxisCount() const { return connected ? axisCount : 0; }
  int32_t HatCount() const { return connected ? hatCount : 0; }
  bool ButtonDown(int32_t n) const;
  bool ButtonPressed(int32_t n) const;
  bool ButtonReleased(int32_t n) const;
  float ButtonValue(int32_t n) const;
  float AxisValue(int32_t n) const;
  int32_t HatValue(int32_t n) const;
  void SetVibration(float left, float right);
  GamepadOption* FindOption(const char* name);
  bool SetOption(const char* name, const RValue* value);
  // The pad's own mapping from a mapping string (none when the text does not parse).
  void SetMapping(const char* text);
  void RemoveMapping();
  // The mapping as text in a new block, or null when the pad has none.
  char* GetMappingString() const;
  const char* GetGUID() const { return guid; }

  uint8_t connected = 0;
  uint64_t controller = 0;  // the host's id of the assigned controller, 0 when none
  int32_t buttonCount = 0, axisCount = 0, hatCount = 0;
  std::vector<float> previousButtons, currentButtons;
  std::vector<float> currentAxes, previousAxes;
  GamepadMapping* mapping = nullptr;
  char* guid = nullptr;
  float buttonThreshold = 0.5f;
  float axisDeadZone = 0.0f;
  float vibrationLeft = 0, vibrationRight = 0;
  char description[512] = {};
  std::vector<GamepadOption> options;

 private:
  float HalfValue(float v, bool negative) const;
  float ButtonRaw(const std::vector<float>& buttons, const std::vector<float>& axes, int32_t n) const;
};

// The pad table. It owns its pads: a process that ends without ending its run (the host's
// frame count, a fatal error) frees them with the table.
struct GamepadTable : std::vector<CGamepad*> {
  ~GamepadTable();
};
extern GamepadTable g_Gamepads;
extern int32_t g_GamepadProfile[kGamepadCount];  // pads 1..4: 0 none, 1 standard, 2 extended

void Gamepad_Init();
void Gamepad_Shutdown();
void Gamepad_SetCount(int32_t n);
void Gamepad_Update();
void Gamepad_AnnounceConnected();
// The arcade reader's key events (the host's, through RunnerSeam::ArcadeButton): a state bit
// going down (1) or up (0).
void Gamepad_iCadeButton(int32_t bit, int32_t down);
int32_t Gamepad_MapButton(int32_t pad, int32_t constant);
int32_t Gamepad_MapAxis(int32_t pad, int32_t constant);
CGamepad* Gamepad_Get(int32_t pad);  // null outside the table
int32_t Gamepad_IndexOf(const CGamepad* pad);

// The host's list of connected controllers for the next update (copied).
void Gamepad_SetPlatformControllers(const PlatformController* list, int32_t count);
