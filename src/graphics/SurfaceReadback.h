// Moving pixels between the GPU and memory outside drawing: a rectangle of the current render
// target, of a render-target texture, a region written into a texture, one texture's rectangle
// copied into a surface, and the conversion of one read-back pixel into a script value. Every
// one flushes the batch first, so what is read already holds all batched drawing.
#pragma once
#include <cstdint>
#include <vector>

#include "graphics/Surface.h"

struct GPUTexture;
struct RValue;

constexpr int32_t kSurfaceFormatRGBA8 = 6;  // rgba8unorm

// The rectangle of the current render target, rows from the top, in a memory-manager block the
// caller frees, and the target's format; null for sizes below 1 or too large to hold. Pixels of
// the rectangle outside the target read as 0.
uint8_t* GR_D3D_ReadRenderTarget(int32_t x, int32_t y, int32_t* width, int32_t* height, int32_t* format);
// One pixel of the current render target as a script value; false when nothing could be read.
bool GR_Draw_GetPixel(int32_t x, int32_t y, RValue* result);
// The rectangle of a render-target texture (rows from the top), width x height pixels of the
// texture's format; pixels outside the texture read as 0. Null when it cannot be read.
uint8_t* GR_Texture_ReadFramebuffer(GPUTexture* texture, int32_t x, int32_t y, int32_t width, int32_t height);
// The whole surface in its own format (GR_Texture_FormatBytesPerPixel bytes a pixel, so RGBA
// bytes only for rgba8 surfaces); false when it cannot be read.
bool GR_Texture_ReadFramebuffer(int32_t surface, std::vector<uint8_t>* pixels, int32_t* width, int32_t* height);
// Writes rows of `width` pixels into the texture, clipped to it row by row.
void GR_Texture_WriteRegion(const uint8_t* pixels, GPUTexture* texture, int32_t x, int32_t y, int32_t width,
                            int32_t height);
void GR_Surface_CopyRect(GPUTexture* destination, int32_t dx, int32_t dy, GPUTexture* source, int32_t sx, int32_t sy,
                         int32_t width, int32_t height);
inline const uint8_t* GR_Texture_GetPixelData(GPUTexture*) { return nullptr; }
inline int32_t GR_Texture_SetPixelData(GPUTexture*, const uint8_t*) { return 0; }

// IEEE 754 binary16 bits as binary32 bits.
uint32_t Float16ToFloat32(uint16_t half);
// The pixel as a script value by its format: 1 converted, -1 for a format it does not know, 0
// for no pixel. The result is the real 0 first.
int32_t PixelToRValue(RValue* result, const uint8_t* pixel, int32_t format);
