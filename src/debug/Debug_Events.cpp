/*
 * Script built-ins that open, close and query the debug overlay and its log, and the functions
 * that register them by name. The setters change a mask of open windows and the shared overlay
 * settings; the queries read these back or ask the ImGui layer who holds the input.
 */
#include "debug/Debug_Events.h"

#include "builtins/BuiltinResult.h"
#include "debug/overlay/DebugOverlayWindows.h"
#include "debug/overlay/DebugRefs.h"
#include "debug/overlay/DebugViews.h"
#include "debug/overlay/ImGui_KV.h"
#include "vm/Code_Function.h"
#include "vm/VM_Args.h"



namespace {

// An undefined argument counts as left out, so a script can skip one and still pass a later one.
bool Given(int argc, RValue* args, int i) { return argc > i && (args[i].kind & KIND_MASK) != VALUE_UNDEFINED; }

void ShowDebugOverlay(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
  uint32_t open = DebugOverlay_OpenMask();
  if (argc > 0 && QZGB(args, 0)) {
    open |= kOverlayOpenBit | kOverlayFpsBit;
    g_DebugOverlayCollapsed |= kOverlayOpenBit | kOverlayFpsBit;
  } else {
    // Closing clears the overlay bit alone; the fps and log bits keep their state.
    open &= ~kOverlayOpenBit;
  }
  DebugOverlay_SetOpenMask(open);
  if (Given(argc, args, 1)) {
    if (QZGB(args, 1))
      g_DebugOverlayCollapsed |= kOverlayOpenBit | kOverlayFpsBit;
    else
      g_DebugOverlayCollapsed &= ~kOverlayFpsBit;
  }
  DebugOverlaySettings& s = g_DebugOverlaySettings;
  if (Given(argc, args, 2)) {
    const double v = QZGR(args, 2);
    // Clamped to 0.5..4: 10 gives 4 and 0.2 gives 0.5. A NaN fails the first comparison and also
    // ends at 0.5.
    s.scale = v > 0.5 ? (v >= 4 ? 4.0f : float(v)) : 0.5f;
  }
  if (Given(argc, args, 3)) {
    const double v = QZGR(args, 3);
    s.alpha = v > 0 ? (v >= 1 ? 1.0f : float(v)) : 0.0f;
  }
  // Unlike scale and alpha, which keep their last value, the gamepad settings return to their
  // defaults when left out.
  s.gamepadNavigation = Given(argc, args, 4) ? QZGB(args, 4) : true;
  s.gamepadIndex = Given(argc, args, 5) ? QZGI32(args, 5) : -1;
}
void IsDebugOverlayOpen(RValue& result, CInstance*, CInstance*, int, RValue*) {
  builtins::Bool(result, (DebugOverlay_OpenMask() & kOverlayOpenBit) != 0);
}
void ShowDebugLog(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
  const uint32_t bits = kOverlayOpenBit | kOverlayLogBit;
  const uint32_t open = DebugOverlay_OpenMask();
  // Both bits move together, so hiding the log closes the overlay as well.
  DebugOverlay_SetOpenMask(argc > 0 && QZGB(args, 0) ? open | bits : open & ~bits);
}
void IsMouseOverDebugOverlay(RValue& result, CInstance*, CInstance*, int, RValue*) {
  builtins::Bool(result, ImGui_ImplKV_WantCaptureMouse());
}
void IsKeyboardUsedDebugOverlay(RValue& result, CInstance*, CInstance*, int, RValue*) {
  builtins::Bool(result, ImGui_ImplKV_WantCaptureKeyboard());
}
void DbgGetGamepadInput(RValue& result, CInstance*, CInstance*, int, RValue*) {
  const DebugOverlaySettings& s = g_DebugOverlaySettings;
  // -1 means navigation is off, -3 that it is on with no particular pad chosen.
  builtins::Real(result, !s.gamepadNavigation ? -1 : s.gamepadIndex == -1 ? -3 : s.gamepadIndex);
}

}  // namespace

void RegisterFunctions_DebugOverlay() {
  Function_Add("show_debug_overlay", ShowDebugOverlay, -1);
  Function_Add("is_debug_overlay_open", IsDebugOverlayOpen, 0);
  Function_Add("show_debug_log", ShowDebugLog, 1);
}

void RegisterFunctions_DebugOverlayGraphics() {
  Function_Add("is_mouse_over_debug_overlay", IsMouseOverDebugOverlay, 0);
  Function_Add("is_keyboard_used_debug_overlay", IsKeyboardUsedDebugOverlay, 0);
  Function_Add("dbg_get_gamepad_input", DbgGetGamepadInput, 0);
  RegisterFunctions_DebugViews();
  RegisterFunctions_DebugRefs();
}
