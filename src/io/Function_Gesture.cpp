// The gesture_* built-ins: each threshold of the recogniser has a setter and a getter.
#include "builtins/BuiltinResult.h"
#include "io/Gesture.h"
#include "vm/Code_Function.h"
#include "vm/VM_Args.h"
#include "foundation/values/RealToInt.h"

namespace {

// All the built-ins here work on the one g_GestureSettings object, so a change applies from the
// next time the recogniser reads it.
#define KV_ROUTINE(name) void name(RValue& result, CInstance*, CInstance*, int, RValue* args)

// Times are set in seconds and kept in microseconds.
template <int64_t GestureSettings::*Field>
KV_ROUTINE(SetTime) {
  (void)result;
  // Scaled before the conversion to an integer, so fractions of a second survive: 0.25 is kept as
  // 250000.
  g_GestureSettings.*Field = Real_ToInt64(QZGR(args, 0) * 1000000.0);
}
template <int64_t GestureSettings::*Field>
KV_ROUTINE(GetTime) {
  (void)args;
  // Divides as a double, so 250000 reads back as 0.25; integer division would give 0.
  builtins::Real(result, double(g_GestureSettings.*Field) / 1000000.0);
}
// The field is a template argument because a registered built-in gets no context of its own: each
// field needs its own function.
template <float GestureSettings::*Field>
KV_ROUTINE(SetFloat) {
  (void)result;
  g_GestureSettings.*Field = QZGF(args, 0);
}
template <float GestureSettings::*Field>
KV_ROUTINE(GetFloat) {
  (void)args;
  // Widened from float, so a script that sets 0.1 reads back about 0.1000000015 and should not
  // compare for equality.
  builtins::Real(result, double(g_GestureSettings.*Field));
}
KV_ROUTINE(SetTapCount) {
  (void)result;
  // Read as a boolean, so this is a switch and not a number of taps; the getter answers 1 or 0.
  g_GestureSettings.tapCount = QZGB(args, 0);
}
KV_ROUTINE(GetTapCount) {
  (void)args;
  builtins::Real(result, g_GestureSettings.tapCount ? 1 : 0);
}

#undef KV_ROUTINE

}  // namespace

void RegisterFunctions_Gesture() {
  using S = GestureSettings;
  // A setter and its getter must name the same field. Times are 64-bit integers and the rest
  // floats, so pairing a field with the wrong template does not compile.
  Function_Add("gesture_drag_time", SetTime<&S::dragTime>, 1);
  Function_Add("gesture_drag_distance", SetFloat<&S::dragDistance>, 1);
  Function_Add("gesture_flick_speed", SetFloat<&S::flickSpeed>, 1);
  Function_Add("gesture_double_tap_time", SetTime<&S::doubleTapTime>, 1);
  Function_Add("gesture_double_tap_distance", SetFloat<&S::doubleTapDistance>, 1);
  Function_Add("gesture_pinch_distance", SetFloat<&S::pinchDistance>, 1);
  Function_Add("gesture_pinch_angle_towards", SetFloat<&S::pinchAngleTowards>, 1);
  Function_Add("gesture_pinch_angle_away", SetFloat<&S::pinchAngleAway>, 1);
  Function_Add("gesture_rotate_time", SetTime<&S::rotateTime>, 1);
  Function_Add("gesture_rotate_angle", SetFloat<&S::rotateAngle>, 1);
  Function_Add("gesture_tap_count", SetTapCount, 1);
  Function_Add("gesture_get_drag_time", GetTime<&S::dragTime>, 0);
  Function_Add("gesture_get_drag_distance", GetFloat<&S::dragDistance>, 0);
  Function_Add("gesture_get_flick_speed", GetFloat<&S::flickSpeed>, 0);
  Function_Add("gesture_get_double_tap_time", GetTime<&S::doubleTapTime>, 0);
  Function_Add("gesture_get_double_tap_distance", GetFloat<&S::doubleTapDistance>, 0);
  Function_Add("gesture_get_pinch_distance", GetFloat<&S::pinchDistance>, 0);
  Function_Add("gesture_get_pinch_angle_towards", GetFloat<&S::pinchAngleTowards>, 0);
  Function_Add("gesture_get_pinch_angle_away", GetFloat<&S::pinchAngleAway>, 0);
  Function_Add("gesture_get_rotate_time", GetTime<&S::rotateTime>, 0);
  Function_Add("gesture_get_rotate_angle", GetFloat<&S::rotateAngle>, 0);
  Function_Add("gesture_get_tap_count", GetTapCount, 0);
}
