// The two Update stages that turn the frame's input state into object events (Keyboard, Key
// Press and Key Release; the mouse buttons, Enter and Leave and the wheel), and the run's
// globals with their defaults.
#pragma once
#include <cstdint>

void Input_DispatchKeyboardEvents();
void Input_DispatchMouseEvents();
// The room position relative to the view under device 0's pointer.
void Input_MouseToViewRoom(float* x, float* y);

// The header's globals (game id, debug byte, project and display names) copied from the header
// read last; before any header, the defaults.
void Run_SetHeaderGlobals();
// The run globals back at their defaults (every runner pre-initialisation); the header's globals
// stay the header's.
void Run_ResetGlobals();
// End of a run: the captions freed and the application-surface words back at their defaults.
void Run_FreeGlobals();
