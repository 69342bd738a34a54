// Temporary console until the full one lands: formats and writes to stderr.
#include "foundation/DebugConsole.h"
#include <cstdio>

DebugConsole g_DebugConsole;
NullConsole g_NullConsole;
IConsole* g_pConsole = &g_DebugConsole;

void DebugConsole::Output(const char* fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  fputs(buf, stderr);
}
