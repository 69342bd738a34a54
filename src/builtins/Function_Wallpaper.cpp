// Live wallpapers: this platform does not support them, so the built-ins and variables only say
// so, and the routines of the wallpaper link find no holders to update.
#include "builtins/Function_Misc.h"
#include "foundation/system/DebugConsole.h"
#include "vm/Code_Function.h"
#include "vm/Variable_BuiltIn.h"

namespace {

constexpr const char* kNotSupported = "LiveWallpaper is not supported on the current platform!\n";

void WallpaperNotSupported(RValue&, CInstance*, CInstance*, int, RValue*) { KV_LOG("%s", kNotSupported); }

bool WallpaperVariable(CObjectBase*, int32_t, RValue*) {
  KV_LOG("%s", kNotSupported);
  return false;
}

}  // namespace

void RegisterFunctions_Wallpaper() {
  Function_Add("wallpaper_set_config", WallpaperNotSupported, 1);
  Function_Add("wallpaper_set_subscriptions", WallpaperNotSupported, 1);
}

void RegisterVariables_Wallpaper() {
  Variable_BuiltIn_Add("wallpaper_config", WallpaperVariable, nullptr);
  Variable_BuiltIn_Add("wallpaper_subscription_data", WallpaperVariable, nullptr);
}

// No configuration or subscription holder, default configuration or stored text exists here.
void Wallpaper_ApplyConfig(const RValue*) {}
void Wallpaper_ApplySubscriptionData(const RValue*) {}
void Wallpaper_ResetConfig() {}
void Wallpaper_SendStoredTextA() {}
void Wallpaper_SendConfig() {}
void Wallpaper_SendStoredTextB() {}
