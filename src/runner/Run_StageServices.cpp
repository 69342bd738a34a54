/*
 * Forwards texture updates when a manager exists; holds the wallpaper flag.
 */
#include "runner/Run_StageServices.h"

#include "graphics/TextureGroups.h"

void TextureLoadManager_Update() {
  if (g_pTextureLoadManager) g_pTextureLoadManager->Update();
}
bool g_LiveWallpaperMode = false;
