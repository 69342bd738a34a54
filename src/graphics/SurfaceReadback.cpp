/*
 * Reads framebuffer rectangles into memory blocks through one shared clipping routine, uploads
 * rectangles into textures, draws a piece of one texture onto another, and turns raw pixels into
 * script values. The read functions check the size, allocate a block and have ReadRectangle fill
 * it top row first, whichever way the target stores its rows. Functions that bind another
 * framebuffer put the earlier one back, and the copy also restores matrices, viewport, scissor and
 * culling.
 */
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

// The cast makes the product 64-bit: 65536 x 65536 pixels of 4 bytes come to 2^34 bytes, which is
// refused here but would not fit a 32-bit int. Exactly 2^31 bytes still pass.
bool ReadableSize(int32_t width, int32_t height, int32_t bytesPerPixel) {
  return width > 0 && height > 0 && int64_t(width) * height * bytesPerPixel <= kMaxReadBytes;
}

// A format number that GetGLFormat refuses is treated as RGBA bytes.
void ReadFormat(int32_t format, GLenum* glFormat, GLenum* type) {
  GLint internal;
  if (!Graphics::GetGLFormat(format, &internal, glFormat, type)) *glFormat = GL_RGBA, *type = GL_UNSIGNED_BYTE;
}

}  // namespace

namespace {

// Reads the rectangle (x, y, width, height) of the bound framebuffer, counted from the top of a
// target of targetWidth x targetHeight, into out (rows from the top, packed). Only the part that
// lies inside the target is asked of GL: what glReadPixels gives outside a framebuffer is
// undefined (Mesa leaves those bytes as they were, which for a fresh block is whatever the heap
// held), so the rest of out is cleared. A screen target (flip) holds its rows bottom first.
void ReadRectangle(uint8_t* out, int32_t x, int32_t y, int32_t width, int32_t height, int32_t targetWidth,
                   int32_t targetHeight, int32_t format, bool flip) {
  const size_t bpp = size_t(GR_Texture_FormatBytesPerPixel(format));
  const size_t rowBytes = size_t(width) * bpp;
  GLenum glFormat, type;
  ReadFormat(format, &glFormat, &type);
  // Clips the rectangle to the target. The sums are 64-bit so that x + width cannot wrap near the
  // int32 limit. For x = -2, width = 5 and a wide target, left is 0 and right is 3.
  const int32_t left = std::max(x, 0), top = std::max(y, 0);
  const int32_t right = int32_t(std::min<int64_t>(int64_t(x) + width, targetWidth));
  const int32_t bottom = int32_t(std::min<int64_t>(int64_t(y) + height, targetHeight));
  if (left == x && top == y && right - left == width && bottom - top == height) {
    // GL counts rows from the bottom of the screen: with a target 100 high, y = 10 and height =
    // 20, the read starts at row 70.
    g_GL.ReadPixels(x, flip ? targetHeight - y - height : y, width, height, glFormat, type, out);
    if (!flip) return;
    // Rows swapped in place, so one block is touched rather than two.
    std::vector<uint8_t> row(rowBytes);
    for (int32_t a = 0, b = height - 1; a < b; ++a, --b) {
      uint8_t* p = out + size_t(a) * rowBytes;
      uint8_t* q = out + size_t(b) * rowBytes;
      memcpy(row.data(), p, rowBytes);
      memcpy(p, q, rowBytes);
      memcpy(q, row.data(), rowBytes);
    }
    return;
  }
  memset(out, 0, rowBytes * size_t(height));
  if (right <= left || bottom <= top) return;
  const int32_t w = right - left, h = bottom - top;
  const size_t insideRow = size_t(w) * bpp;
  auto* inside = static_cast<uint8_t*>(KV_ALLOC_NOCLEAR(insideRow * size_t(h)));
  g_GL.ReadPixels(left, flip ? targetHeight - bottom : top, w, h, glFormat, type, inside);
  // Each row lands at its place in the larger rectangle: with x = -2 and left = 0 it starts two
  // pixels in, and the clipped margin stays zero. A flipped read takes the inside rows last to
  // first.
  for (int32_t r = 0; r < h; ++r)
    memcpy(out + size_t(top - y + r) * rowBytes + size_t(left - x) * bpp,
           inside + size_t(flip ? h - 1 - r : r) * insideRow, insideRow);
  KV_FREE(inside);
}

}  // namespace

// Width and height are only read. The format is stored before the size check, so it is set even
// when null comes back.
uint8_t* GR_D3D_ReadRenderTarget(int32_t x, int32_t y, int32_t* width, int32_t* height, int32_t* format) {
  GR_Batch_Flush();
  *format = Graphics::GetCurrentTargetFormat();
  const int32_t w = *width, h = *height, bpp = GR_Texture_FormatBytesPerPixel(*format);
  if (!ReadableSize(w, h, bpp)) return nullptr;
  auto* out = static_cast<uint8_t*>(KV_ALLOC_NOCLEAR(size_t(w) * size_t(bpp) * size_t(h)));
  // A texture target holds its top row first already; the screen's rows come bottom first.
  const bool screen = GR_RenderTarget_YSign() != -1;
  const int32_t targetWidth = screen ? g_DisplayWidth : g_RenderTarget.currentWidth;
  ReadRectangle(out, x, y, w, h, targetWidth, GR_RenderTarget_Height(), *format, screen);
  return out;
}

bool GR_Draw_GetPixel(int32_t x, int32_t y, RValue* result) {
  int32_t w = 1, h = 1, format = 0;
  uint8_t* pixel = GR_D3D_ReadRenderTarget(x, y, &w, &h, &format);
  *result = {{.val = 0.0}, 0, VALUE_REAL};
  if (!pixel) return false;
  PixelToRValue(result, pixel, format);
  // Real results are packed words of up to 2^32 - 1, too large for int32, so the cast goes through
  // int64. Float formats arrive as arrays and are left alone.
  if (result->kind == VALUE_REAL) result->val = double(uint32_t(int64_t(result->val)));
  KV_FREE(pixel);
  return true;
}

uint8_t* GR_Texture_ReadFramebuffer(GPUTexture* texture, int32_t x, int32_t y, int32_t width, int32_t height) {
  if (!texture || !texture->framebuffer) return nullptr;
  const int32_t bpp = GR_Texture_FormatBytesPerPixel(texture->format);
  if (!ReadableSize(width, height, bpp)) return nullptr;
  // The flush must come before the bind below, since batched quads belong to the framebuffer bound
  // at this moment.
  GR_Batch_Flush();
  g_GL.Flush();
  auto* out = static_cast<uint8_t*>(KV_ALLOC_NOCLEAR(size_t(width) * size_t(height) * size_t(bpp)));
  const GLuint previous = g_RenderTarget.boundFramebuffer;
  GR_RenderTarget_Bind(texture->framebuffer);
  ReadRectangle(out, x, y, width, height, texture->width, texture->height, texture->format, false);
  GR_RenderTarget_Bind(previous);
  return out;
}

bool GR_Texture_ReadFramebuffer(int32_t surface, std::vector<uint8_t>* pixels, int32_t* width, int32_t* height) {
  GPUTexture* t = GR_Surface_GetGPUTexture(surface);
  if (!t) return false;
  *width = GR_Surface_GetWidth(surface);
  *height = GR_Surface_GetHeight(surface);
  uint8_t* block = GR_Texture_ReadFramebuffer(t, 0, 0, *width, *height);
  if (!block) return false;
  // The block holds the surface's own format: 1 to 16 bytes a pixel.
  const size_t bytes = size_t(*width) * size_t(*height) * size_t(GR_Texture_FormatBytesPerPixel(t->format));
  pixels->assign(block, block + bytes);
  KV_FREE(block);
  return true;
}

void GR_Texture_WriteRegion(const uint8_t* pixels, GPUTexture* texture, int32_t x, int32_t y, int32_t width,
                            int32_t height) {
  if (!pixels || !texture || !texture->id || width <= 0 || height <= 0) return;
  // Quads already batched may sample this texture, so they are drawn before its pixels change.
  GR_Batch_Flush();
  const int32_t left = std::max(x, 0), top = std::max(y, 0);
  const int32_t right = int32_t(std::min<int64_t>(int64_t(x) + width, texture->width));
  const int32_t bottom = int32_t(std::min<int64_t>(int64_t(y) + height, texture->height));
  if (right <= left || bottom <= top) return;
  const int unit = g_TextureUnits.active >= 0 ? g_TextureUnits.active : 0;
  GR_Texture_ActivateUnit(unit);
  g_GL.BindTexture(GL_TEXTURE_2D, texture->id);
  // The bind went straight to GL, so the unit's record is updated by hand; otherwise it would
  // still name the texture bound before.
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
  // With x = -2, width = 5 and 4 bytes a pixel, the pitch is 20 and each row uploads 3 pixels,
  // starting 8 bytes into its source row.
  for (int32_t row = top; row < bottom; ++row)
    g_GL.TexSubImage2D(GL_TEXTURE_2D, 0, left, row, right - left, 1, glFormat, type,
                       pixels + size_t(row - y) * pitch + size_t(left - x) * size_t(bpp));
}

// Copies by drawing the source rectangle as a textured quad on the destination's framebuffer. The
// first flush draws what was batched under the old state, and the second draws the quad before
// that state is restored. The source size must be above 0 because the texture coordinates divide
// by it.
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
  // A sign of -1 stands for a target whose top row comes first. Matrices and viewport are set up
  // under it, then the value left by the bind is put back.
  g_RenderTarget.ySign = -1;
  GR_D3D_SetViewMatricesForRect(0, 0, float(destination->width), float(destination->height), 0);
  GR_D3D_SetViewportAndScissor(0, 0, destination->width, destination->height);
  g_RenderTarget.ySign = ySign;
  const uint32_t white[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
  const float x1 = float(dx), y1 = float(dy), x2 = float(dx + width), y2 = float(dy + height);
  const float corners[8] = {x1, y1, x2, y1, x2, y2, x1, y2};
  const float sw = float(source->width), sh = float(source->height);
  // With sx = 16 and width = 32, a source 64 wide gives coordinates from 0.25 to 0.75.
  GR_DrawTexturedQuad(source, white, corners, float(sx) / sw, float(sy) / sh, float(sx + width) / sw,
                      float(sy + height) / sh);
  GR_Batch_Flush();
  GR_D3D_SetMatrices(&saved[kMatrixWorld], &saved[kMatrixView], &saved[kMatrixProjection]);
  GR_D3D_SetViewportAndScissor(viewport.x, viewport.y, viewport.w, viewport.h);
  GR_D3D_SetScissor(scissor.x, scissor.y, scissor.w, scissor.h);
  g_SpriteCullingOff = culling;
  GR_RenderTarget_Bind(previous);
}

// The exponent bias changes from 15 to 127 and the 10 mantissa bits move to the top of 23: 0x3C00
// has exponent 15, which becomes 127, giving 0x3F800000, or 1.0.
uint32_t Float16ToFloat32(uint16_t half) {
  const uint32_t sign = uint32_t(half & 0x8000) << 16;
  uint32_t exponent = (half >> 10) & 0x1F;
  uint32_t mantissa = half & 0x3FF;
  if (exponent == 0x1F) return sign | 0x7F800000u | (mantissa << 13);  // infinity, NaN with its payload
  if (exponent == 0) {
    if (mantissa == 0) return sign;  // signed zero
    // Subnormal: shift the mantissa up until its leading bit is the implicit one.
    exponent = 127 - 15 + 1;
    // For 0x0001 the loop shifts 10 times and leaves exponent 113 - 10 = 103; 2^(103 - 127) is
    // 2^-24, the value of that half.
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

// Integer formats become one real holding the packed bits; float formats become an array of four
// reals, with zeros for the channels the format lacks.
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
      // A 4-bit channel n becomes n / 15 of 255, and the channels are reordered so that bits 8 to
      // 11 end up lowest: 0xFF00 becomes 0xFF0000FF.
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
