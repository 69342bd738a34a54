/*
 * Formats errors and warnings into a stack buffer and passes each to its own hook, loaded anew on
 * every call, so one kind can be hooked while the other still reaches the console.
 */
#include "foundation/system/ErrorHook.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "foundation/system/DebugConsole.h"
#include "foundation/system/WarningHook.h"

namespace {

std::atomic<RaiseErrorHook> g_raiseError{nullptr};
std::atomic<RaiseWarningHook> g_raiseWarning{nullptr};

// Hands the formatted message to the installed routine (which may throw), or to the console
// while none is installed.
void Raise(void (*hook)(const char*), const char* message) {
  // The console gets the message as an argument to "%s", so a percent sign in it is not formatted
  // again.
  if (hook)
    hook(message);
  else
    KV_LOG("%s", message);
}

}  // namespace

// Pairs with the getter's acquire: a thread that sees the hook also sees what was written before
// its installation.
void SetRaiseErrorHook(RaiseErrorHook hook) { g_raiseError.store(hook, std::memory_order_release); }
RaiseErrorHook GetRaiseErrorHook() { return g_raiseError.load(std::memory_order_acquire); }
void SetRaiseWarningHook(RaiseWarningHook hook) { g_raiseWarning.store(hook, std::memory_order_release); }
RaiseWarningHook GetRaiseWarningHook() { return g_raiseWarning.load(std::memory_order_acquire); }

void Foundation_RaiseError(const char* fmt, ...) {
  char message[1024];
  va_list ap;
  va_start(ap, fmt);
  // Longer text is cut to 1023 characters plus the terminator.
  vsnprintf(message, sizeof message, fmt, ap);
  va_end(ap);
  Raise(GetRaiseErrorHook(), message);
}

void Foundation_RaiseWarning(const char* fmt, ...) {
  char message[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(message, sizeof message, fmt, ap);
  va_end(ap);
  // Runs after va_end because a hook that throws skips the rest of this function.
  Raise(GetRaiseWarningHook(), message);
}
