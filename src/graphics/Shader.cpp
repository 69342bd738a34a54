/*
 * Turns the shader entries of the data file into Shader records, links their programs through the
 * shader manager, and sends uniform values to the one that draws. Loading runs in two passes:
 * ReadEntry fills the records, then Prepare links each and looks up its uniform indices. Selection
 * is deferred: Shader_SetPending notes the choice, and Shader_ApplyPending makes it current, binds
 * its program and uploads matrices and lights. The setters find their uniform through
 * UploadTarget, which looks at the current shader and not the pending one, so a selection has to
 * be applied before its uniforms are set.
 */
#include "graphics/Shader.h"

#include <cstring>

#include "foundation/memory/MemoryManager.h"
#include "foundation/system/DebugConsole.h"
#include "graphics/Batch.h"
#include "graphics/Device.h"
#include "graphics/Lights.h"
#include "graphics/Matrices.h"
#include "graphics/ShaderManager.h"
#include "vm/VM_Error.h"

namespace {

// Slot j holds the record whose index is j. Null marks an entry the file left out, so loops over
// the table must allow for it.
std::vector<Shader*> g_Shaders;
Shader* g_PendingShader = nullptr;
Shader* g_CurrentShader = nullptr;
bool g_ShaderChange = false;

// Subscripted by ShaderCachedUniform, so the order must follow the enum: Prepare stores the index
// of kCachedNames[i] in cached[i].
const char* const kCachedNames[CU_COUNT] = {
    "kv_Matrices",      "kv_Lights_Direction", "kv_Lights_PosRange", "kv_Lights_Colour", "kv_AmbientColour",
    "kv_LightingEnabled", "kv_VS_FogEnabled",  "kv_PS_FogEnabled",   "kv_FogStart",      "kv_RcpFogRange",
    "kv_FogColour",     "kv_AlphaTestEnabled", "kv_AlphaRefValue"};

// Drops the selection if it points at s, so that neither global is left dangling. Names, sources
// and blocks point into the data file and are not freed; the error text is the record's own.
void Free(Shader* s) {
  if (!s) return;
  if (g_PendingShader == s) g_PendingShader = nullptr;
  if (g_CurrentShader == s) g_CurrentShader = nullptr;
  KV_FREE(s->error);
  delete s;
}

// Reads the data file with every offset checked against its size.
struct FileReader {
  const uint8_t* base;
  uint64_t size;

  bool Word(uint64_t at, uint32_t* out) const {
    // Subtracts instead of testing at + 4, so a huge offset can't wrap round. With a size of 10,
    // offset 6 passes and 7 fails.
    if (at > size || size - at < 4) return false;
    memcpy(out, base + at, 4);
    return true;
  }
  // Offset 0 is no text; any other must start a NUL-terminated text inside the file.
  bool Text(uint64_t at, const char** out) const {
    uint32_t offset;
    if (!Word(at, &offset)) return false;
    if (!offset) {
      *out = nullptr;
      return true;
    }
    // The search stops at the end of the file, so a text without a terminator fails here instead
    // of sending a later strcmp past the data.
    if (offset >= size || !memchr(base + offset, 0, size_t(size - offset))) return false;
    *out = reinterpret_cast<const char*>(base + offset);
    return true;
  }
};

// From at: the name offset, the type word, eight source offsets from +8, the attribute count at 8
// + 8 * 4 = 0x28, then that many name offsets. Bit 31 of the type says that a block count and four
// pairs of offset and size follow. On false, s may be half filled and the caller must discard it.
bool ReadEntry(const FileReader& f, uint64_t at, Shader* s) {
  uint32_t type, count;
  if (!f.Text(at, &s->name) || !f.Word(at + 4, &type)) return false;
  s->targetType = int32_t(type & 0x7FFFFFFFu);
  for (int i = 0; i < 8; ++i)
    if (!f.Text(at + 8 + 4 * uint64_t(i), &s->sources[i])) return false;
  if (!f.Word(at + 0x28, &count)) return false;
  const uint64_t names = at + 0x2C;
  // Bounds the count before the resize, so a damaged one can't ask for a huge allocation: with 40
  // bytes left, at most 10 attributes pass.
  if (names > f.size || count > (f.size - names) / 4) return false;
  s->attributes.resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    if (!f.Text(names + 4 * uint64_t(i), &s->attributes[i])) return false;
    if (!s->attributes[i]) s->attributes[i] = "";
  }
  if (!(type & 0x80000000u)) return true;
  const uint64_t v = names + 4 * uint64_t(count);
  uint32_t blocks;
  if (!f.Word(v, &blocks)) return false;
  if (blocks < 1) return true;
  for (int i = 0; i < 4; ++i) {
    uint32_t offset, size;
    if (!f.Word(v + 4 + 8 * uint64_t(i), &offset) || !f.Word(v + 8 + 8 * uint64_t(i), &size)) return false;
    if (offset > f.size || size > f.size - offset) return false;
    // Offset 0 means no block, yet its size is still recorded, so test the pointer and not the
    // size.
    s->blocks[i] = offset ? f.base + offset : nullptr;
    s->blockSizes[i] = size;
  }
  return true;
}

// A missing source gives -1 with no error text, while a failed compile normally leaves one.
// Prepare uses that difference to choose its message.
bool Load(Shader* s) {
  if (!g_GLES2) {
    KV_LOG("NOGL2!!! Shader_Load\n");
    return false;
  }
  s->program = ShaderManager_AddProgram(s->sources[0], s->sources[1], &s->error, int32_t(s->attributes.size()),
                                        s->attributes.data());
  return s->program != -1;
}

// Looks up indices only once the program is linked. A failed shader keeps program -1 and zeros in
// cached, which reach no uniform because UploadTarget finds no program for -1.
void Prepare(Shader* s) {
  if (Load(s)) {
    s->baseTextureStage = Shader_GetSamplerIndex(s, "kv_BaseTexture");
    for (int i = 0; i < CU_COUNT; ++i) s->cached[i] = Shader_GetUniformIndex(s, kCachedNames[i]);
    return;
  }
  if (s->error) return;  // the compiler's or linker's message was logged
  KV_LOG("Invalid shader (is it marked as incompatible type for this target?) \"%s\":\n", s->name ? s->name : "");
  static const char kInvalid[] = "Invalid shader";
  // Comes from KV_ALLOC because Free releases it with KV_FREE.
  s->error = static_cast<char*>(KV_ALLOC(sizeof kInvalid));
  memcpy(s->error, kInvalid, sizeof kInvalid);
}

// The uniform of the current shader's program that an upload may go to, or null.
const ShaderUniform* UploadTarget(int32_t index, ShaderProgram** program) {
  if (index < 0 || !g_GLES2 || !g_CurrentShader) return nullptr;
  ShaderProgram* p = ShaderManager_GetProgram(g_CurrentShader->program);
  if (!p || size_t(index) >= p->uniforms.size()) return nullptr;
  if (program) *program = p;
  return &p->uniforms[size_t(index)];
}

}  // namespace

bool Shader_LoadChunk(const uint8_t* chunk, uint32_t length, const uint8_t* base, uint64_t fileSize) {
  Shader_FreeAll();
  uint32_t n = 0;
  // The comma expression reads the count only once the chunk is known to hold it. Dividing the
  // length avoids overflow in n * 4: a chunk of 12 bytes allows (12 - 4) / 4 = 2 entries.
  if (length < 4 || (memcpy(&n, chunk, 4), n > (length - 4) / 4)) {
    KV_LOG("Error on load\nSHDR entries run past their chunk\n");
    return false;
  }
  const FileReader file{base, fileSize};
  g_Shaders.assign(n, nullptr);
  for (uint32_t j = 0; j < n; ++j) {
    uint32_t at;
    memcpy(&at, chunk + 4 + 4 * j, 4);
    if (!at) continue;
    Shader* s = new Shader();
    s->index = int32_t(j);
    if (!ReadEntry(file, at, s)) {
      // s is not in the table yet, so Shader_FreeAll would not reach it.
      delete s;
      Shader_FreeAll();
      KV_LOG("Error on load\nSHDR entry %u lies outside the file\n", j);
      return false;
    }
    g_Shaders[j] = s;
  }
  // Starts after the whole chunk has been read, so a bad entry fails the load before any program
  // is compiled. A shader that doesn't compile keeps its slot and error text, and the load still
  // succeeds.
  for (Shader* s : g_Shaders)
    if (s) Prepare(s);
  return true;
}

void Shader_FreeAll() {
  for (Shader* s : g_Shaders) Free(s);
  g_Shaders.clear();
  g_PendingShader = g_CurrentShader = nullptr;
  g_ShaderChange = false;
}

int32_t Shader_Count() { return int32_t(g_Shaders.size()); }
// The pointer is good only until the table is next filled or cleared.
void* const* Shader_Table() { return reinterpret_cast<void* const*>(g_Shaders.data()); }
Shader* Shader_Get(int32_t index) {
  return index >= 0 && size_t(index) < g_Shaders.size() ? g_Shaders[size_t(index)] : nullptr;
}
bool Shader_Exists(int32_t index) { return Shader_Get(index) != nullptr; }

// The lowest index wins when two shaders share a name.
int32_t Shader_Find(const char* name) {
  for (const Shader* s : g_Shaders)
    if (s && s->name && strcmp(s->name, name) == 0) return s->index;
  return -1;
}

const char* Shader_GetName(int32_t index) {
  const Shader* s = Shader_Get(index);
  return s && s->name ? s->name : "<undefined>";
}

void Shader_GetAllIndices(std::vector<int32_t>* out) {
  for (const Shader* s : g_Shaders)
    if (s) out->push_back(s->index);
}

Shader* Shader_Current() { return g_CurrentShader; }
Shader* Shader_Pending() { return g_PendingShader; }
bool Shader_ChangePending() { return g_ShaderChange; }
int32_t Shader_CurrentProgram() { return g_CurrentShader ? g_CurrentShader->program : -1; }

// With A current, setting B and then A again ends with no change pending, so nothing is flushed or
// rebound.
void Shader_SetPending(Shader* shader) {
  if (shader == g_PendingShader) return;
  g_ShaderChange = shader != g_CurrentShader;
  g_PendingShader = shader;
}

// Flushes first because the batched vertices belong to the shader being left. The uploads come
// last, since they need the new current shader and its program bound.
void Shader_ApplyPending() {
  GR_Batch_Flush();
  g_ShaderChange = false;
  g_CurrentShader = g_PendingShader;
  ShaderManager_SetPendingProgram(g_CurrentShader ? g_CurrentShader->program : -1);
  // The batch is empty: the program can change now, so that every upload below reaches it even
  // when the shader has no matrices to send first.
  if (g_GLES2) ShaderManager_ApplyPendingProgram();
  if (!g_CurrentShader) {
    g_BaseTextureStage = 0;
    return;
  }
  g_BaseTextureStage = g_CurrentShader->baseTextureStage;
  Shader_SetUniformMatrix(g_CurrentShader->cached[CU_MATRICES], kMatrixSlots, &g_Matrices[0].m[0]);
  Shader_UploadLights();
}

void Shader_Set(int32_t index) {
  // An empty slot (an entry the file left out) is no shader to draw with.
  if (index != -1 && !Shader_Get(index)) return RaiseError("Illegal shader handle");
  Shader_SetPending(index == -1 ? nullptr : g_Shaders[size_t(index)]);
  if (g_ShaderChange) Shader_ApplyPending();
}

// Matches by GL location and not by name, because GL lists an array as "x[0]" but also finds it as
// "x". Samplers are not in the uniform table and give -1.
int32_t Shader_GetUniformIndex(const Shader* shader, const char* name) {
  if (!g_GLES2 || !shader) return -1;
  const ShaderProgram* p = ShaderManager_GetProgram(shader->program);
  if (!p || p->program == GLuint(-1)) return -1;
  const GLint location = g_GL.GetUniformLocation(p->program, name);
  if (location < 0) return -1;
  for (size_t i = 0; i < p->uniforms.size(); ++i)
    if (p->uniforms[i].location == location) return int32_t(i);
  return -1;
}

// Returns the texture stage assigned at link, which is what a texture is bound to, not a GL
// location.
int32_t Shader_GetSamplerIndex(const Shader* shader, const char* name) {
  if (!g_GLES2 || !shader) return -1;
  const ShaderProgram* p = ShaderManager_GetProgram(shader->program);
  if (!p) return -1;
  for (const ShaderSampler& s : p->samplers)
    if (s.name == name) return s.stage;
  return -1;
}

int32_t Shader_UniformCapacity(int32_t index) {
  const ShaderUniform* u = UploadTarget(index, nullptr);
  // A mat3 array of two holds 9 * 2 = 18 values.
  return u ? u->size * (u->arraySize > 0 ? u->arraySize : 1) : 0;
}

bool Shader_SetUniformI(int32_t index, int32_t count, const double values[4]) {
  const ShaderUniform* u = UploadTarget(index, nullptr);
  if (!u) return false;
  // components is at most 4, so n stays within the four values passed in.
  const int32_t n = u->components < count ? u->components : count;
  if (n <= 0) return false;
  int32_t v[4] = {};
  // The cast drops the fraction: 2.9 becomes 2 and -2.9 becomes -2.
  for (int32_t i = 0; i < n; ++i) v[i] = int32_t(values[i]);
  ShaderManager_UniformIv(u->location, n, 1, v);
  return true;
}

bool Shader_SetUniformF(int32_t index, int32_t count, const double values[4]) {
  const ShaderUniform* u = UploadTarget(index, nullptr);
  if (!u) return false;
  const int32_t n = u->components < count ? u->components : count;
  if (n <= 0) return false;
  float v[4] = {};
  for (int32_t i = 0; i < n; ++i) v[i] = float(values[i]);
  ShaderManager_UniformFv(u->location, n, 1, v);
  return true;
}

namespace {

// Elements of a vector array upload: whole elements, plus a zero-padded last one when the values
// end inside the uniform.
int32_t ElementsOf(const ShaderUniform* u, int32_t count) {
  const int32_t elements = count / u->components;
  const int64_t full = int64_t(u->components) * u->arraySize;
  return count < full && count % u->components ? elements + 1 : elements;
}

}  // namespace

bool Shader_SetUniformIArray(int32_t index, int32_t count, const int32_t* values) {
  const ShaderUniform* u = UploadTarget(index, nullptr);
  if (!u || count <= 0) return false;
  if (u->columns == 1) {
    const int32_t elements = ElementsOf(u, count);
    if (elements <= 0) return false;
    ShaderManager_UniformIv(u->location, u->components, elements, values);
    return true;
  }
  // An incomplete last matrix is dropped: 20 values for a mat3 give 20 / 9 = 2 matrices, and 18
  // are sent.
  const int32_t matrices = count / u->size;
  if (matrices <= 0) return false;
  static std::vector<float> s_Floats;  // grows once to the largest matrix array sent
  const size_t n = size_t(matrices) * size_t(u->size);
  if (s_Floats.size() < n) s_Floats.resize(n);
  // GL takes matrix uniforms only as floats.
  for (size_t i = 0; i < n; ++i) s_Floats[i] = float(values[i]);
  ShaderManager_UniformMatrixFv(u->location, u->columns, matrices, s_Floats.data());
  return true;
}

bool Shader_SetUniformFArray(int32_t index, int32_t count, const float* values) {
  const ShaderUniform* u = UploadTarget(index, nullptr);
  if (!u || count <= 0) return false;
  if (u->columns == 1) {
    const int32_t elements = ElementsOf(u, count);
    if (elements <= 0) return false;
    ShaderManager_UniformFv(u->location, u->components, elements, values);
    return true;
  }
  const int32_t matrices = count / u->size;
  if (matrices <= 0) return false;
  ShaderManager_UniformMatrixFv(u->location, u->columns, matrices, values);
  return true;
}

bool Shader_SetUniformMatrix(int32_t index, int32_t matrices, const float* values) {
  const ShaderUniform* u = UploadTarget(index, nullptr);
  if (!u || u->components != 4 || matrices <= 0) return false;
  ShaderManager_UniformMatrixFv(u->location, 4, matrices, values);
  return true;
}

void Shader_UploadLights() {
  if (!g_CurrentShader) return;
  const int32_t* c = g_CurrentShader->cached;
  const LightState& l = g_LightState;
  const uint32_t a = uint32_t(l.ambient);
  // The low byte is the first component: 0xFF0080FF becomes about 1.0, 0.5, 0.0, 1.0.
  const float ambient[4] = {float(a & 0xFF) / 255.0f, float((a >> 8) & 0xFF) / 255.0f,
                            float((a >> 16) & 0xFF) / 255.0f, float(a >> 24) / 255.0f};
  Shader_SetUniformFArray(c[CU_AMBIENT_COLOUR], 4, ambient);
  float v[32];
  for (int i = 0; i < 8; ++i) {
    memcpy(v + 4 * i, l.lights[i].direction, sizeof(float) * 4);
    // The fourth component also carries the light's state: with enabled at 0 it is sent as 0. For
    // light 2 that is v[11].
    v[4 * i + 3] *= l.lights[i].enabled;
  }
  Shader_SetUniformFArray(c[CU_LIGHTS_DIRECTION], 32, v);
  // v can be refilled because GL copies the values during each upload.
  for (int i = 0; i < 8; ++i) memcpy(v + 4 * i, l.lights[i].colour, sizeof(float) * 4);
  Shader_SetUniformFArray(c[CU_LIGHTS_COLOUR], 32, v);
  for (int i = 0; i < 8; ++i) {
    memcpy(v + 4 * i, l.lights[i].posRange, sizeof(float) * 4);
    v[4 * i + 3] *= l.lights[i].enabled;
  }
  Shader_SetUniformFArray(c[CU_LIGHTS_POSRANGE], 32, v);
  const int32_t on = l.lightingOn ? 1 : 0;
  Shader_SetUniformIArray(c[CU_LIGHTING_ENABLED], 1, &on);
}
