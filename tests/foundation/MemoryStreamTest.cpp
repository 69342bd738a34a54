/*
 * Exercises MemoryStream through growing writes, reads, seeks, length-prefixed strings, hex text,
 * copies and zlib inflation. A stream has one position shared by reads, writes and seeks, so a
 * test that writes first must seek to 0 before it reads back; Fill does both. The size is what the
 * stream has room for and may exceed what was written, so the length of written data is taken from
 * m_Position. Compressed input is made with zlib itself, which gives the inflater an independent
 * reference.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "DsFixture.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/formats/MemoryStream.h"

namespace {

class Streams : public DsWorld {
 protected:
  // Of each 64 bytes, 48 follow a period of 7 and 16 are the top byte of a generator, so the data
  // holds both long matches and literals. The generator starts at a constant, so the bytes are the
  // same on each run.
  static std::vector<uint8_t> Pattern(size_t n) {
    std::vector<uint8_t> data(n);
    uint32_t x = 12345;
    for (size_t i = 0; i < n; ++i) {
      x = x * 1103515245 + 12345;
      data[i] = uint8_t(i % 64 < 48 ? i % 7 : x >> 24);
    }
    return data;
  }
  static std::vector<uint8_t> Compress(const std::vector<uint8_t>& data) {
    // compressBound gives the worst case; compress2 then overwrites size with the real length,
    // which the resize trims to.
    uLongf size = compressBound(uLong(data.size()));
    std::vector<uint8_t> out(size);
    compress2(out.data(), &size, data.data(), uLong(data.size()), 6);
    out.resize(size);
    return out;
  }
  static void Fill(MemoryStream& s, const std::vector<uint8_t>& bytes) {
    s.Write(bytes.data(), int32_t(bytes.size()));
    s.Seek(0, 0);
  }
};

// Five 4-byte writes need 4, 8, 12, 16 and 20 bytes, and doubling gives 4, 8, 16, 16, 32. The same
// holds from a given size: 10 holds the first 8 bytes, and the next 8 take it to 20.
TEST_F(Streams, WritesGrowByDoubling) {
  MemoryStream s;
  std::vector<uint32_t> sizes;
  for (int i = 0; i < 5; ++i) {
    s.WriteU32(i);
    sizes.push_back(s.GetSize());
  }
  EXPECT_EQ(sizes, (std::vector<uint32_t>{4, 8, 16, 16, 32}));
  EXPECT_EQ(s.Write(nullptr, 4), 0);
  EXPECT_EQ(s.Write("x", 0), 0);
  EXPECT_EQ(s.m_Position, 20);
  MemoryStream sized(10);
  EXPECT_EQ(sized.GetSize(), 10u);
  sized.WriteI64(1);
  sized.WriteDouble(2);
  EXPECT_EQ(sized.GetSize(), 20u);
}

TEST_F(Streams, HexTextBothWays) {
  MemoryStream s;
  EXPECT_EQ(s.ToHexString(), nullptr);
  // 103 is 0x67 and the low byte is stored first, hence 67000000. The caller owns the returned
  // text and frees it.
  s.WriteU32(103);
  s.WriteU32(2);
  char* hex = s.ToHexString();
  EXPECT_STREQ(hex, "6700000002000000");
  KV_FREE(hex);

  // Parsing stops at the first character that is not a hex digit, here G, and a digit without a
  // partner is dropped, so ABC gives one byte.
  s.FromHexString("0a1BG0");
  EXPECT_EQ(s.GetSize(), 2u);
  EXPECT_EQ(s.m_Position, 0);
  EXPECT_EQ(s.m_pData[0], 0x0A);
  EXPECT_EQ(s.m_pData[1], 0x1B);
  s.FromHexString("ABC");
  EXPECT_EQ(s.GetSize(), 1u);
  EXPECT_EQ(s.m_pData[0], 0xAB);
  s.FromHexString(nullptr);
  EXPECT_EQ(s.GetSize(), 0u);
}

TEST_F(Streams, ReadsPastTheEndGiveZeroAndStay) {
  MemoryStream s;
  Fill(s, {1, 2, 3});
  // A number that needs more bytes than remain gives 0 and leaves the position alone, while Read
  // takes the 3 bytes that are there.
  EXPECT_EQ(s.ReadU32(), 0u);
  EXPECT_EQ(s.ReadI64(), 0);
  EXPECT_EQ(s.ReadDouble(), 0);
  EXPECT_EQ(s.m_Position, 0);
  uint8_t buffer[8] = {};
  EXPECT_EQ(s.Read(buffer, 8), 3);
  EXPECT_EQ(s.Read(buffer, 8), 0);
  EXPECT_EQ(s.Read(buffer, -1), 0);
}

TEST_F(Streams, SeekOutsideTheStreamFails) {
  MemoryStream s;
  Fill(s, {1, 2, 3, 4});
  // The second argument picks the origin: 0 the start, 1 the current position, 2 the end. A
  // refused seek gives -1 and does not move.
  EXPECT_EQ(s.Seek(2, 0), 2);
  EXPECT_EQ(s.Seek(1, 1), 3);
  EXPECT_EQ(s.Seek(-4, 2), 0);
  EXPECT_EQ(s.Seek(-1, 0), -1);
  EXPECT_EQ(s.Seek(-5, 2), -1);
  EXPECT_EQ(s.Seek(1, 2), -1);
  EXPECT_EQ(s.Seek(100, 1), -1);
  EXPECT_EQ(s.m_Position, 0);
  EXPECT_EQ(s.Seek(3, 9), 0);
  // The position just past the last byte is valid, although nothing can be read there.
  EXPECT_EQ(s.Seek(4, 0), 4);
  EXPECT_EQ(s.ReadU32(), 0u);
}

TEST_F(Streams, StringsReadWhatIsThere) {
  // The sum is 4 + 5 for the first text, 4 for the null one, and 4 + 2 for the last, whose count
  // of 3 is one more than the bytes that follow.
  MemoryStream s(19);  // exactly what is written: reads stop at the size
  s.WriteString("hello");
  s.WriteString(nullptr);
  s.WriteU32(3);
  s.Write("ab", 2);
  s.Seek(0, 0);
  char* t = s.ReadString();
  EXPECT_STREQ(t, "hello");
  KV_FREE(t);
  EXPECT_EQ(s.ReadString(), nullptr);
  t = s.ReadString();
  EXPECT_STREQ(t, "ab");
  KV_FREE(t);
  t = s.ReadString();
  EXPECT_STREQ(t, "") << "the very end gives the empty text";
  KV_FREE(t);

  MemoryStream lying;
  lying.WriteU32(0x7FFFFFFF);
  lying.Write("xyz", 3);
  lying.Seek(0, 0);
  t = lying.ReadString();
  EXPECT_STREQ(t, "xyz");
  KV_FREE(t);
  MemoryStream shortCount(2);
  Fill(shortCount, {2, 0});  // a count with its high bytes missing
  t = shortCount.ReadString();
  EXPECT_STREQ(t, "");
  KV_FREE(t);
}

TEST_F(Streams, CopyFromAppendsOrBorrows) {
  MemoryStream source;
  Fill(source, {1, 2, 3, 4, 5});
  source.Seek(1, 0);
  MemoryStream copy;
  copy.CopyFrom(&source, 2, false);
  EXPECT_EQ(copy.m_Position, 2);
  EXPECT_EQ(copy.m_pData[1], 3);
  EXPECT_EQ(source.m_Position, 3);

  MemoryStream view;
  // The request for 100 is cut to the 2 bytes left after position 3. The view points into the
  // memory of source, which is declared earlier and so outlives it.
  view.CopyFrom(&source, 100, true);
  EXPECT_TRUE(view.m_Borrowed);
  EXPECT_EQ(view.GetSize(), 2u);
  EXPECT_EQ(view.m_pData, source.m_pData + 3);
  EXPECT_EQ(source.m_Position, 5);
  EXPECT_EQ(view.Write("zz", 2), 0) << "a view cannot grow into memory it does not own";

  MemoryStream all;
  // A count of 0 copies all five bytes even though the source already stands at its end, and its
  // position stays there.
  all.CopyFrom(&source, 0, false);
  EXPECT_EQ(all.m_Position, 5);
  EXPECT_EQ(source.m_Position, 5);
}

TEST_F(Streams, InflateMatchesZlib) {
  const std::vector<uint8_t> data = Pattern(300000);
  const std::vector<uint8_t> packed = Compress(data);
  MemoryStream in, out;
  Fill(in, packed);
  ASSERT_EQ(in.Inflate(&out), 0);
  ASSERT_EQ(out.m_Position, int64_t(data.size()));
  EXPECT_EQ(memcmp(out.m_pData, data.data(), data.size()), 0);
}

TEST_F(Streams, CutShortOrDamagedDataFails) {
  const std::vector<uint8_t> packed = Compress(Pattern(50000));
  MemoryStream cut, out;
  // The zlib trailer is 4 bytes, so cutting 10 also removes compressed data.
  Fill(cut, std::vector<uint8_t>(packed.begin(), packed.end() - 10));
  EXPECT_EQ(cut.Inflate(&out), Z_DATA_ERROR);
  std::vector<uint8_t> damaged = packed;
  // The low four bits of the first byte name the method; 2 is not deflate, which is 8.
  damaged[0] = 0x12;
  MemoryStream bad, out2;
  Fill(bad, damaged);
  EXPECT_EQ(bad.Inflate(&out2), Z_DATA_ERROR);
  MemoryStream empty, out3;
  EXPECT_EQ(empty.Inflate(&out3), Z_DATA_ERROR);
}

TEST_F(Streams, ZDecompressStreamReadsItsLength) {
  const std::vector<uint8_t> data = Pattern(70000);
  const std::vector<uint8_t> packed = Compress(data);
  MemoryStream source;
  source.WriteU32(uint32_t(packed.size()));
  source.Write(packed.data(), int32_t(packed.size()));
  // A marker after the compressed bytes shows where the source position ends up.
  source.WriteU32(0xABCDEF);
  source.Seek(0, 0);
  MemoryStream* result = ZDecompressStream(&source);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->m_Position, 0);
  EXPECT_GE(result->GetSize(), data.size());
  EXPECT_EQ(memcmp(result->m_pData, data.data(), data.size()), 0);
  EXPECT_EQ(source.ReadU32(), 0xABCDEFu) << "the source moved past the compressed bytes";
  delete result;
  EXPECT_EQ(ConsoleLines(), (std::vector<std::string>{"ZDecompressStream " + std::to_string(packed.size()) + "\n",
                                                      "Done ZDecompressStream\n"}));

  MemoryStream truncated;
  truncated.WriteU32(uint32_t(packed.size()));
  truncated.Write(packed.data(), int32_t(packed.size() / 2));
  truncated.Seek(0, 0);
  EXPECT_EQ(ZDecompressStream(&truncated), nullptr);
}

}  // namespace
