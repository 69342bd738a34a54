// Motion planning: linear and potential steps and grids.
#include "instance/Function_Game.h"

void RegisterGame_Planning() {}
