// ds_grid_*: two-dimensional arrays of values with cell, rectangle and disk operations. Main
// thread only: the family does not take the ds mutex. ds_grid_set and ds_grid_get come in a
// checked form (out-of-range cells warned about) and an unchecked one for release mode, which
// skips the warning but still never touches a cell outside the grid.
#include "builtins/DsArgs.h"
#include "builtins/DsRegister.h"
#include "builtins/Function_Data_Structures.h"
#include "foundation/ds/DsGrid.h"
#include "foundation/ds/DsTables.h"
#include "vm/Code_Function.h"
#include "vm/VM_Error.h"
#include "foundation/values/RealToInt.h"

bool (*g_pfnMPGridFromDsGrid)(int32_t mpGrid, int32_t dsGrid, RValue* callable) = nullptr;

namespace {

// Null means the handle error has already been raised, so callers return without reading their
// remaining arguments. Argument 0 is the grid worked on; copying and the grid-region operations
// pass 1 for their source grid.
DsGrid* GridArg(RValue* args, int32_t i = 0) { return ds::Get(args, i, REFID_DS_GRID, g_DsGrids); }

// The single-cell accessors. The index goes into the warning.
struct CellArgs {
  int32_t index;
  DsGrid* grid;
  int32_t x, y;
};
// Fills c and returns true once the grid is found. On false x and y are left unset, so callers
// must test the result before touching them. Bounds are not tested here, because the callers
// differ in how they treat a cell outside the grid: a warning, silence, or whatever DsGrid::Set
// does.
bool ReadCell(RValue* args, CellArgs* c) {
  c->index = ds::Index(args, 0, REFID_DS_GRID, g_DsGrids);
  c->grid = g_DsGrids.Get(c->index);
  if (!c->grid) return false;
  c->x = QZGI32(args, 1);
  c->y = QZGI32(args, 2);
  return true;
}
// True when the cell may be written; otherwise the warning is raised here and the caller just
// stops. It needs a grid that ReadCell has already found.
bool CheckedWrite(const CellArgs& c) {
  if (c.grid->InBounds(c.x, c.y)) return true;
  RaiseWarning("Grid %d, index out of bounds writing [%d,%d] - size is [%d,%d]\n", c.index, c.x, c.y, c.grid->m_Width,
               c.grid->m_Height);
  return false;
}

void F_DsGridSet(RValue&, CInstance*, CInstance*, int, RValue* args) {
  CellArgs c;
  // The order of the two tests matters: ReadCell fills the c that CheckedWrite reads.
  if (ReadCell(args, &c) && CheckedWrite(c)) c.grid->SetCell(c.x, c.y, &args[3]);
}

void F_DsGridSetUnchecked(RValue&, CInstance*, CInstance*, int, RValue* args) {
  CellArgs c;
  // InBounds is asked directly instead of through CheckedWrite, so a write outside the grid ends
  // silently.
  if (ReadCell(args, &c) && c.grid->InBounds(c.x, c.y)) c.grid->SetCell(c.x, c.y, &args[3]);
}

// Stores the value and hands back the new one, taken from the argument and not read back from the
// cell. With 5 in the cell and 6 written, this returns 6 where F_DsGridSetPost returns 5. Outside
// the grid the result keeps its preset undefined. Neither of the two has an entry in
// g_DsGridAccessors, so they warn in release mode too.
void F_DsGridSetPre(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  CellArgs c;
  if (!ReadCell(args, &c) || !CheckedWrite(c)) return;
  c.grid->SetCell(c.x, c.y, &args[3]);
  ds::Copy(result, &args[3]);
}

void F_DsGridSetPost(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  CellArgs c;
  if (!ReadCell(args, &c) || !CheckedWrite(c)) return;
  // The old value has to be copied out before SetCell replaces it; swapped, the two lines would
  // return the new value.
  ds::Copy(result, c.grid->Cell(c.x, c.y));
  c.grid->SetCell(c.x, c.y, &args[3]);
}

void F_DsGridGet(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  CellArgs c;
  if (!ReadCell(args, &c)) return;
  // The result is not written on this path, so the script gets undefined along with the warning.
  if (!c.grid->InBounds(c.x, c.y))
    return RaiseWarning("Grid %d, index out of bounds reading [%d,%d] - size is [%d,%d]\n", c.index, c.x, c.y,
                        c.grid->m_Width, c.grid->m_Height);
  ds::Copy(result, c.grid->Cell(c.x, c.y));
}

void F_DsGridGetUnchecked(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  CellArgs c;
  // A cell outside the grid leaves the result undefined, just as in the checked form, but without
  // a word on the console.
  if (ReadCell(args, &c) && c.grid->InBounds(c.x, c.y)) ds::Copy(result, c.grid->Cell(c.x, c.y));
}

void F_DsGridCreate(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  // Width goes into a local first because C++ leaves the order of evaluating call arguments open;
  // this way a bad width is reported before a bad height. The same habit shows in the resize,
  // read, sort and grid-region routines.
  const int32_t width = QZGI32(args, 0);
  const int32_t height = QZGI32(args, 1);
  // DsGrid_New is given the result itself, so ds::Create is not used for this family.
  DsGrid_New(&result, width, height);
}

// ds::Destroy empties the slot before deleting the grid, so the table does not keep a pointer to
// freed memory.
void F_DsGridDestroy(RValue&, CInstance*, CInstance*, int, RValue* args) { ds::Destroy(args, REFID_DS_GRID, g_DsGrids); }

void F_DsGridCopy(RValue&, CInstance*, CInstance*, int, RValue* args) {
  DsGrid* g = GridArg(args);
  if (!g) return;
  DsGrid* source = GridArg(args, 1);
  // Copying a grid onto itself is skipped, so DsGrid::Copy does not have to cope with a source
  // that is also its destination.
  if (source && source != g) g->Copy(source);
}

void F_DsGridResize(RValue&, CInstance*, CInstance*, int, RValue* args) {
  DsGrid* g = GridArg(args);
  if (!g) return;
  const int32_t width = QZGI32(args, 1);
  g->Resize(width, QZGI32(args, 2));
}

void F_DsGridWidth(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  if (DsGrid* g = GridArg(args)) ds::Real(result, g->m_Width);
}

void F_DsGridHeight(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  if (DsGrid* g = GridArg(args)) ds::Real(result, g->m_Height);
}

void F_DsGridClear(RValue&, CInstance*, CInstance*, int, RValue* args) {
  // The value is passed on as it came, without conversion to a number, so the cells can be cleared
  // to other kinds of value as well.
  if (DsGrid* g = GridArg(args)) g->Clear(&args[1]);
}

// ds_grid_add and ds_grid_multiply: out of range is a console line, not a warning.
void CellOp(RValue* args, int32_t op) {
  CellArgs c;
  // The coordinates go in untested; the index goes along because Set reports a cell outside the
  // grid itself.
  if (ReadCell(args, &c)) c.grid->Set(c.index, op, c.x, c.y, &args[3]);
}
void F_DsGridAdd(RValue&, CInstance*, CInstance*, int, RValue* args) { CellOp(args, DS_GRID_ADD); }
void F_DsGridMultiply(RValue&, CInstance*, CInstance*, int, RValue* args) { CellOp(args, DS_GRID_MULTIPLY); }

// The four corner arguments from args[first] on.
struct Rect {
  int32_t x1, y1, x2, y2;
};
// The corners are returned as the script gave them, neither put in order nor clipped to the grid;
// that is left to the DsGrid methods. One statement per argument keeps the reading order fixed.
// first is 1 when the corners follow the grid, and 2 when a source grid stands between them, which
// makes them args[2] to args[5].
Rect RectArgs(RValue* args, int32_t first) {
  Rect r;
  r.x1 = QZGI32(args, first);
  r.y1 = QZGI32(args, first + 1);
  r.x2 = QZGI32(args, first + 2);
  r.y2 = QZGI32(args, first + 3);
  return r;
}

// Shared body of the set, add and multiply region built-ins, which differ in op alone. The corners
// take args[1] to args[4], which puts the value at args[5].
void RegionOp(RValue* args, int32_t op) {
  DsGrid* g = GridArg(args);
  if (!g) return;
  const Rect r = RectArgs(args, 1);
  g->SetRegion(op, r.x1, r.y1, r.x2, r.y2, &args[5]);
}
void F_DsGridSetRegion(RValue&, CInstance*, CInstance*, int, RValue* args) { RegionOp(args, DS_GRID_SET); }
void F_DsGridAddRegion(RValue&, CInstance*, CInstance*, int, RValue* args) { RegionOp(args, DS_GRID_ADD); }
void F_DsGridMultiplyRegion(RValue&, CInstance*, CInstance*, int, RValue* args) { RegionOp(args, DS_GRID_MULTIPLY); }

// Centre and radius from args[1] on.
struct Disk {
  // Doubles, unlike the corners of Rect, so a centre between cells or a fractional radius reaches
  // DsGrid unrounded.
  double xm, ym, r;
};
Disk DiskArgs(RValue* args) {
  Disk d;
  d.xm = QZGR(args, 1);
  d.ym = QZGR(args, 2);
  d.r = QZGR(args, 3);
  return d;
}

// The disk counterpart of RegionOp. A disk takes three numbers and a rectangle four, so the value
// sits at args[4] here. SetDisk also wants the value before the centre, the reverse of SetRegion's
// order.
void DiskOp(RValue* args, int32_t op) {
  DsGrid* g = GridArg(args);
  if (!g) return;
  const Disk d = DiskArgs(args);
  g->SetDisk(op, &args[4], d.xm, d.ym, d.r);
}
void F_DsGridSetDisk(RValue&, CInstance*, CInstance*, int, RValue* args) { DiskOp(args, DS_GRID_SET); }
void F_DsGridAddDisk(RValue&, CInstance*, CInstance*, int, RValue* args) { DiskOp(args, DS_GRID_ADD); }
void F_DsGridMultiplyDisk(RValue&, CInstance*, CInstance*, int, RValue* args) { DiskOp(args, DS_GRID_MULTIPLY); }

// Argument layout: destination grid 0, source grid 1, corners 2 to 5, position 6 and 7. Both grids
// are resolved before any number is read. Unlike F_DsGridCopy there is no test for the same grid,
// so SetGridRegion can be handed its own grid as the source.
void GridRegionOp(RValue* args, int32_t op) {
  DsGrid* g = GridArg(args);
  if (!g) return;
  DsGrid* source = GridArg(args, 1);
  if (!source) return;
  const Rect r = RectArgs(args, 2);
  const int32_t x = QZGI32(args, 6);
  g->SetGridRegion(op, source, r.x1, r.y1, r.x2, r.y2, x, QZGI32(args, 7));
}
void F_DsGridSetGridRegion(RValue&, CInstance*, CInstance*, int, RValue* args) { GridRegionOp(args, DS_GRID_SET); }
void F_DsGridAddGridRegion(RValue&, CInstance*, CInstance*, int, RValue* args) { GridRegionOp(args, DS_GRID_ADD); }
void F_DsGridMultiplyGridRegion(RValue&, CInstance*, CInstance*, int, RValue* args) {
  GridRegionOp(args, DS_GRID_MULTIPLY);
}

// The rectangle and disk queries share their argument reading.
using RectQuery = void (DsGrid::*)(RValue*, int32_t, int32_t, int32_t, int32_t);
using RectQueryConst = void (DsGrid::*)(RValue*, int32_t, int32_t, int32_t, int32_t) const;
using RectSearch = void (DsGrid::*)(RValue*, int32_t, int32_t, int32_t, int32_t, const RValue*) const;
using DiskQuery = void (DsGrid::*)(RValue*, double, double, double) const;
using DiskSearch = void (DsGrid::*)(RValue*, double, double, double, const RValue*) const;

// A template because GetSum and GetMean are non-const members while GetMax and GetMin are const,
// and C++ does not convert between those two pointer types. The callers name the type they need.
// After a handle error the query does not run and the result stays undefined.
template <class Query>
void Rectangle(RValue& result, RValue* args, Query query) {
  DsGrid* g = GridArg(args);
  if (!g) return;
  const Rect r = RectArgs(args, 1);
  (g->*query)(&result, r.x1, r.y1, r.x2, r.y2);
}
// The value searched for follows the corners at args[5] and is passed by pointer, unconverted, so
// DsGrid decides how it is compared.
void Search(RValue& result, RValue* args, RectSearch search) {
  DsGrid* g = GridArg(args);
  if (!g) return;
  const Rect r = RectArgs(args, 1);
  (g->*search)(&result, r.x1, r.y1, r.x2, r.y2, &args[5]);
}
// The four disk queries are const with one signature, so a plain pointer type is enough and no
// template is needed.
void Round(RValue& result, RValue* args, DiskQuery query) {
  DsGrid* g = GridArg(args);
  if (!g) return;
  const Disk d = DiskArgs(args);
  (g->*query)(&result, d.xm, d.ym, d.r);
}
// As Search, but with the value at args[4], behind the three numbers of the disk.
void RoundSearch(RValue& result, RValue* args, DiskSearch search) {
  DsGrid* g = GridArg(args);
  if (!g) return;
  const Disk d = DiskArgs(args);
  (g->*search)(&result, d.xm, d.ym, d.r, &args[4]);
}

void F_DsGridGetSum(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  Rectangle<RectQuery>(result, args, &DsGrid::GetSum);
}
void F_DsGridGetMax(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  Rectangle<RectQueryConst>(result, args, &DsGrid::GetMax);
}
void F_DsGridGetMin(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  Rectangle<RectQueryConst>(result, args, &DsGrid::GetMin);
}
void F_DsGridGetMean(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  Rectangle<RectQuery>(result, args, &DsGrid::GetMean);
}
void F_DsGridGetDiskSum(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  Round(result, args, &DsGrid::GetDiskSum);
}
void F_DsGridGetDiskMax(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  Round(result, args, &DsGrid::GetDiskMax);
}
void F_DsGridGetDiskMin(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  Round(result, args, &DsGrid::GetDiskMin);
}
void F_DsGridGetDiskMean(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  Round(result, args, &DsGrid::GetDiskMean);
}
void F_DsGridValueExists(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  Search(result, args, &DsGrid::ValueExists);
}
void F_DsGridValueX(RValue& result, CInstance*, CInstance*, int, RValue* args) { Search(result, args, &DsGrid::ValueX); }
void F_DsGridValueY(RValue& result, CInstance*, CInstance*, int, RValue* args) { Search(result, args, &DsGrid::ValueY); }
void F_DsGridValueDiskExists(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  RoundSearch(result, args, &DsGrid::ValueDiskExists);
}
void F_DsGridValueDiskX(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  RoundSearch(result, args, &DsGrid::ValueDiskX);
}
void F_DsGridValueDiskY(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  RoundSearch(result, args, &DsGrid::ValueDiskY);
}

void F_DsGridShuffle(RValue&, CInstance*, CInstance*, int, RValue* args) {
  if (DsGrid* g = GridArg(args)) g->Shuffle();
}

void F_DsGridWrite(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  // ds::WriteText copies the text into a new script string and frees the block that DsGrid::Write
  // made.
  if (DsGrid* g = GridArg(args)) ds::WriteText(result, g);
}

void F_DsGridRead(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
  DsGrid* g = GridArg(args);
  if (!g) return;
  const char* text = QZGS(args, 1);
  // With two arguments LegacyFlag returns false without touching args[2].
  g->Read(text, ds::LegacyFlag(argc, args));
}

void F_DsGridSort(RValue&, CInstance*, CInstance*, int, RValue* args) {
  DsGrid* g = GridArg(args);
  if (!g) return;
  const int32_t column = QZGI32(args, 1);
  // The script's bool becomes a direction sign: true gives 1, false gives -1.
  g->Sort(column, QZGB(args, 2) ? 1 : -1);
}

// The motion-planning grids belong to the instance layer, which installs the conversion; until it
// does, no motion-planning grid exists.
void F_DsGridToMPGrid(RValue&, CInstance* self, CInstance* other, int argc, RValue* args) {
  // Both handles are read as plain numbers, without GridArg's test against the table; the
  // installed conversion raises its own errors for them.
  const int32_t source = Real_ToInt32(QZGR(args, 0));
  const int32_t mpGrid = Real_ToInt32(QZGR(args, 1));
  // Stays null when the script gives no callable, which the conversion accepts.
  RValue* callable = nullptr;
  if (argc > 2) {
    // self and other are passed so that the argument can be resolved in the calling context. Null
    // here, unlike above, means an argument was given but yielded no callable, so the conversion
    // must not run.
    callable = QZGMethod(args, 2, reinterpret_cast<CObjectBase*>(self), reinterpret_cast<CObjectBase*>(other));
    if (!callable) return;
  }
  // Tested after the arguments are read, so a bad argument is reported ahead of the absent
  // conversion.
  if (!g_pfnMPGridFromDsGrid) return RaiseError("ds_grid_to_mp_grid :: Invalid source or destination grid");
  // The script passes the ds_grid first, but the conversion takes the motion-planning grid first.
  // Its bool result is dropped, so the script receives nothing back.
  g_pfnMPGridFromDsGrid(mpGrid, source, callable);
}

}  // namespace

// The header's extern declaration gives this array external linkage; a const at namespace scope
// would otherwise be private to this file. Through it the runner reaches routines that are
// themselves local to the unnamed namespace.
const DsAccessorPair g_DsGridAccessors[2] = {
    {"ds_grid_set", F_DsGridSet, F_DsGridSetUnchecked},
    {"ds_grid_get", F_DsGridGet, F_DsGridGetUnchecked},
};

// The number is the argument count. Most routines read args without looking at argc, so it has to
// cover the highest index they use: F_DsGridSetGridRegion reads up to args[7] and is registered
// with 8. Change the two together.
void RegisterFunctions_DsGrid() {
  Function_Add("ds_grid_create", F_DsGridCreate, 2);
  Function_Add("ds_grid_destroy", F_DsGridDestroy, 1);
  Function_Add("ds_grid_copy", F_DsGridCopy, 2);
  Function_Add("ds_grid_resize", F_DsGridResize, 3);
  Function_Add("ds_grid_width", F_DsGridWidth, 1);
  Function_Add("ds_grid_height", F_DsGridHeight, 1);
  Function_Add("ds_grid_clear", F_DsGridClear, 2);
  // The checked form is what gets registered, here and for ds_grid_get; the unchecked ones come in
  // through g_DsGridAccessors.
  Function_Add("ds_grid_set", F_DsGridSet, 4);
  Function_Add("ds_grid_set_pre", F_DsGridSetPre, 4);
  Function_Add("ds_grid_set_post", F_DsGridSetPost, 4);
  Function_Add("ds_grid_add", F_DsGridAdd, 4);
  Function_Add("ds_grid_multiply", F_DsGridMultiply, 4);
  Function_Add("ds_grid_set_region", F_DsGridSetRegion, 6);
  Function_Add("ds_grid_add_region", F_DsGridAddRegion, 6);
  Function_Add("ds_grid_multiply_region", F_DsGridMultiplyRegion, 6);
  Function_Add("ds_grid_set_disk", F_DsGridSetDisk, 5);
  Function_Add("ds_grid_add_disk", F_DsGridAddDisk, 5);
  Function_Add("ds_grid_multiply_disk", F_DsGridMultiplyDisk, 5);
  Function_Add("ds_grid_set_grid_region", F_DsGridSetGridRegion, 8);
  Function_Add("ds_grid_add_grid_region", F_DsGridAddGridRegion, 8);
  Function_Add("ds_grid_multiply_grid_region", F_DsGridMultiplyGridRegion, 8);
  Function_Add("ds_grid_get", F_DsGridGet, 3);
  Function_Add("ds_grid_get_sum", F_DsGridGetSum, 5);
  Function_Add("ds_grid_get_max", F_DsGridGetMax, 5);
  Function_Add("ds_grid_get_min", F_DsGridGetMin, 5);
  Function_Add("ds_grid_get_mean", F_DsGridGetMean, 5);
  Function_Add("ds_grid_get_disk_sum", F_DsGridGetDiskSum, 4);
  Function_Add("ds_grid_get_disk_max", F_DsGridGetDiskMax, 4);
  Function_Add("ds_grid_get_disk_min", F_DsGridGetDiskMin, 4);
  Function_Add("ds_grid_get_disk_mean", F_DsGridGetDiskMean, 4);
  Function_Add("ds_grid_value_exists", F_DsGridValueExists, 6);
  Function_Add("ds_grid_value_x", F_DsGridValueX, 6);
  Function_Add("ds_grid_value_y", F_DsGridValueY, 6);
  Function_Add("ds_grid_value_disk_exists", F_DsGridValueDiskExists, 5);
  Function_Add("ds_grid_value_disk_x", F_DsGridValueDiskX, 5);
  Function_Add("ds_grid_value_disk_y", F_DsGridValueDiskY, 5);
  Function_Add("ds_grid_shuffle", F_DsGridShuffle, 1);
  Function_Add("ds_grid_write", F_DsGridWrite, 1);
  Function_Add("ds_grid_read", F_DsGridRead, 2);
  Function_Add("ds_grid_sort", F_DsGridSort, 3);
  // -1 instead of a fixed count, because the callable is optional and the routine looks at argc to
  // find out whether it was given.
  Function_Add("ds_grid_to_mp_grid", F_DsGridToMPGrid, -1);
}
