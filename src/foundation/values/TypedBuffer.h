// The typed byte stream that values are saved into and loaded from. The engine's buffer class
// implements it; the value code only needs these typed reads and writes at the stream position.
#pragma once
#include <cstdint>

#include "foundation/values/RValue.h"

// Buffer data types used by the value format (little-endian, as the buffer writes them).
enum eBufferType : int32_t {
  eBuffer_U32 = 5,     // written from an unsigned 32-bit integer; read as an int64 value
  eBuffer_S32 = 6,     // read as an int32 value
  eBuffer_F64 = 9,     // read as a number
  eBuffer_String = 11, // text and its NUL; read as a string value
  eBuffer_U64 = 12,    // read as an int64 value
};

class ITypedBuffer {
 public:
  virtual ~ITypedBuffer() = default;
  // Writes the value as the given type at the position: 0, or negative when it cannot.
  virtual int Write(int32_t type, RValue* value) = 0;
  // Reads a value of the given type at the position: 0, or -1 past the end (the value is then
  // the number -3).
  virtual int Read(int32_t type, RValue* value) = 0;
  // Writes a string (type 11); a null text is written as the one-byte text 0x04.
  virtual void WriteString(const char* text) = 0;
  // Reads a string (type 11) into a memory-manager copy, or null when none could be read.
  virtual char* ReadString() = 0;
  // The bytes between the position and the end, for readers that check a count read from the
  // stream before they act on it; unknown (as many as can be) unless the stream tells.
  virtual int64_t BytesLeft() const { return INT64_MAX; }
};

// The binary value format of saved games: the kind word (u32), then by kind: a double (number,
// bool), a string, an element count (s32) and the elements (array), a 64-bit payload (ptr, int64,
// ref) or an int32. Flags are not written.
void RValue_Serialise(const RValue* value, ITypedBuffer* buffer);
// Reads one value in that format into value (its old content is not released). False when the
// stream ran out or was malformed; what could be read is kept.
bool RValue_DeSerialise(RValue* value, ITypedBuffer* buffer);
// Whether a value read in that format can be stored: its kind word is one whose payload the
// format carries whole, or one without payload (number, string, array, pointer, undefined,
// int32, int64, null, bool, ref, unset). Structs, methods, accessors, vectors, iterators and
// unknown kind words come back without their payload. Array elements that cannot be stored
// become undefined, nested arrays likewise.
bool RValue_LoadedValueUsable(RValue* value);
// Releases a value read in that format, usable or not.
void RValue_DropLoaded(RValue* value);
