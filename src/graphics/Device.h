// The graphics device over OpenGL ES: start-up with the capability probe, the frame cycle and
// the present flag the host reads, viewport and scissor in top-left pixels, the display reset,
// device information and release at shutdown.
#pragma once
#include <cstdint>
#include <string>

#include "graphics/GLApi.h"

class DsMap;

// ---- Device globals (main thread) ----
extern int32_t g_GLES2;           // 1 when the context is OpenGL ES 2 or later (set by the host)
extern uint8_t g_GLES;            // 1 on this platform
extern uint8_t g_GraphicsReady;   // set by the device set-up
extern int32_t g_DisplayWidth, g_DisplayHeight;  // the screen framebuffer's size (set by the host)
extern int32_t g_MaxTextureSize;  // GL_MAX_TEXTURE_SIZE
extern int32_t g_GLVersionMajor, g_GLVersionMinor;
extern std::string g_GLSLVersion;
extern bool g_PixelInterpolation, g_KeepAspectRatio;  // start-up flags bits 3 and 4
extern uint8_t g_InScene;
extern uint32_t g_SceneCount;
extern uint8_t g_PresentFlag;  // set when a frame should be shown; the host reads and clears it
extern int64_t g_EndFrameTime, g_PresentTime;  // microseconds
extern uint8_t g_SwapInterval;

struct PixelRect {
  int32_t x, y, w, h;
};
extern PixelRect g_Viewport, g_ScissorRect;  // top-left origin

// ---- Capabilities ----
struct DeviceCaps {
  bool vbo, npot, depth24, packedDepthStencil, minMaxBlend, depthTexture, stencil8;
  bool lodBias, anisotropic, integerRG, halfFloat4, halfFloatRG, float4, floatRG;
  bool standardDerivatives;
  bool s3tc, bptc;  // DXT5 and BC7 blocks upload as they are
  bool es3Formats[3];  // the further formats of an ES 3 context, for the texture code
  float maxLodBias;
  int32_t maxAnisotropy;
};
extern DeviceCaps g_Caps;

// The texts a context gives about itself; null where it gives nothing.
struct DeviceTexts {
  const char* version;
  const char* vendor;
  const char* glsl;
  const char* extensions;
};
// The version and capability decisions of a context with these texts, with their log lines; the
// limits and the anisotropy test are asked of GL.
void GR_D3D_ProbeTexts(const DeviceTexts& texts);
// Reads the context's texts and probes them.
void GR_D3D_ProbeCapabilities();
// Whether `name` is in the list as a whole name: what follows it is not a letter, digit or '_'.
bool GR_HasExtension(const char* list, const char* name);
// Surface formats 6..15 the device can render into.
bool GR_Surface_FormatSupported(int32_t format);

// ---- Start-up and release ----
bool GR_D3D_InitDevice(void* device, int32_t width, int32_t height, uint32_t flags);
void GR_D3D_SetupDevice(void* device, int32_t width, int32_t height, uint32_t flags);
void GR_D3D_ReleaseResources();
void GR_D3D_Shutdown();
bool GR_ShadersSupported();
int32_t GR_D3D_GetDisplayWidth();
int32_t GR_D3D_GetDisplayHeight();
void GR_D3D_GetDeviceInfo(DsMap* map);
// The display size as the debug overlay last saw it; the clear compares the viewport with it.
extern int32_t g_OverlayDisplayWidth, g_OverlayDisplayHeight;
void GR_D3D_ResetDebugOverlaySize();

// ---- Frame cycle ----
void GR_D3D_StartFrame();
void GR_D3D_EndFrame(bool present);
void GR_D3D_BeginScene();
void GR_D3D_EndScene();

// ---- Display reset ----
void GR_D3D_SetSwapInterval(uint8_t interval);
void GR_D3D_SetAntiAliasing(int32_t level);
void GR_D3D_ResetRenderStates(int32_t surface);
void GR_D3D_ResetCountdownTick(int32_t surface);

// ---- Viewport and scissor (top-left origin) ----
void GR_D3D_SetViewportAndScissor(int32_t x, int32_t y, int32_t w, int32_t h);
void GR_D3D_SetScissor(int32_t x, int32_t y, int32_t w, int32_t h);
// Whether GL's scissor test is known to be on: the engine keeps it on and sends it once.
extern bool g_ScissorTestOn;
// Whether the box GL's scissor test has is known, that is, sent since GL's switches were forgotten.
bool GR_D3D_ScissorBoxKnown();
// Code that switches GL's scissor test, sets its box or switches face culling behind the
// engine's back (a splash, an overlay drawn into the context, a new target's framebuffer) calls
// this afterwards, so that the next viewport and cull mode are sent whole again.
void GR_D3D_ForgetGLSwitches();

const char* Platform_PrepareMessageText(const char* text);

// A scoped profiler marker: pushed when profiling is on, popped when the scope ends.
class ProfilerScope {
 public:
  ProfilerScope(int32_t kind, int32_t id);
  ~ProfilerScope();
  ProfilerScope(const ProfilerScope&) = delete;
  ProfilerScope& operator=(const ProfilerScope&) = delete;

 private:
  bool m_pushed;
};

// The mutex of the texture load manager's request lists, made by the device set-up.
class Mutex;
extern Mutex* g_pTextureLoadMutex;
