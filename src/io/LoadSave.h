// The file system layer: the places the runner reads and writes (bundle, save area, cache,
// temporary folder), how script file names map onto them, and whole-file reads and writes.
// Reads look in the save area and the bundle; writes always land in the save area.
#pragma once
#include <cstddef>
#include <cstdint>

// Locations. The host sets them at start-up (tests point them at temporary folders); folders
// are kept with a trailing "/". Until the bundle or the save area is set, no name resolves
// into it. The temporary directory defaults to $TMPDIR, else /tmp; the cache folder to none.
void LoadSave_SetBundlePath(const char* path);
void LoadSave_SetSaveDirectory(const char* path);
void LoadSave_SetCacheDirectory(const char* path);
void LoadSave_SetTempDirectory(const char* path);
// The folder that holds the game's data file (working_directory), set when the game loads.
void LoadSave_SetWorkingDirectory(const char* path);

const char* GetBundlePath();
const char* Platform_GetSaveDirectory();
const char* Platform_GetCacheDirectory();  // null when there is none
const char* Platform_GetTempDirectory();
const char* LoadSave_GetWorkingDirectory();

// Full paths of a script file name, written into dest (size bytes). Both give 0, or -1 with an
// empty dest when the name is null or does not resolve (outside the bundle; climbing out of
// the save area; too long for dest).
int LoadSave_MakeSavePath(char* dest, size_t size, const char* name);
int LoadSave_MakeBundlePath(char* dest, size_t size, const char* name);

// Whole files: a NUL-terminated block from the memory manager with the length stored, or null
// after the log line "Unable to open file %s (%s)\n". The caller frees it.
uint8_t* ReadWholeFile(const char* path, int64_t* length);
uint8_t* LoadSave_ReadSaveFile(const char* name, int64_t* length);
uint8_t* LoadSave_ReadBundleFile(const char* name, int64_t* length);
// Writes the bytes to the save-area file of that name, creating missing folders; true only
// when every byte reached the file.
bool LoadSave_WriteFile(const char* name, const void* data, int64_t length);
bool LoadSave_SaveFileExists(const char* name);
bool LoadSave_BundleFileExists(const char* name);
// Removes the save-area file of that name; true when it was removed.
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
