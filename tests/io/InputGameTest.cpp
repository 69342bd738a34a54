// Input in the runner executable: builder-made games run headless for a few frames.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FileLayerFixture.h"
#include "support/GameScript.h"

namespace {

using namespace game_script;

// Ends in a space so that a command can be appended; the single quotes keep a source path with
// spaces in one shell word.
const std::string kHelper = "/usr/bin/python3 '" KV_TEST_SOURCE_DIR "/io/input_game.py' ";

// The game's one global script, run with the runner options.
struct InputRun {
  std::string output;
  bool Has(const std::string& s) const { return output.find(s) != std::string::npos; }
};
// Changes the builder when it has no rooms, then writes the bundle, which must be on disk before
// the run starts.
InputRun RunInput(kvb::GameBuilder& b, const TempFolder& bundle, const TempFolder& data, const RunnerOptions& options) {
  if (b.rooms.empty()) {
    b.rooms.emplace_back(kvb::RoomRecord{});  // a game starts in a room
    b.rooms.back()->name = "rm_start";
    b.rooms.back()->flags = 4;  // the room leaves the display uncleared: the window stays dark
    b.header.roomOrder = {0};
  }
  b.WriteBundle(bundle.Path());
  InputRun run;
  run.output = RunBundle(bundle, data, options).output;
  return run;
}
kvb::GameBuilder Game(const char* name, const Script& script) {
  kvb::GameBuilder b;
  b.header.debugDisabled = 1;
  b.header.displayName = name;
  std::string code = std::string("kvl_GlobalScript_") + name;
  // The whole name is lowered, so "Pads" gives kvl_globalscript_pads. The cast matters because
  // tolower is undefined for negative char values.
  for (char& c : code) c = char(tolower(static_cast<unsigned char>(c)));
  b.AddGlobalScript(b.AddCode(code, script.Code()));
  return b;
}

TEST(InputGame, TheEnvironmentsMappingComesBackFromTheDatabase) {
  Script s;
  s.Show("gamepad_get_hardware_mappings", {});
  kvb::GameBuilder b = Game("Pads", s);
  TempFolder bundle, data;
  RunnerOptions options;
  options.frames = 5;
  options.env["SDL_GAMECONTROLLERCONFIG"] = "03000000aabb0000,Test Pad,a:b0,b:b1,leftx:a0,lefty:a1~,dpup:h0.1,platform:Windows";
  const InputRun run = RunInput(b, bundle, data, options);
  // The mapping is rendered again, not echoed: the platform moves up behind the name, dpup comes
  // before leftx, and a comma and newline close the line.
  EXPECT_TRUE(run.Has("03000000aabb0000,Test Pad,platform:Windows,a:b0,b:b1,dpup:h0.1,leftx:a0,lefty:a1~,\n"))
      << run.output;
}

TEST(InputGame, AShownVirtualKeyIsAWhiteRectangle) {
  Script s;
  // Position 10,20 and size 40 by 30 cover x 10 to 49 and y 20 to 49. So 12,22 and 48,48 fall
  // inside, while 60,60 and 5,5 fall outside.
  s.Set("k", "virtual_key_add", {N(10), N(20), N(40), N(30), N(65)});
  s.Do("virtual_key_show", {V("k")});
  kvb::GameBuilder b = Game("Keys", s);
  TempFolder bundle, data;
  const std::string shot = data.Path() + "/shot.png";
  RunnerOptions options;
  options.frames = 3;
  options.screenshot = shot;
  const InputRun run = RunInput(b, bundle, data, options);
  ASSERT_TRUE(FileAreas::Exists(shot)) << run.output;
  auto pixel = [&](int x, int y) { return RunCommand(kHelper + "pixel '" + shot + "' " + std::to_string(x) + " " + std::to_string(y)).output; };
  EXPECT_EQ(pixel(12, 22), "255 255 255 255\n");
  EXPECT_EQ(pixel(48, 48), "255 255 255 255\n");
  // These two would also pass on empty helper output; the two equal checks above show that the
  // helper can read the picture.
  EXPECT_NE(pixel(60, 60), "255 255 255 255\n");
  EXPECT_NE(pixel(5, 5), "255 255 255 255\n");
}

}  // namespace
