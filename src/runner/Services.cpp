#include "runner/Services.h"

#include <vector>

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

bool Profiler_IsProfiling() { return false; }
int64_t Profiler_LastFrameTime() { return 0; }
void Profiler_BeginFrame() {}
void Profiler_EndFrame() {}
void Profiler_Marker(int32_t, int32_t) {}
void Profiler_MarkerEnd() {}

// ---- Sprites ----

void Sprite_UpdateLoadBudget(uint64_t) {}

// ---- Audio ----

void Audio_Tick() {}

// ---- Input ----

void IO_EndFrame() { VirtualKey_Draw(); }
void IO_EndRoom() { VirtualKey_DeleteAll(); }
void Gamepad_AnnounceAll() { Gamepad_AnnounceConnected(); }
void Gesture_ProcessFrame() { Gesture_Step(); }
