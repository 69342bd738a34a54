// The render target the renderer draws into: the host's framebuffer at the bottom of the stack
// that surfaces push onto. Drawing to the screen has y sign 1; a surface, stored upside down, -1.
#pragma once
#include <cstdint>

#include "graphics/GLApi.h"

struct RenderTargetState {
  GLuint baseFramebuffer = 0;  // the host's, set every frame
  int32_t baseWidth = 0, baseHeight = 0;
  GLuint boundFramebuffer = 0;  // what GL has bound, as last sent
  int32_t ySign = 1;
};
extern RenderTargetState g_RenderTarget;
extern int32_t g_CurrentSurfaceTarget;  // -1 while drawing to the screen

namespace Graphics {
// The host's framebuffer for this frame: bound and recorded as the base target.
void SetFramebuffer(GLuint framebuffer, int32_t width, int32_t height, int32_t format);
}  // namespace Graphics

// The projection's y sign of the current target: 1 the screen, -1 a surface.
inline int32_t GR_RenderTarget_YSign() { return g_RenderTarget.ySign; }
// The current target's height in pixels.
int32_t GR_RenderTarget_Height();
// Binds a framebuffer through the cache.
void GR_RenderTarget_Bind(GLuint framebuffer);
