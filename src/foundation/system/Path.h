// File-name routines behind the filename_* built-ins. "/" and "\\" both separate folders.
// Every result is a new text from the memory manager that the caller frees with KV_FREE;
// a null path reads as the empty text.
#pragma once

// The part before the last separator plus `extra` characters (1 keeps the separator, 0 drops
// it); "" when there is no separator or nothing would be left.
char* Path_GetDirectory(const char* path, int extra);
// The part after the last separator, or the whole path when there is none.
char* Path_GetFileName(const char* path);
// The file name's extension from its last "." on, dot included, or "".
char* Path_GetExtension(const char* path);
// A copy of the whole path: there are no drive letters here.
char* Path_GetDrive(const char* path);
