// Script values to and from the bytes of the thirteen buffer data types (little-endian). The
// buffer class, its fills and the built-ins share these routines.
#pragma once
#include <cstddef>
#include <cstdint>

#include "foundation/values/RValue.h"

// One encoded value: fixed-size types in `inline`, texts in place in the value's string.
struct EncodedValue {
  uint8_t inline_[8] = {};
  const uint8_t* bytes = inline_;
  int64_t length = 0;
  EncodedValue() = default;
  EncodedValue(const EncodedValue&) = delete;
  EncodedValue& operator=(const EncodedValue&) = delete;
};

// False for a type outside 1..13 or a null text. The argument readers raise their type errors.
bool BufferCodec_Encode(int32_t type, RValue* value, EncodedValue* out);
// The value of DataTypeSize(type) bytes, by the type's table (strings excluded).
void BufferCodec_Decode(int32_t type, const uint8_t* bytes, RValue* value);
// A string value of length bytes.
void BufferCodec_MakeString(RValue* value, const uint8_t* bytes, size_t length);
int32_t BufferCodec_ToInt32(RValue* value);
