// An X server of the test's own (Xvfb) on a free display, with DISPLAY pointed at it while the
// object lives. Display() is "" when Xvfb cannot run; window tests skip then.
#pragma once
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

extern char** environ;

class Xvfb {
 public:
  // One screen of that size.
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
    if (m_display.empty()) return;
    const char* previous = getenv("DISPLAY");
    m_hadDisplay = previous != nullptr;
    if (previous) m_previous = previous;
    setenv("DISPLAY", m_display.c_str(), 1);
  }
  ~Xvfb() {
    if (!m_display.empty()) {
      if (m_hadDisplay) setenv("DISPLAY", m_previous.c_str(), 1);
      else unsetenv("DISPLAY");
    }
    if (m_pid <= 0) return;
    kill(m_pid, SIGTERM);
    waitpid(m_pid, nullptr, 0);
  }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  const std::string& Display() const { return m_display; }

 private:
  pid_t m_pid = -1;
  std::string m_display, m_previous;
  bool m_hadDisplay = false;
};
