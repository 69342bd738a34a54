// The stand-in debugger's reply matching, against a scripted runner on loopback: a packet that
// comes before the awaited reply is kept for its own waiter, and a reply that comes after its
// request gave up is never taken for the answer to the next request of its type.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "support/DebuggerClient.h"

namespace {

// A listening loopback socket that plays the runner's side of the login, then runs a script with
// the accepted connection.
class ScriptedRunner {
 public:
  ScriptedRunner() {
    m_listen = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(m_listen, 1) == 0 &&
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &length) == 0)
      m_port = ntohs(a.sin_port);
  }
  ~ScriptedRunner() {
    shutdown(m_listen, SHUT_RDWR);  // an accept still waiting (the client never came) returns
    if (m_thread.joinable()) m_thread.join();
    close(m_listen);
  }
  int Port() const { return m_port; }

  void Run(std::function<void(ScriptedRunner&)> script) {
    m_thread = std::thread([this, script] {
      const int fd = accept(m_listen, nullptr, nullptr);
      if (fd < 0) return;
      m_fd = fd;
      uint8_t greeting[18] = {};
      uint8_t answer[16];
      std::vector<uint8_t> welcome;
      DebuggerClient::Put(welcome, 0x4B565E4Fu);
      DebuggerClient::Put(welcome, 0u);
      DebuggerClient::Put(welcome, 0u);
      if (Write(greeting, sizeof greeting) && ReadExactly(answer, sizeof answer) && Write(welcome.data(), welcome.size()))
        script(*this);
      close(fd);
    });
  }

  // The type of the next request (0 when the connection ended).
  uint32_t NextRequest() {
    uint8_t head[16];
    if (!ReadExactly(head, sizeof head)) return 0;
    uint32_t size, type;
    std::memcpy(&size, head + 8, 4);
    std::memcpy(&type, head + 12, 4);
    std::vector<uint8_t> rest(size > 16 ? size - 16 : 0);
    if (!rest.empty() && !ReadExactly(rest.data(), rest.size())) return 0;
    return type;
  }
  // A reply of the type carrying one word.
  void Reply(uint32_t type, uint32_t word) {
    std::vector<uint8_t> p;
    DebuggerClient::Put(p, 0xBE11C0DEu);
    DebuggerClient::Put(p, 16u);
    DebuggerClient::Put(p, type);
    DebuggerClient::Put(p, word);
    Write(p.data(), p.size());
  }
  // Sends the bytes in two writes with a pause between, as a loaded sender may.
  void ReplySplit(uint32_t type, uint32_t word) {
    std::vector<uint8_t> p;
    DebuggerClient::Put(p, 0xBE11C0DEu);
    DebuggerClient::Put(p, 16u);
    DebuggerClient::Put(p, type);
    DebuggerClient::Put(p, word);
    Write(p.data(), 6);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Write(p.data() + 6, p.size() - 6);
  }

 private:
  bool Write(const uint8_t* p, size_t n) { return send(m_fd, p, n, MSG_NOSIGNAL) == ssize_t(n); }
  bool ReadExactly(uint8_t* p, size_t n) {
    while (n) {
      const ssize_t r = recv(m_fd, p, n, 0);
      if (r <= 0) return false;
      p += r;
      n -= size_t(r);
    }
    return true;
  }
  int m_listen = -1, m_fd = -1, m_port = 0;
  std::thread m_thread;
};

uint32_t WordOf(const std::vector<uint8_t>& packet) {
  uint32_t w = 0;
  if (packet.size() >= 16) std::memcpy(&w, packet.data() + 12, 4);
  return w;
}

TEST(DebuggerClient, APacketOfAnotherTypeIsKeptForItsWaiter) {
  ScriptedRunner runner;
  ASSERT_GT(runner.Port(), 0);
  runner.Run([](ScriptedRunner& r) {
    if (r.NextRequest() != 11) return;
    r.Reply(1, 100);  // comes first, unasked for by this request
    r.Reply(11, 200);
    if (r.NextRequest() != 1) return;
    r.Reply(1, 300);
  });
  DebuggerClient client;
  ASSERT_TRUE(client.Connect(runner.Port(), 10));
  const std::vector<uint8_t> state = client.Request(11);
  EXPECT_EQ(DebuggerClient::TypeOf(state), 11u);
  EXPECT_EQ(WordOf(state), 200u);
  const std::vector<uint8_t> kept = client.Request(1);
  EXPECT_EQ(WordOf(kept), 100u) << "the packet read before is the first answer of its type";
  EXPECT_EQ(WordOf(client.Await(1)), 300u);
}

TEST(DebuggerClient, AReplyAfterItsRequestGaveUpIsDropped) {
  ScriptedRunner runner;
  ASSERT_GT(runner.Port(), 0);
  runner.Run([](ScriptedRunner& r) {
    if (r.NextRequest() != 11) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    r.Reply(11, 1);  // too late for its request
    if (r.NextRequest() != 1) return;
    r.ReplySplit(1, 5);  // the request gives up between the two parts
    if (r.NextRequest() != 11) return;
    r.Reply(11, 2);
  });
  DebuggerClient client;
  ASSERT_TRUE(client.Connect(runner.Port(), 10));
  EXPECT_TRUE(client.Request(11, {}, 0.1).empty());
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(client.Request(1, {}, 0.1).empty()) << "the late reply of type 11 answers no request of type 1";
  const std::vector<uint8_t> state = client.Request(11, {}, 10);
  EXPECT_EQ(DebuggerClient::TypeOf(state), 11u);
  EXPECT_EQ(WordOf(state), 2u) << "neither the late reply nor the cut one is taken, and the reader stays in step";
}

}  // namespace
