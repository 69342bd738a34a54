#include "foundation/text/CRC32.h"

#include <bit>
#include <cstring>

static_assert(std::endian::native == std::endian::little, "CRC32_Compute reads words little-endian");

namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u;

// s_Table[0] is the classic byte table. Row k advances a byte through k further zero bytes,
// which lets the main loop fold sixteen input bytes per step with independent look-ups.
constexpr int kSlices = 16;
alignas(64) uint32_t s_Table[kSlices][256];
bool s_TableBuilt = false;

uint32_t UpdateBytes(uint32_t crc, const uint8_t* p, int64_t n) {
  for (; n > 0; --n) crc = s_Table[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
  return crc;
}

// The four bytes of a little-endian word, the first of them Row zero bytes away from the end.
template <int Row>
inline uint32_t Slice(uint32_t w) {
  return s_Table[Row][w & 0xFF] ^ s_Table[Row - 1][(w >> 8) & 0xFF] ^
         s_Table[Row - 2][(w >> 16) & 0xFF] ^ s_Table[Row - 3][w >> 24];
}

}  // namespace

void CRC32_InitTable() {
  if (s_TableBuilt) return;
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ kPolynomial : c >> 1;
    s_Table[0][n] = c;
  }
  for (int row = 1; row < kSlices; ++row)
    for (int n = 0; n < 256; ++n) {
      uint32_t c = s_Table[row - 1][n];
      s_Table[row][n] = (c >> 8) ^ s_Table[0][c & 0xFF];
    }
  s_TableBuilt = true;
}

uint32_t CRC32_Compute(const void* bytes, int64_t length) {
  uint32_t crc = 0xFFFFFFFFu;
  if (length < 1) return crc;
  auto p = static_cast<const uint8_t*>(bytes);
  for (; length >= kSlices; p += kSlices, length -= kSlices) {
    uint32_t w0, w1, w2, w3;
    memcpy(&w0, p, 4);
    memcpy(&w1, p + 4, 4);
    memcpy(&w2, p + 8, 4);
    memcpy(&w3, p + 12, 4);
    w0 ^= crc;
    crc = Slice<15>(w0) ^ Slice<11>(w1) ^ Slice<7>(w2) ^ Slice<3>(w3);
  }
  return UpdateBytes(crc, p, length);
}

uint32_t CRC32_ComputeString(const char* text) {
  if (!text) return 0xFFFFFFFFu;
  return CRC32_Compute(text, static_cast<int64_t>(strlen(text)));
}
