#include "foundation/ErrorHook.h"

#include <atomic>

#include "foundation/DebugConsole.h"

namespace {
std::atomic<RaiseErrorHook> g_raiseError{nullptr};
}

void SetRaiseErrorHook(RaiseErrorHook hook) { g_raiseError.store(hook, std::memory_order_release); }

void Foundation_RaiseError(const char* message) {
  if (RaiseErrorHook hook = g_raiseError.load(std::memory_order_acquire)) {
    hook(message);
  } else {
    KV_LOG("%s", message);
  }
}
