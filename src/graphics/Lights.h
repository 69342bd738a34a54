// The light state: the script copy that game shaders receive as uniforms, and the back-end copy
// from which the built-in lit programs take their lights. Every light built-in writes both.
#pragma once
#include <cstdint>

struct LightSlot {
  float direction[4];  // negated unit direction and w = 1 for a directional light; 0 for a point light
  float posRange[4];   // x, y, z, range of a point light; 0 for a directional light
  float colour[4];     // red, green, blue, 1
  float enabled;       // 1 or 0
  int32_t kind;        // 0 directional, 1 point
};

struct LightState {
  bool lightingOn = false;
  int32_t ambient = int32_t(0xFF000000u);
  LightSlot lights[8] = {};
};
extern LightState g_LightState;

struct GLLightState {
  float ambient[4] = {0, 0, 0, 1};
  float colour[8][4] = {};
  float posDir[8][4] = {};  // directional: the unit direction, w 0; point: x, y, z, 1
  float range[8] = {};
  int32_t kind[8] = {};
  uint32_t enabledMask = 0;
  int32_t lastEnabled = 0;
  int32_t directionalCount = 0, pointCount = 0;
  int32_t shaderLightCount = 0;  // the larger count: how many lights the built-in programs serve
};
extern GLLightState g_GLLightState;

void GR_D3D_SetAmbientLight(int32_t colour);
void GR_D3D_SetDirectionalLight(int32_t index, int32_t colour, float x, float y, float z);
void GR_D3D_SetPointLight(int32_t index, int32_t colour, float x, float y, float z, float range);
void GR_D3D_EnableLight(int32_t index, bool enable);
// Lights stay in the coordinates the script gave: nothing to do when the matrices change.
void GR_D3D_LightsOnMatrixChange();
// Back to the start state (both copies).
void Lights_Reset();

// draw_set_lighting, draw_get_lighting, the ambient and the draw_light_* built-ins.
void RegisterFunctions_Lights();
