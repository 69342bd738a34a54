// The socket table and the network built-ins: slots, limits, argument checks and the event maps.
#include "NetFixture.h"
#include "runner/Run_Command.h"
#include "runner/Run_StageServices.h"
#include "vm/VM_Error.h"

namespace {

using SocketTable = Net;

// An argCount of -1 stands for a variable number of arguments: the tests below call
// network_set_config with two values and with three. Every other entry must match its exact count.
TEST_F(SocketTable, RegistersTheSeventeenBuiltinsWithTheirArgumentCounts) {
  const std::pair<const char*, int> expected[] = {
      {"network_create_socket", 1},  {"network_create_socket_ext", 2}, {"network_create_server", 3},
      {"network_create_server_raw", 3}, {"network_connect", 3},        {"network_connect_async", 3},
      {"network_connect_raw", 3},    {"network_connect_raw_async", 3}, {"network_send_packet", 3},
      {"network_send_raw", 3},       {"network_send_broadcast", 4},    {"network_send_udp", 5},
      {"network_send_udp_raw", 5},   {"network_resolve", 1},           {"network_destroy", 1},
      {"network_set_timeout", 3},    {"network_set_config", -1},
  };
  for (const auto& [name, count] : expected) {
    int32_t index = -1;
    // This has to be an assertion that stops the test: after a failed lookup index could still be
    // -1, and the next line would read in front of g_pBuiltinFunctions.
    ASSERT_TRUE(Function_Find(name, &index)) << name;
    EXPECT_EQ(g_pBuiltinFunctions[index].argCount, count) << name;
  }
}

// The loop expects the ids 0 to 63 in order, so the test relies on starting with an empty table.
// Sockets and servers draw on the same 64 slots, which is why a full table refuses both.
TEST_F(SocketTable, SixtyFourSlotsThenRefusalAndTheLowestFreeIdIsReused) {
  for (int i = 0; i < 64; ++i) ASSERT_EQ(R("network_create_socket", {Num(0)}), i);
  EXPECT_EQ(ErrorFrom("network_create_socket", {Num(0)}), "Cannot allocate any more sockets");
  // The two built-ins word the refusal differently, "any more" for a socket and "anymore" for a
  // server, and the whole text is compared, so the spellings can't be unified without changing
  // this test.
  EXPECT_EQ(ErrorFrom("network_create_server", {Num(0), Num(27110), Num(4)}), "Cannot allocate anymore sockets");
  // 17 is freed before 5, yet 5 must be handed out first: the free slot with the lowest id wins,
  // not the one that has been free longest.
  Call("network_destroy", {Num(17)});
  Call("network_destroy", {Num(5)});
  EXPECT_EQ(R("network_create_socket", {Num(1)}), 5);
  EXPECT_EQ(R("network_create_socket", {Num(0)}), 17);
}

// The limit is exclusive: 55 clients are refused and 54 are accepted. The rows for types 2 and 7
// use a count of 4, which is in range, so their error can only come from the type.
TEST_F(SocketTable, ServerClientCountsAndRefusedTypes) {
  const struct {
    double type, max;
    const char* error;
  } cases[] = {
      {0, 55, "Maximum number of clients for server must be less than 55 on this platform"},
      {0, 0, "Maximum number of clients for server cannot be less than 1"},
      {2, 4, "Error: Bluetooth not yet implemented"},
      {7, 4, "Error: WSS not yet implemented"},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorFrom("network_create_server", {Num(c.type), Num(27111), Num(c.max)}), c.error);
  EXPECT_EQ(ErrorFrom("network_create_socket", {Num(2)}), "Error: Bluetooth not yet implemented");
  const double id = R("network_create_server", {Num(0), Num(27111), Num(54)});
  // A refused server would give a negative id, which must not be used as an index into
  // g_SocketTable.
  ASSERT_GE(id, 0);
  EXPECT_EQ(g_SocketTable[int(id)].server->m_MaxClients, 54);
}

// A socket made by a script may take messages of up to 64 MiB, while a server's listening socket
// is held to 4 MiB. Option 8 of network_set_config replaces the limit of one socket, and option 0
// sets the global connect time-out.
TEST_F(SocketTable, NewSocketsAndServersHaveTheirLimits) {
  const int tcp = int(R("network_create_socket", {Num(0)}));
  EXPECT_EQ(SocketOf(tcp)->m_MaxMessageSize, 64 * 1024 * 1024);
  EXPECT_EQ(SocketOf(tcp)->m_ReceiveSize, 65536);
  EXPECT_EQ(SocketOf(tcp)->m_Descriptor, -1);  // stream sockets get theirs when they connect
  const int udp = int(R("network_create_socket", {Num(1)}));
  // A datagram socket has its descriptor as soon as it is created.
  EXPECT_GE(SocketOf(udp)->m_Descriptor, 0);
  const int server = int(R("network_create_server", {Num(0), Num(27112), Num(4)}));
  EXPECT_EQ(g_SocketTable[server].server->m_pListen->m_MaxMessageSize, 4 * 1024 * 1024);
  EXPECT_EQ(g_SocketTable[server].server->m_pListen->m_SlotId, server);
  // The default has to be read before option 0 overwrites it, since the time-out is one global and
  // not kept per socket.
  EXPECT_EQ(g_network_connect_timeout, 50000);
  EXPECT_EQ(R("network_set_config", {Num(0), Num(1234)}), 0);
  EXPECT_EQ(g_network_connect_timeout, 1234);
  EXPECT_EQ(R("network_set_config", {Num(8), Num(tcp), Num(100)}), 0);
  EXPECT_EQ(SocketOf(tcp)->m_MaxMessageSize, 100);
  EXPECT_EQ(R("network_set_config", {Num(8), Num(63), Num(100)}), 0);  // a free slot: nothing
}

TEST_F(SocketTable, SetConfigOptionsAndTheirErrors) {
  // With g_VMErrorCapture at 1 a raised error is noted in g_VMErrorOccurred and the call still
  // returns, so its -1 can be checked. The flag is cleared first so that an older error can't
  // satisfy the check. ErrorFrom then repeats the call to compare the text.
  g_VMErrorCapture = 1;
  g_VMErrorOccurred = 0;
  EXPECT_EQ(R("network_set_config", {Num(9)}), -1);
  EXPECT_TRUE(g_VMErrorOccurred);
  g_VMErrorCapture = 0;
  EXPECT_EQ(ErrorFrom("network_set_config", {Num(9)}), "network_set_config : unknown parameter");
  // The server has type 1, the same as the socket made further down that accepts options 2, 3 and
  // 5. The refusals therefore depend on the id belonging to a server, not on the type.
  const double server = R("network_create_server", {Num(1), Num(27113), Num(4)});
  EXPECT_EQ(ErrorFrom("network_set_config", {Num(2), Num(server)}), "unable to enable reliable UDP on a server it must be a socket");
  EXPECT_EQ(ErrorFrom("network_set_config", {Num(3), Num(server)}), "unable to disable reliable UDP on a server it must be a socket");
  EXPECT_EQ(ErrorFrom("network_set_config", {Num(5), Num(server), S("chat")}), "unable to set WS Protocol on a server it must be a socket");
  const int udp = int(R("network_create_socket", {Num(1)}));
  R("network_set_config", {Num(2), Num(udp)});
  EXPECT_TRUE(SocketOf(udp)->m_ReliableUDP);
  R("network_set_config", {Num(3), Num(udp)});
  EXPECT_FALSE(SocketOf(udp)->m_ReliableUDP);
  R("network_set_config", {Num(5), Num(udp), S("chat")});
  EXPECT_STREQ(SocketOf(udp)->m_pWSProtocol, "chat");
  // Option 1 takes no socket id: it switches asynchronous connecting for the whole runner through
  // a global.
  R("network_set_config", {Num(1), B(true)});
  EXPECT_TRUE(g_network_async_connect);
}

TEST_F(SocketTable, CreateSocketExtBindsExceptType3) {
  const int bound = int(R("network_create_socket_ext", {Num(1), Num(27114)}));
  ASSERT_GE(bound, 0);
  // The bound name is read back as an IPv6 address. getsockname needs length to hold the size of
  // the structure on entry, and the port comes back in network byte order, hence ntohs.
  sockaddr_in6 a;
  socklen_t length = sizeof a;
  ASSERT_EQ(getsockname(SocketOf(bound)->m_Descriptor, reinterpret_cast<sockaddr*>(&a), &length), 0);
  EXPECT_EQ(ntohs(a.sin6_port), 27114);
  // Type 3 gets an id and no bound descriptor; a port taken already frees the slot.
  EXPECT_GE(R("network_create_socket_ext", {Num(3), Num(27114)}), 0);
  LogCapture log;
  // Port 27114 is still held by the first socket, so this bind fails after a slot has been taken
  // for it.
  EXPECT_EQ(R("network_create_socket_ext", {Num(1), Num(27114)}), -1);
  EXPECT_TRUE(log.Contains("Can't bind port 27114"));
  // Ids 0 and 1 belong to the bound socket and the type 3 socket. Getting 2 here means the failed
  // call gave its slot back; a leaked slot would make this 3.
  EXPECT_EQ(R("network_create_socket", {Num(0)}), 2);
}

// Misuse is reported in two ways. A wrong kind of socket or an unused id makes a send log a line
// and answer -1, while bad options, a bad id for network_connect or a wrong argument count raise
// an error whose text ErrorFrom returns.
TEST_F(SocketTable, SendChecksAndTheirTexts) {
  LogCapture log;
  const double server = R("network_create_server", {Num(0), Num(27115), Num(4)});
  const double udp = R("network_create_socket", {Num(1)});
  const RValue buffer = Buffer("abc");
  EXPECT_EQ(R("network_send_packet", {Num(server), buffer, Num(3)}), -1);
  EXPECT_TRUE(log.Contains("network_send_packet() - can only be used on TCP sockets (not servers)"));
  EXPECT_EQ(R("network_send_packet", {Num(udp), buffer, Num(3)}), -1);
  // The closing newline matters. The log still holds the earlier line for servers, which starts
  // with the same words and goes on with "(not servers)", so without the newline this check would
  // pass on that older line.
  EXPECT_TRUE(log.Contains("network_send_packet() - can only be used on TCP sockets\n"));
  // Options are bits: 1 is binary and 2 is text, so 3 asks for both and gets its own message. 4
  // lies outside the two bits and is refused as invalid.
  EXPECT_EQ(ErrorFrom("network_send_raw", {Num(udp), buffer, Num(3), Num(3)}),
            "network_send_raw() - Invalid combined use of network_send_binary and network_send_text");
  EXPECT_EQ(ErrorFrom("network_send_raw", {Num(udp), buffer, Num(3), Num(4)}), "network_send_raw() - Invalid 'options' parameter");
  // 64 is one past the last slot, the first id that the range check has to reject.
  EXPECT_EQ(R("network_send_raw", {Num(64), buffer, Num(3)}), -1);
  EXPECT_EQ(R("network_send_udp", {Num(server), S("127.0.0.1"), Num(1), buffer, Num(3)}), -1);
  EXPECT_TRUE(log.Contains("network_send_udp() - can only send UDP on UDP sockets"));
  EXPECT_EQ(R("network_send_broadcast", {Num(40), Num(1), buffer, Num(3)}), -1);
  EXPECT_TRUE(log.Contains("network_send_broadcast - invalid socket ID specified (40)"));
  EXPECT_EQ(R("network_send_broadcast", {Num(server), Num(1), buffer, Num(3)}), -1);
  EXPECT_TRUE(log.Contains("network_send_broadcast - can only send broadcast on UDP sockets"));
  EXPECT_EQ(ErrorFrom("network_connect", {Num(40), S("localhost"), Num(1)}), "Illegal socket index");
  EXPECT_EQ(ErrorFrom("network_connect", {Num(udp), S("localhost")}), "Illegal argument count");
}

// A buffer that does not exist (never made, or deleted) makes the four sends answer -1 with no
// error, so the game goes on; only the broadcast names it.
TEST_F(SocketTable, SendsToAMissingBufferAnswerMinusOne) {
  const double tcp = R("network_create_socket", {Num(0)});
  const double udp = R("network_create_socket", {Num(1)});
  // The value keeps its reference after the buffer is deleted, which gives a stale handle. The
  // loop sets it beside an index that was never made and a plain -1, and all three must be treated
  // alike.
  const RValue deleted = Buffer("abc");
  ASSERT_TRUE(Buffer_Delete(int32_t(ReferenceHandle_Index(deleted.v64))));
  for (const RValue& missing : {Ref(REFID_BUFFER, 4000), deleted, Num(-1)}) {
    // Each send is made twice, because ErrorFrom gives the error text, empty when nothing was
    // raised, and R gives the result.
    EXPECT_EQ(ErrorFrom("network_send_packet", {Num(tcp), missing, Num(3)}), "");
    EXPECT_EQ(R("network_send_packet", {Num(tcp), missing, Num(3)}), -1);
    EXPECT_EQ(ErrorFrom("network_send_raw", {Num(tcp), missing, Num(3)}), "");
    EXPECT_EQ(R("network_send_raw", {Num(tcp), missing, Num(3)}), -1);
    EXPECT_EQ(ErrorFrom("network_send_udp", {Num(udp), S("127.0.0.1"), Num(27119), missing, Num(3)}), "");
    EXPECT_EQ(R("network_send_udp", {Num(udp), S("127.0.0.1"), Num(27119), missing, Num(3)}), -1);
    EXPECT_EQ(ErrorFrom("network_send_udp_raw", {Num(udp), S("127.0.0.1"), Num(27119), missing, Num(3)}), "");
    EXPECT_EQ(R("network_send_udp_raw", {Num(udp), S("127.0.0.1"), Num(27119), missing, Num(3)}), -1);
    EXPECT_EQ(ErrorFrom("network_send_broadcast", {Num(udp), Num(27119), missing, Num(3)}), "Illegal Buffer ID");
  }
}

// The text option is meant for WebSockets. On a plain TCP socket it raises an error but doesn't
// stop the send, so all 5 bytes of "hello" still reach the peer.
TEST_F(SocketTable, SendRawTextOptionOnTcpRaisesAndStillWrites) {
  Listener listener(0);
  const int listenerPort = listener.Port();
  const double tcp = R("network_create_socket", {Num(0)});
  ASSERT_EQ(R("network_connect_raw", {Num(tcp), S("127.0.0.1"), Num(listenerPort)}), 0);
  // Accepting after the connect works on one thread because the system completes a connection to a
  // listening socket by itself and queues it until it is accepted.
  Peer peer = listener.Accept();
  // Capturing lets the call carry on past the raised error; the byte count it returns can then be
  // checked along with the flag.
  g_VMErrorCapture = 1;
  g_VMErrorOccurred = 0;
  EXPECT_EQ(R("network_send_raw", {Num(tcp), Buffer("hello"), Num(5), Num(2)}), 5);
  EXPECT_TRUE(g_VMErrorOccurred);
  g_VMErrorCapture = 0;
  EXPECT_EQ(peer.Receive(5), "hello");
  EXPECT_EQ(ErrorFrom("network_send_raw", {Num(tcp), Buffer("x"), Num(1), Num(1)}),
            "network_send_raw() - Invalid use of network_send_binary option with non-WebSocket socket");
}

TEST_F(SocketTable, BroadcastWithBroadcastDisabledRaisesAndStillSends) {
  g_BroadcastEnabled = false;
  const double udp = R("network_create_socket", {Num(1)});
  g_VMErrorCapture = 1;
  g_VMErrorOccurred = 0;
  // The result is kept and checked later, so that capture is switched off again before any
  // expectation runs.
  const double r = R("network_send_broadcast", {Num(udp), Num(27117), Buffer("ping"), Num(4)});
  g_VMErrorCapture = 0;
  EXPECT_TRUE(g_VMErrorOccurred);
  EXPECT_TRUE(SocketOf(int(udp))->m_BroadcastSet);  // it went on to the send
  // A machine without an IPv4 broadcast route reports the send error; either way it was tried.
  EXPECT_TRUE(r == 4 || r == -2) << r;
}

// An address that is already numeric comes back unchanged. A failed lookup gives an empty string
// and a log line; the ".invalid" domain is reserved, so that name can't resolve.
TEST_F(SocketTable, ResolveGivesNumericText) {
  EXPECT_EQ(Text(Call("network_resolve", {S("localhost")})), "127.0.0.1");
  EXPECT_EQ(Text(Call("network_resolve", {S("127.0.0.1")})), "127.0.0.1");
  LogCapture log;
  EXPECT_EQ(Text(Call("network_resolve", {S("no-such-host.invalid")})), "");
  EXPECT_TRUE(log.Contains("getaddrinfo(no-such-host.invalid) - failed with error"));
}

// The tests wait for events by type: "1" is a connect, "3" is data and "2" is a disconnect. The
// meaning of "id" changes between them. For connect and disconnect it is the server, with the
// client under "socket"; for data it is the client, with the server under "server".
TEST_F(SocketTable, EventMapsCarryTheirKeysAndTheDataBufferIsFreedAfterItsEvent) {
  NetEvents events;
  const double server = R("network_create_server_raw", {Num(0), Num(27118), Num(4)});
  Peer peer;
  ASSERT_TRUE(peer.Connect(27118));
  const auto connected = WaitFor(events, "1");
  ASSERT_EQ(connected.size(), 1u);
  const NetEvent& c = connected[0];
  EXPECT_EQ(c.Get("id"), std::to_string(int(server)));
  const std::string client = c.Get("socket");
  EXPECT_NE(client, std::to_string(int(server)));
  EXPECT_EQ(c.Get("port"), "27118");
  // The system picks the client's own port, so the test can only ask that the key is present.
  EXPECT_NE(c.Get("other_port"), "<missing>");
  EXPECT_EQ(c.Get("ip"), "127.0.0.1");
  // An accepted client has the server's limits: 4 MiB messages, a 4,096-byte first buffer.
  EXPECT_EQ(SocketOf(std::stoi(client))->m_MaxMessageSize, 4 * 1024 * 1024);
  EXPECT_EQ(SocketOf(std::stoi(client))->m_ReceiveSize, 4096);

  peer.Send("raw bytes");
  const auto data = WaitFor(events, "3");
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(data[0].Get("id"), client);
  EXPECT_EQ(data[0].Get("server"), std::to_string(int(server)));
  // The server is a raw one, so the 9 bytes of "raw bytes" arrive as they were sent, with no
  // header counted in the size.
  EXPECT_EQ(data[0].Get("size"), "9");
  EXPECT_EQ(data[0].Get("ip"), "127.0.0.1");
  EXPECT_EQ(data[0].Get("message_type"), "<missing>");
  EXPECT_EQ(data[0].payload, "raw bytes");
  // The buffer lives only as long as its event. The payload compared above is the copy kept in the
  // event record, and a game that wants the data later has to copy it too.
  EXPECT_EQ(Buffer_Get(data[0].bufferIndex), nullptr);

  peer.Close();
  const auto left = WaitFor(events, "2");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].Get("socket"), client);
  EXPECT_EQ(left[0].Get("id"), std::to_string(int(server)));
  // The client's slot is released when the peer closes, without any call to network_destroy.
  EXPECT_FALSE(g_SocketTable[std::stoi(client)].inUse);
}

TEST_F(SocketTable, DestroyingAServerFreesItsClients) {
  NetEvents events;
  const double server = R("network_create_server_raw", {Num(0), Num(27119), Num(4)});
  Peer a, b;
  ASSERT_TRUE(a.Connect(27119));
  ASSERT_TRUE(b.Connect(27119));
  // Both clients must have been accepted before the server is destroyed. Otherwise their slots
  // might not be taken yet, and finding the table empty would say nothing about freeing them.
  ASSERT_EQ(WaitFor(events, "1", 2).size(), 2u);
  Call("network_destroy", {Num(server)});
  for (const SocketSlot& slot : g_SocketTable) EXPECT_FALSE(slot.inUse);
  EXPECT_EQ(a.Receive(1, 300), "");  // closed
  LogCapture log;
  // An id past the end of the table is logged and otherwise ignored.
  Call("network_destroy", {Num(64)});
  EXPECT_TRUE(log.Contains("FreeSocket: Specified socket 64 invalid"));
}

}  // namespace

namespace {

TEST(NetworkOptions, TheCommandLineSetsNetworkDebugAndWallpaperMode) {
  const struct {
    const char* line;
    bool debug, wallpaper;
  } cases[] = {
      {"-game x.ios", false, false},
      {"-game x.ios -networkdebug", true, false},
      {"-wallpaper -game x.ios", false, true},
      {"-networkdebug -wallpaper", true, true},
  };
  // The rows share the two globals, so their order also checks that parsing clears old values:
  // debug is true after the second row and must be false after the third.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Runner_SetCommandLine(c.line);
    Runner_ParseCommandLine();
    EXPECT_EQ(g_NetworkDebug, c.debug);
    EXPECT_EQ(g_LiveWallpaperMode, c.wallpaper);
  }
  // The last row leaves both flags true. Parsing an empty line must turn them off, which also
  // keeps them from leaking into later tests.
  Runner_SetCommandLine("");
  Runner_ParseCommandLine();
  EXPECT_FALSE(g_NetworkDebug);
  EXPECT_FALSE(g_LiveWallpaperMode);
}

}  // namespace
