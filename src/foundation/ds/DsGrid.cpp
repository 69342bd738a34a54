/*
 * Stores a two-dimensional table of script values in one block, row after row, and implements its
 * edits, searches, statistics, shuffle and sort. Rectangles and disks are first cut down to
 * inclusive spans inside the grid, then walked with x outer and y inner. Writes that may store a
 * collected value first obtain the grid's collector object and keep it on the root stack while
 * cells are assigned. Shuffle and Sort instead move cells bit by bit, which leaves references
 * unchanged. The width, height and cell pointer must agree at each release, since the count of
 * cells to free is computed from the dimensions.
 */
#include "foundation/ds/DsGrid.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "foundation/values/ConvertHooks.h"
#include "foundation/system/DebugConsole.h"
#include "foundation/ds/DsCompare.h"
#include "foundation/ds/DsSort.h"
#include "foundation/system/ErrorHook.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/text/Random.h"
#include "foundation/system/Support.h"

bool g_DebugChecks = true;

namespace {

// A grid stays within 32-bit cell counts.
constexpr int64_t kMaxCells = INT32_MAX;

// An inclusive range of columns or rows; empty when lo > hi.
struct Span {
  int64_t lo, hi;
};
struct Area {
  Span x, y;
};

// Corners may come in either order. With size 4, corners 5 and -2 give 0 to 3, while 6 and 8 give
// 6 to 3, which is empty. A size of 0 gives hi -1, also empty.
Span RectSpan(int32_t a, int32_t b, int32_t size) { return {std::max<int64_t>(0, std::min(a, b)), std::min<int64_t>(std::max(a, b), int64_t(size) - 1)}; }

Span DiskSpan(double centre, double r, int32_t size) {
  // Clamped in double precision first: centre and radius may be far outside any integer range.
  const double lo = std::clamp(std::floor(centre - r), 0.0, double(std::max(size, 0)));
  // The limits let hi fall to -1 and lo rise to size, so a disk wholly off either side yields an
  // empty span. Centre 2.5 with radius 1 in size 10 gives 1 to 4; InDisk then drops 1 and 4, which
  // lie 1.5 away.
  const double hi = std::clamp(std::ceil(centre + r), -1.0, double(std::max(size, 0)) - 1);
  if (!(lo <= hi)) return {0, -1};  // also NaN
  return {int64_t(lo), int64_t(hi)};
}

bool InDisk(int64_t i, int64_t j, double xm, double ym, double r) {
  const double dx = double(i) - xm, dy = double(j) - ym;
  // Squares are compared, so no root is needed, and cells exactly on the rim count as inside.
  return r * r >= dx * dx + dy * dy;
}

// Tests the whole kind word, so a string carrying extra bits fails here yet passes IsString.
// Adding relies on that difference: only two plain strings are joined.
bool IsPlainString(const RValue* v) { return v->kind == VALUE_STRING; }
bool IsString(const RValue* v) { return (v->kind & KIND_MASK) == VALUE_STRING; }
bool IsStruct(const RValue* v) { return (v->kind & KIND_MASK) == VALUE_OBJECT; }
double NumberOf(const RValue* v) { return v->kind == VALUE_REAL ? v->val : Convert_ToReal(v); }

// A cell read as the sum and mean read it: the built-in argument reader, plain numbers first.
double ReadNumber(RValue* cell) { return cell->kind == VALUE_REAL ? cell->val : Convert_ReadRealArg(cell, 0); }

// d is computed before the old value is released, so result may be a cell that took part in the
// calculation.
void SetNumber(RValue* result, double d) {
  RValue_Free(result);
  *result = {{.val = d}, 0, VALUE_REAL};
}

// Minimum and maximum over a region; ties keep the earlier cell, -2 counts as less.
class BestCell {
 public:
  explicit BestCell(bool maximum) : m_maximum(maximum) {}
  void Visit(const RValue* cell) {
    if (!m_best) {
      // Only a pointer into the grid is kept, so cells must not change between the first Visit and
      // Finish.
      m_best = cell;
      return;
    }
    const int r = CompareRValues(m_best, cell, false, g_DsPrecision);
    // Each cell is checked against the best so far, before it can be replaced, and any string next
    // to a non-string sets the flag.
    if (g_DebugChecks && IsPlainString(m_best) != IsPlainString(cell)) m_mixed = true;
    // For a maximum, -2 replaces the best, so a NaN met after 5 takes over and a later number
    // takes over from it. For a minimum, -2 changes nothing, so a NaN in the first cell stays
    // against numbers.
    if (m_maximum ? r < 0 : r >= 1) m_best = cell;
  }
  void Finish(RValue* result, const char* warning) const {
    if (m_mixed) KV_LOG("%s", warning);
    // With no cell visited the result keeps what it held before the call.
    if (m_best) DsCell_Set(result, m_best);
  }

 private:
  bool m_maximum;
  bool m_mixed = false;
  const RValue* m_best = nullptr;
};

constexpr char kMaxWarning[] = "Warning:: ds_grid_get_max called on grid with mix of strings and numerical values\n";
constexpr char kMinWarning[] = "Warning:: ds_grid_get_min called on grid with mix of strings and numerical values\n";
constexpr char kDiskMinWarning[] = "Warning:: ds_grid_get_disk_min called on grid with mix of strings and numerical values\n";

// A size beyond 32-bit cell counts fails as the memory manager fails an allocation it cannot make.
void RefuseSize(int64_t width, int64_t height) {
  Foundation_RaiseError("Memory allocation failed: Attempting to allocate %llu bytes\n",
                        static_cast<unsigned long long>(width) * static_cast<unsigned long long>(height) * sizeof(RValue));
}

}  // namespace

// 0 means no cells, -1 too many. For example 50000 by 50000 is 2500000000, above 2147483647, and
// gives -1.
int64_t DsGrid::CellCount(int64_t width, int64_t height) {
  if (width < 1 || height < 1) return 0;
  const int64_t n = width * height;  // both below 2^31: no overflow
  return n > kMaxCells ? -1 : n;
}

// Reset begins by releasing the present cells, so the members must already describe an empty grid
// here.
DsGrid::DsGrid(int32_t width, int32_t height) { Reset(width, height); }

DsGrid::~DsGrid() {
  // Has to come first, since it finds the cells through the pointer and dimensions cleared below.
  ReleaseCells();
  KV_FREE(m_pCells);
  m_pCells = nullptr;
  m_Width = m_Height = 0;
  DsContainerObject::Detach(&m_pObject);
}

void DsGrid::ReleaseCells() {
  const int64_t n = CellCount(m_Width, m_Height);
  for (int64_t i = 0; i < n; ++i) RValue_SetUndefined(&m_pCells[i]);
}

// The old values go before the block is reallocated, because a smaller block would lose the cells
// at its end unreleased. The collector object, if there is one, stays attached.
void DsGrid::Reset(int32_t width, int32_t height) {
  ReleaseCells();
  const int64_t n = CellCount(width, height);
  if (n < 0) RefuseSize(width, height);
  if (n > 0) {
    void* cells = KV_REALLOC(m_pCells, size_t(n) * sizeof(RValue));
    if (cells) {
      m_pCells = static_cast<RValue*>(cells);
      // The block may still hold the bits of released values; zeroing keeps them from being
      // released again as live cells.
      memset(m_pCells, 0, size_t(n) * sizeof(RValue));
      m_Width = width;
      m_Height = height;
      return;
    }
    // A failed allocation ends as a 0 by 0 grid, with the old block freed below.
    width = height = 0;
  }
  KV_FREE(m_pCells);
  m_pCells = nullptr;
  // A size without cells is still recorded as asked, so 0 by 5 keeps height 5; a refused size
  // becomes 0 by 0.
  m_Width = n < 0 ? 0 : width;
  m_Height = n < 0 ? 0 : height;
}

// Copies the shared top left corner into a new block. A refused size or failed allocation returns
// before any member changes, leaving the grid as it was.
void DsGrid::Resize(int32_t width, int32_t height) {
  const int64_t n = CellCount(width, height);
  RValue* fresh = nullptr;
  if (n > 0) {
    fresh = static_cast<RValue*>(KV_ALLOC(size_t(n) * sizeof(RValue)));
    if (!fresh) return;
  } else if (n < 0) {
    RefuseSize(width, height);
    return;
  }
  RValue* old = m_pCells;
  const int32_t oldWidth = m_Width, oldHeight = m_Height;
  const int64_t oldCount = CellCount(oldWidth, oldHeight);
  // The members switch over before the copy because Cell must address the new block with the new
  // width.
  m_pCells = fresh;
  m_Width = width;
  m_Height = height;
  const int32_t keepWidth = std::min(width, oldWidth), keepHeight = std::min(height, oldHeight);
  for (int32_t y = 0; y < keepHeight; ++y)
    for (int32_t x = 0; x < keepWidth; ++x) {
      // The old width is needed for the old block: going from 3 by 2 to 2 by 4, cell (1,1) is read
      // at index 4 and written at index 3.
      const RValue* from = &old[x + int64_t(y) * oldWidth];
      DsRootScope root(ObjectFor(from));
      DsCell_Assign(Cell(x, y), from);
    }
  // Kept cells are released too, since their copies took references of their own.
  for (int64_t i = 0; i < oldCount; ++i) RValue_Free(&old[i]);
  KV_FREE(old);
}

void DsGrid::Copy(const DsGrid* source) {
  // Reset would otherwise release the very cells about to be copied.
  if (source == this) return;
  Reset(source->m_Width, source->m_Height);
  if (source->m_pObject) DsContainerObject::Ensure(&m_pObject, DS_TYPE_GRID, this);
  // The count comes from this grid, so if Reset could not allocate, it is 0 and nothing is copied.
  const int64_t n = CellCount(m_Width, m_Height);
  DsRootScope root(m_pObject);
  for (int64_t i = 0; i < n; ++i) DsCell_Assign(&m_pCells[i], &source->m_pCells[i]);
}

void DsGrid::Clear(const RValue* value) {
  const RValue kept = *value;  // the value may be one of the cells
  DsRootScope root(ObjectFor(&kept));
  RValue held = {{0}, 0, VALUE_UNDEFINED};
  // Takes a reference of its own, so the value survives when the cell it came from is overwritten
  // during the loop.
  DsCell_Assign(&held, &kept);
  for (int32_t x = 0; x < m_Width; ++x)
    for (int32_t y = 0; y < m_Height; ++y) DsCell_Set(Cell(x, y), &held);
  RValue_Free(&held);
}

// Does no range check of its own, unlike Set, so the caller must pass a position inside the grid.
void DsGrid::SetCell(int32_t x, int32_t y, const RValue* value) {
  DsRootScope root(ObjectFor(value));
  DsCell_Set(Cell(x, y), value);
}

void DsGrid::ApplyOpSlow(int32_t op, RValue* cell, const RValue* value) {
  switch (op) {
    case DS_GRID_SET: DsCell_Set(cell, value); return;
    case DS_GRID_ADD:
      if (IsPlainString(cell) && IsPlainString(value)) {
        // The text is joined in a separate buffer before the cell is released, so cell and value
        // may be the same string. The result is cut to 1023 bytes plus the terminator.
        char joined[1024];
        const char* a = RValue_GetString(cell);
        const char* b = RValue_GetString(value);
        snprintf(joined, sizeof joined, "%s%s", a ? a : "", b ? b : "");
        RValue_SetString(cell, joined);
      } else if (IsString(cell) || IsStruct(cell) || IsString(value) || IsStruct(value)) {
        // A string or struct on either side cannot be summed, so the value replaces the cell.
        DsCell_Set(cell, value);
      } else {
        SetNumber(cell, NumberOf(cell) + NumberOf(value));
      }
      return;
    case DS_GRID_MULTIPLY:
      // Multiplying leaves the cell untouched when either side is a string.
      if (IsString(cell) || IsString(value)) return;
      SetNumber(cell, NumberOf(cell) * NumberOf(value));
      return;
    default: return;
  }
}

void DsGrid::Set(int32_t gridId, int32_t op, int32_t x, int32_t y, const RValue* value) {
  // A write outside the grid is logged and dropped; gridId serves only the message.
  if (!InBounds(x, y)) {
    KV_LOG("Grid %d, index out of bounds writing [%d,%d] - size is [%d,%d]\n", gridId, x, y, m_Width, m_Height);
    return;
  }
  DsRootScope root(ObjectFor(value));
  ApplyOp(op, Cell(x, y), value);
}

void DsGrid::SetRegion(int32_t op, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* value) {
  const Span sx = RectSpan(x1, x2, m_Width), sy = RectSpan(y1, y2, m_Height);
  // One root covers the whole loop, as the same value goes into each cell.
  DsRootScope root(ObjectFor(value));
  for (int64_t x = sx.lo; x <= sx.hi; ++x)
    for (int64_t y = sy.lo; y <= sy.hi; ++y) ApplyOp(op, Cell(int32_t(x), int32_t(y)), value);
}

void DsGrid::SetDisk(int32_t op, const RValue* value, double xm, double ym, double r) {
  const Span sx = DiskSpan(xm, r, m_Width), sy = DiskSpan(ym, r, m_Height);
  DsRootScope root(ObjectFor(value));
  for (int64_t x = sx.lo; x <= sx.hi; ++x)
    for (int64_t y = sy.lo; y <= sy.hi; ++y)
      if (InDisk(x, y, xm, ym, r)) ApplyOp(op, Cell(int32_t(x), int32_t(y)), value);
}

void DsGrid::SetGridRegion(int32_t op, const DsGrid* source, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x,
                           int32_t y) {
  // The source's lower corner moves in by as much as a negative placement lies outside.
  int64_t cx = std::max<int64_t>(0, std::min(x1, x2)), cy = std::max<int64_t>(0, std::min(y1, y2));
  // With source columns 0 to 4 placed at x -2, cx becomes 2, px 0 and dx -2, so source column 2
  // lands in column 0.
  if (x < 0) cx -= x;
  if (y < 0) cy -= y;
  const int64_t px = std::max(0, x), py = std::max(0, y);
  const int64_t dx = px - cx, dy = py - cy;
  // The last term keeps ux + dx inside this grid: with dx -2 and width 3 it is 4, so source
  // columns 2 to 4 fill columns 0 to 2.
  const int64_t ux = std::min({int64_t(std::max(x1, x2)), int64_t(source->m_Width) - 1, int64_t(m_Width) - 1 - dx});
  const int64_t uy = std::min({int64_t(std::max(y1, y2)), int64_t(source->m_Height) - 1, int64_t(m_Height) - 1 - dy});
  if (ux < cx || uy < cy) return;

  // A source without an object holds no value that needs one.
  if (source->m_pObject) DsContainerObject::Ensure(&m_pObject, DS_TYPE_GRID, this);
  DsRootScope root(m_pObject);
  // Against the shift on each axis: no source cell is overwritten before it is read.
  const int64_t stepX = cx < px ? -1 : 1, stepY = cy < py ? -1 : 1;
  // This matters when source and target are the same grid. Moving columns 0 to 3 one to the right
  // runs 3, 2, 1, 0; running upward would copy column 0 into 1 and then that copy into 2.
  const int64_t firstX = stepX < 0 ? ux : cx, lastX = stepX < 0 ? cx : ux;
  const int64_t firstY = stepY < 0 ? uy : cy, lastY = stepY < 0 ? cy : uy;
  // The end is tested after the body because the step may go either way; the check above
  // guarantees at least one cell.
  for (int64_t i = firstX;; i += stepX) {
    for (int64_t j = firstY;; j += stepY) {
      if (InBounds(i + dx, j + dy) && source->InBounds(i, j)) {
        ApplyOp(op, Cell(int32_t(i + dx), int32_t(j + dy)), source->Cell(int32_t(i), int32_t(j)));
      }
      if (j == lastY) break;
    }
    if (i == lastX) break;
  }
}

// ---- Queries ----

namespace {

// Visits the cells of a rectangle or a disk, x outer and y inner, until visit returns false.
template <class Visit>
void ForRect(const DsGrid& g, int32_t x1, int32_t y1, int32_t x2, int32_t y2, Visit visit) {
  const Span sx = RectSpan(x1, x2, g.m_Width), sy = RectSpan(y1, y2, g.m_Height);
  for (int64_t x = sx.lo; x <= sx.hi; ++x)
    for (int64_t y = sy.lo; y <= sy.hi; ++y)
      if (!visit(int32_t(x), int32_t(y))) return;
}

template <class Visit>
void ForDisk(const DsGrid& g, double xm, double ym, double r, Visit visit) {
  const Span sx = DiskSpan(xm, r, g.m_Width), sy = DiskSpan(ym, r, g.m_Height);
  for (int64_t x = sx.lo; x <= sx.hi; ++x)
    for (int64_t y = sy.lo; y <= sy.hi; ++y)
      if (InDisk(x, y, xm, ym, r) && !visit(int32_t(x), int32_t(y))) return;
}

// Where a value search ended: the first cell equal to the value, or none (x and y -1).
struct Match {
  bool found = false;
  int32_t x = -1, y = -1;
};

// Each is a walk that accepts a visitor, which lets rectangles and disks share one search.
// Returning false on the first hit ends the walk, and with x outer a match at (1,5) is found
// before one at (2,0).
template <class Each>
Match FindValue(const DsGrid& g, Each each, const RValue* value) {
  Match m;
  each([&](int32_t x, int32_t y) {
    // Only 0 is a match, so numbers within g_DsPrecision are found, while -2 and 1 both let the
    // search go on.
    if (CompareRValues(g.Cell(x, y), value, false, g_DsPrecision) != 0) return true;
    m = {true, x, y};
    return false;
  });
  return m;
}

Match FindInRect(const DsGrid& g, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* value) {
  return FindValue(g, [&](auto visit) { ForRect(g, x1, y1, x2, y2, visit); }, value);
}

Match FindInDisk(const DsGrid& g, double xm, double ym, double r, const RValue* value) {
  return FindValue(g, [&](auto visit) { ForDisk(g, xm, ym, r, visit); }, value);
}

}  // namespace

void DsGrid::GetSum(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  // The result is a valid number before any cell is converted; the total is then written straight
  // into it.
  SetNumber(result, 0);
  double sum = 0;
  ForRect(*this, x1, y1, x2, y2, [&](int32_t x, int32_t y) {
    sum += ReadNumber(Cell(x, y));
    return true;
  });
  result->val = sum;
}

void DsGrid::GetMean(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  SetNumber(result, 0);
  double sum = 0;
  int64_t n = 0;
  ForRect(*this, x1, y1, x2, y2, [&](int32_t x, int32_t y) {
    sum += ReadNumber(Cell(x, y));
    ++n;
    return true;
  });
  // Each visited cell counts towards n, converted or not. An empty region gives 0 rather than a
  // division by zero.
  result->val = n ? sum / double(n) : sum;
}

void DsGrid::GetMax(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2) const {
  BestCell best(true);
  ForRect(*this, x1, y1, x2, y2, [&](int32_t x, int32_t y) {
    best.Visit(Cell(x, y));
    return true;
  });
  best.Finish(result, kMaxWarning);
}

void DsGrid::GetMin(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2) const {
  BestCell best(false);
  ForRect(*this, x1, y1, x2, y2, [&](int32_t x, int32_t y) {
    best.Visit(Cell(x, y));
    return true;
  });
  best.Finish(result, kMinWarning);
}

void DsGrid::ValueExists(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* value) const {
  // The flag becomes the number 1 or 0.
  SetNumber(result, FindInRect(*this, x1, y1, x2, y2, value).found);
}

void DsGrid::ValueX(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* value) const {
  SetNumber(result, FindInRect(*this, x1, y1, x2, y2, value).x);
}

void DsGrid::ValueY(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* value) const {
  SetNumber(result, FindInRect(*this, x1, y1, x2, y2, value).y);
}

void DsGrid::GetDiskSum(RValue* result, double xm, double ym, double r) const {
  double sum = 0;
  ForDisk(*this, xm, ym, r, [&](int32_t x, int32_t y) {
    // Only plain numbers are added; other kinds are skipped without conversion, where GetSum would
    // convert them.
    if (Cell(x, y)->kind == VALUE_REAL) sum += Cell(x, y)->val;
    return true;
  });
  SetNumber(result, sum);
}

void DsGrid::GetDiskMean(RValue* result, double xm, double ym, double r) const {
  double sum = 0;
  int64_t n = 0;
  ForDisk(*this, xm, ym, r, [&](int32_t x, int32_t y) {
    if (Cell(x, y)->kind != VALUE_REAL) return true;
    sum += Cell(x, y)->val;
    // Skipped cells do not count: 2, a text and 4 give 6 / 2 = 3.
    ++n;
    return true;
  });
  SetNumber(result, n ? sum / double(n) : 0);
}

void DsGrid::GetDiskMax(RValue* result, double xm, double ym, double r) const {
  BestCell best(true);
  ForDisk(*this, xm, ym, r, [&](int32_t x, int32_t y) {
    best.Visit(Cell(x, y));
    return true;
  });
  best.Finish(result, kMaxWarning);
}

void DsGrid::GetDiskMin(RValue* result, double xm, double ym, double r) const {
  BestCell best(false);
  ForDisk(*this, xm, ym, r, [&](int32_t x, int32_t y) {
    best.Visit(Cell(x, y));
    return true;
  });
  best.Finish(result, kDiskMinWarning);
}

void DsGrid::ValueDiskExists(RValue* result, double xm, double ym, double r, const RValue* value) const {
  SetNumber(result, FindInDisk(*this, xm, ym, r, value).found);
}

void DsGrid::ValueDiskX(RValue* result, double xm, double ym, double r, const RValue* value) const {
  SetNumber(result, FindInDisk(*this, xm, ym, r, value).x);
}

void DsGrid::ValueDiskY(RValue* result, double xm, double ym, double r, const RValue* value) const {
  SetNumber(result, FindInDisk(*this, xm, ym, r, value).y);
}

// ---- Shuffle and sort ----

void DsGrid::Shuffle() {
  // Tries eight swaps per cell, 128 for a 4 by 4 grid. An empty grid never enters the loop, so
  // Random_IntMod is not called with 0.
  for (int64_t i = 0; i < 8 * CellCount(m_Width, m_Height); ++i) {
    const int32_t x1 = int32_t(Random_IntMod(m_Width)), x2 = int32_t(Random_IntMod(m_Width));
    const int32_t y1 = int32_t(Random_IntMod(m_Height)), y2 = int32_t(Random_IntMod(m_Height));
    if (x1 == x2 && y1 == y2) continue;
    // Whole values trade places, so each reference keeps exactly one owner.
    std::swap(*Cell(x1, y1), *Cell(x2, y2));
  }
}

// Sorts row numbers by one column and then moves whole rows. A column outside the grid or fewer
// than two rows changes nothing.
void DsGrid::Sort(int32_t column, int32_t direction) {
  if (column < 0 || column >= m_Width || m_Height < 2) return;
  std::vector<int32_t> order;
  for (int32_t row = 0; row < m_Height; ++row) order.push_back(row);
  DsMergeSort(order, [this, column, direction](int32_t a, int32_t b) {
    // Only the sign of direction counts: a positive one puts lesser values first, a negative one
    // greater values. The cells stay in place until the order is complete, so these reads remain
    // valid.
    return DsCompare(Cell(column, a), Cell(column, b), g_DsPrecision) * direction < 0;
  });
  const int64_t n = CellCount(m_Width, m_Height);
  // A bitwise copy that takes no references. Each row is written back once, so ownership returns
  // to the grid and aside must not release its values.
  std::vector<RValue> aside(m_pCells, m_pCells + n);
  // order[row] names the old row that belongs at row. Column values 30, 10, 20 in ascending order
  // give 1, 2, 0, so at width 3 row 1 is read from index 2 * 3 = 6.
  for (int32_t row = 0; row < m_Height; ++row)
    memcpy(Cell(0, row), &aside[size_t(int64_t(order[size_t(row)]) * m_Width)], size_t(m_Width) * sizeof(RValue));
}

// Called from DsContainerObject::Mark, which passes itself as self; cells hidden from this loop
// would not be reported to the collector by the grid.
void DsGrid::MarkValues(CObjectBase* self) const {
  const int64_t n = CellCount(m_Width, m_Height);
  for (int64_t i = 0; i < n; ++i) GC_MarkRValue(&m_pCells[i], self);
}
