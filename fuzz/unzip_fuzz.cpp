// Fuzz target for zip extraction: the bytes are extracted as an archive into a fresh scratch
// folder. Nothing may be written outside its "out" subfolder, whatever the entry names say; the
// folder is removed after every input (a crash leaves it for a look).
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "foundation/system/DebugConsole.h"
#include "runner/Run_Unzip.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Platform_SetLogSink([](const char*) {});
  std::string tmpl = (fs::temp_directory_path() / "kvfuzz_unzip.XXXXXX").string();
  if (!mkdtemp(tmpl.data())) __builtin_trap();
  const fs::path scratch(tmpl), out = scratch / "out";
  fs::create_directory(out);
  const int32_t count = Unzip_ExtractFromMemory(data, int64_t(size), out.c_str());
  if (count < -1) __builtin_trap();
  // Only "out" may exist in the scratch folder; links are never made, so none is followed.
  for (const fs::directory_entry& e : fs::directory_iterator(scratch))
    if (e.path() != out) __builtin_trap();
  std::error_code ec;
  fs::remove_all(scratch, ec);
  return 0;
}
