// Tags in the runner executable: a builder-made game with tagged objects and a tagged room, whose
// global script reads, changes and finds tags and looks assets up by name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/GameScript.h"

namespace {

using namespace game_script;

// Runs one builder-made game in the real runner and compares what its global script shows. The
// tags stored with the game, the changes made at run time and the lookups by name thus pass
// through the loader and the interpreter together. The script's steps build on each other, so
// their order matters.
TEST(AssetTagGame, TheGlobalScriptReadsAndChangesTags) {
  kvb::GameBuilder b;
  b.header.debugDisabled = 1;
  b.header.displayName = "Tags";
  kvb::ObjectRecord hero, orc;
  hero.name = "obj_hero";
  orc.name = "obj_orc";
  b.objects = {hero, orc};
  kvb::PathRecord walk;
  walk.name = "pth_walk";
  b.paths = {walk};
  b.rooms.emplace_back(kvb::RoomRecord{});
  b.rooms.back()->name = "rm_start";
  b.header.roomOrder = {0};
  kvb::TagsRecord tags;
  // Each entry is kind, index, tags: objects 0 and 1, then room 0, whose kind is 3.
  tags.assets = {{0, 0, {"player", "alive"}}, {0, 1, {"enemy", "alive"}}, {3, 0, {"level"}}};
  b.tags = tags;

  Script s;
  s.Show("asset_get_tags", {T("obj_hero")});
  s.Show("asset_has_tags", {T("obj_hero"), T("player")});
  s.Show("asset_has_tags", {T("obj_orc"), T("player")});
  s.Show("asset_add_tags", {T("pth_walk"), T("enemy")});
  s.Set("found", "tag_get_assets", {T("enemy")});
  s.Show("array_length", {V("found")});
  s.Show("asset_has_any_tag", {T("rm_start"), T("level"), N(3)});
  s.Show("asset_remove_tags", {T("obj_orc"), T("enemy")});
  s.Show("asset_get_tags", {T("obj_orc")});
  s.Set("ids", "tag_get_asset_ids", {T("alive"), N(0)});
  s.Show("array_length", {V("ids")});
  s.Show("asset_get_type", {T("pth_walk")});
  s.Show("asset_clear_tags", {T("obj_hero")});
  s.Show("asset_has_tags", {T("obj_hero"), T("alive")});
  b.AddGlobalScript(b.AddCode("kvl_globalscript_tags", s.Code()));

  TempFolder data;
  const GameRun run = RunBuilder(b, data);
  ASSERT_TRUE(run.ok) << run.output;
  // One text per Show, in call order; Set shows nothing. The first "2" counts obj_orc and pth_walk
  // as enemies, the second counts both objects as alive, because obj_orc lost only "enemy".
  EXPECT_EQ(run.shown, (std::vector<std::string>{"[ \"player\",\"alive\" ]", "1", "0", "1", "2", "1", "1",
                                                 "[ \"alive\" ]", "2", "4", "1", "0"}))
      << run.output;
}

}  // namespace
