// The debugger server's socket: where it listens and the ports it tries.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "debug/DebugLink.h"
#include "net/qzServer.h"
#include "net/qzSocket.h"
#include "support/LogCapture.h"

namespace {

// Asks the socket where it is bound, so the result shows what the option led to and not the option
// itself.
std::string BoundAddress() {
  sockaddr_in6 a = {};
  socklen_t n = sizeof a;
  if (getsockname(g_DebugLink.server->m_pListen->m_Descriptor, reinterpret_cast<sockaddr*>(&a), &n) != 0) return "?";
  char text[INET6_ADDRSTRLEN] = {};
  inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text);
  return text;
}

class DebugServerTest : public testing::Test {
 protected:
  void SetUp() override { Debug_ResetLink(); }
  // The listen address is a separate global, cleared here so that it does not carry over.
  void TearDown() override {
    Debug_ResetLink();
    g_DebuggerListenAddress.clear();
  }
};

TEST_F(DebugServerTest, ListensOnLoopbackUnlessToldOtherwise) {
  const struct {
    const char* option;
    // An IPv4 address shows up in its IPv6-mapped form, because the listening socket is IPv6. The
    // star binds every interface.
    const char* bound;
  } cases[] = {{"", "::ffff:127.0.0.1"}, {"*", "::"}, {"::1", "::1"}, {"127.0.0.1", "::ffff:127.0.0.1"}};
  for (const auto& c : cases) {
    // Every case uses the same port, and a start is refused while a server is set.
    Debug_ResetLink();
    g_DebuggerListenAddress = c.option;
    LogCapture log;
    ASSERT_TRUE(DebugServer_Start(27311)) << c.option;
    EXPECT_EQ(BoundAddress(), c.bound) << c.option;
    EXPECT_TRUE(log.Contains("Creating Debugger server port:"));
  }
}

TEST_F(DebugServerTest, TakesTheNextPortWhenOneIsBusy) {
  ASSERT_TRUE(DebugServer_Start(27321));
  qzServer* first = g_DebugLink.server;
  // The first server keeps listening on 27321 but is no longer known to the link, so the test must
  // delete it itself.
  g_DebugLink.server = nullptr;  // a second server, as another game would open
  LogCapture log;
  ASSERT_TRUE(DebugServer_Start(27321));
  EXPECT_EQ(g_DebugLink.port, 27322);
  EXPECT_TRUE(log.Contains("[DbgServer]27322\n"));
  delete first;
}

TEST_F(DebugServerTest, ALinkIsNotCreatedTwice) {
  ASSERT_TRUE(DebugServer_Start(27331));
  LogCapture log;
  // Another port is asked for, so a busy port cannot be the reason for the refusal.
  EXPECT_FALSE(DebugServer_Start(27341));
  EXPECT_TRUE(log.Contains("m_Debugger already set\n"));
}

}  // namespace
