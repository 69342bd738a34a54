// Secure WebSocket connects over loopback: certificates made at test time with openssl (a test
// CA trusted through SSL_CERT_FILE, or not), a python3-websockets echo server over TLS, a server
// whose certificate names another host, a peer that speaks no TLS, and the shared context.
#include <cstdlib>

#include "NetFixture.h"
#include "TestCertificates.h"
#include "net/WebSocketClient.h"
#include "support/Command.h"
#include "support/TempFolder.h"

namespace {

using namespace std::string_literals;

class WSS : public Net {
 public:
  void TearDown() override {
    unsetenv("SSL_CERT_FILE");
    Net::TearDown();
  }
  // Starts an echo server for a few seconds; true once it listens.
  static bool StartEcho(int port, const TestCertificates& certs, const char* name) {
    const std::string ready = certs.Path(name) + ".ready";
    RunCommand("(/usr/bin/python3 '" KV_TEST_SOURCE_DIR "/net/ws_echo.py' " + std::to_string(port) + " 6 '" +
               certs.Path(name) + ".pem' '" + certs.Path(name) + ".key' > '" + ready + "' 2>&1 &)");
    for (int i = 0; i < 300; ++i) {
      if (RunCommand("grep -q listening '" + ready + "' && echo y").output.find('y') != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << RunCommand("cat '" + ready + "'").output;
    return false;
  }
};

TEST_F(WSS, TrustedEchoThenUntrustedThenWrongName) {
  TestCertificates certs;
  ASSERT_TRUE(certs.ok());
  ASSERT_TRUE(StartEcho(27311, certs, "good"));
  ASSERT_TRUE(StartEcho(27312, certs, "other"));
  NetEvents events;
  {
    // The test CA trusted: the connect succeeds and a text message comes back as text.
    setenv("SSL_CERT_FILE", certs.Path("ca.pem").c_str(), 1);
    const double wss = R("network_create_socket", {Num(7)});
    EXPECT_EQ(R("network_connect_raw_async", {Num(wss), S("wss://localhost:27311/"), Num(0)}), wss);
    const auto opened = WaitFor(events, "4", 1, 5000);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].Get("succeeded"), "1");
    EXPECT_EQ(WebSocket_SSLContextUses(), 1);
    EXPECT_EQ(R("network_send_raw", {Num(wss), Buffer("secure hello"), Num(12), Num(2)}), 12);
    const auto data = WaitFor(events, "3", 1, 5000);
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0].payload, "secure hello");
    EXPECT_EQ(data[0].Get("message_type"), "2");
    // A 200,000-byte binary message crosses the 65,536-byte BIO pair in parts both ways.
    const std::string big(200000, 'b');
    EXPECT_EQ(R("network_send_raw", {Num(wss), Buffer(big), Num(double(big.size())), Num(1)}), double(big.size()));
    const auto more = WaitFor(events, "3", 2, 5000);
    ASSERT_EQ(more.size(), 2u);
    EXPECT_EQ(more[1].payload, big);
    EXPECT_EQ(more[1].Get("message_type"), "1");
    Call("network_destroy", {Num(wss)});
    EXPECT_EQ(WebSocket_SSLContextUses(), 0);
  }
  {
    // The system store alone does not know the test CA.
    unsetenv("SSL_CERT_FILE");
    LogCapture log;
    const double wss = R("network_create_socket", {Num(7)});
    R("network_connect_raw_async", {Num(wss), S("wss://localhost:27311/"), Num(0)});
    const auto results = WaitFor(events, "4", 2, 5000);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[1].Get("succeeded"), "0");
    EXPECT_TRUE(log.Contains("verifySSLCertificateChainApple: Certificate not trusted")) << log.Text();
    EXPECT_TRUE(log.Contains("SSL handshake failed.\n"));
  }
  {
    // Trusted, but issued to another name.
    setenv("SSL_CERT_FILE", certs.Path("ca.pem").c_str(), 1);
    LogCapture log;
    const double wss = R("network_create_socket", {Num(7)});
    R("network_connect_raw_async", {Num(wss), S("wss://localhost:27312/"), Num(0)});
    const auto results = WaitFor(events, "4", 3, 5000);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[2].Get("succeeded"), "0");
    EXPECT_TRUE(log.Contains("verifySSLCertificateChainApple: Certificate trusted, but ID check failed")) << log.Text();
  }
}

TEST_F(WSS, PeerSpeakingNoTLSFailsTheHandshake) {
  NetEvents events;
  Listener listener(0);
  const int listenerPort = listener.Port();
  LogCapture log;
  const double wss = R("network_create_socket", {Num(7)});
  R("network_connect_raw_async", {Num(wss), S(("wss://127.0.0.1:" + std::to_string(listenerPort) + "/").c_str()), Num(0)});
  Peer peer = listener.Accept();
  Pump(50);
  peer.Send(std::string(64, 'G') + "\r\n\r\n");
  const auto results = WaitFor(events, "4");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].Get("succeeded"), "0");
  EXPECT_TRUE(log.Contains("SSL handshake failed.\n")) << log.Text();
  // OpenSSL's own error line follows.
  EXPECT_TRUE(log.Contains("error:")) << log.Text();
}

TEST_F(WSS, SilentPeerExpiresTheHandshake) {
  Listener listener(0);
  const int listenerPort = listener.Port();
  qzSocket socket(eSocketType_wss, kSocketScriptMaxMessage);
  socket.m_SlotId = 9;
  ASSERT_EQ(socket.Connect("127.0.0.1", listenerPort), 0);
  Peer peer = listener.Accept();
  ASSERT_GE(peer.fd(), 0);
  g_network_connect_timeout = 100;
  RawWebSocketClientSSLStream stream(&socket, "localhost");
  LogCapture log;
  int step = 0;
  for (int i = 0; i < 100 && step == 0; ++i) {
    step = stream.ConnectStep();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(step, 2);
  EXPECT_TRUE(log.Contains("Socket(9): SSL handshake expired (start=")) << log.Text();
  // The client hello went out meanwhile.
  EXPECT_EQ(peer.Receive(1).substr(0, 1), "\x16"s);
}

TEST_F(WSS, WithoutAContextTheConnectStepFails) {
  auto* saved = g_pfnCreateSSLContext;
  g_pfnCreateSSLContext = [] { return static_cast<ssl_ctx_st*>(nullptr); };
  qzSocket socket(eSocketType_wss, kSocketScriptMaxMessage);
  {
    RawWebSocketClientSSLStream stream(&socket, "localhost");
    EXPECT_EQ(stream.ConnectStep(), 2);
    EXPECT_EQ(stream.Read(nullptr, 0), -1);
    EXPECT_FALSE(stream.Available());
  }
  g_pfnCreateSSLContext = saved;
  EXPECT_EQ(WebSocket_SSLContextUses(), 0);
}

}  // namespace
