// Tiles in the runner executable: a builder-made game whose room holds a tilemap of runs with
// mirrored, flipped and rotated cells and an animated tile, a background, a sprite and a legacy
// tile element. The instance's Create event reads the map back and tests places against it; its
// Draw event draws the map and one tile again elsewhere, and the screenshot is checked pixel by
// pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kvb/Backgrounds.h"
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

std::string PixelOf(const std::string& png, int x, int y) {
  return RunCommand("/usr/bin/python3 '" KV_TEST_SOURCE_DIR "/io/input_game.py' pixel '" + png + "' " +
                    std::to_string(x) + " " + std::to_string(y))
      .output;
}

const std::string kRed = "255 0 0 255\n", kBlue = "0 0 255 255\n", kLime = "0 255 0 255\n",
                  kYellow = "255 255 0 255\n", kMagenta = "255 0 255 255\n", kCyan = "0 255 255 255\n";

TEST(TilemapGame, TilesAreReadTestedAndDrawnMirroredFlippedAndTurned) {
  TempFolder bundle, data, work;
  // Tiles of 16 x 16 in a row: 0 clear, 1 red, 2 blue | lime (left | right), 3 yellow over blue,
  // 4 magenta and 5 cyan (tile 4's two animation frames).
  const std::string png = work.File("tiles.png");
  const std::string make =
      "convert -size 128x64 xc:none -fill red -draw 'rectangle 16,0 31,15' -fill blue -draw 'rectangle 32,0 39,15' "
      "-fill lime -draw 'rectangle 40,0 47,15' -fill yellow -draw 'rectangle 48,0 63,7' "
      "-fill blue -draw 'rectangle 48,8 63,15' -fill magenta -draw 'rectangle 64,0 79,15' "
      "-fill cyan -draw 'rectangle 80,0 95,15' PNG32:'" + png + "' 2>/dev/null";
  if (std::system(make.c_str()) != 0) GTEST_SKIP() << "ImageMagick is not installed";

  kvb::GameBuilder b;
  b.header.windowWidth = 160;  // the room's size: drawn one to one
  b.header.windowHeight = 120;
  b.header.debugDisabled = 1;
  b.header.displayName = "Tiles";
  b.textures.push_back({.width = 128, .height = 64, .data = ReadFile(png)});
  b.texturePages.push_back({.width = 128, .height = 64, .cropWidth = 128, .cropHeight = 64, .fullWidth = 128,
                            .fullHeight = 64});
  b.texturePages.push_back({.x = 16, .width = 16, .height = 16, .cropWidth = 16, .cropHeight = 16, .fullWidth = 16,
                            .fullHeight = 16});
  b.sprites.push_back({.name = "spr_tiles", .width = 128, .height = 64, .bboxRight = 127, .bboxBottom = 63,
                       .collisionKind = 0, .pages = {0}});
  b.sprites.push_back({.name = "spr_red", .bboxRight = 15, .bboxBottom = 15, .collisionKind = 0, .pages = {1}});
  kvb::BackgroundRecord set;
  set.name = "ts_tiles";
  set.texturePage = 0;
  set.columns = 8;
  set.tileCount = 8;
  set.frameCount = 2;
  set.frameLength = 100000;
  set.tilesetSprite = 0;
  for (uint32_t t = 0; t < 8; ++t) set.tileIds.insert(set.tileIds.end(), {t, t == 4 ? 5 : t});
  b.backgrounds = {set};

  Script create;
  create.Set("t", "layer_tilemap_get_id", {T("Tiles")});
  create.Set("w", "tilemap_get", {V("t"), N(2), N(0)});
  create.ShowVar("w");
  create.Show("tile_get_index", {V("w")});
  create.Show("tile_get_mirror", {V("w")});
  create.Set("w", "tilemap_get", {V("t"), N(3), N(0)});
  create.Show("tile_get_rotate", {V("w")});
  create.Set("w", "tilemap_get", {V("t"), N(1), N(1)});
  create.Show("tile_get_flip", {V("w")});
  create.Show("place_meeting", {N(4), N(4), V("t")});     // over the red tile
  create.Show("place_meeting", {N(48), N(16), V("t")});   // exactly over the empty cell
  create.Set("all", "layer_get_all_elements", {T("Assets")});
  create.Show("array_length", {V("all")});
  create.Set("l", "layer_create", {N(100)});
  create.Show("layer_get_name", {V("l")});
  Script draw;  // drawn every step, over the room
  draw.Do("draw_tilemap", {V("t"), N(0), N(64)});
  draw.Do("draw_tile", {N(0), N(double(0x10000002)), N(0), N(96), N(96)});

  kvb::ObjectRecord painter;
  painter.name = "painter";
  painter.sprite = 1;
  painter.events = {{0, 0, b.AddCode("kvl_Object_painter_Create_0", create.Code())},
                    {8, 0, b.AddCode("kvl_Object_painter_Draw_0", draw.Code())}};
  b.objects = {painter};
  kvb::RoomRecord& room = StartRoomWithOne(b, "main", 140, 100);
  room.width = 160;
  room.height = 120;
  kvb::RoomLayer instances;
  instances.name = "Instances";
  instances.id = 1;
  instances.instances = {100001};
  kvb::RoomLayer tiles;
  tiles.name = "Tiles";
  tiles.id = 2;
  tiles.depth = 100;
  tiles.type = kvb::kLayerTilemap;
  tiles.tileset = 0;
  tiles.cellsWide = 4, tiles.cellsHigh = 2;
  tiles.cellStream = kvb::EncodeTileRuns(
      std::vector<uint32_t>{1, 2, 0x10000002, 0x40000002, 3, 0x20000003, 4, 0});
  kvb::RoomLayer assets;
  assets.name = "Assets";
  assets.id = 3;
  assets.type = kvb::kLayerAssets;
  kvb::RoomLayerSprite sprite;
  sprite.name = "red";
  sprite.sprite = 1;
  sprite.x = 140, sprite.y = 8;
  assets.sprites = {sprite};
  kvb::RoomLayerTile legacy;
  legacy.sprite = 0;
  legacy.x = 120, legacy.y = 40;
  legacy.left = 80, legacy.width = 16, legacy.height = 16;
  assets.tiles = {legacy};
  kvb::RoomLayer back;
  back.name = "Back";
  back.id = 4;
  back.depth = 200;
  back.type = kvb::kLayerBackground;
  back.background.sprite = 1;
  room.layers = {instances, tiles, assets, back};
  b.WriteBundle(bundle.Path());

  const std::string shot = data.Path() + "/shot.png";
  const std::string out = RunBundle(bundle, data, 10, shot);
  const std::vector<std::string> lines = Lines(out);
  const std::vector<std::string> expected = {"268435458", "2", "1", "1", "1", "1", "0", "2", "_layer_5"};
  EXPECT_NE(std::search(lines.begin(), lines.end(), expected.begin(), expected.end()), lines.end()) << out;
  EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
  ASSERT_TRUE(std::filesystem::exists(shot)) << out;

  // draw_tilemap at (0, 64): row 0 plain, plain, mirrored, turned; row 1 plain, flipped, animated.
  struct Probe {
    int x, y;
    std::string colour;
  } probes[] = {
      {8, 72, kRed},     {18, 72, kBlue},   {29, 72, kLime},  {34, 72, kLime},   {45, 72, kBlue},
      {56, 66, kBlue},   {56, 77, kLime},   {8, 82, kYellow}, {8, 93, kBlue},    {24, 82, kBlue},
      {24, 93, kYellow}, {98, 100, kLime},  {109, 100, kBlue},
  };
  for (const Probe& p : probes) EXPECT_EQ(PixelOf(shot, p.x, p.y), p.colour) << p.x << "," << p.y;
  const std::string animated = PixelOf(shot, 40, 88);
  EXPECT_TRUE(animated == kMagenta || animated == kCyan) << animated;
}

}  // namespace
