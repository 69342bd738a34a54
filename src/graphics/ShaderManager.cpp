/*
 * Builds GL programs from vertex and fragment sources, keeps them in a list whose indices callers
 * hold, and tracks which one GL has bound. Link does the building for programs added at once, for
 * deferred ones at first use, and for those restored after ShaderManager_ReleaseGL.
 * ShaderManager_SetPendingProgram requests a change, which takes effect in
 * ShaderManager_ApplyPendingProgram. Programs are bound through ShaderManager_UseProgram, which
 * skips repeats by a cached name, so code that changes GL's program elsewhere must call
 * ShaderManager_ForgetCurrentProgram. The uniform helpers write to whichever program is bound.
 */
#include "graphics/ShaderManager.h"

#include <cstring>

#include "foundation/memory/MemoryManager.h"
#include "foundation/system/DebugConsole.h"
#include "graphics/Batch.h"
#include "graphics/Device.h"

bool g_ProgramChange = false;

namespace {

// Grows at the end and is emptied only as a whole, so an index keeps its program until
// ShaderManager_FreeAll.
std::vector<ShaderProgram*> g_Programs;
int32_t g_PendingProgram = -1, g_CurrentProgramIndex = -1;
GLuint g_BoundProgram = 0;
// Marks a program without GL objects, after DeleteGL or before a deferred link. It differs from 0,
// which GL returns when it can't create an object.
constexpr GLuint kReleased = GLuint(-1);

// Link stores the location of entry i in fixed[i], so each name must sit at the position of its
// FU_ constant.
const char* const kFixedUniformNames[FU_COUNT] = {
    "kv_Matrices",          "kv_BaseTexture",     "kv_LightingEnabled",
    "kv_VS_FogEnabled",     "kv_FogStart",        "kv_RcpFogRange",
    "kv_PS_FogEnabled",     "kv_FogColour",       "kv_AlphaTestEnabled",
    "kv_AlphaRefValue",     "u_LightEnv.ambientcol", "u_LightEnv.m_dirLights_dir",
    "u_LightEnv.m_dirLights_diffusecol", "u_LightEnv.m_pointLights_posrange", "u_LightEnv.m_pointLights_diffusecol"};

char* CopyText(const char* text) {
  const size_t n = strlen(text) + 1;
  char* copy = static_cast<char*>(KV_ALLOC(n));
  memcpy(copy, text, n);
  return copy;
}

// The newest message replaces the earlier one. A null error means that the caller wants no text,
// as in a restore. text must not be *error itself, which is freed before the copy.
void StoreError(char** error, const char* text) {
  if (!error) return;
  KV_LOG("Copying error %s\n", text);
  KV_FREE(*error);
  *error = CopyText(text);
}

// An info log sized by its reported length (1024 bytes when GL reports 0 or 1).
std::string InfoLog(GLuint object, bool program) {
  GLint length = 0;
  if (program) g_GL.GetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
  else g_GL.GetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
  if (length <= 1) length = 1024;
  std::string log(size_t(length), '\0');
  GLsizei written = 0;
  if (program) g_GL.GetProgramInfoLog(object, length, &written, log.data());
  else g_GL.GetShaderInfoLog(object, length, &written, log.data());
  // Cuts the zero-filled buffer at its first NUL. Without this, log.empty() would be false even
  // when GL wrote nothing, and a blank error would be stored.
  log.resize(strnlen(log.c_str(), size_t(length)));
  return log;
}

// A vec3 gives 3 components and 1 column, a mat3 gives 3 and 3. The array setters tell vectors
// from matrices by columns being 1.
void ComponentsOf(GLenum type, int32_t* components, int32_t* columns) {
  *columns = 1;
  switch (type) {
    case GL_FLOAT: case GL_INT: case GL_BOOL: *components = 1; break;
    case GL_FLOAT_VEC2: case GL_INT_VEC2: case GL_BOOL_VEC2: *components = 2; break;
    case GL_FLOAT_VEC3: case GL_INT_VEC3: case GL_BOOL_VEC3: *components = 3; break;
    case GL_FLOAT_MAT2: *components = *columns = 2; break;
    case GL_FLOAT_MAT3: *components = *columns = 3; break;
    case GL_FLOAT_MAT4: *components = *columns = 4; break;
    default: *components = 4; break;  // vec4 forms and anything else
  }
}

void BuildUniformTables(ShaderProgram* p) {
  // The sampler stages are set below with Uniform1i, which acts on the bound program.
  ShaderManager_UseProgram(p->program);
  GLint active = 0;
  g_GL.GetProgramiv(p->program, GL_ACTIVE_UNIFORMS, &active);
  char name[128];
  // Clears the results first, because GL leaves them alone on an error and the previous uniform
  // would seem to be read twice.
  auto read = [&](GLuint i, GLint* size, GLenum* type) {
    GLsizei length = 0;
    *size = 0;
    *type = 0;
    name[0] = 0;
    g_GL.GetActiveUniform(p->program, i, sizeof name, &length, size, type, name);
    name[sizeof name - 1] = 0;
  };
  // A pass of its own, since GL may list other samplers ahead of kv_BaseTexture, and stage 0 must
  // be kept for it before any are numbered.
  bool hasBase = false;
  for (GLint i = 0; i < active; ++i) {
    GLint size;
    GLenum type;
    read(GLuint(i), &size, &type);
    if (type == GL_SAMPLER_2D && strcmp(name, "kv_BaseTexture") == 0) hasBase = true;
  }
  p->samplers.clear();
  p->uniforms.clear();
  int32_t nextStage = hasBase ? 1 : 0;
  for (GLint i = 0; i < active; ++i) {
    GLint size;
    GLenum type;
    read(GLuint(i), &size, &type);
    const GLint location = g_GL.GetUniformLocation(p->program, name);
    if (type == GL_SAMPLER_2D) {
      const bool base = strcmp(name, "kv_BaseTexture") == 0;
      // Samplers listed as s_Mask, kv_BaseTexture, s_Noise get stages 1, 0 and 2. Without a base
      // texture the numbering starts at 0.
      const int32_t stage = base ? 0 : nextStage++;
      ShaderSampler s{name, location, stage};
      // Going to the front keeps the list in stage order, so samplers[i] has stage i.
      if (base) p->samplers.insert(p->samplers.begin(), std::move(s));
      else p->samplers.push_back(std::move(s));
      if (location >= 0) g_GL.Uniform1i(location, stage);
    } else if (type != GL_SAMPLER_CUBE) {
      // Cube samplers enter neither table and take no stage.
      ShaderUniform u{name, location, type, 4, 1, 4, size};
      ComponentsOf(type, &u.components, &u.columns);
      u.size = u.components * u.columns;
      p->uniforms.push_back(std::move(u));
    }
  }
  // Leaves no program bound, with the cache in step, so a caller that wants to draw or upload has
  // to bind again after a link.
  if (g_BoundProgram) {
    g_GL.UseProgram(0);
    g_BoundProgram = 0;
  }
}

// Numbers the attributes within each usage: in_Position, a_Uv and a_Extra have usages 1, 4 and 4
// and get numbers 0, 0 and 1. A name the program doesn't use has location -1 but still counts.
void BuildAttributeTable(ShaderProgram* p, int32_t count, const char* const* names) {
  p->attributes.clear();
  int32_t perUsage[15] = {};
  for (int32_t i = 0; i < count; ++i) {
    const char* name = names[i] ? names[i] : "";
    const int32_t usage = Shader_AttributeUsage(name);
    p->attributes.push_back({g_GL.GetAttribLocation(p->program, name), usage, perUsage[usage]++});
  }
  p->listsUsages = count > 0;
}

// Skips objects that were never created or are already gone, so it can follow a Link that failed
// halfway and can be called twice.
void DeleteGL(ShaderProgram* p) {
  if (p->program && p->program != kReleased) g_GL.DeleteProgram(p->program);
  if (p->vertexShader && p->vertexShader != kReleased) g_GL.DeleteShader(p->vertexShader);
  if (p->fragmentShader && p->fragmentShader != kReleased) g_GL.DeleteShader(p->fragmentShader);
  p->program = p->vertexShader = p->fragmentShader = kReleased;
}

// On false, whatever was created stays in p, and the caller must clean up with Destroy or
// DeleteGL.
bool Link(ShaderProgram* p, char** error, int32_t attributeCount, const char* const* attributeNames) {
  p->vertexShader = ShaderManager_CompileStage(GL_VERTEX_SHADER, p->vertexSource.c_str(), error);
  if (!p->vertexShader) return false;
  p->fragmentShader = ShaderManager_CompileStage(GL_FRAGMENT_SHADER, p->fragmentSource.c_str(), error);
  if (!p->fragmentShader) return false;
  p->program = g_GL.CreateProgram();
  if (!p->program) {
    StoreError(error, "Could not create GL program object\n");
    return false;
  }
  g_GL.AttachShader(p->program, p->vertexShader);
  g_GL.AttachShader(p->program, p->fragmentShader);
  g_GL.LinkProgram(p->program);
  GLint linked = GL_FALSE;
  g_GL.GetProgramiv(p->program, GL_LINK_STATUS, &linked);
  if (!linked) {
    const std::string log = InfoLog(p->program, true);
    KV_LOG("Error linking program:\n%s\n", log.c_str());
    if (!log.empty()) StoreError(error, log.c_str());
    return false;
  }
  // Subscripts are the usage numbers Shader_AttributeUsage returns, so the two must change
  // together.
  static const char* const kAttributes[5] = {nullptr, "in_Position", "in_Colour", "in_Normal", "in_TextureCoord"};
  for (int usage = 1; usage <= 4; ++usage) p->attribByUsage[usage] = g_GL.GetAttribLocation(p->program, kAttributes[usage]);
  for (int i = 0; i < FU_COUNT; ++i) p->fixed[i] = g_GL.GetUniformLocation(p->program, kFixedUniformNames[i]);
  p->matricesUniform = p->fixed[FU_MATRICES];
  BuildUniformTables(p);
  // Relinks pass no names, which leaves the attribute table as it was.
  if (attributeCount > 0) BuildAttributeTable(p, attributeCount, attributeNames);
  return true;
}

void Destroy(ShaderProgram* p) {
  // GL may hand out a deleted name again. If the cache still held it, binding the new program
  // would be skipped as a repeat.
  if (p->program == g_BoundProgram && g_BoundProgram) {
    g_GL.UseProgram(0);
    g_BoundProgram = 0;
  }
  DeleteGL(p);
  delete p;
}

}  // namespace

int32_t Shader_AttributeUsage(const char* name) {
  if (strcmp(name, "in_Position") == 0) return 1;
  if (strcmp(name, "in_Normal") == 0) return 3;
  for (const char* colour : {"in_Colour", "in_Color"}) {
    const size_t n = strlen(colour);
    if (strncmp(name, colour, n) != 0) continue;
    const char* rest = name + n;
    if (!*rest) return 2;
    // "in_Colour0" .. "in_Colour16"
    char* end = nullptr;
    const long k = strtol(rest, &end, 10);
    // Accepts 0 to 16 without leading zeros: "in_Colour16" is a colour, while "in_Colour17" and
    // "in_Colour03" fall through to 4. The first character is tested because strtol would also
    // take spaces and signs.
    if (rest[0] >= '0' && rest[0] <= '9' && !*end && k <= 16 && !(rest[0] == '0' && rest[1])) return 2;
  }
  return 4;
}

int32_t ShaderManager_AddProgram(const char* vertex, const char* fragment, char** error, int32_t attributeCount,
                                 const char* const* attributeNames) {
  // Leaves before any GL call and without touching the error text.
  if (!vertex || !*vertex || !fragment || !*fragment) return -1;
  ShaderProgram* p = new ShaderProgram();
  p->vertexSource = vertex;
  p->fragmentSource = fragment;
  if (!Link(p, error, attributeCount, attributeNames)) {
    // A program that fails to link never enters the list and uses up no index.
    Destroy(p);
    return -1;
  }
  g_Programs.push_back(p);
  return int32_t(g_Programs.size()) - 1;
}

// Makes no GL calls: it stores the sources and reserves the index, and ShaderManager_Prepare links
// on first use. Errors in the sources therefore don't show in the result.
int32_t ShaderManager_AddProgramDeferred(const char* vertex, const char* fragment) {
  if (!vertex || !*vertex || !fragment || !*fragment) return -1;
  ShaderProgram* p = new ShaderProgram();
  p->vertexSource = vertex;
  p->fragmentSource = fragment;
  p->program = p->vertexShader = p->fragmentShader = kReleased;
  p->deferred = true;
  g_Programs.push_back(p);
  return int32_t(g_Programs.size()) - 1;
}

// The flag is cleared before linking, so a failing program is tried once and not at every use. The
// names are set to 0 so that DeleteGL afterwards sees only what Link created.
bool ShaderManager_Prepare(ShaderProgram* p) {
  if (p->deferred) {
    p->deferred = false;
    p->program = p->vertexShader = p->fragmentShader = 0;
    if (!Link(p, nullptr, 0, nullptr)) DeleteGL(p);  // stays released: draws with it are skipped
  }
  return p->program != kReleased;
}

ShaderProgram* ShaderManager_GetProgram(int32_t index) {
  return index >= 0 && size_t(index) < g_Programs.size() ? g_Programs[size_t(index)] : nullptr;
}
int32_t ShaderManager_ProgramCount() { return int32_t(g_Programs.size()); }

GLuint ShaderManager_CompileStage(GLenum kind, const char* source, char** error) {
  const GLuint shader = g_GL.CreateShader(kind);
  if (!shader) {
    StoreError(error, "Could not create GL shader object\n");
    return 0;
  }
  // Declared outside the branch because source may point into it until the error log below.
  std::string text;
  if (kind == GL_FRAGMENT_SHADER && g_Caps.standardDerivatives) {
    // Goes ahead of the source because GLSL wants extension directives before any other code.
    text = "#extension GL_OES_standard_derivatives : enable\n";
    text += source;
    source = text.c_str();
  }
  g_GL.ShaderSource(shader, 1, &source, nullptr);
  g_GL.CompileShader(shader);
  GLint ok = GL_FALSE;
  g_GL.GetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok) return shader;
  const std::string log = InfoLog(shader, false);
  KV_LOG("Error compiling shader:\n%s\n", log.c_str());
  KV_LOG("\n%s\n", source);
  if (!log.empty()) StoreError(error, log.c_str());
  g_GL.DeleteShader(shader);
  return 0;
}

void ShaderManager_UseProgram(GLuint program) {
  if (program == g_BoundProgram) return;
  g_GL.UseProgram(program);
  g_BoundProgram = program;
}

GLuint ShaderManager_CurrentProgram() { return g_BoundProgram; }
void ShaderManager_ForgetCurrentProgram() { g_BoundProgram = kReleased; }

// Going back to the current program before the change is applied cancels it.
void ShaderManager_SetPendingProgram(int32_t index) {
  if (index == g_PendingProgram) return;
  g_ProgramChange = index != g_CurrentProgramIndex;
  g_PendingProgram = index;
}

int32_t ShaderManager_CurrentProgramIndex() { return g_CurrentProgramIndex; }

void ShaderManager_ApplyPendingProgram() {
  if (!g_ProgramChange) return;
  if (ShaderProgram* p = ShaderManager_GetProgram(g_PendingProgram)) {
    g_CurrentProgramIndex = g_PendingProgram;
    // Must come before the bind: linking a deferred program creates its GL name and ends with
    // program 0 bound.
    ShaderManager_Prepare(p);
    ShaderManager_UseProgram(p->program);
  } else {
    g_CurrentProgramIndex = -1;
  }
  g_ProgramChange = false;
}

// Sources, tables and indices survive, so ShaderManager_RestorePrograms can rebuild each program
// in its old place.
void ShaderManager_ReleaseGL() {
  if (g_BoundProgram && g_BoundProgram != kReleased) g_GL.UseProgram(0);
  g_BoundProgram = 0;
  for (ShaderProgram* p : g_Programs) DeleteGL(p);
}

void ShaderManager_RestorePrograms() {
  for (ShaderProgram* p : g_Programs) {
    if (p->program != kReleased || p->deferred) continue;  // a deferred program links when first used
    p->program = p->vertexShader = p->fragmentShader = 0;
    // Set aside because Link gets no attribute names here and can't rebuild this list.
    const std::vector<ShaderProgram::Attribute> attributes = p->attributes;
    const bool lists = p->listsUsages;
    if (!Link(p, nullptr, 0, nullptr)) DeleteGL(p);  // stays released: draws with it are skipped
    p->attributes = attributes;
    p->listsUsages = lists;
    p->matrixStamp = 0xFFFFFFFFu;  // the new GL program holds no matrices yet
  }
  // Relinking ended with program 0 bound, so the current program is bound again.
  if (g_CurrentProgramIndex != -1) {
    if (ShaderProgram* p = ShaderManager_GetProgram(g_CurrentProgramIndex)) ShaderManager_UseProgram(p->program);
    else g_CurrentProgramIndex = -1;
  }
  if (g_PendingProgram != g_CurrentProgramIndex) {
    g_ProgramChange = false;
    g_CurrentProgramIndex = g_PendingProgram;
  }
}

// Indices held elsewhere, such as a Shader's program, mean nothing afterwards and would select
// other programs once the list refills.
void ShaderManager_FreeAll() {
  for (ShaderProgram* p : g_Programs) Destroy(p);
  g_Programs.clear();
  g_PendingProgram = g_CurrentProgramIndex = -1;
  g_ProgramChange = false;
}

// A location of -1, for a uniform the program lacks, is dropped here, so callers needn't test for
// it.
void ShaderManager_UniformFv(GLint location, int32_t components, int32_t count, const float* values) {
  if (location < 0 || count <= 0 || !values) return;
  switch (components) {
    case 1: g_GL.Uniform1fv(location, count, values); break;
    case 2: g_GL.Uniform2fv(location, count, values); break;
    case 3: g_GL.Uniform3fv(location, count, values); break;
    case 4: g_GL.Uniform4fv(location, count, values); break;
    default: break;
  }
}

void ShaderManager_UniformIv(GLint location, int32_t components, int32_t count, const int32_t* values) {
  if (location < 0 || count <= 0 || !values) return;
  // Batched vertices were queued under the old value, so they are drawn before it changes.
  GR_Batch_Flush();
  switch (components) {
    case 1: g_GL.Uniform1iv(location, count, values); break;
    case 2: g_GL.Uniform2iv(location, count, values); break;
    case 3: g_GL.Uniform3iv(location, count, values); break;
    case 4: g_GL.Uniform4iv(location, count, values); break;
    default: break;
  }
}

void ShaderManager_UniformMatrixFv(GLint location, int32_t columns, int32_t count, const float* values) {
  if (location < 0 || count <= 0 || !values) return;
  GR_Batch_Flush();
  switch (columns) {
    // OpenGL ES 2 requires GL_FALSE for transpose, so values must already be in column order.
    case 2: g_GL.UniformMatrix2fv(location, count, GL_FALSE, values); break;
    case 3: g_GL.UniformMatrix3fv(location, count, GL_FALSE, values); break;
    case 4: g_GL.UniformMatrix4fv(location, count, GL_FALSE, values); break;
    default: break;
  }
}
