#include "foundation/threads/MainThread.h"

#include <cstdint>

#include "foundation/system/DebugConsole.h"

namespace {
constexpr uint32_t kMainThreadMarker = 0x1337C0DE;
thread_local uint32_t t_ThreadMarker = 0;

// The process's first thread runs static initialisation: it is the main thread until start-up
// says otherwise.
const bool s_Marked = (MarkMainThread(), true);
}  // namespace

void MarkMainThread() { t_ThreadMarker = kMainThreadMarker; }

bool IsMainThread() { return t_ThreadMarker == kMainThreadMarker; }

void CheckMainThread(const char* message) {
  if (!IsMainThread())
    g_pConsole->Output("THREAD SAFETY ERROR, this code can only be executed on the main thread:\n%s\n", message);
}
