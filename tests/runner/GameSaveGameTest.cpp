// Buffers and game save and load in the runner executable. The saver's Create event writes the
// thirteen buffer data types and reads them back, digests three fixed bytes, saves them twice in
// an asynchronous group, sets x and a global, and saves the game. Its first Step changes x and the
// global and goes to the second room, whose loader loads the saved game; the next frame runs in
// the first room again with the saved x, global and room, and the group's Save-Load event comes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "kvb/GameBuilder.h"
#include "kvb/Rooms.h"
#include "support/GameScript.h"
#include "support/LeakCheck.h"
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

  TempFolder bundle, data, reports;
  b.WriteBundle(bundle.Path());
  const std::string out = RunBundle(bundle, data, 6, "", leak_check::Environment(reports));
  const std::vector<std::string> lines = Lines(out);
  EXPECT_EQ(leak_check::Reports(reports), "");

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

// The game writes its settings, a text file, a buffer, an asynchronous buffer save and a saved
// game over the files a first run left, then loads the saved game. The second run writes on a
// full disk (a small tmpfs filled up, where this machine lets a test mount one; else a file-size
// limit below every file's size): every write fails, each old file stays byte for byte, no
// temporary file is left, the failures are told (the asynchronous save's status 0, the text
// file's close 0, "game_save failed writing") and the load brings back the first run's game.
TEST(GameSaveGame, WritesOnAFullDiskLeaveThePreviousFilesWhole) {
  Script create;
  create.Set("steps", "ds_list_create", {});
  create.Set("n", "ds_list_size", {V("steps")});  // every global exists before the save
  create.Set("mark", "environment_get_variable", {T("KV_SAVE_MARK")});
  create.Set("big", "string_repeat", {T("k"), N(6000)});
  create.Do("ini_open", {T("settings.ini")});
  create.Do("ini_write_string", {T("s"), T("k"), V("big")});
  create.Do("ini_close", {});
  create.Set("t", "file_text_open_write", {T("notes.txt")});
  create.Do("file_text_write_string", {V("t"), V("big")});
  create.Set("closed", "file_text_close", {V("t")});
  create.Show("", {T("text closed")});
  create.ShowVar("closed");
  create.Set("b", "buffer_create", {N(6000), N(0), N(1)});
  create.Do("buffer_fill", {V("b"), N(0), N(1), N(7), N(6000)});
  create.Do("buffer_save", {V("b"), T("data.bin")});
  create.Do("buffer_save_async", {V("b"), T("async.bin"), N(0), N(-1)});
  Script save;
  save.Do("game_save", {T("game.sav")});
  save.Show("", {T("written")});
  // x is the length of the run's mark: 1 in the first run, 4 in the second.
  const std::string createCode = WithoutExit(create) + "push.v global.mark\ncall.i string_length 1\npop.v.v self.x\n" +
                                 save.Code();
  const std::string step =
      "push.d 1\nconv.d.v\npush.v global.steps\ncall.i ds_list_add 2\npopz.v\n"
      "push.v global.steps\ncall.i ds_list_size 1\npop.v.v global.n\n"
      "push.v global.n\npush.i 1\ncmp.i.v eq\nbf later\n" +
      Text("game.sav") + "call.i game_load 1\npopz.v\n" +
      "later:\npush.v global.n\npush.i 2\ncmp.i.v eq\nbf done\n" + Show(Text("x after the load")) +
      Show("push.v self.x\n") + "done:\nexit\n";
  const std::string saveLoad = Show(Text("save-load status")) +
                               Show(Text("status") + "push.v builtin.async_load\ncall.i ds_map_find_value 2\n") + "exit\n";

  kvb::GameBuilder b;
  b.header.debugDisabled = 1;
  b.header.displayName = "FullDisk";
  kvb::ObjectRecord writer;
  writer.name = "writer";
  writer.events = {{0, 0, b.AddCode("kvl_Object_writer_Create_0", createCode)},
                   {3, 0, b.AddCode("kvl_Object_writer_Step_0", step)},
                   {7, 72, b.AddCode("kvl_Object_writer_Other_72", saveLoad)}};
  b.objects = {writer};
  StartRoomWithOne(b, "rm_only");
  TempFolder bundle, data, reference;
  b.WriteBundle(bundle.Path());
  const std::string first = RunBundle(bundle, data, 4, "", {{"KV_SAVE_MARK", "a"}});
  const std::vector<std::string> firstLines = Lines(first);
  const std::string documents = data.Path() + "/kelvane/Documents/";
  const std::vector<std::string> files = {"game.sav", "settings.ini", "notes.txt", "data.bin", "default/async.bin"};
  for (const std::string& f : files) {
    ASSERT_TRUE(std::filesystem::exists(documents + f)) << f << "\n" << first;
    EXPECT_GT(std::filesystem::file_size(documents + f), 2048u) << f << ": larger than the fallback's limit";
  }
  const std::vector<std::string> firstRun = {"x after the load", "1"};
  EXPECT_NE(std::search(firstLines.begin(), firstLines.end(), firstRun.begin(), firstRun.end()), firstLines.end()) << first;
  std::filesystem::copy(data.Path(), reference.Path(), std::filesystem::copy_options::recursive);

  // The second run and the checks after it run where the full disk is: inside the namespace that
  // mounted the tmpfs. The shell runs the runner's command line, given as its arguments, at "$@".
  std::string check = "cd \"$DATA/kelvane/Documents\" && for f in";
  for (const std::string& f : files) check += " " + f;
  check += "; do cmp -s \"$f\" '" + reference.Path() + "/kelvane/Documents/'\"$f\" && echo \"kept $f\" || echo \"changed $f\"; done;"
           " (ls -A . default | grep kvtmp) || echo 'no temporary file'";
  const bool tmpfs = RunCommand("unshare -rm true 2>/dev/null").status == 0;
  RunnerOptions options;
  options.frames = 4;
  options.env["KV_SAVE_MARK"] = "aaaa";
  options.env["DATA"] = data.Path();
  if (tmpfs)
    options.wrapper = {"unshare", "-rm", "sh", "-c",
                       "mount -t tmpfs -o size=1m tmpfs \"$DATA\" || exit 1; cp -a '" + reference.Path() +
                           "'/. \"$DATA\"/ && (dd if=/dev/zero of=\"$DATA/filler\" bs=4096 2>/dev/null; true); \"$@\"; " + check,
                       "sh"};
  else
    // The limit is the runner's alone: its console goes through a pipe, not to a file it would cut.
    options.wrapper = {"sh", "-c", "(trap '' XFSZ; ulimit -f 2; exec \"$@\") 2>&1 | cat; " + check, "sh"};
  const std::string second = RunBundle(bundle, data, options).output;
  const std::vector<std::string> lines = Lines(second);
  for (const std::string& f : files)
    EXPECT_NE(std::find(lines.begin(), lines.end(), "kept " + f), lines.end()) << (tmpfs ? "tmpfs\n" : "ulimit\n") << second;
  EXPECT_NE(std::find(lines.begin(), lines.end(), "no temporary file"), lines.end()) << second;
  EXPECT_NE(second.find("game_save failed writing " + documents + "game.sav\n"), std::string::npos) << second;
  EXPECT_NE(second.find("Unable to write file "), std::string::npos) << second;
  const std::vector<std::string> told = {"text closed", "0"};
  EXPECT_NE(std::search(lines.begin(), lines.end(), told.begin(), told.end()), lines.end()) << second;
  const std::vector<std::string> status = {"save-load status", "0"};
  EXPECT_NE(std::search(lines.begin(), lines.end(), status.begin(), status.end()), lines.end()) << second;
  EXPECT_NE(std::search(lines.begin(), lines.end(), firstRun.begin(), firstRun.end()), lines.end())
      << "the first run's game comes back\n" << second;
}

}  // namespace
