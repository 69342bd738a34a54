// The 28 built-in programs that draw when no game shader is selected: vertex colour times texture
// with fog, alpha test and up to 8 vertex lights compiled in only where a variant needs them, and
// the choice of the program for a draw.
#include <cstdio>
#include <cstring>

#include "foundation/memory/MemoryManager.h"
#include "graphics/Device.h"
#include "graphics/Lights.h"
#include "graphics/Matrices.h"
#include "graphics/RenderState.h"
#include "graphics/Shader.h"
#include "graphics/ShaderManager.h"
#include "graphics/VertexFormat.h"

namespace {

// Slots 0-3 are textured, 4-7 textured for vertices that also carry a normal, 8-11 untextured and
// 12-27 lit. Inside each run of four, bit 0 of the offset means fog and bit 1 alpha test.
constexpr int32_t kBuiltinSlots = 28;
// Handles from ShaderManager_AddProgramDeferred, with -1 for a slot that is not built.
int32_t g_Builtins[kBuiltinSlots] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                     -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
// Draws whatever has no usable built-in program. Only the pointer is kept here, so the program
// must outlive its use.
ShaderProgram* g_Fallback = nullptr;

const char kVertexPreamble[] = "#define LOWPREC lowp\n";
// GLSL ES gives fragment shaders no default float precision, so the precision line has to come
// before any float declaration.
const char kFragmentPreamble[] = "precision mediump float;\n#define HIGHPREC highp\n#define LOWPREC lowp\n";

// The normal is negated and the point light's difference runs from light to vertex, so a surface
// facing the light gets a positive product. Range is a hard cut: full strength up to posrange.w,
// nothing beyond. The light sum scales the vertex colour, ambient is added unscaled, and alpha
// stays the vertex's own. The fog factor leaves here unclamped; DoFog clamps it per fragment.
const char kVertexShared[] = R"(#define MATRIX_VIEW 0
#define MATRIX_PROJECTION 1
#define MATRIX_WORLD 2
#define MATRIX_WORLD_VIEW 3
#define MATRIX_WORLD_VIEW_PROJECTION 4
#define MATRICES_MAX 5
#ifndef MAX_VS_LIGHTS
#define MAX_VS_LIGHTS 8
#endif
uniform mat4 kv_Matrices[MATRICES_MAX];
uniform bool kv_LightingEnabled;
uniform bool kv_VS_FogEnabled;
uniform float kv_FogStart;
uniform float kv_RcpFogRange;
struct LightEnv {
  vec4 ambientcol;
  vec4 m_dirLights_dir[MAX_VS_LIGHTS];
  vec4 m_dirLights_diffusecol[MAX_VS_LIGHTS];
  vec4 m_pointLights_posrange[MAX_VS_LIGHTS];
  vec4 m_pointLights_diffusecol[MAX_VS_LIGHTS];
};
uniform LightEnv u_LightEnv;
float CalcFogFactor(vec4 pos) {
#ifdef USE_FOG
  vec4 viewpos = kv_Matrices[MATRIX_WORLD_VIEW] * pos;
  return (viewpos.z - kv_FogStart) * kv_RcpFogRange;
#else
  return 0.0;
#endif
}
vec4 DoDirLight(vec3 normal, vec4 dir, vec4 colour) {
  return max(0.0, dot(normal, dir.xyz)) * colour;
}
vec4 DoPointLight(vec3 pos, vec3 normal, vec4 posrange, vec4 colour) {
  vec3 diff = pos - posrange.xyz;
  float atten = length(diff) > posrange.w ? 0.0 : 1.0;
  return max(0.0, dot(normal, normalize(diff))) * colour * atten;
}
vec4 DoLighting(vec4 colour, vec4 pos, vec3 normal) {
  vec3 n = -normalize((kv_Matrices[MATRIX_WORLD] * vec4(normal, 0.0)).xyz);
  vec3 p = (kv_Matrices[MATRIX_WORLD] * pos).xyz;
  vec4 sum = vec4(0.0);
  for (int i = 0; i < MAX_VS_LIGHTS; ++i) sum += DoDirLight(n, u_LightEnv.m_dirLights_dir[i], u_LightEnv.m_dirLights_diffusecol[i]);
  for (int i = 0; i < MAX_VS_LIGHTS; ++i) sum += DoPointLight(p, n, u_LightEnv.m_pointLights_posrange[i], u_LightEnv.m_pointLights_diffusecol[i]);
  vec4 lit = min(vec4(1.0), sum * colour + u_LightEnv.ambientcol);
  return vec4(lit.rgb, colour.a);
}
)";

// An alpha equal to the reference is discarded too. Fog mixes only rgb, so it does not alter the
// alpha used for blending.
const char kFragmentShared[] = R"(uniform sampler2D kv_BaseTexture;
uniform bool kv_PS_FogEnabled;
uniform LOWPREC vec4 kv_FogColour;
uniform bool kv_AlphaTestEnabled;
uniform LOWPREC float kv_AlphaRefValue;
void DoAlphaTest(vec4 colour) {
#ifdef USE_ALPHATEST
  if (colour.a <= kv_AlphaRefValue) discard;
#endif
}
void DoFog(inout vec4 colour, float fog) {
#ifdef USE_FOG
  colour.rgb = mix(colour.rgb, kv_FogColour.rgb, clamp(fog, 0.0, 1.0));
#endif
}
)";

// One vertex body and one fragment body; each group defines the parts it takes.
const char kVertexBody[] = R"(attribute vec4 in_Position;
attribute vec4 in_Colour;
#ifdef LIT
attribute vec3 in_Normal;
#endif
#ifdef TEXTURED
attribute vec2 in_TextureCoord;
varying vec2 v_vTexcoord;
#endif
varying vec4 v_vColour;
varying float v_vFogFactor;
void main() {
  gl_Position = kv_Matrices[MATRIX_WORLD_VIEW_PROJECTION] * in_Position;
  gl_PointSize = 1.0;
#ifdef LIT
  v_vColour = DoLighting(in_Colour, in_Position, in_Normal);
#else
  v_vColour = in_Colour;
#endif
#ifdef TEXTURED
  v_vTexcoord = in_TextureCoord;
#endif
  v_vFogFactor = CalcFogFactor(in_Position);
}
)";

const char kFragmentBody[] = R"(#ifdef TEXTURED
varying vec2 v_vTexcoord;
#endif
varying vec4 v_vColour;
varying float v_vFogFactor;
void main() {
#ifdef TEXTURED
  vec4 colour = v_vColour * texture2D(kv_BaseTexture, v_vTexcoord);
#else
  vec4 colour = v_vColour;
#endif
  DoAlphaTest(colour);
  DoFog(colour, v_vFogFactor);
  gl_FragColor = colour;
}
)";

// Light-array size class by the number of lights in use.
constexpr int32_t kSizeClass[9] = {0, 0, 1, 2, 2, 3, 3, 3, 3};

// Describes a vertex layout as bits: 1 position, 2 colour, 4 texture coordinate, 8 normal. A
// custom format that is not found gives 0, for which GR_Shader_BuiltinSlot has no slot.
uint32_t ContentFlags(int32_t format) {
  if (!(format & kCustomVertexFormatBit)) return format == 16 ? 3 : format == 24 ? 7 : 15;
  const VertexFormat* f = VertexFormat_Find(format);
  uint32_t flags = 0;
  if (f) {
    for (const VertexElement& e : f->elements) {
      switch (e.usage) {
        case VU_POSITION: flags |= 1; break;
        case VU_COLOUR: flags |= 2; break;
        case VU_TEXCOORD: flags |= 4; break;
        case VU_NORMAL: flags |= 8; break;
        default: break;
      }
    }
  }
  return flags;
}

void SetFogUniforms(const ShaderProgram* p) {
  const GLStateShadow& s = g_GLShadow;
  if (!s.fog) return;
  const float range = s.fogEnd - s.fogStart;
  // Fog from 100 to 300 gives 1 / 200 = 0.005, so a view depth of 150 is fogged by 0.25. An empty
  // or reversed range takes 1 instead of dividing by zero.
  const float rcp = range > 0 ? 1.0f / range : 1.0f;
  // A location below 0 means the linked program has no such uniform; each upload here is guarded
  // by that test.
  if (p->fixed[FU_VS_FOG_ENABLED] >= 0) g_GL.Uniform1i(p->fixed[FU_VS_FOG_ENABLED], 1);
  if (p->fixed[FU_PS_FOG_ENABLED] >= 0) g_GL.Uniform1i(p->fixed[FU_PS_FOG_ENABLED], 1);
  if (p->fixed[FU_FOG_START] >= 0) g_GL.Uniform1fv(p->fixed[FU_FOG_START], 1, &s.fogStart);
  if (p->fixed[FU_RCP_FOG_RANGE] >= 0) g_GL.Uniform1fv(p->fixed[FU_RCP_FOG_RANGE], 1, &rcp);
  if (p->fixed[FU_FOG_COLOUR] >= 0) g_GL.Uniform4fv(p->fixed[FU_FOG_COLOUR], 1, s.fogColour);
}

void SetAlphaTestUniforms(const ShaderProgram* p) {
  if (!g_GLShadow.alphaTest) return;
  if (p->fixed[FU_ALPHA_TEST_ENABLED] >= 0) g_GL.Uniform1i(p->fixed[FU_ALPHA_TEST_ENABLED], 1);
  if (p->fixed[FU_ALPHA_REF_VALUE] >= 0) g_GL.Uniform1fv(p->fixed[FU_ALPHA_REF_VALUE], 1, &g_GLShadow.alphaRef);
}

// The enabled lights in index order: directional ones to the direction arrays, point lights to
// the position arrays; the slots left over get no colour.
void SetLightUniforms(const ShaderProgram* p, int32_t size) {
  const GLLightState& l = g_GLLightState;
  float dir[8][4], dirColour[8][4], pos[8][4], posColour[8][4];
  for (int32_t i = 0; i < size; ++i) {
    // The shader loops over all size entries whether or not a light fills them, so the unused ones
    // need defined values; their zero colour makes them add nothing.
    for (float* v : {dir[i], pos[i]}) v[0] = 0, v[1] = 1, v[2] = 0, v[3] = 1;
    for (float* c : {dirColour[i], posColour[i]}) c[0] = c[1] = c[2] = c[3] = 0;
  }
  int32_t d = 0, q = 0;
  for (int32_t i = 0; i < 8; ++i) {
    if (!(l.enabledMask & (1u << i))) continue;
    // The two kinds are packed separately, each from index 0. One directional and two point lights
    // at size 4 fill one direction slot and two position slots. Lights beyond size are dropped,
    // which keeps the writes inside the arrays.
    if (l.kind[i] == 0 && d < size) {
      memcpy(dir[d], l.posDir[i], sizeof(float) * 4);
      memcpy(dirColour[d++], l.colour[i], sizeof(float) * 4);
    } else if (l.kind[i] == 1 && q < size) {
      memcpy(pos[q], l.posDir[i], sizeof(float) * 4);
      // Replaces the fourth component just copied, since DoPointLight reads the range from
      // posrange.w.
      pos[q][3] = l.range[i];
      memcpy(posColour[q++], l.colour[i], sizeof(float) * 4);
    }
  }
  const GLint* f = p->fixed;
  if (f[FU_DIR_LIGHTS_DIR] >= 0) g_GL.Uniform4fv(f[FU_DIR_LIGHTS_DIR], size, &dir[0][0]);
  if (f[FU_DIR_LIGHTS_COLOUR] >= 0) g_GL.Uniform4fv(f[FU_DIR_LIGHTS_COLOUR], size, &dirColour[0][0]);
  if (f[FU_POINT_LIGHTS_POSRANGE] >= 0) g_GL.Uniform4fv(f[FU_POINT_LIGHTS_POSRANGE], size, &pos[0][0]);
  if (f[FU_POINT_LIGHTS_COLOUR] >= 0) g_GL.Uniform4fv(f[FU_POINT_LIGHTS_COLOUR], size, &posColour[0][0]);
  if (f[FU_LIGHT_AMBIENT] >= 0) g_GL.Uniform4fv(f[FU_LIGHT_AMBIENT], 1, l.ambient);
}

// One source: preamble, the variant's defines and the group's parts, the shared part, the body.
char* AssembleSource(int32_t variant, const char* preamble, const char* parts, const char* shared, const char* body,
                     int32_t lightSize) {
  // The longest set, fog, alpha test, texture, lighting and a one-digit light count, takes 91
  // characters plus the terminator. Allow for this size when adding a define.
  char defines[160];
  int n = snprintf(defines, sizeof defines, "%s%s%s", variant & 1 ? "#define USE_FOG\n" : "",
                   variant & 2 ? "#define USE_ALPHATEST\n" : "", parts);
  // Appends after the n characters already written. With a light size of 0 nothing is added, and
  // the shared vertex part falls back to 8.
  if (lightSize > 0) snprintf(defines + n, sizeof defines - size_t(n), "%s%d\n", "#define MAX_VS_LIGHTS ", lightSize);
  const size_t total = strlen(preamble) + strlen(defines) + strlen(shared) + strlen(body) + 1;
  char* text = static_cast<char*>(KV_ALLOC(total));
  snprintf(text, total, "%s%s%s%s", preamble, defines, shared, body);
  // The caller releases the text with KV_FREE, as BuildGroup does.
  return text;
}

// parts: "#define TEXTURED\n" for the groups with a texture, with "#define LIT\n" for the lit one.
void BuildGroup(int32_t first, int32_t count, const char* parts, bool lit) {
  // The first slot stands for the whole group: once it is filled, a repeated call builds nothing
  // until GR_Shader_ForgetBuiltins resets it.
  if (g_Builtins[first] != -1) return;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t variant = i & 3;
    // Each run of four lit programs doubles the array size: 1, 2, 4, 8. For i = 11 the variant is
    // 3 and the size 1 << 2 = 4.
    const int32_t lights = lit ? 1 << (i >> 2) : 0;
    char* vs = AssembleSource(variant, kVertexPreamble, parts, kVertexShared, kVertexBody, lights);
    // The light count is 0 because lighting is finished in the vertex stage.
    char* fs = AssembleSource(variant, kFragmentPreamble, parts, kFragmentShared, kFragmentBody, 0);
    g_Builtins[first + i] = ShaderManager_AddProgramDeferred(vs, fs);
    KV_FREE(vs);
    KV_FREE(fs);
  }
}

}  // namespace

void GR_Shader_SetFallbackProgram(ShaderProgram* program) { g_Fallback = program; }

void GR_Shader_BuildBuiltins() {
  BuildGroup(0, 4, "#define TEXTURED\n", false);
  BuildGroup(4, 4, "#define TEXTURED\n", false);
  BuildGroup(12, 16, "#define TEXTURED\n#define LIT\n", true);
  BuildGroup(8, 4, "", false);
}

// Resets the handles without deleting any program, so it belongs with the release of the shader
// manager's programs, as in GR_D3D_ReleaseResources.
void GR_Shader_ForgetBuiltins() {
  for (int32_t& slot : g_Builtins) slot = -1;
}

// An index out of range gives the same -1 as a slot that is not built.
int32_t GR_Shader_BuiltinProgram(int32_t slot) { return slot >= 0 && slot < kBuiltinSlots ? g_Builtins[slot] : -1; }

// Must agree with the layout made by GR_Shader_BuildBuiltins. With all four elements, lighting,
// fog, alpha test and 3 lights it returns 12 + 3 + 4 * 2 = 23, the program with arrays of 4.
int32_t GR_Shader_BuiltinSlot(uint32_t flags) {
  const int32_t variant = (g_GLShadow.fog ? 1 : 0) + (g_GLShadow.alphaTest ? 2 : 0);
  if (flags == 15) {
    if (!g_GLShadow.lighting) return 4 + variant;
    const int32_t n = g_GLLightState.shaderLightCount;
    // The count is clamped to 0-8 to stay inside kSizeClass; no lights share the size of one
    // light.
    return 12 + variant + 4 * kSizeClass[n < 0 ? 0 : n > 8 ? 8 : n];
  }
  if (flags == 7) return variant;
  if (flags == 3) return 8 + variant;
  // Other combinations, such as position and texture coordinate without colour (5), have no
  // built-in program.
  return -1;
}

// Null tells the caller to use a built-in; that covers a shader whose GL program is still marked
// -1.
ShaderProgram* GR_Shader_CurrentGameShader() {
  ShaderProgram* p = ShaderManager_GetProgram(Shader_CurrentProgram());
  return p && p->program != GLuint(-1) ? p : nullptr;
}

// Makes a program current for the format and sends its state. A selected game shader wins;
// otherwise the vertex content and the fog, alpha test and light state pick a slot, with
// g_Fallback behind it. Null means nothing can draw.
ShaderProgram* GR_Shader_SelectForFormat(int32_t format, uint32_t* enabled) {
  *enabled = 0;
  const uint32_t flags = ContentFlags(format);
  ShaderProgram* p = GR_Shader_CurrentGameShader();
  int32_t slot = -1;
  if (!p) {
    slot = GR_Shader_BuiltinSlot(flags);
    p = ShaderManager_GetProgram(GR_Shader_BuiltinProgram(slot));
    if (p && !ShaderManager_Prepare(p)) p = nullptr;  // one that does not link draws as before: by the fallback
    if (!p) p = g_Fallback;
    if (!p || p->program == GLuint(-1)) return nullptr;
    // GL writes uniforms to the current program, so this has to come before every upload below.
    ShaderManager_UseProgram(p->program);
    // Uniform values stay with a program, so the matrices are sent again only if they changed
    // since this program last received them.
    if (p->matricesUniform >= 0 && p->matrixStamp != g_MatrixChangeCounter) {
      g_GL.UniformMatrix4fv(p->matricesUniform, kMatrixSlots, GL_FALSE, &g_Matrices[0].m[0]);
      p->matrixStamp = g_MatrixChangeCounter;
    }
  } else {
    ShaderManager_UseProgram(p->program);
  }
  SetFogUniforms(p);
  SetAlphaTestUniforms(p);
  // Recovers the array size from the slot: 23 gives 1 << 2 = 4. The fallback is left out because
  // its arrays need not have the size the slot implies.
  if (slot >= 12 && p != g_Fallback) SetLightUniforms(p, 1 << ((slot - 12) >> 2));
  return p;
}
