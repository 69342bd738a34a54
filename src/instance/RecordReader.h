// Bounds-checked reads of the records of the loaded data file. Chunk records address each other
// and their names by absolute offsets into the file, so every offset is checked against the
// whole file before it is read.
#pragma once
#include <cstdint>
#include <cstring>

#include "runner/Runner_Form.h"

class RecordReader {
 public:
  RecordReader() : m_Base(g_pGameFile), m_Size(g_GameFileSize) {}

  bool Fits(uint64_t offset, uint64_t bytes) const { return offset <= m_Size && bytes <= m_Size - offset; }
  uint32_t U32(uint64_t offset) const { return WAD_ReadU32(m_Base + offset); }
  int32_t I32(uint64_t offset) const { return int32_t(U32(offset)); }
  float F32(uint64_t offset) const {
    float v;
    memcpy(&v, m_Base + offset, 4);
    return v;
  }
  // A NUL-terminated text that starts and ends inside the file, or null.
  const char* Text(uint64_t offset) const {
    if (offset == 0 || offset >= m_Size) return nullptr;
    const void* end = memchr(m_Base + offset, 0, size_t(m_Size - offset));
    return end ? reinterpret_cast<const char*>(m_Base + offset) : nullptr;
  }
  // A table {u32 count, count u32 offsets} at offset; false when it does not fit.
  bool Table(uint64_t offset, uint32_t* count) const {
    if (!Fits(offset, 4)) return false;
    *count = U32(offset);
    return Fits(offset + 4, uint64_t(*count) * 4);
  }
  // The file offset of a pointer into the loaded file.
  uint64_t OffsetOf(const uint8_t* p) const { return uint64_t(p - m_Base); }

 private:
  const uint8_t* m_Base;
  uint64_t m_Size;
};
