// Reliable UDP against a plain datagram peer that writes and checks the 12-byte header itself.
#include "NetFixture.h"
#include "VirtualClock.h"
#include "net/Reliable.h"

namespace {

// The datagrams' CRC, computed here bit by bit: reflected 0xEDB88320, start 0xFFFFFFFF, no final
// inversion.
uint32_t Crc(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFF;
  for (unsigned char c : bytes) {
    // In the reflected form each byte enters at the low end and the register shifts right.
    crc ^= c;
    for (int i = 0; i < 8; ++i) crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
  }
  return crc;
}

// Builds the whole datagram: CRC at offset 0, type at 4, three zero bytes, id at 8 and payload
// from 12. The CRC covers everything from offset 4 on, so "hello" makes 17 bytes of which 13 are
// summed.
std::string Reliable(uint8_t type, uint32_t id, const std::string& payload) {
  const std::string rest = std::string(1, char(type)) + std::string(3, '\0') + U32(id) + payload;
  return U32(Crc(rest)) + rest;
}

// A plain socket bound to a fixed loopback port, so that the game sees a known sender and can
// answer it. It owns its descriptor and knows nothing of the reliable protocol; the tests build
// and compare the bytes.
class UdpPeer {
 public:
  explicit UdpPeer(int port) : m_port(port) {
    m_fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  ~UdpPeer() { close(m_fd); }
  void SendTo(int port, const std::string& d) const {
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sendto(m_fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  // Every datagram that arrives within the time.
  std::vector<std::string> Receive(int milliseconds = 100) const {
    std::vector<std::string> got;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    // Keeps listening until the time is up even after something came, so a test also notices a
    // datagram too many. The short poll lets the deadline be checked every few milliseconds.
    while (std::chrono::steady_clock::now() < until) {
      pollfd p = {m_fd, POLLIN, 0};
      if (poll(&p, 1, 5) <= 0) continue;
      char d[65536];
      const ssize_t n = recv(m_fd, d, sizeof d, 0);
      // One recv takes one datagram, and an empty one counts as well.
      if (n >= 0) got.emplace_back(d, size_t(n));
    }
    return got;
  }
  int port() const { return m_port; }

 private:
  int m_fd;
  int m_port;
};

// Each test binds its own port (tests may run in parallel processes): the peer's port + 10.
class ReliableUdp : public Net {
 public:
  // The game's reliable UDP socket on the port.
  void Open(int port) {
    m_port = port;
    m_socket = int(R("network_create_socket_ext", {Num(1), Num(port)}));
    // A failed assertion leaves only this function, not the test that called it.
    ASSERT_GE(m_socket, 0);
    R("network_set_config", {Num(2), Num(m_socket)});
  }
  int m_port = 0;
  int m_socket = -1;
};

TEST_F(ReliableUdp, SendCarriesTheReliableHeaderNotTheEngineHeader) {
  UdpPeer peer(27402);
  Open(27412);
  // Read before the send, which takes this id; the expected datagram can't be built without it.
  const uint32_t id = Reliable_NextId();
  // The result counts the payload's 5 bytes, not the 17 that go out with the header.
  EXPECT_EQ(R("network_send_udp", {Num(m_socket), S("127.0.0.1"), Num(27402), Buffer("hello"), Num(5)}), 5);
  const auto got = peer.Receive();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], Reliable(1, id, "hello"));
  EXPECT_EQ(Reliable_QueuedCount(), 1);
  // The raw form stays raw.
  EXPECT_EQ(R("network_send_udp_raw", {Num(m_socket), S("127.0.0.1"), Num(27402), Buffer("raw"), Num(3)}), 3);
  EXPECT_EQ(peer.Receive(), std::vector<std::string>({"raw"}));
}

TEST_F(ReliableUdp, UnacknowledgedPacketsAreResentEveryThreeSecondsUntilAcknowledged) {
  VirtualClock clock;
  UdpPeer peer(27403);
  Open(27413);
  const uint32_t id = Reliable_NextId();
  R("network_send_udp", {Num(m_socket), S("127.0.0.1"), Num(27403), Buffer("again"), Num(5)});
  ASSERT_EQ(peer.Receive().size(), 1u);
  Network_ProcessSockets();
  // With the first 2.5 seconds and the real waits the packet is still younger than three seconds,
  // so nothing may be resent yet.
  VirtualClock::Advance(2'500'000);  // the real time the test takes comes on top
  Network_ProcessSockets();
  for (const std::string& d : peer.Receive(50)) ADD_FAILURE() << testing::PrintToString(d);
  // Two rounds show that a resend leaves the packet queued, with the same id and bytes, and starts
  // a new wait.
  for (int round = 0; round < 2; ++round) {
    VirtualClock::Advance(3'100'000);
    Network_ProcessSockets();
    EXPECT_EQ(peer.Receive(), std::vector<std::string>({Reliable(1, id, "again")}));
  }
  // An acknowledgement is a reliable datagram of type 2 whose payload lists the ids received. It
  // has an id of its own, here 900.
  peer.SendTo(m_port, Reliable(2, 900, U32(id)));
  Pump(50);
  EXPECT_EQ(Reliable_QueuedCount(), 0);
  VirtualClock::Advance(3'100'000);
  Network_ProcessSockets();
  // Only our acknowledgement of the peer's list may come now, never the data again.
  for (const std::string& d : peer.Receive()) EXPECT_EQ(d[4], 2);
}

TEST_F(ReliableUdp, IncomingDatagramsAreCheckedDeduplicatedAndAcknowledged) {
  VirtualClock clock;
  NetEvents events;
  UdpPeer peer(27404);
  Open(27414);
  LogCapture log;
  std::string flipped = Reliable(1, 8, "bits");
  // Changed after the CRC was computed: the last byte 's' (0x73) becomes 'r' (0x72), so the sum no
  // longer matches.
  flipped.back() ^= 1;
  // Of type 1, with a good CRC, but too short to hold its id.
  const std::string shortRest = std::string("\x01\0\0\0\x09\0", 6);
  const std::string shortData = U32(Crc(shortRest)) + shortRest;
  peer.SendTo(m_port, Reliable(1, 7, "data"));
  peer.SendTo(m_port, Reliable(1, 7, "data"));
  peer.SendTo(m_port, flipped);
  peer.SendTo(m_port, Reliable(5, 10, "what"));
  peer.SendTo(m_port, "short");
  peer.SendTo(m_port, shortData);
  Pump(100);
  const auto data = events.OfType("3");
  // Of the six datagrams only the first may reach the game.
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(data[0].payload, "data");
  EXPECT_EQ(log.Count("Already received packet 7 from 127.0.0.1:27404"), 1u);
  EXPECT_EQ(log.Count("RELY: crc on incoming packet from 127.0.0.1:27404 does not match, discarding!"), 1u);
  EXPECT_EQ(log.Count("RELY: malformed packet from 127.0.0.1:27404 (unknown type).  discarding!"), 1u);
  // The pending id is acknowledged once more than a second has passed.
  EXPECT_TRUE(peer.Receive(30).empty());
  VirtualClock::Advance(1'100'000);
  Network_ProcessSockets();
  const auto acks = peer.Receive();
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_EQ(acks[0].substr(4, 4), std::string("\x02\0\0\0", 4));
  // The list holds 7 once, although that datagram came twice.
  EXPECT_EQ(acks[0].substr(12), U32(7));
  EXPECT_EQ(Crc(acks[0].substr(4)), Net_ReadU32(reinterpret_cast<const uint8_t*>(acks[0].data())));
}

TEST_F(ReliableUdp, TheUnreliableTypeIsDeliveredFromOffsetEight) {
  NetEvents events;
  UdpPeer peer(27405);
  Open(27415);
  // Type 0 carries no id: after the CRC and the four type bytes the payload starts at 8, not at
  // 12.
  const std::string rest = std::string(4, '\0') + "plain";
  peer.SendTo(m_port, U32(Crc(rest)) + rest);
  const auto data = WaitFor(events, "3");
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(data[0].payload, "plain");
}

TEST_F(ReliableUdp, TwoHundredFiftyFourPendingIdsFlushAtOnce) {
  VirtualClock clock;  // no second passes
  UdpPeer peer(27406);
  Open(27416);
  for (uint32_t id = 1; id <= 254; ++id) {
    peer.SendTo(m_port, Reliable(1, id, "x"));
    // Reads the socket every 32 datagrams so its receive buffer doesn't overflow and lose some.
    // The last 30 (225 to 254) are left for PumpUntil.
    if (id % 32 == 0) Pump(5);
  }
  std::vector<std::string> acks;
  PumpUntil([&] {
    for (const std::string& d : peer.Receive(5)) acks.push_back(d);
    return !acks.empty();
  });
  ASSERT_EQ(acks.size(), 1u);
  // One datagram of 12 + 1016 = 1028 bytes holds all the ids, in the order they came.
  EXPECT_EQ(acks[0].size(), 12u + 254 * 4);
  EXPECT_EQ(acks[0].substr(12, 4), U32(1));
  EXPECT_EQ(acks[0].substr(12 + 253 * 4), U32(254));
}

TEST_F(ReliableUdp, AnAcknowledgementOfUnknownIdsRemovesNothingAndIsRecorded) {
  UdpPeer peer(27407);
  Open(27417);
  R("network_send_udp", {Num(m_socket), S("127.0.0.1"), Num(27407), Buffer("keep"), Num(4)});
  LogCapture log;
  peer.SendTo(m_port, Reliable(2, 50, U32(999999)));
  Pump(50);
  EXPECT_EQ(Reliable_QueuedCount(), 1);
  // The first copy's own id 50 was recorded although its list matched nothing, so the repeat is
  // reported as a duplicate.
  peer.SendTo(m_port, Reliable(2, 50, U32(999999)));
  Pump(50);
  EXPECT_TRUE(log.Contains("Already received packet 50 from 127.0.0.1:27407"));
}

}  // namespace
