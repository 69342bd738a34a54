// Text layout and drawing built-ins.
#include "graphics/Function_Graphics.h"

void RegisterGraphics_Text() {}
