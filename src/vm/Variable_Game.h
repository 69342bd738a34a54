// The built-in global variables (argument0, room, score, view_xview, mouse_x, fps, ...): game
// state that scripts read and write without an instance.
#pragma once

// Registers the 101 global variables after the instance variables, then the groups of other
// subsystems (OS, rollback, wallpaper) in that order.
void RegisterVariables_Global();
