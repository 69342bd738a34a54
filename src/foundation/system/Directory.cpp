#include "foundation/system/Directory.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>

#include "foundation/system/DebugConsole.h"

DirectoryHooks g_DirectoryHooks;

namespace {

char s_tempDirectory[1024];
bool s_tempDirectoryCreated;

std::string s_cacheDirectory;
enum class CacheState { Unasked, Created, Failed } s_cacheState;

void AllowBoth(const char* path) {
  if (!g_DirectoryHooks.allowPath) return;
  g_DirectoryHooks.allowPath(kFileAccessRead, path, true);
  g_DirectoryHooks.allowPath(kFileAccessWrite, path, true);
}

// Creates one folder whose parent exists. Mode 0755, not 0777, so the folder's rights never
// depend on the umask.
bool MakeDirectory(const char* path) {
  if (Platform_DirectoryExists(path)) return true;
  if (mkdir(path, 0755) == 0) return true;
  int error = errno;
  // "Already exists" is success only when what exists is a folder (another thread may have
  // made it since the check); a file of that name is a failure.
  if (error == EEXIST && Platform_DirectoryExists(path)) return true;
  g_pConsole->Output("Error creating directory %s: %s\n", path, strerror(error));
  return false;
}

// The project name comes from the game's data file: it names one folder, so separators in it
// are replaced and it can never point the folder somewhere else.
std::string ProjectName() {
  const char* name = g_DirectoryHooks.getProjectName ? g_DirectoryHooks.getProjectName() : nullptr;
  std::string folder = name && *name ? name : "Kelvane";
  for (char& c : folder)
    if (c == '/' || c == '\\') c = '_';
  return folder;
}

}  // namespace

bool Platform_DirectoryExists(const char* path) {
  struct stat st;
  return path && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool CreateDirectoryRecursive(const char* path) {
  if (!path || !*path) return false;
  if (Platform_DirectoryExists(path)) return true;
  // Parents first, shallowest first; a loop rather than recursion so that no path, however
  // deep, can exhaust the stack.
  std::string prefix(path);
  for (size_t i = 1; i < prefix.size(); ++i) {
    if (prefix[i] != '/' && prefix[i] != '\\') continue;
    prefix[i] = '\0';
    bool made = MakeDirectory(prefix.c_str());
    prefix[i] = path[i];
    if (!made) return false;
  }
  return MakeDirectory(path);
}

void Directory_Remove(const char*) {}

void CreateTempDirectory() {
  const char* base = g_DirectoryHooks.getTempPath ? g_DirectoryHooks.getTempPath() : nullptr;
  if (!base) base = "/tmp";
  char path[sizeof s_tempDirectory];
  int n = snprintf(path, sizeof path, "%s/%s.XXXXXX", base, ProjectName().c_str());
  // A cut template would no longer end in the X's (or would name another place): refuse it,
  // keeping room for the "/" appended below.
  if (n < 0 || size_t(n) + 1 >= sizeof path) {
    g_pConsole->Output("Unable to create temporary directory - %s\n", strerror(ENAMETOOLONG));
    return;
  }
  if (!mkdtemp(path)) {
    g_pConsole->Output("Unable to create temporary directory - %s\n", strerror(errno));
    return;
  }
  strcat(path, "/");
  memcpy(s_tempDirectory, path, sizeof path);
  s_tempDirectoryCreated = true;
  AllowBoth(s_tempDirectory);
  static const bool s_removedAtExit = atexit(RemoveTempDirectory) == 0;
  static_cast<void>(s_removedAtExit);
}

void RemoveTempDirectory() {
  if (!s_tempDirectoryCreated) return;
  s_tempDirectoryCreated = false;
  // Links inside are removed, never followed.
  std::error_code error;
  std::filesystem::remove_all(s_tempDirectory, error);
  s_tempDirectory[0] = '\0';
}

const char* GetTempDirectory() { return s_tempDirectoryCreated ? s_tempDirectory : nullptr; }

const char* GetCacheDirectory() {
  if (s_cacheState == CacheState::Unasked) {
    const char* path = g_DirectoryHooks.getCachePath ? g_DirectoryHooks.getCachePath() : nullptr;
    if (!path) return nullptr;  // the platform has none yet: ask again next time
    s_cacheDirectory = path;
    // A folder that could not be made stays unreported rather than handed out unmade.
    s_cacheState = CreateDirectoryRecursive(path) ? CacheState::Created : CacheState::Failed;
    if (s_cacheState == CacheState::Created) AllowBoth(s_cacheDirectory.c_str());
  }
  return s_cacheState == CacheState::Created ? s_cacheDirectory.c_str() : nullptr;
}
