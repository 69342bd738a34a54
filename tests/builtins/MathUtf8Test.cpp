// The engine's UTF-8 helpers: decoding, encoding, counting at every alignment, the last of two
// characters and the trims' white space, on well-formed and cut-short text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/text/Utf8.h"

namespace {

TEST(Utf8, DecodingTakesEachFormByItsLeadByteAndStopsAtTheZero) {
  const struct {
    const char* text;
    uint32_t cp;
    int32_t bytes;
  } kCases[] = {
      {"A", 'A', 1},          {"\xC3\xA9", 0xE9, 2},      {"\xE2\x82\xAC", 0x20AC, 3},
      {"\xF0\x9F\x98\x80", 0x1F600, 4},
      {"\x80x", 0x38, 2},     // a stray continuation byte decodes as a two-byte lead
      {"\xE2", 0x2000, 1},    // cut short: the zero ends it
      {"\xF0\x9F", 0x1F000, 2},
  };
  for (const auto& c : kCases) {
    const char* cursor = c.text;
    EXPECT_EQ(UTF8_DecodeChar(&cursor), c.cp) << c.text;
    EXPECT_EQ(cursor - c.text, c.bytes) << c.text;
  }
}

TEST(Utf8, EncodingWritesOneToFourBytesWithoutRangeChecks) {
  const struct {
    uint32_t cp;
    int32_t bytes;
  } kCases[] = {{0x7F, 1}, {0x80, 2}, {0x7FF, 2}, {0x800, 3}, {0xFFFF, 3}, {0x10000, 4}, {0xD800, 3}, {0x110000, 4}};
  for (const auto& c : kCases) {
    char buffer[8] = {};
    char* cursor = buffer;
    UTF8_EncodeChar(&cursor, c.cp);
    ASSERT_EQ(cursor - buffer, c.bytes) << c.cp;
    const char* back = buffer;
    EXPECT_EQ(UTF8_DecodeChar(&back), c.cp & 0x1FFFFF) << c.cp;
  }
}

TEST(Utf8, LengthIsTheSameAtEveryAlignment) {
  const std::string text = "h\xC3\xA9llo w\xE2\x82\xACrld \xF0\x9F\x98\x80 and some more plain text to cross words";
  int32_t expected = 0;
  for (unsigned char c : text) expected += (c & 0xC0) != 0x80;
  alignas(8) char buffer[128];
  for (size_t shift = 0; shift < 8; ++shift) {
    for (size_t cut = 0; cut <= text.size(); cut += 7) {
      memset(buffer, 'x', sizeof buffer);
      memcpy(buffer + shift, text.data(), cut);
      buffer[shift + cut] = 0;
      int32_t want = 0;
      for (size_t i = 0; i < cut; ++i) want += (uint8_t(text[i]) & 0xC0) != 0x80;
      EXPECT_EQ(UTF8_Length(buffer + shift), want) << shift << " " << cut;
    }
  }
  EXPECT_EQ(UTF8_Length(""), 0);
  EXPECT_EQ(UTF8_Length("\xC3\xA9"), 1);
  EXPECT_EQ(UTF8_Length(text.c_str()), expected);
}

TEST(Utf8, FindLastOfEitherTakesWholeCharactersFromTheEnd) {
  const char* path = "a/b\\c";
  EXPECT_EQ(UTF8_FindLastOfEither(path, '/', '\\'), path + 3);
  EXPECT_EQ(UTF8_FindLastOfEither("abc", '/', '\\'), nullptr);
  // 0xAF is the last byte of U+00AF (C2 AF): it must not be taken as the character U+002F.
  const char* tail = "x\xE2\x80\xAF" "b";
  EXPECT_EQ(UTF8_FindLastOfEither(tail, 0xAF, 0x2F), nullptr);
  EXPECT_EQ(UTF8_FindLastOfEither(tail, 0x202F, 0), tail + 1);
}

TEST(Utf8, WhiteSpaceIsTheTrimsSet) {
  for (uint32_t cp : {9u, 10u, 11u, 12u, 13u, 32u, 0x85u, 0xA0u, 0x1680u, 0x180Eu, 0x2000u, 0x200Du, 0x2028u, 0x2029u,
                      0x202Fu, 0x205Fu, 0x2060u, 0x3000u, 0xFEFFu}) {
    char buffer[8] = {};
    char* cursor = buffer;
    UTF8_EncodeChar(&cursor, cp);
    EXPECT_TRUE(UTF8_IsWhitespace(buffer)) << cp;
  }
  for (const char* text : {"a", "\xE2\x80\x8E", "\xC2", ""}) EXPECT_FALSE(UTF8_IsWhitespace(text)) << text;
}

TEST(Utf8, NextNeverStepsPastTheZero) {
  const char cut[4] = "\xF0\x9F";  // the zero cuts the four-byte character after two
  EXPECT_EQ(UTF8_Next(cut), cut + 2);
  EXPECT_EQ(UTF8_Next(cut + 2), cut + 2);
}

}  // namespace
