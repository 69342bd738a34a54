// A data file through the code readers: the header's format version, the VARI binding, the CODE
// loader, and a code record and the pre-decoder for every entry the loader accepted.
#include <cstdint>
#include <cstring>
#include <vector>

#include "foundation/system/ErrorHook.h"
#include "vm/Code_Main.h"
#include "vm/Code_Variable.h"
#include "vm/VMBuffer.h"

namespace {

struct LoadRefused {};
void Refuse(const char*) { throw LoadRefused{}; }

struct Chunk {
  uint8_t* payload = nullptr;
  uint32_t length = 0;
};

// The chunks of a FORM container; a chunk that runs past the file ends the walk.
Chunk FindChunk(uint8_t* file, size_t size, const char* tag) {
  for (size_t at = 8; at + 8 <= size;) {
    uint32_t length;
    memcpy(&length, &file[at + 4], 4);
    if (length > size - at - 8) break;
    if (memcmp(&file[at], tag, 4) == 0) return {&file[at + 8], length};
    at += 8 + size_t(length);
  }
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The loaders patch the image in place, as they do the runner's loaded file; whole words keep
  // it aligned as the runner's allocation does.
  std::vector<uint32_t> storage((size + 3) / 4);
  uint8_t* const file = reinterpret_cast<uint8_t*>(storage.data());
  if (size) memcpy(file, data, size);

  SetRaiseErrorHook(Refuse);
  const Chunk header = FindChunk(file, size, "GEN8");
  g_BytecodeVersion = header.length >= 2 ? header.payload[1] : 17;
  try {
    if (const Chunk vari = FindChunk(file, size, "VARI"); vari.payload) VARI_Load(vari.payload, vari.length, file, size);
    const Chunk code = FindChunk(file, size, "CODE");
    if (code.payload && Code_Load(code.payload, code.length, file, size)) {
      for (uint32_t i = 0; i < g_CodeEntryCount; ++i) {
        CCode record(int32_t(i), 0);
        record.m_pCode->Prepare();
      }
    }
  } catch (const LoadRefused&) {
  }
  Code_Unload();
  Code_Variable_Free();
  SetRaiseErrorHook(nullptr);
  return 0;
}
