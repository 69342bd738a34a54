/*
 * Computes the MD5 digest of a message that may arrive in pieces. One context goes through
 * MD5_Init, then the MD5_Update calls, then MD5_Final, and carries the chaining state, the bit
 * count and the partial block between them. Updates pass whole blocks to Transform, which folds
 * them into the state; MD5_Final sends its padding down the same path and then copies the state
 * out as the digest.
 */
#include "foundation/text/MD5.h"

#include "foundation/text/DigestBlocks.h"

#include <bit>
#include <cstring>
#include <utility>

static_assert(std::endian::native == std::endian::little, "MD5 words are read little-endian");

namespace {

// floor(|sin(i + 1)| * 2^32) for step i.
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};
constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// Step i of round r reads message word (start + stride * i) mod 16.
constexpr int WordIndex(int step) {
  constexpr int start[4] = {0, 1, 5, 0}, stride[4] = {1, 5, 3, 7};
  int r = step / 16;
  // Step 18 is position 2 of round 1, so it reads word (1 + 5 * 2) % 16 = 11.
  return (start[r] + stride[r] * (step % 16)) % 16;
}

template <int Step>
[[gnu::always_inline]] inline void Round(uint32_t& a, uint32_t b, uint32_t c, uint32_t d,
                                         const uint32_t* x) {
  constexpr int r = Step / 16;
  uint32_t f;
  // Where a bit of b is set, d ^ (c ^ d) leaves c; where it is clear, d remains. Round 1 uses the
  // same trick with d as the selector.
  if constexpr (r == 0) f = d ^ (b & (c ^ d));      // F: b ? c : d
  else if constexpr (r == 1) f = c ^ (d & (b ^ c)); // G: d ? b : c
  else if constexpr (r == 2) f = b ^ c ^ d;         // H
  else f = c ^ (b | ~d);                            // I
  a = b + std::rotl(a + f + x[WordIndex(Step)] + kSine[Step], kShift[r][Step % 4]);
}

// Four steps with the registers' roles rotated, so no step moves values between registers.
template <int Quad>
[[gnu::always_inline]] inline void FourRounds(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d,
                                              const uint32_t* x) {
  // After four steps each register has been written once and the roles are back in place, so the
  // next quad starts with the same argument order.
  Round<4 * Quad + 0>(a, b, c, d, x);
  Round<4 * Quad + 1>(d, a, b, c, x);
  Round<4 * Quad + 2>(c, d, a, b, x);
  Round<4 * Quad + 3>(b, c, d, a, x);
}

void Transform(uint32_t state[4], const uint8_t* blocks, size_t count) {
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (; count > 0; --count, blocks += 64) {
    uint32_t x[16];
    // Blocks can come straight from the caller's input at any alignment, so the words are copied
    // out and not read through a cast pointer.
    memcpy(x, blocks, 64);
    const uint32_t a0 = a, b0 = b, c0 = c, d0 = d;
    [&]<int... Q>(std::integer_sequence<int, Q...>) {
      (FourRounds<Q>(a, b, c, d, x), ...);
    }(std::make_integer_sequence<int, 16>{});
    // Adding the values from before the block chains it to its predecessors; without this the
    // steps could be run backwards.
    a += a0, b += b0, c += c0, d += d0;
  }
  state[0] = a, state[1] = b, state[2] = c, state[3] = d;
}

}  // namespace

void MD5_Init(MD5Context* context) {
  memset(context, 0, sizeof *context);
  context->state[0] = 0x67452301;
  context->state[1] = 0xefcdab89;
  context->state[2] = 0x98badcfe;
  context->state[3] = 0x10325476;
}

void MD5_Update(MD5Context* context, const void* bytes, size_t length) {
  uint64_t bits = (uint64_t{context->count[1]} << 32) | context->count[0];
  // The buffer fill is derived from the old bit count, so it must be read before the new length is
  // added: 800 bits are 100 bytes, and 100 & 63 leaves 36 waiting.
  size_t used = (bits >> 3) & 63;
  bits += uint64_t{length} << 3;  // the length field is the bit count modulo 2^64
  context->count[0] = static_cast<uint32_t>(bits);
  context->count[1] = static_cast<uint32_t>(bits >> 32);

  DigestBlocks_Feed(context->buffer, used, static_cast<const uint8_t*>(bytes), length,
                    [context](const uint8_t* blocks, size_t count) {
                      Transform(context->state, blocks, count);
                    });
}

void MD5_Final(MD5Context* context) {
  uint8_t tail[72] = {0x80};
  size_t used = (context->count[0] >> 3) & 63;
  // Padding must end at 56 modulo 64 to leave eight bytes for the count. With 55 bytes used, pad
  // is 1 and one block is enough; with 56, pad is 64 and a second block is needed, filling all 72
  // bytes of tail.
  size_t pad = (used < 56 ? 56 : 120) - used;
  memcpy(tail + pad, context->count, 8);  // bit count taken before padding, little-endian
  MD5_Update(context, tail, pad + 8);
  // The padded message ended on a block boundary, so nothing is left in the buffer. The state and
  // count now include the padding, so the context needs MD5_Init before another message.
  memcpy(context->digest, context->state, 16);
}
