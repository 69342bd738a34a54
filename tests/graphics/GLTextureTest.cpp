// On Mesa's real context: clears and texture pages drawn through the batch read back their
// pixels (the clear colour, a surface-sized clear, a decoded "fioq" page sampled whole, and a
// DXT5 page uploaded as blocks).
#include <cstddef>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>
#include <png.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "GraphicsFixture.h"
#include "graphics/Draw.h"
#include "graphics/GPUTexture.h"
#include "graphics/TextureGroups.h"
#include "graphics/TextureLookup.h"
#include "kvb/Textures.h"
#include "graphics/ImageCodecs.h"
#include "graphics/RenderState.h"
#include "platform/GLContext.h"
#include "support/LogCapture.h"
#include "support/OffscreenTarget.h"
#include "support/TexturedProgram.h"

namespace {

using textured_program::kFragment;
using textured_program::kVertex;

constexpr int kSize = 32;

class GLTextures : public testing::Test {
 protected:
  void SetUp() override {
    m_context = GLContext::Headless();
    ASSERT_TRUE(m_context);
    ASSERT_TRUE(m_context->MakeCurrent());
    m_target = std::make_unique<OffscreenTarget>(kSize, kSize);
    ResetGraphicsGlobals();
    g_GraphicsReady = 0;
    g_DisplayWidth = g_DisplayHeight = kSize;
    g_RenderTarget = RenderTargetState();
    ASSERT_TRUE(GR_D3D_InitDevice(nullptr, kSize, kSize, 0));
    Graphics::SetFramebuffer(m_target->framebuffer, kSize, kSize, 6);
    const GLuint vs = ShaderManager_CompileStage(GL_VERTEX_SHADER, kVertex);
    const GLuint fs = ShaderManager_CompileStage(GL_FRAGMENT_SHADER, kFragment);
    const GLuint p = glCreateProgram();
    glAttachShader(p, vs);
    glAttachShader(p, fs);
    glLinkProgram(p);
    glDeleteShader(vs);
    glDeleteShader(fs);
    m_program = ShaderProgram();
    m_program.program = p;
    m_program.attribByUsage[1] = glGetAttribLocation(p, "in_Position");
    m_program.attribByUsage[2] = glGetAttribLocation(p, "in_Colour");
    m_program.attribByUsage[3] = glGetAttribLocation(p, "in_Normal");
    m_program.attribByUsage[4] = glGetAttribLocation(p, "in_TextureCoord");
    m_program.matricesUniform = glGetUniformLocation(p, "kv_Matrices");
    GR_Shader_SetFallbackProgram(&m_program);
    TextureLoadManager_Get()->async = 0;
  }
  void TearDown() override {
    GR_Batch_Flush();
    GR_Texture_FreeAll();
    GR_Shader_SetFallbackProgram(nullptr);
    GR_D3D_ReleaseResources();
    GR_D3D_Shutdown();
    ShaderManager_UseProgram(0);
    glDeleteProgram(m_program.program);
    GR_RenderTarget_Bind(0);
    m_target.reset();
    TextureLoadManager_Get()->async = 1;
    g_GLES2 = 0;
  }
  std::array<uint8_t, 4> Pixel(int x, int y) {
    GR_Batch_Flush();
    GR_RenderTarget_Bind(m_target->framebuffer);
    std::array<uint8_t, 4> p{};
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
    return p;
  }
  GLContext* m_context = nullptr;
  std::unique_ptr<OffscreenTarget> m_target;
  ShaderProgram m_program;
};

TEST_F(GLTextures, ClearsReadBack) {
  GR_Draw_ClearAlpha(0x0000FF, 1.0);
  EXPECT_EQ(Pixel(5, 5), (std::array<uint8_t, 4>{255, 0, 0, 255}));
  // Only the scissor rectangle when the viewport is a part of the display.
  GR_D3D_SetViewportAndScissor(0, 0, kSize / 2, kSize / 2);
  GR_Draw_ClearTarget(0xFF00FF00, 0, kClearColour, 1.0f);
  GR_D3D_SetViewportAndScissor(0, 0, kSize, kSize);
  int inside = 0, outside = 0;
  for (int y = 0; y < kSize; y += 4)
    for (int x = 0; x < kSize; x += 4) (Pixel(x, y)[1] == 255 ? inside : outside)++;
  EXPECT_EQ(inside, (kSize / 8) * (kSize / 8));
  EXPECT_GT(outside, 0);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// A clear of a part of the display under the scissor box: where the box is empty (as a
// surfaceless context starts, before the engine has set one) the clear touches no pixel and the
// driver is not called; otherwise exactly the box is cleared.
TEST_F(GLTextures, AClearUnderAnEmptyScissorBoxLeavesTheFrame) {
  struct Case {
    const char* what;
    bool test;          // GL_SCISSOR_TEST
    PixelRect engine;   // the engine's own box (w 0: never set)
    GLint box[4];       // the context's
    int clears;         // driver clears expected
    int greenPixels;    // of the 32 x 32 frame
  };
  const Case cases[] = {
      {"the context's 0 x 0 box", true, {}, {0, 0, 0, 0}, 0, 0},
      {"an empty box the engine set", true, {0, 0, 0, 0}, {0, 0, 0, 0}, 0, 0},
      {"a box of no height", true, {}, {0, 0, 8, 0}, 0, 0},
      {"no scissor test", false, {}, {0, 0, 0, 0}, 1, kSize * kSize},
      {"a 2 x 2 box", true, {0, 0, 2, 2}, {0, 0, 2, 2}, 1, 4},
  };
  static int s_clears = 0;
  static void (*s_clear)(GLbitfield) = nullptr;
  s_clear = g_GL.Clear;
  g_GL.Clear = [](GLbitfield bits) {
    ++s_clears;
    s_clear(bits);
  };
  for (const Case& c : cases) {
    GR_D3D_SetViewportAndScissor(0, 0, kSize, kSize);
    GR_Draw_ClearAlpha(0x0000FF, 1.0);  // red, the whole frame
    g_Viewport = {0, 0, kSize / 2, kSize / 2};  // a part: the clear keeps the scissor test
    g_ScissorRect = c.engine;
    c.test ? glEnable(GL_SCISSOR_TEST) : glDisable(GL_SCISSOR_TEST);
    glScissor(c.box[0], c.box[1], c.box[2], c.box[3]);
    GR_D3D_ForgetGLSwitches();  // switched here behind the engine's back
    s_clears = 0;
    GR_Draw_ClearTarget(0xFF00FF00, 0, kClearColour, 1.0f);
    EXPECT_EQ(s_clears, c.clears) << c.what;
    g_Viewport = {0, 0, kSize, kSize};
    int green = 0;
    std::vector<uint8_t> rgba(kSize * kSize * 4);
    GR_Batch_Flush();
    GR_RenderTarget_Bind(m_target->framebuffer);
    glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    for (size_t i = 0; i < rgba.size(); i += 4) green += rgba[i] == 0 && rgba[i + 1] == 255;
    EXPECT_EQ(green, c.greenPixels) << c.what;
  }
  g_GL.Clear = s_clear;
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(GLTextures, APageDrawsItsDecodedPixels) {
  // A 4 x 4 "fioq" page: left half red, right half blue, drawn 8 times larger.
  std::vector<uint8_t> rgba(4 * 4 * 4);
  for (int i = 0; i < 16; ++i) {
    const bool left = i % 4 < 2;
    rgba[size_t(i) * 4 + 0] = left ? 255 : 0;
    rgba[size_t(i) * 4 + 2] = left ? 0 : 255;
    rgba[size_t(i) * 4 + 3] = 255;
  }
  const auto file = kvb::EncodeFIOQ(rgba.data(), 4, 4);
  auto* bytes = static_cast<uint8_t*>(MemoryManager::Alloc(file.size(), __FILE__, __LINE__, false));
  memcpy(bytes, file.data(), file.size());
  const int32_t page = GR_Texture_CreateFromImageData(bytes, int32_t(file.size()));
  GR_Draw_ClearAlpha(0, 1.0);
  ASSERT_EQ(GR_Texture_Draw(page, 0xFFFFFF, 0, 0, 0, 0, 8, 8, 0, 1.0f), 1);
  const auto left = Pixel(4, 4), right = Pixel(28, 4);
  EXPECT_EQ(left[0], 255);
  EXPECT_EQ(left[2], 0);
  EXPECT_EQ(right[0], 0);
  EXPECT_EQ(right[2], 255);
  EXPECT_TRUE(g_Textures[page]->texture->flags & kTexResident) << "uploaded on first use";
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// A DXT5 page (one 4 x 4 block: opaque, every pixel colour 0 = pure red) uploads its block as it is
// and samples red.
TEST_F(GLTextures, ADXT5PageSamplesItsBlockColour) {
  if (!g_Caps.s3tc) GTEST_SKIP() << "this context takes no S3TC blocks";
  std::vector<uint8_t> dds(128 + 16, 0);
  auto put = [&dds](size_t at, uint32_t v) { memcpy(&dds[at], &v, 4); };
  memcpy(dds.data(), "DDS ", 4);
  put(4, 124), put(12, 4), put(16, 4), put(28, 1), put(76, 32), put(80, 4), put(84, 0x35545844u);  // "DXT5"
  const uint8_t block[16] = {0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0x00, 0xF8, 0, 0, 0, 0, 0, 0};
  memcpy(&dds[128], block, 16);
  auto* bytes = static_cast<uint8_t*>(MemoryManager::Alloc(dds.size(), __FILE__, __LINE__, false));
  memcpy(bytes, dds.data(), dds.size());
  const int32_t page = GR_Texture_CreateFromImageData(bytes, int32_t(dds.size()));
  GR_Draw_ClearAlpha(0xFF0000, 1.0);  // blue
  ASSERT_EQ(GR_Texture_Draw(page, 0xFFFFFF, 0, 0, 0, 0, 4, 4, 0, 1.0f), 1);  // 16 x 16 pixels
  // Read back from the bottom row up: the page covers the top left quarter.
  EXPECT_EQ(Pixel(6, kSize - 7), (std::array<uint8_t, 4>{255, 0, 0, 255}));
  EXPECT_EQ(Pixel(kSize - 6, kSize - 7), (std::array<uint8_t, 4>{0, 0, 255, 255})) << "beside the page the clear stays";
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// A page written a band of rows at a time keeps its image on the GPU alone: it reads back (any
// rectangle, 0 outside), draws, and survives a flush (the image comes back into memory until the
// next upload, with mip levels made from it, lets it go again). Without a context that reads
// textures back the rows stay in memory, as other pages keep theirs.
TEST_F(GLTextures, RowsWrittenToAPageLiveOnTheGPU) {
  constexpr int32_t w = 6, h = 5;
  std::vector<uint32_t> image(size_t(w * h));
  for (size_t i = 0; i < image.size(); ++i) image[i] = 0xFF000000u | uint32_t(i * 0x0A0B0C);
  ASSERT_TRUE(g_TextureImagesOnGPU);
  const int32_t page = GR_Texture_CreateForRows(w, h);
  ASSERT_GE(page, 0);
  for (int32_t y = 0; y < h; y += 2) GR_Texture_WriteRows(page, y, std::min(2, h - y), image.data() + size_t(y) * w);
  GR_Texture_EndRows(page);
  GPUTexture* t = g_Textures[page]->texture;
  EXPECT_TRUE(t->flags & kTexImageOnGPU);
  EXPECT_EQ(t->pixels, nullptr) << "no copy in memory";
  auto whole = [&] {
    uint32_t* read = GR_Texture_ReadPixels(g_Textures[page], 0, 0, w, h);
    std::vector<uint32_t> out(read, read + w * h);
    MemoryManager::Free(read);
    return out;
  };
  EXPECT_EQ(whole(), image);
  uint32_t* corner = GR_Texture_ReadPixels(g_Textures[page], 4, 3, 3, 3);  // past the right and bottom edges
  EXPECT_EQ(corner[0], image[3 * w + 4]);
  EXPECT_EQ(corner[1], image[3 * w + 5]);
  EXPECT_EQ(corner[2], 0u);
  EXPECT_EQ(corner[6], 0u);
  MemoryManager::Free(corner);

  GR_Draw_ClearAlpha(0, 1.0);
  ASSERT_EQ(GR_Texture_Draw(page, 0xFFFFFF, 0, 0, 0, 0, 4, 4, 0, 1.0f), 1);
  auto drawn = [&](int32_t x, int32_t y) {  // the screen's rows bottom first: texel (x, y) at 4x
    const auto p = Pixel(x * 4 + 2, kSize - 1 - (y * 4 + 2));
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  };
  EXPECT_EQ(drawn(1, 1), image[1 * w + 1]);
  Graphics::FlushTexture(t);
  EXPECT_EQ(t->id, 0u);
  ASSERT_NE(t->pixels, nullptr) << "the image comes back into memory while the GL texture is gone";
  EXPECT_EQ(memcmp(t->pixels, image.data(), image.size() * 4), 0);
  EXPECT_EQ(whole(), image);
  // Drawn with mip levels: uploaded again from the copy, which then goes.
  g_RenderStateManager.SetSamplerState(0, SS_MIPENABLE, 1);
  GR_Draw_ClearAlpha(0, 1.0);
  ASSERT_EQ(GR_Texture_Draw(page, 0xFFFFFF, 0, 0, 0, 0, 4, 4, 0, 1.0f), 1);
  EXPECT_EQ(drawn(4, 2), image[2 * w + 4]);
  EXPECT_NE(t->id, 0u);
  EXPECT_TRUE(t->flags & kTexHasMips);
  EXPECT_EQ(t->pixels, nullptr);
  EXPECT_EQ(whole(), image);
  g_RenderStateManager.SetSamplerState(0, SS_MIPENABLE, 0);

  g_TextureImagesOnGPU = false;
  const int32_t kept = GR_Texture_CreateForRows(w, h);
  GR_Texture_WriteRows(kept, 0, h, image.data());
  GR_Texture_EndRows(kept);
  g_TextureImagesOnGPU = true;
  GPUTexture* k = g_Textures[kept]->texture;
  EXPECT_FALSE(k->flags & kTexImageOnGPU);
  ASSERT_NE(k->pixels, nullptr);
  EXPECT_NE(k->id, 0u);
  EXPECT_EQ(memcmp(k->pixels, image.data(), image.size() * 4), 0);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// An RGBA image as a PNG, Adam7-interlaced or not, through libpng's writer.
std::vector<uint8_t> EncodePNG(const std::vector<uint32_t>& image, int32_t w, int32_t h, bool interlaced) {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        auto* o = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
        o->insert(o->end(), data, data + n);
      },
      nullptr);
  png_set_IHDR(png, info, uint32_t(w), uint32_t(h), 8, PNG_COLOR_TYPE_RGB_ALPHA,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_bytep> rows(static_cast<size_t>(h));
  for (int32_t y = 0; y < h; ++y)
    rows[size_t(y)] = reinterpret_cast<png_bytep>(const_cast<uint32_t*>(image.data() + size_t(y) * size_t(w)));
  png_set_rows(png, info, rows.data());
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// The RGB of an image as a JPEG of quality 90, through libjpeg's compressor.
std::vector<uint8_t> EncodeJPEG(const std::vector<uint32_t>& image, int32_t w, int32_t h) {
  jpeg_compress_struct c{};
  jpeg_error_mgr e{};
  c.err = jpeg_std_error(&e);
  jpeg_create_compress(&c);
  unsigned char* bytes = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &bytes, &size);
  c.image_width = JDIMENSION(w), c.image_height = JDIMENSION(h);
  c.input_components = 3, c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(size_t(w) * 3);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x)
      for (int k = 0; k < 3; ++k) row[size_t(x) * 3 + size_t(k)] = uint8_t(image[size_t(y) * size_t(w) + size_t(x)] >> (8 * k));
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::vector<uint8_t> out(bytes, bytes + size);
  free(bytes);
  return out;
}

// What a page's GL texture holds, read through a framebuffer of its own (rows top first, as
// uploaded).
std::vector<uint32_t> TextureImage(GLuint texture, int32_t w, int32_t h) {
  GLuint framebuffer = 0;
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  std::vector<uint32_t> out(size_t(w) * size_t(h));
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE)
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
  glBindFramebuffer(GL_FRAMEBUFFER, Graphics::CurrentFramebuffer());
  glDeleteFramebuffers(1, &framebuffer);
  return out;
}

// Encoded pages decode into their textures as the whole decoders decode them: PNG plain and
// interlaced, JPEG, over several bands of rows, with mip levels on and off; a PNG cut in its
// image data uploads nothing and says so once, as the whole decode does.
TEST_F(GLTextures, EncodedPagesHoldTheirDecodedPixels) {
  constexpr int32_t w = 1024, h = 600;  // bands of 256 rows: three of them, the last short
  std::vector<uint32_t> image(size_t(w) * size_t(h));
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      image[size_t(y) * size_t(w) + size_t(x)] =
          0xFF000000u | uint32_t(x & 0xFF) | uint32_t(y & 0xFF) << 8 | uint32_t((x ^ y) & 0xFF) << 16;
  const std::vector<uint8_t> plain = EncodePNG(image, w, h, false), interlaced = EncodePNG(image, w, h, true),
                             jpeg = EncodeJPEG(image, w, h);
  const struct {
    const char* name;
    const std::vector<uint8_t>* file;
    int32_t mips;
  } cases[] = {{"png", &plain, 0}, {"interlaced png", &interlaced, 0}, {"jpeg", &jpeg, 0},
               {"png, mip levels", &plain, 1}, {"jpeg, mip levels", &jpeg, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t dw = 0, dh = 0;
    uint8_t* decoded = c.file == &jpeg ? ReadJPEG(c.file->data(), uint32_t(c.file->size()), &dw, &dh)
                                       : ReadPNGToBlock(c.file->data(), uint32_t(c.file->size()), &dw, &dh, false);
    ASSERT_NE(decoded, nullptr);
    ASSERT_EQ(dw, w);
    ASSERT_EQ(dh, h);
    std::vector<uint32_t> expected(size_t(w) * size_t(h));
    memcpy(expected.data(), decoded, expected.size() * 4);
    c.file == &jpeg ? FreeJPEG(decoded) : FreeImagePixels(decoded);
    if (c.file != &jpeg) {
      EXPECT_EQ(expected, image);
    }

    auto* bytes = static_cast<uint8_t*>(MemoryManager::Alloc(c.file->size(), __FILE__, __LINE__, false));
    memcpy(bytes, c.file->data(), c.file->size());
    const int32_t page = GR_Texture_CreateFromImageData(bytes, int32_t(c.file->size()));
    g_RenderStateManager.SetSamplerState(0, SS_MIPENABLE, c.mips);
    GPUTexture* t = g_Textures[page]->texture;
    Graphics::PrepareTexture(t);
    g_RenderStateManager.SetSamplerState(0, SS_MIPENABLE, 0);
    ASSERT_NE(t->id, 0u);
    EXPECT_EQ(t->width, w);
    EXPECT_EQ(t->height, h);
    EXPECT_EQ(bool(t->flags & kTexHasMips), c.mips == 1);
    const std::vector<uint32_t> held = TextureImage(t->id, w, h);
    size_t first = 0;
    while (first < held.size() && held[first] == expected[first]) ++first;
    EXPECT_EQ(first, held.size()) << "the texture holds other pixels from pixel " << first << ": "
                                  << std::hex << (first < held.size() ? held[first] : 0) << " for "
                                  << (first < held.size() ? expected[first] : 0);
    EXPECT_FALSE(PNG_Held());
    GR_Texture_Free(page);
  }

  // Cut a third of the way into its image data: the decoder fails in the second band.
  std::vector<uint8_t> cut(plain.begin(), plain.begin() + std::ptrdiff_t(plain.size() / 3));
  for (int32_t mips : {0, 1}) {
    SCOPED_TRACE(mips ? "cut png, mip levels" : "cut png");
    LogCapture log;
    auto* bytes = static_cast<uint8_t*>(MemoryManager::Alloc(cut.size(), __FILE__, __LINE__, false));
    memcpy(bytes, cut.data(), cut.size());
    const int32_t page = GR_Texture_CreateFromImageData(bytes, int32_t(cut.size()));
    g_RenderStateManager.SetSamplerState(0, SS_MIPENABLE, mips);
    GPUTexture* t = g_Textures[page]->texture;
    EXPECT_EQ(Graphics::UploadTexture(t, true, mips), 0u);
    g_RenderStateManager.SetSamplerState(0, SS_MIPENABLE, 0);
    EXPECT_EQ(t->id, 0u);
    EXPECT_EQ(log.Count("LoadTextureFromPNG :: a PNG error occured"), 1u) << LogCapture::Text();
    EXPECT_FALSE(PNG_Held());
    GR_Texture_Free(page);
  }
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

}  // namespace
