// The builder's SPRT chunk as the dump reads it back.
#include <gtest/gtest.h>

#include "kvb/Dump.h"
#include "kvb/GameBuilder.h"

namespace {

// Builds sprites in their plain, empty and extended forms and looks for each one in the dump text,
// then checks that a frame must name a texture page that exists. The page is pushed before the
// sprites are built because frame 0 of the plain sprite refers to it, while -1 is accepted as a
// frame without a page.
TEST(SpritesChunk, DumpShowsEveryRecordForm) {
  kvb::GameBuilder b;
  b.texturePages.push_back({.width = 16, .height = 16});
  kvb::SpriteRecord plain{.name = "spr_plain", .width = 10, .height = 1, .bboxRight = 9, .bboxBottom = 0,
                          .pages = {0, -1}, .maskCount = 1};
  plain.masks = kvb::MaskBits({"#........#"});
  // One bit per pixel, highest bit first, and the row fills whole bytes: pixel 0 gives 0x80 in the
  // first byte, pixel 9 is the second bit of the next byte, 0x40.
  EXPECT_EQ(plain.masks, (std::vector<uint8_t>{0x80, 0x40}));
  b.sprites.push_back(plain);
  b.sprites.push_back({.empty = true});
  kvb::SpriteRecord ext{.name = "spr_ext", .extended = true, .version = 3, .type = 2, .pages = {0},
                        .dataVersion = 2, .json = "{}", .atlas = "abc"};
  ext.sequence = kvb::SpriteSequence{};
  ext.nineSlice = kvb::SpriteNineSlice{};
  b.sprites.push_back(ext);
  const std::string text = kvb::DumpText(b.Build());
  EXPECT_NE(text.find("sprite 0 at"), std::string::npos) << text;
  EXPECT_NE(text.find("\"spr_plain\""), std::string::npos);
  EXPECT_NE(text.find("size 10x1 box left 0 top 0 right 9 bottom 0"), std::string::npos);
  EXPECT_NE(text.find("plain record\n    frames 2:"), std::string::npos);
  EXPECT_NE(text.find("stored masks 1"), std::string::npos);
  EXPECT_NE(text.find("sprite 1 at 0x00000000 (none)"), std::string::npos);
  EXPECT_NE(text.find("extended record version 3 type 2"), std::string::npos);
  EXPECT_NE(text.find("skeleton version 2 json 2 bytes atlas 3 bytes"), std::string::npos);
  // Default-made sequence and nine-slice parts still count as present, so neither may be written
  // with a zero offset.
  EXPECT_EQ(text.find("sequence at 0x00000000"), std::string::npos);
  EXPECT_EQ(text.find("nine-slice at 0x00000000"), std::string::npos);
}

TEST(SpritesChunk, FramesNamingAMissingPageAreRefused) {
  kvb::GameBuilder b;
  // No texture page was added, so index 3 is out of range. The error comes from Build, not from
  // adding the sprite.
  b.sprites.push_back({.name = "s", .pages = {3}});
  EXPECT_THROW(b.Build(), kvb::Error);
}

}  // namespace
