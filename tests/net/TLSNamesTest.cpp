// Certificate names and the clients' limits, checked where the bytes go: a certificate with a
// partial wildcard label ("f*.kv.localhost") is refused by the secure WebSocket stream and by the
// HTTP client, while a whole-label wildcard and the exact name are accepted by both; a context
// that cannot be made logs its line and fails the connect step; the HTTP time-out reaches libcurl
// in whole seconds rounded up. Certificates are made at test time with openssl; the servers are
// OpenSSL sessions on loopback sockets run by the test itself. Names under ".localhost" reach
// loopback in libcurl without any resolver set-up.
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <pthread.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include "support/Regex.h"

#include "NetFixture.h"
#include "net/HTTP.h"
#include "net/WebSocketClient.h"
#include "platform/HttpCurl.h"
#include "support/Command.h"
#include "support/LogCapture.h"
#include "support/TempFolder.h"

namespace {

// A test CA and, on demand, server certificates it signs for a given subject-alternative name.
class NamedCertificates {
 public:
  NamedCertificates() {
    m_ok = RunCommand("cd '" + m_dir.Path() +
                      "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 "
                      "-subj /CN=KvNamesCA 2>/dev/null && echo made")
               .output.find("made") != std::string::npos;
  }
  bool ok() const { return m_ok; }
  std::string Path(const std::string& file) const { return m_dir.Path() + "/" + file; }
  // Makes NAME.pem and NAME.key for the DNS name pattern; false when openssl failed.
  bool Make(const std::string& name, const std::string& pattern) {
    const std::string cmd = "cd '" + m_dir.Path() + "' && openssl req -newkey rsa:2048 -nodes -keyout " + name +
                            ".key -out " + name + ".csr -subj '/CN=" + pattern + "' 2>/dev/null && printf '%s\\n' " +
                            "'subjectAltName=DNS:" + pattern + "' > " + name + ".ext && openssl x509 -req -in " +
                            name + ".csr -CA ca.pem -CAkey ca.key -CAcreateserial -out " + name +
                            ".pem -days 2 -extfile " + name + ".ext 2>/dev/null && echo made";
    return RunCommand(cmd).output.find("made") != std::string::npos;
  }

 private:
  TempFolder m_dir;
  bool m_ok = false;
};

// One TLS server session on a loopback port the system picks: accepts one connection, runs the
// server handshake and, when it completes, answers one HTTP request with "ok".
class TlsServer {
 public:
  TlsServer(const std::string& cert, const std::string& key) : m_listener(0) {
    m_context = SSL_CTX_new(TLS_server_method());
    m_loaded = m_context && SSL_CTX_use_certificate_file(m_context, cert.c_str(), SSL_FILETYPE_PEM) == 1 &&
               SSL_CTX_use_PrivateKey_file(m_context, key.c_str(), SSL_FILETYPE_PEM) == 1;
    if (m_loaded) m_thread = std::thread([this] { Serve(); });
  }
  ~TlsServer() {
    if (m_thread.joinable()) m_thread.join();
    SSL_CTX_free(m_context);
  }
  bool loaded() const { return m_loaded; }
  int Port() const { return m_listener.Port(); }
  // The server saw the handshake complete (only meaningful after the client finished).
  bool HandshakeDone() const { return m_done.load(); }

 private:
  void Serve() {
    // Writing to a client that left must fail here, not stop the process: the signal a send
    // raises is held for this thread, which ends without taking it.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    Peer peer = m_listener.Accept(5000);
    if (peer.fd() < 0) return;
    // A client that gives up must not leave the server waiting.
    timeval limit = {5, 0};
    setsockopt(peer.fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(peer.fd(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    SSL* ssl = SSL_new(m_context);
    SSL_set_fd(ssl, peer.fd());
    if (SSL_accept(ssl) == 1) {
      m_done = true;
      std::string request;
      char chunk[4096];
      int n;
      while (request.find("\r\n\r\n") == std::string::npos && (n = SSL_read(ssl, chunk, sizeof chunk)) > 0)
        request.append(chunk, size_t(n));
      if (request.find("\r\n\r\n") != std::string::npos) {
        static const char kAnswer[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
        SSL_write(ssl, kAnswer, int(sizeof kAnswer - 1));
        SSL_shutdown(ssl);
      }
    }
    SSL_free(ssl);
    ERR_clear_error();
  }

  Listener m_listener;
  SSL_CTX* m_context = nullptr;
  bool m_loaded = false;
  std::atomic<bool> m_done{false};
  std::thread m_thread;
};

struct NameCase {
  const char* pattern;  // the certificate's DNS name
  bool accepted;        // for the host foo.kv.localhost
};
// Whole-label wildcards and exact names match; a star sharing its label with other characters
// never does, wherever it stands in the label.
constexpr NameCase kNameCases[] = {
    {"*.kv.localhost", true},
    {"foo.kv.localhost", true},
    {"f*.kv.localhost", false},
    {"*o.kv.localhost", false},
    {"f*o.kv.localhost", false},
};
constexpr const char* kHost = "foo.kv.localhost";

class TLSNames : public Net {
 public:
  void SetUp() override {
    Net::SetUp();
    ASSERT_TRUE(certs.ok());
    setenv("SSL_CERT_FILE", certs.Path("ca.pem").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("SSL_CERT_FILE");
    Net::TearDown();
  }
  NamedCertificates certs;
};

TEST_F(TLSNames, SecureStreamRefusesPartialWildcards) {
  int made = 0;
  for (const NameCase& c : kNameCases) {
    SCOPED_TRACE(c.pattern);
    const std::string name = "leaf" + std::to_string(made++);
    ASSERT_TRUE(certs.Make(name, c.pattern));
    TlsServer server(certs.Path(name + ".pem"), certs.Path(name + ".key"));
    ASSERT_TRUE(server.loaded());
    // The socket reaches loopback by address; the session verifies against the chosen name.
    qzSocket socket(eSocketType_wss, kSocketScriptMaxMessage);
    socket.m_SlotId = 4;
    ASSERT_EQ(socket.Connect("127.0.0.1", server.Port()), 0);
    LogCapture log;
    int step = 0;
    {
      RawWebSocketClientSSLStream stream(&socket, kHost);
      for (int i = 0; i < 500 && step == 0; ++i) {
        step = stream.ConnectStep();
        if (step == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    socket.Close();
    EXPECT_EQ(step, c.accepted ? 1 : 2) << log.Text();
    EXPECT_EQ(log.Contains("verifySSLCertificateChainApple: Certificate trusted, but ID check failed"), !c.accepted)
        << log.Text();
    EXPECT_FALSE(log.Contains("Certificate not trusted")) << log.Text();
  }
}

// Installs libcurl's client for one test and puts back what was there.
class CurlClientScope {
 public:
  CurlClientScope() : m_previous(HTTPRequestHandler::getInstance()) {
    HTTPRequestHandler::Install(nullptr);
    HttpCurl_Install();
  }
  ~CurlClientScope() {
    HttpCurl_Uninstall();
    HTTPRequestHandler::Install(m_previous);
  }

 private:
  HTTPRequestHandler* m_previous;
};

struct Answer {
  bool done = false;
  int32_t status = -2;
  std::string body;
};

int32_t Record(const HttpRequestContext& context, void* user, int32_t* map) {
  auto* a = static_cast<Answer*>(user);
  a->done = true;
  a->status = context.httpStatus;
  if (context.body) a->body.assign(reinterpret_cast<const char*>(context.body), size_t(context.bodyLength));
  *map = -1;
  return -1;
}

// Drives the client and the asynchronous drain as the frame does, until the answer came.
bool AwaitAnswer(const Answer& answer, int milliseconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (!answer.done && std::chrono::steady_clock::now() < until) {
    HTTP_Poll();
    Run_ProcessAsyncEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return answer.done;
}

TEST_F(TLSNames, HttpClientRefusesPartialWildcards) {
  CurlClientScope curl;
  int made = 0;
  for (const NameCase& c : kNameCases) {
    SCOPED_TRACE(c.pattern);
    const std::string name = "web" + std::to_string(made++);
    ASSERT_TRUE(certs.Make(name, c.pattern));
    TlsServer server(certs.Path(name + ".pem"), certs.Path(name + ".key"));
    ASSERT_TRUE(server.loaded());
    const std::string url = "https://" + std::string(kHost) + ":" + std::to_string(server.Port()) + "/";
    LogCapture log;
    Answer answer;
    HTTP_Get(url.c_str(), Record, nullptr, &answer, 5000);
    ASSERT_TRUE(AwaitAnswer(answer, 8000));
    if (c.accepted) {
      EXPECT_EQ(answer.status, 200) << log.Text();
      EXPECT_EQ(answer.body, "ok");
    } else {
      EXPECT_NE(answer.status, 200);
      EXPECT_NE(answer.body, "ok");
      // libcurl names the host it could not match.
      EXPECT_TRUE(log.Contains("Download Error : ")) << log.Text();
      EXPECT_TRUE(log.Contains(kHost)) << log.Text();
    }
  }
}

TEST_F(TLSNames, HttpTimeOutReachesTheClientInWholeSecondsRoundedUp) {
  CurlClientScope curl;
  // Accepted by the system, never answered.
  Listener silent(0);
  const std::string url = "http://127.0.0.1:" + std::to_string(silent.Port()) + "/";
  LogCapture log;
  Answer answer;
  const auto start = std::chrono::steady_clock::now();
  HTTP_Get(url.c_str(), Record, nullptr, &answer, 1500);
  ASSERT_TRUE(AwaitAnswer(answer, 6000));
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  // Two seconds: not the 1.5 given, nor the 1 a truncation would make.
  EXPECT_GE(elapsed, 1950);
  EXPECT_LT(elapsed, 3500);
  std::smatch found;
  const std::string text = log.Text();
  ASSERT_TRUE(std::regex_search(text, found, std::regex("timed out after ([0-9]+) milliseconds"))) << text;
  const int reported = std::stoi(found[1]);
  // libcurl's own clock can stop a millisecond short of the time-out ("after 1999 milliseconds").
  EXPECT_GE(reported, 1950) << text;
  EXPECT_LT(reported, 3000) << text;
}

TEST_F(TLSNames, UnmadeContextLogsItsLineAndFailsTheConnectStep) {
  auto* saved = g_pfnNewSSLContext;
  g_pfnNewSSLContext = [](const ssl_method_st*) { return static_cast<ssl_ctx_st*>(nullptr); };
  NetEvents events;
  {
    LogCapture log;
    EXPECT_EQ(Network_CreateSSLContext(), nullptr);
    EXPECT_EQ(log.Count("Unable to create SSL_CTX.\n"), 1u) << log.Text();
  }
  {
    // Through a game's secure socket: the connect event reports the failure.
    Listener listener(0);
    LogCapture log;
    const double wss = R("network_create_socket", {Num(7)});
    const std::string url = "wss://127.0.0.1:" + std::to_string(listener.Port()) + "/";
    R("network_connect_raw_async", {Num(wss), S(url.c_str()), Num(0)});
    Peer peer = listener.Accept();
    const auto results = WaitFor(events, "4", 1, 3000);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].Get("succeeded"), "0");
    EXPECT_EQ(log.Count("Unable to create SSL_CTX.\n"), 1u) << log.Text();
    // Nothing was sent: no session, so no client hello.
    EXPECT_EQ(peer.Receive(1, 100), "");
    Call("network_destroy", {Num(wss)});
  }
  g_pfnNewSSLContext = saved;
  EXPECT_EQ(WebSocket_SSLContextUses(), 0);
  // With the library call back, a context is made again.
  ssl_ctx_st* context = Network_CreateSSLContext();
  EXPECT_NE(context, nullptr);
  SSL_CTX_free(context);
}

}  // namespace
