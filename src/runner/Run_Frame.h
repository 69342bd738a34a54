// The frame tick: paces the game to its frame rate, spends the spare time on main-thread jobs and
// pooled objects, then, under the frame-wide mutex, runs one step (input, Update, Draw, collector),
// presents the frame and carries out the pending room change.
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

// The timing method, display-link mode and refresh rate are the host's (HostState.h); the
// published fps and delta_time are the run's (g_RunGlobals.fps and .frameTime).
struct FrameTiming {
  uint8_t waitEnabled = 1;  // the debugger link may switch waiting off
  int32_t framesPerSecond = 60;
  uint64_t frameCounter = 0;
  int64_t frameTime = 0;     // frame start to the end of presenting
  int64_t lastBudget = 0;    // what the wait phase of the last frame started with
  int32_t renderReset = 0;   // display_reset asks for a device reset at the next frame
};
extern FrameTiming g_FrameTiming;

// Run_Start's reset of the frame references and the fps counting.
void Run_ResetFrameTiming();
// One frame tick; returns at once (0) when a tick is already running on this thread.
int Runner_Tick();
// One frame; the game's frames per second, or 60 when this frame ended the game.
int Run_Frame();
// One simulation step, or the step override when one is set.
void Run_Step();

// ---- Rollback ----
// The rollback layer replaces the step with its own sequence of the same pieces, and may run
// them again to re-simulate frames.
using StepOverrideFn = void (*)(uint64_t* userData);
void Run_SetStepOverride(StepOverrideFn step);  // null restores the normal step
uint64_t* Run_GetStepOverrideData();
void Run_UpdateForRollback();
void Run_StepRenderStates();
void Run_StepInput();
void Run_DrawForRollback();
void Run_CollectGarbage();  // one collector step unless a room change is pending
bool Run_ProcessRoomChangeForRollback();
void Run_SetRollbackFrame(int64_t frame);
int64_t Run_GetRollbackFrame();
void Run_SetRollbackSyncFrame(int64_t frame);
int64_t Run_GetRollbackSyncFrame();
// While set, instance_destroy defers managed instances to the deferred-destroy pass.
void Run_SetRollbackActive(bool active);
bool Run_IsRollbackActive();
