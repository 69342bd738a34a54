/*
 * Checks the operations that work on ranges of a buffer: digests, fills, copies, file load and
 * save, base64, compression and surface transfer. The range rules differ between them. Save,
 * base64 and compression look at the used part, whereas the digests cover the whole buffer. Tests
 * that put bytes straight into m_pData therefore set m_UsedSize by hand where the operation
 * depends on it. Fixed buffers cut what does not fit, grow buffers enlarge and wrap buffers
 * continue at their start.
 */
#include <zlib.h>

#include <cstring>

#include "BufferFixture.h"
#include "foundation/memory/MemoryManager.h"
#include "graphics/SurfacePixels.h"

namespace {

using BufferOps = BufferWorld;

RValue Real(double d) { return {{.val = d}, 0, VALUE_REAL}; }

void FillCounting(IBuffer* b) {
  for (int32_t i = 0; i < b->m_Size; ++i) b->m_pData[i] = uint8_t(i);
  // Direct stores do not move the used size, so it is set here.
  b->m_UsedSize = b->m_Size;
}

TEST_F(BufferOps, UsedPartRangesClampToTheUsedSize) {
  IBuffer b(10, eBufferKind_Fixed, 1);
  b.m_UsedSize = 6;
  const struct {
    int64_t offset, size, start, count;
  } cases[] = {{0, -1, 0, 6}, {-3, 2, 0, 2}, {4, 10, 4, 2}, {9, 5, 5, 1}, {2, 0, 2, 0}};
  // With 6 bytes used, a size of -1 means up to the end of the used part and a negative offset
  // becomes 0. An offset past the end is pulled back to the last used byte, so offset 9 with size
  // 5 gives start 5 and count 1, not an empty range.
  for (const auto& c : cases) {
    int64_t start = -1, count = -1;
    b.UsedRange(c.offset, c.size, &start, &count);
    EXPECT_EQ(start, c.start) << c.offset << "," << c.size;
    EXPECT_EQ(count, c.count) << c.offset << "," << c.size;
  }
  b.m_UsedSize = 0;
  int64_t start = -1, count = -1;
  b.UsedRange(0, -1, &start, &count);
  EXPECT_EQ(count, 0);
}

TEST_F(BufferOps, DigestsOfWholeBufferRanges) {
  IBuffer abc(3, eBufferKind_Fixed, 1);
  memcpy(abc.m_pData, "abc", 3);
  RValue out{{.v64 = 0}, 0, VALUE_UNDEFINED};
  // The bytes were copied in directly and the used size was not raised, so this digest shows that
  // the range comes from the buffer's size.
  abc.MD5(&out, 0, -1);
  EXPECT_EQ(Text(out), "900150983cd24fb0d6963f7d28e17f72");
  abc.SHA1(&out, 0, -1);
  EXPECT_EQ(Text(out), "a9993e364706816aba3e25717850c26c9cd0d89d");
  abc.CRC32(&out, 0, -1);
  // The usual final inversion is left out, so the result is the complement of the common CRC-32
  // and an empty range gives 0xFFFFFFFF. Comparing it with another tool's value needs the XOR.
  EXPECT_EQ(out.val, 3403398717.0);  // zlib's crc32("abc") XOR 0xFFFFFFFF
  abc.MD5(&out, -5, 100);  // clamped to the whole buffer
  EXPECT_EQ(Text(out), "900150983cd24fb0d6963f7d28e17f72");
  RValue_Free(&out);
  IBuffer empty(0, eBufferKind_Fixed, 1);
  empty.CRC32(&out, 0, -1);
  EXPECT_EQ(out.val, 4294967295.0);
  // A wrap buffer runs on from the start: bytes 2, 3, 0, 1, 2, 3, 0, 1.
  IBuffer wrap(4, eBufferKind_Wrap, 1);
  FillCounting(&wrap);
  wrap.MD5(&out, 2, 8);
  EXPECT_EQ(Text(out), "01e4a130b1e022590b38589bc3bd83f5");
  wrap.SHA1(&out, -2, 8);
  EXPECT_EQ(Text(out), "368b11cd61182f12c8e84d6c73539a0bbbf7f25e");
  // CRC-32 stops at the end of a wrap buffer: bytes 2, 3 only.
  wrap.CRC32(&out, 2, 8);
  const uint8_t tail[2] = {2, 3};
  EXPECT_EQ(out.val, double(crc32(0, tail, 2) ^ 0xFFFFFFFFu));
  RValue_Free(&out);
}

TEST_F(BufferOps, FillWritesAlignedElementsAndZeroesTheGaps) {
  const struct {
    int32_t alignment;
    int64_t offset, size;
    int32_t type;
    double value;
    int32_t stride;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {4, 0, 10, 1, 7, -1, {7, 0, 0, 0, 7, 0, 0, 0, 7, 0}},
      {4, 1, -1, 1, 7, -1, {0xEE, 0, 0, 0, 7, 0, 0, 0, 7, 0}},
      {1, 2, 5, 3, 0x0102, -1, {0xEE, 0xEE, 2, 1, 2, 1, 0xEE, 0xEE, 0xEE, 0xEE}},
      {4, 0, 10, 5, 0x01020304, -1, {4, 3, 2, 1, 4, 3, 2, 1, 0xEE, 0xEE}},
      {1, 0, 10, 5, 0x01020304, 3, {4, 3, 2, 4, 3, 2, 4, 3, 2, 0xEE}},
      {1, 0, 10, 1, 9, 4, {9, 0, 0, 0, 9, 0, 0, 0, 9, 0}},
  };
  // The 0xEE background shows which bytes a fill touched. With alignment 4, offset 1 moves the
  // first element to 4 and zeroes 1 to 3, but byte 0 is outside the range. An element that does
  // not fit whole is not written: two 4-byte values leave bytes 8 and 9 alone. A stride of 3 cuts
  // each 4-byte value to its first three bytes, which is why byte 9 still holds 0xEE and not 1.
  for (const auto& c : cases) {
    IBuffer b(10, eBufferKind_Fixed, c.alignment);
    memset(b.m_pData, 0xEE, 10);
    RValue v = Real(c.value);
    b.Fill(c.offset, c.size, c.type, &v, c.stride, true);
    EXPECT_EQ(BytesOf(&b), c.bytes) << c.alignment << " " << c.offset << " " << c.type << " " << c.stride;
    EXPECT_EQ(b.m_Position, 0);
  }
  // Without zeroing the gaps keep their bytes, and the used size still covers them.
  IBuffer keep(10, eBufferKind_Fixed, 4);
  memset(keep.m_pData, 0xEE, 10);
  RValue v = Real(7);
  keep.Fill(0, 10, 1, &v, -1, false);
  EXPECT_EQ(BytesOf(&keep), (std::vector<uint8_t>{7, 0xEE, 0xEE, 0xEE, 7, 0xEE, 0xEE, 0xEE, 7, 0xEE}));
  EXPECT_EQ(keep.m_UsedSize, 10);
  // A wrap buffer continues at its start.
  IBuffer wrap(6, eBufferKind_Wrap, 1);
  RValue w = Real(0x0A0B);
  // The value's bytes 0x0B, 0x0A go to offsets 5 and 0, then the second element to 1 and 2.
  // Zeroing covers 3 and 4 only in the sense that they were zero from creation.
  wrap.Fill(5, 4, 3, &w, -1, true);
  EXPECT_EQ(BytesOf(&wrap), (std::vector<uint8_t>{0x0A, 0x0B, 0x0A, 0, 0, 0x0B}));
}

TEST_F(BufferOps, RangeCopiersGrowCutAndWrap) {
  const uint8_t source[6] = {1, 2, 3, 4, 5, 6};
  IBuffer grow(2, eBufferKind_Grow, 1);
  // The result is the destination offset after the copy: five bytes from source offset 1 land at
  // 3, so it is 8, and the buffer grows to just that size.
  EXPECT_EQ(IBuffer::CopyMemoryToBuffer(&grow, source, 6, 1, -1, 3, true, false, false), 8);
  EXPECT_EQ(grow.m_Size, 8);
  EXPECT_EQ(BytesOf(&grow), (std::vector<uint8_t>{0, 0, 0, 2, 3, 4, 5, 6}));
  IBuffer fixed(4, eBufferKind_Fixed, 1);
  // Three of the six bytes fit after offset 1. A start at the very end, of the destination or of
  // the source, gives -1 instead of an empty copy.
  EXPECT_EQ(IBuffer::CopyMemoryToBuffer(&fixed, source, 6, 0, -1, 1, false, false, false), 4);
  EXPECT_EQ(BytesOf(&fixed), (std::vector<uint8_t>{0, 1, 2, 3}));
  EXPECT_EQ(IBuffer::CopyMemoryToBuffer(&fixed, source, 6, 0, -1, 4, false, false, false), -1);
  EXPECT_EQ(IBuffer::CopyMemoryToBuffer(&fixed, source, 6, 6, -1, 0, false, false, false), -1);
  IBuffer wrap(4, eBufferKind_Wrap, 1);
  // Both sides wrap: source bytes 5, 6, 1, 2, 3 go to offsets 3, 0, 1, 2, 3, so the last one
  // replaces the 5. The end, 3 + 5 = 8, folds to 0 in a buffer of 4.
  EXPECT_EQ(IBuffer::CopyMemoryToBuffer(&wrap, source, 6, 4, 5, -1, false, true, true), 0);
  EXPECT_EQ(BytesOf(&wrap), (std::vector<uint8_t>{6, 1, 2, 3}));
  EXPECT_EQ(wrap.m_UsedSize, 4);
  uint8_t memory[4] = {};
  // The source wraps after its last byte, giving 6, 1, 2, and these go to offsets 2, 3 and 0. The
  // next offset is 1.
  EXPECT_EQ(IBuffer::CopyMemoryToMemory(memory, 4, source, 6, 5, 3, 2, true, true), 1);
  EXPECT_EQ(std::vector<uint8_t>(memory, memory + 4), (std::vector<uint8_t>{2, 0, 6, 1}));
  EXPECT_EQ(IBuffer::CopyMemoryToMemory(memory, 0, source, 6, 0, 3, 0, false, false), -1);
}

TEST_F(BufferOps, CopyWithTheUsedCheckSkipsAnEmptySource) {
  IBuffer source(4, eBufferKind_Fixed, 1), destination(4, eBufferKind_Fixed, 1);
  memset(source.m_pData, 5, 4);
  // The source's bytes were set directly and its used size is still 0, so the check stops the
  // copy.
  source.Copy(0, 4, &destination, 0, true);
  EXPECT_EQ(BytesOf(&destination), std::vector<uint8_t>(4, 0));
  source.m_UsedSize = 1;
  source.Copy(0, 4, &destination, 0, true);  // the count itself is not cut to the used part
  EXPECT_EQ(BytesOf(&destination), std::vector<uint8_t>(4, 5));
  source.Copy(0, 4, nullptr, 0, false);
}

TEST_F(BufferOps, LoadReadsTheSaveAreaThenTheBundleButNeverTheWeb) {
  Put(save + "data.bin", "ABCDEF");
  Put(work + "shipped.bin", "xyz");
  IBuffer fixed(4, eBufferKind_Fixed, 1);
  EXPECT_TRUE(fixed.Load("data.bin", 0, -1, 1));
  // The last argument is the offset in the buffer, so the file starts at byte 1 and a fixed buffer
  // cuts it after three bytes. The second argument skips bytes of the file, as the next load shows
  // with "yz" at offset 3.
  EXPECT_EQ(BytesOf(&fixed), (std::vector<uint8_t>{0, 'A', 'B', 'C'}));
  IBuffer grow(2, eBufferKind_Grow, 1);
  EXPECT_TRUE(grow.Load("shipped.bin", 1, -1, 3));
  EXPECT_EQ(grow.m_Size, 5);
  EXPECT_EQ(grow.m_pData[3], 'y');
  EXPECT_FALSE(grow.Load("missing.bin", 0, -1, 0));
  // Repeated slashes count as one in a path, so these files sit exactly where the two addresses
  // would lead if they were opened as file names. The loads must fail because of the scheme, in
  // either case of letters, and not because a file is absent.
  Put(save + "https:/example.com/data.bin", "never");
  Put(save + "HTTP:/x/y", "never");
  EXPECT_FALSE(grow.Load("https://example.com/data.bin", 0, -1, 0));
  EXPECT_FALSE(grow.Load("HTTP://x/y", 0, -1, 0));
  // Save writes the used part.
  fixed.m_UsedSize = 3;
  ASSERT_TRUE(fixed.Save("out/saved.bin", 1, -1));
  EXPECT_EQ(Get(save + "out/saved.bin"), "AB");
  IBuffer empty(4, eBufferKind_Fixed, 1);
  ASSERT_TRUE(empty.Save("empty.bin", 0, -1));
  EXPECT_EQ(Get(save + "empty.bin"), "");
}

TEST_F(BufferOps, Base64RoundTrip) {
  IBuffer b(8, eBufferKind_Fixed, 1);
  memcpy(b.m_pData, "hello!", 6);
  b.m_UsedSize = 6;
  RValue text{{.v64 = 0}, 0, VALUE_UNDEFINED};
  b.Base64Encode(&text, 0, 5);
  EXPECT_EQ(Text(text), "aGVsbG8=");
  IBuffer back(0, eBufferKind_Grow, 1);
  EXPECT_TRUE(back.Base64Decode(RValue_GetString(&text), 2, -1));
  // The five decoded bytes start at offset 2, and the buffer grows to exactly 7.
  EXPECT_EQ(back.m_Size, 7);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(back.m_pData + 2), 5), "hello");
  EXPECT_FALSE(back.Base64Decode("", 0, -1));
  b.m_UsedSize = 0;
  b.Base64Encode(&text, 0, -1);
  EXPECT_EQ(Text(text), "");
  RValue_Free(&text);
}

TEST_F(BufferOps, CompressAndDecompress) {
  IBuffer b(0, eBufferKind_Grow, 1);
  std::string text(5000, 'k');
  b.WriteBytes(text.data(), 1, int64_t(text.size()));
  int32_t length = 0;
  uint8_t* packed = b.Compress(0, -1, &length);
  ASSERT_NE(packed, nullptr);
  EXPECT_LT(length, 100);
  // Compress returns a block that the caller owns. Passing true as the last argument hands it to
  // this buffer, so it must not be freed here as well.
  IBuffer z(packed, length, eBufferKind_Fixed, 1, true);
  z.m_UsedSize = length;
  int32_t outLength = 0;
  uint8_t* inflated = z.Decompress(&outLength);
  ASSERT_NE(inflated, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(inflated), size_t(outLength)), text);
  KV_FREE(inflated);
  // An output past the limit (an i32 size unless told less) is refused, not wrapped.
  {
    LogCapture log;
    // The text is 5000 bytes long, so a limit of 4999 is one too few and 5000 is just enough. On
    // failure the length is set to 0 along with the null result.
    EXPECT_EQ(z.Decompress(&outLength, 4999), nullptr);
    EXPECT_EQ(outLength, 0);
    EXPECT_TRUE(log.Contains("inflate failed with error:-5 output too large")) << log.Text();
    inflated = z.Decompress(&outLength, 5000);
    ASSERT_NE(inflated, nullptr);
    EXPECT_EQ(outLength, 5000);
    KV_FREE(inflated);
  }
  IBuffer none(4, eBufferKind_Fixed, 1);
  EXPECT_EQ(none.Compress(0, -1, &length), nullptr);
  EXPECT_EQ(none.Decompress(&outLength), nullptr);
  EXPECT_EQ(outLength, 0);
  LogCapture log;
  none.m_UsedSize = 4;
  memcpy(none.m_pData, "junk", 4);
  // A zlib stream starts with two bytes that form a multiple of 31. "ju" is 0x6A75, or 27253,
  // which leaves 4, so the header is refused.
  EXPECT_EQ(none.Decompress(&outLength), nullptr);
  EXPECT_TRUE(log.Contains("inflate failed with error:-3 incorrect header check")) << log.Text();
}

// The surface double: one 2 x 2 RGBA surface (id 3) whose pixels are bytes 1..16.
struct SurfaceDouble {
  // The members are static because the backend's functions capture nothing and can reach only such
  // state. It outlives each test, so the constructor sets it afresh.
  static inline SurfaceTexture texture{2, 2, 6, kTextureFlagPendingClear};
  static inline uint8_t pixels[16];
  static inline SurfacePixelsBackend backend{
      [](int32_t s) { return s == 3; },
      [](int32_t s) { return s == 3 ? &texture : nullptr; },
      [](SurfaceTexture*, int32_t, int32_t, int32_t w, int32_t h) {
        auto* block = static_cast<uint8_t*>(KV_ALLOC(size_t(w) * size_t(h) * 4));
        // The copy is 16 bytes whatever w and h say, so this double only suits requests for the
        // whole 2 x 2 surface.
        memcpy(block, pixels, 16);
        return block;
      },
      [](const uint8_t* from, SurfaceTexture*, int32_t, int32_t, int32_t, int32_t) { memcpy(pixels, from, 16); }};
  SurfaceDouble() {
    for (uint8_t i = 0; i < 16; ++i) pixels[i] = i + 1;
    texture.flags = kTextureFlagPendingClear;
    g_pSurfacePixels = &backend;
  }
  // The pointer is cleared so that later tests do not find this surface.
  ~SurfaceDouble() { g_pSurfacePixels = nullptr; }
};

TEST_F(BufferOps, SurfacePixelsGoRowByRowAndNeedRoomForTheWhole) {
  SurfaceDouble surface;
  IBuffer grow(0, eBufferKind_Grow, 1);
  grow.GetSurface(3);
  EXPECT_EQ(grow.m_Position, 16);
  EXPECT_EQ(grow.m_pData[15], 16);
  IBuffer fixed(12, eBufferKind_Fixed, 1);
  fixed.GetSurface(3);  // the first row fits, the second does not
  EXPECT_EQ(fixed.m_Position, 8);
  EXPECT_EQ(fixed.m_pData[7], 8);
  EXPECT_EQ(fixed.m_pData[8], 0);
  IBuffer source(17, eBufferKind_Fixed, 1);
  memset(source.m_pData, 0x55, 17);
  // Reading needs all 16 bytes from the offset: 2 + 16 passes 17 and nothing changes, not even the
  // flag, while 1 + 16 fits exactly. GetSurface above differs, since it keeps the rows that
  // fitted.
  source.SetSurface(3, 2);  // a byte short
  EXPECT_EQ(SurfaceDouble::pixels[0], 1);
  EXPECT_EQ(SurfaceDouble::texture.flags, kTextureFlagPendingClear);
  source.SetSurface(3, 1);
  EXPECT_EQ(SurfaceDouble::pixels[0], 0x55);
  EXPECT_EQ(SurfaceDouble::texture.flags, 0u);
  source.GetSurface(4);  // no such surface
  EXPECT_EQ(source.m_Position, 0);
  EXPECT_EQ(source.GetSurfaceDepth(3), 0);
  EXPECT_EQ(source.SetSurfaceDepth(3, 0), 0);
}

}  // namespace
