// Fuzz target for the in-memory file streams' text readers: the bytes after the first become a
// save-area file, opened in text mode when bit 0 of the first byte is set, and read to the end by
// turns of ReadReal, GetC and the end-of-line test (bits 1-2 pick where the turns start). No
// reader may look or step past the stream's end except GetC's single step; appending the text
// with FPuts must grow the file by exactly what FPuts reports.
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "io/LoadSave.h"
#include "io/LoadSaveFOpen.h"

namespace {

void SetUpSaveArea() {
  static const bool ready = [] {
    char pattern[] = "/tmp/kv_fuzz_stream_XXXXXX";
    if (!mkdtemp(pattern)) __builtin_trap();
    LoadSave_SetSaveDirectory(pattern);
    return true;
  }();
  static_cast<void>(ready);
}

int64_t SizeOf(const char* name) {
  LoadSaveStream* s = LoadSave_FOpen(name, "rb");
  if (!s) __builtin_trap();
  const int64_t size = LoadSave_FSeek(s, 0, 2);
  LoadSave_FClose(s);
  return size;
}

void ReadToTheEnd(LoadSaveStream* s, const uint8_t* bytes, int64_t size, unsigned turn) {
  while (!LoadSave_FEof(s)) {
    const int64_t before = LoadSave_FTell(s);
    switch (turn++ % 3) {
      case 0: LoadSave_ReadReal(s); break;
      case 1: LoadSave_FGetC(s); break;
      default:
        if (LoadSave_AtEndOfLine(s) != (bytes[before] == '\r' || bytes[before] == '\n')) __builtin_trap();
        if (LoadSave_FGetC(s) != int(static_cast<signed char>(bytes[before]))) __builtin_trap();
        break;
    }
    const int64_t after = LoadSave_FTell(s);
    if (after < before || after > size) __builtin_trap();
  }
  if (LoadSave_FGetC(s) != -1 || LoadSave_FTell(s) != size + 1 || !LoadSave_AtEndOfLine(s)) __builtin_trap();
  if (LoadSave_ReadReal(s) != 0 || LoadSave_FTell(s) != size + 1) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  SetUpSaveArea();
  const char* name = "fuzz.txt";
  if (!LoadSave_WriteFile(name, data + 1, int64_t(size - 1))) __builtin_trap();
  const bool text = data[0] & 1;
  LoadSaveStream* s = LoadSave_FOpen(name, text ? "rt" : "rb");
  if (!s) __builtin_trap();
  ReadToTheEnd(s, data + 1, int64_t(size - 1), (data[0] >> 1) & 3);
  if (LoadSave_FClose(s)) __builtin_trap();  // a read-only stream writes nothing back

  const std::string line(reinterpret_cast<const char*>(data + 1), strnlen(reinterpret_cast<const char*>(data + 1), size - 1));
  s = LoadSave_FOpen(name, "a");
  const int64_t put = LoadSave_FPuts(s, line.c_str());
  if (!LoadSave_FClose(s) || SizeOf(name) != int64_t(size - 1) + put) __builtin_trap();
  return 0;
}
