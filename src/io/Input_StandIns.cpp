/*
 * Gives the input built-ins fixed answers: recording calls do nothing, loading a playback reports
 * false, the virtual key functions return -1 and the button checks return false. Only
 * device_mouse_x and device_mouse_y read live data, the raw positions in g_IOInputState. The two
 * register functions bind these handlers to their script names.
 */
#include "io/Input_StandIns.h"

#include "builtins/BuiltinResult.h"
#include "runner/RunnerSeam.h"
#include "vm/Code_Function.h"
#include "vm/VM_Args.h"

void InputRecord_Start(int32_t) {}
void InputRecord_Save(const char*) {}
bool InputPlayback_Load(const char*) { return false; }
void InputPlayback_Start() {}

namespace {

void NoVirtualKey(RValue& result, CInstance*, CInstance*, int, RValue*) { builtins::Real(result, -1); }
void NoButton(RValue& result, CInstance*, CInstance*, int, RValue*) { builtins::Bool(result, false); }

// A call without arguments means device 0.
int32_t Device(int argc, RValue* args) { return argc > 0 ? QZGI32(args, 0) : 0; }
// The range test comes before the table is indexed, so a device such as -1 gives 0.
void MouseX(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  const int32_t d = Device(argc, args);
  builtins::Real(result, d >= 0 && d < kInputDevices ? g_IOInputState.rawX[d] : 0);
}
void MouseY(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  const int32_t d = Device(argc, args);
  builtins::Real(result, d >= 0 && d < kInputDevices ? g_IOInputState.rawY[d] : 0);
}

}  // namespace

void RegisterFunctions_VirtualKeys() {
  Function_Add("virtual_key_add", NoVirtualKey, 5);
  Function_Add("virtual_key_delete", NoVirtualKey, 1);
  Function_Add("virtual_key_show", NoVirtualKey, 1);
  Function_Add("virtual_key_hide", NoVirtualKey, 1);
}

void RegisterFunctions_DeviceMouseButtons() {
  Function_Add("device_mouse_check_button", NoButton, 2);
  Function_Add("device_mouse_check_button_pressed", NoButton, 2);
  Function_Add("device_mouse_check_button_released", NoButton, 2);
  Function_Add("device_mouse_x", MouseX, 1);
  Function_Add("device_mouse_y", MouseY, 1);
}
