// A stand-in for the development environment's debugger: it connects to a runner's debugger port
// on loopback, answers the engine's login and exchanges debugger packets (requests start with
// 0xBE11C0DE, 44, the total size and the type; replies with 0xBE11C0DE, the total size and the
// type of the request they answer, except the debug-information reply, which has no type word).
//
// A request waits for the reply of its own type: a packet of another type that comes first (one
// the runner sent unasked, or the late reply to a request that gave up) is kept for the waiter of
// that type, and a reply that comes after its request gave up is dropped when it arrives, so it is
// never taken for the answer to a later request of the same type.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <thread>
#include <vector>

class DebuggerClient {
 public:
  DebuggerClient() = default;
  ~DebuggerClient() { Close(); }
  DebuggerClient(const DebuggerClient&) = delete;
  DebuggerClient& operator=(const DebuggerClient&) = delete;

  // Connects (retrying while the runner starts) and logs in; false after `seconds` without a
  // finished login.
  bool Connect(int port, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(int64_t(seconds * 1000));
    while (std::chrono::steady_clock::now() < deadline) {
      m_fd = socket(AF_INET, SOCK_STREAM, 0);
      m_closed = false;
      m_in.clear();
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(uint16_t(port));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        int one = 1;
        setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return Login(deadline);
      }
      Close();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  void Close() {
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
  }

  // Sends a packet of the type with the payload after the 16-byte header.
  bool Send(uint32_t type, const std::vector<uint8_t>& payload = {}) {
    std::vector<uint8_t> p;
    Put(p, 0xBE11C0DEu);
    Put(p, 44u);
    Put(p, uint32_t(16 + payload.size()));
    Put(p, type);
    p.insert(p.end(), payload.begin(), payload.end());
    return WriteAll(p.data(), p.size());
  }

  // A request and its reply, whole (its header included); empty when none came in time.
  std::vector<uint8_t> Request(uint32_t type, const std::vector<uint8_t>& payload = {}, double seconds = 30) {
    if (!Send(type, payload)) return {};
    return Await(type, seconds);
  }

  // The reply to a request of `type`: one kept from an earlier read, else the first of that type
  // to come in; packets of other types read meanwhile are kept. Empty when none came in time, and
  // the reply is then owed: it is dropped when it comes.
  std::vector<uint8_t> Await(uint32_t type, double seconds = 30) {
    for (auto it = m_kept.begin(); it != m_kept.end(); ++it) {
      if (!Answers(*it, type)) continue;
      std::vector<uint8_t> packet = std::move(*it);
      m_kept.erase(it);
      return packet;
    }
    const auto deadline = Deadline(seconds);
    for (;;) {
      std::vector<uint8_t> packet = ReadPacket(deadline);
      if (packet.empty()) {
        ++m_owed[type];
        return packet;
      }
      const uint32_t got = TypeOf(packet);
      if (auto owed = m_owed.find(got); owed != m_owed.end() && owed->second > 0) {
        --owed->second;  // the late reply of a request that gave up
        continue;
      }
      if (Answers(packet, type)) return packet;
      m_kept.push_back(std::move(packet));
    }
  }

  // The type word of a reply (the debug-information reply has none: its third word is the
  // file's first, or 0).
  static uint32_t TypeOf(const std::vector<uint8_t>& packet) {
    uint32_t type = 0;
    if (packet.size() >= 12) std::memcpy(&type, packet.data() + 8, 4);
    return type;
  }

  template <class T>
  static void Put(std::vector<uint8_t>& b, T v) {
    const size_t at = b.size();
    b.resize(at + sizeof(T));
    std::memcpy(b.data() + at, &v, sizeof(T));
  }
  static void PutBytes(std::vector<uint8_t>& b, const std::vector<uint8_t>& more) { b.insert(b.end(), more.begin(), more.end()); }

 private:
  bool Login(std::chrono::steady_clock::time_point deadline) {
    uint8_t greeting[18];
    if (!ReadAll(greeting, sizeof greeting, deadline)) return false;
    std::vector<uint8_t> answer;
    Put(answer, 0x4B56C11Eu);
    Put(answer, 0x9E3779B9u);
    Put(answer, 16u);
    Put(answer, 0u);
    if (!WriteAll(answer.data(), answer.size())) return false;
    uint8_t reply[12];
    if (!ReadAll(reply, sizeof reply, deadline)) return false;
    uint32_t signature;
    std::memcpy(&signature, reply, 4);
    return signature == 0x4B565E4Fu;
  }
  bool WriteAll(const uint8_t* p, size_t n) {
    while (n) {
      const ssize_t w = send(m_fd, p, n, MSG_NOSIGNAL);
      if (w <= 0) return false;
      p += w;
      n -= size_t(w);
    }
    return true;
  }
  static std::chrono::steady_clock::time_point Deadline(double seconds) {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(int64_t(seconds * 1000));
  }
  // Whether a packet answers a request of `type`. Every reply but the debug-information one
  // carries its request's type; that one is told apart by not carrying any reply type there.
  static bool Answers(const std::vector<uint8_t>& packet, uint32_t type) {
    if (type != 21) return TypeOf(packet) == type;
    switch (TypeOf(packet)) {
      case 1: case 2: case 7: case 8: case 10: case 11: case 12: case 13: case 15: case 16: case 17: case 18:
      case 19: case 22:
        return false;
      default:
        return true;
    }
  }
  // The next packet off the connection; empty at the deadline or once the connection closed.
  // Bytes of a packet not yet whole stay buffered for the next call, so a deadline never puts
  // the reader out of step with the stream.
  std::vector<uint8_t> ReadPacket(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
      if (m_in.size() >= 8) {
        uint32_t size;
        std::memcpy(&size, m_in.data() + 4, 4);
        if (size < 8 || size > (64u << 20)) {
          m_closed = true;  // not a packet boundary: nothing after this can be read
          return {};
        }
        if (m_in.size() >= size) {
          std::vector<uint8_t> packet(m_in.begin(), m_in.begin() + size);
          m_in.erase(m_in.begin(), m_in.begin() + size);
          return packet;
        }
      }
      if (m_closed) return {};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return {};
      pollfd f{m_fd, POLLIN, 0};
      if (poll(&f, 1, int(left.count())) <= 0) return {};
      uint8_t chunk[65536];
      const ssize_t r = recv(m_fd, chunk, sizeof chunk, 0);
      if (r <= 0) {
        m_closed = true;
        return {};
      }
      m_in.insert(m_in.end(), chunk, chunk + r);
    }
  }
  bool ReadAll(uint8_t* p, size_t n, std::chrono::steady_clock::time_point deadline) {
    while (n) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd f{m_fd, POLLIN, 0};
      if (poll(&f, 1, int(left.count())) <= 0) return false;
      const ssize_t r = recv(m_fd, p, n, 0);
      if (r <= 0) return false;
      p += r;
      n -= size_t(r);
    }
    return true;
  }
  int m_fd = -1;
  bool m_closed = false;                    // the runner closed the connection
  std::vector<uint8_t> m_in;                // bytes of a packet not yet whole
  std::deque<std::vector<uint8_t>> m_kept;  // read while waiting for another type
  std::map<uint32_t, int> m_owed;           // replies still to come for requests that gave up
};
