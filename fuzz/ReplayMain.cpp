// Replays every seed file of a folder (or the files named) through the fuzz target once.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

// Each argument goes to Replay, directly or through a folder walk, and the summed results decide
// the exit status.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

static int Replay(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", file.c_str());
    return 1;
  }
  // The extra parentheses keep this from being parsed as a function declaration.
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // An empty file arrives as size 0, possibly with a null pointer.
  LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  return 0;
}

int main(int argc, char** argv) {
  int failures = 0, count = 0;
  for (int i = 1; i < argc; ++i) {
    std::filesystem::path p(argv[i]);
    if (std::filesystem::is_directory(p)) {
      for (const auto& e : std::filesystem::recursive_directory_iterator(p))
        if (e.is_regular_file()) failures += Replay(e.path()), ++count;
    } else {
      failures += Replay(p), ++count;
    }
  }
  // Unreadable files count too.
  std::printf("replayed %d inputs\n", count);
  // Zero inputs, as from an empty folder, exit with 1.
  return failures == 0 && count > 0 ? 0 : 1;
}
