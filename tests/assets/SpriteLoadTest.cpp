// The SPRT chunk: record forms, what each field becomes, stored masks, sequence and nine-slice
// records, skeleton failures, and records that do not fit the file.
#include <gtest/gtest.h>

#include "assets/NineSlice.h"
#include "assets/SkeletonSprite.h"
#include "SpriteFixture.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/system/ErrorHook.h"
#include "sequence/Sequence.h"
#include "support/LogCapture.h"

namespace {

// CaptureError is a free function with no object to write to, so the message lands in this global.
// A newer message replaces the older one, so a test that raises several errors has to clear the
// string between them.
std::string g_RaisedError;
void CaptureError(const char* message) { g_RaisedError = message; }

class SpriteLoadTest : public SpriteFileTest {
 protected:
  // The previous hook is saved before CaptureError is installed; in the other order the fixture
  // would save its own hook and TearDown would restore nothing.
  void SetUp() override {
    SpriteFileTest::SetUp();
    g_RaisedError.clear();
    m_PreviousHook = GetRaiseErrorHook();
    SetRaiseErrorHook(CaptureError);
  }
  void TearDown() override {
    SetRaiseErrorHook(m_PreviousHook);
    SpriteFileTest::TearDown();
  }
  // Whatever hook was active before the test. TearDown puts it back so that CaptureError does not
  // stay installed for later tests.
  RaiseErrorHook m_PreviousHook = nullptr;
};

// The empty record sits between two named ones, so an index that counted only the sprites present
// would give spr_c 1 instead of 2. The slot still counts in Sprite_Count (3) but not in
// Sprite_CountUsed (2).
TEST_F(SpriteLoadTest, ZeroOffsetsLeaveEmptySlotsAndNamesMapToSlots) {
  kvb::GameBuilder b;
  b.sprites.push_back({.name = "spr_a"});
  b.sprites.push_back({.empty = true});
  b.sprites.push_back({.name = "spr_c"});
  ASSERT_TRUE(Load(b));
  EXPECT_EQ(Sprite_Count(), 3);
  EXPECT_TRUE(Sprite_Exists(0));
  EXPECT_FALSE(Sprite_Exists(1));
  EXPECT_EQ(Sprite_Get(1), nullptr);
  EXPECT_STREQ(Sprite_GetName(1), "<undefined>");
  EXPECT_EQ(Sprite_Find("spr_c"), 2);
  EXPECT_EQ(Sprite_Get(2)->index, 2);
  EXPECT_STREQ(Sprite_Get(2)->name, "spr_c");
  EXPECT_TRUE(Sprite_Get(2)->from_data_file);
  EXPECT_EQ(Sprite_CountUsed(), 2);
}

TEST_F(SpriteLoadTest, HeaderWordsBecomeTheFields) {
  kvb::GameBuilder b;
  // The four box edges all differ and neighbouring flags alternate, so a field read from the wrong
  // word shows up. The origin of -3 checks that the word is read as signed.
  b.sprites.push_back({.name = "s", .width = 33, .height = 41, .bboxLeft = 2, .bboxRight = 30, .bboxBottom = 40,
                       .bboxTop = 5, .transparent = 0, .smooth = 1, .preload = 0, .bboxMode = 2, .collisionKind = 0,
                       .xorigin = 7, .yorigin = -3});
  ASSERT_TRUE(Load(b));
  const CSprite* s = Sprite_Get(0);
  EXPECT_EQ(s->bbox_left, 2.0f);
  EXPECT_EQ(s->bbox_top, 5.0f);
  EXPECT_EQ(s->bbox_right, 30.0f);
  EXPECT_EQ(s->bbox_bottom, 40.0f);
  EXPECT_EQ(s->width, 33);
  EXPECT_EQ(s->height, 41);
  EXPECT_FALSE(s->transparent);
  EXPECT_TRUE(s->smooth);
  EXPECT_FALSE(s->preload);
  EXPECT_EQ(s->bbox_mode, 2);
  EXPECT_EQ(s->collision_kind, 0);
  EXPECT_EQ(s->xoffset, 7);
  EXPECT_EQ(s->yoffset, -3);
  // This record is not extended and so carries no type, speed, sequence or nine-slice. These are
  // the values the sprite must have without them.
  EXPECT_EQ(s->type, SPRITE_BITMAP);
  EXPECT_EQ(s->frame_speed, 30.0f);
  EXPECT_EQ(s->frame_type, 0);
  EXPECT_EQ(s->sequence, nullptr);
  EXPECT_EQ(s->nineslice, nullptr);
}

TEST_F(SpriteLoadTest, PlainFrameListsPointAtTheFilesPageEntries) {
  for (bool zeroCount : {false, true}) {
    SCOPED_TRACE(zeroCount ? "count read from the list" : "count in the header");
    kvb::GameBuilder b;
    AddPages(b, 3);
    // The list is out of order and has a gap: index 2 comes first and -1 must become a null slot
    // rather than shorten the list, so the count stays 3.
    b.sprites.push_back({.name = "s", .zeroCount = zeroCount, .pages = {2, -1, 0}});
    ASSERT_TRUE(Load(b));
    const CSprite* s = Sprite_Get(0);
    ASSERT_EQ(s->num_subimages, 3);
    // Comparing addresses rather than contents proves that the sprite points into the loaded file
    // instead of copying the entry. This is also why tpes_owned has to be false further down.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(s->tpes[0]), At(PageAt(2)));
    EXPECT_EQ(s->tpes[1], nullptr);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(s->tpes[2]), At(PageAt(0)));
    EXPECT_FALSE(s->tpes_owned);
    EXPECT_EQ(s->tpes[2]->width, 16);
    EXPECT_EQ(s->tpes[0]->x, 32);
  }
}

TEST_F(SpriteLoadTest, ExtendedRecordsPlaceTheTypeDataByVersion) {
  // Versions 0 and 1 share one layout, while 2 and 3 each push the type data one word further. In
  // version 3 the words at 76 and 80 hold the sequence and nine-slice offsets, which moves the
  // count to 84.
  for (int32_t version : {0, 1, 2, 3}) {
    SCOPED_TRACE(version);
    kvb::GameBuilder b;
    AddPages(b, 2);
    b.sprites.push_back({.name = "s", .extended = true, .version = version, .type = 0, .speed = 12.5f,
                         .speedType = 1, .pages = {1, 0}});
    ASSERT_TRUE(Load(b));
    const CSprite* s = Sprite_Get(0);
    ASSERT_EQ(s->num_subimages, 2);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(s->tpes[0]), At(PageAt(1)));
    EXPECT_EQ(s->frame_speed, 12.5f);
    EXPECT_EQ(s->frame_type, 1);
    // The frame count word sits at 76, 80 or 84 from the record.
    const uint32_t at = RecordAt(0) + (version < 2 ? 76 : version == 2 ? 80 : 84);
    EXPECT_EQ(Word(at), 2u);
  }
}

TEST_F(SpriteLoadTest, StoredMaskCountDecidesSeparateMasks) {
  struct Case {
    int32_t frames, masks;
    bool separate;
  };
  // As many masks as frames means one mask per frame, and a single mask for four frames is shared.
  // With no stored masks the flag stays true although there is nothing to look up.
  for (const Case& c : {Case{4, 4, true}, Case{4, 1, false}, Case{4, 0, true}}) {
    SCOPED_TRACE(c.masks);
    kvb::GameBuilder b;
    AddPages(b, 1);
    kvb::SpriteRecord r{.name = "s", .width = 10, .height = 3, .bboxLeft = 0, .bboxRight = 9, .bboxBottom = 2,
                        .bboxTop = 0, .extended = true, .pages = std::vector<int32_t>(size_t(c.frames), 0)};
    r.maskCount = c.masks;
    for (int32_t m = 0; m < c.masks; ++m) {
      // The last character of the third row switches between '0' and '3' with the mask number, so
      // neighbouring masks are not built from identical text.
      const auto bits = kvb::MaskBits({"#.........", ".#........", std::string(9, '.') + char('0' + m % 2 * 3)});
      r.masks.insert(r.masks.end(), bits.begin(), bits.end());
    }
    b.sprites.push_back(r);
    ASSERT_TRUE(Load(b));
    const CSprite* s = Sprite_Get(0);
    EXPECT_EQ(s->separate_masks, c.separate);
    EXPECT_EQ(s->file_mask_count, c.masks);
    if (c.masks == 0) {
      EXPECT_EQ(s->file_masks, nullptr);
      EXPECT_EQ(s->GetMaskForFrame(0), nullptr);
      continue;
    }
    // Stored masks are used in place: two bytes a row, three rows a mask.
    const uint8_t* first = s->GetMaskForFrame(0);
    EXPECT_GT(first, m_File.data());
    EXPECT_LT(first, m_File.data() + m_File.size());
    EXPECT_EQ(s->MaskStride(), 2u);
    EXPECT_TRUE(MaskBit(*s, first, 0, 0));
    EXPECT_TRUE(MaskBit(*s, first, 1, 1));
    EXPECT_FALSE(MaskBit(*s, first, 1, 0));
    // Frame 5 of 4 wraps to frame 1, whose mask starts one mask further on: 2 bytes times 3 rows
    // is 6. With a shared mask, frame 3 gets the first one.
    if (c.separate) EXPECT_EQ(s->GetMaskForFrame(5), first + 6);
    else EXPECT_EQ(s->GetMaskForFrame(3), first);
  }
}

TEST_F(SpriteLoadTest, CullRadiusIsTheFarthestCornerRoundedUp) {
  struct Case {
    int32_t w, h, ox, oy, radius;
  };
  // The radius is the distance from the origin to the farthest corner. For 10 x 10 at (0, 0) that
  // is the root of 200, 14.14, so 15; from the centre it is the root of 50, 7.07, so 8.
  for (const Case& c : {Case{10, 10, 0, 0, 15}, Case{10, 10, 5, 5, 8}, Case{1, 1, 0, 0, 2}, Case{0, 0, 0, 0, 0}}) {
    kvb::GameBuilder b;
    b.sprites.push_back({.name = "s", .width = c.w, .height = c.h, .xorigin = c.ox, .yorigin = c.oy});
    ASSERT_TRUE(Load(b));
    EXPECT_EQ(Sprite_Get(0)->cull_radius, c.radius) << c.w << "x" << c.h;
  }
}

TEST_F(SpriteLoadTest, SequenceReplacesTheOriginAndNineSliceIsRead) {
  kvb::GameBuilder b;
  kvb::SpriteRecord r{.name = "s", .xorigin = 3, .yorigin = 4, .extended = true, .version = 3};
  // The sequence has an origin different from the record's (3, 4), so the checks below can tell
  // which of the two ends up in the sprite.
  r.sequence = kvb::SpriteSequence{.name = "seq", .speed = 15.0f, .xorigin = -2, .yorigin = 7};
  r.nineSlice = kvb::SpriteNineSlice{.left = 1, .top = 2, .right = 3, .bottom = 4, .enabled = 1,
                                     .modes = {0, 1, 2, 3, 4}};
  b.sprites.push_back(r);
  ASSERT_TRUE(Load(b));
  const CSprite* s = Sprite_Get(0);
  EXPECT_EQ(s->xoffset, -2);
  EXPECT_EQ(s->yoffset, 7);
  ASSERT_NE(s->sequence, nullptr);
  EXPECT_EQ(s->sequence->playbackSpeed, 15.0f);
  EXPECT_STREQ(s->sequence->name, "seq");
  ASSERT_NE(s->nineslice, nullptr);
  EXPECT_EQ(s->nineslice->left, 1);
  EXPECT_EQ(s->nineslice->bottom, 4);
  EXPECT_TRUE(s->nineslice->enabled);
  // The modes are 0 to 4 in order, so the last one being 4 shows that the array was read from its
  // start to its end without a shift.
  EXPECT_EQ(s->nineslice->tilemode[4], 4);
  EXPECT_TRUE(s->nineslice->changed);
}

TEST_F(SpriteLoadTest, FailedSkeletonWritesTheErrorBlockAndLoadingGoesOn) {
  kvb::GameBuilder b;
  AddPages(b, 1);
  // The only bone names a parent, "none", that no bone in the text defines. That makes the
  // skeleton fail while the record itself still fits the file.
  b.sprites.push_back({.name = "spr_spine", .extended = true, .type = 2, .pages = {0}, .dataVersion = 2,
                       .json = "{\"bones\": [{\"name\": \"root\", \"parent\": \"none\"}]}", .atlas = "page.png\n"});
  b.sprites.push_back({.name = "after"});
  // The error text lives in a buffer that outlasts a single load, so it is emptied first to keep
  // an earlier failure from showing up in this one.
  Skeleton_LastErrorText()[0] = 0;
  LogCapture log;
  ASSERT_TRUE(Load(b));
  const CSprite* s = Sprite_Get(0);
  EXPECT_EQ(s->type, SPRITE_SKELETON);
  // The skeleton's frame count is the largest 32-bit signed integer and not the one page in the
  // record, and it is set even though the skeleton failed.
  EXPECT_EQ(s->num_subimages, 2147483647);
  EXPECT_TRUE(Sprite_Exists(1));
  const std::string bang(77, '!');
  const std::string block = bang + "\n" + bang + "\nSpine Error Detected: spr_spine - parent bone not found: none\n" +
                            bang + "\n" + bang + "\n";
  EXPECT_NE(LogCapture::Text().find(block), std::string::npos) << LogCapture::Text();
}

TEST_F(SpriteLoadTest, VectorRecordsReadTheirPageEntries) {
  kvb::GameBuilder b;
  AddPages(b, 2);
  // The two records use different frame slots for page 1: slot 0 here and slot 1 in the next
  // record. A list read from a wrong start would miss at least one of them.
  b.sprites.push_back({.name = "swf", .extended = true, .type = 1, .pages = {1}, .dataVersion = 8, .data = {1, 2}});
  b.sprites.push_back({.name = "svg", .extended = true, .type = 3, .pages = {0, 1}, .dataVersion = 1});
  ASSERT_TRUE(Load(b));
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(Sprite_Get(0)->tpes[0]), At(PageAt(1)));
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(Sprite_Get(1)->tpes[1]), At(PageAt(1)));
  EXPECT_EQ(Sprite_Get(0)->GetTPE(0), -1);  // vector sprites have no page entry per frame
}

TEST_F(SpriteLoadTest, FreeReturnsTheConstructedStateKeepingSpeedAndMaskSharing) {
  kvb::GameBuilder b;
  AddPages(b, 2);
  // These values differ from the state expected after Free, so a field that Free forgets to reset
  // fails its check. Two frames with one stored mask make the sprite share its mask, which is one
  // of the things Free must keep.
  kvb::SpriteRecord r{.name = "s", .width = 20, .height = 30, .bboxLeft = 1, .bboxRight = 2, .bboxBottom = 2,
                      .bboxTop = 1, .transparent = 0, .smooth = 0, .preload = 0, .bboxMode = 2, .collisionKind = 0,
                      .xorigin = 4, .yorigin = 5, .extended = true, .version = 3, .speed = 7, .speedType = 1,
                      .pages = {0, 1}, .maskCount = 1};
  r.masks = kvb::MaskBits({"##", "##"});
  r.nineSlice = kvb::SpriteNineSlice{};
  b.sprites.push_back(r);
  ASSERT_TRUE(Load(b));
  CSprite* s = Sprite_Get(0);
  // Checked before Free, because otherwise the later check that the flag was kept could pass
  // without the load ever having cleared it.
  ASSERT_FALSE(s->separate_masks);
  s->Free();
  EXPECT_EQ(s->num_subimages, 0);
  EXPECT_EQ(s->bitmap_count, 0);
  EXPECT_EQ(s->texture_count, 0);
  EXPECT_EQ(s->tpes, nullptr);
  EXPECT_EQ(s->nineslice, nullptr);
  EXPECT_EQ(s->masks, nullptr);
  EXPECT_EQ(s->name, nullptr);
  EXPECT_EQ(s->index, 0);
  EXPECT_EQ(s->type, 0);
  EXPECT_EQ(s->width, 1);
  EXPECT_EQ(s->height, 1);
  EXPECT_EQ(s->bbox_left + s->bbox_top + s->bbox_right + s->bbox_bottom, 0.0f);
  EXPECT_TRUE(s->transparent && s->smooth && s->preload);
  EXPECT_EQ(s->bbox_mode, 0);
  EXPECT_EQ(s->collision_kind, 1);
  EXPECT_EQ(s->xoffset, 0);
  EXPECT_EQ(s->yoffset, 0);
  // Kept through Free.
  EXPECT_FALSE(s->separate_masks);
  EXPECT_EQ(s->frame_speed, 7.0f);
  EXPECT_EQ(s->frame_type, 1);
}

// ---- Records that do not fit the file ----

class SpriteBadInputTest : public SpriteLoadTest {
 protected:
  // A valid file of one record with everything a record can point at.
  void Build(kvb::SpriteRecord r) {
    // The untouched file has to load first. A refusal after that can then be put down to the word
    // the test changed and not to the record it started from.
    kvb::GameBuilder b;
    AddPages(b, 2);
    b.sprites.push_back(std::move(r));
    ASSERT_TRUE(Load(b));
  }
  void ExpectRefused(const char* what) {
    // Expects three things together: the load fails, the error names the record, and no half-read
    // sprite stays in slot 0. The message is cleared at the end so that the next check cannot pass
    // on this one.
    EXPECT_FALSE(Reload()) << what;
    EXPECT_NE(g_RaisedError.find("SPRT record 0"), std::string::npos) << g_RaisedError;
    EXPECT_FALSE(Sprite_Exists(0));
    g_RaisedError.clear();
  }
};

TEST_F(SpriteBadInputTest, CountsAndOffsetsOutsideTheFileAreRefused) {
  // In version 3 the sequence offset is at 76, the nine-slice offset at 80, the frame count at 84
  // and the first page entry at 88. The checks below rely on these positions.
  Build({.name = "s", .extended = true, .version = 3, .pages = {0, 1}});
  const uint32_t rec = RecordAt(0), size = uint32_t(m_File.size());
  const auto original = m_File;
  // Starts from the original bytes on every call, so exactly one word is wrong at a time and the
  // refusal belongs to that word.
  auto check = [&](const char* what, uint64_t at, uint32_t value) {
    m_File = original;
    SetWord(at, value);
    ExpectRefused(what);
  };
  // The first payload word is the record count, so the first record offset is 4 bytes in. An
  // offset of size - 2 is inside the file but leaves less than one word to read.
  check("record offset", m_Layout.Find("SPRT")->payload + 4, size - 2);
  check("name offset", rec, size);
  // Leaves 21 bytes, one short of an entry, so checking just the start of the entry would not be
  // enough.
  check("page entry needs 22 bytes", rec + 88, size - 21);
  // At 4 bytes an entry this count needs 2^32 bytes, which wraps to 0 in 32-bit arithmetic and
  // would then seem to fit.
  check("frame count", rec + 84, 0x40000000);
  check("negative frame count", rec + 84, uint32_t(-5));
  check("sequence offset", rec + 76, size - 8);
  // Four borders, the enabled flag and five modes make ten words, 40 bytes, and this offset leaves
  // 39.
  check("nine-slice offset", rec + 80, size - 39);
  // A name whose text never ends inside the file.
  m_File = original;
  // The name starts at the last byte of the file, and that byte is made a letter, so a search for
  // the terminator would run past the end.
  SetWord(rec, size - 1);
  m_File.back() = 'x';
  ExpectRefused("unterminated name");
  m_File = original;
  ASSERT_TRUE(Reload());
}

TEST_F(SpriteBadInputTest, ChunkTableOutsideTheChunkIsRefused) {
  Build({.name = "s"});
  // This word is the number of record offsets. A thousand of them take 4000 bytes, and the failure
  // comes before any record is read, so the message is checked for the chunk name alone.
  SetWord(m_Layout.Find("SPRT")->payload, 1000);
  EXPECT_FALSE(Reload());
  EXPECT_NE(g_RaisedError.find("SPRT"), std::string::npos);
}

TEST_F(SpriteBadInputTest, SkeletonTextsMustFitTheFile) {
  Build({.name = "s", .extended = true, .type = 2, .pages = {0}, .dataVersion = 0, .json = "{}", .atlas = "a"});
  // The frame count is at 84; the 8 bytes skip that word and the single page entry after it.
  const uint32_t block = RecordAt(0) + 84 + 8;  // after the page list
  const auto original = m_File;
  // Close to the signed 32-bit limit, so adding the start of the text to it in 32 bits would
  // overflow and could look like a small end position.
  SetWord(block + 8, 0x7FFFFFF0);  // JSON length
  ExpectRefused("json length");
  m_File = original;
  SetWord(block + 12, uint32_t(-1));  // atlas length
  ExpectRefused("negative atlas length");
}

TEST_F(SpriteBadInputTest, StoredMasksMustFitForTheRecordsBox) {
  kvb::SpriteRecord r{.name = "s", .width = 16, .height = 16, .extended = true, .pages = {0}, .maskCount = 1};
  r.masks = std::vector<uint8_t>(32, 0xFF);  // 2 bytes x 16 rows
  Build(r);
  // Skips the frame count at 84 and one page entry, which leads to the mask count word.
  const uint32_t rec = RecordAt(0), masks = rec + 84 + 8;
  const auto original = m_File;
  SetWord(masks, 1000);  // a thousand masks of 32 bytes
  ExpectRefused("mask count");
  m_File = original;
  // With both edges changed a row takes about 2^27 bytes and there are about 2^30 rows, so the
  // product is near 2^57 and a 32-bit size would lose it.
  SetWord(rec + 20, 0x40000000);  // bottom: rows far past the file (sizes in 64 bits)
  SetWord(rec + 16, 0x40000000);  // right
  ExpectRefused("mask size");
  m_File = original;
  SetWord(rec + 16, uint32_t(-10));  // right left of left: a negative extent with stored masks
  ExpectRefused("negative extent");
  // The same box without stored masks loads.
  SetWord(masks, 0);
  // The inverted box is refused just when masks depend on it. With a mask count of 0 it loads, and
  // the stride is 0 instead of a huge number made from a negative width.
  EXPECT_TRUE(Reload());
  EXPECT_EQ(Sprite_Get(0)->MaskStride(), 0u);
}

}  // namespace
