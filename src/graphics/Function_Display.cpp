// Display, window and vector-drawing option built-ins. On this platform the game owns the whole
// view: most window settings are stored and answered back, or ignored.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "assets/Function_Resource.h"
#include "builtins/BuiltinResult.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/system/DebugConsole.h"
#include "foundation/system/Support.h"
#include "foundation/values/ArrayRef.h"
#include "graphics/Device.h"
#include "graphics/Function_Graphics.h"
#include "graphics/Window.h"
#include "runner/HostState.h"
#include "runner/Option_Main.h"
#include "runner/Run_Frame.h"
#include "runner/Run_Update.h"
#include "runner/RunnerSeam.h"
#include "vm/Code_Function.h"
#include "vm/VM_Args.h"
#include "vm/Variable_Services.h"

namespace {

using builtins::Bool;
using builtins::Real;

// Gives each handler the signature that Function_Add takes. The two instance parameters are
// unnamed, so a handler here works from its arguments and global state alone.
#define KV_BUILTIN(name) void name(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
// Opens the handlers so that those which skip some parameters compile without unused-parameter
// warnings.
#define KV_UNUSED_ARGS (void)result, (void)argc, (void)args

// A setting this platform does not have: the argument is read and nothing happens.
KV_BUILTIN(Ignore) { KV_UNUSED_ARGS; }
// Unlike Ignore, which leaves result as the caller set it, this writes a real 0 for scripts that
// read the return value.
KV_BUILTIN(IgnoreZero) {
  KV_UNUSED_ARGS;
  Real(result, 0);
}
KV_BUILTIN(ReturnZero) {
  KV_UNUSED_ARGS;
  Real(result, 0);
}
KV_BUILTIN(ReturnOne) {
  KV_UNUSED_ARGS;
  Real(result, 1);
}

KV_BUILTIN(WindowWidth) {
  KV_UNUSED_ARGS;
  Real(result, g_Window.width);
}
KV_BUILTIN(WindowHeight) {
  KV_UNUSED_ARGS;
  Real(result, g_Window.height);
}
KV_BUILTIN(DisplayGetFrequency) {
  KV_UNUSED_ARGS;
  // While no positive refresh rate is known the answer is 60, so a script that divides by the
  // frequency does not divide by zero.
  Real(result, g_DisplayRefreshRate > 0 ? double(g_DisplayRefreshRate) : 60.0);
}
KV_BUILTIN(DisplayGetOrientation) {
  KV_UNUSED_ARGS;
  Real(result, GetDisplayOrientation());
}
KV_BUILTIN(DisplayReset) {
  KV_UNUSED_ARGS;
  GR_D3D_SetAntiAliasing(QZGI32(args, 0));
  // The second argument is optional: without it the swap interval is left as it was. Any true
  // value becomes an interval of 1, false becomes 0.
  if (argc > 1) GR_D3D_SetSwapInterval(uint8_t(QZGB(args, 1) ? 1 : 0));
  // Raised after both settings are stored, so whoever acts on the flag finds the new values.
  g_FrameTiming.renderReset = 1;
}
KV_BUILTIN(DrawEnableDrawEvent) {
  KV_UNUSED_ARGS;
  g_DrawEventsEnabled = QZGB(args, 0) ? 1 : 0;
}
KV_BUILTIN(DisplaySetUIVisibility) {
  KV_UNUSED_ARGS;
  KV_LOG("Calling DisplaySetUIVisibility\n");
  (void)QZGI32(args, 0);  // no status bar to hide or show here
  Real(result, 0);
}
KV_BUILTIN(DisplaySetTimingMethod) {
  KV_UNUSED_ARGS;
  const int32_t method = QZGI32(args, 0);
  // A method outside 0 to 2 is dropped before anything is written, which keeps g_TimingMethod and
  // waitEnabled in step with each other.
  if (method < 0 || method > 2) return;
  g_TimingMethod = method;
  // Methods 0 and 1 turn the wait on, method 2 turns it off. The flag is written atomically, and
  // the release order lets a thread that reads it with acquire also see the g_TimingMethod stored
  // just before.
  std::atomic_ref<uint8_t>(g_FrameTiming.waitEnabled).store(method == 2 ? 0 : 1, std::memory_order_release);
}
KV_BUILTIN(DisplayGetTimingMethod) {
  KV_UNUSED_ARGS;
  Real(result, g_TimingMethod);
}
KV_BUILTIN(DisplaySetSleepMargin) {
  KV_UNUSED_ARGS;
  g_Options.sleepMargin = QZGI32(args, 0);
}
KV_BUILTIN(DisplayGetSleepMargin) {
  KV_UNUSED_ARGS;
  Real(result, g_Options.sleepMargin);
}

// ---- window ----

KV_BUILTIN(WindowSetVisible) {
  KV_UNUSED_ARGS;
  (void)QZGB(args, 0);
}
KV_BUILTIN(WindowGetVisible) {
  KV_UNUSED_ARGS;
  // Answers the stored state, which window_set_visible does not touch: hiding the window from a
  // script does not change this value.
  Real(result, g_GraphicsWindow.visible);
}
KV_BUILTIN(WindowSetCaption) {
  KV_UNUSED_ARGS;
  const char* text = QZGS(args, 0);
  KV_FREE(g_GraphicsWindow.caption);
  // The length includes the terminating zero, so "Game" takes 5 bytes. The block is not cleared on
  // allocation, but memcpy fills all of it. The window state owns this copy, and the next call
  // frees it.
  const size_t n = strlen(text) + 1;
  g_GraphicsWindow.caption = static_cast<char*>(KV_ALLOC_NOCLEAR(n));
  memcpy(g_GraphicsWindow.caption, text, n);
}
KV_BUILTIN(WindowGetCaption) {
  KV_UNUSED_ARGS;
  // The fallback keeps a null caption, as before the first window_set_caption, from reaching
  // RValue_SetString.
  RValue_SetString(&result, g_GraphicsWindow.caption ? g_GraphicsWindow.caption : "");
}
KV_BUILTIN(WindowSetCursor) {
  KV_UNUSED_ARGS;
  GR_Window_SetCursor(QZGI32(args, 0));
}
KV_BUILTIN(WindowSetColour) {
  KV_UNUSED_ARGS;
  GR_Window_SetColour(uint32_t(QZGI32(args, 0)));
}
KV_BUILTIN(WindowGetColour) {
  KV_UNUSED_ARGS;
  Real(result, GR_Window_GetColour());
}
// One body serves the four size limits: the member pointer is a template argument, so each
// instantiation is a separate plain function that Function_Add can take. The value is stored as
// given, with no range check.
template <int32_t GraphicsWindowState::*Field>
KV_BUILTIN(WindowStoreSize) {
  KV_UNUSED_ARGS;
  g_GraphicsWindow.*Field = QZGI32(args, 0);
}
KV_BUILTIN(WindowSetRectangle) {
  KV_UNUSED_ARGS;
  // The rectangle arguments are not read; the call just marks the window as changed.
  g_GraphicsWindow.windowChanged = 1;
}
KV_BUILTIN(WindowGetVisibleRects) {
  KV_UNUSED_ARGS;
  // A new array is made on each call and handed over in result, so a script that edits it does not
  // affect later answers. The four arguments are not read.
  result = {{.pArray = ArrayRef_New()}, 0, VALUE_ARRAY};
}
KV_BUILTIN(WindowUndefined) { KV_UNUSED_ARGS; }
KV_BUILTIN(WindowMouseGetX) {
  KV_UNUSED_ARGS;
  // Entry 0 of the raw input positions, with no conversion to a view or room; the
  // window_view_mouse calls do that step.
  Real(result, g_IOInputState.rawX[0]);
}
KV_BUILTIN(WindowMouseGetY) {
  KV_UNUSED_ARGS;
  Real(result, g_IOInputState.rawY[0]);
}
KV_BUILTIN(WindowMouseGetLocked) {
  KV_UNUSED_ARGS;
  Bool(result, false);
}
// Shared by the x and y getters. The conversion produces both axes at once from the view number in
// argument 0 and the raw pointer position, and y picks which one is returned. Both outputs start
// at 0, so that is the answer if the conversion writes nothing.
void ViewMouse(RValue& result, RValue* args, bool y) {
  int32_t x = 0, outY = 0;
  GR_Window_ViewToRoom(QZGI32(args, 0), g_IOInputState.rawX[0], g_IOInputState.rawY[0], &x, &outY, true);
  Real(result, y ? outY : x);
}
KV_BUILTIN(WindowViewMouseGetX) {
  KV_UNUSED_ARGS;
  ViewMouse(result, args, false);
}
KV_BUILTIN(WindowViewMouseGetY) {
  KV_UNUSED_ARGS;
  ViewMouse(result, args, true);
}
KV_BUILTIN(WindowViewsMouseGetX) {
  KV_UNUSED_ARGS;
  // Asks for pointer 0 without a view argument, unlike window_view_mouse_get_x, which converts for
  // the view the script names.
  Real(result, GR_Window_GetMouseX(0));
}
KV_BUILTIN(WindowViewsMouseGetY) {
  KV_UNUSED_ARGS;
  Real(result, GR_Window_GetMouseY(0));
}

#undef KV_UNUSED_ARGS
#undef KV_BUILTIN

}  // namespace

void RegisterGraphics_Display() {
  // The display and window size queries share these two handlers, so both pairs give the same
  // numbers.
  Function_Add("display_get_width", WindowWidth, 0);
  Function_Add("display_get_height", WindowHeight, 0);
  Function_Add("display_get_frequency", DisplayGetFrequency, 0);
  Function_Add("display_get_orientation", DisplayGetOrientation, 0);
  Function_Add("display_reset", DisplayReset, 1);
  // Display mouse coordinates are fixed at 0 here; scripts get the real pointer position from the
  // window_mouse and window_view_mouse calls.
  Function_Add("display_mouse_get_x", ReturnZero, 0);
  Function_Add("display_mouse_get_y", ReturnZero, 0);
  Function_Add("display_mouse_set", Ignore, 2);
  Function_Add("draw_enable_drawevent", DrawEnableDrawEvent, 1);
  Function_Add("display_set_windows_alternate_sync", IgnoreZero, 1);
  Function_Add("display_set_ui_visibility", DisplaySetUIVisibility, 1);
  Function_Add("display_set_timing_method", DisplaySetTimingMethod, 1);
  Function_Add("display_get_timing_method", DisplayGetTimingMethod, 0);
  Function_Add("display_set_sleep_margin", DisplaySetSleepMargin, 1);
  Function_Add("display_get_sleep_margin", DisplayGetSleepMargin, 0);
  Function_Add("window_set_visible", WindowSetVisible, 1);
  Function_Add("window_get_visible", WindowGetVisible, 0);
  // Setters mapped to Ignore have getters with a fixed answer, so a value set is not read back:
  // after window_set_fullscreen(false), window_get_fullscreen still gives 1.
  Function_Add("window_set_fullscreen", Ignore, 1);
  Function_Add("window_get_fullscreen", ReturnOne, 0);
  Function_Add("window_set_showicons", Ignore, 1);
  Function_Add("window_get_showicons", ReturnZero, 0);
  Function_Add("window_set_stayontop", Ignore, 1);
  Function_Add("window_get_stayontop", ReturnZero, 0);
  Function_Add("window_set_sizeable", Ignore, 1);
  Function_Add("window_get_sizeable", ReturnZero, 0);
  Function_Add("window_set_showborder", Ignore, 1);
  Function_Add("window_get_showborder", ReturnOne, 0);
  Function_Add("window_set_caption", WindowSetCaption, 1);
  Function_Add("window_get_caption", WindowGetCaption, 0);
  Function_Add("window_set_cursor", WindowSetCursor, 1);
  Function_Add("window_get_cursor", ReturnZero, 0);
  // Both spellings register the same handler; a change to one row belongs in its twin too.
  Function_Add("window_set_color", WindowSetColour, 1);
  Function_Add("window_set_colour", WindowSetColour, 1);
  Function_Add("window_get_color", WindowGetColour, 0);
  Function_Add("window_get_colour", WindowGetColour, 0);
  Function_Add("window_enable_borderless_fullscreen", Ignore, 1);
  Function_Add("window_get_borderless_fullscreen", ReturnZero, 0);
  Function_Add("window_set_min_width", WindowStoreSize<&GraphicsWindowState::minWidth>, 1);
  Function_Add("window_set_max_width", WindowStoreSize<&GraphicsWindowState::maxWidth>, 1);
  Function_Add("window_set_min_height", WindowStoreSize<&GraphicsWindowState::minHeight>, 1);
  Function_Add("window_set_max_height", WindowStoreSize<&GraphicsWindowState::maxHeight>, 1);
  Function_Add("window_set_position", Ignore, 2);
  Function_Add("window_set_size", Ignore, 2);
  Function_Add("window_set_rectangle", WindowSetRectangle, 4);
  Function_Add("window_center", Ignore, 0);
  Function_Add("window_default", Ignore, 0);
  Function_Add("window_get_x", ReturnZero, 0);
  Function_Add("window_get_y", ReturnZero, 0);
  Function_Add("window_get_width", WindowWidth, 0);
  Function_Add("window_get_height", WindowHeight, 0);
  Function_Add("window_get_visible_rects", WindowGetVisibleRects, 4);
  // These leave result untouched, unlike the rows using ReturnZero, which write a real 0.
  Function_Add("window_minimise", WindowUndefined, 0);
  Function_Add("window_minimize", WindowUndefined, 0);
  Function_Add("window_restore", WindowUndefined, 0);
  Function_Add("window_mouse_get_x", WindowMouseGetX, 0);
  Function_Add("window_mouse_get_y", WindowMouseGetY, 0);
  Function_Add("window_mouse_set", Ignore, 2);
  Function_Add("window_mouse_set_locked", Ignore, 1);
  Function_Add("window_mouse_get_locked", WindowMouseGetLocked, 0);
  Function_Add("window_mouse_get_delta_x", ReturnZero, 0);
  Function_Add("window_mouse_get_delta_y", ReturnZero, 0);
  Function_Add("window_view_mouse_get_x", WindowViewMouseGetX, 1);
  Function_Add("window_view_mouse_get_y", WindowViewMouseGetY, 1);
  Function_Add("window_view_mouse_set", Ignore, 3);
  Function_Add("window_views_mouse_get_x", WindowViewsMouseGetX, 0);
  Function_Add("window_views_mouse_get_y", WindowViewsMouseGetY, 0);
  Function_Add("window_views_mouse_set", Ignore, 2);
  // The vector-sprite rows end the run.
  RegisterFunctions_Vector();
}
