// Typed values of a saved game: the room, layer, instance and camera records are sequences of
// 32-bit integers, floats and strings written with the buffer's typed write at its cursor (so
// with the buffer's own alignment) and read back with its typed read. These two helpers keep
// those records short; the reader converts as the argument readers do (integers truncated,
// flags true when not zero) and remembers whether any read ran past the end.
#pragma once
#include <cstdint>

#include "io/Buffer.h"

class StateWriter {
 public:
  explicit StateWriter(IBuffer* buffer) : m_pBuffer(buffer) {}
  // The bytes the typed write would make of these values (little-endian, as the buffer stores).
  void S32(int32_t v) { m_pBuffer->WriteEncoded(&v, 4); }
  void U32(uint32_t v) { m_pBuffer->WriteEncoded(&v, 4); }
  void F32(float v) { m_pBuffer->WriteEncoded(&v, 4); }
  void F64(double v) { m_pBuffer->WriteEncoded(&v, 8); }
  void Bool(bool v) { S32(v ? 1 : 0); }
  // Null is written as the empty string.
  void Str(const char* text) { m_pBuffer->WriteString(text ? text : ""); }
  IBuffer* Buffer() const { return m_pBuffer; }

 private:
  IBuffer* m_pBuffer;
};

class StateReader {
 public:
  explicit StateReader(IBuffer* buffer) : m_pBuffer(buffer) {}
  int32_t S32() { return ToInt32(Get(eBuffer_S32)); }
  uint32_t U32() { return uint32_t(ToInt64(Get(eBuffer_U32))); }
  float F32() { return float(ToReal(Get(eBuffer_F32))); }
  double F64() { return ToReal(Get(eBuffer_F64)); }
  bool Bool() { return ToReal(Get(eBuffer_S32)) != 0; }
  // A memory-manager copy of the string read (empty when the stream ran out).
  char* Str();
  // Whether every read so far found its bytes.
  bool Ok() const { return m_Ok; }
  // The bytes between the cursor and the end of the buffer.
  int64_t Left() const {
    const int64_t left = int64_t(m_pBuffer->m_Size) - m_pBuffer->m_Position;
    return left > 0 ? left : 0;
  }
  // A count read from the stream is believable when it is not negative and count records of at
  // least recordBytes each fit in what is left. A count that fails marks the stream bad.
  bool CountFits(int64_t count, int64_t recordBytes) {
    if (count < 0 || (recordBytes > 0 && count > Left() / recordBytes)) m_Ok = false;
    return m_Ok;
  }
  void Fail() { m_Ok = false; }
  IBuffer* Buffer() const { return m_pBuffer; }

 private:
  RValue Get(int32_t type) {
    RValue value = {{.val = 0}, 0, VALUE_REAL};
    if (m_pBuffer->Read(type, &value) != 0) {
      m_Ok = false;
      RValue_Free(&value);
      value = {{.val = 0}, 0, VALUE_REAL};
    }
    return value;
  }
  static double ToReal(const RValue& v) {
    switch (v.kind & KIND_MASK) {
      case VALUE_INT32: return v.v32;
      case VALUE_INT64: return double(v.v64);
      case VALUE_REAL:
      case VALUE_BOOL: return v.val;
      default: return 0;
    }
  }
  static int64_t ToInt64(const RValue& v) {
    switch (v.kind & KIND_MASK) {
      case VALUE_INT32: return v.v32;
      case VALUE_INT64: return v.v64;
      default: {
        const double d = ToReal(v);
        return d > -9.2e18 && d < 9.2e18 ? int64_t(d) : 0;
      }
    }
  }
  static int32_t ToInt32(const RValue& v) { return int32_t(ToInt64(v)); }
  IBuffer* m_pBuffer;
  bool m_Ok = true;
};

inline char* StateReader::Str() {
  char* text = m_pBuffer->ReadString();
  if (!text) {
    m_Ok = false;
    text = String_Duplicate("");
  }
  return text;
}
