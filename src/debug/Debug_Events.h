// The debugger link's event list (kept by the link until the next frame-status poll) and the
// debug overlay's built-ins.
#pragma once
#include <cstdint>

// Adds a formatted entry of a category (1: message) to the list the debugger reads.
void Debug_LogEvent(int32_t category, const char* format, ...) __attribute__((format(printf, 2, 3)));

// show_debug_overlay, is_debug_overlay_open, show_debug_log.
void RegisterFunctions_DebugOverlay();
// is_mouse_over_debug_overlay, is_keyboard_used_debug_overlay, dbg_get_gamepad_input: entered with
// the graphics built-ins, after the skeleton names.
void RegisterFunctions_DebugOverlayGraphics();
