/*
 * Length-prefixed text for packets: the writer counts the closing zero, so "abc" goes out as 4 and
 * four bytes, and the reader hands back three characters.
 */
#include "debug/DebugWire.h"

void DebugWriter::String(const char* text) {
  if (!text) text = "<null>";
  const size_t length = std::strlen(text);
  U32(uint32_t(length + 1));
  Raw(text, length + 1);
}

bool DebugReader::String(std::string* out) {
  const uint32_t n = U32();
  const uint8_t* bytes = Bytes(n);
  if (!bytes) return false;
  const void* zero = n ? std::memchr(bytes, 0, n) : nullptr;
  const size_t length = zero ? size_t(static_cast<const uint8_t*>(zero) - bytes) : n;
  out->assign(reinterpret_cast<const char*>(bytes), length);
  return true;
}
