// Collects what reaches the system log while it lives.
#pragma once
#include <string>

#include "foundation/system/DebugConsole.h"

// Puts its own sink in place and restores the previous one at its end, so nested captures must end
// in reverse order. They share one static text, which each new capture empties.
class LogCapture {
 public:
  LogCapture() : m_previous(Platform_SetLogSink(Sink)) { Text().clear(); }
  ~LogCapture() { Platform_SetLogSink(m_previous); }
  static std::string& Text() {
    static std::string text;
    return text;
  }
  bool Contains(const std::string& s) const { return Text().find(s) != std::string::npos; }
  size_t Count(const std::string& s) const {
    size_t n = 0;
    // Moving on by one character counts overlapping matches: "aa" occurs twice in "aaa".
    for (size_t at = Text().find(s); at != std::string::npos; at = Text().find(s, at + 1)) ++n;
    return n;
  }

 private:
  static void Sink(const char* line) { Text() += std::string(line) + "\n"; }
  ConsoleTextFn m_previous;
};
