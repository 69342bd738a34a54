// Fuzz target for buffer decompression: the input is the used part of a buffer that
// buffer_decompress inflates. Whatever the bytes, the result is null with size 0 or a block of
// the stated size that compresses and inflates back to itself, and the source is left alone.
#include <cstdint>
#include <cstring>
#include <vector>

#include "foundation/memory/MemoryManager.h"
#include "io/Buffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  std::vector<uint8_t> bytes(data, data + size);
  IBuffer source(bytes.data(), int32_t(bytes.size()), eBufferKind_Fixed, 1, false);
  source.m_UsedSize = int32_t(bytes.size());
  int32_t length = -1;
  uint8_t* out = source.Decompress(&length);
  // An empty vector's data() is null, which memcmp may not be given even for no bytes.
  if (size && std::memcmp(bytes.data(), data, size) != 0) __builtin_trap();
  if (!out) {
    if (length != 0) __builtin_trap();
    return 0;
  }
  if (length < 0) __builtin_trap();
  if (length > 0) {
    IBuffer inflated(out, length, eBufferKind_Fixed, 1, false);
    inflated.m_UsedSize = length;
    int32_t packedLength = 0;
    uint8_t* packed = inflated.Compress(0, -1, &packedLength);
    if (!packed) __builtin_trap();
    IBuffer again(packed, packedLength, eBufferKind_Fixed, 1, true);
    again.m_UsedSize = packedLength;
    int32_t backLength = 0;
    uint8_t* back = again.Decompress(&backLength);
    if (!back || backLength != length || std::memcmp(back, out, size_t(length)) != 0) __builtin_trap();
    KV_FREE(back);
  }
  KV_FREE(out);
  return 0;
}
