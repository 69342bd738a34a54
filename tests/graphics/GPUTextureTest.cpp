// GPU textures, the render-target stack, the draw colour and the clears, through recorded GL
// calls (contexts this machine lacks: PVRTC, no non-power-of-two support, ASTC).
#include <cstring>
#include <vector>

#include "GraphicsFixture.h"
#include "assets/Function_Resource.h"
#include "graphics/Draw.h"
#include "graphics/ImageCodecs.h"
#include "runner/Run_Command.h"

// Checks the texture and drawing code by running it against a GL table whose entries record their
// calls, then comparing the recorded calls, the console text and the fields of the returned
// textures. The tests build small encoded images in memory, hand a copy to the texture functions
// and trigger the upload by preparing or binding the texture. Globals such as g_Caps,
// g_RenderTarget, g_RenderStateManager and g_ShaderCornerIds steer the code under test, so a test
// sets them before the call they affect. The log is cleared just before the step being checked, so
// that counts cover that step alone.
extern bool g_ShaderCornerIds;

namespace {

using Bytes = std::vector<uint8_t>;

// Writes in the host's byte order and without a bounds check: the buffer must already hold at
// least at + 4 bytes. The header fields come out right on a little-endian machine.
void Put32(Bytes& b, size_t at, uint32_t v) { memcpy(&b[at], &v, 4); }

// A texture owns its encoded bytes (unless they lie in the data file): it gets its own copy.
const uint8_t* Owned(const Bytes& b) {
  // The copy comes from MemoryManager, not from the vector, so it outlives the test's buffer and
  // can be released by the texture that takes it.
  auto* copy = static_cast<uint8_t*>(MemoryManager::Alloc(b.size(), __FILE__, __LINE__, false));
  memcpy(copy, b.data(), b.size());
  return copy;
}

// Level uploads seen by TexImage2D: level, size and the bytes.
struct Upload {
  GLint level;
  GLsizei w, h;
  // Stays empty when the upload passed no data or a type other than GL_UNSIGNED_BYTE, so check it
  // before indexing.
  Bytes pixels;
};
// The storage is reached through a function because the replacement GL functions capture nothing
// and can only use statics. It lives across tests, which is why SetUp clears it.
std::vector<Upload>& Uploads() {
  static std::vector<Upload> u;
  return u;
}

// Fixture for the tests that create textures. It adds to the recorder a copy of the uploaded
// pixels, predictable framebuffer names and a framebuffer status that a test can choose, and it
// frees whatever textures a test leaves behind.
class Textures : public RecordedGL {
 protected:
  // The base class goes first, so that nothing it installs in g_GL can replace the entries set
  // here.
  void SetUp() override {
    RecordedGL::SetUp();
    Uploads().clear();
    g_GL.TexImage2D = [](GLenum, GLint level, GLint, GLsizei w, GLsizei h, GLint, GLenum, GLenum type, const void* p) {
      GLRecorder::Log().push_back(GLRecorder::Line("TexImage2D", level, w, h));
      Bytes copy;
      // Assumes four bytes per pixel: a 2 x 1 level copies 8 bytes. The bytes are copied at once
      // because the caller's buffer need not outlive the call.
      if (p && type == GL_UNSIGNED_BYTE) copy.assign(static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + size_t(w) * h * 4);
      Uploads().push_back({level, w, h, copy});
    };
    // Numbering restarts at 500 on each call, so two framebuffers made by separate calls share a
    // name. The tests only need it to be non-zero, which tells a created framebuffer from none.
    g_GL.GenFramebuffers = [](GLsizei n, GLuint* out) {
      for (GLsizei i = 0; i < n; ++i) out[i] = 500 + GLuint(i);
    };
    g_GL.GenRenderbuffers = [](GLsizei n, GLuint* out) {
      for (GLsizei i = 0; i < n; ++i) out[i] = 600 + GLuint(i);
    };
    // Reads s_status when called, not when installed, so a test can turn the framebuffer
    // incomplete halfway through.
    g_GL.CheckFramebufferStatus = [](GLenum) -> GLenum { return s_status; };
    s_status = GL_FRAMEBUFFER_COMPLETE;
    g_MaxTextureSize = 4096;
    // Both the state and the GL side of the target stack start afresh, so a test that stopped
    // between a push and its pop cannot pass its depth on to the next.
    g_RenderTarget = RenderTargetState();
    Graphics::ResetRenderTargets();
  }
  // Frees from the head until the list is empty, which ends only because FreeTexture unlinks what
  // it frees. This happens before the base TearDown, while the recorded GL entries are still there
  // to take the deletes. g_WhiteTexture is then cleared so that it cannot point at a freed
  // texture.
  void TearDown() override {
    while (g_pTextureList) Graphics::FreeTexture(g_pTextureList);
    g_WhiteTexture = nullptr;
    g_RenderTarget = RenderTargetState();
    g_ShaderCornerIds = false;
    RecordedGL::TearDown();
  }
  // Makes the applied mip mode of stage 0 `mode`.
  static void SetMipMode(int32_t mode) {
    // SetSamplerState alone only stores the request; the mode counts as applied after Flush.
    g_RenderStateManager.SetSamplerState(0, SS_MIPENABLE, mode);
    g_RenderStateManager.Flush();
  }
  static GLenum s_status;
};
GLenum Textures::s_status = GL_FRAMEBUFFER_COMPLETE;

TEST(DrawColour, QuadColoursAndAlpha) {
  g_ShaderCornerIds = false;
  const uint32_t* c = GR_GetQuadColours(0xFFFFFF, 0.5f);
  // Alpha is scaled to a byte and truncated: 0.5 * 255 = 127.5 gives 0x7F, not 0x80.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(c[i], 0x7FFFFFFFu);
  g_ShaderCornerIds = true;
  c = GR_GetQuadColours(0xFFFFFF, 0.5f);
  // With corner ids on, bit 0 and bit 16 of each colour are overwritten by the corner's index:
  // corner 0 has both clear, 1 sets bit 0, 2 sets bit 16 and 3 sets both. White therefore loses
  // one step in those two bytes at some corners.
  const uint32_t ids[4] = {0x7FFEFFFE, 0x7FFEFFFF, 0x7FFFFFFE, 0x7FFFFFFF};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(c[i], ids[i]);
  c = GR_GetQuadColours(0x0000FF, 2.0f);  // clamped to 255
  // The same two bits on a colour whose bit 16 was clear: corners 2 and 3 gain it, turning
  // 0x0000FF into 0x0100FE and 0x0100FF.
  const uint32_t red[4] = {0xFF0000FE, 0xFF0000FF, 0xFF0100FE, 0xFF0100FF};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(c[i], red[i]);
  g_ShaderCornerIds = false;

  DrawColour fresh;
  EXPECT_EQ(fresh.current, 0xFF000000u);
  EXPECT_EQ(fresh.reset, 0xFFFFFFFFu);
  // This test runs without the fixture, so it saves the global draw colour and puts it back
  // itself.
  const DrawColour saved = g_DrawColour;
  // Alpha outside 0 to 1 is clamped before it is packed in the top byte: 1.5 gives 255 and -1
  // gives 0, with no wrap-around.
  GR_SetDrawAlpha(1.5);
  EXPECT_EQ(GR_GetDrawColour() >> 24, 255u);
  GR_SetDrawAlpha(-1);
  EXPECT_EQ(GR_GetDrawColour() >> 24, 0u);
  GR_SetDrawColour(0x123456);
  EXPECT_EQ(GR_GetDrawColour(), 0x00123456u);
  g_DrawColour = saved;
}

TEST(DrawColour, IntelSwitchSelectsTheQuadClear) {
  Runner_SetCommandLine("game -intel");
  Runner_ParseCommandLine();
  EXPECT_TRUE(g_ClearWithQuad);
  // Parsing again with no command line must switch the flag off, so the parser resets it and does
  // not merely set it. This also keeps the quad clear out of later tests.
  Runner_SetCommandLine(nullptr);
  Runner_ParseCommandLine();
  EXPECT_FALSE(g_ClearWithQuad);
}

TEST_F(Textures, ClearsMapDepthAndChooseTheArea) {
  g_Viewport = {0, 0, 100, 100};
  // Depth goes from the range -1 to 1 into GL's 0 to 1, as (d + 1) / 2: 0.0 becomes 0.5, and the
  // -1.0 further down becomes 0. The colour has red in its lowest byte, so 0x80402010 reads as red
  // 16, green 32, blue 64 and alpha 128.
  GR_Draw_ClearTarget(0x80402010, 3, kClearColour | kClearDepth | kClearStencil, 0.0f);
  EXPECT_EQ(GLRecorder::Calls("ClearDepthf"), std::vector<std::string>{Line("ClearDepthf", 0.5)});
  EXPECT_EQ(GLRecorder::Calls("ClearStencil"), std::vector<std::string>{Line("ClearStencil", 3)});
  EXPECT_EQ(GLRecorder::Calls("ClearColor")[0], Line("ClearColor", 16 / 255.0f, 32 / 255.0f, 64 / 255.0f, 128 / 255.0f));
  EXPECT_NE(GLRecorder::IndexOf(Line("Disable", GL_SCISSOR_TEST)), -1) << "whole framebuffer: the scissor test goes off";
  GLRecorder::Log().clear();
  // The viewport now covers part of the target, so the clear must stay inside it. Turning the
  // scissor test off here would wipe pixels outside the viewport.
  g_Viewport = {10, 0, 50, 100};
  GR_Draw_ClearDepth(-1.0f);
  EXPECT_EQ(GLRecorder::Calls("ClearDepthf"), std::vector<std::string>{Line("ClearDepthf", 0)});
  EXPECT_EQ(GLRecorder::IndexOf(Line("Disable", GL_SCISSOR_TEST)), -1) << "a part: only the scissor rectangle";
  EXPECT_EQ(GLRecorder::Count("Clear"), 1u);
  GLRecorder::Log().clear();
  GR_Draw_ClearTarget(0, 0, 0, 0);  // no flags: nothing
  EXPECT_TRUE(Log().empty());
  // "-intel": a full-screen strip instead of glClear.
  GR_Shader_SetFallbackProgram(&RecordedProgram());
  // The quad is drawn with a shader, hence the fallback program set first. The flag is a global
  // that TearDown leaves alone, so it goes back to false right after the clear.
  g_ClearWithQuad = true;
  GR_Draw_Clear(0xFF00FF00);
  g_ClearWithQuad = false;
  EXPECT_EQ(GLRecorder::Count("Clear"), 0u);
  EXPECT_EQ(GLRecorder::Count("DrawArrays"), 1u);
}

TEST_F(Textures, PVRTCAndRawImagesUploadFromTheirHeaders) {
  // A 52-byte header and then half a byte per pixel: 8 * 4 / 2 = 16 bytes of payload.
  Bytes pvr(52 + 8 * 4 / 2, 0);
  Put32(pvr, 4, 4);  // height
  Put32(pvr, 8, 8);  // width
  memcpy(&pvr[44], "PVR!", 4);
  int32_t w = 0, h = 0;
  // Creation reads only the size from the header; the upload waits for PrepareTexture. That is why
  // the width and height can be checked before any GL call is expected.
  GPUTexture* t = Graphics::CreateTextureFromImageData(Owned(pvr), int32_t(pvr.size()), 6, true, &w, &h);
  EXPECT_EQ(w, 8);
  EXPECT_EQ(h, 4);
  Graphics::PrepareTexture(t);
  EXPECT_EQ(GLRecorder::Calls("CompressedTexImage2D"),
            std::vector<std::string>{Line("CompressedTexImage2D", GL_TEXTURE_2D, 0, 0x8C02u, 8, 4, 0, 16, pvr.data())});
  EXPECT_TRUE(t->flags & kTexResident);
  // A header that claims more than the bytes hold uploads nothing.
  Bytes shortPvr = pvr;
  // Only the width changes: 64 * 4 / 2 = 128 bytes are now claimed while 16 are there. The size
  // check has to come before the upload, or GL would read past the end of the buffer.
  Put32(shortPvr, 8, 64);
  GPUTexture* bad = Graphics::CreateTextureFromImageData(Owned(shortPvr), int32_t(shortPvr.size()), 6, true);
  GLRecorder::Log().clear();
  Graphics::PrepareTexture(bad);
  EXPECT_EQ(GLRecorder::Count("CompressedTexImage2D"), 0u);
  EXPECT_TRUE(console.Contains("PVR image holds 16 bytes, its header needs 128"));
  Bytes raw(16 + 4, 0xAA);
  memcpy(raw.data(), "RAW ", 4);
  Put32(raw, 4, 2), Put32(raw, 8, 2), Put32(raw, 12, 0);  // 2 x 2 RGBA8 needs 16 bytes
  GPUTexture* cut = Graphics::CreateTextureFromImageData(Owned(raw), int32_t(raw.size()), 6, true);
  Graphics::PrepareTexture(cut);
  // A refused image leaves the texture without a GL name, so id 0 is how a caller can tell that
  // nothing was uploaded.
  EXPECT_EQ(cut->id, 0u);
  EXPECT_TRUE(console.Contains("RAW image holds 4 bytes, its header needs 16"));
  // Eight bytes that match no known signature. The message prints the first four of them as
  // hexadecimal.
  Bytes unknown(8, 0x42);
  GPUTexture* odd = Graphics::CreateTextureFromImageData(Owned(unknown), 8, 6, true);
  Graphics::PrepareTexture(odd);
  EXPECT_TRUE(console.Contains("FAILED: Unknown texture format. 42424242\n"));
}

TEST_F(Textures, ASTCBlockSizesAndSizes) {
  // Builds a 16-byte header followed by 16 bytes per block. The block count is passed apart from
  // the size, so that a test can make the two disagree. Just the low byte of the width and height
  // is written, which limits both to 255.
  auto astc = [](int bx, int by, int w, int h, size_t blocks) {
    Bytes b(16 + blocks * 16, 0);
    b[0] = 0x13, b[1] = 0xAB, b[2] = 0xA1, b[3] = 0x5C;
    b[4] = uint8_t(bx), b[5] = uint8_t(by), b[6] = 1;
    b[7] = uint8_t(w), b[10] = uint8_t(h), b[13] = 1;
    return b;
  };
  // 12 / 6 = 2 blocks across and 10 / 5 = 2 down, so 4 * 16 = 64 bytes are uploaded, starting
  // after the header.
  const Bytes good = astc(6, 5, 12, 10, 2 * 2);
  GPUTexture* t = Graphics::CreateTextureFromImageData(Owned(good), int32_t(good.size()), 6, true);
  Graphics::PrepareTexture(t);
  EXPECT_EQ(GLRecorder::Calls("CompressedTexImage2D"),
            std::vector<std::string>{Line("CompressedTexImage2D", GL_TEXTURE_2D, 0, 0x93B3u, 12, 10, 0, 64, good.data() + 16)});
  GLRecorder::Log().clear();
  // An unknown block size is reported but still uploaded, under a fallback format. Only that
  // format is looked for in the recorded call, as the decimal text the recorder prints.
  const Bytes odd = astc(7, 7, 7, 7, 1);
  GPUTexture* o = Graphics::CreateTextureFromImageData(Owned(odd), int32_t(odd.size()), 6, true);
  Graphics::PrepareTexture(o);
  EXPECT_TRUE(console.Contains("Unknown astc format found\n"));
  EXPECT_NE(GLRecorder::Calls("CompressedTexImage2D")[0].find(std::to_string(0x93BD)), std::string::npos);
  GLRecorder::Log().clear();
  // 16 x 16 pixels in 4 x 4 blocks take 16 blocks, or 256 bytes, against the 48 supplied.
  const Bytes cut = astc(4, 4, 16, 16, 3);  // needs 16 blocks
  GPUTexture* c = Graphics::CreateTextureFromImageData(Owned(cut), int32_t(cut.size()), 6, true);
  Graphics::PrepareTexture(c);
  EXPECT_EQ(GLRecorder::Count("CompressedTexImage2D"), 0u);
}

TEST_F(Textures, DDSUploadsItsOwnChainAndKeepsItUnderMode1) {
  // Room for 8 x 8, 4 x 4 and 2 x 2 levels: 4, 1 and 1 blocks. The last level is smaller than a
  // block and still takes a whole one.
  Bytes dds(128 + (4 + 1 + 1) * 16, 0);
  memcpy(dds.data(), "DDS ", 4);
  Put32(dds, 4, 124), Put32(dds, 12, 8), Put32(dds, 16, 8), Put32(dds, 28, 3);
  Put32(dds, 32, 4), Put32(dds, 36, 4), Put32(dds, 76, 32), Put32(dds, 80, 4), Put32(dds, 84, 0xFFFFFFFF);
  GPUTexture* t = Graphics::CreateTextureFromImageData(Owned(dds), int32_t(dds.size()), 6, true);
  EXPECT_EQ(t->format, 17);
  EXPECT_EQ(t->mipLevels, 3);
  EXPECT_TRUE(t->flags & kTexOwnMips);
  SetMipMode(1);
  Graphics::SetTexture(0, t);
  const auto levels = GLRecorder::Calls("CompressedTexImage2D");
  ASSERT_EQ(levels.size(), 3u);
  EXPECT_EQ(levels[2], Line("CompressedTexImage2D", GL_TEXTURE_2D, 2, 0x93B0u, 2, 2, 0, 16, dds.data() + 128));  // pointer shown as ptr
  GLRecorder::Log().clear();
  // Unbinding first makes the next call a real change of texture, so the check covers the
  // rebinding path where mode 1 could trigger a new upload.
  Graphics::SetTexture(0, nullptr);
  Graphics::SetTexture(0, t);
  EXPECT_EQ(GLRecorder::Count("CompressedTexImage2D"), 0u) << "its own chain is not regenerated";
  // A DDS header alone (no blocks) or a file under 128 bytes is refused before any copy.
  Bytes bare(dds.begin(), dds.begin() + 100);
  GPUTexture* b = Graphics::CreateTextureFromImageData(Owned(bare), int32_t(bare.size()), 6, true);
  // The refused file still yields a texture object, with its width left at 0, so a non-null result
  // does not prove that the image was accepted.
  EXPECT_EQ(b->width, 0);
}

// DXT5 and BC7 payloads upload their 4 x 4 blocks as they are when the context has the
// extension, and nothing otherwise.
TEST_F(Textures, DXT5AndBC7UploadOnlyWhereTheContextTakesThem) {
  struct Case {
    const char* name;
    uint32_t fourCC;
    bool s3tc, bptc;
    int32_t format;
    GLenum internal;  // 0: no upload
  };
  // Each refused case has the other extension switched on, so an upload that tested the wrong
  // capability would be caught.
  const Case cases[] = {
      {"dxt5", 0x35545844u, true, false, 5, 0x83F3},
      {"dxt5 without s3tc", 0x35545844u, false, true, 5, 0},
      {"bc7", 0x30315844u, false, true, 16, 0x8E8C},
      {"bc7 without bptc", 0x30315844u, true, false, 16, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The second kind of file carries 20 more header bytes, so its blocks start at 148 instead of
    // 128. Reading them from 128 would upload header bytes as pixels.
    const size_t header = c.fourCC == 0x30315844u ? 148 : 128;
    // 6 x 5 pixels: 2 x 2 blocks at level 0, one block at level 1.
    Bytes dds(header + (4 + 1) * 16, 0);
    memcpy(dds.data(), "DDS ", 4);
    Put32(dds, 4, 124), Put32(dds, 12, 5), Put32(dds, 16, 6), Put32(dds, 28, 2);
    Put32(dds, 76, 32), Put32(dds, 80, 4), Put32(dds, 84, c.fourCC);
    if (header == 148) Put32(dds, 128, 98);  // BC7_UNORM
    g_Caps.s3tc = c.s3tc, g_Caps.bptc = c.bptc;
    GPUTexture* t = Graphics::CreateTextureFromImageData(Owned(dds), int32_t(dds.size()), 6, true);
    EXPECT_EQ(t->format, c.format);
    GLRecorder::Log().clear();
    Graphics::SetTexture(0, t);
    const auto levels = GLRecorder::Calls("CompressedTexImage2D");
    if (!c.internal) {
      EXPECT_TRUE(levels.empty());
      EXPECT_TRUE(console.Contains("LoadTextureFromDDS: this context cannot upload DDS format"));
    } else {
      ASSERT_EQ(levels.size(), 2u);
      EXPECT_EQ(levels[0], Line("CompressedTexImage2D", GL_TEXTURE_2D, 0, c.internal, 6, 5, 0, 64, dds.data() + header));
      EXPECT_EQ(levels[1], Line("CompressedTexImage2D", GL_TEXTURE_2D, 1, c.internal, 3, 3, 0, 16, dds.data() + header));
    }
    Graphics::SetTexture(0, nullptr);
  }
  // The capabilities are globals which the fixture's own TearDown does not put back.
  g_Caps.s3tc = g_Caps.bptc = false;
}

// Where the device takes a LOD bias, a mipmapped texture's sampler gets the stage's mip bias,
// kept within the device's range and sent again only when it changes.
TEST_F(Textures, MipBiasReachesMipmappedTexturesWithinTheDeviceRange) {
  g_Caps.lodBias = true;
  g_Caps.maxLodBias = 2.0f;
  std::vector<uint8_t> px(4 * 4 * 4, 0xFF);
  GPUTexture* t = Graphics::CreateTextureFromPixels(px.data(), int32_t(px.size()), 4, 4, 6, 0);
  SetMipMode(1);
  // 5.0 lies beyond the device limit of 2.0, so 2.0 is what must be sent. The float passes through
  // RenderState_FromFloat because sampler states share one integer-like value type.
  g_RenderStateManager.SetSamplerState(0, SS_MIPBIAS, RenderState_FromFloat(5.0f));
  g_RenderStateManager.Flush();
  GLRecorder::Log().clear();
  Graphics::SetTexture(0, t);
  ASSERT_TRUE(t->flags & kTexHasMips);
  EXPECT_NE(GLRecorder::IndexOf(Line("TexParameterf", GL_TEXTURE_2D, 0x8501u, 2.0f)), -1);
  GLRecorder::Log().clear();
  // The texture is still bound, so Flush alone must pass the new bias on. -0.5 is within the range
  // and arrives unchanged, in a single call.
  g_RenderStateManager.SetSamplerState(0, SS_MIPBIAS, RenderState_FromFloat(-0.5f));
  g_RenderStateManager.Flush();
  EXPECT_EQ(GLRecorder::Calls("TexParameterf"), std::vector<std::string>{Line("TexParameterf", GL_TEXTURE_2D, 0x8501u, -0.5f)});
  g_Caps.lodBias = false;
  g_Caps.maxLodBias = 0.0f;
}

TEST_F(Textures, MipModeDecidesReuploads) {
  std::vector<uint8_t> px(4 * 4 * 4, 0x80);
  GPUTexture* t = Graphics::CreateTextureFromPixels(px.data(), int32_t(px.size()), 4, 4, 6, 0);
  SetMipMode(0);
  // Creation has already uploaded level 0; clearing here leaves only what binding causes.
  Uploads().clear();
  Graphics::SetTexture(0, t);
  EXPECT_TRUE(Uploads().empty()) << "uploaded without mipmaps under mode 0: bound as it is";
  SetMipMode(1);
  Graphics::SetTexture(0, nullptr);
  Graphics::SetTexture(0, t);
  // A 4 x 4 texture gives levels of 4, 2 and 1 pixels a side, hence three uploads including level
  // 0.
  ASSERT_EQ(Uploads().size(), 3u) << "mode 1: re-uploaded with levels 1 and 2";
  EXPECT_TRUE(t->flags & kTexHasMips);
  Uploads().clear();
  SetMipMode(0);
  Graphics::SetTexture(0, nullptr);
  Graphics::SetTexture(0, t);
  ASSERT_EQ(Uploads().size(), 1u) << "back to mode 0: without levels";
  EXPECT_FALSE(t->flags & kTexHasMips);
}

TEST_F(Textures, GeneratedMipmapsAverageBlocksThenPairs) {
  // 4 x 2: level 1 is 2 x 1 from 2 x 2 blocks, level 2 is 1 x 1 from the pair.
  Bytes px(4 * 2 * 4);
  // The values climb by 4 to 124, so they fit in a byte and differ everywhere; a wrong source
  // offset changes the average.
  for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i * 4);
  GPUTexture t;
  Graphics::GenerateMipmaps(&t, 4, 2, 4, px.data());
  ASSERT_EQ(Uploads().size(), 2u);
  EXPECT_EQ(Uploads()[0].level, 1);
  EXPECT_EQ(Uploads()[0].w, 2);
  EXPECT_EQ(Uploads()[0].h, 1);
  for (int k = 0; k < 4; ++k) {
    // Rows are 16 bytes apart, so a 2 x 2 block lies at offsets 0, 4, 16 and 20. For k = 0 that is
    // (0 + 16 + 64 + 80) >> 2 = 40; the neighbouring block gives 72, and level 2 then holds (40 +
    // 72) >> 1 = 56.
    EXPECT_EQ(Uploads()[0].pixels[size_t(k)], (px[size_t(k)] + px[size_t(4 + k)] + px[size_t(16 + k)] + px[size_t(20 + k)]) >> 2);
    EXPECT_EQ(Uploads()[1].pixels[size_t(k)], (Uploads()[0].pixels[size_t(k)] + Uploads()[0].pixels[size_t(4 + k)]) >> 1);
  }
  EXPECT_TRUE(t.flags & kTexHasMips);
  Uploads().clear();
  GPUTexture one;
  // A 1 x 1 image has no smaller level, so the loop over levels must end before its first upload.
  Graphics::GenerateMipmaps(&one, 1, 1, 4, px.data());
  EXPECT_TRUE(Uploads().empty());
}

TEST_F(Textures, CopySurfaceAndFormats) {
  GPUTexture* t = Graphics::CreateGPUTexture(4, 2, 0, 0, 6, nullptr);
  const Bytes small(2 * 1 * 4, 0x11);
  // A 2 x 1 source in a 4 x 2 texture fills 8 bytes. Byte 8 is the third pixel of the same row and
  // byte 16 starts the second row, so both show the zero fill.
  ASSERT_TRUE(Graphics::CopySurface(t, 2, 1, small.data(), int32_t(small.size()), 6));
  EXPECT_EQ(t->pixels[0], 0x11);
  EXPECT_EQ(t->pixels[8], 0x00) << "the rest is zeroed";
  EXPECT_EQ(t->pixels[16], 0x00);
  EXPECT_FALSE(Graphics::CopySurface(t, 4, 2, small.data(), int32_t(small.size()), 6));
  EXPECT_TRUE(console.Contains("Graphics::CopySurface - source buffer does not have enough data for specified width/height\n"));
  // The stated length of 100 satisfies the size check, leaving the format mismatch as the reason
  // to refuse. The buffer really holds 8 bytes, so the refusal must come before any of it is read.
  EXPECT_FALSE(Graphics::CopySurface(t, 4, 2, small.data(), 100, 12));
  EXPECT_TRUE(console.Contains("Graphics::CopySurface - source buffer does not match format of destination texture\n"));

  g_Caps.integerRG = true;
  g_Caps.es3Formats[0] = true;
  GLint internal;
  GLenum format, type;
  ASSERT_TRUE(Graphics::GetGLFormat(13, &internal, &format, &type));
  EXPECT_EQ(internal, 0x822B);  // RG8
  EXPECT_EQ(format, 0x8227u);   // RG
  EXPECT_EQ(type, GLenum(GL_UNSIGNED_BYTE));
  // The answer follows the current capabilities: the same format that was accepted above is
  // refused once the flag is off, and callers must check the result before using the three
  // outputs.
  g_Caps.integerRG = false;
  EXPECT_FALSE(Graphics::GetGLFormat(13, &internal, &format, &type));
  EXPECT_FALSE(Graphics::GetGLFormat(7, &internal, &format, &type));
}

TEST_F(Textures, RenderTargetSizesWithoutNonPowerOfTwo) {
  g_Caps.npot = false;
  GPUTexture* t = Graphics::CreateGPUTexture(3000, 3000, 0, kCreateRenderTarget, 6, nullptr);
  // Without non-power-of-two support the target can be smaller than asked for, here half the
  // width. Code that draws into it must use the texture's own size, not the requested one.
  EXPECT_EQ(t->width, 1500);
  g_Caps.npot = true;
  GPUTexture* u = Graphics::CreateGPUTexture(3000, 3000, 0, kCreateRenderTarget, 6, nullptr);
  EXPECT_EQ(u->width, 3000);
  EXPECT_TRUE(u->flags & kTexNotPow2);
  EXPECT_NE(u->framebuffer, 0u);
}

TEST_F(Textures, FlushKeepsTheEncodedBytes) {
  Bytes raw(16 + 16, 0x7F);
  memcpy(raw.data(), "RAW ", 4);
  Put32(raw, 4, 2), Put32(raw, 8, 2), Put32(raw, 12, 0);
  GPUTexture* t = Graphics::CreateTextureFromImageData(Owned(raw), int32_t(raw.size()), 6, true);
  Graphics::PrepareTexture(t);
  ASSERT_NE(t->id, 0u);
  EXPECT_TRUE(t->flags & kTexResident);
  // Flushing drops the GL object and the resident flag but not the encoded bytes; without those
  // the next PrepareTexture would have nothing to upload.
  Graphics::FlushTexture(t);
  EXPECT_EQ(t->id, 0u);
  EXPECT_FALSE(t->flags & kTexResident);
  EXPECT_NE(t->data, nullptr);
  Graphics::PrepareTexture(t);
  EXPECT_NE(t->id, 0u) << "uploaded again from the kept bytes";
}

// texture_debug_messages: the device's own uploads, flushes and frees announce themselves, and
// only while the level is on.
TEST_F(Textures, DebugLevelLogsUnpackFlushAndFree) {
  Bytes raw(16 + 16, 0x7F);
  memcpy(raw.data(), "RAW ", 4);
  Put32(raw, 4, 2), Put32(raw, 8, 2), Put32(raw, 12, 0);
  const std::string unpacked = "Texture unpacked - Group: None, Texture ID: 7, Width: 2, Height 2\n";
  const std::string flushed = "Texture flushed - Group: None, Texture ID: 7, Width: 2, Height 2\n";
  for (int32_t level : {0, 2}) {
    g_TextureDebugLevel = level;
    // A fresh copy is needed in each round, because FreeTexture at the end of the round also
    // disposes of the bytes that the texture owns.
    GPUTexture* t = Graphics::CreateTextureFromImageData(Owned(raw), int32_t(raw.size()), 6, true);
    // The number printed as the texture ID is the slot, not the GL name.
    t->slot = 7;
    LogCapture::Text().clear();
    Graphics::PrepareTexture(t);  // unpacked
    Graphics::PrepareTexture(t);  // already resident: nothing more
    Graphics::FlushTexture(t);    // flushed
    Graphics::FlushTexture(t);    // not resident: nothing more
    Graphics::PrepareTexture(t);  // unpacked again
    Graphics::FreeTexture(t);     // flushed as it goes
    // Six calls give four messages: the repeated prepare and the repeated flush are silent, and
    // the final free reports a flush because the texture is resident again.
    const std::string want = level ? unpacked + flushed + unpacked + flushed : "";
    EXPECT_EQ(LogCapture::Text(), want) << level;
  }
  g_TextureDebugLevel = 0;
}

TEST_F(Textures, SamplerParametersAreSentOnlyWhenTheyChange) {
  std::vector<uint8_t> px(2 * 2 * 4, 0xFF);
  GPUTexture* t = Graphics::CreateTextureFromPixels(px.data(), int32_t(px.size()), 2, 2, 6, 0);
  Graphics::SetTexture(0, t);
  // Two filters and two wrap modes. The texture remembers what it was last sent, so the rebind
  // below stays silent.
  EXPECT_EQ(GLRecorder::Count("TexParameteri"), 4u) << "the first bind sends filters and wrap";
  GLRecorder::Log().clear();
  Graphics::SetTexture(0, nullptr);
  Graphics::SetTexture(0, t);
  EXPECT_EQ(GLRecorder::Count("TexParameteri"), 0u) << "nothing changed: nothing sent";
  GLRecorder::Log().clear();
  // Changing one state on a bound texture must send that one parameter and not all four.
  g_RenderStateManager.SetSamplerState(0, SS_ADDRESSU, 0);
  g_RenderStateManager.Flush();
  EXPECT_EQ(GLRecorder::Calls("TexParameteri"),
            std::vector<std::string>{Line("TexParameteri", GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT)});
}

TEST_F(Textures, RenderTargetStack) {
  // The stack holds 99 saved targets. The hundredth push fails and leaves the depth at 99, so a
  // caller that ignores the result would later pop once too often.
  for (int i = 0; i < 99; ++i) ASSERT_TRUE(Graphics::PushRenderTarget()) << i;
  EXPECT_FALSE(Graphics::PushRenderTarget());
  EXPECT_EQ(g_RenderTarget.depth, 99);
  while (g_RenderTarget.depth > 0) Graphics::PopRenderTarget();
  EXPECT_FALSE(Graphics::PopRenderTarget());

  // Makes framebuffer 42 the base target, with values the checks after the pop can recognise. The
  // capabilities below must be set before the textures that depend on them are created.
  Graphics::SetFramebuffer(42, 100, 100, 6);
  g_Caps.halfFloat4 = true;
  GPUTexture* surface = Graphics::CreateGPUTexture(16, 8, 0, kCreateRenderTarget, 14, nullptr);
  g_Caps.packedDepthStencil = true;
  GPUTexture* depth = Graphics::CreateGPUTexture(16, 8, 0, kCreateDepth, 7, nullptr);
  ASSERT_TRUE(Graphics::PushRenderTarget());
  GLRecorder::Log().clear();
  ASSERT_TRUE(Graphics::SetRenderTarget(0, surface, depth));
  EXPECT_EQ(Graphics::GetCurrentTargetFormat(), 14);
  // The vertical sign flips while drawing into a texture and returns to 1 when the pop brings back
  // the base framebuffer.
  EXPECT_EQ(g_RenderTarget.ySign, -1);
  EXPECT_EQ(GR_RenderTarget_Height(), 8);
  EXPECT_NE(GLRecorder::IndexOf(Line("FramebufferTexture2D", GL_FRAMEBUFFER, 0x821Au, GL_TEXTURE_2D, depth->id, 0)), -1);
  EXPECT_FALSE(Graphics::SetRenderTarget(1, surface, nullptr)) << "one colour target on this back end";
  // The current target's texture is not bound for sampling.
  GLRecorder::Log().clear();
  // Sampling from the texture being drawn into is undefined in GL, so the bind is refused on any
  // stage, here stage 1, and reported.
  Graphics::SetTexture(1, surface);
  EXPECT_EQ(GLRecorder::Count("BindTexture"), 0u);
  EXPECT_TRUE(console.Contains("Trying to set texture that is also bound as surface2 - bailing..."));
  ASSERT_TRUE(Graphics::PopRenderTarget());
  EXPECT_EQ(g_RenderTarget.ySign, 1);
  EXPECT_EQ(g_RenderTarget.boundFramebuffer, 42u);
  EXPECT_EQ(Graphics::GetCurrentTargetFormat(), 6);

  s_status = 0x8CD6;  // incomplete attachment
  ASSERT_TRUE(Graphics::PushRenderTarget());
  // An incomplete framebuffer is reported on the console but does not make the call fail, so the
  // result alone does not show that the target is usable.
  EXPECT_TRUE(Graphics::SetRenderTarget(0, surface, nullptr));
  EXPECT_TRUE(console.Contains("Framebuffer error: 0x8cd6\n"));
  Graphics::PopRenderTarget();
  Graphics::BindFramebuffer(GLuint(-1));
  EXPECT_TRUE(console.Contains("File: "));
}

}  // namespace
