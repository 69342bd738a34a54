/*
 * Builds the table of GL entry points behind g_GL and counts the calls through it that can change
 * pixels. CountingApi copies the real table and puts counting wrappers over some entries; each
 * wrapper raises g_GLWrites and forwards to GL_RealApi. Calls made directly on the real table are
 * not counted.
 */
#include "graphics/GLApi.h"

const GLApi& GL_RealApi() {
// Turns each list entry into its gl function name and drops the types, so the list must run in the
// order of the fields of GLApi.
#define KV_GL_REAL(name, ret, params) gl##name,
  // Built on the first call, so it is ready when the initialiser of g_GL needs it during start-up.
  static const GLApi real = {KV_GL_ENTRY_POINTS(KV_GL_REAL)};
#undef KV_GL_REAL
  return real;
}

uint64_t g_GLWrites = 0;

namespace {

// The entry points that change pixels count each call before passing it on. A clear counts only
// when it clears colour: depth and stencil are not pictures.
void GL_APIENTRY CountedClear(GLbitfield mask) {
  // A mask with colour and depth together still counts once.
  if (mask & GL_COLOR_BUFFER_BIT) ++g_GLWrites;
  GL_RealApi().Clear(mask);
}
void GL_APIENTRY CountedDrawArrays(GLenum mode, GLint first, GLsizei count) {
  ++g_GLWrites;
  GL_RealApi().DrawArrays(mode, first, count);
}
void GL_APIENTRY CountedDrawElements(GLenum mode, GLsizei count, GLenum type, const void* indices) {
  ++g_GLWrites;
  GL_RealApi().DrawElements(mode, count, type, indices);
}
void GL_APIENTRY CountedTexImage2D(GLenum target, GLint level, GLint internalformat, GLsizei w, GLsizei h, GLint border,
                                   GLenum format, GLenum type, const void* pixels) {
  ++g_GLWrites;
  GL_RealApi().TexImage2D(target, level, internalformat, w, h, border, format, type, pixels);
}
void GL_APIENTRY CountedTexSubImage2D(GLenum target, GLint level, GLint x, GLint y, GLsizei width, GLsizei height,
                                      GLenum format, GLenum type, const void* pixels) {
  ++g_GLWrites;
  GL_RealApi().TexSubImage2D(target, level, x, y, width, height, format, type, pixels);
}
void GL_APIENTRY CountedCompressedTexImage2D(GLenum target, GLint level, GLenum internalformat, GLsizei width,
                                             GLsizei height, GLint border, GLsizei size, const void* data) {
  ++g_GLWrites;
  GL_RealApi().CompressedTexImage2D(target, level, internalformat, width, height, border, size, data);
}
void GL_APIENTRY CountedGenerateMipmap(GLenum target) {
  ++g_GLWrites;
  GL_RealApi().GenerateMipmap(target);
}

GLApi CountingApi() {
  // Entries not replaced below go straight to GL without counting.
  GLApi api = GL_RealApi();
  api.Clear = CountedClear;
  api.DrawArrays = CountedDrawArrays;
  api.DrawElements = CountedDrawElements;
  api.TexImage2D = CountedTexImage2D;
  api.TexSubImage2D = CountedTexSubImage2D;
  api.CompressedTexImage2D = CountedCompressedTexImage2D;
  api.GenerateMipmap = CountedGenerateMipmap;
  return api;
}

}  // namespace

GLApi g_GL = CountingApi();

bool GL_CountsWrites() {
  // One swapped entry is enough to give false. A new wrapper must be added both here and in
  // CountingApi.
  return g_GL.Clear == CountedClear && g_GL.DrawArrays == CountedDrawArrays &&
         g_GL.DrawElements == CountedDrawElements && g_GL.TexImage2D == CountedTexImage2D &&
         g_GL.TexSubImage2D == CountedTexSubImage2D && g_GL.CompressedTexImage2D == CountedCompressedTexImage2D &&
         g_GL.GenerateMipmap == CountedGenerateMipmap;
}
