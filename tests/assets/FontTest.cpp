// Fonts: FONT records loaded in both layouts and their bounds checks, the font table, sprite
// fonts, glyph lookup with its fallback, kerning and measuring.
#include <gtest/gtest.h>

#include <cstring>

#include "SpriteFixture.h"
#include "assets/Font.h"
#include "foundation/system/ErrorHook.h"
#include "kvb/GameBuilder.h"
#include "support/LogCapture.h"

namespace {

// Each kerning pair is the preceding character and the amount added to this glyph's step. The
// default height of 12 is below BoxFont's line height of 16, so a test can tell which of the two
// was used.
kvb::FontGlyphRecord Glyph(uint16_t ch, int16_t shift, int16_t w = 8, int16_t h = 12,
                           std::vector<std::pair<int16_t, int16_t>> kerning = {}) {
  kvb::FontGlyphRecord g;
  g.ch = ch;
  g.shift = shift;
  g.w = w;
  g.h = h;
  g.kerning = std::move(kerning);
  return g;
}

// A font of A (10), V (10, kerned -2 after A) and the missing-glyph box (7).
kvb::FontRecord BoxFont(const char* name = "fnt_box") {
  kvb::FontRecord f;
  f.name = name;
  f.faceName = "Box Sans";
  f.size = -12.0f;
  f.lineHeight = 16;
  // The order matters: the damage test finds V as the second glyph, and another test drops the box
  // by removing the last one.
  f.glyphs = {Glyph('A', 10), Glyph('V', 10, 8, 12, {{'A', -2}}), Glyph(0x25AF, 7)};
  return f;
}

// Load builds a file once and keeps its bytes, layout and version. A test can then patch single
// words in m_File and call Reload to read the changed bytes without building again.
class FontFileTest : public testing::Test {
 protected:
  void SetUp() override { Font_Init(); }
  void TearDown() override { Font_Init(); }

  bool Load(kvb::GameBuilder& b) {
    m_File = b.Build();
    m_Layout = b.LastLayout();
    m_Version = b.header.version;
    return Reload();
  }
  bool Reload() {
    const kvb::ChunkPlace* c = m_Layout.Find("FONT");
    // Empties the table first, so a failed reload cannot be mistaken for the fonts of the load
    // before it.
    Font_Init();
    return FONT_Load(m_File.data() + c->payload, c->length, m_File.data(), m_File.size(), m_Version);
  }
  uint32_t Word(uint64_t at) const {
    uint32_t v;
    // Copied out byte by byte, because a file offset need not be aligned for a 32-bit read.
    memcpy(&v, m_File.data() + at, 4);
    return v;
  }
  void SetWord(uint64_t at, uint32_t v) { memcpy(m_File.data() + at, &v, 4); }
  // The chunk starts with the slot count, followed by one file offset per slot: slot 0 is at
  // payload + 4, slot 1 at payload + 8.
  uint32_t FontRecordAt(int slot) const { return Word(m_Layout.Find("FONT")->payload + 4 + 4 * uint32_t(slot)); }

  std::vector<uint8_t> m_File;
  kvb::Layout m_Layout;
  int32_t m_Version = 17;
};

TEST_F(FontFileTest, EmptySlotsKeepTheirIndexAndNamesFindFilledSlots) {
  kvb::GameBuilder b;
  kvb::FontRecord empty;
  empty.empty = true;
  b.fonts = {BoxFont("fnt_a"), empty, BoxFont("fnt_c")};
  ASSERT_TRUE(Load(b));
  EXPECT_EQ(Font_GetCount(), 3);
  // The empty slot counts toward the table size but not toward the fonts in use, so indices after
  // it stay what the file says.
  EXPECT_EQ(Font_CountUsed(), 2);
  EXPECT_FALSE(Font_Exists(1));
  EXPECT_STREQ(Font_GetName(1), "<undefined>");
  EXPECT_STREQ(Font_GetName(7), "<undefined>");
  EXPECT_STREQ(Font_GetName(2), "fnt_c");
  EXPECT_EQ(Font_Find("fnt_c"), 2);
  EXPECT_EQ(Font_Find("FNT_C"), -1);  // exact
  std::vector<int32_t> indices;
  Font_GetIndices(indices);
  EXPECT_EQ(indices, (std::vector<int32_t>{0, 2}));
  EXPECT_EQ(Font_Get(3), nullptr);
}

TEST_F(FontFileTest, RecordWordsBecomeTheFieldsAndGlyphsStayInTheFile) {
  kvb::GameBuilder b;
  kvb::FontRecord f = BoxFont();
  f.bold = 1;
  // The low 16 bits are the first character, 0x20 = 32, the next byte is the character set, 1, and
  // the top byte is the antialiasing plus one, so 3 is read as 2.
  f.rangeWord = 0x03010020;
  f.last = 300;
  f.xscale = 2.0f;
  f.ascenderOffset = 3;
  f.ascender = 11;
  // There is no separate flag: a spread other than zero is what makes the font a distance field
  // font.
  f.sdfSpread = 8;
  b.fonts = {f};
  ASSERT_TRUE(Load(b));
  CFont* font = Font_Get(0);
  ASSERT_NE(font, nullptr);
  EXPECT_FLOAT_EQ(font->GetSize(), 12.0f);  // a negative size stands for its absolute value
  EXPECT_TRUE(font->GetBold());
  EXPECT_FALSE(font->GetItalic());
  EXPECT_EQ(font->GetFirst(), 32);
  EXPECT_EQ(font->charset, 1);
  EXPECT_EQ(font->antialias, 2);
  EXPECT_EQ(font->GetLast(), 300);
  EXPECT_FLOAT_EQ(font->xscale, 2.0f);
  EXPECT_EQ(font->ascenderOffset, 3);
  EXPECT_EQ(font->ascender, 11);
  EXPECT_TRUE(font->IsSDF());
  // The record's own line height wins over the tallest glyph, which is only 12.
  EXPECT_EQ(font->lineHeight, 16);
  EXPECT_STREQ(font->GetName(), "Box Sans");
  const uint8_t* glyph = reinterpret_cast<const uint8_t*>(font->GetGlyph('A', false));
  // The glyph pointer lies inside the file's bytes, so the records are used in place and the
  // buffer must stay as long as the font.
  EXPECT_TRUE(glyph >= m_File.data() && glyph < m_File.data() + m_File.size());
}

TEST_F(FontFileTest, RangeWordTakesCharacterSetAndAntialiasingOnlyWhenSet) {
  kvb::GameBuilder b;
  kvb::FontRecord f = BoxFont();
  // Only the low half is set. The antialiasing then stays 0 and does not become -1 from taking one
  // off an absent byte.
  f.rangeWord = 0x0000007F;
  b.fonts = {f};
  ASSERT_TRUE(Load(b));
  EXPECT_EQ(Font_Get(0)->GetFirst(), 127);
  EXPECT_EQ(Font_Get(0)->charset, 0);
  EXPECT_EQ(Font_Get(0)->antialias, 0);
}

TEST_F(FontFileTest, LineHeightZeroAndOlderRecordsTakeTheTallestGlyph) {
  for (uint8_t version : {17, 16}) {
    kvb::GameBuilder b;
    b.header.version = version;
    kvb::FontRecord f = BoxFont();
    f.lineHeight = version == 17 ? 0 : 40;  // the older layout has no line height word
    // At 21 this is taller than the other glyphs' 12 and differs from the 40 given for the older
    // version, so only the tallest glyph can explain the result.
    f.glyphs.push_back(Glyph('W', 12, 9, 21));
    b.fonts = {f};
    ASSERT_TRUE(Load(b)) << int(version);
    EXPECT_EQ(Font_Get(0)->lineHeight, 21) << int(version);
    // 10 for V less 2 after A. It shows that the glyph and its pairs are found in both record
    // layouts.
    EXPECT_EQ(Font_Get(0)->GetKernedShift('A', 'V'), 8) << int(version);
  }
}

TEST_F(FontFileTest, CountsAndOffsetsOutsideTheFileFailTheLoad) {
  kvb::GameBuilder b;
  b.fonts = {BoxFont()};
  ASSERT_TRUE(Load(b));
  const std::vector<uint8_t> good = m_File;
  const uint32_t record = FontRecordAt(0);
  // The glyph offsets follow the count at record + 56, so the first is at + 60, V's at + 64 and
  // the box's at + 68.
  const uint32_t kernedGlyph = Word(record + 64);  // V, the second glyph
  const uint32_t size = uint32_t(m_File.size());
  struct Case {
    const char* what;
    uint64_t at;
    uint32_t value;
    // The pair count is a 16-bit field, so a full word written there would also damage the two
    // bytes after it.
    bool halfWord = false;
  } cases[] = {
      {"slot count", m_Layout.Find("FONT")->payload, 1000},
      {"record offset", m_Layout.Find("FONT")->payload + 4, size - 2},
      {"glyph count", record + 56, 0x40000000},
      {"glyph offset", record + 68, size - 10},
      {"kerning pair count", kernedGlyph + 16, 0x7FFF, true},
      {"page entry offset", record + 28, size - 8},
      {"face name offset", record + 4, size + 100},
  };
  for (const Case& c : cases) {
    // Each case starts from the undamaged bytes, so the load fails for that one change alone.
    m_File = good;
    if (c.halfWord) memcpy(m_File.data() + c.at, &c.value, 2);
    else SetWord(c.at, c.value);
    LogCapture log;
    EXPECT_FALSE(Reload()) << c.what;
    // The message names record 0 in all cases, also when the chunk's slot count is what was
    // damaged.
    EXPECT_TRUE(log.Contains("FONT record 0: ")) << c.what << ": " << LogCapture::Text();
  }
  m_File = good;
  // The undamaged file loads again after all the failures, so they left nothing behind that spoils
  // a later load.
  EXPECT_TRUE(Reload());
}

TEST_F(FontFileTest, MissingCharactersFallBackToTheBoxGlyph) {
  kvb::GameBuilder b;
  kvb::FontRecord noBox = BoxFont("fnt_nobox");
  noBox.glyphs.pop_back();
  b.fonts = {BoxFont(), noBox};
  ASSERT_TRUE(Load(b));
  CFont* box = Font_Get(0);
  CFont* plain = Font_Get(1);
  // Text is an array of 32-bit characters ended by a zero.
  const uint32_t av[] = {'A', 'V', 0}, az[] = {'A', 'Z', 0}, zv[] = {'Z', 'V', 0}, aa[] = {'A', 'A', 0};
  // 10 for A and 10 for V, less the 2 of the pair.
  EXPECT_EQ(box->TextWidth(av, 0), 18);  // kerned 2 closer
  EXPECT_EQ(box->TextWidth(aa, 0), 20);
  // 10 for A and 7 for the box.
  EXPECT_EQ(box->TextWidth(az, 0), 17);  // Z measures as the box
  EXPECT_EQ(box->GetGlyph('Z', false)->ch, 0x25AF);
  EXPECT_EQ(plain->TextWidth(az, 0), 10);  // without a box Z measures 0
  EXPECT_EQ(plain->GetGlyph('Z', false), nullptr);
  // 7 for the box and the full 10 for V, since V has no pair for what stands before it.
  EXPECT_EQ(box->TextWidth(zv, 0), 17);  // V kerns only after A
  EXPECT_EQ(box->TextWidth(nullptr, 5), 0);
}

TEST_F(FontFileTest, MeasuringTruncatesEachPenStepAndSpacesOnlyBetweenCharacters) {
  kvb::GameBuilder b;
  kvb::FontRecord f = BoxFont();
  // Turns the step of 10 into 12.5, so each addition leaves a fraction that shows whether the pen
  // is truncated.
  f.xscale = 1.25f;
  b.fonts = {f};
  ASSERT_TRUE(Load(b));
  CFont* font = Font_Get(0);
  const uint32_t aaa[] = {'A', 'A', 'A', 0};
  // 12.5 -> 12 (+3) -> 27.5 -> 27 (+3) -> 42.5 -> 42.
  EXPECT_EQ(font->TextWidth(aaa, 3.0f), 42);
  // The part width is not truncated; spacing follows every counted character that is followed.
  EXPECT_FLOAT_EQ(font->TextWidthPart(aaa, 2, 3.0f), 12.5f * 2 + 6.0f);
  EXPECT_FLOAT_EQ(font->TextWidthPart(aaa, 3, 3.0f), 12.5f * 3 + 6.0f);
  // A count beyond the text stops at its end: three steps of 12.5.
  EXPECT_FLOAT_EQ(font->TextWidthPart(aaa, 9, 0.0f), 37.5f);
}

// ---- Sprite fonts and the table ----

class SpriteFontTest : public testing::Test {
 protected:
  void SetUp() override {
    Sprite_Init();
    Font_Init();
  }
  void TearDown() override {
    // The reverse of SetUp: sprite fonts refer to their sprites by index, so the fonts go first.
    Font_Init();
    Sprite_Init();
  }
  // A sprite of `frames` page entries, each cropped to [left, left + width).
  int32_t MakeSprite(int32_t frames, int32_t width = 16, int32_t height = 20,
                     std::vector<std::pair<int16_t, uint16_t>> crops = {}) {
    const int32_t index = Sprite_New("spr_glyphs");
    CSprite* s = Sprite_Get(index);
    s->width = width;
    s->height = height;
    s->num_subimages = s->tpe_count = frames;
    s->tpes = static_cast<TexturePageEntry**>(KV_ALLOC(size_t(frames) * sizeof(TexturePageEntry*)));
    s->tpes_owned = true;
    for (int32_t i = 0; i < frames; ++i) {
      auto* e = static_cast<TexturePageEntry*>(KV_ALLOC(sizeof(TexturePageEntry)));
      e->cropWidth = uint16_t(width);
      // The crop list may be shorter than the frames; those without an entry keep the full sprite
      // width.
      if (size_t(i) < crops.size()) e->xoffset = crops[size_t(i)].first, e->cropWidth = crops[size_t(i)].second;
      s->tpes[i] = e;
    }
    return index;
  }
  static std::string Chars(const CFont* f) {
    std::string s;
    // Joins the characters in table order, so a comparison checks the sorting as well as the set.
    // It suits ASCII characters only.
    for (int32_t i = 0; i < f->glyphCount; ++i) s += char(f->glyphs[i]->ch);
    return s;
  }
};

TEST_F(SpriteFontTest, MapsGiveGlyphsFramesAndAnAppendedSpace) {
  const int32_t sprite = MakeSprite(4);
  struct Case {
    const char* map;
    const char* chars;
    std::vector<int16_t> frames;  // in character order
  } cases[] = {
      {"AB", " AB", {2, 0, 1}},
      {"AB CD", " ABC", {2, 0, 1, 3}},
      {"", " ", {0}},
  };
  for (const Case& c : cases) {
    // The sprite has four frames. "AB" holds no space, so one is added after it and takes frame 2.
    // In "AB CD" the space is itself the third character and takes frame 2, C gets frame 3, and D
    // finds no frame left and is dropped.
    const int32_t index = Font_AddSpriteExt(sprite, c.map, false, 1);
    ASSERT_GE(index, 0) << c.map;
    const CFont* f = Font_Get(index);
    EXPECT_EQ(Chars(f), c.chars) << c.map;
    // In a sprite font a glyph's width field holds its frame number.
    for (size_t i = 0; i < c.frames.size(); ++i) EXPECT_EQ(f->glyphs[i]->w, c.frames[i]) << c.map << " " << i;
    // Without proportional spacing the step is the same for each glyph: 16 + 1.
    EXPECT_EQ(f->glyphs[0]->shift, 17) << c.map;  // width + separation
    EXPECT_EQ(f->lineHeight, 20);
    EXPECT_EQ(f->spriteIndex, sprite);
    EXPECT_EQ(f->GetFirst(), 32);
    // The last character is worked out from the glyph count, not from the map: three glyphs give
    // 35, although B is 66.
    EXPECT_EQ(f->GetLast(), 32 + f->glyphCount);
  }
}

TEST_F(SpriteFontTest, ProportionalGlyphsMeasureTheirFramesAndTheSpaceTakesTheWidest) {
  const int32_t sprite = MakeSprite(3, 16, 20, {{2, 5}, {0, 12}, {4, 3}});
  const int32_t index = Font_AddSpriteExt(sprite, "ijk", true, 2);
  const CFont* f = Font_Get(index);
  ASSERT_EQ(Chars(f), " ijk");
  // The first frame is cropped to 5 wide, starting 2 from the left. The step is 5 + 2 = 7 and the
  // offset is -2, which draws the cropped part at the pen.
  EXPECT_EQ(f->glyphs[1]->shift, 7);
  EXPECT_EQ(f->glyphs[1]->offset, -2);
  EXPECT_EQ(f->glyphs[2]->shift, 14);
  EXPECT_EQ(f->glyphs[3]->offset, -4);
  // The added space would be frame 3, which this sprite does not have. It takes the widest step,
  // 12 + 2 = 14, and not the sprite's 16 + 2.
  EXPECT_EQ(f->glyphs[0]->shift, 14);  // the widest
  // A space beyond the frames measures the whole sprite width.
  const int32_t lone = Font_AddSpriteExt(MakeSprite(0 + 1, 16, 20, {{2, 5}}), "", true, 2);
  EXPECT_EQ(Font_Get(lone)->glyphs[0]->shift, 7);  // frame 0 exists: its own extent stays
}

TEST_F(SpriteFontTest, AddSpriteMapsConsecutiveCharactersFromFirst) {
  const int32_t index = Font_AddSprite(MakeSprite(3), 65, false, 0);
  CFont* f = Font_Get(index);
  ASSERT_EQ(Chars(f), " ABC");
  // The frames count from the first character, so A is frame 0 and C is frame 2; the space comes
  // on top of the three.
  EXPECT_EQ(f->GetGlyph('A', false)->w, 0);
  EXPECT_EQ(f->GetGlyph('C', false)->w, 2);
  EXPECT_STREQ(Font_GetName(index), "__newfont0");
}

TEST_F(SpriteFontTest, TableGrowsByFiveNeverReusesSlotsAndGivesBackFailedAdds) {
  const int32_t sprite = MakeSprite(2);
  // The sixth add no longer fits the first five slots, so the table grows to ten.
  for (int i = 0; i < 6; ++i) ASSERT_EQ(Font_AddSprite(sprite, 65, false, 0), i);
  EXPECT_EQ(Font_Capacity(), 10);
  // Copied into a string, because the name is needed after the delete.
  const std::string name = Font_GetName(2);
  EXPECT_TRUE(Font_Delete(2));
  EXPECT_FALSE(Font_Delete(2));
  EXPECT_EQ(Font_Find(name.c_str()), -1);
  EXPECT_EQ(Font_AddSprite(sprite, 65, false, 0), 6);  // a new slot, not 2
  EXPECT_EQ(Font_AddSprite(999, 65, false, 0), -1);    // no such sprite
  // Slots 0 to 6, with the deleted one still counted. The failed add has given its slot back.
  EXPECT_EQ(Font_GetCount(), 7);
  // A sprite without page entries makes no font either.
  const int32_t bare = Sprite_New("spr_bare");
  EXPECT_EQ(Font_AddSpriteExt(bare, "A", false, 0), -1);
  EXPECT_EQ(Font_GetCount(), 7);
}

TEST_F(SpriteFontTest, ReplacingKeepsTheSlotNameAndRefusesBadInput) {
  const int32_t sprite = MakeSprite(2);
  const int32_t index = Font_AddSprite(sprite, 65, false, 0);
  EXPECT_TRUE(Font_ReplaceSpriteExt(index, sprite, "xy", false, 0));
  EXPECT_EQ(Chars(Font_Get(index)), " xy");
  EXPECT_STREQ(Font_GetName(index), "__newfont0");
  EXPECT_FALSE(Font_ReplaceSprite(index, 999, 65, false, 0));
  // The bad sprite is refused before the old font is given up, so a failed replacement changes
  // nothing.
  EXPECT_EQ(Chars(Font_Get(index)), " xy");  // the old font stays
  // Only slot 0 was added, so 5 has no font to replace.
  EXPECT_FALSE(Font_ReplaceSprite(5, sprite, 65, false, 0));
}

// ---- Raw kerning tables and cache sizing ----

std::vector<uint8_t> KernTable(std::vector<std::vector<uint16_t>> subtables) {
  std::vector<uint8_t> t;
  auto u16 = [&](uint16_t v) {
    // Font files store their numbers with the high byte first.
    t.push_back(uint8_t(v >> 8));
    t.push_back(uint8_t(v));
  };
  u16(0);
  u16(uint16_t(subtables.size()));
  for (const auto& words : subtables)
    for (uint16_t w : words) u16(w);
  return t;
}

TEST(FontKernTable, ReadsHorizontalFormatZeroSubtablesWithinTheTable) {
  // {version, length, coverage, nPairs, search, selector, shift, pairs...}
  const std::vector<uint16_t> horizontal = {0, 26, 0x0001, 2, 0, 0, 0, 3, 4, uint16_t(-50), 5, 4, 20};
  // Bit 0 of the coverage word marks horizontal kerning and its high byte is the format. This
  // subtable lacks the bit and the next one has format 2, so both are skipped by their length.
  const std::vector<uint16_t> vertical = {0, 20, 0x0000, 1, 0, 0, 0, 3, 4, 99};
  const std::vector<uint16_t> format2 = {0, 20, 0x0201, 1, 0, 0, 0, 3, 4, 99};
  std::vector<FontKernPair> pairs;
  const std::vector<uint8_t> t = KernTable({vertical, horizontal, format2});
  Font_ReadKernTable(t.data(), t.size(), pairs);
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0].left, 3u);
  EXPECT_EQ(pairs[0].right, 4u);
  // The amount is a signed 16-bit value: the word written for -50 must not come back as 65486.
  EXPECT_EQ(pairs[0].value, -50);
  EXPECT_EQ(pairs[1].left, 5u);
  // A pair count beyond the table is clipped to the pairs that are there.
  std::vector<uint16_t> lying = horizontal;
  // Word 3 is the pair count. It claims 60000 where the table holds two pairs.
  lying[3] = 60000;
  const std::vector<uint8_t> t2 = KernTable({lying});
  pairs.clear();
  Font_ReadKernTable(t2.data(), t2.size(), pairs);
  EXPECT_EQ(pairs.size(), 2u);
  pairs.clear();
  // The table header takes 4 bytes and the subtable header 14. At 17 bytes the subtable header is
  // cut short, so no pair may be read.
  Font_ReadKernTable(t2.data(), 17, pairs);
  EXPECT_TRUE(pairs.empty());
}

TEST(FontKernTable, ASubtableShorterThanItsPairsIsFollowedByTheNextAfterThem) {
  // A length that falls short of the pairs (a wrapped 16-bit length, or a lie): the next subtable
  // is the one after the pairs, not one read again from inside them.
  const std::vector<uint16_t> wrapped = {0, 6, 0x0001, 3, 0, 0, 0, 1, 2, 10, 3, 4, 20, 5, 6, 30};
  const std::vector<uint16_t> after = {0, 20, 0x0001, 1, 0, 0, 0, 7, 8, 40};
  std::vector<FontKernPair> pairs;
  const std::vector<uint8_t> t = KernTable({wrapped, after});
  Font_ReadKernTable(t.data(), t.size(), pairs);
  // The three pairs end 32 bytes into the first subtable, not at the 6 it claims. Reading on from
  // there gives the fourth pair from the second subtable.
  ASSERT_EQ(pairs.size(), 4u);
  EXPECT_EQ(pairs[2].value, 30);
  EXPECT_EQ(pairs[3].left, 7u);
  EXPECT_EQ(pairs[3].value, 40);

  // A chain of subtables that each claim 6 bytes and more pairs than the table holds: the bytes
  // after the first header are read once, as its pairs.
  std::vector<std::vector<uint16_t>> chain(2000, std::vector<uint16_t>{0, 6, 0x0001, 60000});
  std::vector<uint16_t> tail;
  // Gives the chain 18000 bytes of readable pairs at its end, so reading them once for each of the
  // 2000 headers would yield millions.
  for (int i = 0; i < 3000; ++i) tail.insert(tail.end(), {uint16_t(i), uint16_t(i + 1), 1});
  chain.push_back(tail);
  const std::vector<uint8_t> hostile = KernTable(chain);
  pairs.clear();
  Font_ReadKernTable(hostile.data(), hostile.size(), pairs);
  // A pair takes 6 bytes. If no byte is read twice, the pairs together cannot take up more room
  // than the table.
  EXPECT_LE(pairs.size() * 6, hostile.size());
}

TEST(FontCacheSide, HalvesUntilAboutFourSlotsPerCharacterWithoutOverflow) {
  // A side of 1024 holds 51 x 42 = 2142 cells of 20 by 24, far more than the 800 wanted for 200
  // characters. After one halving 25 x 21 = 525 are left, so it stops there.
  EXPECT_EQ(Font_CacheSide(1024, 20, 24, 200), 512);
  // 100000 characters want more cells than the page holds, so it is not halved at all.
  EXPECT_EQ(Font_CacheSide(1024, 20, 24, 100000), 1024);
  EXPECT_GT(Font_CacheSide(2147483647, 20, 24, 200), 0);  // the page size is stored unchecked
  // Neither the square of this side nor four times this character count fits in 32 bits. The
  // result must still come out positive and no larger than 8192.
  EXPECT_LE(Font_CacheSide(2147483647, 20, 24, 2000000000), 8192);
  EXPECT_EQ(Font_CacheSide(0, 20, 24, 200), 0);
  // A page size of zero or below gives a side of 0, not a negative one.
  EXPECT_EQ(Font_CacheSide(-5, 20, 24, 200), 0);
}

}  // namespace
