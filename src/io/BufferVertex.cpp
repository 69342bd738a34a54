#include "io/BufferVertex.h"

VertexBuffer* VertexBuffer_Get(int32_t) { return nullptr; }

int32_t VertexBuffer_GetUsage(int32_t* highest, int32_t* length) {
  *highest = -1;
  *length = 0;
  return 0;
}
