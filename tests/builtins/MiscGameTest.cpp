// A builder-made game whose global script calls the digest, Base64, speed, GIF and stub
// built-ins, run by the runner executable for five headless frames: its show_debug_message lines
// must match what Python's hashlib and base64 compute, every built-in group must register without
// a duplicate, and the GIF it saves must read back as a GIF89a file.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kvb/Fonts.h"
#include "kvb/Rooms.h"

#include "support/GameScript.h"

namespace {

using namespace game_script;

Script MiscGame() {
  Script s;
  for (const char* text : {"", "abc", "The quick brown fox jumps over the lazy dog", "h\xC3\xA9llo \xE2\x82\xAC"})
    for (const char* fn : {"md5_string_utf8", "sha1_string_utf8", "md5_string_unicode", "sha1_string_unicode"})
      s.Show(fn, {T(text)});
  for (const char* text : {"Kelvane runner", "a", "ab", "h\xC3\xA9llo"}) {
    s.Set("b64", "base64_encode", {T(text)});
    s.ShowVar("b64");
    s.Show("base64_decode", {V("b64")});
  }
  s.Do("game_set_speed", {N(30), N(0)});
  s.ShowReal("game_get_speed", {N(1)}, 2);
  s.Show("game_get_speed", {N(0)});
  s.Show("external_call", {N(-1)});
  s.Show("gif_open", {N(8), N(8)});
  s.Show("gif_open", {N(8), N(8)});
  s.Set("buffer", "gif_save_buffer", {N(0)});
  s.Show("gif_open", {N(8), N(8), N(0xFFFFFF)});  // the slot of the saved GIF is free again
  s.Show("gif_save", {N(1), T("anim.gif")});
  s.Show("win8_share_text", {T("a"), T("b"), T("c")});
  s.Show("xboxlive_get_user_count", {});
  return s;
}

TEST(MiscGame, ItsLinesMatchPythonsDigestsAndTheGifReadsBack) {
  TempFolder data;
  const GameRun run = RunGame("MiscPlatform", MiscGame(), data);
  ASSERT_TRUE(run.ok) << run.output;
  EXPECT_EQ(run.output.find("Function_Add being called twice"), std::string::npos) << run.output;
  const std::vector<std::string> want =
      Lines(RunCommand("/usr/bin/python3 '" KV_TEST_SOURCE_DIR "/builtins/misc_game_expected.py'").output);
  ASSERT_EQ(want.size(), 33u);
  // The stub's console line comes before the stub's answer.
  std::vector<std::string> got;
  for (const std::string& line : run.shown)
    if (line != "Windows8 functionality not supported") got.push_back(line);
  EXPECT_EQ(got, want) << run.output;

  const std::string gif = data.Path() + "/kelvane/Documents/anim.gif";
  const CommandRun read = RunCommand("/usr/bin/python3 '" KV_TEST_SOURCE_DIR "/builtins/gif_reader.py' '" + gif + "'");
  EXPECT_EQ(read.status, 0) << read.output;
  EXPECT_EQ(Lines(read.output), (std::vector<std::string>{"header GIF89a 8 8 256 0", "colour 0 15 15 31",
                                                          "colour 224 239 15 31", "colour 255 239 239 223",
                                                          "trailer"}));
}

// The resource report counts what a game made: reported before and after the Create event of the
// first room's instance makes a surface, two motion-planning grids (destroying the first), a path
// and a timeline, in a game of two fonts and two rooms.
TEST(MiscGame, TheResourceReportCountsGridsSurfacesPathsFontsRoomsAndTimelines) {
  kvb::GameBuilder b;
  b.header.debugDisabled = 1;
  b.header.displayName = "Counts";
  kvb::FontRecord font;
  font.name = "fnt_a";
  kvb::FontRecord other = font;
  other.name = "fnt_b";
  b.fonts = {font, other};
  Script create;
  create.Do("debug_event", {T("ResourceCounts")});
  create.Do("surface_create", {N(8), N(8)});
  create.Set("first", "mp_grid_create", {N(0), N(0), N(4), N(4), N(8), N(8)});
  create.Do("mp_grid_create", {N(0), N(0), N(4), N(4), N(8), N(8)});
  create.Do("mp_grid_destroy", {V("first")});
  create.Do("path_add", {});
  create.Do("timeline_add", {});
  create.Do("debug_event", {T("ResourceCounts")});
  kvb::ObjectRecord counter;
  counter.name = "counter";
  counter.events = {{0, 0, b.AddCode("kvl_Object_counter_Create_0", create.Code())}};
  b.objects = {counter};
  StartRoomWithOne(b, "rm_first");
  kvb::RoomRecord second;
  second.name = "rm_second";
  b.rooms.push_back(second);
  TempFolder bundle, data;
  b.WriteBundle(bundle.Path());
  const std::string out = RunBundle(bundle, data, 3);

  std::vector<std::string> before, after;
  int reports = 0;
  for (const std::string& line : Lines(out)) {
    if (line == "Resource Counts") ++reports;
    else if (reports == 1) before.push_back(line);
    else if (reports == 2) after.push_back(line);
  }
  ASSERT_EQ(reports, 2) << out;
  auto has = [](const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  auto surfaces = [](const std::vector<std::string>& lines) {
    for (const std::string& l : lines)
      if (l.rfind("Surfaces: ", 0) == 0) return std::stoi(l.substr(10));
    return -1;
  };
  EXPECT_TRUE(has(before, "MPGrids : 0 (Max Index -1 Allocated Size 0)")) << out;
  EXPECT_TRUE(has(after, "MPGrids : 1 (Max Index 1 Allocated Size 2)")) << out;
  EXPECT_EQ(surfaces(after), surfaces(before) + 1) << out;
  for (const char* line : {"Paths: 0", "Timelines: 0", "Fonts: 2", "Rooms: 2"}) EXPECT_TRUE(has(before, line)) << line << out;
  for (const char* line : {"Paths: 1", "Timelines: 1", "Fonts: 2", "Rooms: 2"}) EXPECT_TRUE(has(after, line)) << line << out;
}

}  // namespace
