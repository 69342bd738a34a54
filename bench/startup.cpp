// The runner's start-up: the runner on an empty game (one room, nothing else, a 1024 x 768 window)
// headless to its first frame and exit, beside bench_first_frame, a program of ours that opens
// the same surfaceless EGL context, clears one 1024 x 768 frame and reads it back, and exits:
// what the graphics stack alone costs. The runner's first frame also draws (the application
// surface onto the frame), so bench_first_frame --draw, the same program with one textured quad
// drawn before the read, is shown as well: the graphics stack with the driver's first draw.
//
// Each repetition runs every program once, one after the other, so that a load that drifts over
// the run reaches them all alike; CPU time (user + system, all threads) and peak RSS come from
// wait4. The figures are the medians; the ratios are the runner's over the program's.
//
//   build/bench/bench_startup [--benchmark_repetitions=...]   (KV_STARTUP_RUNS=N, default 15)
//
// The runner runs with SDL_AUDIODRIVER=dummy (as the tests run it) and again with the driver SDL
// picks itself, which would open the machine's sound device for a game that sounds (the empty
// game has no sound of its own and never needs the output, so it opens neither).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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

using bench_process::Folder;
using bench_samples::Median;

std::string EmptyGame() {
  static const std::string game = [] {
    kvb::GameBuilder b;
    b.header.displayName = "Empty";
    b.header.windowWidth = 1024;
    b.header.windowHeight = 768;
    b.rooms.emplace_back(kvb::RoomRecord{});
    b.rooms.back()->name = "rm_empty";
    b.header.roomOrder = {0};
    const std::string bundle = Folder() + "/empty";
    b.WriteBundle(bundle);
    return bundle + "/games/game.ios";
  }();
  return game;
}

struct Run {
  double cpu = 0;  // seconds, user + system
  double rssMB = 0;
  std::string output;
  bool exited0 = false;
};

// A run as the figures take it: CPU seconds, peak memory, and whether it ended well.
Run Spawn(std::vector<std::string> argv, const std::vector<std::string>& set, const std::vector<std::string>& unset) {
  const bench_process::Spawned s = bench_process::Spawn(std::move(argv), Folder() + "/output.txt", set, unset);
  Run run;
  run.cpu = s.cpu;
  run.rssMB = s.rssMB;
  run.exited0 = s.Exited0();
  run.output = s.output;
  return run;
}

// The runner's run counts when it loaded the game, entered its main loop (its first frame comes
// next) and ended with status 0, which it gives only after the frames asked for ran.
Run RunRunner(bool dummyAudio) {
  std::vector<std::string> set = {"XDG_DATA_HOME=" + Folder() + "/data"};
  if (dummyAudio) set.push_back("SDL_AUDIODRIVER=dummy");
  Run r = Spawn({KV_RUNNER_PATH, "-game", EmptyGame(), "--headless", "--frames", "1"}, set,
                {"XDG_DATA_HOME", "SDL_AUDIODRIVER"});
  if (r.output.find("Entering main loop.") == std::string::npos) r.exited0 = false;
  return r;
}

// The program checks the pixel it read back and fails when it is not the clear's (or the quad's).
Run RunFirstFrame(bool draw) {
  std::vector<std::string> argv = {KV_FIRST_FRAME_PATH};
  if (draw) argv.push_back("--draw");
  return Spawn(argv, {}, {});
}

struct Figures {
  std::vector<double> cpu, rss;
  void Add(const Run& r) { cpu.push_back(r.cpu), rss.push_back(r.rssMB); }
};

void BM_StartToFirstFrameAndExit(benchmark::State& state) {
  int runs = 15;
  if (const char* n = getenv("KV_STARTUP_RUNS"); n && atoi(n) > 0) runs = atoi(n);
  for (auto _ : state) {
    Figures clear, draw, runner, runnerAudio;
    for (int i = 0; i < runs; ++i) {
      const Run c = RunFirstFrame(false), d = RunFirstFrame(true), r = RunRunner(true), a = RunRunner(false);
      if (!c.exited0 || !d.exited0) return state.SkipWithError("the first-frame program failed (no EGL context?)");
      if (!r.exited0 || !a.exited0) return state.SkipWithError("the runner did not run the empty game to its first frame");
      clear.Add(c), draw.Add(d), runner.Add(r), runnerAudio.Add(a);
    }
    const double cc = Median(clear.cpu), cr = Median(clear.rss), dc = Median(draw.cpu), dr = Median(draw.rss);
    const double rc = Median(runner.cpu), rr = Median(runner.rss), ac = Median(runnerAudio.cpu), ar = Median(runnerAudio.rss);
    printf("\nstart-up to the first frame and exit, medians of %d runs each (CPU = user + system):\n", runs);
    printf("  %-44s %8s %9s %11s %11s\n", "", "CPU ms", "peak MB", "CPU ratio", "RSS ratio");
    printf("  %-44s %8.1f %9.1f\n", "clear + read (bench_first_frame)", cc * 1e3, cr);
    printf("  %-44s %8.1f %9.1f\n", "clear + one draw + read (--draw)", dc * 1e3, dr);
    printf("  %-44s %8.1f %9.1f %8.2f x  %8.2f x   (to --draw: %.2f x, %.2f x)\n",
           "runner, empty game, SDL_AUDIODRIVER=dummy", rc * 1e3, rr, rc / cc, rr / cr, rc / dc, rr / dr);
    printf("  %-44s %8.1f %9.1f %8.2f x  %8.2f x   (to --draw: %.2f x, %.2f x)\n",
           "runner, empty game, SDL's own audio driver", ac * 1e3, ar, ac / cc, ar / cr, ac / dc, ar / dr);
    state.counters["clear_cpu_ms"] = cc * 1e3;
    state.counters["clear_rss_MB"] = cr;
    state.counters["draw_cpu_ms"] = dc * 1e3;
    state.counters["draw_rss_MB"] = dr;
    state.counters["runner_cpu_ms"] = rc * 1e3;
    state.counters["runner_rss_MB"] = rr;
    state.counters["cpu_ratio"] = rc / cc;
    state.counters["rss_ratio"] = rr / cr;
    state.counters["audio_cpu_ms"] = ac * 1e3;
    state.counters["audio_rss_MB"] = ar;
  }
}
BENCHMARK(BM_StartToFirstFrameAndExit)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
