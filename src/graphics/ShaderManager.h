// Shader programs as the batcher and the device use them. Program selection hands the batcher
// the program of a draw; the manager keeps the program GL has current.
#pragma once
#include <cstdint>
#include <vector>

#include "graphics/GLApi.h"

struct ShaderProgram {
  GLuint program = 0;
  GLint attribByUsage[5] = {-1, -1, -1, -1, -1};  // indexed by usage 1..4
  // The program's attributes in order; with `listsUsages` each names its (usage, usage index).
  struct Attribute {
    GLint location;
    int32_t usage, usageIndex;
  };
  std::vector<Attribute> attributes;
  bool listsUsages = false;
  int32_t samplerCount = 1;
  GLint matricesUniform = -1;  // "kv_Matrices": the five matrices in one upload
  uint32_t matrixStamp = 0;    // the matrix change counter at the last upload
};

// The program drawn with when no game shader or built-in program takes the draw, or null.
void GR_Shader_SetFallbackProgram(ShaderProgram* program);
// The program for a draw of the vertex format, current and with its attribute arrays enabled
// (their bits in *enabled); null when there is none, and nothing is then drawn.
ShaderProgram* GR_Shader_SelectForFormat(int32_t format, uint32_t* enabled);
// The program whose matrices follow every matrix change at once, or null.
ShaderProgram* GR_Shader_CurrentGameShader();

bool ShaderManager_ChangePending();
void ShaderManager_ApplyPendingProgram();
void ShaderManager_RestorePrograms();
void ShaderManager_ReleaseGL();
void ShaderManager_FreeAll();
void GR_Shader_BuildBuiltins();
void GR_Shader_ForgetBuiltins();

// A compiled shader stage of the kind (GL_VERTEX_SHADER, GL_FRAGMENT_SHADER), 0 when it does
// not compile; nothing is written about failures.
GLuint ShaderManager_CompileStage(GLenum kind, const char* source);
// Makes the program current unless it already is.
void ShaderManager_UseProgram(GLuint program);
GLuint ShaderManager_CurrentProgram();
// Forgets which program is current (the next use sends it whatever it is).
void ShaderManager_ForgetCurrentProgram();
