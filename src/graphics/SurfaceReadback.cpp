#include "graphics/SurfaceReadback.h"

#include <algorithm>
#include <cstring>

#include "foundation/memory/MemoryManager.h"
#include "foundation/values/ArrayRef.h"
#include "foundation/values/RValue.h"
#include "graphics/Batch.h"
#include "graphics/Device.h"
#include "graphics/GPUTexture.h"
#include "graphics/Matrices.h"
#include "graphics/RenderTarget.h"
#include "graphics/TextureLookup.h"

namespace {

// Blocks of more than this many bytes are not asked for: a size that large is a script error.
constexpr int64_t kMaxReadBytes = int64_t(1) << 31;

bool ReadableSize(int32_t width, int32_t height, int32_t bytesPerPixel) {
  return width > 0 && height > 0 && int64_t(width) * height * bytesPerPixel <= kMaxReadBytes;
}

void ReadFormat(int32_t format, GLenum* glFormat, GLenum* type) {
  GLint internal;
  if (!Graphics::GetGLFormat(format, &internal, glFormat, type)) *glFormat = GL_RGBA, *type = GL_UNSIGNED_BYTE;
}

}  // namespace

uint8_t* GR_D3D_ReadRenderTarget(int32_t x, int32_t y, int32_t* width, int32_t* height, int32_t* format) {
  GR_Batch_Flush();
  *format = Graphics::GetCurrentTargetFormat();
  const int32_t w = *width, h = *height, bpp = GR_Texture_FormatBytesPerPixel(*format);
  if (!ReadableSize(w, h, bpp)) return nullptr;
  const size_t rowBytes = size_t(w) * size_t(bpp);
  auto* out = static_cast<uint8_t*>(KV_ALLOC_NOCLEAR(rowBytes * size_t(h)));
  GLenum glFormat, type;
  ReadFormat(*format, &glFormat, &type);
  if (GR_RenderTarget_YSign() == -1) {
    // A texture target holds its top row first already.
    g_GL.ReadPixels(x, y, w, h, glFormat, type, out);
    return out;
  }
  // The screen's rows come bottom first: read straight into the result and swap the rows in
  // place, so one block is touched rather than two.
  g_GL.ReadPixels(x, GR_RenderTarget_Height() - y - h, w, h, glFormat, type, out);
  std::vector<uint8_t> row(rowBytes);
  for (int32_t top = 0, bottom = h - 1; top < bottom; ++top, --bottom) {
    uint8_t* a = out + size_t(top) * rowBytes;
    uint8_t* b = out + size_t(bottom) * rowBytes;
    memcpy(row.data(), a, rowBytes);
    memcpy(a, b, rowBytes);
    memcpy(b, row.data(), rowBytes);
  }
  return out;
}

bool GR_Draw_GetPixel(int32_t x, int32_t y, RValue* result) {
  int32_t w = 1, h = 1, format = 0;
  uint8_t* pixel = GR_D3D_ReadRenderTarget(x, y, &w, &h, &format);
  *result = {{.val = 0.0}, 0, VALUE_REAL};
  if (!pixel) return false;
  PixelToRValue(result, pixel, format);
  if (result->kind == VALUE_REAL) result->val = double(uint32_t(int64_t(result->val)));
  KV_FREE(pixel);
  return true;
}

uint8_t* GR_Texture_ReadFramebuffer(GPUTexture* texture, int32_t x, int32_t y, int32_t width, int32_t height) {
  if (!texture || !texture->framebuffer) return nullptr;
  const int32_t bpp = GR_Texture_FormatBytesPerPixel(texture->format);
  if (!ReadableSize(width, height, bpp)) return nullptr;
  GR_Batch_Flush();
  g_GL.Flush();
  auto* out = static_cast<uint8_t*>(KV_ALLOC_NOCLEAR(size_t(width) * size_t(height) * size_t(bpp)));
  const GLuint previous = g_RenderTarget.boundFramebuffer;
  GR_RenderTarget_Bind(texture->framebuffer);
  GLenum glFormat, type;
  ReadFormat(texture->format, &glFormat, &type);
  g_GL.ReadPixels(x, y, width, height, glFormat, type, out);
  GR_RenderTarget_Bind(previous);
  return out;
}

bool GR_Texture_ReadFramebuffer(int32_t surface, std::vector<uint8_t>* rgba, int32_t* width, int32_t* height) {
  GPUTexture* t = GR_Surface_GetGPUTexture(surface);
  if (!t) return false;
  *width = GR_Surface_GetWidth(surface);
  *height = GR_Surface_GetHeight(surface);
  uint8_t* pixels = GR_Texture_ReadFramebuffer(t, 0, 0, *width, *height);
  if (!pixels) return false;
  rgba->assign(pixels, pixels + size_t(*width) * size_t(*height) * 4);
  KV_FREE(pixels);
  return true;
}

void GR_Texture_WriteRegion(const uint8_t* pixels, GPUTexture* texture, int32_t x, int32_t y, int32_t width,
                            int32_t height) {
  if (!pixels || !texture || !texture->id || width <= 0 || height <= 0) return;
  GR_Batch_Flush();
  const int32_t left = std::max(x, 0), top = std::max(y, 0);
  const int32_t right = int32_t(std::min<int64_t>(int64_t(x) + width, texture->width));
  const int32_t bottom = int32_t(std::min<int64_t>(int64_t(y) + height, texture->height));
  if (right <= left || bottom <= top) return;
  const int unit = g_TextureUnits.active >= 0 ? g_TextureUnits.active : 0;
  GR_Texture_ActivateUnit(unit);
  g_GL.BindTexture(GL_TEXTURE_2D, texture->id);
  g_TextureUnits.bound[unit] = texture->id;
  g_TextureUnits.rebind[unit] = 1;
  GLenum glFormat, type;
  ReadFormat(texture->format, &glFormat, &type);
  const int32_t bpp = GR_Texture_FormatBytesPerPixel(texture->format);
  if (left == x && top == y && right - left == width && bottom - top == height) {
    g_GL.TexSubImage2D(GL_TEXTURE_2D, 0, x, y, width, height, glFormat, type, pixels);
    return;
  }
  // Clipped: one upload per visible row, read from the source with its full width as pitch.
  const size_t pitch = size_t(width) * size_t(bpp);
  for (int32_t row = top; row < bottom; ++row)
    g_GL.TexSubImage2D(GL_TEXTURE_2D, 0, left, row, right - left, 1, glFormat, type,
                       pixels + size_t(row - y) * pitch + size_t(left - x) * size_t(bpp));
}

void GR_Surface_CopyRect(GPUTexture* destination, int32_t dx, int32_t dy, GPUTexture* source, int32_t sx, int32_t sy,
                         int32_t width, int32_t height) {
  if (!destination || !source || !destination->framebuffer || source->width <= 0 || source->height <= 0) return;
  GR_Batch_Flush();
  Matrix saved[3];
  for (int i = 0; i < 3; ++i) saved[i] = *GR_D3D_GetMatrixPtr(i);
  const PixelRect viewport = g_Viewport, scissor = g_ScissorRect;
  const uint8_t culling = g_SpriteCullingOff;
  const GLuint previous = g_RenderTarget.boundFramebuffer;
  GR_RenderTarget_Bind(destination->framebuffer);
  const int32_t ySign = g_RenderTarget.ySign;
  g_RenderTarget.ySign = -1;
  GR_D3D_SetViewMatricesForRect(0, 0, float(destination->width), float(destination->height), 0);
  GR_D3D_SetViewportAndScissor(0, 0, destination->width, destination->height);
  g_RenderTarget.ySign = ySign;
  const uint32_t white[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
  const float x1 = float(dx), y1 = float(dy), x2 = float(dx + width), y2 = float(dy + height);
  const float corners[8] = {x1, y1, x2, y1, x2, y2, x1, y2};
  const float sw = float(source->width), sh = float(source->height);
  GR_DrawTexturedQuad(source, white, corners, float(sx) / sw, float(sy) / sh, float(sx + width) / sw,
                      float(sy + height) / sh);
  GR_Batch_Flush();
  GR_D3D_SetMatrices(&saved[kMatrixWorld], &saved[kMatrixView], &saved[kMatrixProjection]);
  GR_D3D_SetViewportAndScissor(viewport.x, viewport.y, viewport.w, viewport.h);
  GR_D3D_SetScissor(scissor.x, scissor.y, scissor.w, scissor.h);
  g_SpriteCullingOff = culling;
  GR_RenderTarget_Bind(previous);
}

uint32_t Float16ToFloat32(uint16_t half) {
  const uint32_t sign = uint32_t(half & 0x8000) << 16;
  uint32_t exponent = (half >> 10) & 0x1F;
  uint32_t mantissa = half & 0x3FF;
  if (exponent == 0x1F) return sign | 0x7F800000u | (mantissa << 13);  // infinity, NaN with its payload
  if (exponent == 0) {
    if (mantissa == 0) return sign;  // signed zero
    // Subnormal: shift the mantissa up until its leading bit is the implicit one.
    exponent = 127 - 15 + 1;
    while (!(mantissa & 0x400)) {
      mantissa <<= 1;
      --exponent;
    }
    mantissa &= 0x3FF;
    return sign | (exponent << 23) | (mantissa << 13);
  }
  return sign | ((exponent + 127 - 15) << 23) | (mantissa << 13);
}

namespace {

double HalfToDouble(const uint8_t* p) {
  uint16_t h;
  memcpy(&h, p, 2);
  const uint32_t bits = Float16ToFloat32(h);
  float f;
  memcpy(&f, &bits, 4);
  return double(f);
}

double FloatToDouble(const uint8_t* p) {
  float f;
  memcpy(&f, p, 4);
  return double(f);
}

}  // namespace

int32_t PixelToRValue(RValue* result, const uint8_t* pixel, int32_t format) {
  *result = {{.val = 0.0}, 0, VALUE_REAL};
  if (!pixel) return 0;
  switch (format) {
    case 6: {
      uint32_t word;
      memcpy(&word, pixel, 4);
      result->val = double(word);
      return 1;
    }
    case 12: result->val = double(pixel[0]); return 1;
    case 13: {
      uint16_t word;
      memcpy(&word, pixel, 2);
      result->val = double(word);
      return 1;
    }
    case 11: {
      uint16_t w;
      memcpy(&w, pixel, 2);
      auto widen = [](uint32_t n) { return std::min<uint32_t>(uint32_t(float(n) / 15.0f * 255.0f), 255); };
      const uint32_t word = widen((w >> 8) & 0xF) | widen((w >> 4) & 0xF) << 8 | widen(w & 0xF) << 16 |
                            widen((w >> 12) & 0xF) << 24;
      result->val = double(word);
      return 1;
    }
    case 9: CreateRealArray(result, 4, HalfToDouble(pixel), 0.0, 0.0, 0.0); return 1;
    case 10: CreateRealArray(result, 4, FloatToDouble(pixel), 0.0, 0.0, 0.0); return 1;
    case 14:
      CreateRealArray(result, 4, HalfToDouble(pixel), HalfToDouble(pixel + 2), HalfToDouble(pixel + 4),
                      HalfToDouble(pixel + 6));
      return 1;
    case 15:
      CreateRealArray(result, 4, FloatToDouble(pixel), FloatToDouble(pixel + 4), FloatToDouble(pixel + 8),
                      FloatToDouble(pixel + 12));
      return 1;
    default: return -1;
  }
}
