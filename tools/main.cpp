// kvl-build: assembles game sources into a data file, and dumps data files.
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "kvb/Dump.h"
#include "kvb/GameBuilder.h"
#include "kvb/GameSource.h"

namespace {

constexpr const char* kUsage =
    "usage: kvl-build build OUTPUT SOURCE...   assemble game sources into a data file\n"
    "       kvl-build dump FILE                print a data file's chunks and code\n";

std::vector<uint8_t> ReadFile(const std::string& path) {
  // Binary mode keeps the bytes exact, since dump input is not text and newline translation would
  // alter it.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw kvb::Error("cannot read " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// All sources feed one builder in command-line order. Writing comes last, so an exception from any
// source leaves before WriteFile is called.
int Build(const std::string& output, const std::vector<std::string>& sources) {
  kvb::GameBuilder builder;
  for (const std::string& path : sources) {
    std::vector<uint8_t> text = ReadFile(path);
    // The length is passed explicitly because the vector's bytes carry no terminating NUL.
    kvb::ReadGameSource(builder, {reinterpret_cast<const char*>(text.data()), text.size()}, path);
  }
  builder.WriteFile(output);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    if (args.size() == 2 && args[0] == "dump") {
      kvb::DumpFile(ReadFile(args[1]), std::cout);
      return 0;
    }
    // For "build out a b", args holds four entries: args[1] is "out" and the sources are {"a",
    // "b"}.
    if (args.size() >= 3 && args[0] == "build") return Build(args[1], {args.begin() + 2, args.end()});
  } catch (const kvb::Error& e) {
    std::cerr << "kvl-build: " << e.what() << "\n";
    return 1;
  }
  // Reached when neither command form matches; status 2 separates misuse from a kvb::Error, which
  // returns 1.
  std::cerr << kUsage;
  return 2;
}
