#include "graphics/GLApi.h"

const GLApi& GL_RealApi() {
#define KV_GL_REAL(name, ret, params) gl##name,
  static const GLApi real = {KV_GL_ENTRY_POINTS(KV_GL_REAL)};
#undef KV_GL_REAL
  return real;
}

GLApi g_GL = GL_RealApi();
