// Sprite and texture information built-ins, convex hulls and the texture-scale option.
#include "graphics/Function_Graphics.h"

TRoutine GraphicsInfo_SpriteRoutine(const char*) { return nullptr; }

void RegisterGraphics_HullAndUvs() {}
