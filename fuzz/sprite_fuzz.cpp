// Sprites loaded from bytes at run time (sprite_add, URL bodies): GIF, PNG, JPEG, DDS and ASTC
// told apart by their first bytes. The first byte picks the frame count, so strips of many
// frames and more frames than columns are tried too.
#include <cstddef>
#include <cstdint>

#include "assets/Sprite.h"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  g_pTextureBackend = &kNoTextures;
  if (size < 1) return 0;
  const int32_t frames = int32_t(data[0] % 8) + (data[0] >= 0xF0 ? 100000 : 1);
  CSprite sprite;
  sprite.LoadFromMemory(data + 1, int64_t(size - 1), frames, 0, data[0] & 0x10, data[0] & 0x20, 0, 0, true);
  return 0;
}
