// The operations of IBuffer over ranges of the buffer as a whole: the range copiers, files,
// Base64, digests, copies, fills, surface pixels and zlib compression.
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "foundation/memory/MemoryManager.h"
#include "foundation/system/DebugConsole.h"
#include "foundation/text/Base64.h"
#include "foundation/text/CRC32.h"
#include "foundation/text/MD5.h"
#include "foundation/text/SHA1.h"
#include "graphics/SurfacePixels.h"
#include "io/Buffer.h"
#include "io/BufferCodec.h"
#include "io/LoadSave.h"

namespace {

// The remainder brought into 0..m-1 also for negative a: Mod(-3, 10) is 7. m must not be 0, so
// callers rule out empty buffers first.
int64_t Mod(int64_t a, int64_t m) {
  const int64_t r = a % m;
  return r < 0 ? r + m : r;
}

// "http://" or "https://" (any case).
bool IsWebAddress(const char* name) {
  return strncasecmp(name, "http://", 7) == 0 || strncasecmp(name, "https://", 8) == 0;
}

// Formats without a case count as one byte per pixel.
int32_t BytesPerPixel(int32_t format) {
  switch (format) {
    case 6: case 8: case 10: return 4;
    case 9: case 11: case 13: return 2;
    case 14: return 8;
    case 15: return 16;
    default: return 1;
  }
}

bool GrowsFor(const IBuffer* b) { return b->m_Type == eBufferKind_Grow || b->m_Size == 0; }

// The source side of a range copy: a wrapping source brings its offset inside and may run on
// from its start; otherwise the offset is clamped (up to the last byte when clampHigh is set) and
// the count cut at the end. True when the range wraps.
bool SourceSpan(int64_t* offset, int64_t* count, int64_t size, bool wrap, bool clampHigh) {
  // A negative count means the whole source size, not the rest after the offset. With size 10,
  // offset 4 and count -1, a wrapping source keeps count 10 and reads 4..9, then 0..3; otherwise
  // the count is cut to 6. Without clampHigh the caller must already have refused an offset past
  // the end, or the count would turn negative.
  if (*count < 0) *count = size;
  if (wrap) {
    *offset = Mod(*offset, size);
    return *offset + *count > size;
  }
  *offset = clampHigh ? std::clamp<int64_t>(*offset, 0, size - 1) : std::max<int64_t>(*offset, 0);
  *count = std::min(*count, size - *offset);
  return false;
}

// The destination side of a copy into size bytes: false when the offset lies past the end of a
// destination that does not wrap; *wraps is raised when the range runs on from the start.
bool DestinationSpan(int64_t* offset, int64_t* count, int64_t size, bool wrap, bool* wraps) {
  // The flag is only ever raised here, so a wrap already found on the source side is kept. The
  // size must be at least 1.
  if (wrap) {
    *offset = Mod(*offset, size);
    *wraps = *wraps || *offset + *count > size;
    return true;
  }
  *offset = std::max<int64_t>(*offset, 0);
  if (*offset >= size) return false;
  *count = std::min(*count, size - *offset);
  return true;
}

}  // namespace

// ---- Range copiers ----

int64_t IBuffer::CopyMemoryToBuffer(IBuffer* buffer, const uint8_t* source, int64_t sourceSize, int64_t sourceOffset,
                                    int64_t count, int64_t destOffset, bool grow, bool destWrap, bool sourceWrap) {
  // An offset at or past the end of the source is refused here, before SourceSpan, also when the
  // source wraps.
  if (!buffer || !source || sourceSize < 1 || sourceOffset >= sourceSize) return -1;
  bool wraps = SourceSpan(&sourceOffset, &count, sourceSize, sourceWrap, false);
  if (grow && buffer->m_Type == eBufferKind_Grow) {
    destOffset = std::max<int64_t>(destOffset, 0);
    // The buffer is resized to just the end of the range, so the destination never needs to wrap
    // in this branch: 50 bytes at offset 100 of a 120-byte buffer ask for 150.
    if (destOffset + count > buffer->m_Size && !buffer->Resize(destOffset + count)) return -1;
  } else if (buffer->m_Size == 0 || !DestinationSpan(&destOffset, &count, buffer->m_Size, destWrap, &wraps)) {
    return -1;
  }
  // Nothing to copy is not a failure. A grow buffer may still have been lengthened above, up to
  // destOffset.
  if (count <= 0) return destOffset;
  if (!wraps) {
    memcpy(buffer->m_pData + destOffset, source + sourceOffset, size_t(count));
    buffer->RaiseUsed(destOffset + count);
    return destOffset + count;
  }
  // Read after the possible Resize, since growing changes it.
  const int64_t size = buffer->m_Size;
  while (count > 0) {
    // Each piece stops at whichever end comes first, the destination's or the source's. Five bytes
    // for offset 6 of an 8-byte wrap buffer go as 2 bytes at 6 and 3 at 0, and the result is 3.
    // The used size reaches 8 with the first piece and the second does not lower it.
    const int64_t piece = std::min({count, size - destOffset, sourceSize - sourceOffset});
    memcpy(buffer->m_pData + destOffset, source + sourceOffset, size_t(piece));
    buffer->RaiseUsed(destOffset + piece);
    count -= piece;
    destOffset = (destOffset + piece) % size;
    sourceOffset = (sourceOffset + piece) % sourceSize;
  }
  return destOffset;
}

int64_t IBuffer::CopyMemoryToMemory(uint8_t* destination, int64_t destSize, const uint8_t* source, int64_t sourceSize,
                                    int64_t sourceOffset, int64_t count, int64_t destOffset, bool destWrap,
                                    bool sourceWrap) {
  if (!destination || !source || destSize <= 0 || sourceSize <= 0) return -1;
  // Unlike the copier into a buffer, a source offset past the end is moved to the last byte:
  // offset 50 in 10 bytes copies the single byte at 9.
  bool wraps = SourceSpan(&sourceOffset, &count, sourceSize, sourceWrap, true);
  if (!DestinationSpan(&destOffset, &count, destSize, destWrap, &wraps)) return -1;
  while (count > 0) {
    const int64_t piece = wraps ? std::min({count, destSize - destOffset, sourceSize - sourceOffset}) : count;
    memcpy(destination + destOffset, source + sourceOffset, size_t(piece));
    count -= piece;
    destOffset += piece;
    // Leaving before the modulo lets the result equal destSize when an unwrapped copy ends right
    // at the end; a wrapped one returns 0 there.
    if (!wraps) break;
    destOffset %= destSize;
    sourceOffset = (sourceOffset + piece) % sourceSize;
  }
  return destOffset;
}

// ---- Ranges ----

void IBuffer::UsedRange(int64_t offset, int64_t size, int64_t* start, int64_t* count) const {
  // An empty buffer gives start 0 and count 0. An offset at or past the used end falls back to the
  // last used byte: with 10 bytes used, offset 25 and size 5 give start 9 and count 1. A negative
  // size asks for the whole used size, which is then cut at the end.
  const int64_t used = m_UsedSize;
  *start = *count = 0;
  if (used <= 0) return;
  int64_t s = std::max<int64_t>(offset, 0);
  if (s >= used) s = used - 1;
  int64_t n = size < 0 ? used : size;
  *start = s;
  *count = std::min(n, used - s);
}

template <typename Piece>
void IBuffer::ForWholeRange(int64_t offset, int64_t size, bool wrap, Piece piece) const {
  // Works on m_Size, not on the used size, so bytes never written are digested too. An empty
  // buffer calls piece not at all.
  const int64_t s = m_Size;
  if (s <= 0 || !m_pData) return;
  if (size < 0) size = s;
  if (m_Type == eBufferKind_Wrap && wrap) {
    int64_t at = Mod(offset, s);
    // A size beyond the buffer feeds the same bytes again: with 4 bytes, offset 3 and size 6 the
    // pieces are 1, 4 and 1 bytes long.
    while (size > 0) {
      const int64_t n = std::min(size, s - at);
      piece(m_pData + at, n);
      size -= n;
      at = 0;
    }
    return;
  }
  const int64_t start = std::clamp<int64_t>(offset, 0, s - 1);
  const int64_t n = std::min(size, s - start);
  // At most one call on this path, which CRC32 depends on.
  if (n > 0) piece(m_pData + start, n);
}

// ---- Files ----

bool IBuffer::Save(const char* fileName, int64_t offset, int64_t size) const {
  int64_t start, count;
  UsedRange(offset, size, &start, &count);
  // An empty range still goes to the writer, as null with length 0.
  return LoadSave_WriteFile(fileName, count ? m_pData + start : nullptr, count);
}

bool IBuffer::Load(const char* fileName, int64_t sourceOffset, int64_t count, int64_t destOffset) {
  if (!fileName || IsWebAddress(fileName)) return false;
  int64_t length = 0;
  uint8_t* file = nullptr;
  // A file in the save area hides one of the same name in the bundle.
  if (LoadSave_SaveFileExists(fileName)) file = LoadSave_ReadSaveFile(fileName, &length);
  else if (LoadSave_BundleFileExists(fileName)) file = LoadSave_ReadBundleFile(fileName, &length);
  if (!file) return false;
  CopyMemoryToBuffer(this, file, length, sourceOffset, count, destOffset, GrowsFor(this), m_Type == eBufferKind_Wrap,
                     false);
  KV_FREE(file);
  return true;
}

// ---- Base64 ----

void IBuffer::Base64Encode(RValue* out, int64_t offset, int64_t size) const {
  int64_t start, count;
  UsedRange(offset, size, &start, &count);
  // Base64 needs four characters for every three bytes begun, plus the NUL. For 10 bytes this
  // gives 13 + 4 = 17, exactly 16 characters and the terminator.
  const size_t room = size_t(count * 4 / 3 + 4);
  // With nothing to encode, the block is used as it comes from the allocator, so it must be the
  // clearing kind to read as an empty string.
  char* text = static_cast<char*>(KV_ALLOC(room));
  if (count > 0) base64_encode(m_pData + start, size_t(count), text, room);
  RValue_SetString(out, text);
  KV_FREE(text);
}

bool IBuffer::Base64Decode(const char* text, int64_t destOffset, int64_t count) {
  if (!text) return false;
  const int64_t length = Base64_DecodedLength(text);
  // Text that decodes to nothing is refused before anything is allocated or the buffer touched.
  if (length <= 0) return false;
  auto* bytes = static_cast<uint8_t*>(KV_ALLOC(size_t(length)));
  const int64_t decoded = int64_t(Base64_DecodeToBuffer(text, bytes, size_t(length), false));
  if (decoded > 0)
    CopyMemoryToBuffer(this, bytes, decoded, 0, count, destOffset, GrowsFor(this), m_Type == eBufferKind_Wrap, false);
  KV_FREE(bytes);
  return true;
}

// ---- Digests ----

void IBuffer::MD5(RValue* out, int64_t offset, int64_t size) const {
  // For an empty buffer the result is left untouched, whereas SHA1 below then gives the digest of
  // no bytes.
  if (m_Size == 0) return;
  MD5Context context;
  MD5_Init(&context);
  ForWholeRange(offset, size, true, [&](const uint8_t* p, int64_t n) { MD5_Update(&context, p, size_t(n)); });
  MD5_Final(&context);
  char hex[33];
  // Each call writes two digits and a NUL that the next call overwrites; the last NUL fills the
  // 33rd byte.
  for (int i = 0; i < 16; ++i) snprintf(hex + 2 * i, 3, "%02x", context.digest[i]);
  RValue_SetString(out, hex);
}

void IBuffer::SHA1(RValue* out, int64_t offset, int64_t size) const {
  SHA1Context context;
  SHA1_Reset(&context);
  ForWholeRange(offset, size, true, [&](const uint8_t* p, int64_t n) { SHA1_Input(&context, p, size_t(n)); });
  SHA1_Result(&context);
  char hex[41];
  SHA1_WriteHex(&context, hex);  // each state word as "%08x"
  RValue_SetString(out, hex);
}

void IBuffer::CRC32(RValue* out, int64_t offset, int64_t size) const {
  uint32_t crc = 0xFFFFFFFFu;
  // The lambda assigns instead of accumulating, so it is correct only for a single piece; passing
  // false for wrap ensures that. If no piece comes, the starting value 4294967295 is the result.
  ForWholeRange(offset, size, false, [&](const uint8_t* p, int64_t n) { crc = CRC32_Compute(p, n); });
  // The old value is released first, because the assignment below would drop whatever it holds.
  RValue_Free(out);
  *out = {{.val = double(crc)}, 0, VALUE_REAL};
}

// ---- Copy and fill ----

void IBuffer::Copy(int64_t sourceOffset, int64_t count, IBuffer* destination, int64_t destOffset, bool checkUsed) const {
  if (!destination) return;
  if (checkUsed) {
    // Decides only whether to copy at all. With 10 bytes used, offset 12 copies nothing; offset 8
    // with count 5 goes ahead with all 5, since the count is not cut to the used part. A negative
    // count passes as well.
    const int64_t left = sourceOffset > m_UsedSize ? 0 : m_UsedSize - sourceOffset;
    if (std::min(left, count) == 0) return;
  }
  CopyMemoryToBuffer(destination, m_pData, m_Size, sourceOffset, count, destOffset, GrowsFor(destination),
                     destination->m_Type == eBufferKind_Wrap, m_Type == eBufferKind_Wrap);
}

void IBuffer::Fill(int64_t offset, int64_t size, int32_t type, RValue* value, int32_t stride, bool zeroGaps) {
  const int64_t s = m_Size;
  if (s == 0 || type < 1 || type > 13) return;
  EncodedValue encoded;
  // Encoded once, before any byte of the buffer changes, so a value that cannot be encoded leaves
  // the buffer as it was.
  if (!BufferCodec_Encode(type, value, &encoded)) return;
  if (size < 0) size = s;
  const bool wrap = m_Type == eBufferKind_Wrap;
  if (wrap) {
    offset = Mod(offset, s);
  } else {
    if (offset < 0 || offset >= s) return;
    size = std::min(size, s - offset);
  }
  // A stride shorter than the value cuts the value: an 8-byte type with stride 4 writes its first
  // 4 bytes each time.
  const int64_t length = stride > 0 ? std::min<int64_t>(encoded.length, stride) : encoded.length;
  // An empty text has length 0 and would never move pos forward in the loop below. A region
  // shorter than one value is left alone.
  if (length <= 0 || size < length) return;
  // Bytes [from, from + n) of the region, continuing at the start past the end of a wrap buffer.
  auto put = [&](int64_t from, int64_t n, const uint8_t* bytes) {
    int64_t at = offset + from, done = 0;
    while (done < n) {
      if (at >= s) at -= s;
      const int64_t piece = std::min(n - done, s - at);
      if (bytes) memcpy(m_pData + at, bytes + done, size_t(piece));
      else if (zeroGaps) memset(m_pData + at, 0, size_t(piece));
      // Gaps raise the used size too, even when their bytes are left as they were.
      RaiseUsed(at + piece);
      at += piece;
      done += piece;
    }
  };
  const int64_t a = m_Alignment;
  int64_t pos = 0;
  while (size - pos >= length) {
    const int64_t physical = (offset + pos) % s;
    // A positive stride replaces alignment altogether. Without one, each value must start at an
    // aligned offset of the buffer, not of the region: one-byte values with alignment 4 over 10
    // bytes from offset 0 land at 0, 4 and 8.
    if (stride > 0 || physical % a == 0) {
      put(pos, length, encoded.bytes);
      // The last gap ends with the region, even in the middle of a stride.
      const int64_t gapEnd = stride > 0 ? std::min(pos + stride, size) : pos + length;
      if (gapEnd > pos + length) put(pos + length, gapEnd - pos - length, nullptr);
      pos = std::max(gapEnd, pos + length);
    } else {
      const int64_t gapEnd = std::min(pos + (a - physical % a), size);
      put(pos, gapEnd - pos, nullptr);
      pos = gapEnd;
    }
  }
}

// ---- Surfaces ----

void IBuffer::GetSurface(int32_t surface) {
  if (!GR_Surface_PixelsExist(surface)) return;
  SurfaceTexture* texture = GR_Surface_GetColourTexture(surface);
  if (!texture) return;
  const int32_t width = texture->width, height = texture->height;
  const int64_t row = int64_t(width) * BytesPerPixel(texture->format);
  // The row limit keeps the conversion to a 32-bit count below exact.
  if (row <= 0 || height <= 0 || row > kBufferMaxSize) return;
  uint8_t* pixels = GR_Texture_ReadRect(texture, 0, 0, width, height);
  if (!pixels) return;
  // Rows go in at the cursor, which moves on with them, so the pixels follow whatever was written
  // before.
  for (int32_t y = 0; y < height; ++y) WriteBytesU8(eBuffer_U8, pixels + row * y, int32_t(row));
  KV_FREE(pixels);
}

int IBuffer::GetSurfaceDepth(int32_t) { return 0; }

void IBuffer::SetSurface(int32_t surface, int64_t offset) {
  if (!GR_Surface_PixelsExist(surface)) return;
  SurfaceTexture* texture = GR_Surface_GetColourTexture(surface);
  if (!texture) return;
  const int64_t bytes = int64_t(texture->width) * texture->height * BytesPerPixel(texture->format);
  // All or nothing: an image that does not fit between offset and the buffer's size is not
  // uploaded in part. A 64 by 64 surface at 4 bytes per pixel needs 16384 bytes.
  if (offset < 0 || offset + bytes > m_Size) return;
  GR_Texture_UpdateRect(m_pData + offset, texture, 0, 0, texture->width, texture->height);
  // Cleared only after the upload, so the early returns above leave the flag as it was.
  texture->flags &= ~kTextureFlagPendingClear;
}

int IBuffer::SetSurfaceDepth(int32_t surface, int64_t) {
  return 0;
}

// ---- Compression ----

uint8_t* IBuffer::Compress(int64_t offset, int64_t size, int32_t* outSize) const {
  int64_t start, count;
  UsedRange(offset, size, &start, &count);
  if (count <= 0) return nullptr;
  // The larger of two bounds, so that compress does not run out of room; for 1000 bytes the first
  // one is 1022. The call then replaces length with the real size.
  uLongf length = std::max<uLongf>(uLongf(count + count / 100 + 12), compressBound(uLong(count)));
  auto* out = static_cast<uint8_t*>(KV_ALLOC_NOCLEAR(length));
  if (compress(out, &length, m_pData + start, uLong(count)) != Z_OK || length > uLongf(kBufferMaxSize)) {
    KV_FREE(out);
    return nullptr;
  }
  // Gives back the unused tail of the block. The pointer is passed by address because the block
  // may move.
  MemoryManager::Resize(reinterpret_cast<void**>(&out), length, __FILE__, __LINE__);
  *outSize = int32_t(length);
  return out;
}

uint8_t* IBuffer::Decompress(int32_t* outSize, int64_t limit) const {
  *outSize = 0;
  if (!m_pData || m_UsedSize < 1) return nullptr;
  z_stream stream = {};
  stream.next_in = m_pData;
  // Only the used part is input; bytes after the end of the stream are not looked at.
  stream.avail_in = uInt(m_UsedSize);
  if (const int error = inflateInit(&stream); error != Z_OK) {
    g_pConsole->Output("inflateInit failed with error:%d\n", error);
    return nullptr;
  }
  // One byte past the limit tells a stream that ends right at it from one that goes on.
  const int64_t ceiling = std::min(limit, kBufferMaxSize) + 1;
  // The block grows by a fixed step: 1000 used bytes give 8192, 10000 give 20000.
  const int64_t step = std::max<int64_t>(8192, 2 * int64_t(m_UsedSize));
  // Never above the ceiling. With limit 100 the ceiling is 101: a stream of exactly 100 bytes
  // passes, while one that reaches 101 is refused.
  int64_t capacity = std::min(step, ceiling);
  auto* out = static_cast<uint8_t*>(KV_ALLOC_NOCLEAR(size_t(capacity)));
  for (;;) {
    // Worked out afresh on each pass, because the reallocation below may move the block.
    stream.next_out = out + stream.total_out;
    stream.avail_out = uInt(capacity - int64_t(stream.total_out));
    const int result = inflate(&stream, Z_NO_FLUSH);
    // The output must stay a buffer size: a stream that inflates past it is refused.
    const bool tooLarge = int64_t(stream.total_out) >= ceiling;
    if (result == Z_STREAM_END && !tooLarge) break;
    // A truncated stream ends here too: once its input is used up, the next pass makes no progress
    // and inflate returns Z_BUF_ERROR, so the loop cannot run forever.
    if ((result != Z_OK && result != Z_STREAM_END) || tooLarge) {
      if (tooLarge) g_pConsole->Output("inflate failed with error:%d %s\n", Z_BUF_ERROR, "output too large");
      else g_pConsole->Output("inflate failed with error:%d %s\n", result, stream.msg ? stream.msg : "");
      inflateEnd(&stream);
      KV_FREE(out);
      return nullptr;
    }
    // A full block at the ceiling was already refused as too large, so the capacity really grows
    // here.
    if (stream.avail_out == 0) {
      capacity = std::min(capacity + step, ceiling);
      out = static_cast<uint8_t*>(KV_REALLOC(out, size_t(capacity)));
    }
  }
  *outSize = int32_t(stream.total_out);
  inflateEnd(&stream);
  return out;
}
