// Folders: the run's temporary and cache folders and recursive folder creation.
#pragma once

// Read and write allow-lists of the file layer.
enum FileAccessList : int { kFileAccessRead = 0, kFileAccessWrite = 1 };

// Seams filled at start-up by the layers above foundation (the file layer and the runner);
// until then the defaults in the comments hold.
struct DirectoryHooks {
  const char* (*getTempPath)() = nullptr;     // the platform's temporary folder; "/tmp" when unset
  const char* (*getCachePath)() = nullptr;    // the platform's cache folder; none when unset or null
  const char* (*getProjectName)() = nullptr;  // the game's project name; "Kelvane" when unset or empty
  // Adds a folder to one file-access allow-list; nothing is recorded when unset.
  void (*allowPath)(FileAccessList list, const char* path, bool isDirectory) = nullptr;
};
extern DirectoryHooks g_DirectoryHooks;

bool Platform_DirectoryExists(const char* path);

// Creates the folder and any missing parents with mode 0755; true when it exists afterwards.
// Failures are logged. Null or empty paths give false.
bool CreateDirectoryRecursive(const char* path);
// Has no effect: games may not delete folders.
void Directory_Remove(const char* path);

// Creates "<temp>/<project>.XXXXXX" as a new unique folder and allows it for reading and
// writing. Called at the start of every run; a failure is logged.
void CreateTempDirectory();
// Removes the folder CreateTempDirectory made, with everything in it; GetTempDirectory is null
// afterwards. The platform's temporary folder is shared with other programs, so the end of a run
// takes its folder away, and so does the end of the process for a run that never ended.
void RemoveTempDirectory();
// The temporary folder, ending in "/", or null when it was not created.
const char* GetTempDirectory();
// The cache folder, created and allowed on the first call; null when there is none or it could
// not be created.
const char* GetCacheDirectory();
