// text_render: a text laid out and rendered by FreeType into a transparent PNG (white glyphs) in
// the Caches folder, for the game to load as a sprite. The face is Liberation Sans, whose metrics
// match the studio's Helvetica layouts.
#include <ft2build.h>
#include FT_FREETYPE_H
#include <png.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "extension/PlatformRuntime.h"
#include "foundation/values/RealToInt.h"
#include "extension/studio/StudioCore.h"
#include "extension/studio/StudioPeriphery.h"

void Studio_RegisterTextRender();

namespace {

const char* const kTag = "text_render";

// The largest image a text renders into: at most this many pixels a side and in all (256 MB of
// RGBA). A larger text answers an empty path, as a failed write does.
constexpr int kMaxSide = 16384;
// A double, so that Create can compare w * h before anything is converted to int. At the full
// width of 16384 pixels it leaves room for 4096 rows.
constexpr double kMaxPixels = double(1 << 26);

// One row per style, in the order of the two style bits, with candidates tried from left to right.
// The last candidate of both italic rows is the upright file that the matching plain or bold row
// uses, so text falling back to it loses its slant.
const char* const kFaces[4][3] = {
    {"/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf",
     "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"},
    {"/usr/share/fonts/truetype/liberation2/LiberationSans-Bold.ttf", "/usr/share/fonts/truetype/liberation/LiberationSans-Bold.ttf",
     "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"},
    {"/usr/share/fonts/truetype/liberation2/LiberationSans-Italic.ttf",
     "/usr/share/fonts/truetype/liberation/LiberationSans-Italic.ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"},
    {"/usr/share/fonts/truetype/liberation2/LiberationSans-BoldItalic.ttf",
     "/usr/share/fonts/truetype/liberation/LiberationSans-BoldItalic.ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"},
};

// Initialised on the first call. A failed initialisation is remembered as null, and Face then
// answers null without trying any file.
FT_Library Library() {
  static FT_Library library = [] {
    FT_Library l = nullptr;
    return FT_Init_FreeType(&l) == 0 ? l : nullptr;
  }();
  return library;
}

// The face of a style (0 plain, 1 bold, 2 italic, 3 bold italic), loaded once.
FT_Face Face(int style) {
  // Shared by all TextRender objects, including the pixel size set on a face, so the size has to
  // be set again before each measuring or drawing. A style that found no file stays null and is
  // searched for again on the next call.
  static FT_Face faces[4] = {};
  if (!faces[style] && Library())
    for (const char* path : kFaces[style])
      if (FT_New_Face(Library(), path, 0, &faces[style]) == 0) break;
  return faces[style];
}

std::vector<uint32_t> DecodeUtf8(const std::string& s) {
  std::vector<uint32_t> out;
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // The count of continuation bytes told by the lead byte, or -1 for a byte that cannot start a
    // character.
    int n = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
    // A bad lead byte, or a sequence cut off by the end of the text, becomes U+FFFD and only one
    // byte is skipped, so decoding resumes at the next byte.
    if (n < 0 || i + size_t(n) >= s.size() + (n == 0 ? 1 : 0)) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    // The mask keeps the payload bits of the lead byte. For E2 82 AC, n is 2 and the mask 0x0F,
    // giving 2; the two further bytes add six bits each and the result is 0x20AC.
    uint32_t cp = n == 0 ? c : c & (0x3F >> n);
    for (int k = 1; k <= n; ++k) cp = cp << 6 | (static_cast<unsigned char>(s[i + size_t(k)]) & 0x3F);
    out.push_back(cp);
    i += size_t(n) + 1;
  }
  return out;
}

// One laid-out row. The width is in fractional pixels, as Measure returns it, and Draw needs it
// for alignment and for the length of the underline.
struct Line {
  std::vector<uint32_t> text;
  double width = 0;
};

// Create lays the text out and fixes the image size, the getters report it, and Make draws the
// stored lines at that size. Make before any Create finds a zero size and answers an empty path.
class TextRender : public PlatformObject {
 public:
  // Read only by Make, so it can change after the layout. Two objects with the same name write to
  // the same path.
  void SetName(const std::string& name) { m_name = name; }

  // Answers 1 on every path, so a caller sees a failed layout only through zero sizes and the
  // empty path from Make.
  double Create(const char* text, double size, double flags, double wrap) {
    m_text = text ? text : "";
    // Bits 0-1 are the alignment, bits 2-3 the style and bit 4 the underline. For example 22
    // (binary 10110) is centred, bold and underlined.
    const int f = Real_ToInt32(flags);
    m_align = f & 3;
    m_style = (f >> 2) & 3;
    m_underline = (f >> 4) & 1;
    m_size = Real_ToInt32(size);
    const int width = Real_ToInt32(wrap);
    m_lines.clear();
    // Cleared before the early returns, so a failed call does not leave the size of the previous
    // text behind.
    m_width = m_height = 0;
    m_tooLarge = m_size > kMaxSide;
    FT_Face face = Face(m_style);
    if (!face || m_size < 1 || m_tooLarge) return 1;
    FT_Set_Pixel_Sizes(face, 0, FT_UInt(m_size));
    // FreeType gives scaled metrics in 1/64 pixel.
    m_lineHeight = face->size->metrics.height / 64.0;
    m_ascender = face->size->metrics.ascender / 64.0;
    // Lines at hard breaks, then (with a wrapping width) at spaces, or inside a word wider than
    // the width.
    std::vector<Line> hard(1);
    // Starting from one empty line, an empty text still counts as one row, and so does the end of
    // a text after a final line break.
    for (uint32_t cp : DecodeUtf8(m_text)) {
      if (cp == '\n') hard.emplace_back();
      else hard.back().text.push_back(cp);
    }
    for (Line& line : hard) {
      if (width < 1) {
        line.width = Measure(face, line.text);
        m_lines.push_back(line);
        continue;
      }
      Line current;
      size_t i = 0;
      // Takes one word per turn and steps over one space after it. Two spaces in a row yield an
      // empty word, which keeps the second space within a line, while spaces at the start of a
      // hard line vanish.
      while (i < line.text.size()) {
        size_t end = i;
        while (end < line.text.size() && line.text[end] != ' ') ++end;
        std::vector<uint32_t> word(line.text.begin() + long(i), line.text.begin() + long(end));
        std::vector<uint32_t> trial = current.text;
        if (!trial.empty()) trial.push_back(' ');
        trial.insert(trial.end(), word.begin(), word.end());
        if (Measure(face, trial) <= width || current.text.empty()) {
          if (current.text.empty() && Measure(face, word) > width) {
            // A word wider than the width breaks between its characters.
            for (uint32_t cp : word) {
              std::vector<uint32_t> more = current.text;
              more.push_back(cp);
              // The test for an empty line puts at least one character on each line, even when a
              // single glyph is wider than the wrapping width; without it, empty lines would be
              // stored. The rest of the word stays in current, where following words can join it.
              if (!current.text.empty() && Measure(face, more) > width) {
                current.width = Measure(face, current.text);
                m_lines.push_back(current);
                current = Line();
              }
              current.text.push_back(cp);
            }
          } else {
            current.text = trial;
          }
        } else {
          // If "one two" fits and "one two three" does not, "one two" is stored and "three" opens
          // the next line. The space between them is dropped.
          current.width = Measure(face, current.text);
          m_lines.push_back(current);
          current = Line();
          current.text = word;
        }
        i = end < line.text.size() ? end + 1 : end;
      }
      // Stores the last line even when it is empty, so blank lines in the text keep their height.
      current.width = Measure(face, current.text);
      m_lines.push_back(current);
    }
    double widest = 0;
    for (const Line& line : m_lines) widest = std::max(widest, line.width);
    // Rounded up so that a fractional last pixel still has room: three lines of 18.4 pixels give
    // 55.2, hence 56 rows.
    const double w = std::ceil(widest), h = std::ceil(m_lineHeight * double(m_lines.size()));
    if (w > kMaxSide || h > kMaxSide || w * h > kMaxPixels) {
      m_tooLarge = true;
      m_lines.clear();
      return 1;
    }
    m_width = int(w);
    m_height = int(h);
    return 1;
  }

  int Width() const { return m_width; }
  int Height() const { return m_height; }

  // The PNG's path; an empty text (logged) when the image could not be written.
  std::string Make() {
    const std::string name = "TextRender_" + m_name + ".png";
    // The name becomes part of a file path, so it is checked before anything is drawn or written.
    if (Studio_PathEscapes(name)) {
      Studio_Log(kTag, "Image name leaves the Caches folder: %s", m_name.c_str());
      return std::string();
    }
    if (m_tooLarge) {
      Studio_Log(kTag, "Text image too large (at most %d pixels a side and %d in all)", kMaxSide, int(kMaxPixels));
      return std::string();
    }
    const std::string path = Studio_CachesFolder() + "/" + name;
    // All zero is fully transparent; Draw touches only the pixels that glyphs or the underline
    // cover.
    std::vector<uint8_t> rgba(size_t(m_width) * size_t(m_height) * 4, 0);
    if (FT_Face face = Face(m_style); face && m_width > 0 && m_height > 0) {
      // Another object may have set a different size on the shared face since Create.
      FT_Set_Pixel_Sizes(face, 0, FT_UInt(m_size));
      for (size_t n = 0; n < m_lines.size(); ++n) Draw(face, m_lines[n], n, rgba);
    }
    std::string png;
    if (!EncodePng(rgba, &png) || !Studio_WriteFileAtomic(path, png)) {
      Studio_Log(kTag, "Error writing text image: %s", path.c_str());
      return std::string();
    }
    return path;
  }

 private:
  // Adds up advances and kerning in 1/64 pixel: advances of 576 and 512 with a kerning of -64 make
  // 1024, or 16 pixels. Draw moves its pen by the same steps, so a change here belongs there too,
  // or alignment and underline no longer match the glyphs.
  static double Measure(FT_Face face, const std::vector<uint32_t>& text) {
    FT_Pos x = 0;
    FT_UInt previous = 0;
    for (uint32_t cp : text) {
      const FT_UInt glyph = FT_Get_Char_Index(face, cp);
      if (previous && glyph && FT_HAS_KERNING(face)) {
        FT_Vector kern;
        FT_Get_Kerning(face, previous, glyph, FT_KERNING_DEFAULT, &kern);
        x += kern.x;
      }
      if (FT_Load_Glyph(face, glyph, FT_LOAD_DEFAULT) == 0) x += face->glyph->advance.x;
      previous = glyph;
    }
    return x / 64.0;
  }

  void Draw(FT_Face face, const Line& line, size_t index, std::vector<uint8_t>& rgba) const {
    double x = 0;
    // In a 100 pixel image a 60 pixel line starts at 40 when right-aligned (1) and at 20 when
    // centred (2). Other values start at the left edge.
    if (m_align == 1) x = m_width - line.width;
    else if (m_align == 2) x = (m_width - line.width) / 2;
    const double baseline = m_ascender + m_lineHeight * double(index);
    // The pen keeps its fraction in 1/64 pixel and is cut to whole pixels only when a glyph is
    // placed, so rounding does not add up along the line.
    FT_Pos pen = FT_Pos(x * 64);
    FT_UInt previous = 0;
    for (uint32_t cp : line.text) {
      const FT_UInt glyph = FT_Get_Char_Index(face, cp);
      if (previous && glyph && FT_HAS_KERNING(face)) {
        FT_Vector kern;
        FT_Get_Kerning(face, previous, glyph, FT_KERNING_DEFAULT, &kern);
        pen += kern.x;
      }
      previous = glyph;
      if (FT_Load_Glyph(face, glyph, FT_LOAD_RENDER) != 0) continue;
      const FT_GlyphSlot g = face->glyph;
      // bitmap_top counts upwards from the baseline to the bitmap's first row, while image rows
      // count downwards, hence the subtraction.
      const int left = int(pen >> 6) + g->bitmap_left, top = int(baseline) - g->bitmap_top;
      for (unsigned row = 0; row < g->bitmap.rows; ++row)
        for (unsigned col = 0; col < g->bitmap.width; ++col)
          Plot(left + int(col), top + int(row), g->bitmap.buffer[row * unsigned(g->bitmap.pitch) + col], rgba);
      pen += g->advance.x;
    }
    if (m_underline) {
      // The face stores the position in font units, negative below the baseline; y_scale turns it
      // into 1/64 pixel and the sign is flipped for downward rows.
      const double position = -FT_MulFix(face->underline_position, face->size->metrics.y_scale) / 64.0;
      const int thickness = std::max(1, int(std::lround(FT_MulFix(face->underline_thickness, face->size->metrics.y_scale) / 64.0)));
      // The position is the middle of the stroke. With a baseline of 32.9, a position of 2 and a
      // thickness of 1 the result is 34.4, so the stroke is row 34.
      const int y0 = int(std::lround(baseline + position - thickness / 2.0));
      for (int y = y0; y < y0 + thickness; ++y)
        for (int px = int(x); px < int(std::ceil(x + line.width)); ++px) Plot(px, y, 255, rgba);
    }
  }

  // Clips to the image, since glyph bitmaps can reach beyond their advance and the underline below
  // the last row. Where shapes overlap the stronger coverage wins: 90 followed by 200 leaves 200.
  void Plot(int x, int y, uint8_t alpha, std::vector<uint8_t>& rgba) const {
    if (x < 0 || y < 0 || x >= m_width || y >= m_height || !alpha) return;
    uint8_t* p = &rgba[(size_t(y) * size_t(m_width) + size_t(x)) * 4];
    p[0] = p[1] = p[2] = 255;
    p[3] = std::max(p[3], alpha);
  }

  bool EncodePng(const std::vector<uint8_t>& rgba, std::string* out) const {
    if (m_width < 1 || m_height < 1) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
      png_destroy_write_struct(&png, nullptr);
      return false;
    }
    // libpng reports an error by jumping back here. Keep objects with destructors out of the code
    // below, because the jump would skip them.
    if (setjmp(png_jmpbuf(png))) {
      png_destroy_write_struct(&png, &info);
      return false;
    }
    png_set_write_fn(
        png, out, [](png_structp p, png_bytep data, png_size_t length) {
          static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<const char*>(data), length);
        },
        nullptr);
    png_set_IHDR(png, info, png_uint_32(m_width), png_uint_32(m_height), 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < m_height; ++y) png_write_row(png, &rgba[size_t(y) * size_t(m_width) * 4]);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
  }

  std::string m_name, m_text;
  // Alignment and style hold the raw two-bit values from the flags; the sizes are whole pixels.
  int m_width = 0, m_height = 0, m_size = 0, m_align = 0, m_style = 0, m_underline = 0;
  bool m_tooLarge = false;
  double m_lineHeight = 0, m_ascender = 0;
  std::vector<Line> m_lines;
};

TextRender* Self(PlatformObject* o) { return static_cast<TextRender*>(o); }

}  // namespace

void Studio_RegisterTextRender() {
  PlatformClass* c = PlatformRuntime_RegisterClass("text_render", nullptr, []() -> PlatformObject* { return new TextRender; });
  PlatformClass_AddMethod(c, "TextRender_set_name:", "v", {"@"},
                          [](PlatformObject* o, PlatformInvocation& inv) { Self(o)->SetName(inv.args[0].object); });
  // The type codes have to agree with the fields the lambda reads: "*" with text, "d" with d and
  // "@" with object.
  PlatformClass_AddMethod(c, "TextRender_create:Arg2:Arg3:Arg4:", "d", {"*", "d", "d", "d"}, [](PlatformObject* o, PlatformInvocation& inv) {
    inv.answer.d = Self(o)->Create(inv.args[0].text, inv.args[1].d, inv.args[2].d, inv.args[3].d);
  });
  PlatformClass_AddMethod(c, "TextRender_getWidth", "d", {}, [](PlatformObject* o, PlatformInvocation& inv) { inv.answer.d = Self(o)->Width(); });
  PlatformClass_AddMethod(c, "TextRender_getHeight", "d", {}, [](PlatformObject* o, PlatformInvocation& inv) { inv.answer.d = Self(o)->Height(); });
  PlatformClass_AddMethod(c, "TextRender_make", "@", {}, [](PlatformObject* o, PlatformInvocation& inv) {
    // A failed Make therefore reaches the caller as an empty string and not as nil.
    inv.answer.isNil = false;
    inv.answer.object = Self(o)->Make();
  });
}
