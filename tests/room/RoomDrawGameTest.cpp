// A builder-made game in the runner executable drawn through two views: view 0 follows the
// player, view 1 stands still over the right half of the room; a background layer without a
// sprite fills each view with its colour; the player's Draw event draws a red box and its Draw
// GUI event a green one. The frame's draw events print in their order, the Keyboard event for
// "no key" every frame, and the last frame is checked pixel by pixel.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "graphics/ImageCodecs.h"
#include "kvb/GameBuilder.h"
#include "kvb/Rooms.h"
#include "support/Command.h"
#include "support/GameScript.h"
#include "support/TempFolder.h"

namespace {

using namespace game_script;

std::string Print(const std::string& text) {
  return "push.s \"" + text + "\"\nconv.s.v\ncall.i show_debug_message 1\npopz.v\n";
}

std::string Rectangle(uint32_t colour, int x1, int y1, int x2, int y2) {
  Script s;
  s.Do("draw_set_colour", {N(colour)});
  s.Do("draw_rectangle", {N(x1), N(y1), N(x2), N(y2), N(0)});
  std::string code = s.Code();
  return code.substr(0, code.size() - 5);  // without its "exit\n"
}

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};
std::ostream& operator<<(std::ostream& os, const Rgb& c) { return os << c.r << " " << c.g << " " << c.b; }

TEST(RoomDrawGame, TwoViewsABackgroundColourAndTheDrawEventsInTheirOrder) {
  kvb::GameBuilder b;
  b.header.debugDisabled = 1;
  b.header.displayName = "Views";
  b.header.windowWidth = 200;
  b.header.windowHeight = 100;
  kvb::ObjectRecord player;
  player.name = "player";
  auto event = [&](int32_t type, int32_t number, const std::string& name, const std::string& extra = "") {
    player.events.push_back(
        {type, number, b.AddCode("kvl_Object_player_" + std::to_string(type) + "_" + std::to_string(number),
                                 Print(name) + extra + "exit\n")});
  };
  event(8, 76, "Pre-Draw");
  event(8, 72, "Draw Begin");
  event(8, 0, "Draw", Rectangle(0x0000FF, 140, 20, 160, 40));
  event(8, 73, "Draw End");
  event(8, 77, "Post-Draw");
  event(8, 64, "Draw GUI", Rectangle(0x00FF00, 0, 0, 20, 20));
  event(5, 0, "Keyboard none");
  b.objects = {player};

  kvb::RoomRecord& room = StartRoomWithOne(b, "rm_views", 150, 30);
  room.width = 200, room.height = 100;
  room.flags = 1;  // views on, the display cleared
  kvb::RoomView follow, still;
  follow.visible = still.visible = true;
  follow.width = follow.height = follow.portWidth = follow.portHeight = 100;
  follow.follow = 0;
  still.x = still.portX = 100;
  still.width = still.height = still.portWidth = still.portHeight = 100;
  room.views = {follow, still};
  BackdropUnderTheOne(room, 0xFF800000);  // opaque, blue 0x80

  TempFolder bundle, data;
  b.WriteBundle(bundle.Path());
  const std::string shotPath = data.Path() + "/shot.png";
  const std::string out = RunBundle(bundle, data, 30, shotPath);

  // Every frame: the keyboard stage, then Pre-Draw, each view's Begin, Draw and End, Post-Draw
  // and the GUI pass.
  const std::vector<std::string> frame = {"Keyboard none", "Pre-Draw", "Draw Begin", "Draw",     "Draw End",
                                          "Draw Begin",    "Draw",     "Draw End",   "Post-Draw", "Draw GUI"};
  std::vector<std::string> printed;
  const std::set<std::string> names(frame.begin(), frame.end());
  for (const std::string& line : Lines(out))
    if (names.count(line)) printed.push_back(line);
  ASSERT_EQ(printed.size(), frame.size() * 30) << out;
  for (size_t k = 0; k < printed.size(); ++k) ASSERT_EQ(printed[k], frame[k % frame.size()]) << "line " << k;

  std::ifstream in(shotPath, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  ASSERT_FALSE(bytes.empty()) << out;
  int32_t w = 0, h = 0;
  uint8_t* pixels = ReadPNGToBlock(bytes.data(), uint32_t(bytes.size()), &w, &h, false);
  ASSERT_NE(pixels, nullptr);
  // The host's frame is the game's 200 x 100 window.
  ASSERT_EQ(w, 200);
  ASSERT_EQ(h, 100);
  auto at = [&](int x, int y) {
    const uint8_t* p = pixels + (size_t(y) * size_t(w) + size_t(x)) * 4;
    return Rgb{p[0], p[1], p[2]};
  };
  const Rgb red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 128};
  struct Probe {
    const char* what;
    int x, y;
    Rgb expect;
  };
  const Probe probes[] = {
      // View 0 followed the player at 150 with 32-pixel borders: its view starts at x 82.
      {"the player through the following view", 150 - 82, 30, red},
      {"below the player in view 0", 150 - 82, 70, blue},
      {"the player through the still view", 150, 30, red},
      {"below the player in view 1", 150, 70, blue},
      {"the GUI box at the window's corner", 5, 5, green},
      {"the backdrop in view 0", 30, 80, blue},
      {"the backdrop in view 1", 190, 90, blue},
  };
  for (const Probe& p : probes) EXPECT_EQ(at(p.x, p.y), p.expect) << p.what;
  FreeImagePixels(pixels);
}

// The application surface drawn at its own aspect ratio sits between bars on either axis: a
// 200 x 50 surface in a 200 x 100 window lies from y 25 to 75, as window-to-room mapping has it.
TEST(RoomDrawGame, AKeptAspectRatioLetterboxesTheApplicationSurfaceVertically) {
  kvb::GameBuilder b;
  b.header.debugDisabled = 1;
  b.header.displayName = "Letterbox";
  b.header.windowWidth = 200;
  b.header.windowHeight = 100;
  b.header.flags |= 1u << 4;  // keep the aspect ratio
  Script draw;
  draw.Do("draw_set_colour", {N(0x0000FF)});
  draw.Do("draw_rectangle", {N(0), N(0), N(200), N(50), N(0)});
  const std::string gui =
      "push.d 50\nconv.d.v\npush.d 200\nconv.d.v\npush.v builtin.application_surface\n"
      "call.i surface_resize 3\npopz.v\nexit\n";
  kvb::ObjectRecord painter;
  painter.name = "painter";
  painter.events = {{8, 0, b.AddCode("kvl_Object_painter_Draw_0", draw.Code())},
                    {8, 64, b.AddCode("kvl_Object_painter_Draw_64", gui)}};
  b.objects = {painter};
  kvb::RoomRecord& room = StartRoomWithOne(b, "rm_box");
  room.width = 200, room.height = 50;
  TempFolder bundle, data;
  b.WriteBundle(bundle.Path());
  const std::string shotPath = data.Path() + "/shot.png";
  const std::string out = RunBundle(bundle, data, 4, shotPath);
  std::ifstream in(shotPath, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  ASSERT_FALSE(bytes.empty()) << out;
  int32_t w = 0, h = 0;
  uint8_t* pixels = ReadPNGToBlock(bytes.data(), uint32_t(bytes.size()), &w, &h, false);
  ASSERT_NE(pixels, nullptr);
  auto red = [&](int x, int y) { return pixels[(size_t(y) * size_t(w) + size_t(x)) * 4] == 255 &&
                                        pixels[(size_t(y) * size_t(w) + size_t(x)) * 4 + 1] == 0; };
  EXPECT_TRUE(red(100, 30)) << out;
  EXPECT_TRUE(red(100, 70));
  EXPECT_FALSE(red(100, 10)) << "the bar above";
  EXPECT_FALSE(red(100, 90)) << "the bar below";
  FreeImagePixels(pixels);
}

TEST(RoomDrawGame, ASurfaceLeftSetAtTheEndOfTheFrameIsReported) {
  kvb::GameBuilder b;
  b.header.debugDisabled = 1;
  b.header.displayName = "Unbalanced";
  Script create;
  create.Set("s", "surface_create", {N(8), N(8)});
  Script gui;
  gui.Do("surface_set_target", {V("s")});
  kvb::ObjectRecord leaver;
  leaver.name = "leaver";
  leaver.events = {{0, 0, b.AddCode("kvl_Object_leaver_Create_0", create.Code())},
                   {8, 64, b.AddCode("kvl_Object_leaver_Draw_64", gui.Code())}};
  b.objects = {leaver};
  StartRoomWithOne(b, "rm_leave");
  TempFolder bundle, data;
  b.WriteBundle(bundle.Path());
  const std::string out = RunBundle(bundle, data, 1);
  EXPECT_NE(out.find("Unbalanced surface stack. You MUST use surface_reset_target() for each set. {1}"),
            std::string::npos)
      << out;
}

// The frame of a one-frame game in a dark grey window whose one instance runs `postDraw` as its
// Post-Draw event (after `draw` as its Draw event, when given), read from the screenshot: 64 x 64
// RGBA pixels.
std::vector<uint8_t> FirstFrame(const std::string& draw, const std::string& postDraw) {
  kvb::GameBuilder b;
  b.header.debugDisabled = 1;
  b.header.displayName = "Clear";
  b.header.windowWidth = b.header.windowHeight = 64;
  kvb::ObjectRecord one;
  one.name = "one";
  Script grey;
  grey.Do("window_set_colour", {N(0x404040)});
  one.events.push_back({0, 0, b.AddCode("kvl_Object_one_Create_0", grey.Code())});
  if (!draw.empty()) one.events.push_back({8, 0, b.AddCode("kvl_Object_one_Draw_0", draw)});
  if (!postDraw.empty()) one.events.push_back({8, 77, b.AddCode("kvl_Object_one_Draw_77", postDraw)});
  b.objects = {one};
  kvb::RoomRecord& room = StartRoomWithOne(b, "rm_clear");
  room.width = room.height = 64;
  TempFolder bundle, data;
  b.WriteBundle(bundle.Path());
  const std::string shotPath = data.Path() + "/shot.png";
  const std::string out = RunBundle(bundle, data, 1, shotPath);
  std::ifstream in(shotPath, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  EXPECT_FALSE(bytes.empty()) << out;
  if (bytes.empty()) return {};
  int32_t w = 0, h = 0;
  uint8_t* pixels = ReadPNGToBlock(bytes.data(), uint32_t(bytes.size()), &w, &h, false);
  EXPECT_TRUE(pixels && w == 64 && h == 64) << out;
  if (!pixels) return {};
  std::vector<uint8_t> frame(pixels, pixels + size_t(w) * size_t(h) * 4);
  FreeImagePixels(pixels);
  return frame;
}

std::string Code(const Script& s) { return s.Code(); }

// The application surface of a game that draws nothing is still transparent black when it is
// drawn onto the frame: blended, it leaves the frame as the frame was, the same pixels as when
// the frame also gets an invisible box (which the surface is then drawn over as ever). Whatever
// wrote the surface, or a state that makes the clear surface show, still shows.
TEST(RoomDrawGame, AClearApplicationSurfaceLeavesTheFrameAsItsDrawWould) {
  Script invisible;
  invisible.Do("draw_set_alpha", {N(0)});
  invisible.Do("draw_rectangle", {N(0), N(0), N(63), N(63), N(0)});
  const std::vector<uint8_t> nothing = FirstFrame("", ""), drawn = FirstFrame("", Code(invisible));
  ASSERT_EQ(nothing.size(), 64u * 64u * 4u);
  EXPECT_EQ((std::array<uint8_t, 4>{nothing[0], nothing[1], nothing[2], nothing[3]}),
            (std::array<uint8_t, 4>{0x40, 0x40, 0x40, 255}));
  EXPECT_TRUE(nothing == drawn) << "the frame differs from the one the surface's draw gives";

  Script noBlend;
  noBlend.Do("gpu_set_blendenable", {N(0)});
  Script addFog;
  addFog.Do("gpu_set_blendmode_ext", {N(2), N(2)});  // one and one: the fog is added whole
  addFog.Do("gpu_set_fog", {N(1), N(0x0000FF), N(-2), N(-1)});  // all fog at depth 0
  Script box = [] {
    Script s;
    s.Do("draw_set_colour", {N(0x0000FF)});
    s.Do("draw_rectangle", {N(16), N(16), N(47), N(47), N(0)});
    return s;
  }();
  const std::string onSurface =
      "push.v builtin.application_surface\ncall.i surface_set_target 1\npopz.v\n" +
      box.Code().substr(0, box.Code().size() - 5) + "call.i surface_reset_target 0\npopz.v\nexit\n";
  const struct {
    const char* what;
    std::string draw, postDraw;
    std::array<uint8_t, 4> centre;
  } cases[] = {
      {"a box drawn on the surface by the Draw event", Code(box), "", {255, 0, 0, 255}},
      {"a box drawn on the surface after the room", "", onSurface, {255, 0, 0, 255}},
      {"the surface copied with blending off", "", Code(noBlend), {0, 0, 0, 255}},
      {"fog added through additive blending", "", Code(addFog), {255, 0x40, 0x40, 255}},
  };
  for (const auto& c : cases) {
    const std::vector<uint8_t> frame = FirstFrame(c.draw, c.postDraw);
    ASSERT_EQ(frame.size(), nothing.size()) << c.what;
    const uint8_t* p = &frame[(32 * 64 + 32) * 4];
    EXPECT_EQ((std::array<uint8_t, 4>{p[0], p[1], p[2], p[3]}), c.centre) << c.what;
  }
}

}  // namespace
