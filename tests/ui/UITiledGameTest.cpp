// A tiled sprite on a GUI UI layer in the runner executable: a red 32 x 16 sprite tiled across a
// 100 x 60 box repeats over the box's width and nowhere else, its tiles laid over the node box.
#include <gtest/gtest.h>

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

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST(UITiledGame, ATiledSpriteFillsItsBoxAcrossAndStopsAtItsEdges) {
  TempFolder bundle, data, work;
  const std::string png = work.File("page.png");
  if (std::system(("convert -size 32x16 xc:red PNG32:" + png + " 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "ImageMagick is not installed";

  kvb::GameBuilder b;
  b.header.debugDisabled = 1;
  b.header.displayName = "UITiles";
  b.header.windowWidth = 160;
  b.header.windowHeight = 120;
  b.textures.push_back({.width = 32, .height = 16, .data = ReadBytes(png)});
  b.texturePages.push_back({.width = 32, .height = 16, .cropWidth = 32, .cropHeight = 16, .fullWidth = 32,
                            .fullHeight = 16});
  b.sprites.push_back({.name = "spr_red", .width = 32, .height = 16, .bboxRight = 31, .pages = {0}});
  kvb::ObjectRecord idle;
  idle.name = "idle";
  b.objects = {idle};
  kvb::RoomRecord& room = StartRoomWithOne(b, "main");
  room.width = 160;
  room.height = 120;

  kvb::UINodeRecord sprite;
  sprite.type = 5;
  sprite.sprite.index = 0;
  sprite.sprite.x = 20;  // the tiles' phase: one starts 20 pixels into the box
  sprite.sprite.flex.tileHorizontal = true;
  kvb::UINodeRecord box;
  box.flex.name = "box";
  box.flex.width = {100, 1};
  box.flex.height = {60, 1};
  box.children = {sprite};
  kvb::UILayerRecord layer;
  layer.name = "ui";
  layer.layerType = 1;
  layer.style.padding[0] = layer.style.padding[2] = {10, 1};  // the box at (10, 10)
  layer.style.alignItems = 1;
  layer.children = {box};
  b.uiLayers = {layer};
  b.WriteBundle(bundle.Path());

  const std::string shotPath = data.Path() + "/shot.png";
  const std::string out = RunBundle(bundle, data, 3, shotPath);
  EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
  const std::vector<uint8_t> bytes = ReadBytes(shotPath);
  ASSERT_FALSE(bytes.empty()) << out;
  int32_t width = 0, height = 0;
  uint8_t* pixels = ReadPNGToBlock(bytes.data(), uint32_t(bytes.size()), &width, &height, false);
  ASSERT_NE(pixels, nullptr);
  const std::vector<uint8_t> rgba(pixels, pixels + size_t(width) * size_t(height) * 4);
  FreeImagePixels(pixels);
  ASSERT_GE(width, 120);
  ASSERT_GE(height, 40);
  auto red = [&](int x, int y) {
    const uint8_t* p = &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4];
    return p[0] > 200 && p[1] < 60 && p[2] < 60;
  };
  // Row 12 is red from the box's left edge (10) to its right edge (109), on both sides of the
  // tile the element starts with (at 30); not beside the box, nor below the one row of tiles.
  for (int x : {11, 20, 29, 31, 60, 100, 108}) EXPECT_TRUE(red(x, 12)) << x;
  EXPECT_FALSE(red(8, 12));
  EXPECT_FALSE(red(111, 12));
  EXPECT_FALSE(red(60, 28));
}

}  // namespace
