// The runner's side of the host seam. The runner's own start-up, frame tick, asynchronous
// event queue and input queues replace these bodies as they arrive; until then a run starts,
// ticks without drawing and never ends, so the host keeps showing its splash.
#include "runner/RunnerSeam.h"

#include "foundation/DebugConsole.h"

IOInputState g_IOInputState;

void RunnerSeam::SetArguments(int, char**) {}

void RunnerSeam::Start() {
  KV_LOG("No game loading yet: this build holds the host and the runtime foundation.\n");
  m_running = true;
}

int RunnerSeam::Tick() { return 0; }
bool RunnerSeam::IsRunning() { return m_running; }
void RunnerSeam::Shutdown() { m_running = false; }
void RunnerSeam::ClearFirstRun() {}
void RunnerSeam::RegisterPauseEvent() {}
void RunnerSeam::PostAsyncEvent(const AsyncEventEntry*, int, int) {}
const char* RunnerSeam::GetOption(const char*, const char*) { return nullptr; }
const char* RunnerSeam::GetWorkingDirectory() { return nullptr; }
void RunnerSeam::QueueKeyEvent(int, int, uint32_t) {}
void RunnerSeam::SetKeyboardString(const uint32_t*, int) {}
void RunnerSeam::SetInputQueryResult(int, int, const char*) {}

namespace {
RunnerSeam g_OwnSeam;
RunnerSeam* g_pSeam = &g_OwnSeam;
}  // namespace

RunnerSeam& Runner() { return *g_pSeam; }

RunnerSeam* Runner_Install(RunnerSeam* seam) {
  RunnerSeam* previous = g_pSeam;
  g_pSeam = seam ? seam : &g_OwnSeam;
  return previous;
}

void Runner_PostEvent(int eventNumber, const char* key, const char* text) {
  AsyncEventEntry entry{key, 0.0, text};
  Runner().PostAsyncEvent(&entry, 1, eventNumber);
}
