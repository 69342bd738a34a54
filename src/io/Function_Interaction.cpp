/*
 * Provides the script built-ins for dialogs, high scores, the keyboard and the mouse. Asynchronous
 * dialogs return the value of the dialog call, while the older blocking names only show a notice.
 * Key and button queries hand a state reader, such as down, pressed or released, to one shared
 * function that also handles the "any" and "none" codes. High scores are loaded on first use
 * behind a single flag. Registration sets the dialog caption before adding the built-ins, and
 * brings in the gesture group at the end.
 */
#include "io/Function_Interaction.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "debug/Debug_Events.h"
#include "foundation/system/DebugConsole.h"
#include "foundation/system/ErrorHook.h"
#include "graphics/Text.h"
#include "io/AsyncDialog.h"
#include "io/Gesture.h"
#include "io/IO_Main.h"
#include "runner/MessageBox.h"
#include "runner/Run_Main.h"
#include "runner/Run_Score.h"
#include "runner/Runner_Form.h"
#include "runner/VirtualKeyboard.h"
#include "vm/Code_Function.h"
#include "vm/VM_Args.h"
#include "vm/Variable_Services.h"

// True once the table in memory is the one to use, whether it was loaded or cleared; until then
// the next high score built-in that needs it loads it.
bool g_HighScoresLoaded = false;

namespace {

#define KV_ROUTINE(name) void name([[maybe_unused]] RValue& result, CInstance*, CInstance*, [[maybe_unused]] int argc, [[maybe_unused]] RValue* args)

void Real(RValue& result, double d) { result = {{.val = d}, 0, VALUE_REAL}; }
// The truth value is stored as a double, 1.0 or 0.0, under the boolean kind, so readers must take
// it from the real member.
void Bool(RValue& result, bool b) { result = {{.val = b ? 1.0 : 0.0}, 0, VALUE_BOOL}; }
void Text(RValue& result, const char* text) { RValue_SetString(&result, text ? text : ""); }

// ---- Dialogs ----

// The blocking forms: a notice naming the asynchronous form to use instead.
void Deprecated(const char* name, const char* replacement) {
  char text[512];
  snprintf(text, sizeof text, "'%s' has been deprecated on this platform.\nPlease use '%s' instead.", name, replacement);
  MessageBox_Show(text);
  // Input is cleared after the box closes, so the key or click that dismissed it is not left for
  // the game to see.
  IO_Clear();
}

KV_ROUTINE(F_ShowMessage) { Deprecated("show_message", "show_message_async"); }
KV_ROUTINE(F_ShowQuestion) { Deprecated("show_question", "show_question_async"); }
KV_ROUTINE(F_GetString) { Deprecated("get_string", "get_string_async"); }
KV_ROUTINE(F_GetInteger) { Deprecated("get_integer", "get_integer_async"); }

KV_ROUTINE(F_ShowMessageAsync) {
  // The text is read before the dialog is made: reading may allocate, showing may answer at once.
  const std::string text = QZGS(args, 0);
  Real(result, AsyncDialog_Message(MessageCaption_Get(), text.c_str()));
  IO_Clear();
}

KV_ROUTINE(F_ShowQuestionAsync) {
  const std::string text = QZGS(args, 0);
  Real(result, AsyncDialog_Question(MessageCaption_Get(), text.c_str()));
  IO_Clear();
}

KV_ROUTINE(F_GetStringAsync) {
  // Both texts are copied before the dialog call, so the second read cannot disturb the first.
  // This also serves get_integer_async, where the default is likewise passed as text. Unlike the
  // message and question forms, input is not cleared.
  const std::string message = QZGS(args, 0), defaultText = QZGS(args, 1);
  Real(result, AsyncDialog_InputQuery(MessageCaption_Get(), message.c_str(), defaultText.c_str()));
}

KV_ROUTINE(F_GetLoginAsync) {
  const std::string user = QZGS(args, 0), password = QZGS(args, 1);
  Real(result, AsyncDialog_Login(user.c_str(), password.c_str()));
}

// Adds the debugger's "Show error" line once the error has been raised, also when raising
// unwinds out of the built-in.
struct ShowErrorEvent {
  ~ShowErrorEvent() {
    // Nothing is logged when the game header has debugging disabled.
    if (g_GameHeader.debugDisabled == 0) Debug_LogEvent(1, "Show error");
  }
};

KV_ROUTINE(F_ShowError) {
  const std::string text = QZGS(args, 0);
  // The argument is read, but its value makes no difference to what follows.
  QZGB(args, 1);
  // Must be constructed before the raise: its destructor does the logging, on a normal return or
  // while the stack unwinds.
  ShowErrorEvent event;
  // The script's text goes in as an argument and not as the format, so a percent sign in it is
  // printed as it stands.
  Foundation_RaiseError("%s", text.c_str());
}

KV_ROUTINE(F_ShowInfo) {
  KV_LOG("show_info(str) not supported\n");
  IO_Clear();
}
KV_ROUTINE(F_LoadInfo) {
  KV_LOG("load_info(str) not supported\n");
  Real(result, 0);
}
KV_ROUTINE(F_NoFileDialog) {
  // The four file-name dialogs share this: no dialog opens, and the script gets an empty string.
  Text(result, "");
  IO_Clear();
}

// ---- High scores ----

void EnsureHighScores() {
  // Repeat calls return here, so scores added since the first load are not overwritten by another
  // one.
  if (g_HighScoresLoaded) return;
  HighScore_Load();
  g_HighScoresLoaded = true;
}

KV_ROUTINE(F_HighscoreClear) {
  // The table is marked as loaded without loading it. Otherwise the next high score built-in would
  // load the saved scores over the cleared table.
  g_HighScoresLoaded = true;
  HighScore_Clear();
}
KV_ROUTINE(F_HighscoreAdd) {
  EnsureHighScores();
  const std::string name = QZGS(args, 0);
  HighScore_Add(name.c_str(), QZGI32(args, 1));
}
KV_ROUTINE(F_HighscoreValue) {
  EnsureHighScores();
  Real(result, HighScore_GetValue(QZGI32(args, 0)));
}
KV_ROUTINE(F_HighscoreName) {
  EnsureHighScores();
  Text(result, HighScore_GetName(QZGI32(args, 0)));
}

// The rows draw with the current font, colour and alignment, at the default separation and width.
void DrawText(float x, float y, const char* text) { GR_Text_Draw(text, -1, -1, x, y); }
float TextWidth(const char* text) { return float(GR_Text_Width(text, -1, -1, 0)); }

KV_ROUTINE(F_DrawHighscore) {
  EnsureHighScores();
  // The drawing and measuring functions are passed in, so the table layout does not depend on the
  // text renderer.
  HighScore_Draw(QZGI32(args, 0), QZGI32(args, 1), QZGI32(args, 2), QZGI32(args, 3), DrawText, TextWidth);
}

// ---- Keyboard ----

// Key 0: no key held; 1: any key; 2..255 that key; anything else 0.
bool KeyQuery(bool (*flag)(int32_t), int32_t key) {
  if (key == 0 || key == 1) {
    bool any = false;
    // Scans until the first key whose flag is set. With only key 65 down, the scan stops there:
    // key 1 answers true and key 0 false.
    for (int32_t k = 0; k < kIOKeys && !any; ++k) any = flag(k);
    return key == 1 ? any : !any;
  }
  // The range is tested first, so a code such as 300 or -5 answers false without reaching the flag
  // reader.
  return key >= 2 && key <= 255 && flag(key);
}

KV_ROUTINE(F_KeyboardCheck) { Bool(result, KeyQuery(IO_KeyDown, QZGI32(args, 0))); }
KV_ROUTINE(F_KeyboardCheckPressed) { Bool(result, KeyQuery(IO_KeyPressed, QZGI32(args, 0))); }
KV_ROUTINE(F_KeyboardCheckReleased) { Bool(result, KeyQuery(IO_KeyReleased, QZGI32(args, 0))); }

KV_ROUTINE(F_KeyboardClear) {
  // Waiting messages are handled before the clear; handled later, they could set the key again
  // straight after it.
  ProcessMessages();
  IO_ClearKey(QZGI32(args, 0));
}
KV_ROUTINE(F_KeyboardKeyPress) {
  const int32_t key = QZGI32(args, 0);
  // The press is queued as an event, not written to the key state, so it takes effect when the
  // queue is handled. The first argument is 0 for a press and 1 for a release.
  IO_QueueKeyEventEx(0, key, uint32_t(key), 0);
}
KV_ROUTINE(F_KeyboardKeyRelease) {
  const int32_t key = QZGI32(args, 0);
  IO_QueueKeyEventEx(1, key, uint32_t(key), 0);
}
KV_ROUTINE(F_KeyboardSetMap) { IO_SetKeyMap(QZGI32(args, 0), QZGI32(args, 1)); }
KV_ROUTINE(F_KeyboardGetMap) { Real(result, IO_GetKeyMap(QZGI32(args, 0))); }
KV_ROUTINE(F_KeyboardUnsetMap) { IO_ResetKeyMap(); }
KV_ROUTINE(F_Nothing) {}
// The lock state is not queried: the answer is always false, and the matching setter does nothing.
KV_ROUTINE(F_KeyboardGetNumlock) { Bool(result, false); }

KV_ROUTINE(F_KeyboardVirtualShow) {
  const char* current = g_InputServices.getKeyboardString();
  // The keyboard takes UTF-32, so the length passed below counts code points and not bytes: a
  // two-byte "é" counts as 1. The vector must live until the call returns, and a null string
  // becomes an empty one.
  const std::vector<uint32_t> text = Utf8ToUtf32(current ? current : "", current ? strlen(current) : 0);
  VirtualKeyboard_Toggle(1, QZGI32(args, 0), QZGI32(args, 1), QZGI32(args, 2), QZGB(args, 3), text.data(),
                         int(text.size()));
}
KV_ROUTINE(F_KeyboardVirtualHide) { VirtualKeyboard_Toggle(0, 0, 0, 0, false, nullptr, 0); }
KV_ROUTINE(F_KeyboardVirtualStatus) { Bool(result, VirtualKeyboard_GetStatus() != 0); }
KV_ROUTINE(F_KeyboardVirtualHeight) { Real(result, VirtualKeyboard_GetHeight()); }

// ---- Mouse (device 0) ----

// Button -1: any of 1..5; 0: none of them; 1..5 that button; anything else 0.
bool ButtonQuery(bool (*flag)(int32_t, int32_t), int32_t button) {
  if (button == -1 || button == 0) {
    bool any = false;
    // Buttons are numbered from 1, so the scan skips 0, which scripts use to mean "none".
    for (int32_t b = 1; b <= kIOButtons && !any; ++b) any = flag(b, 0);
    return button == -1 ? any : !any;
  }
  // There is no range check here, unlike the key query, so the flag reader itself has to cope with
  // numbers outside the button range.
  return flag(button, 0);
}

KV_ROUTINE(F_MouseCheckButton) { Bool(result, ButtonQuery(IO_MouseButtonDown, QZGI32(args, 0))); }
KV_ROUTINE(F_MouseCheckButtonPressed) { Bool(result, ButtonQuery(IO_MouseButtonPressed, QZGI32(args, 0))); }
KV_ROUTINE(F_MouseCheckButtonReleased) { Bool(result, ButtonQuery(IO_MouseButtonReleased, QZGI32(args, 0))); }

KV_ROUTINE(F_MouseClear) {
  // As with keyboard_clear, waiting messages come first so that clicks already on their way are
  // cleared as well.
  ProcessMessages();
  const int32_t button = QZGI32(args, 0);
  // Only -1 means every button; another number, 0 included, goes to the single-button clear.
  if (button != -1) return IO_ClearMouseButton(button, 0);
  for (int32_t b = 1; b <= kIOButtons; ++b) IO_ClearMouseButton(b, 0);
}
KV_ROUTINE(F_MouseWheelUp) { Bool(result, IO_MouseWheelUp(0)); }
KV_ROUTINE(F_MouseWheelDown) { Bool(result, IO_MouseWheelDown(0)); }
KV_ROUTINE(F_IoClear) {
  ProcessMessages();
  IO_Clear();
}
KV_ROUTINE(F_DeviceMouseDbclickEnable) { g_IODoubleClickToRight = QZGB(args, 0) ? 1 : 0; }

#undef KV_ROUTINE

}  // namespace

void HighScore_Draw(int32_t x1, int32_t y1, int32_t x2, int32_t y2, HighScoreTextDraw draw, HighScoreTextWidth width) {
  // Integer division: from 100 to 305 the step is 20, so rows start at 100, 120 and so on to 280,
  // and the odd 5 units stay unused at the bottom.
  const int32_t step = (y2 - y1) / 10;
  int32_t y = y1;
  // Ten rows are drawn even if fewer scores exist; a place without a name gets an empty text and
  // still shows its value.
  for (int32_t place = 1; place <= 10; ++place, y += step) {
    const char* name = HighScore_GetName(place);
    draw(float(x1), float(y), name ? name : "");
    // Holds the longest 32-bit value, -2147483648, which takes 11 characters and the terminator.
    char score[16];
    snprintf(score, sizeof score, "%d", HighScore_GetValue(place));
    // Right-aligned by measuring first: with x2 at 400 and a score 60 wide, drawing starts at 340.
    draw(float(x2) - width(score), float(y), score);
  }
}

void RegisterFunctions_Interaction() {
  // Set before the built-ins exist, so the first dialog a script opens already has the game's name
  // as its caption.
  MessageCaption_Set(g_GameHeader.displayName);
  Function_Add("show_message", F_ShowMessage, 1);
  Function_Add("show_message_async", F_ShowMessageAsync, 1);
  Function_Add("show_question", F_ShowQuestion, 1);
  Function_Add("show_question_async", F_ShowQuestionAsync, 1);
  Function_Add("get_string", F_GetString, 2);
  Function_Add("get_string_async", F_GetStringAsync, 2);
  Function_Add("get_integer", F_GetInteger, 2);
  Function_Add("get_integer_async", F_GetStringAsync, 2);
  Function_Add("get_login_async", F_GetLoginAsync, 2);
  Function_Add("show_error", F_ShowError, 2);
  Function_Add("show_info", F_ShowInfo, 0);
  Function_Add("load_info", F_LoadInfo, 1);
  Function_Add("get_open_filename", F_NoFileDialog, 2);
  Function_Add("get_save_filename", F_NoFileDialog, 2);
  Function_Add("get_open_filename_ext", F_NoFileDialog, 4);
  Function_Add("get_save_filename_ext", F_NoFileDialog, 4);
  Function_Add("highscore_clear", F_HighscoreClear, 0);
  Function_Add("highscore_add", F_HighscoreAdd, 2);
  Function_Add("highscore_value", F_HighscoreValue, 1);
  Function_Add("highscore_name", F_HighscoreName, 1);
  Function_Add("draw_highscore", F_DrawHighscore, 4);
  Function_Add("keyboard_check", F_KeyboardCheck, 1);
  Function_Add("keyboard_check_pressed", F_KeyboardCheckPressed, 1);
  Function_Add("keyboard_check_released", F_KeyboardCheckReleased, 1);
  // Shares the keyboard_check function, so the two names give the same answer.
  Function_Add("keyboard_check_direct", F_KeyboardCheck, 1);
  Function_Add("keyboard_clear", F_KeyboardClear, 1);
  Function_Add("keyboard_key_press", F_KeyboardKeyPress, 1);
  Function_Add("keyboard_key_release", F_KeyboardKeyRelease, 1);
  Function_Add("keyboard_set_map", F_KeyboardSetMap, 2);
  Function_Add("keyboard_get_map", F_KeyboardGetMap, 1);
  Function_Add("keyboard_unset_map", F_KeyboardUnsetMap, 0);
  Function_Add("keyboard_get_numlock", F_KeyboardGetNumlock, 0);
  Function_Add("keyboard_set_numlock", F_Nothing, 1);
  Function_Add("keyboard_virtual_show", F_KeyboardVirtualShow, 4);
  Function_Add("keyboard_virtual_hide", F_KeyboardVirtualHide, 0);
  Function_Add("keyboard_virtual_status", F_KeyboardVirtualStatus, 0);
  Function_Add("keyboard_virtual_height", F_KeyboardVirtualHeight, 0);
  Function_Add("keyboard_virtual_set_position", F_Nothing, 2);
  Function_Add("browser_input_capture", F_Nothing, 1);
  Function_Add("mouse_check_button", F_MouseCheckButton, 1);
  Function_Add("mouse_check_button_pressed", F_MouseCheckButtonPressed, 1);
  Function_Add("mouse_check_button_released", F_MouseCheckButtonReleased, 1);
  Function_Add("mouse_clear", F_MouseClear, 1);
  Function_Add("mouse_wheel_up", F_MouseWheelUp, 0);
  Function_Add("mouse_wheel_down", F_MouseWheelDown, 0);
  Function_Add("io_clear", F_IoClear, 0);
  Function_Add("device_mouse_dbclick_enable", F_DeviceMouseDbclickEnable, 1);
  // Gestures have no slot of their own in the registration table filled by Function_File_Install;
  // they are registered with this group.
  RegisterFunctions_Gesture();
}
