// An X server of a test's own (Xvfb) for the tests that open real windows.
#pragma once
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

extern char** environ;

// Starts Xvfb on a free display with one screen of that size; the display name, or "" when it
// cannot run.
class Xvfb {
 public:
  explicit Xvfb(const char* screen = "320x240x24") {
    int fds[2];
    if (pipe(fds) != 0) return;
    const std::string fd = std::to_string(fds[1]);
    const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten", "tcp", nullptr};
    if (posix_spawnp(&m_pid, "Xvfb", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) m_pid = -1;
    close(fds[1]);
    char number[16] = {};
    if (m_pid > 0 && read(fds[0], number, sizeof number - 1) > 0) m_display = ":" + std::string(number, strcspn(number, "\n"));
    close(fds[0]);
  }
  ~Xvfb() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGTERM);
    waitpid(m_pid, nullptr, 0);
  }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  const std::string& Display() const { return m_display; }

 private:
  pid_t m_pid = -1;
  std::string m_display;
};
