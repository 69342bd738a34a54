// Little-endian byte writer and bounded reader for the debugger's packets. Replies grow in one
// vector; a reader never reads past the packet it wraps and reports a short packet as a failure
// instead of reading garbage.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

class DebugWriter {
 public:
  std::vector<uint8_t> bytes;

  size_t Size() const { return bytes.size(); }
  void Clear() { bytes.clear(); }
  template <typename T>
  void Put(T value) {
    const size_t at = bytes.size();
    bytes.resize(at + sizeof(T));
    std::memcpy(bytes.data() + at, &value, sizeof(T));  // the host is little-endian
  }
  void U8(uint8_t v) { Put(v); }
  void U16(uint16_t v) { Put(v); }
  void U32(uint32_t v) { Put(v); }
  void S32(int32_t v) { Put(v); }
  void U64(uint64_t v) { Put(v); }
  void F32(float v) { Put(v); }
  void F64(double v) { Put(v); }
  void Raw(const void* data, size_t length) {
    const size_t at = bytes.size();
    bytes.resize(at + length);
    if (length) std::memcpy(bytes.data() + at, data, length);
  }
  // u32 N (= length + 1) and the text with its zero byte; a missing text is "<null>".
  void String(const char* text);
  // A count written before its records are known: remember the position, patch it later.
  size_t Placeholder() {
    const size_t at = bytes.size();
    U32(0);
    return at;
  }
  void PatchU32(size_t at, uint32_t value) { std::memcpy(bytes.data() + at, &value, 4); }
};

class DebugReader {
 public:
  DebugReader(const uint8_t* data, size_t length) : m_Data(data), m_Length(length) {}

  bool Ok() const { return m_Ok; }
  size_t Position() const { return m_Pos; }
  size_t Remaining() const { return m_Ok ? m_Length - m_Pos : 0; }
  template <typename T>
  T Get() {
    T value{};
    if (!m_Ok || m_Length - m_Pos < sizeof(T)) {
      m_Ok = false;
      return value;
    }
    std::memcpy(&value, m_Data + m_Pos, sizeof(T));
    m_Pos += sizeof(T);
    return value;
  }
  uint32_t U32() { return Get<uint32_t>(); }
  int32_t S32() { return Get<int32_t>(); }
  uint64_t U64() { return Get<uint64_t>(); }
  double F64() { return Get<double>(); }
  // A pointer to the next `length` bytes, or null (and the reader failed) when the packet is
  // shorter.
  const uint8_t* Bytes(size_t length) {
    if (!m_Ok || m_Length - m_Pos < length) {
      m_Ok = false;
      return nullptr;
    }
    const uint8_t* at = m_Data + m_Pos;
    m_Pos += length;
    return at;
  }
  // u32 N then N bytes. The text ends at its first zero byte or at N, whichever comes first; the
  // peer's zero byte is not trusted. False when N runs past the packet.
  bool String(std::string* out);

 private:
  const uint8_t* m_Data;
  size_t m_Length;
  size_t m_Pos = 0;
  bool m_Ok = true;
};

constexpr uint32_t kDebugMagic = 0xBE11C0DEu;
constexpr uint32_t kDebugRequestWord = 44;
