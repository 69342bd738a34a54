/*
 * Drives the buffer object itself, below the script built-ins, through typed writes and reads,
 * peeks, pokes, seeks, raw byte copies and resizes. A test sets up a small buffer of one kind,
 * runs a few calls and compares the return code, the bytes at m_pData and the position, size and
 * used size left behind. These fields carry over from one call to the next, so the order of calls
 * within a test matters. The codes met here are 0 for success, -1 for a failed read or an unknown
 * type, -2 for a write without room and -4 for a type the call does not take.
 */
#include <cmath>
#include <cstring>
#include <limits>

#include "BufferFixture.h"
#include "vm/VM_Args.h"

namespace {

using BufferClass = BufferWorld;

RValue Real(double d) { return {{.val = d}, 0, VALUE_REAL}; }

TEST_F(BufferClass, AlignmentArgumentsRoundUpToPowersOfTwoInNineBits) {
  const struct {
    int32_t argument, alignment;
  } cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 4}, {5, 8}, {16, 16}, {17, 32}, {100, 128}, {129, 256},
               {257, 512}, {511, 512}, {512, 1}, {600, 128}, {1024, 1}};
  // The argument is cut to its low nine bits before it is rounded up: 600 & 511 is 88, which gives
  // 128, while 512 and 1024 leave 0 and give 1.
  for (const auto& c : cases) {
    EXPECT_EQ(IBuffer::AlignmentFor(c.argument), c.alignment) << c.argument;
    IBuffer b(8, eBufferKind_Fixed, c.argument);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b.m_pData) % uintptr_t(c.alignment), 0u) << c.argument;
    // The block is one alignment larger than the buffer, which leaves room to move m_pData up to a
    // boundary: 8 bytes at alignment 128 take 136.
    EXPECT_EQ(b.m_AllocatedBytes, 8 + c.alignment);
  }
}

// Every type written, its bytes, and the value and kind read back.
TEST_F(BufferClass, ThirteenTypesWriteLittleEndianBytesAndReadBackTheirKinds) {
  const struct {
    int32_t type;
    RValue value;
    std::vector<uint8_t> bytes;
    int32_t kind;
    double back;
  } cases[] = {
      {1, Real(300), {0x2C}, VALUE_INT32, 44},
      {2, Real(-2), {0xFE}, VALUE_INT32, -2},
      {3, Real(65535), {0xFF, 0xFF}, VALUE_INT32, 65535},
      {4, Real(-3), {0xFD, 0xFF}, VALUE_INT32, -3},
      {5, Real(4294967295.0), {0xFF, 0xFF, 0xFF, 0xFF}, VALUE_INT64, 4294967295.0},
      {6, Real(-5), {0xFB, 0xFF, 0xFF, 0xFF}, VALUE_INT32, -5},
      {7, Real(1.0), {0x00, 0x3C}, VALUE_REAL, 1.0},
      {8, Real(0.5), {0x00, 0x00, 0x00, 0x3F}, VALUE_REAL, 0.5},
      {9, Real(2.0), {0, 0, 0, 0, 0, 0, 0, 0x40}, VALUE_REAL, 2.0},
      {10, Real(1), {1}, VALUE_INT32, 1},
      {12, {{.v64 = 0x0102030405060708}, 0, VALUE_INT64}, {8, 7, 6, 5, 4, 3, 2, 1}, VALUE_INT64, double(0x0102030405060708)},
  };
  // Integers keep their low bytes on writing, so 300 (0x12C) is stored as 0x2C and comes back as
  // 44. Type 5 reads back as a 64-bit value because 4294967295 does not fit a signed 32-bit one.
  // Alignment 1 adds no padding, so the position after the write equals the byte count.
  for (const auto& c : cases) {
    IBuffer b(16, eBufferKind_Fixed, 1);
    RValue v = c.value;
    ASSERT_EQ(b.Write(c.type, &v), 0) << c.type;
    EXPECT_EQ(b.m_Position, int32_t(c.bytes.size())) << c.type;
    EXPECT_EQ(std::vector<uint8_t>(b.m_pData, b.m_pData + c.bytes.size()), c.bytes) << c.type;
    EXPECT_EQ(IBuffer::DataTypeSize(c.type), int32_t(c.bytes.size())) << c.type;
    b.Seek(0, 0);
    RValue out{};
    ASSERT_EQ(b.Read(c.type, &out), 0);
    EXPECT_EQ(RValue_Kind(&out), c.kind) << c.type;
    EXPECT_EQ(RValue_ToReal(&out), c.back) << c.type;
  }
  // Strings: 11 with its NUL, 13 without; both read up to the NUL.
  IBuffer b(16, eBufferKind_Fixed, 1);
  RValue text = S("hey");
  EXPECT_EQ(b.Write(11, &text), 0);
  EXPECT_EQ(b.Write(13, &text), 0);
  EXPECT_EQ(b.m_Position, 7);
  // The first string takes bytes 0 to 3 and the second bytes 4 to 6. Byte 7 was never written; it
  // is still zero from the buffer's creation, and it is what ends the second string when it is
  // read.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b.m_pData), 8), std::string("hey\0hey\0", 8));
  b.Seek(0, 0);
  RValue a{}, c{};
  b.Read(13, &a);
  b.Read(11, &c);
  EXPECT_EQ(Text(a), "hey");
  EXPECT_EQ(Text(c), "hey");
  RValue_Free(&a);
  RValue_Free(&c);
  // The strings have no fixed size, so they report 0, the same answer as the unknown type 14. A
  // size of 0 therefore does not tell whether a type exists.
  EXPECT_EQ(IBuffer::DataTypeSize(11), 0);
  EXPECT_EQ(IBuffer::DataTypeSize(13), 0);
  EXPECT_EQ(IBuffer::DataTypeSize(14), 0);
  RValue v = Real(1);
  EXPECT_EQ(b.Write(14, &v), -1);
  EXPECT_EQ(b.Write(0, &v), -1);
}

// The largest finite half is 65504 and the next step would be 65536, so 65520, exactly halfway,
// already becomes infinity (0x7C00). At the small end 2^-14 is the first normal half and 2^-24 the
// last subnormal one; below that the value drops to a zero that keeps its sign, as -1e-30 does
// with 0x8000.
TEST_F(BufferClass, HalfFloatsRoundHalfUpAndSaturate) {
  const struct {
    float value;
    uint16_t half;
  } cases[] = {{1.0f, 0x3C00}, {-2.0f, 0xC000}, {65504.0f, 0x7BFF}, {65520.0f, 0x7C00}, {1e10f, 0x7C00},
               {-1e10f, 0xFC00}, {std::numeric_limits<float>::infinity(), 0x7C00},
               {std::numeric_limits<float>::quiet_NaN(), 0x7E00}, {1e-30f, 0x0000}, {-1e-30f, 0x8000},
               {6.103515625e-05f, 0x0400}, {std::ldexp(1.0f, -24), 0x0001}, {std::ldexp(1.0f, -26), 0x0000}};
  for (const auto& c : cases) EXPECT_EQ(IBuffer::FloatToHalf(c.value), c.half) << c.value;
}

TEST_F(BufferClass, HalfFloatsDecodeExactly) {
  // Every finite half goes to its float and back unchanged; NaNs keep their payload.
  for (uint32_t h = 0; h < 0x10000; ++h) {
    const float f = IBuffer::HalfToFloat(uint16_t(h));
    // A NaN compares unequal even to itself, so NaNs are checked by their bits: the 10-bit payload
    // moves up by 13 into the 23-bit fraction of a float. The infinities have an empty fraction
    // and take the round trip below.
    if ((h & 0x7C00) == 0x7C00 && (h & 0x3FF)) {
      uint32_t bits;
      memcpy(&bits, &f, 4);
      EXPECT_EQ(bits & 0x7FFFFF, (h & 0x3FF) << 13) << h;
      continue;
    }
    EXPECT_EQ(IBuffer::FloatToHalf(f), h) << h;
  }
  EXPECT_EQ(IBuffer::HalfToFloat(0x0001), std::ldexp(1.0f, -24));
  EXPECT_EQ(IBuffer::HalfToFloat(0x7BFF), 65504.0f);
}

// The size doubles only when the end of a write passes it: the third write ends at 9, so 8 becomes
// 16.
TEST_F(BufferClass, GrowBuffersDoubleFromFour) {
  IBuffer b(0, eBufferKind_Grow, 1);
  RValue v = Real(7);
  ASSERT_EQ(b.Write(5, &v), 0);
  EXPECT_EQ(b.m_Size, 4);
  ASSERT_EQ(b.Write(5, &v), 0);
  EXPECT_EQ(b.m_Size, 8);
  ASSERT_EQ(b.Write(1, &v), 0);
  EXPECT_EQ(b.m_Size, 16);
  // Seeked far past the end, a single byte doubles until its position fits.
  b.Seek(0, 40);
  // The byte at 40 ends at 41, which takes 16 through 32 to 64. The used size is the end of the
  // data, not the new capacity.
  ASSERT_EQ(b.Write(1, &v), 0);
  EXPECT_EQ(b.m_Size, 64);
  EXPECT_EQ(b.m_UsedSize, 41);
}

TEST_F(BufferClass, FixedBufferRefusesWhatDoesNotFitAndReadsPastTheEndGiveMinusThree) {
  IBuffer b(7, eBufferKind_Fixed, 4);
  RValue v = Real(1);
  ASSERT_EQ(b.Write(1, &v), 0);
  // The position goes from 1 up to 4, but 4 + 4 is more than 7. The refused write leaves the bytes
  // alone, yet the position keeps its alignment step, so the read below starts at 4 and fails too.
  EXPECT_EQ(b.Write(5, &v), -2);  // aligned to 4, three bytes left
  EXPECT_EQ(b.m_Position, 4);
  EXPECT_EQ(BytesOf(&b), (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0}));
  RValue out{};
  EXPECT_EQ(b.Read(5, &out), -1);
  EXPECT_EQ(RValue_Kind(&out), VALUE_REAL);
  EXPECT_EQ(out.val, -3);
  b.Seek(2, 0);
  EXPECT_EQ(b.Read(1, &out), -1);
  EXPECT_EQ(out.val, -3);
  EXPECT_EQ(b.Read(99, &out), -1);
}

TEST_F(BufferClass, WrapBufferKeepsItsAlignmentPhaseAcrossTheEnd) {
  IBuffer b(10, eBufferKind_Wrap, 4);
  std::vector<int32_t> offsets;
  // Offsets are aligned as if the buffer ran on without end: after 0, 4 and 8 comes 12, which is
  // offset 2 in a buffer of 10. The phase holds what the wrap took off, 10 mod 4 = 2, and it is
  // position plus phase that has to be a multiple of 4: 2 + 2, then 6 + 2.
  for (int i = 0; i < 5; ++i) {
    RValue v = Real(i + 1);
    ASSERT_EQ(b.Write(1, &v), 0);
    offsets.push_back(b.m_Position - 1);
    if (i == 3) {
      EXPECT_EQ(b.m_AlignPhase, 2);
    }
  }
  EXPECT_EQ(offsets, (std::vector<int32_t>{0, 4, 8, 2, 6}));
  EXPECT_EQ(BytesOf(&b), (std::vector<uint8_t>{1, 0, 4, 0, 2, 0, 5, 0, 3, 0}));
  // Relative seeks move the phase the other way.
  IBuffer s(10, eBufferKind_Wrap, 4);
  EXPECT_EQ(s.Seek(1, -1), 9);
  EXPECT_EQ(s.m_AlignPhase, 2);
  EXPECT_EQ(s.Seek(1, 1), 0);
  EXPECT_EQ(s.m_AlignPhase, 0);
  // A value read across the end gathers bytes from both ends.
  IBuffer r(6, eBufferKind_Wrap, 1);
  for (uint8_t i = 0; i < 6; ++i) r.m_pData[i] = uint8_t(0x10 + i);
  r.Seek(0, 4);
  RValue out{};
  ASSERT_EQ(r.Read(6, &out), 0);
  // From position 4 the bytes are 0x14, 0x15, 0x10 and 0x11, lowest first.
  EXPECT_EQ(uint32_t(out.v32), 0x11101514u);
  EXPECT_EQ(r.m_Position, 2);
}

// The write ends exactly at the buffer's end, where the position wraps to 0. The used size has to
// come from the end before the wrap, or it would be 0 for a full buffer.
TEST_F(BufferClass, WrapWritesKeepTheirLastByteInTheUsedSize) {
  IBuffer b(4, eBufferKind_Wrap, 1);
  RValue v = Real(0x04030201);
  ASSERT_EQ(b.Write(6, &v), 0);
  EXPECT_EQ(b.m_Position, 0);
  EXPECT_EQ(b.m_UsedSize, 4);
}

TEST_F(BufferClass, AStringWithoutANulReadsToTheEnd) {
  IBuffer b(4, eBufferKind_Fixed, 1);
  memcpy(b.m_pData, "abcd", 4);
  RValue out{};
  ASSERT_EQ(b.Read(11, &out), 0);
  EXPECT_EQ(Text(out), "abcd");
  // The position steps over a NUL that is not there, so it ends at 5 in a buffer of 4 bytes. Code
  // that uses the position after a string read must allow for one past the end.
  EXPECT_EQ(b.m_Position, 5);
  RValue_Free(&out);
}

TEST_F(BufferClass, PeekAndPokeStayInsideTheBuffer) {
  IBuffer fixed(6, eBufferKind_Fixed, 1);
  RValue v = Real(-1), out = Real(42);
  fixed.Poke(4, 5, &v);  // would pass the end
  EXPECT_EQ(BytesOf(&fixed), std::vector<uint8_t>(6, 0));
  fixed.Peek(4, 5, &out);
  // A peek that would leave the buffer does not touch its result, so the 42 put there beforehand
  // survives. Callers have to preset the value they want in that case.
  EXPECT_EQ(out.val, 42);
  fixed.Peek(-1, 1, &out);
  EXPECT_EQ(out.val, 42);
  IBuffer small(2, eBufferKind_Fixed, 1);
  small.Poke(0, 9, &v);
  small.Peek(0, 9, &out);
  EXPECT_EQ(out.val, 42);
  RValue u16 = Real(65535);
  fixed.Poke(2, 3, &u16);
  EXPECT_EQ(fixed.m_UsedSize, 4);
  EXPECT_EQ(fixed.m_Position, 0);
  // A wrap buffer peeks two bytes from the end and two from the start.
  IBuffer wrap(6, eBufferKind_Wrap, 4);
  for (uint8_t i = 0; i < 6; ++i) wrap.m_pData[i] = i + 1;
  wrap.Peek(4, 6, &out);
  EXPECT_EQ(uint32_t(out.v32), 0x02010605u);
  wrap.Peek(10, 1, &out);  // offset modulo size
  EXPECT_EQ(out.v32, 5);
  RValue w = Real(0xAABBCCDD);
  // Peek and Poke ignore the alignment: offset 5 is used as it is in a buffer aligned to 4. The
  // low byte 0xDD lands at 5 and the other three at 0, 1 and 2.
  wrap.Poke(5, 5, &w);
  EXPECT_EQ(BytesOf(&wrap), (std::vector<uint8_t>{0xCC, 0xBB, 0xAA, 4, 5, 0xDD}));
  EXPECT_EQ(wrap.m_UsedSize, 6);
}

// A wrap buffer folds offsets by its size, and with size 0 a modulo is undefined and a loop that
// takes the size off never gets anywhere. Each call here has to give up early instead. The MD5
// leaves its result as it was, while the CRC gives its starting value 0xFFFFFFFF.
TEST_F(BufferClass, SizeZeroWrapBuffersEndWithoutLooping) {
  IBuffer b(0, eBufferKind_Wrap, 4);
  RValue v = Real(1), out = Real(9);
  EXPECT_EQ(b.Write(1, &v), -2);
  EXPECT_EQ(b.Read(1, &out), -1);
  b.Peek(3, 1, &out);
  b.Poke(3, 1, &v);
  EXPECT_EQ(b.Seek(1, -5), 0);
  uint8_t bytes[4] = {1, 2, 3, 4};
  EXPECT_EQ(b.WriteBytes(bytes, 1, 4), 0);
  EXPECT_EQ(b.ReadBytes(bytes, 1, 4), 0);
  RValue digest{{.v64 = 0}, 0, VALUE_UNDEFINED};
  b.MD5(&digest, 0, -1);
  EXPECT_EQ(RValue_Kind(&digest), VALUE_UNDEFINED);
  b.CRC32(&digest, 0, 100);
  EXPECT_EQ(digest.val, 4294967295.0);
  b.Fill(0, 10, 1, &v, -1, true);
}

TEST_F(BufferClass, RawBytesGrowWrapAndCut) {
  const uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
  IBuffer grow(2, eBufferKind_Grow, 1);
  EXPECT_EQ(grow.WriteBytes(bytes, 2, 3), 6);
  // Raw writes grow to the exact end, 6 bytes here, where typed writes would double the size.
  EXPECT_EQ(grow.m_Size, 6);
  IBuffer wrap(4, eBufferKind_Wrap, 1);
  wrap.Seek(0, 2);
  // Six bytes go into four places from offset 2, so 5 and 6 overwrite 1 and 2.
  EXPECT_EQ(wrap.WriteBytes(bytes, 1, 6), 6);
  EXPECT_EQ(BytesOf(&wrap), (std::vector<uint8_t>{3, 4, 5, 6}));
  EXPECT_EQ(wrap.m_Position, 0);
  uint8_t back[6] = {};
  wrap.Seek(0, 3);
  EXPECT_EQ(wrap.ReadBytes(back, 1, 3), 3);
  EXPECT_EQ(std::vector<uint8_t>(back, back + 3), (std::vector<uint8_t>{6, 3, 4}));
  IBuffer fixed(4, eBufferKind_Fixed, 1);
  fixed.Seek(0, 1);
  EXPECT_EQ(fixed.WriteBytes(bytes, 1, 6), 3);
  EXPECT_EQ(fixed.WriteBytes(bytes, 1, 6), 0);
  EXPECT_EQ(fixed.WriteBytesU8(1, bytes, 1), -2);
  EXPECT_EQ(fixed.WriteBytesU8(2, bytes, 1), -4);
}

// Only type 1 is accepted, alignment is ignored and values read back as reals. 258 is 0x102, so
// its low byte 2 is stored. Unlike the other kinds, a refused read or a peek outside sets the
// result to 0.
TEST_F(BufferClass, FastBuffersMoveSingleBytes) {
  FastBuffer b(2, eBufferKind_Fast, 8);
  RValue v = Real(258), out{};
  EXPECT_EQ(b.Write(5, &v), -4);
  EXPECT_EQ(b.Write(1, &v), 0);
  EXPECT_EQ(b.m_Position, 1);  // no alignment
  EXPECT_EQ(b.m_UsedSize, 1);
  EXPECT_EQ(b.Write(1, &v), 0);
  EXPECT_EQ(b.Write(1, &v), -2);
  b.Seek(0, 0);
  EXPECT_EQ(b.Read(1, &out), 0);
  EXPECT_EQ(RValue_Kind(&out), VALUE_REAL);
  EXPECT_EQ(out.val, 2);
  EXPECT_EQ(b.Read(6, &out), -4);
  EXPECT_EQ(out.val, 0);
  b.Peek(1, 1, &out);
  EXPECT_EQ(out.val, 2);
  b.Peek(2, 1, &out);
  EXPECT_EQ(out.val, 0);
}

TEST_F(BufferClass, ResizeOfForeignMemoryLeavesTheOldBlockAlone) {
  uint8_t foreign[4] = {9, 8, 7, 6};
  {
    IBuffer b(foreign, 4, eBufferKind_Fixed, 1, false);
    ASSERT_TRUE(b.Resize(6));
    EXPECT_NE(b.m_pData, foreign);
    EXPECT_TRUE(b.m_OwnsMemory);
    EXPECT_EQ(BytesOf(&b), (std::vector<uint8_t>{9, 8, 7, 6, 0, 0}));
  }
  EXPECT_EQ(foreign[0], 9);  // still ours: the buffer neither freed nor cleared it
  IBuffer shrink(8, eBufferKind_Fixed, 1);
  shrink.Seek(0, 7);
  shrink.m_UsedSize = 8;
  ASSERT_TRUE(shrink.Resize(4));
  // A position that the shrunk buffer no longer covers goes back to 0, not to the new end, while
  // the used size is cut to the new size.
  EXPECT_EQ(shrink.m_Position, 0);
  EXPECT_EQ(shrink.m_UsedSize, 4);
}

// Sizes near 2^31: nothing wraps round into a small or negative size.
TEST_F(BufferClass, SizesNear2To31AreRefusedInsteadOfWrapping) {
  EXPECT_EQ(Buffer_Create(INT32_MAX - 10, eBufferKind_Fixed, 256), -1);
  IBuffer b(0, eBufferKind_Grow, 1);
  // The size is passed as 64 bits, so a request above the 32-bit limit arrives whole and can be
  // refused.
  EXPECT_FALSE(b.Resize(int64_t(INT32_MAX) + 4));
  b.Seek(0, INT32_MAX - 2);
  RValue v = Real(1);
  EXPECT_EQ(b.Write(9, &v), -2);
  EXPECT_EQ(b.m_Size, 0);
  uint8_t byte = 1;
  EXPECT_EQ(b.WriteBytesU8(1, &byte, 8), -2);
  // The source holds a single byte although eight are announced, so the refusal has to come before
  // anything is copied.
  EXPECT_EQ(b.WriteBytes(&byte, 1, 8), 0);
}

TEST_F(BufferClass, StringsRoundTripThroughTheScratchValue) {
  IBuffer b(0, eBufferKind_Grow, 1);
  b.WriteString("name");
  b.WriteString(nullptr);
  b.Seek(0, 0);
  char* a = b.ReadString();
  char* c = b.ReadString();
  EXPECT_STREQ(a, "name");
  // A null string is stored as a one-character string holding byte 4, which keeps it apart from an
  // empty one.
  EXPECT_STREQ(c, "\x04");
  char* padding = b.ReadString();  // the grown buffer's zeroed tail
  EXPECT_STREQ(padding, "");
  KV_FREE(padding);
  b.Seek(2, 0);
  EXPECT_EQ(b.ReadString(), nullptr);
  // ReadString hands its string over to the caller, who frees it with KV_FREE, and the scratch
  // value keeps no second reference to it.
  EXPECT_EQ(RValue_Kind(&b.m_Scratch), VALUE_UNDEFINED);
  KV_FREE(a);
  KV_FREE(c);
}

}  // namespace
