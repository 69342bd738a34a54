// Screen saving, surface and surface-drawing built-ins.
#include "graphics/Function_Graphics.h"

void RegisterGraphics_Surfaces() {}
