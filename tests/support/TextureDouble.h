// A texture table for tests of code that makes, reads back and frees textures: textures live in
// memory with their pixels, and every call is counted. Installed while the object lives.
#pragma once
#include <cstdint>
#include <vector>

#include "graphics/TextureLookup.h"

class TextureDouble {
 public:
  struct Texture {
    TexturePage page;
    std::vector<uint32_t> pixels;
    bool live = true;
    int32_t flags = 0;
    int32_t preloads = 0;
  };

  TextureDouble();
  ~TextureDouble();
  TextureDouble(const TextureDouble&) = delete;
  TextureDouble& operator=(const TextureDouble&) = delete;

  // A resident RGBA8 texture (or another format) holding these pixels; its index.
  int32_t Add(int32_t width, int32_t height, std::vector<uint32_t> pixels, int32_t format = 6);
  int32_t LiveCount() const;
  uint32_t Pixel(int32_t texture, int32_t x, int32_t y) const;

  std::vector<Texture> textures;
  int32_t reads = 0;

 private:
  const TextureBackend* m_previous;
};
