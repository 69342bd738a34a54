/*
 * Joins texts and values into one growing block; a default-made builder needs no other setup.
 */
#include "vm/StringBuilder.h"

#include <cstring>

#include "foundation/memory/MemoryManager.h"
#include "vm/VM_Args.h"

void StringBuilder_Append(StringBuilder* buffer, const char* text) {
  const int64_t size = int64_t(strlen(text));
  const int64_t n = size + 1;
  if (buffer->capacity - buffer->length - 1 < n) {
    // Grows by half, or to half over the need if that is more: at capacity 6 and length 3, 20 new
    // characters need 24, so 9 is too small and 36 is taken.
    int64_t capacity = (buffer->capacity ? buffer->capacity : n) * 3 / 2;
    if (capacity < n + buffer->length) capacity = (n + buffer->length) * 3 / 2;
    char* grown = static_cast<char*>(KV_REALLOC(buffer->text, size_t(capacity)));
    if (!grown) return;
    buffer->text = grown;
    buffer->capacity = capacity;
  }
  memcpy(buffer->text + buffer->length, text, size_t(n));
  // The NUL is copied but not counted, so the next append overwrites it.
  buffer->length += size;
}

void StringBuilder_AppendValue(StringBuilder* buffer, const RValue* value) {
  TextBuffer scratch{};
  RValue_ToString(&scratch, value);
  StringBuilder_Append(buffer, scratch.start ? scratch.start : "");
  TextBuffer_Free(&scratch);
}

void StringBuilder_Free(StringBuilder* buffer) {
  KV_FREE(buffer->text);
  *buffer = StringBuilder{};
}
