// Fuzz target for raw input frame files: the bytes are a "-playback" file read frame by frame. A
// record cut short is no frame, and every keyboard string read ends inside its table.
#include <cstdint>
#include <cstdio>

#include "io/IO_Main.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (!file) return 0;
  size_t frames = 0;
  while (IO_ReadRawFrame(file)) {
    ++frames;
    if (g_IOState.keyboardString[kIOStringMax] != 0) __builtin_trap();
  }
  fclose(file);
  if (frames != size / size_t(kRawFrameSize)) __builtin_trap();
  return 0;
}
