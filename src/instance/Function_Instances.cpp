// Instance, room and game built-ins.
#include "instance/Function_Game.h"

void RegisterGame_Instances() {}
