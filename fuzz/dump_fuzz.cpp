// Fuzz target for the data-file dump: any bytes must dump without a crash or a read out of bounds.
#include <cstddef>
#include <cstdint>
#include <sstream>

#include "kvb/Dump.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::ostringstream sink;
  kvb::DumpFile({data, size}, sink);
  return 0;
}
