#include "foundation/ErrorHook.h"

#include <cstdarg>
#include <cstdio>

#include "foundation/DebugConsole.h"

RaiseErrorHook g_pRaiseErrorHook = nullptr;

void Foundation_RaiseError(const char* fmt, ...) {
  char message[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(message, sizeof message, fmt, ap);
  va_end(ap);
  if (g_pRaiseErrorHook)
    g_pRaiseErrorHook(message);
  else
    KV_LOG("ERROR!!! :: %s\n", message);
}
