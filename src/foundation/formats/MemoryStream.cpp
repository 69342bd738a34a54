/*
 * Reads and writes bytes at one shared position in a block that grows as needed. Writes pass
 * through Reserve, which makes room or refuses, and the typed reads pass through Read after
 * checking that enough bytes remain. Release drops the block and frees it when the stream owns it.
 * A borrowed view holds just a pointer into the source's block, so the source must neither be
 * destroyed nor grow while the view is in use.
 */
#include "foundation/formats/MemoryStream.h"

#include <algorithm>
#include <cstring>

#include "foundation/memory/MemoryManager.h"

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
// Streams stay well inside what sizes and offsets of 64 bits can express.
constexpr int64_t kMaxStreamSize = int64_t(1) << 46;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

MemoryStream::MemoryStream(int64_t size) {
  if (size > 0 && size <= kMaxStreamSize) {
    m_pData = static_cast<uint8_t*>(MemoryManager::Alloc(size_t(size), __FILE__, __LINE__, true));
    if (m_pData) m_Size = size;
  }
}

MemoryStream::~MemoryStream() { Release(); }

// Leaves the position alone; the callers that go on using the stream set it themselves.
void MemoryStream::Release() {
  if (!m_Borrowed) KV_FREE(m_pData);
  m_pData = nullptr;
  m_Borrowed = false;
  m_Size = 0;
}

bool MemoryStream::Reserve(int64_t n) {
  if (m_Size - m_Position >= n) return true;
  // A view cannot grow: its bytes belong to another stream.
  if (m_Borrowed) return false;
  const int64_t needed = m_Position + n;
  if (needed > kMaxStreamSize) return false;
  // Doubling keeps repeated small writes from reallocating each time: at size and position 8,
  // writing 4 needs 12 and gets 16. The size then includes spare room, so the position tells how
  // much was written.
  const int64_t newSize = 2 * m_Size > needed ? 2 * m_Size : needed;
  void* data = MemoryManager::ReAlloc(m_pData, size_t(newSize), __FILE__, __LINE__, true);
  if (!data) return false;
  m_pData = static_cast<uint8_t*>(data);
  m_Size = newSize;
  return true;
}

int32_t MemoryStream::Write(const void* bytes, int32_t length) {
  if (!bytes || length < 1 || !Reserve(length)) return 0;
  memcpy(m_pData + m_Position, bytes, size_t(length));
  m_Position += length;
  return length;
}

int32_t MemoryStream::Read(void* destination, int32_t length) {
  const int64_t n = std::min<int64_t>(length, Remaining());
  if (n <= 0) return 0;
  memcpy(destination, m_pData + m_Position, size_t(n));
  m_Position += n;
  return int32_t(n);
}

int64_t MemoryStream::Seek(int32_t offset, int32_t whence) {
  int64_t position;
  switch (whence) {
    case 0: position = offset; break;
    case 1: position = m_Position + offset; break;
    case 2: position = m_Size + offset; break;
    default: return m_Position;
  }
  if (position < 0 || position > m_Size) return -1;
  m_Position = position;
  return position;
}

uint32_t MemoryStream::ReadU32() {
  uint32_t v = 0;
  if (Remaining() < 4) return 0;
  Read(&v, 4);
  return v;
}

int64_t MemoryStream::ReadI64() {
  int64_t v = 0;
  if (Remaining() < 8) return 0;
  Read(&v, 8);
  return v;
}

double MemoryStream::ReadDouble() {
  double v = 0;
  if (Remaining() < 8) return 0;
  Read(&v, 8);
  return v;
}

void MemoryStream::WriteString(const char* text) {
  const size_t length = text ? strlen(text) : 0;
  // Null and empty texts both store a count of 0, which ReadString gives back as null.
  const int32_t n = length > size_t(INT32_MAX) ? 0 : int32_t(length);
  WriteU32(uint32_t(n));
  Write(text, n);
}

char* MemoryStream::ReadString() {
  if (Remaining() <= 0) return static_cast<char*>(KV_ALLOC(1));
  uint32_t count = 0;
  Read(&count, 4);  // missing high bytes stay 0
  if (count == 0) return nullptr;
  // The text is at most what remains: a count past the end never sizes the block.
  const int64_t n = std::min<int64_t>(int32_t(count) < 0 ? 0 : int32_t(count), Remaining());
  // The extra byte ends the text. A count of 100 with 5 bytes left makes a 6-byte block, and a
  // count with its top bit set makes the empty text.
  char* text = static_cast<char*>(KV_ALLOC(size_t(n) + 1));
  if (text) Read(text, int32_t(n));
  return text;
}

void MemoryStream::CopyFrom(MemoryStream* source, int64_t length, bool borrow) {
  if (length == 0) {
    const int64_t n = source->m_Size;
    if (n > 0 && n <= INT32_MAX) Write(source->m_pData, int32_t(n));
    source->m_Position = source->m_Size;
    return;
  }
  const int64_t n = std::clamp<int64_t>(std::min(length, source->Remaining()), 0, INT32_MAX);
  if (borrow) {
    Release();
    m_Borrowed = true;
    m_pData = source->m_pData + source->m_Position;
    // The view starts at its end, so a reader must seek back first. From a source of size 10 at
    // position 4, a length of 20 yields 6 bytes.
    m_Size = m_Position = n;
  } else if (n > 0) {
    Write(source->m_pData + source->m_Position, int32_t(n));
  }
  source->m_Position += n;
}

char* MemoryStream::ToHexString() const {
  if (m_Position <= 0) return nullptr;
  char* text = static_cast<char*>(KV_ALLOC_NOCLEAR(size_t(m_Position) * 2 + 1));
  if (!text) return nullptr;
  char* out = text;
  for (int64_t i = 0; i < m_Position; ++i) {
    *out++ = kHexDigits[m_pData[i] >> 4];
    *out++ = kHexDigits[m_pData[i] & 15];
  }
  *out = 0;
  return text;
}

void MemoryStream::FromHexString(const char* text) {
  // A pair's second character is read just when the first is a digit, so the scan stops at the
  // terminator. "ABC" gives one pair and the odd digit is dropped.
  int64_t pairs = 0;
  if (text)
    while (HexValue(text[2 * pairs]) >= 0 && HexValue(text[2 * pairs + 1]) >= 0) ++pairs;
  uint8_t* data = nullptr;
  if (pairs > 0) {
    data = static_cast<uint8_t*>(KV_ALLOC(size_t(pairs)));
    if (!data) pairs = 0;
  }
  for (int64_t i = 0; i < pairs; ++i)
    data[i] = uint8_t(HexValue(text[2 * i]) << 4 | HexValue(text[2 * i + 1]));
  // The old block goes after decoding, so the text may lie inside it.
  Release();
  m_pData = data;
  m_Size = pairs;
  m_Position = 0;
}
