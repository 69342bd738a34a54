// The high-score table and its file "hiscore.dat".
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "io/LoadSave.h"
#include "runner/Run_Score.h"
#include "support/TempFolder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Each test starts with its own folder as the save directory, an emptied table and the changed
// flag off. File and Write reach hiscore.dat directly, so expected bytes come from Make and not
// from HighScore_Save itself.
class HighScoreTest : public testing::Test {
 protected:
  void SetUp() override {
    LoadSave_SetSaveDirectory(m_Save.Path().c_str());
    HighScore_Clear();
    g_HighScoreDirty = false;
  }
  // Runs before m_Save is destroyed, so the save directory no longer names the folder when that
  // goes.
  void TearDown() override { LoadSave_SetSaveDirectory(nullptr); }

  // A missing file gives an empty vector, because a stream that failed to open yields no
  // characters; tests use that to show that nothing was written.
  Bytes File() const {
    std::ifstream in(m_Save.Path() + "/hiscore.dat", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  void Write(const Bytes& b) const {
    std::ofstream(m_Save.Path() + "/hiscore.dat", std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
  }
  // Copies the value in the host's byte order; memcpy is needed because the end of the buffer need
  // not be aligned for a uint32_t.
  static void Put(Bytes& b, uint32_t v) {
    b.resize(b.size() + 4);
    memcpy(&b[b.size() - 4], &v, 4);
  }
  // A file of entries {name, score}; the size field is the real size unless given.
  static Bytes Make(const std::vector<std::pair<std::string, int32_t>>& entries, int64_t size = -1) {
    Bytes b = {'H', 'I', 'S', 'C'};
    // Holds the place of the size field, which is filled in once the entries are appended and the
    // length is known.
    Put(b, 0);
    for (const auto& [name, score] : entries) {
      Put(b, uint32_t(name.size()));
      b.insert(b.end(), name.begin(), name.end());
      // The outer % 4 turns a fill of 4 into 0: "abcd" gets no filler, while "e" gets three bytes.
      b.insert(b.end(), (4 - name.size() % 4) % 4, 0xF0);
      Put(b, uint32_t(score));
    }
    // The size counts the whole file, header included: {"x", 3} gives 8 + 4 + 1 + 3 + 4 = 20.
    const uint32_t n = size < 0 ? uint32_t(b.size()) : uint32_t(size);
    memcpy(&b[4], &n, 4);
    return b;
  }

  TempFolder m_Save;
};

TEST_F(HighScoreTest, AddingKeepsScoreOrder) {
  HighScore_Add("zero", 0);
  EXPECT_FALSE(g_HighScoreDirty) << "0 beats nothing in a fresh table";
  EXPECT_STREQ(HighScore_GetName(1), "<nobody>");
  HighScore_Add("a", 100);
  HighScore_Add("b", 50);
  HighScore_Add("c", 100);
  EXPECT_TRUE(g_HighScoreDirty);
  EXPECT_STREQ(HighScore_GetName(1), "a");
  EXPECT_STREQ(HighScore_GetName(2), "c") << "an equal score goes after the earlier one";
  EXPECT_STREQ(HighScore_GetName(3), "b");
  EXPECT_EQ(HighScore_GetValue(3), 50);
  EXPECT_STREQ(HighScore_GetName(4), "<nobody>");
  EXPECT_EQ(HighScore_GetValue(10), 0);
  // Each score beats all before it and enters at place 1, so ten of them push out a, c and b and
  // leave the first, 1000, at place 10.
  for (int i = 0; i < 10; ++i) HighScore_Add("late", 1000 + i);
  EXPECT_EQ(HighScore_GetValue(1), 1009);
  EXPECT_EQ(HighScore_GetValue(10), 1000) << "the tenth falls off";
  EXPECT_EQ(HighScore_GetValue(0), 0);
  EXPECT_EQ(HighScore_GetName(11), nullptr) << "places outside 1..10 stay outside the table";
}

TEST_F(HighScoreTest, SavedFilePadsNamesWithF0) {
  HighScore_Add("abcd", 7);
  HighScore_Add("e", 5);
  HighScore_Save();
  EXPECT_FALSE(g_HighScoreDirty);
  std::vector<std::pair<std::string, int32_t>> entries = {{"abcd", 7}, {"e", 5}};
  // A save writes all ten places, so the unused eight appear with their placeholder name and score
  // 0.
  for (int i = 0; i < 8; ++i) entries.push_back({"<nobody>", 0});
  EXPECT_EQ(File(), Make(entries));
}

TEST_F(HighScoreTest, OnlyAChangedTableIsWritten) {
  HighScore_Save();
  EXPECT_TRUE(File().empty()) << "nothing changed";
  Write(Make({{"x", 3}}));
  HighScore_Load();
  HighScore_Clear();
  HighScore_Save();
  EXPECT_EQ(File(), Make({{"x", 3}})) << "a clear alone is not saved";
  HighScore_Add("y", 4);
  HighScore_Save();
  EXPECT_NE(File(), Make({{"x", 3}}));
}

TEST_F(HighScoreTest, LoadReadsEntriesInOrder) {
  std::vector<std::pair<std::string, int32_t>> entries;
  // Name lengths 1 to 10 go through every padding case, and the empty name at i = 3 lands at place
  // 4. Scores fall from 100 to 91.
  for (int i = 0; i < 10; ++i) entries.push_back({i == 3 ? "" : std::string(size_t(i + 1), char('a' + i)), 100 - i});
  Write(Make(entries));
  g_HighScoreDirty = true;
  HighScore_Load();
  EXPECT_FALSE(g_HighScoreDirty);
  EXPECT_STREQ(HighScore_GetName(1), "a");
  EXPECT_EQ(HighScore_GetName(4), nullptr) << "length 0 gives no name";
  EXPECT_STREQ(HighScore_GetName(10), "jjjjjjjjjj");
  EXPECT_EQ(HighScore_GetValue(10), 91);
}

TEST_F(HighScoreTest, ForeignAndDamagedFiles) {
  HighScore_Add("keep", 9);
  Bytes wrongMagic = Make({{"x", 1}});
  wrongMagic[0] = 'X';
  Write(wrongMagic);
  HighScore_Load();
  EXPECT_STREQ(HighScore_GetName(1), "keep");

  Bytes bigSize = Make({{"x", 1}});
  Write(Make({{"x", 1}}, int64_t(bigSize.size()) + 1));
  HighScore_Load();
  EXPECT_STREQ(HighScore_GetName(1), "keep") << "a size field beyond the bytes read";

  // A name longer than 256 stops the reading: the entries before keep the file's values, that
  // entry loses its name and keeps its score, the rest keep theirs.
  HighScore_Clear();
  HighScore_Add("old1", 50);
  // The higher score goes first, so old1 with 50 sits at place 2. That 50 is what remains there
  // after the load, since the file's 80 is never reached.
  HighScore_Add("old0", 60);
  Write(Make({{"new0", 70}, {std::string(257, 'n'), 80}}));
  HighScore_Load();
  EXPECT_STREQ(HighScore_GetName(1), "new0");
  EXPECT_EQ(HighScore_GetValue(1), 70);
  EXPECT_EQ(HighScore_GetName(2), nullptr);
  EXPECT_EQ(HighScore_GetValue(2), 50);
  EXPECT_STREQ(HighScore_GetName(3), "<nobody>");

  // A file cut inside its entries is read up to the cut and no further.
  Bytes cut = Make({{"p", 1}, {"qqqqqqqq", 2}});
  // The whole file is 8 + 12 + 16 = 36 bytes; cutting it to 30 leaves six of the eight q's. The
  // size field is then set to 30, or the load would refuse the file for its size before reading an
  // entry.
  cut.resize(cut.size() - 6);
  const uint32_t n = uint32_t(cut.size());
  memcpy(&cut[4], &n, 4);
  Write(cut);
  HighScore_Load();
  EXPECT_STREQ(HighScore_GetName(1), "p");
  EXPECT_EQ(HighScore_GetName(2), nullptr);
}

TEST_F(HighScoreTest, UnwritableFileIsReportedAndForgotten) {
  std::filesystem::create_directory(m_Save.Path() + "/hiscore.dat");  // a folder in the file's place
  HighScore_Add("x", 1);
  HighScore_Save();
  // The flag is cleared even though nothing could be written, so the change does not stay marked
  // for a later save.
  EXPECT_FALSE(g_HighScoreDirty);
}

}  // namespace
