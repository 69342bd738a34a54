// kelvane-runner: loads a game data file and runs it frame by frame, in a window or headless.
#include <malloc.h>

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
  // The GL driver allocates and frees buffers of a few hundred kilobytes for every draw (vertex
  // outputs, uploads of the vertex arrays): from fresh mappings, as the C library gives blocks
  // that size by default, each of their pages faults in again on every use. Kept in the heap and
  // not trimmed back, they are reused.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  MemoryManager::Init();
  LoadSave_SetDataFolder(DataFolder().c_str());
  LoadSave_InstallHooks();
  return Host_Main(argc, argv);
}
