// On Mesa's real context: a triangle of each built-in format drawn through the batch with an
// installed program reads back its colour, and the frame presenter, which shares the context,
// leaves every cache of the engine matching GL.
#include <array>
#include <memory>

#include "GraphicsFixture.h"
#include "platform/GLContext.h"
#include "platform/MetalPresenter.h"
#include "support/OffscreenTarget.h"
#include "support/TexturedProgram.h"

namespace {

using textured_program::kFragment;
using textured_program::kVertex;

// Side of the square target, the display size and the viewport alike, so the pixel that Centre
// reads is (32, 32).
constexpr int kSize = 64;

// Fixture that starts the engine on a headless context for each test and shuts it down afterwards.
// The tests draw with DrawTriangle, read back with Centre, and compare the engine's cached state
// with GL through ExpectCachesMatchGL.
class GLDevice : public testing::Test {
 protected:
  // The order matters: the context must be current before the first GL call, the target must exist
  // before the engine is pointed at it, and the program is built only once the device is up.
  void SetUp() override {
    m_context = GLContext::Headless();
    ASSERT_TRUE(m_context);
    ASSERT_TRUE(m_context->MakeCurrent());
    m_target = std::make_unique<OffscreenTarget>(kSize, kSize);
    m_framebuffer = m_target->framebuffer;
    // GL answers for whichever framebuffer is bound at this moment, so the check relies on the
    // target's constructor leaving its own bound.
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));

    ResetGraphicsGlobals();
    g_GraphicsReady = 0;
    g_DisplayWidth = g_DisplayHeight = kSize;
    ASSERT_TRUE(GR_D3D_InitDevice(nullptr, kSize, kSize, 0));
    Graphics::SetFramebuffer(m_framebuffer, kSize, kSize, 0);
    BuildProgram();
    // The engine receives the address of a fixture member, so TearDown must withdraw it before the
    // fixture goes away.
    GR_Shader_SetFallbackProgram(&m_program);
  }
  void TearDown() override {
    GR_Shader_SetFallbackProgram(nullptr);
    GR_D3D_ReleaseResources();
    GR_D3D_Shutdown();
    // The program is released through the manager before deletion, because GL only marks a program
    // that is still current and keeps it alive until another takes its place.
    ShaderManager_UseProgram(0);
    glDeleteProgram(m_program.program);
    // Unbinding through the engine keeps its record of the bound framebuffer in step before the
    // target is destroyed.
    GR_RenderTarget_Bind(0);
    m_target.reset();
    g_GLES2 = 0;
  }

  void BuildProgram() {
    const GLuint vs = ShaderManager_CompileStage(GL_VERTEX_SHADER, kVertex);
    const GLuint fs = ShaderManager_CompileStage(GL_FRAGMENT_SHADER, kFragment);
    ASSERT_NE(vs, 0u);
    ASSERT_NE(fs, 0u);
    const GLuint p = glCreateProgram();
    glAttachShader(p, vs);
    glAttachShader(p, fs);
    glLinkProgram(p);
    // Both stages are still attached, so this only flags them; GL frees them together with the
    // program.
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint linked = 0;
    glGetProgramiv(p, GL_LINK_STATUS, &linked);
    ASSERT_TRUE(linked);
    m_program = ShaderProgram();
    m_program.program = p;
    // The index is the usage number and the value the linked location. GL gives -1 for an
    // attribute the linker dropped, which is accepted here; only the matrices uniform is required.
    m_program.attribByUsage[1] = glGetAttribLocation(p, "in_Position");
    m_program.attribByUsage[2] = glGetAttribLocation(p, "in_Colour");
    m_program.attribByUsage[3] = glGetAttribLocation(p, "in_Normal");
    m_program.attribByUsage[4] = glGetAttribLocation(p, "in_TextureCoord");
    m_program.matricesUniform = glGetUniformLocation(p, "kv_Matrices");
    ASSERT_GE(m_program.matricesUniform, 0);
  }

  // One triangle over the whole target in room pixels, through the batch.
  static void DrawTriangle(int32_t format, uint32_t colour) { DrawCoveringTriangle(format, colour, kSize); }
  // Binds through the engine rather than with a raw GL call, so that reading back does not itself
  // make the framebuffer cache stale.
  std::array<uint8_t, 4> Centre() {
    GR_RenderTarget_Bind(m_framebuffer);
    std::array<uint8_t, 4> p{};
    glReadPixels(kSize / 2, kSize / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
    return p;
  }

  // What the engine believes GL holds, asked of GL.
  void ExpectCachesMatchGL() {
    GLint v = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &v);
    EXPECT_EQ(GLuint(v), ShaderManager_CurrentProgram());
    glGetIntegerv(GL_ACTIVE_TEXTURE, &v);
    // The loop below switches units, since GL reports a texture binding only for the active one.
    // The engine's unit is kept here and made active again afterwards, so the check leaves GL as
    // it found it.
    const int active = g_TextureUnits.active;
    EXPECT_EQ(v, GLint(GL_TEXTURE0 + active));
    for (int unit = 0; unit < kTextureStages; ++unit) {
      glActiveTexture(GLenum(GL_TEXTURE0 + unit));
      glGetIntegerv(GL_TEXTURE_BINDING_2D, &v);
      EXPECT_EQ(GLuint(v), g_TextureUnits.bound[unit]) << "unit " << unit;
    }
    glActiveTexture(GLenum(GL_TEXTURE0 + active));
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &v);
    EXPECT_EQ(GLuint(v), g_RenderTarget.boundFramebuffer);
    const RenderStateManager& m = g_RenderStateManager;
    EXPECT_EQ(glIsEnabled(GL_BLEND) != 0, m.GetAppliedRenderState(RS_ALPHABLENDENABLE) != 0);
    EXPECT_EQ(glIsEnabled(GL_DEPTH_TEST) != 0, m.GetAppliedRenderState(RS_ZENABLE) != 0);
    EXPECT_EQ(glIsEnabled(GL_STENCIL_TEST) != 0, m.GetAppliedRenderState(RS_STENCILENABLE) != 0);
    // Culling counts as on for the values 1 and 2 alone; with any other applied value GL must have
    // it disabled.
    EXPECT_EQ(glIsEnabled(GL_CULL_FACE) != 0, m.GetAppliedRenderState(RS_CULLMODE) == 1 || m.GetAppliedRenderState(RS_CULLMODE) == 2);
    // This one is not compared with a cached state: the scissor test must be on whenever the check
    // runs.
    EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
    GLboolean mask[4];
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    const int32_t want = m.GetAppliedRenderState(RS_COLORWRITEENABLE);
    // Bit i of the state is channel i in the order red, green, blue, alpha, so 7 would mean colour
    // writes on and alpha writes off.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(mask[i] != 0, ((want >> i) & 1) != 0) << "mask " << i;
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], g_Viewport.w);
    EXPECT_EQ(viewport[3], g_Viewport.h);
  }

  GLContext* m_context = nullptr;
  std::unique_ptr<OffscreenTarget> m_target;
  GLuint m_framebuffer = 0;
  ShaderProgram m_program;
};

TEST_F(GLDevice, ATriangleOfEachFormatReadsBackItsColour) {
  // Colours hold red in the lowest byte and alpha in the highest: 0xFFFF0000 has red 0, green 0,
  // blue 255 and alpha 255, so it reads back as {0, 0, 255, 255}.
  struct Case {
    int32_t format;
    uint32_t colour;
    std::array<uint8_t, 4> pixel;
  } cases[] = {{16, 0xFF0000FFu, {255, 0, 0, 255}}, {24, 0xFF00FF00u, {0, 255, 0, 255}}, {36, 0xFFFF0000u, {0, 0, 255, 255}}};
  for (const Case& c : cases) {
    DrawTriangle(c.format, c.colour);
    EXPECT_EQ(Centre(), c.pixel) << c.format;
  }
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(GLDevice, ThePresenterLeavesTheEnginesCachesMatchingGL) {
  DrawTriangle(24, 0xFF0000FFu);
  ASSERT_EQ(Centre(), (std::array<uint8_t, 4>{255, 0, 0, 255}));
  // Establishes that the caches agree after an ordinary draw, so a mismatch further down can be
  // put down to the presenter.
  ExpectCachesMatchGL();

  BasicMetalRenderer presenter(m_context, kPixelFormatBGRA8);
  presenter.InitInteropTexture(kSize, kSize);
  OffscreenTarget screen(kSize, kSize);
  // The test's own set-up went behind the engine's back: put GL back as the engine has it.
  glBindTexture(GL_TEXTURE_2D, g_TextureUnits.bound[g_TextureUnits.active]);
  glBindFramebuffer(GL_FRAMEBUFFER, g_RenderTarget.boundFramebuffer);

  std::vector<uint8_t> shown;
  presenter.DrawToView({screen.framebuffer, kSize, kSize}, &shown);
  EXPECT_NE(ShaderManager_CurrentProgram(), m_program.program) << "the presenter bound its program through the manager";
  ExpectCachesMatchGL();

  // Green instead of the earlier red, so pixels left over from the first draw cannot pass for a
  // successful second one.
  DrawTriangle(24, 0xFF00FF00u);
  EXPECT_EQ(Centre(), (std::array<uint8_t, 4>{0, 255, 0, 255}));
  ExpectCachesMatchGL();
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(GLDevice, MesaIsProbedAsAnES3Context) {
  EXPECT_GE(g_GLVersionMajor, 3);
  EXPECT_TRUE(g_Caps.vbo);
  EXPECT_TRUE(g_Caps.minMaxBlend);
  EXPECT_TRUE(GR_Surface_FormatSupported(12));
  EXPECT_GT(g_MaxTextureSize, 0);
  EXPECT_NE(g_GLSLVersion, "0");
}

}  // namespace
