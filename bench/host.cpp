// The host's own cost per frame, headless: event translation into the touch table, the touch
// export, the start-up state machine's running step and the present (the quad when a screenshot
// is asked for, else only the fences), with a runner that draws nothing. The baseline is the least a frame costs on the same context: a
// clear of the frame texture and a wait for it.
#include <benchmark/benchmark.h>

#include <SDL2/SDL.h>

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

}  // namespace
