// What the byte-buffer built-ins read of a script vertex buffer. The vertex-buffer table is not
// built yet: VertexBuffer_Get finds none and the table is empty.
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
// Usage of the vertex-buffer table: live count (highest index in use and table length out).
int32_t VertexBuffer_GetUsage(int32_t* highest, int32_t* length);
