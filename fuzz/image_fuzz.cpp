// Texture pages, sprites and screenshots read images from outside: every decoder on the same bytes,
// and the row readers sprite loading uses, which must give what the whole decoders give (the same
// pixels, and a failure where they fail).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "graphics/ImageCodecs.h"

namespace {

// The image read by rows, in bands of 1, 3, 5, ... rows; false where the reader fails.
bool ReadRows(ImageKind kind, const uint8_t* data, uint32_t n, std::vector<uint32_t>* out, int32_t* w, int32_t* h) {
  std::unique_ptr<ImageRows> rows = Image_OpenRows(kind, data, n);
  if (!rows) return false;
  *w = rows->Width(), *h = rows->Height();
  out->resize(size_t(*w) * size_t(*h));
  for (int32_t y = 0, band = 1; y < *h; y += band, band += 2) {
    band = std::min(band, *h - y);
    if (!rows->Read(out->data() + size_t(y) * size_t(*w), band)) return false;
  }
  return rows->Finish();
}

void Compare(ImageKind kind, const uint8_t* data, uint32_t n, uint8_t* whole, int32_t w, int32_t h) {
  std::vector<uint32_t> pixels;
  int32_t rw = 0, rh = 0;
  const bool rows = ReadRows(kind, data, n, &pixels, &rw, &rh);
  if (rows != (whole != nullptr)) __builtin_trap();
  if (whole && (rw != w || rh != h || memcmp(pixels.data(), whole, pixels.size() * 4) != 0)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  g_JPEGErrorsRaise = false;
  const auto n = uint32_t(size);
  int32_t w = 0, h = 0;
  uint8_t* png = ReadPNGToBlock(data, n, &w, &h, false);
  Compare(ImageKind::PNG, data, n, png, w, h);
  FreeImagePixels(png);
  uint8_t* jpeg = ReadJPEG(data, n, &w, &h);
  Compare(ImageKind::JPEG, data, n, jpeg, w, h);
  FreeJPEG(jpeg);
  FreeGIF(ReadGIF(data, n, &w, &h, true));
  uint8_t* gif = ReadGIF(data, n, &w, &h, false);
  Compare(ImageKind::GIF, data, n, gif, w, h);
  FreeGIF(gif);
  FreeQOIF(ReadQOIF(data, n, &w, &h));
  int32_t mips = 0, format = 6, bx = 0, by = 0;
  DDS_GetInfoChecked(data, int64_t(size), &w, &h, &mips, &format, &bx, &by);
  DDS_FreePayload(DDS_CopyPayload(data, int64_t(size)));
  return 0;
}
