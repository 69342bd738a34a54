// Script vertex buffers: geometry built vertex by vertex in the layout of a vertex format,
// then drawn through the batcher, or moved into a GPU buffer object (frozen) and drawn from
// there. Scripts refer to a buffer by its slot in the vertex-buffer table.
#pragma once
#include <cstdint>

#include "foundation/values/RValue.h"

struct FrozenVertexBuffer;
struct VertexFormat;
class CInstance;

struct VertexBuffer {
  uint8_t* data = nullptr;      // capacity bytes (zero-filled when grown); null once frozen
  uint32_t capacity = 0;
  uint32_t usedBytes = 0;       // bytes of complete vertices: the write offset
  uint32_t elementCounter = 0;  // elements of the current vertex (unchecked writers)
  uint32_t formatElementCount = 0;
  uint32_t elementMask = 0;     // elements of the current vertex already written (checked writers)
  int32_t vertexCount = 0;
  uint8_t frozen = 0;
  int32_t buildFormat = -1;     // the format between vertex_begin and vertex_end
  int32_t contentFormat = -1;   // the format of the contents
  VertexFormat* format = nullptr;
  FrozenVertexBuffer* gpuBuffer = nullptr;
  // The stride of the format being built, kept from vertex_begin: the release-mode writers grow
  // by it without looking the format up again.
  uint32_t buildStride = 0;
};

// The record in slot index, or null (outside the table, or an empty slot).
VertexBuffer* VertexBuffer_Get(int32_t index);
// The number of live buffers; the highest live index (-1 when none) and the table size out.
int32_t VertexBuffer_Count(int32_t* highest, int32_t* length);
// Drops every buffer's GPU object (the renderer lost its resources); a frozen buffer is frozen
// again from its data at its next submit.
void VertexBuffer_FreeAllGPU();
// Deletes every buffer and empties the table (the end of a run).
void VertexBuffer_DeleteAll();
// A new empty buffer of that capacity; its index.
int32_t VertexBuffer_Create(uint32_t capacity);

// Binds the element writers, vertex_submit, vertex_submit_ext and vertex_freeze to their checked
// routines (checked) or to the unchecked fast ones.
void VertexBuffer_SelectRoutines(bool checked);
void RegisterFunctions_BufferVertex();

// The vertex-building built-ins, both sets, for tests and the benchmark.
using TVertexRoutine = void (*)(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
struct VertexRoutinePair {
  const char* name;
  TVertexRoutine checked;
  TVertexRoutine fast;
};
extern const VertexRoutinePair g_VertexRoutinePairs[15];
