// The asynchronous dialogs of a window: a panel drawn over the game's picture by the presenter
// while the game's frames keep running. The panel holds a title, a label, up to two editable
// fields and its buttons; while it is up it has the keyboard (typed text and keys) and the
// presses on it, and its buttons answer through the engine's views (the message alert of
// MessageBox_Object(), g_QuestionView, g_InputQueryView, g_LoginView). Text is rendered with
// FreeType from DejaVu Sans (the built-in font's monospaced face when that is missing).
#pragma once
#include <bitset>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/MetalPresenter.h"

union SDL_Event;
typedef struct FT_LibraryRec_* FT_Library;
typedef struct FT_FaceRec_* FT_Face;

class DialogOverlay : public PresentOverlay {
 public:
  enum Kind { kNone, kMessage, kQuestion, kInputQuery, kLogin };
  struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    bool Contains(int px, int py) const { return px >= x && py >= y && px < x + w && py < y + h; }
  };
  // Where the parts sit in a drawable, in pixels from its top left.
  struct Layout {
    Rect panel, title, label;
    Rect fields[2];
    Rect buttons[2];  // the default (OK, Yes) first, then Cancel or No
    int fieldCount = 0, buttonCount = 0;
  };

  explicit DialogOverlay(GLContext* context);
  ~DialogOverlay() override;
  DialogOverlay(const DialogOverlay&) = delete;
  DialogOverlay& operator=(const DialogOverlay&) = delete;

  // The message alert: the caption as its title, the message, one button "OK".
  void ShowMessage(const char* title, const char* message);
  // The question view: the caption as its title, the question; Yes and No.
  void ShowQuestion(const char* title, const char* question);
  // The text-input view: the message as the label over one field holding the default text; OK.
  void ShowInputQuery(const char* message, const char* defaultText);
  // The login view: no label, the user name and (masked) password fields; OK and Cancel.
  void ShowLogin(const char* userName, const char* password);
  // Whether the shown view is still up: the alert until a button is pressed, the others as the
  // engine view's own hidden flag says; none once a button was pressed with no answer awaited.
  bool Visible() const;
  Kind Shown() const { return m_kind; }

  // Takes an event that belongs to the panel: typed text and key presses while it is up (and
  // the release of every key it took, even once it is gone), presses on the panel and their
  // moves and releases. Points are window points; `scale` is drawable pixels per point. False
  // leaves the event to the game.
  bool HandleEvent(const SDL_Event& event, int drawableWidth, int drawableHeight, float scale);

  // Draws the panel over what the presenter drew (its state guard is in place).
  void Draw(const Drawable& drawable) override;

  // The layout for a drawable of that size at that scale.
  const Layout& LayoutFor(int width, int height, float scale);
  // A field's text as UTF-8; the field that takes the typing.
  std::string FieldText(int field) const;
  int Focused() const { return m_focus; }
  // Whether a DejaVu face was found (without one the panel is drawn without its texts).
  bool HasFace() const { return m_face != nullptr; }

 private:
  struct Glyph {
    int advance = 0, left = 0, top = 0, width = 0, height = 0;
    std::vector<uint8_t> coverage;
  };
  struct Field {
    std::u32string text;
    size_t caret = 0;
    int scroll = 0;  // pixels of the text scrolled out on the left
    bool masked = false;
  };

  void Show(Kind kind, const char* title, const char* label, const char* first, const char* second);
  const char32_t* ButtonName(int button) const;
  int FieldCount() const { return m_kind == kLogin ? 2 : m_kind == kInputQuery ? 1 : 0; }
  std::vector<std::u32string> Wrap(const std::u32string& text, int width, int maxLines);
  void Closed();
  void Press(int button);
  void Insert(const char* utf8);
  bool Key(const SDL_Event& event);
  void Changed() { m_dirty = true; }
  void SetFontSize(float scale);
  const Glyph& GlyphOf(char32_t c);
  int Width(const char32_t* text, size_t count);
  std::u32string Displayed(const Field& f) const;  // masked or as typed
  int CaretFromX(int field, int x);
  void Render(int width, int height, float scale);
  void Text(const std::u32string& text, int x, int baseline, const Rect& clip, uint32_t rgb);
  void Fill(const Rect& r, uint32_t rgb);
  void Frame(const Rect& r, int thickness, uint32_t rgb);
  void Upload();

  GLContext* m_context;
  FT_Library m_library = nullptr;
  FT_Face m_face = nullptr;
  int m_fontPixels = 0, m_ascent = 0, m_lineHeight = 0;
  std::unordered_map<char32_t, Glyph> m_glyphs;

  Kind m_kind = kNone;
  std::u32string m_title, m_label;
  std::vector<std::u32string> m_titleLines, m_labelLines;
  bool m_alertUp = false;
  bool m_dismissed = false;  // pressed when no answer was awaited
  Field m_fields[2];
  int m_focus = 0;
  struct Pointer {
    bool mouse;
    int64_t finger;
    bool operator==(const Pointer&) const = default;
  };
  int m_pressedButton = -1;  // the button the held press began on
  bool m_pointerHeld = false;
  Pointer m_pointer = {};  // the one holding the press
  bool m_startedTextInput = false;
  std::bitset<512> m_takenKeys;  // scancodes whose press the panel took

  // Layout and image, for the last drawable size and scale.
  Layout m_layout;
  int m_layoutWidth = -1, m_layoutHeight = -1;
  float m_layoutScale = 0;
  bool m_dirty = true, m_layoutDirty = true;
  std::vector<uint8_t> m_image;  // the panel's RGBA rows, top row first

  GLuint m_program = 0, m_buffer = 0, m_texture = 0;
  GLint m_sampler = -1;
  int m_textureWidth = 0, m_textureHeight = 0;
};
