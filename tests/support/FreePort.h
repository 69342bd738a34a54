// Loopback ports free right now, for a test's servers. A fixed port would be shared with the same
// test run from another checkout at the same time: the second server cannot listen, or a client
// reaches the other run's server (with other certificates, another game).
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <initializer_list>
#include <thread>

// `n` distinct ports: all sockets are bound before any is closed, so no port comes back twice.
template <size_t n>
std::array<int, n> FreeLoopbackPorts() {
  std::array<int, n> ports{};
  std::array<int, n> fds{};
  for (size_t i = 0; i < n; ++i) {
    fds[i] = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = 0;
    socklen_t length = sizeof a;
    if (fds[i] >= 0 && bind(fds[i], reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fds[i], reinterpret_cast<sockaddr*>(&a), &length) == 0)
      ports[i] = ntohs(a.sin_port);
  }
  for (int fd : fds)
    if (fd >= 0) close(fd);
  return ports;
}

inline int FreeLoopbackPort() { return FreeLoopbackPorts<1>()[0]; }

// Waits until something accepts connections on each loopback port, for at most `seconds` in all:
// a server started in the background may take a while to listen on a busy machine. Returns
// whether all of them did.
inline bool WaitForLoopbackPorts(std::initializer_list<int> ports, double seconds = 30) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (int port : ports)
    for (;;) {
      const int fd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(uint16_t(port));
      const bool up = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      if (fd >= 0) close(fd);
      if (up) break;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  return true;
}
