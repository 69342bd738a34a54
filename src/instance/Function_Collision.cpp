// Collision, place and geometry built-ins.
#include "instance/Function_Game.h"

void RegisterGame_Collision() {}
