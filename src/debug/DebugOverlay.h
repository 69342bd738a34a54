// Window-space drawing for the debug overlay and the debug drawing that shares it (the shown
// virtual keys): a bracket that saves the render states and matrices, and draws in window
// pixels with the origin at the top left. The overlay windows themselves are not built yet.
#pragma once

void DebugOverlay_BeginScreenDraw();
// Draws what was batched inside the bracket, then restores the states and matrices.
void DebugOverlay_EndScreenDraw();
