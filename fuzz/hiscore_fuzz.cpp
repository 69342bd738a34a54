// Fuzz target for the high-score file: the bytes are read as "hiscore.dat" into a default table.
// Every name must be a text of at most 256 bytes, and the table written back must read back to
// the same table.
#include <cstdint>
#include <cstring>
#include <vector>

#include "runner/Run_Score.h"

namespace {

bool SameTables(const std::vector<uint8_t>& a) {
  HighScore_Read(a.data(), int64_t(a.size()));
  return HighScore_ToBytes() == a;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  HighScore_Clear();
  // A copy of exactly the input's size, so a read past its end is caught.
  std::vector<uint8_t> file(data, data + size);
  HighScore_Read(file.data(), int64_t(file.size()));
  for (int place = 1; place <= kHighScoreCount; ++place) {
    const char* name = HighScore_GetName(place);
    if (name && strlen(name) > 256) __builtin_trap();
  }
  if (!SameTables(HighScore_ToBytes())) __builtin_trap();
  return 0;
}
