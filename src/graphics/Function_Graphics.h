// The graphics registration group ("Graphic.." of the registration driver). Its built-ins are
// entered in a fixed order, one run per unit that owns them; a run whose routines are not built
// yet enters nothing, so a game calling one of them is refused at load.
#pragma once
#include "foundation/values/MethodObject.h"

void RegisterFunctions_Graphics();
// Puts RegisterFunctions_Graphics in its slot of the registration driver.
void Function_Graphics_Install();

// The runs, in registration order.
void RegisterGraphics_Display();   // display, window and vector-drawing options
void RegisterGraphics_Surfaces();  // screen saving, surfaces and surface drawing
void RegisterGraphics_Drawing();   // draw colour, clearing, pixels and shapes
void RegisterGraphics_HullAndUvs();  // convex hulls, texture scale, texture uvs
void RegisterGraphics_Text();      // text layout and drawing
void RegisterGraphics_SpriteDraw();  // sprite drawing

// The sprite, font and texture information rows are interleaved by name; each owner answers
// the routine of a row it has built, or null.
TRoutine GraphicsInfo_SpriteRoutine(const char* name);
TRoutine GraphicsInfo_FontRoutine(const char* name);
