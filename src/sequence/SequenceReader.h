// A reading position in the loaded data file image for the sequence and curve chunks. Records
// and strings are found by offsets from the first byte of the file, so every read is checked
// against the whole file; the first failed check keeps its reason and every later read gives 0.
#pragma once
#include <cstdint>
#include <cstring>

class SequenceReader {
 public:
  SequenceReader(const uint8_t* base, uint64_t size, uint64_t pos) : m_Base(base), m_Size(size), m_Pos(pos) {}

  bool Ok() const { return m_Error == nullptr; }
  const char* Error() const { return m_Error; }
  // Keeps the first reason only.
  bool Fail(const char* reason) {
    if (!m_Error) m_Error = reason;
    return false;
  }
  uint64_t Pos() const { return m_Pos; }
  void Seek(uint64_t pos) { m_Pos = pos; }
  bool Has(uint64_t bytes) const { return Ok() && m_Pos <= m_Size && bytes <= m_Size - m_Pos; }

  uint32_t U32() {
    if (!Has(4)) return Fail("a record runs past the end of the file"), 0;
    uint32_t v;
    memcpy(&v, m_Base + m_Pos, 4);
    m_Pos += 4;
    return v;
  }
  int32_t I32() { return int32_t(U32()); }
  float F32() {
    const uint32_t bits = U32();
    float v;
    memcpy(&v, &bits, 4);
    return v;
  }
  uint8_t U8At(uint64_t pos) const { return pos < m_Size ? m_Base[pos] : 0; }
  // A count word: negative counts refuse the file, as do counts whose records, at `minBytes`
  // each, could not fit in what is left of it.
  int32_t Count(uint32_t minBytes, const char* what) {
    const int32_t n = I32();
    if (!Ok()) return 0;
    if (n < 0) return Fail(what), 0;
    if (minBytes && uint64_t(n) * minBytes > m_Size - m_Pos) return Fail(what), 0;
    return n;
  }
  // A string reference: 0 gives null; an offset outside the file, or a text that does not end
  // inside it, refuses the file.
  const char* Text() {
    const uint32_t at = U32();
    if (!Ok() || at == 0) return nullptr;
    if (at >= m_Size || !memchr(m_Base + at, 0, size_t(m_Size - at)))
      return Fail("a string reference points outside the file"), nullptr;
    return reinterpret_cast<const char*>(m_Base + at);
  }
  // Moves to the next multiple of 4 counted from the start of the file.
  void Align4() { m_Pos = (m_Pos + 3) & ~uint64_t(3); }

  const uint8_t* Base() const { return m_Base; }
  uint64_t Size() const { return m_Size; }

  // Sub-track records nest; a depth past this refuses the file rather than the stack.
  int32_t depth = 0;
  static constexpr int32_t kMaxTrackDepth = 64;

 private:
  const uint8_t* m_Base;
  uint64_t m_Size;
  uint64_t m_Pos;
  const char* m_Error = nullptr;
};
