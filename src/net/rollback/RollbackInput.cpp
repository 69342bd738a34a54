/*
 * Packs the local devices into a small bit record and decodes such records into structs. The
 * definition in g_RollbackInput, kept sorted by key, is the record's only layout description:
 * RollbackInput_SampleLocal and RollbackInput_BuildStruct both walk it and advance by
 * RollbackInput_Width, so they must stay in step. RollbackInput_Define or
 * RollbackInput_DefineDefault has to fill it before sampling yields any bits. Mock definitions are
 * kept apart and read the devices directly while a struct is built.
 */
#include "net/rollback/RollbackInput.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "foundation/system/DebugConsole.h"
#include "foundation/values/ArrayRef.h"
#include "foundation/values/ObjectBase.h"
#include "graphics/Window.h"
#include "io/Gamepad.h"
#include "io/IO_Main.h"
#include "net/rollback/RollbackState.h"
#include "runner/RunnerSeam.h"
#include "vm/Code_Variable.h"
#include "vm/VM_Error.h"

RollbackInputState g_RollbackInput;

namespace {

// The range also covers the triggers and axes, so those must be tested first before a key is
// treated as a plain on/off button.
bool IsButtonKey(int32_t key) { return key >= 32769 && key <= 32788; }
bool IsAxisKey(int32_t key) { return key >= kRollbackKeyAxisFirst && key <= kRollbackKeyAxisLast; }
bool IsTriggerKey(int32_t key) { return key == kRollbackKeyTriggerL || key == kRollbackKeyTriggerR; }

CGamepad* Pad0() { return g_Gamepads.empty() ? nullptr : Gamepad_Get(0); }

void RoomMouse(int32_t* x, int32_t* y) {
  GR_Window_ScreenToRoom(g_IOInputState.rawX[0], g_IOInputState.rawY[0], x, y, true);
}

// The device value of one definition entry, as packed.
uint32_t SampleKey(int32_t key) {
  if (key >= 1 && key <= 5) return IO_MouseButtonDown(key, 0) ? 1 : 0;
  if (IsButtonKey(key)) {
    CGamepad* pad = Pad0();
    if (!pad) return 0;
    // Scales 1.0 to 250 so that it fits the 8-bit field: 0.5 is stored as 125, and decoding
    // divides by 250 again.
    if (IsTriggerKey(key)) return uint32_t(int32_t(pad->ButtonValue(Gamepad_MapButton(0, key)) * 250.0f));
    // Shifts -1..1 to 0..500, which fits 9 bits: 0.5 gives 1.5 * 250 = 375.
    if (IsAxisKey(key))
      return uint32_t(int32_t((pad->AxisValue(Gamepad_MapAxis(0, key)) + 1.0f) * 500.0f * 0.5f));
    return pad->ButtonDown(Gamepad_MapButton(0, key)) ? 1 : 0;
  }
  if (key == kRollbackKeyRoomX || key == kRollbackKeyRoomY) {
    int32_t x = 0, y = 0;
    RoomMouse(&x, &y);
    // Keeps all 32 bits, so a negative room position survives; decoding casts back through int32_t
    // to regain the sign.
    return uint32_t(key == kRollbackKeyRoomX ? x : y);
  }
  if (key == kRollbackKeyWindowX) return uint32_t(g_IOInputState.rawX[0]) & 0x3FFF;
  if (key == kRollbackKeyWindowY) return uint32_t(g_IOInputState.rawY[0]) & 0x3FFF;
  if (key == kRollbackKeyWheelUp) return IO_MouseWheelUp(0) ? 1 : 0;
  if (key == kRollbackKeyWheelDown) return IO_MouseWheelDown(0) ? 1 : 0;
  // A code above 255 that matched no case yields 0 without asking the keyboard.
  return key <= 255 && IO_KeyDown(key) ? 1 : 0;
}

void AddNumber(CObjectBase* s, const std::string& name, double v) { s->AddReal(name.c_str(), v, 0); }
void AddFlag(CObjectBase* s, const std::string& name, bool v) { s->AddBool(name.c_str(), v ? 1 : 0, 0); }

}  // namespace

// Sampling, decoding and the size check all take field widths from here. A new multi-bit key needs
// its width here plus matching conversions in SampleKey and RollbackInput_BuildStruct; an unlisted
// key counts as one bit.
int32_t RollbackInput_Width(int32_t key) {
  if (IsTriggerKey(key)) return 8;
  if (IsAxisKey(key)) return 9;
  if (key == kRollbackKeyRoomX || key == kRollbackKeyRoomY) return 32;
  if (key == kRollbackKeyWindowX || key == kRollbackKeyWindowY) return 14;
  return 1;
}

// Only sets bits, so the target must be zeroed first. The value goes in from its highest bit while
// each byte fills from its lowest: value 250 (011111010) with width 9 at position 0 sets bits 1 to
// 5 and 7, giving 0xBE, and leaves byte 1 at 0.
void RollbackInput_PackBits(uint8_t* bytes, int32_t position, int32_t width, uint32_t value) {
  for (int32_t k = 0; k < width; ++k) {
    const int32_t p = position + k;
    if ((value >> (width - 1 - k)) & 1) bytes[p / 8] |= uint8_t(1u << (p % 8));
  }
}

// The first bit read ends up highest, which mirrors the packing: 0xBE, 0x00 with width 9 gives 250
// again. No length is passed, so the caller must keep position + width inside the buffer.
uint32_t RollbackInput_UnpackBits(const uint8_t* bytes, int32_t position, int32_t width) {
  uint32_t value = 0;
  for (int32_t k = 0; k < width; ++k) {
    const int32_t p = position + k;
    value = (value << 1) | ((bytes[p / 8] >> (p % 8)) & 1);
  }
  return value;
}

// Works on local variables and touches g_RollbackInput only at the end, so a definition that is
// too large leaves the previous one in place.
bool RollbackInput_Define(CObjectBase* definition) {
  if (!definition || !definition->m_pMembers) {
    RaiseError("Empty input definition.");
    return false;
  }
  std::vector<RollbackInputDef> entries;
  std::unordered_set<int32_t> seen;
  int32_t bits = 0;
  auto add = [&](const char* label, int32_t key) {
    if (!seen.insert(key).second) RaiseError("Input definition contains constant %d twice which is not allowed.", key);
    bits += RollbackInput_Width(key);
    KV_LOG("Pushing '%s' with keycode '%d' to input definition, size %d bits.\n", label, key, bits);
    entries.push_back({label, key});
  };
  auto isNumber = [](const RValue* v) {
    const uint32_t k = RValue_Kind(v);
    return k == VALUE_REAL || k == VALUE_INT32 || k == VALUE_INT64 || k == VALUE_BOOL;
  };
  auto number = [](const RValue* v) {
    switch (RValue_Kind(v)) {
      case VALUE_INT32: return double(v->v32);
      case VALUE_INT64: return double(v->v64);
      default: return v->val;
    }
  };
  // The member walk reads a snapshot: a label's text must outlive the map.
  std::vector<std::pair<std::string, RValue*>> members;
  for (auto& e : *definition->m_pMembers)
    if (e.value && RValue_Kind(e.value) != VALUE_UNSET) {
      const char* name = Code_Variable_GetName(e.key);
      members.emplace_back(name ? name : "", e.value);
    }
  for (auto& [label, value] : members) {
    if (isNumber(value)) {
      add(label.c_str(), int32_t(std::trunc(number(value))));
      continue;
    }
    bool ok = RValue_Kind(value) == VALUE_ARRAY;
    // Checks all elements before adding any, so one bad element keeps the whole array out.
    if (ok && value->pArray)
      for (int32_t k = 0; k < value->pArray->m_Length; ++k) ok = ok && isNumber(&value->pArray->m_Items[k]);
    if (!ok) {
      RaiseError("Input definition with label %s is not a real value or array of reals.", label.c_str());
      continue;
    }
    if (value->pArray)
      for (int32_t k = 0; k < value->pArray->m_Length; ++k)
        add(label.c_str(), int32_t(std::trunc(number(&value->pArray->m_Items[k]))));
  }
  // Rounds up to whole bytes: 12 bits need 2, 240 bits fill the limit of 30, and 241 bits need 31
  // and are refused.
  const int32_t bytes = (bits + 7) / 8;
  if (bytes > kRollbackMaxInputBytes) {
    // One player's input travels in one 30-byte session record: a wider definition could never
    // reach the other side whole.
    RaiseError("Input definition needs %d bytes per player, more than the %d bytes a rollback session carries.",
               bytes, kRollbackMaxInputBytes);
    return false;
  }
  // Sorting by key makes the bit layout independent of the order in which the members were walked.
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
  // These three fields describe one layout and must change together: RollbackInput_SampleLocal
  // sizes its buffer from bytesPerPlayer but writes by the list.
  g_RollbackInput.definition = std::move(entries);
  g_RollbackInput.totalBits = bits;
  g_RollbackInput.bytesPerPlayer = bytes;
  return true;
}

// Entries stay in walk order with no width limit, which is enough because mocks are never packed.
// A label takes one key here, not an array.
void RollbackInput_DefineMock(int32_t player, CObjectBase* definition) {
  if (!definition || !definition->m_pMembers) {
    RaiseError("Empty mock input definition for player_id %d.", player);
    return;
  }
  std::vector<RollbackInputDef> entries;
  std::vector<std::pair<std::string, RValue*>> members;
  for (auto& e : *definition->m_pMembers)
    if (e.value && RValue_Kind(e.value) != VALUE_UNSET) {
      const char* name = Code_Variable_GetName(e.key);
      members.emplace_back(name ? name : "", e.value);
    }
  for (auto& [label, value] : members) {
    double v = 0;
    switch (RValue_Kind(value)) {
      case VALUE_REAL:
      case VALUE_BOOL: v = value->val; break;
      case VALUE_INT32: v = value->v32; break;
      case VALUE_INT64: v = double(value->v64); break;
      default: RaiseError("Mock definition contains non-real value."); break;
    }
    const int32_t key = int32_t(std::trunc(v));
    KV_LOG("Pushing '%s' with keycode '%d' to mock input definition for player_id %d.\n", label.c_str(), key, player);
    entries.push_back({label, key});
  }
  g_RollbackInput.mocks[player] = std::move(entries);
}

// Acts only while the definition is empty, so calling it after RollbackInput_Define keeps the
// game's own keys. A struct that yielded no entries counts as empty too.
void RollbackInput_DefineDefault() {
  if (!g_RollbackInput.definition.empty()) return;
  g_RollbackInput.definition = {{"w", 87},     {"a", 65},    {"s", 83},    {"d", 68},   {"z", 90},    {"x", 88},
                                {"c", 67},     {"space", 32}, {"up", 38},   {"left", 37}, {"down", 40}, {"right", 39}};
  std::stable_sort(g_RollbackInput.definition.begin(), g_RollbackInput.definition.end(),
                   [](const auto& a, const auto& b) { return a.key < b.key; });
  g_RollbackInput.totalBits = 12;
  g_RollbackInput.bytesPerPlayer = (12 + 7) / 8;
}

// The pointer refers to g_RollbackInput.local and the next call rewrites those bytes, so copy what
// must last.
const uint8_t* RollbackInput_SampleLocal() {
  std::vector<uint8_t>& local = g_RollbackInput.local;
  // Zeroed each time because packing only ORs bits in; otherwise keys from the last sample would
  // stay down.
  local.assign(size_t(g_RollbackInput.bytesPerPlayer), 0);
  int32_t position = 0;
  for (const RollbackInputDef& e : g_RollbackInput.definition) {
    const int32_t width = RollbackInput_Width(e.key);
    RollbackInput_PackBits(local.data(), position, width, SampleKey(e.key));
    position += width;
  }
  return local.data();
}

CObjectBase* RollbackInput_BuildStruct(int32_t player, bool applyMock) {
  CObjectBase* s = CObjectBase::Alloc(uint32_t(g_DefaultStructSlotCount), VALUE_UNSET, OBJECT_KIND_STRUCT);
  const uint8_t* current = nullptr;
  const uint8_t* previous = nullptr;
  if (player < 0 || player >= Rollback_InputPlayerCount() ||
      !Rollback_GetPlayerInputs(player, &current, &previous)) {
    RaiseError("Input player_id %d is out of range.", player);
    return s;
  }
  // When several keys share one label, the first that is down wins: later zeros never
  // overwrite it.
  std::unordered_map<std::string, double> set;
  // With keys 32 and 38 both labelled jump and only 38 down, the 0 from key 32 is written first
  // and the 1 from key 38 replaces it.
  auto put = [&](const std::string& name, double v, bool flag) {
    auto it = set.find(name);
    if (it != set.end() && it->second != 0) return;
    set[name] = v;
    if (flag) AddFlag(s, name, v != 0);
    else AddNumber(s, name, v);
  };
  int32_t p = 0;
  const int32_t bits = g_RollbackInput.bytesPerPlayer * 8;
  for (const RollbackInputDef& e : g_RollbackInput.definition) {
    const int32_t width = RollbackInput_Width(e.key);
    // Stops before a field that would reach past the player's bytes.
    if (p + width > bits) break;
    if (width == 1) {
      const bool c = RollbackInput_UnpackBits(current, p, 1), q = RollbackInput_UnpackBits(previous, p, 1);
      put(e.label, c, false);
      // An edge needs both frames: 1 now and 0 before is pressed, 0 now and 1 before is released,
      // and a held key is neither.
      put(e.label + "_pressed", c && !q, false);
      put(e.label + "_released", q && !c, false);
    } else {
      const uint32_t v = RollbackInput_UnpackBits(current, p, width);
      double value;
      // Undoes the sampling scale: 375 / 500 * 2 - 1 = 0.5, and 250 gives the centre, 0.
      if (IsAxisKey(e.key)) value = float(double(v) / 500.0 * 2.0 - 1.0);
      else if (IsTriggerKey(e.key)) value = double(v) / 250.0;
      else if (width == 32) value = float(int32_t(v));
      else value = float(v);
      put(e.label, value, false);
    }
    p += width;
  }
  // Mocks come after the decoded bits and write straight to the struct, outside the rule in put.
  // They read the devices at the time of the call, not the packed bytes, so their values are not
  // rounded to the record's steps.
  if (applyMock) {
    auto mock = g_RollbackInput.mocks.find(player);
    if (mock != g_RollbackInput.mocks.end()) {
      for (const RollbackInputDef& e : mock->second) {
        const std::string& l = e.label;
        if (e.key >= 1 && e.key <= 5) {
          AddFlag(s, l, IO_MouseButtonDown(e.key, 0));
          AddFlag(s, l + "_pressed", IO_MouseButtonPressed(e.key, 0));
          AddFlag(s, l + "_released", IO_MouseButtonReleased(e.key, 0));
        } else if (IsButtonKey(e.key)) {
          CGamepad* pad = Pad0();
          if (!pad) continue;
          if (IsAxisKey(e.key)) {
            AddNumber(s, l, pad->AxisValue(Gamepad_MapAxis(0, e.key)));
          } else if (IsTriggerKey(e.key)) {
            AddNumber(s, l, pad->ButtonValue(Gamepad_MapButton(0, e.key)));
          } else {
            const int32_t b = Gamepad_MapButton(0, e.key);
            AddFlag(s, l, pad->ButtonDown(b));
            AddFlag(s, l + "_pressed", pad->ButtonPressed(b));
            AddFlag(s, l + "_released", pad->ButtonReleased(b));
          }
        } else if (e.key == kRollbackKeyRoomX || e.key == kRollbackKeyRoomY) {
          int32_t x = 0, y = 0;
          RoomMouse(&x, &y);
          AddNumber(s, l, e.key == kRollbackKeyRoomX ? x : y);
        } else if (e.key == kRollbackKeyWindowX || e.key == kRollbackKeyWindowY) {
          AddNumber(s, l, e.key == kRollbackKeyWindowX ? g_IOInputState.rawX[0] : g_IOInputState.rawY[0]);
        } else {
          AddFlag(s, l, IO_KeyDown(e.key));
          AddFlag(s, l + "_pressed", IO_KeyPressed(e.key));
          AddFlag(s, l + "_released", IO_KeyReleased(e.key));
        }
      }
    }
  }
  return s;
}
