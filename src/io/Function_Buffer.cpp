// The buffer built-ins: they read their arguments, call the buffer class or the table, and write
// the result.
#include <cstring>

#include "builtins/BuiltinResult.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/system/DebugConsole.h"
#include "graphics/SurfacePixels.h"
#include "graphics/VertexFormat.h"
#include "io/Buffer.h"
#include "io/BufferAsync.h"
#include "io/BufferVertex.h"
#include "vm/Code_Function.h"
#include "vm/VM_Args.h"
#include "foundation/system/ErrorHook.h"
#include "foundation/values/RealToInt.h"

namespace {

using builtins::Bool;
using builtins::Handle;
using builtins::Real;

// Gives each handler below the same signature, with both instance parameters unnamed because no
// handler uses them. No handler checks argc either, so the counts in the registration table must
// cover the highest args index each one reads. Handlers return void, which is why "return
// Foundation_RaiseError(...)" can report and leave in one statement.
#define BUILTIN(name) void name(RValue& result, CInstance*, CInstance*, int argc, RValue* args)

// An index of -1 still yields a value of buffer reference kind. That differs from the plain number
// -1 which some built-ins, such as buffer_create and buffer_load, give on failure.
void Ref(RValue& result, int32_t index) { Handle(result, REFID_BUFFER, index); }

// The index of a buffer argument (a reference, or a plain number), after the reader's own checks.
int32_t IndexArg(RValue* args, int32_t i) { return QZGRefChecked(args, i, REFID_BUFFER, Buffer_Capacity(), nullptr); }

// The buffer of an argument; null after raising the message (with the index) for an empty slot.
IBuffer* BufferArg(RValue* args, int32_t i, const char* message = "Illegal Buffer Index %d") {
  const int32_t index = IndexArg(args, i);
  IBuffer* buffer = Buffer_Get(index);
  // The index is passed whatever the message is. The compress and decompress built-ins supply
  // texts without a %d, so there it simply goes unprinted.
  if (!buffer) Foundation_RaiseError(message, index);
  return buffer;
}

// The buffer named by a value of the kinds buffer_exists accepts, or null, without any error.
IBuffer* QuietBuffer(const RValue* v) {
  // Each kind keeps its number in a different field, so the kind must be known before a field is
  // read. A bool is read from val like a real, and an int64 is cut down to 32 bits before the
  // lookup.
  switch (RValue_Kind(v)) {
    case VALUE_REAL: return Buffer_Get(Real_ToInt32(v->val));
    case VALUE_INT32: return Buffer_Get(v->v32);
    case VALUE_INT64: return Buffer_Get(int32_t(v->v64));
    case VALUE_BOOL: return Buffer_Get(Real_ToInt32(v->val));
    case VALUE_REF:
      // The type inside the reference is compared first. Without that, a reference to some other
      // resource with index 3 would be taken for buffer 3.
      return ReferenceHandle_Type(v->v64) == REFID_BUFFER ? Buffer_Get(ReferenceHandle_Index(v->v64)) : nullptr;
    case VALUE_STRING: {
      double d = 0;
      // Text counts only if it parses as a number: "5" looks up buffer 5, while text that does not
      // parse gives null without raising anything.
      return ParseNumberString(RValue_GetString(v), &d) ? Buffer_Get(int32_t(d)) : nullptr;
    }
    // Undefined and the other kinds not listed are answered with null, so buffer_exists says false
    // and the type and alignment queries say -1.
    default: return nullptr;
  }
}

// Stores a made buffer in the lowest free slot, or destroys it: its reference or reference -1.
void StoreOrDrop(RValue& result, IBuffer* buffer, bool ok) {
  // Takes over the buffer in both cases. A failed one has not been stored in the table yet, so
  // deleting it here leaves no slot pointing at it.
  if (!ok) {
    delete buffer;
    return Ref(result, -1);
  }
  Ref(result, Buffer_Store(buffer));
}

BUILTIN(F_BufferCreate) {
  const int32_t size = QZGI32(args, 0), kind = QZGI32(args, 1), alignment = QZGI32(args, 2);
  // The size is tested before the alignment, so a call with both wrong reports only the size. Zero
  // is an accepted size.
  if (size < 0) return Foundation_RaiseError("buffer_create: Illegal size %d", size);
  // Alignment must lie in 1..1024, both ends included. The kind is not checked here but passed to
  // Buffer_Create as it came.
  if (alignment < 1 || alignment > 1024) return Foundation_RaiseError("buffer_create: Illegal alignment size %d", alignment);
  const int32_t index = Buffer_Create(size, kind, alignment);
  // A refused creation gives the plain number -1, not a buffer reference.
  if (index < 0) return Real(result, -1);
  Ref(result, index);
}

// Works from the index alone and does not fetch the buffer first, so the "Illegal Buffer Index"
// message of BufferArg is not raised from here.
BUILTIN(F_BufferDelete) { Buffer_Delete(IndexArg(args, 0)); }

BUILTIN(F_BufferWrite) {
  IBuffer* buffer = BufferArg(args, 0);
  if (!buffer) return;
  const int32_t type = QZGI32(args, 1);
  // Undefined is refused before Write is called, so the buffer is left untouched. The script
  // receives whatever Write returns as a number.
  if (RValue_Kind(&args[2]) == VALUE_UNDEFINED)
    return Foundation_RaiseError("%s: argument 3 incorrect type (%s) expecting a Number (QZGR)", "buffer_write",
                      RValue_KindName(&args[2]));
  Real(result, buffer->Write(type, &args[2]));
}

BUILTIN(F_BufferRead) {
  IBuffer* buffer = BufferArg(args, 0);
  if (!buffer) return;
  // Both tests are needed. A stored number may itself be -3, so the value counts as the
  // out-of-bounds mark only when Read also returned a nonzero status. Other nonzero statuses leave
  // the result as Read set it.
  if (buffer->Read(QZGI32(args, 1), &result) != 0 && RValue_Kind(&result) == VALUE_REAL && result.val == -3) {
    Real(result, 0);
    Foundation_RaiseError("Attempting to read from outside the buffer, returning 0");
  }
}

BUILTIN(F_BufferPoke) {
  // The value goes in as an unconverted RValue, leaving the conversion to the method that knows
  // the requested data type.
  if (IBuffer* buffer = BufferArg(args, 0)) buffer->Poke(QZGI32(args, 1), QZGI32(args, 2), &args[3]);
}

BUILTIN(F_BufferPeek) {
  // Peek writes straight into the script's result. With an illegal buffer the call is skipped and
  // the result is not touched here.
  if (IBuffer* buffer = BufferArg(args, 0)) buffer->Peek(QZGI32(args, 1), QZGI32(args, 2), &result);
}

BUILTIN(F_BufferSeek) {
  // The -1 is set first so that it stands if the buffer lookup fails. Several built-ins below use
  // the same order.
  Real(result, -1);
  if (IBuffer* buffer = BufferArg(args, 0)) Real(result, buffer->Seek(QZGI32(args, 1), QZGI32(args, 2)));
}

BUILTIN(F_BufferSave) {
  // The fixed 0 and -1 fill the places of the two numbers that buffer_save_ext reads from the
  // script. The result is 0 whatever Save reports.
  if (IBuffer* buffer = BufferArg(args, 0)) buffer->Save(QZGS(args, 1), 0, -1);
  Real(result, 0);
}

BUILTIN(F_BufferSaveExt) {
  if (IBuffer* buffer = BufferArg(args, 0)) buffer->Save(QZGS(args, 1), QZGI32(args, 2), QZGI32(args, 3));
}

BUILTIN(F_BufferLoad) {
  const char* name = QZGS(args, 0);
  // The buffer starts empty and of the growing kind, so its size need not be known before the file
  // is read. Until Buffer_Store takes it, this function owns it and must delete it on failure.
  auto* buffer = new IBuffer(0, eBufferKind_Grow, 1);
  if (buffer->Load(name, 0, -1, 0)) return Ref(result, Buffer_Store(buffer));
  delete buffer;
  // A file that cannot be loaded is only noted on the console. No script error is raised, and the
  // caller has to test for the plain number -1.
  g_pConsole->Output("ERROR!!! :: Failed to open file: %s for buffer_load()\n", name);
  Real(result, -1);
}

BUILTIN(F_BufferLoadExt) {
  if (IBuffer* buffer = BufferArg(args, 0)) buffer->Load(QZGS(args, 1), 0, -1, QZGI32(args, 2));
}

BUILTIN(F_BufferLoadPartial) {
  // Loads into an existing buffer, as buffer_load_ext does, but here the script supplies the two
  // numbers that buffer_load_ext fixes at 0 and -1.
  if (IBuffer* buffer = BufferArg(args, 0))
    buffer->Load(QZGS(args, 1), QZGI32(args, 2), QZGI32(args, 3), QZGI32(args, 4));
}

BUILTIN(F_BufferSaveAsync) {
  Real(result, -1);
  const int32_t index = IndexArg(args, 0);
  const char* name = QZGS(args, 1);
  // The request is made with the index, not a buffer pointer, and the slot is not looked up here.
  // The number that comes back from Buffer_SaveAsync is handed to the script.
  Real(result, Buffer_SaveAsync(index, name, QZGI32(args, 2), QZGI32(args, 3), nullptr, nullptr, nullptr, true, nullptr));
}

BUILTIN(F_BufferLoadAsync) {
  Real(result, -1);
  const int32_t index = IndexArg(args, 0);
  const char* name = QZGS(args, 1);
  Real(result, Buffer_LoadAsync(index, name, QZGI32(args, 2), QZGI32(args, 3), nullptr, nullptr, nullptr, true, nullptr));
}

BUILTIN(F_BufferAsyncGroupBegin) { BufferAsync_GroupBegin(QZGS(args, 0)); }

BUILTIN(F_BufferAsyncGroupEnd) {
  Real(result, -1);
  Real(result, BufferAsync_GroupEnd());
}

// The option's value is passed on as an unconverted RValue, since only the name in the first
// argument tells what kind of value is expected.
BUILTIN(F_BufferAsyncGroupOption) { Real(result, F_BUFFER_Async_Group_Option(QZGS(args, 0), &args[1])); }

// Source and destination of the copies; null after the error.
bool CopyPair(int32_t source, int32_t destination, IBuffer** from, IBuffer** to) {
  *from = Buffer_Get(source);
  // The comma lets a void call and the return value share one statement: the error is raised, then
  // false is returned. The out pointers may be used only after a true return, since *to is not set
  // when the source is missing.
  if (!*from) return Foundation_RaiseError("Illegal Source Buffer Index %d", source), false;
  *to = Buffer_Get(destination);
  if (!*to) return Foundation_RaiseError("Illegal Destination Buffer Index %d", destination), false;
  // The pointers are compared, not the arguments, so a plain number and a reference naming the
  // same slot are still recognised as one buffer.
  if (*from == *to) return Foundation_RaiseError("Source and Destination buffers can't be the same"), false;
  return true;
}

BUILTIN(F_BufferCopy) {
  Real(result, 0);
  const int32_t source = IndexArg(args, 0), destination = IndexArg(args, 3);
  IBuffer *from, *to;
  // Neither pointer is initialised above, so they may be read only inside this test.
  if (CopyPair(source, destination, &from, &to)) from->Copy(QZGI32(args, 1), QZGI32(args, 2), to, QZGI32(args, 4), true);
}

// Remainder that is never negative, unlike the % operator: Mod(-3, 10) is (-3 + 10) % 10 = 7, and
// Mod(13, 10) is 3. A modulus of 0, as for an empty buffer, gives 0 instead of dividing by zero.
int64_t Mod(int64_t a, int64_t m) { return m > 0 ? ((a % m) + m) % m : 0; }

// Copies count blocks of size bytes, moving the source and destination starts by their own strides
// after each block. The work is done in 64 bits so that sums and products of the 32-bit arguments
// do not overflow. The result is 0 on every path.
BUILTIN(F_BufferCopyStride) {
  Real(result, 0);
  const int32_t sourceIndex = QZGI32(args, 0);
  IBuffer* from = Buffer_Get(sourceIndex);
  if (!from) return Foundation_RaiseError("Illegal Source Buffer Index %d", sourceIndex);
  int64_t sourceOffset = QZGI32(args, 1);
  // A negative offset counts back from the end: -4 in a buffer of 100 bytes starts at 96. This
  // happens for every kind of buffer, not just wrapping ones.
  if (sourceOffset < 0) sourceOffset = Mod(sourceOffset, from->m_Size);
  const int64_t size = QZGI32(args, 2), sourceStride = QZGI32(args, 3), count = QZGI32(args, 4);
  if (size < 0) return Foundation_RaiseError("Size cannot be a negative number");
  if (count < 0) return Foundation_RaiseError("Count cannot be a negative number");
  const int32_t destIndex = QZGI32(args, 5);
  IBuffer* to = Buffer_Get(destIndex);
  if (!to) return Foundation_RaiseError("Illegal Destination Buffer Index %d", destIndex);
  if (from == to) return Foundation_RaiseError("Source and Destination buffers can't be the same");
  // Comes after the argument checks, so an empty copy with a bad index or a negative size still
  // raises its error, but before any resizing, so it cannot grow the destination.
  if (size == 0 || count == 0) return;
  int64_t destOffset = QZGI32(args, 6);
  const int64_t destStride = QZGI32(args, 7);
  // Must precede the growth below: a negative offset is measured from the end of the destination
  // as it was before resizing.
  if (destOffset < 0) destOffset = Mod(destOffset, to->m_Size);
  if (to->m_Type == eBufferKind_Grow) {
    // Room for the furthest block, worked out once before copying. With size 4, offset 8, stride
    // 16 and count 3 this is 4 + 8 + 32 = 44, and the last byte written is indeed 43. With a
    // negative stride the first block is the furthest, so the stride adds nothing.
    const int64_t needed = size + destOffset + std::max<int64_t>(destStride * (count - 1), 0);
    if (needed > to->m_Size && !to->Resize(needed)) return;
  }
  const bool sourceWraps = from->m_Type == eBufferKind_Wrap, destWraps = to->m_Type == eBufferKind_Wrap;
  // Goes byte by byte because with wrapping buffers a single block may run over the end and
  // continue at the start.
  for (int64_t block = 0; block < count; ++block) {
    for (int64_t i = 0; i < size; ++i) {
      int64_t s = sourceOffset + i, d = destOffset + i;
      if (s < 0 || s >= from->m_Size) {
        // Leaving the range of a buffer that does not wrap ends the whole copy, not just this
        // block. Bytes already copied stay. The size test keeps an empty wrapping buffer from
        // being indexed at 0.
        if (!sourceWraps || from->m_Size == 0) return;
        s = Mod(s, from->m_Size);
      }
      if (d < 0 || d >= to->m_Size) {
        if (!destWraps || to->m_Size == 0) return;
        d = Mod(d, to->m_Size);
      }
      to->m_pData[d] = from->m_pData[s];
      // The used size is a high-water mark, one past the furthest byte written, and is never
      // lowered here. It follows d after wrapping, so it cannot exceed m_Size.
      if (d + 1 > to->m_UsedSize) to->m_UsedSize = int32_t(d + 1);
    }
    sourceOffset += sourceStride;
    destOffset += destStride;
  }
}

// Uses the quiet lookup, since asking about a missing buffer is a normal question and must not
// raise an error.
BUILTIN(F_BufferExists) { Bool(result, QuietBuffer(&args[0]) != nullptr); }

BUILTIN(F_BufferGetType) {
  const IBuffer* buffer = QuietBuffer(&args[0]);
  // A missing buffer gives -1 without an error, unlike buffer_get_size and buffer_tell, which
  // raise one.
  Real(result, buffer ? buffer->m_Type : -1);
}

BUILTIN(F_BufferGetAlignment) {
  const IBuffer* buffer = QuietBuffer(&args[0]);
  Real(result, buffer ? buffer->m_Alignment : -1);
}

// The script's order differs from that of Fill: the fifth argument goes second, ahead of the
// third. The value stays an unconverted RValue.
BUILTIN(F_BufferFill) {
  if (IBuffer* buffer = BufferArg(args, 0))
    buffer->Fill(QZGI32(args, 1), QZGI32(args, 4), QZGI32(args, 2), &args[3], -1, true);
}

BUILTIN(F_BufferGetSize) {
  Real(result, -1);
  if (const IBuffer* buffer = BufferArg(args, 0)) Real(result, buffer->m_Size);
}

BUILTIN(F_BufferTell) {
  Real(result, -1);
  if (const IBuffer* buffer = BufferArg(args, 0)) Real(result, buffer->m_Position);
}

BUILTIN(F_BufferResize) {
  if (IBuffer* buffer = BufferArg(args, 0)) buffer->Resize(QZGI32(args, 1));
}

BUILTIN(F_BufferMD5) {
  // The digest method fills the script's result itself, which is why it is given the address of
  // the result. The SHA1, CRC32 and Base64 encoding built-ins work the same way.
  if (const IBuffer* buffer = BufferArg(args, 0)) buffer->MD5(&result, QZGI32(args, 1), QZGI32(args, 2));
}

BUILTIN(F_BufferSHA1) {
  if (const IBuffer* buffer = BufferArg(args, 0)) buffer->SHA1(&result, QZGI32(args, 1), QZGI32(args, 2));
}

BUILTIN(F_BufferCRC32) {
  if (const IBuffer* buffer = BufferArg(args, 0)) buffer->CRC32(&result, QZGI32(args, 1), QZGI32(args, 2));
}

BUILTIN(F_BufferBase64Encode) {
  if (const IBuffer* buffer = BufferArg(args, 0)) buffer->Base64Encode(&result, QZGI32(args, 1), QZGI32(args, 2));
}

BUILTIN(F_BufferBase64Decode) {
  auto* buffer = new IBuffer(0, eBufferKind_Grow, 1);
  // Decodes into a fresh growing buffer that enters the table only on success. On failure the
  // script gets a reference with index -1, not the plain -1 of buffer_load.
  StoreOrDrop(result, buffer, buffer->Base64Decode(QZGS(args, 0), 0, -1));
}

BUILTIN(F_BufferBase64DecodeExt) {
  // Decodes into a buffer the script already has, so no slot is taken and nothing has to be
  // dropped on failure.
  if (IBuffer* buffer = BufferArg(args, 0)) buffer->Base64Decode(QZGS(args, 1), QZGI32(args, 2), -1);
}

BUILTIN(F_BufferSizeof) { Real(result, IBuffer::DataTypeSize(QZGI32(args, 0))); }

BUILTIN(F_BufferGetAddress) {
  // Hands out the buffer's own memory, not a copy: writing through the pointer changes the
  // buffer's bytes without updating m_UsedSize. The pointer carries no length.
  if (const IBuffer* buffer = BufferArg(args, 0)) result = {{.ptr = buffer->m_pData}, 0, VALUE_PTR};
}

// The buffer and surface arguments of the surface built-ins; false after "Illegal Buffer Index %d"
// or "surface does not exist %d".
bool SurfaceArgs(RValue* args, IBuffer** buffer, int32_t* surface) {
  *buffer = BufferArg(args, 0);
  // The surface argument is not read when the buffer is missing, so at most the buffer error is
  // raised for such a call.
  if (!*buffer) return false;
  *surface = QZGRefValidated(args, 1, REFID_SURFACE, nullptr);
  if (GR_Surface_PixelsExist(*surface)) return true;
  Foundation_RaiseError("surface does not exist %d", *surface);
  return false;
}

BUILTIN(F_BufferGetSurface) {
  IBuffer* buffer;
  int32_t surface;
  if (!SurfaceArgs(args, &buffer, &surface)) return;
  // GetSurface takes no offset, so the place to write is set through Seek first. The call
  // therefore moves the position that buffer_tell reports.
  buffer->Seek(0, QZGI32(args, 2));
  buffer->GetSurface(surface);
}

BUILTIN(F_BufferGetSurfaceDepth) {
  Bool(result, false);
  IBuffer* buffer;
  int32_t surface;
  if (!SurfaceArgs(args, &buffer, &surface)) return;
  buffer->Seek(0, QZGI32(args, 2));
  buffer->GetSurfaceDepth(surface);
}

BUILTIN(F_BufferSetSurface) {
  IBuffer* buffer;
  int32_t surface;
  // In this direction the offset is an argument of SetSurface, so no Seek is made beforehand.
  if (SurfaceArgs(args, &buffer, &surface)) buffer->SetSurface(surface, QZGI32(args, 2));
}

BUILTIN(F_BufferSetSurfaceDepth) {
  Bool(result, false);
  IBuffer* buffer;
  int32_t surface;
  if (SurfaceArgs(args, &buffer, &surface)) buffer->SetSurfaceDepth(surface, QZGI32(args, 2));
}

BUILTIN(F_BufferGetUsedSize) {
  Real(result, -1);
  if (const IBuffer* buffer = BufferArg(args, 0)) Real(result, buffer->m_UsedSize);
}

BUILTIN(F_BufferSetUsedSize) {
  IBuffer* buffer = BufferArg(args, 0);
  if (!buffer) return;
  const int32_t size = QZGI32(args, 1);
  if (size < 0) return Foundation_RaiseError("Illegal size passed to buffer_set_used_size %d", size);
  // Raises the mark but does not lower it, and caps it at the buffer's size. For a buffer of 100
  // bytes with 10 used, asking for 4 leaves 10, 50 gives 50 and 200 gives 100.
  buffer->m_UsedSize = std::min(std::max(buffer->m_UsedSize, size), buffer->m_Size);
}

// The vertex buffer's stride, or 0 when its format has no record.
int32_t StrideOf(const VertexBuffer* vb) {
  const VertexFormat* format = VertexFormat_Find(vb->contentFormat);
  // Callers must treat 0 as an invalid format, because the stride decides both the byte count and
  // the source offset.
  return format ? format->byteSize : 0;
}

// The two creating built-ins: the checks, the new buffer and the copy of count vertices from start.
void CreateFromVertexBuffer(RValue& result, RValue* args, const char* prefix, bool ranged) {
  // Set before any check, so each early return below leaves the script with a reference of index
  // -1.
  Ref(result, -1);
  VertexBuffer* vb = VertexBuffer_Get(QZGRefValidated(args, 0, REFID_VERTEX_BUFFER, nullptr));
  if (!vb) return Foundation_RaiseError("%sSpecified vertex buffer doesn't exist.", prefix);
  if (vb->frozen == 1) return Foundation_RaiseError("%sCan't create buffer from frozen vertex buffer.", prefix);
  // Tested before the range, so vertexCount is nonzero when start is compared with it.
  if (vb->vertexCount == 0 || vb->contentFormat == -1) return Foundation_RaiseError("%sCan't create buffer from empty vertex buffer.", prefix);
  const int32_t kind = QZGI32(args, 1), alignment = QZGI32(args, 2);
  if (alignment < 1 || alignment > 1024) return Foundation_RaiseError("%sIllegal alignment size", prefix);
  int64_t start = 0, count = vb->vertexCount;
  if (ranged) {
    start = QZGI32(args, 3);
    count = QZGI32(args, 4);
    if (count < 1) return Foundation_RaiseError("%sSpecified number of verts invalid.", prefix);
    if (start < 0 || start >= vb->vertexCount) return Foundation_RaiseError("%sSpecified start vertex out of range.", prefix);
    // Too large a count is shortened, not refused: with 100 vertices, start 90 and count 50, only
    // 10 are taken. Since start is already known to be below vertexCount, at least one vertex
    // remains.
    count = std::min<int64_t>(count, vb->vertexCount - start);
  }
  // A format with no record cannot give a stride: refused, also without _ext.
  const int32_t stride = StrideOf(vb);
  if (stride <= 0) return Foundation_RaiseError("%svertex format is invalid.", prefix);
  const int64_t bytes = count * stride;
  // The product is kept in 64 bits and compared with the limit before it is narrowed, so an
  // oversized request cannot turn into a small or negative size. The -1 relies on Buffer_Get
  // giving null for it, which leads to the error below.
  const int32_t index = bytes <= kBufferMaxSize ? Buffer_Create(int32_t(bytes), kind, alignment) : -1;
  IBuffer* buffer = Buffer_Get(index);
  if (!buffer) return Foundation_RaiseError("buffer_create_from_vertex_buffer: Error occurred created buffer");
  // Offsets and lengths are in bytes. For start 90, count 10 and a stride of 24, it copies 240
  // bytes from offset 2160 of a 2400-byte source.
  IBuffer::CopyMemoryToBuffer(buffer, vb->data, int64_t(vb->vertexCount) * stride, start * stride, bytes, 0, false,
                              false, false);
  Ref(result, index);
}

BUILTIN(F_BufferCreateFromVertexBuffer) {
  CreateFromVertexBuffer(result, args, "buffer_create_from_vertex_buffer: ", false);
}

BUILTIN(F_BufferCreateFromVertexBufferExt) {
  CreateFromVertexBuffer(result, args, "buffer_create_from_vertex_buffer_ext: ", true);
}

// Copies vertices into a buffer the script already has. The vertex checks match those of the
// creating built-ins, and the destination is looked up only after they pass, so a vertex error is
// reported first.
BUILTIN(F_BufferCopyFromVertexBuffer) {
  constexpr const char* kPrefix = "buffer_copy_from_vertex_buffer: ";
  VertexBuffer* vb = VertexBuffer_Get(QZGRefValidated(args, 0, REFID_VERTEX_BUFFER, nullptr));
  if (!vb) return Foundation_RaiseError("%sIllegal Vertex Buffer Index", kPrefix);
  if (vb->frozen == 1) return Foundation_RaiseError("%sCan't copy from frozen vertex buffer.", kPrefix);
  if (vb->vertexCount == 0 || vb->contentFormat == -1) return Foundation_RaiseError("%sCan't copy from empty vertex buffer.", kPrefix);
  const int64_t start = QZGI32(args, 1);
  int64_t count = QZGI32(args, 2);
  if (count < 1) return Foundation_RaiseError("%sSpecified number of verts invalid.", kPrefix);
  if (start < 0 || start >= vb->vertexCount) return Foundation_RaiseError("%sSpecified start vertex out of range.", kPrefix);
  const int32_t stride = StrideOf(vb);
  if (stride <= 0) return Foundation_RaiseError("%svertex format is invalid.", kPrefix);
  IBuffer* destination = Buffer_Get(IndexArg(args, 3));
  if (!destination) return Foundation_RaiseError("%sIllegal Destination Buffer Index", kPrefix);
  count = std::min<int64_t>(count, vb->vertexCount - start);
  // Two of the flags come from the destination: the first is true for a growing buffer and also
  // for any kind whose size is 0, the second for a wrapping one.
  IBuffer::CopyMemoryToBuffer(destination, vb->data, int64_t(vb->vertexCount) * stride, start * stride, count * stride,
                              QZGI32(args, 4), destination->m_Type == eBufferKind_Grow || destination->m_Size == 0,
                              destination->m_Type == eBufferKind_Wrap, false);
}

// A new buffer over a compressed or inflated block, of the source's kind and alignment.
void FromBlock(RValue& result, const IBuffer* source, uint8_t* block, int32_t length) {
  // A null block means the compression or inflation gave nothing. No error is raised, and the
  // script sees a reference with index -1.
  if (!block) return Ref(result, -1);
  const int32_t index = Buffer_CreateFromMemory(block, length, true, source->m_Type, source->m_Alignment);
  // The block is freed here when no buffer was made and also for the fast kind. For the other
  // kinds it must not be freed, because the new buffer lies over that same memory.
  if (source->m_Type == eBufferKind_Fast || index < 0) KV_FREE(block);
  Ref(result, index);
}

BUILTIN(F_BufferCompress) {
  const IBuffer* buffer = BufferArg(args, 0, "Error in buffer_compress(): Illegal Buffer Index");
  if (!buffer) return;
  int32_t length = 0;
  // Compress returns a separate block and writes its length through the pointer. The source buffer
  // is const here, and FromBlock settles who frees the block.
  uint8_t* block = buffer->Compress(QZGI32(args, 1), QZGI32(args, 2), &length);
  FromBlock(result, buffer, block, length);
}

BUILTIN(F_BufferDecompress) {
  const IBuffer* buffer = BufferArg(args, 0, "Error in buffer_decompress(): Illegal Buffer Index");
  if (!buffer) return;
  int32_t length = 0;
  uint8_t* block = buffer->Decompress(&length);
  FromBlock(result, buffer, block, length);
}

#undef BUILTIN

}  // namespace

// Adds each built-in under its script name. The argument count must stay in step with its handler:
// buffer_copy_stride reads up to args[7], so its entry says 8.
void RegisterFunctions_Buffer() {
  static const struct {
    const char* name;
    TRoutine routine;
    int32_t argc;
  } kBuiltins[] = {
      {"buffer_create", F_BufferCreate, 3},
      {"buffer_delete", F_BufferDelete, 1},
      {"buffer_write", F_BufferWrite, 3},
      {"buffer_read", F_BufferRead, 2},
      {"buffer_poke", F_BufferPoke, 4},
      {"buffer_peek", F_BufferPeek, 3},
      {"buffer_seek", F_BufferSeek, 3},
      {"buffer_save", F_BufferSave, 2},
      {"buffer_save_ext", F_BufferSaveExt, 4},
      {"buffer_load", F_BufferLoad, 1},
      {"buffer_load_ext", F_BufferLoadExt, 3},
      {"buffer_load_partial", F_BufferLoadPartial, 5},
      {"buffer_save_async", F_BufferSaveAsync, 4},
      {"buffer_load_async", F_BufferLoadAsync, 4},
      {"buffer_async_group_begin", F_BufferAsyncGroupBegin, 1},
      {"buffer_async_group_end", F_BufferAsyncGroupEnd, 0},
      {"buffer_async_group_option", F_BufferAsyncGroupOption, 2},
      {"buffer_copy", F_BufferCopy, 5},
      {"buffer_copy_stride", F_BufferCopyStride, 8},
      {"buffer_exists", F_BufferExists, 1},
      {"buffer_get_type", F_BufferGetType, 1},
      {"buffer_get_alignment", F_BufferGetAlignment, 1},
      {"buffer_fill", F_BufferFill, 5},
      {"buffer_get_size", F_BufferGetSize, 1},
      {"buffer_tell", F_BufferTell, 1},
      {"buffer_resize", F_BufferResize, 2},
      {"buffer_md5", F_BufferMD5, 3},
      {"buffer_sha1", F_BufferSHA1, 3},
      {"buffer_crc32", F_BufferCRC32, 3},
      {"buffer_base64_encode", F_BufferBase64Encode, 3},
      {"buffer_base64_decode", F_BufferBase64Decode, 1},
      {"buffer_base64_decode_ext", F_BufferBase64DecodeExt, 3},
      {"buffer_sizeof", F_BufferSizeof, 1},
      {"buffer_get_address", F_BufferGetAddress, 1},
      {"buffer_get_surface", F_BufferGetSurface, 3},
      {"buffer_get_surface_depth", F_BufferGetSurfaceDepth, 3},
      {"buffer_set_surface", F_BufferSetSurface, 3},
      {"buffer_set_surface_depth", F_BufferSetSurfaceDepth, 3},
      {"buffer_get_used_size", F_BufferGetUsedSize, 1},
      {"buffer_set_used_size", F_BufferSetUsedSize, 2},
      {"buffer_create_from_vertex_buffer", F_BufferCreateFromVertexBuffer, 3},
      {"buffer_create_from_vertex_buffer_ext", F_BufferCreateFromVertexBufferExt, 5},
      {"buffer_copy_from_vertex_buffer", F_BufferCopyFromVertexBuffer, 5},
      {"buffer_compress", F_BufferCompress, 3},
      {"buffer_decompress", F_BufferDecompress, 1},
  };
  // Stops the build if an entry is added or dropped without changing this number too.
  static_assert(std::size(kBuiltins) == 45);
  for (const auto& b : kBuiltins) Function_Add(b.name, b.routine, b.argc);
}

// Only puts the function in its slot of the registration table. No built-in exists for scripts
// until that slot is called.
void Function_Buffer_Install() { g_RegisterFunctions[REG_BUFFER] = RegisterFunctions_Buffer; }
