// What the byte-buffer built-ins read of a script vertex buffer. The vertex-buffer table is not
// built yet: VertexBuffer_Get finds none.
#pragma once
#include <cstdint>

struct VertexBuffer {
  uint8_t* data = nullptr;
  int32_t vertexCount = 0;
  int32_t contentFormat = -1;  // the vertex format's id, -1 while empty
  uint8_t frozen = 0;
};

// The record in slot index, or null.
VertexBuffer* VertexBuffer_Get(int32_t index);
