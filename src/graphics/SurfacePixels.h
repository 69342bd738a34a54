// What buffers need of surfaces: a surface's colour texture (size, format, flags), its pixels
// read back and a rectangle of it replaced. The surface table installs itself through
// g_pSurfacePixels when surfaces start (a test may install a double); until then no surface is
// found.
#pragma once
#include <cstdint>

// A texture's pending-clear flag: the surface is cleared the next time it becomes a target.
constexpr uint32_t kTextureFlagPendingClear = 0x800;

struct SurfaceTexture {
  int32_t width = 0, height = 0;
  int32_t format = 6;  // the texture table's format number (6 = RGBA8)
  uint32_t flags = 0;
};

struct SurfacePixelsBackend {
  bool (*exists)(int32_t surface);
  // The surface's colour texture, or null.
  SurfaceTexture* (*colourTexture)(int32_t surface);
  // The rectangle's pixels (rows from the top) in a memory-manager block the caller frees, or null.
  uint8_t* (*readPixels)(SurfaceTexture* texture, int32_t x, int32_t y, int32_t width, int32_t height);
  // Replaces the rectangle from rows of width x bytes-per-pixel.
  void (*updateRect)(const uint8_t* pixels, SurfaceTexture* texture, int32_t x, int32_t y, int32_t width,
                     int32_t height);
};
extern const SurfacePixelsBackend* g_pSurfacePixels;  // null: no surfaces

bool GR_Surface_PixelsExist(int32_t surface);
SurfaceTexture* GR_Surface_GetColourTexture(int32_t surface);
uint8_t* GR_Texture_ReadRect(SurfaceTexture* texture, int32_t x, int32_t y, int32_t width, int32_t height);
void GR_Texture_UpdateRect(const uint8_t* pixels, SurfaceTexture* texture, int32_t x, int32_t y, int32_t width,
                           int32_t height);
