/*
 * Exercises the two-dimensional grid container: writes to cells, rectangles and disks, copies
 * between regions, resizing, queries, sorting, and the hold a grid has on strings and structs. A
 * test builds small grids on the stack, fills them with known numbers and compares the outcome,
 * often through Cells, which lists a grid row by row. Region corners are inclusive cell indices,
 * and queries write their answer into an RValue passed by the caller. Raised errors and console
 * lines are captured separately by the shared world, so a test can tell one from the other.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "DsFixture.h"
#include "foundation/ds/DsGrid.h"
#include "foundation/text/Random.h"

namespace {

class Grids : public DsWorld {
 protected:
  // Cell (x, y) holds x * 10 + y.
  static void Fill(DsGrid& g) {
    for (int32_t x = 0; x < g.m_Width; ++x)
      for (int32_t y = 0; y < g.m_Height; ++y) {
        // The value names its cell: 23 stands for x 2, y 3. This stays unique while the grid is at
        // most 10 high.
        const RValue v = Num(x * 10 + y);
        g.SetCell(x, y, &v);
      }
  }
  static std::vector<double> Cells(const DsGrid& g) {
    std::vector<double> out;
    // Rows form the outer loop, so cell (x, y) lands at index y * width + x. The raw val is read,
    // so the result is meaningful for cells that hold reals.
    for (int32_t y = 0; y < g.m_Height; ++y)
      for (int32_t x = 0; x < g.m_Width; ++x) out.push_back(g.Cell(x, y)->val);
    return out;
  }
  static double At(const DsGrid& g, int32_t x, int32_t y) { return g.Cell(x, y)->val; }
};

TEST_F(Grids, FreshGridHoldsZeroAndBadSizesHoldNoCells) {
  DsGrid g(3, 2);
  EXPECT_EQ(Cells(g), std::vector<double>(6, 0));
  EXPECT_EQ(g.Cell(2, 1)->kind, uint32_t(VALUE_REAL));
  // A negative size is stored as given but allocates nothing, so code that walks the cells cannot
  // take m_Width as proof that there are any.
  DsGrid empty(-2, 5);
  EXPECT_EQ(empty.m_pCells, nullptr);
  EXPECT_EQ(empty.m_Width, -2);
  EXPECT_EQ(empty.m_Height, 5);
  // Too many cells for 32-bit counts: refused, never a wrapped size.
  DsGrid huge(100000, 100000);
  // 100000 * 100000 cells of 16 bytes make the 160000000000 bytes in the message. Here the width
  // becomes 0, unlike the negative size above.
  EXPECT_EQ(huge.m_pCells, nullptr);
  EXPECT_EQ(huge.m_Width, 0);
  EXPECT_EQ(Errors(), std::vector<std::string>{"Memory allocation failed: Attempting to allocate 160000000000 bytes\n"});
  DsGrid small(2, 2);
  // 65536 * 65536 is 2^32, which would wrap to 0 in 32 bits. The refused resize leaves the old
  // grid in place.
  small.Resize(65536, 65536);
  EXPECT_EQ(small.m_Width, 2);
  EXPECT_EQ(Errors().size(), 2u);
  const RValue v = Num(1);
  // The grid has no cells, so these calls must return without touching memory, even for a radius
  // far beyond the integer range.
  huge.SetRegion(DS_GRID_SET, 0, 0, 99999, 99999, &v);
  huge.SetDisk(DS_GRID_SET, &v, 50, 50, 1e300);
  // 65536 * 32768 is 2^31, one more than INT32_MAX, and gives -1. 46340 is the largest side whose
  // square still fits.
  EXPECT_EQ(DsGrid::CellCount(65536, 32768), -1);
  EXPECT_EQ(DsGrid::CellCount(46340, 46340), 46340LL * 46340);
}

TEST_F(Grids, AddAndMultiplyByKind) {
  DsGrid g(4, 1);
  Held cd{Str("cd")}, ab{Str("ab")};
  for (int x = 0; x < 3; ++x) g.SetCell(x, 0, &cd.v);
  const RValue five = Num(5), two = Num(2), i3 = Int32(3);
  // Cells 0 to 2 hold "cd" and cell 3 holds 0. Adding a string to a string appends, adding a
  // number to a string replaces it, and multiplying a string leaves it alone. Cell 3 goes 0 + 3 =
  // 3, then 3 * 2 = 6, and the unknown operation 99 changes nothing.
  g.ApplyOp(DS_GRID_ADD, g.Cell(0, 0), &ab.v);
  g.ApplyOp(DS_GRID_ADD, g.Cell(1, 0), &five);
  g.ApplyOp(DS_GRID_MULTIPLY, g.Cell(2, 0), &two);
  g.ApplyOp(DS_GRID_ADD, g.Cell(3, 0), &i3);
  g.ApplyOp(DS_GRID_MULTIPLY, g.Cell(3, 0), &two);
  g.ApplyOp(99, g.Cell(3, 0), &two);
  EXPECT_EQ(Text(g.Cell(0, 0)), "cdab");
  EXPECT_EQ(g.Cell(1, 0)->val, 5);
  EXPECT_EQ(Text(g.Cell(2, 0)), "cd");
  EXPECT_EQ(g.Cell(3, 0)->val, 6);
}

TEST_F(Grids, ConcatenationStopsAt1023Bytes) {
  DsGrid g(1, 1);
  const std::string a(700, 'a'), b(700, 'b');
  Held ta{Str(a.c_str())}, tb{Str(b.c_str())};
  g.SetCell(0, 0, &ta.v);
  g.ApplyOp(DS_GRID_ADD, g.Cell(0, 0), &tb.v);
  // Of the 1400 bytes, the 700 of the cell stay and 1023 - 700 = 323 of the added text fit.
  EXPECT_EQ(Text(g.Cell(0, 0)), a + std::string(323, 'b'));
}

TEST_F(Grids, SingleCellWritesOutsideTheGridOnlyLog) {
  DsGrid g(2, 2);
  const RValue v = Num(3);
  // Column 2 is the first one past a width of 2. The 7 is the grid number that appears in the
  // message.
  g.Set(7, DS_GRID_ADD, 2, 0, &v);
  g.Set(7, DS_GRID_MULTIPLY, 0, -1, &v);
  g.Set(7, DS_GRID_ADD, 1, 1, &v);
  EXPECT_EQ(ConsoleLines(), (std::vector<std::string>{"Grid 7, index out of bounds writing [2,0] - size is [2,2]\n",
                                                      "Grid 7, index out of bounds writing [0,-1] - size is [2,2]\n"}));
  EXPECT_EQ(Cells(g), (std::vector<double>{0, 0, 0, 3}));
}

TEST_F(Grids, RegionsTakeCornersInAnyOrderAndClip) {
  DsGrid a(5, 4), b(5, 4);
  const RValue v = Num(1);
  a.SetRegion(DS_GRID_SET, 3, 2, 1, 0, &v);
  b.SetRegion(DS_GRID_SET, 1, 0, 3, 2, &v);
  EXPECT_EQ(Cells(a), Cells(b));
  // Index 5 * 1 + 2 is cell (2, 1), inside the rectangle; without this check two untouched grids
  // would also compare equal.
  EXPECT_EQ(Cells(a)[5 * 1 + 2], 1);
  DsGrid c(5, 4);
  // Regions wholly outside must vanish; clamping both corners to the border would wrongly write an
  // edge cell.
  c.SetRegion(DS_GRID_SET, 10, 10, 20, 20, &v);
  c.SetRegion(DS_GRID_SET, INT32_MIN, INT32_MIN, -1, -1, &v);
  EXPECT_EQ(Cells(c), std::vector<double>(20, 0));
  // The span from INT32_MIN to INT32_MAX does not fit in 32 bits, so the limits have to be clipped
  // before any size is computed. ADD is used because a cell visited twice would show 2.
  c.SetRegion(DS_GRID_ADD, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, &v);
  EXPECT_EQ(Cells(c), std::vector<double>(20, 1));
}

TEST_F(Grids, DisksCoverCellsWithinTheRadius) {
  DsGrid g(6, 6);
  const RValue v = Num(1);
  // Radius 0 covers the centre cell when the centre lies on whole coordinates, here index 3 * 6 +
  // 2.
  g.SetDisk(DS_GRID_SET, &v, 2, 3, 0);
  std::vector<double> expected(36, 0);
  expected[3 * 6 + 2] = 1;
  EXPECT_EQ(Cells(g), expected);
  DsGrid h(6, 6);
  // No cell is at distance 0 from x 2.5, a NaN centre matches nothing, and the last disk lies far
  // outside the integer range.
  h.SetDisk(DS_GRID_SET, &v, 2.5, 3, 0);
  h.SetDisk(DS_GRID_SET, &v, NAN, 3, 2);
  h.SetDisk(DS_GRID_SET, &v, -1e300, 1e300, 1e10);
  EXPECT_EQ(Cells(h), std::vector<double>(36, 0));
  // The edge counts as inside: the four direct neighbours are at distance 1, while the diagonal
  // ones are at about 1.41 and stay 0.
  h.SetDisk(DS_GRID_ADD, &v, 2, 2, 1);
  EXPECT_EQ(At(h, 2, 2) + At(h, 1, 2) + At(h, 3, 2) + At(h, 2, 1) + At(h, 2, 3), 5);
  EXPECT_EQ(At(h, 1, 1), 0);
}

// Copying a region of a grid onto itself, shifted every way, gives what a copy from a separate
// grid gives.
TEST_F(Grids, RegionCopyOntoItselfIsOverlapSafe) {
  struct Shift {
    int32_t x1, y1, x2, y2, x, y;
  } shifts[] = {
      {0, 0, 3, 3, 1, 0},  {0, 0, 3, 3, 0, 1},   {1, 1, 4, 4, 0, 0},   {1, 1, 4, 4, 2, 2},  {1, 0, 4, 3, 0, 1},
      {0, 1, 3, 4, 1, 0},  {4, 4, 0, 0, 1, 1},   {0, 0, 5, 5, -2, -1}, {2, 2, 5, 5, 0, 0},  {0, 0, 5, 5, 0, 0},
      {-3, -3, 9, 9, 1, 2}, {0, 0, 2, 2, 4, 4},  {0, 0, 5, 5, 6, 6},   {0, 0, 5, 5, -6, 0},
  };
  for (const Shift& s : shifts) {
    // ADD shows a wrong walking order by its sums. With the first shift, row 0 holds 0, 10, 20,
    // 30; walking left to right, cell 2 becomes 20 + 10 = 30 and cell 3 then 30 + 30 = 60, where
    // 30 + 20 = 50 is right.
    for (int32_t op : {DS_GRID_SET, DS_GRID_ADD}) {
      // Rebuilt in each round, since both operations change their target. The source starts with
      // the same cells as self but is not written to, which makes target the reference.
      DsGrid self(6, 6), target(6, 6), source(6, 6);
      Fill(self);
      Fill(target);
      Fill(source);
      self.SetGridRegion(op, &self, s.x1, s.y1, s.x2, s.y2, s.x, s.y);
      target.SetGridRegion(op, &source, s.x1, s.y1, s.x2, s.y2, s.x, s.y);
      EXPECT_EQ(Cells(self), Cells(target)) << s.x1 << "," << s.y1 << "," << s.x2 << "," << s.y2 << " at " << s.x << "," << s.y
                                            << " op " << op;
    }
  }
}

TEST_F(Grids, RegionCopyBetweenSizesStaysInsideBoth) {
  DsGrid small(2, 2), big(5, 5);
  Fill(big);
  // Just one cell fits at (1, 1), and it receives source cell (0, 0), which holds 0.
  small.SetGridRegion(DS_GRID_SET, &big, 0, 0, 4, 4, 1, 1);
  EXPECT_EQ(Cells(small), (std::vector<double>{0, 0, 0, 0}));
  EXPECT_EQ(At(small, 1, 1), 0);
  // The source rectangle is 3 wide and 2 high; its third column is cut off because the target has
  // two.
  small.SetGridRegion(DS_GRID_SET, &big, 2, 3, 4, 4, 0, 0);
  EXPECT_EQ(Cells(small), (std::vector<double>{23, 33, 24, 34}));
  // Target (4, 4) is the last cell of big, so it takes the 23 from the corner of small and the
  // rest is clipped.
  big.SetGridRegion(DS_GRID_SET, &small, 0, 0, 1, 1, 4, 4);
  EXPECT_EQ(At(big, 4, 4), 23);
  EXPECT_EQ(At(big, 3, 3), 33);
}

TEST_F(Grids, ResizeKeepsTheCommonCells) {
  DsGrid g(3, 3);
  Fill(g);
  Held s{Str("s")};
  g.SetCell(2, 2, &s.v);
  g.Resize(2, 4);
  // Columns 0 and 1 of the three old rows survive, and the added fourth row is filled with zeros.
  EXPECT_EQ(Cells(g), (std::vector<double>{0, 10, 1, 11, 2, 12, 0, 0}));
  EXPECT_EQ(s.v.pRefString->m_RefCount, 1) << "the cut-off cell was released";
  // A width of 0 releases the cells but still records the new height.
  g.Resize(0, 4);
  EXPECT_EQ(g.m_pCells, nullptr);
  EXPECT_EQ(g.m_Height, 4);
}

TEST_F(Grids, RectangleQueries) {
  DsGrid g(3, 3);
  Fill(g);
  RValue r = Undefined();
  g.GetSum(&r, 0, 0, 1, 1);
  EXPECT_EQ(r.val, 0 + 1 + 10 + 11);
  // Corners in reverse order select row 2, with the cells 2, 12 and 22 and a mean of 12.
  g.GetMean(&r, 2, 2, 0, 2);
  EXPECT_EQ(r.val, (2 + 12 + 22) / 3.0);
  g.GetMax(&r, 0, 0, 2, 2);
  EXPECT_EQ(r.val, 22);
  g.GetMin(&r, 1, 1, 2, 2);
  EXPECT_EQ(r.val, 11);
  const RValue present = Num(21), absent = Num(99);
  g.ValueExists(&r, 0, 0, 2, 2, &present);
  EXPECT_EQ(r.val, 1);
  g.ValueX(&r, 0, 0, 2, 2, &present);
  EXPECT_EQ(r.val, 2);
  g.ValueY(&r, 0, 0, 2, 2, &present);
  EXPECT_EQ(r.val, 1);
  g.ValueX(&r, 0, 0, 2, 2, &absent);
  EXPECT_EQ(r.val, -1);
  r = Num(7);
  g.GetMax(&r, 5, 5, 6, 6);
  EXPECT_EQ(r.val, 7) << "an empty rectangle leaves the result";
}

TEST_F(Grids, ValueXVisitsColumnsFirst) {
  DsGrid g(3, 3);
  const RValue v = Num(4);
  // The value sits at (1, 0) and (0, 2). A search by rows would meet (1, 0) first; by columns, x 0
  // is finished before x 1, so the match is (0, 2).
  g.SetCell(1, 0, &v);
  g.SetCell(0, 2, &v);
  RValue r = Undefined();
  g.ValueX(&r, 0, 0, 2, 2, &v);
  EXPECT_EQ(r.val, 0);
  g.ValueY(&r, 0, 0, 2, 2, &v);
  EXPECT_EQ(r.val, 2);
}

// Each search answers for the first equal cell in column order, or says there is none.
TEST_F(Grids, ValueSearchesAnswerTheFirstMatchOrNone) {
  DsGrid g(3, 3);
  const RValue v = Num(5), absent = Num(6);
  g.SetCell(2, 0, &v);
  g.SetCell(1, 2, &v);
  struct Case {
    const char* what;
    std::function<void(RValue*, const RValue*)> search;
    double found, none;
  };
  // The value 5 is at (2, 0) and (1, 2), and column order meets (1, 2) first, hence x 1 and y 2.
  // The y case passes its corners reversed, which must not change the order of the walk. The disk
  // of radius 2 around (1, 1) covers the whole grid, whose corners are about 1.41 away.
  const Case cases[] = {
      {"exists", [&](RValue* r, const RValue* s) { g.ValueExists(r, 0, 0, 2, 2, s); }, 1, 0},
      {"x", [&](RValue* r, const RValue* s) { g.ValueX(r, 0, 0, 2, 2, s); }, 1, -1},
      {"y", [&](RValue* r, const RValue* s) { g.ValueY(r, 2, 2, 0, 0, s); }, 2, -1},
      {"disk exists", [&](RValue* r, const RValue* s) { g.ValueDiskExists(r, 1, 1, 2, s); }, 1, 0},
      {"disk x", [&](RValue* r, const RValue* s) { g.ValueDiskX(r, 1, 1, 2, s); }, 1, -1},
      {"disk y", [&](RValue* r, const RValue* s) { g.ValueDiskY(r, 1, 1, 2, s); }, 2, -1},
  };
  for (const Case& c : cases) {
    RValue r = Undefined();
    c.search(&r, &v);
    EXPECT_EQ(r.kind, uint32_t(VALUE_REAL)) << c.what;
    EXPECT_EQ(r.val, c.found) << c.what;
    c.search(&r, &absent);
    EXPECT_EQ(r.val, c.none) << c.what;
  }
}

TEST_F(Grids, MaximumTiesKeepTheEarlierCell) {
  DsGrid g(2, 1);
  // The two values are equal but of different kinds, so the kind of the result tells which cell
  // was kept.
  const RValue a = Num(2), b = Int32(2);
  g.SetCell(0, 0, &a);
  g.SetCell(1, 0, &b);
  RValue r = Undefined();
  g.GetMax(&r, 0, 0, 1, 0);
  EXPECT_EQ(r.kind, uint32_t(VALUE_REAL));
  g.GetMin(&r, 0, 0, 1, 0);
  EXPECT_EQ(r.kind, uint32_t(VALUE_REAL));
}

TEST_F(Grids, MixedKindsWarnWhileDebugChecksAreOn) {
  DsGrid g(2, 2);
  Held s{Str("5")};
  g.SetCell(1, 1, &s.v);
  RValue r = Undefined();
  g.GetMax(&r, 0, 0, 1, 1);
  g.GetMin(&r, 0, 0, 1, 1);
  g.GetDiskMax(&r, 0, 0, 5);
  g.GetDiskMin(&r, 0, 0, 5);
  // The result may be one of the strings, so it is freed before r is used again.
  RValue_Free(&r);
  EXPECT_EQ(ConsoleLines(),
            (std::vector<std::string>{"Warning:: ds_grid_get_max called on grid with mix of strings and numerical values\n",
                                      "Warning:: ds_grid_get_min called on grid with mix of strings and numerical values\n",
                                      "Warning:: ds_grid_get_max called on grid with mix of strings and numerical values\n",
                                      "Warning:: ds_grid_get_disk_min called on grid with mix of strings and numerical values\n"}));
  ClearConsole();
  g_DebugChecks = false;
  g.GetMax(&r, 0, 0, 1, 1);
  // The flag is global, so it is switched back on at once for the code and tests that follow.
  g_DebugChecks = true;
  RValue_Free(&r);
  EXPECT_TRUE(ConsoleLines().empty());
}

TEST_F(Grids, SumRaisesOnCellsThatAreNoNumbers) {
  DsGrid g(2, 1);
  Held word{Str("word")};
  g.SetCell(1, 0, &word.v);
  RValue r = Undefined();
  // The rectangle sum raises an error on a string, whereas the disk sum in the next test passes
  // over it.
  g.GetSum(&r, 0, 0, 1, 0);
  EXPECT_EQ(Errors(), std::vector<std::string>{"Unknown Function argument 1 incorrect type (string) expecting a Number (QZGR)"});
}

TEST_F(Grids, DiskSumAndMeanCountPlainNumbersOnly) {
  DsGrid g(3, 1);
  Held three{Str("3")};
  const RValue one = Num(1), two = Int32(2);
  g.SetCell(0, 0, &one);
  g.SetCell(1, 0, &two);
  g.SetCell(2, 0, &three.v);
  RValue r = Undefined();
  // The disk covers all three cells, but the int32 and the string are not counted, so the sum is 1
  // and the mean 1 / 1.
  g.GetDiskSum(&r, 1, 0, 1);
  EXPECT_EQ(r.val, 1);
  g.GetDiskMean(&r, 1, 0, 1);
  EXPECT_EQ(r.val, 1);
  // The disk holds just the string cell, so nothing is counted and the mean is 0 instead of a
  // division by zero.
  g.GetDiskMean(&r, 2, 0, 0);
  EXPECT_EQ(r.val, 0);
  // Searching is not limited to reals as summing is: the int32 cell is found at x 1.
  const RValue search = Int32(2);
  g.ValueDiskX(&r, 1, 0, 1, &search);
  EXPECT_EQ(r.val, 1);
  g.ValueDiskExists(&r, 0, 0, 0.5, &search);
  EXPECT_EQ(r.val, 0);
}

TEST_F(Grids, ShuffleKeepsTheCells) {
  // A fixed seed makes the shuffle repeatable; otherwise the check that the order changed could
  // fail by chance.
  Random_Seed(7);
  DsGrid g(5, 4);
  Fill(g);
  const std::vector<double> before = Cells(g);
  g.Shuffle();
  std::vector<double> after = Cells(g);
  EXPECT_NE(after, before);
  std::sort(after.begin(), after.end());
  std::vector<double> sorted = before;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(after, sorted);
}

TEST_F(Grids, SortMovesWholeRows) {
  DsGrid g(2, 4);
  const double keys[] = {3, 1, 4, 2};
  for (int32_t y = 0; y < 4; ++y) {
    // The tag records the row a key started in, so the expected lists show whether both columns
    // moved together.
    const RValue k = Num(keys[y]), tag = Num(100 + y);
    g.SetCell(1, y, &k);
    g.SetCell(0, y, &tag);
  }
  // The first argument is the key column; 1 sorts upwards and -1 downwards. Keys 3, 1, 4, 2 bring
  // up the old rows 1, 3, 0, 2.
  g.Sort(1, 1);
  EXPECT_EQ(Cells(g), (std::vector<double>{101, 1, 103, 2, 100, 3, 102, 4}));
  g.Sort(1, -1);
  EXPECT_EQ(Cells(g), (std::vector<double>{102, 4, 100, 3, 103, 2, 101, 1}));
  // The grid has columns 0 and 1, so sorting by 2 or -1 must leave it as it is.
  g.Sort(2, 1);
  g.Sort(-1, 1);
  EXPECT_EQ(Cells(g), (std::vector<double>{102, 4, 100, 3, 103, 2, 101, 1}));
}

TEST_F(Grids, CopyAndClear) {
  DsGrid a(2, 2), b(5, 5);
  Fill(a);
  b.Copy(&a);
  EXPECT_EQ(b.m_Width, 2);
  EXPECT_EQ(Cells(b), Cells(a));
  Held s{Str("z")};
  b.Clear(&s.v);
  // Four cells and the Held object each have a reference, which makes 5.
  EXPECT_EQ(s.v.pRefString->m_RefCount, 5);
  // The fill value comes from a cell that is itself being overwritten, so it must not be released
  // before it is copied. The count still ends at 5.
  b.Clear(b.Cell(1, 1));
  EXPECT_EQ(s.v.pRefString->m_RefCount, 5);
}

TEST_F(Grids, StructsLiveWhileTheGridHoldsThem) {
  DsGrid g(2, 2), h(2, 2);
  RValue s = NewStruct();
  g.SetCell(1, 1, &s);
  // The struct enters h through a region copy and not through SetCell, so this checks that the
  // copy path also gives h its m_pObject.
  h.SetGridRegion(DS_GRID_SET, &g, 0, 0, 1, 1, 0, 0);
  ASSERT_NE(h.m_pObject, nullptr);
  g.Reset(2, 2);
  CollectAll();
  // m_GCIndex stays at 0 or above while the struct is alive and is negative once it has been
  // collected. The local s does not keep it alive: after g is reset, the cell in h does.
  EXPECT_GE(s.pObj->m_GCIndex, 0);
  h.Reset(1, 1);
  CollectAll();
  EXPECT_LT(s.pObj->m_GCIndex, 0);
}

}  // namespace
