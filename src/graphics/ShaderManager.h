// Linked shader programs: one table holds the built-in programs and those of the game's shaders.
// A program keeps its sources (to link again after the GL objects were released), its sampler
// and uniform tables and the attribute locations the batcher binds vertex data to. Program
// selection is requested and carried out at the next batch flush; the GL program bound last is
// remembered so that it is never bound twice in a row.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "graphics/GLApi.h"

struct ShaderSampler {
  std::string name;
  GLint location;
  int32_t stage;
};

struct ShaderUniform {
  std::string name;
  GLint location;
  GLenum type;
  int32_t components, columns, size;  // size = components x columns
  int32_t arraySize;
};

// The uniforms every program is asked for at link time.
enum FixedUniform : int32_t {
  FU_MATRICES, FU_BASE_TEXTURE, FU_LIGHTING_ENABLED, FU_VS_FOG_ENABLED, FU_FOG_START, FU_RCP_FOG_RANGE,
  FU_PS_FOG_ENABLED, FU_FOG_COLOUR, FU_ALPHA_TEST_ENABLED, FU_ALPHA_REF_VALUE, FU_LIGHT_AMBIENT, FU_DIR_LIGHTS_DIR,
  FU_DIR_LIGHTS_COLOUR, FU_POINT_LIGHTS_POSRANGE, FU_POINT_LIGHTS_COLOUR, FU_COUNT
};

struct ShaderProgram {
  GLuint vertexShader = 0, fragmentShader = 0;  // GLuint(-1) after the GL objects were released
  GLuint program = 0;
  std::string vertexSource, fragmentSource;
  GLint attribByUsage[5] = {-1, -1, -1, -1, -1};  // "in_Position", "in_Colour", "in_Normal", "in_TextureCoord" by usage 1..4
  // The attributes a game shader names, in its order, each with its (usage, usage index).
  struct Attribute {
    GLint location;
    int32_t usage, usageIndex;
  };
  std::vector<Attribute> attributes;
  bool listsUsages = false;
  std::vector<ShaderSampler> samplers;
  std::vector<ShaderUniform> uniforms;
  GLint fixed[FU_COUNT];
  GLint matricesUniform = -1;  // fixed[FU_MATRICES]
  uint32_t matrixStamp = 0xFFFFFFFFu;  // the matrix change counter at the last upload
  bool deferred = false;               // added with its sources only: linked by ShaderManager_Prepare

  ShaderProgram() {
    for (GLint& f : fixed) f = -1;
  }
};

// The usage of a vertex attribute by its name: 1 position, 2 colour, 3 normal, 4 anything else.
int32_t Shader_AttributeUsage(const char* name);

// Creates and links a program and appends it to the table: its index, or -1. A failure's text is
// stored in *error (a new KV_ALLOC'd copy) when error is given.
int32_t ShaderManager_AddProgram(const char* vertex, const char* fragment, char** error, int32_t attributeCount,
                                 const char* const* attributeNames);
ShaderProgram* ShaderManager_GetProgram(int32_t index);
// Appends a program by its sources alone, linked when first prepared: for the engine's own
// programs, of which a game draws with a few (compiling all of them at start-up costs a
// software renderer more than the rest of the graphics start-up). Its index.
int32_t ShaderManager_AddProgramDeferred(const char* vertex, const char* fragment);
// Links a deferred program now; whether the program has GL objects to draw with.
bool ShaderManager_Prepare(ShaderProgram* program);
int32_t ShaderManager_ProgramCount();

// A compiled shader stage of the kind (GL_VERTEX_SHADER, GL_FRAGMENT_SHADER), 0 when it does not
// compile (the compiler's log goes to the console, and to *error when given).
GLuint ShaderManager_CompileStage(GLenum kind, const char* source, char** error = nullptr);
// Makes the program current unless it already is.
void ShaderManager_UseProgram(GLuint program);
GLuint ShaderManager_CurrentProgram();
// Forgets which program is current (the next use sends it whatever it is).
void ShaderManager_ForgetCurrentProgram();

void ShaderManager_SetPendingProgram(int32_t index);
// Whether a program was requested that the next flush makes current (read by every batch
// request, so it is a flag the batcher reads directly).
extern bool g_ProgramChange;
inline bool ShaderManager_ChangePending() { return g_ProgramChange; }
int32_t ShaderManager_CurrentProgramIndex();
// At the end of every batch flush: a requested program becomes current.
void ShaderManager_ApplyPendingProgram();

// Deletes every program's GL objects and keeps the records; RestorePrograms links them again.
void ShaderManager_ReleaseGL();
void ShaderManager_RestorePrograms();
void ShaderManager_FreeAll();

// The upload primitives: nothing for location -1, no values or a size out of range. The int and
// matrix forms draw the batch first.
void ShaderManager_UniformFv(GLint location, int32_t components, int32_t count, const float* values);
void ShaderManager_UniformIv(GLint location, int32_t components, int32_t count, const int32_t* values);
void ShaderManager_UniformMatrixFv(GLint location, int32_t columns, int32_t count, const float* values);

// ---- Program selection for a draw (the built-in programs) ----

// The program drawn with when no game shader or built-in program takes the draw, or null (tests).
void GR_Shader_SetFallbackProgram(ShaderProgram* program);
// The program for a draw of the vertex format, current and with its attribute arrays enabled
// (their bits in *enabled); null when there is none, and nothing is then drawn.
ShaderProgram* GR_Shader_SelectForFormat(int32_t format, uint32_t* enabled);
// The program of the current game shader, or null.
ShaderProgram* GR_Shader_CurrentGameShader();
void GR_Shader_BuildBuiltins();
void GR_Shader_ForgetBuiltins();
// The built-in program of a slot 0..27, -1 while not built.
int32_t GR_Shader_BuiltinProgram(int32_t slot);
// The slot a draw of the content flags (bit 0 position, 1 colour, 2 texcoord, 3 normal) takes
// with the current fog, alpha-test and lighting states and lights, or -1.
int32_t GR_Shader_BuiltinSlot(uint32_t contentFlags);
