// Fuzz target for base64 decoding: the bytes as a text are decoded into buffers of exactly the
// sizes callers use (the decoded length, one more for a terminator, and a few too small ones);
// nothing may be written past a buffer. The decoded bytes, encoded and decoded again, come back
// unchanged, and the decoded length of their encoding is their size.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/text/Base64.h"

namespace {

// Decodes into a block of exactly `size` bytes (its own allocation, so a write past it is caught).
std::vector<uint8_t> Decode(const char* text, size_t size, bool terminate) {
  std::unique_ptr<uint8_t[]> block(new uint8_t[size ? size : 1]);
  const size_t n = Base64_DecodeToBuffer(text, block.get(), size, terminate);
  if (n > size) __builtin_trap();
  return std::vector<uint8_t>(block.get(), block.get() + n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const int64_t length = Base64_DecodedLength(text.c_str());
  if (length < 0) __builtin_trap();
  for (size_t small : {size_t(0), size_t(1), size_t(2)}) {
    Decode(text.c_str(), small, false);
    Decode(text.c_str(), small, true);
  }
  Decode(text.c_str(), size_t(length) + 1, true);
  const std::vector<uint8_t> bytes = Decode(text.c_str(), size_t(length), false);

  std::string encoded((bytes.size() + 2) / 3 * 4 + 1, '\0');
  base64_encode(bytes.data(), bytes.size(), encoded.data(), encoded.size());
  encoded.resize(strlen(encoded.c_str()));
  if (Base64_DecodedLength(encoded.c_str()) != int64_t(bytes.size())) __builtin_trap();
  if (Decode(encoded.c_str(), bytes.size(), false) != bytes) __builtin_trap();
  return 0;
}
