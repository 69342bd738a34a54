// Sprites loaded from bytes at run time (sprite_add, URL bodies): GIF, PNG, JPEG, DDS and ASTC
// told apart by their first bytes. The first byte picks the frame count, so strips of many
// frames and more frames than columns are tried too. Pictures of more than 2^22 pixels are left
// to image_fuzz: the decoders accept up to 2^28, and with no textures to hold them the loader keeps
// its frames as bitmaps, which for such a picture (beside the size probe's own decode here) pass
// the fuzzer's 2 GB limit without any fault.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "assets/Sprite.h"
#include "graphics/ImageCodecs.h"
#include "graphics/TextureLookup.h"

namespace {

// Textures that are never made: the loader's own reading is what is tried here.
int32_t NoBitmapTexture(const CBitmap32*) { return -1; }
int32_t NoPixelTexture(int32_t, int32_t, const void*, int32_t, int32_t, int32_t) { return -1; }
void NoFree(int32_t) {}
void NoPreload(int32_t) {}
TexturePage* NoEntry(int32_t) { return nullptr; }
uint32_t* NoPixels(TexturePage*, int32_t, int32_t, int32_t, int32_t) { return nullptr; }
const TextureBackend kNoTextures = {NoBitmapTexture, NoPixelTexture, NoFree, NoPreload, NoEntry, NoPixels};

// The picture's size as the loader's decoder gives it (decoded once more by the load itself).
bool TooLarge(const uint8_t* bytes, size_t count) {
  if (count < 4) return false;
  int32_t w = 0, h = 0;
  uint8_t* pixels = nullptr;
  if (!memcmp(bytes, "GIF8", 4)) pixels = ReadGIF(bytes, uint32_t(count), &w, &h, false);
  else if (bytes[0] == 0x89 && !memcmp(bytes + 1, "PNG", 3))
    pixels = ReadPNGToBlock(bytes, uint32_t(count), &w, &h, false);
  else if (bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) pixels = ReadJPEG(bytes, uint32_t(count), &w, &h);
  else return false;
  const bool large = pixels && int64_t(w) * h > (int64_t(1) << 22);
  FreeImagePixels(pixels);
  return large;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  g_pTextureBackend = &kNoTextures;
  if (size < 1 || TooLarge(data + 1, size - 1)) return 0;
  const int32_t frames = int32_t(data[0] % 8) + (data[0] >= 0xF0 ? 100000 : 1);
  CSprite sprite;
  sprite.LoadFromMemory(data + 1, int64_t(size - 1), frames, 0, data[0] & 0x10, data[0] & 0x20, 0, 0, true);
  return 0;
}
