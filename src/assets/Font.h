// Fonts: the font record shared by bitmap fonts of the data file, the built-in fallback font,
// fonts made from sprite frames and fonts rendered at run time from font files through
// FreeType into a glyph cache; the font table of a run; the glyph lookup and measuring that text
// layout uses; and the drawing of one line of glyphs into the vertex batch (plain, spaced,
// transformed, four-coloured), with the signed-distance-field shaders and their effects.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "debug/DrawFrameCount.h"
#include "foundation/values/RValue.h"
#include "graphics/TextureLookup.h"

class CObjectBase;
struct GPUTexture;
struct Shader;
typedef struct FT_FaceRec_* FT_Face;

// A glyph: the same 18 bytes in memory and in the data file, followed by its kerning pairs
// {int16 preceding character, int16 amount}, sorted by preceding character. Records of the data
// file are used in place, so nothing here may assume alignment.
struct __attribute__((packed)) CFontGlyph {
  uint16_t ch = 0;
  int16_t x = 0, y = 0;      // on the page (file fonts: on the cache texture, -1 while not cached)
  int16_t w = 0, h = 0;      // sprite fonts: w is the glyph's frame
  int16_t shift = 0;         // advance
  int16_t offset = 0;        // horizontal offset from the pen
  int16_t yoffset = 0;       // vertical offset from the line top
  int16_t kerningCount = 0;  // 0 or less: none

  int16_t PairChar(int32_t i) const {
    int16_t v;
    memcpy(&v, reinterpret_cast<const uint8_t*>(this) + 18 + 4 * size_t(i), 2);
    return v;
  }
  int16_t PairAmount(int32_t i) const {
    int16_t v;
    memcpy(&v, reinterpret_cast<const uint8_t*>(this) + 20 + 4 * size_t(i), 2);
    return v;
  }
  // The amount for the preceding character, 0 when the glyph has no pair for it. Inline: text
  // drawing asks once a glyph, and a call there would spill the whole pen state around it.
  int32_t Kerning(uint32_t preceding) const {
    int32_t lo = 0, hi = kerningCount - 1;
    while (lo <= hi) {
      const int32_t mid = (lo + hi) / 2;
      const uint32_t c = uint16_t(PairChar(mid));
      if (c == preceding) return PairAmount(mid);
      if (c < preceding) lo = mid + 1;
      else hi = mid - 1;
    }
    return 0;
  }
  bool Cached() const { return !(x == -1 && y == -1); }
};
static_assert(sizeof(CFontGlyph) == 18);

// Outline, glow and drop-shadow settings of signed-distance-field text. Colours are 0xAABBGGRR;
// only red, green and blue reach the shaders.
struct FontEffectParams {
  bool enabled = false;
  float thickness = 0.0f;
  uint32_t coreColour = 0xFFFFFFFFu;
  float coreAlpha = 1.0f;
  bool glowEnabled = false;
  float glowStart = 0.0f, glowEnd = 32.0f;
  uint32_t glowColour = 0xFFFFFFFFu;
  float glowAlpha = 1.0f;
  bool outlineEnabled = false;
  float outlineDistance = 1.0f;
  uint32_t outlineColour = 0xFF000000u;
  float outlineAlpha = 1.0f;
  bool dropShadowEnabled = false;
  float dropShadowSoftness = 0.0f;
  float dropShadowOffsetX = 0.0f, dropShadowOffsetY = 0.0f;
  uint32_t dropShadowColour = 0xFF000000u;
  float dropShadowAlpha = 1.0f;
};

// One slot of a glyph cache: a fixed-size area of the cache texture.
struct CFontGlyphSlot {
  CFontGlyphSlot* next = nullptr;
  CFontGlyphSlot* prev = nullptr;
  CFontGlyph* glyph = nullptr;
  int32_t x = 0, y = 0;  // the glyph area, inside the padding
  int32_t stamp = 0;     // draw frame of the glyph's last lookup
};

// The cache texture of a file font, cut into equal slots that hold one rendered glyph each. The
// slot filled longest ago is reused first; the slot size only grows, and growing empties the
// cache.
struct CFontGlyphCache {
  CFontGlyphSlot* head = nullptr;  // most recently filled
  CFontGlyphSlot* tail = nullptr;  // filled longest ago
  GPUTexture* gpu = nullptr;
  FT_Face face = nullptr;
  int32_t texture = -1;
  int32_t slotCount = 0;
  int32_t glyphWidth = -1, glyphHeight = -1;
  int32_t width = 0, height = 0;
  int32_t padX = 2, padY = 2;
  bool sdfPass = false;
  int32_t spread = 8;
  // The pixels of the cache texture, kept here and copied to the texture area by area.
  uint32_t* pixels = nullptr;
  uint32_t* ownPixels = nullptr;
  int32_t ascender = 0;  // of the face at its size, 26.6
  uint32_t fills = 0;    // glyphs rendered and rebuilds: glyph places may have moved since

  bool Init(int32_t width, int32_t height, FT_Face face, int32_t glyphCount, int32_t spread);
  // Renders the glyph into a slot; null when the cache has no slot to give.
  CFontGlyphSlot* AddGlyph(CFontGlyph* glyph, int32_t stamp, bool antialiased);
  void Rebuild();
  void FreeSlots();
  void Upload(int32_t x, int32_t y, int32_t w, int32_t h);
  void Clear();
};

class CFont {
 public:
  CFont();
  // The built-in font from its compiled-in description.
  struct BuiltinRecord;
  explicit CFont(const BuiltinRecord& record);
  // A sprite font: one glyph per frame, mapped by the UTF-8 map.
  CFont(int32_t sprite, const char* map, bool proportional, int32_t separation);
  // A file font, rendered through FreeType.
  CFont(const char* fileName, float size, bool bold, bool italic, int32_t first, int32_t last);
  virtual ~CFont();
  CFont(const CFont&) = delete;
  CFont& operator=(const CFont&) = delete;

  void Clear();
  // One FONT record at `record` of the data file at base (fileSize bytes), in the layout of the
  // format version. False, with the reason, when a count or offset does not fit the file.
  bool LoadFromChunk(const uint8_t* record, const uint8_t* base, uint64_t fileSize, int32_t version,
                     const char** error = nullptr);
  bool LoadFreeTypeFont();

  // The glyph of a character, the missing-glyph mark's when the font has none. With cache, a
  // file font's glyph is rendered into the cache texture when it is not there, and its slot is
  // marked used this frame. The usual case (a character below 256 whose glyph the font has and
  // has cached) is inline.
  CFontGlyph* GetGlyph(uint32_t ch, bool cache) {
    if (ch < 256 && glyphs) {
      const int32_t index = latinIndex[ch];
      if (index >= 0) {
        CFontGlyph* g = glyphs[index];
        if (!cache || !glyphSlots || g->w < 1 || g->h < 1) return g;
        if (g->Cached() && glyphSlots[index]) {
          glyphSlots[index]->stamp = g_DrawFrameCount;
          return g;
        }
      }
    }
    return LookUpGlyph(ch, cache);
  }
  int32_t GetGlyphShift(uint32_t ch);
  int32_t GetKernedShift(int32_t preceding, uint32_t ch);
  int32_t TextWidth(const uint32_t* text, float extra);
  float TextWidthPart(const uint32_t* text, int32_t count, float extra);
  int32_t GetScaledHeight() const { return int32_t(float(lineHeight) * yscale); }

  const char* GetName() const { return faceName; }
  float GetSize() const { return size; }
  bool GetBold() const { return bold; }
  bool GetItalic() const { return italic; }
  int32_t GetFirst() const { return first; }
  int32_t GetLast() const { return last; }
  // The page entry's address, or the cache texture's index when the font has no entry.
  intptr_t GetTPE() const { return tpe ? intptr_t(tpe) : intptr_t(cacheTexture); }
  bool IsSDF() const { return sdfEnabled; }
  bool IsFreeType() const { return glyphSlots != nullptr; }
  int32_t GetSDFSpread() const { return sdfSpread; }
  void SetSDF(bool enabled);
  void SetSDFSpread(int32_t spread);
  void ReleaseCacheTexture();
  void SetEffectParams(CObjectBase* params);
  void GetEffectParams(RValue* result) const;
  int32_t GlyphIndex(const CFontGlyph* glyph) const;
  // Fills the direct index of the first 256 characters once the glyph table is sorted.
  void IndexGlyphs();

  // ---- Drawing one line of UTF-32 text ----
  void Draw(const uint32_t* text, uint32_t colour, float x, float y, float alpha);
  void DrawSpaced(const uint32_t* text, uint32_t colour, bool baseline, float x, float y, float alpha,
                  float charSpacing, float wordSpacing);
  void DrawTransformed(const uint32_t* text, uint32_t colour, float x, float y, float xscale, float yscale,
                       float angle, float alpha);
  void DrawColour(const uint32_t* text, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float x, float y,
                  float alpha);
  void DrawTransformedColour(const uint32_t* text, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float x,
                             float y, float xscale, float yscale, float angle, float alpha);
  void BeginSDFDraw(bool shadowPass, const FontEffectParams* params);
  bool NeedsShadowPass(const FontEffectParams* params) const;

  // ---- Fields ----
  char* faceName = nullptr;
  TexturePageEntry* tpe = nullptr;
  CFontGlyph** glyphs = nullptr;
  uint8_t* fileBytes = nullptr;
  CFontGlyphCache cache;
  CFontGlyphSlot** glyphSlots = nullptr;
  int32_t fileLength = 0;
  float size = 12.0f;
  int32_t ascenderOffset = 0, ascender = 0;
  int32_t sdfSpread = 8;
  FontEffectParams effects;
  int32_t charset = 0, antialias = 0;
  int32_t first = 32, last = 128;
  int32_t spriteIndex = -1;
  int32_t pageWidth = 0, pageHeight = 0;
  int32_t lineHeight = 0;
  int32_t cacheTexture = -1;
  int32_t glyphCount = 0;
  float xscale = 1.0f, yscale = 1.0f;
  bool bold = false, italic = false, valid = true, sdfEnabled = false;

  // What a font owns beyond the data file: the glyph block (built-in and sprite fonts), each
  // glyph record (file fonts) and the page entry (built-in font).
  void* ownedGlyphBlock = nullptr;
  bool ownsGlyphRecords = false;
  bool ownsTPE = false;
  int32_t ownedTexture = -1;
  // The table index of each of the first 256 characters (-1: not in the table): text is mostly
  // these, and the direct index spares the search through a large face's table.
  int32_t latinIndex[256];

  CFontGlyph* LookUpGlyph(uint32_t ch, bool cache);

  // The page the glyphs lie on (the entry's page, or the cache texture), and the entry's place.
  TexturePage* PageTexture(float* pageX, float* pageY);
  // A sprite font's glyph: its frame with the top-left corner at (x, y).
  void DrawSpriteGlyph(const CFontGlyph* g, uint32_t colour, float x, float y, float xs, float ys, float angle,
                       float alpha, const uint32_t* colours4);
};

struct CFont::BuiltinRecord {
  struct Glyph {
    int16_t ch, x, y, w, h, shift, offset;
  };
  const char* name;
  const char* faceName;
  int32_t size;
  int32_t bold, italic;
  uint32_t rangeWord;
  int32_t last;
  float xscale, yscale;
  int32_t glyphCount;
  const Glyph* glyphs;
  int32_t pageWidth, pageHeight;
  const uint8_t* coverage;  // pageWidth x pageHeight alpha bytes
};
// The compiled-in description of the built-in font.
const CFont::BuiltinRecord& Font_BuiltinRecord();

uint32_t UTF32_StrLen(const uint32_t* text);
// A UTF-8 text as zero-terminated code points.
std::vector<uint32_t> Font_DecodeUTF8(const char* text);

// ---- The font table ----
void Font_Init();
// The FONT chunk; the version is the data file's format version. False after a load error when a
// count or offset does not fit the file.
bool FONT_Load(const uint8_t* payload, uint32_t length, const uint8_t* base, uint64_t fileSize, int32_t version);
void Font_InitSDFShaders();
void Font_FreeAll();
int32_t Font_GetCount();
bool Font_Exists(int32_t index);
CFont* Font_Get(int32_t index);
const char* Font_GetName(int32_t index);
int32_t Font_Find(const char* name);
void Font_GetIndices(std::vector<int32_t>& out);
int32_t Font_CountUsed();
// The slots as the argument readers check them (null = empty).
void* const* Font_Slots();
int32_t Font_AddFile(const char* name, float size, bool bold, bool italic, int32_t first, int32_t last);
int32_t Font_AddSprite(int32_t sprite, int32_t first, bool proportional, int32_t separation);
int32_t Font_AddSpriteExt(int32_t sprite, const char* map, bool proportional, int32_t separation);
bool Font_ReplaceSprite(int32_t index, int32_t sprite, int32_t first, bool proportional, int32_t separation);
bool Font_ReplaceSpriteExt(int32_t index, int32_t sprite, const char* map, bool proportional, int32_t separation);
bool Font_Delete(int32_t index);
int32_t Font_Capacity();

// ---- FreeType state ----
// Whether fonts added afterwards are antialiased (font_add_enable_aa).
extern bool g_FontAddAntialias;
// FreeType's current signed-distance-field spread.
extern int32_t g_FreeTypeSpread;
bool Font_SetFreeTypeSpread(int32_t spread);
// A pair of a raw TrueType "kern" table: glyph indices and the amount in font units.
struct FontKernPair {
  uint32_t left, right;
  int16_t value;
};
// Every pair of the format-0 horizontal subtables of a raw "kern" table, read only within the
// table's length.
void Font_ReadKernTable(const uint8_t* table, size_t length, std::vector<FontKernPair>& out);
// The side of a new cache texture for cells of cellW x cellH and that many characters.
int32_t Font_CacheSide(int32_t pageSize, int32_t cellW, int32_t cellH, int32_t characters);

// ---- Signed-distance-field drawing ----
void Font_EndSDFDraw();
// The shader in use by an SDF draw: 0 plain, 1 effect, 2 blur, -1 none.
int32_t Font_SDFShaderInUse();
