// Splash images are PNG files from the bundle.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/Splash.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> rgba;
  int width = 0, height = 0;
  Png_Decode(data, size, &rgba, &width, &height);
  return 0;
}
