// A builder-made game with sprites of both record forms: the game's start-up script reads them
// back through the sprite built-ins, run by the runner executable.
#include <gtest/gtest.h>

#include "support/GameScript.h"

namespace {

using namespace game_script;

TEST(SpriteGame, StartUpScriptSeesTheSpritesAsWritten) {
  kvb::GameBuilder b;
  b.header.debugDisabled = 1;
  b.header.displayName = "Sprites";
  for (int i = 0; i < 3; ++i) b.texturePages.push_back({.x = uint16_t(16 * i), .width = 16, .height = 16});
  b.sprites.push_back({.name = "spr_plain", .width = 24, .height = 20, .xorigin = 3, .yorigin = 4, .pages = {0, 1}});
  b.sprites.push_back({.empty = true});
  kvb::SpriteRecord ext{.name = "spr_ext", .width = 40, .height = 12, .bboxRight = 39, .bboxBottom = 11,
                        .xorigin = 5, .yorigin = 6, .extended = true, .version = 1, .pages = {2, 1, 0}};
  b.sprites.push_back(ext);
  kvb::SpriteRecord seq{.name = "spr_seq", .width = 8, .height = 9, .xorigin = 1, .yorigin = 1, .extended = true,
                        .version = 3, .pages = {0}};
  seq.sequence = kvb::SpriteSequence{.xorigin = -2, .yorigin = 7};
  b.sprites.push_back(seq);

  Script s;
  for (int sprite : {0, 2, 3}) {
    s.Show("sprite_get_name", {N(sprite)});
    for (const char* fn : {"sprite_get_width", "sprite_get_height", "sprite_get_xoffset", "sprite_get_yoffset",
                           "sprite_get_number"})
      s.Show(fn, {N(sprite)});
  }
  s.Show("sprite_exists", {N(1)});
  s.Show("sprite_get_number", {N(1)});
  b.AddGlobalScript(b.AddCode("kvl_globalscript_sprites", s.Code()));
  TempFolder data;
  const GameRun run = RunBuilder(b, data);
  ASSERT_TRUE(run.ok) << run.output;
  EXPECT_EQ(run.shown, (std::vector<std::string>{"spr_plain", "24", "20", "3", "4", "2",
                                                 "spr_ext", "40", "12", "5", "6", "3",
                                                 "spr_seq", "8", "9", "-2", "7", "1",
                                                 "0", "-1"}))
      << run.output;
}

}  // namespace
