// kelvane-runner: loads a game data file and runs it frame by frame, in a window or headless.
#include <cstdlib>
#include <string>

#include "foundation/memory/MemoryManager.h"
#include "io/LoadSave.h"
#include "platform/Host.h"

namespace {

// The per-user data folder: $XDG_DATA_HOME/kelvane, else ~/.local/share/kelvane. The game's save
// area (its Documents) and cache folder (Caches) live there.
std::string DataFolder() {
  const char* xdg = getenv("XDG_DATA_HOME");
  if (xdg && xdg[0] == '/') return std::string(xdg) + "/kelvane/";
  const char* home = getenv("HOME");
  return std::string(home && home[0] ? home : "/tmp") + "/.local/share/kelvane/";
}

}  // namespace

int main(int argc, char** argv) {
  MemoryManager::Init();
  LoadSave_SetDataFolder(DataFolder().c_str());
  LoadSave_InstallHooks();
  return Host_Main(argc, argv);
}
