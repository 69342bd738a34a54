// The graphics registration group ("Graphic.." of the registration driver). Of its built-ins only
// shader_enable_corner_id exists yet; the drawing, surface, text and sprite built-ins join it as
// they are built.
#pragma once

void RegisterFunctions_Graphics();
// Puts RegisterFunctions_Graphics in its slot of the registration driver.
void Function_Graphics_Install();
