// Sound assets carry WAV images from the game's audio group files.
#include <cstddef>
#include <cstdint>

#include "qzal/AudioBuffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WavImage wav;
  if (Wav_Parse(data, size, &wav)) {
    // What the loader hands on lies inside the image.
    if (wav.data < data || wav.data + wav.size > data + size) __builtin_trap();
  }
  return 0;
}
