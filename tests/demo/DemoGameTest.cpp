// The demo game replayed headless through the runner executable, as scripts/demo.sh plays it:
// the bundle's 20-second replay must reach the same score and the same last frame on every run
// (the level, the collisions, the camera and the score box all show in a few pixels), and the
// best score must come from, and go to, "demo.ini" in the save area. The run also gives the
// demo's frame-time figure against an empty game's at the same size.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include "support/Regex.h"
#include <string>
#include <vector>

#include "kvb/GameBuilder.h"
#include "kvb/Objects.h"
#include "kvb/Rooms.h"
#include "platform/Splash.h"
#include "support/GameScript.h"
#include "support/LeakCheck.h"
#include "support/TempFolder.h"

namespace {

constexpr int kReplayFrames = 1200;

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Shot {
  std::vector<uint8_t> rgba;
  int width = 0, height = 0;
  bool Load(const std::string& path) {
    const std::string bytes = ReadText(path);
    return Png_Decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &rgba, &width, &height);
  }
  std::string Rgb(int x, int y) const {
    const uint8_t* p = &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4];
    return std::to_string(p[0]) + " " + std::to_string(p[1]) + " " + std::to_string(p[2]);
  }
  // Pixels of the rectangle that are near white (the score's text).
  int White(int x0, int y0, int x1, int y1) const {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        const uint8_t* p = &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4];
        n += p[0] > 200 && p[1] > 200 && p[2] > 200;
      }
    return n;
  }
};

// The replay played back headless with its save area in `data`, for the replay's frames; the
// console output, the last frame written to `shot`. Leaks are checked: any report lands in `data`.
std::string Replay(const TempFolder& data, const std::string& shot) {
  const std::string bundle = KV_DEMO_BUNDLE;
  RunnerOptions options;
  options.frames = kReplayFrames;
  options.screenshot = shot;
  options.args = {"-playback", bundle + "/games/replay.raw"};
  for (const auto& [name, value] : leak_check::Environment(data)) options.env[name] = value;
  return game_script::RunBundle(bundle, data, options).output;
}

// "median M, worst W" of a frame-time line, or {-1, -1}.
std::pair<long, long> FrameTimes(const std::string& output) {
  std::smatch m;
  static const std::regex line("Frame times over the replay \\(us\\): median (\\d+), worst (\\d+)");
  if (!std::regex_search(output, m, line)) return {-1, -1};
  return {std::stol(m[1]), std::stol(m[2])};
}

// A game with nothing in its room but one object timing its frames as the demo does, at the
// demo's size: the floor the demo's figure stands on.
std::string EmptyGameFrames(const TempFolder& bundle, const TempFolder& data) {
  kvb::GameBuilder b;
  b.header.debugDisabled = 1;
  b.header.displayName = "Empty";
  b.header.windowWidth = 640;
  b.header.windowHeight = 360;
  const std::string last = std::to_string(kReplayFrames - 1);
  kvb::ObjectRecord timer;
  timer.name = "timer";
  timer.events = {
      {0, 0,
       b.AddCode("kvl_Object_timer_Create_0",
                 "push.i 0\nconv.i.v\ncall.i array_create 1\npop.v.v global.times\n"
                 "push.i 0\nconv.i.v\npop.v.v global.frame\nexit\n")},
      {3, 0,
       b.AddCode("kvl_Object_timer_Step_0",
                 "call.i get_timer 0\npop.v.v global.now\n"
                 "push.v global.frame\npush.i 0\ncmp.i.v gt\nbf first\n"
                 "push.v global.now\npush.v global.last\nsub.v.v\npush.v global.times\ncall.i array_push 2\npopz.v\n"
                 "first:\npush.v global.now\npop.v.v global.last\n"
                 "push.v global.frame\npush.i " + last + "\ncmp.i.v eq\nbf done\n"
                 "push.b 1\nconv.b.v\npush.v global.times\ncall.i array_sort 2\npopz.v\n"
                 "push.v global.times\ncall.i array_length 1\npop.v.v global.n\n"
                 "push.s \"Frame times over the replay (us): median \"\nconv.s.v\n"
                 "push.v global.n\npush.i 2\nconv.i.v\ndiv.v.v\ncall.i floor 1\npush.v global.times\ncall.i array_get 2\n"
                 "call.i string 1\nadd.v.v\npush.s \", worst \"\nconv.s.v\nadd.v.v\n"
                 "push.v global.n\npush.i 1\nconv.i.v\nsub.v.v\npush.v global.times\ncall.i array_get 2\ncall.i string 1\n"
                 "add.v.v\ncall.i show_debug_message 1\npopz.v\n"
                 "done:\npush.v global.frame\npush.i 1\nconv.i.v\nadd.v.v\npop.v.v global.frame\nexit\n")}};
  b.objects = {timer};
  kvb::RoomInstance one;
  one.id = 100001;
  kvb::RoomRecord room;
  room.name = "rm_empty";
  room.width = 640, room.height = 360;
  room.speed = 60;
  room.instances = {one};
  b.rooms = {room};
  b.header.roomOrder = {0};
  b.header.lastInstanceId = 100001;
  b.WriteBundle(bundle.Path());
  return game_script::RunBundle(bundle, data, kReplayFrames);
}

TEST(DemoGame, TheReplayReachesItsScoreAndItsLastFrame) {
  TempFolder data;
  const std::string shotPath = data.Path() + "/demo.png";
  const std::string out = Replay(data, shotPath);
  EXPECT_NE(out.find("Demo score after the replay: 295, best 295\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
  EXPECT_EQ(leak_check::Reports(data), "");
#if KV_DEMO_SOUND
  // The looping music started by the first frame still plays after twenty seconds.
  EXPECT_NE(out.find("Music playing: 1\n"), std::string::npos) << out;
#endif
  // A fresh save area: the best score is the replay's, written when it was reached.
  EXPECT_NE(ReadText(data.Path() + "/kelvane/Documents/demo.ini").find("best=\"295"), std::string::npos);

  Shot shot;
  ASSERT_TRUE(shot.Load(shotPath)) << out;
  ASSERT_EQ(shot.width, 640);  // the game's own size
  ASSERT_EQ(shot.height, 360);
  // Gems the replay left, where the camera following the player shows them at the end.
  const std::string gold = "255 208 32";
  struct Probe {
    int x, y;
    const char* what;
  } gems[] = {{592, 58, "top right"}, {496, 311, "bottom right"}, {368, 346, "bottom"}};
  for (const Probe& p : gems) EXPECT_EQ(shot.Rgb(p.x, p.y), gold) << p.what << " " << p.x << "," << p.y;
  EXPECT_EQ(shot.Rgb(268, 140), "40 200 190") << "the player's head, where the replay leaves it";
  EXPECT_EQ(shot.Rgb(400, 150), "164 70 50") << "a brick of the tilemap";
  EXPECT_EQ(shot.Rgb(600, 300), "16 22 48") << "the tiled backdrop";
  // The score box: its amber frame (within a pixel of its edge) and its white text in the
  // TrueType face, none below it.
  int amber = 0;
  for (int y = 6; y <= 10; ++y) amber += shot.Rgb(100, y) == "245 180 60";
  EXPECT_EQ(amber, 1);
  EXPECT_GT(shot.White(16, 12, 196, 40), 150);
  EXPECT_EQ(shot.White(16, 72, 196, 100), 0);

  // The frame-time figure: the demo's frames against an empty game's, in the same run.
  TempFolder emptyBundle, emptyData;
  const std::string empty = EmptyGameFrames(emptyBundle, emptyData);
  const auto demo = FrameTimes(out), floor = FrameTimes(empty);
  ASSERT_GT(demo.first, 0) << out;
  ASSERT_GT(floor.first, 0) << empty;
  printf("demo frames at 640 x 360 over %d frames: median %ld us, worst %ld us; empty game: median %ld us, worst %ld us\n",
         kReplayFrames, demo.first, demo.second, floor.first, floor.second);
  RecordProperty("demo_median_us", std::to_string(demo.first));
  RecordProperty("empty_median_us", std::to_string(floor.first));
}

TEST(DemoGame, ABetterBestScoreStaysAndTheReplayDrawsTheSameFrame) {
  TempFolder first, second;
  const std::string shot1 = first.Path() + "/a.png", shot2 = second.Path() + "/b.png";
  const std::string out1 = Replay(first, shot1);
  second.Write("kelvane/Documents/demo.ini", "[scores]\nbest=\"900.000000\"\n");
  const std::string out2 = Replay(second, shot2);
  EXPECT_NE(out1.find("Demo score after the replay: 295, best 295\n"), std::string::npos) << out1;
  EXPECT_NE(out2.find("Demo score after the replay: 295, best 900\n"), std::string::npos) << out2;
  EXPECT_NE(ReadText(second.Path() + "/kelvane/Documents/demo.ini").find("best=\"900"), std::string::npos);

  // Frame for frame the same game: the pictures differ only in the best score's figures.
  Shot a, b;
  ASSERT_TRUE(a.Load(shot1));
  ASSERT_TRUE(b.Load(shot2));
  ASSERT_EQ(a.rgba.size(), b.rgba.size());
  int differing = 0, outsideBest = 0;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      if (a.Rgb(x, y) == b.Rgb(x, y)) continue;
      ++differing;
      outsideBest += !(x >= 90 && x < 200 && y >= 40 && y < 70);
    }
  EXPECT_GT(differing, 0);
  EXPECT_EQ(outsideBest, 0);
}

// The bundle's sounds, as the audio built-ins will read them once the game plays them: 16-bit
// mono PCM at 22050 Hz whose data fills the file after the 44-byte header, the music eight
// seconds long so that its loop keeps the beat; and the replay a whole number of raw input
// frames, at least the frames the score is asserted after.
TEST(DemoGame, TheBundleCarriesWellFormedSoundsAndReplay) {
  auto word = [](const std::string& b, size_t at) {
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
           uint32_t(uint8_t(b[at + 3])) << 24;
  };
  struct Case {
    const char* file;
    double seconds;
  } cases[] = {{"pickup.wav", 0.18}, {"music.wav", 8.0}};
  for (const Case& c : cases) {
    const std::string wav = ReadText(std::string(KV_DEMO_BUNDLE) + "/games/" + c.file);
    ASSERT_GT(wav.size(), 44u) << c.file;
    EXPECT_EQ(wav.substr(0, 4), "RIFF") << c.file;
    EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ") << c.file;
    EXPECT_EQ(word(wav, 4), wav.size() - 8) << c.file;
    EXPECT_EQ(word(wav, 20), 0x00010001u) << c.file;  // PCM, one channel
    EXPECT_EQ(word(wav, 24), 22050u) << c.file;
    EXPECT_EQ(word(wav, 32), 0x00100002u) << c.file;  // 2 bytes a frame, 16 bits
    EXPECT_EQ(wav.substr(36, 4), "data") << c.file;
    EXPECT_EQ(word(wav, 40), wav.size() - 44) << c.file;
    EXPECT_NEAR((wav.size() - 44) / 2 / 22050.0, c.seconds, 0.001) << c.file;
  }
  const size_t replay = ReadText(std::string(KV_DEMO_BUNDLE) + "/games/replay.raw").size();
  EXPECT_EQ(replay % 5146, 0u);
  EXPECT_GE(replay / 5146, size_t(kReplayFrames));
}

}  // namespace
