// The virtual keyboard: a hidden text view that takes the platform's text input while the
// game asks for the keyboard. What the player types replaces the engine's keyboard string as
// UTF-32 code points, and every change of the keyboard's visibility is posted to the game as
// a "virtual keyboard status" system event.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct KeyboardRect {
  double x, y, width, height;
};

// What the controller needs of the host: text input on and off (the host answers with the
// keyboard notifications), and the window's frame in points.
struct KeyboardHost {
  void (*startTextInput)();
  void (*stopTextInput)();
  KeyboardRect (*windowFrame)();
};

class RunnerKeyboardController {
 public:
  enum Status { kHiding = 0, kHidden = 1, kShowing = 2, kVisible = 3 };

  explicit RunnerKeyboardController(const KeyboardHost* host = nullptr);

  void ShowKeyboard(int keyboardType, int returnKeyType, int capitalization, bool predictive,
                    const uint32_t* text, int length);
  void HideKeyboard();

  // The keyboard notifications, with the keyboard's end frame in the window's coordinates.
  void OnKeyboardWillShow(KeyboardRect end) { Notify(kShowing, end); }
  void OnKeyboardShown(KeyboardRect end) { Notify(kVisible, end); }
  void OnKeyboardWillHide(KeyboardRect end) { Notify(kHiding, end); }
  void OnKeyboardHidden(KeyboardRect end) { Notify(kHidden, end); }

  // True while showing or visible; with `post` it first posts the status event.
  bool ReportKeyboardStatus(bool post);
  void CalculateKeyboardSize();

  // Editing by the host's text input, and the engine's replacement of the text.
  void InsertText(const char* utf8);
  void DeleteBackward();
  void SetText(const char* utf8);
  void TextViewDidChange();

  int GetKeyboardStatus() const { return m_keyboardStatus; }
  int GetKeyboardHeight() const { return int(m_keyboardHeight); }
  KeyboardRect GetKeyboardRect() const { return m_keyboardRect; }
  bool IsFirstResponder() const { return m_firstResponder; }
  const std::string& Text() const { return m_text; }

  // The platform settings of the last show: keyboard type, return key, capitalisation,
  // autocorrection (1 off, 2 on).
  int platformKeyboardType = 0, platformReturnKey = 0, platformCapitalization = 0, autocorrection = 1;
  bool predictiveTextEnabled = false;

 private:
  void Notify(Status status, KeyboardRect end);

  const KeyboardHost* m_host;
  int m_keyboardStatus = kHidden;
  KeyboardRect m_keyboardRect = {};
  double m_keyboardHeight = 0.0;
  bool m_firstResponder = false;
  std::string m_text;  // UTF-8
};

// Engine keyboard settings to the platform's.
int Keyboard_PlatformType(int engineType);
int Keyboard_PlatformReturnKey(int engineReturnKey);
int Keyboard_PlatformCapitalization(int engineCapitalization);
const char* Keyboard_StatusName(int status);

// The code points of a UTF-8 text, one per decoded sequence; a malformed byte is skipped.
std::vector<uint32_t> Utf8ToUtf32(const char* text, size_t length);
std::string Utf32ToUtf8(const uint32_t* codePoints, int count);

// The game view's keyboard view; null until the view makes it.
extern RunnerKeyboardController* g_pKeyboardController;

// What the keyboard built-ins call: show flag bit 0 shows, clear hides.
void VirtualKeyboard_Toggle(int show, int keyboardType, int returnKeyType, int capitalization,
                            bool predictive, const uint32_t* text, int length);
int VirtualKeyboard_GetStatus();
int VirtualKeyboard_GetHeight();
void VirtualKeyboard_SetText(const char* utf8);
