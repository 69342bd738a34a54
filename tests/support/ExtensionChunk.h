// EXTN payloads for the extension tests: the builder writes a file holding the chunk, and the
// chunk is read with the file as its base (offsets in it are absolute).
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "extension/Extension_Main.h"
#include "kvb/GameBuilder.h"

// Builds a complete game file in memory and notes where its EXTN payload lies, so a test can patch
// words in the bytes and then run the real loader on them. Offsets given to the word accessors
// count from the start of the file, not of the chunk. The free functions after it make the
// function, file and package records, nested in that order, that go into the builder beforehand.
struct ExtensionImage {
  std::vector<uint8_t> bytes;
  uint32_t payload = 0, length = 0;

  explicit ExtensionImage(kvb::GameBuilder& b) : bytes(b.Build()) {
    // The layout is read after the member initializer has run Build, so it describes these bytes.
    // EXPECT_NE does not stop the constructor, hence the null check; without the chunk both fields
    // stay 0.
    const kvb::ChunkPlace* place = b.LastLayout().Find("EXTN");
    EXPECT_NE(place, nullptr);
    if (place) payload = place->payload, length = place->length;
  }
  uint32_t U32(uint32_t at) const {
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 | uint32_t(bytes[at + 3]) << 24;
  }
  void Put(uint32_t at, uint32_t v) {
    // Lowest byte first, the order U32 reads: 0x01020304 is stored as 04 03 02 01.
    for (int k = 0; k < 4; ++k) bytes[at + k] = uint8_t(v >> (8 * k));
  }
  // The file offset of package i's record.
  uint32_t Package(uint32_t i) const { return U32(payload + 4 + 4 * i); }
  void Load() { Extension_Load(bytes.data() + payload, length, bytes.data(), bytes.size()); }
  bool LoadAndPrepare() {
    Load();
    return Extension_Prepare();
  }
};

inline kvb::ExtensionFunctionRecord ExtFunction(const char* name, int32_t id, std::vector<int32_t> args = {},
                                               int32_t returnType = 2, const char* external = nullptr) {
  kvb::ExtensionFunctionRecord f;
  f.name = name;
  // Without an external name the function's own name serves for both.
  f.externalName = external ? external : name;
  f.id = id;
  f.argTypes = std::move(args);
  f.returnType = returnType;
  return f;
}

inline kvb::ExtensionFileRecord ExtFile(const char* name, std::vector<kvb::ExtensionFunctionRecord> functions) {
  kvb::ExtensionFileRecord file;
  file.filename = name;
  for (auto& f : functions) file.functions.emplace_back(std::move(f));
  return file;
}

inline kvb::ExtensionPackageRecord ExtPackage(const char* name, std::vector<kvb::ExtensionFileRecord> files,
                                             const char* className = "KvTestExtension") {
  kvb::ExtensionPackageRecord p;
  p.name = name;
  p.version = "1.2.3";
  p.className = className;
  for (auto& f : files) p.files.emplace_back(std::move(f));
  return p;
}
