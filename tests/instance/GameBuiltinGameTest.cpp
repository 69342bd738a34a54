// The game built-ins in the runner executable: a builder-made game whose one placed instance, in
// its Create event, creates, counts, finds and destroys instances, reads a tag, finds a route on a
// motion grid, calls a script with part of an array, describes its room and ends the game with
// code 3.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kvb/GameBuilder.h"
#include "support/GameScript.h"

namespace {

using game_script::Lines;
using game_script::N;
using game_script::T;
using game_script::V;

TEST(GameBuiltinGame, InstancesTagsRoutesScriptsAndTheEnd) {
  kvb::GameBuilder b;
  b.header.debugDisabled = 1;
  b.header.displayName = "Builtins";
  b.AddScriptSource("scr_add", "push.v arg.argument0\npush.v arg.argument1\nadd.v.v\nret.v", {.args = 2});

  game_script::Script s;
  s.Show("", {T("begin")});
  s.Set("a", "instance_create_depth", {N(10), N(20), N(0), N(1)});
  s.Set("b", "instance_create_depth", {N(30), N(40), N(0), N(1)});
  s.Show("instance_number", {N(1)});                          // 2
  s.Show("instance_exists", {V("b")});                        // 1
  s.Set("f", "instance_find", {N(1), N(1)});
  s.Show("variable_instance_get", {V("f"), T("y")});           // 40
  s.Show("instance_nearest", {N(0), N(0), N(1)});              // ref of a: shown as its id text
  s.Do("instance_destroy", {V("a")});
  s.Show("instance_number", {N(1)});                          // 1
  s.Show("instance_exists", {V("a")});                        // 0
  s.Show("asset_has_tags", {T("obj_enemy"), T("enemy")});     // 1
  s.Set("g", "mp_grid_create", {N(0), N(0), N(6), N(3), N(10), N(10)});
  s.Do("mp_grid_add_rectangle", {V("g"), N(20), N(0), N(29), N(19)});
  s.Set("p", "path_add", {});
  s.Show("mp_grid_path", {V("g"), V("p"), N(5), N(5), N(55), N(5), N(0)});  // 1
  // Walking back from the goal, left first: along row 0, down column 3, back along row 2 and up
  // column 0: the start point, 8 cell centres, the goal point.
  s.Show("path_get_number", {V("p")});                        // 10
  s.Show("path_get_point_y", {V("p"), N(3)});                 // 25: cell (1, 2), under the wall
  s.Set("arr", "@@NewKVLArray@@", {N(20), N(22), N(9)});
  s.Show("script_execute_ext", {N(100000), V("arr"), N(0), N(2)});  // 42
  s.Set("info", "room_get_info", {N(0)});
  s.Show("variable_struct_get", {V("info"), T("width")});     // 320
  s.Do("game_end", {N(3)});

  kvb::ObjectRecord main, enemy;
  main.name = "obj_main";
  main.events = {{0, 0, b.AddCode("kvl_Object_obj_main_Create_0", s.Code())}};
  enemy.name = "obj_enemy";
  b.objects = {main, enemy};
  kvb::TagsRecord tags;
  tags.assets = {{0, 1, {"enemy"}}};
  b.tags = tags;
  kvb::RoomRecord& room = game_script::StartRoomWithOne(b, "rm_builtins");
  room.width = 320;

  TempFolder bundle, data;
  b.WriteBundle(bundle.Path());
  const std::string out = game_script::RunBundle(bundle, data, 3);
  const std::vector<std::string> lines = Lines(out);
  // What the Create event showed, up to the end marker.
  const auto begin = std::find(lines.begin(), lines.end(), "begin");
  const auto end = std::find(begin, lines.end(), "###game_end###3");
  ASSERT_NE(end, lines.end()) << out;
  const std::vector<std::string> expected = {"2", "1", "40", "ref instance 100002", "1", "0", "1", "1", "10", "25",
                                             "42", "320"};
  EXPECT_EQ(std::vector<std::string>(begin + 1, end), expected) << out;
}

}  // namespace
