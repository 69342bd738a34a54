/*
 * Checks the CRC-32, MD5, SHA-1 and 32-bit MurmurHash3 functions against known results. MD5 and
 * SHA-1 share one table of messages: helpers start a context, feed it the message in pieces,
 * finish it and turn the digest into lowercase hex for comparison. The CRC tests also compare
 * against a slow bitwise reference and need the lookup table built before they run. A few SHA-1
 * tests drive the context directly, because they check its state after the result and at the limit
 * of its length counter.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "foundation/text/CRC32.h"
#include "foundation/text/MD5.h"
#include "foundation/text/MurmurHash3.h"
#include "foundation/text/SHA1.h"

namespace {

// The digest texts as the digest built-ins print them.
std::string Md5Hex(const MD5Context& c) {
  // 16 bytes give 32 digits plus the terminator. Each snprintf writes two digits and a null, which
  // the next call overwrites; %02x keeps a leading zero, so 0x0c prints as "0c".
  char text[33];
  for (int i = 0; i < 16; ++i) snprintf(text + 2 * i, 3, "%02x", c.digest[i]);
  return text;
}

std::string Sha1Hex(const SHA1Context& c) {
  // The state is five 32-bit words rather than bytes, so each prints as a number, highest digit
  // first, with no byte swapping: 5 x 8 digits plus the terminator make 41.
  char text[41];
  for (int i = 0; i < 5; ++i) snprintf(text + 8 * i, 9, "%08x", c.hash[i]);
  return text;
}

// Feeds the message in pieces of `chunk` bytes (0: all at once).
std::string Md5Of(const std::string& message, size_t chunk = 0) {
  MD5Context c;
  MD5_Init(&c);
  // One more than the size lets the first piece take the whole message. An empty message never
  // enters the loop, so its digest comes from MD5_Init and MD5_Final alone.
  if (chunk == 0) chunk = message.size() + 1;
  for (size_t at = 0; at < message.size(); at += chunk)
    MD5_Update(&c, message.data() + at, std::min(chunk, message.size() - at));
  MD5_Final(&c);
  return Md5Hex(c);
}

std::string Sha1Of(const std::string& message, size_t chunk = 0) {
  SHA1Context c;
  SHA1_Reset(&c);
  if (chunk == 0) chunk = message.size() + 1;
  for (size_t at = 0; at < message.size(); at += chunk)
    SHA1_Input(&c, message.data() + at, std::min(chunk, message.size() - at));
  // Unlike MD5_Final, SHA1_Result reports success. A failure here is recorded but does not stop
  // the test, so the digest comparison in the caller still runs.
  EXPECT_TRUE(SHA1_Result(&c));
  return Sha1Hex(c);
}

// The count runs down to zero, so times must not be negative. Repeat("1234567890", 8) gives 80
// bytes, more than one 64-byte block.
std::string Repeat(const std::string& s, int times) {
  std::string out;
  while (times--) out += s;
  return out;
}

// A null digest means the row has no expected value for that algorithm, and its test skips the
// row.
struct DigestVector {
  std::string message;
  const char* md5;
  const char* sha1;
};

// RFC 1321 appendix A.5 and FIPS 180 / RFC 3174 messages; the runs of 'a' sit on both sides of
// the padding boundaries (55/56 bytes into a block, whole blocks).
const std::vector<DigestVector>& DigestVectors() {
  // Built on the first call and kept, so the returned reference stays valid. Padding adds one byte
  // and an 8-byte length: 55 + 9 = 64 just fills a block, while 56 bytes need another one. 119 and
  // 120 repeat that boundary after one whole block (64 + 55 and 64 + 56).
  static const std::vector<DigestVector> v = {
      {"", "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"a", "0cc175b9c0f1b6a831c399e269772661", nullptr},
      {"abc", "900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0", nullptr},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b", nullptr},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f", nullptr},
      {Repeat("1234567890", 8), "57edf4a22be3c955ac49da2e2107b67a", nullptr},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", nullptr,
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {Repeat("0123456701234567012345670123456701234567012345670123456701234567", 10), nullptr,
       "dea356a2cddd90c7a7ecedc5ebb563934f460452"},
      {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65", "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
      {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218", "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
      {std::string(63, 'a'), "b06521f39153d618550606be297466d5", "03f09f5b158a7a8cdad920bddc29b81c18a551f5"},
      {std::string(64, 'a'), "014842d480b571495a4a0363793f7367", "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
      {std::string(65, 'a'), "c743a45e0d2e6a95cb859adae0248435", "11655326c708d70319be2610e8a57d9a5b959d3b"},
      {std::string(119, 'a'), "8a7bd0732ed6a28ce75f6dabc90e1613", "ee971065aaa017e0632a8ca6c77bb3bf8b1dfc56"},
      {std::string(120, 'a'), "5f61c0ccad4cac44c75ff505e1f1e537", "f34c1488385346a55709ba056ddd08280dd4c6d6"},
  };
  return v;
}

// The message split at every point, and fed a byte at a time, must digest as a whole.
constexpr size_t kChunks[] = {0, 1, 3, 7, 63, 64, 65};

}  // namespace

// --- CRC-32 ---------------------------------------------------------------------------------

class CRC32Test : public testing::Test {
 protected:
  // GoogleTest runs this once before the suite's first test, so a new CRC test must use TEST_F
  // with this fixture to be sure the table exists.
  static void SetUpTestSuite() { CRC32_InitTable(); }
};

// Bit by bit from the definition, with the register starting at all ones and no final inversion.
uint32_t ReferenceCrc(const uint8_t* p, size_t n) {
  uint32_t crc = 0xFFFFFFFFu;
  while (n--) {
    crc ^= *p++;
    // 0u - (crc & 1) is all ones when the bit about to be shifted out is 1 and zero otherwise, so
    // the polynomial is mixed in only for a 1 bit, without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return crc;
}

TEST_F(CRC32Test, IsTheComplementOfTheCommonCrc) {
  struct Case {
    const char* text;
    uint32_t commonCrc;  // the zip/PNG CRC-32 of the same bytes
  };
  const Case cases[] = {
      {"123456789", 0xCBF43926u},
      {"a", 0xE8B7BE43u},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The common CRC inverts the register at the end and this one does not, so 0xCBF43926 is
    // expected here as 0x340BC6D9.
    EXPECT_EQ(CRC32_Compute(c.text, static_cast<int64_t>(strlen(c.text))), ~c.commonCrc);
    EXPECT_EQ(CRC32_ComputeString(c.text), ~c.commonCrc);
  }
}

TEST_F(CRC32Test, NothingToHashGivesAllOnes) {
  const char bytes[] = "abc";
  // The buffer is not empty, so only the length can cause the result. A negative length must count
  // as nothing to hash, not turn into a huge unsigned size.
  for (int64_t length : {int64_t{0}, int64_t{-1}, int64_t{INT32_MIN}})
    EXPECT_EQ(CRC32_Compute(bytes, length), 0xFFFFFFFFu) << length;
  EXPECT_EQ(CRC32_ComputeString(""), 0xFFFFFFFFu);
  EXPECT_EQ(CRC32_ComputeString(nullptr), 0xFFFFFFFFu);
}

// The word-at-a-time loop must agree with the definition for every length and alignment.
TEST_F(CRC32Test, MatchesTheBitwiseDefinitionAtEveryLengthAndAlignment) {
  // The furthest read is offset 7 + length 1091 = 1098 bytes, inside the buffer; raise the size
  // along with any longer case. The fixed seed makes a failure repeatable.
  std::vector<uint8_t> data(1100);
  std::mt19937 rng(7);
  for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
  for (size_t offset = 0; offset < 8; ++offset)
    for (size_t length : {1, 2, 7, 8, 9, 15, 16, 17, 31, 33, 64, 1000, 1091})
      ASSERT_EQ(CRC32_Compute(data.data() + offset, static_cast<int64_t>(length)),
                ReferenceCrc(data.data() + offset, length))
          << "offset " << offset << " length " << length;
}

// --- MD5 and SHA-1 --------------------------------------------------------------------------

TEST(MD5Test, DigestsTheReferenceMessagesWholeAndInPieces) {
  for (const DigestVector& v : DigestVectors()) {
    // Comparing a std::string with a null pointer is undefined, so the skip has to come before the
    // comparison.
    if (!v.md5) continue;
    for (size_t chunk : kChunks) EXPECT_EQ(Md5Of(v.message, chunk), v.md5) << v.message.size() << " bytes, chunk " << chunk;
  }
}

TEST(MD5Test, OneMillionA) {
  // 997 is not a multiple of 64, so the pieces keep crossing block boundaries at changing
  // positions; the last of the 1004 pieces has only 9 bytes.
  EXPECT_EQ(Md5Of(std::string(1000000, 'a'), 997), "7707d6ae4e027c70eea2a935c2296f21");
}

TEST(SHA1Test, DigestsTheReferenceMessagesWholeAndInPieces) {
  for (const DigestVector& v : DigestVectors()) {
    if (!v.sha1) continue;
    for (size_t chunk : kChunks) EXPECT_EQ(Sha1Of(v.message, chunk), v.sha1) << v.message.size() << " bytes, chunk " << chunk;
  }
}

TEST(SHA1Test, OneMillionA) {
  EXPECT_EQ(Sha1Of(std::string(1000000, 'a')), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
  EXPECT_EQ(Sha1Of(std::string(1000000, 'a'), 997), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST(SHA1Test, ResultIsFinalAndRepeatable) {
  SHA1Context c;
  SHA1_Reset(&c);
  SHA1_Input(&c, "abc", 3);
  ASSERT_TRUE(SHA1_Result(&c));
  ASSERT_TRUE(SHA1_Result(&c));  // must not pad a second time
  // Read after the second SHA1_Result, so a repeated padding step would show up as a changed
  // digest.
  EXPECT_EQ(Sha1Hex(c), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(SHA1Test, InputAfterTheResultCorruptsTheContext) {
  SHA1Context c;
  SHA1_Reset(&c);
  SHA1_Input(&c, "abc", 3);
  ASSERT_TRUE(SHA1_Result(&c));
  // The late input is refused without a check at this point; the refusal shows in the next
  // SHA1_Result, which must return false.
  SHA1_Input(&c, "d", 1);
  EXPECT_FALSE(SHA1_Result(&c));
}

TEST(SHA1Test, MessageLongerThan2To64BitsCorruptsTheContext) {
  SHA1Context c;
  SHA1_Reset(&c);
  c.lengthHigh = 0xFFFFFFFFu;  // as if 2^64 - 16 bits had gone in
  c.lengthLow = 0xFFFFFFF0u;
  // Adding 16 to the low half wraps it to 0, and the carry wraps the high half too. Since the
  // counter was set by hand, the test looks at the flag and the return value, not at a digest.
  SHA1_Input(&c, "ab", 2);  // 16 more bits reach 2^64
  EXPECT_TRUE(c.corrupted);
  EXPECT_FALSE(SHA1_Result(&c));

  // The reset must also clear the corrupted flag left by the first half, or the last check would
  // fail.
  SHA1_Reset(&c);
  c.lengthHigh = 0xFFFFFFFFu;
  c.lengthLow = 0xFFFFFFF0u;
  SHA1_Input(&c, "a", 1);  // 2^64 - 8 bits: still countable
  EXPECT_FALSE(c.corrupted);
}

// --- MurmurHash3 ----------------------------------------------------------------------------

// The published check of the x86 32-bit variant: hash the keys {}, {0}, {0,1}, ... {0..254}
// with seed 256 - length, then hash the 256 little-endian results with seed 0.
TEST(MurmurHash3Test, VerificationValue) {
  uint8_t key[256];
  uint8_t hashes[256 * 4];
  for (uint32_t i = 0; i < 256; ++i) {
    // Byte i is stored now but first hashed in the next round, because the length passed is i.
    // Round 0 hashes nothing with seed 256, and round 255 hashes 255 bytes with seed 1.
    key[i] = static_cast<uint8_t>(i);
    uint32_t h = MurmurHash3_32(key, i, 256 - i);
    // Copies the value in the machine's own byte order, so the expected constant holds on a
    // little-endian host.
    memcpy(hashes + 4 * i, &h, 4);
  }
  EXPECT_EQ(MurmurHash3_32(hashes, sizeof hashes, 0), 0xB0F57EE3u);
}

TEST(MurmurHash3Test, KnownValues) {
  struct Case {
    const char* text;
    uint32_t length;
    uint32_t seed;
    uint32_t hash;
  };
  // Lengths are explicit because the row of zero bytes would measure 0 with strlen. Lengths 1 to 3
  // are only a tail, 4 is one whole block, 13 is three blocks and one byte, and 43 is ten blocks
  // and three bytes.
  const Case cases[] = {
      {"", 0, 0, 0},
      {"", 0, 1, 0x514E28B7u},
      {"", 0, 0xFFFFFFFFu, 0x81F16F39u},
      {"\0\0\0\0", 4, 0, 0x2362F9DEu},
      {"a", 1, 0x9747B28Cu, 0x7FA09EA6u},
      {"ab", 2, 0x9747B28Cu, 0x74875592u},
      {"abc", 3, 0x9747B28Cu, 0xC84A62DDu},
      {"abcd", 4, 0x9747B28Cu, 0xF0478627u},
      {"aaaa", 4, 0x9747B28Cu, 0x5A97808Au},
      {"Hello, world!", 13, 0x9747B28Cu, 0x24884CBAu},
      {"The quick brown fox jumps over the lazy dog", 43, 0x9747B28Cu, 0x2FA826CDu},
  };
  for (const Case& c : cases) EXPECT_EQ(MurmurHash3_32(c.text, c.length, c.seed), c.hash) << c.text << " seed " << c.seed;
}
