// Servers and the engine handshake over loopback: accept, refusal, login, raw servers,
// disconnects, the WebSocket upgrade and frames, datagram servers, and the client side of the
// handshake (synchronous and asynchronous).
#include "NetFixture.h"

namespace {

using namespace std::string_literals;
using Servers = Net;

// A client frame as RFC 6455 writes it: FIN, the opcode, the mask bit and a fixed key.
std::string ClientFrame(int opcode, const std::string& payload, bool fin = true) {
  std::string f;
  f += char((fin ? 0x80 : 0) | opcode);
  const uint8_t key[4] = {0x37, 0xfa, 0x21, 0x3d};
  // The second byte holds the mask bit and a length up to 125. The values 126 and 127 there
  // announce a 16-bit or a 64-bit length, high byte first. "ted" thus takes 2 + 4 + 3 = 9 bytes.
  if (payload.size() < 126) {
    f += char(0x80 | payload.size());
  } else if (payload.size() < 65536) {
    f += char(0x80 | 126);
    f += char(payload.size() >> 8);
    f += char(payload.size() & 0xFF);
  } else {
    f += char(0x80 | 127);
    for (int i = 7; i >= 0; --i) f += char((uint64_t(payload.size()) >> (8 * i)) & 0xFF);
  }
  f.append(reinterpret_cast<const char*>(key), 4);
  // The key repeats every four payload bytes and starts anew with each frame.
  for (size_t i = 0; i < payload.size(); ++i) f += char(payload[i] ^ key[i % 4]);
  return f;
}

// Each header passed in must end with its own line break, since only the blank line that closes
// the request is added here.
std::string Upgrade(const std::string& headers) { return "GET /chat HTTP/1.1\r\nHost: localhost\r\n" + headers + "\r\n"; }
const std::string kGoodHeaders =
    "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: "
    "13\r\n";

TEST_F(Servers, HandshakeThenPacketsBothWays) {
  NetEvents events;
  const double server = R("network_create_server", {Num(0), Num(27201), Num(4)});
  Peer peer;
  ASSERT_TRUE(peer.Connect(27201));
  Pump(50);
  // The server speaks first: 18 bytes of greeting, then the client's answer, then 12 bytes from
  // the server. The connect event waits for the client's answer to be checked.
  EXPECT_EQ(peer.Receive(18), Greeting());
  EXPECT_TRUE(events.OfType("1").empty());  // not before the answer
  peer.Send(ClientAnswer());
  const auto connected = WaitFor(events, "1");
  ASSERT_EQ(connected.size(), 1u);
  EXPECT_EQ(peer.Receive(12), ServerAnswer());
  // Two packets in one write, then one over three writes.
  peer.Send(Packet("first") + Packet("second"));
  // 17 bytes, cut after 4 and after 10, so that the 12-byte header itself is spread over three
  // reads. The server has to keep the pieces until the packet is complete.
  const std::string third = Packet("third");
  peer.Send(third.substr(0, 4));
  Pump(30);
  peer.Send(third.substr(4, 6));
  Pump(30);
  peer.Send(third.substr(10));
  const auto data = WaitFor(events, "3", 3);
  ASSERT_EQ(data.size(), 3u);
  EXPECT_EQ(data[0].payload, "first");
  EXPECT_EQ(data[1].payload, "second");
  EXPECT_EQ(data[2].payload, "third");
  // The server's client id sends back with the engine header.
  const double client = std::stod(connected[0].Get("socket"));
  // The result counts the header too: 12 + 4.
  EXPECT_EQ(R("network_send_packet", {Num(client), Buffer("back"), Num(4)}), 16);
  EXPECT_EQ(peer.Receive(16), Packet("back"));
  peer.Close();
  const auto left = WaitFor(events, "2");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].Get("id"), std::to_string(int(server)));
}

TEST_F(Servers, FullServerSaysByeAndPostsNothing) {
  NetEvents events;
  R("network_create_server", {Num(0), Num(27202), Num(1)});
  Peer first, second;
  ASSERT_TRUE(first.Connect(27202));
  // The first client never answers the greeting, yet it takes the only place from its accept on.
  Pump(50);
  ASSERT_TRUE(second.Connect(27202));
  LogCapture log;
  Pump(50);
  EXPECT_EQ(second.Receive(6), "KV:BYE");
  EXPECT_EQ(second.Receive(1, 200), "");  // then closed
  EXPECT_TRUE(log.Contains("Client Refused: 127.0.0.1"));
  // No event for either client: the second was refused and the first has not finished its
  // handshake.
  EXPECT_TRUE(events.Drain().empty());
  // The first leaves before answering: no event; a new client is then accepted.
  first.Close();
  // The server notices the departure only while sockets are processed, so the place becomes free
  // here.
  Pump(50);
  Peer third;
  ASSERT_TRUE(third.Connect(27202));
  Pump(50);
  EXPECT_EQ(third.Receive(18), Greeting());
  EXPECT_TRUE(events.Drain().empty());
}

TEST_F(Servers, FiftyFourClientsAreAcceptedAndTheNextIsRefused) {
  NetEvents events;
  R("network_create_server_raw", {Num(0), Num(27203), Num(54)});
  std::vector<Peer> peers(55);
  for (int i = 0; i < 54; ++i) {
    ASSERT_TRUE(peers[i].Connect(27203));
    Network_ProcessSockets();  // accepts as they come: the listen backlog is short
  }
  EXPECT_EQ(WaitFor(events, "1", 54).size(), 54u);
  ASSERT_TRUE(peers[54].Connect(27203));
  Pump(50);
  // A raw server refuses with the same words as one with the handshake, though it sends no
  // greeting, and posts no event for the refused client.
  EXPECT_EQ(peers[54].Receive(6), "KV:BYE");
  EXPECT_EQ(events.OfType("1").size(), 54u);
}

TEST_F(Servers, WrongSignatureFailsLogin) {
  NetEvents events;
  R("network_create_server", {Num(0), Num(27204), Num(4)});
  Peer peer;
  ASSERT_TRUE(peer.Connect(27204));
  Pump(50);
  ASSERT_EQ(peer.Receive(18), Greeting());
  LogCapture log;
  // Only one bit of the second signature is wrong, so a check of the first alone would let this
  // client in.
  peer.Send(U32(kHandshakeClientSignature1) + U32(kHandshakeClientSignature2 ^ 1) + U32(16) + U32(0));
  Pump(100);
  EXPECT_TRUE(log.Contains("ERROR: login failed"));
  EXPECT_TRUE(events.Drain().empty());
  // The failed client must give its slot back, or repeated bad logins would fill the table.
  int used = 0;
  for (const SocketSlot& slot : g_SocketTable) used += slot.inUse;
  EXPECT_EQ(used, 1);  // only the server
  EXPECT_EQ(peer.Receive(1, 200), "");
}

TEST_F(Servers, RawServerPostsAtAcceptAndSendsNoGreeting) {
  NetEvents events;
  R("network_create_server_raw", {Num(0), Num(27205), Num(4)});
  Peer peer;
  ASSERT_TRUE(peer.Connect(27205));
  EXPECT_EQ(WaitFor(events, "1").size(), 1u);
  // Asks for everything that comes within 200 ms, so even one stray byte would show.
  EXPECT_EQ(peer.Receive(SIZE_MAX, 200), "");
  peer.Send(Packet("kept whole"));
  const auto data = WaitFor(events, "3");
  ASSERT_EQ(data.size(), 1u);
  // Raw data is passed on unparsed: the 12 header bytes arrive with the 10 of text.
  EXPECT_EQ(data[0].payload, Packet("kept whole"));
}

TEST_F(Servers, WebSocketUpgradeReplyIsExact) {
  NetEvents events;
  R("network_create_server_raw", {Num(6), Num(27206), Num(4)});
  Peer peer;
  ASSERT_TRUE(peer.Connect(27206));
  Pump(50);
  peer.Send(Upgrade(kGoodHeaders));
  // The accept value is derived from the client's key, so it has to change whenever the key in
  // kGoodHeaders does.
  const std::string reply =
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: "
      "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";
  Pump(50);
  EXPECT_EQ(peer.Receive(reply.size()), reply);
  EXPECT_EQ(WaitFor(events, "1").size(), 1u);  // a raw WebSocket server posts after the upgrade
  // Both frames come in one write and must be told apart. The numbers cross over: opcode 1 (text)
  // is reported as message_type 2, and opcode 2 (binary) as 1.
  peer.Send(ClientFrame(1, "text message") + ClientFrame(2, std::string("\x00\x01\x02", 3)));
  const auto data = WaitFor(events, "3", 2);
  ASSERT_EQ(data.size(), 2u);
  EXPECT_EQ(data[0].payload, "text message");
  EXPECT_EQ(data[0].Get("message_type"), "2");
  EXPECT_EQ(data[1].payload, std::string("\x00\x01\x02", 3));
  EXPECT_EQ(data[1].Get("message_type"), "1");
  // A ping gets the two-byte pong; a text message in three fragments arrives once, as text.
  peer.Send(ClientFrame(9, "") + ClientFrame(1, "frag", false) + ClientFrame(0, "men", false) + ClientFrame(0, "ted"));
  // The list still holds the two earlier messages, so the joined one is the third.
  const auto more = WaitFor(events, "3", 3);
  ASSERT_EQ(more.size(), 3u);
  EXPECT_EQ(more[2].payload, "fragmented");
  EXPECT_EQ(more[2].Get("message_type"), "2");
  // 0x8a is FIN with the pong opcode, followed by length 0. The suffix s keeps the zero byte,
  // which a plain literal would end at.
  EXPECT_EQ(peer.Receive(2), "\x8a\x00"s);
}

TEST_F(Servers, WebSocketServerRunsTheEngineHandshakeInBinaryMessages) {
  NetEvents events;
  R("network_create_server", {Num(6), Num(27207), Num(4)});
  Peer peer;
  ASSERT_TRUE(peer.Connect(27207));
  Pump(50);
  peer.Send(Upgrade(kGoodHeaders));
  Pump(50);
  const std::string reply = peer.Receive(129);
  ASSERT_NE(reply.find("\r\n\r\n"), std::string::npos);
  // Part or all of the greeting may already have come with the 129-byte upgrade reply. Whatever is
  // here is kept, and only the rest is read below.
  const std::string greeting = reply.substr(reply.find("\r\n\r\n") + 4);
  // The greeting travels as one unmasked binary frame: 0x82, then the length 0x12 (18), which
  // makes 20 bytes together.
  EXPECT_EQ(greeting + peer.Receive(20 - greeting.size()), "\x82\x12"s + Greeting());
  peer.Send(ClientFrame(2, ClientAnswer()));
  EXPECT_EQ(WaitFor(events, "1").size(), 1u);
  // The same framing for the server's answer: 2 bytes and then 12.
  EXPECT_EQ(peer.Receive(14), "\x82\x0c"s + ServerAnswer());
  // The engine header stays inside the WebSocket message, and the server takes it off before the
  // event.
  peer.Send(ClientFrame(2, Packet("engine payload")));
  const auto data = WaitFor(events, "3");
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(data[0].payload, "engine payload");
  EXPECT_EQ(data[0].Get("message_type"), "1");
}

TEST_F(Servers, WebSocketHandshakeFailures) {
  const struct {
    std::string request;
    const char* reason;
  } cases[] = {
      {"POST / HTTP/1.1\r\n\r\n", "first packet isn't a HTTP request"},
      {Upgrade("Upgrade: websocket\r\nConnection: keep-alive\r\nSec-WebSocket-Key: a\r\n"), "'Connection' does not contain 'Upgrade'"},
      {Upgrade("Upgrade: h2c\r\nConnection: Upgrade\r\nSec-WebSocket-Key: a\r\n"), "'Upgrade' is not 'websocket'"},
      {Upgrade("Upgrade: websocket\r\nConnection: Upgrade\r\n"), "'Sec-WebSocket-Key' was not sent"},
      {Upgrade("Upgrade: websocket\r\nSec-WebSocket-Key: a\r\n"), "'Connection' was not sent"},
      {Upgrade("Connection: Upgrade\r\nSec-WebSocket-Key: a\r\n"), "'Upgrade' was not sent"},
  };
  NetEvents events;
  R("network_create_server_raw", {Num(6), Num(27208), Num(4)});
  // One server with room for 4 clients meets all six bad requests in turn. If a failed handshake
  // kept its place, the fifth client would be refused before its request was read.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    Peer peer;
    ASSERT_TRUE(peer.Connect(27208));
    Pump(30);
    LogCapture log;
    peer.Send(c.request);
    Pump(60);
    EXPECT_TRUE(log.Contains("WS handshake failed ("s + c.reason + ")."));
    // The log writes the request character by character with spaces between, so a GET begins "G
    // E".
    EXPECT_TRUE(log.Contains("Request data: "s + c.request[0] + " " + c.request[1]));
    EXPECT_EQ(peer.Receive(1, 200), "");
  }
  EXPECT_TRUE(events.Drain().empty());
  int used = 0;
  for (const SocketSlot& slot : g_SocketTable) used += slot.inUse;
  EXPECT_EQ(used, 1);
}

TEST_F(Servers, WebSocketOversizeMessageIsDroppedAndTheConnectionKept) {
  NetEvents events;
  const double server = R("network_create_server_raw", {Num(6), Num(27209), Num(4)});
  Peer peer;
  ASSERT_TRUE(peer.Connect(27209));
  Pump(30);
  peer.Send(Upgrade(kGoodHeaders));
  ASSERT_EQ(WaitFor(events, "1").size(), 1u);
  const int client = std::stoi(events.OfType("1")[0].Get("socket"));
  (void)server;
  // Set on the server's end of this one connection, after the upgrade.
  SocketOf(client)->m_MaxMessageSize = 8;
  LogCapture log;
  // Fragments that pass the limit together, then a whole frame too large, then one that fits.
  peer.Send(ClientFrame(2, "12345", false) + ClientFrame(0, "6789", false) + ClientFrame(0, "abc") +
            ClientFrame(2, "0123456789") + ClientFrame(2, "fits"));
  const auto data = WaitFor(events, "3");
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(data[0].payload, "fits");
  // One warning for the fragments, which reach 9 bytes with the second, and one for the frame of
  // 10. The final fragment "abc" belongs to the message already dropped: it adds no warning and
  // must not arrive as a message of its own.
  EXPECT_EQ(log.Count("WARNING: Discarding"), 2u) << log.Text();
  EXPECT_TRUE(g_SocketTable[client].inUse);
}

TEST_F(Servers, WebSocketControlFrameOver125BytesDropsTheClient) {
  NetEvents events;
  R("network_create_server_raw", {Num(6), Num(27210), Num(4)});
  Peer peer;
  ASSERT_TRUE(peer.Connect(27210));
  Pump(30);
  peer.Send(Upgrade(kGoodHeaders));
  ASSERT_EQ(WaitFor(events, "1").size(), 1u);
  const int client = std::stoi(events.OfType("1")[0].Get("socket"));
  peer.Receive(129, 200);  // the upgrade reply
  LogCapture log;
  // A ping declaring 2^40 bytes, then far less than that.
  peer.Send("\x89\xff\x00\x00\x01\x00\x00\x00\x00\x00\x37\xfa\x21\x3d"s + std::string(100000, 'x'));
  // The declared length alone must end the connection. Waiting for the full frame would keep the
  // client, and its bytes, for good.
  ASSERT_EQ(WaitFor(events, "2").size(), 1u);
  EXPECT_TRUE(log.Contains("Malformed WebSocket control frame")) << log.Text();
  // A close frame: 0x88, length 2, and the status 0x03ea, which is 1002, the protocol error.
  EXPECT_EQ(peer.Receive(4), "\x88\x02\x03\xea"s);
  EXPECT_FALSE(g_SocketTable[client].inUse);
  EXPECT_TRUE(events.OfType("3").empty());
}

TEST_F(Servers, AClientThatNeverReadsNeitherStallsTheGameNorGetsAPartialPacket) {
  NetEvents events;
  R("network_create_server_raw", {Num(0), Num(27212), Num(4)});
  Peer peer;
  ASSERT_TRUE(peer.Connect(27212));
  const auto connected = WaitFor(events, "1");
  ASSERT_EQ(connected.size(), 1u);
  const double client = std::stod(connected[0].Get("socket"));
  // 8 MiB of packets while the peer reads nothing: every send takes them whole, at once.
  std::string payload(65536, 0);
  // The pattern repeats only every 256 bytes, so lost or shifted bytes show up in the comparison.
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = char(i * 7);
  const RValue buffer = Buffer(payload);
  // Measures that sends don't block. With nobody reading, what the system's socket buffers can't
  // take has to wait in the process, and each call still reports 65536 + 12 bytes.
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 128; ++i)
    ASSERT_EQ(R("network_send_packet", {Num(client), buffer, Num(double(payload.size()))}), 65548) << i;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
  // Read late, every packet arrives whole and in order.
  std::string got;
  for (int i = 0; i < 400 && got.size() < 128 * 65548u; ++i) {
    // The waiting bytes go out only as sockets are processed, so pumping and reading must
    // alternate.
    Pump(5);
    got += peer.Receive(SIZE_MAX, 5);
  }
  ASSERT_EQ(got.size(), 128 * 65548u);
  for (int i = 0; i < 128; ++i) ASSERT_EQ(got.substr(size_t(i) * 65548, 65548), Packet(payload)) << i;
  // Past what may wait for it, a client that still reads nothing is let go.
  LogCapture log;
  double last = 0;
  // Up to 600 more packets, about 37 MiB, are offered until a send returns -1. The loop's bound
  // keeps the test finite if that never comes.
  for (int i = 0; i < 600 && last >= 0; ++i) last = R("network_send_packet", {Num(client), buffer, Num(double(payload.size()))});
  EXPECT_EQ(last, -1);
  const auto left = WaitFor(events, "2");
  // Dropping the client from within a send still tells the game, with one ordinary disconnect
  // event.
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(log.Contains("client is not reading, dropping it")) << log.Text();
  EXPECT_FALSE(g_SocketTable[int(client)].inUse);
}

TEST_F(Servers, DatagramServerStripsAWholeEngineHeaderOnly) {
  NetEvents events;
  const double server = R("network_create_server", {Num(1), Num(27210), Num(4)});
  const int udp = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_port = htons(27210);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The last datagram is cut to 13 bytes: a full header, but one of the three payload bytes it
  // announces. Like the one with no header, it is delivered untouched.
  for (const std::string& d : {Packet("stripped"), std::string("no header"), Packet("cut").substr(0, 13)})
    sendto(udp, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  close(udp);
  const auto data = WaitFor(events, "3", 3);
  ASSERT_EQ(data.size(), 3u);
  EXPECT_EQ(data[0].payload, "stripped");
  EXPECT_EQ(data[1].payload, "no header");
  EXPECT_EQ(data[2].payload, Packet("cut").substr(0, 13));
  EXPECT_EQ(data[0].Get("id"), std::to_string(int(server)));
  EXPECT_EQ(data[0].Get("ip"), "127.0.0.1");
}

// ---- The client side ----

TEST_F(Servers, SynchronousConnectToOwnServerShakesHands) {
  NetEvents events;
  R("network_create_server", {Num(0), Num(27211), Num(4)});
  const double client = R("network_create_socket", {Num(0)});
  LogCapture log;
  // Nothing pumps in between, so the server in this same process has to accept and answer while
  // the call is still waiting.
  EXPECT_EQ(R("network_connect", {Num(client), S("localhost"), Num(27211)}), 0);
  EXPECT_TRUE(log.Contains("Handshake completed."));
  EXPECT_EQ(WaitFor(events, "1").size(), 1u);
  // 13 bytes of text and the 12-byte header.
  EXPECT_EQ(R("network_send_packet", {Num(client), Buffer("over the link"), Num(13)}), 25);
  const auto data = WaitFor(events, "3");
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(data[0].payload, "over the link");
  EXPECT_EQ(data[0].Get("server"), "0");
}

// A fake server: accepts one client on its own thread and writes the bytes.
void ServeOnce(Listener& listener, std::string bytes, std::string* received = nullptr) {
  Peer p = listener.Accept();
  if (!bytes.empty()) p.Send(bytes);
  // Waiting for the client's bytes also holds the connection open, longer than the client's 300 ms
  // timeout. With an empty greeting the client therefore times out and doesn't see a closed
  // connection.
  const std::string got = p.Receive(16, 1500);
  if (received) *received = got;
}

TEST_F(Servers, HandshakeFailuresOfTheClient) {
  const struct {
    const char* name;
    std::string serverBytes;
    const char* log;
  } cases[] = {
      {"wrong greeting byte", "ZI:Vuvivu-Zididix" + std::string(1, '\0'), "Handshake step 1 failed (format mismatch)."},
      {"no greeting", "", "Handshake step 1 timed out"},
      {"wrong server answer", Greeting() + U32(1) + U32(2) + U32(12), "Handshake step 2 failed (format mismatch)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Listener listener(0);
    const int port = listener.Port();
    // network_connect blocks during the handshake, so the other side needs its own thread.
    std::thread server(ServeOnce, std::ref(listener), c.serverBytes, nullptr);
    g_network_connect_timeout = 300;
    const double client = R("network_create_socket", {Num(0)});
    LogCapture log;
    EXPECT_EQ(R("network_connect", {Num(client), S("127.0.0.1"), Num(port)}), -1);
    EXPECT_TRUE(log.Contains(c.log)) << log.Text();
    // A failed handshake closes the connection but keeps the socket's slot, which the test
    // destroys itself.
    EXPECT_EQ(SocketOf(int(client))->m_Descriptor, -1);
    // Joined before the listener goes out of scope, because the thread holds a reference to it.
    server.join();
    Call("network_destroy", {Num(client)});
  }
}

TEST_F(Servers, AsynchronousConnectsEndInType4Events) {
  NetEvents events;
  R("network_create_server", {Num(0), Num(27220), Num(4)});
  const double good = R("network_create_socket", {Num(0)});
  // An attempt under way returns the socket's own id, not the 0 of a synchronous connect.
  EXPECT_EQ(R("network_connect_async", {Num(good), S("127.0.0.1"), Num(27220)}), good);
  EXPECT_FALSE(g_network_async_connect);  // forced on for the call only
  const double raw = R("network_create_socket", {Num(0)});
  // This listener never accepts. The system completes the connection in its queue, which is enough
  // for a raw connect, as it waits for no greeting.
  Listener plain(0);
  const int plainPort = plain.Port();
  EXPECT_EQ(R("network_connect_raw_async", {Num(raw), S("127.0.0.1"), Num(plainPort)}), raw);
  const double refused = R("network_create_socket", {Num(0)});
  const double r = R("network_connect_async", {Num(refused), S("127.0.0.1"), Num(27222)});
  // A refusal reported by the call itself (r below 0) posts no event, so only two are awaited
  // then, otherwise three.
  const auto results = WaitFor(events, "4", r < 0 ? 2 : 3);
  // The connects may finish in any order, so the results are looked up by socket id.
  std::map<std::string, std::string> byId;
  for (const NetEvent& e : results) {
    EXPECT_EQ(e.Get("socket"), e.Get("id"));
    EXPECT_EQ(e.Get("ip"), "127.0.0.1");
    EXPECT_NE(e.Get("port"), "<missing>");
    byId[e.Get("id")] = e.Get("succeeded");
  }
  EXPECT_EQ(byId[std::to_string(int(good))], "1");
  EXPECT_EQ(byId[std::to_string(int(raw))], "1");
  if (r >= 0) { EXPECT_EQ(byId[std::to_string(int(refused))], "0"); }
  // The handshaken socket talks to the server.
  EXPECT_EQ(R("network_send_packet", {Num(good), Buffer("async"), Num(5)}), 17);
  const auto data = WaitFor(events, "3");
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(data[0].payload, "async");
}

TEST_F(Servers, WebSocketConnectWithABadURLFails) {
  NetEvents events;
  const double ws = R("network_create_socket", {Num(6)});
  LogCapture log;
  // The port argument is 0 because a WebSocket address carries its own port. Here the scheme is
  // wrong: http, not ws.
  EXPECT_EQ(R("network_connect", {Num(ws), S("http://127.0.0.1:27223/chat"), Num(0)}), -1);
  EXPECT_TRUE(log.Contains("Unable to parse WebSocket URL 'http://127.0.0.1:27223/chat'"));
  // The scheme is right this time, but 70000 is above the highest port, 65535. The asynchronous
  // call reports that at once with -1.
  EXPECT_EQ(R("network_connect_async", {Num(ws), S("ws://127.0.0.1:70000/chat"), Num(0)}), -1);
}

}  // namespace
