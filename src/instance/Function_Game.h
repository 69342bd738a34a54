// The game unit's built-ins (instances, rooms, the game, motion, collision and planning). The
// motion family is registered here; the others join as their parts are built.
#pragma once

void RegisterFunctions_Game();
// Puts RegisterFunctions_Game in the game group's registration slot.
void Function_Game_Install();
