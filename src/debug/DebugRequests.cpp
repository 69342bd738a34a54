// The debugger's requests: frame status, pings and buffer pages, alone or in a batch.
#include <malloc.h>

#include "debug/DebugEvaluate.h"
#include "debug/DebugLink.h"
#include "debug/DebugState.h"
#include "debug/Profiler.h"
#include "foundation/values/ArrayRef.h"
#include "graphics/Batch.h"
#include "graphics/Device.h"
#include "graphics/GPUTexture.h"
#include "graphics/SurfaceReadback.h"
#include "graphics/TextureLookup.h"
#include "foundation/values/ObjectBase.h"
#include "instance/Instance.h"
#include "ui/FlexPanel.h"
#include "vm/VMBreak.h"
#include "vm/VM_Error.h"
#include "vm/VM_Exec.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/memory/RValuePool.h"
#include "foundation/system/DebugConsole.h"
#include "io/Buffer.h"
#include "runner/Run_Frame.h"
#include "vm/Variable_Services.h"

namespace {

// Buffer contents travel one page per requested entry; page 3 of a buffer starts at byte 3072.
constexpr uint32_t kPageBytes = 1024;

// Answers the regular poll. What has gathered since the last one (frame-rate samples, event lines,
// console text) is written and then cleared, so it goes out once.
void WriteFrameStatus(DebugReader& in, DebugWriter& out) {
  const uint32_t pollId = in.U32();
  const int32_t flags = in.S32();
  out.U32(g_DebugLink.paused ? 1 : 0);
  out.U32(pollId);
  out.U32(uint32_t(g_DebugLink.fps.size()));
  for (float sample : g_DebugLink.fps) out.F32(sample);
  out.S32(g_RunGlobals.fps);
  g_DebugLink.fps.clear();
  int64_t used = 0;
  uint64_t pool = 0;
  Debug_GetMemoryStats(&used, &pool);
  // Takes the debugger's own cost off the figure: the reply buffer, and 32768 for the console
  // capture once it has grown that far. With 5,000,000 in use, a reply capacity of 4096 and a
  // capture of 40000, 4,963,136 is sent; a negative result goes as 0.
  used -= int64_t(out.bytes.capacity()) + (g_DebugLink.output.capacity() >= 32768 ? 32768 : 0);
  out.U32(uint32_t(used > 0 ? used : 0));
  out.U64(pool);
  {
    // One hold covers the count, the lines and both clears. Released in between, it would let
    // another thread add a line that is then cleared unsent, or that makes the count disagree with
    // the lines.
    std::lock_guard<std::mutex> hold(g_DebugLink.lock);
    out.U16(uint16_t(g_DebugLink.events.size()));
    for (const DebugEventLine& line : g_DebugLink.events) {
      out.U16(uint16_t(line.category));
      out.String(line.text.c_str());
    }
    g_DebugLink.events.clear();
    g_DebugLink.eventsOverflow = false;
    out.String(g_DebugLink.output.c_str());
    g_DebugLink.output.clear();
  }
  // Switched before the profiler's section is written below, so that section already follows the
  // new setting.
  g_Profiler.SetEnabled((flags & 1) != 0);
  // The bit is inverted: flags of 2 turn the frame wait off, flags of 0 turn it back on.
  g_FrameTiming.waitEnabled = (flags & 2) ? 0 : 1;
  g_Profiler.WriteToDebugger(out);
}

// Per entry the reply holds the index, size, type, alignment, position, the offset really used,
// the byte count and the bytes.
void WriteBufferPages(DebugReader& in, DebugWriter& out) {
  const int32_t count = in.S32();
  if (!in.Ok()) return;
  out.U32(uint32_t(count > 0 ? count : 0));
  for (int32_t i = 0; i < count && in.Ok(); ++i) {
    const int32_t index = in.S32();
    const uint32_t page = in.U32();
    if (!in.Ok()) break;
    out.U32(uint32_t(index));
    IBuffer* buffer = Buffer_Get(index);
    if (!buffer) {
      // Stands where the size would be and ends this entry; the next index follows directly.
      out.U32(0xFFFFFFFFu);
      continue;
    }
    const uint32_t size = uint32_t(buffer->m_Size > 0 ? buffer->m_Size : 0);
    out.U32(size);
    out.U32(uint32_t(buffer->m_Type));
    out.U32(uint32_t(buffer->m_Alignment));
    out.U32(uint32_t(buffer->m_Position));
    // Widened before the multiplication, so a huge page number cannot wrap round to a small
    // offset.
    uint64_t offset = uint64_t(page) * kPageBytes;
    // A page past the end gives the last page instead. For size 2500 and page 9, offset 9216
    // becomes 2499 / 1024 * 1024 = 2048, and 452 bytes follow. The "- 1" keeps a size of exactly
    // 2048 from ending on an empty page; an empty buffer gives offset 0 and no bytes.
    if (offset >= size) offset = size ? (uint64_t(size) - 1) / kPageBytes * kPageBytes : 0;
    uint64_t n = size - offset;
    if (n > kPageBytes) n = kPageBytes;
    out.U32(uint32_t(offset));
    out.U32(uint32_t(n));
    out.Raw(buffer->m_pData + offset, size_t(n));
  }
}

void WriteInstances(DebugReader& in, DebugWriter& out) {
  const uint32_t count = in.U32();
  if (!in.Ok()) return;
  // The count is reserved here and patched at the end with the records really written, since the
  // packet may hold fewer ids than it announces: 5 announced with 3 present is answered as 3. The
  // other list requests below work the same way.
  const size_t countAt = out.Placeholder();
  uint32_t done = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t id = in.U32();
    if (!in.Ok()) break;
    out.U32(id);
    // An id with its top bit set is negative as a signed number and is answered as not found,
    // without a search.
    CInstance* instance = int32_t(id) >= 0 ? Instance_Find(int32_t(id)) : nullptr;
    if (instance) {
      out.U32(1);
      Debug_WriteInstance(out, instance);
    } else {
      out.U32(0);
    }
    // Counts ids that were not found too, because they have a record of their own: the id and a 0.
    ++done;
  }
  out.PatchU32(countAt, done);
}

void WriteStructs(DebugReader& in, DebugWriter& out) {
  const uint32_t count = in.U32();
  if (!in.Ok()) return;
  const size_t countAt = out.Placeholder();
  uint32_t done = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t identity = in.U64();
    if (!in.Ok()) break;
    out.U64(identity);
    // The identity is an object's address as a number, sent earlier by Debug_WriteValue. The
    // object may be gone by now, so it is looked up before anything is read through it.
    CObjectBase* object = Debug_FindObject(identity);
    if (object && object->m_Kind < OBJECT_KIND_COUNT) {
      out.U32(1);
      Debug_WriteStruct(out, object, true);
    } else {
      out.U32(0);
    }
    ++done;
  }
  out.PatchU32(countAt, done);
}

// Evaluates watch expressions in the frame the game is in and answers each id with a value.
void WriteWatches(DebugReader& in, DebugWriter& out) {
  const uint32_t count = in.U32();
  if (!in.Ok()) return;
  const size_t countAt = out.Placeholder();
  uint32_t done = 0;
  VMFrame* const frame = g_pCurrentFrame;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t id = in.U32();
    DebugExpression expression;
    const bool read = in.Ok() && expression.Read(in);
    // A record that cannot be read leaves no way to find the next one: the list ends here.
    if (!in.Ok()) break;
    // An evaluation may leave another frame current, so the saved one is put back before the next
    // expression, and once more after the loop for the game itself.
    g_pCurrentFrame = frame;
    out.U32(id);
    RValue value;
    if (read) {
      Debug_EvaluateCode(expression, &value);  // an unresolved one says it cannot be evaluated
    } else {
      // The expression was refused although the packet has not run out. This id still gets an
      // answer, but the list ends after it, as the start of the next record is unknown.
      String_New(&value, "Unable to evaluate");
    }
    Debug_WriteValue(out, &value);
    RValue_Free(&value);
    ++done;
    if (!read) break;
  }
  g_pCurrentFrame = frame;
  out.PatchU32(countAt, done);
}

void WriteState(DebugReader& in, DebugWriter& out) {
  const int32_t flags = in.S32();
  if (!in.Ok()) return;
  // This word tells the reader which layout follows: when paused, the memory figures and the long
  // state; when running, the short state without them.
  out.U32(g_DebugLink.paused ? 1 : 0);
  if (g_DebugLink.paused) {
    int64_t used = 0;
    uint64_t pool = 0;
    Debug_GetMemoryStats(&used, &pool);
    out.U32(uint32_t(used > 0 ? used : 0));
    out.U64(pool);
    Debug_WritePausedState(out, flags);
  } else {
    Debug_WriteRunningState(out, flags);
  }
}

void WriteArrays(DebugReader& in, DebugWriter& out) {
  const uint32_t count = in.U32();
  if (!in.Ok()) return;
  const size_t countAt = out.Placeholder();
  uint32_t done = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t identity = in.U64();
    // Read and dropped, because the next identity lies behind it.
    in.S32();  // the start: the whole array is always sent
    if (!in.Ok()) break;
    out.U64(identity);
    CObjectBase* object = Debug_FindObject(identity);
    // An identity that is unknown or belongs to something other than an array is answered as an
    // array of length 0.
    const ArrayRef* array = object && object->m_Kind == OBJECT_KIND_ARRAY ? static_cast<ScriptArray*>(object)->m_pArray : nullptr;
    const int32_t length = array && array->m_Items ? array->m_Length : 0;
    // Total length, start and number of items: an array of 3 sends 3, 0, 3 and then its values.
    out.U32(uint32_t(length));
    out.U32(0);
    out.U32(uint32_t(length));
    for (int32_t k = 0; k < length; ++k) Debug_WriteValue(out, &array->m_Items[k]);
    ++done;
  }
  out.PatchU32(countAt, done);
}

void WriteContainerPages(DebugReader& in, DebugWriter& out) {
  const uint32_t count = in.U32();
  if (!in.Ok()) return;
  const size_t countAt = out.Placeholder();
  uint32_t done = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t type = in.U32(), index = in.U32();
    const int32_t start = in.S32();
    if (!in.Ok()) break;
    out.U32(type);
    out.U32(index);
    // A negative start is echoed as 0 but passed on unchanged below, where it asks for the whole
    // container if that is small enough.
    out.U32(uint32_t(start < 0 ? 0 : start));
    Debug_WriteContainerPage(out, type, int32_t(index), start);
    ++done;
  }
  out.PatchU32(countAt, done);
}

void SetContainerItem(DebugReader& in, DebugWriter& out) {
  const uint32_t type = in.U32(), index = in.U32(), position = in.U32(), second = in.U32(), form = in.U32();
  // Starts as undefined, so the free below has a valid value even when the text could not be read.
  RValue value{{.v64 = 0}, 0, VALUE_UNDEFINED};
  if (form == 1) {
    std::string text;
    if (in.String(&text)) String_New(&value, text.c_str());
  } else {
    value.val = in.F64();
    value.kind = VALUE_REAL;
  }
  // The reader is checked first, so a packet that broke off changes nothing in the container.
  const bool stored =
      in.Ok() && Debug_SetContainerItem(type, int32_t(index), int32_t(position), int32_t(second), &value);
  RValue_Free(&value);
  out.U32(stored ? 1 : 0);
}

// The whole image of a texture-table entry (through the texture read-back path) or of a
// surface (through its render target), RGBA8 only: its pixels, size and texture index.
bool ReadImage(int32_t id, bool surface, std::vector<uint8_t>* pixels, int32_t* width, int32_t* height,
               int32_t* texture) {
  if (!g_GraphicsReady) return false;
  // Draws still waiting in the batch would otherwise be missing from the pixels read back.
  GR_Batch_Flush();
  if (surface) {
    if (!GR_Surface_Exists(id) || GR_Surface_GetFormat(id) != kSurfaceFormatRGBA8 ||
        !GR_Texture_ReadFramebuffer(id, pixels, width, height))
      return false;
    *texture = GR_Surface_GetTexture(id);
  } else {
    TexturePage* page = GR_Texture_GetEntry(id);
    // A stand-in lent while the page loads is not the page's image.
    if (!page || page->borrowed || !page->texture || page->texture->format != kSurfaceFormatRGBA8) return false;
    *width = page->width, *height = page->height;
    // The returned block belongs to this function: it is copied into the vector and then freed.
    uint32_t* read = GR_Texture_ReadPixels(page, 0, 0, *width, *height);
    if (!read) return false;
    const auto* bytes = reinterpret_cast<const uint8_t*>(read);
    pixels->assign(bytes, bytes + size_t(*width) * size_t(*height) * 4);
    KV_FREE(read);
    *texture = id;
  }
  // The caller sends the size and the pixels separately, so they must agree: 64 by 32 needs
  // exactly 8192 bytes.
  return *width > 0 && *height > 0 && pixels->size() == size_t(*width) * size_t(*height) * 4;
}

void WriteImages(DebugReader& in, DebugWriter& out) {
  const int32_t count = in.S32();
  if (!in.Ok()) return;
  const size_t countAt = out.Placeholder();
  uint32_t done = 0;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t id = in.S32();
    const uint32_t kind = in.U32();
    if (!in.Ok()) break;
    // Counted before the read, since a failed image also has a record, the single -1.
    ++done;
    std::vector<uint8_t> pixels;
    int32_t width = 0, height = 0, texture = -1;
    // Kind 0 names a surface; any other kind names a texture entry, whose surface id goes out as
    // -1 below.
    if (!ReadImage(id, kind == 0, &pixels, &width, &height, &texture)) {
      out.S32(-1);
      continue;
    }
    out.S32(texture);
    out.S32(kind == 0 ? id : -1);
    out.U32(uint32_t(width));
    out.U32(uint32_t(height));
    out.U32(uint32_t(pixels.size()));
    out.Raw(pixels.data(), pixels.size());
  }
  out.PatchU32(countAt, done);
}

void WriteFlexNodes(DebugReader& in, DebugWriter& out) {
  const uint32_t count = in.U32();
  if (!in.Ok()) return;
  const size_t countAt = out.Placeholder();
  uint32_t done = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t node = in.U64();
    if (!in.Ok()) break;
    out.U64(node);
    RValue value{{.v64 = 0}, 0, VALUE_UNDEFINED};
    FlexPanel_GetNodeStruct(int64_t(node), &value);
    // The value began as undefined, so a node that yields no struct fails this test and is
    // answered with 0.
    if ((value.kind & KIND_MASK) == VALUE_OBJECT && value.pObj && value.pObj->m_Kind < OBJECT_KIND_COUNT) {
      out.U32(1);
      Debug_WriteStruct(out, value.pObj, true);
    } else {
      out.U32(0);
    }
    RValue_Free(&value);
    ++done;
  }
  out.PatchU32(countAt, done);
}

// One command's exchange; false when the request ran short (nothing more can be read).
void ReadCommand(uint32_t command, DebugWriter& out, DebugReader& in) {
  // Each command reads its own arguments from the shared reader, so in a batch the next command
  // starts where this one stopped reading.
  switch (command) {
    case 1:
      WriteFrameStatus(in, out);
      break;
    case 7: WriteInstances(in, out); break;
    case 8: WriteStructs(in, out); break;
    case 10: WriteWatches(in, out); break;
    case 11: WriteState(in, out); break;
    case 12: WriteArrays(in, out); break;
    case 13: WriteContainerPages(in, out); break;
    case 17: SetContainerItem(in, out); break;
    case 18: WriteImages(in, out); break;
    case 22: WriteFlexNodes(in, out); break;
    case 15:
      out.U32(0xFFFFFFFFu);
      break;
    case 16:
      WriteBufferPages(in, out);
      break;
    default:
      // A 19 inside a batch ends up here as well, so batches do not nest.
      KV_LOG("Debug_ReadCommand: unknown command %d\n", int(command));
      break;
  }
}

}  // namespace

// Frames the reply as magic, total size and type, followed by the answer of one command or of a
// batch.
void Debug_HandleRequest(uint32_t type, DebugWriter& out, const uint8_t* packet, int32_t length) {
  // Reading state calls built-in getters (bounding boxes, sprite sizes, accessors), which may raise
  // errors: inside a debugger request they are only marked, never thrown through the socket layer,
  // and the game's own error mark is left as it was.
  const uint8_t savedCapture = g_VMErrorCapture, savedOccurred = g_VMErrorOccurred;
  g_VMErrorCapture = 1;
  // The destructor puts both marks back on any way out of the function, an exception included.
  struct Restore {
    uint8_t capture, occurred;
    ~Restore() {
      g_VMErrorCapture = capture;
      g_VMErrorOccurred = occurred;
    }
  } restore{savedCapture, savedOccurred};
  DebugReader in(packet, size_t(length));
  out.U32(kDebugMagic);
  const size_t sizeAt = out.Placeholder();
  out.U32(type);
  // Steps over the packet's first 16 bytes; the type has already come in as a parameter.
  in.Bytes(16);
  if (type == 19) {
    const int32_t n = in.S32();
    const size_t countAt = out.Placeholder();
    uint32_t done = 0;
    // Every count comes from the peer: a batch ends where its packet ends.
    for (int32_t i = 0; i < n && in.Ok(); ++i) {
      const int32_t command = in.S32();
      if (!in.Ok()) break;
      out.U32(uint32_t(command));
      ReadCommand(uint32_t(command), out, in);
      ++done;
    }
    out.PatchU32(countAt, done);
  } else {
    ReadCommand(type, out, in);
  }
  // Patched last, when the reply has its full length.
  out.PatchU32(sizeAt, uint32_t(out.Size()));
}

void Debug_InstallEvaluator() { g_pfnDebugEvaluateCondition = Debug_EvaluateCondition; }
