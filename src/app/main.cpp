// kelvane-runner: loads a game data file and runs it frame by frame, in a window or headless.
#include "foundation/DebugConsole.h"
#include "foundation/MemoryManager.h"
#include "platform/Host.h"

int main(int argc, char** argv) {
  g_pConsole->Output("Kelvane runner %s\n", "0.1");
  MemoryManager::Init();
  return Host_Main(argc, argv);
}
