/*
 * Formats an error text and passes it to the installed hook, or to the console while none is set;
 * the hook pointer is atomic, so threads may raise during a swap.
 */
#include "foundation/ErrorHook.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "foundation/DebugConsole.h"

namespace {
std::atomic<RaiseErrorHook> g_raiseError{nullptr};
}

void SetRaiseErrorHook(RaiseErrorHook hook) { g_raiseError.store(hook, std::memory_order_release); }
RaiseErrorHook GetRaiseErrorHook() { return g_raiseError.load(std::memory_order_acquire); }

void Foundation_RaiseError(const char* fmt, ...) {
  char message[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(message, sizeof message, fmt, ap);
  va_end(ap);
  if (RaiseErrorHook hook = GetRaiseErrorHook())
    hook(message);
  else
    KV_LOG("%s", message);
}
