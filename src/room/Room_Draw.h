// Drawing a room: its views, layers and the GUI pass.
#pragma once

// The view ports follow the window (room start).
void Room_UpdatePortSize();
// Draws the room: application surface, views and layers, GUI.
void Room_Draw();
