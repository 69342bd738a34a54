// Sprite drawing built-ins.
#include "graphics/Function_Graphics.h"

void RegisterGraphics_SpriteDraw() {}
