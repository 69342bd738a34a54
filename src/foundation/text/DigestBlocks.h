// Input buffering shared by the 64-byte-block digests (MD5, SHA-1).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

// Adds `length` bytes to a digest whose partial block `buffer` holds `used` bytes: completes that
// block, hashes whole blocks straight from the input (transform(blocks, count)) and keeps the
// tail. Returns the number of bytes the buffer holds afterwards.
template <typename Transform>
size_t DigestBlocks_Feed(uint8_t (&buffer)[64], size_t used, const uint8_t* p, size_t length,
                         Transform transform) {
  if (length == 0) return used;
  if (used) {
    size_t take = 64 - used;
    if (length < take) {
      memcpy(buffer + used, p, length);
      return used + length;
    }
    memcpy(buffer + used, p, take);
    transform(buffer, 1);
    p += take, length -= take;
  }
  transform(p, length / 64);
  memcpy(buffer, p + (length & ~size_t{63}), length & 63);
  return length & 63;
}
