// Fuzz target for the text-file readers of file_text_read_string and file_text_readln over a
// stream of arbitrary bytes. The first byte picks the order of the turns; the rest is the file.
// Each turn must stay inside the stream and move forward; read_string never returns a line end
// or byte 255 and returns the bytes it passed over otherwise; readln returns exactly the bytes
// it passed over, so a pass of readln alone gives the file back.
#include <cstdint>
#include <cstring>
#include <string>

#include "io/Buffer.h"
#include "io/FileHandles.h"
#include "io/LoadSaveFOpen.h"

namespace {

LoadSaveStream* StreamOver(const uint8_t* bytes, size_t size) {
  auto* buffer = new IBuffer();
  if (size) buffer->WriteBytes(bytes, 1, int64_t(size));
  buffer->m_Position = 0;
  return new LoadSaveStream{buffer, nullptr, 0};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t turns = data[0];
  const uint8_t* bytes = data + 1;
  const int64_t length = int64_t(size - 1);
  std::string out;

  LoadSaveStream* s = StreamOver(bytes, size - 1);
  std::string whole;
  while (!LoadSave_FEof(s)) {
    const int64_t before = LoadSave_FTell(s);
    FileText_ReadLine(s, &out);
    if (LoadSave_FTell(s) <= before || LoadSave_FTell(s) > length) __builtin_trap();
    whole += out;
  }
  if (whole != std::string(reinterpret_cast<const char*>(bytes), size - 1)) __builtin_trap();
  LoadSave_FClose(s);

  s = StreamOver(bytes, size - 1);
  for (unsigned turn = turns; !LoadSave_FEof(s); ++turn) {
    const int64_t before = LoadSave_FTell(s);
    switch (turn % 3) {
      case 0: {
        FileText_ReadString(s, &out);
        const int64_t after = LoadSave_FTell(s);
        if (after < before || after > length) __builtin_trap();
        std::string expected;
        for (int64_t i = before; i < after; ++i) {
          if (bytes[i] == '\r' || bytes[i] == '\n') __builtin_trap();
          if (bytes[i] != 0xFF) expected += char(bytes[i]);
        }
        if (out != expected) __builtin_trap();
        if (after < length && !LoadSave_AtEndOfLine(s)) __builtin_trap();
        break;
      }
      case 1: LoadSave_ReadReal(s); break;
      default:
        FileText_ReadLine(s, &out);
        if (out.empty() || LoadSave_FTell(s) <= before) __builtin_trap();
        break;
    }
    if (LoadSave_FTell(s) < before || LoadSave_FTell(s) > length) __builtin_trap();
    // A read_string turn at a line end moves nothing; the next readln turn takes the line end.
    if (turn % 3 == 0 && LoadSave_FTell(s) == before) ++turn;
  }
  FileText_ReadString(s, &out);
  if (!out.empty()) __builtin_trap();
  FileText_ReadLine(s, &out);
  if (!out.empty()) __builtin_trap();
  LoadSave_FClose(s);
  return 0;
}
