// The device: the capability probe over the texts a context gives, the set-up order, the frame
// cycle, its present flag and timing bars, viewport and scissor, the display reset and the release.
#include "GraphicsFixture.h"
#include "debug/DebugOverlay.h"
#include "foundation/ds/AsyncEventMap.h"
#include "foundation/ds/DsMap.h"
#include "graphics/GuiState.h"
#include "graphics/Draw.h"

namespace {

// Drives the graphics device against a recorded GL context, then checks the calls it sent, the
// globals it set and the lines it logged. Probe hands invented version and extension texts to
// GR_D3D_ProbeTexts, and the tests read the outcome from g_Caps and the version globals. The other
// tests run set-up, frames, viewport changes, clears and information queries, and compare the
// recorder's log with expected lines. Device state lives in globals such as g_GraphicsReady and
// g_RenderStateManager, so each step builds on the one before it, and several tests empty the log
// between steps to see only the newest calls.
class Device : public RecordedGL {
 protected:
  // The captured log is emptied first, so a later Contains sees this probe's lines only. The
  // anisotropy limit is set to 16 on every call because the capability table expects that number
  // in its line.
  void Probe(const char* version, const char* extensions, const char* glsl = "OpenGL ES GLSL ES 3.20") {
    LogCapture::Text().clear();
    GLRecorder::Floats()[GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT] = 16.0f;
    GR_D3D_ProbeTexts({version, "Vendor", glsl, extensions});
  }
};

TEST_F(Device, VersionTexts) {
  struct Case {
    const char* text;
    int major, minor;
    // True when the version is read straight from a number and dot in the text, false when it
    // comes from the known texts or the 1.0 default.
    bool detected;
  } cases[] = {
      {"OpenGL ES 3.2 Mesa 22.3.6", 3, 2, true},
      {"OpenGL ES 3.0 Apple A7 GPU - 53.13", 3, 0, true},
      {"OpenGL ES-CM 1.1", 1, 1, true},
      {"OpenGL ES 2.0 IMGSGX543", 2, 0, true},
      // No number and dot: the known texts are looked for, the last one found wins.
      {"OpenGL ES 3 (OpenGL ES 2.0)", 2, 0, false},
      {"ES 2 OpenGL ES-CM 1.1 OpenGL ES 3.2", 3, 2, false},
      {"OpenGL ES 9 compatible", 1, 0, false},
      {"no version", 1, 0, false},
      {nullptr, 1, 0, false},
  };
  for (const Case& c : cases) {
    // A value no row expects, so a probe that left the major version untouched would fail instead
    // of passing on the result of the row before.
    g_GLVersionMajor = 7;
    Probe(c.text, "");
    EXPECT_EQ(g_GLVersionMajor, c.major) << (c.text ? c.text : "null");
    EXPECT_EQ(g_GLVersionMinor, c.minor) << (c.text ? c.text : "null");
    char line[64];
    snprintf(line, sizeof line, "OpenGL version - detected %d.%d", c.major, c.minor);
    // Rows that fall back must not log the detected line, even though their version numbers are
    // set.
    EXPECT_EQ(console.Contains(line), c.detected) << LogCapture::Text();
    // A missing text makes no search and no line.
    EXPECT_EQ(console.Contains("OpenGL version - could not detect"), !c.detected && c.text) << LogCapture::Text();
  }
}

TEST_F(Device, ProbeLogsTheTextsAndTheGLSLVersion) {
  GLRecorder::Integers()[GL_MAX_TEXTURE_SIZE] = 8192;
  Probe("OpenGL ES 3.2", "GL_OES_depth24");
  EXPECT_TRUE(console.Contains("OpenGL: version string OpenGL ES 3.2"));
  EXPECT_TRUE(console.Contains("OpenGL: vendor string Vendor"));
  EXPECT_TRUE(console.Contains("OpenGL GLSL: version string OpenGL ES GLSL ES 3.20"));
  EXPECT_TRUE(console.Contains("Extensions: GL_OES_depth24"));
  EXPECT_EQ(g_GLSLVersion, "OpenGL ES GLSL ES 3.20");
  EXPECT_EQ(g_MaxTextureSize, 8192);
  // With no GLSL text the version becomes the string "0" and an error line is logged, rather than
  // the 3.20 of the probe before being kept.
  Probe("OpenGL ES 3.2", "", nullptr);
  EXPECT_TRUE(console.Contains("Error finding GLSL version, using 0"));
  EXPECT_EQ(g_GLSLVersion, "0");
  // With g_GLES2 off the probe logs nothing about GLSL, not even the error for a missing text,
  // although Probe still passes its default GLSL text.
  g_GLES2 = 0;
  Probe("OpenGL ES-CM 1.1", "");
  EXPECT_FALSE(console.Contains("GLSL"));
  EXPECT_EQ(g_GLSLVersion, "0");
}

TEST_F(Device, ExtensionsCountOnlyAsWholeNames) {
  // A name counts only when it ends at a space or at the end of the list. The fifth row shows why
  // one failed match must not end the search: GL_EXT_texture_rg_x begins with the wanted name, and
  // the real one follows it. A null list holds nothing.
  struct Case {
    const char* list;
    bool found;
  } cases[] = {{"GL_EXT_texture_rg", true},
               {"GL_A GL_EXT_texture_rg GL_B", true},
               {"GL_EXT_texture_rg_extra", false},
               {"GL_EXT_texture_rgb GL_EXT_texture_rg2", false},
               {"GL_EXT_texture_rg_x GL_EXT_texture_rg", true},
               {"", false},
               {nullptr, false}};
  for (const Case& c : cases) EXPECT_EQ(GR_HasExtension(c.list, "GL_EXT_texture_rg"), c.found) << (c.list ? c.list : "null");
  // Below 3.0 the longer name does not give the integer formats.
  Probe("OpenGL ES 2.0", "GL_EXT_texture_rg_extra");
  EXPECT_FALSE(g_Caps.integerRG);
  EXPECT_FALSE(GR_Surface_FormatSupported(12));
}

// Each row of the capability table: the texts, the flag and its line.
TEST_F(Device, EveryCapabilityRow) {
  const char* es2 = "OpenGL ES 2.0";
  const char* es3 = "OpenGL ES 3.0 Device";
  struct Case {
    const char* version;
    const char* extensions;
    // A pointer to member, so that one loop can check a different flag of g_Caps in each row.
    bool DeviceCaps::*flag;
    bool set;
    // Looked for as a part of the log. The expected lines that end in a newline tell a built-in
    // feature from one found through an extension, whose line goes on with "(through extension)"
    // and would otherwise match too. Null leaves the log unchecked.
    const char* line;
  } cases[] = {
      {"OpenGL ES-CM 1.1", "", &DeviceCaps::vbo, true, "OpenGL: VBOs supported"},
      {"OpenGL ES 1.0", "", &DeviceCaps::vbo, false, nullptr},
      {es2, "", &DeviceCaps::npot, true, "OpenGL: Non-power-of-two textures supported\n"},
      {"OpenGL ES-CM 1.1", "GL_OES_texture_npot", &DeviceCaps::npot, true,
       "OpenGL: Non-power-of-two textures supported (through extension)"},
      {es2, "GL_OES_depth24", &DeviceCaps::depth24, true, "OpenGL: 24bit depth supported"},
      {es2, "GL_OES_packed_depth_stencil", &DeviceCaps::packedDepthStencil, true,
       "OpenGL: packed 24bit depth/8bit stencil supported"},
      {es2, "GL_EXT_packed_depth_stencil", &DeviceCaps::packedDepthStencil, true, nullptr},
      {es2, "WEBGL_depth_texture", &DeviceCaps::packedDepthStencil, true, nullptr},
      {es3, "", &DeviceCaps::minMaxBlend, true, "OpenGL: min max blending supported\n"},
      {es2, "GL_EXT_blend_minmax", &DeviceCaps::minMaxBlend, true, "OpenGL: min max blending supported through extensions"},
      {es2, "", &DeviceCaps::minMaxBlend, false, nullptr},
      {es2, "GL_OES_depth_texture", &DeviceCaps::depthTexture, true, "OpenGL: depth texture supported"},
      {es2, "GL_OES_stencil8", &DeviceCaps::stencil8, true, "OpenGL: seperate 8bit stencil supported"},
      {"OpenGL ES-CM 1.1", "GL_EXT_texture_lod_bias", &DeviceCaps::lodBias, true, "Max mip bias = 2.5"},
      {es2, "GL_EXT_texture_lod_bias", &DeviceCaps::lodBias, false, nullptr},
      {es2, "GL_EXT_texture_filter_anisotropic", &DeviceCaps::anisotropic, true,
       "Anisotropic filtering supported, max aniso 16"},
      {es3, "", &DeviceCaps::integerRG, true, "OpenGL: 1 and 2 channel integer surface formats supported\n"},
      {es2, "GL_EXT_texture_rg", &DeviceCaps::integerRG, true,
       "OpenGL: 1 and 2 channel integer surface formats supported (through extension)"},
      {es3, "GL_EXT_color_buffer_half_float", &DeviceCaps::halfFloat4, true,
       "OpenGL: 4 channel half-float surface formats supported\n"},
      {es3, "GL_EXT_color_buffer_half_float", &DeviceCaps::halfFloatRG, true,
       "OpenGL: 1 and 2 channel half-float surface formats supported\n"},
      {es2, "GL_EXT_color_buffer_half_float GL_OES_texture_half_float GL_OES_texture_half_float_linear",
       &DeviceCaps::halfFloat4, true, "OpenGL: 4 channel half-float surface formats supported (through extensions)"},
      {es2, "GL_EXT_color_buffer_half_float GL_OES_texture_half_float GL_OES_texture_half_float_linear",
       &DeviceCaps::halfFloatRG, false, nullptr},
      {es2, "GL_EXT_color_buffer_half_float GL_OES_texture_half_float GL_OES_texture_half_float_linear GL_EXT_texture_rg",
       &DeviceCaps::halfFloatRG, true, "OpenGL: 1 and 2 channel half-float surface formats supported (through extension)"},
      {es2, "GL_EXT_color_buffer_half_float GL_OES_texture_half_float", &DeviceCaps::halfFloat4, false, nullptr},
      {es3, "GL_EXT_color_buffer_float GL_OES_texture_float_linear GL_EXT_float_blend", &DeviceCaps::float4, true,
       "OpenGL: 4 channel float surface formats supported (through extensions)"},
      {es3, "GL_EXT_color_buffer_float GL_OES_texture_float_linear GL_EXT_float_blend", &DeviceCaps::floatRG, true,
       "OpenGL: 1 and 2 channel float surface formats supported (through extensions)"},
      {es3, "GL_EXT_color_buffer_float GL_OES_texture_float_linear", &DeviceCaps::float4, false, nullptr},
      {es2, "GL_EXT_color_buffer_float GL_OES_texture_float_linear GL_EXT_float_blend", &DeviceCaps::float4, false, nullptr},
      {es2, "GL_EXT_color_buffer_float GL_OES_texture_float_linear GL_EXT_float_blend GL_OES_texture_float",
       &DeviceCaps::floatRG, true, nullptr},
      {es2, "GL_WEBGL_color_buffer_float GL_OES_texture_float_linear GL_EXT_float_blend GL_OES_texture_float",
       &DeviceCaps::float4, true, nullptr},
      {es2, "GL_WEBGL_color_buffer_float GL_OES_texture_float_linear GL_EXT_float_blend GL_OES_texture_float",
       &DeviceCaps::floatRG, false, nullptr},
      {es2, "GL_OES_standard_derivatives", &DeviceCaps::standardDerivatives, true, nullptr},
  };
  GLRecorder::Floats()[0x84FD] = 2.5f;  // GL_MAX_TEXTURE_LOD_BIAS
  for (const Case& c : cases) {
    // Nothing resets g_Caps between rows, so the probe has to clear old flags itself: the first
    // row turns vbo on and the second, with version 1.0, expects it off.
    Probe(c.version, c.extensions);
    EXPECT_EQ(g_Caps.*c.flag, c.set) << c.version << " / " << c.extensions;
    if (c.line) {
      EXPECT_TRUE(console.Contains(c.line)) << c.line << "\n" << LogCapture::Text();
    }
  }
}

TEST_F(Device, AnisotropyNeedsATestTextureThatTakesIt) {
  GLRecorder::Errors() = {GL_INVALID_ENUM};  // a stale error is drained before the test
  Probe("OpenGL ES 2.0", "GL_EXT_texture_filter_anisotropic");
  EXPECT_TRUE(g_Caps.anisotropic);
  // Naming the extension is not enough: the probe sets the parameter on a texture of its own and
  // looks at the GL error afterwards.
  EXPECT_GE(GLRecorder::IndexOf(Line("TexParameterf", GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, 1.0f)), 0);
  // Equal counts mean that the probe deletes its test texture again.
  EXPECT_EQ(GLRecorder::Count("GenTextures"), GLRecorder::Count("DeleteTextures"));
  // The test texture refuses: no anisotropy.
  g_GL.TexParameterf = [](GLenum, GLenum, GLfloat) { GLRecorder::Errors() = {GL_INVALID_ENUM}; };
  // The replaced entry now raises an error on each call, so the same texts that gave the flag
  // above must leave it off and log nothing.
  Probe("OpenGL ES 2.0", "GL_EXT_texture_filter_anisotropic");
  EXPECT_FALSE(g_Caps.anisotropic);
  EXPECT_FALSE(console.Contains("Anisotropic"));
}

TEST_F(Device, SurfaceFormatsFollowTheFlags) {
  struct Case {
    bool halfFloat4, halfFloatRG, float4, floatRG, integerRG;
    // The complete list in rising order, so a format too many fails just like one missing. 6 and
    // 11 stand in every row because they need none of the flags.
    std::vector<int32_t> supported;
  } cases[] = {
      {false, false, false, false, false, {6, 11}},
      {false, false, true, false, false, {6, 11, 15}},  // 10 needs the 1/2-channel flag too
      {false, false, true, true, false, {6, 10, 11, 15}},
      {true, false, false, false, false, {6, 11, 14}},
      {true, true, false, false, true, {6, 9, 11, 12, 13, 14}},
  };
  for (const Case& c : cases) {
    // Starts each row with all flags off; the five below are then the only ones that can be on.
    g_Caps = {};
    g_Caps.halfFloat4 = c.halfFloat4, g_Caps.halfFloatRG = c.halfFloatRG, g_Caps.float4 = c.float4;
    g_Caps.floatRG = c.floatRG, g_Caps.integerRG = c.integerRG;
    std::vector<int32_t> got;
    // Runs from 0 to 16, beyond the lowest and highest formats expected, so numbers outside the
    // list are shown to be refused too.
    for (int32_t f = 0; f <= 16; ++f)
      if (GR_Surface_FormatSupported(f)) got.push_back(f);
    EXPECT_EQ(got, c.supported);
  }
}

TEST_F(Device, MinimumContextWithoutExtensionsKeepsMinMaxOff) {
  Probe("OpenGL ES 2.0", nullptr);
  EXPECT_FALSE(g_Caps.minMaxBlend);
  // SetRenderState alone sends nothing that is checked here; Flush brings out the warning for MIN
  // and falls back to GL_FUNC_ADD, so GL never gets an equation the context lacks.
  g_RenderStateManager.SetRenderState(RS_BLENDOP, 3);
  g_RenderStateManager.Flush();
  EXPECT_TRUE(console.Contains("Trying to set blend equation MIN but GL_EXT_blend_minmax is not supported!"));
  EXPECT_EQ(Log().back(), Line("BlendEquationSeparate", GL_FUNC_ADD, GL_FUNC_ADD));
}

TEST_F(Device, InitDeviceRunsItsStepsInOrder) {
  g_GraphicsReady = 0;
  // Chosen to differ from the 1024 x 768 passed to GR_D3D_InitDevice: the viewport and scissor
  // expected below are 320 x 200, so they must come from the display size and not from the
  // arguments.
  g_DisplayWidth = 320;
  g_DisplayHeight = 200;
  GLRecorder::Strings()[GL_VERSION] = "OpenGL ES 3.2";
  ASSERT_TRUE(GR_D3D_InitDevice(nullptr, 1024, 768, 1u << 3));
  EXPECT_EQ(g_GraphicsReady, 1);
  EXPECT_TRUE(g_PixelInterpolation);
  EXPECT_FALSE(g_KeepAspectRatio);
  // The calls must appear in this order, but others may stand between them, so extra calls do not
  // break the test.
  const std::vector<std::string> order = {
      Line("DepthRangef", 0.0f, 1.0f), Line("Enable", GL_SCISSOR_TEST), Line("Disable", GL_BLEND), Line("Disable", GL_CULL_FACE),
      Line("Disable", GL_STENCIL_TEST), Line("Disable", GL_DITHER), Line("DepthFunc", GL_LEQUAL), Line("GetString", GL_VERSION),
      Line("PixelStorei", GL_PACK_ALIGNMENT, 1), Line("PixelStorei", GL_UNPACK_ALIGNMENT, 1),
      // the reset sends every state: blending on
      Line("Enable", GL_BLEND), Line("ClearColor", 0.0f, 0.0f, 0.0f, 0.0f), Line("ClearDepthf", 1.0f), Line("ClearStencil", 0),
      Line("Clear", GLbitfield(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT)),
      Line("Viewport", 0, 0, 320, 200), Line("Scissor", 0, 0, 320, 200), Line("GenTextures", 1)};
  // The log index of the last line matched. Each search starts one past it, and -1 lets the first
  // search begin at index 0.
  int at = -1;
  for (const std::string& line : order) {
    int found = -1;
    for (int i = at + 1; i < int(Log().size()); ++i)
      if (Log()[i] == line) {
        found = i;
        break;
      }
    EXPECT_GT(found, at) << line << " missing or out of order";
    // Moves on only after a match, so one missing line is reported once and the lines after it are
    // still searched from the last good place.
    if (found > at) at = found;
  }
  // Linear filtering from bit 3, the world matrix the identity and the view the display.
  EXPECT_TRUE(GR_D3D_GetTexFilter());
  Matrix identity;
  Matrix_Identity(&identity);
  EXPECT_EQ(memcmp(&g_Matrices[kMatrixWorld], &identity, sizeof identity), 0);
  EXPECT_EQ(g_View2D.w, 320);
  EXPECT_EQ(g_ViewBounds.bottom, 200.999f);
  EXPECT_EQ(g_OverlayDisplayHeight, 200);
  EXPECT_NE(g_WhiteTexture, nullptr);
  EXPECT_NE(g_pTextureLoadMutex, nullptr);
  // The reset has flushed every state, so the first draw after set-up starts with nothing left to
  // send.
  EXPECT_EQ(g_RenderStateManager.AnyDirty(), 0u);
  // After both calls the white texture is gone and the ready flag is back to 0, which makes the
  // frame calls do nothing until the device is set up again.
  GR_D3D_ReleaseResources();
  GR_D3D_Shutdown();
  EXPECT_EQ(g_WhiteTexture, nullptr);
  EXPECT_EQ(g_GraphicsReady, 0);
}

TEST_F(Device, SceneAndPresentFlag) {
  GR_Shader_SetFallbackProgram(&RecordedProgram());
  g_PresentFlag = 1;
  GR_D3D_StartFrame();
  EXPECT_EQ(g_InScene, 1);
  EXPECT_EQ(g_PresentFlag, 0) << "a new scene clears the flag";
  const uint32_t scenes = g_SceneCount;
  GR_D3D_BeginScene();  // already in a scene: nothing
  EXPECT_EQ(g_SceneCount, scenes);
  // These three vertices are the only ones of the scene. One DrawArrays after two EndScene calls
  // shows that they are drawn once and that the second call sends nothing more.
  GR_Batch_AllocVerts(PR_TRIANGLELIST, nullptr, 16, 3);
  GR_D3D_EndScene();
  GR_D3D_EndScene();
  EXPECT_EQ(GLRecorder::Count("DrawArrays"), 1u);
  EXPECT_EQ(g_Batch.frameVertices, 0u) << "the end of a scene zeroes the frame's count";
  GR_D3D_EndFrame(true);  // ends no scene, still presents
  EXPECT_EQ(g_PresentFlag, 1);

  // The frame before left the flag at 1. Starting a scene clears it and ending with false does not
  // raise it again, so 0 is expected.
  GR_D3D_StartFrame();
  GR_D3D_EndFrame(false);
  EXPECT_EQ(g_PresentFlag, 0);
  EXPECT_EQ(g_InScene, 0);

  g_GraphicsReady = 0;  // before set-up every frame call does nothing
  GR_D3D_StartFrame();
  EXPECT_EQ(g_InScene, 0);
  GR_D3D_EndFrame(true);
  EXPECT_EQ(g_PresentFlag, 0);
}

// The frame-time bars of a scene: "Total" around the whole scene, "Clear" inside it around the
// screen clear; a frame keeps at most 1024 bars, and closing more than were opened is harmless.
TEST_F(Device, ASceneTimesItsClearInsideItsTotal) {
  GR_Shader_SetFallbackProgram(&RecordedProgram());
  GR_D3D_StartFrame();
  GR_Draw_ClearTarget(0xFF000000, 0, kClearColour, 1.0f);
  GR_D3D_EndFrame(false);
  int32_t count = 0;
  // Bars are stored in the order they were opened, so the enclosing "Total" comes before the
  // "Clear" inside it.
  const DebugTimer* bars = DebugOverlay_GetTimers(&count);
  ASSERT_EQ(count, 2);
  EXPECT_STREQ(bars[0].label, "Total");
  EXPECT_EQ(bars[0].colour, 0xFF000080u);
  EXPECT_STREQ(bars[1].label, "Clear");
  EXPECT_EQ(bars[1].colour, 0xFF808080u);
  // Less-or-equal, because a short clear can begin and end on the same clock reading as the bar
  // around it.
  EXPECT_LE(bars[0].start, bars[1].start);
  EXPECT_LE(bars[1].start, bars[1].end);
  EXPECT_LE(bars[1].end, bars[0].end);

  GR_D3D_StartFrame();
  // With the scene's own "Total" this makes 1031 pushes, 7 more than the 1024 that are kept. The
  // 1100 pops then outnumber the pushes, and EndFrame must still work after them.
  for (int i = 0; i < 1030; ++i) DebugOverlay_PushTimer(0xFF0000FF, "Update");
  for (int i = 0; i < 1100; ++i) DebugOverlay_PopTimer();
  GR_D3D_EndFrame(false);
  DebugOverlay_GetTimers(&count);
  EXPECT_EQ(count, kDebugTimerCapacity);
  // A bar pushed outside a scene begins a frame of its own.
  DebugOverlay_PushTimer(0xFF00FF00, "IO");
  bars = DebugOverlay_GetTimers(&count);
  // The second bar is the frame's own, opened before "IO", which is why "IO" is found at index 1.
  ASSERT_EQ(count, 2);
  EXPECT_STREQ(bars[1].label, "IO");
  // Closes the frame that the push began, so that it is not left open when the test ends.
  DebugOverlay_EndFrame();
}

TEST_F(Device, ViewportAndScissorCountYFromTheTopOnTheScreen) {
  // GL counts y from the bottom, so the y sent is the target height less the top and the height of
  // the box. A top of 20 and a height of 40 go out as 40, which fits a height of 100: 100 - 20 -
  // 40.
  GR_D3D_SetViewportAndScissor(10, 20, 30, 40);
  EXPECT_EQ(Log(), (std::vector<std::string>{Line("Enable", GL_SCISSOR_TEST), Line("Viewport", 10, 40, 30, 40),
                                             Line("Scissor", 10, 40, 30, 40)}));
  // The globals keep the caller's numbers, counted from the top; only the values sent to GL are
  // turned round.
  EXPECT_EQ(g_Viewport.y, 20);
  EXPECT_EQ(g_ScissorRect.h, 40);
  GLRecorder::Log().clear();
  g_RenderTarget.ySign = -1;  // a surface is stored upside down
  GR_D3D_SetScissor(1, 2, 3, 4);  // the test is on already
  EXPECT_EQ(Log(), (std::vector<std::string>{Line("Scissor", 1, 2, 3, 4)}));
  GLRecorder::Log().clear();
  // The device remembers that the scissor test is on and skips the Enable, as the call before
  // shows. After other code has touched GL that memory must be dropped, or a test switched off
  // elsewhere would stay off.
  GR_D3D_ForgetGLSwitches();  // someone else switched it
  GR_D3D_SetScissor(1, 2, 3, 4);
  EXPECT_EQ(Log(), (std::vector<std::string>{Line("Enable", GL_SCISSOR_TEST), Line("Scissor", 1, 2, 3, 4)}));
  GLRecorder::Log().clear();
  // Setting the viewport moves the scissor to the same box, so a narrower scissor has to be set
  // after it.
  GR_D3D_SetViewport(5, 6, 7, 8);  // flushes, then both
  EXPECT_EQ(Log().back(), Line("Scissor", 5, 6, 7, 8));
  g_GraphicsReady = 0;
  GLRecorder::Log().clear();
  GR_D3D_SetViewport(0, 0, 1, 1);
  EXPECT_TRUE(Log().empty());
}

TEST_F(Device, AClearStandsForAnOpaqueFillOnlyWhereItGivesTheSamePixels) {
  // Each row changes one thing against the default states, so a failing row names the condition
  // that was missed. A clear ignores blending, the alpha, depth and stencil tests and the shader,
  // so it can replace a fill only where none of them would alter the pixels.
  struct Case {
    const char* what;
    uint32_t colour;
    int state, value;  // a render state to change, 0 for none
    PixelRect scissor;
    bool clears;
  };
  const PixelRect inside = {10, 20, 30, 40};
  const Case cases[] = {
      {"the default states", 0xFF102030u, 0, 0, inside, true},
      {"unblended", 0xFF102030u, RS_ALPHABLENDENABLE, 0, inside, true},
      {"a box inside the viewport", 0xFF102030u, 0, 0, {12, 22, 5, 5}, true},
      {"not opaque", 0xFE102030u, 0, 0, inside, false},
      {"another blend", 0xFF102030u, RS_DESTBLEND, 2, inside, false},
      {"the alpha blended apart", 0xFF102030u, RS_SEPARATEALPHABLENDENABLE, 1, inside, false},
      {"another blend equation", 0xFF102030u, RS_BLENDOP, 2, inside, false},
      {"a channel masked", 0xFF102030u, RS_COLORWRITEENABLE, 7, inside, false},
      {"alpha test", 0xFF102030u, RS_ALPHATESTENABLE, 1, inside, false},
      {"depth test", 0xFF102030u, RS_ZENABLE, 1, inside, false},
      {"stencil test", 0xFF102030u, RS_STENCILENABLE, 1, inside, false},
      {"fog", 0xFF102030u, RS_FOGENABLE, 1, inside, false},
      {"lighting", 0xFF102030u, RS_LIGHTING, 1, inside, false},
      {"a box past the viewport", 0xFF102030u, 0, 0, {9, 20, 30, 40}, false},
      {"an empty box", 0xFF102030u, 0, 0, {10, 20, 0, 40}, false},
  };
  for (const Case& c : cases) {
    // A fresh manager for each row; otherwise a state set by one row would still be on in the next
    // and refuse the clear for the wrong reason.
    g_RenderStateManager = RenderStateManager();
    if (c.state) g_RenderStateManager.SetRenderState(c.state, c.value);
    GR_D3D_SetViewportAndScissor(inside.x, inside.y, inside.w, inside.h);
    // Must follow the viewport call, which sets the scissor to the same box. The viewport covers x
    // 10 to 40 and y 20 to 60: the box at (12, 22) of 5 x 5 lies inside, while the one starting at
    // x 9 sticks out by one column, which a clear would paint and a fill would not.
    GR_D3D_SetScissor(c.scissor.x, c.scissor.y, c.scissor.w, c.scissor.h);
    EXPECT_EQ(GR_Draw_ClearMatchesFill(c.colour), c.clears) << c.what;
  }
  g_RenderStateManager = RenderStateManager();
  GR_D3D_SetViewportAndScissor(inside.x, inside.y, inside.w, inside.h);
  GR_D3D_ForgetGLSwitches();  // the box GL has is not known
  EXPECT_FALSE(GR_Draw_ClearMatchesFill(0xFF102030u));
  // Sending the box again makes it known, so the same colour is accepted once more.
  GR_D3D_SetViewportAndScissor(inside.x, inside.y, inside.w, inside.h);
  EXPECT_TRUE(GR_Draw_ClearMatchesFill(0xFF102030u));
  GLRecorder::Log().clear();
  GR_Draw_ClearScissorBox(0xFF336699u);
  // The colour holds red in its lowest byte, so 0xFF336699 goes out as red 0x99, green 0x66 and
  // blue 0x33, each divided by 255.
  EXPECT_EQ(GLRecorder::Calls("ClearColor"),
            std::vector<std::string>{Line("ClearColor", 0x99 / 255.0f, 0x66 / 255.0f, 0x33 / 255.0f, 1.0f)});
  EXPECT_EQ(GLRecorder::Calls("Clear"), std::vector<std::string>{Line("Clear", GL_COLOR_BUFFER_BIT)});
  // IndexOf gives -1 for a line that is not in the log. GL limits a clear to the scissor box only
  // while the test is on; switching it off would clear the whole target.
  EXPECT_EQ(GLRecorder::IndexOf(Line("Disable", GL_SCISSOR_TEST)), -1) << "the scissor test stays on";
}

TEST_F(Device, DisplayResetClearsAndSendsEveryState) {
  GR_D3D_ResetRenderStates(-1);
  EXPECT_EQ(GLRecorder::Count("Clear"), 1u);
  EXPECT_GE(GLRecorder::Count("StencilOp"), 3u);  // every state went out again
  EXPECT_EQ(g_RenderStateManager.AnyDirty(), 0u);
  GLRecorder::Log().clear();
  // A tick straight after the reset sends nothing, so the states are not sent out a second time.
  GR_D3D_ResetCountdownTick(-1);
  EXPECT_TRUE(Log().empty());
}

TEST_F(Device, DeviceInformation) {
  GLRecorder::Strings()[GL_VERSION] = "OpenGL ES 3.2";
  GLRecorder::Strings()[GL_SHADING_LANGUAGE_VERSION] = "3.20";
  DsMap map;
  GR_D3D_GetDeviceInfo(&map);
  // A null map must be accepted quietly; the map filled by the call before is the one checked
  // below.
  GR_D3D_GetDeviceInfo(nullptr);
  // Looks an entry up by name through a temporary string key, which is freed before returning. The
  // result is null when the key is absent and otherwise points to the map's own pair, so it must
  // not be freed here.
  auto text = [&map](const char* key) {
    RValue k = {{.val = 0}, 0, VALUE_UNDEFINED};
    RValue_SetString(&k, key);
    DsMapPair* p = map.Find(&k);
    RValue_Free(&k);
    return p;
  };
  ASSERT_NE(text("GL_VERSION"), nullptr);
  ASSERT_NE(text("GL_EXTENSIONS"), nullptr);
  ASSERT_NE(text("GL_MAX_TEXTURE_SIZE"), nullptr);
  EXPECT_EQ(text("GL_MAX_TEXTURE_SIZE")->value.val, 1024.0);
}

// os_get_info's driver entries are the context's own texts and limit.
TEST_F(Device, TheOSInformationMapGetsTheDriversTexts) {
  GLRecorder::Strings()[GL_VERSION] = "OpenGL ES 3.2 Mesa";
  GLRecorder::Strings()[GL_RENDERER] = "llvmpipe";
  GLRecorder::Strings()[GL_SHADING_LANGUAGE_VERSION] = "OpenGL ES GLSL ES 3.20";
  GLRecorder::Integers()[GL_MAX_TEXTURE_SIZE] = 8192;
  const int32_t index = CreateDsMap(0);
  // Takes the map's index rather than a pointer, so the map is fetched afterwards with DsMap_Get
  // to read what was added.
  GR_AddGraphicsInfo(index);
  DsMap* map = DsMap_Get(index);
  ASSERT_NE(map, nullptr);
  auto value = [map](const char* key) {
    RValue k = {{.val = 0}, 0, VALUE_UNDEFINED};
    RValue_SetString(&k, key);
    DsMapPair* p = map->Find(&k);
    RValue_Free(&k);
    // Null for a missing key, so the ASSERT_NE before each read stops the test instead of
    // following a null pointer.
    return p ? &p->value : nullptr;
  };
  const struct {
    const char* key;
    const char* text;
  } texts[] = {{"GL_VERSION", "OpenGL ES 3.2 Mesa"},
               {"GL_RENDERER", "llvmpipe"},
               {"GL_VENDOR", ""},  // the context gave none
               {"GL_SHADING_LANGUAGE_VERSION", "OpenGL ES GLSL ES 3.20"}};
  // A text the context does not give is still stored, as an empty string: GL_VENDOR must be
  // present and not merely absent.
  for (const auto& t : texts) {
    ASSERT_NE(value(t.key), nullptr) << t.key;
    EXPECT_STREQ(RValue_GetString(value(t.key)), t.text) << t.key;
  }
  ASSERT_NE(value("GL_MAX_TEXTURE_SIZE"), nullptr);
  EXPECT_EQ(value("GL_MAX_TEXTURE_SIZE")->val, 8192.0);
  // Comes last because the values read above point into the map.
  DestroyDsMap(index, true);
}

}  // namespace
