#include "graphics/TextureLookup.h"

const TextureBackend* g_pTextureBackend = nullptr;

int32_t GR_Texture_CreateFromBitmap(const CBitmap32* bitmap) {
  return bitmap && g_pTextureBackend ? g_pTextureBackend->createFromBitmap(bitmap) : -1;
}

int32_t GR_Texture_CreateFromPixels(int32_t width, int32_t height, const void* pixels, int32_t size, int32_t format,
                                    int32_t flags) {
  return g_pTextureBackend ? g_pTextureBackend->createFromPixels(width, height, pixels, size, format, flags) : -1;
}

void GR_Texture_Free(int32_t texture) {
  if (g_pTextureBackend && texture >= 0) g_pTextureBackend->free(texture);
}

void GR_Texture_Preload(int32_t texture) {
  if (g_pTextureBackend && texture >= 0) g_pTextureBackend->preload(texture);
}

TexturePage* GR_Texture_GetEntry(int32_t texture) {
  return g_pTextureBackend ? g_pTextureBackend->getEntry(texture) : nullptr;
}

uint32_t* GR_Texture_ReadPixels(TexturePage* page, int32_t x, int32_t y, int32_t width, int32_t height) {
  return g_pTextureBackend && page ? g_pTextureBackend->readPixels(page, x, y, width, height) : nullptr;
}

const char* GR_Surface_FormatName(int32_t format) {
  switch (format) {
    case 6: return "surface_rgba8unorm";
    case 9: return "surface_r16float";
    case 10: return "surface_r32float";
    case 11: return "surface_rgba4unorm";
    case 12: return "surface_r8unorm";
    case 13: return "surface_rg8unorm";
    case 14: return "surface_rgba16float";
    case 15: return "surface_rgba32float";
    default: return "surface_unknown";
  }
}

int32_t GR_Texture_FormatBytesPerPixel(int32_t format) {
  static constexpr int32_t kBytes[] = {4, 1, 4, 2, 4, 2, 1, 2, 8, 16};
  return format >= 6 && format <= 15 ? kBytes[format - 6] : 1;
}
