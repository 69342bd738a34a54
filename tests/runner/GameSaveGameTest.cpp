// Buffers and game save and load in the runner executable. The saver's Create event writes the
// thirteen buffer data types and reads them back, digests three fixed bytes, saves them twice in
// an asynchronous group, sets x and a global, and saves the game. Its first Step changes x and the
// global and goes to the second room, whose loader loads the saved game; the next frame runs in
// the first room again with the saved x, global and room, and the group's Save-Load event comes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kvb/GameBuilder.h"
#include "kvb/Rooms.h"
#include "support/GameScript.h"
#include "support/TempFolder.h"

namespace {

using namespace game_script;

std::string WithoutExit(const Script& s) {
  std::string code = s.Code();
  return code.substr(0, code.size() - std::string("exit\n").size());
}

std::string Show(const std::string& push) { return push + "call.i show_debug_message 1\npopz.v\n"; }
std::string Text(const std::string& text) { return "push.s \"" + text + "\"\nconv.s.v\n"; }
std::string Number(double d) { return "push.d " + std::to_string(d) + "\nconv.d.v\n"; }

TEST(GameSaveGame, ASavedGameComesBackOnTheNextFrame) {
  Script create;
  create.Set("b", "buffer_create", {N(64), N(1), N(1)});
  const std::vector<Arg> values = {N(200),  N(-100), N(60000), N(-30000), N(4000000000.0), N(-2000000000),
                                   N(1.5),  N(0.25), N(3.25),  N(1),      T("hello"),      N(123456789012.0),
                                   T("text")};
  for (size_t type = 1; type <= values.size(); ++type)
    create.Do("buffer_write", {V("b"), N(double(type)), values[type - 1]});
  create.Show("buffer_tell", {V("b")});
  create.Do("buffer_seek", {V("b"), N(0), N(0)});
  for (size_t type = 1; type <= values.size(); ++type) create.Show("buffer_read", {V("b"), N(double(type))});
  create.Set("t", "buffer_create", {N(3), N(0), N(1)});
  for (int c : {'a', 'b', 'c'}) create.Do("buffer_write", {V("t"), N(1), N(c)});
  create.Show("buffer_md5", {V("t"), N(0), N(-1)});
  create.Show("buffer_sha1", {V("t"), N(0), N(-1)});
  create.Show("buffer_crc32", {V("t"), N(0), N(-1)});
  create.Do("buffer_async_group_begin", {T("grp")});
  create.Set("first", "buffer_save_async", {V("t"), T("one.bin"), N(0), N(-1)});
  create.Set("second", "buffer_save_async", {V("t"), T("two.bin"), N(0), N(-1)});
  create.Set("group", "buffer_async_group_end", {});
  create.Set("steps", "ds_list_create", {});
  create.Set("n", "ds_list_size", {V("steps")});
  create.Set("g", "abs", {N(7)});
  Script save;
  save.Do("game_save", {T("game.sav")});
  save.Show("", {T("saved")});
  const std::string createCode = WithoutExit(create) + Number(111) + "pop.v.v self.x\n" + save.Code();

  // Each step counts itself in the list, which a saved game does not hold.
  const std::string step =
      "push.v global.steps\ncall.i ds_list_size 1\npop.v.v global.n\n"
      "push.d 1\nconv.d.v\npush.v global.steps\ncall.i ds_list_add 2\npopz.v\n"
      "push.v global.n\npush.i 0\ncmp.i.v eq\nbf later\n" +
      Number(222) + "pop.v.v self.x\n" + Number(8) + "pop.v.v global.g\n" + Number(1) +
      "pop.v.v builtin.room\n" + Show(Text("changed")) +
      "later:\npush.v global.n\npush.i 1\ncmp.i.v eq\nbf done\n" + Show(Text("loaded")) + Show("push.v self.x\n") +
      Show("push.v global.g\n") + Show("push.v builtin.room\n") + "done:\nexit\n";
  // ds_map_find_value(async_load, "status"), then "id", then the id the group's end returned.
  const std::string saveLoad = Show(Text("save-load")) +
                               Show(Text("status") + "push.v builtin.async_load\ncall.i ds_map_find_value 2\n") +
                               Show(Text("id") + "push.v builtin.async_load\ncall.i ds_map_find_value 2\n") +
                               Show("push.v global.group\n") + "exit\n";
  Script load;
  load.Do("game_load", {T("game.sav")});

  kvb::GameBuilder b;
  b.header.debugDisabled = 1;
  b.header.displayName = "SaveLoad";
  kvb::ObjectRecord saver, loader;
  saver.name = "saver";
  saver.events = {{0, 0, b.AddCode("kvl_Object_saver_Create_0", createCode)},
                  {3, 0, b.AddCode("kvl_Object_saver_Step_0", step)},
                  {7, 72, b.AddCode("kvl_Object_saver_Other_72", saveLoad)}};
  loader.name = "loader";
  loader.events = {{0, 0, b.AddCode("kvl_Object_loader_Create_0", load.Code())}};
  b.objects = {saver, loader};
  StartRoomWithOne(b, "rm_first", 10, 20);
  kvb::RoomInstance placed;
  placed.object = 1;
  placed.id = 100002;
  kvb::RoomRecord second;
  second.name = "rm_second";
  second.instances = {placed};
  b.rooms.push_back(second);
  b.header.roomOrder = {0, 1};
  b.header.lastInstanceId = 100002;

  TempFolder bundle, data;
  b.WriteBundle(bundle.Path());
  const std::string out = RunBundle(bundle, data, 6);
  const std::vector<std::string> lines = Lines(out);

  std::vector<std::string> buffers =
      Lines(RunCommand("/usr/bin/python3 '" KV_TEST_SOURCE_DIR "/io/buffer_game_expected.py'").output);
  ASSERT_EQ(buffers.size(), 18u);
  buffers.pop_back();  // the buffer game's last line is its own
  buffers.push_back("saved");
  EXPECT_NE(std::search(lines.begin(), lines.end(), buffers.begin(), buffers.end()), lines.end()) << out;
  const auto changed = std::find(lines.begin(), lines.end(), "changed");
  const std::vector<std::string> restored = {"loaded", "111", "7", "ref room rm_first"};
  EXPECT_NE(std::search(changed, lines.end(), restored.begin(), restored.end()), lines.end())
      << "after the change, the saved x, global and room on the frame after the load\n"
      << out;
  const auto event = std::find(lines.begin(), lines.end(), "save-load");
  ASSERT_NE(event, lines.end()) << out;
  ASSERT_LT(event + 3, lines.end());
  EXPECT_EQ(event[1], "1") << "status: both files written";
  EXPECT_EQ(event[2], event[3]) << "the group's id";
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "save-load"), 1) << "one event for the group";
  EXPECT_EQ(out.find("Save game format has changed"), std::string::npos) << out;
  EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
}

}  // namespace
