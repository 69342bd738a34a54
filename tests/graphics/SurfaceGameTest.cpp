// A builder-made game in the runner executable: an object's Draw event draws into a surface,
// saves it, draws it on the screen and prints one of its pixels; the saved file and the runner's
// screenshot are checked at chosen pixels.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "kvb/GameBuilder.h"
#include "kvb/Rooms.h"
#include "support/Command.h"
#include "support/GameScript.h"
#include "support/TempFolder.h"

namespace {

using namespace game_script;

// The quotes keep a source path with spaces as one shell word; the closing space lets the
// subcommand be appended directly.
const std::string kHelper = "/usr/bin/python3 '" KV_TEST_SOURCE_DIR "/io/input_game.py' ";

// Returns the helper's output untouched, so expected values such as "255 0 0 255\n" include the
// newline.
std::string PixelOf(const std::string& png, int x, int y) {
  return RunCommand(kHelper + "pixel '" + png + "' " + std::to_string(x) + " " + std::to_string(y)).output;
}

// Searches subfolders too and returns the first match, or an empty string when there is none.
std::string FindFile(const std::string& folder, const std::string& name) {
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    if (entry.path().filename() == name) return entry.path().string();
  return "";
}

TEST(SurfaceGame, ADrawEventDrawsIntoASurfaceSavesItAndShowsItOnTheScreen) {
  Script create;
  create.Set("s", "surface_create", {N(64), N(64)});
  Script draw;
  draw.Do("surface_set_target", {V("s")});
  // Colours carry red in the low byte: 0xFF0000 is blue and reads back from the file as "0 0 255
  // 255".
  draw.Do("draw_clear", {N(0xFF0000)});
  draw.Do("draw_set_colour", {N(0x0000FF)});
  draw.Do("draw_rectangle", {N(8), N(8), N(23), N(23), N(0)});
  draw.Do("draw_set_colour", {N(0x00FF00)});
  draw.Do("draw_circle", {N(44), N(44), N(10), N(0)});
  // Without this, the later draw_surface would aim at the surface itself instead of the screen.
  draw.Do("surface_reset_target", {});
  draw.Do("surface_save", {V("s"), T("surface.png")});
  draw.Do("draw_surface", {V("s"), N(100), N(50)});
  // The red 0x0000FF inside the rectangle prints as 255, the line counted below.
  draw.Show("surface_getpixel", {V("s"), N(12), N(12)});

  kvb::GameBuilder b;
  b.header.debugDisabled = 1;
  b.header.displayName = "Surfaces";
  kvb::ObjectRecord painter;
  painter.name = "painter";
  painter.events = {{0, 0, b.AddCode("kvl_Object_painter_Create_0", create.Code())},
                    {8, 0, b.AddCode("kvl_Object_painter_Draw_0", draw.Code())}};
  b.objects = {painter};
  game_script::StartRoomWithOne(b, "main");
  TempFolder bundle, data;
  b.WriteBundle(bundle.Path());
  const std::string shot = data.Path() + "/shot.png";
  const std::string out = game_script::RunBundle(bundle, data, 3, shot);
  int shown = 0;
  // Counts only lines that are exactly "255", so other runner output does not matter.
  for (const std::string& line : Lines(out)) shown += line == "255";
  EXPECT_GE(shown, 1) << out;

  const std::string saved = FindFile(data.Path(), "surface.png");
  ASSERT_FALSE(saved.empty()) << out;
  EXPECT_EQ(PixelOf(saved, 12, 12), "255 0 0 255\n");
  EXPECT_EQ(PixelOf(saved, 44, 44), "0 255 0 255\n");
  // Outside both shapes (the circle ends at x = 54), so the clear colour remains.
  EXPECT_EQ(PixelOf(saved, 60, 2), "0 0 255 255\n");

  ASSERT_TRUE(std::filesystem::exists(shot)) << out;
  EXPECT_EQ(PixelOf(shot, 100 + 12, 50 + 12), "255 0 0 255\n");
  EXPECT_EQ(PixelOf(shot, 100 + 44, 50 + 44), "0 255 0 255\n");
  EXPECT_EQ(PixelOf(shot, 100 + 60, 50 + 2), "0 0 255 255\n");
  // Left of and above the surface's corner at (100, 50): the blue clear must not have reached the
  // screen.
  EXPECT_NE(PixelOf(shot, 90, 40), "0 0 255 255\n");
}

}  // namespace
