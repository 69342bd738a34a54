// Surfaces on Mesa's real context: a set-up device drawing to a 64 x 64 offscreen screen through
// the textured pass-through program, the surface table installed and emptied around each test,
// and the graphics built-ins registered for scripts' view of the same state.
#pragma once
#include <array>
#include <memory>

#include "GraphicsBuiltins.h"
#include "graphics/Draw.h"
#include "graphics/Function_Graphics.h"
#include "graphics/Primitive.h"
#include "graphics/Surface.h"
#include "graphics/SurfaceReadback.h"
#include "graphics/TextureGroups.h"
#include "graphics/TextureLookup.h"
#include "graphics/Window.h"
#include "foundation/system/Support.h"
#include "platform/GLContext.h"
#include "room/Camera.h"
#include "support/OffscreenTarget.h"
#include "support/TexturedProgram.h"
#include "vm/VM_Error.h"
#include "vm/Variable_Services.h"

// Runs each test against a real GL context, with the engine's graphics state first put into a
// known condition. SetUp makes the context current, then builds a screen target and a program and
// hands both to the engine before a test draws. TearDown empties the target stack and the surface
// table before it lets go of the program and the screen. Much of this state is in globals that
// outlive a test, so TearDown puts back several of the values that SetUp changed. Tests draw
// through the engine and check the result with ScreenPixel and SurfacePixel.
class SurfaceGL : public GraphicsBuiltins {
 public:
  static constexpr int kScreen = 64;
  using Pixel = std::array<uint8_t, 4>;

  void SetUp() override {
    GraphicsBuiltins::SetUp();
    m_context = GLContext::Headless();
    ASSERT_TRUE(m_context);
    ASSERT_TRUE(m_context->MakeCurrent());
    m_screen = std::make_unique<OffscreenTarget>(kScreen, kScreen);
    g_GLES2 = 1;
    g_GraphicsReady = 0;
    g_DisplayWidth = g_DisplayHeight = kScreen;
    g_RenderTarget = RenderTargetState();
    g_Caps = {};
    ASSERT_TRUE(GR_D3D_InitDevice(nullptr, kScreen, kScreen, 0));
    Graphics::SetFramebuffer(m_screen->framebuffer, kScreen, kScreen, 6);
    BuildProgram();
    GR_Shader_SetFallbackProgram(&m_program);
    TextureLoadManager_Get()->async = 0;
    CCameraManager::Reset();
    GR_Surface_Install();
    g_ApplicationSurfaceId = kNoApplicationSurface;
    g_SurfaceDepthBuffers = true;
    g_DrawColour.current = 0xFFFFFFFFu;
    // With no offset, outlines fall on exact pixel borders, which the outline test counts on. The
    // nudge of -1 lets a test see a push set it to 0 and a pop bring it back.
    g_PrimitiveOffset[0] = g_PrimitiveOffset[1] = 0.0f;
    g_PrimitiveNudge = -1.0f;
    g_Window.width = g_Window.height = kScreen;
    g_Window.drawableWidth = g_Window.drawableHeight = kScreen;
    GR_D3D_SetViewport(0, 0, kScreen, kScreen);
    GR_D3D_SetView2D(0, 0, kScreen, kScreen, 0);
    RegisterGraphics_Display();
    RegisterGraphics_Surfaces();
    RegisterGraphics_Drawing();
  }
  void TearDown() override {
    // A failed ASSERT leaves a test early, perhaps with capture still on or targets still pushed,
    // so both are cleared before the surfaces are freed.
    g_VMErrorCapture = 0;
    while (GR_Surface_StackDepth() > 0) GR_Surface_ResetTarget();
    GR_Surface_FreeAll();
    GR_Batch_Flush();
    GR_Texture_FreeAll();
    CCameraManager::Reset();
    g_PrimitiveOffset[0] = g_PrimitiveOffset[1] = 1.0f;
    g_PrimitiveNudge = 1.0f;
    // The engine was given the address of m_program, so it gets null before the program is
    // deleted.
    GR_Shader_SetFallbackProgram(nullptr);
    GR_D3D_ReleaseResources();
    GR_D3D_Shutdown();
    ShaderManager_UseProgram(0);
    glDeleteProgram(m_program.program);
    GR_RenderTarget_Bind(0);
    m_screen.reset();
    TextureLoadManager_Get()->async = 1;
    GraphicsBuiltins::TearDown();
    g_GLES2 = 0;
  }

  // A pixel of the screen, counted from its top-left corner.
  Pixel ScreenPixel(int x, int y) {
    // Batched drawing has to reach GL first, or the read would miss it.
    GR_Batch_Flush();
    const GLuint bound = g_RenderTarget.boundFramebuffer;
    GR_RenderTarget_Bind(m_screen->framebuffer);
    Pixel p{};
    // GL counts rows from the bottom: y = 0 reads row 63.
    glReadPixels(x, kScreen - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
    GR_RenderTarget_Bind(bound);
    return p;
  }
  // A pixel of a surface, counted from its top-left corner as drawing sees it.
  static Pixel SurfacePixel(int32_t id, int x, int y) {
    Pixel p{};
    uint8_t* block = GR_Texture_ReadFramebuffer(GR_Surface_GetGPUTexture(id), x, y, 1, 1);
    // A failed read gives a value that no test expects, so it shows up as a mismatch.
    if (!block) return {9, 9, 9, 9};
    memcpy(p.data(), block, 4);
    KV_FREE(block);
    return p;
  }
  static RValue SurfaceRef(int32_t id) { return Ref(REFID_SURFACE, id); }
  GLContext* Context() const { return m_context; }
  GLuint ScreenFramebuffer() const { return m_screen->framebuffer; }

 private:
  void BuildProgram() {
    const GLuint vs = ShaderManager_CompileStage(GL_VERTEX_SHADER, textured_program::kVertex);
    const GLuint fs = ShaderManager_CompileStage(GL_FRAGMENT_SHADER, textured_program::kFragment);
    const GLuint p = glCreateProgram();
    glAttachShader(p, vs);
    glAttachShader(p, fs);
    glLinkProgram(p);
    // Deleting an attached shader only marks it; it goes when the program is deleted.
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

  GLContext* m_context = nullptr;
  std::unique_ptr<OffscreenTarget> m_screen;
  ShaderProgram m_program;
};
