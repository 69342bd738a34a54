// The platform layer: resolution to IPv6, connect results, the select set's bounds, and writes
// to a peer that left.
#include <sys/resource.h>

#include "NetFixture.h"

namespace {

using Platform = Net;

TEST_F(Platform, ResolutionAlwaysYieldsIPv6) {
  sockaddr_in6 a;
  ASSERT_TRUE(Network_ResolveAddress("localhost", &a));
  EXPECT_EQ(a.sin6_family, AF_INET6);
  EXPECT_TRUE(IN6_IS_ADDR_V4MAPPED(&a.sin6_addr));  // the IPv4 host through its mapped address
  char text[64];
  ASSERT_TRUE(AddressToText(reinterpret_cast<sockaddr*>(&a), text, sizeof text));
  EXPECT_STREQ(text, "127.0.0.1");
  ASSERT_TRUE(Network_ResolveToText("::1", text, sizeof text));
  EXPECT_STREQ(text, "::1");
  ASSERT_TRUE(Network_ResolveToText("10.1.2.3", text, sizeof text));
  EXPECT_STREQ(text, "10.1.2.3");
}

TEST_F(Platform, ConnectResults) {
  Listener listener(0);
  const int listenerPort = listener.Port();
  qzSocket ok(eSocketType_tcp, 1024);
  EXPECT_EQ(ok.Connect("127.0.0.1", listenerPort), 0);
  EXPECT_GE(ok.m_Descriptor, 0);
  qzSocket refused(eSocketType_tcp, 1024);
  LogCapture log;
  // The test relies on nothing listening on this port: loopback then refuses at once, which gives
  // -1 and not the -5 of a timeout.
  EXPECT_EQ(refused.Connect("127.0.0.1", 27302), -1);
  EXPECT_EQ(refused.m_Descriptor, -1);
  EXPECT_TRUE(log.Contains("Connection to 127.0.0.1 failed"));
}

TEST_F(Platform, ConnectTimesOutWhenNobodyAnswers) {
  // A listener whose accept queue is full drops the SYNs of further clients, so their connects
  // never finish.
  Listener listener(0, 0);
  const int listenerPort = listener.Port();
  std::vector<Peer> fill(4);
  for (Peer& p : fill) {
    // Non-blocking, since a connect to a full queue would otherwise hold up the test itself. The
    // vector keeps these sockets open, and so the queue full.
    p = Peer(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(listenerPort);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(p.fd(), reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  g_network_connect_timeout = 200;
  qzSocket s(eSocketType_tcp, 1024);
  LogCapture log;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(s.Connect("127.0.0.1", listenerPort), -5);
  // The bound is 10 ms under the timeout, to leave room for timer rounding.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(190));
  EXPECT_TRUE(log.Contains("Socket timeout connecting"));
  EXPECT_EQ(s.m_Descriptor, -1);
}

TEST_F(Platform, SocketSetBounds) {
  SocketSet set;
  std::vector<std::unique_ptr<qzSocket>> sockets;
  // One socket more than the set takes: indexes 0 to 63 fit and 64 is refused.
  for (int i = 0; i < 65; ++i) {
    sockets.push_back(std::make_unique<qzSocket>(eSocketType_udp, 1024));
    sockets.back()->Create();
  }
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(set.Add(sockets[i].get(), true, false, false)) << i;
  EXPECT_FALSE(set.Add(sockets[64].get(), true, false, false));
  // Removing moves the last member into the freed place.
  EXPECT_TRUE(set.Remove(sockets[3].get()));
  // The member at index 63 now sits at index 3, so an index held across a Remove may name another
  // socket.
  EXPECT_EQ(set.Get(3), sockets[63].get());
  EXPECT_EQ(set.Count(), 63);
  EXPECT_FALSE(set.Remove(sockets[3].get()));

  // A descriptor of 1,024 or more does not fit the select masks.
  rlimit limit;
  getrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_max < 1100) GTEST_SKIP() << "no room for descriptor 1030";
  rlimit raised = limit;
  raised.rlim_cur = 1100;
  setrlimit(RLIMIT_NOFILE, &raised);
  qzSocket high(eSocketType_udp, 1024);
  // dup2 gives a copy of the descriptor the chosen number 1030. The copy belongs to high and is
  // closed with it; sockets[0] keeps its own.
  high.m_Descriptor = dup2(sockets[0]->m_Descriptor, 1030);
  ASSERT_EQ(high.m_Descriptor, 1030);
  // A fresh set, so that the refusal can only come from the descriptor's number and not from a
  // full set.
  SocketSet small;
  EXPECT_FALSE(small.Add(&high, true, false, false));
  high.Close();
  setrlimit(RLIMIT_NOFILE, &limit);
}

TEST_F(Platform, CheckConnectedUsesPollForAnyDescriptor) {
  Listener listener(0);
  const int listenerPort = listener.Port();
  g_network_async_connect = true;
  qzSocket s(eSocketType_tcp, 1024);
  ASSERT_EQ(s.Connect("127.0.0.1", listenerPort), 0);
  EXPECT_TRUE(s.m_ConnectPending);
  int state = 0;
  // CheckConnected gives 0 while the connect is pending, 1 once it is made and -1 when it failed.
  // The loop waits about half a second at most.
  for (int i = 0; i < 100 && (state = s.CheckConnected()) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(state, 1);
  qzSocket refused(eSocketType_tcp, 1024);
  const int r = refused.Connect("127.0.0.1", 27305);
  // A refusal may show in Connect itself or only in a later CheckConnected, so both ways are
  // accepted.
  if (r == 0) {
    for (int i = 0; i < 100 && (state = refused.CheckConnected()) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(state, -1);
  } else {
    EXPECT_EQ(r, -1);
  }
}

TEST_F(Platform, WritingToAPeerThatLeftIsAnErrorNotASignal) {
  Listener listener(0);
  const int listenerPort = listener.Port();
  qzSocket s(eSocketType_tcp, 1024);
  ASSERT_EQ(s.Connect("127.0.0.1", listenerPort), 0);
  listener.Accept().Close();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const std::string bytes(65536, 'x');
  int64_t r = 0;
  // The first writes can succeed, because the closed end answers them with a reset only
  // afterwards. A later write then fails, and without suppression its SIGPIPE would end the test
  // process.
  for (int i = 0; i < 50 && r >= 0; ++i) r = s.Write(bytes.data(), int64_t(bytes.size()));
  EXPECT_LT(r, 0);  // and the process is still here
}

}  // namespace
