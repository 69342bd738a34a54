// The shader_* built-ins: selecting shaders, reading their uniforms and samplers, and the
// uniform setters, which draw the batch and carry out a pending shader change before uploading.
#include <cmath>
#include <type_traits>
#include <vector>

#include "foundation/values/ArrayRef.h"
#include "foundation/values/RefString.h"
#include "graphics/Batch.h"
#include "graphics/Device.h"
#include "graphics/GPUTexture.h"
#include "graphics/TextureLookup.h"
#include "graphics/Matrices.h"
#include "graphics/Shader.h"
#include "graphics/ShaderManager.h"
#include "io/Buffer.h"
#include "vm/Code_Function.h"
#include "vm/VM_Args.h"
#include "vm/VM_Error.h"

namespace {

void Real(RValue& result, double d) { result = {{.val = d}, 0, VALUE_REAL}; }

Shader* CheckedShader(RValue* args, int32_t index) {
  return Shader_Get(QZGRefChecked(args, index, REFID_SHADER, Shader_Count(), Shader_Table()));
}

// Draws what is batched, then a pending shader change.
void FlushForUpload() {
  GR_Batch_Flush();
  if (Shader_ChangePending()) Shader_ApplyPending();
}

// Converted values: one buffer, grown to the largest uniform written so far and reused, so that
// uploads allocate nothing once warm. Only what the uniform holds is converted; four zeros follow
// for a partly given last element.
template <class T>
T* Scratch(int32_t values) {
  static std::vector<T> s_Buffer;
  const size_t n = size_t(values) + 4;
  if (s_Buffer.size() < n) s_Buffer.resize(n);
  std::fill(s_Buffer.begin() + values, s_Buffer.begin() + ptrdiff_t(n), T(0));
  return s_Buffer.data();
}

int32_t ConvertedCount(int32_t handle, int32_t length) {
  const int32_t capacity = Shader_UniformCapacity(handle);
  return length < capacity ? length : capacity;
}

void F_ShaderSet(RValue&, CInstance*, CInstance*, int, RValue* args) {
  Shader_Set(QZGRefChecked(args, 0, REFID_SHADER, Shader_Count(), Shader_Table(), true));
}

void F_ShaderGetName(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  const int32_t index = QZGRefChecked(args, 0, REFID_SHADER, Shader_Count(), Shader_Table());
  RValue_SetString(&result, Shader_GetName(index));
}

void F_ShaderReset(RValue&, CInstance*, CInstance*, int, RValue*) {
  GR_Batch_Flush();
  if (Shader_Pending()) {
    const bool current = Shader_Current() != nullptr;
    Shader_SetPending(nullptr);
    if (current) Shader_ApplyPending();
  } else if (Shader_ChangePending()) {
    Shader_ApplyPending();
  }
}

void F_ShaderCurrent(RValue& result, CInstance*, CInstance*, int, RValue*) {
  if (const Shader* s = Shader_Pending()) result = {{.v64 = MakeReferenceHandle(REFID_SHADER, s->index)}, 0, VALUE_REF};
  else Real(result, -1);
}

void F_ShaderGetUniform(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  const Shader* s = CheckedShader(args, 0);
  Real(result, Shader_GetUniformIndex(s, QZGS(args, 1)));
}

void F_ShaderGetSamplerIndex(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  const Shader* s = CheckedShader(args, 0);
  Real(result, Shader_GetSamplerIndex(s, QZGS(args, 1)));
}

// Arguments 1..4 as reals; those not given are 0.
int32_t ReadValues(int argc, RValue* args, double values[4]) {
  const int32_t given = argc - 1;
  for (int32_t i = 0; i < 4; ++i) values[i] = i < given ? QZGR(args, i + 1) : 0.0;
  return given;
}

void F_SetUniformI(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
  FlushForUpload();
  double values[4];
  const int32_t count = ReadValues(argc, args, values);
  Shader_SetUniformI(QZGI32(args, 0), count, values);
}

void F_SetUniformF(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
  FlushForUpload();
  double values[4];
  const int32_t count = ReadValues(argc, args, values);
  Shader_SetUniformF(QZGI32(args, 0), count, values);
}

// The array argument of the array setters, checked before the flush; null after an error.
ArrayRef* ArrayArgument(RValue* args) {
  if (RValue_Kind(&args[1]) != VALUE_ARRAY || !args[1].pArray) {
    RaiseError("Illegal argument type");
    return nullptr;
  }
  return args[1].pArray;
}

// The two array setters: every element converted to T, up to what the uniform holds.
template <class T, bool (*Upload)(int32_t, int32_t, const T*)>
void SetUniformArray(RValue* args) {
  ArrayRef* a = ArrayArgument(args);
  if (!a) return;
  FlushForUpload();
  const int32_t length = ArrayRef_Length(a);
  if (length <= 0) return RaiseError("Illegal array count");
  const int32_t handle = QZGI32(args, 0);
  const int32_t n = ConvertedCount(handle, length);
  T* values = Scratch<T>(n);
  for (int32_t i = 0; i < n; ++i) {
    const RValue* item = ArrayRef_Item(a, i);
    if constexpr (std::is_same_v<T, float>) values[i] = float(RValue_ToReal(item));
    else values[i] = RValue_ToInt32(item);
  }
  Upload(handle, n, values);
}

void F_SetUniformIArray(RValue&, CInstance*, CInstance*, int, RValue* args) {
  SetUniformArray<int32_t, Shader_SetUniformIArray>(args);
}
void F_SetUniformFArray(RValue&, CInstance*, CInstance*, int, RValue* args) {
  SetUniformArray<float, Shader_SetUniformFArray>(args);
}

void F_SetUniformFBuffer(RValue&, CInstance*, CInstance*, int, RValue* args) {
  const int32_t index = int32_t(QZGRef(args, 1, REFID_BUFFER));
  IBuffer* buffer = Buffer_Get(index);
  if (!buffer) return RaiseError("Illegal Buffer Index %d", index);
  const int32_t offset = QZGI32(args, 2);
  if (offset < 0) return RaiseError("Illegal Buffer Offset %d", offset);
  const int32_t count = QZGI32(args, 3);
  // In 64 bits: offset + 4 x count cannot wrap past the check.
  if (count < 1 || int64_t(offset) + 4 * int64_t(count) > int64_t(buffer->m_Size))
    return RaiseError("Illegal Buffer Count %d. Trying to read outside of the buffer.", count);
  FlushForUpload();
  const int32_t handle = QZGI32(args, 0);
  const int32_t n = ConvertedCount(handle, count);
  float* values = Scratch<float>(n);
  RValue v = {{.val = 0}, 0, VALUE_REAL};
  for (int32_t i = 0; i < n; ++i) {
    buffer->Peek(offset + 4 * i, eBuffer_F32, &v);
    values[i] = float(RValue_ToReal(&v));
  }
  Shader_SetUniformFArray(handle, n, values);
}

void F_SetUniformMatrix(RValue&, CInstance*, CInstance*, int, RValue* args) {
  FlushForUpload();
  Shader_SetUniformMatrix(QZGI32(args, 0), 1, g_Matrices[2].m);
}

void F_SetUniformMatrixArray(RValue&, CInstance*, CInstance*, int, RValue* args) {
  ArrayRef* a = ArrayArgument(args);
  if (!a) return;
  FlushForUpload();
  const int32_t length = ArrayRef_Length(a);
  if (length < 16) return RaiseError("Illegal array count");
  const int32_t handle = QZGI32(args, 0);
  const int32_t n = ConvertedCount(handle, length) / 16 * 16;
  float* values = Scratch<float>(n);
  for (int32_t i = 0; i < n; ++i) values[i] = float(RValue_ToReal(ArrayRef_Item(a, i)));
  Shader_SetUniformMatrix(handle, n / 16, values);
}

void F_ShaderIsCompiled(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  const Shader* s = CheckedShader(args, 0);
  Real(result, s && !s->error ? 1 : 0);
}

void F_ShadersAreSupported(RValue& result, CInstance*, CInstance*, int, RValue*) { Real(result, g_GLES2 ? 1 : 0); }

// Texture arguments: -1, a texture-table index, or (at or above the table's length) the address
// of a texture-page entry such as sprite_get_texture gives. An index names its page; an entry,
// the page it lies on. Only entries the game holds are followed.
void F_TextureSetStage(RValue&, CInstance*, CInstance*, int, RValue* args) {
  if (RValue_Kind(&args[1]) == VALUE_REF)
    return RaiseError("texture_set_stage argument 2 incorrect type (ref) expecting a Number or Pointer");
  const int64_t texture = QZGNumberOrPtr(args, 1);
  GR_Batch_Flush();
  const int32_t stage = QZGI32(args, 0);
  if (texture == -1 || (texture >= 0 && texture < g_TextureCount)) {
    // A page that is not resident yet leaves the stage unbound (its load has been asked for).
    const int32_t index = int32_t(texture);
    TexturePage* page = index >= 0 && GR_Texture_IsReady(index) ? GR_Texture_Find(index) : nullptr;
    Graphics::SetTexture(stage, page ? page->texture : nullptr);
  } else if (const TexturePageEntry* entry = GR_Texture_KnownEntry(texture)) {
    // An entry's page is bound once resident; until then the stage keeps what it holds.
    if (GR_Texture_IsReady(entry->texture))
      if (TexturePage* page = GR_Texture_Find(entry->texture)) Graphics::SetTexture(stage, page->texture);
  }
}

// 1 / the GPU texture's size of a resident page (an index, or an entry's page); 1 otherwise.
void TexelSize(RValue& result, RValue* args, bool height) {
  Real(result, 1);
  const int64_t texture = QZGNumberOrPtr(args, 0);
  int32_t index = -1;
  if (texture >= 0 && texture < g_TextureCount) index = int32_t(texture);
  else if (const TexturePageEntry* entry = GR_Texture_KnownEntry(texture)) index = entry->texture;
  if (index < 0 || !GR_Texture_IsReady(index)) return;
  if (const TexturePage* page = GR_Texture_Find(index)) Real(result, height ? page->texelHeight : page->texelWidth);
}
void F_TextureGetTexelWidth(RValue& result, CInstance*, CInstance*, int, RValue* args) { TexelSize(result, args, false); }
void F_TextureGetTexelHeight(RValue& result, CInstance*, CInstance*, int, RValue* args) { TexelSize(result, args, true); }

}  // namespace

bool g_ShaderCornerIds = false;

void F_ShaderEnableCornerId(RValue&, CInstance*, CInstance*, int, RValue* args) { g_ShaderCornerIds = QZGB(args, 0); }

void RegisterFunctions_Shader() {
  Function_Add("shader_set", F_ShaderSet, 1);
  Function_Add("shader_get_name", F_ShaderGetName, 1);
  Function_Add("shader_reset", F_ShaderReset, 1);
  Function_Add("shader_current", F_ShaderCurrent, 0);
  Function_Add("shader_get_uniform", F_ShaderGetUniform, 2);
  Function_Add("shader_get_sampler_index", F_ShaderGetSamplerIndex, 2);
  Function_Add("shader_set_uniform_i", F_SetUniformI, -1);
  Function_Add("shader_set_uniform_i_array", F_SetUniformIArray, 2);
  Function_Add("shader_set_uniform_f", F_SetUniformF, -1);
  Function_Add("shader_set_uniform_f_array", F_SetUniformFArray, 2);
  Function_Add("shader_set_uniform_f_buffer", F_SetUniformFBuffer, 4);
  Function_Add("shader_set_uniform_matrix", F_SetUniformMatrix, 1);
  Function_Add("shader_set_uniform_matrix_array", F_SetUniformMatrixArray, 2);
  Function_Add("shader_is_compiled", F_ShaderIsCompiled, 1);
  Function_Add("shaders_are_supported", F_ShadersAreSupported, 0);
  Function_Add("texture_set_stage", F_TextureSetStage, 2);
  Function_Add("texture_get_texel_width", F_TextureGetTexelWidth, 1);
  Function_Add("texture_get_texel_height", F_TextureGetTexelHeight, 1);
}

void Function_Shader_Install() { g_RegisterFunctions[REG_SHADER] = RegisterFunctions_Shader; }
