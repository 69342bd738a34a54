// A stand-in for the development environment's debugger: it connects to a runner's debugger port
// on loopback, answers the engine's login and exchanges debugger packets (requests start with
// 0xBE11C0DE, 44, the total size and the type; replies with 0xBE11C0DE and the total size).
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

  // The next reply, whole (its header included); empty when none came in time.
  std::vector<uint8_t> Receive(double seconds = 10) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(int64_t(seconds * 1000));
    std::vector<uint8_t> head(8);
    if (!ReadAll(head.data(), 8, deadline)) return {};
    uint32_t size;
    std::memcpy(&size, head.data() + 4, 4);
    if (size < 8 || size > (64u << 20)) return {};
    head.resize(size);
    if (!ReadAll(head.data() + 8, size - 8, deadline)) return {};
    return head;
  }

  // A request and its reply.
  std::vector<uint8_t> Request(uint32_t type, const std::vector<uint8_t>& payload = {}, double seconds = 10) {
    if (!Send(type, payload)) return {};
    return Receive(seconds);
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
};
