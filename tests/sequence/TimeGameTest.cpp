// A builder-made game run by the runner executable: its global script starts an endless 3-frame
// source under the global source, a delayed call after 2 frames, and a source under the game
// source that it then pauses with the game source; it builds a date and shows its hour and its
// text. Under TZ=UTC and LC_ALL=C the text must be GNU date's for the same second.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kvb/GameBuilder.h"
#include "support/Command.h"
#include "support/GameScript.h"
#include "support/TempFolder.h"

namespace {

// Shows the text and returns.
std::string ShowScript(const char* text) {
  return std::string("push.s \"") + text + "\"\nconv.s.v\ncall.i show_debug_message 1\npopz.v\nexit\n";
}

const char* kGlobalScript = R"(
; ticker = time_source_create(0, 3, frames, tick, [], -1); time_source_start(ticker)
push.i -1
conv.i.v
push.i 0
conv.i.v
call.i array_create 1
pushref tick
push.i 1
conv.i.v
push.i 3
conv.i.v
push.i 0
conv.i.v
call.i time_source_create 6
pop.v.v global.ticker
push.v global.ticker
call.i time_source_start 1
popz.v
; call_later(2, frames, later)
pushref later
push.i 1
conv.i.v
push.i 2
conv.i.v
call.i call_later 3
popz.v
; held = time_source_create(1, 1, frames, paused); time_source_start(held); time_source_pause(1)
pushref paused
push.i 1
conv.i.v
push.i 1
conv.i.v
push.i 1
conv.i.v
call.i time_source_create 4
pop.v.v global.held
push.v global.held
call.i time_source_start 1
popz.v
push.i 1
conv.i.v
call.i time_source_pause 1
popz.v
; d = date_create_datetime(2024, 2, 29, 12, 0, 0)
push.i 0
conv.i.v
push.i 0
conv.i.v
push.i 12
conv.i.v
push.i 29
conv.i.v
push.i 2
conv.i.v
push.i 2024
conv.i.v
call.i date_create_datetime 6
pop.v.v global.d
push.v global.d
call.i date_get_hour 1
call.i show_debug_message 1
popz.v
push.v global.d
call.i date_datetime_string 1
call.i show_debug_message 1
popz.v
exit
)";

TEST(TimeGame, SourcesFireAsConfiguredAndDatesShowAsGnuDateDoes) {
  kvb::GameBuilder b;
  b.header.debugDisabled = 1;
  b.header.displayName = "TimeGame";
  b.AddScriptSource("tick", ShowScript("tick"));
  b.AddScriptSource("later", ShowScript("later"));
  b.AddScriptSource("paused", ShowScript("paused"));
  b.AddGlobalScript(b.AddCode("kvl_globalscript_timegame", kGlobalScript));
  b.rooms.emplace_back(kvb::RoomRecord{});
  b.rooms.back()->name = "rm_start";
  b.header.roomOrder = {0};

  TempFolder bundle, data;
  b.WriteBundle(bundle.Path());
  const std::string out = game_script::RunBundle(bundle, data, 10, "", {{"TZ", "UTC"}, {"LC_ALL", "C"}});
  const std::vector<std::string> lines = game_script::Lines(out);
  auto count = [&](const std::string& line) { return std::count(lines.begin(), lines.end(), line); };
  EXPECT_EQ(count("tick"), 3) << "frames 3, 6 and 9\n" << out;
  EXPECT_EQ(count("later"), 1) << out;
  EXPECT_EQ(count("paused"), 0) << out;
  EXPECT_EQ(count("12"), 1) << out;
  const std::string text = RunCommand("LC_ALL=C TZ=UTC date -d @1709208000 +%c").output;
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(count(text.substr(0, text.size() - 1)), 1) << out;
  EXPECT_EQ(out.find("Error"), std::string::npos) << out;
}

// An endless 1-frame source under the global source shows "tick"; delayed calls go to the next
// room after 2 frames and restart the game after 5. Neither may touch the tree: the source goes on
// showing "tick" every frame of the run.
const char* kKeptGlobalScript = R"(
push.i -1
conv.i.v
push.i 0
conv.i.v
call.i array_create 1
pushref tick
push.i 1
conv.i.v
push.i 1
conv.i.v
push.i 0
conv.i.v
call.i time_source_create 6
call.i time_source_start 1
popz.v
pushref next
push.i 1
conv.i.v
push.i 2
conv.i.v
call.i call_later 3
popz.v
pushref restart
push.i 1
conv.i.v
push.i 5
conv.i.v
call.i call_later 3
popz.v
exit
)";

TEST(TimeGame, RoomChangesAndRestartsKeepTheTree) {
  kvb::GameBuilder b;
  b.header.debugDisabled = 1;
  b.header.displayName = "TimeKept";
  b.AddScriptSource("tick", ShowScript("tick"));
  b.AddScriptSource("next", "push.i 1\nconv.i.v\ncall.i room_goto 1\npopz.v\npush.s \"next\"\nconv.s.v\n"
                            "call.i show_debug_message 1\npopz.v\nexit\n");
  b.AddScriptSource("restart", "call.i game_restart 0\npopz.v\npush.s \"restart\"\nconv.s.v\n"
                               "call.i show_debug_message 1\npopz.v\nexit\n");
  b.AddGlobalScript(b.AddCode("kvl_globalscript_timekept", kKeptGlobalScript));
  for (const char* name : {"rm_first", "rm_second"}) {
    b.rooms.emplace_back(kvb::RoomRecord{});
    b.rooms.back()->name = name;
  }
  b.header.roomOrder = {0, 1};

  TempFolder bundle, data;
  b.WriteBundle(bundle.Path());
  const std::string out = game_script::RunBundle(bundle, data, 10);
  const std::vector<std::string> lines = game_script::Lines(out);
  auto count = [&](const std::string& line) { return std::count(lines.begin(), lines.end(), line); };
  ASSERT_EQ(count("next"), 1) << out;
  ASSERT_EQ(count("restart"), 1) << out;
  // The lines after the restart: the source still fires every frame.
  const auto restart = std::find(lines.begin(), lines.end(), "restart");
  EXPECT_GE(std::count(restart, lines.end(), "tick"), 4) << out;
  EXPECT_GE(count("tick"), 9) << out;
}

}  // namespace

namespace {

// A year past the int limit, as a game reads it: the date of 2147485000-06-01 and one near the
// start of year 2147481647, against GNU date on the same seconds.
TEST(TimeGame, YearsPastTheIntLimitReadWhole) {
  game_script::Script s;
  s.Do("date_set_timezone", {game_script::N(1)});
  const char* seconds[] = {"67767976233532800", "67767913103750400"};
  for (const char* at : seconds)
    s.ShowReal("date_get_year", {game_script::N((std::stod(at) + 0.5) / 86400 + 25569)}, 0);
  TempFolder data;
  const game_script::GameRun run = game_script::RunGame("FarYears", s, data);
  ASSERT_TRUE(run.ok) << run.output;
  std::vector<std::string> expected;
  for (const char* at : seconds) {
    std::string year = RunCommand(std::string("TZ=UTC date -d @") + at + " +%Y").output;
    while (!year.empty() && year.back() == '\n') year.pop_back();
    expected.push_back(year);
  }
  EXPECT_EQ(run.shown, expected) << run.output;
}

}  // namespace
