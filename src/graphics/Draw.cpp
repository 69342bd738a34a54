#include "graphics/Draw.h"

#include <algorithm>
#include <cmath>

#include "debug/DebugOverlay.h"
#include "graphics/Batch.h"
#include "graphics/Device.h"
#include "graphics/Matrices.h"
#include "graphics/RenderState.h"
#include "graphics/Shader.h"
#include "graphics/ShaderManager.h"

DrawColour g_DrawColour;
bool g_ClearWithQuad = false;
uint32_t g_ClearCount = 0;
bool (*g_pfnCurrentSurfaceInfo)(SurfaceClearInfo* info) = nullptr;

uint32_t ColourAlphaToByte(double alpha) { return uint32_t(std::clamp(alpha, 0.0, 1.0) * 255.0); }

void GR_SetDrawColour(uint32_t colour) { g_DrawColour.current = (g_DrawColour.current & 0xFF000000u) | (colour & 0xFFFFFF); }

void GR_SetDrawAlpha(double alpha) { g_DrawColour.current = ColourWithAlpha(g_DrawColour.current, ColourAlphaToByte(alpha)); }

QuadColours g_QuadColours;

const uint32_t* GR_GetQuadColoursSlow(uint32_t colour, float alpha) {
  QuadColours& q = g_QuadColours;
  if ((colour & 0xFFFFFF) == 0xFFFFFF) {
    if (std::fabs(alpha - q.whiteAlpha) > 0.0001f) {
      q.whiteAlpha = alpha;
      const int32_t byte = int32_t(alpha * 255.0f);
      const uint32_t word = byte > 255 ? 0xFFFFFFFFu : byte < 0 ? 0x00FFFFFFu : uint32_t(byte) << 24 | 0xFFFFFF;
      for (uint32_t& w : q.whitePlain) w = word;
      q.whiteIds[0] = word & ~0x10001u;
      q.whiteIds[1] = word & ~0x10000u;
      q.whiteIds[2] = word & ~0x1u;
      q.whiteIds[3] = word;
    }
    return g_ShaderCornerIds ? q.whiteIds : q.whitePlain;
  }
  const uint32_t byte = uint32_t(std::clamp(int32_t(alpha * 255.0f), 0, 255));
  const uint32_t word = byte << 24 | (colour & 0xFFFFFF);
  if (!g_ShaderCornerIds) {
    std::fill_n(q.colours, 4, word);
  } else {
    const uint32_t base = word & ~0x10001u;
    q.colours[0] = base, q.colours[1] = base | 1, q.colours[2] = base | 0x10000, q.colours[3] = base | 0x10001;
  }
  return q.colours;
}

namespace {

// The quad path of the "-intel" option: a full-screen strip drawn with the clear's states.
void ClearWithQuad(uint32_t colour, int32_t stencil, uint32_t flags, float depth) {
  Matrix saved[3];
  for (int i = 0; i < 3; ++i) saved[i] = *GR_D3D_GetMatrixPtr(i);
  RenderStateManager& m = g_RenderStateManager;
  m.PushStates();
  const int32_t shader = ShaderManager_CurrentProgramIndex();
  ShaderManager_SetPendingProgram(-1);
  m.SetRenderState(RS_ALPHABLENDENABLE, 0);
  m.SetRenderState(RS_ALPHATESTENABLE, 0);
  m.SetRenderState(RS_LIGHTING, 0);
  m.SetRenderState(RS_CULLMODE, 1);
  m.SetRenderState(RS_COLORWRITEENABLE, (flags & kClearColour) ? 15 : 0);
  if (flags & kClearDepth) {
    m.SetRenderState(RS_ZWRITEENABLE, 1);
    m.SetRenderState(RS_ZENABLE, 1);
    m.SetRenderState(RS_ZFUNC, 8);  // always
  } else {
    m.SetRenderState(RS_ZENABLE, 0);
    m.SetRenderState(RS_ZWRITEENABLE, 0);
  }
  if (flags & kClearStencil) {
    m.SetRenderState(RS_STENCILENABLE, 1);
    m.SetRenderState(RS_STENCILFUNC, 8);
    m.SetRenderState(RS_STENCILMASK, -1);
    m.SetRenderState(RS_STENCILWRITEMASK, -1);
    m.SetRenderState(RS_STENCILPASS, 3);  // replace
    m.SetRenderState(RS_STENCILREF, stencil);
  } else {
    m.SetRenderState(RS_STENCILENABLE, 0);
  }
  Matrix identity;
  Matrix_Identity(&identity);
  GR_D3D_SetMatrices(&identity, &identity, &identity);
  auto* v = static_cast<VertexPosColour*>(GR_Batch_AllocVerts(PR_TRIANGLESTRIP, nullptr, 16, 4));
  if (v) {
    const float xy[4][2] = {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
    for (int i = 0; i < 4; ++i) v[i] = {xy[i][0], xy[i][1], depth, colour};
  }
  GR_Batch_Flush();
  m.PopStates(0);
  GR_D3D_SetMatrices(&saved[kMatrixWorld], &saved[kMatrixView], &saved[kMatrixProjection]);
  ShaderManager_SetPendingProgram(shader);
}

}  // namespace

namespace {

// Whether the scissor test is on with an empty box, so that a clear would touch no pixel. Until
// the engine sets a box of its own only the context knows it: a surfaceless context starts with
// a 0 x 0 one. A driver still builds the shaders of a scissored clear for such a clear.
bool ScissorBoxIsEmpty() {
  if (g_ScissorRect.w > 0 && g_ScissorRect.h > 0) return false;
  GLint on = 0, box[4] = {0, 0, 1, 1};
  g_GL.GetIntegerv(GL_SCISSOR_TEST, &on);
  if (!on) return false;
  g_GL.GetIntegerv(GL_SCISSOR_BOX, box);
  return box[2] <= 0 || box[3] <= 0;
}

}  // namespace

void GR_Draw_ClearTarget(uint32_t colour, int32_t stencil, uint32_t flags, float depth) {
  if (!flags || !g_GraphicsReady) return;
  GR_Batch_Flush();
  const float mapped = depth * 0.5f + 0.5f;
  if (g_ClearWithQuad) {
    ClearWithQuad(colour, stencil, flags, mapped);
    ++g_ClearCount;
    return;
  }
  RenderStateManager& m = g_RenderStateManager;
  m.PushStates();
  GLbitfield bits = 0;
  if (flags & kClearColour) {
    g_GL.ClearColor(float(colour & 0xFF) / 255.0f, float((colour >> 8) & 0xFF) / 255.0f,
                    float((colour >> 16) & 0xFF) / 255.0f, float(colour >> 24) / 255.0f);
    m.SetRenderState(RS_COLORWRITEENABLE, 15);
    m.SetRenderState(RS_ALPHABLENDENABLE, 0);
    bits |= GL_COLOR_BUFFER_BIT;
  } else {
    m.SetRenderState(RS_COLORWRITEENABLE, 0);
  }
  if (flags & kClearDepth) {
    g_GL.ClearDepthf(mapped);
    m.SetRenderState(RS_ZWRITEENABLE, 1);
    bits |= GL_DEPTH_BUFFER_BIT;
  } else {
    m.SetRenderState(RS_ZWRITEENABLE, 0);
  }
  if (flags & kClearStencil) {
    g_GL.ClearStencil(stencil);
    m.SetRenderState(RS_STENCILWRITEMASK, -1);
    m.SetRenderState(RS_STENCILENABLE, 1);
    bits |= GL_STENCIL_BUFFER_BIT;
  } else {
    m.SetRenderState(RS_STENCILENABLE, 0);
  }
  m.Flush();
  // The whole framebuffer when the viewport covers the display (either way round for a
  // rotated display); otherwise only the scissor rectangle.
  const PixelRect& v = g_Viewport;
  const bool whole = v.x == 0 && v.y == 0 && (v.w == g_DisplayWidth || g_DisplayWidth == v.h) &&
                     (v.h == g_DisplayHeight || v.w == g_DisplayHeight);
  if (whole) g_GL.Disable(GL_SCISSOR_TEST);
  DebugOverlay_PushTimer(0xFF808080, "Clear");
  if (whole || !ScissorBoxIsEmpty()) g_GL.Clear(bits);
  DebugOverlay_PopTimer();
  if (whole) {
    g_GL.Enable(GL_SCISSOR_TEST);
    g_ScissorTestOn = true;
  }
  m.PopStates(0);
  ++g_ClearCount;
}

void GR_Draw_Clear(uint32_t colour) {
  GR_Batch_Flush();
  SurfaceClearInfo s{};
  const PixelRect v = g_Viewport;
  if (g_pfnCurrentSurfaceInfo && g_pfnCurrentSurfaceInfo(&s) && v.x == 0 && v.y == 0 && v.w == s.width &&
      v.h == s.height && (s.textureWidth > s.width || s.textureHeight > s.height)) {
    // A surface inside a larger texture: its edge pixel row and column are cleared too, so that
    // filtering at the border does not pick up what was there before.
    GR_D3D_SetViewportAndScissor(0, 0, std::min(s.width + 1, s.textureWidth), std::min(s.height + 1, s.textureHeight));
    GR_Draw_ClearTarget(colour, 0, kClearColour | kClearDepth | kClearStencil, 1.0f);
    GR_D3D_SetViewportAndScissor(v.x, v.y, v.w, v.h);
    return;
  }
  GR_Draw_ClearTarget(colour, 0, kClearColour | kClearDepth | kClearStencil, 1.0f);
}

bool GR_Draw_ClearMatchesFill(uint32_t colour) {
  // An opaque colour lands as it is, alpha 255 included, when it is drawn unblended or blended
  // by its own alpha over the target (with the alpha blended the same way); all four channels
  // written; no alpha, depth or stencil test, fog, lighting or game shader to change or drop a
  // fragment. The clear covers the scissor box, the rectangle the viewport within it: the same
  // while the box lies inside the viewport.
  if ((colour >> 24) != 0xFF || g_ClearWithQuad || !g_GraphicsReady || !g_ScissorTestOn || !GR_D3D_ScissorBoxKnown())
    return false;
  const RenderStateManager& m = g_RenderStateManager;
  if (m.GetRenderState(RS_ALPHABLENDENABLE) &&
      (m.GetRenderState(RS_SRCBLEND) != 5 || m.GetRenderState(RS_DESTBLEND) != 6 ||
       m.GetRenderState(RS_SEPARATEALPHABLENDENABLE) ||
       GR_BlendEquationGL(m.GetRenderState(RS_BLENDOP)) != GL_FUNC_ADD))
    return false;
  if (m.GetRenderState(RS_COLORWRITEENABLE) != 15 || m.GetRenderState(RS_ALPHATESTENABLE) ||
      m.GetRenderState(RS_ZENABLE) || m.GetRenderState(RS_STENCILENABLE) || m.GetRenderState(RS_FOGENABLE) ||
      m.GetRenderState(RS_LIGHTING) || GR_Shader_CurrentGameShader())
    return false;
  const PixelRect& v = g_Viewport;
  const PixelRect& b = g_ScissorRect;
  return b.w > 0 && b.h > 0 && b.x >= v.x && b.y >= v.y && b.x + b.w <= v.x + v.w && b.y + b.h <= v.y + v.h;
}

void GR_Draw_ClearScissorBox(uint32_t colour) {
  GR_Batch_Flush();
  g_GL.ClearColor(float(colour & 0xFF) / 255.0f, float((colour >> 8) & 0xFF) / 255.0f,
                  float((colour >> 16) & 0xFF) / 255.0f, float(colour >> 24) / 255.0f);
  if (!ScissorBoxIsEmpty()) g_GL.Clear(GL_COLOR_BUFFER_BIT);
}

void GR_Draw_ClearAlpha(uint32_t colour, double alpha) { GR_Draw_Clear((colour & 0xFFFFFF) | ColourAlphaToByte(alpha) << 24); }
void GR_Draw_ClearDepth(float depth) { GR_Draw_ClearTarget(0, 0, kClearDepth, depth); }
void GR_Draw_ClearStencil(int32_t value) { GR_Draw_ClearTarget(0, value, kClearStencil, 0.0f); }
void GR_Draw_ClearExt(uint32_t colourFlag, uint32_t colour, bool depthFlag, bool stencilFlag, int32_t stencil, float depth) {
  GR_Draw_ClearTarget(colour, stencil, colourFlag | (depthFlag ? kClearDepth : 0) | (stencilFlag ? kClearStencil : 0), depth);
}
