/*
 * Draws message, question, text-input and login dialogs as a panel over the game and answers them
 * from the keyboard, the mouse or a finger. A Show call loads the texts and marks the layout
 * stale; HandleEvent edits the fields or ends in Press, which passes the answer to the engine's
 * objects. Draw refreshes the layout, paints the panel into m_image on the CPU when something
 * changed, uploads it as a texture and draws one quad. Hit tests and painting share m_layout, so
 * LayoutFor has to run before either.
 */
#include "platform/DialogOverlay.h"

#include <SDL2/SDL.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/system/DebugConsole.h"
#include "graphics/Device.h"
#include "graphics/ShaderManager.h"
#include "runner/HostState.h"
#include "runner/MessageBox.h"
#include "runner/VirtualKeyboard.h"

namespace {

// DejaVu Sans first; the monospaced face the built-in font's page is made from after it.
const char* const kFaces[] = {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
#ifdef KV_BUILTIN_FONT_FACE
                              KV_BUILTIN_FONT_FACE,
#endif
                              "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"};

// The height at scale 1; a display scale of 2 gives 30 pixels.
constexpr float kFontPoints = 15.0f;
constexpr char32_t kMaskCharacter = 0x2022;  // a bullet for each character of the password
// Glyphs kept for reuse; past this many (a long text of many scripts) the cache starts again.
constexpr size_t kMaxGlyphs = 4096;
// The label wraps onto at most this many lines; the last one shown ends in an ellipsis.
constexpr int kMaxLabelLines = 40;

// Colours as 0xRRGGBB.
constexpr uint32_t kPanel = 0xF0F0F0, kPanelEdge = 0x7A7A7A, kInk = 0x1E1E1E, kFieldBack = 0xFFFFFF,
                   kFieldEdge = 0x9A9A9A, kFocus = 0x2F6FD0, kButton = 0xE2E2E2, kButtonHeld = 0xC4C4C4,
                   kButtonEdge = 0x8A8A8A;

const char32_t kOk[] = U"OK";
const char32_t kCancel[] = U"Cancel";
const char32_t kYes[] = U"Yes";
const char32_t kNo[] = U"No";

const char* const kVertexShader =
    "attribute vec2 position;\n"
    "attribute vec2 texcoord;\n"
    "varying vec2 v_texcoord;\n"
    "void main() { gl_Position = vec4(position, 0.0, 1.0); v_texcoord = texcoord; }\n";
const char* const kFragmentShader =
    "precision mediump float;\n"
    "uniform sampler2D panel;\n"
    "varying vec2 v_texcoord;\n"
    "void main() { gl_FragColor = texture2D(panel, v_texcoord); }\n";

std::u32string Decode(const char* utf8) {
  if (!utf8) return {};
  const std::vector<uint32_t> points = Utf8ToUtf32(utf8, strlen(utf8));
  std::u32string text;
  text.reserve(points.size());
  // A field holds one line: controls (a pasted line end, a tab) do not go in.
  for (uint32_t c : points)
    if (c >= 0x20 && c != 0x7F) text.push_back(char32_t(c));
  return text;
}

// Never less than 1, so thin edges survive small scales: 1 at scale 0.3 rounds to 0 and becomes 1.
// Loops that step by a scaled value rely on this.
int Scaled(float v, float scale) { return std::max(1, int(std::lround(v * scale))); }

// Rectangles that do not meet give a width or height of 0, which the drawing loops skip: spans 0
// to 10 and 15 to 20 give x0 = 15, x1 = 10 and a width of 0.
DialogOverlay::Rect Intersect(const DialogOverlay::Rect& a, const DialogOverlay::Rect& b) {
  const int x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
  const int x1 = std::min(a.x + a.w, b.x + b.w), y1 = std::min(a.y + a.h, b.y + b.h);
  return {x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

}  // namespace

DialogOverlay::DialogOverlay(GLContext* context) : m_context(context) {
  if (FT_Init_FreeType(&m_library) != 0) m_library = nullptr;
  // The first face that opens is kept. A failed try resets m_face, so null after the loop means
  // that none opened; the panel then still works, on the line metrics SetFontSize makes up.
  for (const char* path : kFaces)
    if (m_library && FT_New_Face(m_library, path, 0, &m_face) == 0) break;
    else m_face = nullptr;
  if (!m_face) KV_LOG("No DejaVu face for the dialogs: their texts are not drawn\n");
}

DialogOverlay::~DialogOverlay() {
  // The GL objects can be deleted only with their context current; when it cannot be made current
  // they are left alone.
  if ((m_program || m_texture) && m_context->MakeCurrent()) {
    if (m_texture) glDeleteTextures(1, &m_texture);
    if (m_buffer) glDeleteBuffers(1, &m_buffer);
    if (m_program) glDeleteProgram(m_program);
  }
  // The face belongs to the library, so it goes first.
  if (m_face) FT_Done_Face(m_face);
  if (m_library) FT_Done_FreeType(m_library);
  if (m_startedTextInput) SDL_StopTextInput();
}

void DialogOverlay::ShowMessage(const char* title, const char* message) {
  Show(kMessage, title, message, nullptr, nullptr);
  // Set after Show, which clears the flag for every kind of dialog.
  m_alertUp = true;
}

void DialogOverlay::ShowQuestion(const char* title, const char* question) {
  Show(kQuestion, title, question, nullptr, nullptr);
}

void DialogOverlay::ShowInputQuery(const char* message, const char* defaultText) {
  Show(kInputQuery, nullptr, message, defaultText, nullptr);
}

void DialogOverlay::ShowLogin(const char* userName, const char* password) {
  Show(kLogin, nullptr, nullptr, userName, password);
}

void DialogOverlay::Show(Kind kind, const char* title, const char* label, const char* first, const char* second) {
  m_kind = kind;
  m_title = Decode(title);
  m_label = Decode(label);
  m_alertUp = false;
  m_dismissed = false;
  const char* texts[2] = {first, second};
  // Both slots are reset even when the new dialog has fewer fields, so no text of an earlier login
  // stays behind.
  for (int i = 0; i < 2; ++i) {
    m_fields[i] = {};
    if (i >= FieldCount()) continue;
    m_fields[i].text = Decode(texts[i]);
    m_fields[i].caret = m_fields[i].text.size();
    m_fields[i].masked = kind == kLogin && i == 1;
  }
  m_focus = 0;
  m_pressedButton = -1;
  // Text input that is already on belongs to someone else. The flag records that the panel
  // switched it on, and only then does the panel switch it off again.
  if (FieldCount() > 0 && !SDL_IsTextInputActive()) {
    SDL_StartTextInput();
    m_startedTextInput = true;
  }
  m_layoutDirty = true;
  Changed();
}

// The alert has no view object to ask, so m_alertUp stands for it. The other kinds follow the
// engine's hidden flags, which means the engine can take a dialog down without telling the
// overlay.
bool DialogOverlay::Visible() const {
  if (m_dismissed) return false;
  switch (m_kind) {
    case kMessage: return m_alertUp;
    case kQuestion: return !g_QuestionView.hidden;
    case kInputQuery: return !g_InputQueryView.hidden;
    case kLogin: return !g_LoginView.hidden;
    default: return false;
  }
}

// Button 0 is OK or Yes, button 1 Cancel or No. The typed texts are copied into the view before
// its handler is called, so the handler finds them there.
void DialogOverlay::Press(int button) {
  // A view whose answer nobody awaits any more (the run that asked has ended) answers nothing;
  // the engine's text and question views would stay up, so the panel goes by itself.
  m_dismissed = g_PendingDialogId < 0;
  if (m_kind == kMessage) {
    // Cleared before the call: an alert shown from inside AlertClicked sets the flag again, and
    // clearing it afterwards would hide that one.
    m_alertUp = false;
    MessageBox_Object().AlertClicked(kAsyncAlert, 0);
  } else if (m_kind == kQuestion) {
    if (button == 0) g_QuestionView.yesPressed();
    else g_QuestionView.noPressed();
  } else if (m_kind == kInputQuery && button == 0) {
    g_InputQueryView.textInput = FieldText(0);
    g_InputQueryView.okPressed();
  } else if (m_kind == kLogin) {
    g_LoginView.textUsername = FieldText(0);
    g_LoginView.textPassword = FieldText(1);
    if (button == 0) g_LoginView.okPressed();
    else g_LoginView.cancelPressed();
  }
  Closed();
}

// After a button: once the view is gone, typed text goes back to whoever had it.
void DialogOverlay::Closed() {
  m_pressedButton = -1;
  Changed();
  // A handler may have put up another dialog, which still needs the text input.
  if (Visible() || !m_startedTextInput) return;
  m_startedTextInput = false;
  // The virtual keyboard may have begun to use text input in the meantime; while it is first
  // responder, the input stays on.
  if (!g_pKeyboardController || !g_pKeyboardController->IsFirstResponder()) SDL_StopTextInput();
}

std::string DialogOverlay::FieldText(int field) const {
  const std::u32string& t = m_fields[field].text;
  return Utf32ToUtf8(reinterpret_cast<const uint32_t*>(t.data()), int(t.size()));
}

// Serves both typed and pasted text. The caret counts characters, not bytes, so it moves by the
// decoded length.
void DialogOverlay::Insert(const char* utf8) {
  if (!FieldCount()) return;
  Field& f = m_fields[m_focus];
  const std::u32string add = Decode(utf8);
  f.text.insert(f.caret, add);
  f.caret += add.size();
  Changed();
}

// Returns true for keys it has no use for as well, so while a dialog is up the game sees no key
// press.
bool DialogOverlay::Key(const SDL_Event& e) {
  const SDL_Keycode key = e.key.keysym.sym;
  if (key == SDLK_RETURN || key == SDLK_KP_ENTER) {
    // Auto-repeat is swallowed without an answer; otherwise a Return held down would also confirm
    // the dialog that follows.
    if (!e.key.repeat) Press(0);
    return true;
  }
  // Escape is the second button's: Cancel, No; the alert's one button; the text-input view,
  // which has only OK, keeps it.
  if (key == SDLK_ESCAPE) {
    if (!e.key.repeat && m_kind != kInputQuery) Press(m_kind == kMessage ? 0 : 1);
    return true;
  }
  const int fields = FieldCount();
  if (!fields) return true;
  Field& f = m_fields[m_focus];
  const uint16_t mod = e.key.keysym.mod;
  switch (key) {
    case SDLK_BACKSPACE:
      // The caret steps back first and then names the character to remove: with the caret at 3 in
      // "abcd", index 2 goes, leaving "abd" and the caret at 2.
      if (f.caret > 0) f.text.erase(--f.caret, 1);
      break;
    case SDLK_DELETE:
      if (f.caret < f.text.size()) f.text.erase(f.caret, 1);
      break;
    case SDLK_LEFT:
      if (f.caret > 0) --f.caret;
      break;
    case SDLK_RIGHT:
      if (f.caret < f.text.size()) ++f.caret;
      break;
    case SDLK_HOME: f.caret = 0; break;
    case SDLK_END: f.caret = f.text.size(); break;
    case SDLK_TAB:
    case SDLK_UP:
    // All three keys step forward and wrap. With at most two fields, Up and Down reach the same
    // one; with a single field the focus stays put.
    case SDLK_DOWN: m_focus = (m_focus + 1) % fields; break;
    case SDLK_v:
      // A plain V is only swallowed here; its character arrives separately as SDL_TEXTINPUT.
      if (!(mod & KMOD_CTRL)) return true;
      if (char* pasted = SDL_GetClipboardText()) {
        Insert(pasted);
        SDL_free(pasted);
      }
      return true;
    default: return true;
  }
  Changed();
  return true;
}

bool DialogOverlay::HandleEvent(const SDL_Event& e, int width, int height, float scale) {
  // The release of a key or a press the panel took is the panel's, even after it has closed.
  if (e.type == SDL_KEYUP) {
    const int code = e.key.keysym.scancode;
    if (code < 0 || code >= int(m_takenKeys.size()) || !m_takenKeys.test(size_t(code))) return false;
    m_takenKeys.reset(size_t(code));
    return true;
  }
  const bool up = e.type == SDL_MOUSEBUTTONUP || e.type == SDL_FINGERUP;
  const bool move = e.type == SDL_MOUSEMOTION || e.type == SDL_FINGERMOTION;
  const bool down = e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_FINGERDOWN;
  const bool mouse = e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP || e.type == SDL_MOUSEMOTION;
  // A finger's mouse copies: the finger's own events come too.
  if (mouse && (e.type == SDL_MOUSEMOTION ? e.motion.which : e.button.which) == SDL_TOUCH_MOUSEID) return false;
  // The mouse, whatever its button, or one finger: a press the panel took is followed to its end.
  const Pointer pointer = {mouse, mouse ? 0 : int64_t(e.tfinger.fingerId)};
  if ((up || move) && m_pointerHeld && pointer == m_pointer) {
    if (!up) return true;
    m_pointerHeld = false;
    // The release is swallowed even when the press hit no button or the dialog has gone meanwhile,
    // so the game never gets a release without its press.
    if (m_pressedButton < 0 || !Visible()) return true;
    const Layout& l = LayoutFor(width, height, scale);
    const int x = mouse ? int(e.button.x * scale) : int(e.tfinger.x * float(width));
    const int y = mouse ? int(e.button.y * scale) : int(e.tfinger.y * float(height));
    // Copied before the reset, because the button is still needed to decide the answer.
    const int button = m_pressedButton;
    m_pressedButton = -1;
    Changed();
    // A button acts on release, and only if the pointer is still over it; dragging off before
    // letting go cancels the press.
    if (l.buttons[button].Contains(x, y)) Press(button);
    return true;
  }
  if (!Visible()) return false;
  switch (e.type) {
    case SDL_TEXTINPUT: Insert(e.text.text); return true;
    // Composition in progress is kept from the game but not shown; the finished text comes as
    // SDL_TEXTINPUT.
    case SDL_TEXTEDITING: return true;
    case SDL_KEYDOWN: {
      const int code = e.key.keysym.scancode;
      // Marked before Key runs, since the key may close the dialog and its release must still be
      // recognised as the panel's.
      if (code >= 0 && code < int(m_takenKeys.size())) m_takenKeys.set(size_t(code));
      return Key(e);
    }
    default: break;
  }
  if (!down) return false;
  const Layout& l = LayoutFor(width, height, scale);
  const int x = mouse ? int(e.button.x * scale) : int(e.tfinger.x * float(width));
  const int y = mouse ? int(e.button.y * scale) : int(e.tfinger.y * float(height));
  if (!l.panel.Contains(x, y)) return false;  // the game's, around the panel
  if (m_pointerHeld) return true;              // one press at a time on the panel
  m_pointerHeld = true;
  m_pointer = pointer;
  for (int b = 0; b < l.buttonCount; ++b)
    if (l.buttons[b].Contains(x, y)) m_pressedButton = b;
  for (int i = 0; i < l.fieldCount; ++i)
    if (l.fields[i].Contains(x, y)) {
      // A press in a field both focuses it and puts the caret at the nearest character boundary.
      m_focus = i;
      m_fields[i].caret = size_t(CaretFromX(i, x));
    }
  Changed();
  return true;
}

void DialogOverlay::SetFontSize(float scale) {
  const int pixels = Scaled(kFontPoints, scale);
  if (pixels == m_fontPixels) return;
  m_fontPixels = pixels;
  // Cached bitmaps and advances hold for one pixel size only.
  m_glyphs.clear();
  if (m_face && FT_Set_Pixel_Sizes(m_face, 0, FT_UInt(pixels)) == 0) {
    // FreeType gives these in 64ths of a pixel. Adding 63 rounds up, so no row is cut off: 1000 /
    // 64 is 15.6 and becomes 16.
    m_ascent = int((m_face->size->metrics.ascender + 63) >> 6);
    m_lineHeight = int((m_face->size->metrics.height + 63) >> 6);
  } else {
    // Without a usable face the metrics are estimated from the size: 30 pixels give an ascent of
    // 30 and a line of 36.
    m_ascent = pixels, m_lineHeight = pixels * 6 / 5;
  }
}

// The reference is good until a later call empties the full cache, so use it before asking for
// another glyph.
const DialogOverlay::Glyph& DialogOverlay::GlyphOf(char32_t c) {
  auto found = m_glyphs.find(c);
  if (found != m_glyphs.end()) return found->second;
  if (m_glyphs.size() >= kMaxGlyphs) m_glyphs.clear();
  Glyph& g = m_glyphs[c];
  // The entry is already in the map, so a character that fails to load is not tried again until
  // the cache is cleared.
  if (!m_face || FT_Load_Char(m_face, FT_ULong(c), FT_LOAD_RENDER) != 0) return g;
  const FT_GlyphSlot slot = m_face->glyph;
  // Rounded to the nearest pixel: 600 / 64 is 9.4 and becomes 9.
  g.advance = int((slot->advance.x + 32) >> 6);
  g.left = slot->bitmap_left, g.top = slot->bitmap_top;
  g.width = int(slot->bitmap.width), g.height = int(slot->bitmap.rows);
  // Only 8-bit coverage can be blended by Text; a glyph in another format keeps its advance and
  // draws nothing.
  if (slot->bitmap.pixel_mode != FT_PIXEL_MODE_GRAY) g.width = g.height = 0;
  g.coverage.resize(size_t(g.width) * size_t(g.height));
  // Copied row by row because FreeType's pitch can differ from the width, while coverage is packed
  // without gaps.
  for (int row = 0; row < g.height; ++row)
    memcpy(&g.coverage[size_t(row) * size_t(g.width)], slot->bitmap.buffer + ptrdiff_t(row) * slot->bitmap.pitch,
           size_t(g.width));
  return g;
}

int DialogOverlay::Width(const char32_t* text, size_t count) {
  int w = 0;
  for (size_t i = 0; i < count; ++i) w += GlyphOf(text[i]).advance;
  return w;
}

const char32_t* DialogOverlay::ButtonName(int button) const {
  if (m_kind == kQuestion) return button == 0 ? kYes : kNo;
  return button == 0 ? kOk : kCancel;
}

// One bullet stands for one character, so a caret index means the same place in the shown text as
// in the real one.
std::u32string DialogOverlay::Displayed(const Field& f) const {
  return f.masked ? std::u32string(f.text.size(), kMaskCharacter) : f.text;
}

// Walks the shown text and picks the side of a character whose half the point falls in. With the
// field at x = 100, scale 1, no scroll and advances of 10, the text starts at 106: x = 110 gives
// caret 0 and x = 111 gives caret 1.
int DialogOverlay::CaretFromX(int field, int x) {
  const Field& f = m_fields[field];
  const std::u32string shown = Displayed(f);
  const Rect& r = m_layout.fields[field];
  int pen = r.x + Scaled(6, m_layoutScale) - f.scroll;
  for (size_t i = 0; i < shown.size(); ++i) {
    const int advance = GlyphOf(shown[i]).advance;
    if (x < pen + advance / 2) return int(i);
    pen += advance;
  }
  return int(shown.size());
}

// Word-wrapped to `width` pixels (a word wider than that breaks where it must; "\n" breaks the
// line), on at most `maxLines` lines; when the text needs more, the last one ends in an ellipsis.
// Only what fits is measured, so a text of any length costs no more than a full panel.
std::vector<std::u32string> DialogOverlay::Wrap(const std::u32string& text, int width, int maxLines) {
  std::vector<std::u32string> lines;
  std::u32string line;
  int lineW = 0;
  bool cut = false;
  // Refuses a line beyond the limit and sets cut, which stops the main loop and asks for the
  // ellipsis.
  const auto endLine = [&] {
    if (int(lines.size()) == maxLines) {
      cut = true;
      return false;
    }
    lines.push_back(line);
    line.clear(), lineW = 0;
    return true;
  };
  for (size_t i = 0; i < text.size() && !cut;) {
    if (text[i] == U'\n') {
      ++i;
      endLine();
      continue;
    }
    size_t end = i;
    while (end < text.size() && text[end] != U' ' && text[end] != U'\n') ++end;
    if (end == i) end = i + 1;  // a space
    // A word is measured only as far as the line has room for it.
    int w = 0;
    for (size_t k = i; k < end && w <= width; ++k) w += GlyphOf(text[k]).advance;
    // With a width of 100 and 10 pixels a character, "hello world foo" stands at 60 after the
    // first space; "world" would make 110, so the line ends there and the next one becomes "world
    // foo", 90 wide.
    if (lineW + w > width && lineW > 0) {
      if (!endLine()) break;
      // A space that no longer fits ends the line and is dropped, so the next line does not start
      // with it.
      if (text[i] == U' ') {
        ++i;
        continue;
      }
    }
    if (w > width) {  // one character at a time
      const int cw = GlyphOf(text[i]).advance;
      // The test on lineW lets at least one character onto an empty line, so the loop advances
      // even when a glyph is wider than the panel.
      if (lineW + cw > width && lineW > 0 && !endLine()) break;
      line.push_back(text[i++]);
      lineW += cw;
      continue;
    }
    line.append(text, i, end - i);
    lineW += w;
    i = end;
  }
  if (!line.empty() && !cut) endLine();
  // Characters are taken off the last line until the ellipsis fits beside what remains.
  if (cut && !lines.empty()) {
    std::u32string& last = lines.back();
    const int ellipsis = GlyphOf(0x2026).advance;
    while (!last.empty() && Width(last.data(), last.size()) + ellipsis > width) last.pop_back();
    last.push_back(0x2026);
  }
  return lines;
}

// Recomputes only when the content, the size or the scale has changed. A rebuild also marks the
// image dirty, which is how a resized drawable gets a freshly painted panel. The font size is set
// first, as all measuring below depends on it.
const DialogOverlay::Layout& DialogOverlay::LayoutFor(int width, int height, float scale) {
  if (!m_layoutDirty && width == m_layoutWidth && height == m_layoutHeight && scale == m_layoutScale) return m_layout;
  m_layoutDirty = false;
  m_layoutWidth = width, m_layoutHeight = height, m_layoutScale = scale;
  m_dirty = true;
  SetFontSize(scale);
  const auto u = [scale](float v) { return Scaled(v, scale); };
  const int margin = u(14), gap = u(8), pad = u(6), lh = std::max(1, m_lineHeight);
  Layout l;
  l.fieldCount = FieldCount();
  l.buttonCount = m_kind == kLogin || m_kind == kQuestion ? 2 : 1;
  const int panelW = std::max(1, std::min(width - 2 * u(10), u(360)));
  const int innerW = std::max(1, panelW - 2 * margin);
  const int fieldH = lh + 2 * pad, buttonH = lh + 2 * pad;
  // The height taken by everything but the texts. With a line of 18 at scale 1, a login needs 28 +
  // 2 * 38 + 8 + 30 = 142, so a drawable 320 high has room for (320 - 142) / 18 = 9 lines.
  const int fixed = 2 * margin + l.fieldCount * (fieldH + gap) + gap + buttonH;

  // The title takes up to two lines, the label the lines the drawable has room for after it.
  int room = std::clamp((height - fixed) / lh, 1, kMaxLabelLines);
  m_titleLines = Wrap(m_title, innerW, std::min(room, 2));
  // One line more than the title uses is given up, to pay for the gaps around the texts.
  if (!m_titleLines.empty()) room = std::max(1, room - int(m_titleLines.size()) - 1);
  m_labelLines = Wrap(m_label, innerW, room);

  const int titleH = int(m_titleLines.size()) * lh, labelH = int(m_labelLines.size()) * lh;
  const int panelH = std::min(height, fixed + (titleH ? titleH + gap : 0) + (labelH ? labelH + gap : 0));
  l.panel = {(width - panelW) / 2, std::max(0, (height - panelH) / 2), panelW, std::max(1, panelH)};
  int y = l.panel.y + margin;
  l.title = {l.panel.x + margin, y, innerW, titleH};
  if (titleH) y += titleH + gap;
  l.label = {l.panel.x + margin, y, innerW, labelH};
  if (labelH) y += labelH + gap;
  for (int i = 0; i < l.fieldCount; ++i, y += fieldH + gap) l.fields[i] = {l.panel.x + margin, y, innerW, fieldH};
  y += gap;
  // Buttons are placed from the right edge leftwards, so button 0 is the rightmost. In a panel 360
  // wide at scale 1 the edge is 346; a 76 pixel button starts at 270 and the next one ends at 262.
  int right = l.panel.x + panelW - margin;
  for (int b = 0; b < l.buttonCount; ++b) {
    const std::u32string name = ButtonName(b);
    const int w = std::max(u(76), Width(name.data(), name.size()) + 2 * u(16));
    l.buttons[b] = {right - w, y, w, buttonH};
    right -= w + gap;
  }
  m_layout = l;
  return m_layout;
}

void DialogOverlay::Fill(const Rect& r, uint32_t rgb) {
  // Coordinates are relative to the panel, and the clip keeps writes inside m_image when a short
  // drawable has cut the panel's height.
  const Rect c = Intersect(r, {0, 0, m_layout.panel.w, m_layout.panel.h});
  for (int y = c.y; y < c.y + c.h; ++y)
    for (int x = c.x; x < c.x + c.w; ++x) {
      uint8_t* p = &m_image[(size_t(y) * size_t(m_layout.panel.w) + size_t(x)) * 4];
      p[0] = uint8_t(rgb >> 16), p[1] = uint8_t(rgb >> 8), p[2] = uint8_t(rgb), p[3] = 255;
    }
}

// The edges lie inside the rectangle, so a thicker focus frame does not change the layout.
void DialogOverlay::Frame(const Rect& r, int t, uint32_t rgb) {
  Fill({r.x, r.y, r.w, t}, rgb);
  Fill({r.x, r.y + r.h - t, r.w, t}, rgb);
  Fill({r.x, r.y, t, r.h}, rgb);
  Fill({r.x + r.w - t, r.y, t, r.h}, rgb);
}

// Draws a line of text with its baseline at `baseline`, the glyphs' coverage blended over the
// image inside `clip` (both in panel pixels).
void DialogOverlay::Text(const std::u32string& text, int x, int baseline, const Rect& clip, uint32_t rgb) {
  const Rect c = Intersect(clip, {0, 0, m_layout.panel.w, m_layout.panel.h});
  const int ink[3] = {int(rgb >> 16 & 0xFF), int(rgb >> 8 & 0xFF), int(rgb & 0xFF)};
  int pen = x;
  for (char32_t ch : text) {
    if (pen >= c.x + c.w) break;
    const Glyph& g = GlyphOf(ch);
    // FreeType's top is the distance from the baseline up to the bitmap's first row, hence the
    // subtraction.
    const int gx = pen + g.left, gy = baseline - g.top;
    pen += g.advance;
    if (gx + g.width <= c.x) continue;
    for (int row = std::max(0, c.y - gy); row < g.height && gy + row < c.y + c.h; ++row)
      for (int col = std::max(0, c.x - gx); col < g.width && gx + col < c.x + c.w; ++col) {
        const int a = g.coverage[size_t(row) * size_t(g.width) + size_t(col)];
        if (!a) continue;
        uint8_t* p = &m_image[(size_t(gy + row) * size_t(m_layout.panel.w) + size_t(gx + col)) * 4];
        // Blends with rounding: a coverage of 128 with ink 30 over 240 gives (240 * 127 + 30 * 128
        // + 127) / 255 = 135. Alpha is left at the 255 that Fill wrote.
        for (int k = 0; k < 3; ++k) p[k] = uint8_t((p[k] * (255 - a) + ink[k] * a + 127) / 255);
      }
  }
}

void DialogOverlay::Render(int width, int height, float scale) {
  const Layout& l = LayoutFor(width, height, scale);
  // Cleared after LayoutFor, which may have just set it; the other way round the next Draw would
  // paint again for nothing.
  m_dirty = false;
  m_image.assign(size_t(l.panel.w) * size_t(l.panel.h) * 4, 0);
  // The layout is in drawable pixels, the image starts at the panel's corner.
  const auto local = [&l](Rect r) { return r.x -= l.panel.x, r.y -= l.panel.y, r; };
  const auto u = [scale](float v) { return Scaled(v, scale); };
  const int pad = u(6), edge = u(1), focusEdge = u(2);
  Fill({0, 0, l.panel.w, l.panel.h}, kPanel);
  Frame({0, 0, l.panel.w, l.panel.h}, edge, kPanelEdge);
  // The title in a heavier stroke: drawn twice, a pixel apart.
  const Rect title = local(l.title);
  // The edge is at least 1, so the inner loop makes exactly two passes, at 0 and at edge.
  for (size_t i = 0; i < m_titleLines.size(); ++i)
    for (int dx = 0; dx <= edge; dx += edge)
      Text(m_titleLines[i], title.x + dx, title.y + int(i) * m_lineHeight + m_ascent, title, kInk);
  const Rect label = local(l.label);
  for (size_t i = 0; i < m_labelLines.size(); ++i)
    Text(m_labelLines[i], label.x, label.y + int(i) * m_lineHeight + m_ascent, label, kInk);
  for (int i = 0; i < l.fieldCount; ++i) {
    Field& f = m_fields[i];
    const Rect r = local(l.fields[i]);
    Fill(r, kFieldBack);
    Frame(r, i == m_focus ? focusEdge : edge, i == m_focus ? kFocus : kFieldEdge);
    // At least 1 wide, which keeps the lower bound of the scroll clamp below from passing its
    // upper bound.
    const Rect inner = {r.x + pad, r.y, std::max(1, r.w - 2 * pad), r.h};
    const std::u32string shown = Displayed(f);
    // Scrolled so that the caret stays inside the field.
    const int caretX = Width(shown.data(), f.caret), total = Width(shown.data(), shown.size());
    // With 100 pixels of room and the caret at 150, a scroll of 0 becomes 51, which puts the caret
    // in the last column.
    f.scroll = std::clamp(f.scroll, std::max(0, caretX - inner.w + 1), caretX);
    // After deletions the text slides back, so no blank stretch stays at the right while
    // characters are hidden at the left.
    f.scroll = std::min(f.scroll, std::max(0, total - inner.w + 1));
    Text(shown, inner.x - f.scroll, r.y + pad + m_ascent, inner, kInk);
    if (i == m_focus) Fill(Intersect({inner.x + caretX - f.scroll, r.y + pad, edge, m_lineHeight}, inner), kInk);
  }
  for (int b = 0; b < l.buttonCount; ++b) {
    const Rect r = local(l.buttons[b]);
    Fill(r, b == m_pressedButton ? kButtonHeld : kButton);
    Frame(r, b == 0 ? focusEdge : edge, b == 0 ? kFocus : kButtonEdge);
    const std::u32string name = ButtonName(b);
    const int w = Width(name.data(), name.size());
    Text(name, r.x + (r.w - w) / 2, r.y + pad + m_ascent, r, kInk);
  }
}

void DialogOverlay::Upload() {
  const Rect& p = m_layout.panel;
  // The engine's own alignment is read here and put back at the end, so its later uploads are not
  // affected.
  GLint alignment = 4;
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, m_texture);
  // New storage is made only when the panel's size changes; otherwise the pixels are replaced in
  // place.
  if (p.w != m_textureWidth || p.h != m_textureHeight) {
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, p.w, p.h, 0, GL_RGBA, GL_UNSIGNED_BYTE, m_image.data());
    m_textureWidth = p.w, m_textureHeight = p.h;
  } else {
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, p.w, p.h, GL_RGBA, GL_UNSIGNED_BYTE, m_image.data());
  }
  glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
}

void DialogOverlay::Draw(const Drawable& d) {
  if (!Visible() || d.width < 1 || d.height < 1) return;
  if (!m_program) {
    // Made on the first draw, when a dialog is really shown. The order of the names matters:
    // attribute 0 is used as the position below and attribute 1 as the texture coordinate.
    m_program = GL_BuildProgram(kVertexShader, kFragmentShader, {"position", "texcoord"});
    m_sampler = glGetUniformLocation(m_program, "panel");
    glGenBuffers(1, &m_buffer);
    glGenTextures(1, &m_texture);
    glBindTexture(GL_TEXTURE_2D, m_texture);
    // The panel is drawn pixel for pixel, so nearest sampling keeps the text sharp. OpenGL ES 2
    // also needs a filter without mipmaps and clamped edges for sizes that are not powers of two.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  }
  if (!m_program) return;
  const float scale = g_DisplayScale > 0 ? g_DisplayScale : 1.0f;
  LayoutFor(d.width, d.height, scale);
  if (m_dirty) {
    Render(d.width, d.height, scale);
    Upload();
  }
  const Rect& p = m_layout.panel;
  // Pixels become clip coordinates from -1 to 1: a panel at x = 320, 360 wide, in a drawable of
  // 1000 runs from -0.36 to 0.36. The y axis is flipped, since GL's points up.
  const float x0 = -1.0f + 2.0f * float(p.x) / float(d.width), x1 = -1.0f + 2.0f * float(p.x + p.w) / float(d.width);
  const float y0 = 1.0f - 2.0f * float(p.y) / float(d.height), y1 = 1.0f - 2.0f * float(p.y + p.h) / float(d.height);
  // A strip from the top left: the texture's first row is the panel's top.
  const float quad[16] = {x0, y0, 0, 0, x0, y1, 0, 1, x1, y0, 1, 0, x1, y1, 1, 1};
  glBindFramebuffer(GL_FRAMEBUFFER, d.framebuffer);
  glViewport(0, 0, d.width, d.height);
  glDisable(GL_CULL_FACE);
  // The image is opaque all over, so it simply replaces what lies beneath.
  glDisable(GL_BLEND);
  GR_D3D_ForgetGLSwitches();  // the engine's next cull mode is sent whole
  ShaderManager_UseProgram(m_program);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, m_texture);
  glUniform1i(m_sampler, 0);
  glBindBuffer(GL_ARRAY_BUFFER, m_buffer);
  glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STREAM_DRAW);
  // A vertex is four floats, position and then texture coordinate, so the stride is 16 bytes and
  // the second attribute starts at byte 8.
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float), nullptr);
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float), reinterpret_cast<void*>(2 * sizeof(float)));
  glEnableVertexAttribArray(0);
  glEnableVertexAttribArray(1);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  glDisableVertexAttribArray(0);
  glDisableVertexAttribArray(1);
}
