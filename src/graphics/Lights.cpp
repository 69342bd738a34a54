/*
 * Keeps the back-end copy of eight lights, which the setters fill slot by slot with colour,
 * position or direction, range and kind. Enabling or disabling a slot then recounts the lights
 * from those kinds, so a light is set before it is enabled.
 */
#include "graphics/Lights.h"

LightState g_LightState;
GLLightState g_GLLightState;

namespace {

void ColourOf(int32_t colour, float out[4]) {
  // Red is the lowest byte: 0x0080FF gives 1, 0.502, 0. The top byte is ignored.
  const uint32_t c = uint32_t(colour);
  out[0] = float(c & 0xFF) / 255.0f;
  out[1] = float((c >> 8) & 0xFF) / 255.0f;
  out[2] = float((c >> 16) & 0xFF) / 255.0f;
  out[3] = 1.0f;
}

}  // namespace

void GR_D3D_SetAmbientLight(int32_t colour) { ColourOf(colour, g_GLLightState.ambient); }

void GR_D3D_SetDirectionalLight(int32_t index, int32_t colour, float x, float y, float z) {
  // Wraps the index into the eight slots, so 9 writes slot 1.
  const int32_t i = index & 7;
  ColourOf(colour, g_GLLightState.colour[i]);
  float* d = g_GLLightState.posDir[i];
  d[0] = x, d[1] = y, d[2] = z, d[3] = 0.0f;
  g_GLLightState.range[i] = 1000000.0f;
  g_GLLightState.kind[i] = 0;
}

void GR_D3D_SetPointLight(int32_t index, int32_t colour, float x, float y, float z, float range) {
  const int32_t i = index & 7;
  ColourOf(colour, g_GLLightState.colour[i]);
  float* p = g_GLLightState.posDir[i];
  p[0] = x, p[1] = y, p[2] = z, p[3] = 1.0f;
  // Keeps the range above zero whatever the caller passes.
  g_GLLightState.range[i] = range > 0 ? range : 0.001f;
  g_GLLightState.kind[i] = 1;
}

void GR_D3D_EnableLight(int32_t index, bool enable) {
  GLLightState& s = g_GLLightState;
  const uint32_t bit = 1u << (index & 7);
  s.enabledMask = enable ? s.enabledMask | bit : s.enabledMask & ~bit;
  s.lastEnabled = s.directionalCount = s.pointCount = 0;
  for (int32_t i = 0; i < 8; ++i) {
    if (!(s.enabledMask & (1u << i))) continue;
    s.lastEnabled = i;
    if (s.kind[i] == 0) ++s.directionalCount;
    else if (s.kind[i] == 1) ++s.pointCount;
  }
  // Two directional and three point lights give 3.
  s.shaderLightCount = s.directionalCount > s.pointCount ? s.directionalCount : s.pointCount;
}

void GR_D3D_LightsOnMatrixChange() {}

void Lights_Reset() {
  g_LightState = LightState();
  g_GLLightState = GLLightState();
}
