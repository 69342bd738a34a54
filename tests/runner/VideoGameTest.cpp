// A video seen and heard in the runner executable: a builder-made game opens a clip with a
// picture and a sound track, draws video_draw's surface over the whole frame every frame, and
// walks the player through a volume change, a pause, a seek and a loop. The last frame is read
// back from the screenshot and the sound from SDL's disk audio driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kvb/GameBuilder.h"
#include "kvb/Rooms.h"
#include "support/GameScript.h"
#include "support/Screenshot.h"
#include "support/TempFolder.h"
#include "support/VideoFixture.h"

namespace {

using game_script::Lines;

// Two seconds in four half-seconds: red, green, blue and white pictures over a magenta lower
// half, sounding sines of 300, 600, 900 and 1200 Hz at half of full scale (44.1 kHz mono).
const TestPixel kTop[4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}};

TestClip Clip() {
  TestClip clip;
  clip.width = 16, clip.height = 12, clip.fps = 10, clip.frames = 20;
  clip.pixel = [](int f, int, int y) { return y < 6 ? kTop[f / 5] : TestPixel{255, 0, 255, 255}; };
  clip.rate = 44100;
  double phase = 0;
  for (int i = 0; i < 2 * 44100; ++i) {
    const int part = i / 22050;
    phase += 2 * M_PI * 300 * (part + 1) / 44100;
    clip.samples.push_back(int16_t(std::lround(16384 * std::sin(phase))));
  }
  return clip;
}

std::string Show(const std::string& what) {
  return "push.s \"" + what + "\"\nconv.s.v\npush.v global.pos\ncall.i string 1\nadd.v.v\n"
         "call.i show_debug_message 1\npopz.v\n";
}
std::string Call(const std::string& fn, const std::vector<double>& args = {}) {
  std::string code;
  for (auto it = args.rbegin(); it != args.rend(); ++it) {
    char number[32];
    snprintf(number, sizeof number, "%.17g", *it);
    code += std::string("push.d ") + number + "\nconv.d.v\n";
  }
  return code + "call.i " + fn + " " + std::to_string(args.size()) + "\npopz.v\n";
}

// The step's script: phase n waits for its condition (code leaving a bool), then acts and moves
// on to phase n + 1.
struct Phase {
  std::string condition, action;
};
std::string Phases(const std::vector<Phase>& phases) {
  std::string code =
      "push.v global.frames\npush.i 1\nadd.i.v\npop.v.v global.frames\n"
      "push.v global.frames\npush.i 1500\ncmp.i.v gt\nbf running\ncall.i game_end 0\npopz.v\nrunning:\n"
      "call.i video_get_position 0\npop.v.v global.pos\n";
  for (size_t i = 0; i < phases.size(); ++i) {
    const std::string n = std::to_string(i + 1), next = "after" + n;
    code += "push.v global.phase\npush.i " + n + "\ncmp.i.v eq\nbf " + next + "\n" + phases[i].condition +
            "bf done\n" + phases[i].action + "push.i " + std::to_string(i + 2) +
            "\nconv.i.v\npop.v.v global.phase\nb done\n" + next + ":\n";
  }
  return code + "done:\nexit\n";
}
std::string PositionAtLeast(int ms) { return "push.v global.pos\npush.i " + std::to_string(ms) + "\ncmp.i.v ge\n"; }

// One stretch of what the disk driver wrote: a tone (its frequency to the nearest 300 Hz and its
// peak) or silence (frequency 0), and how long it lasted.
struct Stretch {
  int hz;
  double peak;
  double seconds;
};

// The left channel of 48 kHz stereo floats cut into 20 ms windows, each named by its tone,
// neighbours of one name joined, and stretches shorter than 60 ms (the edges between tones, a
// frame that came late) left out.
std::vector<Stretch> Stretches(const std::vector<float>& stereo) {
  constexpr int kWindow = 960;
  std::vector<Stretch> windows;
  for (size_t at = 0; at + 2 * kWindow <= stereo.size(); at += 2 * kWindow) {
    double peak = 0;
    int crossings = 0;
    for (int i = 0; i < kWindow; ++i) {
      const float s = stereo[at + 2 * size_t(i)];
      peak = std::max(peak, double(std::fabs(s)));
      if (i > 0 && (s >= 0) != (stereo[at + 2 * size_t(i - 1)] >= 0)) ++crossings;
    }
    int hz = peak < 0.02 ? 0 : int(std::lround(crossings / 2.0 / 0.02 / 300.0)) * 300;
    if (hz == 0 && peak >= 0.02) hz = -1;  // a tone's last cycles before silence
    windows.push_back({hz, peak, 0.02});
  }
  auto join = [](const std::vector<Stretch>& in, double shortest) {
    std::vector<Stretch> out;
    for (const Stretch& w : in) {
      const bool loud = w.peak > 0.375;
      if (!out.empty() && out.back().hz == w.hz && (w.hz == 0 || (out.back().peak > 0.375) == loud)) {
        out.back().seconds += w.seconds;
        out.back().peak = std::max(out.back().peak, w.peak);
      } else {
        out.push_back(w);
      }
    }
    std::vector<Stretch> kept;
    for (const Stretch& s : out)
      if (s.seconds >= shortest - 1e-9) kept.push_back(s);
    return kept;
  };
  std::vector<Stretch> joined = join(join(windows, 0.06), 0);
  while (!joined.empty() && joined.front().hz == 0) joined.erase(joined.begin());  // before the video
  while (!joined.empty() && joined.back().hz == 0) joined.pop_back();
  return joined;
}

std::string Describe(const std::vector<Stretch>& stretches) {
  std::string text;
  char line[96];
  for (const Stretch& s : stretches) {
    snprintf(line, sizeof line, "%d Hz peak %.3f for %.2f s\n", s.hz, s.peak, s.seconds);
    text += line;
  }
  return text;
}

TEST(VideoGame, TheClipIsShownAndHeardThroughVolumePauseSeekAndLoop) {
  TempFolder bundle, data;
  ASSERT_TRUE(WriteTestClip(bundle.File("games/clip.mkv"), Clip()));

  kvb::GameBuilder b;
  b.header.debugDisabled = 1;
  b.header.displayName = "Video";
  b.header.windowWidth = 160;
  b.header.windowHeight = 120;
  // The game's own sounds are turned right down; the video's sound is none of them.
  const std::string create = Call("audio_master_gain", {0}) + Call("video_set_volume", {0.5}) +
                             Call("video_enable_loop", {1}) +
                             "push.s \"clip.mkv\"\nconv.s.v\ncall.i video_open 1\npopz.v\n"
                             "push.i 1\nconv.i.v\npop.v.v global.phase\n"
                             "push.i 0\nconv.i.v\npop.v.v global.frames\nexit\n";
  const std::string step = Phases({
      {PositionAtLeast(250), Call("video_set_volume", {1}) + Call("audio_stop_all") + Show("louder at ")},
      {PositionAtLeast(700), Call("video_pause") + "call.i get_timer 0\npop.v.v global.t\n" + Show("paused at ")},
      {"call.i get_timer 0\npush.v global.t\nsub.v.v\npush.i 400000\ncmp.i.v ge\n",
       Call("video_resume") + Show("resumed at ")},
      {PositionAtLeast(900), Call("video_seek_to", {1500}) + Show("sought at ")},
      {"push.v global.pos\npush.i 1000\ncmp.i.v lt\n", Show("looped at ")},
      {PositionAtLeast(700), Show("ended at ") + Call("game_end")},
  });
  const std::string draw =
      "call.i video_draw 0\npop.v.v global.r\n"
      "push.i 0\npush.v global.r[]\npush.i 0\ncmp.i.v eq\nbf nothing\n"
      "push.i 120\nconv.i.v\npush.i 160\nconv.i.v\npush.i 0\nconv.i.v\npush.i 0\nconv.i.v\n"
      "push.i 1\npush.v global.r[]\ncall.i draw_surface_stretched 5\npopz.v\nnothing:\nexit\n";
  const std::string social =
      "push.s \"type\"\nconv.s.v\npush.v builtin.async_load\ncall.i ds_map_find_value 2\n"
      "call.i show_debug_message 1\npopz.v\nexit\n";
  kvb::ObjectRecord player;
  player.name = "player";
  player.events = {{0, 0, b.AddCode("kvl_Object_player_Create_0", create)},
                   {3, 0, b.AddCode("kvl_Object_player_Step_0", step)},
                   {8, 0, b.AddCode("kvl_Object_player_Draw_0", draw)},
                   {7, 70, b.AddCode("kvl_Object_player_Other_70", social)}};
  b.objects = {player};
  kvb::RoomRecord& room = game_script::StartRoomWithOne(b, "main");
  room.width = 160;
  room.height = 120;
  b.WriteBundle(bundle.Path());

  const std::string raw = data.Path() + "/sound.f32", shot = data.Path() + "/shot.png";
  // Paced at the game's speed (no frame count), so that the game's frames keep the wall's time.
  // game_end leaves the runner running: once it is reached (or after a minute) the runner is
  // asked to quit, and then made to when it does not within ten seconds.
  RunnerOptions options;
  options.screenshot = shot;
  options.env = {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", raw}};
  options.seconds = 10;
  RunnerProcess runner = game_script::StartBundle(bundle, data, options);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (runner.Output().find("###game_end###") == std::string::npos && std::chrono::steady_clock::now() < deadline &&
         !runner.Wait(0.1)) {
  }
  runner.Kill(SIGTERM);
  const std::string out = runner.Finish().output;
  std::vector<std::string> shown;
  for (const std::string& line : Lines(out))
    for (const char* said : {"video_start", "video_end", "louder", "paused", "resumed", "sought", "looped", "ended"})
      if (line.rfind(said, 0) == 0) shown.push_back(said);
  ASSERT_EQ(shown, std::vector<std::string>({"video_start", "louder", "paused", "resumed", "sought", "looped", "ended"}))
      << out;

  // The last frame: the second half-second's picture (green over magenta), stretched over all.
  const Screenshot image(shot);
  ASSERT_TRUE(image.Loaded()) << out;
  ASSERT_EQ(std::make_pair(image.Width(), image.Height()), std::make_pair(160, 120));
  for (auto [x, y] : {std::pair{5, 5}, {80, 30}, {155, 55}}) EXPECT_EQ(image.Rgb(x, y), std::vector<int>({0, 255, 0}));
  for (auto [x, y] : {std::pair{5, 65}, {80, 90}, {155, 115}})
    EXPECT_EQ(image.Rgb(x, y), std::vector<int>({255, 0, 255}));

  const std::vector<uint8_t> bytes = FileBytes(raw);
  std::vector<float> stereo(bytes.size() / sizeof(float));
  memcpy(stereo.data(), bytes.data(), stereo.size() * sizeof(float));
  // Both channels carry the mono track alike.
  double difference = 0;
  for (size_t i = 0; i + 1 < stereo.size(); i += 2) difference = std::max(difference, double(std::fabs(stereo[i] - stereo[i + 1])));
  EXPECT_LT(difference, 1e-6);
  const std::vector<Stretch> heard = Stretches(stereo);
  const std::string report = Describe(heard);
  // At half volume; full volume from 250 ms; paused at 700 ms for 0.4 s; sought from 900 ms to
  // 1500 ms, so the third half-second is never heard; the loop back to the start; the end at 700 ms.
  const std::vector<std::pair<int, bool>> expected = {{300, false}, {300, true}, {600, true}, {0, false},
                                                      {600, true},  {1200, true}, {300, true}, {600, true}};
  ASSERT_EQ(heard.size(), expected.size()) << report << out;
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(report + "stretch " + std::to_string(i));
    EXPECT_EQ(heard[i].hz, expected[i].first);
    if (expected[i].first) {
      EXPECT_NEAR(heard[i].peak, expected[i].second ? 0.5 : 0.25, 0.03);
    }
  }
  SCOPED_TRACE(report);
  // The game is paced by the clock: on a busy machine a late frame leaves the sound more than
  // 0.1 s behind the picture, and the sound then jumps to the picture's time, so a stretch may
  // come out up to one such jump short.
  constexpr double kSlack = 0.13;
  EXPECT_NEAR(heard[0].seconds, 0.25, kSlack);
  EXPECT_NEAR(heard[1].seconds, 0.25, kSlack);
  EXPECT_NEAR(heard[2].seconds + heard[4].seconds, 0.4, kSlack);  // 500 to 900 ms, either side of the pause
  EXPECT_NEAR(heard[3].seconds, 0.4, kSlack);
  EXPECT_NEAR(heard[5].seconds, 0.5, kSlack);
  EXPECT_NEAR(heard[6].seconds, 0.5, kSlack);
}

}  // namespace
