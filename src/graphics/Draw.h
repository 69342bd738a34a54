// The draw colour and alpha, the four corner colours of every textured quad, and the clears.
#pragma once
#include <cstdint>

// The draw colour word 0xAABBGGRR: its top byte is the draw alpha. `current` is what drawing
// uses (opaque black at program start); `reset` is what each game start makes current: the
// "@@DrawColour" option, or opaque white.
struct DrawColour {
  uint32_t current = 0xFF000000u;
  uint32_t reset = 0xFFFFFFFFu;
};
extern DrawColour g_DrawColour;

// Alpha 0..1 as its byte: clamped, times 255, truncated.
uint32_t ColourAlphaToByte(double alpha);
inline uint32_t ColourWithAlpha(uint32_t colour, uint32_t alphaByte) { return alphaByte << 24 | (colour & 0xFFFFFF); }
inline uint32_t ColourFromRGB(int32_t r, int32_t g, int32_t b) {
  return uint32_t(r & 0xFF) | uint32_t(g & 0xFF) << 8 | uint32_t(b & 0xFF) << 16;
}
void GR_SetDrawColour(uint32_t colour);
inline uint32_t GR_GetDrawColour() { return g_DrawColour.current; }
void GR_SetDrawAlpha(double alpha);
inline double GR_GetDrawAlpha() { return double(g_DrawColour.current >> 24) / 255.0; }
// Corners 0..3 of a quad in the colour with the alpha; valid until the next call. With corner
// ids on (shader_enable_corner_id) the corner number rides in bit 0 and bit 16.
// White quads keep their corners for the alpha they were last made at (within 0.0001): most
// quads are white at the alpha of the one before, and that case is inline, with no call on the
// path of every sprite drawn.
struct QuadColours {
  float whiteAlpha = 1.0f;
  uint32_t whitePlain[4] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
  uint32_t whiteIds[4] = {0xFFFEFFFE, 0xFFFEFFFF, 0xFFFFFFFE, 0xFFFFFFFF};
  uint32_t colours[4] = {};
};
extern QuadColours g_QuadColours;
extern bool g_ShaderCornerIds;  // defined with the shaders
const uint32_t* GR_GetQuadColoursSlow(uint32_t colour, float alpha);
inline const uint32_t* GR_GetQuadColours(uint32_t colour, float alpha) {
  const float change = alpha - g_QuadColours.whiteAlpha;
  if ((colour & 0xFFFFFF) == 0xFFFFFF && change <= 0.0001f && change >= -0.0001f) [[likely]]
    return g_ShaderCornerIds ? g_QuadColours.whiteIds : g_QuadColours.whitePlain;
  return GR_GetQuadColoursSlow(colour, alpha);
}

// Clear flags.
constexpr uint32_t kClearColour = 1, kClearDepth = 2, kClearStencil = 4;
// Started with "-intel": clears draw a full-screen quad instead of calling glClear.
extern bool g_ClearWithQuad;
extern uint32_t g_ClearCount;
// The core clear: depth -1..1 is mapped to 0..1.
void GR_Draw_ClearTarget(uint32_t colour, int32_t stencil, uint32_t flags, float depth);
void GR_Draw_Clear(uint32_t colour);
// Whether GR_Draw_ClearScissorBox of this colour gives the very pixels an opaque rectangle of it
// over the whole viewport gives, as the states stand.
bool GR_Draw_ClearMatchesFill(uint32_t colour);
// Clears the colour alone, inside the scissor box, under the current states.
void GR_Draw_ClearScissorBox(uint32_t colour);
void GR_Draw_ClearAlpha(uint32_t colour, double alpha);
void GR_Draw_ClearDepth(float depth);
void GR_Draw_ClearStencil(int32_t value);
void GR_Draw_ClearExt(uint32_t colourFlag, uint32_t colour, bool depthFlag, bool stencilFlag, int32_t stencil, float depth);
// The surface the renderer draws into (for the widened clear of a surface), or null: set by the
// surface layer.
struct SurfaceClearInfo {
  int32_t width, height;          // the surface
  int32_t textureWidth, textureHeight;
};
extern bool (*g_pfnCurrentSurfaceInfo)(SurfaceClearInfo* info);
