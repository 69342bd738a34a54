// The misc unit: events, external calls and debug messages, struct members by name and deep
// copies, debug_event, the collector switches, alarms, the game speed and GIF recording, plus
// the other platforms' stubs (Windows 8 and UWP) and the live-wallpaper built-ins.
#pragma once
#include <cstdint>

#include "foundation/values/RValue.h"

class CInstance;

// Registration routines, in the driver's groups.
void RegisterFunctions_Misc();
void RegisterFunctions_Win8Stubs();
void RegisterFunctions_Wallpaper();
void RegisterVariables_Wallpaper();
// Puts the misc, platform, stub and wallpaper registrations in the driver's slots and the OS and
// wallpaper variables in the global variable registration. Start-up calls it before the
// variables are registered.
void Function_Misc_Install();

// The families of the unit, in the unit's registration order.
void RegisterFunctions_MiscEvents();     // event_*, external_*
void RegisterFunctions_MiscWindow();     // window_handle, window_device, window_post_message
void RegisterFunctions_DebugMessage();   // show_debug_message, show_debug_message_ext
void RegisterFunctions_MiscDebug();      // debug_event
void RegisterFunctions_Gif();            // gif_*
void RegisterFunctions_MiscAlarm();      // alarm_set, alarm_get
void RegisterFunctions_Struct();         // variable_*, struct_*, static_*
void RegisterFunctions_GC();             // gc_*
void RegisterFunctions_Clipboard();      // clipboard_*
void RegisterFunctions_GameSpeed();      // game_set_speed, game_get_speed

// Writes one value's text: up to 1,024 bytes as one line, longer texts in pieces of 1,023 bytes
// without a line end and the rest with one.
void DebugMessage_Output(const RValue* value);

// Wallpaper link routines (the live-wallpaper link of the networking layer calls them). This
// platform has no holders, so they do nothing.
void Wallpaper_ApplyConfig(const RValue* value);
void Wallpaper_ApplySubscriptionData(const RValue* value);
void Wallpaper_ResetConfig();
void Wallpaper_SendStoredTextA();
void Wallpaper_SendConfig();
void Wallpaper_SendStoredTextB();
