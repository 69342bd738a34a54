// Fuzz target for zip extraction: the bytes are extracted as an archive into a scratch folder.
// Nothing may be written outside the folder's "out" subfolder, whatever the entry names say;
// the folder is emptied after every input and removed at exit.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "foundation/system/DebugConsole.h"
#include "runner/Run_Unzip.h"

namespace fs = std::filesystem;

namespace {

// <temp>/kvfuzz_unzip.XXXXXX, made once per process.
const fs::path& Scratch() {
  static const fs::path root = [] {
    std::string tmpl = (fs::temp_directory_path() / "kvfuzz_unzip.XXXXXX").string();
    if (!mkdtemp(tmpl.data())) __builtin_trap();
    atexit([] {
      std::error_code ec;
      fs::remove_all(Scratch(), ec);
    });
    return fs::path(tmpl);
  }();
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Platform_SetLogSink([](const char*) {});
  const fs::path out = Scratch() / "out";
  fs::create_directory(out);
  const int32_t count = Unzip_ExtractFromMemory(data, int64_t(size), out.c_str());
  if (count < -1) __builtin_trap();
  // Only "out" may exist beside nothing else; links are never made, so none is followed.
  for (const fs::directory_entry& e : fs::directory_iterator(Scratch()))
    if (e.path() != out) __builtin_trap();
  std::error_code ec;
  fs::remove_all(out, ec);
  return 0;
}
