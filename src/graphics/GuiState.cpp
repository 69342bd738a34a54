#include "graphics/GuiState.h"

#include "foundation/ds/AsyncEventMap.h"
#include "foundation/ds/DsMap.h"
#include "foundation/system/Support.h"

GuiSizeState g_GuiSize;

void GUI_UpdateVisibleBounds() {}

void WindowToGUI(float x, float y, float* outX, float* outY) {
  *outX = x;
  *outY = y;
}

void GR_AddGraphicsInfo(int32_t mapIndex) {
  DsMap* map = DsMap_Get(mapIndex);
  if (!map) return;
  map->AddCString("GL_VERSION", "", 0);
  map->AddCString("GL_VENDOR", "", 0);
  map->AddCString("GL_RENDERER", "", 0);
  map->AddCString("GL_EXTENSIONS", "", 0);
  map->AddCString("GL_SHADING_LANGUAGE_VERSION", "0", 0);
  map->AddCString("GL_MAX_TEXTURE_SIZE", nullptr, 1024);
}

AppSurfaceState g_AppSurface;
