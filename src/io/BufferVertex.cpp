/*
 * Keeps a table of vertex buffers and the script functions that fill, freeze, draw and copy them.
 * vertex_begin picks a format and empties the buffer, the writers add element values from
 * usedBytes on, and vertex_end moves the format from buildFormat to contentFormat, which drawing,
 * freezing and updating read. Each writer comes from one template in two forms: a checked one that
 * places elements by their format bits and a fast one that appends bytes in call order. Freezing
 * uploads the data block to a GPU object and then frees the block.
 */
#include "io/BufferVertex.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "foundation/memory/MemoryManager.h"
#include "foundation/system/DebugConsole.h"
#include "foundation/system/ErrorHook.h"
#include "graphics/Batch.h"
#include "graphics/TextureLookup.h"
#include "graphics/VertexFormat.h"
#include "io/Buffer.h"
#include "runner/Run_Main.h"
#include "vm/Code_Function.h"
#include "vm/VM_Args.h"

namespace {

// Both capacities are bytes, not vertices.
constexpr uint32_t kDefaultCapacity = 32768;
constexpr uint32_t kMinimumCapacity = 256;
// The largest block a buffer may grow to: its offsets and sizes are 32-bit.
constexpr int64_t kMaximumBytes = 0x7FFFFFFF;

// The slot number is the index inside a script's reference. Null marks a free slot, and
// VertexBuffer_Create takes the lowest one, so indices are used again after a delete.
std::vector<VertexBuffer*> g_Table;

void Ref(RValue& result, int32_t index) {
  result = {{.v64 = MakeReferenceHandle(REFID_VERTEX_BUFFER, index)}, 0, VALUE_REF};
}
void Real(RValue& result, double d) { result = {{.val = d}, 0, VALUE_REAL}; }

// The bounds are tested before the slot is read, which also covers the table while it is still
// empty.
bool LiveIndex(int32_t index) { return index >= 0 && size_t(index) < g_Table.size() && g_Table[index]; }
// The buffer argument: the index of a vertex-buffer reference (or of a number), -1 for anything
// else. Each built-in names a missing buffer in its own words.
int32_t IndexArg(RValue* args, int32_t i) {
  const int64_t handle = QZGRef(args, i, REFID_VERTEX_BUFFER, true);
  return handle < 0 ? -1 : ReferenceHandle_Index(uint64_t(handle));
}
int32_t FastIndexArg(RValue* args) { return IndexArg(args, 0); }
VertexFormat* FormatArg(RValue* args, int32_t i) { return VertexFormat_Find(int32_t(QZGRef(args, i, REFID_VERTEX_FORMAT, true))); }

int32_t TypeSize(int32_t type) { return VertexFormat_GetTypeSize(type); }

// Grows the data block to at least `need` bytes, by half the capacity plus one vertex at a time.
bool Grow(VertexBuffer* vb, int64_t need, uint32_t stride) {
  // A missing block is allocated even when the recorded capacity already covers the need.
  if (vb->data && need <= int64_t(vb->capacity)) return true;
  // Example: capacity 32768, stride 12 and a need of 32780 give 32768 + 16384 + 12 = 49164. Adding
  // at least 1 each round lets the loop end even from capacity 0.
  int64_t capacity = vb->capacity;
  while (capacity < need) capacity += capacity / 2 + std::max<uint32_t>(stride, 1);
  // When the growth step overshoots the limit, settle for exactly what is needed. The next test
  // then refuses only sizes that are too large in themselves.
  if (capacity > kMaximumBytes) capacity = std::max<int64_t>(need, vb->capacity);
  if (capacity > kMaximumBytes) return false;
  // Only the new tail needs clearing: the kept bytes are copied over the rest.
  const size_t kept = vb->data ? std::min<size_t>(vb->capacity, size_t(capacity)) : 0;
  vb->data = static_cast<uint8_t*>(MemoryManager::ReAlloc(vb->data, size_t(capacity), __FILE__, __LINE__, false));
  memset(vb->data + kept, 0, size_t(capacity) - kept);
  vb->capacity = uint32_t(capacity);
  return true;
}

// Resizes the data block to exactly `bytes` (at least one byte is kept allocated).
void ResizeExactly(VertexBuffer* vb, uint32_t bytes) {
  vb->data = static_cast<uint8_t*>(KV_REALLOC(vb->data, std::max<size_t>(bytes, 1)));
  // Records the size asked for, not the one-byte minimum, so a buffer of zero bytes has a block
  // but no room.
  vb->capacity = bytes;
}

// Clears the pointer afterwards, so a repeated call does nothing. The GPU side is released first
// because that call needs the object which is deleted next.
void FreeGPU(VertexBuffer* vb) {
  if (!vb->gpuBuffer) return;
  GR_VertexBuffer_FreeGPU(vb->gpuBuffer);
  delete vb->gpuBuffer;
  vb->gpuBuffer = nullptr;
}

// Does not touch the table: the caller must null the slot that held this pointer.
void Destroy(VertexBuffer* vb) {
  KV_FREE(vb->data);
  FreeGPU(vb);
  delete vb;
}

// Closes the builder without touching the data, its byte and vertex counts or contentFormat. A
// buildFormat of -1 is what the writers test for.
void ClearBuilder(VertexBuffer* vb) {
  vb->buildFormat = -1;
  vb->format = nullptr;
  vb->elementMask = 0;
  vb->elementCounter = 0;
}

// ---- Element values ----
// Scripts pass plain numbers nearly always: those are read inline, anything else goes through the
// general argument readers (which convert or raise the type error).

inline float FloatArg(RValue* args, int32_t i) {
  if (RValue_Kind(&args[i]) == VALUE_REAL) [[likely]]
    return float(args[i].val);
  return QZGF(args, i);
}
inline uint32_t U32Arg(RValue* args, int32_t i) {
  const RValue& v = args[i];
  // Converting a double outside the range of uint32_t is undefined in C++, so negative, large and
  // NaN values fail this test and go to the general reader.
  if (RValue_Kind(&v) == VALUE_REAL && v.val >= 0.0 && v.val < 4294967295.0) [[likely]]
    return uint32_t(v.val);
  return QZGU32(args, i);
}
// The buffer argument of the hot paths: a vertex-buffer reference read inline.
inline int32_t HotIndexArg(RValue* args) {
  const RValue& v = args[0];
  if (RValue_Kind(&v) == VALUE_REF && ReferenceHandle_Type(v.v64) == REFID_VERTEX_BUFFER) [[likely]]
    return ReferenceHandle_Index(v.v64);
  return IndexArg(args, 0);
}

// Puts the alpha in the top byte over the low 24 bits of the colour. An alpha of 0.5 gives 127.5,
// cut to 127, so colour 0x0000FF becomes 0x7F0000FF. Alphas outside 0 to 1 are clamped.
inline uint32_t ColourWord(RValue* args) {
  const uint32_t colour = U32Arg(args, 1);
  const int32_t alpha = std::clamp(int32_t(FloatArg(args, 2) * 255.0f), 0, 255);
  return uint32_t(alpha) << 24 | (colour & 0xFFFFFFu);
}
// Swaps the lowest and the third byte and keeps the other two: 0x80112233 becomes 0x80332211.
inline uint32_t ArgbWord(RValue* args) {
  const uint32_t argb = U32Arg(args, 1);
  return (argb & 0xFF00FF00u) | (argb & 0xFFu) << 16 | (argb >> 16 & 0xFFu);
}

// The values index kWriters, so both lists must stay in the same order.
enum WriterId { W_POSITION, W_POSITION3D, W_COLOUR, W_COLOR, W_ARGB, W_TEXCOORD, W_NORMAL, W_FLOAT1, W_FLOAT2, W_FLOAT3, W_FLOAT4, W_UBYTE4 };

// One writer: its name, argument count and the element it fills.
struct Writer {
  const char* name;
  // Counts the buffer argument too: vertex_position takes the buffer and two values, so 3. The
  // checked writer wants exactly this many, the fast one at least this many.
  int32_t argc;
  int32_t usage;  // 0: any usage (matched by type only)
  int32_t type;
  // Must equal what StoreValues writes for this entry. The float writers also derive their number
  // of values from it.
  int32_t size;   // bytes of the element's value
};
constexpr Writer kWriters[] = {
    {"vertex_position", 3, VU_POSITION, VT_FLOAT2, 8},
    {"vertex_position_3d", 4, VU_POSITION, VT_FLOAT3, 12},
    {"vertex_colour", 3, VU_COLOUR, VT_COLOUR, 4},
    {"vertex_color", 3, VU_COLOUR, VT_COLOUR, 4},
    {"vertex_argb", 2, VU_COLOUR, VT_COLOUR, 4},
    {"vertex_texcoord", 3, VU_TEXCOORD, VT_FLOAT2, 8},
    {"vertex_normal", 4, VU_NORMAL, VT_FLOAT3, 12},
    {"vertex_float1", 2, 0, VT_FLOAT1, 4},
    {"vertex_float2", 3, 0, VT_FLOAT2, 8},
    {"vertex_float3", 4, 0, VT_FLOAT3, 12},
    {"vertex_float4", 5, 0, VT_FLOAT4, 16},
    {"vertex_ubyte4", 5, 0, VT_UBYTE4, 4},
};

// Reads the writer's values from the arguments and stores them at `to` (kWriters[Id].size bytes).
template <int Id>
inline void StoreValues(uint8_t* to, RValue* args) {
  if constexpr (Id == W_COLOUR || Id == W_COLOR) {
    // The word goes through memcpy because the target address need not suit a 32-bit store.
    const uint32_t word = ColourWord(args);
    memcpy(to, &word, 4);
  } else if constexpr (Id == W_ARGB) {
    const uint32_t word = ArgbWord(args);
    memcpy(to, &word, 4);
  } else if constexpr (Id == W_UBYTE4) {
    // Each value keeps only its low byte, so 300 is stored as 44. Argument 0 is the buffer, hence
    // the 1.
    for (int32_t i = 0; i < 4; ++i) to[i] = uint8_t(U32Arg(args, 1 + i));
  } else {
    // Four bytes per float: a size of 12 reads arguments 1 to 3.
    constexpr int32_t n = kWriters[Id].size / 4;
    float f[n];
    for (int32_t i = 0; i < n; ++i) f[i] = FloatArg(args, 1 + i);
    memcpy(to, f, sizeof f);
  }
}

// Looks for the first element of the wanted type and usage that this vertex has not had yet,
// stores the values at that element's offset and sets its bit in elementMask. The vertex is
// finished when the mask equals the format's full mask, so elements may arrive in any order.
template <int Id>
void CheckedWrite(int argc, RValue* args) {
  constexpr Writer w = kWriters[Id];
  if (argc != w.argc) return Foundation_RaiseError("VERTEX BUILDER: Illegal argument count");
  VertexBuffer* vb = VertexBuffer_Get(HotIndexArg(args));
  if (!vb || vb->frozen) return Foundation_RaiseError("VERTEX BUILDER: Illegal vertex buffer specified.");
  if (vb->buildFormat == -1) return Foundation_RaiseError("VERTEX BUILDER: Must use vertex_begin() before writing to buffer");
  // The format is looked up by id, so a format deleted while the builder is open is noticed.
  const VertexFormat* format = VertexFormat_Find(vb->buildFormat);
  if (!format) return Foundation_RaiseError("VERTEX BUILDER: vertex format invalid\n\n");
  const uint32_t stride = uint32_t(format->byteSize);
  // Room for a whole vertex is made once, while no element of it is written. The later elements of
  // the same vertex then land in space that is already there.
  if (vb->elementMask == 0 && (!vb->data || vb->capacity < int64_t(vb->usedBytes) + stride) &&
      !Grow(vb, int64_t(vb->usedBytes) + stride, stride))
    return Foundation_RaiseError("VERTEX BUILDER: vertex format invalid\n\n");

  const VertexElement* found = nullptr;
  bool matched = false;
  // With two texture coordinates in the format, the first vertex_texcoord call fills the first
  // one. The second call finds that bit set, moves on and fills the second.
  for (const VertexElement& e : format->elements) {
    if (e.type != w.type || (w.usage != 0 && e.usage != w.usage)) continue;
    matched = true;
    if (e.bit & vb->elementMask) continue;
    found = &e;
    break;
  }
  // The matched flag separates the two failures: every fitting element is already filled, or the
  // format has none of that kind.
  if (!found) [[unlikely]] {
    return Foundation_RaiseError(matched ? "VERTEX BUILDER: element already written, must write the whole vertex first\n\n"
                                         : "VERTEX BUILDER: Vertex format does not contain selected type.\n\n");
  }
  // Writers that match by type alone, such as vertex_float2, give no order warnings.
  if constexpr (w.usage != 0) {
    // Elements of the format before this one that are still unwritten: one warning each.
    const uint32_t skipped = found->bit ? format->elementMask & (found->bit - 1) & ~vb->elementMask : 0;
    // With element bits 1, 2 and 4, writing bit 4 when only bit 1 is done gives 7 & 3 & ~1 = 2:
    // one skipped element, one warning. A bit of 0 is excluded above because 0 - 1 would select
    // every bit.
    if (skipped) [[unlikely]] {
      for (int32_t n = std::popcount(skipped); n > 0; --n)
        KV_LOG("warning - %s - vertex buffer is being filled out of order, should be filled in same order as format declaration\n",
               w.name);
    }
  }
  vb->elementMask |= found->bit;
  // The sum is made in 64 bits so that it cannot wrap around before the comparison.
  if (int64_t(vb->usedBytes) + found->offset + w.size <= vb->capacity) [[likely]] {
    StoreValues<Id>(vb->data + vb->usedBytes + found->offset, args);
  } else {
    // An element of fewer bytes than the writer's (a format with a 0 bit past 32 elements)
    // never spills past the block.
    uint8_t value[16];
    // The values go to a local array first, large enough for the biggest writer (vertex_float4, 16
    // bytes), and only the part that fits is copied on.
    StoreValues<Id>(value, args);
    const int64_t room = int64_t(vb->capacity) - int64_t(vb->usedBytes) - found->offset;
    if (room > 0) memcpy(vb->data + vb->usedBytes + found->offset, value, size_t(room));
  }
  // usedBytes moves only here, by a full stride. Until then it marks the start of the vertex, to
  // which the element offsets are added.
  if (vb->elementMask == format->elementMask) {
    vb->usedBytes += stride;
    vb->elementMask = 0;
    ++vb->vertexCount;
  }
}

// The release-mode writer: appends the element's bytes in call order, without the checks of the
// checked writer. Calls that would touch nothing valid (missing arguments, no buffer, a frozen
// buffer, no open builder) do nothing instead of writing through bad memory.
template <int Id>
void FastWrite(int argc, RValue* args) {
  // Nothing here looks at element types or offsets, so the script has to call the writers in the
  // order and number the format declares.
  constexpr uint32_t size = uint32_t(kWriters[Id].size);
  if (argc < kWriters[Id].argc) [[unlikely]]
    return;
  const int32_t index = HotIndexArg(args);
  // As an unsigned number -1 becomes very large, so one comparison rejects both missing and too
  // large indices.
  if (uint32_t(index) >= g_Table.size()) [[unlikely]]
    return;
  VertexBuffer* vb = g_Table[size_t(index)];
  if (!vb || vb->frozen || vb->buildFormat == -1) [[unlikely]]
    return;
  // Room for a whole vertex before each element, and always for this element's bytes.
  const uint32_t stride = vb->buildStride;
  // With stride 24 and 8 bytes of a vertex written, this asks for 8 + 24 = 32 bytes, so the block
  // may grow a little before it is full.
  const int64_t need = int64_t(vb->usedBytes) + std::max(stride, size);
  if (need > int64_t(vb->capacity) || !vb->data) [[unlikely]] {
    // If the block cannot grow, the value is dropped and neither usedBytes nor the counter moves.
    if (!Grow(vb, need, stride)) return;
  }
  StoreValues<Id>(vb->data + vb->usedBytes, args);
  // Unlike the checked writer this advances by one element at a time, so usedBytes can stand in
  // the middle of a vertex.
  vb->usedBytes += size;
  // Counts calls: with three elements in the format, every third call completes a vertex. A format
  // without elements makes each call count as one.
  const uint32_t counter = vb->elementCounter + 1;
  if (counter < vb->formatElementCount) {
    vb->elementCounter = counter;
  } else {
    vb->elementCounter = 0;
    ++vb->vertexCount;
  }
}

// Wraps the writer in the signature of a built-in. The result value is left as the caller set it.
template <int Id>
void F_Checked(RValue&, CInstance*, CInstance*, int argc, RValue* args) { CheckedWrite<Id>(argc, args); }
template <int Id>
void F_Fast(RValue&, CInstance*, CInstance*, int argc, RValue* args) { FastWrite<Id>(argc, args); }

// ---- Drawing ----

// The texture argument: a texture-page entry pointer, or a texture index (-1: none). False after
// the error for an index that names no texture.
bool TextureArg(RValue* args, int32_t i, GPUTexture** texture) {
  *texture = nullptr;
  if (RValue_Kind(&args[i]) == VALUE_PTR) {
    const auto* entry = static_cast<const TexturePageEntry*>(QZGPtr(args, i));
    const TexturePage* page = entry ? GR_Texture_GetEntry(entry->texture) : nullptr;
    // A null entry or a missing page leaves the texture null but still returns true, so the draw
    // goes on without a texture.
    if (page) *texture = page->texture;
    return true;
  }
  const int32_t index = QZGI32(args, i);
  if (index == -1) return true;
  const TexturePage* page = GR_Texture_GetEntry(index);  // loads the page when it is not yet
  if (!page) {
    Foundation_RaiseError("vertex_submit: trying to use a texture that does not exist");
    return false;
  }
  *texture = page->texture;
  return true;
}

// Moves the content to the GPU. On success the data block is gone and frozen is set. On failure
// the GPU object is released and the block is kept.
bool FreezeNow(VertexBuffer* vb) {
  if (!vb->gpuBuffer) vb->gpuBuffer = new FrozenVertexBuffer();
  // A frozen buffer keeps no data of its own: with nothing to upload there is nothing to freeze.
  if (vb->data && GR_VertexBuffer_Freeze(vb->gpuBuffer, vb->contentFormat, vb->vertexCount, 0)) {
    // Uploads the bytes in use, not the whole capacity. The block may be freed only after this
    // call has read it.
    GR_VertexBuffer_Upload(vb->gpuBuffer, vb->data, int32_t(vb->usedBytes));
    vb->frozen = 1;
    KV_FREE(vb->data);
    vb->data = nullptr;
    return true;
  }
  FreeGPU(vb);
  return false;
}

void CopyIntoBatch(int32_t primitive, GPUTexture* texture, int32_t format, const uint8_t* from, int32_t count,
                   int32_t stride) {
  void* to = GR_Batch_AllocVerts(primitive, texture, format, count);
  // When the batch gives no space these vertices are left out without an error.
  if (to) memcpy(to, from, size_t(count) * size_t(stride));
}

// Draws count vertices from offset, both in vertices. A frozen buffer goes straight to the GPU,
// anything else is copied into the batch, in several pieces if it is too large for one.
void Draw(int32_t index, int32_t primitive, RValue* args, int32_t textureArg, int64_t offset, int64_t count) {
  if (!LiveIndex(index)) return Foundation_RaiseError("Vertex Submit being passed an invalid buffer index");
  VertexBuffer* vb = g_Table[index];
  // A negative count means everything from the offset on. With 100 vertices and offset 90, a count
  // of 50 or of -1 becomes 10. An offset past the end makes the count negative, and the next line
  // returns.
  if (count < 0 || offset + count > vb->vertexCount) count = vb->vertexCount - offset;
  // Comes before the texture is looked up, so drawing nothing neither loads a page nor raises a
  // texture error.
  if (count < 1) return;
  GPUTexture* texture;
  if (!TextureArg(args, textureArg, &texture)) return;
  // Looked up by id on each draw, so a format deleted since the buffer was filled is noticed.
  const VertexFormat* format = VertexFormat_Find(vb->contentFormat);
  if (!format) return Foundation_RaiseError("vertex_submit: vertex format invalid");
  const int64_t stride = format->byteSize;
  if (stride <= 0) return;

  if (vb->frozen) {
    // The GPU object can be missing while frozen is set, since VertexBuffer_FreeAllGPU releases it
    // and leaves the flag.
    if (!vb->gpuBuffer || !GR_VertexBuffer_IsFrozen(vb->gpuBuffer)) {
      FreeGPU(vb);
      if (!FreezeNow(vb)) {
        vb->frozen = 1;  // still frozen: its data went to the GPU object that was lost
        return;
      }
    }
    // This draw bypasses the batch, so vertices batched earlier are sent first to keep the drawing
    // order.
    GR_Batch_Flush();
    // The count is in vertices but the offset is in bytes here.
    GR_VertexBuffer_SubmitFrozen(primitive, int32_t(count), int32_t(offset * stride), vb->contentFormat, texture,
                                 vb->gpuBuffer);
    return;
  }
  if (!vb->data) return;
  // Never read past the data block, whatever the counts say.
  const int64_t available = int64_t(vb->capacity) / stride - offset;
  // A block of 100 bytes with stride 12 holds 8 whole vertices, so from offset 2 at most 6 are
  // drawn.
  count = std::min(count, available);
  if (count < 1) return;
  const uint8_t* from = vb->data + offset * stride;
  if (count < kBatchMaxVertices && count * stride < kBatchMaxBytes) {
    return CopyIntoBatch(primitive, texture, vb->contentFormat, from, int32_t(count), int32_t(stride));
  }
  // Vertices per primitive for the list types. Strips and fans share vertices between neighbours
  // and cannot be cut at a multiple, so they keep 0.
  int32_t multiple = 0;
  if (primitive == PR_POINTLIST) multiple = 1;
  if (primitive == PR_LINELIST) multiple = 2;
  if (primitive == PR_TRIANGLELIST) multiple = 3;
  // The largest piece is bounded by bytes and by vertices, then rounded down to whole primitives:
  // a limit of 1000 vertices becomes 999 for triangles, so none is split between two pieces.
  int64_t chunk = std::min<int64_t>(kBatchMaxBytes / stride, kBatchMaxVertices);
  if (multiple) chunk -= chunk % multiple;
  // A primitive type that cannot be cut is logged and not drawn at all when it is over the limit.
  if (!multiple || chunk < 1) return KV_LOG("vertex_submit()::size exceeds maximum allowable size\n");
  while (count > 0) {
    const int64_t n = std::min(chunk, count);
    CopyIntoBatch(primitive, texture, vb->contentFormat, from, int32_t(n), int32_t(stride));
    from += n * stride;
    count -= n;
  }
}

// The checks shared by both checked submit functions. It raises the error itself and hands back
// the buffer index, so a caller only has to stop on false.
bool CheckSubmit(const char* prefix, int argc, int32_t wanted, RValue* args, int32_t* index) {
  if (argc != wanted) {
    Foundation_RaiseError("%s Illegal argument count", prefix);
    return false;
  }
  *index = IndexArg(args, 0);
  VertexBuffer* vb = VertexBuffer_Get(*index);
  if (!vb) {
    Foundation_RaiseError("%s Illegal vertex buffer specified.", prefix);
    return false;
  }
  // A contentFormat of -1 means that neither vertex_end nor a copy from another buffer has given
  // the content a format.
  if (vb->contentFormat == -1) {
    Foundation_RaiseError("%s Must finish with vertex_end() before submitting.", prefix);
    return false;
  }
  const int32_t primitive = QZGI32(args, 1);
  // Type 6 is accepted only while the buffer is not frozen.
  if (primitive < 1 || primitive > (vb->frozen ? 5 : 6)) {
    Foundation_RaiseError("%s Primitive type error.", prefix);
    return false;
  }
  return true;
}

void F_VertexSubmit(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
  int32_t index;
  if (CheckSubmit("vertex_submit:", argc, 3, args, &index)) Draw(index, QZGI32(args, 1), args, 2, 0, -1);
}
void F_VertexSubmitExt(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
  int32_t index;
  if (!CheckSubmit("vertex_submit_ext:", argc, 5, args, &index)) return;
  const int32_t offset = QZGI32(args, 3);
  if (offset < 0) return Foundation_RaiseError("vertex_submit_ext: offset cannot be a negative number!");
  // A negative count reaches Draw unchanged and means all vertices from the offset on.
  Draw(index, QZGI32(args, 1), args, 2, offset, QZGI32(args, 4));
}
void F_VertexSubmitFast(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
  if (argc < 3) return;
  // Draw checks the index, the format and the counts itself, so a missing buffer still raises an
  // error here.
  Draw(FastIndexArg(args), QZGI32(args, 1), args, 2, 0, -1);
}
void F_VertexSubmitExtFast(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
  if (argc < 5) return;
  const int32_t offset = QZGI32(args, 3);
  if (offset < 0) return Foundation_RaiseError("vertex_submit_ext: offset cannot be a negative number!");
  Draw(FastIndexArg(args), QZGI32(args, 1), args, 2, offset, QZGI32(args, 4));
}

void F_VertexFreeze(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  // Set before any check, so each error return below already carries -1.
  Real(result, -1);
  if (argc != 1) return Foundation_RaiseError("vertex_freeze: Illegal argument count");
  VertexBuffer* vb = VertexBuffer_Get(IndexArg(args, 0));
  if (!vb || vb->frozen) return Foundation_RaiseError("vertex_freeze: Illegal vertex buffer specified.");
  // With an open builder the content may end in a partly written vertex, so vertex_end has to come
  // first.
  if (vb->buildFormat != -1) return Foundation_RaiseError("vertex_freeze: must end the vertex builder first");
  Real(result, FreezeNow(vb) ? 0 : -1);
}
void F_VertexFreezeFast(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  Real(result, -1);
  if (argc < 1) return;
  const int32_t index = FastIndexArg(args);
  if (index < 0 || size_t(index) >= g_Table.size()) return;
  VertexBuffer* vb = g_Table[index];
  // The checked version's errors become silent returns here, with -1 as the result.
  if (!vb || vb->frozen || vb->contentFormat == -1) return;
  Real(result, FreezeNow(vb) ? 0 : -1);
}

// ---- Buffers ----

void F_VertexCreateBuffer(RValue& result, CInstance*, CInstance*, int argc, RValue*) {
  if (argc != 0) {
    Ref(result, -1);
    return Foundation_RaiseError("vertex_create_buffer: Illegal argument count");
  }
  Ref(result, VertexBuffer_Create(kDefaultCapacity));
}
void F_VertexCreateBufferExt(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  // Smaller requests are raised to the minimum: asking for 100 bytes gives 256.
  Ref(result, VertexBuffer_Create(std::max(QZGU32(args, 0), kMinimumCapacity)));
}

void F_VertexDeleteBuffer(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
  if (argc != 1) return Foundation_RaiseError("vertex_delete_buffer: Illegal argument count");
  const int32_t index = IndexArg(args, 0);
  if (!LiveIndex(index)) return Foundation_RaiseError("vertex_delete_buffer: Invalid vertex buffer specified");
  Destroy(g_Table[index]);
  // Destroy leaves the slot alone. Without this line the index would still look live and lead to
  // freed memory.
  g_Table[index] = nullptr;
}

// Starts over from an empty buffer but keeps the data block, so refilling it each frame needs no
// new allocation once it is large enough. contentFormat keeps its old value until vertex_end.
void F_VertexBegin(RValue&, CInstance*, CInstance*, int, RValue* args) {
  VertexBuffer* vb = VertexBuffer_Get(IndexArg(args, 0));
  if (!vb || vb->frozen) return Foundation_RaiseError("Illegal vertex buffer specified");
  VertexFormat* format = FormatArg(args, 1);
  if (!format) return Foundation_RaiseError("Illegal vertex format specified");
  vb->buildFormat = format->id;
  vb->format = format;
  // The element count and the stride are copied here so that the fast writers need no format
  // lookup.
  vb->formatElementCount = uint32_t(format->elements.size());
  vb->buildStride = uint32_t(std::max(format->byteSize, 0));
  vb->usedBytes = vb->elementCounter = vb->elementMask = 0;
  vb->vertexCount = 0;
}

void F_VertexEnd(RValue&, CInstance*, CInstance*, int, RValue* args) {
  VertexBuffer* vb = VertexBuffer_Get(IndexArg(args, 0));
  if (!vb || vb->frozen) return Foundation_RaiseError("Illegal vertex buffer specified.");
  // The checked writers leave a bit in elementMask for an unfinished vertex, the fast ones leave
  // elementCounter above 0, so both are tested. The builder stays open and the script can still
  // complete the vertex.
  if (vb->elementMask != 0 || vb->elementCounter != 0) return Foundation_RaiseError("Must finish writing vertex before end.");
  vb->contentFormat = vb->buildFormat;
  vb->buildFormat = -1;
  vb->format = nullptr;
}

void F_VertexGetNumber(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  Real(result, 0);
  if (argc != 1) return Foundation_RaiseError("vertex_get_number: Illegal argument count");
  const VertexBuffer* vb = VertexBuffer_Get(IndexArg(args, 0));
  if (!vb) return Foundation_RaiseError("vertex_get_number: specified vertex buffer doesn't exists");
  // Only completed vertices are counted, also while the builder is open.
  Real(result, vb->vertexCount);
}

void F_VertexGetBufferSize(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  const VertexBuffer* vb = VertexBuffer_Get(IndexArg(args, 0));
  // This is the allocated capacity, not the bytes filled: a new default buffer already reports
  // 32768.
  Real(result, vb ? double(vb->capacity) : -1);
  if (!vb) Foundation_RaiseError("Vertex Buffer index is out of range");
}

void F_VertexBufferExists(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  // A bad index is an ordinary answer here, so no error is raised.
  result = {{.val = LiveIndex(IndexArg(args, 0)) ? 1.0 : 0.0}, 0, VALUE_BOOL};
}

// Gives null for a bad reference as well as for an empty or reserved slot, so callers need a
// single test.
IBuffer* ByteBufferArg(RValue* args, int32_t i) {
  const int64_t handle = QZGRef(args, i, REFID_BUFFER, true);
  return handle < 0 ? nullptr : Buffer_Get(ReferenceHandle_Index(uint64_t(handle)));
}

// A new buffer of `format` holding `bytes` bytes of the byte buffer from `offset`.
int32_t CreateFrom(const IBuffer* source, const VertexFormat* format, int64_t offset, int64_t bytes, int32_t vertices) {
  if (bytes < 0 || bytes > kMaximumBytes) return -1;
  const int32_t index = VertexBuffer_Create(uint32_t(std::max<int64_t>(kMinimumCapacity, bytes)));
  VertexBuffer* vb = g_Table[index];
  // VertexBuffer_Create made at least 256 bytes. Cutting the block to the exact size keeps
  // capacity, which bounds later draws, equal to the copied length.
  ResizeExactly(vb, uint32_t(bytes));
  IBuffer::CopyMemoryToMemory(vb->data, bytes, source->m_pData, source->m_UsedSize, offset, bytes, 0, false,
                              source->m_Type == eBufferKind_Wrap);
  vb->vertexCount = vertices;
  vb->usedBytes = uint32_t(bytes);
  // Setting the format directly makes the buffer ready to draw without vertex_begin and
  // vertex_end.
  vb->contentFormat = format->id;
  return index;
}

void CreateFromBuffer(RValue& result, int argc, RValue* args, bool ext) {
  const char* prefix = ext ? "vertex_create_buffer_from_buffer_ext:" : "vertex_create_buffer_from_buffer:";
  // The result is an invalid reference until the buffer exists, so all the error returns below
  // give -1.
  Ref(result, -1);
  if (argc != (ext ? 4 : 2)) return Foundation_RaiseError("%s Illegal argument count", prefix);
  const IBuffer* source = ByteBufferArg(args, 0);
  if (!source) return Foundation_RaiseError("%s specified buffer doesn't exists", prefix);
  const VertexFormat* format = FormatArg(args, 1);
  if (!format) return Foundation_RaiseError("%s specified vertex format doesn't exist", prefix);
  const int64_t stride = format->byteSize, used = source->m_UsedSize;
  int32_t index;
  const int64_t offset = ext ? QZGI32(args, 2) : 0;
  int64_t count = ext ? QZGI32(args, 3) : -1;
  if (offset != 0 || count >= 0) {
    // A negative count takes the whole vertices from the offset to the used end.
    if (count < 0) count = stride > 0 && used > offset ? (used - offset) / stride : 0;
    // With 100 bytes used, stride 12, offset 4 and a negative count this takes 96 / 12 = 8
    // vertices, that is 96 bytes.
    index = CreateFrom(source, format, offset, count * stride, int32_t(count));
  } else {
    // Also reached by the ext version with offset 0 and a negative count. All used bytes are
    // copied, even a partial vertex at the end: 100 bytes at stride 12 keep all 100 but count 8
    // vertices.
    index = CreateFrom(source, format, 0, used, stride > 0 ? int32_t(used / stride) : 0);
  }
  if (index < 0) return Foundation_RaiseError("%s could not create vertex buffer", prefix);
  Ref(result, index);
}

void F_VertexCreateBufferFromBuffer(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  CreateFromBuffer(result, argc, args, false);
}
void F_VertexCreateBufferFromBufferExt(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  CreateFromBuffer(result, argc, args, true);
}

// An offset inside a vertex of the format lies inside an element on a 4-byte component boundary.
bool AlignedToElement(const VertexFormat* format, int64_t offset) {
  // Guards the remainder below against a division by zero.
  if (format->byteSize <= 0) return false;
  const int64_t within = offset % format->byteSize;
  for (const VertexElement& e : format->elements) {
    // With stride 24 and a 12-byte element at 0, offset 52 lies 4 bytes into its vertex and
    // passes. Offset 54 lies 6 bytes in and fails.
    if (within >= e.offset && within < e.offset + TypeSize(e.type) && (within - e.offset) % 4 == 0) return true;
  }
  return false;
}

// Copies bytes into the buffer at `at`, growing its data to exactly the end when smaller, and
// counts the vertices that now lie inside.
void WriteRange(VertexBuffer* vb, int64_t at, const uint8_t* bytes, int64_t length, int64_t stride) {
  // The positions are 64-bit, so the sum cannot wrap before it is compared with the limit.
  const int64_t end = at + length;
  if (end > kMaximumBytes) return;
  // The block only grows: writing 48 bytes at 240 into a 256-byte buffer makes it exactly 288
  // bytes. Taking the larger value covers a missing block whose recorded capacity is bigger.
  if (!vb->data || end > vb->capacity) ResizeExactly(vb, uint32_t(std::max<int64_t>(end, vb->capacity)));
  memmove(vb->data + at, bytes, size_t(length));
  // Both counts only rise, so overwriting the front of a buffer does not drop the vertices behind
  // it.
  vb->usedBytes = uint32_t(std::max<int64_t>(vb->usedBytes, end));
  vb->vertexCount = int32_t(std::max<int64_t>(vb->vertexCount, end / stride));
  // Raw writes do not follow the builder's position, so an open builder is closed and the writers
  // need a new vertex_begin.
  ClearBuilder(vb);
}

void F_VertexUpdateBufferFromBuffer(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
  constexpr const char* kPrefix = "vertex_update_buffer_from_buffer:";
  if (argc < 3 || argc > 5) return Foundation_RaiseError("%s Illegal argument count", kPrefix);
  VertexBuffer* vb = VertexBuffer_Get(IndexArg(args, 0));
  if (!vb) return Foundation_RaiseError("%s Vertex Buffer index is out of range", kPrefix);
  const int64_t destination = QZGI32(args, 1);
  if (destination < 0) return Foundation_RaiseError("%s destination offset must be a positive number", kPrefix);
  const IBuffer* source = ByteBufferArg(args, 2);
  if (!source) return Foundation_RaiseError("%s specified buffer doesn't exists", kPrefix);
  const int64_t sourceOffset = argc > 3 ? QZGI32(args, 3) : 0;
  if (sourceOffset < 0) return Foundation_RaiseError("%s source offset must be a positive number", kPrefix);
  if (vb->frozen) return Foundation_RaiseError("%s cannot update a frozen vertex buffer", kPrefix);
  const VertexFormat* format = VertexFormat_Find(vb->contentFormat);
  if (!format) return Foundation_RaiseError("%s unknown vertex buffer format", kPrefix);
  const int64_t used = source->m_UsedSize;
  int64_t length = argc > 4 ? QZGI32(args, 4) : -1;
  if (length < 0) length = used;
  // With 100 bytes used and source offset 40, a length of 80 is cut to 60. A source offset at or
  // past the end leaves nothing, and the function returns without an error.
  length = std::min(length, used - sourceOffset);
  if (length <= 0) return;
  if (!AlignedToElement(format, destination))
    return Foundation_RaiseError("%s destination offset must be aligned to a vertex element", kPrefix);
  // The end is tested like the start, so the copy cannot stop inside a 4-byte component.
  if (!AlignedToElement(format, destination + length))
    return Foundation_RaiseError("%s destination size must be aligned to a vertex element", kPrefix);
  // The destination is a byte offset here, while vertex_update_buffer_from_vertex takes a vertex
  // number.
  WriteRange(vb, destination, source->m_pData + sourceOffset, length, format->byteSize);
}

void F_VertexUpdateBufferFromVertex(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
  constexpr const char* kPrefix = "vertex_update_buffer_from_vertex:";
  if (argc < 3 || argc > 5) return Foundation_RaiseError("%s Illegal argument count", kPrefix);
  const int32_t destIndex = IndexArg(args, 0);
  VertexBuffer* dest = VertexBuffer_Get(destIndex);
  if (!dest) return Foundation_RaiseError("%s destination vertex buffer index is out of range", kPrefix);
  const int64_t destVertex = QZGI32(args, 1);
  if (destVertex < 0) return Foundation_RaiseError("%s destination vertex must be a positive number", kPrefix);
  const int32_t sourceIndex = IndexArg(args, 2);
  VertexBuffer* source = VertexBuffer_Get(sourceIndex);
  if (!source) return Foundation_RaiseError("%s source vertex buffer index is out of range", kPrefix);
  // WriteRange may reallocate the destination's block, which would leave the source pointer
  // dangling if both were one buffer.
  if (source == dest) return Foundation_RaiseError("%s source and destination cannot be the same vertex buffer", kPrefix);
  if (dest->frozen) return Foundation_RaiseError("%s destination vertex buffer cannot be frozen", kPrefix);
  if (source->frozen) return Foundation_RaiseError("%s source vertex buffer cannot be frozen", kPrefix);
  const VertexFormat* format = VertexFormat_Find(source->contentFormat);
  if (!format) return Foundation_RaiseError("%s unknown source vertex buffer format", kPrefix);
  // A destination without a format takes the source's, which lets a newly created buffer be filled
  // by copying. Otherwise the formats are compared as formats, not by id.
  if (dest->contentFormat == -1) {
    dest->contentFormat = source->contentFormat;
  } else if (!VertexFormat_Equal(VertexFormat_Find(dest->contentFormat), format)) {
    return Foundation_RaiseError("%s source and destination vertex buffers must use the same vertex format", kPrefix);
  }
  const int64_t sourceVertex = argc > 3 ? QZGI32(args, 3) : 0;
  if (sourceVertex < 0) return Foundation_RaiseError("%s source vertex must be a positive number", kPrefix);
  int64_t count = argc > 4 ? QZGI32(args, 4) : -1;
  const int64_t stride = format->byteSize;
  if (stride <= 0 || !source->data) return;
  // Never past the source's vertices, nor past its data block.
  const int64_t last = std::min<int64_t>(source->vertexCount, int64_t(source->capacity) / stride);
  // With 10 source vertices, start 7 and count 5, only 3 are copied. A negative count takes all
  // that remain.
  if (count < 0 || sourceVertex + count > last) count = last - sourceVertex;
  if (count <= 0) return;
  // Both positions are whole multiples of the stride, so no element alignment test is needed.
  WriteRange(dest, destVertex * stride, source->data + sourceVertex * stride, count * stride, stride);
}

}  // namespace

// The bound must match the entries: a missing one would leave null pointers that the loops below
// pass on for registration.
const VertexRoutinePair g_VertexRoutinePairs[15] = {
    {"vertex_position", F_Checked<W_POSITION>, F_Fast<W_POSITION>},
    {"vertex_position_3d", F_Checked<W_POSITION3D>, F_Fast<W_POSITION3D>},
    {"vertex_colour", F_Checked<W_COLOUR>, F_Fast<W_COLOUR>},
    {"vertex_color", F_Checked<W_COLOR>, F_Fast<W_COLOR>},
    {"vertex_argb", F_Checked<W_ARGB>, F_Fast<W_ARGB>},
    {"vertex_texcoord", F_Checked<W_TEXCOORD>, F_Fast<W_TEXCOORD>},
    {"vertex_normal", F_Checked<W_NORMAL>, F_Fast<W_NORMAL>},
    {"vertex_float1", F_Checked<W_FLOAT1>, F_Fast<W_FLOAT1>},
    {"vertex_float2", F_Checked<W_FLOAT2>, F_Fast<W_FLOAT2>},
    {"vertex_float3", F_Checked<W_FLOAT3>, F_Fast<W_FLOAT3>},
    {"vertex_float4", F_Checked<W_FLOAT4>, F_Fast<W_FLOAT4>},
    {"vertex_ubyte4", F_Checked<W_UBYTE4>, F_Fast<W_UBYTE4>},
    {"vertex_submit", F_VertexSubmit, F_VertexSubmitFast},
    {"vertex_submit_ext", F_VertexSubmitExt, F_VertexSubmitExtFast},
    {"vertex_freeze", F_VertexFreeze, F_VertexFreezeFast},
};

// Accepts the -1 that IndexArg gives for a bad argument and returns null for it.
VertexBuffer* VertexBuffer_Get(int32_t index) { return LiveIndex(index) ? g_Table[index] : nullptr; }

int32_t VertexBuffer_Create(uint32_t capacity) {
  // The table is empty before the first buffer and again after VertexBuffer_DeleteAll.
  if (g_Table.empty()) g_Table.resize(32, nullptr);
  auto free = std::find(g_Table.begin(), g_Table.end(), nullptr);
  if (free == g_Table.end()) {
    const size_t size = g_Table.size();
    g_Table.resize(size * 2, nullptr);
    // resize invalidates iterators, so the position is worked out again. With 32 full slots the
    // new buffer gets index 32 in a table of 64.
    free = g_Table.begin() + std::ptrdiff_t(size);
  }
  auto* vb = new VertexBuffer();
  vb->capacity = capacity;
  // A capacity of 0 still allocates one byte.
  vb->data = static_cast<uint8_t*>(KV_ALLOC(std::max<size_t>(capacity, 1)));
  *free = vb;
  return int32_t(free - g_Table.begin());
}

// highest is -1 when nothing is live, and length is the number of slots, free ones included.
int32_t VertexBuffer_Count(int32_t* highest, int32_t* length) {
  int32_t live = 0;
  *highest = -1;
  for (size_t i = 0; i < g_Table.size(); ++i) {
    if (!g_Table[i]) continue;
    ++live;
    *highest = int32_t(i);
  }
  *length = int32_t(g_Table.size());
  return live;
}

// The buffers stay in the table with their frozen flags set, so Draw still takes its frozen path
// and finds the object missing there.
void VertexBuffer_FreeAllGPU() {
  for (VertexBuffer* vb : g_Table)
    if (vb) FreeGPU(vb);
}

void VertexBuffer_DeleteAll() {
  // Iterates by reference so that each slot itself is nulled after its buffer is destroyed.
  for (VertexBuffer*& vb : g_Table) {
    if (vb) Destroy(vb);
    vb = nullptr;
  }
  g_Table.clear();
}

// Switch between vertices, not within one: the checked writers track progress in elementMask, the
// fast ones in elementCounter, and neither reads the other's field.
void VertexBuffer_SelectRoutines(bool checked) {
  for (const VertexRoutinePair& pair : g_VertexRoutinePairs) Function_Replace(pair.name, checked ? pair.checked : pair.fast);
}

// An argument count of -1 goes with the functions that test argc themselves. Those with a fixed
// count do not look at argc.
void RegisterFunctions_BufferVertex() {
  Function_Add("vertex_create_buffer", F_VertexCreateBuffer, -1);
  Function_Add("vertex_create_buffer_ext", F_VertexCreateBufferExt, 1);
  Function_Add("vertex_delete_buffer", F_VertexDeleteBuffer, -1);
  Function_Add("vertex_begin", F_VertexBegin, 2);
  Function_Add("vertex_end", F_VertexEnd, 1);
  for (const VertexRoutinePair& pair : g_VertexRoutinePairs) {
    // The checked form is installed first, and both forms are handed to the release-mode registry.
    Function_Add(pair.name, pair.checked, -1);
    ReleaseMode_Register(pair.name, pair.checked, pair.fast);
  }
  Function_Add("vertex_get_number", F_VertexGetNumber, -1);
  Function_Add("vertex_get_buffer_size", F_VertexGetBufferSize, 1);
  Function_Add("vertex_buffer_exists", F_VertexBufferExists, 1);
  Function_Add("vertex_create_buffer_from_buffer", F_VertexCreateBufferFromBuffer, -1);
  Function_Add("vertex_create_buffer_from_buffer_ext", F_VertexCreateBufferFromBufferExt, -1);
  Function_Add("vertex_update_buffer_from_buffer", F_VertexUpdateBufferFromBuffer, -1);
  Function_Add("vertex_update_buffer_from_vertex", F_VertexUpdateBufferFromVertex, -1);
}
