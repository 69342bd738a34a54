// The vertex batcher: every immediate-mode draw asks for room for n vertices of a primitive
// kind, texture and vertex format and writes them there. Requests that keep kind, texture and
// format share one draw; a change, a full batch, a dirty render state or a pending shader draws
// what is batched first. Also the current drawing depth and GPU copies of vertex buffers.
#pragma once
#include <cstddef>
#include <cstdint>

#include "graphics/GLApi.h"
#include "graphics/RenderState.h"
#include "graphics/ShaderManager.h"

struct GPUTexture;

// Primitive kinds.
enum PrimitiveKind : int32_t {
  PR_POINTLIST = 1, PR_LINELIST = 2, PR_LINESTRIP = 3, PR_TRIANGLELIST = 4, PR_TRIANGLESTRIP = 5, PR_TRIANGLEFAN = 6
};

// The built-in vertex layouts, named by their size.
struct VertexPosColour {
  float x, y, z;
  uint32_t colour;  // 0xAABBGGRR
};
struct VertexPosColourUV {
  float x, y, z;
  uint32_t colour;
  float u, v;
};
struct VertexPosNormalColourUV {
  float x, y, z, nx, ny, nz;
  uint32_t colour;
  float u, v;
};
static_assert(sizeof(VertexPosColour) == 16 && sizeof(VertexPosColourUV) == 24 && sizeof(VertexPosNormalColourUV) == 36);

struct VertexBatch {
  int32_t kind = -1;  // -1: empty
  GPUTexture* texture = nullptr;
  int32_t format = 0;
  int32_t stride = 0;
  int32_t count = 0;
  int32_t stripJoin = 0;  // where the pending strip join begins, 0 for none
  // A triangle list of quads alone keeps each quad as its 4 corners and is drawn indexed:
  // quadVerts is the vertices written (4 a quad), -1 for a batch of plain triangles. count still
  // counts 6 a quad, so the flush points, the growth and the frame's count are those of
  // the plain list.
  int32_t quadVerts = -1;
  int32_t quadJoin = 0;  // 1 + where a quad written as 4 corners into a plain list's 6 slots begins, 0 for none
  uint8_t* memory = nullptr;
  size_t bytes = 0;
  int32_t capacity = 0;  // vertices
  int32_t largestCount = 0;
  uint32_t batchesDrawn = 0;
  uint32_t frameVertices = 0;  // point and triangle vertices drawn this frame
};
extern VertexBatch g_Batch;

constexpr int32_t kBatchMaxVertices = 16384;
constexpr int32_t kBatchMaxBytes = 16384 * 36;
inline int32_t GR_Batch_MaxVertices() { return kBatchMaxVertices; }
inline int32_t GR_Batch_MaxBytes() { return kBatchMaxBytes; }
inline bool GR_VertexBuffersSupported() { return true; }

// Room for n vertices; valid until the next batcher call.
void* GR_Batch_AllocVertsSlow(int32_t kind, GPUTexture* texture, int32_t format, int32_t n);
// Most requests continue the open triangle-list batch: that case is inline, everything else
// (a new batch, a flush, growth, strip joins) goes through the routine above.
inline void* GR_Batch_AllocVerts(int32_t kind, GPUTexture* texture, int32_t format, int32_t n) {
  VertexBatch& b = g_Batch;
  if (kind == PR_TRIANGLELIST && kind == b.kind && texture == b.texture && format == b.format &&
      b.quadVerts < 0 && b.quadJoin == 0 && b.count + n <= b.capacity - 3 && !g_RenderStateManager.AnyDirty() &&
      !ShaderManager_ChangePending()) {
    void* out = b.memory + size_t(b.count) * size_t(b.stride);
    b.count += n;
    return out;
  }
  return GR_Batch_AllocVertsSlow(kind, texture, format, n);
}
// Room for one quad of a triangle list: its corners, top left, top right, bottom right, bottom
// left, drawn as the triangles (0, 1, 2) and (2, 3, 0).
void* GR_Batch_AllocQuadSlow(GPUTexture* texture, int32_t format);
inline void* GR_Batch_AllocQuad(GPUTexture* texture, int32_t format) {
  VertexBatch& b = g_Batch;
  if (b.quadVerts >= 0 && texture == b.texture && format == b.format && b.count + 6 <= b.capacity - 3 &&
      !g_RenderStateManager.AnyDirty() && !ShaderManager_ChangePending()) {
    void* out = b.memory + size_t(b.quadVerts) * size_t(b.stride);
    b.quadVerts += 4;
    b.count += 6;
    return out;
  }
  return GR_Batch_AllocQuadSlow(texture, format);
}
// Rewrites the batch's quads as the plain triangle list they draw, 6 vertices a quad.
void GR_Batch_AsTriangleList();
void GR_Batch_ReleaseVerts(int32_t n);
void GR_Batch_Flush();
void GR_Batch_Reset();
// The stage the current shader samples its base texture from.
extern int32_t g_BaseTextureStage;

void GR_D3D_DrawArrays(int32_t kind, int32_t count, int32_t first, const void* data, int32_t format);
// Draws quads written as 4 corners each (see GR_Batch_AllocQuad) as indexed triangles.
void GR_DrawQuads(int32_t quads, const void* data, int32_t format);

extern float g_DrawDepth;
void GR_SetDepth(float z);
float GR_ClampDepth(float z);

// The GPU copy of a vertex buffer.
struct FrozenVertexBuffer {
  int32_t format = 0;
  int32_t stride = 0;
  int32_t count = 0;
  uint32_t usage = 0;  // bit 1: dynamic
  int32_t readPosition = 0;
  GLuint* glBuffer = nullptr;
};
bool GR_VertexBuffer_Freeze(FrozenVertexBuffer* buffer, int32_t format, int32_t count, uint32_t usage);
void GR_VertexBuffer_Upload(FrozenVertexBuffer* buffer, const void* data, int32_t bytes);
void GR_VertexBuffer_SubmitFrozen(int32_t kind, int32_t count, int32_t byteOffset, int32_t format, GPUTexture* texture,
                                  FrozenVertexBuffer* buffer);
bool GR_VertexBuffer_IsFrozen(const FrozenVertexBuffer* buffer);
void GR_VertexBuffer_FreeGPU(FrozenVertexBuffer* buffer);
