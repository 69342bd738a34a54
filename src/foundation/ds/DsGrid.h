// DsGrid: the width x height grid of value cells behind ds_grid, one flat array with cell (x, y)
// at x + y * width. A fresh or reset grid holds the number 0 everywhere; a width or height below
// 1 leaves it with no cells (the sizes stay as given). Rectangles take their corners in any order
// and are clipped to the grid; they and disks are visited x outer, y inner.
#pragma once
#include <cstdint>

#include "foundation/ds/DsContainerObject.h"

// The debug-checks switch (on until the release-mode built-in turns it off): enables the mixed
// strings-and-numbers warnings of the minimum and maximum queries.
extern bool g_DebugChecks;

enum DsGridOp : int32_t { DS_GRID_SET = 1, DS_GRID_ADD = 2, DS_GRID_MULTIPLY = 3 };

class DsGrid {
 public:
  DsGrid(int32_t width, int32_t height);
  ~DsGrid();
  DsGrid(const DsGrid&) = delete;
  DsGrid& operator=(const DsGrid&) = delete;

  // Releases every cell, then every cell the number 0 at the new size. A size whose cells cannot
  // be had (more than 2^31 - 1, or no memory) raises the memory failure and leaves the grid 0 x 0.
  void Reset(int32_t width, int32_t height);
  // Keeps the cells that lie inside both sizes; the rest of the new grid is the number 0. A size
  // whose cells cannot be had leaves the grid as it was.
  void Resize(int32_t width, int32_t height);
  void Copy(const DsGrid* source);
  // Every cell takes the value.
  void Clear(const RValue* value);

  bool InBounds(int64_t x, int64_t y) const { return x >= 0 && y >= 0 && x < m_Width && y < m_Height; }
  RValue* Cell(int32_t x, int32_t y) const { return &m_pCells[x + int64_t(y) * m_Width]; }
  // The caller passes a cell inside the grid.
  void SetCell(int32_t x, int32_t y, const RValue* value);

  // The cell operation: set, add (numbers add; two strings concatenate, at most 1,023 bytes; a
  // string or struct on either side makes it a set) or multiply (strings left alone).
  void ApplyOp(int32_t op, RValue* cell, const RValue* value) {
    if (cell->kind != VALUE_REAL || value->kind != VALUE_REAL) return ApplyOpSlow(op, cell, value);
    switch (op) {  // the common case: plain numbers
      case DS_GRID_SET: *cell = *value; return;
      case DS_GRID_ADD: cell->val += value->val; cell->flags = 0; return;
      case DS_GRID_MULTIPLY: cell->val *= value->val; cell->flags = 0; return;
      default: return;
    }
  }
  // The add and multiply built-ins: outside the grid, the console line
  // "Grid %d, index out of bounds writing [%d,%d] - size is [%d,%d]\n" and nothing else.
  void Set(int32_t gridId, int32_t op, int32_t x, int32_t y, const RValue* value);
  void SetRegion(int32_t op, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* value);
  void SetDisk(int32_t op, const RValue* value, double xm, double ym, double r);
  // The operation with the cells of the source's rectangle as values, placed at (x, y); the
  // source may be this grid, overlapping regions copying as a memory move does.
  void SetGridRegion(int32_t op, const DsGrid* source, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x, int32_t y);

  // Rectangle queries (result written).
  void GetSum(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  void GetMean(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  void GetMax(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2) const;
  void GetMin(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2) const;
  void ValueExists(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* value) const;
  void ValueX(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* value) const;
  void ValueY(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* value) const;

  // Disk queries. The sum and mean count plain numbers only.
  void GetDiskSum(RValue* result, double xm, double ym, double r) const;
  void GetDiskMean(RValue* result, double xm, double ym, double r) const;
  void GetDiskMax(RValue* result, double xm, double ym, double r) const;
  void GetDiskMin(RValue* result, double xm, double ym, double r) const;
  void ValueDiskExists(RValue* result, double xm, double ym, double r, const RValue* value) const;
  void ValueDiskX(RValue* result, double xm, double ym, double r, const RValue* value) const;
  void ValueDiskY(RValue* result, double xm, double ym, double r, const RValue* value) const;

  void Shuffle();
  // Whole rows reordered by the cells of one column (direction 1 ascending, -1 descending).
  void Sort(int32_t column, int32_t direction);

  void MarkValues(CObjectBase* self) const;
  void Write(char** text) const;
  bool Read(const char* text, bool legacy);

  RValue* m_pCells = nullptr;
  int32_t m_Width = 0;
  int32_t m_Height = 0;
  DsContainerObject* m_pObject = nullptr;

  // The cell count of a size: 0 when either side is below 1, -1 when too large to hold.
  static int64_t CellCount(int64_t width, int64_t height);

 private:
  void ApplyOpSlow(int32_t op, RValue* cell, const RValue* value);
  void ReleaseCells();
  CObjectBase* ObjectFor(const RValue* value) { return DsContainer_ObjectFor(value, &m_pObject, DS_TYPE_GRID, this); }
};
