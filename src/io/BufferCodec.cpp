/*
 * Encodes a script value into bytes and decodes bytes into a script value, with one switch over
 * the same type numbers for each direction. Fixed-size results are stored inside the EncodedValue,
 * while string results point into the value's own text, so that value must stay alive and
 * unchanged until the bytes are used. Decoding does not cover strings, which
 * BufferCodec_MakeString builds from a known length.
 */
#include "io/BufferCodec.h"

#include <cstring>

#include "foundation/memory/MemoryManager.h"
#include "io/Buffer.h"
#include "vm/VM_Args.h"

namespace {

template <typename T>
void Put(EncodedValue* out, T v) {
  memcpy(out->inline_, &v, sizeof v);
  out->length = sizeof v;
}

// Copying lets bytes sit at any address, aligned for T or not.
template <typename T>
T Get(const uint8_t* bytes) {
  T v;
  memcpy(&v, bytes, sizeof v);
  return v;
}

}  // namespace

int32_t BufferCodec_ToInt32(RValue* value) { return QZGI32(value, 0); }

bool BufferCodec_Encode(int32_t type, RValue* value, EncodedValue* out) {
  out->bytes = out->inline_;
  switch (type) {
    // Only the low byte is kept, so -1 and 255 both store 0xFF.
    case eBuffer_U8: case eBuffer_S8: Put(out, uint8_t(QZGI32(value, 0))); return true;
    case eBuffer_U16: Put(out, uint16_t(QZGU32(value, 0))); return true;
    case eBuffer_S16: Put(out, int16_t(QZGI32(value, 0))); return true;
    case eBuffer_U32: Put(out, QZGU32(value, 0)); return true;
    case eBuffer_S32: Put(out, QZGI32(value, 0)); return true;
    case eBuffer_F16: Put(out, IBuffer::FloatToHalf(float(QZGR(value, 0)))); return true;
    case eBuffer_F32: Put(out, QZGF(value, 0)); return true;
    case eBuffer_F64: Put(out, QZGR(value, 0)); return true;
    case eBuffer_Bool: Put(out, uint8_t(QZGB(value, 0) ? 1 : 0)); return true;
    case eBuffer_U64: Put(out, RValue_ToInt64(value)); return true;
    case eBuffer_String:
    case eBuffer_Text: {
      const char* text = QZGS(value, 0);
      if (!text) return false;
      out->bytes = reinterpret_cast<const uint8_t*>(text);
      // "abc" takes 4 bytes as a string, with its NUL, and 3 as a text.
      out->length = int64_t(strlen(text)) + (type == eBuffer_String);
      return true;
    }
    default: return false;
  }
}

// Overwrites the value without freeing what it held before.
void BufferCodec_Decode(int32_t type, const uint8_t* bytes, RValue* value) {
  auto i32 = [value](int32_t v) { *value = {{.v32 = v}, 0, VALUE_INT32}; };
  auto i64 = [value](int64_t v) { *value = {{.v64 = v}, 0, VALUE_INT64}; };
  auto real = [value](double v) { *value = {{.val = v}, 0, VALUE_REAL}; };
  switch (type) {
    case eBuffer_U8: return i32(bytes[0]);
    case eBuffer_S8: return i32(int8_t(bytes[0]));
    case eBuffer_U16: return i32(Get<uint16_t>(bytes));
    case eBuffer_S16: return i32(Get<int16_t>(bytes));
    // Widened because 0xFFFFFFFF is 4294967295, which a 32-bit integer value cannot hold.
    case eBuffer_U32: return i64(Get<uint32_t>(bytes));
    case eBuffer_S32: return i32(Get<int32_t>(bytes));
    case eBuffer_F16: return real(IBuffer::HalfToFloat(Get<uint16_t>(bytes)));
    case eBuffer_F32: return real(Get<float>(bytes));
    case eBuffer_F64: return real(Get<double>(bytes));
    case eBuffer_Bool: return i32(bytes[0]);
    case eBuffer_U64: return i64(Get<int64_t>(bytes));
    default: return real(0);
  }
}

void BufferCodec_MakeString(RValue* value, const uint8_t* bytes, size_t length) {
  // The source bytes need not end in a NUL, so a terminated copy is made first.
  char* text = static_cast<char*>(KV_ALLOC_NOCLEAR(length + 1));
  memcpy(text, bytes, length);
  text[length] = '\0';
  *value = {{0}, 0, VALUE_UNDEFINED};
  String_New(value, text);
  value->kind = VALUE_STRING;
  KV_FREE(text);
}
