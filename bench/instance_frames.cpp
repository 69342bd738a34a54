// The frame's cost per instance, through the runner executable: a game of 10,000 invisible
// instances of one object, run headless, with no Step event ("idle") and with a Step event that
// moves each instance and bounces it at the room's edges ("step"):
//
//   x += dx; if (x < 0 || x > room_width) dx = -dx;  and the same for y, dy, room_height
//
// A clock object's Step event counts the frames and, after a few to warm up, shows how long the
// next kFrames took by the game's own timer (get_timer), then ends the game; the game checks
// the movers' positions first (the sum of x + y over them, shown too, against the same sum of
// the baseline). A room with the clock alone gives the frame's cost without instances, which
// the report also takes off the others'. The baseline is a plain C++ loop over 10,000 structs doing the same work an
// instance's frame needs: the previous position kept, then the same move and bounce for "step".
//
//   taskset -c 2 build/bench/bench_instance_frames --benchmark_repetitions=5
//
// prints, after the runs, the medians in ms a frame, ours against the loop's, and their ratio.
// KV_BENCH_BASE_RUNNER=PATH also runs the games through another build of the runner, in turn
// with ours, and prints ours against it: a change's before and after in the same run.
#include <benchmark/benchmark.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "BenchProcess.h"
#include "BenchSamples.h"
#include "kvb/GameBuilder.h"


namespace {

using namespace bench_samples;
using bench_process::Folder;

constexpr int kInstances = 10000;
constexpr int kWarm = 10, kFrames = 100;
constexpr int kRoomW = 1024, kRoomH = 768;

// Where instance k starts and how it moves: spread over the room, some moving left or up.
int StartX(int k) { return (k * 37) % kRoomW; }
int StartY(int k) { return (k * 91) % kRoomH; }
int StepX(int k) { return 1 + k % 5; }
int StepY(int k) { return -(1 + k % 3); }

// `x += dx; if (x < 0 || x > limit) dx = -dx` for one axis, written as the compiler writes it.
std::string MoveAxis(const std::string& x, const std::string& dx, const std::string& limit, const std::string& tag) {
  return "    push.v self." + x + "\n    push.v self." + dx + "\n    add.v.v\n    pop.v.v self." + x + "\n"
         "    push.v self." + x + "\n    push.i 0\n    cmp.i.v lt\n    bt flip" + tag + "\n"
         "    push.v self." + x + "\n    push.v builtin." + limit + "\n    cmp.v.v gt\n    bf kept" + tag + "\n"
         "flip" + tag + ":\n    push.v self." + dx + "\n    neg.v\n    pop.v.v self." + dx + "\n"
         "kept" + tag + ":\n";
}

void WriteGame(bool step, int movers, const std::string& folder) {
  kvb::GameBuilder b;
  b.header.debugDisabled = 1;
  b.header.displayName = movers == 0 ? "frames_empty" : step ? "frames_step" : "frames_idle";
  // Each mover's dx and dy come from its instance's creation code in the room.
  const int moverCreate = b.AddCode("kvl_Object_o_mover_Create_0", "    exit\n");
  const int moverStep = b.AddCode("kvl_Object_o_mover_Step_0", MoveAxis("x", "dx", "room_width", "x") +
                                                                   MoveAxis("y", "dy", "room_height", "y") + "    exit\n");
  const int clockCreate =
      b.AddCode("kvl_Object_o_clock_Create_0", "    push.i 0\n    conv.i.v\n    pop.v.v global.kv_frames\n    exit\n");
  // The sum of x + y over the movers, then the time, then the end of the game.
  const std::string check =
      "    push.i 0\n    conv.i.v\n    pop.v.v global.kv_sum\n"
      "    push.i 0\n    with end\n"
      "body:\n"
      "    push.v global.kv_sum\n    push.v self.x\n    add.v.v\n    push.v self.y\n    add.v.v\n"
      "    pop.v.v global.kv_sum\n"
      "    endwith body\n"
      "end:\n"
      "    push.s \"frames_sum \"\n    push.v global.kv_sum\n    call.i string 1\n    add.v.s\n"
      "    call.i show_debug_message 1\n    popz.v\n";
  const int clockStep = b.AddCode(
      "kvl_Object_o_clock_Step_0",
      "    push.v global.kv_frames\n    push.i 1\n    add.i.v\n    pop.v.v global.kv_frames\n"
      "    push.v global.kv_frames\n    push.i " + std::to_string(kWarm) + "\n    cmp.i.v eq\n    bf notstart\n"
      "    call.i get_timer 0\n    pop.v.v global.kv_t0\n"
      "notstart:\n"
      "    push.v global.kv_frames\n    push.i " + std::to_string(kWarm + kFrames) + "\n    cmp.i.v eq\n    bf done\n"
      "    push.s \"frames_us \"\n    call.i get_timer 0\n    push.v global.kv_t0\n    sub.v.v\n"
      "    call.i string 1\n    add.v.s\n    call.i show_debug_message 1\n    popz.v\n" + check +
      "    call.i game_end 0\n    popz.v\n"
      "done:\n    exit\n");
  kvb::ObjectRecord mover;
  mover.name = "o_mover";
  mover.visible = false;
  mover.events = {{0, 0, moverCreate}};
  if (step) mover.events.push_back({3, 0, moverStep});
  kvb::ObjectRecord clock;
  clock.name = "o_clock";
  clock.visible = false;
  clock.events = {{0, 0, clockCreate}, {3, 0, clockStep}};
  b.objects = {mover, clock};
  kvb::RoomRecord room;
  room.name = "rm_frames";
  room.width = kRoomW;
  room.height = kRoomH;
  for (int k = 0; k < movers; ++k) {
    kvb::RoomInstance one;
    one.object = 0;
    one.id = 100001 + k;
    one.x = StartX(k);
    one.y = StartY(k);
    one.creationCode = b.AddCode("kvl_RoomCC_rm_frames_" + std::to_string(k),
                                 "    push.i " + std::to_string(StepX(k)) + "\n    conv.i.v\n    pop.v.v self.dx\n"
                                 "    push.i " + std::to_string(StepY(k)) + "\n    conv.i.v\n    pop.v.v self.dy\n    exit\n");
    room.instances.push_back(one);
  }
  kvb::RoomInstance c;
  c.object = 1;
  c.id = 100001 + movers;
  room.instances.push_back(c);
  b.rooms = {room};
  b.header.roomOrder = {0};
  b.header.lastInstanceId = 100001 + movers;
  b.WriteBundle(folder);
}

// ---- The baseline ----

struct Mover {
  double x, y, xPrevious, yPrevious, dx, dy;
};

// One frame of the movers' work; `step` adds the move and the bounce.
[[gnu::noinline]] void BaselineFrame(std::vector<Mover>& movers, bool step) {
  for (Mover& m : movers) {
    m.xPrevious = m.x;
    m.yPrevious = m.y;
  }
  if (!step) return;
  for (Mover& m : movers) {
    m.x += m.dx;
    if (m.x < 0 || m.x > kRoomW) m.dx = -m.dx;
    m.y += m.dy;
    if (m.y < 0 || m.y > kRoomH) m.dy = -m.dy;
  }
}

std::vector<Mover> Movers() {
  std::vector<Mover> movers;
  for (int k = 0; k < kInstances; ++k)
    movers.push_back({double(StartX(k)), double(StartY(k)), 0, 0, double(StepX(k)), double(StepY(k))});
  return movers;
}

// The sum the game shows after its frames: every frame moves the instances, the clock's last
// Step included (it runs after theirs: the room creates the movers first).
double ExpectedSum(bool step, int count) {
  std::vector<Mover> movers = Movers();
  movers.resize(size_t(count));
  if (step)
    for (int f = 0; f < kWarm + kFrames; ++f) BaselineFrame(movers, true);
  double sum = 0;
  for (const Mover& m : movers) sum += m.x + m.y;
  return sum;
}

// ---- Runs ----

struct Run {
  double frameSeconds = 0;
  bool ok = false;
  std::string output;
};

// The game by name: "empty" (the clock alone: the frame's cost without instances), "idle", "step".
Run RunGame(const std::string& name, const char* runner) {
  const bool step = name == "step";
  const int movers = name == "empty" ? 0 : kInstances;
  const std::string bundle = Folder() + "/" + name;
  if (!std::filesystem::exists(bundle + "/games/game.ios")) WriteGame(step, movers, bundle);
  std::vector<std::string> argv = {runner, "-game", bundle + "/games/game.ios", "--headless", "--frames",
                                   std::to_string(kWarm + kFrames + 20)};
  const bench_process::Spawned s = bench_process::Spawn(
      argv, bundle + "/output.txt", {"XDG_DATA_HOME=" + Folder() + "/data", "SDL_AUDIODRIVER=dummy"});
  Run run;
  run.output = s.output;
  bool timed = false, summed = false;
  const double expected = ExpectedSum(step, movers);
  std::istringstream lines(run.output);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("frames_us ", 0) == 0) {
      run.frameSeconds = strtod(line.c_str() + 10, nullptr) * 1e-6 / kFrames;
      timed = true;
    }
    if (line.rfind("frames_sum ", 0) == 0) summed = std::fabs(strtod(line.c_str() + 11, nullptr) - expected) < 0.5;
  }
  run.ok = timed && summed && s.Exited0();
  return run;
}

const char* BaseRunner() { return getenv("KV_BENCH_BASE_RUNNER"); }

void BM_Runner(benchmark::State& state, std::string name, bool base) {
  Sample& sample = Samples()[name + (base ? "/base" : "/runner")];
  for (auto _ : state) {
    const Run run = RunGame(name, base ? BaseRunner() : KV_RUNNER_PATH);
    if (!run.ok) {
      state.SkipWithError(("the game did not show its frames' time and sum: " + run.output.substr(0, 2000)).c_str());
      return;
    }
    sample.wall.push_back(run.frameSeconds);
    state.SetIterationTime(run.frameSeconds);
  }
}

void BM_Baseline(benchmark::State& state, bool step) {
  Sample& sample = Samples()[std::string(step ? "step" : "idle") + "/loop"];
  std::vector<Mover> movers = Movers();
  for (auto _ : state) {
    const double start = WallSeconds();
    for (int f = 0; f < kFrames; ++f) BaselineFrame(movers, step);
    benchmark::DoNotOptimize(movers.data());
    const double frame = (WallSeconds() - start) / kFrames;
    sample.wall.push_back(frame);
    state.SetIterationTime(frame);
  }
  // The loop did the work: each mover stays in or near the room and, stepping, moved.
  double sum = 0;
  for (const Mover& m : movers) sum += m.x + m.y;
  if (!std::isfinite(sum) || (step && sum == ExpectedSum(false, kInstances))) state.SkipWithError("the loop moved nothing");
}

struct Report {
  ~Report() {
    const auto empty = Samples().find("empty/runner");
    const double none = empty == Samples().end() ? 0 : Median(empty->second.wall);
    printf("the room without instances: %.3f ms a frame (the clock's Step, the clear and the present)\n", none * 1e3);
    printf("%-6s %-18s %-18s %-30s %s\n", "game", "ours ms a frame", "loop ms a frame", "ours/loop  (10,000 instances)",
           "ours net of the empty room: ms a frame, us an instance, /loop");
    for (const char* n : {"idle", "step"}) {
      const auto ours = Samples().find(std::string(n) + "/runner"), loop = Samples().find(std::string(n) + "/loop");
      if (ours == Samples().end() || loop == Samples().end()) continue;
      const double o = Median(ours->second.wall), l = Median(loop->second.wall);
      printf("%-6s %12.3f       %12.4f       %9.1f   (%.3f us an instance)   %8.3f  %.3f  %9.1f\n", n, o * 1e3,
             l * 1e3, o / l, o * 1e6 / kInstances, (o - none) * 1e3, (o - none) * 1e6 / kInstances, (o - none) / l);
    }
    for (const char* n : {"empty", "idle", "step"}) {
      const auto ours = Samples().find(std::string(n) + "/runner"), base = Samples().find(std::string(n) + "/base");
      if (ours == Samples().end() || base == Samples().end()) continue;
      const double o = Median(ours->second.wall), b = Median(base->second.wall);
      printf("%-6s ours %.3f ms a frame, base runner %.3f ms: ours/base %.3f\n", n, o * 1e3, b * 1e3, o / b);
    }
  }
} g_report;

const bool g_registered = [] {
  for (const std::string n : {"empty", "idle", "step"}) {
    const bool step = n == "step";
    benchmark::RegisterBenchmark((n + "/runner").c_str(), BM_Runner, n, false)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->UseManualTime();
    if (BaseRunner())
      benchmark::RegisterBenchmark((n + "/base").c_str(), BM_Runner, n, true)
          ->Unit(benchmark::kMillisecond)
          ->Iterations(1)
          ->UseManualTime();
    if (n == "empty") continue;
    benchmark::RegisterBenchmark((n + "/loop").c_str(), BM_Baseline, step)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->UseManualTime();
  }
  return true;
}();

}  // namespace
