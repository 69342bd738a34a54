#include "graphics/VertexFormat.h"

#include <cstddef>

// No script formats exist until the vertex_format_* built-ins make them.
VertexFormat* VertexFormat_Find(int32_t) { return nullptr; }

void VertexFormat_BuildGLElements(VertexFormat* format) {
  if (!format) return;
  VertexFormat_FreeGLElements(format);
  const size_t n = format->elements.size();
  format->glElements = new GLVertexElement[n];
  for (size_t i = 0; i < n; ++i) {
    const VertexElement& e = format->elements[i];
    int32_t before = 0;
    for (size_t j = 0; j < i; ++j) before += format->elements[j].usage == e.usage;
    format->glElements[i] = {e.type == 5 || e.type == 6 ? GLenum(GL_UNSIGNED_BYTE) : GLenum(GL_FLOAT),
                             e.type >= 1 && e.type <= 3 ? e.type : 4, uint8_t(e.type == 5), before};
  }
}

void VertexFormat_FreeGLElements(VertexFormat* format) {
  if (!format) return;
  delete[] format->glElements;
  format->glElements = nullptr;
}
