// A raw TrueType "kern" table as a font file brings it: every format-0 horizontal pair, read only
// within the table's length.
#include <cstdint>
#include <vector>

#include "assets/Font.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<FontKernPair> pairs;
  Font_ReadKernTable(data, size, pairs);
  // Every pair read must have come from its own 6 bytes of the table, after the table's 4-byte
  // header and at least one 14-byte subtable header: no byte is read twice.
  if (!pairs.empty() && 4 + 14 + pairs.size() * 6 > size) __builtin_trap();
  return 0;
}
