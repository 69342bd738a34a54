// Diagnostic output: every engine log line goes through the global console.
#pragma once
#include <cstdarg>

class IConsole {
 public:
  virtual ~IConsole() = default;
  virtual bool IsEnabled() = 0;
  virtual void Output(const char* fmt, ...) __attribute__((format(printf, 2, 3))) = 0;
};

class DebugConsole final : public IConsole {
 public:
  bool IsEnabled() override { return true; }
  void Output(const char* fmt, ...) override __attribute__((format(printf, 2, 3)));
};

class NullConsole final : public IConsole {
 public:
  bool IsEnabled() override { return true; }
  void Output(const char*, ...) override {}
};

extern DebugConsole g_DebugConsole;
extern NullConsole g_NullConsole;
extern IConsole* g_pConsole;  // always &g_DebugConsole

// Shorthand for engine code: g_pConsole->Output(...).
#define KV_LOG(...) g_pConsole->Output(__VA_ARGS__)
