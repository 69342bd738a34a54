// Draw colour, clearing, pixel and shape built-ins.
#include "graphics/Function_Graphics.h"

void RegisterGraphics_Drawing() {}
