// Display, window and vector-drawing option built-ins.
#include "assets/Function_Resource.h"
#include "graphics/Function_Graphics.h"

void RegisterGraphics_Display() { RegisterFunctions_Vector(); }
