/*
 * Keeps the text of an on-screen keyboard in step between the game and the host. Calls to show,
 * hide or set text reach a global controller, and do nothing while there is none; it starts and
 * stops text input through the host's function table. Typing edits a UTF-8 copy of the text, which
 * then goes whole to the engine as code points. Keyboard movement arrives as a status and a
 * rectangle, which become a covered height and a system event.
 */
#include "runner/VirtualKeyboard.h"

#include <algorithm>
#include <cstring>

#include "foundation/system/DebugConsole.h"
#include "foundation/text/Utf8.h"
#include "runner/HostState.h"
#include "runner/RunnerSeam.h"

RunnerKeyboardController* g_pKeyboardController = nullptr;

namespace {

// The engine's keyboard string holds this many code points; typing stops there so the view
// and the engine never disagree.
constexpr size_t kMaxCodePoints = 1024;

void NoTextInput() {}
KeyboardRect NoWindow() { return {0, 0, 0, 0}; }
// Used in place of a null host, so the controller can call through the table without testing it.
// Its empty window makes the covered height 0.
const KeyboardHost kNoHost = {NoTextInput, NoTextInput, NoWindow};

// The length of the UTF-8 sequence a lead byte starts; 0 for a byte that cannot lead.
int SequenceLength(uint8_t lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

}  // namespace

int Keyboard_PlatformType(int t) {
  // Indexed by t - 1, so type 2 gives 3; anything outside 1 to 6 gives 0.
  static const int kTypes[] = {1, 3, 7, 4, 5, 6};
  return t >= 1 && t <= 6 ? kTypes[t - 1] : 0;
}

int Keyboard_PlatformReturnKey(int r) {
  static const int kKeys[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 10};
  return r >= 1 && r <= 11 ? kKeys[r - 1] : 0;
}

int Keyboard_PlatformCapitalization(int c) { return c >= 1 && c <= 3 ? c : 0; }

const char* Keyboard_StatusName(int status) {
  static const char* const kNames[] = {"hiding", "hidden", "showing", "visible"};
  return status >= 0 && status <= 3 ? kNames[status] : "unknown";
}

std::vector<uint32_t> Utf8ToUtf32(const char* text, size_t length) {
  std::vector<uint32_t> out;
  const auto* s = reinterpret_cast<const uint8_t*>(text);
  for (size_t i = 0; i < length;) {
    int n = SequenceLength(s[i]);
    if (n == 0 || i + n > length) {
      ++i;
      continue;
    }
    // The lead of an n-byte sequence keeps its low 7 - n bits: C3 A9 gives 3, then 3 x 64 + 41 =
    // 233. A single byte keeps all its bits, hence its own branch.
    uint32_t c = n == 1 ? s[i] : s[i] & (0x7F >> n);
    bool ok = true;
    for (int k = 1; k < n; ++k) {
      ok = ok && (s[i + k] & 0xC0) == 0x80;
      c = (c << 6) | (s[i + k] & 0x3F);
    }
    if (ok) out.push_back(c);
    // After a bad sequence only its lead is skipped, so C3 41 still yields the 41.
    i += ok ? n : 1;
  }
  return out;
}

std::string Utf32ToUtf8(const uint32_t* cp, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) Utf8_Append(out, cp[i]);
  return out;
}

RunnerKeyboardController::RunnerKeyboardController(const KeyboardHost* host) : m_host(host ? host : &kNoHost) {}

void RunnerKeyboardController::ShowKeyboard(int keyboardType, int returnKeyType, int capitalization, bool,
                                            const uint32_t* text, int length) {
  platformKeyboardType = Keyboard_PlatformType(keyboardType);
  platformReturnKey = Keyboard_PlatformReturnKey(returnKeyType);
  platformCapitalization = Keyboard_PlatformCapitalization(capitalization);
  autocorrection = 2;
  predictiveTextEnabled = true;
  // Null keeps the present text; a length of 0 or less empties it. This applies even when the
  // keyboard is already up.
  if (text) m_text = Utf32ToUtf8(text, std::max(length, 0));
  if (m_firstResponder) return;
  m_firstResponder = true;
  m_host->startTextInput();
}

void RunnerKeyboardController::HideKeyboard() {
  if (!m_firstResponder) return;
  m_firstResponder = false;
  m_host->stopTextInput();
}

void RunnerKeyboardController::Notify(Status status, KeyboardRect end) {
  m_keyboardStatus = status;
  m_keyboardRect = end;
  CalculateKeyboardSize();
  KV_LOG("[VK] Keyboard rect updated. Origin: %.1f %.1f. Size: %.1f %.1f.\n", end.x, end.y, end.width, end.height);
  ReportKeyboardStatus(true);
}

void RunnerKeyboardController::CalculateKeyboardSize() {
  KeyboardRect w = m_host->windowFrame();
  const double ky = m_keyboardRect.y, kh = m_keyboardRect.height;
  // The keyboard's height less its parts above and below the window. With a window from 0 to 800
  // and a keyboard at 700 of height 300: 300 - 0 - 200 = 100, which a scale of 2 makes 200.
  double covered = kh - std::max(w.y - ky, 0.0) - std::max(ky + kh - (w.y + w.height), 0.0);
  m_keyboardHeight = std::max(covered, 0.0) * g_DisplayScale;
}

bool RunnerKeyboardController::ReportKeyboardStatus(bool post) {
  if (post) {
    // The window may have changed since the last notification, so the height is worked out afresh.
    CalculateKeyboardSize();
    const AsyncEventEntry entries[] = {{"event_type", 0, "virtual keyboard status"},
                                       {"screen_height", double(int(m_keyboardHeight)), nullptr},
                                       {"keyboard_status", 0, Keyboard_StatusName(m_keyboardStatus)}};
    Runner().PostAsyncEvent(entries, 3, kAsyncEventSystem);
  }
  return m_keyboardStatus == kShowing || m_keyboardStatus == kVisible;
}

void RunnerKeyboardController::InsertText(const char* utf8) {
  size_t have = Utf8ToUtf32(m_text.data(), m_text.size()).size();
  std::vector<uint32_t> add = Utf8ToUtf32(utf8, strlen(utf8));
  // Must come before the subtraction below: text set by the game is not cut to the limit, and the
  // unsigned difference would wrap.
  if (have >= kMaxCodePoints || add.empty()) return;
  // Cut by code points, so no sequence is split: with 1020 held, 10 typed become 4.
  add.resize(std::min(add.size(), kMaxCodePoints - have));
  m_text += Utf32ToUtf8(add.data(), int(add.size()));
  TextViewDidChange();
}

void RunnerKeyboardController::DeleteBackward() {
  if (m_text.empty()) return;
  // Steps back over continuation bytes to the lead: for 61 C3 A9 it goes from 2 to 1, and the
  // erase leaves 61.
  size_t end = m_text.size() - 1;
  while (end > 0 && (uint8_t(m_text[end]) & 0xC0) == 0x80) --end;
  m_text.erase(end);
  TextViewDidChange();
}

// Unlike typing, this does not send the text on to the engine. Null empties it.
void RunnerKeyboardController::SetText(const char* utf8) { m_text = utf8 ? utf8 : ""; }

void RunnerKeyboardController::TextViewDidChange() {
  std::vector<uint32_t> cps = Utf8ToUtf32(m_text.data(), m_text.size());
  Runner().SetKeyboardString(cps.data(), int(cps.size()));
}

void VirtualKeyboard_Toggle(int show, int keyboardType, int returnKeyType, int capitalization, bool predictive,
                            const uint32_t* text, int length) {
  if (!g_pKeyboardController) return;
  // Only the lowest bit counts: 3 shows, 2 hides.
  if (show & 1)
    g_pKeyboardController->ShowKeyboard(keyboardType, returnKeyType, capitalization, predictive, text, length);
  else
    g_pKeyboardController->HideKeyboard();
}

int VirtualKeyboard_GetStatus() { return g_pKeyboardController ? g_pKeyboardController->ReportKeyboardStatus(false) : 0; }
int VirtualKeyboard_GetHeight() { return g_pKeyboardController ? g_pKeyboardController->GetKeyboardHeight() : 0; }

void VirtualKeyboard_SetText(const char* utf8) {
  if (g_pKeyboardController) g_pKeyboardController->SetText(utf8);
}
