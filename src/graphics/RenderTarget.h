// The stack of framebuffer targets under the surface layer. Entry 0 is the frame's own
// framebuffer (set by the host every frame); each surface made current pushes an entry whose
// framebuffer is the surface texture's. The current entry decides which framebuffer is bound,
// the target size and format for viewports and read-back, and whether drawing goes to the
// screen (y sign 1) or into a texture, stored upside down (y sign -1).
#pragma once
#include <cstdint>

#include "graphics/GLApi.h"

struct GPUTexture;

struct RenderTargetEntry {
  GLuint framebuffer;  // 0 for none
  int32_t reserved;
  GLuint colour[3];  // colour attachments of stages 1..3
  int32_t format[4];
  int32_t width, height;
  bool ofTexture;  // the framebuffer is a target texture's, width x height its whole size
};

constexpr int kRenderTargetEntries = 100;

struct RenderTargetState {
  GLuint baseFramebuffer = 0;  // the host's, set every frame
  int32_t baseWidth = 0, baseHeight = 0;
  GLuint boundFramebuffer = 0;  // what GL has bound, as last sent
  int32_t ySign = 1;            // the screen flag: 1 drawing to entry 0, -1 into a texture
  RenderTargetEntry entries[kRenderTargetEntries] = {};
  int32_t depth = 0;
  bool initialised = false;
  int32_t targetCount = 1;
  GLuint currentFramebuffer = 0;
  int32_t currentFormat = 6, currentWidth = 0, currentHeight = 0;
  GLuint currentDepthTexture = 0;
  const char* sourceFile = nullptr;
  int32_t sourceLine = 0;
};
extern RenderTargetState g_RenderTarget;

namespace Graphics {
bool PushRenderTarget();
bool SetRenderTarget(int32_t stage, GPUTexture* texture, GPUTexture* depthSource);
bool PopRenderTarget();
int32_t GetCurrentTargetFormat();
// The host's framebuffer for this frame becomes the current entry.
void SetFramebuffer(GLuint framebuffer, int32_t width, int32_t height, int32_t format);
// Binds a framebuffer; the name -1 logs the current source position first.
void BindFramebuffer(GLuint framebuffer);
void ResetRenderTargets();
// Where the next framebuffer bind is asked from (logged with a bad name).
inline void SetSourcePosition(const char* file, int32_t line) {
  g_RenderTarget.sourceFile = file;
  g_RenderTarget.sourceLine = line;
}
const RenderTargetEntry* CurrentRenderTarget();
inline int32_t RenderTargetDepth() { return g_RenderTarget.depth; }
inline GLuint CurrentFramebuffer() { return g_RenderTarget.currentFramebuffer; }
}  // namespace Graphics

// The projection's y sign of the current target: 1 the screen, -1 a surface.
inline int32_t GR_RenderTarget_YSign() { return g_RenderTarget.ySign; }
// The current target's height in pixels.
int32_t GR_RenderTarget_Height();
// While a target texture's framebuffer is bound: true, with the texture's whole size.
inline bool GR_RenderTarget_BoundTextureSize(int32_t* width, int32_t* height) {
  const RenderTargetState& s = g_RenderTarget;
  if (!s.initialised || s.depth <= 0) return false;
  const RenderTargetEntry& e = s.entries[s.depth];
  if (!e.ofTexture || !e.framebuffer || e.framebuffer != s.boundFramebuffer || e.width <= 0 || e.height <= 0)
    return false;
  *width = e.width;
  *height = e.height;
  return true;
}
// Binds a framebuffer through the cache.
void GR_RenderTarget_Bind(GLuint framebuffer);
