/*
 * Tests the stream layer that loads a file into a buffer, works on it there and writes it back on
 * close. Files are planted in the save area or the bundle with Put, a stream is opened, read or
 * written, and Get shows what reached the disk. Closing is the step that matters for writing: its
 * result tells whether a file was saved. The remaining tests pin down positions, line ends, byte
 * order marks and number reading.
 */
#include <cmath>
#include <string>

#include "FileLayerFixture.h"
#include "io/Buffer.h"
#include "io/LoadSaveFOpen.h"

namespace {

class Streams : public FileLayer {
 protected:
  // Everything from the position to the end, read a byte at a time.
  static std::string Rest(LoadSaveStream* s) {
    // The end is tested before each read, because FGetC past the end still returns a value and
    // moves the position on.
    std::string out;
    while (!LoadSave_FEof(s)) out += char(LoadSave_FGetC(s));
    return out;
  }
  // Writes the text through a stream of that mode and closes it; the close's result.
  static bool WriteWith(const char* name, const char* mode, const std::string& text) {
    LoadSaveStream* s = LoadSave_FOpen(name, mode);
    EXPECT_NE(s, nullptr) << mode;
    // EXPECT does not stop the helper, so a failed open has to leave here before the stream is
    // used.
    if (!s) return false;
    LoadSave_FWrite(text.data(), 1, int64_t(text.size()), s);
    return LoadSave_FClose(s);
  }
};

TEST_F(Streams, ModesTable) {
  // Starting from "old", the w modes empty the file, the a modes add at the end, and rw and r+
  // overwrite from the start, which leaves the d. Read modes open but drop the write.
  struct Case {
    const char* mode;
    bool opens;
    std::string after;  // the save-area file after writing "XY" and closing ("-" for none)
  } cases[] = {
      {"r", true, "-"},     {"rb", true, "-"},      {"rt", true, "-"},
      {"w", true, "XY"},    {"wb", true, "XY"},     {"wb+", true, "XY"},
      {"a", true, "oldXY"}, {"a+", true, "oldXY"},  {"rw", true, "XYd"},
      {"r+", true, "XYd"},
  };
  for (const Case& c : cases) {
    // Each mode has to start from the same content, not from what the previous one left.
    std::filesystem::remove(save + "m.txt");
    Put(save + "m.txt", "old");
    LoadSaveStream* s = LoadSave_FOpen("m.txt", c.mode);
    ASSERT_EQ(s != nullptr, c.opens) << c.mode;
    LoadSave_FWrite("XY", 1, 2, s);
    const bool wrote = LoadSave_FClose(s);
    EXPECT_EQ(wrote, c.after != "-") << c.mode;
    EXPECT_EQ(Get(save + "m.txt"), c.after == "-" ? "old" : c.after) << c.mode;
  }
}

TEST_F(Streams, MissingFiles) {
  EXPECT_EQ(LoadSave_FOpen("nowhere.txt", "r"), nullptr);
  EXPECT_EQ(LoadSave_FOpen("nowhere.txt", "rt"), nullptr);
  LoadSaveStream* s = LoadSave_FOpen("nowhere.txt", "w");
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(LoadSave_FEof(s));
  EXPECT_EQ(LoadSave_FTell(s), 0);
  EXPECT_TRUE(LoadSave_FClose(s));
  EXPECT_TRUE(Exists(save + "nowhere.txt")) << "an untouched writing stream leaves an empty file";
  EXPECT_EQ(Get(save + "nowhere.txt"), "");
  EXPECT_FALSE(LoadSave_FClose(nullptr));
}

TEST_F(Streams, ReadsTheBundleFirstAndWritesOnlyTheSaveArea) {
  Put(work + "shipped.txt", "bundle\n");
  // The name differs in case from the bundle file but still finds it. Its content is loaded, added
  // to, and saved under the spelling that was asked for.
  EXPECT_TRUE(WriteWith("Shipped.TXT", "a", "more\n"));
  EXPECT_EQ(Get(save + "Shipped.TXT"), "bundle\nmore\n");
  EXPECT_EQ(Get(work + "shipped.txt"), "bundle\n") << "the bundle copy is untouched";

  Put(save + "both.txt", "save");
  Put(work + "both.txt", "bundle");
  LoadSaveStream* s = LoadSave_FOpen("both.txt", "r");
  ASSERT_NE(s, nullptr);
  // When both areas hold the file, the bundle copy is the one read.
  EXPECT_EQ(Rest(s), "bundle");
  EXPECT_FALSE(LoadSave_FClose(s)) << "a read-only stream writes nothing back";
}

TEST_F(Streams, TextModeSkipsTheByteOrderMark) {
  // Only rt drops the mark, and only when all three bytes are there; the two bytes in short.txt
  // stay as text.
  Put(save + "bom.txt", "\xEF\xBB\xBFhi");
  Put(save + "only.txt", "\xEF\xBB\xBF");
  Put(save + "short.txt", "\xEF\xBB");
  for (auto [name, mode, text] : {std::tuple{"bom.txt", "rt", "hi"}, {"bom.txt", "r", "\xEF\xBB\xBFhi"},
                                   {"only.txt", "rt", ""}, {"short.txt", "rt", "\xEF\xBB"}}) {
    LoadSaveStream* s = LoadSave_FOpen(name, mode);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(Rest(s), text) << name << " " << mode;
    LoadSave_FClose(s);
  }
}

TEST_F(Streams, SeekOrigins) {
  Put(save + "ten.bin", "0123456789");
  LoadSaveStream* s = LoadSave_FOpen("ten.bin", "rb");
  ASSERT_NE(s, nullptr);
  // Each step starts where the last one stopped, in a file of 10 bytes. Origin 2 counts back from
  // the end, so 2 gives 8, and its results are kept within 0 and 10. Negative positions become 0,
  // an unknown origin such as 9 moves nothing, and a seek from the start may pass the end.
  struct Step {
    int64_t offset;
    int32_t origin;
    int64_t position;
  } steps[] = {{4, 0, 4}, {-3, 0, 0}, {5, 1, 5}, {-9, 1, 0}, {2, 2, 8}, {-4, 2, 10},
               {20, 2, 0}, {3, 0, 3}, {7, 9, 3}, {15, 0, 15}};
  for (const Step& st : steps) EXPECT_EQ(LoadSave_FSeek(s, st.offset, st.origin), st.position) << st.offset << "," << st.origin;
  EXPECT_TRUE(LoadSave_FEof(s));
  LoadSave_FClose(s);
}

TEST_F(Streams, WritingPastTheEndFillsTheGapWithZeros) {
  LoadSaveStream* s = LoadSave_FOpen("gap.bin", "wb");
  LoadSave_FSeek(s, 3, 0);
  LoadSave_FWrite("z", 1, 1, s);
  EXPECT_TRUE(LoadSave_FClose(s));
  // The length is given because a literal would otherwise end at its first zero.
  EXPECT_EQ(Get(save + "gap.bin"), std::string("\0\0\0z", 4));
}

TEST_F(Streams, GetCReadsSignedBytesAndStepsPastTheEnd) {
  Put(save + "ff.bin", "A\xFF");
  LoadSaveStream* s = LoadSave_FOpen("ff.bin", "rb");
  EXPECT_EQ(LoadSave_FGetC(s), 'A');
  EXPECT_EQ(LoadSave_FGetC(s), -1) << "byte 0xFF reads as the end does";
  EXPECT_FALSE(LoadSave_FEof(s) && LoadSave_FTell(s) != 2);
  EXPECT_EQ(LoadSave_FGetC(s), -1);
  // The file has two bytes, yet the failed read still moved the position from 2 to 3.
  EXPECT_EQ(LoadSave_FTell(s), 3);
  LoadSave_FClose(s);
}

TEST_F(Streams, EndOfLine) {
  Put(save + "l.txt", "a\r\nb\nc");
  LoadSaveStream* s = LoadSave_FOpen("l.txt", "r");
  std::string marks;
  while (!LoadSave_FEof(s)) {
    marks += LoadSave_AtEndOfLine(s) ? '|' : '.';
    LoadSave_FGetC(s);
  }
  // Both bytes of \r\n count as a line end, and so does the lone \n after b.
  EXPECT_EQ(marks, ".||.|.");
  EXPECT_TRUE(LoadSave_AtEndOfLine(s));
  LoadSave_FClose(s);
}

TEST_F(Streams, PutsWidensOnlyLoneLineFeeds) {
  LoadSaveStream* s = LoadSave_FOpen("p.txt", "w");
  // Seven bytes go in and each of the two lone line feeds gains a carriage return, so 9 are
  // counted; the existing \r\n is left alone.
  EXPECT_EQ(LoadSave_FPuts(s, "\na\r\nb\nc"), 9);
  EXPECT_EQ(LoadSave_FPuts(s, "plain"), 5);
  EXPECT_EQ(LoadSave_FPuts(s, ""), 0);
  EXPECT_TRUE(LoadSave_FClose(s));
  EXPECT_EQ(Get(save + "p.txt"), "\r\na\r\nb\r\ncplain");
}

TEST_F(Streams, ReadsRawBytes) {
  Put(save + "r.bin", "abcdef");
  LoadSaveStream* s = LoadSave_FOpen("r.bin", "rb");
  char got[8] = {};
  // The result counts bytes, not items: two items of 2 give 4. The zeroed array ends the text for
  // the comparison.
  EXPECT_EQ(LoadSave_FRead(got, 2, 2, s), 4);
  EXPECT_STREQ(got, "abcd");
  EXPECT_EQ(LoadSave_FRead(got, 1, 8, s), 2) << "cut at the end";
  EXPECT_EQ(LoadSave_FRead(got, 1, 8, s), 0);
  LoadSave_FClose(s);
}

TEST_F(Streams, ReadReal) {
  // The position shows what was consumed. Leading blanks are skipped even when no number follows,
  // so "   x" stops at 3, and an exponent without digits is left unread, so "1e" stops at 1.
  struct Case {
    std::string text;
    double value;
    int64_t position;
  } cases[] = {
      {"  12.5 rest", 12.5, 6}, {"\t-3e2,", -300, 5}, {"abc", 0, 0},     {"   x", 0, 3},
      {"0x10", 16, 4},          {"1e", 1, 1},         {"", 0, 0},        {"   ", 0, 3},
      {"7", 7, 1},              {"inf", INFINITY, 3}, {"1-2", 1, 1},     {".5.5", 0.5, 2},
  };
  for (const Case& c : cases) {
    Put(save + "n.txt", c.text);
    LoadSaveStream* s = LoadSave_FOpen("n.txt", "r");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(LoadSave_ReadReal(s), c.value) << c.text;
    EXPECT_EQ(LoadSave_FTell(s), c.position) << c.text;
    LoadSave_FClose(s);
  }
}

// The stream has no closing zero: a number running to the very end must not read the bytes
// that happen to follow it in memory.
TEST_F(Streams, ReadRealStopsAtTheStreamsEnd) {
  LoadSaveStream* s = LoadSave_FOpen("digits.txt", "w");
  LoadSave_FWrite("12345", 1, 5, s);
  // Room behind the data holds more digits, as a grown buffer would after an overwrite.
  LoadSave_FWrite("999", 1, 3, s);
  // Eight bytes were written; cutting the size to 5 leaves 999 in memory right behind the data.
  // Reading on would give 12345999.
  s->buffer->m_UsedSize = 5;
  // The writes left the position behind the data, so it goes back to the start first.
  LoadSave_FSeek(s, 0, 0);
  EXPECT_EQ(LoadSave_ReadReal(s), 12345);
  EXPECT_EQ(LoadSave_FTell(s), 5);
  LoadSave_FClose(s);
}

}  // namespace
