#include "io/BufferVertex.h"

VertexBuffer* VertexBuffer_Get(int32_t) { return nullptr; }
