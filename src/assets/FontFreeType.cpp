// File fonts: loading a font file through FreeType, the raw kerning table, and the glyph cache
// that renders glyphs on first use into fixed-size slots of the font's cache texture.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MODULE_H
#include FT_TRUETYPE_TAGS_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "assets/Font.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/system/DebugConsole.h"
#include "graphics/Batch.h"
#include "graphics/GPUTexture.h"
#include "debug/DrawFrameCount.h"
#include "io/LoadSave.h"
#include "vm/Variable_Services.h"
#include "foundation/values/RealToInt.h"

// Copied into a font's antialias field, as 3 or 0, when a file font is constructed.
bool g_FontAddAntialias = true;
// Mirrors the spread held by the FreeType library. BeginSDFDraw compares against it to avoid
// setting the property again for each draw.
int32_t g_FreeTypeSpread = 8;

namespace {

FT_Library g_FreeType = nullptr;

// Keeping the colour white under zero alpha stops filtering from darkening glyph edges. AddGlyph
// only has to put coverage into the top byte.
constexpr uint32_t kClearTexel = 0x00FFFFFFu;  // white, fully transparent

uint16_t BE16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

// The largest cache texture side we make, whatever font_texture_page_size says.
constexpr int32_t kMaxCacheSide = 8192;

}  // namespace

void Font_InitFreeType() {
  // Closing the library also destroys the faces opened from it, so fonts must have dropped theirs
  // through Font_CloseFace before this runs a second time.
  if (g_FreeType) FT_Done_FreeType(g_FreeType);
  g_FreeType = nullptr;
  const FT_Error error = FT_Init_FreeType(&g_FreeType);
  if (error) {
    g_pConsole->Output("Error while initialising FreeType %d\n", int(error));
    g_FreeType = nullptr;
    return;
  }
  FT_Int spread = 8;
  // The "bsdf" module turns a rendered bitmap into a distance field, which is the route AddGlyph
  // takes. If the query fails, g_FreeTypeSpread keeps its earlier value.
  const FT_Error e = FT_Property_Get(g_FreeType, "bsdf", "spread", &spread);
  if (e) g_pConsole->Output("Couldn't get SDF spread value from FreeType %d\n", int(e));
  else g_FreeTypeSpread = spread;
}

bool Font_SetFreeTypeSpread(int32_t spread) {
  if (!g_FreeType) return false;
  FT_Int value = spread;
  if (FT_Property_Set(g_FreeType, "bsdf", "spread", &value)) return false;
  // Recorded only after FreeType has accepted the value, so the mirror never holds a spread that
  // was refused.
  g_FreeTypeSpread = spread;
  return true;
}

// Has to run before the font's file bytes are freed, as the face reads from them. Clearing the
// pointer makes a second call do nothing.
void Font_CloseFace(CFont* font) {
  if (font->cache.face) FT_Done_Face(font->cache.face);
  font->cache.face = nullptr;
}

// Appends to out and does not clear it. The table has a 4-byte header; each subtable starts with 6
// bytes, followed in format 0 by 8 more and then pairs of 6 bytes.
void Font_ReadKernTable(const uint8_t* table, size_t length, std::vector<FontKernPair>& out) {
  if (!table || length < 4) return;
  const uint32_t subtables = BE16(table + 2);
  size_t at = 4;
  for (uint32_t t = 0; t < subtables && length - at >= 6; ++t) {
    const uint8_t* sub = table + at;
    const uint32_t subLength = BE16(sub + 2);
    const uint32_t coverage = BE16(sub + 4);
    size_t next = at + subLength;
    // Accepts format 0 subtables with horizontal kerning values: a coverage of 0x0001 passes,
    // while 0x0003, which marks minimum values, is skipped.
    if ((coverage >> 8) == 0 && (coverage & 3) == 1 && length - at >= 14) {
      // Pairs are clipped to the table: a long subtable's 16-bit length cannot be trusted.
      const size_t available = (length - at - 14) / 6;
      // With a table of 100 bytes and a subtable at 4 there is room for (100 - 4 - 14) / 6 = 13
      // pairs, so a header that claims 20 yields 13.
      const size_t pairs = std::min<size_t>(BE16(sub + 6), available);
      const uint8_t* p = sub + 14;
      for (size_t i = 0; i < pairs; ++i, p += 6)
        out.push_back({BE16(p), BE16(p + 2), int16_t(BE16(p + 4))});
      // For the same reason the next subtable starts after the pairs at the earliest: one whose
      // length falls short of its pairs (a wrapped length, or one that lies) would otherwise
      // make the next read them again, and a chain of such subtables costs the square of the
      // table. Every byte is read once.
      next = std::max(next, at + 14 + 6 * pairs);
    }
    // A length shorter than the subtable's own header gives no usable step: with 0, a skipped
    // subtable would be visited again and again.
    if (subLength < 6) break;
    at = next;
    // Keeps at below length, so the unsigned subtraction in the loop condition cannot wrap round.
    if (at >= length) break;
  }
}

// Halves the side until the texture has room for at most four cells per character, counting one
// extra. From 2048 with 20 by 20 cells and 95 characters the limit is 384: 512 still holds 655, so
// the result is 256 with 163.
int32_t Font_CacheSide(int32_t pageSize, int32_t cellW, int32_t cellH, int32_t characters) {
  int64_t side = std::min<int64_t>(pageSize, kMaxCacheSide);
  const int64_t cell = std::max<int64_t>(int64_t(cellW) * cellH, 1);
  const int64_t limit = 4 * (int64_t(characters) + 1);
  while (side > 0 && side * side / cell > limit) side /= 2;
  // A page size of zero or less ends as 0, for which CFontGlyphCache::Init creates no texture.
  return int32_t(std::max<int64_t>(side, 0));
}

// ---- File fonts ----

CFont::CFont(const char* fileName, float sizeIn, bool boldIn, bool italicIn, int32_t firstIn, int32_t lastIn) {
  // Must come first, so that the fields set below are not wiped again.
  Clear();
  faceName = static_cast<char*>(KV_ALLOC(strlen(fileName ? fileName : "") + 1));
  strcpy(faceName, fileName ? fileName : "");
  size = sizeIn;
  bold = boldIn;
  italic = italicIn;
  first = std::max(firstIn, 0);
  last = std::min(lastIn, 255);
  charset = 0;
  antialias = g_FontAddAntialias ? 3 : 0;
  // Runs last because loading reads faceName, size and first from the fields set above.
  valid = LoadFreeTypeFont();
}

// Fills in the font step by step. On failure, what has already been stored, such as fileBytes and
// cache.face, stays with the font and is not released here.
bool CFont::LoadFreeTypeFont() {
  int64_t length = 0;
  uint8_t* bytes = nullptr;
  // A file in the save area takes precedence over a bundled one of the same name.
  if (LoadSave_SaveFileExists(faceName)) bytes = LoadSave_ReadSaveFile(faceName, &length);
  else if (LoadSave_BundleFileExists(faceName)) bytes = LoadSave_ReadBundleFile(faceName, &length);
  if (!bytes) {
    g_pConsole->Output("FreeType :: unable to find font file %s\n", faceName);
    return false;
  }
  // FreeType does not copy a memory font, so these bytes have to live as long as the face.
  fileBytes = bytes;
  fileLength = int32_t(length);
  if (!g_FreeType) Font_InitFreeType();
  FT_Face face = nullptr;
  FT_Error error = g_FreeType ? FT_New_Memory_Face(g_FreeType, bytes, FT_Long(length), 0, &face) : 1;
  if (error) {
    g_pConsole->Output("FreeType :: error = %08x(%d) :: Unable to open font file %s\n", unsigned(error), int(error),
                       faceName);
    return false;
  }
  cache.face = face;
  // FreeType takes sizes in 64ths of a point, here at 96 dots per inch: a size of 12 is passed as
  // 768 and comes out at 16 pixels per em.
  error = FT_Set_Char_Size(face, 0, FT_F26Dot6(Real_ToInt32(double(size) * 64.0)), 96, 96);
  if (error) {
    g_pConsole->Output("FreeType :: error = %08x(%d) :: Unable to set font pixel size\n", unsigned(error), int(error));
    return false;
  }
  error = FT_Select_Charmap(face, FT_ENCODING_UNICODE);
  if (error) {
    g_pConsole->Output("FreeType :: error = %08x(%d) :: Unable to select unicode font character map\n",
                       unsigned(error), int(error));
    return false;
  }
  cache.ascender = int32_t(face->size->metrics.ascender);

  // The characters of the map below U+10000, in map order.
  std::vector<std::pair<uint32_t, uint32_t>> map;  // character, glyph index
  FT_UInt glyphIndex = 0;
  // A glyph index of 0, not a character code, ends the walk. Characters from U+10000 up are
  // dropped because a glyph record stores its character in 16 bits.
  for (FT_ULong c = FT_Get_First_Char(face, &glyphIndex); glyphIndex != 0; c = FT_Get_Next_Char(face, c, &glyphIndex))
    if (c < 0x10000) map.emplace_back(uint32_t(c), glyphIndex);
  // One more than the map, for the space record that is always made as glyph 0. A font whose map
  // contains a space therefore has two records for character 32.
  glyphCount = int32_t(map.size()) + 1;
  // Replaces the upper bound from the constructor with the highest character in the map, so
  // characters above 255 can be kerned too.
  last = 0;
  for (const auto& entry : map) last = std::max<int32_t>(last, int32_t(entry.first));

  // The kerning pairs, grouped by right glyph.
  std::unordered_map<uint32_t, std::vector<FontKernPair>> byRight;
  // The kern table speaks of glyph indices, and one glyph can serve several characters, so a left
  // glyph may expand into several left characters.
  std::unordered_multimap<uint32_t, uint32_t> charsOfGlyph;
  if (FT_HAS_KERNING(face)) {
    FT_ULong kernLength = 0;
    // The first call, without a buffer, only asks for the table's length; the second one reads it.
    if (!FT_Load_Sfnt_Table(face, TTAG_kern, 0, nullptr, &kernLength) && kernLength > 0) {
      std::vector<uint8_t> kern(kernLength);
      if (!FT_Load_Sfnt_Table(face, TTAG_kern, 0, kern.data(), &kernLength)) {
        std::vector<FontKernPair> pairs;
        Font_ReadKernTable(kern.data(), kern.size(), pairs);
        for (const FontKernPair& p : pairs) byRight[p.right].push_back(p);
      }
    }
    for (const auto& [c, g] : map)
      if (int32_t(c) >= first && int32_t(c) <= last) charsOfGlyph.emplace(g, c);
  }

  glyphs = static_cast<CFontGlyph**>(KV_ALLOC(size_t(glyphCount) * sizeof(CFontGlyph*)));
  ownsGlyphRecords = true;
  const FT_Pos lineAscender = face->size->metrics.ascender;
  // Glyph 0: the space, whatever the map says about it.
  {
    auto* g = static_cast<CFontGlyph*>(KV_ALLOC(sizeof(CFontGlyph)));
    g->ch = 32;
    const FT_UInt space = FT_Get_Char_Index(face, 32);
    // Metrics are in 64ths of a pixel and adding 63 before the shift rounds up: 641 becomes 11
    // pixels.
    if (!FT_Load_Glyph(face, space, FT_LOAD_DEFAULT)) g->shift = int16_t((face->glyph->metrics.horiAdvance + 63) >> 6);
    glyphs[0] = g;
  }
  const FT_Fixed xScale = face->size->metrics.x_scale;
  for (size_t i = 0; i < map.size(); ++i) {
    const auto [c, index] = map[i];
    std::vector<std::pair<int16_t, int16_t>> pairs;
    if (int32_t(c) >= first && int32_t(c) <= last) {
      // A glyph carries the pairs in which it stands on the right, which suits DrawLine asking it
      // about the previous character.
      auto it = byRight.find(index);
      if (it != byRight.end())
        for (const FontKernPair& p : it->second) {
          auto range = charsOfGlyph.equal_range(p.left);
          // FT_MulFix takes font units to 64ths of a pixel, and adding 32 rounds to the nearest
          // pixel: a scaled -70 gives -1.
          for (auto r = range.first; r != range.second; ++r)
            pairs.emplace_back(int16_t(r->second), int16_t((FT_MulFix(p.value, xScale) + 32) >> 6));
        }
      // The left character is held in a signed 16-bit field, so codes from 0x8000 up look
      // negative. Comparing them as unsigned keeps the pairs in character order.
      std::sort(pairs.begin(), pairs.end(),
                [](const auto& a, const auto& b) { return uint16_t(a.first) < uint16_t(b.first); });
    }
    // Record and pairs share one allocation, with four bytes per pair directly behind the record:
    // left character, then amount.
    auto* g = static_cast<CFontGlyph*>(KV_ALLOC(sizeof(CFontGlyph) + pairs.size() * 4));
    g->ch = uint16_t(c);
    // -1 marks a glyph without a place on the cache, as FreeSlots and AddGlyph also do.
    g->x = g->y = -1;
    if (!FT_Load_Glyph(face, index, FT_LOAD_DEFAULT)) {
      const FT_Glyph_Metrics& m = face->glyph->metrics;
      g->w = int16_t((m.width + 63) >> 6);
      // The height is measured from the top of the line down to the glyph's bottom, not over the
      // bitmap alone. An ascender of 1024, a bearing of 640 and a height of 640 give 16 pixels
      // rather than 10.
      g->h = int16_t((m.height + lineAscender - m.horiBearingY + 63) >> 6);
      g->shift = int16_t((m.horiAdvance + 63) >> 6);
      g->offset = int16_t((m.horiBearingX + 63) >> 6);
    }
    g->kerningCount = int16_t(pairs.size());
    auto* out = reinterpret_cast<uint8_t*>(g) + sizeof(CFontGlyph);
    for (const auto& [left, amount] : pairs) {
      memcpy(out, &left, 2);
      memcpy(out + 2, &amount, 2);
      out += 4;
    }
    glyphs[i + 1] = g;
  }
  // The sort must be stable, so that the space made as glyph 0 stays ahead of a space that came
  // from the map.
  std::stable_sort(glyphs, glyphs + glyphCount, [](const CFontGlyph* a, const CFontGlyph* b) { return a->ch < b->ch; });
  IndexGlyphs();
  lineHeight = int32_t((face->size->metrics.height + 63) >> 6);

  // An estimate that serves to choose the texture size. The real slot size is found in AddGlyph
  // from the bitmaps themselves.
  const int32_t cellW = int32_t((face->size->metrics.max_advance + 63) >> 6) + 4;
  const int32_t cellH = lineHeight + 4;
  const int32_t side = Font_CacheSide(g_FontTexturePageSize, cellW, cellH, int32_t(map.size()));
  cache.Init(side, side, face, int32_t(map.size()), sdfSpread);
  cache.sdfPass = sdfEnabled;
  glyphSlots = static_cast<CFontGlyphSlot**>(KV_ALLOC(size_t(glyphCount) * sizeof(CFontGlyphSlot*)));
  cacheTexture = cache.texture;
  return true;
}

void CFont::SetSDF(bool enabled) {
  if (!IsFreeType()) return;
  sdfEnabled = enabled;
  // Plain and distance-field bitmaps cannot share a cache, so a change of mode empties it and
  // glyphs are rendered again when next used.
  if (cache.sdfPass != enabled) {
    cache.sdfPass = enabled;
    cache.Rebuild();
  }
}

void CFont::SetSDFSpread(int32_t spread) {
  if (!IsFreeType()) return;
  sdfSpread = spread;
  if (cache.spread != spread) {
    cache.spread = spread;
    // Plain bitmaps do not depend on the spread, so the cache is thrown away only while it holds
    // distance fields.
    if (cache.sdfPass) cache.Rebuild();
  }
}

// ---- The glyph cache ----

bool CFontGlyphCache::Init(int32_t w, int32_t h, FT_Face f, int32_t, int32_t spreadIn) {
  face = f;
  spread = spreadIn;
  // No slot size is known yet, so the slot list stays empty until AddGlyph has measured a first
  // bitmap.
  glyphWidth = glyphHeight = -1;
  width = std::max(w, 0);
  height = std::max(h, 0);
  if (width == 0 || height == 0) return false;
  const size_t n = size_t(width) * size_t(height);
  ownPixels = static_cast<uint32_t*>(KV_ALLOC_NOCLEAR(n * 4));
  std::fill(ownPixels, ownPixels + n, kClearTexel);
  texture = GR_Texture_CreateFromPixels(width, height, ownPixels, int32_t(n * 4), 6, 0);
  gpu = texture >= 0 ? GR_Texture_GetGPUTexture(texture) : nullptr;
  pixels = ownPixels;
  return true;
}

void CFontGlyphCache::FreeSlots() {
  for (CFontGlyphSlot* s = head; s;) {
    CFontGlyphSlot* next = s->next;
    // The glyph outlives its slot, so it has to forget its position or it would go on drawing from
    // a place that is no longer its own.
    if (s->glyph) s->glyph->x = s->glyph->y = -1;
    delete s;
    s = next;
  }
  head = tail = nullptr;
  slotCount = 0;
}

void CFontGlyphCache::Clear() {
  // Writes to the glyph records, which must therefore still exist when the cache is cleared.
  FreeSlots();
  KV_FREE(ownPixels);
  ownPixels = nullptr;
  pixels = nullptr;
  gpu = nullptr;
  texture = -1;
  width = height = 0;
  glyphWidth = glyphHeight = -1;
}

void CFontGlyphCache::Rebuild() {
  // Tells DrawLine that glyph positions seen earlier no longer hold.
  ++fills;
  // Queued quads still point at the old slots, so they have to be drawn before those areas are
  // reused.
  GR_Batch_Flush();
  FreeSlots();
  if (glyphWidth <= 0 || glyphHeight <= 0 || width <= 0 || height <= 0) return;
  const int32_t slotW = glyphWidth + 2 * padX, slotH = glyphHeight + 2 * padY;
  // At least one slot is made even if the texture is too small for it; AddGlyph catches that case
  // with its bounds check. A 256 by 256 texture with slots of 20 by 24 gets 12 times 10, or 120.
  const int32_t count = std::max((height / slotH) * (width / slotW), 1);
  int32_t x = padX, y = padY;
  for (int32_t i = 0; i < count; ++i) {
    auto* s = new CFontGlyphSlot;
    s->x = x;
    s->y = y;
    s->prev = tail;
    if (tail) tail->next = s;
    else head = s;
    tail = s;
    // Starts a new row when another slot would not fit. With a width of 64, glyphs 16 wide and a
    // padding of 2, slots start at 2, 22 and 42, and then 46 < 62 ends the row.
    if (width - glyphWidth - padX < x + slotW) {
      y += slotH;
      x = padX;
    } else {
      x += slotW;
    }
  }
  slotCount = count;
}

// Our pixels are the master copy: the texture's CPU copy takes the area (or the whole image when
// it has none, after a flush) and the area goes to the GPU.
void CFontGlyphCache::Upload(int32_t x, int32_t y, int32_t w, int32_t h) {
  GPUTexture* t = texture >= 0 ? GR_Texture_GetGPUTexture(texture) : nullptr;
  gpu = t;
  // The rows are copied with the cache's own width as stride, so a texture of another size or
  // format must not be written to.
  if (!t || t->width != width || t->height != height || t->format != 6) return;
  if (!t->pixels) {
    Graphics::CopySurface(t, width, height, reinterpret_cast<const uint8_t*>(pixels), width * height * 4, 6);
    return;
  }
  auto* dst = reinterpret_cast<uint32_t*>(t->pixels);
  for (int32_t r = 0; r < h; ++r)
    memcpy(dst + size_t(y + r) * size_t(width) + size_t(x), pixels + size_t(y + r) * size_t(width) + size_t(x),
           size_t(w) * 4);
  Graphics::UpdateTextureRegion(t, x, y, w, h);
}

// Takes over the slot at the tail, evicting its glyph. Returns null while there are no slots, and
// a slot without a glyph when the area does not fit the texture.
CFontGlyphSlot* CFontGlyphCache::AddGlyph(CFontGlyph* glyph, int32_t stamp, bool antialiased) {
  ++fills;
  bool rendered = false;
  FT_GlyphSlot ft = nullptr;
  int32_t top = 0;
  int32_t lineTop = 0;
  if (face) {
    const FT_UInt index = FT_Get_Char_Index(face, glyph->ch);
    if (!FT_Load_Glyph(face, index, FT_LOAD_DEFAULT)) {
      ft = face->glyph;
      rendered = !FT_Render_Glyph(ft, antialiased ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO);
      // The distance field is made from the bitmap just rendered, so the two calls cannot be
      // swapped.
      if (rendered && sdfPass) rendered = !FT_Render_Glyph(ft, FT_RENDER_MODE_SDF);
    }
  }
  if (rendered) {
    // Rows between the top of the line and the bitmap. A glyph that rises above the line gives a
    // negative number, which cannot be stored in the slot: with an ascender of 1024 and a bearing
    // of 1152 it is -2, so top is 0 and yoffset carries the -2.
    lineTop = int32_t((ascender - ft->metrics.horiBearingY + 63) >> 6);
    top = std::max(0, lineTop);
    const int32_t bw = int32_t(ft->bitmap.width), rows = int32_t(ft->bitmap.rows);
    // A bitmap larger than the slots empties the whole cache and lays it out anew. The sizes only
    // grow here, so this becomes rarer as more glyphs have been seen.
    if (bw > glyphWidth || top + rows > glyphHeight) {
      glyphWidth = std::max(glyphWidth, bw);
      glyphHeight = std::max(glyphHeight, top + rows);
      Rebuild();
    }
  }
  // No slot exists until some glyph has had a bitmap: nothing to give.
  CFontGlyphSlot* slot = tail;
  if (!slot) return nullptr;
  if (slot != head) {  // the slot filled longest ago becomes the newest
    tail = slot->prev;
    tail->next = nullptr;
    slot->prev = nullptr;
    slot->next = head;
    head->prev = slot;
    head = slot;
  }
  if (slot->glyph) {
    // Vertices queued this frame may still sample the old glyph.
    if (slot->stamp == g_DrawFrameCount) GR_Batch_Flush();
    slot->glyph->x = slot->glyph->y = -1;
  }
  slot->glyph = glyph;
  slot->stamp = stamp;
  glyph->x = int16_t(slot->x);
  glyph->y = int16_t(slot->y);

  const int64_t x0 = int64_t(slot->x) - padX, y0 = int64_t(slot->y) - padY;
  const int64_t aw = int64_t(glyphWidth) + 2 * padX, ah = int64_t(glyphHeight) + 2 * padY;
  // The slot stays in the list but is left without a glyph, and the glyph returns to -1, so
  // nothing is drawn from it.
  if (x0 < 0 || y0 < 0 || x0 + aw > width || y0 + ah > height || !pixels) {
    g_pConsole->Output("ERROR: Font cache too small for font glyph - cache size is %dx%d, glyph bounds are %d,%d to %d,%d\n",
                       width, height, int(x0), int(y0), int(x0 + aw), int(y0 + ah));
    glyph->x = glyph->y = -1;
    slot->glyph = nullptr;
    return slot;
  }
  // The padding is cleared as well: DrawLine samples one texel beyond the glyph, and remains of
  // the previous one would show at the edges.
  for (int64_t r = 0; r < ah; ++r) {
    uint32_t* row = pixels + size_t(y0 + r) * size_t(width) + size_t(x0);
    std::fill(row, row + aw, kClearTexel);
  }
  if (rendered) {
    const FT_Bitmap& bm = ft->bitmap;
    // Width and height now come from the bitmap, which in a distance field includes the spread,
    // while the offset still describes the outline. DrawLine makes up the difference with S.
    glyph->w = int16_t(bm.width);
    glyph->shift = int16_t((ft->metrics.horiAdvance + 63) >> 6);
    glyph->offset = int16_t((ft->metrics.horiBearingX + 63) >> 6);
    if (lineTop < 0) glyph->yoffset = int16_t(lineTop);
    // The blank rows above the bitmap count as part of the height, because the quad starts at the
    // slot's top and not at the first inked row.
    glyph->h = int16_t(top + int32_t(bm.rows));
    const int32_t rows = std::min<int32_t>(int32_t(bm.rows), glyphHeight - top);
    for (int32_t r = 0; r < rows; ++r) {
      const uint8_t* src = bm.buffer + int64_t(r) * bm.pitch;
      uint32_t* dst = pixels + size_t(slot->y + top + r) * size_t(width) + size_t(slot->x);
      for (uint32_t c = 0; c < bm.width; ++c) {
        uint32_t a = 0;
        switch (bm.pixel_mode) {
          // One bit per pixel, highest bit first: column 10 is in byte 1 under the mask 0x20.
          case FT_PIXEL_MODE_MONO: a = (src[c >> 3] & (0x80 >> (c & 7))) ? 255 : 0; break;
          case FT_PIXEL_MODE_GRAY: a = src[c]; break;
          // Two bits per pixel, stretched to the full range: a value of 2 becomes 170. The
          // four-bit case below does the same with 15 steps, so 8 becomes 136.
          case FT_PIXEL_MODE_GRAY2: a = ((src[c >> 2] >> (6 - 2 * (c & 3))) & 3) * 255 / 3; break;
          case FT_PIXEL_MODE_GRAY4: a = ((src[c >> 1] >> (4 - 4 * (c & 1))) & 15) * 255 / 15; break;
          default: break;
        }
        dst[c] = kClearTexel | a << 24;
      }
    }
  }
  // Sends the padding along with the glyph, so that the cleared border reaches the texture too.
  Upload(int32_t(x0), int32_t(y0), int32_t(aw), int32_t(ah));
  return slot;
}
