// Texture pages, sprites and screenshots read images from outside: every decoder on the same bytes.
#include <cstddef>
#include <cstdint>

#include "graphics/ImageCodecs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  g_JPEGErrorsRaise = false;
  const auto n = uint32_t(size);
  int32_t w = 0, h = 0;
  FreeImagePixels(ReadPNGToBlock(data, n, &w, &h, false));
  FreeJPEG(ReadJPEG(data, n, &w, &h));
  FreeGIF(ReadGIF(data, n, &w, &h, true));
  FreeQOIF(ReadQOIF(data, n, &w, &h));
  int32_t mips = 0, format = 6, bx = 0, by = 0;
  DDS_GetInfoChecked(data, int64_t(size), &w, &h, &mips, &format, &bx, &by);
  DDS_FreePayload(DDS_CopyPayload(data, int64_t(size)));
  return 0;
}
