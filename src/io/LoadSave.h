// The file system layer: the places the runner reads and writes (bundle, save area, cache,
// temporary folder), how script file names map onto them, and whole-file reads and writes.
// Reads look in the save area and the bundle; writes always land in the save area.
#pragma once
#include <cstddef>
#include <cstdint>

#include "foundation/system/Directory.h"

class IniFile;

// Locations. The host sets them at start-up (tests point them at temporary folders); folders
// are kept with a trailing "/". Until the bundle or the save area is set, no name resolves
// into it. The temporary directory defaults to $TMPDIR, else /tmp; the cache folder to none.
void LoadSave_SetBundlePath(const char* path);
void LoadSave_SetSaveDirectory(const char* path);
void LoadSave_SetCacheDirectory(const char* path);
void LoadSave_SetTempDirectory(const char* path);
// The folder that holds the game's data file (working_directory), set when the game loads.
void LoadSave_SetWorkingDirectory(const char* path);
// The per-user data folder: the save area becomes its "Documents/", and the cache folder its
// "Caches/<bundle identifier>/com.torvikworks.runner/" once the identifier is known.
void LoadSave_SetDataFolder(const char* path);
// The app's bundle identifier (from its property list). It names one folder: separators in it
// become "_" and "." or ".." alone name no folder (no cache folder then).
void LoadSave_SetBundleIdentifier(const char* identifier);

const char* GetBundlePath();
const char* Platform_GetSaveDirectory();
const char* Platform_GetCacheDirectory();  // null when there is none
const char* Platform_GetTempDirectory();
const char* LoadSave_GetWorkingDirectory();
// The full path of the running program, fetched on the first request ("" when unknown).
const char* Platform_GetExecutablePath();

// Called once when the game loads, with its "options.ini": nothing in it concerns this layer.
void LoadSave_ApplyOptions(IniFile* options);

// The read and write allow-lists: places outside the save area (and, for reading, the bundle)
// that absolute file names may reach. The run's temporary and cache folders join both lists as
// they are made, a buffer group's "temprloc" the write list. Entries are never removed; a
// directory entry admits everything under it, a file entry only that file.
void FileAccess_AllowPath(FileAccessList list, const char* path, bool isDirectory);
bool FileAccess_IsAllowed(FileAccessList list, const char* path);

// Full paths of a script file name, written into dest (size bytes). Both give 0, or -1 with an
// empty dest when the name is null or does not resolve (outside the bundle; climbing out of
// the save area; too long for dest).
// A save path is the save area followed by a relative name, or by the rest of an absolute name
// under the working directory. Any other absolute name is kept (standardized) only when it lies
// in the save area or an entry of the write list; otherwise it is refused, so that no script can
// write or delete files elsewhere on the machine.
int LoadSave_MakeSavePath(char* dest, size_t size, const char* name);
// The same for reading: the bundle and the read list admit absolute names as well.
int LoadSave_MakeSaveReadPath(char* dest, size_t size, const char* name);
int LoadSave_MakeBundlePath(char* dest, size_t size, const char* name);
// Every path these give has its symbolic links followed: a link inside the save area or the
// bundle that leads out of the folders the name may reach (the save area; for reading also the
// bundle and the working directory; the entries of the list) makes the name refused, with the
// console line of an absolute name outside them. A link that stays inside keeps working, and the
// path is given under the folder's own name with no link left after it.
// The path of the name itself, for removing or renaming it: as LoadSave_MakeSavePath, except
// that a link in the last place is kept rather than followed (the link is what goes).
int LoadSave_MakeSaveNamePath(char* dest, size_t size, const char* name);

// Whole files: a NUL-terminated block from the memory manager with the length stored, or null
// after the log line "Unable to open file %s (%s)\n". The caller frees it.
uint8_t* ReadWholeFile(const char* path, int64_t* length);
// 0 when the path names a regular file that opens for reading, else the system's error number
// (EISDIR for a folder).
int LoadSave_OpenError(const char* path);
uint8_t* LoadSave_ReadSaveFile(const char* name, int64_t* length);
uint8_t* LoadSave_ReadBundleFile(const char* name, int64_t* length);
// Writes the bytes to the save-area file of that name, creating missing folders; true only
// when every byte reached the disk. The bytes go to a temporary file beside the target, synced
// and then renamed over it, so that a failed write (a full disk) leaves the previous file whole;
// a failure logs "Unable to write file %s (%s)\n" with the path and the system's reason.
bool LoadSave_WriteFile(const char* name, const void* data, int64_t length);
// Writes a file by full path under a temporary name beside it, syncs it and renames it over the
// path: a write that fails halfway leaves the old file whole. `fill` gives the bytes to the open
// descriptor, false (errno set) when it cannot. False, errno set, on any failure.
bool LoadSave_WriteReplacingWith(const char* path, bool (*fill)(int fd, void* user), void* user);
// Gives every byte to the open descriptor; false (errno set) when one does not arrive.
bool LoadSave_WriteAll(int fd, const void* data, int64_t length);
bool LoadSave_SaveFileExists(const char* name);
bool LoadSave_BundleFileExists(const char* name);
// Removes the save-area file of that name (a link there, not what it points to); true when it
// was removed.
bool LoadSave_DeleteSaveFile(const char* name);
// Reads the bundle file whole and hands it to callback(block, size, user), which owns the block:
// null with size 0 when the file is missing or unreadable. False (and no call) without a name or
// a callback. The texture, sprite and skeleton loaders read through it.
using LoadSaveFileCallback = void (*)(uint8_t* block, int64_t size, void* user);
bool LoadSave_ReadFileWithCallback(const char* name, LoadSaveFileCallback callback, void* user);

// Creates every missing folder on the way to the file at path.
bool File_EnsureDirectory(const char* path);

// Installs the whole-file routines above as foundation's file hooks, and the temporary and
// cache folders as its folder hooks.
void LoadSave_InstallHooks();
