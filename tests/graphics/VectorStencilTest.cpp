// On Mesa's real context with a stencil buffer: an SWF frame whose clip object (depth 2, clip
// depth 5) masks the object at depth 3 and not the one at depth 6, drawn vertex by vertex and from
// the tessellation cache, read back pixel by pixel; the render states come back as they were.
#include <array>
#include <memory>
#include <vector>

#include "GraphicsFixture.h"
#include "assets/Sprite.h"
#include "assets/VectorCache.h"
#include "kvb/Vector.h"
#include "platform/GLContext.h"
#include "support/TexturedProgram.h"

namespace {

constexpr int kSize = 64;
constexpr float kPx = 20;  // twips per pixel

// A framebuffer with colour and a packed depth-stencil buffer.
struct StencilTarget {
  GLuint framebuffer = 0, texture = 0, depthStencil = 0;
  StencilTarget() {
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kSize, kSize, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glGenRenderbuffers(1, &depthStencil);
    glBindRenderbuffer(GL_RENDERBUFFER, depthStencil);
    glRenderbufferStorage(GL_RENDERBUFFER, 0x88F0 /* DEPTH24_STENCIL8 */, kSize, kSize);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depthStencil);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depthStencil);
  }
  ~StencilTarget() {
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteRenderbuffers(1, &depthStencil);
    glDeleteTextures(1, &texture);
  }
};

kvb::VecShape Rect(float x0, float y0, float x1, float y1, uint32_t colour) {
  kvb::VecMesh m{.fill = 0,
                 .vertices = {x0 * kPx, y0 * kPx, x1 * kPx, y0 * kPx, x1 * kPx, y1 * kPx, x0 * kPx, y1 * kPx},
                 .triangles = {0, 1, 2, 2, 3, 0}};
  kvb::VecSubshape sub{.fills = {kvb::VecFill{.colour = colour}}, .meshes = {m}};
  return {.subshapes = {sub}};
}

class VectorStencil : public testing::Test {
 protected:
  void SetUp() override {
    m_context = GLContext::Headless();
    ASSERT_TRUE(m_context);
    ASSERT_TRUE(m_context->MakeCurrent());
    m_target = std::make_unique<StencilTarget>();
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    ResetGraphicsGlobals();
    g_GraphicsReady = 0;
    g_DisplayWidth = g_DisplayHeight = kSize;
    ASSERT_TRUE(GR_D3D_InitDevice(nullptr, kSize, kSize, 0));
    Graphics::SetFramebuffer(m_target->framebuffer, kSize, kSize, 0);
    BuildProgram();
    GR_Shader_SetFallbackProgram(&m_program);
    VectorCache_Reset();
  }
  void TearDown() override {
    VectorCache_Reset();
    m_sprite.reset();
    GR_Shader_SetFallbackProgram(nullptr);
    GR_D3D_ReleaseResources();
    GR_D3D_Shutdown();
    ShaderManager_UseProgram(0);
    glDeleteProgram(m_program.program);
    GR_RenderTarget_Bind(0);
    m_target.reset();
    g_GLES2 = 0;
  }
  void BuildProgram() {
    const GLuint vs = ShaderManager_CompileStage(GL_VERTEX_SHADER, textured_program::kVertex);
    const GLuint fs = ShaderManager_CompileStage(GL_FRAGMENT_SHADER, textured_program::kFragment);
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
  }
  // Item 0: the whole target red; item 1: the left half (the mask); item 2: the bottom-right
  // quarter green. Depth 2 clips up to depth 5.
  void MakeSprite() {
    kvb::VecSwf swf{.version = 8};
    swf.items = {{.type = 1, .id = 1, .shape = Rect(0, 0, kSize, kSize, 0xFF0000FF)},
                 {.type = 1, .id = 2, .shape = Rect(0, 0, kSize / 2, kSize, 0xFFFFFFFF)},
                 {.type = 1, .id = 3, .shape = Rect(kSize / 2, kSize / 2, kSize, kSize, 0xFF00FF00)}};
    kvb::VecFrame f;
    f.objects = {kvb::VecObject{.item = 1, .depth = 2, .clipDepth = 5}, kvb::VecObject{.item = 0, .depth = 3},
                 kvb::VecObject{.item = 2, .depth = 6}};
    swf.frames = {f};
    const std::vector<uint8_t> bytes = kvb::WriteSwfData(swf);
    m_sprite = std::make_unique<CSprite>();
    ASSERT_TRUE(m_sprite->LoadSWF(bytes.data(), bytes.data() + bytes.size(), 0, 0));
    m_sprite->type = SPRITE_SWF;
  }
  std::array<uint8_t, 4> Pixel(int x, int y) {
    GR_RenderTarget_Bind(m_target->framebuffer);
    std::array<uint8_t, 4> p{};
    // The target's rows run bottom-up in GL; the room's y runs down.
    glReadPixels(x, kSize - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
    return p;
  }

  GLContext* m_context = nullptr;
  std::unique_ptr<StencilTarget> m_target;
  ShaderProgram m_program;
  std::unique_ptr<CSprite> m_sprite;
};

TEST_F(VectorStencil, AClipMasksTheDepthsItCoversOnly) {
  MakeSprite();
  for (int64_t limit : {int64_t(0), int64_t(32) << 20}) {
    VectorCache_SetLimit(limit);
    glClearColor(0, 0, 0, 0);
    glClearStencil(0);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    const int32_t colourWrites = g_RenderStateManager.GetRenderState(RS_COLORWRITEENABLE);
    m_sprite->DrawSWF(0, 0xFFFFFF, 0, 0, 0, 0, 1, 1, 0, 1);
    GR_Batch_Flush();
    // The two rows of the target: one with the green quarter (depth 6, after the clip closed)
    // and one without. Which GL row is which depends on the target's y direction, so find it.
    const bool flipped = Pixel(48, 16)[1] == 255;
    const int top = flipped ? 48 : 16, bottom = flipped ? 16 : 48;
    const std::array<uint8_t, 4> red{255, 0, 0, 255}, green{0, 255, 0, 255}, none{0, 0, 0, 0};
    EXPECT_EQ(Pixel(16, top), red) << "inside the clip, depth 3 draws; limit " << limit;
    EXPECT_EQ(Pixel(48, top), none) << "outside the clip, depth 3 is masked; limit " << limit;
    EXPECT_EQ(Pixel(16, bottom), red) << limit;
    EXPECT_EQ(Pixel(48, bottom), green) << "depth 6 lies past the clip; limit " << limit;
    GLint stencilBits = 0;
    glGetIntegerv(GL_STENCIL_BITS, &stencilBits);
    EXPECT_GT(stencilBits, 0);
    EXPECT_EQ(g_RenderStateManager.GetRenderState(RS_STENCILENABLE), 0);
    EXPECT_EQ(g_RenderStateManager.GetRenderState(RS_COLORWRITEENABLE), colourWrites);
    if (limit > 0) {
      EXPECT_EQ(VectorCache_GetStats().entries, 3) << "one entry per shape";
    }
  }
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

}  // namespace
