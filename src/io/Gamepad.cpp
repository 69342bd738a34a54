/*
 * Keeps a table of pads whose values are replaced at each update, and derives held, pressed and
 * released states by comparing the last two sets. Key events and controller lists arriving between
 * updates are staged in globals; Gamepad_Update then feeds pad 0 from the arcade values and
 * matches controllers to pads 1 to 4 by id. Button constants go through Gamepad_MapButton to raw
 * numbers, which the CGamepad readers decode. Gamepad_Init has to run before the updates, because
 * it fills the table they work on.
 */
#include "io/Gamepad.h"

#include <strings.h>

#include <cmath>
#include <cstring>

#include "foundation/ds/AsyncEventMap.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/system/DebugConsole.h"
#include "io/AsyncRequest.h"
#include "io/GamepadMapping.h"
#include "runner/RunnerSeam.h"

GamepadTable g_Gamepads;

GamepadTable::~GamepadTable() {
  for (CGamepad* pad : *this) delete pad;
}
int32_t g_GamepadProfile[kGamepadCount] = {};

namespace {

constexpr int32_t kSystemEvent = 75;

// The arcade reader's staged values for pad 0.
float g_ArcadeButtons[8] = {};
float g_ArcadeAxes[2] = {};

// The host's controllers as last handed over, and the player index each was given when first
// seen (its "pause handler" is installed then).
std::vector<PlatformController> g_Controllers;
// Entries outlive a disconnection and are dropped in Gamepad_Init, so a controller that returns
// with the same id keeps its first index.
struct PlayerIndex {
  uint64_t id;
  int32_t index;
};
std::vector<PlayerIndex> g_PlayerIndexes;
bool g_PauseFlags[4] = {};

void PostConnection(const char* type, int32_t index) {
  const int32_t map = CreateDsMap(2, "event_type", 0.0, type, "pad_index", double(index), nullptr);
  if (map >= 0) AsyncEvent_PostDsMap(map, kSystemEvent);
}

}  // namespace

// ---- CGamepad ----

CGamepad::CGamepad(int32_t buttons, int32_t axes) { SetCounts(buttons, axes); }

CGamepad::~CGamepad() {
  RemoveMapping();
  for (GamepadOption& o : options) {
    KV_FREE(o.name);
    RValue_Free(&o.value);
  }
}

// The event is posted on a change of state, so repeated calls are quiet. The pad must already be
// in the table, or its index is reported as -1.
void CGamepad::SetConnected(bool flag) {
  if (bool(connected) != flag) {
    connected = flag;
    PostConnection(flag ? "gamepad discovered" : "gamepad lost", Gamepad_IndexOf(this));
  }
  if (!connected) Clear();
}

void CGamepad::SetDescription(const char* text) {
  if (!text) text = "";
  if (!strcmp(text, description)) return;
  strncpy(description, text, sizeof description - 1);
  description[sizeof description - 1] = 0;
}

// Equal counts leave the values alone, which lets Gamepad_Update call this every time without
// losing the previous state that edges depend on. A changed count zeroes both sets, so no edge
// comes from resizing.
void CGamepad::SetCounts(int32_t buttons, int32_t axes) {
  if (buttons != buttonCount) {
    buttonCount = buttons;
    previousButtons.assign(size_t(buttons), 0.0f);
    currentButtons.assign(size_t(buttons), 0.0f);
  }
  if (axes != axisCount) {
    axisCount = axes;
    previousAxes.assign(size_t(axes), 0.0f);
    currentAxes.assign(size_t(axes), 0.0f);
  }
}

// Given arrays must hold at least buttonCount and axisCount floats. A null array leaves the
// current values in place, so previous and current become equal and no edge shows.
void CGamepad::Update(const float* buttons, const float* axes) {
  previousButtons = currentButtons;
  previousAxes = currentAxes;
  if (buttons) std::copy(buttons, buttons + buttonCount, currentButtons.begin());
  if (axes) std::copy(axes, axes + axisCount, currentAxes.begin());
}

// Both sets go to zero together, so a button held at that moment gives no release. Option values
// are freed and become undefined, but the option names stay.
void CGamepad::Clear() {
  std::fill(previousButtons.begin(), previousButtons.end(), 0.0f);
  std::fill(currentButtons.begin(), currentButtons.end(), 0.0f);
  std::fill(previousAxes.begin(), previousAxes.end(), 0.0f);
  std::fill(currentAxes.begin(), currentAxes.end(), 0.0f);
  for (GamepadOption& o : options) {
    RValue_Free(&o.value);
    o.value = {{.v64 = 0}, 0, VALUE_UNDEFINED};
    o.changed = 0;
  }
}

// The positive half of an axis is its value above -d, the negative half its size below -d.
float CGamepad::HalfValue(float v, bool negative) const {
  const float d = axisDeadZone;
  if (negative) return v < -d ? std::fabs(v) : 0.0f;
  return v > -d ? v : 0.0f;
}

float CGamepad::ButtonRaw(const std::vector<float>& buttons, const std::vector<float>& axes, int32_t n) const {
  if (n < 0) return 0.0f;
  if (n & kRawAxisAsButton) {
    // The mask strips the axis and half bits: 0x3001 becomes axis 1, read as its negative half.
    const int32_t axis = n & 0x7FFF8FFF;
    return axis < axisCount ? HalfValue(axes[size_t(axis)], n & kRawNegativeHalf) : 0.0f;
  }
  return n < buttonCount ? buttons[size_t(n)] : 0.0f;
}

bool CGamepad::ButtonDown(int32_t n) const {
  // The last test matters when buttonThreshold is 0 or less: a button past the end reads 0.0 and
  // would otherwise count as held.
  return n >= 0 && ButtonRaw(currentButtons, currentAxes, n) >= buttonThreshold && (n & kRawAxisAsButton || n < buttonCount);
}

bool CGamepad::ButtonPressed(int32_t n) const {
  return ButtonDown(n) && ButtonRaw(previousButtons, previousAxes, n) < buttonThreshold;
}

bool CGamepad::ButtonReleased(int32_t n) const {
  if (n < 0 || (!(n & kRawAxisAsButton) && n >= buttonCount)) return false;
  if (n & kRawAxisAsButton && (n & 0x7FFF8FFF) >= axisCount) return false;
  return ButtonRaw(previousButtons, previousAxes, n) >= buttonThreshold &&
         ButtonRaw(currentButtons, currentAxes, n) < buttonThreshold;
}

float CGamepad::ButtonValue(int32_t n) const { return ButtonRaw(currentButtons, currentAxes, n); }

float CGamepad::AxisValue(int32_t n) const {
  if (n < 0) return 0.0f;
  if (n & kRawAxisAsButton) {
    // A button read as an axis skips the dead zone and the inversion: 0x1002 gives the value of
    // button 2 as it is.
    const int32_t button = n & 0x7FFFEFFF;
    return button < buttonCount ? currentButtons[size_t(button)] : 0.0f;
  }
  const int32_t index = n & 0x7FFF6FFF;
  if (index >= axisCount) return 0.0f;
  const float v = currentAxes[size_t(index)], d = axisDeadZone;
  float out = v;
  if (d > 0) {
    if (std::fabs(v) < d) out = 0.0f;
    else {
      out = v < 0 ? -1.0f : 1.0f;
      // Rescaling makes the output start from 0 at the edge of the dead zone and still reach 1:
      // with d = 0.2, an input of 0.6 gives (0.6 - 0.2) / 0.8 = 0.5, and -0.6 gives -0.5.
      if (d < 1) out *= (std::fabs(v) - d) / (1 - d);
    }
  }
  return n & kRawInvert ? -out : out;
}

int32_t CGamepad::HatValue(int32_t) const { return 0; }  // no pad has hats on this platform

void CGamepad::SetVibration(float left, float right) {
  vibrationLeft = left < 0 ? 0 : left > 1 ? 1 : left;
  vibrationRight = right < 0 ? 0 : right > 1 ? 1 : right;
}

GamepadOption* CGamepad::FindOption(const char* name) {
  if (!name) return nullptr;
  for (GamepadOption& o : options)
    if (!strcasecmp(o.name, name)) return &o;
  return nullptr;
}

bool CGamepad::SetOption(const char* name, const RValue* value) {
  GamepadOption* o = FindOption(name);
  if (!o) return false;
  RValue_Free(&o->value);
  RValue_AssignReleased(&o->value, value);
  o->changed = 1;
  return true;
}

void CGamepad::SetMapping(const char* text) {
  RemoveMapping();
  mapping = GamepadMapping_Parse(text);
}

void CGamepad::RemoveMapping() {
  // Records in the database belong to its list, so the pad merely forgets them.
  if (mapping && !mapping->database) GamepadMapping_Free(mapping);
  mapping = nullptr;
}

char* CGamepad::GetMappingString() const { return mapping ? GamepadMapping_ToString(mapping) : nullptr; }

// ---- The pad table ----

void Gamepad_SetCount(int32_t n) {
  g_pConsole->Output("Attempting to set gamepadcount to %d\n", n);
  if (n < 0) n = 0;
  // Pads past the new end are deleted before the resize drops their pointers; growing adds null
  // entries, which Gamepad_Init fills.
  for (size_t i = size_t(n); i < g_Gamepads.size(); ++i) delete g_Gamepads[i];
  g_Gamepads.resize(size_t(n), nullptr);
}

void Gamepad_Init() {
  Gamepad_SetCount(kGamepadCount);
  for (int i = 0; i < kGamepadCount; ++i) {
    delete g_Gamepads[size_t(i)];
    g_Gamepads[size_t(i)] = i == 0 ? new CGamepad(8, 2) : new CGamepad(kGamepadButtonsExtended, kGamepadAxesExtended);
    g_GamepadProfile[i] = 0;
  }
  memset(g_ArcadeButtons, 0, sizeof g_ArcadeButtons);
  memset(g_ArcadeAxes, 0, sizeof g_ArcadeAxes);
  g_PlayerIndexes.clear();
  memset(g_PauseFlags, 0, sizeof g_PauseFlags);
}

void Gamepad_Shutdown() {
  for (CGamepad* pad : g_Gamepads) delete pad;
  g_Gamepads.clear();
  g_pConsole->Output("Attempting to set gamepadcount to %d\n", 0);
}

CGamepad* Gamepad_Get(int32_t pad) {
  return pad >= 0 && pad < int32_t(g_Gamepads.size()) ? g_Gamepads[size_t(pad)] : nullptr;
}

int32_t Gamepad_IndexOf(const CGamepad* pad) {
  for (size_t i = 0; i < g_Gamepads.size(); ++i)
    if (g_Gamepads[i] == pad) return int32_t(i);
  return -1;
}

void Gamepad_AnnounceConnected() {
  for (size_t i = 0; i < g_Gamepads.size(); ++i)
    if (g_Gamepads[i] && g_Gamepads[i]->connected) PostConnection("gamepad discovered", int32_t(i));
}

// Buttons are set outright, but directions are added and taken away, so opposite keys held
// together cancel to 0. Bit 1 going down moves axis 1 from 0 to 1.0 and its release brings it
// back, which needs each down to be matched by one up.
void Gamepad_iCadeButton(int32_t bit, int32_t down) {
  static const struct {
    int32_t bit, button;
  } kButtons[] = {{0x20, 0}, {0x80, 1}, {0x10, 2}, {0x40, 3}, {0x100, 4}, {0x200, 5}, {0x400, 6}, {0x800, 7}};
  for (const auto& b : kButtons)
    if (bit == b.bit) g_ArcadeButtons[b.button] = down ? 1.0f : 0.0f;
  const float step = down ? 1.0f : -1.0f;
  if (bit == 1) g_ArcadeAxes[1] += step;
  if (bit == 4) g_ArcadeAxes[1] -= step;
  if (bit == 2) g_ArcadeAxes[0] += step;
  if (bit == 8) g_ArcadeAxes[0] -= step;
}

void Gamepad_SetPlatformControllers(const PlatformController* list, int32_t count) {
  g_Controllers.assign(list, list + (count > 0 ? count : 0));
  // A controller's pause handler sets the pause flag of the player index it was given.
  for (const PlatformController& c : g_Controllers) {
    // A controller has no index until Gamepad_Update first sees it, so a pause press before that
    // is dropped.
    if (!c.pausePressed) continue;
    for (const PlayerIndex& p : g_PlayerIndexes)
      if (p.id == c.id && p.index >= 0 && p.index < 4) g_PauseFlags[p.index] = true;
  }
}

namespace {

// Called after the controllers have been assigned, so a pad freed here can be taken at the next
// update at the earliest.
void Disconnect(int pad) {
  CGamepad* g = g_Gamepads[size_t(pad)];
  g_GamepadProfile[pad] = 0;
  g->SetDescription("");
  g->SetConnected(false);
  g->controller = 0;
}

bool InList(uint64_t id) {
  for (const PlatformController& c : g_Controllers)
    if (c.id == id) return true;
  return false;
}

}  // namespace

void Gamepad_Update() {
  if (g_Gamepads.size() < size_t(kGamepadCount)) return;
  g_Gamepads[0]->Update(g_ArcadeButtons, g_ArcadeAxes);
  for (size_t i = 0; i < g_Controllers.size(); ++i) {
    const PlatformController& c = g_Controllers[i];
    int pad = 0;
    // The pad already holding this controller wins; otherwise the first unconnected one is taken.
    // Searching from 1 keeps pad 0 for the arcade reader and lets 0 stand for none.
    for (int p = 1; p < kGamepadCount && !pad; ++p)
      if (g_Gamepads[size_t(p)]->connected && g_Gamepads[size_t(p)]->controller == c.id) pad = p;
    for (int p = 1; p < kGamepadCount && !pad; ++p)
      if (!g_Gamepads[size_t(p)]->connected) pad = p;
    if (!pad) continue;  // every pad is taken: ignored until one is free
    CGamepad* g = g_Gamepads[size_t(pad)];
    g->controller = c.id;
    bool known = false;
    for (const PlayerIndex& p : g_PlayerIndexes) known = known || p.id == c.id;
    if (!known) g_PlayerIndexes.push_back({c.id, int32_t(i)});
    float pulse = 0.0f;
    // The flag is used up at once, so the pulse lasts a single update.
    if (i < 4 && g_PauseFlags[i]) {
      pulse = 1.0f;
      g_PauseFlags[i] = false;
    }
    if (c.profile == 2) {
      g_GamepadProfile[pad] = 2;
      g->SetCounts(kGamepadButtonsExtended, kGamepadAxesExtended);
      if (!g->connected) {
        g->SetDescription(c.name[0] ? c.name : "iOS Extended Controller");
        g->SetConnected(true);
      }
      g->Update(c.buttons, c.axes);
    } else if (c.profile == 1) {
      g_GamepadProfile[pad] = 1;
      g->SetCounts(kGamepadButtonsStandard, 0);
      if (!g->connected) {
        g->SetDescription(c.name[0] ? c.name : "iOS Standard Controller");
        g->SetConnected(true);
      }
      float values[kGamepadButtonsStandard];
      memcpy(values, c.buttons, sizeof values);
      // Button 6 carries the pause pulse; kPads leads there from slot 9 (constant 32778).
      values[6] = pulse;
      g->Update(values, nullptr);
    } else {
      g_GamepadProfile[pad] = 0;
      if (!g->connected) {
        g->SetDescription("Unrecognised Controller");
        g->SetConnected(true);
      }
    }
  }
  // Pads whose controller went away: connection lost, values cleared at once (no released edge).
  for (int pad = 1; pad < kGamepadCount; ++pad)
    if (g_Gamepads[size_t(pad)]->connected && !InList(g_Gamepads[size_t(pad)]->controller)) Disconnect(pad);
}

// Constants below 32768 are raw numbers already and pass through; the others pick a slot at
// constant - 32769, and -1 means no such control. On pad 3 with the extended profile, 32785 is
// slot 16 and gives axis 0; with the standard profile it gives -1. On pad 0, slot 17 yields 32769,
// or 0x8001, which AxisValue reads as axis 1 inverted.
int32_t Gamepad_MapButton(int32_t pad, int32_t constant) {
  if (constant < 32768) return constant;
  if (pad < 0 || pad >= kGamepadCount) return -1;
  static const int32_t kPad0[20] = {0, 1, 2, 3, 4, 5, 6, 7, -1, -1, -1, -1, -1, -1, -1, -1, 0, 32769, -1, -1};
  static const int32_t kPads[20] = {11, 12, 13, 14, 15, 16, 21, 22, 25, 6, 24, 23, 17, 18, 19, 20, 0, 1, 2, 3};
  const int32_t slot = constant - 32769;
  if (slot < 0 || slot >= 20) return -1;
  if (pad == 0) return kPad0[slot];
  const int32_t profile = g_GamepadProfile[pad];
  if (profile == 0) return -1;
  const bool extendedOnly = slot == 6 || slot == 7 || slot >= 16;
  if (extendedOnly && profile != 2) return -1;
  return kPads[slot];
}

int32_t Gamepad_MapAxis(int32_t pad, int32_t constant) { return Gamepad_MapButton(pad, constant); }
