#include "foundation/text/Base64.h"

#include <array>
#include <cstring>

#include "foundation/system/ErrorHook.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kInvalid = 0xFF;

// Character to its 6-bit value; kInvalid for "=", the terminator and everything else.
constexpr std::array<uint8_t, 256> kDecode = [] {
  std::array<uint8_t, 256> table{};
  table.fill(kInvalid);
  for (int i = 0; i < 64; ++i) table[static_cast<uint8_t>(kAlphabet[i])] = static_cast<uint8_t>(i);
  return table;
}();

uint8_t Sextet(char c) { return kDecode[static_cast<uint8_t>(c)]; }

// Length of the leading run of alphabet characters: the part of the text that decodes.
size_t AlphabetRun(const char* text) {
  size_t n = 0;
  while (Sextet(text[n]) != kInvalid) ++n;
  return n;
}

// 4 * ceil(length / 3), saturated so that no length, however wrong, wraps to a small size.
uint64_t EncodedLength(size_t length) {
  uint64_t groups = length / 3 + (length % 3 != 0);
  return groups < UINT64_MAX / 4 ? groups * 4 : UINT64_MAX - 1;
}

}  // namespace

void base64_encode(const void* bytes, size_t length, char* output, size_t outputSize) {
  uint64_t encoded = EncodedLength(length);
  if (outputSize < encoded + 1) {
    Foundation_RaiseError(
        "base64_encode:: error too small a buffer passed in to base64_encode, encoded size %llu, "
        "buffer size %llu\n",
        static_cast<unsigned long long>(encoded), static_cast<unsigned long long>(outputSize));
    return;
  }
  auto p = static_cast<const uint8_t*>(bytes);
  char* out = output;
  for (; length >= 3; length -= 3, p += 3, out += 4) {
    uint32_t v = (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
    out[0] = kAlphabet[v >> 18];
    out[1] = kAlphabet[(v >> 12) & 63];
    out[2] = kAlphabet[(v >> 6) & 63];
    out[3] = kAlphabet[v & 63];
  }
  if (length > 0) {
    uint32_t v = (uint32_t{p[0]} << 16) | (length == 2 ? uint32_t{p[1]} << 8 : 0);
    out[0] = kAlphabet[v >> 18];
    out[1] = kAlphabet[(v >> 12) & 63];
    out[2] = length == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out[3] = '=';
    out += 4;
  }
  *out = '\0';
}

int64_t Base64_DecodedLength(const char* text) {
  int64_t n = static_cast<int64_t>(strlen(text));
  if (n == 0) return 0;
  // Only the last group is counted character by character: its first character carries no
  // whole byte, each further alphabet character one byte.
  int64_t last = (n + 3) / 4 * 4 - 3;
  int64_t k = 0;
  while (k < 3 && last + k < n && Sextet(text[last + k]) != kInvalid) ++k;
  return k + 3 * ((n - 1) / 4);
}

size_t Base64_DecodeToBuffer(const char* text, void* output, size_t outputSize, bool terminate) {
  auto out = static_cast<uint8_t*>(output);
  size_t run = AlphabetRun(text);
  size_t pos = 0;
  auto put = [&](uint8_t byte, size_t limit) {
    if (pos < limit) out[pos++] = byte;
  };

  const char* s = text;
  for (size_t groups = run / 4; groups > 0; --groups, s += 4) {
    uint32_t v = (uint32_t{Sextet(s[0])} << 18) | (uint32_t{Sextet(s[1])} << 12) |
                 (uint32_t{Sextet(s[2])} << 6) | Sextet(s[3]);
    put(static_cast<uint8_t>(v >> 16), outputSize);
    put(static_cast<uint8_t>(v >> 8), outputSize);
    put(static_cast<uint8_t>(v), outputSize);
  }

  size_t rest = run % 4;  // a single leftover character carries no whole byte
  if (rest >= 2) {
    size_t limit = terminate && outputSize > 0 ? outputSize - 1 : outputSize;
    uint32_t v = (uint32_t{Sextet(s[0])} << 18) | (uint32_t{Sextet(s[1])} << 12) |
                 (rest == 3 ? uint32_t{Sextet(s[2])} << 6 : 0);
    put(static_cast<uint8_t>(v >> 16), limit);
    if (rest == 3) put(static_cast<uint8_t>(v >> 8), limit);
  }

  if (terminate && outputSize - pos >= 2) out[pos] = 0;
  return pos;
}
