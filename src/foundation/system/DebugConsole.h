// Diagnostic output: every engine log line goes through the global console.
#pragma once
#include <atomic>
#include <cstdarg>

class IConsole {
 public:
  virtual ~IConsole() = default;
  virtual bool IsEnabled() = 0;
  virtual void Output(const char* fmt, ...) __attribute__((format(printf, 2, 3))) = 0;
};

// Formats one line (at most 1023 characters) and writes it to the system log, to a connected
// debugger and to the installed output callback. Safe on any thread.
class DebugConsole final : public IConsole {
 public:
  bool IsEnabled() override { return true; }
  void Output(const char* fmt, ...) override __attribute__((format(printf, 2, 3)));
  // Writes a finished text as one whole line, whatever its length (Output keeps 1023
  // characters): the outlets see it exactly as Output("%s\n", text) would show a short one.
  void OutputLine(const char* text);
};

// Swallows everything: start-up and loading traces go here so that they never show.
class NullConsole final : public IConsole {
 public:
  bool IsEnabled() override { return true; }
  void Output(const char*, ...) override __attribute__((format(printf, 2, 3))) {}
};

extern DebugConsole g_DebugConsole;
extern NullConsole g_NullConsole;
extern IConsole* g_pConsole;  // always &g_DebugConsole

// Shorthand for engine code: g_pConsole->Output(...).
#define KV_LOG(...) g_pConsole->Output(__VA_ARGS__)

using ConsoleTextFn = void (*)(const char* text);

// Seams filled by the layers above foundation when they start; all default to off.
// The debugger link raises the flag while a debugger is connected and installs its output
// appender; the debug overlay installs its log-window appender as the output callback.
// Both routines see the text with its newline.
extern std::atomic<bool> g_DebuggerConnected;
extern std::atomic<ConsoleTextFn> g_pDebugAppendOutput;
extern std::atomic<ConsoleTextFn> g_pConsoleOutputCallback;

// Writes one line to the system log (stderr here), adding the line end itself.
void Platform_Log(const char* text);
// Redirects Platform_Log to `sink` (null restores stderr) and returns the previous sink.
// Lets tests read exactly what reaches the log.
ConsoleTextFn Platform_SetLogSink(ConsoleTextFn sink);
