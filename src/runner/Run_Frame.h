// The frame tick: paces the game to its frame rate, spends the spare time on main-thread jobs and
// pooled objects, then runs one step under the frame-wide mutex.
#pragma once
#include <cstdint>

struct FrameClock {
  int64_t (*now)();
  void (*sleep)(int64_t microseconds);
};
// Tests pass their own clock and sleep; null restores the platform's.
void Run_SetFrameClock(const FrameClock* clock);

// The wait budget in microseconds: one frame period less the time since the frame start (less
// the profiler's own time), in single precision, clamped to 0..1,000,000; 0 without a game speed.
int64_t Run_FrameBudget(bool hasGameSpeed, int32_t fps, int64_t sinceFrameStart, int64_t profilerTime);
// True when the display link paces the game: methods 1 and 3 in display-link mode with a game
// speed, the refresh rate within 0.1 of a whole multiple n <= 4 of the frame rate.
bool Run_DisplayLinkPaces(int32_t timingMethod, int32_t displayLinkMode, bool hasGameSpeed, float refreshRate,
                          int32_t fps);

// The timing method, display-link mode and refresh rate are the host's (HostState.h).
struct FrameTiming {
  uint8_t waitEnabled = 1;  // the debugger link may switch waiting off
  int32_t framesPerSecond = 60;
  int32_t publishedFps = 0;  // the fps variable
  uint64_t frameCounter = 0;
  int64_t deltaTime = 0;     // the delta_time variable
  int64_t lastBudget = 0;    // what the wait phase of the last frame started with
};
extern FrameTiming g_FrameTiming;

// One step of the game; the runner's stages install theirs (null: none).
using FrameStepFn = void (*)();
void Run_SetStep(FrameStepFn step);

// Run_Start's reset of the frame references and the fps counting.
void Run_ResetFrameTiming();
// One frame tick; returns at once (0) when a tick is already running on this thread.
int Runner_Tick();
int Run_Frame();
