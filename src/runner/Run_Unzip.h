// Extracting every file of a zip archive into a folder (zip_unzip, zip_unzip_async). Entries whose
// path would leave the folder are refused; no entry is read past the size its header declares.
#pragma once
#include <cstdint>

#include "io/Zip.h"  // kAsyncEventSaveLoad; the zip built-ins call these through g_UnzipHooks

// The entry-path rule: `fullPath` is folder + "/" + entry name. It must be longer than the folder,
// start with it (letter case ignored) followed by '/' or '\', and hold no parent-folder step
// ("/../", "\..\") after it.
bool Unzip_IsSafeEntryPath(const char* folder, const char* fullPath);

// Extracts the archive held in memory on the calling thread: the number of entries in it (skipped
// ones included), or -1 when the bytes are no archive.
int32_t Unzip_ExtractFromMemory(const uint8_t* data, int64_t length, const char* folder);
// Extracts the archive file on the calling thread; the number of entries in the archive (skipped ones included),
// 0 when it cannot be opened. Paths are already resolved to full paths.
int32_t Unzip_ExtractAll(const char* archive, const char* folder);

// Loads the archive into a buffer, splits it into one buffer per file on the job workers and
// saves them with asynchronous buffer saves; the end is posted as event 72 with {"id", "status"
// 0 or -1}. Returns the request id (the archive load's), or -1.
int32_t Unzip_StartAsync(const char* archive, const char* folder);
