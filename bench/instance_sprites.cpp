// The frame's cost per drawn instance, through the runner executable run headless: the scene of
// the peer-sprites bench (N instances of an 8 x 8 sprite in an 800 x 600 room, each moved by its
// own Step event, bouncing at the edges, and drawn by the default draw over a cleared
// background) at 1,000, 10,000 and 50,000 instances. A controller placed in the room makes the
// balls in its Create event and times kFrames frames in its Step event by the game's own timer
// (get_timer), after kWarm to warm up; then it shows the sum of x + y over the balls, which must
// be the baseline's.
//
// Each count is also run once more for a few frames with a screenshot, and the picture must be
// exactly the balls' squares at their positions over the background: the draw happened.
//
// The baseline is a plain C++ loop over N structs doing the CPU's share of the same frame: the
// previous position kept, the move and bounce, and the sprite's quad (two triangles of position,
// colour and texture coordinates) written to a vertex array, as a batch is filled.
//
//   build/bench/bench_instance_sprites --benchmark_repetitions=3
//
// prints, after the runs, the medians in ms a frame: ours, the loop's, their ratio, and us an
// instance. KV_BENCH_BASE_RUNNER=PATH also runs the games through another build of the runner,
// in turn with ours, and prints ours against it: a change's before and after in the same run.
#include <benchmark/benchmark.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "BenchProcess.h"
#include "BenchSamples.h"
#include "BallsScene.h"

namespace {

using namespace bench_samples;
using bench_process::Folder;

constexpr int kCounts[] = {1000, 10000, 50000};
using namespace balls_scene;
constexpr int kWarm = 20, kFrames = 100;
constexpr int kShotFrames = 7;  // the screenshot run's

// Object 0 the controller, object 1 the ball: the peer scene's, with the controller's Step
// ending in the timing and the sum of the balls' x + y.
void WriteGame(int count, const std::string& folder) {
  const std::string time =
      "push.v global.frame\npush.i 1\nadd.i.v\npop.v.v global.frame\n"
      "push.v global.frame\npush.i " + std::to_string(kWarm) + "\ncmp.i.v eq\nbf later\n"
      "call.i get_timer 0\npop.v.v global.t0\n"
      "later:\npush.v global.frame\npush.i " + std::to_string(kWarm + kFrames) + "\ncmp.i.v eq\nbf done\n"
      "push.s \"frames_us \"\ncall.i get_timer 0\npush.v global.t0\nsub.v.v\ncall.i string 1\nadd.v.s\n"
      "call.i show_debug_message 1\npopz.v\n"
      "push.i 0\nconv.i.v\npop.v.v global.sum\n"
      "push.i 1\nwith end\nbody:\n"
      "push.v global.sum\npush.v self.x\nadd.v.v\npush.v self.y\nadd.v.v\npop.v.v global.sum\n"
      "endwith body\nend:\n"
      "push.s \"frames_sum \"\npush.v global.sum\ncall.i string 1\nadd.v.s\ncall.i show_debug_message 1\npopz.v\n"
      "done:\nexit\n";
  Build(count, SpritePng(), time).WriteBundle(folder);
}

// ---- The baseline ----

struct Ball {
  double x, y, xPrevious, yPrevious, dx, dy;
};
struct Vertex {
  float x, y, z;
  uint32_t colour;
  float u, v;
};

std::vector<Ball> Balls(int count) {
  std::vector<Ball> balls;
  for (int k = 0; k < count; ++k)
    balls.push_back({double((k * 37) % kRight), double((k * 91) % kBottom), 0, 0, double(k % 7 - 3), double(k % 5 - 2)});
  return balls;
}

void Move(std::vector<Ball>& balls) {
  for (Ball& b : balls) {
    b.xPrevious = b.x;
    b.yPrevious = b.y;
  }
  for (Ball& b : balls) {
    b.x += b.dx;
    if (b.x < 0 || b.x > kRight) b.dx = -b.dx;
    b.y += b.dy;
    if (b.y < 0 || b.y > kBottom) b.dy = -b.dy;
  }
}

[[gnu::noinline]] void BaselineFrame(std::vector<Ball>& balls, std::vector<Vertex>& quads) {
  Move(balls);
  quads.clear();
  for (const Ball& b : balls) {
    const float l = float(b.x), t = float(b.y), r = l + kSprite, d = t + kSprite;
    quads.push_back({l, t, 0, 0xFFFFFFFFu, 0, 0});
    quads.push_back({r, t, 0, 0xFFFFFFFFu, 1, 0});
    quads.push_back({r, d, 0, 0xFFFFFFFFu, 1, 1});
    quads.push_back({r, d, 0, 0xFFFFFFFFu, 1, 1});
    quads.push_back({l, d, 0, 0xFFFFFFFFu, 0, 1});
    quads.push_back({l, t, 0, 0xFFFFFFFFu, 0, 0});
  }
}

std::vector<Ball> Moved(int count, int frames) {
  std::vector<Ball> balls = Balls(count);
  for (int f = 0; f < frames; ++f) Move(balls);
  return balls;
}

// ---- Runs ----

std::string Bundle(int count) {
  const std::string bundle = Folder() + "/balls_" + std::to_string(count);
  if (!std::filesystem::exists(bundle + "/games/game.ios")) WriteGame(count, bundle);
  return bundle;
}

bench_process::Spawned RunRunner(const char* runner, int count, int frames, const std::string& shot) {
  const std::string bundle = Bundle(count);
  std::vector<std::string> argv = {runner, "-game", bundle + "/games/game.ios", "--headless", "--frames",
                                   std::to_string(frames)};
  if (!shot.empty()) argv.insert(argv.end(), {"--screenshot", shot});
  return bench_process::Spawn(argv, bundle + "/output.txt",
                              {"XDG_DATA_HOME=" + Folder() + "/data", "SDL_AUDIODRIVER=dummy"});
}

// The screenshot of frame kShotFrames must be the background with the balls' squares at their
// positions then (the controller's Step runs first, so every frame moved them once by its draw).
std::string CheckPicture(const char* runner, int count) {
  const std::string shot = Folder() + "/shot_" + std::to_string(count) + ".png";
  const bench_process::Spawned s = RunRunner(runner, count, kShotFrames, shot);
  if (!s.Exited0()) return "the screenshot run failed: " + s.output.substr(0, 2000);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, shot.c_str())) return "no screenshot";
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return "an unreadable screenshot";
  if (int(image.width) != kWidth || int(image.height) != kHeight) return "a screenshot of the wrong size";
  std::vector<uint8_t> covered(size_t(kWidth) * kHeight);
  for (const Ball& b : Moved(count, kShotFrames))
    for (int y = int(b.y); y < int(b.y) + kSprite; ++y)
      for (int x = int(b.x); x < int(b.x) + kSprite; ++x)
        if (x >= 0 && y >= 0 && x < kWidth && y < kHeight) covered[size_t(y) * kWidth + x] = 1;
  size_t wrong = 0;
  for (size_t p = 0; p < covered.size(); ++p) {
    const uint8_t* c = &rgb[p * 3];
    const bool background = c[0] == (kBackground & 0xFF) && c[1] == ((kBackground >> 8) & 0xFF) &&
                            c[2] == ((kBackground >> 16) & 0xFF);
    if (background == bool(covered[p])) ++wrong;
  }
  return wrong == 0 ? "" : std::to_string(wrong) + " pixels are not the balls' squares over the background";
}

const char* BaseRunner() { return getenv("KV_BENCH_BASE_RUNNER"); }

void BM_Runner(benchmark::State& state, int count, bool base) {
  const char* runner = base ? BaseRunner() : KV_RUNNER_PATH;
  Sample& sample = Samples()[std::to_string(count) + (base ? "/base" : "/runner")];
  static std::vector<std::string> checked;
  const std::string key = std::string(runner) + "/" + std::to_string(count);
  if (std::find(checked.begin(), checked.end(), key) == checked.end()) {
    const std::string wrong = CheckPicture(runner, count);
    if (!wrong.empty()) {
      state.SkipWithError(wrong.c_str());
      return;
    }
    checked.push_back(key);
  }
  double expected = 0;
  for (const Ball& b : Moved(count, kWarm + kFrames - 1)) expected += b.x + b.y;
  for (auto _ : state) {
    const bench_process::Spawned s = RunRunner(runner, count, kWarm + kFrames + 2, "");
    double us = -1;
    bool summed = false;
    std::istringstream lines(s.output);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("frames_us ", 0) == 0) us = strtod(line.c_str() + 10, nullptr);
      if (line.rfind("frames_sum ", 0) == 0) summed = std::fabs(strtod(line.c_str() + 11, nullptr) - expected) < 0.5;
    }
    if (us < 0 || !summed || !s.Exited0()) {
      state.SkipWithError(("the game did not show its frames' time and sum: " + s.output.substr(0, 2000)).c_str());
      return;
    }
    const double frame = us * 1e-6 / kFrames;
    sample.wall.push_back(frame);
    state.SetIterationTime(frame);
  }
}

void BM_Baseline(benchmark::State& state, int count) {
  Sample& sample = Samples()[std::to_string(count) + "/plain_loop"];
  std::vector<Ball> balls = Balls(count);
  std::vector<Vertex> quads;
  for (auto _ : state) {
    const double start = WallSeconds();
    for (int f = 0; f < kFrames; ++f) BaselineFrame(balls, quads);
    benchmark::DoNotOptimize(quads.data());
    const double frame = (WallSeconds() - start) / kFrames;
    sample.wall.push_back(frame);
    state.SetIterationTime(frame);
  }
  if (quads.size() != size_t(count) * 6) state.SkipWithError("the loop wrote no quads");
}

struct Report {
  ~Report() {
    printf("%-10s %-16s %-16s %-10s %s\n", "instances", "ours ms a frame", "loop ms a frame", "ours/loop",
           "ours us an instance");
    for (int count : kCounts) {
      const auto ours = Samples().find(std::to_string(count) + "/runner"),
                 loop = Samples().find(std::to_string(count) + "/plain_loop");
      if (ours == Samples().end() || loop == Samples().end()) continue;
      const double o = Median(ours->second.wall), l = Median(loop->second.wall);
      printf("%-10d %12.3f     %12.4f     %8.1f   %.3f\n", count, o * 1e3, l * 1e3, o / l, o * 1e6 / count);
    }
    for (int count : kCounts) {
      const auto ours = Samples().find(std::to_string(count) + "/runner"),
                 base = Samples().find(std::to_string(count) + "/base");
      if (ours == Samples().end() || base == Samples().end()) continue;
      const double o = Median(ours->second.wall), b = Median(base->second.wall);
      printf("%-10d ours %.3f ms a frame, base runner %.3f ms: ours/base %.3f\n", count, o * 1e3, b * 1e3, o / b);
    }
  }
} g_report;

const bool g_registered = [] {
  for (int count : kCounts) {
    const std::string n = std::to_string(count);
    benchmark::RegisterBenchmark((n + "/runner").c_str(), BM_Runner, count, false)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->UseManualTime();
    if (BaseRunner())
      benchmark::RegisterBenchmark((n + "/base").c_str(), BM_Runner, count, true)
          ->Unit(benchmark::kMillisecond)
          ->Iterations(1)
          ->UseManualTime();
    benchmark::RegisterBenchmark((n + "/plain_loop").c_str(), BM_Baseline, count)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->UseManualTime();
  }
  return true;
}();

}  // namespace
