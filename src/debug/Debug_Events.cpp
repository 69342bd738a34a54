#include "debug/Debug_Events.h"

#include "builtins/BuiltinResult.h"
#include "vm/Code_Function.h"



namespace {

void ShowDebugOverlay(RValue&, CInstance*, CInstance*, int, RValue*) {}
void IsDebugOverlayOpen(RValue& result, CInstance*, CInstance*, int, RValue*) { builtins::Bool(result, false); }
void ShowDebugLog(RValue&, CInstance*, CInstance*, int, RValue*) {}

}  // namespace

void RegisterFunctions_DebugOverlay() {
  Function_Add("show_debug_overlay", ShowDebugOverlay, -1);
  Function_Add("is_debug_overlay_open", IsDebugOverlayOpen, 0);
  Function_Add("show_debug_log", ShowDebugLog, 1);
}
