// The networking tests' world: the built-in fixture with the network built-ins registered, the
// table freed after each test, the Networking events recorded as the game would see them (the
// payload of a data event read from its buffer while the event runs), and small loopback peers
// written straight on the system's sockets.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "BuiltinsFixture.h"
#include "foundation/ds/AsyncEventMap.h"
#include "foundation/ds/DsMap.h"
#include "foundation/text/CRC32.h"
#include "foundation/values/RefString.h"
#include "io/AsyncRequest.h"
#include "io/Buffer.h"
#include "net/Handshake.h"
#include "net/Network.h"
#include "net/qzServer.h"
#include "net/qzSocket.h"
#include "runner/Run_Async.h"
#include "runner/Services.h"

// One Networking event: its map's entries (numbers in %g text), and the data event's payload.
struct NetEvent {
  std::map<std::string, std::string> values;
  std::string payload;
  int32_t bufferIndex = -1;
  std::string Get(const char* key) const {
    auto it = values.find(key);
    return it == values.end() ? "<missing>" : it->second;
  }
};

class NetEvents {
 public:
  NetEvents() {
    s_current = this;
    SetAsyncDispatchHook(Record);
  }
  ~NetEvents() {
    SetAsyncDispatchHook(nullptr);
    s_current = nullptr;
    AsyncRequest_AbandonAll();
  }
  // One asynchronous step; every event so far.
  const std::vector<NetEvent>& Drain() {
    Run_ProcessAsyncEvents();
    return m_events;
  }
  std::vector<NetEvent> OfType(const char* type) {
    std::vector<NetEvent> found;
    for (const NetEvent& e : Drain())
      if (e.Get("type") == type) found.push_back(e);
    return found;
  }

 private:
  static void Record(int32_t code) {
    if (code != kNetworkingEvent) return;
    NetEvent e;
    if (const DsMap* map = DsMap_Get(g_AsyncLoad)) {
      map->ForEach([&](const DsMapPair* pair) {
        const std::string key = pair->key.pRefString->m_Text;
        const uint32_t kind = RValue_Kind(&pair->value);
        if (kind == VALUE_REF) {
          e.bufferIndex = ReferenceHandle_Index(pair->value.v64);
          if (IBuffer* b = Buffer_Get(e.bufferIndex))
            e.payload.assign(reinterpret_cast<const char*>(b->m_pData), size_t(b->m_UsedSize));
          e.values[key] = "<buffer>";
          return;
        }
        char number[64];
        snprintf(number, sizeof number, "%g", pair->value.val);
        e.values[key] = kind == VALUE_STRING ? pair->value.pRefString->m_Text : number;
      });
    }
    s_current->m_events.push_back(std::move(e));
  }
  static inline NetEvents* s_current = nullptr;
  std::vector<NetEvent> m_events;
};

// A plain loopback peer on the system's sockets.
class Peer {
 public:
  Peer() = default;
  explicit Peer(int fd) : m_fd(fd) {}
  ~Peer() { Close(); }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  Peer(Peer&& o) noexcept : m_fd(o.m_fd) { o.m_fd = -1; }
  Peer& operator=(Peer&& o) noexcept {
    if (this != &o) {
      Close();
      m_fd = o.m_fd;
      o.m_fd = -1;
    }
    return *this;
  }

  bool Connect(int port) {
    m_fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  void Send(const std::string& bytes) const { ASSERT_EQ(send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size())); }
  // What arrives within the time (stops early once want bytes came).
  std::string Receive(size_t want = SIZE_MAX, int milliseconds = 500) const {
    std::string got;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (got.size() < want && std::chrono::steady_clock::now() < until) {
      pollfd p = {m_fd, POLLIN, 0};
      if (poll(&p, 1, 10) <= 0) continue;
      char chunk[65536];
      const ssize_t n = recv(m_fd, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n <= 0) break;
      got.append(chunk, size_t(n));
    }
    return got;
  }
  void Close() {
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
  }
  int fd() const { return m_fd; }

 private:
  int m_fd = -1;
};

// A listening loopback socket the tests accept on themselves.
class Listener {
 public:
  explicit Listener(int port, int backlog = 8) {
    m_fd = socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(m_fd, backlog);
  }
  ~Listener() { close(m_fd); }
  Peer Accept(int milliseconds = 2000) {
    pollfd p = {m_fd, POLLIN, 0};
    if (poll(&p, 1, milliseconds) <= 0) return Peer();
    return Peer(accept(m_fd, nullptr, nullptr));
  }
  int fd() const { return m_fd; }
  // The port bound: a listener made on port 0 takes one the system knows to be free, so it
  // cannot meet a port another test's outgoing connection happens to be using.
  int Port() const {
    sockaddr_in a = {};
    socklen_t size = sizeof a;
    getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &size);
    return ntohs(a.sin_port);
  }

 private:
  int m_fd;
};

inline std::string U32(uint32_t v) {
  std::string s(4, '\0');
  Net_WriteU32(reinterpret_cast<uint8_t*>(s.data()), v);
  return s;
}
inline std::string Packet(const std::string& payload) {
  return U32(kPacketMagic) + U32(kPacketHeaderSize) + U32(uint32_t(payload.size())) + payload;
}
inline std::string ClientAnswer() {
  return U32(kHandshakeClientSignature1) + U32(kHandshakeClientSignature2) + U32(16) + U32(0);
}
inline std::string ServerAnswer() {
  return U32(kHandshakeServerSignature1) + U32(kHandshakeServerSignature2) + U32(12);
}
inline std::string Greeting() { return std::string(kHandshakeGreeting, kHandshakeGreetingSize); }

class Net : public Builtins {
 public:
  void SetUp() override {
    Builtins::SetUp();
    CRC32_InitTable();
    RegisterFunctions_Network();
    g_NetworkDebug = false;
  }
  void TearDown() override {
    Network_FreeAll();
    g_network_connect_timeout = 50000;
    g_network_async_connect = false;
    g_NetworkDebug = false;
    Buffer_FreeAll();
    Builtins::TearDown();
  }
  double R(const char* name, std::vector<RValue> args = {}) {
    const RValue r = Call(name, std::move(args));
    return RValue_ToReal(&r);
  }
  // A fixed buffer holding the bytes; its reference.
  RValue Buffer(const std::string& bytes) {
    const int32_t index = Buffer_Create(int32_t(bytes.size()), eBufferKind_Fixed, 1);
    if (!bytes.empty()) memcpy(Buffer_Get(index)->m_pData, bytes.data(), bytes.size());
    return Ref(REFID_BUFFER, index);
  }
  // Runs the frame pass until the predicate holds or the time passes.
  template <class F>
  static bool PumpUntil(F done, int milliseconds = 2000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < until) {
      Network_ProcessSockets();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  static void Pump(int milliseconds) {
    PumpUntil([] { return false; }, milliseconds);
  }
  // Events of the type after pumping until at least count of them arrived.
  std::vector<NetEvent> WaitFor(NetEvents& events, const char* type, size_t count = 1, int milliseconds = 2000) {
    std::vector<NetEvent> found;
    PumpUntil([&] { return (found = events.OfType(type)).size() >= count; }, milliseconds);
    return found;
  }
  static qzSocket* SocketOf(int id) { return g_SocketTable[id].socket; }
};
