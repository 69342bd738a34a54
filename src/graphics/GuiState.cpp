#include "graphics/GuiState.h"

#include "foundation/ds/AsyncEventMap.h"
#include "foundation/ds/DsMap.h"
#include "graphics/Device.h"
#include "room/Room_Draw.h"

GuiSizeState g_GuiSize;

void WindowToGUI(float x, float y, float* outX, float* outY) {
  // Worked out afresh: a GUI size set in this step, or a window resized since the last frame,
  // counts at once.
  GUI_WindowToGUI(x, y, outX, outY);
}

void GR_AddGraphicsInfo(int32_t mapIndex) { GR_D3D_GetDeviceInfo(DsMap_Get(mapIndex)); }

AppSurfaceState g_AppSurface;
