// In-memory file streams: the file built-ins' stand-in for stdio. A stream holds the whole file
// in a grow buffer, so reads never touch the disk after the open, and a stream opened for
// writing reaches the save area once, when it is closed.
#pragma once
#include <cstdint>

class IBuffer;

struct LoadSaveStream {
  IBuffer* buffer;  // the whole file: its position is the stream's, its used size the length
  char* fileName;   // the name written back on close; null for a read-only stream
  uint8_t writeBack;
};

// Mode letters are found anywhere in the mode text. "r" reads; "w" or "+" writes (starting
// empty); "a" writes from the end of the current contents; "r" with "w" or "+" writes starting
// from the current contents. Contents come from the bundle, else the save area; "t" skips a
// UTF-8 byte-order mark. Null when a read-only stream finds no file.
LoadSaveStream* LoadSave_FOpen(const char* name, const char* mode);
// Writes a writing stream back to the save area and destroys the stream; true only when a
// write-back happened and succeeded.
bool LoadSave_FClose(LoadSaveStream* stream);

int64_t LoadSave_FTell(const LoadSaveStream* stream);
// Origin 0 from the start, 1 from the position, 2 back from the end; positions never go below
// 0 but may pass the end (a later write fills the gap with zeros). Any other origin leaves the
// position. Returns the position.
int64_t LoadSave_FSeek(LoadSaveStream* stream, int64_t offset, int32_t origin);
bool LoadSave_FEof(const LoadSaveStream* stream);
// The next byte as a signed char widened to int, so byte 0xFF reads as -1 just like the end;
// the position advances by one even at the end.
int LoadSave_FGetC(LoadSaveStream* stream);
// At the end, or on "\r" or "\n"; the position does not move.
bool LoadSave_AtEndOfLine(const LoadSaveStream* stream);
// Skips white space and reads the longest number there (as strtod does), never looking past the
// stream's end; 0 when none stands there, the position then on the first non-space byte.
double LoadSave_ReadReal(LoadSaveStream* stream);
int64_t LoadSave_FRead(void* destination, int64_t elementSize, int64_t count, LoadSaveStream* stream);
int64_t LoadSave_FWrite(const void* source, int64_t elementSize, int64_t count, LoadSaveStream* stream);
// Writes the text with every "\n" not preceded by "\r" widened to "\r\n"; the bytes written.
int64_t LoadSave_FPuts(LoadSaveStream* stream, const char* text);
