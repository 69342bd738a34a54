/*
 * Computes SHA-1 over a context that holds all the state between calls. SHA1_Input adds to the bit
 * count and passes the bytes to DigestBlocks_Feed, with Transform as the callback for blocks;
 * SHA1_Result pads what is left and runs the last one or two blocks. Call SHA1_Reset first, and
 * SHA1_Result before SHA1_WriteHex. Once set, the corrupted flag blocks input and result until the
 * next reset.
 */
#include "foundation/text/SHA1.h"

#include "foundation/text/DigestBlocks.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

// Bytes 01 02 03 04 load as 0x01020304 on either byte order.
uint32_t LoadBigEndian(const uint8_t* p) {
  uint32_t w;
  memcpy(&w, p, 4);
  return std::endian::native == std::endian::little ? __builtin_bswap32(w) : w;
}

// The message schedule is kept as a ring of 16 words: W[t] overwrites W[t - 16].
template <int T>
[[gnu::always_inline]] inline uint32_t Schedule(uint32_t* w) {
  if constexpr (T < 16) {
    return w[T];
  } else {
    // The slot still holds W[T - 16] when it is read. Each round must therefore call this exactly
    // once and in rising T, or later words are built from the wrong entries.
    uint32_t& slot = w[T & 15];
    slot = std::rotl(w[(T - 3) & 15] ^ w[(T - 8) & 15] ^ w[(T - 14) & 15] ^ slot, 1);
    return slot;
  }
}

template <int T>
[[gnu::always_inline]] inline void Round(uint32_t a, uint32_t& b, uint32_t c, uint32_t d,
                                         uint32_t& e, uint32_t* w) {
  uint32_t f, k;
  if constexpr (T < 20) f = d ^ (b & (c ^ d)), k = 0x5A827999;                 // Ch
  else if constexpr (T < 40) f = b ^ c ^ d, k = 0x6ED9EBA1;                    // Parity
  else if constexpr (T < 60) f = (b & c) | (d & (b | c)), k = 0x8F1BBCDC;      // Maj
  else f = b ^ c ^ d, k = 0xCA62C1D6;                                          // Parity
  // The new value lands in e, which the next round receives as its a.
  e += std::rotl(a, 5) + f + k + Schedule<T>(w);
  b = std::rotl(b, 30);
}

// Five rounds with the registers' roles rotated, so no round moves values between registers.
template <int Five>
[[gnu::always_inline]] inline void FiveRounds(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d,
                                              uint32_t& e, uint32_t* w) {
  Round<5 * Five + 0>(a, b, c, d, e, w);
  Round<5 * Five + 1>(e, a, b, c, d, w);
  Round<5 * Five + 2>(d, e, a, b, c, w);
  Round<5 * Five + 3>(c, d, e, a, b, w);
  // After five rounds the roles are back where they started, so every group can be called with the
  // same argument order.
  Round<5 * Five + 4>(b, c, d, e, a, w);
}

void Transform(uint32_t h[5], const uint8_t* blocks, size_t count) {
  for (; count > 0; --count, blocks += 64) {
    uint32_t w[16];
    for (int t = 0; t < 16; ++t) w[t] = LoadBigEndian(blocks + 4 * t);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    // The comma fold runs left to right, giving rounds 0 to 79 in the order the schedule needs.
    [&]<int... F>(std::integer_sequence<int, F...>) {
      (FiveRounds<F>(a, b, c, d, e, w), ...);
    }(std::make_integer_sequence<int, 16>{});
    h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e;
  }
}

}  // namespace

void SHA1_Reset(SHA1Context* context) {
  memset(context, 0, sizeof *context);
  context->hash[0] = 0x67452301;
  context->hash[1] = 0xEFCDAB89;
  context->hash[2] = 0x98BADCFE;
  context->hash[3] = 0x10325476;
  context->hash[4] = 0xC3D2E1F0;
}

void SHA1_Input(SHA1Context* context, const void* bytes, size_t length) {
  // Empty input returns before the checks, so it does not corrupt even a finished context.
  if (length == 0 || context->corrupted) return;
  uint64_t bits = (uint64_t{context->lengthHigh} << 32) | context->lengthLow;
  // Dividing the room left avoids overflow in length * 8. A refused piece changes neither the
  // count nor the block.
  if (context->computed || length > (UINT64_MAX - bits) / 8) {
    context->corrupted = 1;
    return;
  }
  bits += uint64_t{length} * 8;
  context->lengthLow = static_cast<uint32_t>(bits);
  context->lengthHigh = static_cast<uint32_t>(bits >> 32);

  size_t held = DigestBlocks_Feed(context->block, static_cast<size_t>(context->blockIndex),
                                  static_cast<const uint8_t*>(bytes), length,
                                  [context](const uint8_t* blocks, size_t count) {
                                    Transform(context->hash, blocks, count);
                                  });
  context->blockIndex = static_cast<int32_t>(held);
}

bool SHA1_Result(SHA1Context* context) {
  if (context->corrupted) return false;
  if (context->computed) return true;

  // 0x80, zeros up to 56 bytes into a block, then the bit length as a big-endian 64-bit word.
  uint8_t* block = context->block;
  int32_t i = context->blockIndex;
  block[i++] = 0x80;
  // i already counts the 0x80 byte. With 55 bytes held it is 56 and the length still fits this
  // block; with 56 held it is 57, so the length goes into a second block.
  if (i > 56) {
    memset(block + i, 0, 64 - i);
    Transform(context->hash, block, 1);
    i = 0;
  }
  memset(block + i, 0, 56 - i);
  for (int k = 0; k < 4; ++k) {
    block[56 + k] = static_cast<uint8_t>(context->lengthHigh >> (24 - 8 * k));
    block[60 + k] = static_cast<uint8_t>(context->lengthLow >> (24 - 8 * k));
  }
  Transform(context->hash, block, 1);
  memset(block, 0, 64);  // no message bytes stay behind in the context
  context->blockIndex = 0;
  context->computed = 1;
  return true;
}

void SHA1_Digest2(SHA1Context* context, const void* a, size_t aLength, const void* b, size_t bLength) {
  SHA1_Reset(context);
  SHA1_Input(context, a, aLength);
  SHA1_Input(context, b, bLength);
  SHA1_Result(context);
}

void SHA1_WriteHex(const SHA1Context* context, char out[41]) {
  // Each call writes 8 digits and a zero that the next call overwrites; the last zero lands in
  // out[40].
  for (int i = 0; i < 5; ++i) snprintf(out + i * 8, 9, "%08x", context->hash[i]);
}
