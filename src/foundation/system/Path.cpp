#include "foundation/system/Path.h"

#include <cstdint>
#include <cstring>

#include "foundation/memory/MemoryManager.h"

namespace {

char* CopyText(const char* text, size_t length) {
  char* copy = static_cast<char*>(KV_ALLOC_NOCLEAR(length + 1));
  memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

// The index just past the last separator, 0 when there is none. A byte search is exact for
// UTF-8: no byte of a multi-byte sequence is ASCII.
size_t FileNameStart(const char* path, size_t length) {
  for (size_t i = length; i > 0; --i)
    if (path[i - 1] == '/' || path[i - 1] == '\\') return i;
  return 0;
}

}  // namespace

char* Path_GetDirectory(const char* path, int extra) {
  if (!path) path = "";
  size_t length = strlen(path);
  size_t start = FileNameStart(path, length);
  if (start == 0) return CopyText("", 0);
  int64_t keep = int64_t(start) - 1 + extra;  // the separator sits at start - 1
  if (keep < 0) keep = 0;
  if (keep > int64_t(length)) keep = int64_t(length);
  return CopyText(path, size_t(keep));
}

char* Path_GetFileName(const char* path) {
  if (!path) path = "";
  size_t length = strlen(path);
  size_t start = FileNameStart(path, length);
  return CopyText(path + start, length - start);
}

char* Path_GetExtension(const char* path) {
  if (!path) path = "";
  size_t length = strlen(path);
  // Only the file name is searched, so a dot in a folder name is no extension.
  const char* name = path + FileNameStart(path, length);
  const char* dot = strrchr(name, '.');
  return dot ? CopyText(dot, strlen(dot)) : CopyText("", 0);
}

char* Path_GetDrive(const char* path) {
  if (!path) path = "";
  return CopyText(path, strlen(path));
}
