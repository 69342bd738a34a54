// ds_grid_*: sizes, single cells (checked and unchecked), rectangles and disks, searches, region
// copies, sorting and the text form.
#include "BuiltinsFixture.h"
#include "foundation/ds/DsGrid.h"
#include "foundation/ds/DsTables.h"
#include "foundation/system/ErrorHook.h"

namespace {

// Fixture for the grid tests. Its helpers go through the script-callable functions, so they use
// whichever accessors UseAccessors last installed: Grid fills cells with ds_grid_set and Cells
// reads them back with ds_grid_get. A test that switches to the unchecked pair therefore changes
// how its own helpers behave from then on.
class DsGrids : public Builtins {
 protected:
  void TearDown() override {
    // The function table and g_DebugChecks are globals that outlive a test, so the checked
    // accessors go back even after a test that ended in release mode. Otherwise the next test
    // would miss the warnings it expects.
    UseAccessors(true);
    Builtins::TearDown();
  }
  // What the runner's release-mode switch does with the pair.
  static void UseAccessors(bool checked) {
    // The flag and the function pairs change together. Some built-ins stay silent in release mode
    // as well as the accessors, as the ds_grid_get_min call further down shows.
    g_DebugChecks = checked;
    for (const DsAccessorPair& pair : g_DsGridAccessors) Function_Replace(pair.name, checked ? pair.checked : pair.unchecked);
  }
  // Cells are listed row by row: with w = 3, the value at i = 4 goes to x = 4 % 3 = 1, y = 4 / 3 =
  // 1. Cells beyond the end of the list keep the 0 that creation gives them, so Grid(3, 2) is six
  // zeros.
  RValue Grid(int w, int h, std::initializer_list<double> cells = {}) {
    const RValue g = Call("ds_grid_create", {Num(w), Num(h)});
    int i = 0;
    for (double c : cells) {
      Call("ds_grid_set", {g, Num(i % w), Num(i / w), Num(c)});
      ++i;
    }
    return g;
  }
  // Row by row.
  std::string Cells(const RValue& g) {
    std::string out;
    // The size is asked of the grid, not passed in, so the text also shows a resize, copy or read
    // that changed the dimensions. A width or height of zero or less gives an empty string.
    const int w = int(Call("ds_grid_width", {g}).val), h = int(Call("ds_grid_height", {g}).val);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) out += (out.empty() ? "" : " ") + Text(Call("ds_grid_get", {g, Num(x), Num(y)}));
    return out;
  }
};

TEST_F(DsGrids, CellsOutsideTheGridAreWarnedAboutAndLeftAlone) {
  // The messages below name "Grid 0", so this has to be the first grid alive in the test and take
  // slot 0.
  const RValue g = Grid(3, 2);
  // (2,1) is the last valid cell of a 3 by 2 grid, and x = 3 in the next call is the first column
  // outside it.
  EXPECT_EQ(Call("ds_grid_get", {g, Num(2), Num(1)}).val, 0);
  EXPECT_EQ(Call("ds_grid_get", {g, Num(3), Num(0)}).kind, uint32_t(VALUE_UNDEFINED));
  EXPECT_TRUE(m_Log.Contains("Grid 0, index out of bounds reading [3,0] - size is [3,2]")) << LogCapture::Text();
  Call("ds_grid_set", {g, Num(0), Num(-1), Num(5)});
  EXPECT_TRUE(m_Log.Contains("Grid 0, index out of bounds writing [0,-1] - size is [3,2]"));
  // Outside the grid both forms return undefined, not the value passed in, so a caller can tell
  // that nothing was stored.
  EXPECT_EQ(Call("ds_grid_set_pre", {g, Num(9), Num(0), Num(5)}).kind, uint32_t(VALUE_UNDEFINED));
  EXPECT_EQ(Call("ds_grid_set_post", {g, Num(9), Num(0), Num(5)}).kind, uint32_t(VALUE_UNDEFINED));
  // The two forms differ in what they return. set_pre gives the new value 5; set_post then stores
  // 6 but gives the 5 it replaced. That 6 at (1,1) is the fifth cell in the final text.
  EXPECT_EQ(Call("ds_grid_set_pre", {g, Num(1), Num(1), Num(5)}).val, 5);
  EXPECT_EQ(Call("ds_grid_set_post", {g, Num(1), Num(1), Num(6)}).val, 5);
  // The warnings from the calls above are still in the log and would spoil the check that
  // "Warning!" is absent.
  LogCapture::Text().clear();
  Call("ds_grid_add", {g, Num(3), Num(3), Num(1)});
  EXPECT_TRUE(m_Log.Contains("Grid 0, index out of bounds writing [3,3] - size is [3,2]\n"));
  EXPECT_FALSE(m_Log.Contains("Warning!"));  // a console line, not a warning
  EXPECT_EQ(Cells(g), "0 0 0 0 6 0");
}

TEST_F(DsGrids, ReleaseModeAccessorsReadAndWriteWithoutWarnings) {
  // Filled while the checked accessors are still installed, so the unchecked pair is first used on
  // a grid known to be right.
  const RValue g = Grid(2, 2, {1, 2, 3, 4});
  UseAccessors(false);
  LogCapture::Text().clear();
  EXPECT_EQ(Call("ds_grid_get", {g, Num(1), Num(1)}).val, 4);
  Call("ds_grid_set", {g, Num(0), Num(1), Num(9)});
  EXPECT_EQ(Call("ds_grid_get", {g, Num(0), Num(1)}).val, 9);
  // Out of range: nothing read or written, nothing said.
  for (double x : {-1.0, 2.0, 1e9}) {
    // -1 and 2 are the nearest columns on either side of a grid of width 2; 1e9 is far past it,
    // where a missing bounds check would reach distant memory.
    EXPECT_EQ(Call("ds_grid_get", {g, Num(x), Num(0)}).kind, uint32_t(VALUE_UNDEFINED));
    Call("ds_grid_set", {g, Num(x), Num(x), Num(7)});
  }
  EXPECT_EQ(LogCapture::Text(), "");
  UseAccessors(true);
  // Read through the checked accessors again. Only the 9 at (0,1), third in row order, differs
  // from the start, so none of the out-of-range writes of 7 landed.
  EXPECT_EQ(Cells(g), "1 2 9 4");
}

TEST_F(DsGrids, CreateRefusesNegativeSizes) {
  EXPECT_EQ(ErrorFrom("ds_grid_create", {Num(-1), Num(2)}), "ds_grid_create :: invalid ds_grid size (-1, 2)");
  // When the error returns (errors only marked), the result is the handle that names nothing.
  const int32_t length = g_DsGrids.m_Count;
  const RaiseErrorHook hook = GetRaiseErrorHook();
  // This hook returns instead of unwinding, so DsGrid_New carries on past its own error and still
  // has to fill in a result. The old hook is put back straight after the call because it is shared
  // by the whole process.
  SetRaiseErrorHook([](const char*) {});
  RValue refused = Undefined();
  DsGrid_New(&refused, 2, -3);
  SetRaiseErrorHook(hook);
  EXPECT_EQ(refused.v64, MakeReferenceHandle(REFID_DS_GRID, -1));
  EXPECT_EQ(refused.kind, uint32_t(VALUE_REF));
  EXPECT_EQ(g_DsGrids.m_Count, length);
}

TEST_F(DsGrids, RectanglesAreNormalisedAndClipped) {
  const RValue g = Grid(3, 2);
  // The corners are given bottom right first. They are put in order before the loop, so all six
  // cells are filled; a loop running from 2 up to 0 would fill none.
  Call("ds_grid_set_region", {g, Num(2), Num(1), Num(0), Num(0), S("a")});
  EXPECT_EQ(Cells(g), "a a a a a a");
  Call("ds_grid_clear", {g, Num(0)});
  // From (-5,-5) to (0,0) only the cell (0,0) lies inside, so a single 1 is written.
  Call("ds_grid_set_region", {g, Num(-5), Num(-5), Num(0), Num(0), Num(1)});
  EXPECT_EQ(Cells(g), "1 0 0 0 0 0");
  // Adding 2 over the left two columns gives 3 2 0 / 2 2 0. Multiplying column 0 by 10 then gives
  // 30 2 0 / 20 2 0, whose sum is 54. The mean of the first two cells is (30 + 2) / 2 = 16.
  Call("ds_grid_add_region", {g, Num(0), Num(0), Num(1), Num(1), Num(2)});
  Call("ds_grid_multiply_region", {g, Num(0), Num(0), Num(0), Num(1), Num(10)});
  EXPECT_EQ(Cells(g), "30 2 0 20 2 0");
  EXPECT_EQ(Call("ds_grid_get_sum", {g, Num(0), Num(0), Num(2), Num(1)}).val, 54);
  EXPECT_EQ(Call("ds_grid_get_mean", {g, Num(0), Num(0), Num(1), Num(0)}).val, 16);
  // A rectangle wholly outside sums to 0; it isn't pulled back to the nearest edge cell, which
  // would give 0 here too, but by reading a cell nobody asked for.
  EXPECT_EQ(Call("ds_grid_get_sum", {g, Num(5), Num(5), Num(6), Num(6)}).val, 0);
}

TEST_F(DsGrids, CellOperationsAddTextAndLeaveStringsToMultiply) {
  const RValue g = Grid(3, 1);
  // Three cases in three cells: text added to text is joined ("y" + "x" is "yx"), text added to
  // the number 2 replaces it with "x", and multiplying the text "s" leaves it as it was.
  Call("ds_grid_set", {g, Num(0), Num(0), S("y")});
  Call("ds_grid_add", {g, Num(0), Num(0), S("x")});
  Call("ds_grid_set", {g, Num(1), Num(0), Num(2)});
  Call("ds_grid_add", {g, Num(1), Num(0), S("x")});
  Call("ds_grid_set", {g, Num(2), Num(0), S("s")});
  Call("ds_grid_multiply", {g, Num(2), Num(0), Num(3)});
  EXPECT_EQ(Cells(g), "yx x s");
}

TEST_F(DsGrids, DisksAndSearchesVisitColumnsFirst) {
  const RValue g = Grid(3, 3);
  // The edge of the disk counts: cells at a distance of exactly 1 from (1,1) are set, the corners
  // at about 1.41 are not. That makes a cross of five nines, hence the sum of 45.
  Call("ds_grid_set_disk", {g, Num(1), Num(1), Num(1), Num(9)});
  EXPECT_EQ(Cells(g), "0 9 0 9 9 9 0 9 0");
  EXPECT_EQ(Call("ds_grid_get_disk_sum", {g, Num(1), Num(1), Num(1)}).val, 45);
  Call("ds_grid_clear", {g, Num(0)});
  // The two matches are placed so that the scan order shows. Going down column 0 first meets (0,2)
  // before (2,0); a row by row scan would report (2,0) instead.
  Call("ds_grid_set", {g, Num(2), Num(0), S("v")});
  Call("ds_grid_set", {g, Num(0), Num(2), S("v")});
  EXPECT_EQ(Call("ds_grid_value_x", {g, Num(0), Num(0), Num(2), Num(2), S("v")}).val, 0);
  EXPECT_EQ(Call("ds_grid_value_y", {g, Num(0), Num(0), Num(2), Num(2), S("v")}).val, 2);
  // The top left 2 by 2 block holds neither match. The exists form answers 0 and the position form
  // -1, since 0 would be a valid column.
  EXPECT_EQ(Call("ds_grid_value_exists", {g, Num(0), Num(0), Num(1), Num(1), S("v")}).val, 0);
  EXPECT_EQ(Call("ds_grid_value_x", {g, Num(0), Num(0), Num(1), Num(1), S("v")}).val, -1);
  // A radius of 0.5 reaches no neighbour, so these three look at the centre cell alone.
  EXPECT_EQ(Call("ds_grid_value_disk_exists", {g, Num(0), Num(2), Num(0.5), S("v")}).val, 1);
  EXPECT_EQ(Call("ds_grid_value_disk_x", {g, Num(2), Num(0), Num(0.5), S("v")}).val, 2);
  EXPECT_EQ(Call("ds_grid_value_disk_y", {g, Num(2), Num(0), Num(0.5), S("v")}).val, 0);
  // The disk sum skips text; the rectangle sum raises on it.
  Call("ds_grid_set", {g, Num(1), Num(1), Num(4)});
  EXPECT_EQ(Call("ds_grid_get_disk_sum", {g, Num(1), Num(1), Num(5)}).val, 4);
  // The disk covers all nine cells, but the two holding text count neither in the sum nor in the
  // divisor: 4 / 7, not 4 / 9.
  EXPECT_EQ(Call("ds_grid_get_disk_mean", {g, Num(1), Num(1), Num(5)}).val, 4.0 / 7.0);
  EXPECT_NE(ErrorFrom("ds_grid_get_sum", {g, Num(0), Num(0), Num(2), Num(2)}), "");
}

TEST_F(DsGrids, MinimaAndMaximaKeepTheFirstOfEquals) {
  const RValue g = Grid(3, 1, {1, 5, 5});
  EXPECT_EQ(Call("ds_grid_get_max", {g, Num(0), Num(0), Num(2), Num(0)}).val, 5);
  EXPECT_EQ(Call("ds_grid_get_min", {g, Num(0), Num(0), Num(2), Num(0)}).val, 1);
  // Radius 1 around the middle cell takes in the whole 3 by 1 grid, so the disk forms must agree
  // with the rectangle forms above.
  EXPECT_EQ(Call("ds_grid_get_disk_max", {g, Num(1), Num(0), Num(1)}).val, 5);
  EXPECT_EQ(Call("ds_grid_get_disk_min", {g, Num(1), Num(0), Num(1)}).val, 1);
  // With no cell in range there is no extreme to report, so the result is undefined, whereas a sum
  // over the same rectangle is 0.
  EXPECT_EQ(Call("ds_grid_get_max", {g, Num(5), Num(5), Num(6), Num(6)}).kind, uint32_t(VALUE_UNDEFINED));
  Call("ds_grid_set", {g, Num(0), Num(0), S("t")});
  Call("ds_grid_get_max", {g, Num(0), Num(0), Num(2), Num(0)});
  EXPECT_TRUE(m_Log.Contains("Warning:: ds_grid_get_max called on grid with mix of strings and numerical values\n"));
  UseAccessors(false);
  LogCapture::Text().clear();
  Call("ds_grid_get_min", {g, Num(0), Num(0), Num(2), Num(0)});
  EXPECT_EQ(LogCapture::Text(), "");
}

TEST_F(DsGrids, RegionCopiesWithinOneGridReadBeforeTheyWrite) {
  const RValue g = Grid(3, 1, {1, 2, 3});
  // Source and target overlap by one cell. Copying left to right in place would write 1 over the 2
  // before reading it and end as 1 1 1.
  Call("ds_grid_set_grid_region", {g, g, Num(0), Num(0), Num(1), Num(0), Num(1), Num(0)});
  EXPECT_EQ(Cells(g), "1 1 2");
  const RValue h = Grid(3, 2, {1, 2, 3, 4, 5, 6});
  // The same overlap in the other direction and over two rows: the block 2 3 / 5 6 moves one
  // column left, and the last column keeps 3 and 6.
  Call("ds_grid_set_grid_region", {h, h, Num(1), Num(0), Num(2), Num(1), Num(0), Num(0)});
  EXPECT_EQ(Cells(h), "2 3 3 5 6 6");
  const RValue src = Grid(2, 1, {10, 20});
  // The 10 is added to the 6 at (2,1), giving 16; the 20 would land on (3,1) and is dropped. The
  // multiply below turns the 2 at (0,0) into 20.
  Call("ds_grid_add_grid_region", {h, src, Num(0), Num(0), Num(1), Num(0), Num(2), Num(1)});  // one cell lands outside
  Call("ds_grid_multiply_grid_region", {h, src, Num(0), Num(0), Num(0), Num(0), Num(0), Num(0)});
  EXPECT_EQ(Cells(h), "20 3 3 5 6 16");
}

TEST_F(DsGrids, SortReordersWholeRowsByOneColumn) {
  // The second column is ten times the first, so a sort that moved only the key column would break
  // the pairs visibly.
  const RValue g = Grid(2, 3, {3, 30, 1, 10, 2, 20});
  Call("ds_grid_sort", {g, Num(0), B(true)});
  EXPECT_EQ(Cells(g), "1 10 2 20 3 30");
  Call("ds_grid_sort", {g, Num(1), B(false)});
  EXPECT_EQ(Cells(g), "3 30 2 20 1 10");
  // Column 2 is one past the last and -1 is before the first; neither sort may change the order
  // left by the previous one.
  for (double column : {2.0, -1.0}) Call("ds_grid_sort", {g, Num(column), B(true)});
  EXPECT_EQ(Cells(g), "3 30 2 20 1 10");
}

TEST_F(DsGrids, ResizeCopyShuffleAndTextKeepTheCells) {
  const RValue g = Grid(2, 2, {1, 2, 3, 4});
  // Cells are kept by coordinate, not by their place in the storage: (0,0) and (1,0) survive, row
  // 1 is cut off and the new column starts at 0. A flat copy would give 1 2 3.
  Call("ds_grid_resize", {g, Num(3), Num(1)});
  EXPECT_EQ(Cells(g), "1 2 0");
  const RValue copy = Grid(1, 1);
  // The target starts as 1 by 1, so copying has to take over the size as well as the cells. The
  // copy onto itself that follows must not empty the grid before reading it.
  Call("ds_grid_copy", {copy, g});
  Call("ds_grid_copy", {g, g});
  EXPECT_EQ(Cells(copy), "1 2 0");
  const RValue text = Call("ds_grid_write", {g});
  // The tag is written low byte first: 5B 02 is 0x025B, which is 603.
  EXPECT_EQ(Text(text).substr(0, 8), "5B020000");  // tag 603
  const RValue back = Grid(5, 5);
  Call("ds_grid_read", {back, text});
  EXPECT_EQ(Cells(back), "1 2 0");
  // A text whose tag isn't the grid's is refused before anything is replaced, so the earlier
  // contents stay.
  Call("ds_grid_read", {back, S("00000000")});
  EXPECT_EQ(Cells(back), "1 2 0");
  Call("ds_grid_shuffle", {g});
  // The order after a shuffle can't be predicted, but 1 + 2 + 0 still has to come to 3.
  EXPECT_EQ(Call("ds_grid_get_sum", {g, Num(0), Num(0), Num(2), Num(0)}).val, 3);
}

// A negative size left by resize holds no cells; nothing reaches outside them.
TEST_F(DsGrids, ANegativeResizeLeavesAGridOfNoCells) {
  const RValue g = Grid(2, 2, {1, 2, 3, 4});
  // The width becomes -3 while the height is still positive. Each operation below has to treat
  // that as no cells, with the checked and the unchecked accessors alike.
  Call("ds_grid_resize", {g, Num(-3), Num(2)});
  EXPECT_EQ(Call("ds_grid_get", {g, Num(0), Num(0)}).kind, uint32_t(VALUE_UNDEFINED));
  UseAccessors(false);
  Call("ds_grid_set", {g, Num(0), Num(0), Num(1)});
  EXPECT_EQ(Call("ds_grid_get", {g, Num(0), Num(0)}).kind, uint32_t(VALUE_UNDEFINED));
  Call("ds_grid_set_region", {g, Num(0), Num(0), Num(5), Num(5), Num(1)});
  Call("ds_grid_set_disk", {g, Num(0), Num(0), Num(5), Num(1)});
  Call("ds_grid_sort", {g, Num(0), B(true)});
  Call("ds_grid_shuffle", {g});
  EXPECT_EQ(Call("ds_grid_get_sum", {g, Num(0), Num(0), Num(5), Num(5)}).val, 0);
  Call("ds_grid_resize", {g, Num(2), Num(1)});
  // Neither the original 1 2 3 4 nor the 1s written while the grid had no cells come back when it
  // grows again.
  EXPECT_EQ(Cells(g), "0 0");
}

TEST_F(DsGrids, MotionPlanningConversionNeedsItsGrids) {
  const RValue g = Grid(2, 2);
  // No motion planning grid is made here, so index 0 names none and the conversion raises even
  // though the source grid is valid.
  EXPECT_EQ(ErrorFrom("ds_grid_to_mp_grid", {g, Num(0)}), "ds_grid_to_mp_grid :: Invalid source or destination grid");
}

}  // namespace
