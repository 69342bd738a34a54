// The builder's texture, page, feature and game-end chunks, the debug-information file and
// options.ini, read back by hand from their layouts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "kvb/GameBuilder.h"
#include "kvb/GameSource.h"
#include "support/TempFolder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Reads a little-endian word. at() throws past the end, so a wrong offset stops the test instead
// of reading stray memory. The cast keeps a top byte of 0x80 or more from being shifted into the
// sign bit of an int.
uint32_t U32(const Bytes& b, size_t at) {
  return b.at(at) | b.at(at + 1) << 8 | b.at(at + 2) << 16 | static_cast<uint32_t>(b.at(at + 3)) << 24;
}
uint16_t U16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b.at(at) | b.at(at + 1) << 8); }
// Copies up to the first NUL; at() checks just the first byte, so the text has to be
// NUL-terminated inside the file.
std::string Text(const Bytes& b, size_t at) { return reinterpret_cast<const char*>(&b.at(at)); }

// Payload offset of the first chunk with the tag in a "FORM" container.
size_t Payload(const Bytes& file, const std::string& tag) {
  // Chunks start after the 8-byte container header and follow one another without padding: a
  // 3-byte payload moves pos by 11.
  for (size_t pos = 8; pos + 8 <= file.size(); pos += 8 + U32(file, pos + 4))
    if (std::string(file.begin() + pos, file.begin() + pos + 4) == tag) return pos + 8;
  // A missing tag is a non-fatal failure; the caller goes on with offset 0 and reads the container
  // header.
  ADD_FAILURE() << "no chunk " << tag;
  return 0;
}

TEST(BuilderAssets, TexturePagesComeBeforeTexturesAndNameTheirRecords) {
  kvb::GameBuilder b;
  b.textures.push_back({1, 3, 64, 32, 7, {0xAA, 0xBB, 0xCC}});
  b.textures.push_back({0, 0, 16, 16, 0, {}});  // external: no data
  b.texturePages.push_back({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 1});
  const Bytes f = b.Build();
  ASSERT_LT(Payload(f, "TPAG"), Payload(f, "TXTR"));

  const size_t tpag = Payload(f, "TPAG");
  ASSERT_EQ(U32(f, tpag), 1u);
  // Table slots hold absolute file offsets, so no chunk base is added.
  const size_t entry = U32(f, tpag + 4);
  for (int k = 0; k < 10; ++k) EXPECT_EQ(U16(f, entry + 2 * k), k + 1);
  EXPECT_EQ(U16(f, entry + 20), 1);

  const size_t txtr = Payload(f, "TXTR");
  ASSERT_EQ(U32(f, txtr), 2u);
  const size_t r0 = U32(f, txtr + 4), r1 = U32(f, txtr + 8);
  // Five numbers went in and six come out: the extra 3 is the length of the data.
  EXPECT_EQ((std::vector<uint32_t>{U32(f, r0), U32(f, r0 + 4), U32(f, r0 + 8), U32(f, r0 + 12), U32(f, r0 + 16),
                                   U32(f, r0 + 20)}),
            (std::vector<uint32_t>{1, 3, 3, 64, 32, 7}));
  const size_t data = U32(f, r0 + 24);
  EXPECT_EQ(data % 4, 0u);
  EXPECT_EQ(Bytes(f.begin() + data, f.begin() + data + 3), (Bytes{0xAA, 0xBB, 0xCC}));
  // A texture without data has both its length and its data offset 0.
  EXPECT_EQ(U32(f, r1 + 8), 0u);
  EXPECT_EQ(U32(f, r1 + 24), 0u);
}

TEST(BuilderAssets, FeaturesAndGameEndScripts) {
  kvb::GameBuilder b;
  b.features = {"alpha", "beta"};
  const int code = b.AddCode("end", "exit");
  b.AddGameEndScript(code);
  const Bytes f = b.Build();
  const size_t feat = Payload(f, "FEAT");
  ASSERT_EQ(U32(f, feat), 2u);
  EXPECT_EQ(Text(f, U32(f, feat + 4)), "alpha");
  EXPECT_EQ(Text(f, U32(f, feat + 8)), "beta");
  const size_t kven = Payload(f, "KVEN");
  EXPECT_EQ(U32(f, kven), 1u);
  EXPECT_EQ(U32(f, kven + 4), uint32_t(code));
}

TEST(BuilderAssets, DebugFileMapsEveryCodeToItsBlockLinesAndSource) {
  kvb::GameBuilder b;
  b.AddCode("first", "push.i 1\n; a comment\npopz.i\nexit");
  b.AddCode("second", "exit\n.child inner\n  exit");
  b.debugInfo.emplace();
  b.debugInfo->instanceNames = {"inst_a"};
  const Bytes d = b.BuildDebugFile();
  ASSERT_EQ(std::string(d.begin(), d.begin() + 4), "FORM");
  EXPECT_EQ(U32(d, 4), d.size() - 8);

  const size_t dbgi = Payload(d, "DBGI");
  ASSERT_EQ(U32(d, dbgi), 3u);  // codes: first, second, inner
  // Block index per code: inner shares block 1 with second, because a child lives in its parent's
  // block; three codes thus give two blocks.
  EXPECT_EQ((std::vector<uint32_t>{U32(d, dbgi + 4), U32(d, dbgi + 8), U32(d, dbgi + 12)}),
            (std::vector<uint32_t>{0, 1, 1}));
  ASSERT_EQ(U32(d, dbgi + 16), 2u);  // blocks
  const size_t record = U32(d, dbgi + 20);
  EXPECT_EQ(record % 4, 0u);
  // push.i (two words) at byte 0 on line 1; popz.i at byte 8 on line 3 (character 21); exit at 12.
  ASSERT_EQ(U32(d, record), 6u);
  // Pairs of byte offset and character position. "push.i 1" and the comment take 9 and 12
  // characters with their newlines, so popz.i starts at 21; seven more give exit at 28.
  EXPECT_EQ((std::vector<uint32_t>{U32(d, record + 4), U32(d, record + 8), U32(d, record + 12), U32(d, record + 16),
                                   U32(d, record + 20), U32(d, record + 24)}),
            (std::vector<uint32_t>{0, 0, 8, 21, 12, 28}));

  const size_t inst = Payload(d, "INST");
  ASSERT_EQ(U32(d, inst), 1u);
  EXPECT_EQ(Text(d, U32(d, inst + 4)), "inst_a");
  const size_t scpt = Payload(d, "SCPT");
  ASSERT_EQ(U32(d, scpt), 3u);
  EXPECT_EQ(Text(d, U32(d, scpt + 4)), "push.i 1\n; a comment\npopz.i\nexit");
  // Slot 2 belongs to inner and holds the whole text of second, the source its shared block was
  // assembled from.
  EXPECT_EQ(Text(d, U32(d, scpt + 12)), "exit\n.child inner\n  exit");
}

TEST(BuilderAssets, BundleHoldsTheGameTheDebugFileAndOptions) {
  TempFolder dir;
  kvb::GameBuilder b;
  kvb::ReadGameSource(b,
                      ".ini iOS OrientPortrait True\n"
                      ".ini iOS Debug 1\n"
                      ".ini IPAD_OPTIONS CLICK_ON_TAP 0\n"
                      ".ini iOS Debug 0\n"
                      ".debuginfo\n"
                      ".code c\nexit\n.end\n",
                      "bundle.kvs");
  b.WriteBundle(dir.Path());
  const std::filesystem::path games = std::filesystem::path(dir.Path()) / "games";
  EXPECT_TRUE(std::filesystem::exists(games / "game.ios"));
  EXPECT_TRUE(std::filesystem::exists(games / "game.qzdebug"));
  std::ifstream ini(games / "options.ini");
  const std::string text{std::istreambuf_iterator<char>(ini), std::istreambuf_iterator<char>()};
  // Sections appear in order of first use, and a repeated key keeps its place but takes the last
  // value: Debug is set to 1, then to 0 after another section has begun, and is still written once
  // under [iOS].
  EXPECT_EQ(text, "[iOS]\nOrientPortrait=True\nDebug=0\n\n[IPAD_OPTIONS]\nCLICK_ON_TAP=0\n\n");
}

}  // namespace
