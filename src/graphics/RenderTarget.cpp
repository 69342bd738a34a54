#include "graphics/RenderTarget.h"

#include "graphics/Device.h"

RenderTargetState g_RenderTarget;
int32_t g_CurrentSurfaceTarget = -1;

void Graphics::SetFramebuffer(GLuint framebuffer, int32_t width, int32_t height, int32_t) {
  g_RenderTarget.baseFramebuffer = framebuffer;
  g_RenderTarget.baseWidth = width;
  g_RenderTarget.baseHeight = height;
  GR_RenderTarget_Bind(framebuffer);
}

int32_t GR_RenderTarget_Height() { return g_DisplayHeight; }

void GR_RenderTarget_Bind(GLuint framebuffer) {
  if (g_RenderTarget.boundFramebuffer == framebuffer) return;
  g_GL.BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  g_RenderTarget.boundFramebuffer = framebuffer;
}
