// The light built-ins: each definition writes the script copy that game shaders receive and the
// back-end copy the built-in lit programs use.
#include <cmath>

#include "foundation/values/ArrayRef.h"
#include "graphics/Lights.h"
#include "graphics/RenderState.h"
#include "vm/Code_Function.h"
#include "vm/VM_Args.h"
#include "vm/VM_Error.h"

namespace {

// Script built-ins that set up and read back the ambient colour, the lighting switch and eight
// light slots. The setters store their values in g_LightState and then pass them to the matching
// GR_D3D call; the getters read g_LightState alone. Defining a light leaves its enabled flag alone
// and enabling leaves its definition alone, so g_LightState ends up the same whichever comes
// first.
void Real(RValue& result, double d) { result = {{.val = d}, 0, VALUE_REAL}; }

void ColourOf(int32_t colour, float out[4]) {
  const uint32_t c = uint32_t(colour);
  const float k = 0.003921569f;
  // The low byte goes to out[0]: 0x0000FF gives 1, 0, 0. The script's top byte is dropped and the
  // fourth component is fixed at 1.
  out[0] = float(c & 0xFF) * k;
  out[1] = float((c >> 8) & 0xFF) * k;
  out[2] = float((c >> 16) & 0xFF) * k;
  out[3] = 1.0f;
}

// The index of the define and enable built-ins, or -1 after the error.
int32_t LightIndex(RValue* args) {
  const int32_t index = QZGI32(args, 0);
  // The unsigned compare catches negatives too: -1 becomes 4294967295 and fails the same test as
  // 8.
  if (uint32_t(index) >= 8) {
    RaiseError("Light index out of range - must be between 0 and 7 (inclusive)");
    return -1;
  }
  return index;
}

void F_SetLighting(RValue&, CInstance*, CInstance*, int, RValue* args) {
  const bool on = QZGB(args, 0);
  g_LightState.lightingOn = on;
  GR_D3D_SetLighting(on);
}

void F_GetLighting(RValue& result, CInstance*, CInstance*, int, RValue*) { Real(result, g_LightState.lightingOn ? 1 : 0); }

void F_DefineAmbient(RValue&, CInstance*, CInstance*, int, RValue* args) {
  g_LightState.ambient = QZGI32(args, 0);
  GR_D3D_SetAmbientLight(g_LightState.ambient);
}

// Stored signed but reported unsigned, so 0xFF000000 reads back as 4278190080 and not as a
// negative number.
void F_GetAmbient(RValue& result, CInstance*, CInstance*, int, RValue*) { Real(result, uint32_t(g_LightState.ambient)); }

void F_DefineDirection(RValue&, CInstance*, CInstance*, int, RValue* args) {
  const int32_t index = LightIndex(args);
  if (index < 0) return;
  const float dx = QZGF(args, 1), dy = QZGF(args, 2), dz = QZGF(args, 3);
  const int32_t colour = QZGI32(args, 4);
  const float inv = 1.0f / sqrtf(dy * dy + dx * dx + dz * dz);
  LightSlot& s = g_LightState.lights[index];
  // The slot keeps the reversed unit vector while the back end below gets the forward one: (0, 0,
  // 2) is stored as (0, 0, -1) and sent as (0, 0, 1).
  s.direction[0] = -dx * inv, s.direction[1] = -dy * inv, s.direction[2] = -dz * inv, s.direction[3] = 1.0f;
  s.posRange[0] = s.posRange[1] = s.posRange[2] = s.posRange[3] = 0.0f;
  ColourOf(colour, s.colour);
  s.kind = 0;
  GR_D3D_SetDirectionalLight(index, int32_t(uint32_t(colour) | 0xFF000000u), dx * inv, dy * inv, dz * inv);
}

void F_DefinePoint(RValue&, CInstance*, CInstance*, int, RValue* args) {
  const int32_t index = LightIndex(args);
  if (index < 0) return;
  const float x = QZGF(args, 1), y = QZGF(args, 2), z = QZGF(args, 3), range = QZGF(args, 4);
  const int32_t colour = QZGI32(args, 5);
  LightSlot& s = g_LightState.lights[index];
  s.posRange[0] = x, s.posRange[1] = y, s.posRange[2] = z, s.posRange[3] = range;
  // A slot may have held a directional light before; clearing its vector leaves no trace of the
  // old kind.
  s.direction[0] = s.direction[1] = s.direction[2] = s.direction[3] = 0.0f;
  ColourOf(colour, s.colour);
  s.kind = 1;
  GR_D3D_SetPointLight(index, int32_t(uint32_t(colour) | 0xFF000000u), x, y, z, range);
}

void F_Enable(RValue&, CInstance*, CInstance*, int, RValue* args) {
  const int32_t index = LightIndex(args);
  if (index < 0) return;
  const bool on = QZGB(args, 1);
  g_LightState.lights[index].enabled = on ? 1.0f : 0.0f;
  GR_D3D_EnableLight(index, on);
}

uint32_t PackedColour(const float c[4]) {
  // Undoes ColourOf by scaling and truncating: 128 was stored as about 0.50196 and comes back as
  // 128.
  auto byte = [](float f) { return uint32_t(f * 255.0f) & 0xFF; };
  return byte(c[0]) | byte(c[1]) << 8 | byte(c[2]) << 16 | byte(c[3]) << 24;
}

void F_Get(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  if (argc != 1) return RaiseError("draw_light_get() - wrong number of arguments - should take light index");
  const int32_t index = QZGI32(args, 0);
  if (uint32_t(index) >= 8) return RaiseError("draw_light_get() - light index out of range");
  const LightSlot& s = g_LightState.lights[index];
  double v[7] = {s.enabled, double(s.kind)};
  if (s.kind == 1) {
    for (int i = 0; i < 4; ++i) v[2 + i] = s.posRange[i];
  } else {
    // Turns the stored vector forward again; the script gets the unit vector, not the length it
    // passed in.
    for (int i = 0; i < 3; ++i) v[2 + i] = -s.direction[i];
    v[5] = 1.0;
  }
  // The fixed fourth component fills the top byte, so a light defined with 0xFF0000 reports
  // 0xFFFF0000, or 4294901760.
  v[6] = PackedColour(s.colour);
  CreateRealArray(&result, 7, v[0], v[1], v[2], v[3], v[4], v[5], v[6]);
}

}  // namespace

// In the order of the D3D group, which registers them last.
void RegisterFunctions_Lights() {
  Function_Add("draw_light_define_ambient", F_DefineAmbient, 1);
  Function_Add("draw_light_define_direction", F_DefineDirection, 5);
  Function_Add("draw_light_define_point", F_DefinePoint, 6);
  Function_Add("draw_light_enable", F_Enable, 2);
  Function_Add("draw_set_lighting", F_SetLighting, 1);
  Function_Add("draw_light_get_ambient", F_GetAmbient, 0);
  Function_Add("draw_light_get", F_Get, 1);
  Function_Add("draw_get_lighting", F_GetLighting, 0);
}
