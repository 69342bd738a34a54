// A growable text that script values are appended to in their text form.
#pragma once
#include <cstdint>

struct RValue;

struct StringBuilder {
  char* text = nullptr;  // memory-manager block, NUL-terminated once anything was appended
  int64_t capacity = 0;
  int64_t length = 0;
};

void StringBuilder_Append(StringBuilder* buffer, const char* text);
// Appends the text form of a value (RValue_ToString).
void StringBuilder_AppendValue(StringBuilder* buffer, const RValue* value);
void StringBuilder_Free(StringBuilder* buffer);
