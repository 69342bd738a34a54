// Fuzz target for the virtual-key table of a saved game: the bytes are read as the table's part of
// the save. The table never holds more than its 128 entries and the reader stays in the bytes.
#include <cstdint>
#include <vector>

#include "io/Buffer.h"
#include "io/VirtualKey.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  const int32_t index = Buffer_CreateFromMemory(bytes.data(), int32_t(bytes.size()), false, eBufferKind_Fixed, 1);
  IBuffer* buffer = Buffer_Get(index);
  if (!buffer) return 0;
  VirtualKey_CreateTable();
  VirtualKey_LoadState(buffer);
  if (g_VirtualKeys.count < 0 || g_VirtualKeys.count > kVirtualKeyCount) __builtin_trap();
  if (buffer->m_Position > buffer->m_Size) __builtin_trap();
  VirtualKey_Update();
  Buffer_Free(index);
  return 0;
}
