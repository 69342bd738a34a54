#include "graphics/Batch.h"

#include <cstdint>
#include <cstring>

#include "foundation/memory/MemoryManager.h"
#include "foundation/system/DebugConsole.h"
#include "graphics/Device.h"
#include "graphics/GPUTexture.h"
#include "graphics/RenderState.h"
#include "graphics/ShaderManager.h"
#include "graphics/VertexFormat.h"

VertexBatch g_Batch;
int32_t g_BaseTextureStage = 0;
float g_DrawDepth = 0.0f;

namespace {

// Vertex b becomes the last of the strip before; the next slots become the first of the strip
// after, so the join is degenerate triangles and the next strip starts at an even index.
void CompleteStripJoin() {
  const int32_t b = g_Batch.stripJoin;
  if (b < 1) return;
  const int32_t s = g_Batch.stride;
  uint8_t* v = g_Batch.memory;
  memcpy(v + size_t(b) * s, v + size_t(b - 1) * s, size_t(s));
  if ((b & 1) == 0) {
    memcpy(v + size_t(b + 1) * s, v + size_t(b + 2) * s, size_t(s));
  } else {
    memcpy(v + size_t(b + 1) * s, v + size_t(b + 3) * s, size_t(s));
    memcpy(v + size_t(b + 2) * s, v + size_t(b + 3) * s, size_t(s));
  }
  g_Batch.stripJoin = 0;
}

// A quad written as its 4 corners into 6 slots of a plain list becomes its two triangles.
void CompleteQuadJoin() {
  const int32_t q = g_Batch.quadJoin - 1;
  if (q < 0) return;
  const size_t s = size_t(g_Batch.stride);
  uint8_t* v = g_Batch.memory + size_t(q) * s;
  memcpy(v + 5 * s, v, s);
  memcpy(v + 4 * s, v + 3 * s, s);
  memcpy(v + 3 * s, v + 2 * s, s);
  g_Batch.quadJoin = 0;
}

// Quads per indexed draw, and their indices: each quad's corners 0 1 2 3 are the triangles
// (0, 1, 2) and (2, 3, 0), the two a plain list of the quad holds.
constexpr int32_t kDrawPieceQuads = 128;
struct QuadIndices {
  GLushort at[kDrawPieceQuads * 6];
  constexpr QuadIndices() : at() {
    for (int32_t q = 0; q < kDrawPieceQuads; ++q) {
      const GLushort c = GLushort(q * 4);
      const GLushort i[6] = {c, GLushort(c + 1), GLushort(c + 2), GLushort(c + 2), GLushort(c + 3), c};
      for (int32_t k = 0; k < 6; ++k) at[q * 6 + k] = i[k];
    }
  }
};
constexpr QuadIndices kQuadIndices;

int32_t StrideOf(int32_t format) {
  if (!(format & kCustomVertexFormatBit)) return format;
  if (const VertexFormat* f = VertexFormat_Find(format)) return f->byteSize;
  KV_LOG("Invalid vertex format: 0x%x\n", unsigned(format));
  return 1;
}

size_t NextPowerOfTwo(size_t n) {
  size_t p = 1;
  while (p < n) p <<= 1;
  return p;
}

void SetCapacity() { g_Batch.capacity = g_Batch.stride > 0 ? int32_t(g_Batch.bytes / size_t(g_Batch.stride)) : 0; }

// Vertices per GL draw of a triangle, line or point list: a multiple of 3 and of 2.
constexpr int32_t kDrawPieceVertices = 768;

GLenum ModeOf(int32_t kind) {
  switch (kind) {
    case PR_POINTLIST: return GL_POINTS;
    case PR_LINELIST: return GL_LINES;
    case PR_LINESTRIP: return GL_LINE_STRIP;
    case PR_TRIANGLESTRIP: return GL_TRIANGLE_STRIP;
    case PR_TRIANGLEFAN: return GL_TRIANGLE_FAN;
    default: return GL_TRIANGLES;
  }
}

// Points the attribute at the data and enables its array, once per draw (its bit in *enabled).
void Pointer(uint32_t* enabled, GLint location, GLint size, GLenum type, bool normalised, int32_t stride,
             const uint8_t* base, int32_t offset) {
  if (location < 0 || location >= 32) return;
  if (!(*enabled & (1u << location))) {
    g_GL.EnableVertexAttribArray(GLuint(location));
    *enabled |= 1u << location;
  }
  // With a buffer object bound, base is null and the pointer is only the offset into it: add as
  // integers, since arithmetic on a null pointer is undefined.
  const auto* at = reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(base) + uintptr_t(intptr_t(offset)));
  g_GL.VertexAttribPointer(GLuint(location), size, type, normalised ? GL_TRUE : GL_FALSE, stride, at);
}

// A script format's elements onto the program's attributes.
void CustomPointers(const ShaderProgram& p, const VertexFormat& f, const uint8_t* base, uint32_t* enabled) {
  if (!f.glElements) return;
  const int32_t n = int32_t(f.elements.size());
  auto point = [&](GLint location, int32_t i) {
    const GLVertexElement& g = f.glElements[i];
    Pointer(enabled, location, g.components, g.type, g.normalised, f.byteSize, base, f.elements[i].offset);
  };
  if (p.attributes.empty()) {
    bool taken[5] = {};
    for (int32_t i = 0; i < n; ++i) {
      const int32_t usage = f.elements[i].usage;
      if (usage < 1 || usage > 4 || taken[usage]) continue;
      taken[usage] = true;
      point(p.attribByUsage[usage], i);
    }
  } else if (p.listsUsages) {
    for (const ShaderProgram::Attribute& a : p.attributes)
      for (int32_t i = 0; i < n; ++i)
        if (f.elements[i].usage == a.usage && f.glElements[i].usageIndex == a.usageIndex) {
          point(a.location, i);
          break;
        }
  } else {
    const int32_t m = n < int32_t(p.attributes.size()) ? n : int32_t(p.attributes.size());
    for (int32_t i = 0; i < m; ++i) point(p.attributes[i].location, i);
  }
}

}  // namespace

void* GR_Batch_AllocVertsSlow(int32_t kind, GPUTexture* texture, int32_t format, int32_t n) {
  VertexBatch& b = g_Batch;
  CompleteQuadJoin();
  int32_t hint;
  if (kind != b.kind || texture != b.texture || format != b.format || kind == PR_LINESTRIP || kind == PR_TRIANGLEFAN ||
      b.count + n > b.capacity - 3 || g_RenderStateManager.AnyDirty() || ShaderManager_ChangePending()) {
    const int32_t oldCount = b.count;
    GR_Batch_Flush();
    b.kind = kind;
    b.texture = texture;
    b.format = format;
    b.stride = StrideOf(format);
    SetCapacity();
    // A batch drawn because it was full grows to hold what it had and the request, measured
    // against the same bound that drew it (capacity - 3).
    hint = oldCount + n > b.capacity - 3 ? oldCount : 0;
    if (hint + n > kBatchMaxVertices) hint = 0;
  } else {
    // Plain triangles join a batch of quads: the quads become plain triangles too.
    GR_Batch_AsTriangleList();
    hint = b.count;
  }
  if (b.kind == PR_TRIANGLESTRIP) {
    CompleteStripJoin();
    if (b.count >= 1) {
      b.stripJoin = b.count;
      const int32_t slots = (b.count & 1) ? 3 : 2;
      b.count += slots;
      hint += slots;
    }
  }
  // The memory keeps the 3 vertices the flush bound holds back: sized for hint + n alone, a
  // batch that fills within those 3 would be drawn over and over at the same small size.
  const size_t need = size_t(hint + n + 3) * size_t(b.stride);
  if (need > b.bytes) {
    b.bytes = NextPowerOfTwo(need);
    b.memory = static_cast<uint8_t*>(MemoryManager::ReAlloc(b.memory, b.bytes, __FILE__, __LINE__, false));
    SetCapacity();
  }
  void* out = b.memory + size_t(b.count) * size_t(b.stride);
  b.count += n;
  return out;
}

void* GR_Batch_AllocQuadSlow(GPUTexture* texture, int32_t format) {
  VertexBatch& b = g_Batch;
  const bool joins = b.kind == PR_TRIANGLELIST && texture == b.texture && format == b.format &&
                     b.count + 6 <= b.capacity - 3 && !g_RenderStateManager.AnyDirty() &&
                     !ShaderManager_ChangePending();
  if (joins && b.quadVerts >= 0) {
    void* out = b.memory + size_t(b.quadVerts) * size_t(b.stride);
    b.quadVerts += 4;
    b.count += 6;
    return out;
  }
  // A plain list that goes on takes the quad as 6 vertices; a new batch starts a batch of quads.
  auto* out = static_cast<uint8_t*>(GR_Batch_AllocVertsSlow(PR_TRIANGLELIST, texture, format, 6));
  if (b.count == 6) {
    b.quadVerts = 4;
  } else {
    b.quadJoin = int32_t((out - b.memory) / b.stride) + 1;
  }
  return out;
}

void GR_Batch_AsTriangleList() {
  VertexBatch& b = g_Batch;
  if (b.quadVerts < 0) return;
  const size_t s = size_t(b.stride);
  // From the last quad back, so no quad is overwritten before it moves.
  for (int32_t q = b.quadVerts / 4 - 1; q >= 0; --q) {
    const uint8_t* from = b.memory + size_t(q) * 4 * s;
    uint8_t* to = b.memory + size_t(q) * 6 * s;
    memmove(to + 5 * s, from, s);
    memmove(to + 4 * s, from + 3 * s, s);
    memmove(to + 3 * s, from + 2 * s, s);
    memmove(to + 2 * s, from + 2 * s, s);
    memmove(to + 1 * s, from + 1 * s, s);
    memmove(to, from, s);
  }
  b.quadVerts = -1;
}

void GR_Batch_ReleaseVerts(int32_t n) { g_Batch.count -= n; }

void GR_Batch_Flush() {
  VertexBatch& b = g_Batch;
  // Target and matrix changes flush several times in a row: the later ones find nothing to do.
  if (b.kind < 0 && !g_RenderStateManager.AnyDirty() && !(g_GLES2 && ShaderManager_ChangePending())) return;
  if (b.kind >= 0) {
    if (b.count > b.largestCount) b.largestCount = b.count;
    CompleteStripJoin();
    CompleteQuadJoin();
    Graphics::SetTexture(g_BaseTextureStage, b.texture);
    if (b.quadVerts > 0)
      GR_DrawQuads(b.quadVerts / 4, b.memory, b.format);
    else if (b.count > 0)
      GR_D3D_DrawArrays(b.kind, b.count, 0, b.memory, b.format);
    b.kind = -1;
    b.count = 0;
    b.stripJoin = 0;
    b.quadVerts = -1;
    b.quadJoin = 0;
    ++b.batchesDrawn;
  }
  g_RenderStateManager.Flush();
  if (g_GLES2) ShaderManager_ApplyPendingProgram();
}

void GR_Batch_Reset() {
  g_Batch.kind = -1;
  g_Batch.count = 0;
  g_Batch.stripJoin = 0;
  g_Batch.quadVerts = -1;
  g_Batch.quadJoin = 0;
  g_Batch.frameVertices = 0;
}

namespace {

// Points the program's attributes at vertices of the format from base on.
void PointAttributes(const ShaderProgram* p, int32_t format, const uint8_t* base, uint32_t* enabledBits) {
  uint32_t& enabled = *enabledBits;
  const GLint* at = p->attribByUsage;
  if (format & kCustomVertexFormatBit) {
    if (const VertexFormat* f = VertexFormat_Find(format)) CustomPointers(*p, *f, base, &enabled);
  } else if (format == 24) {
    Pointer(&enabled, at[VU_POSITION], 3, GL_FLOAT, false, 24, base, 0);
    Pointer(&enabled, at[VU_COLOUR], 4, GL_UNSIGNED_BYTE, true, 24, base, 12);
    Pointer(&enabled, at[VU_TEXCOORD], 2, GL_FLOAT, false, 24, base, 16);
  } else if (format == 16) {
    Pointer(&enabled, at[VU_POSITION], 3, GL_FLOAT, false, 16, base, 0);
    Pointer(&enabled, at[VU_COLOUR], 4, GL_UNSIGNED_BYTE, true, 16, base, 12);
  } else {
    Pointer(&enabled, at[VU_POSITION], 3, GL_FLOAT, false, 36, base, 0);
    Pointer(&enabled, at[VU_NORMAL], 3, GL_FLOAT, false, 36, base, 12);
    Pointer(&enabled, at[VU_COLOUR], 4, GL_UNSIGNED_BYTE, true, 36, base, 24);
    Pointer(&enabled, at[VU_TEXCOORD], 2, GL_FLOAT, false, 36, base, 28);
  }
}

}  // namespace

void GR_D3D_DrawArrays(int32_t kind, int32_t count, int32_t first, const void* data, int32_t format) {
  const GLenum mode = ModeOf(kind);
  if (kind == PR_POINTLIST || kind == PR_TRIANGLELIST || kind == PR_TRIANGLESTRIP || kind == PR_TRIANGLEFAN)
    g_Batch.frameVertices += uint32_t(count);
  if (!g_GLES2) return;
  uint32_t enabled = 0;
  const ShaderProgram* p = GR_Shader_SelectForFormat(format, &enabled);
  if (!p) return;
  PointAttributes(p, format, static_cast<const uint8_t*>(data), &enabled);
  // Long lists go to GL in pieces: a software rasteriser that clips a draw (a primitive past
  // the viewport's edge) walks all of that draw's vertices each time its own small vertex
  // buffer fills, so one long draw costs it the square of its length. The pieces hold whole
  // primitives in the same order, so the picture is the same.
  const int32_t piece =
      (mode == GL_TRIANGLES || mode == GL_LINES || mode == GL_POINTS) && count > kDrawPieceVertices ? kDrawPieceVertices
                                                                                                      : count;
  for (int32_t done = 0; done < count; done += piece)
    g_GL.DrawArrays(mode, first + done, count - done < piece ? count - done : piece);
  for (uint32_t bits = enabled; bits; bits &= bits - 1) g_GL.DisableVertexAttribArray(GLuint(__builtin_ctz(bits)));
}

void GR_DrawQuads(int32_t quads, const void* data, int32_t format) {
  g_Batch.frameVertices += uint32_t(quads) * 6;
  if (!g_GLES2) return;
  uint32_t enabled = 0;
  const ShaderProgram* p = GR_Shader_SelectForFormat(format, &enabled);
  if (!p) return;
  // In pieces as the plain lists are: each piece's attributes start at its first quad, so one
  // short run of indices serves them all.
  const uint8_t* base = static_cast<const uint8_t*>(data);
  const size_t pieceBytes = size_t(kDrawPieceQuads) * 4 * size_t(StrideOf(format));
  for (int32_t done = 0; done < quads; done += kDrawPieceQuads, base += pieceBytes) {
    PointAttributes(p, format, base, &enabled);
    const int32_t n = quads - done < kDrawPieceQuads ? quads - done : kDrawPieceQuads;
    g_GL.DrawElements(GL_TRIANGLES, n * 6, GL_UNSIGNED_SHORT, kQuadIndices.at);
  }
  for (uint32_t bits = enabled; bits; bits &= bits - 1) g_GL.DisableVertexAttribArray(GLuint(__builtin_ctz(bits)));
}

float GR_ClampDepth(float z) { return z < -16000.0f ? -16000.0f : z > 16000.0f ? 16000.0f : z; }
void GR_SetDepth(float z) { g_DrawDepth = GR_ClampDepth(z); }

// ---- Frozen vertex buffers ----

namespace {

GLuint BoundArrayBuffer() {
  GLint bound = 0;
  g_GL.GetIntegerv(GL_ARRAY_BUFFER_BINDING, &bound);
  return GLuint(bound);
}

}  // namespace

bool GR_VertexBuffer_Freeze(FrozenVertexBuffer* vb, int32_t format, int32_t count, uint32_t usage) {
  vb->format = format;
  vb->stride = StrideOf(format);
  vb->count = count;
  vb->usage = usage;
  vb->readPosition = 0;
  if (!g_Caps.vbo) return false;
  GR_VertexBuffer_FreeGPU(vb);
  vb->glBuffer = new GLuint(0);
  g_GL.GenBuffers(1, vb->glBuffer);
  return true;
}

void GR_VertexBuffer_Upload(FrozenVertexBuffer* vb, const void* data, int32_t bytes) {
  if (!vb->glBuffer) return;
  const GLuint previous = BoundArrayBuffer();
  g_GL.BindBuffer(GL_ARRAY_BUFFER, *vb->glBuffer);
  const GLenum usage = !(vb->usage & 2) ? GL_STATIC_DRAW : g_GLES2 ? GL_STREAM_DRAW : GL_DYNAMIC_DRAW;
  g_GL.BufferData(GL_ARRAY_BUFFER, bytes, data, usage);
  g_GL.BindBuffer(GL_ARRAY_BUFFER, previous);
}

void GR_VertexBuffer_SubmitFrozen(int32_t kind, int32_t count, int32_t byteOffset, int32_t format, GPUTexture* texture,
                                  FrozenVertexBuffer* vb) {
  if (count <= 0 || !vb || !vb->glBuffer) return;
  GR_Batch_Flush();
  Graphics::SetTexture(g_BaseTextureStage, texture);
  const GLuint previous = BoundArrayBuffer();
  g_GL.BindBuffer(GL_ARRAY_BUFFER, *vb->glBuffer);
  GR_D3D_DrawArrays(kind, count, byteOffset / (vb->stride > 0 ? vb->stride : 1), nullptr, format);
  g_GL.BindBuffer(GL_ARRAY_BUFFER, previous);
  ++g_Batch.batchesDrawn;
}

bool GR_VertexBuffer_IsFrozen(const FrozenVertexBuffer* vb) { return vb && vb->glBuffer; }

void GR_VertexBuffer_FreeGPU(FrozenVertexBuffer* vb) {
  if (!vb || !vb->glBuffer) return;
  g_GL.DeleteBuffers(1, vb->glBuffer);
  delete vb->glBuffer;
  vb->glBuffer = nullptr;
}
