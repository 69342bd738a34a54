// The data file's container, both chunk passes, the header by format version, the function
// binding, textures and page entries, and damaged files.
#include <gtest/gtest.h>

#include <cmath>

#include "DataFileFixture.h"
#include "room/Room.h"
#include "room/Room_Main.h"
#include "graphics/GPUTexture.h"
#include "graphics/ImageCodecs.h"
#include "graphics/TextureLookup.h"
#include "platform/Host.h"
#include "runner/Option_Main.h"
#include "support/LogCapture.h"
#include "support/TempFolder.h"
#include "vm/VMBuffer.h"
#include "vm/VM_Error.h"
#include "vm/VM_Exception.h"

namespace {

TEST_F(DataFileTest, ContainerSizeMustBeTheFileSizeLessEight) {
  kvb::GameBuilder b;
  b.header.displayName = "x";
  std::vector<uint8_t> image = b.Build();
  // The size field leaves out the 8 bytes of the tag and of itself, so the right value is the file
  // size less 8. Being off by one is already enough for a refusal.
  Put32(image, 4, uint32_t(image.size() - 9));
  const Result r = Load(image);
  EXPECT_FALSE(r.prePass);
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_EQ(Errors()[0], "Error attempting to load wad file with unexpected size " + std::to_string(image.size()) +
                             " szFORM " + std::to_string(image.size() - 9) + "\n");
  EXPECT_EQ(g_BuiltinFunctionCount, 0) << "no chunk is processed";
  // Called directly, since Load goes on to the main pass only when the first one succeeds.
  EXPECT_FALSE(LoadGameData()) << "the main pass skips a mismatched file too";
  EXPECT_EQ(g_HeaderLoaded, 0);
}

TEST_F(DataFileTest, FilesTooShortForTheSizeFieldAreRejected) {
  // With 0 to 7 bytes the size field is missing or cut short, and the message then gives -1 as the
  // container's size.
  for (size_t n = 0; n < 8; ++n) {
    Errors().clear();
    std::vector<uint8_t> image = {'F', 'O', 'R', 'M', 0, 0, 0, 0};
    image.resize(n);
    EXPECT_FALSE(Load(image).prePass) << n;
    EXPECT_TRUE(Raised("unexpected size " + std::to_string(n) + " szFORM -1")) << n;
  }
  // Eight bytes with a size of 0 keep the rule, as 8 - 8 is 0, and there is no chunk to walk.
  EXPECT_TRUE(Load(std::vector<uint8_t>{'F', 'O', 'R', 'M', 0, 0, 0, 0}).prePass) << "an empty container";
}

TEST_F(DataFileTest, AdjacentChunksAndEmptyChunksAreWalked) {
  kvb::GameBuilder b;
  b.SetRawChunk("DAFL", {});
  // This bit comes back as g_Options.errorsAreFatal, which shows that OPTN was reached and read
  // behind the empty chunk.
  b.options.emplace().flags = 1ull << 21;
  b.SetChunkOrder({"GEN8", "DAFL", "OPTN", "STRG"});
  const Result r = Load(b);
  EXPECT_TRUE(r.prePass && r.mainPass);
  EXPECT_TRUE(g_Options.errorsAreFatal) << "the chunk after the empty one is still loaded";
  EXPECT_EQ(g_HeaderLoaded, 1);
}

TEST_F(DataFileTest, ChunksPastTheEndOfTheFileAreLoadErrors) {
  kvb::GameBuilder b;
  b.AddGlobalScript(b.AddCode("main", "push.i 1\npopz.i\nexit"));
  const std::vector<uint8_t> whole = b.Build();
  // Every cut, with the container size fixed to match: a clear error or a good load, never a
  // read outside the image (the sanitizer build checks that).
  int refused = 0;
  // Starts at 8 because shorter files fail on the size field, which has its own test.
  for (size_t cut = 8; cut < whole.size(); ++cut) {
    std::vector<uint8_t> image(whole.begin(), whole.begin() + cut);
    Put32(image, 4, uint32_t(cut - 8));
    Errors().clear();
    const Result r = Load(image);
    if (!r.prePass || !r.mainPass) {
      ++refused;
      EXPECT_FALSE(Errors().empty()) << "cut at " << cut;
    }
    // A refused load may already have set the file and some of its tables, so each cut is
    // unloaded, whatever its result.
    Unload();
  }
  // Without this the loop would also pass if no cut were ever refused.
  EXPECT_GT(refused, 0);
  std::vector<uint8_t> image = whole;
  // The container's tag and size take bytes 0 to 7 and the first chunk's tag 8 to 11, so its
  // length is at 12. 0x7FFFFFF0 is the 2147483632 of the message.
  Put32(image, 12, 0x7FFFFFF0);  // the header chunk's length
  EXPECT_FALSE(Load(image).prePass);
  EXPECT_TRUE(Raised("Chunk GEN8 at offset 8 (length 2147483632) runs past the end of the file"));
}

// A row gives the version and flags written to the file, then what the loaded header must hold.
// Where the format has no such field the row names the default, such as an option mask of -1 or
// port 6502.
struct HeaderCase {
  uint8_t version;
  uint32_t flags;
  uint32_t width;
  const char* displayName;
  int64_t optionMask;
  uint32_t port;
  bool hasFps;
};

TEST_F(DataFileTest, HeaderFieldsByFormatVersion) {
  // The builder is given the same field values in each case, so the differences between rows come
  // from the version and the flags alone.
  const HeaderCase cases[] = {
      {7, 0x400, 1024, nullptr, -1, 6502, false},  // no window size before 8
      {8, 0x400, 320, nullptr, -1, 6502, false},   // no display name before 10
      {10, 0x400, 320, "Game", -1, 6502, false},
      {10, 0x200, 320, nullptr, -1, 6502, false},  // mode 1 has no display name
      {12, 0x800, 320, "Game", 0x123456789, 6502, false},
      {13, 0x400, 320, "Game", 0x123456789, 6502, false},  // port and speed keep their defaults
      {14, 0x400, 320, "Game", 0x123456789, 7000, true},
      {17, 0x400, 320, "Game", 0x123456789, 7000, true},
  };
  for (const HeaderCase& c : cases) {
    kvb::GameBuilder b;
    b.header.version = c.version;
    b.header.flags = c.flags;
    b.header.windowWidth = 320;
    b.header.displayName = "Game";
    b.header.optionMask = 0x123456789;
    b.header.debuggerPort = 7000;
    b.header.fps = 50.0f;
    b.header.gameId = 77;
    b.header.roomOrder = {3, 1};
    ASSERT_TRUE(Load(b).mainPass) << int(c.version);
    const GameHeader& h = g_GameHeader;
    EXPECT_EQ(h.version, c.version);
    EXPECT_EQ(h.windowWidth, c.width) << int(c.version);
    EXPECT_STREQ(h.displayName, c.displayName) << int(c.version);
    EXPECT_EQ(h.optionMask, c.optionMask) << int(c.version);
    EXPECT_EQ(h.debuggerPort, c.port) << int(c.version);
    EXPECT_EQ(h.hasFps, c.hasFps) << int(c.version);
    if (c.hasFps) {
      EXPECT_EQ(h.fps, 50.0f);
    }
    EXPECT_EQ(h.gameId, 77u);
    EXPECT_STREQ(h.configName, "Default");
    ASSERT_EQ(h.roomCount, 2u);
    // The room order is a run of file words and is read through WAD_ReadU32. The second of {3, 1}
    // is 1: the order is kept as stored, not sorted.
    EXPECT_EQ(WAD_ReadU32(h.roomOrder + 1), 1u);
    EXPECT_EQ(g_NewBytecode, c.version > 14);
    Unload();
  }
}

// The game's size is what the host opens its frame at for the same header: a size the device
// cannot draw (a side of 0 or past the largest texture) keeps the default 1024 x 768 on both
// sides, where holding each side to the largest texture would have the runner draw a 16384-wide
// application surface into a 1024 x 768 frame.
TEST_F(DataFileTest, TheGameSizeIsTheHostsFrameForTheSameHeader) {
  const uint32_t side = uint32_t(Image_LargestSide());
  const struct {
    uint32_t width, height, expectWidth, expectHeight;
    bool logged;
  } cases[] = {
      {640, 480, 640, 480, false},
      {side, side, side, side, false},
      {0x7FFFFFF0u, 600, 1024, 768, true},
      {0x7FFFFFF0u, 0x7FFFFFF0u, 1024, 768, true},
      {side + 1, 100, 1024, 768, true},
      {0, 600, 1024, 768, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    kvb::GameBuilder b;
    b.header.windowWidth = c.width;
    b.header.windowHeight = c.height;
    b.rooms.emplace_back(kvb::RoomRecord{});
    b.header.roomOrder = {0};
    TempFolder folder;
    // The host takes the header from a file on disk and the runner from a block in memory, so the
    // image is written out as well as loaded.
    const std::vector<uint8_t> file = b.Build();
    const std::string path = folder.Path() + "/game.ios";
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    fwrite(file.data(), 1, file.size(), f);
    fclose(f);
    HostOptions o;
    o.game = path;
    int hostWidth = 0, hostHeight = 0;
    Host_FrameSize(o, &hostWidth, &hostHeight);
    // Started after the host has measured its frame, so that only the loader's lines count.
    LogCapture log;
    ASSERT_TRUE(Load(b).mainPass);
    EXPECT_EQ(g_GameHeader.windowWidth, c.expectWidth);
    EXPECT_EQ(g_GameHeader.windowHeight, c.expectHeight);
    EXPECT_EQ(int(g_GameHeader.windowWidth), hostWidth);
    EXPECT_EQ(int(g_GameHeader.windowHeight), hostHeight);
    const std::string line = "Window size " + std::to_string(c.width) + " x " + std::to_string(c.height) +
                             " is not drawable (largest texture " + std::to_string(side) + " x " +
                             std::to_string(side) + "): 1024 x 768\n";
    // Compared with the expected flag in both directions: a drawable size must leave the log
    // without this line.
    EXPECT_EQ(log.Contains(line), c.logged) << LogCapture::Text();
    Unload();
  }
}

TEST_F(DataFileTest, PortSizesPastTheLargestTextureAreHeldToIt) {
  const int32_t side = Image_LargestSide();
  kvb::GameBuilder b;
  kvb::RoomRecord& r = b.rooms.emplace_back(kvb::RoomRecord{}).value();
  r.flags = 1;
  // A position may be negative and is held between -side and side, while a size is held at side.
  // INT32_MIN is the hard case, since its negation does not fit in 32 bits. The height of 200 is
  // in range and must come through unchanged.
  r.views.push_back({.visible = true, .portX = INT32_MAX, .portY = INT32_MIN, .portWidth = INT32_MAX, .portHeight = 200});
  b.header.roomOrder = {0};
  ASSERT_TRUE(Load(b).mainPass);
  const CView* v = Room_Get(0)->views[0];
  EXPECT_EQ(v->xport, side);
  EXPECT_EQ(v->yport, -side);
  EXPECT_EQ(v->wport, side);
  EXPECT_EQ(v->hport, 200);
  // The fixture's Unload has no step for rooms, so they are freed here while the file is still
  // loaded.
  Room_FreeAll();
}

TEST_F(DataFileTest, HeaderSpeedsAreHeldWhereFrameTimesAndCountsAreNumbers) {
  const struct {
    // A tiny speed is raised to 1e-6 and a huge one lowered to 1e6, but 0 stays 0 although it is
    // below the lower limit.
    float stored, kept;
  } cases[] = {{60.0f, 60.0f}, {0.0f, 0.0f}, {1e30f, 1e6f}, {1e-30f, 1e-6f}};
  for (const auto& c : cases) {
    kvb::GameBuilder b;
    b.header.fps = c.stored;
    ASSERT_TRUE(Load(b).mainPass);
    EXPECT_TRUE(g_GameHeader.hasFps);
    EXPECT_EQ(g_GameHeader.fps, c.kept) << c.stored;
    Unload();
  }
}

TEST_F(DataFileTest, RoomsFreeThePlacedInstanceTablesTheyBuiltAndCopiesLeaveThemToThem) {
  kvb::GameBuilder b;
  b.rooms.emplace_back(kvb::RoomRecord{});
  // Enough placed instances for the table to be a block of its own (object -1: none is made).
  for (int32_t i = 0; i < 600; ++i) b.rooms.back()->instances.push_back({.object = -1, .id = 100001 + i});
  b.rooms.emplace_back(kvb::RoomRecord{});
  b.header.roomOrder = {0, 1};
  ASSERT_TRUE(Load(b).mainPass);
  // The address is kept so that the memory manager can be asked about the block after the rooms
  // have gone.
  const void* table = Room_Get(0)->m_pInstanceRecords;
  ASSERT_TRUE(table && MemoryManager::IsAllocated(table));
  // A live room shares its template's table.
  auto* live = new CRoom();
  live->CopyFrom(Room_Get(0), false, false);
  EXPECT_EQ(live->m_pInstanceRecords, table);
  delete live;
  // Deleting a room that only shares the table must not free it, or room 0 would be left with a
  // dangling pointer.
  EXPECT_TRUE(MemoryManager::IsAllocated(table));
  // A copy given a new record makes a table of its own and leaves the one it shared.
  ASSERT_TRUE(Room_Assign(1, 0));
  // Room 1 shares the 600 records after the assignment. The new one must bring it to 601 in a
  // table of its own while room 0 still counts 600.
  Room_Get(1)->AddInstanceRecord(-1, 5, 5);
  EXPECT_EQ(Room_Get(1)->RecordCount(), 601);
  EXPECT_TRUE(MemoryManager::IsAllocated(table));
  EXPECT_EQ(Room_Get(0)->RecordCount(), 600);
  Room_FreeAll();
  // Room 0 built this table at load, so it goes when that room is freed.
  EXPECT_FALSE(MemoryManager::IsAllocated(table));
}

TEST_F(DataFileTest, RoomGravityThatIsNoNumberOrOutOfRangeIsHeld) {
  kvb::GameBuilder b;
  const float inf = std::numeric_limits<float>::infinity();
  // One row per room, x then y: not a number and far too large, then minus infinity and an
  // ordinary value.
  const float gravity[2][2] = {{std::nanf(""), 1e30f}, {-inf, 9.8f}};
  for (const auto& g : gravity) {
    kvb::RoomRecord& r = b.rooms.emplace_back(kvb::RoomRecord{}).value();
    r.physics = true;
    r.gravityX = g[0], r.gravityY = g[1];
  }
  b.header.roomOrder = {0, 1};
  ASSERT_TRUE(Load(b).mainPass);
  EXPECT_EQ(Room_Get(0)->m_GravityX, 0);
  // 2147483520 is 2^31 - 128, the largest float below 2^31. INT32_MAX itself would round up to
  // 2^31 as a float and no longer fit the integer. Not a number becomes 0 instead, as there is no
  // nearer limit.
  EXPECT_EQ(Room_Get(0)->m_GravityY, 2147483520);
  EXPECT_EQ(Room_Get(1)->m_GravityX, INT32_MIN);
  // The fraction is cut off, not rounded: 9.8 gives 9.
  EXPECT_EQ(Room_Get(1)->m_GravityY, 9);
  Room_FreeAll();
}

TEST_F(DataFileTest, HeaderModeFromTheFlagBits) {
  // Bits 9, 10 and 11 alone give modes 1, 2 and 3. Bits 9 and 10 together are a mode of their own,
  // 4, while bit 10 beside bit 11 still gives 2.
  const std::pair<uint32_t, int32_t> cases[] = {
      {0, 0}, {1u << 9, 1}, {1u << 10, 2}, {1u << 11, 3}, {(1u << 9) | (1u << 10), 4}, {(1u << 10) | (1u << 11), 2}};
  for (const auto& [flags, mode] : cases) {
    kvb::GameBuilder b;
    // Bit 12 is set in each case: it must turn steam on and leave the mode alone.
    b.header.flags = flags | (1u << 12);
    ASSERT_TRUE(Load(b).mainPass);
    EXPECT_EQ(g_GameHeader.mode, mode) << std::hex << flags;
    EXPECT_TRUE(g_GameHeader.steam);
    Unload();
  }
}

TEST_F(DataFileTest, UnknownChunkFailsTheLoadAndTheWalkGoesOn) {
  LogCapture log;
  kvb::GameBuilder b;
  b.SetRawChunk("ABCD", {1, 2, 3, 4});
  b.options.emplace().flags = 1ull << 21;
  b.SetChunkOrder({"GEN8", "ABCD", "OPTN", "STRG"});
  const Result r = Load(b);
  EXPECT_TRUE(r.prePass);
  EXPECT_FALSE(r.mainPass);
  // The number is the tag read as a little-endian word: A, B, C, D are 0x41 to 0x44, so
  // 0x44434241, which is 1145258561.
  EXPECT_TRUE(log.Contains("unknown Chunk ABCD:1145258561\n"));
  EXPECT_TRUE(g_Options.errorsAreFatal) << "the chunk after the unknown one was loaded";
}

TEST_F(DataFileTest, OlderHeaderTagsServeTheFirstPassOnly) {
  LogCapture log;
  kvb::GameBuilder b;
  // The two passes differ in the tags they know: the first takes this one as a header, the main
  // pass treats it like any unknown chunk.
  b.header.tag = "GEN7";
  const Result r = Load(b);
  EXPECT_TRUE(r.prePass);
  EXPECT_GT(g_BuiltinFunctionCount, 0) << "the first pass registered the built-ins at the header";
  EXPECT_FALSE(r.mainPass);
  EXPECT_TRUE(log.Contains("unknown Chunk GEN7:"));
}

TEST_F(DataFileTest, BuiltInsAreRegisteredOnceWhateverTheHeaders) {
  kvb::GameBuilder one;
  const std::vector<uint8_t> image = one.Build();
  // This points into the builder's own layout, so "one" has to live until the payload has been
  // copied below.
  const kvb::ChunkPlace* header = one.LastLayout().Find("GEN8");
  ASSERT_TRUE(Load(image).prePass);
  // The count after a file with a single header is the measure for the file with two.
  const int32_t registered = g_BuiltinFunctionCount;
  Unload();

  kvb::GameBuilder two;
  // GENL gets the bytes of a real header payload, so the first pass meets two usable headers in
  // one file. Registering at both would raise the count or report an error.
  two.SetRawChunk("GENL", {image.begin() + header->payload, image.begin() + header->payload + header->length});
  two.SetChunkOrder({"GEN8", "GENL", "STRG"});
  ASSERT_TRUE(Load(two).prePass);
  EXPECT_EQ(g_BuiltinFunctionCount, registered);
  EXPECT_TRUE(Errors().empty()) << Errors()[0];
}

TEST_F(DataFileTest, SkippedAndPendingSubsystemChunksAreAccepted) {
  kvb::GameBuilder b;
  // The same four bytes go into each chunk. They make no meaningful content for these tags, and
  // the load must still end without an error.
  for (const char* tag : {"DAFL", "HELP", "RASP", "PSPS", "STAT", "NINE", "EXTN"})
    b.SetRawChunk(tag, {1, 2, 3, 4});
  EXPECT_TRUE(Load(b).mainPass);
  EXPECT_TRUE(Errors().empty());
}

TEST_F(DataFileTest, ShortVariableChunkLeavesTheTablesEmpty) {
  for (uint32_t length : {31u, 32u}) {
    kvb::GameBuilder b;
    std::vector<uint8_t> vari(length, 0);
    b.SetRawChunk("VARI", vari);
    const Result r = Load(b);
    EXPECT_TRUE(r.prePass && r.mainPass) << length;
    // Only whole 32-bit words count: 31 bytes give 7 words and 32 give 8.
    EXPECT_EQ(g_VariWords, length / 4);
    EXPECT_TRUE(Errors().empty()) << length;
    Unload();
  }
}

TEST_F(DataFileTest, FunctionReferencesAreBoundInBothFormats) {
  kvb::GameBuilder b;
  // An instruction with an operand takes two words here, so the three begin at bytes 0, 8 and 16
  // and their operands are at 4, 12 and 20. Those operands are what the loader overwrites with the
  // function's index.
  const int code = b.AddCode("c", "call.i show_debug_message 1\npushref show_debug_message\ncall.i show_debug_message 0\nexit");
  ASSERT_TRUE(Load(b).mainPass);
  int32_t index = -1;
  ASSERT_TRUE(Function_Find("show_debug_message", &index));
  const uint32_t words = m_pLayout->codeWords[code];
  EXPECT_EQ(Word(words + 4), uint32_t(index));
  EXPECT_EQ(Word(words + 12), uint32_t(index) | 0x5000000u) << "the push-reference form names a script reference";
  EXPECT_EQ(Word(words + 20), uint32_t(index));

  Unload();
  kvb::GameBuilder old;
  old.header.version = 14;
  const int c14 = old.AddCode("c", "call.i show_debug_message 0\npopz.v\ncall.i show_debug_message 0\nexit");
  ASSERT_TRUE(Load(old).mainPass);
  // Looked up again because Unload cleared the function table. In this code popz.v is a single
  // word, so the second call begins at byte 12 and its operand is at 16.
  ASSERT_TRUE(Function_Find("show_debug_message", &index));
  EXPECT_EQ(Word(m_pLayout->codeWords[c14] + 4), uint32_t(index));
  EXPECT_EQ(Word(m_pLayout->codeWords[c14] + 16), uint32_t(index));
}

TEST_F(DataFileTest, UnknownFunctionEndsTheProcess) {
  kvb::GameBuilder b;
  b.AddCode("c", "call.i no_such_function 0\nexit");
  // As start-up does: a script exception leaving the loader goes to the unhandled-exception report.
  EXPECT_EXIT(
      {
        VM_Init();
        try {
          // Runs in the death test's child process, so the aborted load leaves nothing behind in
          // this one. If the load simply returned, the child would not exit with code 1 and the
          // test would fail.
          Load(b);
        } catch (const QZKVLException& e) {
          VM_ReportUnhandledException(&e.m_Value);
        }
      },
      testing::ExitedWithCode(1), "Unable to find function no_such_function");
}

TEST_F(DataFileTest, OlderCodeIsTranslatedToTheCurrentNumbering) {
  kvb::GameBuilder b;
  b.header.version = 14;
  const int code = b.AddCode("c", "push.i 1\npush.i 2\ncmp.i.i eq\npopz.b\nexit");
  ASSERT_TRUE(Load(b).mainPass);
  // Each push.i takes 8 bytes, so the compare is the word at byte 16. Its opcode is in the low
  // five bits of the top byte and the compare kind in bits 8 to 15.
  const uint32_t cmp = Word(m_pLayout->codeWords[code] + 16);
  EXPECT_EQ((cmp >> 24) & 0x1F, 0x15u);
  EXPECT_EQ((cmp >> 8) & 0xFF, 3u) << "old opcode 0x13 becomes compare kind 3";
}

TEST_F(DataFileTest, TexturesNumberThePagesSeenBeforeThem) {
  LogCapture log;
  kvb::GameBuilder b;
  b.textures.push_back({1, 0, 64, 32, 5, {1, 2, 3, 4}});
  b.textures.push_back({0, 2, 16, 8, 6, {}});
  // The pages name the texture records crosswise, so page 0 must end with the second texture's
  // index and page 1 with the first's. Number 9 has no record.
  b.texturePages.push_back({.texture = 1});
  b.texturePages.push_back({.texture = 0});
  b.texturePages.push_back({.texture = 9});
  ASSERT_TRUE(Load(b).mainPass);
  ASSERT_EQ(g_TextureIndices.size(), 2u);
  const TexturePage* t0 = GR_Texture_Find(g_TextureIndices[0]);
  const TexturePage* t1 = GR_Texture_Find(g_TextureIndices[1]);
  ASSERT_TRUE(t0 && t1);
  ASSERT_NE(t0->texture, nullptr);
  EXPECT_EQ(t0->texture->dataSize, 4);
  EXPECT_EQ(t0->texture->data[2], 3) << "the image stays in place inside the file";
  EXPECT_EQ(t1->texture, nullptr) << "an image outside the file";
  EXPECT_EQ(t1->width, 16);
  EXPECT_EQ(t1->indexInGroup, 6);
  EXPECT_EQ(t0->origin, 0);
  EXPECT_FLOAT_EQ(t1->texelHeight, 1.0f / 8);
  EXPECT_EQ(t1->mipLevels, 2);

  const uint32_t pages = m_pLayout->Find("TPAG")->payload;
  // The payload is a count and then one file offset per page, so page i's offset is at 4 + 4 * i.
  // The texture number is the low half of the word at byte 20 of that page's record, which the
  // loader rewrites inside the image.
  auto number = [&](int i) { return uint16_t(Word(Word(pages + 4 + 4 * i) + 20) & 0xFFFF); };
  EXPECT_EQ(number(0), g_TextureIndices[1]);
  EXPECT_EQ(number(1), g_TextureIndices[0]);
  EXPECT_EQ(number(2), 9) << "a number past the records is left alone";
  EXPECT_EQ(log.Count("what!!!!\n"), 1u);
}

TEST_F(DataFileTest, ScriptTablesAndFeaturesAreKept) {
  kvb::GameBuilder b;
  const int a = b.AddCode("a", "exit"), c = b.AddCode("c", "exit");
  b.AddGlobalScript(c);
  b.AddGlobalScript(a);
  b.AddGameEndScript(a);
  b.features = {"f1", "f2"};
  ASSERT_TRUE(Load(b).mainPass);
  ASSERT_EQ(g_GlobalScripts.count, 2u);
  // c was added first, so the first entry is code 1: the table keeps the order of adding, not that
  // of the code entries.
  EXPECT_EQ(WAD_ReadU32(g_GlobalScripts.entries), uint32_t(c));
  ASSERT_EQ(g_GameEndScripts.count, 1u);
  ASSERT_EQ(g_Features.size(), 2u);
  EXPECT_STREQ(g_Features[1], "f2");
}

// A damaged table in each chunk the runner reads: a load error, never a read past the file.
TEST_F(DataFileTest, TablesLeavingTheirChunkOrTheFileAreLoadErrors) {
  struct Damage {
    const char* tag;
    uint32_t at;  // byte of the payload to overwrite
    uint32_t value;
    const char* message;
  };
  // STRG and SOND are damaged both in the count at byte 0 and in the first offset at byte 4. A
  // count of 0x40000000 is the sharp case: times 4 it is exactly 2^32, which is 0 in 32-bit
  // arithmetic, so a bounds check done in 32 bits would let it through.
  const Damage cases[] = {
      {"STRG", 0, 0x10000000, "STRG table runs past"},
      {"STRG", 4, 0xFFFFFF00, "STRG table runs past"},
      {"GLOB", 0, 1000, "GLOB table runs past"},
      {"KVEN", 0, 1000, "KVEN table runs past"},
      {"FEAT", 4, 0xFFFFFF00, "FEAT table runs past"},
      {"TPAG", 4, 0xFFFFFFF0, "TPAG entries run past"},
      {"TXTR", 4, 0xFFFFFFF0, "TXTR record 0 runs past"},
      {"OPTN", 60, 0x01000000, "OPTN constants run past"},
      {"OPTN", 64, 0xFFFFFF00, "OPTN constant 0 outside"},
      {"LANG", 4, 0x40000000, "LANG table runs past"},
      {"GEN8", 128, 0x40000000, "Header chunk runs past"},
      {"GEN8", 100, 0xFFFFFF00, "Header chunk runs past"},
      {"SOND", 0, 0x40000000, "SOND table runs past"},
      {"SOND", 4, 0xFFFFFF00, "SOND table runs past"},
      {"AGRP", 4, 0xFFFFFFF0, "AGRP table runs past"},
      {"AUDO", 0, 1000, "AUDO table runs past"},
  };
  for (const Damage& d : cases) {
    // The builder fills the tables named above, so that each overwritten word is a real count or
    // offset of an otherwise good file.
    kvb::GameBuilder b;
    b.header.displayName = "n";
    b.AddGlobalScript(b.AddCode("e", "exit"));
    b.AddGameEndScript(0);
    b.features = {"f"};
    b.textures.push_back({0, 0, 4, 4, 0, {1, 2, 3, 4}});
    b.texturePages.push_back({});
    b.options.emplace().constants = {{"k", "v"}};
    b.languages.emplace();
    b.languages->keys = {"k"};
    b.languages->languages.push_back({"English", "en", {"t"}});
    b.sounds.push_back(kvb::SoundRecord{"snd", 0, "", 1.0f, 0, 0, 1.0f});
    // A refused SOND leaves AUDO's image no sound to go to, which is an error of its own.
    if (std::string(d.tag) != "SOND")
      b.audioGroups.push_back(kvb::AudioGroupRecord{"audiogroup_default", "", {std::vector<uint8_t>{1, 2, 3}}});
    std::vector<uint8_t> image = b.Build();
    // Done on the finished image, since the place of a payload is known only after Build.
    Put32(image, b.LastLayout().Find(d.tag)->payload + d.at, d.value);
    Errors().clear();
    const Result r = Load(image);
    // Either pass may be the one to refuse, as the chunks are not all read in the same one.
    EXPECT_FALSE(r.prePass && r.mainPass) << d.tag << "+" << d.at;
    EXPECT_TRUE(Raised(d.message)) << d.tag << "+" << d.at << ": " << (Errors().empty() ? "" : Errors()[0]);
    Unload();
  }
}

TEST_F(DataFileTest, TextureDataPastTheFileIsALoadError) {
  kvb::GameBuilder b;
  b.textures.push_back({0, 0, 4, 4, 0, {1, 2, 3, 4}});
  std::vector<uint8_t> image = b.Build();
  const uint32_t record = WAD_ReadU32(&image[b.LastLayout().Find("TXTR")->payload + 4]);
  // A length equal to the whole file runs past the end wherever the data begins, because the data
  // never begins at byte 0.
  Put32(image, record + 8, uint32_t(image.size()));  // the data length
  EXPECT_FALSE(Load(image).mainPass);
  EXPECT_TRUE(Raised("TXTR record 0 runs past the file"));
}

TEST_F(DataFileTest, SecondScriptChunkReplacesTheFirst) {
  kvb::GameBuilder b;
  b.AddScriptSource("first", "exit");
  b.AddScriptSource("second", "exit");
  std::vector<uint8_t> image = b.Build();
  const kvb::ChunkPlace* scripts = b.LastLayout().Find("SCPT");
  kvb::GameBuilder twice = b;
  // The script payload is added a second time under a spare tag, which keeps the two chunks apart
  // in the builder and lets the copy be found by name afterwards.
  twice.SetRawChunk("SCPD", {image.begin() + scripts->payload, image.begin() + scripts->payload + scripts->length});
  std::vector<uint8_t> doubled = twice.Build();
  // The copy's tag is made a second SCPT; its offsets name the records of the same file layout.
  const kvb::ChunkPlace* copy = twice.LastLayout().Find("SCPD");
  // A chunk's tag is 8 bytes before its payload, with the 4-byte length between them.
  memcpy(&doubled[copy->payload - 8], "SCPT", 4);
  ASSERT_TRUE(Load(doubled).mainPass) << (Errors().empty() ? "" : Errors()[0]);
  // Two, not four: the second chunk's scripts take the place of the first's, and the numbering
  // starts again at 0.
  EXPECT_EQ(Script_Main_number, 2);
  EXPECT_EQ(Script_Find("second"), 1);
}

TEST_F(DataFileTest, StringTableGivesTheTexts) {
  kvb::GameBuilder b;
  b.AddString("zero");
  b.AddString("one");
  ASSERT_TRUE(Load(b).mainPass);
  EXPECT_STREQ(WAD_GetString(1), "one");
  // The count is the first index past the table, and it gives null instead of a read beyond the
  // last entry.
  EXPECT_EQ(WAD_GetString(g_StringTable.count), nullptr);
}

TEST_F(DataFileTest, DebugFileGivesLineTablesAndSources) {
  kvb::GameBuilder b;
  b.AddCode("first", "push.i 1\npopz.i\nexit");
  b.AddCode("second", "exit");
  b.debugInfo.emplace().instanceNames = {"inst_0"};
  ASSERT_TRUE(Load(b).mainPass);
  std::vector<uint8_t> debug = b.BuildDebugFile();
  // Block copies the bytes, so "debug" stays intact as the source of the damaged versions below.
  WAD_SetDebugFile(Block(debug), debug.size());

  const uint32_t* record = WAD_GetCodeEntry(0);
  ASSERT_NE(record, nullptr);
  // The first word counts those after it: two for each of the three instructions, which is 6 words
  // or the 24 bytes of m_Length below. push.i 1 takes 8 bytes, so the second pair, from record[3],
  // starts with offset 8.
  EXPECT_EQ(record[0], 6u);
  EXPECT_EQ(record[3], 8u) << "the third instruction's byte offset";
  EXPECT_STREQ(WAD_GetSourceText(1), "exit");
  EXPECT_EQ(WAD_GetCodeEntry(2), nullptr) << "outside the map";
  EXPECT_EQ(WAD_GetCodeEntry(-1), nullptr);
  EXPECT_STREQ(WAD_GetInstanceName(0), "inst_0");
  EXPECT_EQ(WAD_GetInstanceName(1), nullptr);

  // A code record built now reads its source and its line table through the loader; the table's
  // words stay the debug file's.
  {
    CCode code(0, 0);
    EXPECT_STREQ(code.m_pSource, "push.i 1\npopz.i\nexit");
    ASSERT_NE(code.m_pLineTable, nullptr);
    EXPECT_EQ(code.m_pLineTable->m_Length, 24);
    // push.i takes 8 bytes and popz.i 4, so byte 12 is the exit on the third line of the source.
    EXPECT_EQ(VM_GetSourceLine(VM_FindLineEntry(code.m_pLineTable, 12), code.m_pSource), 3);
  }

  // The map naming a record past the table, and a record offset of 0, give none.
  const uint32_t dbgi = 16;
  std::vector<uint8_t> damaged = debug;
  // The payload starts at 16, after the container's 8 bytes and the chunk's own 8. Its word at 4
  // maps code 0 to a record, and 7 is beyond the two records there are.
  Put32(damaged, dbgi + 4, 7);
  Put32(damaged, dbgi + 20, 0);  // record 1's offset
  WAD_SetDebugFile(Block(damaged), damaged.size());
  EXPECT_EQ(WAD_GetCodeEntry(0), nullptr);
  EXPECT_EQ(WAD_GetCodeEntry(1), nullptr);
  // A record whose count runs past the file gives none either.
  damaged = debug;
  // The good file's word at payload byte 16 is record 0's offset, and the record's first word is
  // its count. 0x40000000 words come to 2^32 bytes, so the size must not be worked out in 32 bits.
  Put32(damaged, WAD_ReadU32(&debug[dbgi + 16]), 0x40000000);
  WAD_SetDebugFile(Block(damaged), damaged.size());
  EXPECT_EQ(WAD_GetCodeEntry(0), nullptr);
  // The source text is found apart from the line record, so it is still given when that record is
  // refused.
  EXPECT_STREQ(WAD_GetSourceText(0), "push.i 1\npopz.i\nexit");
}

}  // namespace
