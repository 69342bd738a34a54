/*
 * Keeps vertex formats in a hash table of chained buckets keyed by id, and works out the byte
 * layout and GL layout of their elements. A format is filled through AddElement, then registered,
 * which gives it an id, links it into its bucket and builds its GL array. From then on the table
 * owns it, and deleting it by id frees it. Lookups share a one-entry cache that has to be cleared
 * whenever the cached format is freed.
 */
#include "graphics/VertexFormat.h"

#include <cstddef>
#include <utility>

#include "graphics/Batch.h"

namespace {

constexpr int32_t kBuckets = 128;

struct Registry {
  VertexFormat* buckets[kBuckets] = {};
  int32_t count = 0;
  int32_t nextId = 0;
  VertexFormat* cached = nullptr;
};
Registry g_Formats;

// Returns the link that points at the format, or the null link at the end of its chain. One walk
// therefore serves lookup, appending and unlinking without a separate "previous" pointer. Id
// 0x1000081 falls in bucket 1.
VertexFormat** SlotOf(int32_t id) {
  VertexFormat** p = &g_Formats.buckets[id & (kBuckets - 1)];
  while (*p && (*p)->id != id) p = &(*p)->next;
  return p;
}

// The caller must have taken the format out of its chain already. Dropping it from the cache keeps
// VertexFormat_Find from answering with freed memory.
void Free(VertexFormat* f) {
  VertexFormat_FreeGLElements(f);
  if (g_Formats.cached == f) g_Formats.cached = nullptr;
  delete f;
}

}  // namespace

int32_t VertexFormat_GetTypeSize(int32_t type) {
  switch (type) {
    case VT_FLOAT1: case VT_COLOUR: case VT_UBYTE4: return 4;
    case VT_FLOAT2: return 8;
    case VT_FLOAT3: return 12;
    case VT_FLOAT4: return 16;
    default: return 0;
  }
}
// Counts 4-byte words, so VT_COLOUR and VT_UBYTE4 give 1 here although GL sees four components.
int32_t VertexFormat_GetTypeComponents(int32_t type) { return VertexFormat_GetTypeSize(type) / 4; }
int32_t VertexFormat_GetComponentSize(int32_t type) { return type >= 1 && type <= 6 ? 4 : 0; }

// Three floats, a colour and two floats land at offsets 0, 12 and 16 and leave a stride of 24.
void VertexFormat::AddElement(int32_t type, int32_t usage, uint32_t bit) {
  const int32_t offset = byteSize;  // the sum of the sizes before it
  elements.push_back({type, usage, offset, bit});
  elementMask |= bit;
  byteSize = offset + VertexFormat_GetTypeSize(type);
  usageMask |= 1u << (uint32_t(usage) & 31);
}

VertexFormat* VertexFormat_Find(int32_t id) {
  if (VertexFormat* c = g_Formats.cached; c && c->id == id) return c;
  // A miss caches null, which the test above ignores, so an id registered later is still found.
  return g_Formats.cached = *SlotOf(id);
}

bool VertexFormat_Equal(const VertexFormat* a, const VertexFormat* b) {
  if (a->elements.size() != b->elements.size()) return false;
  for (size_t i = 0; i < a->elements.size(); ++i) {
    const VertexElement &x = a->elements[i], &y = b->elements[i];
    if (x.offset != y.offset || x.type != y.type || x.usage != y.usage || x.bit != y.bit) return false;
  }
  return true;
}

int32_t VertexFormat_Register(VertexFormat* format) {
  format->id = g_Formats.nextId++ | kCustomVertexFormatBit;
  // The id is new, so this is the null link at the end of its bucket.
  VertexFormat** slot = SlotOf(format->id);
  format->next = nullptr;
  *slot = format;
  ++g_Formats.count;
  VertexFormat_BuildGLElements(format);
  return format->id;
}

bool VertexFormat_Delete(int32_t id) {
  VertexFormat** slot = SlotOf(id);
  VertexFormat* f = *slot;
  if (!f) return false;
  *slot = f->next;
  Free(f);
  --g_Formats.count;
  return true;
}

void VertexFormat_DeleteAll() {
  // Queued vertices may still need their formats, so they are drawn before anything is freed.
  GR_Batch_Flush();
  for (VertexFormat*& head : g_Formats.buckets) {
    while (VertexFormat* f = head) {
      head = f->next;
      Free(f);
    }
  }
  g_Formats.count = 0;
  g_Formats.cached = nullptr;
}

int32_t VertexFormat_Count() { return g_Formats.count; }

void VertexFormat_SwapEndian(const VertexFormat* format, uint8_t* buffer, int32_t count, int32_t offset, int32_t size,
                             bool wrap) {
  // A negative size means "no limit", which a ring cannot have because size is its modulus.
  if (!format || !buffer || (size < 0 && wrap) || count <= 0 || offset < 0) return;
  const int64_t stride = format->byteSize;
  if (stride <= 0) return;
  bool ring = false;
  if (!wrap) {
    // Only whole vertices that fit are kept: stride 24, offset 10 and size 100 allow 3.
    if (size >= 0 && offset + count * stride > size) count = int32_t(offset >= size ? 0 : (size - offset) / stride);
  } else {
    if (size == 0) return;
    // More vertices than the ring holds would swap some bytes twice and so restore them.
    if (count * stride > size) count = int32_t(size / stride);
    if (offset + count * stride > size) {
      ring = true;
      offset %= size;
    }
  }
  // Each byte wraps by itself, so a word may straddle the end of the ring.
  auto at = [&](int64_t pos) -> uint8_t* { return buffer + (ring ? pos % size : pos); };
  for (int64_t v = 0; v < count; ++v) {
    for (const VertexElement& e : format->elements) {
      const int32_t words = VertexFormat_GetTypeComponents(e.type);
      for (int32_t w = 0; w < words; ++w) {
        const int64_t p = offset + v * stride + e.offset + 4 * w;
        std::swap(*at(p), *at(p + 3));
        std::swap(*at(p + 1), *at(p + 2));
      }
    }
  }
}

void VertexFormat_BuildGLElements(VertexFormat* format) {
  if (!format) return;
  VertexFormat_FreeGLElements(format);
  const size_t n = format->elements.size();
  if (!n) return;
  format->glElements = new GLVertexElement[n];
  for (size_t i = 0; i < n; ++i) {
    const VertexElement& e = format->elements[i];
    int32_t before = 0;
    // Two texture coordinates get usage indices 0 and 1, whatever lies between them.
    for (size_t j = 0; j < i; ++j) before += format->elements[j].usage == e.usage;
    format->glElements[i] = {e.type == VT_COLOUR || e.type == VT_UBYTE4 ? GLenum(GL_UNSIGNED_BYTE) : GLenum(GL_FLOAT),
                             e.type >= 1 && e.type <= 3 ? e.type : 4, uint8_t(e.type == VT_COLOUR), before};
  }
}

void VertexFormat_FreeGLElements(VertexFormat* format) {
  if (!format) return;
  delete[] format->glElements;
  format->glElements = nullptr;
}
