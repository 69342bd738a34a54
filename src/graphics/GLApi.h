// Every OpenGL ES entry point the renderer calls, in one table. The renderer never calls GL by
// name: it calls g_GL.X, which points at the real entry point unless a test has put a recorder
// in its place (to see the calls of context kinds the test machine does not have).
#pragma once
#include <cstdint>
#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>

// Name, return type and parameter list of each entry point.
#define KV_GL_ENTRY_POINTS(X)                                                                       \
  X(ActiveTexture, void, (GLenum texture))                                                          \
  X(BindBuffer, void, (GLenum target, GLuint buffer))                                               \
  X(BindFramebuffer, void, (GLenum target, GLuint framebuffer))                                     \
  X(BindTexture, void, (GLenum target, GLuint texture))                                             \
  X(BlendEquationSeparate, void, (GLenum colour, GLenum alpha))                                     \
  X(BlendFunc, void, (GLenum src, GLenum dst))                                                      \
  X(BlendFuncSeparate, void, (GLenum srcColour, GLenum dstColour, GLenum srcAlpha, GLenum dstAlpha)) \
  X(BufferData, void, (GLenum target, GLsizeiptr size, const void* data, GLenum usage))             \
  X(Clear, void, (GLbitfield mask))                                                                 \
  X(CompileShader, void, (GLuint shader))                                                           \
  X(CreateShader, GLuint, (GLenum kind))                                                            \
  X(DeleteShader, void, (GLuint shader))                                                            \
  X(GetShaderiv, void, (GLuint shader, GLenum pname, GLint * params))                               \
  X(ShaderSource, void, (GLuint shader, GLsizei count, const GLchar* const* text, const GLint* length)) \
  X(UniformMatrix4fv, void, (GLint location, GLsizei count, GLboolean transpose, const GLfloat* value))                                                                 \
  X(ClearColor, void, (GLfloat r, GLfloat g, GLfloat b, GLfloat a))                                 \
  X(ClearDepthf, void, (GLfloat depth))                                                             \
  X(ClearStencil, void, (GLint s))                                                                  \
  X(ColorMask, void, (GLboolean r, GLboolean g, GLboolean b, GLboolean a))                          \
  X(DeleteBuffers, void, (GLsizei n, const GLuint* buffers))                                        \
  X(DeleteTextures, void, (GLsizei n, const GLuint* textures))                                      \
  X(DepthFunc, void, (GLenum func))                                                                 \
  X(DepthMask, void, (GLboolean flag))                                                              \
  X(DepthRangef, void, (GLfloat n, GLfloat f))                                                      \
  X(Disable, void, (GLenum cap))                                                                    \
  X(DisableVertexAttribArray, void, (GLuint index))                                                 \
  X(DrawArrays, void, (GLenum mode, GLint first, GLsizei count))                                    \
  X(DrawElements, void, (GLenum mode, GLsizei count, GLenum type, const void* indices))             \
  X(Enable, void, (GLenum cap))                                                                     \
  X(EnableVertexAttribArray, void, (GLuint index))                                                  \
  X(FrontFace, void, (GLenum mode))                                                                 \
  X(GenBuffers, void, (GLsizei n, GLuint * buffers))                                                \
  X(GenTextures, void, (GLsizei n, GLuint * textures))                                              \
  X(GetError, GLenum, ())                                                                           \
  X(GetFloatv, void, (GLenum pname, GLfloat * data))                                                \
  X(GetIntegerv, void, (GLenum pname, GLint * data))                                                \
  X(GetString, const GLubyte*, (GLenum name))                                                       \
  X(PixelStorei, void, (GLenum pname, GLint param))                                                 \
  X(Scissor, void, (GLint x, GLint y, GLsizei w, GLsizei h))                                        \
  X(StencilFunc, void, (GLenum func, GLint ref, GLuint mask))                                       \
  X(StencilMask, void, (GLuint mask))                                                               \
  X(StencilOp, void, (GLenum fail, GLenum zfail, GLenum zpass))                                     \
  X(TexImage2D, void,                                                                               \
    (GLenum target, GLint level, GLint internalformat, GLsizei w, GLsizei h, GLint border, GLenum format, \
     GLenum type, const void* pixels))                                                              \
  X(TexParameterf, void, (GLenum target, GLenum pname, GLfloat param))                              \
  X(TexParameteri, void, (GLenum target, GLenum pname, GLint param))                                \
  X(UseProgram, void, (GLuint program))                                                             \
  X(VertexAttribPointer, void,                                                                      \
    (GLuint index, GLint size, GLenum type, GLboolean normalized, GLsizei stride, const void* pointer)) \
  X(Viewport, void, (GLint x, GLint y, GLsizei w, GLsizei h))                                      \
  X(AttachShader, void, (GLuint program, GLuint shader))                                            \
  X(CreateProgram, GLuint, ())                                                                      \
  X(DeleteProgram, void, (GLuint program))                                                          \
  X(GetActiveUniform, void,                                                                         \
    (GLuint program, GLuint index, GLsizei size, GLsizei* length, GLint* count, GLenum* type, GLchar* name)) \
  X(GetAttribLocation, GLint, (GLuint program, const GLchar* name))                                 \
  X(GetProgramInfoLog, void, (GLuint program, GLsizei size, GLsizei* length, GLchar* log))          \
  X(GetProgramiv, void, (GLuint program, GLenum pname, GLint* params))                              \
  X(GetShaderInfoLog, void, (GLuint shader, GLsizei size, GLsizei* length, GLchar* log))            \
  X(GetUniformLocation, GLint, (GLuint program, const GLchar* name))                                \
  X(LinkProgram, void, (GLuint program))                                                            \
  X(Uniform1fv, void, (GLint location, GLsizei count, const GLfloat* value))                        \
  X(Uniform2fv, void, (GLint location, GLsizei count, const GLfloat* value))                        \
  X(Uniform3fv, void, (GLint location, GLsizei count, const GLfloat* value))                        \
  X(Uniform4fv, void, (GLint location, GLsizei count, const GLfloat* value))                        \
  X(Uniform1iv, void, (GLint location, GLsizei count, const GLint* value))                          \
  X(Uniform2iv, void, (GLint location, GLsizei count, const GLint* value))                          \
  X(Uniform3iv, void, (GLint location, GLsizei count, const GLint* value))                          \
  X(Uniform4iv, void, (GLint location, GLsizei count, const GLint* value))                          \
  X(Uniform1i, void, (GLint location, GLint value))                                                 \
  X(UniformMatrix2fv, void, (GLint location, GLsizei count, GLboolean transpose, const GLfloat* value)) \
  X(UniformMatrix3fv, void, (GLint location, GLsizei count, GLboolean transpose, const GLfloat* value)) \
  X(CompressedTexImage2D, void, (GLenum target, GLint level, GLenum internalformat, GLsizei width, GLsizei height, GLint border, GLsizei size, const void* data)) \
  X(ReadPixels, void, (GLint x, GLint y, GLsizei width, GLsizei height, GLenum format, GLenum type, void* pixels)) \
  X(Flush, void, ())                                                                                \
  X(TexSubImage2D, void, (GLenum target, GLint level, GLint x, GLint y, GLsizei width, GLsizei height, GLenum format, GLenum type, const void* pixels)) \
  X(GenFramebuffers, void, (GLsizei n, GLuint* framebuffers))                                       \
  X(DeleteFramebuffers, void, (GLsizei n, const GLuint* framebuffers))                              \
  X(FramebufferTexture2D, void, (GLenum target, GLenum attachment, GLenum textarget, GLuint texture, GLint level)) \
  X(FramebufferRenderbuffer, void, (GLenum target, GLenum attachment, GLenum rbtarget, GLuint renderbuffer)) \
  X(CheckFramebufferStatus, GLenum, (GLenum target))                                                \
  X(GenRenderbuffers, void, (GLsizei n, GLuint* renderbuffers))                                     \
  X(DeleteRenderbuffers, void, (GLsizei n, const GLuint* renderbuffers))                            \
  X(BindRenderbuffer, void, (GLenum target, GLuint renderbuffer))                                   \
  X(RenderbufferStorage, void, (GLenum target, GLenum internalformat, GLsizei width, GLsizei height)) \
  X(GenerateMipmap, void, (GLenum target))

// Each row of KV_GL_ENTRY_POINTS becomes one function pointer here, so a new entry point is added
// by one row in the list and no edit to the struct. The field has the GL name without its gl
// prefix, and g_GL.BindTexture(...) is then an ordinary call through a pointer. The struct gives
// its fields no initial values: a GLApi made as a plain local holds indeterminate pointers until
// it is filled, so a test should start from a copy of a filled table and replace single fields.
struct GLApi {
// GL_APIENTRYP carries the platform's calling convention together with the star, so the fields
// match the driver's functions on platforms where GL uses a convention of its own. The row
// X(ClearDepthf, void, (GLfloat depth)) expands to void(GL_APIENTRYP ClearDepthf)(GLfloat depth);
// and a row with () gives a function without parameters. The parameter list keeps its own
// parentheses in the row because its commas would otherwise split it into several macro arguments.
#define KV_GL_FIELD(name, ret, params) ret(GL_APIENTRYP name) params;
  // The fields follow the order of the rows, so moving a row moves its field. Code that fills a
  // GLApi by position, for example by expanding the same list with another macro, stays in step by
  // itself, while a hand-written initialiser would not. The helper macro is undefined straight
  // after, so that other expansions can use the name again.
  KV_GL_ENTRY_POINTS(KV_GL_FIELD)
#undef KV_GL_FIELD
};

// The table is writable and shared by the whole process: a pointer put here takes effect at the
// next call through that field, for every caller. To undo a replacement, save the field's old
// value first and put that back. Copying the field from GL_RealApi() would restore the bare entry
// point and lose the counting step for the calls that change pixels, after which g_GLWrites would
// stand still while pixels change.
extern GLApi g_GL;
// The table of the real entry points. g_GL starts as these, but with the entry points that
// change pixels (draws, colour clears, texture uploads, mipmap builds) counting
// their calls in g_GLWrites before they pass them on.
const GLApi& GL_RealApi();
// While it stands still, nothing sent through g_GL changed a framebuffer's colour or a texture.
extern uint64_t g_GLWrites;
// Whether g_GL still counts its writes (a test's recorder put in their place does not).
bool GL_CountsWrites();
