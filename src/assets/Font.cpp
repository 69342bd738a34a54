// The font record, glyph lookup and measuring, the FONT chunk, the built-in font, sprite fonts
// and the font table.
#include "assets/Font.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "assets/Sprite.h"
#include "debug/DrawFrameCount.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/system/ErrorHook.h"
#include "foundation/text/Utf8.h"
#include "graphics/TextureGroups.h"

// FreeType side (FontFreeType.cpp).
void Font_InitFreeType();
void Font_CloseFace(CFont* font);

namespace {

constexpr uint32_t kMissingGlyph = 0x25AF;  // white vertical rectangle

// The position in this table is the font's index. Font_Delete leaves a null slot behind, so the
// indices of the other fonts do not shift. g_FontNames runs parallel to it, with the same length
// and its own copies of the names, so both must grow and shrink together.
std::vector<CFont*> g_Fonts;
std::vector<char*> g_FontNames;
// The capacity is counted here rather than taken from the vector, so Font_Capacity follows the
// steps of AppendSlot and not the library's growth.
int32_t g_FontCapacity = 0;

// The caller owns the copy and must release it with KV_FREE. Null stays null, which keeps a
// missing name distinct from an empty one.
char* CopyText(const char* text) {
  if (!text) return nullptr;
  const size_t n = strlen(text);
  auto* copy = static_cast<char*>(KV_ALLOC_NOCLEAR(n + 1));
  memcpy(copy, text, n + 1);
  return copy;
}

// Copied byte by byte because records in the data file may lie at unaligned addresses.
uint32_t ReadU32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}
int32_t ReadI32(const uint8_t* p) { return int32_t(ReadU32(p)); }
float ReadF32(const uint8_t* p) {
  float v;
  memcpy(&v, p, 4);
  return v;
}

// A text at a file offset that ends inside the file, or null.
const char* FileText(const uint8_t* base, uint64_t fileSize, uint32_t offset, bool* bad) {
  // Offset 0 means the text is absent, which is not an error, so *bad stays as it was.
  if (offset == 0) return nullptr;
  // The terminator must be found before the end of the file, since callers later run strlen on the
  // result through CopyText.
  if (offset >= fileSize || !memchr(base + offset, 0, size_t(fileSize - offset))) {
    *bad = true;
    return nullptr;
  }
  return reinterpret_cast<const char*>(base + offset);
}

// Range word: first character in bits 0-15, character set in 16-23 and antialiasing + 1 in 24-31,
// the last two taken only when not zero.
void ApplyRangeWord(CFont* f, uint32_t word) {
  // For 0x02010020 the character set becomes 1, antialiasing 2 - 1 = 1 and the first character
  // 0x20 = 32. A zero byte leaves its field as it was, which is why antialiasing is stored one
  // higher: a stored 1 can then say "off".
  if (word & 0x00FF0000u) f->charset = int32_t((word >> 16) & 0xFF);
  if (word & 0xFF000000u) f->antialias = int32_t(word >> 24) - 1;
  f->first = int32_t(word & 0xFFFF);
}

// Null entries are skipped, and a font without glyphs gives 0.
int32_t GreatestGlyphHeight(const CFont* f) {
  int32_t h = 0;
  for (int32_t i = 0; i < f->glyphCount; ++i)
    if (f->glyphs[i]) h = std::max<int32_t>(h, f->glyphs[i]->h);
  return h;
}

// Two null entries compare as equal, which keeps this a valid ordering for the sort. Nulls at the
// end are also what FindGlyph's search relies on.
bool GlyphLess(const CFontGlyph* a, const CFontGlyph* b) {
  if (!a || !b) return a && !b;  // null entries sort last
  return a->ch < b->ch;
}

// Grows the table when full and appends an empty slot; its index.
int32_t AppendSlot() {
  // Growth is by five slots: an empty table goes to 5, and one loaded with 12 records goes to 17
  // on the next addition. Slots emptied by Font_Delete are not reused, so a new font gets an index
  // past the existing ones.
  if (int32_t(g_Fonts.size()) == g_FontCapacity) {
    g_FontCapacity += 5;
    g_Fonts.reserve(size_t(g_FontCapacity));
    g_FontNames.reserve(size_t(g_FontCapacity));
  }
  g_Fonts.push_back(nullptr);
  g_FontNames.push_back(nullptr);
  return int32_t(g_Fonts.size()) - 1;
}

// Places a freshly made font in a new slot; -1 (and the slot given back) when it is not valid.
int32_t AddFont(CFont* font) {
  // Takes ownership of the font. The slot is appended first, so a rejected font has to pop both
  // tables to keep them the same length; the raised capacity stays.
  const int32_t slot = AppendSlot();
  if (!font->valid) {
    delete font;
    g_Fonts.pop_back();
    g_FontNames.pop_back();
    return -1;
  }
  g_Fonts[size_t(slot)] = font;
  char name[32];
  // The name comes from the slot, so the font in slot 12 is called __newfont12.
  snprintf(name, sizeof name, "__newfont%d", slot);
  g_FontNames[size_t(slot)] = CopyText(name);
  return slot;
}

// Takes ownership of the font even when it returns false. The old font is deleted only once the
// new one is known to be valid, so a failed replacement leaves the slot untouched. The slot's name
// is not changed.
bool ReplaceFont(int32_t index, CFont* font) {
  if (index < 0 || index >= Font_GetCount()) {
    delete font;
    return false;
  }
  if (!font->valid) {
    delete font;
    return false;
  }
  delete g_Fonts[size_t(index)];
  g_Fonts[size_t(index)] = font;
  return true;
}

// The UTF-8 map of Font_AddSprite: the characters first .. first + frames - 1.
std::vector<char> SequentialMap(int32_t first, int32_t frames) {
  // A UTF-8 character takes at most four bytes, and one more is kept for the terminator. With no
  // frames the map is an empty string; first 48 with 10 frames gives "0123456789".
  std::vector<char> map(size_t(std::max(frames, 0)) * 4 + 1, 0);
  char* cursor = map.data();
  for (int32_t i = 0; i < frames; ++i) UTF8_EncodeChar(&cursor, uint32_t(first + i));
  *cursor = 0;
  return map;
}

}  // namespace

// ---- Glyph records ----

uint32_t UTF32_StrLen(const uint32_t* text) {
  uint32_t n = 0;
  if (text) while (text[n]) ++n;
  return n;
}

// The result ends in a zero even for null, so it is not empty and the sprite font constructor can
// drop the terminator with pop_back.
std::vector<uint32_t> Font_DecodeUTF8(const char* text) {
  std::vector<uint32_t> out;
  if (!text) {
    out.push_back(0);
    return out;
  }
  out.reserve(size_t(UTF8_Length(text)) + 1);
  const char* cursor = text;
  while (*cursor) out.push_back(UTF8_DecodeChar(&cursor));
  out.push_back(0);
  return out;
}

// ---- CFont ----

CFont::CFont() {
  // Clear does not touch sdfSpread, so the value set here survives it, and also the Clear at the
  // start of LoadFromChunk.
  sdfSpread = g_FreeTypeSpread;
  Clear();
}

CFont::~CFont() {
  Clear();
  cache.FreeSlots();
}

void CFont::Clear() {
  cache.FreeSlots();  // the slots mark their glyphs: before the glyphs go
  KV_FREE(faceName);
  faceName = nullptr;
  KV_FREE(fileBytes);
  fileBytes = nullptr;
  fileLength = 0;
  // Glyph records of the data file are used in place and must not be freed; only the pointer table
  // is the font's own then. The loop needs glyphCount, so that is reset further down.
  if (ownsGlyphRecords && glyphs)
    for (int32_t i = 0; i < glyphCount; ++i) KV_FREE(glyphs[i]);
  ownsGlyphRecords = false;
  if (ownedGlyphBlock) {
    KV_FREE(ownedGlyphBlock);  // the pointer table lives in the same block
    ownedGlyphBlock = nullptr;
  } else {
    KV_FREE(glyphs);
  }
  glyphs = nullptr;
  for (int32_t& i : latinIndex) i = -1;
  KV_FREE(glyphSlots);
  glyphSlots = nullptr;
  Font_CloseFace(this);
  ReleaseCacheTexture();
  cache.Clear();
  // The page entry usually points into the data file. Only the built-in font allocates one, and
  // ownsTPE tells the two apart.
  if (ownsTPE) KV_FREE(tpe);
  ownsTPE = false;
  tpe = nullptr;
  if (ownedTexture >= 0) GR_Texture_Free(ownedTexture);
  ownedTexture = -1;
  xscale = yscale = 1.0f;
  size = 12.0f;
  ascenderOffset = ascender = 0;
  bold = italic = false;
  first = 32;
  last = 128;
  // A cleared font counts as valid, so a constructor that fails must set this to false after its
  // Clear.
  valid = true;
  spriteIndex = -1;
  cacheTexture = -1;
  lineHeight = 0;
  glyphCount = 0;
  pageWidth = pageHeight = 0;
}

// Everything is checked before the first field is filled, so a false return leaves a cleared font.
// On success the glyphs and page entry point into the file image, which must outlive the font.
bool CFont::LoadFromChunk(const uint8_t* record, const uint8_t* base, uint64_t fileSize, int32_t version,
                          const char** error) {
  auto fail = [error](const char* why) {
    if (error) *error = why;
    return false;
  };
  Clear();
  const uint64_t at = uint64_t(record - base);
  // Formats above 16 have four more words from byte 40 on, for ascender offset, ascender,
  // distance-field spread and line height. They push the glyph count from byte 40 to byte 56.
  const bool modern = version > 16;
  const uint64_t headerSize = modern ? 60 : 44;
  // Written as a subtraction after the comparison, so neither an overflowing sum nor a wrapped
  // difference can let a bad offset through.
  if (at > fileSize || fileSize - at < headerSize) return fail("record runs past the file");
  const uint32_t count = ReadU32(record + (modern ? 56 : 40));
  // Widened to 64 bits first: a count of 0x40000000 times 4 would wrap to 0 in 32 bits and pass.
  if (uint64_t(count) * 4 > fileSize - at - headerSize) return fail("glyph offsets run past the file");

  bool bad = false;
  const char* face = FileText(base, fileSize, ReadU32(record + 4), &bad);
  if (bad) return fail("face name does not end inside the file");
  const uint32_t tpeOffset = ReadU32(record + 28);
  if (tpeOffset != 0 && (tpeOffset > fileSize || fileSize - tpeOffset < sizeof(TexturePageEntry)))
    return fail("page entry lies outside the file");
  // Every glyph, pairs included, must lie inside the file before any is used.
  const uint8_t* offsets = record + headerSize;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t g = ReadU32(offsets + 4 * uint64_t(i));
    // A zero offset is allowed and becomes a null entry in the glyph table.
    if (g == 0) continue;
    if (g > fileSize || fileSize - g < sizeof(CFontGlyph)) return fail("glyph lies outside the file");
    // Byte 16 is kerningCount, the last field of the 18-byte record. Each pair adds 4 bytes, so a
    // glyph with 3 pairs needs 18 + 12 = 30 bytes.
    int16_t pairs;
    memcpy(&pairs, base + g + 16, 2);
    if (pairs > 0 && uint64_t(pairs) * 4 > fileSize - g - sizeof(CFontGlyph))
      return fail("kerning pairs run past the file");
  }

  tpe = tpeOffset ? reinterpret_cast<TexturePageEntry*>(const_cast<uint8_t*>(base + tpeOffset)) : nullptr;
  if (modern) {
    size = std::fabs(ReadF32(record + 8));
    ascenderOffset = ReadI32(record + 40);
    ascender = ReadI32(record + 44);
    sdfSpread = ReadI32(record + 48);
    // A spread of 0 or less means an ordinary bitmap font. The older layout has no such word and
    // leaves both fields alone.
    sdfEnabled = sdfSpread > 0;
  } else {
    size = float(ReadI32(record + 8));
  }
  bold = ReadI32(record + 12) != 0;
  italic = ReadI32(record + 16) != 0;
  ApplyRangeWord(this, ReadU32(record + 20));
  last = ReadI32(record + 24);
  if (tpe) {
    pageWidth = tpe->width;
    pageHeight = tpe->height;
  }
  xscale = ReadF32(record + 32);
  yscale = ReadF32(record + 36);
  lineHeight = modern ? ReadI32(record + 52) : 0;
  glyphCount = int32_t(count);
  // At least one entry is allocated, so glyphs is not null for a font with no glyphs.
  // ownsGlyphRecords stays false, so Clear frees this table and not the records behind it.
  glyphs = static_cast<CFontGlyph**>(KV_ALLOC(std::max<size_t>(count, 1) * sizeof(CFontGlyph*)));
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t g = ReadU32(offsets + 4 * uint64_t(i));
    glyphs[i] = g ? reinterpret_cast<CFontGlyph*>(const_cast<uint8_t*>(base + g)) : nullptr;
  }
  faceName = CopyText(face);
  // The older layout comes through here each time, since it stores no line height.
  if (lineHeight == 0) lineHeight = GreatestGlyphHeight(this);
  // The file's glyph order is taken as it stands; FindGlyph needs it ascending by character.
  IndexGlyphs();
  return true;
}

CFont::CFont(const BuiltinRecord& r) {
  Clear();
  {
    const size_t n = size_t(r.pageWidth) * size_t(r.pageHeight);
    std::vector<uint32_t> pixels(n);
    // Coverage becomes the alpha of a white pixel: 0x80 gives 0x80FFFFFF.
    for (size_t i = 0; i < n; ++i) pixels[i] = 0x00FFFFFFu | uint32_t(r.coverage[i]) << 24;
    ownedTexture = GR_Texture_CreateFromPixels(r.pageWidth, r.pageHeight, pixels.data(), int32_t(n * 4), 6, 0);
  }
  if (ownedTexture >= 0) {
    auto* e = static_cast<TexturePageEntry*>(KV_ALLOC(sizeof(TexturePageEntry)));
    // The crop and original sizes equal the page, so glyph positions need no shift within it.
    e->width = e->cropWidth = e->original_width = uint16_t(r.pageWidth);
    e->height = e->cropHeight = e->original_height = uint16_t(r.pageHeight);
    e->texture = int16_t(ownedTexture);
    tpe = e;
    ownsTPE = true;
  }
  pageWidth = r.pageWidth;
  pageHeight = r.pageHeight;
  size = float(r.size);
  bold = r.bold != 0;
  italic = r.italic != 0;
  ApplyRangeWord(this, r.rangeWord);
  last = r.last;
  xscale = r.xscale;
  yscale = r.yscale;
  glyphCount = r.glyphCount;
  // One block: the pointer table, then the 18-byte records (no kerning pairs).
  const size_t table = size_t(glyphCount) * sizeof(CFontGlyph*);
  // With 100 glyphs and 8-byte pointers the records start at byte 800 and the block takes 800 +
  // 1800 + 1 bytes. The extra byte keeps the size above zero when there are no glyphs.
  auto* block = static_cast<uint8_t*>(KV_ALLOC(table + size_t(glyphCount) * sizeof(CFontGlyph) + 1));
  ownedGlyphBlock = block;
  glyphs = reinterpret_cast<CFontGlyph**>(block);
  for (int32_t i = 0; i < glyphCount; ++i) {
    auto* g = reinterpret_cast<CFontGlyph*>(block + table + size_t(i) * sizeof(CFontGlyph));
    const BuiltinRecord::Glyph& d = r.glyphs[i];
    g->ch = uint16_t(d.ch);
    g->x = d.x, g->y = d.y, g->w = d.w, g->h = d.h, g->shift = d.shift, g->offset = d.offset;
    g->yoffset = 0;
    g->kerningCount = 0;
    glyphs[i] = g;
  }
  faceName = CopyText(r.faceName);
  lineHeight = GreatestGlyphHeight(this);
  IndexGlyphs();
}

CFont::CFont(int32_t spriteIdx, const char* map, bool proportional, int32_t separation) {
  Clear();
  const CSprite* s = Sprite_Get(spriteIdx);
  // The frames' page entries: the sprite's own, or the list a data-file record gives.
  const int32_t entries = !s || !s->tpes ? 0
                          : s->tpes_owned  ? s->tpe_count
                          : s->tpe_list_owned ? s->tpe_list_length
                                              : s->num_subimages;
  if (entries <= 0) {
    // AddFont and ReplaceFont look at this flag and discard the font.
    valid = false;
    return;
  }
  faceName = CopyText(s->name ? s->name : Sprite_GetName(spriteIdx));
  spriteIndex = spriteIdx;
  std::vector<uint32_t> chars = Font_DecodeUTF8(map);
  chars.pop_back();
  const int32_t frames = s->num_subimages;
  // Characters beyond the last frame are ignored, and frames beyond the map get no glyph.
  const int32_t c = std::min<int32_t>(int32_t(chars.size()), frames);
  const bool hasSpace = std::find(chars.begin(), chars.end(), 32u) != chars.end();
  // A map without a space gets one appended: "AB" on a sprite of five frames gives c = 2 and total
  // = 3.
  const int32_t total = c + (hasSpace ? 0 : 1);

  const size_t table = size_t(total) * sizeof(CFontGlyph*);
  auto* block = static_cast<uint8_t*>(KV_ALLOC(table + size_t(total) * sizeof(CFontGlyph) + 1));
  ownedGlyphBlock = block;
  glyphs = reinterpret_cast<CFontGlyph**>(block);
  glyphCount = total;
  int32_t widest = 0;
  bool anyOther = false;
  for (int32_t i = 0; i < total; ++i) {
    auto* g = reinterpret_cast<CFontGlyph*>(block + table + size_t(i) * sizeof(CFontGlyph));
    const uint32_t ch = i < c ? chars[size_t(i)] : 32u;
    g->ch = uint16_t(ch);
    // For sprite fonts w holds the frame number, not a width. Sorting moves only pointers, so each
    // record keeps its frame.
    g->w = int16_t(i);
    g->h = int16_t(s->height);
    g->yoffset = 0;
    g->kerningCount = 0;
    if (proportional) {
      float left, right;
      // Reached by the appended space when the map uses up all frames. There is no frame to
      // measure, so the full sprite width stands in.
      if (i >= frames) {
        left = 0, right = float(s->width);
      } else if ((s->type == SPRITE_BITMAP || s->type == SPRITE_SKELETON) && i < entries && s->tpes[i]) {
        // The crop box marks the visible part of the frame, read straight from the page entry.
        left = float(s->tpes[i]->xoffset);
        right = left + float(s->tpes[i]->cropWidth);
      } else {
        const SpriteBox box = s->GetFrameRect(i);
        left = box.left, right = box.right;
      }
      // With left 3, right 13 and separation 2 the advance is 12 and the offset -3, which cancels
      // the blank margin on the frame's left.
      g->shift = int16_t(int32_t(right - left + float(separation)));
      g->offset = int16_t(int32_t(-left));
    } else {
      g->shift = int16_t(int32_t(float(s->width) + float(separation)));
      g->offset = 0;
    }
    // Spaces are left out, so the widest advance comes from mapped characters alone.
    if (i < c && ch != 32u) {
      widest = std::max<int32_t>(widest, g->shift);
      anyOther = true;
    }
    glyphs[i] = g;
  }
  // The appended space takes the widest advance; with no other glyph it keeps its own.
  if (!hasSpace && anyOther) glyphs[total - 1]->shift = int16_t(widest);
  lineHeight = s->height;
  // Must come after the appended space has its advance, since that glyph is found by being last.
  // It also has to precede IndexGlyphs, which stores positions in the sorted table.
  std::stable_sort(glyphs, glyphs + total, GlyphLess);
  IndexGlyphs();
  first = glyphs[0]->ch;
  // Counted from first rather than read from the greatest character: glyphs for space, A and B
  // give first 32 and last 35.
  last = first + glyphCount;
}

// Compares addresses, not characters, so the pointer must come from this font's own table.
int32_t CFont::GlyphIndex(const CFontGlyph* glyph) const {
  for (int32_t i = 0; i < glyphCount; ++i)
    if (glyphs[i] == glyph) return i;
  return -1;
}

namespace {

// Binary search over a table ascending by character with its null entries at the end. An empty
// table starts with hi = -1 and gives -1 at once.
int32_t FindGlyph(const CFont* f, uint32_t c) {
  int32_t lo = 0, hi = f->glyphCount - 1;
  while (lo <= hi) {
    const int32_t mid = (lo + hi) / 2;
    const CFontGlyph* g = f->glyphs[mid];
    if (!g) {  // a null entry of the data file: treat as greater than every character
      hi = mid - 1;
      continue;
    }
    if (g->ch == c) return mid;
    if (g->ch < c) lo = mid + 1;
    else hi = mid - 1;
  }
  return -1;
}

}  // namespace

// Must run again whenever the glyph table changes, because GetGlyph uses these positions without
// checking them. Only exact matches are stored; a -1 sends GetGlyph on to LookUpGlyph, which
// supplies the missing-glyph mark.
void CFont::IndexGlyphs() {
  for (uint32_t c = 0; c < 256; ++c) latinIndex[c] = glyphs ? FindGlyph(this, c) : -1;
}

CFontGlyph* CFont::LookUpGlyph(uint32_t ch, bool cacheIt) {
  auto find = [this](uint32_t c) -> int32_t {
    if (c < 256) return latinIndex[c];
    return FindGlyph(this, c);
  };
  if (!glyphs) return nullptr;
  // Glyph characters are 16 bits wide, so anything above 0xFFFF cannot match and goes straight to
  // the mark.
  int32_t index = ch <= 0xFFFF ? find(ch) : -1;
  // The test against the mark itself avoids repeating a search that has just failed.
  if (index < 0 && ch != kMissingGlyph) index = find(kMissingGlyph);
  if (index < 0) return nullptr;
  CFontGlyph* g = glyphs[index];
  // Only fonts with glyph slots render on demand. Glyphs without an area, such as a blank, have
  // nothing to render and take no slot.
  if (cacheIt && glyphSlots && g->w >= 1 && g->h >= 1) {
    // Both the glyph's place and its slot pointer must be present; if either is gone the glyph is
    // rendered again.
    if (!g->Cached() || !glyphSlots[index]) {
      CFontGlyphSlot* slot = cache.AddGlyph(g, g_DrawFrameCount, antialias > 0);
      // A null slot is stored too, so the next lookup tries again. The glyph is still returned,
      // with usable metrics.
      glyphSlots[index] = slot;
      if (slot) slot->stamp = g_DrawFrameCount;
    } else {
      glyphSlots[index]->stamp = g_DrawFrameCount;
    }
  }
  return g;
}

int32_t CFont::GetGlyphShift(uint32_t ch) {
  // Measuring passes false, so it does not render glyphs or mark slots as used.
  const CFontGlyph* g = GetGlyph(ch, false);
  return g ? g->shift : 0;
}

// The pair is stored with the current glyph and looked up by the character before it; -1 means
// there is none. An advance of 10 with a pair amount of -2 gives 8.
int32_t CFont::GetKernedShift(int32_t preceding, uint32_t ch) {
  const CFontGlyph* g = GetGlyph(ch, false);
  if (!g) return 0;
  return g->shift + (preceding >= 0 ? g->Kerning(uint32_t(preceding)) : 0);
}

int32_t CFont::TextWidth(const uint32_t* text, float extra) {
  if (!text || !*text) return 0;
  // Without glyphs only the gaps count: three characters with extra 4 give 8.
  if (glyphCount == 0) return int32_t(float(int32_t(UTF32_StrLen(text)) - 1) * extra);
  float pen = 0.0f, value = 0.0f;
  int32_t prev = -1;
  for (const uint32_t* p = text; *p; ++p) {
    value = pen + float(GetKernedShift(prev, *p)) * xscale;
    // The pen is cut to whole pixels after each character, and extra goes only between characters.
    // Two advances of 10 at xscale 1.25 with extra 0.5 go 12.5, pen 12, then 24.5, so the result
    // is 24; TextWidthPart gives 25.5 for the same text.
    if (p[1]) pen = float(int32_t(float(int32_t(value)) + extra));
    prev = int32_t(*p);
  }
  return int32_t(value);
}

float CFont::TextWidthPart(const uint32_t* text, int32_t count, float extra) {
  if (!text) return 0.0f;
  float sum = 0.0f;
  int32_t prev = -1;
  for (int32_t i = 0; i < count && text[i]; ++i) {
    sum += float(GetKernedShift(prev, text[i])) * xscale;
    // Looks at the text rather than at count, so the gap after the last measured character is
    // included when more text follows. For "AB" with advances of 10 and extra 2, count 1 gives 12,
    // where B starts, and count 2 gives 22.
    if (text[i + 1]) sum += extra;
    prev = int32_t(text[i]);
  }
  return sum;
}

void CFont::ReleaseCacheTexture() {
  if (cacheTexture >= 0) {
    // The cache may hold the same texture; its handles are dropped first so they do not refer to a
    // freed one.
    if (cache.texture == cacheTexture) {
      cache.texture = -1;
      cache.gpu = nullptr;
    }
    GR_Texture_Free(cacheTexture);
  }
  // Resetting the index makes a second call do nothing, which matters because both Font_FreeAll
  // and Clear come through here.
  cacheTexture = -1;
}

// ---- The table ----

void Font_Init() {
  // A run-time texture group that goes takes the fonts it lists with it.
  g_pfnDeleteGroupFont = [](int32_t font) { Font_Delete(font); };
  // Empties whatever an earlier run left, so this also serves as the second half of Font_FreeAll.
  // Deleting null slots is harmless.
  for (CFont* f : g_Fonts) delete f;
  for (char* n : g_FontNames) KV_FREE(n);
  g_Fonts.clear();
  g_Fonts.shrink_to_fit();
  g_FontNames.clear();
  g_FontNames.shrink_to_fit();
  g_FontCapacity = 0;
  Font_InitFreeType();
}

// The chunk is a count followed by that many file offsets. A failure stops the load, and the fonts
// placed before it stay in the table.
bool FONT_Load(const uint8_t* payload, uint32_t length, const uint8_t* base, uint64_t fileSize, int32_t version) {
  auto fail = [](const char* what, uint32_t slot) {
    Foundation_RaiseError("Error on load\nFONT record %u: %s\n", slot, what);
    return false;
  };
  if (length < 4) return fail("count runs past the chunk", 0);
  const uint32_t count = ReadU32(payload);
  // The length is known to be at least 4 here, so the subtraction cannot wrap.
  if (uint64_t(count) * 4 > length - 4) return fail("offsets run past the chunk", 0);
  // Overwrites the pointers without deleting the fonts, so the table must have been emptied by
  // Font_Init beforehand.
  g_Fonts.assign(count, nullptr);
  g_FontNames.assign(count, nullptr);
  g_FontCapacity = int32_t(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t offset = ReadU32(payload + 4 + 4 * uint64_t(i));
    // A zero offset keeps its slot empty, so later fonts keep the index the file gives them.
    if (offset == 0) continue;
    // Only the name offset in the first four bytes is needed here; LoadFromChunk checks the rest
    // of the record.
    if (offset > fileSize || fileSize - offset < 4) return fail("record lies outside the file", i);
    bool bad = false;
    const char* name = FileText(base, fileSize, ReadU32(base + offset), &bad);
    if (bad) return fail("name does not end inside the file", i);
    auto* font = new CFont;
    const char* error = nullptr;
    if (!font->LoadFromChunk(base + offset, base, fileSize, version, &error)) {
      delete font;
      // The reason is a string literal, so it is still readable after the font is deleted.
      return fail(error, i);
    }
    g_Fonts[i] = font;
    g_FontNames[i] = CopyText(name);
  }
  return true;
}

void Font_FreeAll() {
  for (CFont* f : g_Fonts)
    if (f) f->ReleaseCacheTexture();
  Font_Init();
}

// Counts slots, emptied ones included; Font_CountUsed gives the number of fonts present.
int32_t Font_GetCount() { return int32_t(g_Fonts.size()); }
int32_t Font_Capacity() { return g_FontCapacity; }
bool Font_Exists(int32_t index) { return index >= 0 && index < Font_GetCount() && g_Fonts[size_t(index)]; }
CFont* Font_Get(int32_t index) { return index >= 0 && index < Font_GetCount() ? g_Fonts[size_t(index)] : nullptr; }

// The placeholder text covers a bad index, an empty slot and a font without a name, so the result
// is not null.
const char* Font_GetName(int32_t index) {
  return Font_Exists(index) && g_FontNames[size_t(index)] ? g_FontNames[size_t(index)] : "<undefined>";
}

// The match is exact, case included, and the lowest index wins when names repeat.
int32_t Font_Find(const char* name) {
  if (!name) return -1;
  for (size_t i = 0; i < g_Fonts.size(); ++i)
    if (g_Fonts[i] && g_FontNames[i] && strcmp(g_FontNames[i], name) == 0) return int32_t(i);
  return -1;
}

void Font_GetIndices(std::vector<int32_t>& out) {
  // Indices are appended; what the caller's list already holds is kept.
  for (size_t i = 0; i < g_Fonts.size(); ++i)
    if (g_Fonts[i]) out.push_back(int32_t(i));
}

int32_t Font_CountUsed() {
  return int32_t(std::count_if(g_Fonts.begin(), g_Fonts.end(), [](const CFont* f) { return f != nullptr; }));
}

// The pointer holds only until the table is next grown, reloaded or emptied.
void* const* Font_Slots() { return reinterpret_cast<void* const*>(g_Fonts.data()); }

int32_t Font_AddFile(const char* name, float size, bool bold, bool italic, int32_t first, int32_t last) {
  return AddFont(new CFont(name, size, bold, italic, first, last));
}

int32_t Font_AddSprite(int32_t sprite, int32_t first, bool proportional, int32_t separation) {
  const CSprite* s = Sprite_Get(sprite);
  // A missing sprite gives an empty map, and the constructor then marks the font invalid, so the
  // caller gets -1.
  const std::vector<char> map = SequentialMap(first, s ? s->num_subimages : 0);
  return AddFont(new CFont(sprite, map.data(), proportional, separation));
}

int32_t Font_AddSpriteExt(int32_t sprite, const char* map, bool proportional, int32_t separation) {
  return AddFont(new CFont(sprite, map, proportional, separation));
}

bool Font_ReplaceSprite(int32_t index, int32_t sprite, int32_t first, bool proportional, int32_t separation) {
  // Checked before the font is built to spare that work; ReplaceFont tests the index again because
  // it must also free what it was handed.
  if (index < 0 || index >= Font_GetCount()) return false;
  const CSprite* s = Sprite_Get(sprite);
  const std::vector<char> map = SequentialMap(first, s ? s->num_subimages : 0);
  return ReplaceFont(index, new CFont(sprite, map.data(), proportional, separation));
}

bool Font_ReplaceSpriteExt(int32_t index, int32_t sprite, const char* map, bool proportional, int32_t separation) {
  if (index < 0 || index >= Font_GetCount()) return false;
  return ReplaceFont(index, new CFont(sprite, map, proportional, separation));
}

bool Font_Delete(int32_t index) {
  if (!Font_Exists(index)) return false;
  delete g_Fonts[size_t(index)];
  // The slot is emptied, not erased, so the indices of later fonts stay valid. Clearing both
  // pointers lets lookups skip it and prevents a second release.
  g_Fonts[size_t(index)] = nullptr;
  KV_FREE(g_FontNames[size_t(index)]);
  g_FontNames[size_t(index)] = nullptr;
  return true;
}
