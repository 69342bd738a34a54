#include "foundation/system/DebugConsole.h"

#include <cstdio>
#include <cstring>
#include <string>

DebugConsole g_DebugConsole;
NullConsole g_NullConsole;
IConsole* g_pConsole = &g_DebugConsole;

std::atomic<bool> g_DebuggerConnected{false};
std::atomic<ConsoleTextFn> g_pDebugAppendOutput{nullptr};
std::atomic<ConsoleTextFn> g_pConsoleOutputCallback{nullptr};

namespace {
std::atomic<ConsoleTextFn> s_logSink{nullptr};
}

void Platform_Log(const char* text) {
  if (!text) text = "";
  if (ConsoleTextFn sink = s_logSink.load(std::memory_order_acquire)) {
    sink(text);
    return;
  }
  fprintf(stderr, "%s\n", text);  // one call, so lines from different threads never interleave
}

ConsoleTextFn Platform_SetLogSink(ConsoleTextFn sink) {
  return s_logSink.exchange(sink, std::memory_order_acq_rel);
}

namespace {

// The debugger and the output callback see the text as it was written, newline and all.
void ToAppenders(const char* text) {
  if (g_DebuggerConnected.load(std::memory_order_acquire)) {
    if (ConsoleTextFn append = g_pDebugAppendOutput.load(std::memory_order_acquire)) append(text);
  }
  if (ConsoleTextFn callback = g_pConsoleOutputCallback.load(std::memory_order_acquire)) callback(text);
}

}  // namespace

void DebugConsole::Output(const char* fmt, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  if (n < 0) text[0] = '\0';

  ToAppenders(text);

  // The log adds its own line end; only the one newline of a complete line is dropped.
  size_t len = strlen(text);
  if (len > 0 && text[len - 1] == '\n') text[len - 1] = '\0';
  Platform_Log(text);
}

void DebugConsole::OutputLine(const char* text) {
  if (!text) text = "";
  // Only the appenders need the line end; the log gets the text itself, uncopied.
  const bool appenders = (g_DebuggerConnected.load(std::memory_order_acquire) &&
                          g_pDebugAppendOutput.load(std::memory_order_acquire)) ||
                         g_pConsoleOutputCallback.load(std::memory_order_acquire);
  if (appenders) ToAppenders((std::string(text) + '\n').c_str());
  Platform_Log(text);
}
