// The debugger's requests: frame status, pings and buffer pages, alone or in a batch.
#include <malloc.h>

#include "debug/DebugLink.h"
#include "debug/Profiler.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/memory/RValuePool.h"
#include "foundation/system/DebugConsole.h"
#include "io/Buffer.h"
#include "runner/Run_Frame.h"
#include "vm/Variable_Services.h"

namespace {

constexpr uint32_t kPageBytes = 1024;

uint64_t EnginePoolBytes() { return MemoryManager::GetPooledBytes() + RValuePool_GetBytes(); }

void WriteFrameStatus(DebugReader& in, DebugWriter& out) {
  const uint32_t pollId = in.U32();
  const int32_t flags = in.S32();
  out.U32(g_DebugLink.paused ? 1 : 0);
  out.U32(pollId);
  out.U32(uint32_t(g_DebugLink.fps.size()));
  for (float sample : g_DebugLink.fps) out.F32(sample);
  out.S32(g_RunGlobals.fps);
  g_DebugLink.fps.clear();
  const uint64_t pool = EnginePoolBytes();
  const struct mallinfo2 heap = mallinfo2();
  const int64_t used = int64_t(heap.uordblks) - int64_t(pool) - int64_t(out.bytes.capacity()) -
                       (g_DebugLink.output.capacity() >= 32768 ? 32768 : 0);
  out.U32(uint32_t(used > 0 ? used : 0));
  out.U64(pool);
  {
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
  g_Profiler.SetEnabled((flags & 1) != 0);
  g_FrameTiming.waitEnabled = (flags & 2) ? 0 : 1;
  g_Profiler.WriteToDebugger(out);
}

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
      out.U32(0xFFFFFFFFu);
      continue;
    }
    const uint32_t size = uint32_t(buffer->m_Size > 0 ? buffer->m_Size : 0);
    out.U32(size);
    out.U32(uint32_t(buffer->m_Type));
    out.U32(uint32_t(buffer->m_Alignment));
    out.U32(uint32_t(buffer->m_Position));
    uint64_t offset = uint64_t(page) * kPageBytes;
    if (offset >= size) offset = size ? (uint64_t(size) - 1) / kPageBytes * kPageBytes : 0;
    uint64_t n = size - offset;
    if (n > kPageBytes) n = kPageBytes;
    out.U32(uint32_t(offset));
    out.U32(uint32_t(n));
    out.Raw(buffer->m_pData + offset, size_t(n));
  }
}

// One command's exchange; false when the request ran short (nothing more can be read).
void ReadCommand(uint32_t command, DebugWriter& out, DebugReader& in) {
  switch (command) {
    case 1:
      WriteFrameStatus(in, out);
      break;
    case 15:
      out.U32(0xFFFFFFFFu);
      break;
    case 16:
      WriteBufferPages(in, out);
      break;
    default:
      KV_LOG("Debug_ReadCommand: unknown command %d\n", int(command));
      break;
  }
}

}  // namespace

void Debug_HandleRequest(uint32_t type, DebugWriter& out, const uint8_t* packet, int32_t length) {
  DebugReader in(packet, size_t(length));
  out.U32(kDebugMagic);
  const size_t sizeAt = out.Placeholder();
  out.U32(type);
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
  out.PatchU32(sizeAt, uint32_t(out.Size()));
}

void Debug_InstallEvaluator() {}
