// MemoryStream::Inflate and ZDecompressStream over the system zlib, its memory taken from the
// memory manager.
#include <zlib.h>

#include <algorithm>

#include "foundation/system/DebugConsole.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/formats/MemoryStream.h"

namespace {

constexpr int32_t kChunk = 16384;

// Both factors are widened before multiplying, so the product cannot wrap at 32 bits on a 64-bit
// platform.
voidpf ZAlloc(voidpf, uInt items, uInt size) {
  return MemoryManager::Alloc(size_t(items) * size_t(size), __FILE__, __LINE__, true);
}
void ZFree(voidpf, voidpf address) { MemoryManager::Free(address); }

// Ends the zlib state on every way out of Inflate, but only once inflateInit has succeeded.
struct InflateStream {
  z_stream z{};
  bool open = false;
  ~InflateStream() {
    if (open) inflateEnd(&z);
  }
};

}  // namespace

int32_t MemoryStream::Inflate(MemoryStream* destination) {
  InflateStream s;
  s.z.zalloc = ZAlloc;
  s.z.zfree = ZFree;
  if (const int rc = inflateInit(&s.z); rc != Z_OK) return rc;
  s.open = true;

  Bytef out[kChunk];
  for (;;) {
    const int64_t taken = std::min<int64_t>(kChunk, Remaining());
    if (taken <= 0) return Z_DATA_ERROR;  // the compressed data stops before its end
    s.z.next_in = m_pData + m_Position;
    s.z.avail_in = uInt(taken);
    // Moves on by the whole chunk, so after success the position may lie beyond the end of the
    // compressed data.
    m_Position += taken;
    // A full output buffer may mean more is pending, so the same input is continued: 40000 bytes
    // from one chunk come out as 16384, 16384 and 7232.
    do {
      s.z.next_out = out;
      s.z.avail_out = kChunk;
      const int rc = inflate(&s.z, Z_NO_FLUSH);
      // Z_BUF_ERROR is not listed because it only means no progress was possible, as when the
      // output ended exactly at a full buffer; the next chunk is then read.
      if (rc == Z_DATA_ERROR || rc == Z_MEM_ERROR || rc == Z_STREAM_ERROR) return rc;
      if (rc == Z_NEED_DICT) return Z_DATA_ERROR;
      const int32_t produced = kChunk - int32_t(s.z.avail_out);
      if (produced > 0 && destination->Write(out, produced) != produced) return -1;
      if (rc == Z_STREAM_END) return Z_OK;
    } while (s.z.avail_out == 0);
  }
}

// The source holds a 32-bit compressed length, then the zlib data. Inflating a separate copy keeps
// the chunk-wise reading of Inflate off the source's position. The caller owns the returned
// stream.
MemoryStream* ZDecompressStream(MemoryStream* source) {
  const uint32_t length = source->ReadU32();
  MemoryStream compressed;
  compressed.CopyFrom(source, length, true);
  // Inflate reads from the current position, so the copy must be rewound first.
  compressed.Seek(0, 0);
  KV_LOG("ZDecompressStream %d\n", int32_t(length));
  auto* result = new MemoryStream();
  if (compressed.Inflate(result) != Z_OK) {
    delete result;
    return nullptr;
  }
  KV_LOG("Done ZDecompressStream\n");
  result->Seek(0, 0);
  return result;
}
