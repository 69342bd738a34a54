// Windows 8 and Windows UWP built-ins: registered so that games call them, answered with 0 and a
// console line that says so.
#include <iterator>

#include "builtins/BuiltinResult.h"
#include "builtins/Function_Misc.h"
#include "foundation/system/DebugConsole.h"
#include "vm/Code_Function.h"

namespace {

// The zero is stored before the log, so a script that uses the return value gets a real number.
// The argument count and the argument array are unnamed and unread, which lets one handler stand
// behind names that take very different arguments.
void Win8Stub(RValue& result, CInstance*, CInstance*, int, RValue*) {
  builtins::Real(result, 0);
  KV_LOG("Windows8 functionality not supported\n");
}

// Differs from the Windows 8 handler in the logged text alone, so the console shows which family
// of built-ins a game called.
void UwpStub(RValue& result, CInstance*, CInstance*, int, RValue*) {
  builtins::Real(result, 0);
  KV_LOG("Windows UWP functionality not supported\n");
}

// The strings are the names scripts call, so a changed spelling unregisters the old name. A new
// entry needs no other code than the total asserted below.
constexpr const char* kWin8Names[] = {
    "win8_livetile_tile_notification", "win8_livetile_tile_clear", "win8_livetile_badge_notification",
    "win8_livetile_badge_clear", "win8_livetile_queue_enable", "win8_appbar_enable", "win8_appbar_add_element",
    "win8_appbar_remove_element", "win8_share_image", "win8_share_screenshot", "win8_share_file", "win8_share_url",
    "win8_share_text", "win8_settingscharm_add_entry", "win8_settingscharm_add_html_entry",
    "win8_settingscharm_add_xaml_entry", "win8_settingscharm_set_xaml_property",
    "win8_settingscharm_get_xaml_property", "win8_settingscharm_remove_entry", "win8_search_enable",
    "win8_search_disable", "win8_search_add_suggestions", "win8_device_touchscreen_available",
    "win8_secondarytile_pin", "win8_secondarytile_delete", "win8_secondarytile_badge_notification",
    "win8_livetile_notification_begin", "win8_livetile_notification_secondary_begin",
    "win8_livetile_notification_expiry", "win8_livetile_notification_tag", "win8_livetile_notification_text_add",
    "win8_livetile_notification_image_add", "win8_livetile_notification_end",
};

// Kept apart from the list above because the array a name sits in decides which message it logs.
constexpr const char* kUwpNames[] = {
    "uwp_livetile_tile_clear", "uwp_livetile_badge_notification", "uwp_livetile_badge_clear",
    "uwp_livetile_queue_enable", "uwp_secondarytile_pin", "uwp_secondarytile_delete",
    "uwp_secondarytile_badge_notification", "uwp_secondarytile_tile_clear", "uwp_secondarytile_badge_clear",
    "uwp_livetile_notification_begin", "uwp_livetile_notification_secondary_begin",
    "uwp_livetile_notification_expiry", "uwp_livetile_notification_tag", "uwp_livetile_notification_text_add",
    "uwp_livetile_notification_image_add", "uwp_livetile_notification_end",
    "uwp_livetile_notification_template_add", "uwp_appbar_enable", "uwp_appbar_add_element",
    "uwp_appbar_remove_element", "uwp_device_touchscreen_available",
};
// Counts 33 Windows 8 names and 21 UWP names, 33 + 21 = 54, so a name dropped or added by accident
// stops the build.
static_assert(std::size(kWin8Names) + std::size(kUwpNames) == 54);

}  // namespace

// Must run before a script looks these names up. Both loops pass -1 where a count would stand, and
// neither handler reads its arguments.
void RegisterFunctions_Win8Stubs() {
  for (const char* name : kWin8Names) Function_Add(name, Win8Stub, -1);
  for (const char* name : kUwpNames) Function_Add(name, UwpStub, -1);
}
