/*
 * Runs the game one frame at a time. Runner_Tick refuses nested calls and enters Run_Frame, which
 * ticks the clock-driven time sources, works out how much of the frame period is left and spends
 * it in Wait. It then takes the frame mutex for LockedFrame, which runs the step, presents, and
 * only afterwards changes room. Run_ResetFrameTiming has to run before a run's first frame,
 * because the timing is measured from the references it sets. A step override replaces the body of
 * Run_Step, and the rollback functions expose its pieces for that purpose.
 */
#include "runner/Run_Frame.h"

#include <cmath>

#include "assets/VectorCache.h"
#include "audio/Audio_Interface.h"
#include "foundation/values/GC.h"
#include "foundation/system/GameSpeed.h"
#include "foundation/threads/JobManager.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/threads/Mutex.h"
#include "foundation/values/ObjectBase.h"
#include "foundation/system/Time.h"
#include "graphics/Device.h"
#include "graphics/RenderState.h"
#include "runner/HostState.h"
#include "runner/Run_Main.h"
#include "runner/Run_Room.h"
#include "runner/Run_Update.h"
#include "builtins/Torvik_Functions.h"
#include "runner/Services.h"
#include "sequence/TimeSource.h"
#include "vm/VM_Args.h"
#include "vm/VM_Exception.h"
#include "vm/VM_Services.h"
#include "vm/Variable_Services.h"
#include "foundation/values/RealToInt.h"

FrameTiming g_FrameTiming;

namespace {

const FrameClock kPlatformClock{Time_GetMicroseconds, Time_SleepMicroseconds};
const FrameClock* g_pClock = &kPlatformClock;
Mutex g_FrameMutex(MutexName::BufferFrame);
int g_TickNesting = 0;

// Times in microseconds of g_pClock, read at different points: g_LastTick at the top of a frame,
// g_FrameStart after its wait, g_LastFrameEnd at the end of its locked part.
int64_t g_FrameStart = 0;
int64_t g_LastTick = 0;
int64_t g_SecondStart = 0;
int32_t g_FramesThisSecond = 0;
int64_t g_LastFrameEnd = 0;

StepOverrideFn g_StepOverride = nullptr;
uint64_t g_StepOverrideData = 0;
// Plain storage behind the accessors at the end; the frame and the step do not read it. -1 stands
// until a frame is set.
int64_t g_RollbackFrame = -1;
int64_t g_RollbackSyncFrame = -1;
bool g_RollbackActive = false;

bool HasGameSpeed() { return g_GameSpeed.GetTarget() > 0.0; }
int CurrentFps() { return Real_ToInt32(g_GameSpeed.GetFPS()); }

// Jobs first, then pooled objects, and only the rest is slept.
void Wait(int64_t now, int64_t budget) {
  TimingMark mark("TimingWait", 0xFF804040);
  Profiler_Marker(6, 20);
  // Called even with a budget of 0, so queued jobs also get their turn in a frame that is running
  // late.
  if (g_pJobManager) budget = g_pJobManager->RunMainThreadJobs(budget);
  if (budget > 0) {
    CObjectBase::DestroyPoolsWithin(now, budget, g_pClock->now);
    const int64_t left = now + budget - g_pClock->now();
    budget = left > 0 ? left : 0;
  }
  Sprite_UpdateLoadBudget(g_FrameTiming.frameCounter);
  if (budget > 0) g_pClock->sleep(budget);
  Profiler_MarkerEnd();
}

void CountFrame(int64_t now) {
  // Compares whole seconds of the clock, not time elapsed: with g_SecondStart at 1,999,000 and now
  // at 2,000,500 the count closes after 1,500 microseconds. The current frame is counted in the
  // new second.
  if (now / 1'000'000 > g_SecondStart / 1'000'000) {
    g_RunGlobals.fps = g_FramesThisSecond;
    g_FramesThisSecond = 0;
    g_SecondStart = now;
  }
  ++g_FramesThisSecond;
  ++g_FrameTiming.frameCounter;
  // The vector cache stamps entries with the frame count and prunes a little every frame.
  ++g_FrameTickCount;
  VectorCache_FrameUpdate();
}

// The part of the frame under the frame-wide mutex; true when the game ended.
bool LockedFrame() {
  Audio_Tick();
  if (g_WaitingForDebugger) {
    // Only the debugger link is kept alive: no step, no present.
    Profiler_EndFrame();
    if (g_pfnTickDebugger) g_pfnTickDebugger();
    return false;
  }
  // The display reset's countdown: it runs when the count reaches 1.
  if (g_FrameTiming.renderReset >= 2) {
    GR_D3D_ResetCountdownTick(-1);
    --g_FrameTiming.renderReset;
  } else if (g_FrameTiming.renderReset == 1) {
    GR_D3D_ResetRenderStates(-1);
    g_FrameTiming.renderReset = 0;
  }
  GR_D3D_StartFrame();
  Profiler_StartStep();
  Run_Step();
  Profiler_EndStep();
  const int64_t stepEnd = g_pClock->now();
  IO_EndFrame();
  GR_D3D_EndFrame(g_PendingRoom < 0 && g_DrawEventsEnabled);
  const int64_t presented = g_pClock->now();
  // Leaves the wait out, since g_FrameStart is read after it.
  g_FrameTiming.frameTime = presented - g_FrameStart;
  g_GCFrameEndWork = presented - stepEnd;  // what the frame needed after its collector step
  // Comes after presenting, so the old room's last frame is finished first. When the game ends
  // here, the rest of the frame is skipped and delta_time keeps its last value.
  if (Run_ProcessRoomChange()) return true;
  Profiler_EndFrame();
  if (g_pfnTickDebugger) g_pfnTickDebugger();
  const int64_t now = g_pClock->now();
  // Measured from frame end to frame end, so unlike g_FrameTiming.frameTime it includes the wait.
  g_RunGlobals.frameTime = now - g_LastFrameEnd;
  g_LastFrameEnd = now;
  return false;
}

}  // namespace

void Run_SetFrameClock(const FrameClock* clock) { g_pClock = clock ? clock : &kPlatformClock; }

int64_t Run_FrameBudget(bool hasGameSpeed, int32_t fps, int64_t sinceFrameStart, int64_t profilerTime) {
  if (!hasGameSpeed) return 0;
  // A speed below one frame a second truncates to 0 fps: the period is then infinite and the
  // budget its cap.
  const float budget = 1'000'000.0f / float(fps) - float(sinceFrameStart - profilerTime);
  // A late frame has a negative budget and does not wait. At 60 fps with 4,000 microseconds gone,
  // 16,666.67 less 4,000 gives 12,666.
  if (!(budget > 0.0f)) return 0;
  // The cap is tested before the conversion because an infinite float has no defined int64_t
  // value.
  return budget > 1'000'000.0f ? 1'000'000 : int64_t(budget);
}

bool Run_DisplayLinkPaces(int32_t timingMethod, int32_t displayLinkMode, bool hasGameSpeed, float refreshRate,
                          int32_t fps) {
  if ((timingMethod != 1 && timingMethod != 3) || displayLinkMode != 1 || !hasGameSpeed || fps <= 0) return false;
  // 120 Hz at 60 fps gives 2 and passes, as does 59.94 Hz at 0.999; 144 Hz gives 2.4 and fails,
  // and 240 Hz at 30 fps gives 8, above the limit of 4. The fps test above also keeps this from
  // dividing by zero.
  const float ratio = refreshRate / float(fps);
  const float n = std::nearbyint(ratio);
  return std::fabs(ratio - n) < 0.1f && n <= 4.0f;
}

// One clock reading serves all the references, so they agree with each other on the first frame.
// The frame counter is left running.
void Run_ResetFrameTiming() {
  g_FrameStart = g_pClock->now();
  // The clock-driven time sources start from the run, not from the previous run's last tick.
  g_LastTick = g_FrameStart;
  g_LastFrameEnd = g_FrameStart;
  g_SecondStart = g_FrameStart;
  g_FramesThisSecond = 0;
  g_RunGlobals.fps = 0;
}

int Runner_Tick() {
  // A call made from inside a running frame must not start another, which would move the time
  // references and counters under the first.
  if (g_TickNesting != 0) return 0;
  g_TickNesting = 1;
  const int fps = Run_Frame();
  g_TickNesting -= 1;
  return fps;
}

int Run_Frame() {
  bool locked = false;
  try {
    Nursery_Reset();
    Profiler_BeginFrame();
    MemoryManager::FrameHook();

    int64_t now = g_pClock->now();
    const int64_t elapsed = now - g_LastTick;
    g_LastTick = now;
    // If the clock stepped back, the time since the frame start would be negative and lengthen the
    // wait beyond one period.
    if (now < g_FrameStart) g_FrameStart = now;
    TimeSource_TickClockRoots(elapsed);
    g_GameSpeed.Tick();

    const bool hasSpeed = HasGameSpeed();
    // The 60 is only a figure to publish: without a game speed Run_FrameBudget returns 0 whatever
    // the fps.
    const int32_t fps = hasSpeed ? CurrentFps() : 60;
    g_FrameTiming.framesPerSecond = fps;
    const int64_t profilerTime = Profiler_IsProfiling() ? Profiler_LastFrameTime() : 0;
    int64_t budget = Run_FrameBudget(hasSpeed, fps, now - g_FrameStart, profilerTime);
    g_FrameTiming.lastBudget = 0;
    if (g_FrameTiming.waitEnabled == 1 && g_TimingMethod != 2) {
      // The display link does the waiting here, but Wait is still entered with 0 so that its jobs
      // run.
      if (Run_DisplayLinkPaces(g_TimingMethod, g_DisplayLinkMode, hasSpeed, g_DisplayRefreshRate, fps)) budget = 0;
      g_FrameTiming.lastBudget = budget;
      Wait(now, budget);
    }

    // Read again because the wait took time; the next frame's budget counts from this moment.
    now = g_pClock->now();
    g_FrameStart = now;
    g_GCFrameStartTime = now;
    CountFrame(now);

    g_FrameMutex.Lock();
    locked = true;
    const bool ended = LockedFrame();
    locked = false;
    g_FrameMutex.Unlock();
    if (ended) return 60;
  } catch (const QZKVLException& e) {
    // Script code can throw before the lock is taken, for example from a time source, so the mutex
    // is released only if this frame holds it. The rest of the frame is abandoned.
    if (locked) g_FrameMutex.Unlock();
    VM_ReportUnhandledException(&e.m_Value);
  }
  return CurrentFps();
}

void Run_Step() {
  // The override gets none of the pieces below for free: input, Update, Draw and the collector run
  // only if it calls them.
  if (g_StepOverride) {
    g_StepOverride(&g_StepOverrideData);
    return;
  }
  Run_StepRenderStates();
  Game_ProcessQueuedLoad();
  // Input comes before Update so that events see this frame's state.
  Run_StepInput();
  Run_Update();
  Run_Draw();
  Run_CollectGarbage();
}

// ---- Rollback ----

void Run_SetStepOverride(StepOverrideFn step) { g_StepOverride = step; }
// The same cell whose address is passed to the override, so what is stored here reaches it.
uint64_t* Run_GetStepOverrideData() { return &g_StepOverrideData; }
void Run_UpdateForRollback() { Run_Update(); }
void Run_DrawForRollback() { Run_Draw(); }
// Needed on its own because the room change belongs to LockedFrame and not to the step.
bool Run_ProcessRoomChangeForRollback() { return Run_ProcessRoomChange(); }

void Run_StepRenderStates() {
  { TimingMark mark("Garbage Collector", 0xFFFF0000); }
  g_RenderStateManager.ReapplyAll();
}

void Run_StepInput() {
  TimingMark mark("IO&Torvik", 0xFF00FF00);
  IO_Update();
  Platform_ProcessPauseEvent();
}

void Run_CollectGarbage() {
  // Tested after Update and Draw in the normal step, so a room change requested by either already
  // puts this frame's collection off.
  if (g_PendingRoom != kRoomNone) return;
  TimingMark mark("Garbage Collector", 0xFFFF0000);
  GC_CollectFrame();
}

void Run_SetRollbackFrame(int64_t frame) { g_RollbackFrame = frame; }
int64_t Run_GetRollbackFrame() { return g_RollbackFrame; }
void Run_SetRollbackSyncFrame(int64_t frame) { g_RollbackSyncFrame = frame; }
int64_t Run_GetRollbackSyncFrame() { return g_RollbackSyncFrame; }
void Run_SetRollbackActive(bool active) { g_RollbackActive = active; }
bool Run_IsRollbackActive() { return g_RollbackActive; }
