#include "graphics/Draw.h"

#include "graphics/Batch.h"
#include "graphics/Device.h"

void GR_Draw_ClearTarget(uint32_t colour, float depth, int32_t stencil, uint32_t mask) {
  if (!g_GraphicsReady) return;
  GR_Batch_Flush();
  GLbitfield bits = 0;
  if (mask & kClearColour) {
    g_GL.ClearColor(float(colour & 0xFF) / 255.0f, float((colour >> 8) & 0xFF) / 255.0f,
                    float((colour >> 16) & 0xFF) / 255.0f, float(colour >> 24) / 255.0f);
    bits |= GL_COLOR_BUFFER_BIT;
  }
  if (mask & kClearDepth) {
    g_GL.ClearDepthf(depth);
    bits |= GL_DEPTH_BUFFER_BIT;
  }
  if (mask & kClearStencil) {
    g_GL.ClearStencil(stencil);
    bits |= GL_STENCIL_BUFFER_BIT;
  }
  if (bits) g_GL.Clear(bits);
}
