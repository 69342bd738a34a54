// Small services of other subsystems that runner start-up, the frame tick and the chunk loaders
// call under the names the runner uses for them: each forwards to its owner (the profiler, the
// input layer, the asynchronous events, the game save and load).
#pragma once
#include "debug/DebugOverlay.h"
#include "graphics/Draw.h"  // g_DrawColour
#include "graphics/Primitive.h"  // g_PrimitiveOffset
#include "graphics/Window.h"     // g_WindowColour, GR_Window_SetColour
#include <cstdint>

// ---- Built-in function library ----
extern bool g_BroadcastEnabled;  // options.ini [iOS] BroadcastEnabled
// Posts the ds_map as an asynchronous event of that number (AsyncEvent_PostDsMap): from the post
// on the map belongs to the pending list.
void Platform_PostAsyncEvent(int32_t mapIndex, int32_t eventNumber);

// ---- Debug overlay and profiler ----
// A named span of the frame for the debug overlay's timing bars.
struct TimingMark {
  TimingMark(const char* name, uint32_t colour) { DebugOverlay_PushTimer(colour, name); }
  ~TimingMark() { DebugOverlay_PopTimer(); }
  TimingMark(const TimingMark&) = delete;
  TimingMark& operator=(const TimingMark&) = delete;
};
bool Profiler_IsProfiling();
int64_t Profiler_LastFrameTime();  // the profiler's own time in the last frame, microseconds
void Profiler_BeginFrame();
void Profiler_EndFrame();
// A span of the profile; nothing unless profiling.
void Profiler_Marker(int32_t kind, int32_t id);
void Profiler_MarkerEnd();
// The game step's span (engine marker DoAStep), also summed as the step time.
void Profiler_StartStep();
void Profiler_EndStep();

// ---- Sprites ----
void Sprite_UpdateLoadBudget(uint64_t frameCounter);

// ---- Input ----
void IO_Update();  // io/IO_Main.h
void IO_EndFrame();
// The input layer's per-room state is reset at room end (the virtual keys of the room go).
void IO_EndRoom();
// Every connected gamepad is announced again as a "gamepad discovered" system event (restart).
void Gamepad_AnnounceAll();
// The gesture part of the mouse-and-gesture stage of Update.
void Gesture_ProcessFrame();

// ---- Game save and load ----
bool Game_ProcessQueuedLoad();  // a load queued by game_load or game_load_buffer (GameSave.cpp)
