// The debugger link's packets: framing, the short replies, breakpoint records from the peer,
// requests and what the game collects between polls.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "debug/DebugLink.h"
#include "debug/DebugWire.h"
#include "debug/Debug_Events.h"
#include "debug/Profiler.h"
#include "io/Buffer.h"
#include "support/LogCapture.h"
#include "vm/Bytecode.h"
#include "vm/Code_Main.h"
#include "vm/VMBreakpoint.h"
#include "vm/VMBuffer.h"
#include "vm/VM_Exec.h"

namespace {

// Builds a request as the peer sends it: a 16-byte header with the magic, the request word, a
// third word left at 0 and the type at offset 12, then the payload. These packets are accepted
// with 0 in the third word, so the length that counts is the one passed to ProcessDebugPacket.
std::vector<uint8_t> Packet(uint32_t type, const std::vector<uint8_t>& payload = {}) {
  DebugWriter w;
  w.U32(kDebugMagic);
  w.U32(kDebugRequestWord);
  w.U32(0);
  w.U32(type);
  w.Raw(payload.data(), payload.size());
  return w.bytes;
}

// Copies the four bytes instead of casting the pointer, so the offset need not be aligned.
uint32_t U32At(const std::vector<uint8_t>& b, size_t at) {
  uint32_t v = 0;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

// The link's state is global, so it is reset on both sides of a test. Breakpoints are cleared with
// it, which the address table in BreakpointTest relies on.
class DebugLinkTest : public testing::Test {
 protected:
  void SetUp() override { Debug_ResetLink(); }
  void TearDown() override { Debug_ResetLink(); }
  DebugWriter reply;
};

// The answer is the magic, its own total size, the echoed type and a word of all ones.
TEST_F(DebugLinkTest, PingAnswersSixteenBytes) {
  const auto p = Packet(15);
  ASSERT_TRUE(ProcessDebugPacket(reply, p.data(), int32_t(p.size())));
  ASSERT_EQ(reply.Size(), 16u);
  EXPECT_EQ(U32At(reply.bytes, 0), kDebugMagic);
  EXPECT_EQ(U32At(reply.bytes, 4), 16u);
  EXPECT_EQ(U32At(reply.bytes, 8), 15u);
  EXPECT_EQ(U32At(reply.bytes, 12), 0xFFFFFFFFu);
}

// The answer here is a bare 12-byte header whose third word is 0, not the echoed type 21.
TEST_F(DebugLinkTest, DebugInformationWithoutFileIsTwelveBytes) {
  LogCapture log;
  const auto p = Packet(21);
  ASSERT_TRUE(ProcessDebugPacket(reply, p.data(), int32_t(p.size())));
  ASSERT_EQ(reply.Size(), 12u);
  EXPECT_EQ(U32At(reply.bytes, 4), 12u);
  EXPECT_EQ(U32At(reply.bytes, 8), 0u);
  EXPECT_TRUE(log.Contains("Debug_SendQZDebug: packet size 12"));
}

TEST_F(DebugLinkTest, OtherTypesAreLoggedAndIgnored) {
  for (uint32_t type : {0u, 5u, 22u, 99u}) {
    // A fresh capture per type, so that a message from the round before cannot satisfy the check.
    LogCapture log;
    const auto p = Packet(type);
    EXPECT_FALSE(ProcessDebugPacket(reply, p.data(), int32_t(p.size())));
    EXPECT_EQ(reply.Size(), 0u);
    EXPECT_TRUE(log.Contains("ProcessDebugPacket called with unknown command " + std::to_string(type))) << type;
  }
}

TEST_F(DebugLinkTest, ShortPacketsAreDropped) {
  const auto p = Packet(15);
  // The bytes are a whole ping in each round; the length alone makes it short. 15 is one byte less
  // than the header.
  for (int32_t n : {0, 4, 15}) EXPECT_FALSE(ProcessDebugPacket(reply, p.data(), n)) << n;
}

TEST_F(DebugLinkTest, PauseResumeAndStepSetTheFlags) {
  auto p = Packet(3);
  ProcessDebugPacket(reply, p.data(), int32_t(p.size()));
  EXPECT_TRUE(g_DebugLink.paused);
  p = Packet(4);
  ProcessDebugPacket(reply, p.data(), int32_t(p.size()));
  EXPECT_FALSE(g_DebugLink.paused);
  // The temporary vector lives until the call returns, so its data pointer stays valid. 16 is a
  // header without payload.
  ProcessDebugPacket(reply, Packet(3).data(), 16);
  DebugWriter arg;
  // A step request carries its mode as one word. It must also clear the pause set just before, or
  // the game would not run on to take the step.
  arg.U32(1);
  p = Packet(6, arg.bytes);
  ProcessDebugPacket(reply, p.data(), int32_t(p.size()));
  EXPECT_FALSE(g_DebugLink.paused);
  EXPECT_EQ(g_VMStepRequest.mode, 1);
  EXPECT_EQ(g_VMStepRequest.totalDepth, 0);  // no script running
  // The step request is a global of its own, so the mode is put back by hand and does not reach
  // later tests.
  g_VMStepRequest.mode = -1;
}

TEST_F(DebugLinkTest, QuitWaitsForDisconnect) {
  LogCapture log;
  const auto p = Packet(20);
  ProcessDebugPacket(reply, p.data(), int32_t(p.size()));
  EXPECT_TRUE(g_DebugLink.quitRequested);
  EXPECT_TRUE(log.Contains("Got Debugger quit command"));
}

// ---- Breakpoints ----

class BreakpointTest : public DebugLinkTest {
 protected:
  // Makes the fixture's eight words look like the only loaded code: a one-entry code table
  // replaces the global one, and its entry points at a buffer over the words. Word i holds 0x1000
  // + i, so a restored word can be recognised. m_Length is in bytes, 8 * 4 = 32.
  void SetUp() override {
    DebugLinkTest::SetUp();
    for (uint32_t i = 0; i < 8; ++i) words[i] = 0x1000 + i;
    buffer.m_pWords = words;
    buffer.m_Length = 32;
    buffer.m_WordsBorrowed = true;
    static CCode* code = new CCode(-1, 0);  // kept: the all-code list links it
    code->m_pCode = &buffer;
    m_SavedCodes = g_ppCodes;
    m_SavedCount = g_CodeCount;
    table[0] = code;
    g_ppCodes = table;
    g_CodeCount = 1;
  }
  // The code object outlives the test while the buffer does not, so the two are parted first. The
  // words belong to the fixture, and the buffer lets go of them before it is destroyed.
  void TearDown() override {
    table[0]->m_pCode = nullptr;
    g_ppCodes = m_SavedCodes;
    g_CodeCount = m_SavedCount;
    buffer.m_pWords = nullptr;
    DebugLinkTest::TearDown();
  }
  uint64_t At(int word) const { return uint64_t(reinterpret_cast<uintptr_t>(&words[word])); }
  // One breakpoint as the peer sends it: a 64-bit address, the enabled word, the condition's
  // length in bytes, then the condition itself.
  static void Record(DebugWriter& w, uint64_t address, uint32_t enabled, const std::vector<uint8_t>& condition = {}) {
    w.U64(address);
    w.U32(enabled);
    w.U32(uint32_t(condition.size()));
    w.Raw(condition.data(), condition.size());
  }
  // The count is passed apart from the records so that a test can claim more than it sends. The
  // packet is acted on but has no answer, hence the expected false.
  void Send(const DebugWriter& records, uint32_t count) {
    DebugWriter body;
    body.U32(count);
    body.Raw(records.bytes.data(), records.Size());
    const auto p = Packet(9, body.bytes);
    EXPECT_FALSE(ProcessDebugPacket(reply, p.data(), int32_t(p.size())));
  }
  int SetCount() const {
    int n = 0;
    for (const VMBreakpoint& slot : g_VMBreakpoints) n += slot.address != VMBreakpoint::kEmpty;
    return n;
  }

  uint32_t words[8];
  VMBuffer buffer;
  CCode* table[1];
  CCode** m_SavedCodes;
  int32_t m_SavedCount;
};

TEST_F(BreakpointTest, OnlyAlignedAddressesInsideLoadedCodeAreSet) {
  uint32_t outside = 0;
  // At(7) is the last word. Two bytes past At(0) is unaligned, and four past At(7) is the first
  // byte after the 32 bytes of code. The local variable is aligned but belongs to no code.
  const struct {
    uint64_t address;
    bool set;
  } cases[] = {
      {At(0), true}, {At(7), true}, {At(0) + 2, false}, {At(7) + 4, false},
      {uint64_t(reinterpret_cast<uintptr_t>(&outside)), false}, {0, false}, {~uint64_t(0), false},
  };
  for (const auto& c : cases) {
    // SetCount looks at the whole table, so a breakpoint left from the case before would be
    // counted again.
    Debug_ResetLink();
    DebugWriter w;
    Record(w, c.address, 1);
    Send(w, 1);
    EXPECT_EQ(SetCount(), c.set ? 1 : 0) << std::hex << c.address;
    // The flag is set by the packet's arrival, also when its address was refused.
    EXPECT_TRUE(g_DebugLink.breakpointsReceived);
  }
  EXPECT_EQ(outside, 0u);
}

// A repeated address neither takes a second slot nor replaces the condition: the three bytes stay
// and the single 9 is ignored.
TEST_F(BreakpointTest, SecondSettingKeepsTheFirstCondition) {
  DebugWriter w;
  Record(w, At(2), 1, {1, 2, 3});
  Record(w, At(2), 1, {9});
  Send(w, 2);
  const VMBreakpoint* slot = VM_FindBreakpoint(&words[2]);
  ASSERT_NE(slot, nullptr);
  ASSERT_EQ(slot->conditionLength, 3u);
  EXPECT_EQ(slot->condition[2], 3);
  EXPECT_EQ(SetCount(), 1);
}

TEST_F(BreakpointTest, CountsAndLengthsBeyondThePacketStopReading) {
  DebugWriter w;
  Record(w, At(1), 1);
  w.U64(At(3));
  w.U32(1);
  w.U32(0x7FFFFFFF);  // condition longer than the packet
  // A million records are claimed, but the packet holds one whole record and the head of a second.
  // The first stays set; reading stops at the condition that does not fit, and At(3) is not set.
  Send(w, 1000000);
  EXPECT_EQ(SetCount(), 1);
  EXPECT_EQ(VM_FindBreakpoint(&words[3]), nullptr);
}

TEST_F(BreakpointTest, ClearingPutsTheWordBackWhenTheBreakWordIsIn) {
  DebugWriter w;
  Record(w, At(4), 1);
  Send(w, 1);
  // Setting a breakpoint only records it; this call writes the break word into the code. Clearing
  // must then put back the saved word, 0x1000 + 4.
  VM_ApplyBreakpoints();
  ASSERT_EQ(words[4], BREAKPOINT_WORD);
  DebugWriter off;
  Record(off, At(4), 0);
  Send(off, 1);
  EXPECT_EQ(words[4], 0x1004u);
  EXPECT_EQ(SetCount(), 0);
}

// Sends 300 valid, distinct addresses in one packet, so the table's capacity is the only thing
// that can refuse any of them.
TEST_F(BreakpointTest, TheTwoHundredFiftySixthIsIgnored) {
  static uint32_t many[300];
  VMBuffer big;
  big.m_pWords = many;
  big.m_Length = sizeof many;
  big.m_WordsBorrowed = true;
  table[0]->m_pCode = &big;
  DebugWriter w;
  for (int i = 0; i < 300; ++i) Record(w, uint64_t(reinterpret_cast<uintptr_t>(&many[i])), 1);
  Send(w, 300);
  EXPECT_EQ(SetCount(), VM_BREAKPOINT_USABLE);
  // The code is pointed back at the fixture's buffer and the breakpoints are dropped before big
  // gives up its words, so nothing still refers to them through big.
  table[0]->m_pCode = &buffer;
  Debug_ResetLink();
  big.m_pWords = nullptr;
}

// ---- Capture ----

TEST_F(DebugLinkTest, ConsoleCaptureDropsWholeLinesPastTheLimit) {
  const std::string line(1000, 'x');
  // A line is 1001 bytes with its newline. 32 of them make 32032 bytes and the 33rd no longer
  // fits, so it is dropped whole and not cut.
  for (int i = 0; i < 40; ++i) Debug_AppendOutput((line + "\n").c_str());
  EXPECT_EQ(g_DebugLink.output.size(), 32u * 1001u);
  // A text that ends exactly on the limit is still taken; the single byte after it is not.
  Debug_AppendOutput(std::string(kDebugOutputLimit - 32 * 1001, 'y').c_str());
  EXPECT_EQ(g_DebugLink.output.size(), kDebugOutputLimit);
  Debug_AppendOutput("z");
  EXPECT_EQ(g_DebugLink.output.size(), kDebugOutputLimit);
}

TEST_F(DebugLinkTest, ConsoleCaptureFromManyThreads) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 500; ++i) Debug_AppendOutput("line\n");
    });
  for (auto& t : threads) t.join();
  // 4 threads * 500 lines * 5 bytes = 10000 bytes, well under the limit, so a smaller size would
  // mean that an append was lost.
  EXPECT_EQ(g_DebugLink.output.size(), 4u * 500u * 5u);
}

TEST_F(DebugLinkTest, EventLinesStopAt4096WithOverflow) {
  for (int i = 0; i < 4096; ++i) Debug_LogEvent(2, "Room switch from %s to %s", "a", "b");
  // A full list is not yet an overflow. The flag comes with the first event that finds no room,
  // and the 4096 already held stay as they were.
  EXPECT_FALSE(g_DebugLink.eventsOverflow);
  Debug_LogEvent(1, "%s", "dropped");
  EXPECT_TRUE(g_DebugLink.eventsOverflow);
  EXPECT_EQ(g_DebugLink.events.size(), 4096u);
  EXPECT_EQ(g_DebugLink.events.back().text, "Room switch from a to b");
}

// ---- Requests ----

TEST_F(DebugLinkTest, FrameStatusSendsAndEmptiesWhatWasCollected) {
  g_DebugLink.fps = {60.f, 59.f};
  Debug_LogEvent(1, "%s", "hello");
  Debug_AppendOutput("printed\n");
  DebugWriter body;
  body.U32(77);  // poll id
  body.S32(0);   // flags
  const auto p = Packet(1, body.bytes);
  ASSERT_TRUE(ProcessDebugPacket(reply, p.data(), int32_t(p.size())));
  // The reader walks the answer field by field, so values that vary from run to run are still
  // read, without a check, to reach the next one.
  DebugReader in(reply.bytes.data(), reply.Size());
  EXPECT_EQ(in.U32(), kDebugMagic);
  EXPECT_EQ(in.U32(), reply.Size());
  EXPECT_EQ(in.U32(), 1u);
  EXPECT_EQ(in.U32(), 0u);   // paused
  EXPECT_EQ(in.U32(), 77u);  // poll id
  EXPECT_EQ(in.U32(), 2u);
  EXPECT_EQ(in.Get<float>(), 60.f);
  EXPECT_EQ(in.Get<float>(), 59.f);
  in.S32();  // fps
  in.U32();  // memory
  in.U64();
  // One event was logged with 1 as its first argument, and both 16-bit words read 1.
  EXPECT_EQ(in.Get<uint16_t>(), 1u);
  EXPECT_EQ(in.Get<uint16_t>(), 1u);
  std::string text;
  ASSERT_TRUE(in.String(&text));
  EXPECT_EQ(text, "hello");
  ASSERT_TRUE(in.String(&text));
  EXPECT_EQ(text, "printed\n");
  EXPECT_EQ(in.S32(), 0);  // no profile
  EXPECT_EQ(in.Remaining(), 0u);
  // Sending hands the collected data over: a second poll must not repeat it.
  EXPECT_TRUE(g_DebugLink.fps.empty());
  EXPECT_TRUE(g_DebugLink.events.empty());
  EXPECT_TRUE(g_DebugLink.output.empty());
}

TEST_F(DebugLinkTest, BufferPagesClampToTheLastPage) {
  const int32_t big = Buffer_Create(2500, eBufferKind_Fixed, 1);
  const int32_t empty = Buffer_Create(1, eBufferKind_Grow, 1);
  // The buffer is created with one byte and then set to size 0, which gives the empty case.
  Buffer_Get(empty)->m_Size = 0;
  const struct {
    int32_t index;
    // A page is 1024 bytes. 2500 bytes make pages at 0, 1024 and 2048, the last with 2500 - 2048 =
    // 452 bytes; page 7 falls back to that one.
    uint32_t page, offset, count;
  } cases[] = {{big, 7, 2048, 452}, {big, 0, 0, 1024}, {big, 1, 1024, 1024}, {empty, 0, 0, 0}};
  for (const auto& c : cases) {
    DebugWriter body;
    body.S32(1);
    body.S32(c.index);
    body.U32(c.page);
    const auto p = Packet(16, body.bytes);
    ProcessDebugPacket(reply, p.data(), int32_t(p.size()));
    // The reply object is reused and read from its start each time, so processing a packet must
    // replace the old answer, not append to it.
    DebugReader in(reply.bytes.data(), reply.Size());
    in.Bytes(12);
    EXPECT_EQ(in.U32(), 1u);
    EXPECT_EQ(in.U32(), uint32_t(c.index));
    in.Bytes(16);  // size, type, alignment, position
    EXPECT_EQ(in.U32(), c.offset) << c.page;
    EXPECT_EQ(in.U32(), c.count) << c.page;
    EXPECT_EQ(in.Remaining(), c.count);
  }
  Buffer_Free(big);
  Buffer_Free(empty);
}

// The commands in a batch follow each other without lengths. Type 22 is unknown as a packet of its
// own but is answered here, and the count sent back is the 3 commands handled, not the 50 claimed.
TEST_F(DebugLinkTest, BatchAnswersEachCommandAndStopsAtThePacketEnd) {
  LogCapture log;
  DebugWriter body;
  body.S32(50);  // claims more commands than it carries
  body.S32(15);
  body.S32(22);
  body.U32(0);  // no flex nodes asked for
  body.S32(15);
  const auto p = Packet(19, body.bytes);
  ASSERT_TRUE(ProcessDebugPacket(reply, p.data(), int32_t(p.size())));
  DebugReader in(reply.bytes.data(), reply.Size());
  in.Bytes(4);
  EXPECT_EQ(in.U32(), reply.Size());
  EXPECT_EQ(in.U32(), 19u);
  EXPECT_EQ(in.U32(), 3u);
  EXPECT_EQ(in.U32(), 15u);
  EXPECT_EQ(in.U32(), 0xFFFFFFFFu);
  EXPECT_EQ(in.U32(), 22u);
  EXPECT_EQ(in.U32(), 0u);
  EXPECT_EQ(in.U32(), 15u);
  EXPECT_EQ(in.U32(), 0xFFFFFFFFu);
  EXPECT_EQ(in.Remaining(), 0u);
}

TEST_F(DebugLinkTest, StringsAreBoundedByThePacket) {
  // The length word alone ends a string, so a text without a closing zero is read whole. A length
  // of 9 with one byte left is refused.
  const uint8_t noZero[] = {5, 0, 0, 0, 'a', 'b', 'c', 'd', 'e'};
  std::string s;
  DebugReader in(noZero, sizeof noZero);
  ASSERT_TRUE(in.String(&s));
  EXPECT_EQ(s, "abcde");
  const uint8_t tooLong[] = {9, 0, 0, 0, 'a'};
  DebugReader cut(tooLong, sizeof tooLong);
  EXPECT_FALSE(cut.String(&s));
  DebugWriter w;
  w.String(nullptr);
  // A null pointer is sent as the text <null>: 4 bytes of length, 6 characters and the closing
  // zero, 11 in all. The length of 7 includes the zero.
  EXPECT_EQ(w.Size(), 11u);
  EXPECT_EQ(U32At(w.bytes, 0), 7u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(w.bytes.data() + 4)), "<null>");
}

}  // namespace
