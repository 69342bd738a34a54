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

int32_t GR_Texture_FormatBytesPerPixel(int32_t format) {
  static constexpr int32_t kBytes[] = {4, 1, 4, 2, 4, 2, 1, 2, 8, 16};
  return format >= 6 && format <= 15 ? kBytes[format - 6] : 1;
}
