#include "graphics/ShaderManager.h"

#include "graphics/Matrices.h"

namespace {
ShaderProgram* g_Fallback = nullptr;
GLuint g_CurrentProgram = 0;
}  // namespace

void GR_Shader_SetFallbackProgram(ShaderProgram* program) { g_Fallback = program; }

ShaderProgram* GR_Shader_SelectForFormat(int32_t format, uint32_t* enabled) {
  *enabled = 0;
  ShaderProgram* p = g_Fallback;
  if (!p) return nullptr;
  ShaderManager_UseProgram(p->program);
  if (p->matricesUniform >= 0 && p->matrixStamp != g_MatrixChangeCounter) {
    g_GL.UniformMatrix4fv(p->matricesUniform, kMatrixSlots, GL_FALSE, &g_Matrices[0].m[0]);
    p->matrixStamp = g_MatrixChangeCounter;
  }
  const bool normal = format == 36, uv = format == 24 || format == 36;
  for (int usage = 1; usage <= 4; ++usage) {
    const GLint at = p->attribByUsage[usage];
    if (at < 0 || (usage == 3 && !normal) || (usage == 4 && !uv)) continue;
    g_GL.EnableVertexAttribArray(GLuint(at));
    *enabled |= 1u << at;
  }
  return p;
}

ShaderProgram* GR_Shader_CurrentGameShader() { return nullptr; }

bool ShaderManager_ChangePending() { return false; }
void ShaderManager_ApplyPendingProgram() {}
void ShaderManager_RestorePrograms() {}
void ShaderManager_ReleaseGL() { g_CurrentProgram = 0; }
void ShaderManager_FreeAll() {}
void GR_Shader_BuildBuiltins() {}
void GR_Shader_ForgetBuiltins() {}

GLuint ShaderManager_CompileStage(GLenum kind, const char* source) {
  const GLuint shader = g_GL.CreateShader(kind);
  if (!shader) return 0;
  g_GL.ShaderSource(shader, 1, &source, nullptr);
  g_GL.CompileShader(shader);
  GLint ok = GL_FALSE;
  g_GL.GetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok) return shader;
  g_GL.DeleteShader(shader);
  return 0;
}

void ShaderManager_UseProgram(GLuint program) {
  if (program == g_CurrentProgram) return;
  g_GL.UseProgram(program);
  g_CurrentProgram = program;
}

GLuint ShaderManager_CurrentProgram() { return g_CurrentProgram; }
void ShaderManager_ForgetCurrentProgram() { g_CurrentProgram = GLuint(-1); }
