// The GPU state built-ins (gpu_*, draw_flush, draw_texture_flush) and the registration group
// they belong to, which also registers the matrix and light built-ins.
#pragma once
#include <cstdint>

// The keys by which gpu_get_state and gpu_set_state name the requested states: render-state keys
// match exactly; sampler keys are followed by the stage number ("magfilter0" .. "magfilter7").
struct GPUStateKey {
  const char* key;
  int32_t state;
  bool isFloat;  // the state holds the bits of a single-precision float
};
extern const GPUStateKey g_GPURenderStateKeys[26];
extern const GPUStateKey g_GPUSamplerStateKeys[10];

// Registers, in the group's order: matrix_get .. matrix_inverse, draw_texture_flush, draw_flush,
// the matrix stack, the gpu_* built-ins and the lights.
void RegisterFunctions_D3D();
// Puts RegisterFunctions_D3D in the "3D.." slot of the registration driver.
void Function_D3D_Install();
