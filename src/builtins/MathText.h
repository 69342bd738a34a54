// Character positions over UTF-8 text for the string built-ins.
#pragma once
#include <cstdint>
#include <string>

#include "foundation/text/Utf8.h"
#include "foundation/values/RValue.h"

namespace math {

// The first byte of the character at 1-based position pos (pos <= 1: the first), or the
// terminating zero when the text ends first.
inline const char* CharAt(const char* text, int64_t pos) {
  const char* p = text;
  for (int64_t i = 1; i < pos && *p; ++i) p = UTF8_Next(p);
  return p;
}
// The 1-based position of the character starting at p.
inline int32_t PositionOf(const char* text, const char* p) {
  int32_t pos = 1;
  for (const char* q = text; q < p; q = UTF8_Next(q)) ++pos;
  return pos;
}
inline void SetText(RValue& result, const std::string& text) { RValue_SetString(&result, text.c_str()); }

}  // namespace math
