// The game's picture fills the host's frame: a builder-made 320 x 240 game in the runner
// executable, headless, with and without --size, with the keep-aspect option on and off. A
// backdrop layer fills the room with green and the one instance draws a red rectangle at half
// alpha over its middle; the window colour is dark blue.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "graphics/ImageCodecs.h"
#include "kvb/GameBuilder.h"
#include "kvb/Rooms.h"
#include "support/GameScript.h"
#include "support/TempFolder.h"
#include "Xvfb.h"

namespace {

using namespace game_script;

struct Rgb {
  int r, g, b;
};
std::ostream& operator<<(std::ostream& os, const Rgb& c) { return os << c.r << " " << c.g << " " << c.b; }

// Channels within 2 of each other: the surface's 8-bit arithmetic rounds either way.
bool Near(const Rgb& a, const Rgb& b) { return abs(a.r - b.r) <= 2 && abs(a.g - b.g) <= 2 && abs(a.b - b.b) <= 2; }

struct Shot {
  std::string output;
  int32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;
  Rgb At(int x, int y) const {
    const uint8_t* p = &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4];
    return {p[0], p[1], p[2]};
  }
};

class FrameGame : public testing::Test {
 protected:
  void Build(bool keepAspect, bool saveScreen = false, bool guiCorner = false) {
    kvb::GameBuilder b;
    b.header.debugDisabled = 1;
    b.header.displayName = "Frame";
    b.header.windowWidth = 320;
    b.header.windowHeight = 240;
    if (keepAspect) b.header.flags |= 1u << 4;
    b.options.emplace().windowColour = 0x800000;  // blue 0x80
    Script draw;
    draw.Do("draw_set_alpha", {N(0.5)});
    draw.Do("draw_set_colour", {N(0x0000FF)});
    draw.Do("draw_rectangle", {N(100), N(80), N(220), N(160), N(0)});
    draw.Do("draw_set_alpha", {N(1)});
    kvb::ObjectRecord painter;
    painter.name = "painter";
    painter.events = {{8, 0, b.AddCode("kvl_Object_painter_Draw_0", draw.Code())}};
    if (saveScreen) {
      // The GUI pass saves what the back buffer holds then: the picture the frame shows.
      Script gui;
      gui.Do("screen_save", {T("screen.png")});
      painter.events.push_back({8, 64, b.AddCode("kvl_Object_painter_Draw_64", gui.Code())});
    }
    if (guiCorner) {
      // A yellow block in the GUI's bottom-right tenth, placed with the GUI size the game reads,
      // and that size and the mouse's GUI position beside its window position shown.
      Script gui;
      gui.Set("gw", "display_get_gui_width", {});
      gui.Set("gh", "display_get_gui_height", {});
      gui.Set("x0", "lerp", {N(0), V("gw"), N(0.9)});
      gui.Set("y0", "lerp", {N(0), V("gh"), N(0.9)});
      gui.Do("draw_set_colour", {N(0x00FFFF)});
      gui.Do("draw_rectangle", {V("x0"), V("y0"), V("gw"), V("gh"), N(0)});
      gui.Show("", {T("gui")});
      gui.Show("string", {V("gw")});
      gui.Show("string", {V("gh")});
      gui.Show("window_get_width", {});
      gui.Show("device_mouse_raw_x", {N(0)});
      gui.Show("device_mouse_x_to_gui", {N(0)});
      painter.events.push_back({8, 64, b.AddCode("kvl_Object_painter_Draw_64", gui.Code())});
    }
    b.objects = {painter};
    kvb::RoomRecord& room = StartRoomWithOne(b, "rm_frame");
    room.width = 320, room.height = 240;
    BackdropUnderTheOne(room, 0xFF00C000);  // opaque, green 0xC0
    b.WriteBundle(m_Bundle.Path());
  }

  // Headless, or with `display` in a window on that X display.
  Shot Run(const std::string& size, bool screenshot = true, const std::string& display = "") {
    const std::string path = m_Data.Path() + "/shot.png";
    std::remove(path.c_str());
    RunnerOptions options;
    options.headless = display.empty();
    if (!display.empty()) options.env["DISPLAY"] = display;
    options.frames = 3;
    if (screenshot) options.screenshot = path;
    if (!size.empty()) options.args = {"--size", size};
    Shot shot;
    shot.output = RunBundle(m_Bundle, m_Data, options).output;
    Read(path, &shot);
    return shot;
  }

  static void Read(const std::string& path, Shot* shot) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    if (bytes.empty()) return;
    uint8_t* pixels = ReadPNGToBlock(bytes.data(), uint32_t(bytes.size()), &shot->width, &shot->height, false);
    if (!pixels) return;
    shot->rgba.assign(pixels, pixels + size_t(shot->width) * size_t(shot->height) * 4);
    FreeImagePixels(pixels);
  }

  // The picture the game saved of its own screen in its last frame, deleted after reading.
  Shot SavedScreen() {
    const std::string path = m_Data.Path() + "/kelvane/Documents/screen.png";
    Shot shot;
    Read(path, &shot);
    std::remove(path.c_str());
    return shot;
  }

  TempFolder m_Bundle, m_Data;
};

const Rgb kGreen{0, 192, 0}, kBars{0, 0, 128};
// Red at alpha 0.5 over the opaque green: colour 0.5 red + 0.5 green, and the surface's alpha
// 0.5 x 0.5 + 1 x 0.5 = 0.75 (the blend factors apply to alpha too).
const Rgb kHalfRed{128, 96, 0};
// Drawn over the window colour with the game's blending, the surface's 0.75 alpha lets a
// quarter of that colour through.
const Rgb kHalfRedBlended{96, 72, 32};

// A pixel of the screenshot and the colour it should have.
struct Probe {
  const char* what;
  int x, y;
  Rgb expect;
};
template <size_t N>
void ExpectProbes(const Shot& shot, const Probe (&probes)[N]) {
  for (const Probe& p : probes) EXPECT_TRUE(Near(shot.At(p.x, p.y), p.expect)) << p.what << ": " << shot.At(p.x, p.y);
}

TEST_F(FrameGame, WithoutASizeTheScreenshotIsTheGamesOwnPicture) {
  Build(true);
  const Shot shot = Run("");
  ASSERT_EQ(shot.width, 320) << shot.output;
  ASSERT_EQ(shot.height, 240);
  EXPECT_TRUE(Near(shot.At(5, 5), kGreen)) << shot.At(5, 5);
  EXPECT_TRUE(Near(shot.At(314, 234), kGreen)) << shot.At(314, 234);
  EXPECT_TRUE(Near(shot.At(160, 120), kHalfRed)) << shot.At(160, 120);
}

TEST_F(FrameGame, KeepingTheAspectRatioCentresThePictureBetweenBars) {
  Build(true);
  const Shot shot = Run("1024x600");
  ASSERT_EQ(shot.width, 1024) << shot.output;
  ASSERT_EQ(shot.height, 600);
  // 320 x 240 scaled 2.5 times: 800 x 600 from x 112 to 912.
  const Probe probes[] = {
      {"the left bar", 56, 300, kBars},
      {"the right bar", 967, 300, kBars},
      {"the picture's top-left corner", 115, 3, kGreen},
      {"the picture's bottom-right corner", 908, 596, kGreen},
      {"the half-transparent rectangle, copied as it is", 512, 300, kHalfRed},
      {"just inside the rectangle's top-left", 112 + 253, 203, kHalfRed},
      {"just outside it", 112 + 246, 196, kGreen},
  };
  ExpectProbes(shot, probes);
}

TEST_F(FrameGame, WithoutKeepingTheAspectRatioThePictureIsStretchedToTheEdges) {
  Build(false);
  const Shot shot = Run("1024x600");
  ASSERT_EQ(shot.width, 1024) << shot.output;
  ASSERT_EQ(shot.height, 600);
  // 3.2 times across, 2.5 times down.
  const Probe probes[] = {
      {"the top-left corner", 1, 1, kGreen},
      {"the bottom-right corner", 1022, 598, kGreen},
      {"the half-transparent rectangle, blended over the window colour", 512, 300, kHalfRedBlended},
      {"just inside the rectangle's top-left", 324, 203, kHalfRedBlended},
      {"just outside it", 316, 196, kGreen},
  };
  ExpectProbes(shot, probes);
}

// A headless run without a screenshot presents nothing, yet its frames are drawn as before: the
// screen the game saves of itself is the same, pixel for pixel, with and without a screenshot,
// and it is the picture the screenshot shows (which is opaque: colours only are compared).
TEST_F(FrameGame, TheFramesAreTheSameWithAndWithoutAScreenshot) {
  for (const char* size : {"", "1024x600"}) {
    Build(true, true);
    const Shot shown = Run(size);
    const Shot savedWithShot = SavedScreen();
    const Shot unshown = Run(size, false);
    const Shot savedWithout = SavedScreen();
    // screen_save saves the game's picture: the whole frame, or between the bars.
    ASSERT_GT(shown.width, 0) << size << shown.output;
    ASSERT_EQ(savedWithShot.height, shown.height) << size << shown.output;
    ASSERT_EQ(savedWithShot.width, shown.height * 4 / 3) << size;
    EXPECT_EQ(savedWithout.rgba, savedWithShot.rgba) << size << unshown.output;
    const int left = (shown.width - savedWithShot.width) / 2;
    size_t differing = 0;
    for (int y = 0; y < savedWithShot.height; ++y)
      for (int x = 0; x < savedWithShot.width; ++x) {
        const Rgb a = shown.At(left + x, y), b = savedWithShot.At(x, y);
        differing += a.r != b.r || a.g != b.g || a.b != b.b;
      }
    EXPECT_EQ(differing, 0u) << size;
    EXPECT_TRUE(Near(savedWithout.At(savedWithout.width / 2, savedWithout.height / 2), kHalfRed)) << size;
  }
}

// The lines the GUI corner game shows last: the GUI size (the game's 320 x 240), the window's
// width, and the mouse's window x beside its GUI x, which is the window x through the picture's
// rectangle (left, width) scaled to the GUI.
void ExpectGuiLines(const std::string& output, int windowWidth, double left, double width) {
  const std::vector<std::string> lines = Lines(output);
  const auto marker = std::find(lines.rbegin(), lines.rend(), "gui");
  ASSERT_NE(marker, lines.rend()) << output;
  const size_t at = size_t(lines.rend() - marker);  // the line after the last marker
  ASSERT_LE(at + 5, lines.size()) << output;
  EXPECT_EQ(lines[at], "320");
  EXPECT_EQ(lines[at + 1], "240");
  EXPECT_EQ(lines[at + 2], std::to_string(windowWidth));
  const double raw = atof(lines[at + 3].c_str());
  EXPECT_EQ(atof(lines[at + 4].c_str()), std::floor((raw - left) * 320 / width)) << "raw x " << raw;
}

// With no GUI size set, the GUI is the application surface's size (the game's 320 x 240), not the
// host's frame: a block the Draw GUI event anchors at the GUI's bottom-right corner lands on the
// picture's bottom-right corner, with and without keep-aspect, and the mouse's GUI position is
// its window position through the same transform.
TEST_F(FrameGame, TheGuiIsTheApplicationSurfacesSizeInsideTheHostsFrame) {
  struct Case {
    bool keepAspect;
    int left, top, right, bottom;  // the picture's rectangle in the 1000 x 300 frame
  };
  for (const Case c : {Case{true, 300, 0, 700, 300}, Case{false, 0, 0, 1000, 300}}) {
    SCOPED_TRACE(c.keepAspect ? "keeping the aspect" : "stretched");
    Build(c.keepAspect, false, true);
    const Shot shot = Run("1000x300");
    ASSERT_EQ(shot.width, 1000) << shot.output;
    ASSERT_EQ(shot.height, 300);
    ExpectGuiLines(shot.output, 1000, c.left, c.right - c.left);
    const double rw = c.right - c.left;

    // The block spans GUI 288..320 x 216..240: the picture's last tenth each way.
    const int bx0 = c.left + int(std::ceil(rw * 0.9)), by0 = 270;
    size_t yellow = 0, yellowOutside = 0;
    for (int y = 0; y < shot.height; ++y)
      for (int x = 0; x < shot.width; ++x) {
        if (!Near(shot.At(x, y), Rgb{255, 255, 0})) continue;
        ++yellow;
        if (x < bx0 - 1 || x >= c.right || y < by0 - 1) ++yellowOutside;
      }
    const double expected = (c.right - bx0) * (300.0 - by0);
    EXPECT_GT(double(yellow), expected * 0.9) << shot.output;
    EXPECT_EQ(yellowOutside, 0u);
    EXPECT_TRUE(Near(shot.At(c.right - 3, 297), (Rgb{255, 255, 0}))) << shot.At(c.right - 3, 297);
    EXPECT_TRUE(Near(shot.At(bx0 - 4, 297), kGreen)) << shot.At(bx0 - 4, 297);
  }
}

// The same in a window (a 400 x 240 frame keeps the 320 x 240 picture at x 40): the GUI is the
// picture's size, and the mouse's GUI x is its window x less the bar.
TEST_F(FrameGame, InAWindowTheGuiAndTheMouseFollowTheApplicationSurface) {
  Xvfb server("640x480x24");
  if (server.Display().empty()) GTEST_SKIP() << "Xvfb is not installed (apt-get install xvfb xauth): no window test";
  Build(true, false, true);
  const Shot shot = Run("400x240", false, server.Display());
  ExpectGuiLines(shot.output, 400, 40, 320);
}

// A window's screenshot, taken when the runner stops, is its last frame as shown: the same
// picture, pixel for pixel, as the headless run's.
TEST_F(FrameGame, AWindowsScreenshotIsTheHeadlessOne) {
  Xvfb server("640x480x24");
  if (server.Display().empty()) GTEST_SKIP() << "Xvfb is not installed (apt-get install xvfb xauth): no window test";
  Build(true);
  const Shot headless = Run("400x240");
  const Shot window = Run("400x240", true, server.Display());
  ASSERT_EQ(headless.width, 400) << headless.output;
  ASSERT_EQ(window.width, 400) << window.output;
  ASSERT_EQ(window.height, 240);
  EXPECT_EQ(window.rgba, headless.rgba);
  EXPECT_TRUE(Near(window.At(200, 120), kHalfRed)) << window.At(200, 120);
}

}  // namespace
