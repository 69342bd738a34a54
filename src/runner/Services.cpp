#include "runner/Services.h"

#include <vector>

#include "debug/Profiler.h"
#include "io/AsyncRequest.h"
#include "io/Gamepad.h"
#include "io/Gesture.h"
#include "io/IO_Main.h"
#include "io/VirtualKey.h"
#include "runner/HostState.h"

// ---- Built-in function library ----

bool g_BroadcastEnabled = false;

void Platform_PostAsyncEvent(int32_t mapIndex, int32_t eventNumber) { AsyncEvent_PostDsMap(mapIndex, eventNumber); }

// ---- Debug overlay and profiler ----

bool Profiler_IsProfiling() { return g_ProfilerActive; }
int64_t Profiler_LastFrameTime() { return g_Profiler.LastFrameTime(); }
void Profiler_BeginFrame() { g_Profiler.StartFrame(); }
void Profiler_EndFrame() { g_Profiler.EndFrame(); }
void Profiler_Marker(int32_t kind, int32_t id) {
  if (g_ProfilerActive) g_Profiler.Push(kind, id);
}
void Profiler_MarkerEnd() {
  if (g_ProfilerActive) g_Profiler.Pop();
}
void Profiler_StartStep() { g_Profiler.StartStep(); }
void Profiler_EndStep() { g_Profiler.EndStep(); }

// ---- Sprites ----

// Sprites keep no per-frame loading budget here (their pages load through the texture load
// manager), so the frame has nothing to adjust.
void Sprite_UpdateLoadBudget(uint64_t) {}

// ---- Input ----

void IO_EndFrame() { VirtualKey_Draw(); }
void IO_EndRoom() { VirtualKey_DeleteAll(); }
void Gamepad_AnnounceAll() { Gamepad_AnnounceConnected(); }
void Gesture_ProcessFrame() { Gesture_Step(); }
