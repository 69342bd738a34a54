#include "foundation/text/Utf8.h"

#include <cstring>
#include <limits>

namespace {
using AlignedWord = uint64_t __attribute__((may_alias));
}  // namespace

uint32_t UTF8_DecodeChar(const char** cursor) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(*cursor);
  const uint8_t c = p[0];
  if (c < 0x80) {
    if (c) ++*cursor;
    return c;
  }
  const int32_t n = UTF8_CharBytes(c);
  uint32_t cp = c & (n == 4 ? 0x07 : n == 3 ? 0x0F : 0x1F);
  int32_t i = 1;
  for (; i < n && p[i]; ++i) cp = (cp << 6) | (p[i] & 0x3F);
  // A sequence cut short by the zero keeps the bits it has, as if the missing bytes were zero.
  for (int32_t k = i; k < n; ++k) cp <<= 6;
  *cursor += i;
  return cp;
}

void UTF8_EncodeChar(char** cursor, uint32_t cp) {
  uint8_t* p = reinterpret_cast<uint8_t*>(*cursor);
  if (cp < 0x80) {
    p[0] = uint8_t(cp);
    *cursor += 1;
  } else if (cp < 0x800) {
    p[0] = uint8_t(0xC0 | (cp >> 6));
    p[1] = uint8_t(0x80 | (cp & 0x3F));
    *cursor += 2;
  } else if (cp < 0x10000) {
    p[0] = uint8_t(0xE0 | (cp >> 12));
    p[1] = uint8_t(0x80 | ((cp >> 6) & 0x3F));
    p[2] = uint8_t(0x80 | (cp & 0x3F));
    *cursor += 3;
  } else {
    p[0] = uint8_t(0xF0 | ((cp >> 18) & 7));
    p[1] = uint8_t(0x80 | ((cp >> 12) & 0x3F));
    p[2] = uint8_t(0x80 | ((cp >> 6) & 0x3F));
    p[3] = uint8_t(0x80 | (cp & 0x3F));
    *cursor += 4;
  }
}

void Utf8_Append(std::string& out, uint32_t c) {
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return;
  char bytes[4];
  char* end = bytes;
  UTF8_EncodeChar(&end, c);
  out.append(bytes, size_t(end - bytes));
}

// Reads whole aligned words, which may hold bytes after the terminating zero: an aligned word
// never crosses a page, but the address checker would count those bytes as outside the block.
__attribute__((no_sanitize("address"))) int32_t UTF8_Length(const char* text) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
  int64_t count = 0;
  // Byte by byte up to the first 8-byte boundary, so the word reads never cross into a page the
  // text does not reach.
  for (; reinterpret_cast<uintptr_t>(p) & 7; ++p) {
    if (!*p) return int32_t(count);
    count += (*p & 0xC0) != 0x80;
  }
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHighs = 0x8080808080808080ull;
  for (;; p += 8) {
    const uint64_t w = *reinterpret_cast<const AlignedWord*>(p);
    if ((w - kOnes) & ~w & kHighs) break;  // the word holds the zero
    // A continuation byte is 10xxxxxx: bit 7 set and bit 6 clear.
    const uint64_t continuation = (~w >> 6) & (w >> 7) & kOnes;
    count += 8 - int64_t((continuation * kOnes) >> 56);
  }
  for (; *p; ++p) count += (*p & 0xC0) != 0x80;
  return int32_t(count);
}

const char* UTF8_FindLastOfEither(const char* text, uint32_t a, uint32_t b) {
  const size_t length = strlen(text);
  if (length > size_t(std::numeric_limits<int32_t>::max())) return nullptr;
  const char* p = text + length;
  while (p > text) {
    --p;
    while (p > text && (uint8_t(*p) & 0xC0) == 0x80) --p;
    const char* cursor = p;
    const uint32_t cp = UTF8_DecodeChar(&cursor);
    if (cp == a || cp == b) return p;
  }
  return nullptr;
}

bool UTF8_IsWhitespace(const char* p) {
  const uint32_t c = UTF8_DecodeChar(&p);
  switch (c) {
    case 9: case 10: case 11: case 12: case 13: case 32: case 0x85: case 0xA0: case 0x1680: case 0x180E:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x2060: case 0x3000: case 0xFEFF:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200D;
  }
}
