/*
 * Brings up the GL device, finds out what it can do, and brackets each frame. GR_D3D_InitDevice
 * clears what is remembered of the context, lets GR_D3D_SetupDevice set fixed GL state and probe
 * capabilities, and only then applies render states and creates textures. The probe fills g_Caps,
 * which later format queries read. Frames run from GR_D3D_StartFrame to GR_D3D_EndFrame, with
 * g_InScene keeping scenes from nesting. The viewport and scissor code remembers what GL was last
 * sent, so that memory must be dropped whenever other code touches the context.
 */
#include "graphics/Device.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "debug/DebugOverlay.h"
#include "foundation/ds/DsMap.h"
#include "foundation/system/DebugConsole.h"
#include "foundation/system/Time.h"
#include "debug/DrawFrameCount.h"
#include "foundation/threads/Mutex.h"
#include "graphics/Batch.h"
#include "graphics/Draw.h"
#include "graphics/Surface.h"
#include "graphics/GPUTexture.h"
#include "graphics/Matrices.h"
#include "graphics/RenderState.h"
#include "graphics/RenderTarget.h"
#include "graphics/ShaderManager.h"
#include "io/BufferVertex.h"
#include "runner/Services.h"

#ifndef GL_MAX_TEXTURE_LOD_BIAS
#define GL_MAX_TEXTURE_LOD_BIAS 0x84FD
#endif

// Has to be set before GR_D3D_SetupDevice runs: when it is 0, the GLSL version is not read and no
// built-in shaders are made.
int32_t g_GLES2 = 0;
uint8_t g_GLES = 1;
uint8_t g_GraphicsReady = 0;
// GR_D3D_InitDevice takes the first viewport and the 2D view from these, so they need their values
// before it is called.
int32_t g_DisplayWidth = 0, g_DisplayHeight = 0;
int32_t g_MaxTextureSize = 0;
// The version stays at 1.0 when the driver's text cannot be read, which keeps the version-based
// capabilities off.
int32_t g_GLVersionMajor = 1, g_GLVersionMinor = 0;
std::string g_GLSLVersion = "0";
bool g_PixelInterpolation = false, g_KeepAspectRatio = false;
// Set between GR_D3D_BeginScene and GR_D3D_EndScene; a second begin or a stray end does nothing.
uint8_t g_InScene = 0;
uint32_t g_SceneCount = 0;
uint8_t g_PresentFlag = 1;
int64_t g_EndFrameTime = 0, g_PresentTime = 0;
uint8_t g_SwapInterval = 0;
// In the engine's coordinates, before any flip for GL.
PixelRect g_Viewport = {}, g_ScissorRect = {};
bool g_ScissorTestOn = false;
DeviceCaps g_Caps = {};
Mutex* g_pTextureLoadMutex = nullptr;
int32_t g_OverlayDisplayWidth = 0, g_OverlayDisplayHeight = 0;

namespace {

const char* Text(const GLubyte* s) { return reinterpret_cast<const char*>(s); }

// Compares the pair and not a decimal number: 3.0 passes for 2.1, although its minor number is
// smaller.
bool VersionAtLeast(int major, int minor) {
  return g_GLVersionMajor > major || (g_GLVersionMajor == major && g_GLVersionMinor >= minor);
}

// The first run of digits is the major number; the minor is the run of digits right after its
// dot ("3.0 Apple A7" is 3.0; "3 (something 3.2)" has no pair).
bool ScanVersion(const char* text, int* major, int* minor) {
  // Scans for the first digit, so leading words such as "OpenGL ES " do not matter. The outputs
  // are written only on success.
  const char* p = text;
  while (*p && !isdigit(uint8_t(*p))) ++p;
  if (!*p) return false;
  int a = 0;
  // Digits are still consumed after the value reaches 100000 but no longer added, so a long run
  // cannot overflow the int.
  for (; isdigit(uint8_t(*p)); ++p) a = a < 100000 ? a * 10 + (*p - '0') : a;
  if (*p != '.' || !isdigit(uint8_t(p[1]))) return false;
  int b = 0;
  for (++p; isdigit(uint8_t(*p)); ++p) b = b < 100000 ? b * 10 + (*p - '0') : b;
  *major = a;
  *minor = b;
  return true;
}

// Starts from 1.0 so that a new probe never keeps the version of an earlier device.
void DetectVersion(const char* version) {
  g_GLVersionMajor = 1;
  g_GLVersionMinor = 0;
  if (!version) return;
  int major, minor;
  if (ScanVersion(version, &major, &minor)) {
    g_GLVersionMajor = major;
    g_GLVersionMinor = minor;
    KV_LOG("OpenGL version - detected %d.%d\n", major, minor);
    return;
  }
  KV_LOG("OpenGL version - could not detect\n");
  static const struct {
    const char* text;
    int major, minor;
  } kKnown[] = {{"OpenGL ES-CM 1.1", 1, 1}, {"OpenGL ES 2.0", 2, 0}, {"OpenGL ES 3.2", 3, 2}};
  // Only reached when no digit pair was found. The loop does not stop at a match, so a later row
  // would win over an earlier one.
  for (const auto& k : kKnown)
    if (strstr(version, k.text)) {
      g_GLVersionMajor = k.major;
      g_GLVersionMinor = k.minor;
    }
}

// A 1-pixel texture that must take an anisotropy of 1 without a GL error.
bool AnisotropyWorks() {
  // Old errors are read away first, because GL holds them until asked and one of them would be
  // blamed on the probe. The limit of 32 ends the loop on a context that keeps reporting errors.
  for (int i = 0; i < 32 && g_GL.GetError() != GL_NO_ERROR; ++i) {
  }
  GLuint probe = 0;
  g_GL.GenTextures(1, &probe);
  g_GL.BindTexture(GL_TEXTURE_2D, probe);
  g_GL.TexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, 1.0f);
  const bool ok = g_GL.GetError() == GL_NO_ERROR;
  g_GL.DeleteTextures(1, &probe);
  // GL falls back to texture 0 on the unit, and the remembered binding has to follow or a later
  // bind could be skipped wrongly.
  if (g_TextureUnits.active >= 0) g_TextureUnits.bound[g_TextureUnits.active] = 0;  // deleting unbinds
  return ok;
}

// The capability rows in table order: a flag is set with its line when its condition holds.
void ProbeExtensions(const char* ext) {
  // Relies on the version already being detected and on g_Caps being cleared, since rows only ever
  // switch flags on.
  DeviceCaps& c = g_Caps;
  auto has = [ext](const char* name) { return GR_HasExtension(ext, name); };
  auto set = [](bool& flag, const char* line) {
    flag = true;
    KV_LOG("%s", line);
  };
  const bool es3 = VersionAtLeast(3, 0);
  if (VersionAtLeast(1, 1)) set(c.vbo, "OpenGL: VBOs supported\n");
  if (VersionAtLeast(2, 0)) {
    set(c.npot, "OpenGL: Non-power-of-two textures supported\n");
  } else if (has("GL_OES_texture_npot")) {
    set(c.npot, "OpenGL: Non-power-of-two textures supported (through extension)\n");
  }
  if (has("GL_OES_depth24")) set(c.depth24, "OpenGL: 24bit depth supported\n");
  if (has("GL_OES_packed_depth_stencil") || has("GL_EXT_packed_depth_stencil") || has("WEBGL_depth_texture"))
    set(c.packedDepthStencil, "OpenGL: packed 24bit depth/8bit stencil supported\n");
  if (es3) {
    set(c.minMaxBlend, "OpenGL: min max blending supported\n");
  } else if (has("GL_EXT_blend_minmax")) {
    set(c.minMaxBlend, "OpenGL: min max blending supported through extensions\n");
  }
  if (has("GL_OES_depth_texture")) set(c.depthTexture, "OpenGL: depth texture supported\n");
  if (has("GL_OES_stencil8")) set(c.stencil8, "OpenGL: seperate 8bit stencil supported\n");
  // Asked only of version 1.1 and later within major version 1; on 2.0 and up the flag stays off
  // even if the extension is listed.
  if (g_GLVersionMajor == 1 && g_GLVersionMinor >= 1 && has("GL_EXT_texture_lod_bias")) {
    c.lodBias = true;
    g_GL.GetFloatv(GL_MAX_TEXTURE_LOD_BIAS, &c.maxLodBias);
    KV_LOG("Max mip bias = %f\n", double(c.maxLodBias));
  }
  // The name is checked first, so the probe texture is made only when the driver lists the
  // extension.
  if (has("GL_EXT_texture_filter_anisotropic") && AnisotropyWorks()) {
    c.anisotropic = true;
    // Starts at 1 so that a query that writes nothing still leaves a usable maximum.
    float most = 1.0f;
    g_GL.GetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &most);
    c.maxAnisotropy = int32_t(most);
    KV_LOG("Anisotropic filtering supported, max aniso %d\n", c.maxAnisotropy);
  }
  if (es3) {
    c.es3Formats[0] = c.es3Formats[1] = c.es3Formats[2] = true;
    set(c.integerRG, "OpenGL: 1 and 2 channel integer surface formats supported\n");
  } else if (has("GL_EXT_texture_rg")) {
    set(c.integerRG, "OpenGL: 1 and 2 channel integer surface formats supported (through extension)\n");
  }
  // Version 3 alone is not enough here: this extension is required on both paths. Below 3.0 the
  // half-float texture and its linear filtering must be listed as well.
  const bool halfBuffer = has("GL_EXT_color_buffer_half_float");
  if (es3) {
    if (halfBuffer) {
      set(c.halfFloat4, "OpenGL: 4 channel half-float surface formats supported\n");
      set(c.halfFloatRG, "OpenGL: 1 and 2 channel half-float surface formats supported\n");
    }
  } else if (halfBuffer && has("GL_OES_texture_half_float") && has("GL_OES_texture_half_float_linear")) {
    set(c.halfFloat4, "OpenGL: 4 channel half-float surface formats supported (through extensions)\n");
    if (has("GL_EXT_texture_rg"))
      set(c.halfFloatRG, "OpenGL: 1 and 2 channel half-float surface formats supported (through extension)\n");
  }
  const bool extFloat = has("GL_EXT_color_buffer_float"), webFloat = has("GL_WEBGL_color_buffer_float");
  // Rendering, linear filtering and blending must all be available; below 3.0 the float texture
  // extension is needed too.
  if ((extFloat || webFloat) && has("GL_OES_texture_float_linear") && has("GL_EXT_float_blend") &&
      (es3 || has("GL_OES_texture_float"))) {
    set(c.float4, "OpenGL: 4 channel float surface formats supported (through extensions)\n");
    // Below 3.0 the WebGL name by itself grants only the four-channel formats.
    if (es3 || extFloat) set(c.floatRG, "OpenGL: 1 and 2 channel float surface formats supported (through extensions)\n");
  }
  c.standardDerivatives = has("GL_OES_standard_derivatives");
  c.s3tc = has("GL_EXT_texture_compression_s3tc") || has("GL_ANGLE_texture_compression_dxt5");
  c.bptc = has("GL_EXT_texture_compression_bptc") || has("GL_ARB_texture_compression_bptc");
}

}  // namespace

// Looks for the name as a whole word at its end only. A hit followed by a letter, digit or
// underscore is passed over, so "GL_OES_texture_half_float" is not found inside
// "GL_OES_texture_half_float_linear". What stands before the hit is not checked, so
// "WEBGL_depth_texture" also matches with "GL_" in front.
bool GR_HasExtension(const char* list, const char* name) {
  if (!list || !name || !*name) return false;
  const size_t n = strlen(name);
  // Restarts one character after the last hit, so a longer name early in the list does not hide
  // the exact one further on.
  for (const char* at = strstr(list, name); at; at = strstr(at + 1, name)) {
    const char after = at[n];
    if (!(isalnum(uint8_t(after)) || after == '_')) return true;
  }
  return false;
}

// Takes the driver's texts as arguments, while numeric limits still come from GL, so a context
// must be current. Null texts are accepted.
void GR_D3D_ProbeTexts(const DeviceTexts& t) {
  // Clears every flag so that nothing carries over from an earlier device; an anisotropy of 1
  // means no extra filtering.
  g_Caps = {};
  g_Caps.maxAnisotropy = 1;
  KV_LOG("OpenGL: version string %s\n", t.version ? t.version : "");
  KV_LOG("OpenGL: vendor string %s\n", t.vendor ? t.vendor : "");
  g_GL.GetIntegerv(GL_MAX_TEXTURE_SIZE, &g_MaxTextureSize);
  g_GLSLVersion = "0";
  if (g_GLES2) {
    if (t.glsl) {
      g_GLSLVersion = t.glsl;
      KV_LOG("OpenGL GLSL: version string %s\n", t.glsl);
    } else {
      KV_LOG("Error finding GLSL version, using 0\n");
    }
  }
  // Must precede ProbeExtensions, which decides many rows by version.
  DetectVersion(t.version);
  KV_LOG("Extensions: %s\n", t.extensions ? t.extensions : "");
  ProbeExtensions(t.extensions);
}

void GR_D3D_ProbeCapabilities() {
  DeviceTexts t;
  t.version = Text(g_GL.GetString(GL_VERSION));
  t.vendor = Text(g_GL.GetString(GL_VENDOR));
  t.glsl = g_GLES2 ? Text(g_GL.GetString(GL_SHADING_LANGUAGE_VERSION)) : nullptr;
  t.extensions = Text(g_GL.GetString(GL_EXTENSIONS));
  GR_D3D_ProbeTexts(t);
}

// Answers from the last probe. Before any probe only formats 6 and 11 pass, and numbers not listed
// are refused.
bool GR_Surface_FormatSupported(int32_t format) {
  const DeviceCaps& c = g_Caps;
  switch (format) {
    case 6:
    case 11: return true;
    case 9: return c.halfFloat4 && c.halfFloatRG;
    case 10: return c.float4 && c.floatRG;
    case 12:
    case 13: return c.integerRG;
    case 14: return c.halfFloat4;
    case 15: return c.float4;
    default: return false;
  }
}

// ---- Start-up ----

void GR_D3D_SetupDevice(void*, int32_t, int32_t, uint32_t flags) {
  g_GraphicsReady = 1;
  g_GL.DepthRangef(0.0f, 1.0f);
  g_GL.Enable(GL_SCISSOR_TEST);
  g_GL.Disable(GL_BLEND);
  g_GL.Disable(GL_CULL_FACE);
  // Forgetting marks the scissor test as off and culling as unknown, so the two lines that follow
  // put back what was just sent to GL.
  GR_D3D_ForgetGLSwitches();  // the box is the context's, whatever it is
  g_ScissorTestOn = true;
  GR_D3D_KnowCullFace(0, 0);
  g_GL.Disable(GL_STENCIL_TEST);
  g_GL.Disable(GL_DITHER);
  g_GL.DepthFunc(GL_LEQUAL);
  GR_D3D_ProbeCapabilities();
  // Rows are packed without padding. At GL's default alignment of 4, a row of 5 three-byte pixels
  // would be taken as 16 bytes instead of 15.
  g_GL.PixelStorei(GL_PACK_ALIGNMENT, 1);
  g_GL.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // Bit 3 (value 8) turns on interpolation and bit 4 (value 16) keeps the aspect ratio.
  g_PixelInterpolation = (flags >> 3) & 1;
  g_KeepAspectRatio = (flags >> 4) & 1;
  if (g_GLES2) {
    ShaderManager_RestorePrograms();
    GR_Shader_BuildBuiltins();
  }
}

bool GR_D3D_InitDevice(void* device, int32_t width, int32_t height, uint32_t flags) {
  if (width > g_DisplayWidth) width = g_DisplayWidth;
  if (height > g_DisplayHeight) height = g_DisplayHeight;
  // Whatever the host did with the context before (splash, presenter) is not known here: the
  // program and the texture units start empty, and the framebuffer is the one bound now.
  ShaderManager_ForgetCurrentProgram();
  ShaderManager_UseProgram(0);
  GR_Texture_ResetUnits();
  GLint framebuffer = 0;
  g_GL.GetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
  g_RenderTarget.boundFramebuffer = GLuint(framebuffer);
  GR_Batch_Reset();
  GR_D3D_SetupDevice(device, width, height, flags);
  Matrix identity;
  Matrix_Identity(&identity);
  GR_D3D_SetMatrix(kMatrixWorld, &identity);
  // GR_D3D_Shutdown leaves the mutex alone, so a second start reuses it.
  if (!g_pTextureLoadMutex) g_pTextureLoadMutex = new Mutex(MutexName::TextureLoad);

  RenderStateManager& m = g_RenderStateManager;
  m.SetDefaults();
  g_BaseTextureStage = 0;
  // Blending is chosen after the defaults so that they cannot overwrite it; ReapplyAll further
  // down sends the states to GL.
  m.SetRenderState(RS_ALPHABLENDENABLE, 1);
  Graphics::SetTexture(0, nullptr);
  GR_D3D_SetTexFilter(g_PixelInterpolation ? 1 : 0);
  GR_Batch_Flush();
  m.ReapplyAll();

  GR_Draw_ClearTarget(0, 0, kClearColour | kClearDepth | kClearStencil, 1.0f);
  if (g_GraphicsReady) {
    // Anything still batched has to be drawn before the viewport changes under it.
    GR_Batch_Flush();
    GR_D3D_SetViewportAndScissor(0, 0, g_DisplayWidth, g_DisplayHeight);
  }
  GR_D3D_SetView2D(0, 0, float(g_DisplayWidth), float(g_DisplayHeight), 0);
  GR_D3D_ResetDebugOverlaySize();
  GR_Texture_CreateWhite();
  // A context that draws can read its textures back through a framebuffer; on a device without
  // non-power-of-two textures the sizes may be clamped, and images keep their copy in memory.
  g_TextureImagesOnGPU = g_Caps.npot;
  return true;
}

void GR_D3D_ReleaseResources() {
  ShaderManager_ReleaseGL();
  // Without this the slots would keep their old handles and BuildGroup would take its groups as
  // built when a device is set up again.
  GR_Shader_ForgetBuiltins();
  ShaderManager_FreeAll();
}

// GPU objects are freed first, while the device still counts as ready. Clearing g_InScene lets the
// next device open a scene even if this one closed in the middle of a frame.
void GR_D3D_Shutdown() {
  GR_Texture_FreeWhite();
  // Frozen vertex buffers keep their GPU objects until the device goes; a later device freezes
  // them again from their data at their next submit.
  VertexBuffer_FreeAllGPU();
  g_TextureImagesOnGPU = false;
  g_GraphicsReady = 0;
  g_InScene = 0;
}

void GR_D3D_ResetDebugOverlaySize() {
  g_OverlayDisplayWidth = g_DisplayWidth;
  g_OverlayDisplayHeight = g_DisplayHeight;
}

bool GR_ShadersSupported() { return g_GLES2 == 1; }
int32_t GR_D3D_GetDisplayWidth() { return g_DisplayWidth; }
int32_t GR_D3D_GetDisplayHeight() { return g_DisplayHeight; }

void GR_D3D_GetDeviceInfo(DsMap* map) {
  if (!map) return;
  static const struct {
    const char* key;
    GLenum name;
  } kStrings[] = {{"GL_VERSION", GL_VERSION}, {"GL_VENDOR", GL_VENDOR}, {"GL_RENDERER", GL_RENDERER},
                  {"GL_EXTENSIONS", GL_EXTENSIONS}};
  for (const auto& s : kStrings) {
    const char* text = Text(g_GL.GetString(s.name));
    // A null from GL is stored as an empty text, so each key is present in the map.
    map->AddCString(s.key, text ? text : "", 0);
  }
  const char* glsl = g_GLES2 ? Text(g_GL.GetString(GL_SHADING_LANGUAGE_VERSION)) : nullptr;
  map->AddCString("GL_SHADING_LANGUAGE_VERSION", glsl ? glsl : "0", 0);
  GLint size = 0;
  g_GL.GetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
  // Passes no text and puts the number in the last argument; a failed query reports 1024.
  map->AddCString("GL_MAX_TEXTURE_SIZE", nullptr, size > 0 ? size : 1024);
}

// ---- Frame cycle ----

ProfilerScope::ProfilerScope(int32_t kind, int32_t id) : m_pushed(Profiler_IsProfiling()) {
  if (m_pushed) Profiler_Marker(kind, id);
}

ProfilerScope::~ProfilerScope() {
  if (m_pushed) Profiler_MarkerEnd();
}

void GR_D3D_StartFrame() {
  if (!g_GraphicsReady) return;
  ProfilerScope marker(6, 25);
  GR_D3D_BeginScene();
}

// Clears g_PresentFlag, which GR_D3D_EndFrame raises again only when asked to present.
void GR_D3D_BeginScene() {
  if (g_InScene || !g_GraphicsReady) return;
  ++g_SceneCount;
  g_InScene = 1;
  g_PresentFlag = 0;
  DebugOverlay_BeginFrame();
}

void GR_D3D_EndFrame(bool present) {
  if (!g_GraphicsReady) return;
  ProfilerScope marker(6, 26);
  GR_D3D_EndScene();
  g_EndFrameTime = Time_GetMicroseconds();
  if (present) {
    g_PresentFlag = 1;
    g_PresentTime = Time_GetMicroseconds() - g_EndFrameTime;
  }
}

void GR_D3D_EndScene() {
  if (!g_InScene) return;
  // The overlay finishes before the flush, so whatever it adds to the batch is still drawn in this
  // frame.
  DebugOverlay_EndFrame();
  if (g_GraphicsReady) {
    GR_Batch_Flush();
    GR_Batch_Reset();
    if (g_GLES2) GR_Texture_ActivateUnit(0);
  }
  // The scene is closed and the frame counted even when the device is no longer ready; only the GL
  // work is skipped then.
  g_InScene = 0;
  ++g_DrawFrameCount;
}

// ---- Display reset ----

void GR_D3D_SetSwapInterval(uint8_t interval) { g_SwapInterval = interval; }
void GR_D3D_SetAntiAliasing(int32_t) {}
void GR_D3D_ResetCountdownTick(int32_t) {}

void GR_D3D_ResetRenderStates(int32_t surface) {
  GR_Surface_ForgetTarget(surface);
  GR_Draw_ClearTarget(0, 0, kClearColour | kClearDepth | kClearStencil, 1.0f);
  g_RenderStateManager.ReapplyAll();
}

// ---- Viewport and scissor ----

namespace {

// GL counts y from the bottom, the engine from the top. On a target 720 high, y = 100 and h = 200
// become 720 - 100 - 200 = 420. With any other sign the value passes through unchanged.
int32_t FlippedY(int32_t y, int32_t h) { return GR_RenderTarget_YSign() == 1 ? GR_RenderTarget_Height() - y - h : y; }

// The scissor test is on whenever the engine draws: it is switched on once, not at every box.
void EnableScissorTest() {
  if (g_ScissorTestOn) return;
  g_GL.Enable(GL_SCISSOR_TEST);
  g_ScissorTestOn = true;
}

// The box GL's scissor test has, as last sent (GL's y upwards).
struct ScissorBox {
  bool known = false;
  int32_t x = 0, y = 0, w = 0, h = 0;
};
ScissorBox g_ScissorSent;

// The 64-bit parameters keep x + w from overflowing. A box from -10 with width 300 ends at 290 and
// so spans a texture 256 wide.
bool Covers(int64_t x, int64_t y, int64_t w, int64_t h, int32_t width, int32_t height) {
  return x <= 0 && y <= 0 && x + w >= width && y + h >= height;
}

// Sends the box unless what GL has clips the same pixels: the same box, or, with a target
// texture bound, a box that holds the whole texture as the new one does (a framebuffer is never
// larger than its colour texture). A switch between a surface and the screen then sends the
// screen's box once instead of twice a switch.
void SendScissor(int32_t x, int32_t y, int32_t w, int32_t h) {
  // When the call is skipped, the record keeps the old box, because that is what GL still has. The
  // test holds for the texture bound now, so the box must be set again after another target is
  // bound.
  ScissorBox& s = g_ScissorSent;
  if (s.known) {
    if (s.x == x && s.y == y && s.w == w && s.h == h) return;
    int32_t tw = 0, th = 0;
    if (GR_RenderTarget_BoundTextureSize(&tw, &th) && Covers(x, y, w, h, tw, th) && Covers(s.x, s.y, s.w, s.h, tw, th))
      return;
  }
  g_GL.Scissor(x, y, w, h);
  s = {true, x, y, w, h};
}

}  // namespace

// The viewport is sent on every call, while the scissor box goes through SendScissor and may be
// skipped. The target must already be bound, since the flip uses its height.
void GR_D3D_SetViewportAndScissor(int32_t x, int32_t y, int32_t w, int32_t h) {
  g_Viewport = {x, y, w, h};
  const int32_t glY = FlippedY(y, h);
  EnableScissorTest();
  g_GL.Viewport(x, glY, w, h);
  g_ScissorRect = {x, y, w, h};
  SendScissor(x, glY, w, h);
}

// Leaves the viewport as it is. g_ScissorRect takes the requested box even when nothing is sent to
// GL.
void GR_D3D_SetScissor(int32_t x, int32_t y, int32_t w, int32_t h) {
  const int32_t glY = FlippedY(y, h);
  EnableScissorTest();
  g_ScissorRect = {x, y, w, h};
  SendScissor(x, glY, w, h);
}

bool GR_D3D_ScissorBoxKnown() { return g_ScissorSent.known; }

// For use after other code has changed the context: the next box then enables the test and is sent
// again, whatever its values.
void GR_D3D_ForgetGLSwitches() {
  g_ScissorTestOn = false;
  g_ScissorSent.known = false;
  GR_D3D_KnowCullFace(-1, 0);
}

// Hands back the same pointer, so nothing is allocated and the result lives only as long as the
// argument.
const char* Platform_PrepareMessageText(const char* text) { return text; }
