// A builder-made game in the runner executable: a FONT font of solid glyph boxes, a TrueType face
// added at run time from the bundle and the built-in font draw text in a Draw event; the script
// prints measurements and font information, and the screenshot is checked where the glyphs lie.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>

#include "graphics/ImageCodecs.h"
#include "kvb/Fonts.h"
#include "kvb/GameBuilder.h"
#include "kvb/Rooms.h"
#include "support/Command.h"
#include "support/GameScript.h"
#include "support/TempFolder.h"

namespace {

using namespace game_script;

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

struct Shot {
  std::vector<uint8_t> rgba;
  int32_t width = 0, height = 0;
  uint32_t Red(int x, int y) const { return rgba[(size_t(y) * size_t(width) + size_t(x)) * 4]; }
  // Pixels of the rectangle whose red is above half.
  int Lit(int x0, int y0, int x1, int y1) const {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) n += Red(x, y) > 128;
    return n;
  }
};

kvb::FontGlyphRecord Box(uint16_t ch, int16_t x, int16_t shift, std::vector<std::pair<int16_t, int16_t>> kern = {}) {
  kvb::FontGlyphRecord g;
  g.ch = ch;
  g.x = x;
  g.y = 0;
  g.w = ch == ' ' ? 0 : 16;
  g.h = ch == ' ' ? 0 : 16;
  g.shift = shift;
  g.kerning = std::move(kern);
  return g;
}

TEST(FontGame, DataFileFileAndBuiltInFontsDrawAndMeasure) {
  TempFolder bundle, data, work;
  const std::string png = work.File("page.png");
  if (std::system(("convert -size 32x32 xc:white PNG32:" + png + " 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "ImageMagick is not installed";

  Script create;
  create.Do("draw_set_font", {N(0)});
  create.Show("string_width", {T("AV")});
  create.Set("a", "string_width", {T("A")});
  create.Set("v", "string_width", {T("V")});
  create.Show("", {V("a")});
  create.Show("string_height", {T("A\\nA")});
  create.Set("info", "font_get_info", {N(0)});
  create.Show("variable_struct_get", {V("info"), T("name")});
  create.Show("variable_struct_get", {V("info"), T("size")});
  create.Show("variable_struct_get", {V("info"), T("freetype")});
  create.Set("f", "font_add", {T("DejaVuSans.ttf"), N(48), N(0), N(0), N(32), N(255)});
  create.Set("finfo", "font_get_info", {V("f")});
  create.Show("variable_struct_get", {V("finfo"), T("freetype")});
  create.Show("font_get_name", {V("f")});
  create.Do("highscore_clear", {});
  create.Do("highscore_add", {T("MMMM"), N(123456)});
  Script draw;
  draw.Do("draw_set_font", {N(0)});
  draw.Do("draw_text", {N(10), N(10), T("AV")});
  draw.Do("draw_set_font", {V("f")});
  draw.Do("draw_text", {N(100), N(10), T("\u2588")});
  draw.Do("draw_set_font", {N(-1)});
  draw.Do("draw_text", {N(10), N(100), T("MMMM")});
  draw.Do("draw_highscore", {N(0), N(200), N(400), N(400)});

  kvb::GameBuilder b;
  b.header.debugDisabled = 1;
  b.header.displayName = "Fonts";
  b.textures.push_back({0, 0, 32, 32, 0, ReadFile(png)});
  kvb::TexturePage page;
  page.width = page.height = page.cropWidth = page.cropHeight = page.fullWidth = page.fullHeight = 32;
  b.texturePages.push_back(page);
  kvb::FontRecord font;
  font.name = "fnt_box";
  font.faceName = "Box Face";
  font.size = 16;
  font.page = 0;
  font.glyphs = {Box(' ', 0, 8), Box('A', 0, 18), Box('V', 16, 18, {{'A', -4}})};
  b.fonts = {font};
  kvb::ObjectRecord writer;
  writer.name = "writer";
  writer.events = {{0, 0, b.AddCode("kvl_Object_writer_Create_0", create.Code())},
                   {8, 0, b.AddCode("kvl_Object_writer_Draw_0", draw.Code())}};
  b.objects = {writer};
  // The room leaves the display uncleared: the text lies on the dark window.
  game_script::StartRoomWithOne(b, "main").flags = 4;
  b.WriteBundle(bundle.Path());
  // Bundle files are stored under lower-case names.
  std::filesystem::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", bundle.File("games/dejavusans.ttf"));

  const std::string shotPath = data.Path() + "/shot.png";
  const std::string out = game_script::RunBundle(bundle, data, 3, shotPath);
  const std::vector<std::string> lines = Lines(out);
  // "AV" is kerned 4 closer than its letters apart (36); two lines of 16; the box font's
  // information; the added font renders through FreeType in a new slot.
  const std::vector<std::string> expected = {"32", "18", "32", "Box Face", "16", "0", "1", "__newfont1"};
  auto at = std::search(lines.begin(), lines.end(), expected.begin(), expected.end());
  EXPECT_NE(at, lines.end()) << out;

  const std::vector<uint8_t> bytes = ReadFile(shotPath);
  ASSERT_FALSE(bytes.empty()) << out;
  Shot shot;
  uint8_t* pixels = ReadPNGToBlock(bytes.data(), uint32_t(bytes.size()), &shot.width, &shot.height, false);
  ASSERT_NE(pixels, nullptr);
  shot.rgba.assign(pixels, pixels + size_t(shot.width) * size_t(shot.height) * 4);
  FreeImagePixels(pixels);
  // The FONT font's solid boxes: A from 10, V from 24 (kerned), 16 high from 10.
  EXPECT_GT(shot.Red(15, 18), 200u);
  EXPECT_GT(shot.Red(36, 18), 200u);
  EXPECT_LT(shot.Red(50, 18), 50u);
  EXPECT_LT(shot.Red(18, 40), 50u);
  // The full block of the TrueType face at 48 points.
  EXPECT_GT(shot.Red(115, 45), 200u);
  EXPECT_GT(shot.Lit(100, 10, 160, 90), 600);
  // The built-in font's letters.
  EXPECT_GT(shot.Lit(8, 98, 60, 120), 40);
  EXPECT_LT(shot.Lit(8, 98, 60, 120), 52 * 22 / 2);
  // The high-score table in the built-in font: the best name from x1 on its first row, the
  // scores ending at x2, nothing between them.
  ASSERT_GE(shot.width, 400);
  ASSERT_GE(shot.height, 240);
  EXPECT_GT(shot.Lit(0, 200, 50, 218), 40);
  EXPECT_GT(shot.Lit(330, 200, 400, 218), 40);
  EXPECT_EQ(shot.Lit(120, 200, 300, 400), 0);
}

// An SDF font with effects on, drawn by the data file's SDF shaders: the drop shadow (blue, 20
// pixels to the right) goes first through the blur shader, then the glyph through the effect
// shader in its core colour (red), which the uniforms carry.
TEST(FontGame, SdfEffectsDrawTheShadowFirstThenTheCore) {
  TempFolder bundle, data, work;
  const std::string png = work.File("page.png");
  if (std::system(("convert -size 32x32 xc:white PNG32:" + png + " 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "ImageMagick is not installed";
  Script create;
  create.Set("p", "json_parse",
             {T("{\\\"coreColour\\\":255,\\\"dropShadowEnable\\\":true,\\\"dropShadowOffsetX\\\":20,"
                "\\\"dropShadowColour\\\":16711680}")});
  create.Do("font_enable_effects", {N(0), N(1), V("p")});
  create.Show("font_get_sdf_enabled", {N(0)});
  Script draw;
  draw.Do("draw_set_font", {N(0)});
  draw.Do("draw_text", {N(40), N(40), T("A")});

  kvb::GameBuilder b;
  b.header.debugDisabled = 1;
  b.header.displayName = "SdfFonts";
  b.textures.push_back({0, 0, 32, 32, 0, ReadFile(png)});
  kvb::TexturePage page;
  page.width = page.height = page.cropWidth = page.cropHeight = page.fullWidth = page.fullHeight = 32;
  b.texturePages.push_back(page);
  kvb::FontRecord font;
  font.name = "fnt_sdf";
  font.size = 16;
  font.page = 0;
  font.sdfSpread = 2;
  font.glyphs = {Box('A', 8, 18)};
  font.glyphs[0].y = 8;
  b.fonts = {font};
  b.shaders = kvb::SdfShaders();
  kvb::ObjectRecord writer;
  writer.name = "writer";
  writer.events = {{0, 0, b.AddCode("kvl_Object_writer_Create_0", create.Code())},
                   {8, 0, b.AddCode("kvl_Object_writer_Draw_0", draw.Code())}};
  b.objects = {writer};
  // The room leaves the display uncleared: the text lies on the dark window.
  game_script::StartRoomWithOne(b, "main").flags = 4;
  b.WriteBundle(bundle.Path());
  const std::string shotPath = data.Path() + "/shot.png";
  const std::string out = game_script::RunBundle(bundle, data, 3, shotPath);
  EXPECT_EQ(out.find("Error compiling shader"), std::string::npos) << out;
  const std::vector<uint8_t> bytes = ReadFile(shotPath);
  ASSERT_FALSE(bytes.empty()) << out;
  Shot shot;
  uint8_t* pixels = ReadPNGToBlock(bytes.data(), uint32_t(bytes.size()), &shot.width, &shot.height, false);
  ASSERT_NE(pixels, nullptr);
  shot.rgba.assign(pixels, pixels + size_t(shot.width) * size_t(shot.height) * 4);
  FreeImagePixels(pixels);
  auto rgb = [&](int x, int y) {
    const uint8_t* p = &shot.rgba[(size_t(y) * size_t(shot.width) + size_t(x)) * 4];
    return std::to_string(p[0]) + " " + std::to_string(p[1]) + " " + std::to_string(p[2]);
  };
  // The glyph box lies from (38, 38) (the spread and the widening) to about (56, 56).
  EXPECT_EQ(rgb(45, 45), "255 0 0") << out;  // the core over the shadow
  EXPECT_EQ(rgb(70, 45), "0 0 255") << out;  // the shadow alone, 20 to the right
  EXPECT_EQ(rgb(100, 45), "0 0 0") << out;
}

}  // namespace
