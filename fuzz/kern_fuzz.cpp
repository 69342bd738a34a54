// A raw TrueType "kern" table as a font file brings it: every format-0 horizontal pair, read only
// within the table's length.
#include <cstdint>
#include <vector>

#include "assets/Font.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<FontKernPair> pairs;
  Font_ReadKernTable(data, size, pairs);
  // Every pair read must have come from inside the table: 6 bytes each after a 14-byte header.
  if (pairs.size() * 6 > size) __builtin_trap();
  return 0;
}
