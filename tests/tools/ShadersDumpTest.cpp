// The SHDR chunk as the builder writes it and the dump reads it back, also when damaged.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kvb/Dump.h"
#include "kvb/GameBuilder.h"

namespace {

// Makes three shader slots, one with sources and attributes, one empty and one with a constant
// block, which the tests build into an image and read back through the dump. The first test looks
// for each slot's text. The second spoils one number at a time in copies of the image and expects
// the dump to name what does not fit.
kvb::GameBuilder Shaders() {
  kvb::GameBuilder b;
  kvb::ShaderRecord good, empty, blocks;
  good.name = "sh_good";
  good.vertex = "void main() {}\n";
  good.fragment = "precision mediump float;\n";
  good.attributes = {"in_Position", "in_Colour"};
  empty.empty = true;
  blocks.name = "sh_blocks";
  blocks.type = 2;
  blocks.others[1] = "hlsl";
  blocks.extra = true;
  blocks.blockCount = 1;
  blocks.blocks[0] = {1, 2, 3};
  b.shaders = {good, empty, blocks};
  return b;
}

TEST(ShadersDump, SlotsSourcesAttributesAndBlocks) {
  kvb::GameBuilder b = Shaders();
  const std::string text = kvb::DumpText(b.Build());
  // Byte counts are the source lengths with the newline: "void main() {}" is 14 characters, so 15
  // bytes. The other sources are numbered from 1 in the dump, so others[1] shows as "other 2".
  for (const char* line :
       {" \"sh_good\" type 1\n    es vertex: 15 bytes\n    es fragment: 25 bytes\n",
        "    attributes (2): \"in_Position\" \"in_Colour\"\n", "  shader 1 at 0x00000000 (empty slot)\n",
        " \"sh_blocks\" type 2 +block\n    other 2: 4 bytes\n    attributes (0):\n    block count 1 ["})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  EXPECT_NE(text.find(", 3] [0, 0] [0, 0] [0, 0]\n"), std::string::npos) << text;
}

TEST(ShadersDump, CountsAndOffsetsOutsideTheFileAreSaid) {
  kvb::GameBuilder b = Shaders();
  std::vector<uint8_t> image = b.Build();
  const kvb::ChunkPlace* shdr = b.LastLayout().Find("SHDR");
  ASSERT_NE(shdr, nullptr);
  uint32_t record;
  // The payload holds the slot count at +0, slot 0's offset at +4 and slot 1's at +8. The offsets
  // count from the start of the file, so record indexes the image directly.
  memcpy(&record, &image[shdr->payload + 4], 4);
  const uint32_t huge = 0x7FFFFFF0u;
  // Each case damages its own copy, so only one number is wrong when the dump runs.
  std::vector<uint8_t> names = image;
  memcpy(&names[record + 40], &huge, 4);  // attribute count
  EXPECT_NE(kvb::DumpText(names).find("    (2147483632 attribute names do not fit the file)\n"), std::string::npos);
  std::vector<uint8_t> slot = image;
  memcpy(&slot[shdr->payload + 8], &huge, 4);  // slot 1
  EXPECT_NE(kvb::DumpText(slot).find("  shader 1 at 0x7FFFFFF0 -- record outside the file\n"), std::string::npos);
  std::vector<uint8_t> count = image;
  memcpy(&count[shdr->payload], &huge, 4);
  EXPECT_NE(kvb::DumpText(count).find("  (2147483632 offsets do not fit the chunk)\n"), std::string::npos);
}

}  // namespace
