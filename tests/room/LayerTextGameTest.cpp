// Text elements in the runner executable: a builder-made game whose room holds a red text element
// in a FONT font of solid glyph boxes; the instance's Create event finds it, makes two wrapped
// text elements that spill out of their frames (red, and blue on a layer in front) and one it
// destroys again, and prints what the built-ins read back; the screenshot shows the clips.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "graphics/ImageCodecs.h"
#include "kvb/Fonts.h"
#include "kvb/GameBuilder.h"
#include "kvb/Rooms.h"
#include "support/GameScript.h"
#include "support/TempFolder.h"

namespace {

using namespace game_script;

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

kvb::FontGlyphRecord Box(uint16_t ch, int16_t shift) {
  kvb::FontGlyphRecord g;
  g.ch = ch;
  g.w = ch == ' ' ? 0 : 16;
  g.h = ch == ' ' ? 0 : 16;
  g.shift = shift;
  return g;
}

TEST(LayerTextGame, TextElementsAreFoundMadeAndReadBackInARunningGame) {
  TempFolder bundle, data, work;
  const std::string png = work.File("page.png");
  if (std::system(("convert -size 32x32 xc:white PNG32:" + png + " 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "ImageMagick is not installed";

  Script create;
  create.Set("t", "layer_text_get_id", {T("Words"), T("title")});
  create.Show("layer_text_get_text", {V("t")});
  create.Show("layer_text_get_x", {V("t")});
  create.Set("c", "layer_text_create", {T("Words"), N(20), N(100), N(0), T("AAAA AAAA")});
  create.Do("layer_text_framew", {V("c"), N(40)});
  create.Do("layer_text_frameh", {V("c"), N(16)});
  create.Do("layer_text_wrap", {V("c"), N(1)});
  create.Do("layer_text_blend", {V("c"), N(255)});
  create.Show("layer_text_get_text", {V("c")});
  create.Show("layer_text_get_framew", {V("c")});
  create.Show("layer_text_exists", {T("Words"), V("c")});
  // A blue one on a layer in front, clipped to a frame 10 wide at the left of the red one.
  create.Set("e", "layer_text_create", {T("Front"), N(0), N(100), N(0), T("AAAA AAAA")});
  create.Do("layer_text_framew", {V("e"), N(10)});
  create.Do("layer_text_frameh", {V("e"), N(16)});
  create.Do("layer_text_wrap", {V("e"), N(1)});
  create.Do("layer_text_blend", {V("e"), N(0xFF0000)});
  create.Set("d", "layer_text_create", {T("Words"), N(0), N(0), N(0), T("gone")});
  create.Do("layer_text_destroy", {V("d")});
  create.Show("layer_text_exists", {T("Words"), V("d")});
  create.Show("layer_text_get_angle", {V("d")});
  create.Do("draw_set_font", {N(0)});
  create.Show("string_width", {T("AV")});
  create.Show("string_height", {T("A")});

  kvb::GameBuilder b;
  b.header.debugDisabled = 1;
  b.header.displayName = "TextElements";
  b.textures.push_back({0, 0, 32, 32, 0, ReadFile(png)});
  kvb::TexturePage page;
  page.width = page.height = page.cropWidth = page.cropHeight = page.fullWidth = page.fullHeight = 32;
  b.texturePages.push_back(page);
  kvb::FontRecord font;
  font.name = "fnt_box";
  font.size = 16;
  font.page = 0;
  font.glyphs = {Box(' ', 8), Box('A', 18), Box('V', 18)};
  b.fonts = {font};
  kvb::ObjectRecord writer;
  writer.name = "writer";
  writer.events = {{0, 0, b.AddCode("kvl_Object_writer_Create_0", create.Code())}};
  b.objects = {writer};
  kvb::RoomRecord& room = StartRoomWithOne(b, "main");
  kvb::RoomLayer instances;
  instances.name = "Instances";
  instances.id = 1;
  instances.instances = {100001};
  kvb::RoomLayer words;
  words.name = "Words";
  words.id = 2;
  words.depth = -10;
  words.type = kvb::kLayerAssets;
  kvb::RoomLayerText title;
  title.name = "Title";
  title.x = 20, title.y = 40;
  title.font = 0;
  title.text = "AV";
  title.colour = 0xFF0000FF;  // red, opaque
  words.texts = {title};
  kvb::RoomLayer front;
  front.name = "Front";
  front.id = 3;
  front.depth = -20;
  front.type = kvb::kLayerAssets;
  room.layers = {instances, words, front};
  b.WriteBundle(bundle.Path());

  const std::string shotPath = data.Path() + "/shot.png";
  const std::string out = RunBundle(bundle, data, 3, shotPath);
  const std::vector<std::string> lines = Lines(out);
  // The file's element and the made one read back; the destroyed one is gone at once for the
  // family's built-ins (its preset results); "AV" is two boxes of 18, one box high.
  const std::vector<std::string> expected = {"AV", "20", "AAAA AAAA", "40", "1", "0", "-1", "36", "16"};
  EXPECT_NE(std::search(lines.begin(), lines.end(), expected.begin(), expected.end()), lines.end()) << out;
  EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;

  // The room's layers draw the text elements: the file's "AV" in red from (20, 40); the made
  // element's first "AAAA" clipped at its frame, 41 x 17 from (20, 100), its second line not
  // shown at all; the blue element's first "A" cut at 11 pixels. Its other letters run over
  // the red ones and stay hidden: the red element's clip left nothing in the stencil.
  const std::vector<uint8_t> bytes = ReadFile(shotPath);
  ASSERT_FALSE(bytes.empty()) << out;
  int32_t width = 0, height = 0;
  uint8_t* pixels = ReadPNGToBlock(bytes.data(), uint32_t(bytes.size()), &width, &height, false);
  ASSERT_NE(pixels, nullptr);
  const std::vector<uint8_t> rgba(pixels, pixels + size_t(width) * size_t(height) * 4);
  FreeImagePixels(pixels);
  ASSERT_GE(width, 160);
  ASSERT_GE(height, 160);
  // 'r' red, 'b' blue, 'w' the white background.
  auto colour = [&](int x, int y) {
    const uint8_t* p = &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4];
    return p[1] > 200 ? 'w' : p[0] > 200 && p[2] < 60 ? 'r' : p[2] > 200 && p[0] < 60 ? 'b' : '?';
  };
  const struct {
    int x, y;
    char colour;
  } points[] = {
      {28, 48, 'r'},   // inside the file's "A"
      {70, 48, 'w'},   // past its "V"
      {30, 108, 'r'},  // inside the made element's first "A"
      {58, 108, 'r'},  // its third "A", inside the frame
      {66, 108, 'w'},  // the third "A" past the frame
      {30, 124, 'w'},  // the second line, below the frame
      {5, 108, 'b'},   // the blue element's first "A"
      {14, 108, 'w'},  // cut at its frame
  };
  for (const auto& p : points) EXPECT_EQ(colour(p.x, p.y), p.colour) << p.x << ", " << p.y;
}

}  // namespace
