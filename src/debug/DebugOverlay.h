// Window-space drawing for the debug overlay and the debug drawing that shares it (the shown
// virtual keys): a bracket that saves the render states and matrices, and draws in window
// pixels with the origin at the top left; and the frame-time bars that subsystems open and close
// around their work each frame. The overlay windows themselves are in debug/overlay/.
#pragma once
#include <cstdint>

// The overlay's flag word: which windows show (audio_debug sets 0x40000010, the overlay shown with
// its audio window, or 0).
extern uint32_t g_DebugOverlayFlags;

void DebugOverlay_BeginScreenDraw();
// Draws what was batched inside the bracket, then restores the states and matrices.
void DebugOverlay_EndScreenDraw();

// One frame-time bar: when it was opened and closed (microseconds), its colour (0xAABBGGRR) and
// label (a literal of the caller's, not copied).
struct DebugTimer {
  int64_t start = 0, end = 0;
  uint32_t colour = 0;
  const char* label = nullptr;
};
constexpr int32_t kDebugTimerCapacity = 1024;

// Scene begin: starts a frame of bars with "Total" open. Scene end: closes "Total" (and whatever
// the stack still holds on top of it).
void DebugOverlay_BeginFrame();
void DebugOverlay_EndFrame();
// Opens a bar inside the open ones (beginning the frame when it is not); past 1024 bars in a
// frame the push is ignored. Pop closes the innermost open bar; with none open it does nothing.
void DebugOverlay_PushTimer(uint32_t colour, const char* label);
void DebugOverlay_PopTimer();
// The bars of the frame in the order opened; record 0 is "Total".
const DebugTimer* DebugOverlay_GetTimers(int32_t* count);
