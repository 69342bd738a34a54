// The host's own cost per frame, headless: event translation into the touch table, the touch
// export, the start-up state machine's running step and the present (the quad when a screenshot
// is asked for, else only the fences), with a runner that draws nothing. The baseline is the least a frame costs on the same context: a
// clear of the frame texture and a wait for it.
#include <benchmark/benchmark.h>

#include <SDL2/SDL.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/system/GameSpeed.h"
#include "platform/Host.h"
#include "platform/PlatformGL.h"
#include "runner/HostState.h"
#include "runner/RunnerSeam.h"

namespace {

// Flips every frame without drawing. Both benchmarks run behind it: the runner's own seam
// would look for a game and end the process when there is none.
class IdleRunner : public RunnerSeam {
 public:
  IdleRunner() : m_previous(Runner_Install(this)) {}
  ~IdleRunner() override { Runner_Install(m_previous); }
  void Start() override { m_running = true; }
  int Tick() override {
    g_PresentFlag = 1;
    return 0;
  }

 private:
  RunnerSeam* m_previous;
};

std::unique_ptr<Host> Launch(int width, int height, bool presenting = false) {
  HostOptions o;
  o.headless = true;
  o.frames = 1;
  o.width = width;
  o.height = height;
  std::string error;
  auto host = Host::Create(o, &error);
  if (!host) return nullptr;
  // As the runner's main sets it up: a headless run presents only when a screenshot is asked for.
  host->View().SetPresenting(presenting);
  for (int i = 0; i < 4; ++i) host->Step();  // past the splash: the runner ticks
  return host;
}

// The host's frame of a headless run; with a third argument of 1, of one that takes a
// screenshot (every flipped frame is presented to the drawable it reads).
void BM_HostFrame(benchmark::State& state) {
  IdleRunner runner;
  g_GameSpeed.Reset(60);
  auto host = Launch(int(state.range(0)), int(state.range(1)), state.range(2) != 0);
  if (!host) {
    state.SkipWithError("no OpenGL ES context");
    return;
  }
  SDL_Event down = {}, move = {}, up = {};
  down.type = SDL_FINGERDOWN;
  move.type = SDL_FINGERMOTION;
  up.type = SDL_FINGERUP;
  down.tfinger.x = move.tfinger.x = up.tfinger.x = 0.5f;
  int frame = 0;
  for (auto _ : state) {
    // A finger that goes down, moves and lifts every few frames.
    if (frame % 4 == 0) host->HandleEvent(down);
    move.tfinger.y = float(frame % 100) / 100.0f;
    host->HandleEvent(move);
    if (frame % 4 == 3) host->HandleEvent(up);
    host->Step();
    ++frame;
  }
  glFinish();
  state.SetItemsProcessed(state.iterations());
}

void BM_BaselineClearFrame(benchmark::State& state) {
  IdleRunner runner;
  auto host = Launch(int(state.range(0)), int(state.range(1)));
  if (!host) {
    state.SkipWithError("no OpenGL ES context");
    return;
  }
  FrameFences fences(3);
  for (auto _ : state) {
    fences.Begin();
    glBindFramebuffer(GL_FRAMEBUFFER, g_DefaultFramebuffer);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glFlush();
    fences.End();
  }
  glFinish();
  state.SetItemsProcessed(state.iterations());
}

// Each size's baseline first, then the host's frame at that size.
BENCHMARK(BM_BaselineClearFrame)->Args({64, 48})->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HostFrame)->Args({64, 48, 0})->Args({64, 48, 1})->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BaselineClearFrame)->Args({1024, 768})->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HostFrame)->Args({1024, 768, 0})->Args({1024, 768, 1})->UseRealTime()->Unit(benchmark::kMicrosecond);

// ---- The runner process ----

using Clock = std::chrono::steady_clock;

struct ProcessTimes {
  double firstFrame = 0, exit = 0, whole = 0;  // seconds
  bool ok = false;
};

// Runs the runner with these arguments, its console read line by line: the times to the line
// it prints as it enters the main loop (its first frame comes next), from the line it prints
// as the application terminates to the process's end, and of the whole run.
ProcessTimes RunRunner(const std::string& arguments) {
  const std::string command = "exec '" KV_RUNNER_PATH "' " + arguments + " 2>&1";
  ProcessTimes t;
  const Clock::time_point start = Clock::now();
  Clock::time_point terminating{};
  FILE* out = popen(command.c_str(), "r");
  if (!out) return t;
  char line[4096];
  bool entered = false;
  while (fgets(line, sizeof line, out)) {
    const Clock::time_point now = Clock::now();
    if (!entered && strncmp(line, "Entering main loop.", 19) == 0) {
      entered = true;
      t.firstFrame = std::chrono::duration<double>(now - start).count();
    }
    if (strncmp(line, "appWillTerminate!", 17) == 0) terminating = now;
  }
  const int status = pclose(out);
  const Clock::time_point end = Clock::now();
  t.whole = std::chrono::duration<double>(end - start).count();
  if (terminating != Clock::time_point{}) t.exit = std::chrono::duration<double>(end - terminating).count();
  t.ok = status == 0;
  return t;
}

const std::string kDemoRun = "--bundle '" KV_DEMO_BUNDLE "' --headless --frames 1";

void BM_RunnerStartToFirstFrame(benchmark::State& state) {
  for (auto _ : state) {
    const ProcessTimes t = RunRunner(kDemoRun);
    if (!t.ok || t.firstFrame <= 0) return state.SkipWithError("the demo did not run");
    state.SetIterationTime(t.firstFrame);
  }
}

void BM_RunnerExitAfterLastFrame(benchmark::State& state) {
  for (auto _ : state) {
    const ProcessTimes t = RunRunner(kDemoRun);
    if (!t.ok || t.exit <= 0) return state.SkipWithError("the demo did not run");
    state.SetIterationTime(t.exit);
  }
}

void BM_RunnerUsage_Baseline(benchmark::State& state) {
  for (auto _ : state) {
    const ProcessTimes t = RunRunner("--help");
    if (!t.ok) return state.SkipWithError("the runner did not run");
    state.SetIterationTime(t.whole);
  }
}

BENCHMARK(BM_RunnerUsage_Baseline)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RunnerStartToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RunnerExitAfterLastFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
