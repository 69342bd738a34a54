/*
 * Forwards each question about a surface's existence, colour texture or pixels to the backend
 * behind g_pSurfacePixels, and gives false, null or no action while none is installed.
 */
#include "graphics/SurfacePixels.h"

const SurfacePixelsBackend* g_pSurfacePixels = nullptr;

bool GR_Surface_PixelsExist(int32_t surface) { return g_pSurfacePixels && g_pSurfacePixels->exists(surface); }

SurfaceTexture* GR_Surface_GetColourTexture(int32_t surface) {
  return g_pSurfacePixels ? g_pSurfacePixels->colourTexture(surface) : nullptr;
}

uint8_t* GR_Texture_ReadRect(SurfaceTexture* texture, int32_t x, int32_t y, int32_t width, int32_t height) {
  // A null texture gives null here and never reaches the backend.
  return g_pSurfacePixels && texture ? g_pSurfacePixels->readPixels(texture, x, y, width, height) : nullptr;
}

void GR_Texture_UpdateRect(const uint8_t* pixels, SurfaceTexture* texture, int32_t x, int32_t y, int32_t width,
                           int32_t height) {
  if (g_pSurfacePixels && texture) g_pSurfacePixels->updateRect(pixels, texture, x, y, width, height);
}
