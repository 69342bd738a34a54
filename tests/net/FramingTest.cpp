// The engine's framing: messages cut out of a stream's reads (UnpackKVX) and out of datagrams,
// with the oversize, malformed and incomplete cases, and the hex dumps of -networkdebug.
#include <sys/socket.h>

#include "NetFixture.h"

namespace {

// Feeds the reads one after the other; every message that came out, in order, as "<bytes>".
std::vector<std::string> Feed(qzSocket& s, const std::vector<std::string>& reads) {
  // Each read gets its own copy, because UnpackKVX wants writable bytes and moves both pointers.
  // When it returns false, an unfinished message must already be held by the socket, since the
  // next read starts in a new buffer.
  std::vector<std::string> out;
  for (std::string read : reads) {
    uint8_t* begin = reinterpret_cast<uint8_t*>(read.data());
    uint8_t* end = begin + read.size();
    uint8_t* message;
    int32_t length;
    // Ends the loop should a call keep returning true without consuming anything; the test then
    // fails and does not hang.
    int guard = 0;
    while (UnpackKVX(&s, &begin, &end, &message, &length)) {
      out.emplace_back(reinterpret_cast<char*>(message), size_t(length));
      if (++guard > 100) {
        ADD_FAILURE() << "UnpackKVX does not advance";
        break;
      }
    }
  }
  return out;
}

// The total counts the 12 header bytes as well: "body" makes it 12 + 4 = 16, and anything below 12
// cannot be true.
std::string DebugPacket(int32_t total, const std::string& body) {
  return U32(kDebugPacketMagic) + U32(kDebugPacketWord) + U32(uint32_t(total)) + body;
}

using V = std::vector<std::string>;

TEST(Framing, StreamCases) {
  // 40 bytes exceed the limit of 32 given to the socket below, so this payload takes the oversize
  // path.
  const std::string big(40, 'x');
  // A null warning means that the log must hold no WARNING at all. The split packet is 12 + 5 = 17
  // bytes long and arrives as 5, 9 and 3, so the first cut falls inside the header and the second
  // inside the payload.
  const struct {
    const char* name;
    V reads;
    V messages;
    const char* warning;
  } cases[] = {
      {"two packets in one read", {Packet("one") + Packet("two")}, {"one", "two"}, nullptr},
      {"one packet over three reads", {Packet("split").substr(0, 5), Packet("split").substr(5, 9), Packet("split").substr(14)},
       {"split"}, nullptr},
      {"empty payload", {Packet("")}, {""}, nullptr},
      {"oversize and complete is stepped over", {Packet(big) + Packet("next")}, {"next"}, "Discarding 40 byte message"},
      {"oversize and incomplete drops the rest as it arrives",
       {Packet(big).substr(0, 20), Packet(big).substr(20, 10), Packet(big).substr(30) + Packet("after")},
       {"after"}, "Discarding 40 byte message"},
      {"malformed", {"garbage that is long enough"}, {}, "Discarding malformed data on socket 7"},
      {"negative length is malformed", {U32(kPacketMagic) + U32(12) + U32(0xFFFFFFF0) + "abcd"}, {}, "malformed"},
      {"debugger packet whole", {DebugPacket(16, "body")}, {DebugPacket(16, "body")}, nullptr},
      {"debugger total of 0 is malformed, never a hang", {DebugPacket(0, "body")}, {}, "malformed"},
      {"debugger total below its header is malformed", {DebugPacket(11, "")}, {}, "malformed"},
      {"debugger total negative is malformed", {DebugPacket(-4, "")}, {}, "malformed"},
      {"header cut short waits", {Packet("abc").substr(0, 7), Packet("abc").substr(7)}, {"abc"}, nullptr},
  };
  for (const auto& c : cases) {
    // A new socket for each case, since bytes kept from an unfinished message would run into the
    // next one.
    SCOPED_TRACE(c.name);
    qzSocket s(eSocketType_tcp, 32);
    s.m_SlotId = 7;
    LogCapture log;
    EXPECT_EQ(Feed(s, c.reads), c.messages);
    if (c.warning) EXPECT_TRUE(log.Contains(c.warning)) << log.Text();
    else EXPECT_FALSE(log.Contains("WARNING")) << log.Text();
  }
}

TEST(Framing, DatagramAndRawCases) {
  // A datagram is never joined with a later one, so whatever does not form a full packet is passed
  // on as it came. The cut case keeps 14 of 19 bytes, a whole header with 2 bytes of payload, and
  // still comes out as one message.
  const struct {
    const char* name;
    int32_t type;
    bool raw;
    V reads;
    V messages;
  } cases[] = {
      {"datagram with header", eSocketType_udp, false, {Packet("payload")}, {"payload"}},
      {"datagram without header is whole", eSocketType_udp, false, {"no header at all here"}, {"no header at all here"}},
      {"short datagram is whole", eSocketType_udp, false, {"tiny"}, {"tiny"}},
      {"cut datagram is whole", eSocketType_udp, false, {Packet("payload").substr(0, 14)}, {Packet("payload").substr(0, 14)}},
      {"raw stream: each read is one message", eSocketType_tcp, true, {Packet("a"), "xyz"}, {Packet("a"), "xyz"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qzSocket s(c.type, 1024);
    // In raw mode headers mean nothing: Packet("a") is delivered with its header still on.
    s.m_Raw = c.raw;
    EXPECT_EQ(Feed(s, c.reads), c.messages);
  }
}

TEST(Framing, ServerClientsMidHandshake) {
  qzServer server(false);
  qzSocket s(eSocketType_tcp, 1024);
  s.m_pOwner = &server;
  // The state of the client decides how its bytes are cut. While the answer is awaited there is no
  // packet header to look for, just a fixed length.
  s.m_ClientState = eClient_AwaitingAnswer;
  // The 16-byte answer, even when it comes in pieces.
  const std::string answer = ClientAnswer();
  // The first 10 bytes give no message; they wait in the socket until the other 6 arrive.
  EXPECT_EQ(Feed(s, {answer.substr(0, 10), answer.substr(10)}), V({answer}));
  // An upgrade request is one message, whatever it holds.
  s.m_ClientState = eClient_UpgradePending;
  EXPECT_EQ(Feed(s, {"GET / HTTP/1.1\r\n\r\n"}), V({"GET / HTTP/1.1\r\n\r\n"}));
}

TEST(Framing, NetworkDebugDumpsWrittenAndDeliveredBytes) {
  Buffer_FreeAll();
  int pair[2];
  // A connected pair of local sockets lets the test read at one end just what was sent at the
  // other.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  qzSocket s(pair[0], eSocketType_tcp, 1024, true);
  g_NetworkDebug = true;
  LogCapture log;
  // The result counts the header too: 12 + 17 = 29 bytes.
  EXPECT_EQ(s.SendPacket("ABCDEFGHIJKLMNOPQ", 17), 29);
  s.Deliver(2, reinterpret_cast<const uint8_t*>("hi"), nullptr);
  g_NetworkDebug = false;
  EXPECT_TRUE(log.Contains("WRI : ")) << log.Text();
  // Words go out with the lowest byte first: the magic, the header size 12 as 0c and the payload
  // size 17 as 11. The remaining four bytes of this row of 16 are the start of the payload.
  EXPECT_TRUE(log.Contains("00000000 ::  de c0 ad de 0c 00 00 00 11 00 00 00 41 42 43 44\t . . . . . . . . . . . . A B C D"))
      << log.Text();
  // The second row starts at offset 10 in hex, which is 16, and holds the other 13 of the 29
  // bytes.
  EXPECT_TRUE(log.Contains("00000010 ::  45 46 47 48 49 4a 4b 4c 4d 4e 4f 50 51\t E F G H"));
  EXPECT_TRUE(log.Contains("RCV : "));
  EXPECT_TRUE(log.Contains("00000000 ::  68 69\t h i"));
  char wire[29];
  EXPECT_EQ(recv(pair[1], wire, sizeof wire, 0), 29);
  // The dump has to match what was really sent, so the header is checked on the wire as well.
  EXPECT_EQ(std::string(wire, 12), U32(kPacketMagic) + U32(12) + U32(17));
  close(pair[1]);
  AsyncRequest_AbandonAll();
  Buffer_FreeAll();
}

}  // namespace
