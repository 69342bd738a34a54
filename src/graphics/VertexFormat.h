// Script-defined vertex formats as the batcher reads them: the byte size and the elements, with
// each element's GL description. The vertex_format_* built-ins build and register them.
#pragma once
#include <cstdint>
#include <vector>

#include "graphics/GLApi.h"

constexpr int32_t kCustomVertexFormatBit = 0x1000000;

// Element usages shared with the shader attributes.
enum VertexUsage : int32_t { VU_POSITION = 1, VU_COLOUR = 2, VU_NORMAL = 3, VU_TEXCOORD = 4 };

struct VertexElement {
  int32_t type;    // 1..4 float1..float4, 5 colour, 6 four unsigned bytes
  int32_t usage;   // VertexUsage or another number
  int32_t offset;  // bytes from the vertex start
};

// An element as GL takes it.
struct GLVertexElement {
  GLenum type;
  int32_t components;
  uint8_t normalised;
  int32_t usageIndex;  // elements of the same usage before this one
};

struct VertexFormat {
  int32_t id = 0;
  int32_t byteSize = 0;
  std::vector<VertexElement> elements;
  GLVertexElement* glElements = nullptr;
};

// The format of a custom code (bit 24 set), or null.
VertexFormat* VertexFormat_Find(int32_t code);
void VertexFormat_BuildGLElements(VertexFormat* format);
void VertexFormat_FreeGLElements(VertexFormat* format);
