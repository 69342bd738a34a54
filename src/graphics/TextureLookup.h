// The texture calls that sprites make. Until the texture table is built here they find no
// texture: creation gives -1, look-ups give null. A back end (the texture table, or a test's
// double) installs itself through g_pTextureBackend.
#pragma once
#include <cstdint>

class CBitmap32;

// Where a frame lies on a texture page: the 22-byte TPAG record, used in place inside the data
// file (hence packed: the file gives no alignment).
struct __attribute__((packed)) TexturePageEntry {
  int16_t x = 0, y = 0;                // source rectangle on the page
  uint16_t width = 0, height = 0;
  int16_t xoffset = 0, yoffset = 0;    // where the cropped frame sits in the original frame
  uint16_t cropWidth = 0, cropHeight = 0;
  uint16_t original_width = 0, original_height = 0;
  int16_t texture = 0;                 // texture-table index of the page
};
static_assert(sizeof(TexturePageEntry) == 22);

// What readers of a texture-table entry look at.
struct TexturePage {
  int32_t format = 6;       // 6 = RGBA8
  bool fallback = false;    // the fallback texture stands in for a page that could not be had
  bool hasGPUTexture = false;
  int32_t width = 0, height = 0;
};

struct TextureBackend {
  int32_t (*createFromBitmap)(const CBitmap32* bitmap);
  int32_t (*createFromPixels)(int32_t width, int32_t height, const void* pixels, int32_t size, int32_t format,
                              int32_t flags);
  void (*free)(int32_t texture);
  void (*preload)(int32_t texture);
  TexturePage* (*getEntry)(int32_t texture);
  // width x height pixels of the rectangle, in memory-manager memory the caller frees; null on failure.
  uint32_t* (*readPixels)(TexturePage* page, int32_t x, int32_t y, int32_t width, int32_t height);
};
extern const TextureBackend* g_pTextureBackend;  // null: no textures

int32_t GR_Texture_CreateFromBitmap(const CBitmap32* bitmap);  // -1 for no bitmap
int32_t GR_Texture_CreateFromPixels(int32_t width, int32_t height, const void* pixels, int32_t size, int32_t format,
                                    int32_t flags);
void GR_Texture_Free(int32_t texture);
void GR_Texture_Preload(int32_t texture);
TexturePage* GR_Texture_GetEntry(int32_t texture);
uint32_t* GR_Texture_ReadPixels(TexturePage* page, int32_t x, int32_t y, int32_t width, int32_t height);
// Bytes per pixel of a texture format: 6..15 give 4, 1, 4, 2, 4, 2, 1, 2, 8, 16; others 1.
int32_t GR_Texture_FormatBytesPerPixel(int32_t format);
