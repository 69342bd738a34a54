#include "foundation/text/IntToText.h"

#include <algorithm>

char* IntToText(int32_t value, char* buffer, int32_t base) {
  // Indexed by 35 + remainder: a negative remainder picks its digit from the mirrored half, so
  // the value is never negated (which would overflow for the most negative value).
  static constexpr char kDigits[] =
      "zyxwvutsrqponmlkjihgfedcba9876543210123456789abcdefghijklmnopqrstuvwxyz";
  if (!buffer) return nullptr;
  char* p = buffer;
  if (base >= 2 && base <= 36) {
    int32_t v = value;
    do {
      int32_t q = v / base;
      *p++ = kDigits[35 + (v - q * base)];
      v = q;
    } while (v != 0);
    if (value < 0) *p++ = '-';
  }
  *p = '\0';
  std::reverse(buffer, p);
  return buffer;
}
