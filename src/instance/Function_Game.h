// The game unit's built-ins (instances, rooms, the game, motion, collision and planning). Each
// family registers in its own routine; the unit's routine calls them all.
#pragma once

void RegisterFunctions_Game();
// Puts RegisterFunctions_Game in the game group's registration slot.
void Function_Game_Install();

// The families of RegisterFunctions_Game.
void RegisterGame_Motion();      // move_*, motion_*, place_snapped, distance_to_*, path_start/end
void RegisterGame_Collision();   // place tests, collision_* and instance_position/place, geometry
void RegisterGame_Instances();   // instance_*, room_goto*, game_*, sleep, scheduler, sphere_is_visible
void RegisterGame_Planning();    // mp_linear_*, mp_potential_*, mp_grid_*
