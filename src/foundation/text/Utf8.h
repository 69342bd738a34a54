// UTF-8 encoding of single code points.
#pragma once
#include <cstdint>
#include <string>

// Appends the UTF-8 form of a code point; surrogates and values past U+10FFFF are not characters
// and append nothing.
void Utf8_Append(std::string& out, uint32_t c);

// ---- The engine's text helpers ----
// Lead bytes are classed by their top bits only (no validation), so any byte sequence steps and
// decodes the same way everywhere. None of them reads past a terminating zero: a sequence that
// the zero cuts short ends there.

// Bytes of the character whose first byte is c: 1, 2, 3 or 4.
inline int32_t UTF8_CharBytes(uint8_t c) {
  if (c < 0x80) return 1;
  if ((c & 0xF8) == 0xF0) return 4;
  return (c & 0x20) ? 3 : 2;
}
// The start of the next character, never past the terminating zero.
inline const char* UTF8_Next(const char* p) {
  if (!*p) return p;
  const int32_t n = UTF8_CharBytes(uint8_t(*p));
  for (int32_t i = 1; i < n; ++i)
    if (!p[i]) return p + i;
  return p + n;
}
// Decodes one character and advances the cursor past it (stopping at a terminating zero).
uint32_t UTF8_DecodeChar(const char** cursor);
// Writes 1 to 4 bytes (no range or surrogate check) and advances the cursor past them.
void UTF8_EncodeChar(char** cursor, uint32_t codePoint);
// Bytes needed by UTF8_EncodeChar.
inline int32_t UTF8_EncodedBytes(uint32_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }
// Characters before the terminating zero: bytes that are not continuation bytes.
int32_t UTF8_Length(const char* text);
// The first byte of the last character equal to a or b, or null.
const char* UTF8_FindLastOfEither(const char* text, uint32_t a, uint32_t b);
// Whether the character at p is white space for the trims.
bool UTF8_IsWhitespace(const char* p);
