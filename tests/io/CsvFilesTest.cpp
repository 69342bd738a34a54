/*
 * Turns CSV bytes into ds grids and compares the cells with expected rows. Tests put a file into
 * the temporary save or bundle folder, load it by name with CSV_Load, and read the resulting grid
 * back through Cells. Grids made during a test stay in the global table until TearDown destroys
 * them.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "FileLayerFixture.h"
#include "foundation/formats/CSV.h"
#include "foundation/ds/DsGrid.h"
#include "foundation/ds/DsHandleTable.h"
#include "foundation/values/RValue.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

class CsvFiles : public FileLayer {
 protected:
  void TearDown() override {
    // The grid table is global and outlives the fixture object, so leftovers would reach later
    // tests; NothingToReadMakesNoGrid expects slot 0 to be empty.
    Ds_DestroyAll();
    FileLayer::TearDown();
  }

  // The grid's cells, row by row: strings as they are, anything else as "#".
  static Rows Cells(int32_t index) {
    const DsGrid* grid = g_DsGrids.Get(index);
    Rows rows;
    // An index without a grid gives no rows, so a failed load shows as a mismatch instead of a
    // null dereference.
    if (!grid) return rows;
    for (int32_t y = 0; y < grid->m_Height; ++y) {
      rows.emplace_back();
      for (int32_t x = 0; x < grid->m_Width; ++x) {
        const RValue* cell = grid->Cell(x, y);
        rows.back().push_back(RValue_Kind(cell) == VALUE_STRING ? RValue_GetString(cell) : "#");
      }
    }
    return rows;
  }
  Rows Load(const std::string& bytes) {
    Put(save + "t.csv", bytes);
    return Cells(CSV_Load("t.csv"));
  }
};

TEST_F(CsvFiles, GridShapeComesFromTheFirstLine) {
  // The first line sets the width to 2: "c,d,e" loses its "e", and the row "f" leaves a second
  // cell that holds no string, hence "#".
  EXPECT_EQ(Load("a,b\nc,d,e\nf"), (Rows{{"a", "b"}, {"c", "d"}, {"f", "#"}}));
  EXPECT_EQ(Load("12,3.5\n"), (Rows{{"12", "3.5"}}));  // numbers stay texts
}

TEST_F(CsvFiles, LineBreaksQuotesAndMarks) {
  const struct {
    const char* bytes;
    Rows rows;
  } cases[] = {
      {"a,b\r\nc,d\r\n", {{"a", "b"}, {"c", "d"}}},
      {"\r\n\na\r\n\r\n\n\rb\n\n", {{"a"}, {"b"}}},
      {"a\rb", {{"a"}, {"b"}}},
      {"\xEF\xBB\xBFx,y\n", {{"x", "y"}}},
      {"\"a,b\",\"say \"\"hi\"\"\"\n", {{"a,b", "say \"hi\""}}},
      {"\"line\r\nbreak\",z\n", {{"line\r\nbreak", "z"}}},
      {"\"one\"\n\"two\"\n\"three\"", {{"one"}, {"two"}, {"three"}}},
      {"a\"b,c\"d,e\n", {{"ab,cd", "e"}}},  // a quote opens mid-field too
      {"a,,\n", {{"a", "", ""}}},
      {"\"unclosed,\nstill", {{"unclosed,\nstill"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(Load(c.bytes), c.rows) << c.bytes;
}

TEST_F(CsvFiles, NothingToReadMakesNoGrid) {
  for (const char* bytes : {"", "\r\n\n\r", "\xEF\xBB\xBF"}) {
    Put(save + "t.csv", bytes);
    EXPECT_EQ(CSV_Load("t.csv"), -1) << bytes;
  }
  EXPECT_EQ(CSV_Load("missing.csv"), -1);
  EXPECT_EQ(g_DsGrids.Get(0), nullptr);
}

TEST_F(CsvFiles, SaveAreaBeforeBundle) {
  Put(work + "data/t.csv", "bundle");
  EXPECT_EQ(Cells(CSV_Load("data/t.csv")), (Rows{{"bundle"}}));
  Put(save + "data/t.csv", "save");
  EXPECT_EQ(Cells(CSV_Load("data/t.csv")), (Rows{{"save"}}));
}

TEST_F(CsvFiles, NamesMayNotClimbOut) {
  // The file really exists one level above the save area, so the -1 results below come from the
  // names and not from an absent file.
  Put(root + "/secret.csv", "secret");
  Put(save + "inner/x.csv", "x");
  EXPECT_EQ(CSV_Load("../secret.csv"), -1);
  EXPECT_EQ(CSV_Load("inner/../../secret.csv"), -1);
  EXPECT_EQ(Cells(CSV_Load("inner/../inner/x.csv")), (Rows{{"x"}}));
  // An absolute name inside the working directory maps to the save area and the bundle.
  EXPECT_EQ(Cells(CSV_Load((work + "inner/x.csv").c_str())), (Rows{{"x"}}));
}

TEST_F(CsvFiles, SplitRowsStopsAtTheCount) {
  char text[] = "a\r\nb\nc";
  // The count of 2 ends the splitting after "b", so the text from offset 5 on is still "c".
  char** rows = CSV_SplitRows(text, 2, 6);
  ASSERT_NE(rows, nullptr);
  EXPECT_STREQ(rows[0], "a");
  EXPECT_STREQ(rows[1], "b");
  EXPECT_STREQ(text + 5, "c");
  MemoryManager::Free(rows);
  EXPECT_EQ(CSV_SplitRows(text, 0, 6), nullptr);
  EXPECT_FALSE(CSV_FillGrid(rows, 0, 7));
}

// Files written by Python's csv module read back to the rows it was given.
TEST_F(CsvFiles, ReadsWhatPythonWrites) {
  const Rows rows = {{"name", "text", "n"},
                     {"plain", "with, comma", "1"},
                     {"quote \"q\"", "multi\nline\r\nfield", "-2.5"},
                     {"", "trailing space ", "\xC3\xA9t\xC3\xA9"}};
  std::string json = "[";
  for (const auto& row : rows) {
    // The size exceeds 1 once a row has been added to the opening bracket, so only later rows get
    // a comma.
    json += json.size() > 1 ? ",[" : "[";
    for (size_t i = 0; i < row.size(); ++i) {
      json += i ? ",\"" : "\"";
      for (char c : row[i]) {
        // Escapes just the characters these rows contain; a row with a tab or another control
        // character would need its own case to stay valid JSON.
        if (c == '"' || c == '\\') json += '\\';
        if (c == '\n') json += "\\n";
        else if (c == '\r') json += "\\r";
        else json += c;
      }
      json += '"';
    }
    json += ']';
  }
  json += ']';
  for (const char* mode : {"minimal", "all", "all bom"}) {
    const std::string command = "/usr/bin/python3 " KV_TEST_SOURCE_DIR "/io/csv_writer.py " + save + "py.csv " + mode;
    FILE* pipe = popen(command.c_str(), "w");
    ASSERT_NE(pipe, nullptr);
    fputs(json.c_str(), pipe);
    // pclose waits for the script to end, so the file is complete before it is loaded.
    ASSERT_EQ(pclose(pipe), 0);
    EXPECT_EQ(Cells(CSV_Load("py.csv")), rows) << mode;
  }
}

}  // namespace
