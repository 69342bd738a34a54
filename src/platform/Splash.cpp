/*
 * Decodes PNG bytes with libpng, uploads the pixels to a GL texture and draws them as a single
 * quad, and also writes RGBA pixels out as a PNG. Both draw calls go through GraphicsUp first,
 * which drops textures left from another EGL context, then clear the screen, upload if needed and
 * draw with one shared shader program. The textures and decoded bytes live in g_Splash and carry
 * over from frame to frame. The PNG functions use no GL and keep no state between calls; libpng
 * errors come back to them through longjmp.
 */
#include "platform/Splash.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

#include "foundation/system/DebugConsole.h"
#include "foundation/system/Support.h"
#include "platform/GLContext.h"
#include "graphics/Device.h"
#include "graphics/ShaderManager.h"
#include "runner/HostState.h"

namespace {

// Handed to libpng as the limit for width and height, so a larger image fails while its header is
// read, before pixels are allocated. At the limit the decoded image takes 16384 x 16384 x 4 bytes,
// which is 1 GiB.
constexpr int kMaxPngSide = 16384;

struct PngSource {
  const uint8_t* bytes;
  size_t count, at;
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t n) {
  auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
  // `at` never passes `count`, so the subtraction cannot wrap, whereas `at + n` could. png_error
  // does not return, so the copy below runs only when all n bytes are there.
  if (n > src->count - src->at) png_error(png, "truncated");
  memcpy(out, src->bytes + src->at, n);
  src->at += n;
}

void QuietWarning(png_structp, png_const_charp) {}
// libpng forbids an error handler to return, so this jumps to the setjmp of the function that is
// decoding or writing.
[[noreturn]] void QuietError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// The textured-quad program shared by the splash image and the splash video.
struct QuadProgram {
  GLuint program = 0;
  GLint position = -1, texcoord = -1, colour = -1, sampler = -1;
};

const char* const kVertexShader =
    "attribute vec2 i_vPosition;\n"
    "attribute vec2 i_vTexcoord;\n"
    "attribute vec4 i_vColour;\n"
    "varying vec2 v_vTexcoord;\n"
    "varying vec4 v_vColour;\n"
    "void main() {\n"
    "  gl_Position = vec4(i_vPosition, 0.0, 1.0);\n"
    "  v_vTexcoord = i_vTexcoord;\n"
    "  v_vColour = i_vColour;\n"
    "}\n";
const char* const kFragmentShader =
    "precision mediump float;\n"
    "uniform sampler2D s_TexSampler;\n"
    "varying vec2 v_vTexcoord;\n"
    "varying vec4 v_vColour;\n"
    "void main() { gl_FragColor = texture2D(s_TexSampler, v_vTexcoord) * v_vColour; }\n";

QuadProgram& Program() {
  static QuadProgram p;
  static EGLContext owner = EGL_NO_CONTEXT;
  // Names from the former context mean nothing in this one, so they are forgotten rather than
  // deleted. A failed build leaves program at 0, and the next call tries again.
  if (owner != eglGetCurrentContext()) p = {}, owner = eglGetCurrentContext();  // another context's names
  if (p.program) return p;
  const GLuint program = GL_BuildProgram(kVertexShader, kFragmentShader, {"i_vPosition", "i_vTexcoord", "i_vColour"});
  if (!program) return p;
  p = {program, 0, 1, 2, glGetUniformLocation(program, "s_TexSampler")};
  return p;
}

struct Texture {
  GLuint name = 0;
  int width = 0, height = 0;        // the image
  int texWidth = 0, texHeight = 0;  // the power-of-two texture holding it top-left
};

// A texture of the next power-of-two size with the image in its top-left corner.
void Upload(Texture& t, const uint8_t* rgba, int w, int h) {
  // Storage is allocated again only when the image size changes; video frames of one size just
  // overwrite the texels. A 640x360 image sits in a 1024x512 texture.
  if (!t.name || t.width != w || t.height != h) {
    if (!t.name) glGenTextures(1, &t.name);
    glBindTexture(GL_TEXTURE_2D, t.name);
    t = {t.name, w, h, int(NextPowerOfTwo(uint32_t(w))), int(NextPowerOfTwo(uint32_t(h)))};
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, t.texWidth, t.texHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  }
  glBindTexture(GL_TEXTURE_2D, t.name);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
  // The edge row and column once more beside the image, so linear filtering at its border
  // does not blend in the empty rest of the texture.
  if (h < t.texHeight) glTexSubImage2D(GL_TEXTURE_2D, 0, 0, h, w, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba + int64_t(h - 1) * w * 4);
  // The last pixel of each row is gathered into a packed column, because the upload reads its
  // source rows back to back. With w = 3, row 1 ends with the pixel at byte (3 + 2) * 4 = 20.
  if (w < t.texWidth) {
    std::vector<uint8_t> column(size_t(h) * 4);
    for (int y = 0; y < h; ++y) memcpy(&column[size_t(y) * 4], rgba + (int64_t(y) * w + w - 1) * 4, 4);
    glTexSubImage2D(GL_TEXTURE_2D, 0, w, 0, 1, h, GL_RGBA, GL_UNSIGNED_BYTE, column.data());
  }
}

void ClearScreen(float r, float g, float b) {
  const DeviceSize& size = g_DeviceSize[0];
  glViewport(0, 0, size.width, size.height);
  glScissor(0, 0, size.width, size.height);
  GR_D3D_ForgetGLSwitches();  // the engine sends its own box again
  // glClear obeys the depth mask and the scissor box, so both are opened up first; with depth
  // writes off, the old depth values would survive.
  glDepthMask(GL_TRUE);
  glClearColor(r, g, b, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
}

// One quad of the texture: mode 2 stretches, 1 fits inside with bars, other modes cover and crop.
void DrawQuad(const Texture& t, int fillMode, float fade) {
  QuadProgram& p = Program();
  if (!p.program || t.width < 1 || t.height < 1) return;
  const DeviceSize& size = g_DeviceSize[0];
  const float a = float(t.width) / float(t.height), s = float(size.width) / float(std::max(size.height, 1));
  // Half extents of the quad in clip space, where 1 reaches the screen edge. In mode 1 a 1600x1200
  // image on a 1920x1080 screen has a = 1.333 and s = 1.778, so x becomes 0.75 and y stays 1,
  // leaving bars left and right.
  float x = 1.0f, y = 1.0f;
  if (fillMode == 1 ? a < s : a > s) x = a / s;
  else if (fillMode != 2) y = s / a;
  // The image fills only part of its texture, so the coordinates stop at its edge: 640x360 in
  // 1024x512 gives u = 0.625 and v = 0.703.
  const float u = float(t.width) / float(t.texWidth), v = float(t.height) / float(t.texHeight);
  // x, y, u, v, r, g, b, a; the image's top row is at the top of the screen.
  const float vertices[4][8] = {{-x, -y, 0, v, fade, fade, fade, fade},
                                {x, -y, u, v, fade, fade, fade, fade},
                                {-x, y, 0, 0, fade, fade, fade, fade},
                                {x, y, u, 0, fade, fade, fade, fade}};
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glDisable(GL_SCISSOR_TEST);
  // With blending off, fade darkens the image towards black instead of letting the background show
  // through.
  glDisable(GL_BLEND);
  GR_D3D_ForgetGLSwitches();  // the engine switches them on again when it next draws
  ShaderManager_UseProgram(p.program);  // the presenter finds its program through the same cache
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, t.name);
  glUniform1i(p.sampler, 0);
  // With no buffer bound, the pointers below are read as client memory; otherwise GL would take
  // them as offsets into that buffer.
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glVertexAttribPointer(p.position, 2, GL_FLOAT, GL_FALSE, sizeof vertices[0], &vertices[0][0]);
  glVertexAttribPointer(p.texcoord, 2, GL_FLOAT, GL_FALSE, sizeof vertices[0], &vertices[0][2]);
  glVertexAttribPointer(p.colour, 4, GL_FLOAT, GL_FALSE, sizeof vertices[0], &vertices[0][4]);
  for (GLint a : {p.position, p.texcoord, p.colour}) glEnableVertexAttribArray(a);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  // The arrays point into this function's stack, so they must not stay enabled for a later draw.
  for (GLint a : {p.position, p.texcoord, p.colour}) glDisableVertexAttribArray(a);
}

struct SplashState {
  std::vector<uint8_t> file;
  std::vector<uint8_t> decoded;
  // Stops a PNG that failed to decode from being decoded again on each frame.
  bool decodeTried = false;
  Texture image, picture;
  EGLContext context = EGL_NO_CONTEXT;  // the textures' context
} g_Splash;

// Besides answering whether GL can be used, this resets g_Splash after a context change. Clearing
// decodeTried lets Splash_Draw decode and upload the image again in the new context.
bool GraphicsUp() {
  if (g_MaxTextureSize <= 0) return false;
  if (g_Splash.context != eglGetCurrentContext()) {
    g_Splash.image = g_Splash.picture = {};
    g_Splash.decodeTried = false;
    g_Splash.context = eglGetCurrentContext();
  }
  return true;
}

}  // namespace

std::vector<uint8_t>& Splash_File() { return g_Splash.file; }

void Splash_Draw(const uint8_t* bytes, int64_t count, int fillMode, float red, float green, float blue, float fade) {
  if (!GraphicsUp()) return;
  ClearScreen(red * fade, green * fade, blue * fade);
  if (!g_Splash.image.name && !g_Splash.decodeTried && bytes && count > 0) {
    g_Splash.decodeTried = true;
    int w = 0, h = 0;
    if (Png_Decode(bytes, size_t(count), &g_Splash.decoded, &w, &h)) Upload(g_Splash.image, g_Splash.decoded.data(), w, h);
  }
  if (g_Splash.image.name) DrawQuad(g_Splash.image, fillMode, fade);
}

void FreeSplash() {
  KV_LOG("FreeSplash\n");
  // If the context has changed, GraphicsUp zeroes the name before the delete, and GL ignores a
  // delete of name 0.
  if (g_Splash.image.name && GraphicsUp()) glDeleteTextures(1, &g_Splash.image.name);
  g_Splash.image = {};
  KV_LOG("FreePNGFile()\n");
  g_Splash.decoded.clear();
  g_Splash.decoded.shrink_to_fit();
  g_Splash.decodeTried = false;
  g_Splash.file.clear();
  g_Splash.file.shrink_to_fit();
  KV_LOG("FreeSplash - finished\n");
}

void Splash_DrawPicture(const uint8_t* rgba, int width, int height) {
  if (!GraphicsUp() || !rgba || width < 1 || height < 1) return;
  ClearScreen(0.0f, 0.0f, 0.0f);
  Upload(g_Splash.picture, rgba, width, height);
  DrawQuad(g_Splash.picture, 1, 1.0f);
}

bool Png_Decode(const uint8_t* bytes, size_t count, std::vector<uint8_t>* rgba, int* width, int* height) {
  if (!bytes || count < 8 || png_sig_cmp(bytes, 0, 8) != 0) return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, QuietError, QuietWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  PngSource source{bytes, count, 0};
  // Held through a pointer that stays unchanged after setjmp, so a longjmp back finds them.
  struct Buffers {
    std::vector<uint8_t> pixels;
    std::vector<png_bytep> rows;
  };
  const auto buffers = std::make_unique<Buffers>();
  std::vector<uint8_t>& pixels = buffers->pixels;
  std::vector<png_bytep>& rows = buffers->rows;
  // A libpng error in any call below lands here with a nonzero value. The output parameters are
  // still untouched, and `buffers` frees the pixels on return.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &source, ReadFromMemory);
  png_set_user_limits(png, kMaxPngSide, kMaxPngSide);
  png_read_info(png, info);
  png_set_expand(png);  // palette and low-bit grey to 8 bits, tRNS to alpha
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  // Applies the conversions requested above to `info`, so the row size checked next is that of the
  // converted RGBA rows.
  png_read_update_info(png, info);
  const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  if (png_get_rowbytes(png, info) != uint64_t(w) * 4) png_error(png, "unexpected row size");
  pixels.resize(uint64_t(w) * h * 4);
  rows.resize(h);
  // The row pointers aim into `pixels`, which must not be resized until the image has been read.
  for (png_uint_32 y = 0; y < h; ++y) rows[y] = pixels.data() + uint64_t(y) * w * 4;
  png_read_image(png, rows.data());
  // Reads on to the end of the PNG, so a file cut off after its last pixel row is refused too.
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  *rgba = std::move(pixels);
  *width = int(w);
  *height = int(h);
  return true;
}

bool Png_WriteFile(const char* path, const uint8_t* rgba, int width, int height) {
  FILE* f = fopen(path, "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, QuietError, QuietWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  volatile bool ok = info != nullptr;
  // A write error returns here and clears ok, then falls through to the same cleanup as success.
  // Without an info struct, setjmp is skipped altogether.
  if (ok && setjmp(png_jmpbuf(png))) ok = false;
  else if (ok) {
    png_init_io(png, f);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) png_write_row(png, rgba + int64_t(y) * width * 4);
    png_write_end(png, nullptr);
  }
  png_destroy_write_struct(&png, info ? &info : nullptr);
  // fclose comes first so that the file is closed whatever ok says, and a failure to flush the
  // last bytes counts as a failed write.
  return fclose(f) == 0 && ok;
}
