// The game's shaders: one record per filled slot of the data file's SHDR chunk, each with its
// program in the shader manager (or an error text), the selection of the shader that draws, and
// the uniform uploads to the current shader's program.
#pragma once
#include <cstdint>
#include <vector>

#include "foundation/values/MethodObject.h"

// Uniform indices every shader looks up at load.
enum ShaderCachedUniform : int32_t {
  CU_MATRICES, CU_LIGHTS_DIRECTION, CU_LIGHTS_POSRANGE, CU_LIGHTS_COLOUR, CU_AMBIENT_COLOUR, CU_LIGHTING_ENABLED,
  CU_VS_FOG_ENABLED, CU_PS_FOG_ENABLED, CU_FOG_START, CU_RCP_FOG_RANGE, CU_FOG_COLOUR, CU_ALPHA_TEST_ENABLED,
  CU_ALPHA_REF_VALUE, CU_COUNT
};

struct Shader {
  int32_t index = -1;
  const char* name = nullptr;  // the texts point into the data file
  int32_t targetType = 0;
  const char* sources[8] = {};  // [0] vertex, [1] fragment: the OpenGL ES sources
  const uint8_t* blocks[4] = {};
  uint32_t blockSizes[4] = {};
  char* error = nullptr;  // null while the shader is good
  std::vector<const char*> attributes;
  int32_t program = -1;
  int32_t baseTextureStage = 0;
  int32_t cached[CU_COUNT] = {};
};

// Reads the SHDR chunk (offsets are from the start of the file of fileSize bytes at base). An
// entry or text that lies outside the file fails the load (false) and leaves no shaders.
bool Shader_LoadChunk(const uint8_t* chunk, uint32_t length, const uint8_t* base, uint64_t fileSize);
// Frees every shader (their programs stay with the shader manager) and the selection.
void Shader_FreeAll();

int32_t Shader_Count();
// The slots (null for an empty one), for the reference readers' range check.
void* const* Shader_Table();
Shader* Shader_Get(int32_t index);
bool Shader_Exists(int32_t index);
int32_t Shader_Find(const char* name);
const char* Shader_GetName(int32_t index);
void Shader_GetAllIndices(std::vector<int32_t>* out);

Shader* Shader_Current();
Shader* Shader_Pending();
bool Shader_ChangePending();
void Shader_SetPending(Shader* shader);
void Shader_ApplyPending();
// -1 deselects; another index outside the table or of an empty slot raises "Illegal shader handle".
void Shader_Set(int32_t index);
// The program of the current shader, or -1.
int32_t Shader_CurrentProgram();

int32_t Shader_GetUniformIndex(const Shader* shader, const char* name);
int32_t Shader_GetSamplerIndex(const Shader* shader, const char* name);
// The number of values the uniform holds (components x columns x array size), 0 for no uniform
// of the current shader: array uploads convert no more than that.
int32_t Shader_UniformCapacity(int32_t index);

bool Shader_SetUniformI(int32_t index, int32_t count, const double values[4]);
bool Shader_SetUniformF(int32_t index, int32_t count, const double values[4]);
// values holds min(count, capacity) numbers followed by four zeros.
bool Shader_SetUniformIArray(int32_t index, int32_t count, const int32_t* values);
bool Shader_SetUniformFArray(int32_t index, int32_t count, const float* values);
bool Shader_SetUniformMatrix(int32_t index, int32_t matrices, const float* values);
void Shader_UploadLights();

// Corner ids: while on, the quad colour routine marks the four corners of each quad in the low
// bits of their red and blue bytes, for shaders that tell the corners apart. Off at start.
extern bool g_ShaderCornerIds;

void RegisterFunctions_Shader();
void Function_Shader_Install();
// shader_enable_corner_id (enable): registered with the graphics group.
void F_ShaderEnableCornerId(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
