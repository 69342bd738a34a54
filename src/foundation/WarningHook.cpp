/*
 * Formats a warning and passes it to the installed hook, or to the console while none is set.
 * Texts over 1023 characters are cut, and the hook must copy what it wants to keep.
 */
#include "foundation/WarningHook.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "foundation/DebugConsole.h"

namespace {
std::atomic<RaiseWarningHook> g_raiseWarning{nullptr};
}

void SetRaiseWarningHook(RaiseWarningHook hook) { g_raiseWarning.store(hook, std::memory_order_release); }
RaiseWarningHook GetRaiseWarningHook() { return g_raiseWarning.load(std::memory_order_acquire); }

void Foundation_RaiseWarning(const char* fmt, ...) {
  char message[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(message, sizeof message, fmt, ap);
  va_end(ap);
  if (RaiseWarningHook hook = GetRaiseWarningHook())
    hook(message);
  else
    KV_LOG("%s", message);
}
