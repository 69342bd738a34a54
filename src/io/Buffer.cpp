/*
 * Implements byte buffers that are read and written at a cursor. The kinds differ at the end of
 * the data: a grow buffer reallocates, a wrap buffer goes on from the start, and the others refuse
 * or cut short. Typed writes align the cursor, encode the value and pass it to PutEncoded; typed
 * reads align, fetch and decode. Peek and Poke take an offset and leave the cursor alone, while
 * WriteBytes and ReadBytes move raw bytes without aligning. Writes raise m_UsedSize, the
 * high-water mark, and Resize may move the data, so pointers into it must be fetched again.
 */
#include "io/Buffer.h"

#include <algorithm>
#include <cstring>

#include "foundation/memory/MemoryManager.h"
#include "io/BufferCodec.h"
#include "runner/Run_StageServices.h"

namespace {

// The alignment must be a power of two for the mask to work: 0x1003 with 16 gives 0x1010. The
// pointer moves by at most alignment - 1 bytes, which is why blocks are allocated with alignment
// bytes to spare.
uint8_t* AlignUp(uint8_t* p, int32_t alignment) {
  const uintptr_t a = uintptr_t(alignment) - 1;
  return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(p) + a) & ~a);
}

}  // namespace

// Keeps the low nine bits and rounds up to a power of two, as the alignment masks require: 5 gives
// 8, 300 gives 512, and both 0 and 512 give 1.
int32_t IBuffer::AlignmentFor(int32_t argument) {
  const int32_t a = argument & 0x1FF;
  int32_t p = 1;
  while (p < a) p <<= 1;
  return p;
}

// 0 means that the type is unknown or has no fixed size.
int32_t IBuffer::DataTypeSize(int32_t type) {
  static constexpr int32_t kSizes[] = {0, 1, 1, 2, 2, 4, 4, 2, 4, 8, 1, 0, 8, 0};
  return type >= 1 && type <= 13 ? kSizes[type] : 0;
}

uint16_t IBuffer::FloatToHalf(float value) {
  uint32_t bits;
  memcpy(&bits, &value, 4);
  const uint32_t sign = (bits >> 16) & 0x8000;
  const int32_t e = int32_t((bits >> 23) & 0xFF);
  uint32_t m = bits & 0x7FFFFF;
  if (e == 255 && (m & 0x400000)) return uint16_t(sign | 0x7E00);
  // Rounds on the highest of the 13 bits to be dropped. The carry may run out of the mantissa,
  // which the last branch below turns into the next exponent: 65520 has exponent 142 and becomes
  // 0x7C00, infinity.
  if (m & 0x1000) m += 0x2000;
  uint32_t h;
  // Exponents 103 to 112 give subnormal halves, with the implicit leading bit put back before the
  // shift: 2^-15 has exponent 112 and becomes 0x200. Anything smaller becomes a zero that keeps
  // its sign.
  if (e < 113) h = e < 103 ? 0 : ((m | 0x800000) >> (113 - e)) >> 13;
  else if (e > 142) h = 0x7C00;
  else if (m < 0x800000) h = (uint32_t(e - 112) << 10) | (m >> 13);
  else h = uint32_t(e - 111) << 10;
  return uint16_t(sign | h);
}

float IBuffer::HalfToFloat(uint16_t half) {
  const uint32_t sign = uint32_t(half & 0x8000) << 16;
  int32_t e = (half >> 10) & 0x1F;
  uint32_t m = half & 0x3FF;
  uint32_t bits;
  if (e == 0x1F) {
    bits = sign | 0x7F800000 | (m << 13);
  } else if (e == 0) {
    if (m == 0) {
      bits = sign;
    } else {
      // A subnormal half is shifted until its leading bit reaches 0x400, and the exponent drops by
      // one per shift. Half 0x0001 takes ten shifts and ends at exponent 103, which is 2^-24.
      e = 113;
      while (!(m & 0x400)) {
        m <<= 1;
        --e;
      }
      bits = sign | (uint32_t(e) << 23) | ((m & 0x3FF) << 13);
    }
  } else {
    // 112 is the difference between the exponent biases, 127 and 15: 0x3C00 has exponent 15,
    // becomes 127 and so 1.0.
    bits = sign | (uint32_t(e + 112) << 23) | (m << 13);
  }
  float f;
  memcpy(&f, &bits, 4);
  return f;
}

IBuffer::IBuffer() = default;

IBuffer::IBuffer(int32_t size, int32_t kind, int32_t alignment) : m_Alignment(AlignmentFor(alignment)), m_Type(kind) {
  const int64_t wanted = std::max(size, 0);
  // A size over the limit returns before anything is allocated; a negative size counts as 0.
  if (wanted > kBufferMaxSize) return;
  m_Size = int32_t(wanted);
  m_AllocatedBytes = m_Size + m_Alignment;
  m_pRawData = static_cast<uint8_t*>(KV_ALLOC(size_t(m_AllocatedBytes)));
  m_pData = AlignUp(m_pRawData, m_Alignment);
}

IBuffer::IBuffer(void* memory, int32_t size, int32_t kind, int32_t alignment, bool ownsMemory)
    : m_pRawData(static_cast<uint8_t*>(memory)),
      m_pData(static_cast<uint8_t*>(memory)),
      m_Size(std::max(size, 0)),
      m_Alignment(AlignmentFor(alignment)),
      m_Type(kind),
      m_OwnsMemory(ownsMemory) {
  m_AllocatedBytes = int32_t(std::min<int64_t>(int64_t(m_Size) + m_Alignment, INT32_MAX));
}

IBuffer::~IBuffer() {
  if (m_OwnsMemory && m_pRawData) {
    if (g_LiveWallpaperMode) memset(m_pRawData, 0, size_t(m_AllocatedBytes));
    // The raw pointer is the one to free, since m_pData may lie some bytes further on. Borrowed
    // memory is left to its owner.
    KV_FREE(m_pRawData);
  }
  ReleaseRetired();
  m_pRawData = m_pData = nullptr;
  m_Size = m_AllocatedBytes = m_UsedSize = 0;
  RValue_SetUndefined(&m_Scratch);
}

void IBuffer::WrapCursor() {
  m_Position = 0;
  // The phase remembers, modulo the alignment, the bytes passed in earlier turns, so that
  // alignment counts along the whole stream. With size 10 and alignment 4 the first wrap gives
  // phase 2, and the next aligned position is 2, byte 12 of the stream.
  m_AlignPhase = int32_t((int64_t(m_AlignPhase) + m_Size) % m_Alignment);
}

void IBuffer::AlignCursor() {
  // A wrap buffer goes on even with alignment 1, because a cursor set past the end still has to be
  // brought back inside.
  if (m_Alignment == 1 && m_Type != eBufferKind_Wrap) return;
  const int64_t a = m_Alignment;  // a power of two
  const int64_t p = ((int64_t(m_Position) + m_AlignPhase + a - 1) & ~(a - 1)) - m_AlignPhase;
  if (m_Type == eBufferKind_Wrap && m_Size > 0 && p >= m_Size) {
    // Whole turns at once: the phase moves by size per turn.
    const int64_t turns = p / m_Size;
    m_AlignPhase = int32_t((m_AlignPhase + (turns % a) * (m_Size % a)) % a);
    m_Position = int32_t(p - turns * m_Size);
    return;
  }
  m_Position = int32_t(std::min<int64_t>(p, INT32_MAX));
}

void IBuffer::ReleaseRetired() {
  for (const RetiredBlock& block : m_RetiredBlocks) {
    if (g_LiveWallpaperMode) memset(block.raw, 0, size_t(block.bytes));
    KV_FREE(block.raw);
  }
  m_RetiredBlocks.clear();
}

bool IBuffer::Resize(int64_t newSize) {
  if (newSize < 0 || newSize > kBufferMaxSize) return false;
  const int64_t allocated = newSize + m_Alignment;
  auto* raw = static_cast<uint8_t*>(KV_ALLOC(size_t(allocated)));
  uint8_t* data = AlignUp(raw, m_Alignment);
  if (m_pData) memcpy(data, m_pData, size_t(std::min<int64_t>(m_Size, newSize)));
  // While references are held, the old block is kept instead of freed, so pointers into it stay
  // valid until ReleaseRetired.
  if (m_OwnsMemory && m_pRawData && m_RefCount.load(std::memory_order_acquire) > 0)
    m_RetiredBlocks.push_back({m_pRawData, m_AllocatedBytes});
  else if (m_OwnsMemory)
    KV_FREE(m_pRawData);
  m_pRawData = raw;
  m_pData = data;
  m_Size = int32_t(newSize);
  m_AllocatedBytes = int32_t(allocated);
  // The new block is owned even if the old one was borrowed.
  m_OwnsMemory = true;
  if (m_Position >= newSize) m_Position = m_AlignPhase = 0;
  m_UsedSize = int32_t(std::min<int64_t>(std::max(m_UsedSize, m_Position), newSize));
  return true;
}

int IBuffer::Write(int32_t type, RValue* value) {
  // With m_StopAtFirstRefusal set, one value that found no room (-2) blocks the later ones, so a
  // shorter value cannot slip in after a gap. An encoding failure (-1) does not block them.
  if (m_WriteRefused && m_StopAtFirstRefusal) return -2;
  const int result = WriteTyped(type, value);
  if (result == -2) m_WriteRefused = true;
  return result;
}

int IBuffer::WriteTyped(int32_t type, RValue* value) {
  // Aligning comes before the bounds test, as it can push the cursor past the end. The cursor
  // stays aligned even if the write is then refused.
  AlignCursor();
  if (m_Position >= m_Size && m_Type != eBufferKind_Grow) return -2;
  EncodedValue encoded;
  if (!BufferCodec_Encode(type, value, &encoded)) return -1;
  return PutEncoded(encoded.bytes, encoded.length);
}

int IBuffer::WriteEncoded(const void* bytes, int32_t length) {
  if (m_Type == eBufferKind_Fast) return -4;
  if (m_WriteRefused && m_StopAtFirstRefusal) return -2;
  AlignCursor();
  const int result = m_Position >= m_Size && m_Type != eBufferKind_Grow
                         ? -2
                         : PutEncoded(static_cast<const uint8_t*>(bytes), length);
  if (result == -2) m_WriteRefused = true;
  return result;
}

int IBuffer::PutEncoded(const uint8_t* bytes, int64_t n) {
  const int64_t end = int64_t(m_Position) + n;
  if (end > m_Size) {
    if (m_Type == eBufferKind_Grow) {
      // Doubling starts from 4 when the buffer is empty: with size 4 and end 9 it goes to 8, then
      // 16.
      int64_t size = m_Size ? m_Size : 4;
      while (size < end) size *= 2;
      if (size > kBufferMaxSize) size = end;  // the last step may not double past the limit
      if (!Resize(size)) return -2;
    } else if (m_Type != eBufferKind_Wrap) {
      return -2;
    }
  }
  if (m_Type == eBufferKind_Wrap) {
    if (m_Size == 0) return -2;
    // A value may straddle the end: four bytes at position 8 of 10 land at 8, 9, 0 and 1. The mark
    // is raised before the cursor can wrap to 0.
    for (int64_t i = 0; i < n; ++i) {
      m_pData[m_Position] = bytes[i];
      RaiseUsed(int64_t(m_Position) + 1);
      if (++m_Position >= m_Size) WrapCursor();
    }
    return 0;
  }
  // Taken only now, because Resize above may have moved the data.
  uint8_t* at = m_pData + m_Position;
  // Fixed sizes copy as one move each rather than through a library call.
  switch (n) {
    case 4: memcpy(at, bytes, 4); break;
    case 8: memcpy(at, bytes, 8); break;
    default: memcpy(at, bytes, size_t(n)); break;
  }
  m_Position += int32_t(n);
  RaiseUsed(m_Position);
  return 0;
}

int IBuffer::Read(int32_t type, RValue* value) {
  AlignCursor();
  if (m_Position >= m_Size) {
    *value = {{.val = -3}, 0, VALUE_REAL};
    return -1;
  }
  if (type == eBuffer_String || type == eBuffer_Text) {
    const size_t room = size_t(m_Size - m_Position);
    const size_t length = BoundedStrLen(reinterpret_cast<const char*>(m_pData + m_Position), room);
    BufferCodec_MakeString(value, m_pData + m_Position, length);
    // The extra 1 steps over the terminator. Text that runs to the end without one leaves the
    // cursor past the end, where the next read fails or, in a wrap buffer, starts again from the
    // front.
    m_Position = int32_t(std::min<int64_t>(int64_t(m_Position) + int64_t(length) + 1, INT32_MAX));
    return 0;
  }
  const int32_t n = DataTypeSize(type);
  if (n == 0) {
    *value = {{.val = 0}, 0, VALUE_REAL};
    return -1;
  }
  uint8_t bytes[8];
  if (m_Type == eBufferKind_Wrap) {
    for (int32_t i = 0; i < n; ++i) {
      bytes[i] = m_pData[m_Position];
      if (++m_Position >= m_Size) WrapCursor();
    }
  } else {
    // A value that does not fit whole is refused with -3 as its value, and the cursor stays at the
    // aligned position.
    if (int64_t(m_Position) + n > m_Size) {
      *value = {{.val = -3}, 0, VALUE_REAL};
      return -1;
    }
    memcpy(bytes, m_pData + m_Position, size_t(n));
    m_Position += n;
  }
  BufferCodec_Decode(type, bytes, value);
  return 0;
}

int IBuffer::WriteBytesU8(int32_t type, const uint8_t* bytes, int32_t count) {
  if (type != eBuffer_U8) return -4;
  if (count <= 0) return 0;
  // All or nothing, with no aligning or wrapping. A grow buffer takes the larger of twice its size
  // and the end needed: size 100, position 90 and 20 bytes give 200.
  const int64_t end = int64_t(m_Position) + count;
  if (end > m_Size) {
    if (m_Type != eBufferKind_Grow || !Resize(std::max<int64_t>(2 * int64_t(m_Size), end))) return -2;
  }
  memcpy(m_pData + m_Position, bytes, size_t(count));
  m_Position = int32_t(end);
  RaiseUsed(end);
  return 0;
}

int32_t IBuffer::Seek(int32_t base, int32_t offset) {
  // Base 0 counts from the start, 1 from the cursor and 2 back from the end. Base 0 may leave the
  // cursor past the end.
  if (base == 0 || base == 2) offset = std::max(offset, 0);
  switch (base) {
    case 0:
      m_Position = offset;
      m_AlignPhase = 0;
      break;
    case 1: {
      int64_t p = int64_t(m_Position) + offset;
      if (m_Type == eBufferKind_Wrap && m_Size > 0) {
        const int64_t a = m_Alignment, s = m_Size;
        if (p < 0) {
          // Rounds up to the whole turns that make the position non-negative, and takes them off
          // the phase. Size 10, alignment 4, position 3 and offset -5 give -2, so one turn:
          // position 8, phase 2.
          const int64_t turns = (-p + s - 1) / s;
          m_AlignPhase = int32_t((m_AlignPhase + (turns % a) * ((a - s % a) % a)) % a);
          p += turns * s;
        } else if (p >= s) {
          const int64_t turns = p / s;
          m_AlignPhase = int32_t((m_AlignPhase + (turns % a) * (s % a)) % a);
          p -= turns * s;
        }
      } else if (p < 0) {
        p = 0;
      }
      m_Position = int32_t(std::min<int64_t>(p, INT32_MAX));
      break;
    }
    case 2:
      m_Position = std::max(m_Size - offset, 0);
      m_AlignPhase = 0;
      break;
    default: break;
  }
  return m_Position;
}

void IBuffer::Peek(int32_t offset, int32_t type, RValue* value) {
  // A negative offset, an empty wrap buffer or a place past the end leaves value untouched, so the
  // caller should set it beforehand. An unknown type stores 0.
  if (offset < 0) return;
  const bool text = type == eBuffer_String || type == eBuffer_Text;
  if (type < 1 || type > 13) {
    *value = {{.val = 0}, 0, VALUE_REAL};
    return;
  }
  const bool wrap = m_Type == eBufferKind_Wrap;
  if (wrap) {
    if (m_Size == 0) return;
    offset %= m_Size;
  }
  if (text) {
    if (offset >= m_Size) return;
    const size_t length = BoundedStrLen(reinterpret_cast<const char*>(m_pData + offset), size_t(m_Size - offset));
    BufferCodec_MakeString(value, m_pData + offset, length);
    return;
  }
  const int32_t n = DataTypeSize(type);
  uint8_t bytes[8];
  if (wrap) {
    for (int32_t i = 0; i < n; ++i) bytes[i] = m_pData[(int64_t(offset) + i) % m_Size];
  } else {
    if (int64_t(offset) + n > m_Size) return;
    memcpy(bytes, m_pData + offset, size_t(n));
  }
  BufferCodec_Decode(type, bytes, value);
}

void IBuffer::Poke(int32_t offset, int32_t type, RValue* value) {
  if (offset < 0 || type < 1 || type > 13) return;
  const bool wrap = m_Type == eBufferKind_Wrap;
  if (wrap) {
    if (m_Size == 0) return;
    offset %= m_Size;
  }
  EncodedValue encoded;
  if (!BufferCodec_Encode(type, value, &encoded)) return;
  const int64_t n = encoded.length;
  if (wrap) {
    for (int64_t i = 0; i < n; ++i) {
      const int64_t at = (offset + i) % m_Size;
      m_pData[at] = encoded.bytes[i];
      RaiseUsed(at + 1);
    }
    return;
  }
  // Poke does not grow the buffer: a value that would cross the end is dropped whole, without a
  // report. The length is known only after encoding, so the test comes late.
  if (offset + n > m_Size) return;
  memcpy(m_pData + offset, encoded.bytes, size_t(n));
  RaiseUsed(offset + n);
}

// Returns the bytes stored, not the elements. An empty write still raises the used size to the
// cursor.
int64_t IBuffer::WriteBytes(const void* source, int64_t elementSize, int64_t count) {
  if (!source) return 0;
  int64_t n = elementSize * count;
  if (elementSize <= 0 || count <= 0 || n <= 0) {
    RaiseUsed(m_Position);
    return 0;
  }
  const auto* bytes = static_cast<const uint8_t*>(source);
  if (m_Position < 0) m_Position = 0;
  if (m_Type == eBufferKind_Grow) {
    // Grows to exactly the end needed, without doubling.
    if (int64_t(m_Position) + n > m_Size && !Resize(int64_t(m_Position) + n)) return 0;
  } else if (m_Type == eBufferKind_Wrap) {
    if (m_Size == 0) return 0;
    m_Position %= m_Size;
    int64_t left = n;
    while (left > 0) {
      // Copies up to the end, then from the start: five bytes at position 8 of 10 go as 2 and 3
      // and leave the cursor at 3.
      const int64_t piece = std::min<int64_t>(left, m_Size - m_Position);
      memcpy(m_pData + m_Position, bytes + (n - left), size_t(piece));
      RaiseUsed(int64_t(m_Position) + piece);
      m_Position = int32_t((m_Position + piece) % m_Size);
      left -= piece;
    }
    return n;
  } else {
    if (m_Size == 0 || m_Position >= m_Size) return 0;
    // The other kinds store what fits, which may cut an element: five bytes at position 8 of 10
    // store 2.
    n = std::min<int64_t>(n, m_Size - m_Position);
  }
  memcpy(m_pData + m_Position, bytes, size_t(n));
  m_Position += int32_t(n);
  RaiseUsed(m_Position);
  return n;
}

int64_t IBuffer::ReadBytes(void* destination, int64_t elementSize, int64_t count) {
  const int64_t n = elementSize * count;
  if (!destination || elementSize <= 0 || count <= 0 || n <= 0) return 0;
  auto* out = static_cast<uint8_t*>(destination);
  if (m_Type == eBufferKind_Wrap) {
    if (m_Size == 0) return 0;
    int64_t p = m_Position % m_Size;
    if (p < 0) p += m_Size;
    int64_t done = 0;
    // A wrap buffer delivers the full count by repeating its content: 10 bytes from a size of 4 go
    // round two and a half times.
    while (done < n) {
      const int64_t piece = std::min<int64_t>(n - done, m_Size - p);
      memcpy(out + done, m_pData + p, size_t(piece));
      done += piece;
      p = (p + piece) % m_Size;
    }
    m_Position = int32_t(p);
    return n;
  }
  if (m_Position < 0) m_Position = 0;
  if (m_Position >= m_Size) return 0;
  const int64_t moved = std::min<int64_t>(n, m_Size - m_Position);
  memcpy(out, m_pData + m_Position, size_t(moved));
  m_Position += int32_t(moved);
  return moved;
}

void IBuffer::WriteString(const char* text) {
  // Null text is written as the one-character string "\x04". The result of Write is not passed on,
  // so a refused string goes unnoticed.
  RValue_SetString(&m_Scratch, text ? text : "\x04");
  Write(eBuffer_String, &m_Scratch);
  RValue_SetUndefined(&m_Scratch);
}

char* IBuffer::ReadString() {
  RValue_SetUndefined(&m_Scratch);
  char* copy = nullptr;
  if (Read(eBuffer_String, &m_Scratch) == 0 && RValue_Kind(&m_Scratch) == VALUE_STRING)
    copy = String_Duplicate(RValue_GetString(&m_Scratch));
  RValue_Free(&m_Scratch);
  RValue_SetUndefined(&m_Scratch);
  return copy;
}

// ---- Fast buffers ----

int FastBuffer::Write(int32_t type, RValue* value) {
  if (type != eBuffer_U8) return -4;
  if (m_Position >= m_Size || m_Position < 0) return -2;
  // The mark is raised before the cursor advances: a write at position 5 makes it at least 6.
  if (m_Position >= m_UsedSize) m_UsedSize = m_Position + 1;
  // The cast keeps the low eight bits, so 257 is stored as 1.
  m_pData[m_Position++] = uint8_t(BufferCodec_ToInt32(value));
  return 0;
}

int FastBuffer::Read(int32_t type, RValue* value) {
  *value = {{.val = 0}, 0, VALUE_REAL};
  // value is already 0 here, so a refused read leaves 0 and does not move the cursor.
  if (type != eBuffer_U8) return -4;
  if (m_Position >= m_Size || m_Position < 0) return -2;
  value->val = m_pData[m_Position++];
  return 0;
}

void FastBuffer::Peek(int32_t offset, int32_t type, RValue* value) {
  *value = {{.val = 0}, 0, VALUE_REAL};
  if (offset >= 0 && offset < m_Size && type == eBuffer_U8) value->val = m_pData[offset];
}

void FastBuffer::Poke(int32_t offset, int32_t type, RValue* value) {
  // Outside the buffer, or for a type other than eBuffer_U8, nothing is written and nothing
  // reported.
  if (offset < 0 || offset >= m_Size || type != eBuffer_U8) return;
  m_pData[offset] = uint8_t(BufferCodec_ToInt32(value));
  if (m_UsedSize <= offset) m_UsedSize = offset + 1;
}
