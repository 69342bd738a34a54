/*
 * Checks base64 encoding and decoding against reference vectors, round trips and buffers of tight
 * sizes. The Encode and Decode helpers give the functions ample room; the later tests call them
 * directly with filler bytes around the output, so that a stray write shows. Encoding reports a
 * buffer that is too small through the raise-error hook, while decoding just stops and returns the
 * number of bytes written.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "foundation/text/Base64.h"
#include "foundation/system/ErrorHook.h"

namespace {

std::string Encode(const std::string& bytes) {
  // Whole groups take 4 characters for 3 bytes, and the 5 spare ones cover a last partial group
  // and the terminator. One byte gets 1 + 5 = 6, and "Zg==" needs 5.
  std::vector<char> out(bytes.size() * 4 / 3 + 5, '#');
  base64_encode(bytes.data(), bytes.size(), out.data(), out.size());
  return out.data();
}

// Decodes as the base64_decode built-in sizes its buffer.
std::string Decode(const char* text) {
  size_t size = strlen(text) * 3 / 4 + 4;
  std::vector<uint8_t> out(size, 0);
  size_t n = Base64_DecodeToBuffer(text, out.data(), size, true);
  EXPECT_EQ(out[n], 0) << "terminator";
  // Built from the returned count and not up to the first zero, so decoded zero bytes survive.
  return std::string(out.begin(), out.begin() + static_cast<ptrdiff_t>(n));
}

struct Vector {
  const char* bytes;
  const char* text;
};

// RFC 4648 section 10, and one group that uses the last two alphabet characters.
const Vector kVectors[] = {
    {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff\xbf", "+/+/"},
};

class RaisedErrors : public testing::Test {
 protected:
  void SetUp() override {
    messages().clear();
    saved_ = GetRaiseErrorHook();
    // The hook captures nothing, so the messages live in a static list, which is why SetUp has to
    // clear it for each test.
    SetRaiseErrorHook([](const char* m) { messages().push_back(m); });
  }
  void TearDown() override { SetRaiseErrorHook(saved_); }
  static std::vector<std::string>& messages() {
    static std::vector<std::string> m;
    return m;
  }

 private:
  RaiseErrorHook saved_ = nullptr;
};

}  // namespace

TEST(Base64Test, EncodesTheReferenceVectors) {
  for (const Vector& v : kVectors) EXPECT_EQ(Encode(v.bytes), v.text) << v.bytes;
}

TEST(Base64Test, DecodesTheReferenceVectorsPaddedAndUnpadded) {
  for (const Vector& v : kVectors) {
    std::string unpadded(v.text, strcspn(v.text, "="));
    for (const std::string& text : {std::string(v.text), unpadded}) {
      SCOPED_TRACE(text);
      EXPECT_EQ(Decode(text.c_str()), v.bytes);
      EXPECT_EQ(Base64_DecodedLength(text.c_str()), static_cast<int64_t>(strlen(v.bytes)));
    }
  }
}

TEST(Base64Test, EveryByteValueSurvivesARoundTrip) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(255 - i);
  // 256, 255 and 254 bytes leave 1, 0 and 2 bytes after the whole groups of three, which covers
  // each form of padding.
  for (size_t n : {bytes.size(), bytes.size() - 1, bytes.size() - 2}) {
    std::string part = bytes.substr(0, n);
    std::string text = Encode(part);
    EXPECT_EQ(Decode(text.c_str()), part);
  }
}

TEST(Base64Test, DecodedLength) {
  // Four characters carry 3 bytes; of a partial group, 2 characters carry 1 byte, 3 carry 2 and a
  // single one none. So "QUJDR" gives 3 and "QUJDRA" gives 4.
  const std::pair<const char*, int64_t> cases[] = {
      {"", 0}, {"Q", 0}, {"QQ", 1}, {"QQ==", 1}, {"QUI", 2}, {"QUI=", 2},
      {"QUJD", 3}, {"QUJDR", 3}, {"QUJDRA", 4}, {"QUJDRA==", 4}, {"QUJDREVG", 6},
  };
  for (const auto& [text, length] : cases) EXPECT_EQ(Base64_DecodedLength(text), length) << text;
}

TEST(Base64Test, DecodingStopsAtPaddingOrTheFirstCharacterOutsideTheAlphabet) {
  const std::pair<const char*, const char*> cases[] = {
      {"Zm9v YmFy", "foo"}, {"Zm9v\nYmFy", "foo"}, {"Zm9v\r\nYmFy", "foo"},
      {"Zm9vYmFy!", "foobar"}, {"Zm=9vYmFy", "f"}, {"Zm9vY", "foo"},  // one leftover character carries no byte
      {"-_-_", ""},            {"Zm9v\xc3\xa9", "foo"},
  };
  for (const auto& [text, bytes] : cases) EXPECT_EQ(Decode(text), bytes) << text;
}

// "Zm9vYg" is one whole group ("foo") and a partial one ("b"). Bytes of whole groups fill the
// buffer; with terminate set, the partial group keeps one byte free and the zero needs two.
TEST(Base64Test, DecodingNeverWritesPastTheOutput) {
  struct Case {
    size_t size;
    bool terminate;
    const char* data;  // what lands in the buffer
    bool zero;         // a terminator follows it
  };
  // After "foo", size 4 leaves one byte, which must stay free, so the "b" is dropped. Size 5
  // leaves two: the "b" goes in and the zero no longer fits. Size 6 takes both. Without terminate,
  // size 4 is enough for all of "foob".
  const Case cases[] = {
      {0, true, "", false},    {2, true, "fo", false},   {3, true, "foo", false},
      {4, true, "foo", false}, {5, true, "foob", false}, {6, true, "foob", true},
      {0, false, "", false},   {2, false, "fo", false},  {4, false, "foob", false},
      {6, false, "foob", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "size " << c.size << " terminate " << c.terminate);
    std::vector<uint8_t> out(c.size + 8, 0xAA);
    size_t n = Base64_DecodeToBuffer("Zm9vYg", out.data(), c.size, c.terminate);
    size_t len = strlen(c.data);
    ASSERT_EQ(n, len);
    EXPECT_EQ(memcmp(out.data(), c.data, len), 0);
    EXPECT_EQ(out[len], c.zero ? 0 : 0xAA);
    // Also covers unused room inside the buffer: decoding leaves the bytes after its data and
    // terminator as they were.
    for (size_t i = len + 1; i < out.size(); ++i) ASSERT_EQ(out[i], 0xAA) << "byte " << i;
  }
}

TEST(Base64Test, ArbitraryTextStaysInsideTheOutput) {
  // The fixed seed repeats the same texts in each run, so a failure can be reproduced.
  std::mt19937 rng(11);
  const char pool[] = "AZaz09+/=Qx \n\x80";
  for (int round = 0; round < 2000; ++round) {
    std::string text(rng() % 24, ' ');
    // Leaves out the pool's closing zero, which would cut the text short.
    for (char& ch : text) ch = pool[rng() % (sizeof pool - 1)];
    size_t size = rng() % 12;
    std::vector<uint8_t> out(size + 16, 0xAA);
    Base64_DecodeToBuffer(text.c_str(), out.data(), size, rng() & 1);
    for (size_t i = size; i < out.size(); ++i) ASSERT_EQ(out[i], 0xAA) << '"' << text << "\" size " << size;
  }
}

TEST_F(RaisedErrors, EncodingIntoTooSmallABufferWritesNothing) {
  char out[9];
  memset(out, '#', sizeof out);
  base64_encode("foob", 4, out, 8);  // "Zm9vYg==" needs 8 + 1
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0],
            "base64_encode:: error too small a buffer passed in to base64_encode, encoded size 8, "
            "buffer size 8\n");
  EXPECT_EQ(std::string(out, sizeof out), std::string(sizeof out, '#'));

  // Even empty input needs one byte for the terminator, so a size of 0 is an error.
  base64_encode("", 0, out, 0);
  EXPECT_EQ(messages().size(), 2u);
  EXPECT_EQ(out[0], '#');

  base64_encode("foob", 4, out, 9);
  EXPECT_EQ(messages().size(), 2u);
  EXPECT_STREQ(out, "Zm9vYg==");
}

// A length that went negative on the way in must be refused, not wrap to a small size.
TEST_F(RaisedErrors, EncodingAnAbsurdLengthIsRefused) {
  char out[16];
  memset(out, '#', sizeof out);
  // With a 64-bit size_t, 3 << 62 bytes would encode to 2^64 characters, which wraps to 0 and
  // would seem to fit. The input is a single character, so each length must be refused before any
  // reading.
  for (size_t length : {SIZE_MAX, SIZE_MAX / 4 * 3, size_t{3} << 62}) {
    base64_encode("x", length, out, sizeof out);
    EXPECT_EQ(out[0], '#') << length;
  }
  EXPECT_EQ(messages().size(), 3u);
}
