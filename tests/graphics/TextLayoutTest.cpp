// Text layout and drawing: line splitting at breaks and by width, measuring, the alignments of
// the four draw forms, the formatted layout of text elements, and the glyph quads a line writes.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "assets/Font.h"
#include "graphics/Batch.h"
#include "graphics/Draw.h"
#include "graphics/Function_Graphics.h"
#include "graphics/Text.h"
#include "kvb/GameBuilder.h"
#include "support/BuiltinCall.h"
#include "support/LogCapture.h"
#include "support/TextureDouble.h"

namespace {

kvb::FontGlyphRecord G(uint16_t ch, int16_t shift, int16_t x = 0, std::vector<std::pair<int16_t, int16_t>> kern = {}) {
  kvb::FontGlyphRecord g;
  g.ch = ch;
  g.shift = shift;
  g.x = x;
  g.w = ch == ' ' ? 0 : 8;
  g.h = 12;
  g.kerning = std::move(kern);
  return g;
}

GPUTexture* const kFakeTexture = reinterpret_cast<GPUTexture*>(uintptr_t(0x1000));

// Letters advance 10 ('m' 15, 'V' kerned -2 after 'A'), the space 5; line height 15; the glyphs
// lie on a 64 x 64 page.
class TextTest : public testing::Test {
 protected:
  void SetUp() override {
    Font_Init();
    GR_Text_Reset();
    // Room for every quad a test writes, so that no test sees a batch drawn for being full.
    GR_Batch_AllocVerts(PR_TRIANGLELIST, nullptr, 24, 1000);
    GR_Batch_Reset();
    m_Page = m_Textures.Add(64, 64, std::vector<uint32_t>(64 * 64, 0xFFFFFFFFu));
    m_Textures.textures[size_t(m_Page)].page.texture = kFakeTexture;
    m_Textures.textures[size_t(m_Page)].page.texelWidth = m_Textures.textures[size_t(m_Page)].page.texelHeight =
        1.0f / 64.0f;
    kvb::GameBuilder b;
    kvb::FontRecord f;
    f.name = "fnt_test";
    f.lineHeight = 15;
    f.page = 0;
    f.glyphs.push_back(G(' ', 5));
    for (char c = 'A'; c <= 'Z'; ++c) f.glyphs.push_back(G(uint16_t(c), 10, 0, c == 'V' ? decltype(G(0, 0).kerning){{'A', -2}} : decltype(G(0, 0).kerning){}));
    for (char c = 'a'; c <= 'z'; ++c) f.glyphs.push_back(G(uint16_t(c), c == 'm' ? 15 : 10, 16));
    m_Record = f;
    b.fonts = {f};
    b.texturePages.push_back({});
    b.texturePages[0].width = b.texturePages[0].height = 64;
    m_File = b.Build();
    const kvb::ChunkPlace* c = b.LastLayout().Find("FONT");
    ASSERT_TRUE(FONT_Load(m_File.data() + c->payload, c->length, m_File.data(), m_File.size(), 17));
    // The page entry names our double's texture.
    Font_Get(0)->tpe->texture = int16_t(m_Page);
    GR_Text_SetFont(0);
  }
  void TearDown() override {
    GR_Batch_Reset();
    GR_Text_Reset();
    Font_Init();
  }

  static std::vector<std::string> Lines(const char* text, int32_t width) {
    TextLineListScope s;
    GR_Text_CurrentFont();
    GR_Text_SplitLines(text, width, &s.list);
    std::vector<std::string> out;
    for (TextLine* l = s.list.first; l; l = l->next) {
      std::string line;
      for (const uint32_t* p = l->text; *p; ++p) line += char(*p);
      out.push_back(line);
    }
    return out;
  }
  struct Laid {
    std::string text;
    float x, y, width, gap;
    bool end;
    int32_t words;
  };
  static std::vector<Laid> Layout(const char* text, int32_t fw, int32_t fh, int32_t align, bool wrap, int32_t split,
                                  float cs, float ls, float ps, float* w = nullptr, float* h = nullptr) {
    TextLineListScope s;
    GR_Text_Layout(text, &s.list, fw, fh, align, wrap, split, w, cs, ls, ps, h);
    std::vector<Laid> out;
    for (TextLine* l = s.list.first; l; l = l->next) {
      std::string line;
      for (const uint32_t* p = l->text; *p; ++p) line += char(*p);
      out.push_back({line, l->x, l->y, l->width, l->justifyGap, l->paragraphEnd, l->words});
    }
    return out;
  }
  const VertexPosColourUV* Vertices() const { return reinterpret_cast<const VertexPosColourUV*>(g_Batch.memory); }

  TextureDouble m_Textures;
  int32_t m_Page = -1;
  std::vector<uint8_t> m_File;
  kvb::FontRecord m_Record;
};

using Strings = std::vector<std::string>;

TEST_F(TextTest, BreaksEndLinesOncePerPairAndNeverAddAnEmptyLastLine) {
  const struct {
    const char* text;
    Strings lines;
  } cases[] = {
      {"ab\r\ncd", {"ab", "cd"}},   {"ab\n\rcd", {"ab", "cd"}}, {"ab\n\ncd", {"ab", "", "cd"}},
      {"ab\r\n\ncd", {"ab", "cd"}}, {"ab\n", {"ab"}},           {"", {}},
      {"a\rb", {"a", "b"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Lines(c.text, -1), c.lines) << c.text;
    EXPECT_EQ(Lines(c.text, 10000000), c.lines) << c.text;  // this width does not wrap
    EXPECT_EQ(Lines(c.text, 1000), c.lines) << c.text;      // wrapping keeps the same breaks
  }
}

TEST_F(TextTest, WrappingBreaksAfterTheWordAndKeepsLongWordsWhole) {
  // "hello" (50) and the space (55) fit in 60; "w" (65) does not: the space is consumed.
  EXPECT_EQ(Lines("hello world", 60), (Strings{"hello", "world"}));
  EXPECT_EQ(Lines("abcdefghij xy", 30), (Strings{"abcdefghij", "xy"}));
  EXPECT_EQ(Lines("ab cd ef", 55), (Strings{"ab cd", "ef"}));
  LogCapture log;
  EXPECT_EQ(Lines("ab", 0), Strings{});
  EXPECT_TRUE(log.Contains("string \"ab\" with width 0 - unable to fit\ncallstack - ")) << LogCapture::Text();
  EXPECT_EQ(Lines("\nab", 0), Strings{""});  // a leading break still ends its line
}

TEST_F(TextTest, WidthAndHeightOfLines) {
  EXPECT_EQ(GR_Text_Width("", -1, -1, 0), 0);
  EXPECT_EQ(GR_Text_Height("", -1, -1), 0);
  EXPECT_EQ(GR_Text_Height("a", -1, -1), 15);
  EXPECT_EQ(GR_Text_Height("a\nb", -1, -1), 30);
  EXPECT_EQ(GR_Text_Height("a\nb\nc", 20, -1), 55);
  EXPECT_EQ(GR_Text_Width("ab\nmmm", -1, -1, 0), 45);
  EXPECT_EQ(GR_Text_Width("AV", -1, -1, 0), 18);
  EXPECT_EQ(GR_Text_Width("ab", -1, -1, 3.0f), 23);
}

TEST_F(TextTest, BuiltinsReadAlignmentsFontsAndRoundedExtArguments) {
  Function_Clear();
  RegisterGraphics_Text();
  RValue r;
  std::vector<RValue> args = {{{.val = 5}, 0, VALUE_REAL}};
  CallBuiltin("draw_set_halign", args, r);
  EXPECT_EQ(GR_Text_GetHAlign(), 0);
  args[0].val = 2;
  CallBuiltin("draw_set_halign", args, r);
  EXPECT_EQ(GR_Text_GetHAlign(), 2);
  args[0].val = 9;
  CallBuiltin("draw_set_font", args, r);  // not a loaded font: the built-in font
  std::vector<RValue> none;
  CallBuiltin("draw_get_font", none, r);
  EXPECT_EQ(r.kind, uint32_t(VALUE_REF));
  EXPECT_EQ(uint64_t(r.v64), 0x01000006FFFFFFFFull);
  EXPECT_STREQ(GR_Text_CurrentFont()->GetName(), "Roboto Mono");
  GR_Text_SetFont(0);
  // string_width_ext rounds its width, halves away from zero.
  std::vector<RValue> ext(3, g_undefinedRV);
  RValue_SetString(&ext[0], "ab cd ef");
  ext[1] = {{.val = -1}, 0, VALUE_REAL};
  ext[2] = {{.val = 54.5}, 0, VALUE_REAL};
  CallBuiltin("string_width_ext", ext, r);
  EXPECT_EQ(r.val, 45);  // 54.5 -> 55: "ab cd" (45) on the first line
  ext[2].val = -0.5;     // -> -1: no wrapping
  CallBuiltin("string_width_ext", ext, r);
  EXPECT_EQ(r.val, 70);
  RValue_SetUndefined(&ext[0]);
  Function_Clear();
}

// Separation and width arguments no integer holds (NaN, infinities, 1e300) measure as the
// saturated value would: NaN as 0, the rest as the int32 end on their side.
TEST_F(TextTest, ExtArgumentsBeyondAnyIntegerSaturate) {
  Function_Clear();
  RegisterGraphics_Text();
  const auto measure = [](const char* fn, double separation, double width) {
    std::vector<RValue> ext(3, g_undefinedRV);
    RValue_SetString(&ext[0], "ab cd ef\ngh");
    ext[1] = {{.val = separation}, 0, VALUE_REAL};
    ext[2] = {{.val = width}, 0, VALUE_REAL};
    RValue r;
    CallBuiltin(fn, ext, r);
    RValue_SetUndefined(&ext[0]);
    return r.val;
  };
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN(), kInf = std::numeric_limits<double>::infinity();
  for (const char* fn : {"string_width_ext", "string_height_ext"}) {
    EXPECT_EQ(measure(fn, kNaN, 30), measure(fn, 0, 30)) << fn;
    EXPECT_EQ(measure(fn, 12, kNaN), measure(fn, 12, 0)) << fn;
    EXPECT_EQ(measure(fn, 12, 1e300), measure(fn, 12, 2147483647)) << fn;
    EXPECT_EQ(measure(fn, 12, kInf), measure(fn, 12, 2147483647)) << fn;
    EXPECT_EQ(measure(fn, -1e300, -kInf), measure(fn, -2147483648.0, -2147483648.0)) << fn;
  }
  GR_Text_SetFont(0);
  Function_Clear();
}

TEST_F(TextTest, VerticalAlignmentDiffersBetweenTheDrawForms) {
  GR_Text_SetVAlign(1);
  // Glyph quads start one pixel above the line top.
  GR_Text_Draw("a\nb", 20, -1, 0, 100);
  EXPECT_FLOAT_EQ(Vertices()[0].y, 100 - 7 - 10 - 1);
  GR_Batch_Reset();
  GR_Text_DrawColour("a\nb", 20, -1, 0xFF, 0xFF, 0xFF, 0xFF, 0, 100, 1);
  EXPECT_FLOAT_EQ(Vertices()[0].y, 100 - 20 - 1);
  GR_Batch_Reset();
  GR_Text_DrawTransformed("a\nb", 20, -1, 0, 100, 1, 1, 0);
  EXPECT_FLOAT_EQ(Vertices()[0].y, 100 - 20 - 1);
}

TEST_F(TextTest, CentreAlignmentHalvesAsIntegersOnlyInThePlainForm) {
  GR_Text_SetHAlign(1);
  GR_Text_Draw("m", -1, -1, 100, 0);
  EXPECT_FLOAT_EQ(Vertices()[0].x, 100 - 7 - 1);
  GR_Batch_Reset();
  GR_Text_DrawTransformed("m", -1, -1, 100, 0, 1, 1, 0);
  EXPECT_FLOAT_EQ(Vertices()[0].x, 100 - 7.5f - 1);
}

TEST_F(TextTest, GlyphQuadsKernAndWidenTheirPageRectangle) {
  const uint32_t av[] = {'A', 'V', 0}, aa[] = {'A', 'A', 0};
  CFont* f = Font_Get(0);
  f->Draw(aa, 0x00FF00, 10, 20, 0.5f);
  ASSERT_EQ(g_Batch.count, 12);
  EXPECT_EQ(g_Batch.texture, kFakeTexture);
  EXPECT_FLOAT_EQ(Vertices()[6].x, 10 + 10 - 1);
  EXPECT_EQ(Vertices()[0].colour, 0x7F00FF00u);
  // Top-left, top-right, bottom-right; bottom-right, bottom-left, top-left: 10 x 14 pixels.
  EXPECT_FLOAT_EQ(Vertices()[2].x - Vertices()[0].x, 10);
  EXPECT_FLOAT_EQ(Vertices()[2].y - Vertices()[0].y, 14);
  EXPECT_FLOAT_EQ(Vertices()[0].u, -1.0f / 64);
  EXPECT_FLOAT_EQ(Vertices()[2].u, 9.0f / 64);
  GR_Batch_Reset();
  f->Draw(av, 0xFFFFFF, 10, 20, 1);
  EXPECT_FLOAT_EQ(Vertices()[6].x, 10 + 8 - 1);  // V moves 2 closer after A
  // A missing character draws nothing and the next glyph gets no kerning.
  GR_Batch_Reset();
  const uint32_t av2[] = {'A', '#', 'V', 0};
  f->Draw(av2, 0xFFFFFF, 10, 20, 1);
  ASSERT_EQ(g_Batch.count, 12);
  EXPECT_FLOAT_EQ(Vertices()[6].x, 10 + 10 - 1);
  // Spaces only advance.
  GR_Batch_Reset();
  const uint32_t spaces[] = {' ', ' ', 'a', 0};
  f->Draw(spaces, 0xFFFFFF, 0, 0, 1);
  ASSERT_EQ(g_Batch.count, 6);
  EXPECT_FLOAT_EQ(Vertices()[0].x, 10 - 1);
}

TEST_F(TextTest, SdfGlyphsStartTheSpreadLeftOfAndAbove) {
  CFont* f = Font_Get(0);
  const uint32_t a[] = {'a', 0};
  f->Draw(a, 0xFFFFFF, 50, 50, 1);
  const float x = Vertices()[0].x, y = Vertices()[0].y;
  GR_Batch_Reset();
  f->sdfEnabled = true;
  f->sdfSpread = 8;
  f->xscale = f->yscale = 2.0f;
  f->Draw(a, 0xFFFFFF, 50, 50, 1);
  EXPECT_FLOAT_EQ(Vertices()[0].x, 50 + (x - 50 + 1) * 2 - 16 - 1);
  EXPECT_FLOAT_EQ(Vertices()[0].y, 50 + (y - 50 + 1) * 2 - 16 - 1);
}

TEST_F(TextTest, ColourGradientsRunAcrossTheLine) {
  const uint32_t a[] = {'a', 0};
  Font_Get(0)->DrawColour(a, 0x0000FF, 0x00FF00, 0xFF0000, 0x808080, 0, 0, 1);
  ASSERT_EQ(g_Batch.count, 6);
  EXPECT_EQ(Vertices()[0].colour, 0xFF0000FFu);  // top-left: colour 1
  EXPECT_EQ(Vertices()[1].colour, 0xFF00FF00u);  // top-right: colour 2
  EXPECT_EQ(Vertices()[2].colour, 0xFFFF0000u);  // bottom-right: colour 3
  EXPECT_EQ(Vertices()[4].colour, 0xFF808080u);  // bottom-left: colour 4
}

TEST_F(TextTest, TurnedTextRunsUpwardAtNinetyDegrees) {
  const uint32_t ab[] = {'a', 'b', 0};
  Font_Get(0)->DrawTransformed(ab, 0xFFFFFF, 100, 100, 1, 1, 90, 1);
  ASSERT_EQ(g_Batch.count, 12);
  EXPECT_NEAR(Vertices()[6].x, Vertices()[0].x, 1e-3);
  EXPECT_NEAR(Vertices()[6].y, Vertices()[0].y - 10, 1e-3);
}

TEST_F(TextTest, ParagraphsWithoutWrappingSpaceOnlyLines) {
  float w = 0, h = 0;
  auto lines = Layout("ab\nmm", 1000, 1000, 0, false, 0, 0, 4, 10, &w, &h);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_FLOAT_EQ(lines[0].y, 0);
  EXPECT_FLOAT_EQ(lines[1].y, 19);
  EXPECT_FALSE(lines[0].end);
  EXPECT_TRUE(lines[1].end);
  EXPECT_FLOAT_EQ(h, 34);
  EXPECT_FLOAT_EQ(w, 30);
  // With wrapping the paragraph spacing separates them.
  lines = Layout("ab\nmm", 1000, 1000, 0, true, 0, 0, 4, 10, &w, &h);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_FLOAT_EQ(lines[1].y, 29);
  EXPECT_FLOAT_EQ(h, 44);
  // A paragraph of spaces makes no line but takes its room.
  lines = Layout("ab\n   \nmm", 1000, 1000, 0, true, 0, 0, 4, 10, &w, &h);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_FLOAT_EQ(lines[1].y, 29 + 29);
}

TEST_F(TextTest, WrappedLayoutCompactsSpacesSplitsWordsAndJustifies) {
  float w = 0, h = 0;
  auto lines = Layout("ab   cd", 1000, 1000, 0, true, 0, 0, 0, 0, &w, &h);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "ab cd");
  EXPECT_FLOAT_EQ(lines[0].width, 45);
  // A word wider than the frame gets its own line and sets the reported width.
  lines = Layout("ab abcdefgh cd", 40, 1000, 0, true, 0, 0, 0, 0, &w, &h);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1].text, "abcdefgh");
  EXPECT_FLOAT_EQ(w, 80);
  // Split words: ten glyphs of 10 in 35 become 3, 3, 3 and a last one the next word joins.
  lines = Layout("aaaaaaaaaa b", 35, 1000, 0, true, 1, 0, 0, 0, &w, &h);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].text, "aaa");
  EXPECT_EQ(lines[2].text, "aaa");
  EXPECT_EQ(lines[3].text, "a b");
  EXPECT_FLOAT_EQ(lines[3].width, 25);
  // Justify: not the paragraph's last line, not a one-word line.
  lines = Layout("aaaa aaaa aaaa", 100, 1000, 3, true, 0, 0, 0, 0, &w, &h);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_FLOAT_EQ(lines[0].width, 85);
  EXPECT_FLOAT_EQ(lines[0].gap, 15);
  EXPECT_FLOAT_EQ(lines[1].gap, 0);
  // Bottom alignment in a frame of 100 moves every line down by 100 - height.
  lines = Layout("ab\nmm", 1000, 100, 2 << 8, true, 0, 0, 0, 0, &w, &h);
  EXPECT_FLOAT_EQ(lines[0].y, 100 - h);
  // Right alignment without wrapping aligns to the widest line.
  lines = Layout("ab\nmmm", 1000, 100, 2, false, 0, 0, 0, 0, &w, &h);
  EXPECT_FLOAT_EQ(lines[0].x, 25);
  EXPECT_FLOAT_EQ(lines[1].x, 0);
}

TEST_F(TextTest, EmptyLayoutsAndSizesWithAnotherFont) {
  float w = -1, h = 0;
  EXPECT_TRUE(Layout("", 100, 100, 0, true, 0, 0, 4, 10, &w, &h).empty());
  EXPECT_FLOAT_EQ(w, 0);
  EXPECT_FLOAT_EQ(h, -14);
  GR_Text_SetFont(-1);
  GR_Text_GetSizeWithFont("ab\nmmm", 0, &w, &h, 1, 0, 0);
  EXPECT_FLOAT_EQ(w, 47);  // "mmm" with the spacing between its letters
  EXPECT_FLOAT_EQ(h, 30);
  EXPECT_EQ(GR_Text_GetFont(), -1);  // restored
}

TEST_F(TextTest, ResetRestoresTheStartState) {
  GR_Text_SetHAlign(2);
  GR_Text_SetVAlign(1);
  g_DrawColour.reset = 0x80123456u;
  g_DrawColour.current = 0x10000000u;
  GR_Text_Reset();
  EXPECT_EQ(GR_Text_GetFont(), -1);
  EXPECT_EQ(GR_Text_GetHAlign(), 0);
  EXPECT_EQ(GR_Text_GetVAlign(), 0);
  EXPECT_EQ(g_DrawColour.current, 0xFF123456u);
  g_DrawColour.reset = 0xFFFFFFFFu;
}

}  // namespace
