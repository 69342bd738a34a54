/*
 * Stands in for the global texture backend with plain memory, so code under test can make, read
 * back and free textures with no GPU. The constructor points g_pTextureBackend at a table of free
 * functions, which reach the object's `textures` through g_Double; the destructor puts the earlier
 * backend back. A texture's index is its position in that vector, and freeing only clears `live`,
 * so later indexes don't shift.
 */
#include "support/TextureDouble.h"

#include <algorithm>
#include <cstring>

#include "foundation/memory/MemoryManager.h"
#include "graphics/Bitmap32.h"

namespace {

TextureDouble* g_Double = nullptr;

TextureDouble::Texture* Find(int32_t index) {
  if (!g_Double || index < 0 || size_t(index) >= g_Double->textures.size()) return nullptr;
  TextureDouble::Texture& t = g_Double->textures[size_t(index)];
  return t.live ? &t : nullptr;
}

int32_t CreateFromBitmap(const CBitmap32* bitmap) {
  const CBitmap32::Data data = bitmap->GetData();
  return g_Double->Add(bitmap->GetWidth(), bitmap->GetHeight(),
                       std::vector<uint32_t>(data.pixels, data.pixels + data.size / 4));
}

int32_t CreateFromPixels(int32_t width, int32_t height, const void* pixels, int32_t size, int32_t format,
                         int32_t flags) {
  std::vector<uint32_t> copy(size_t(width) * size_t(height));
  // The smaller of the two sizes bounds the copy: a short source leaves the remaining pixels zero,
  // a long one is cut at width * height.
  memcpy(copy.data(), pixels, std::min(size_t(size), copy.size() * 4));
  const int32_t index = g_Double->Add(width, height, std::move(copy), format);
  g_Double->textures[size_t(index)].flags = flags;
  return index;
}

void Free(int32_t texture) {
  if (TextureDouble::Texture* t = Find(texture)) t->live = false;
}

void Preload(int32_t texture) {
  if (TextureDouble::Texture* t = Find(texture)) ++t->preloads;
}

// The pointer leads into the `textures` vector, so it holds only until an Add makes the vector
// grow.
TexturePage* GetEntry(int32_t texture) {
  TextureDouble::Texture* t = Find(texture);
  return t ? &t->page : nullptr;
}

uint32_t* ReadPixels(TexturePage* page, int32_t x, int32_t y, int32_t width, int32_t height) {
  for (TextureDouble::Texture& t : g_Double->textures) {
    if (&t.page != page || !t.live) continue;
    // A rectangle that is empty or leaves the page yields null and isn't counted in `reads`.
    if (x < 0 || y < 0 || width <= 0 || height <= 0 || x + width > page->width || y + height > page->height)
      return nullptr;
    ++g_Double->reads;
    // The caller owns this block. Rows are packed at `width`; on a page 4 wide, x=1, y=2 starts
    // copying at pixel 2*4+1 = 9.
    auto* out = static_cast<uint32_t*>(KV_ALLOC(size_t(width) * size_t(height) * 4));
    for (int32_t r = 0; r < height; ++r)
      memcpy(out + size_t(r) * width, t.pixels.data() + size_t(y + r) * page->width + x, size_t(width) * 4);
    return out;
  }
  return nullptr;
}

const TextureBackend kBackend = {CreateFromBitmap, CreateFromPixels, Free, Preload, GetEntry, ReadPixels};

}  // namespace

TextureDouble::TextureDouble() : m_previous(g_pTextureBackend) {
  g_Double = this;
  g_pTextureBackend = &kBackend;
}

TextureDouble::~TextureDouble() {
  g_pTextureBackend = m_previous;
  g_Double = nullptr;
}

int32_t TextureDouble::Add(int32_t width, int32_t height, std::vector<uint32_t> pixels, int32_t format) {
  Texture t;
  t.page.format = format;
  t.page.hasGPUTexture = true;
  t.page.width = width;
  t.page.height = height;
  t.pixels = std::move(pixels);
  // Pads with zeros or cuts, so each position inside the page has a pixel behind it.
  t.pixels.resize(size_t(width) * size_t(height));
  textures.push_back(std::move(t));
  return int32_t(textures.size() - 1);
}

int32_t TextureDouble::LiveCount() const {
  int32_t n = 0;
  for (const Texture& t : textures) n += t.live;
  return n;
}

uint32_t TextureDouble::Pixel(int32_t texture, int32_t x, int32_t y) const {
  const Texture& t = textures[size_t(texture)];
  return t.pixels[size_t(y) * size_t(t.page.width) + size_t(x)];
}
