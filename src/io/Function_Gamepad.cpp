// The gamepad_* built-ins: pads through the script constants, thresholds, vibration, options and
// controller mappings.
#include <cstdlib>

#include "builtins/BuiltinResult.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/system/DebugConsole.h"
#include "foundation/system/Support.h"
#include "io/Gamepad.h"
#include "io/GamepadMapping.h"
#include "vm/Code_Function.h"
#include "vm/VM_Args.h"
#include "foundation/system/ErrorHook.h"

namespace {

using builtins::Real;

// Gives the built-ins one signature, with the instances and argument count unnamed because the
// bodies do not use them.
#define KV_ROUTINE(name) void name(RValue& result, CInstance*, CInstance*, int, RValue* args)

// May return null when the index has no pad, so callers test the pointer before using it.
CGamepad* Pad(RValue* args) { return Gamepad_Get(QZGI32(args, 0)); }

KV_ROUTINE(IsSupported) {
  (void)args;
  Real(result, 1);
}
KV_ROUTINE(DeviceCount) {
  (void)args;
  // Counts the entries in the pad list, whether or not they are connected; gamepad_is_connected
  // tells the two apart.
  Real(result, double(g_Gamepads.size()));
}
KV_ROUTINE(IsConnected) {
  CGamepad* p = Pad(args);
  // A pad object can exist while disconnected, so both the pointer and its flag are tested.
  Real(result, p && p->connected ? 1 : 0);
}
KV_ROUTINE(GetDescription) {
  CGamepad* p = Pad(args);
  RValue_SetString(&result, p ? p->description : "");
}
KV_ROUTINE(GetThreshold) {
  CGamepad* p = Pad(args);
  Real(result, p ? p->buttonThreshold : 0);
}
KV_ROUTINE(SetThreshold) {
  (void)result;
  CGamepad* p = Pad(args);
  const double v = QZGR(args, 1);
  // The range is checked before the pad is, so 1.5 raises an error even when the index has no pad.
  // Both 0 and 1 are accepted.
  if (v < 0 || v > 1) return Foundation_RaiseError("Button threshold is outside the accepted range");
  if (p) p->buttonThreshold = float(v);
}
KV_ROUTINE(GetDeadZone) {
  CGamepad* p = Pad(args);
  Real(result, p ? p->axisDeadZone : 0);
}
KV_ROUTINE(SetDeadZone) {
  (void)result;
  CGamepad* p = Pad(args);
  const double v = QZGR(args, 1);
  // Same order as the button threshold: a bad value raises an error, while a missing pad is passed
  // over silently.
  if (v < 0 || v > 1) return Foundation_RaiseError("Axis dead zone is outside the accepted range");
  if (p) p->axisDeadZone = float(v);
}
KV_ROUTINE(ButtonCount) {
  CGamepad* p = Pad(args);
  Real(result, p ? p->ButtonCount() : 0);
}

// The state test is a template argument, so one body serves the down, pressed and released
// built-ins.
template <bool (CGamepad::*Test)(int32_t) const>
KV_ROUTINE(ButtonCheck) {
  const int32_t pad = QZGI32(args, 0);
  CGamepad* p = Gamepad_Get(pad);
  // The mapping needs the pad number as well as the script's button constant, which is why the
  // index is kept beside the pointer. With no pad the button argument is not read and the answer
  // is 0.
  Real(result, p && (p->*Test)(Gamepad_MapButton(pad, QZGI32(args, 1))) ? 1 : 0);
}
KV_ROUTINE(ButtonValue) {
  const int32_t pad = QZGI32(args, 0);
  CGamepad* p = Gamepad_Get(pad);
  Real(result, p ? p->ButtonValue(Gamepad_MapButton(pad, QZGI32(args, 1))) : 0);
}
KV_ROUTINE(AxisCount) {
  CGamepad* p = Pad(args);
  Real(result, p ? p->AxisCount() : 0);
}
KV_ROUTINE(AxisValue) {
  const int32_t pad = QZGI32(args, 0);
  CGamepad* p = Gamepad_Get(pad);
  // Axes have their own mapping function; sending an axis constant through the button one would
  // look it up in the wrong set.
  Real(result, p ? p->AxisValue(Gamepad_MapAxis(pad, QZGI32(args, 1))) : 0);
}
KV_ROUTINE(HatCount) {
  CGamepad* p = Pad(args);
  Real(result, p ? p->HatCount() : 0);
}
KV_ROUTINE(HatValue) {
  CGamepad* p = Pad(args);
  // The hat index is passed on as given, without the constant mapping that buttons and axes go
  // through.
  Real(result, p ? p->HatValue(QZGI32(args, 1)) : 0);
}
KV_ROUTINE(RemoveMapping) {
  (void)result;
  if (CGamepad* p = Pad(args)) p->RemoveMapping();
}
KV_ROUTINE(TestMapping) {
  (void)result;
  CGamepad* p = Pad(args);
  // Read before the pad test, so the argument is fetched even when there is no pad to receive the
  // mapping.
  const char* text = QZGS(args, 1);
  if (p) p->SetMapping(text);
}
KV_ROUTINE(GetMapping) {
  CGamepad* p = Pad(args);
  if (!p) {
    // A missing pad is reported through the returned text, not as a script error, so callers have
    // to compare strings to notice it.
    RValue_SetString(&result, "device index out of range");
    return;
  }
  char* text = p->GetMappingString();
  RValue_SetString(&result, text ? text : "no mapping");
  // The mapping text belongs to this function and is released once the result has been set; the
  // null case passes through here too.
  KV_FREE(text);
}
KV_ROUTINE(GetGUID) {
  CGamepad* p = Pad(args);
  // Unlike the mapping text, the GUID string stays with the pad and must not be freed here.
  RValue_SetString(&result, !p ? "device index out of range" : p->GetGUID() ? p->GetGUID() : "none");
}
KV_ROUTINE(SetVibration) {
  (void)result;
  CGamepad* p = Pad(args);
  const float left = QZGF(args, 1), right = QZGF(args, 2);
  // The strengths are not range-checked here, unlike the threshold setters.
  if (p) p->SetVibration(left, right);
}
// Shared by gamepad_enumerate and both spellings of the colour setter: scripts may call them, but
// nothing changes and the result is left as it came.
KV_ROUTINE(NoEffect) {
  (void)result;
  (void)args;
}
KV_ROUTINE(AddFromString) {
  (void)result;
  const char* text = QZGS(args, 0);
  // A parsed mapping is handed to the database and not freed here. Text that does not parse is
  // only logged, so the script carries on.
  if (GamepadMapping* m = GamepadMapping_Parse(text)) GamepadMapping_AddToDatabase(m);
  else g_pConsole->Output("Unable to parse mapping string - %s\n", text);
}
KV_ROUTINE(AddFromFile) { Real(result, GamepadMapping_AddFile(QZGS(args, 0))); }
KV_ROUTINE(HardwareMappings) {
  (void)args;
  std::string all;
  // Each mapping's text is freed after it is appended. A newline follows every entry, the last
  // included, so mappings A and B give "A\nB\n", and an empty list gives an empty string.
  for (const GamepadMapping* m = g_GamepadMappings; m; m = m->next) {
    char* text = GamepadMapping_ToString(m);
    all.append(text).append("\n");
    KV_FREE(text);
  }
  RValue_SetString(&result, all.c_str());
}

const char* OptionName(RValue* args) {
  // A name of another kind is not converted to text: it gives null, which both option built-ins
  // treat as a failure.
  return RValue_Kind(&args[1]) == VALUE_STRING ? RValue_GetString(&args[1]) : nullptr;
}

KV_ROUTINE(SetOption) {
  const int32_t pad = QZGI32(args, 0);
  CGamepad* p = Gamepad_Get(pad);
  const char* name = OptionName(args);
  // Stops at the first failure, so SetOption sees only a real pad and a string name. The value
  // goes in unconverted for the option to interpret.
  const bool ok = p && name && p->SetOption(name, &args[2]);
  if (!ok) g_pConsole->Output("Failed to set option '%s' for gamepad %d.\n", name ? name : "", pad);
  builtins::Bool(result, ok);
}
KV_ROUTINE(GetOption) {
  const int32_t pad = QZGI32(args, 0);
  CGamepad* p = Gamepad_Get(pad);
  const char* name = OptionName(args);
  GamepadOption* o = p && name ? p->FindOption(name) : nullptr;
  if (!o) {
    g_pConsole->Output("Could not get option '%s' for gamepad %d.\n", name ? name : "", pad);
    // Returns without touching the result, so the script gets whatever value it held on entry.
    return;
  }
  RValue_AssignReleased(&result, &o->value);
}

#undef KV_ROUTINE

}  // namespace

void RegisterFunctions_Gamepad() {
  Function_Add("gamepad_is_supported", IsSupported, 0);
  Function_Add("gamepad_get_device_count", DeviceCount, 0);
  Function_Add("gamepad_is_connected", IsConnected, 1);
  Function_Add("gamepad_get_description", GetDescription, 1);
  Function_Add("gamepad_get_button_threshold", GetThreshold, 1);
  Function_Add("gamepad_set_button_threshold", SetThreshold, 2);
  Function_Add("gamepad_get_axis_deadzone", GetDeadZone, 1);
  Function_Add("gamepad_set_axis_deadzone", SetDeadZone, 2);
  Function_Add("gamepad_button_count", ButtonCount, 1);
  Function_Add("gamepad_button_check", ButtonCheck<&CGamepad::ButtonDown>, 2);
  Function_Add("gamepad_button_check_pressed", ButtonCheck<&CGamepad::ButtonPressed>, 2);
  Function_Add("gamepad_button_check_released", ButtonCheck<&CGamepad::ButtonReleased>, 2);
  Function_Add("gamepad_button_value", ButtonValue, 2);
  Function_Add("gamepad_axis_count", AxisCount, 1);
  Function_Add("gamepad_axis_value", AxisValue, 2);
  Function_Add("gamepad_hat_count", HatCount, 1);
  Function_Add("gamepad_hat_value", HatValue, 2);
  Function_Add("gamepad_remove_mapping", RemoveMapping, 1);
  Function_Add("gamepad_test_mapping", TestMapping, 2);
  Function_Add("gamepad_get_mapping", GetMapping, 1);
  Function_Add("gamepad_get_guid", GetGUID, 1);
  Function_Add("gamepad_set_vibration", SetVibration, 3);
  Function_Add("gamepad_enumerate", NoEffect, 0);
  Function_Add("gamepad_add_hardware_mapping_from_string", AddFromString, 1);
  Function_Add("gamepad_add_hardware_mapping_from_file", AddFromFile, 1);
  Function_Add("gamepad_get_hardware_mappings", HardwareMappings, 0);
  Function_Add("gamepad_set_color", NoEffect, 2);
  Function_Add("gamepad_set_colour", NoEffect, 2);
  Function_Add("gamepad_set_option", SetOption, 3);
  Function_Add("gamepad_get_option", GetOption, 2);

  // Mappings are loaded during registration, the file first and the environment variable second,
  // so the variable's mapping is added to a database that already has the file's entries.
  GamepadMapping_AddFile("gamecontrollerdb.txt");
  if (char* env = GetEnvString("SDL_GAMECONTROLLERCONFIG")) {
    if (GamepadMapping* m = GamepadMapping_Parse(env)) GamepadMapping_AddToDatabase(m);
    // Freed whether or not parsing worked, so a mapping in the database must not keep pointers
    // into this text.
    KV_FREE(env);
  }
}

void Function_Gamepad_Install() { g_RegisterFunctions[REG_GAMEPAD] = RegisterFunctions_Gamepad; }
