// Script-defined vertex formats: the elements of one vertex in order, with their types, usages
// and byte offsets, built between vertex_format_begin and vertex_format_end and kept by id. The
// batcher and the vertex buffers look formats up by id for every draw and every write.
#pragma once
#include <cstdint>
#include <vector>

#include "graphics/GLApi.h"

constexpr int32_t kCustomVertexFormatBit = 0x1000000;

// Element usages shared with the shader attributes.
enum VertexUsage : int32_t { VU_POSITION = 1, VU_COLOUR = 2, VU_NORMAL = 3, VU_TEXCOORD = 4 };

// Element types: 1..4 one to four floats, 5 colour (four normalised bytes), 6 four bytes.
enum VertexType : int32_t {
  VT_FLOAT1 = 1, VT_FLOAT2 = 2, VT_FLOAT3 = 3, VT_FLOAT4 = 4, VT_COLOUR = 5, VT_UBYTE4 = 6
};

struct VertexElement {
  int32_t type;
  int32_t usage;   // VertexUsage or another number 1..14
  int32_t offset;  // bytes from the vertex start
  uint32_t bit;    // 1 << position for the first 32 elements, 0 after
};

// An element as GL takes it.
struct GLVertexElement {
  GLenum type;
  int32_t components;
  uint8_t normalised;
  int32_t usageIndex;  // elements of the same usage before this one
};

struct VertexFormat {
  int32_t id = 0;  // 0 while being built
  int32_t byteSize = 0;  // the stride: 0 for a format without elements
  std::vector<VertexElement> elements;
  GLVertexElement* glElements = nullptr;
  uint32_t elementMask = 0;
  uint32_t usageMask = 0;  // bit (usage mod 32) per usage present
  VertexFormat* next = nullptr;  // registry bucket chain

  void AddElement(int32_t type, int32_t usage, uint32_t bit);
};

int32_t VertexFormat_GetTypeSize(int32_t type);
int32_t VertexFormat_GetTypeComponents(int32_t type);
int32_t VertexFormat_GetComponentSize(int32_t type);

// The format of an id (bit 24 set), or null. The format found last is answered without a search.
VertexFormat* VertexFormat_Find(int32_t id);
bool VertexFormat_Equal(const VertexFormat* a, const VertexFormat* b);
// Gives the format its id (the next of a counter that never goes back), registers it and builds
// its GL layout. Returns the id.
int32_t VertexFormat_Register(VertexFormat* format);
// Unregisters and frees the format of the id; false when there is none.
bool VertexFormat_Delete(int32_t id);
// Flushes the batch, then frees every format. The id counter keeps counting.
void VertexFormat_DeleteAll();
int32_t VertexFormat_Count();
// Reverses the byte order of every 4-byte word of every element of count vertices from offset;
// wrap treats the buffer as a ring of size bytes.
void VertexFormat_SwapEndian(const VertexFormat* format, uint8_t* buffer, int32_t count, int32_t offset, int32_t size,
                             bool wrap);

void VertexFormat_BuildGLElements(VertexFormat* format);
void VertexFormat_FreeGLElements(VertexFormat* format);

void RegisterFunctions_VertexFormat();
void Function_VertexFormat_Install();
