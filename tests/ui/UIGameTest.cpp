// A GUI UI layer in the runner executable: the data file's layer holds a row of two flex nodes, a
// 100 x 60 box with a red 32 x 16 sprite anchored in its middle, and a text. The instance's Create
// event reads the box's layout through the flexpanel built-ins and the sprite element's place
// through the layer built-ins; the screenshot shows the sprite there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "graphics/ImageCodecs.h"
#include "kvb/GameBuilder.h"
#include "kvb/Rooms.h"
#include "kvb/UILayers.h"
#include "support/GameScript.h"
#include "support/TempFolder.h"

namespace {

using namespace game_script;

// Builds a small game bundle, runs it, and checks the result twice: by the values its script
// prints and by the pixels of its screenshot. ReadFile serves both ends, loading the sprite's PNG
// for the texture and later the screenshot; a file that cannot be opened gives an empty vector.
// The bundle has to be complete and written before RunBundle starts it. The order of the Show
// calls fixes the order of the expected lines, so the two must be changed together.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST(UIGame, AGuiLayerPlacesItsElementsInTheFlexBoxes) {
  TempFolder bundle, data, work;
  const std::string png = work.File("page.png");
  // A non-zero result, as when the convert command is missing, skips the test instead of failing
  // it.
  if (std::system(("convert -size 32x16 xc:red PNG32:" + png + " 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "ImageMagick is not installed";

  Script create;
  create.Set("n", "layer_get_flexpanel_node", {T("ui")});
  create.Set("box", "flexpanel_node_get_child", {V("n"), T("box")});
  create.Set("p", "flexpanel_node_layout_get_position", {V("box"), N(0)});
  for (const char* k : {"left", "top", "width", "height"}) create.Show("struct_get", {V("p"), T(k)});
  create.Set("label", "flexpanel_node_get_child", {V("n"), T("label")});
  create.Set("q", "flexpanel_node_layout_get_position", {V("label"), N(0)});
  create.Show("struct_get", {V("q"), T("left")});
  create.Set("s", "flexpanel_node_get_struct", {V("box")});
  create.Set("els", "struct_get", {V("s"), T("layerElements")});
  create.Set("e0", "array_get", {V("els"), N(0)});
  create.Show("struct_get", {V("e0"), T("flexAnchor")});
  // The id from the struct is passed on to the layer built-ins, so the element must already exist
  // in the room when Create runs.
  create.Set("id", "struct_get", {V("e0"), T("elementId")});
  create.Show("layer_sprite_get_x", {V("id")});
  create.Show("layer_sprite_get_y", {V("id")});

  // A script node measured by a script function: 40 x 20 in a row that does not stretch it.
  create.Set("root", "flexpanel_create_node", {});
  create.Do("flexpanel_node_style_set_flex_direction", {V("root"), N(2)});
  // With stretching, the row would give the leaf its full height of 100 and the measured 20 would
  // not show.
  create.Do("flexpanel_node_style_set_align_items", {V("root"), N(1)});
  create.Set("leaf", "flexpanel_create_node", {});
  create.Do("flexpanel_node_insert_child", {V("root"), V("leaf"), N(0)});
  // Arguments are pushed last first: the function reference, then the node. Set stores into
  // globals, which is why the leaf is read as global.leaf.
  const std::string measured =
      "pushref measure\npush.v global.leaf\ncall.i flexpanel_node_set_measure_function 2\npopz.v\n";
  // A separate script, because the measure function has to be attached before the layout is
  // calculated.
  Script after;
  after.Do("flexpanel_calculate_layout", {V("root"), N(300), N(100), N(1)});
  after.Set("m", "flexpanel_node_layout_get_position", {V("leaf")});
  after.Show("struct_get", {V("m"), T("width")});
  after.Show("struct_get", {V("m"), T("height")});

  kvb::GameBuilder b;
  b.header.debugDisabled = 1;
  b.header.displayName = "UILayers";
  // Ignores its four arguments and returns a struct with width 40 and height 20, built up from a
  // parsed empty JSON object.
  b.AddScriptSource("measure",
                    "push.s \"{}\"\nconv.s.v\ncall.i json_parse 1\npop.v.v global.ms\n"
                    "push.i 40\nconv.i.v\npush.s \"width\"\nconv.s.v\npush.v global.ms\ncall.i variable_struct_set 3\npopz.v\n"
                    "push.i 20\nconv.i.v\npush.s \"height\"\nconv.s.v\npush.v global.ms\ncall.i variable_struct_set 3\npopz.v\n"
                    "push.v global.ms\nret.v\n",
                    {.args = 4});
  b.header.windowWidth = 160;
  b.header.windowHeight = 120;
  b.textures.push_back({.width = 32, .height = 16, .data = ReadFile(png)});
  b.texturePages.push_back({.width = 32, .height = 16, .cropWidth = 32, .cropHeight = 16, .fullWidth = 32,
                            .fullHeight = 16});
  b.sprites.push_back({.name = "spr_red", .width = 32, .height = 16, .bboxRight = 31, .pages = {0}});
  kvb::ObjectRecord reader;
  reader.name = "reader";
  std::string code = create.Code();
  // Cuts the closing exit, five characters with its newline, which would end the event before the
  // measuring code that is appended next.
  code.resize(code.size() - 5);  // "exit\n"
  reader.events = {{0, 0, b.AddCode("kvl_Object_reader_Create_0", code + measured + after.Code())}};
  b.objects = {reader};
  kvb::RoomRecord& room = StartRoomWithOne(b, "main");
  room.width = 160;
  room.height = 120;

  kvb::UINodeRecord sprite;
  sprite.type = 5;
  sprite.sprite.index = 0;
  sprite.sprite.flex.anchor = 4;  // MiddleCentre
  kvb::UINodeRecord box;
  box.flex.name = "box";
  box.flex.width = {100, 1};
  box.flex.height = {60, 1};
  box.children = {sprite};
  kvb::UINodeRecord text;
  text.type = 6;
  text.text.text = "Hi";
  kvb::UINodeRecord label;
  label.flex.name = "label";
  label.children = {text};
  kvb::UILayerRecord layer;
  layer.name = "ui";
  layer.layerType = 1;
  layer.style.flexDirection = 2;  // row
  layer.style.padding[0] = layer.style.padding[2] = {10, 1};  // left, top
  // In a row it is the column gap that separates the children, so the label starts at 10 + 100 + 5
  // = 115.
  layer.style.rowGap = layer.style.columnGap = 5;
  layer.style.alignItems = 1;  // flex-start
  layer.children = {box, label};
  b.uiLayers = {layer};
  b.WriteBundle(bundle.Path());

  const std::string shotPath = data.Path() + "/shot.png";
  const std::string out = RunBundle(bundle, data, 3, shotPath);
  const std::vector<std::string> lines = Lines(out);
  // The box at (10, 10), 100 x 60; the label after it and the gap; the sprite element at the
  // box's middle: (10 + 50, 10 + 30).
  const std::vector<std::string> expected = {"10", "10", "100", "60", "115", "MiddleCentre", "60", "40", "40", "20"};
  // The expected lines must appear as one unbroken run, though other output may come before or
  // after it.
  EXPECT_NE(std::search(lines.begin(), lines.end(), expected.begin(), expected.end()), lines.end()) << out;
  EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;

  const std::vector<uint8_t> bytes = ReadFile(shotPath);
  ASSERT_FALSE(bytes.empty()) << out;
  int32_t width = 0, height = 0;
  uint8_t* pixels = ReadPNGToBlock(bytes.data(), uint32_t(bytes.size()), &width, &height, false);
  ASSERT_NE(pixels, nullptr);
  // Copied out so the decoder's block can be freed before the assertions below, which return early
  // on failure.
  const std::vector<uint8_t> rgba(pixels, pixels + size_t(width) * size_t(height) * 4);
  FreeImagePixels(pixels);
  // The probes reach x = 93 and y = 57, so these bounds keep each read inside the buffer.
  ASSERT_GE(width, 120);
  ASSERT_GE(height, 80);
  auto red = [&](int x, int y) {
    const uint8_t* p = &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4];
    return p[0] > 200 && p[1] < 60 && p[2] < 60;
  };
  // The sprite spans (60, 40) to (91, 55).
  EXPECT_TRUE(red(62, 42));
  EXPECT_TRUE(red(89, 54));
  // The misses lie two pixels outside the sprite: 58 is left of its edge at 60, 57 is below its
  // last row 40 + 16 - 1 = 55, and 93 is past its last column 60 + 32 - 1 = 91.
  EXPECT_FALSE(red(58, 42));
  EXPECT_FALSE(red(62, 57));
  EXPECT_FALSE(red(93, 42));
}

}  // namespace
