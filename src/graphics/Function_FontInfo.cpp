// Font information built-ins.
#include "graphics/Function_Graphics.h"

TRoutine GraphicsInfo_FontRoutine(const char*) { return nullptr; }
