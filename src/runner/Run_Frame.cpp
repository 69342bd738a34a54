#include "runner/Run_Frame.h"

#include <cmath>

#include "foundation/GameSpeed.h"
#include "foundation/JobManager.h"
#include "foundation/Mutex.h"
#include "foundation/ObjectBase.h"
#include "foundation/Time.h"
#include "runner/HostState.h"
#include "vm/VM_Exception.h"

FrameTiming g_FrameTiming;

namespace {

const FrameClock kPlatformClock{Time_GetMicroseconds, Time_SleepMicroseconds};
const FrameClock* g_pClock = &kPlatformClock;
FrameStepFn g_Step = nullptr;
Mutex g_FrameMutex(MutexName::BufferFrame);
int g_TickNesting = 0;

int64_t g_FrameStart = 0;
int64_t g_LastTick = 0;
int64_t g_SecondStart = 0;
int32_t g_FramesThisSecond = 0;
int64_t g_LastFrameEnd = 0;

bool HasGameSpeed() { return g_GameSpeed.GetTarget() > 0.0; }

// Jobs first, then pooled objects, and only the rest is slept.
void Wait(int64_t now, int64_t budget) {
  if (g_pJobManager) budget = g_pJobManager->RunMainThreadJobs(budget);
  if (budget > 0) {
    CObjectBase::DestroyPoolsWithin(now, budget, g_pClock->now);
    const int64_t left = now + budget - g_pClock->now();
    budget = left > 0 ? left : 0;
  }
  if (budget > 0) g_pClock->sleep(budget);
}

void CountFrame(int64_t now) {
  if (now / 1'000'000 > g_SecondStart / 1'000'000) {
    g_FrameTiming.publishedFps = g_FramesThisSecond;
    g_FramesThisSecond = 0;
    g_SecondStart = now;
  }
  ++g_FramesThisSecond;
  ++g_FrameTiming.frameCounter;
}

int CurrentFps() { return int(g_GameSpeed.GetFPS()); }

}  // namespace

void Run_SetFrameClock(const FrameClock* clock) { g_pClock = clock ? clock : &kPlatformClock; }
void Run_SetStep(FrameStepFn step) { g_Step = step; }

int64_t Run_FrameBudget(bool hasGameSpeed, int32_t fps, int64_t sinceFrameStart, int64_t profilerTime) {
  if (!hasGameSpeed) return 0;
  // A speed below one frame a second truncates to 0 fps: the period is then infinite and the
  // budget its cap.
  const float budget = 1'000'000.0f / float(fps) - float(sinceFrameStart - profilerTime);
  if (!(budget > 0.0f)) return 0;
  return budget > 1'000'000.0f ? 1'000'000 : int64_t(budget);
}

bool Run_DisplayLinkPaces(int32_t timingMethod, int32_t displayLinkMode, bool hasGameSpeed, float refreshRate,
                          int32_t fps) {
  if ((timingMethod != 1 && timingMethod != 3) || displayLinkMode != 1 || !hasGameSpeed || fps <= 0) return false;
  const float ratio = refreshRate / float(fps);
  const float n = std::nearbyint(ratio);
  return std::fabs(ratio - n) < 0.1f && n <= 4.0f;
}

void Run_ResetFrameTiming() {
  g_FrameStart = g_pClock->now();
  g_SecondStart = g_FrameStart;
  g_FramesThisSecond = 0;
  g_FrameTiming.publishedFps = 0;
}

int Runner_Tick() {
  if (g_TickNesting != 0) return 0;
  g_TickNesting = 1;
  const int fps = Run_Frame();
  g_TickNesting -= 1;
  return fps;
}

int Run_Frame() {
  bool locked = false;
  try {
    int64_t now = g_pClock->now();
    g_LastTick = now;
    if (now < g_FrameStart) g_FrameStart = now;
    g_GameSpeed.Tick();
    const bool hasSpeed = HasGameSpeed();
    const int32_t fps = hasSpeed ? CurrentFps() : 60;
    g_FrameTiming.framesPerSecond = fps;
    int64_t budget = Run_FrameBudget(hasSpeed, fps, now - g_FrameStart, 0);
    if (g_FrameTiming.waitEnabled == 1 && g_TimingMethod != 2) {
      if (Run_DisplayLinkPaces(g_TimingMethod, g_DisplayLinkMode, hasSpeed, g_DisplayRefreshRate, fps))
        budget = 0;
      g_FrameTiming.lastBudget = budget;
      Wait(now, budget);
    } else {
      g_FrameTiming.lastBudget = 0;
    }
    now = g_pClock->now();
    g_FrameStart = now;
    CountFrame(now);

    g_FrameMutex.Lock();
    locked = true;
    if (g_Step) g_Step();
    now = g_pClock->now();
    g_FrameTiming.deltaTime = now - g_LastFrameEnd;
    g_LastFrameEnd = now;
    g_FrameMutex.Unlock();
    locked = false;
  } catch (const QZKVLException& e) {
    if (locked) g_FrameMutex.Unlock();
    VM_ReportUnhandledException(&e.m_Value);
  }
  return CurrentFps();
}
