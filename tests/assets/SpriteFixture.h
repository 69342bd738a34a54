// Sprites for the asset tests: SPRT chunks loaded from builder-made files, and sprites made in
// memory from bitmaps drawn by rows of characters.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "assets/Sprite.h"
#include "foundation/memory/MemoryManager.h"
#include "graphics/Bitmap32.h"
#include "foundation/values/RefString.h"
#include "kvb/GameBuilder.h"
#include "vm/VM_Error.h"

constexpr uint32_t kOpaque = 0xFF000000u;

// A bitmap from rows of '#' (opaque), '.' (transparent) or a digit d (alpha d * 28).
inline CBitmap32* DrawBitmap(const std::vector<std::string>& rows) {
  auto* b = new CBitmap32(int32_t(rows[0].size()), int32_t(rows.size()), 0);
  for (size_t y = 0; y < rows.size(); ++y)
    for (size_t x = 0; x < rows[y].size(); ++x) {
      const char c = rows[y][x];
      const uint32_t alpha = c == '#' ? 255u : (c >= '0' && c <= '9' ? uint32_t(c - '0') * 28u : 0u);
      b->Pixels()[y * rows[y].size() + x] = alpha << 24 | 0x00405060u;
    }
  return b;
}

// The runtime error that `action` raised ("" for none), with the run left going.
template <class F>
std::string RuntimeErrorOf(F&& action) {
  g_VMGameEnded = 0;
  g_VMErrorReported = 0;
  uint8_t shown = g_VMShowErrors;
  g_VMShowErrors = 0;
  action();
  g_VMShowErrors = shown;
  std::string text = g_VMErrorReported && g_pVMLastError && g_pVMLastError->m_Text ? g_pVMLastError->m_Text : "";
  g_VMGameEnded = 0;
  g_VMErrorReported = 0;
  return text;
}

// A run-time bitmap sprite whose frames are these bitmaps (owned by the sprite), with no
// textures or page entries yet.
inline void GiveFrames(CSprite& s, const std::vector<std::vector<std::string>>& frames) {
  s.Free();
  s.width = int32_t(frames[0][0].size());
  s.height = int32_t(frames[0].size());
  s.num_subimages = s.bitmap_count = int32_t(frames.size());
  s.bitmaps = static_cast<CBitmap32**>(KV_ALLOC(frames.size() * sizeof(CBitmap32*)));
  for (size_t i = 0; i < frames.size(); ++i) s.bitmaps[i] = DrawBitmap(frames[i]);
}

// The mask bit of sprite pixel (x, y) as the layout gives it.
inline bool MaskBit(const CSprite& s, const uint8_t* mask, int32_t x, int32_t y) {
  const int32_t c = x - int32_t(s.bbox_left), r = y - int32_t(s.bbox_top);
  return mask[size_t(r) * s.MaskStride() + size_t(c >> 3)] & (0x80 >> (c & 7));
}

// Builds the file and loads its SPRT chunk into a fresh sprite table; the file stays here, as
// the loaded sprites point into it.
class SpriteFileTest : public testing::Test {
 protected:
  void SetUp() override { Sprite_Init(); }
  void TearDown() override { Sprite_Init(); }

  bool Load(kvb::GameBuilder& b) {
    m_File = b.Build();
    m_Layout = b.LastLayout();
    const kvb::ChunkPlace* c = m_Layout.Find("SPRT");
    Sprite_Init();
    return Sprite_Load(m_File.data() + c->payload, c->length, m_File.data(), m_File.size());
  }
  // Loads bytes edited after building.
  bool Reload() {
    const kvb::ChunkPlace* c = m_Layout.Find("SPRT");
    Sprite_Init();
    return Sprite_Load(m_File.data() + c->payload, c->length, m_File.data(), m_File.size());
  }
  uint32_t Word(uint64_t at) const {
    uint32_t v;
    memcpy(&v, m_File.data() + at, 4);
    return v;
  }
  void SetWord(uint64_t at, uint32_t v) { memcpy(m_File.data() + at, &v, 4); }
  // File offset of sprite slot i's record.
  uint32_t RecordAt(uint32_t i) const { return Word(m_Layout.Find("SPRT")->payload + 4 + 4 * i); }
  // File offset of TPAG entry i.
  uint32_t PageAt(uint32_t i) const { return Word(m_Layout.Find("TPAG")->payload + 4 + 4 * i); }
  const uint8_t* At(uint64_t offset) const { return m_File.data() + offset; }

  static void AddPages(kvb::GameBuilder& b, int n) {
    for (int i = 0; i < n; ++i) b.texturePages.push_back({.x = uint16_t(16 * i), .width = 16, .height = 16});
  }

  std::vector<uint8_t> m_File;
  kvb::Layout m_Layout;
};
