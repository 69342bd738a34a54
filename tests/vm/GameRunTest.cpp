// A game-shaped end-to-end run: the game source in games/locals_calls.kvs (scripts with locals
// and arguments calling each other, instance variables, globals, strings, a with statement over
// a struct) built into a bundle and run by the runner executable; the lines it shows must be
// exactly those in games/locals_calls.out. And games/nested_calls.kvs: scripts nested inside one
// run asking for the call stack and then failing, the console from the shown lines through the
// error's report exactly games/nested_calls.out. And games/leaf_error.kvs: leaf built-ins whose
// local turns into a string, the error's report exactly games/leaf_error.out.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "kvb/GameBuilder.h"
#include "kvb/GameSource.h"
#include "support/GameScript.h"

namespace {

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(GameRun, LocalsCallsAndVariablesShowTheExpectedLines) {
  const std::string dir = std::string(KV_TEST_SOURCE_DIR) + "/vm/games/";
  kvb::GameBuilder b;
  kvb::ReadGameSource(b, ReadText(dir + "locals_calls.kvs"), "locals_calls.kvs");
  TempFolder data;
  const game_script::GameRun run = game_script::RunBuilder(b, data);
  ASSERT_TRUE(run.ok) << run.output;
  EXPECT_EQ(run.shown, game_script::Lines(ReadText(dir + "locals_calls.out"))) << run.output;
}

// Runs the game of tests/vm/games/<name>.kvs and checks that what it prints after the scripts
// are prepared starts with <name>.out, byte for byte.
void ExpectGameOutput(const std::string& name) {
  const std::string dir = std::string(KV_TEST_SOURCE_DIR) + "/vm/games/";
  kvb::GameBuilder b;
  kvb::ReadGameSource(b, ReadText(dir + name + ".kvs"), name + ".kvs");
  b.rooms.emplace_back(kvb::RoomRecord{});
  b.rooms.back()->name = "rm_start";
  b.header.roomOrder = {0};
  TempFolder bundle, data;
  b.WriteBundle(bundle.Path());
  const std::string output = game_script::RunBundle(bundle, data, 2);
  const std::string from = "Script_Prepare() \n";
  const size_t start = output.find(from);
  ASSERT_NE(start, std::string::npos) << output;
  const std::string expected = ReadText(dir + name + ".out");
  EXPECT_EQ(output.substr(start + from.size(), expected.size()), expected) << output;
}

TEST(GameRun, NestedCallsNameTheLineOfEveryCallingLevel) { ExpectGameOutput("nested_calls"); }

TEST(GameRun, ALeafCallGivenAStringNamesTheLineOfItsCall) { ExpectGameOutput("leaf_error"); }

}  // namespace
