// kelvane-runner: loads a game data file and runs it frame by frame.
#include <cstdio>

#include "foundation/DebugConsole.h"
#include "foundation/MemoryManager.h"

int main(int argc, char** argv) {
  g_pConsole->Output("Kelvane runner %s\n", "0.1");
  MemoryManager::Init();
  g_pConsole->Output("No game loading yet: this build holds only the runtime foundation.\n");
  return 0;
}
