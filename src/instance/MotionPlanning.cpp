// Motion planning: linear and potential steps and grids.
#include "instance/MotionPlanning.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "assets/Sprite.h"
#include "builtins/BuiltinResult.h"
#include "builtins/Function_Data_Structures.h"
#include "foundation/ds/DsGrid.h"
#include "foundation/ds/DsTables.h"
#include "foundation/values/JSObject.h"
#include "graphics/Primitive.h"
#include "instance/Collision.h"
#include "instance/Function_Game.h"
#include "instance/Instance.h"
#include "instance/InstanceIterator.h"
#include "instance/Motion.h"
#include "instance/Path.h"
#include "runner/Option_Main.h"
#include "vm/Code_Function.h"
#include "vm/VM_Args.h"
#include "vm/VM_Error.h"
#include "vm/VM_Exec.h"

// Shared by every potential step and path, whichever instance takes it.
PotentialSettings g_PotentialSettings;

namespace {

// A grid's id is its slot here. Destroyed grids leave a null slot, so the other ids stay valid,
// and MPGrid_Create fills such slots again.
std::vector<CMPGrid*> g_Grids;

// The search queue, shared by every search and kept between them: cell indices in a ring whose
// capacity is a power of two.
struct SearchQueue {
  int32_t* items = nullptr;
  // -1 means that the buffer has not been allocated yet; Reset does that on first use.
  int64_t capacity = -1;
  int64_t head = 0, tail = 0, count = 0;

  // Has to run before the first Push of each search. A buffer that has grown keeps its size, so
  // later searches reuse it.
  void Reset() {
    if (capacity < 0) {
      capacity = 4096;
      items = static_cast<int32_t*>(malloc(sizeof(int32_t) * size_t(capacity)));
    }
    head = tail = count = 0;
  }
  void Push(int32_t cell) {
    // Grows one entry early: a ring of 4096 doubles when it already holds 4095, so head and tail
    // coincide only when it is empty.
    if (count + 1 >= capacity) Grow();
    items[tail] = cell;
    // The mask works as a modulo because the capacity is a power of two: after slot 4095 comes
    // 4096 & 4095 = 0.
    tail = (tail + 1) & (capacity - 1);
    ++count;
  }
  // Does not check for an empty queue; the caller tests count first.
  int32_t Pop() {
    const int32_t cell = items[head];
    head = (head + 1) & (capacity - 1);
    --count;
    return cell;
  }
  // Doubles the ring, the entries copied in queue order.
  void Grow() {
    const int64_t bigger = capacity * 2;
    auto* grown = static_cast<int32_t*>(malloc(sizeof(int32_t) * size_t(bigger)));
    // Copying from head onwards unwraps the ring, so the new one starts at 0 and ends at count.
    // Entries must be read with the old capacity's mask, before capacity changes.
    for (int64_t k = 0; k < count; ++k) grown[k] = items[(head + k) & (capacity - 1)];
    free(items);
    items = grown;
    capacity = bigger;
    head = 0;
    tail = count;
  }
};
SearchQueue g_Queue;

// Whole-number division of a pixel offset by a cell size: a size of 0 maps everything to cell 0.
int64_t CellDiv(int64_t a, int64_t s) {
  if (s == 0) return 0;
  if (s == -1) return -a;
  return a / s;
}

// A float cell index truncated toward zero, saturated (a division by a cell size of 0 gives an
// infinity, or NaN for 0 / 0, which is cell 0).
int64_t SatCell(float f) {
  // Only NaN differs from itself. The limits below come before the cast because converting a float
  // outside the integer's range is undefined.
  if (f != f) return 0;
  if (f >= 2147483647.0f) return INT32_MAX;
  if (f <= -2147483648.0f) return INT32_MIN;
  return int64_t(f);
}

// Draws box edges slightly inward so that touching a cell border does not claim the next cell.
// With cells of 32, a right edge at 64 becomes 63.9999 and falls in cell 1, not 2. Compatibility
// boxes usually end on the last covered pixel and need no inset.
float Inset() { return g_Options.collisionCompatibility ? 0.0f : 0.0001f; }

// The direction from an instance to a point (dx, dy), in degrees with 90 pointing up.
float DirectionTo(float dx, float dy) {
  if (dx != 0) {
    const float a = float(std::atan2(dy, dx)) * 180.0f / 3.1415927f;
    // An offset of (3, 3), right and down, gives atan2 45 and direction 315. A zero offset gives
    // direction 0.
    return a <= 0 ? -a : 360.0f - a;
  }
  return dy > 0 ? 270.0f : dy < 0 ? 90.0f : 0.0f;
}

float Radians(float degrees) { return degrees * 3.1415927f / 180.0f; }

// Whether the instance could stand at (x, y).
bool FreeAt(CInstance* self, int32_t object, bool checkAll, float x, float y) {
  // A given object, or -3 with checkAll, asks for any instance of the target at the place, with -1
  // meaning that there is none. Only -3 without checkAll is left to Collision_PlaceFree.
  if (object != -3 || checkAll) {
    RValue target{{.val = double(object)}, 0, VALUE_REAL};
    return Collision_InstancePlaceAny(self, target, x, y) == -1;
  }
  return Collision_PlaceFree(self, x, y);
}

// What a path search changes on the instance. The searches walk the real instance step by step and
// put it back from this afterwards.
struct Saved {
  float x, y, direction;
};
Saved Save(const CInstance* i) { return {i->m_X, i->m_Y, i->m_Direction}; }
void Restore(CInstance* i, const Saved& s) {
  i->SetPosition(s.x, s.y);
  i->SetDirection(s.direction);
}

void StartPath(CPath* path, const CInstance* i) {
  // Drops the points the path had and begins at the instance's position. The 100 is the point's
  // speed as a percentage of the path speed.
  path->Clear();
  path->SetKind(CPath::KIND_STRAIGHT);
  path->SetClosed(false);
  path->AddPoint(i->m_X, i->m_Y, 100);
}

// An angle brought into [0, 360).
float Wrap360(float degrees) {
  float d = std::fmod(degrees, 360.0f);
  if (d < 0) d += 360.0f;
  // Adding 360 to a tiny negative angle can round to exactly 360 in single precision, which has to
  // become 0 to stay inside the range.
  return d >= 360.0f ? 0.0f : d;
}

// Turns and moves the instance only when every test passes; a false return leaves it untouched, so
// the caller can try the next direction.
bool PotentialTryDirection(CInstance* self, int32_t object, bool checkAll, float direction, float stepSize) {
  const float dir = Wrap360(direction), current = Wrap360(self->m_Direction);
  float difference = std::fabs(dir - current);
  // Takes the shorter way round: from 350 to 10 the difference is 340, which becomes a turn of 20.
  if (difference > 180) difference = 360 - difference;
  if (difference > g_PotentialSettings.maxRotation) return false;
  const float c = std::cos(Radians(dir)), s = std::sin(Radians(dir));
  // Looks further than the step itself: with ahead 3 and a step of 4, the place 12 pixels on must
  // be free as well as the place 4 pixels on. The space between them is not tested.
  const float ahead = g_PotentialSettings.ahead * stepSize;
  if (!FreeAt(self, object, checkAll, self->m_X + ahead * c, self->m_Y - ahead * s)) return false;
  const float x = self->m_X + stepSize * c, y = self->m_Y - stepSize * s;
  if (!FreeAt(self, object, checkAll, x, y)) return false;
  self->SetDirection(dir);
  self->SetPosition(x, y);
  return true;
}

}  // namespace

// ---- Grids ----

CMPGrid::CMPGrid(int32_t left, int32_t top, int32_t hcells, int32_t vcells, int32_t cellWidth, int32_t cellHeight,
                 int32_t* cells, int64_t cellCount)
    : m_Left(left), m_Top(top), m_CellWidth(cellWidth), m_CellHeight(cellHeight), m_HCells(hcells),
      m_VCells(vcells), m_pCells(cells), m_CellCount(cellCount) {}

// The grid owns its cells. They must come from malloc or calloc, as in MPGrid_Create, for free to
// match.
CMPGrid::~CMPGrid() { free(m_pCells); }

void CMPGrid::ClearAll() {
  if (m_CellCount > 0) memset(m_pCells, 0, sizeof(int32_t) * size_t(m_CellCount));
}

void CMPGrid::SetRectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t value) {
  // Corners may come in either order, and the range is cut to the grid. With left 0 and cells of
  // 32, x from 10 to 70 covers cells 0 to 2, both included. The 64-bit differences cannot
  // overflow, and a rectangle beyond the right or bottom edge leaves an empty range.
  const int64_t h0 = std::max<int64_t>(0, CellDiv(int64_t(std::min(x1, x2)) - m_Left, m_CellWidth));
  const int64_t h1 = std::min<int64_t>(int64_t(m_HCells) - 1, CellDiv(int64_t(std::max(x1, x2)) - m_Left, m_CellWidth));
  const int64_t v0 = std::max<int64_t>(0, CellDiv(int64_t(std::min(y1, y2)) - m_Top, m_CellHeight));
  const int64_t v1 = std::min<int64_t>(int64_t(m_VCells) - 1, CellDiv(int64_t(std::max(y1, y2)) - m_Top, m_CellHeight));
  for (int64_t h = h0; h <= h1; ++h)
    for (int64_t v = v0; v <= v1; ++v) Cell(h, v) = value;
}

void CMPGrid::AddInstance(CInstance* i, bool prec) {
  // The cells are worked out from the stored box, so a box that is out of date is rebuilt first.
  if (i->m_InstanceFlags & IFLAG_BBOX_DIRTY) Instance_ComputeBoundingBox(i);
  const float inset = Inset();
  const float cw = float(m_CellWidth), ch = float(m_CellHeight);
  const int64_t h0 = std::max<int64_t>(0, SatCell((inset + i->m_BBoxLeft - float(m_Left)) / cw));
  const int64_t h1 = std::min<int64_t>(int64_t(m_HCells) - 1, SatCell((i->m_BBoxRight - inset - float(m_Left)) / cw));
  const int64_t v0 = std::max<int64_t>(0, SatCell((inset + i->m_BBoxTop - float(m_Top)) / ch));
  const int64_t v1 = std::min<int64_t>(int64_t(m_VCells) - 1, SatCell((i->m_BBoxBottom - inset - float(m_Top)) / ch));
  if (h1 < h0 || v1 < v0) return;
  const CSprite* sprite = i->m_MaskIndex < 0 ? Sprite_Get(i->m_SpriteIndex) : nullptr;
  // Without a precise request, the box alone decides and every cell it reaches is blocked. A
  // rotated-rectangle sprite still needs a test per cell, because its upright box covers corners
  // the shape does not.
  const bool test = prec || (sprite && sprite->collision_kind == COLLISION_ROTATED_RECT);
  for (int64_t h = h0; h <= h1; ++h) {
    for (int64_t v = v0; v <= v1; ++v) {
      int32_t& cell = Cell(h, v);
      if (!test) {
        cell = -1;
        continue;
      }
      // A blocked cell cannot become more blocked, so the costly test is skipped.
      if (cell == -1) continue;
      const float x1 = float(m_Left + h * m_CellWidth), y1 = float(m_Top + v * m_CellHeight);
      // The cell's last pixel, not the next cell's first: with left 0 and width 32, cell 1 is
      // tested from 32 to 63.
      const float x2 = float(m_Left + (h + 1) * m_CellWidth - 1), y2 = float(m_Top + (v + 1) * m_CellHeight - 1);
      if (i->CollisionRectangle(prec, x1, y1, x2, y2)) cell = -1;
    }
  }
}

bool CMPGrid::ComputePath(CPath* path, int32_t xstart, int32_t ystart, int32_t xgoal, int32_t ygoal, bool diagonal) {
  const int64_t hs = CellDiv(int64_t(xstart) - m_Left, m_CellWidth), vs = CellDiv(int64_t(ystart) - m_Top, m_CellHeight);
  const int64_t hg = CellDiv(int64_t(xgoal) - m_Left, m_CellWidth), vg = CellDiv(int64_t(ygoal) - m_Top, m_CellHeight);
  // Returns before any distance is written, so there is nothing to clean up. The tests for being
  // in the grid have to precede the reads of Cell.
  if (!InGrid(hs, vs) || !InGrid(hg, vg) || Cell(hs, vs) == -1 || Cell(hg, vg) == -1) return false;

  const int32_t vcells = m_VCells;
  int32_t* cells = m_pCells;
  // Cells are stored column by column. With 10 cells per column, cell (2, 3) has index 3 + 2 * 10
  // = 23, and 23 / 10 gives back column 2, leaving row 3.
  const int32_t goal = int32_t(vg + hg * vcells);
  g_Queue.Reset();
  // A breadth-first search writes its distances into the grid itself: -1 is blocked, 0 is not
  // reached, and a positive number counts cells from the start, which is 1. The start cannot be 0,
  // or it would be entered again.
  cells[vs + hs * vcells] = 1;
  g_Queue.Push(int32_t(vs + hs * vcells));
  bool found = false;
  while (g_Queue.count > 0) {
    const int32_t at = g_Queue.Pop();
    if (at == goal) {
      // Cells leave the queue in order of distance, so the goal's distance is the smallest number
      // of steps. A diagonal step counts the same as a straight one.
      found = true;
      break;
    }
    const int32_t h = at / vcells, v = at - h * vcells;
    const int32_t next = cells[at] + 1;
    // The orthogonal neighbours as they were when this cell was taken: a diagonal needs both of
    // its sides free and not yet reached.
    const bool leftFree = h > 0 && cells[at - vcells] == 0;
    const bool rightFree = h + 1 < m_HCells && cells[at + vcells] == 0;
    const bool upFree = v > 0 && cells[at - 1] == 0;
    const bool downFree = v + 1 < vcells && cells[at + 1] == 0;
    auto visit = [&](bool free, int32_t cell) {
      if (!free) return;
      // Marked when queued, not when taken out, so that no cell enters the queue twice.
      cells[cell] = next;
      g_Queue.Push(cell);
    };
    visit(leftFree, at - vcells);
    visit(rightFree, at + vcells);
    visit(upFree, at - 1);
    visit(downFree, at + 1);
    if (diagonal) {
      visit(leftFree && downFree && cells[at - vcells + 1] == 0, at - vcells + 1);
      visit(leftFree && upFree && cells[at - vcells - 1] == 0, at - vcells - 1);
      visit(rightFree && downFree && cells[at + vcells + 1] == 0, at + vcells + 1);
      visit(rightFree && upFree && cells[at + vcells - 1] == 0, at + vcells - 1);
    }
  }

  if (found) {
    // Walking back from the goal, each step to a neighbour one step nearer the start.
    static std::vector<PathControlPoint> s_Points;
    // The vector is static, so its storage is reused by later searches; clearing it drops the
    // previous route.
    s_Points.clear();
    s_Points.push_back({float(xgoal), float(ygoal), 100});
    const float halfWidth = float(m_CellWidth) * 0.5f, halfHeight = float(m_CellHeight) * 0.5f;
    int64_t h = hg, v = vg;
    // Start and goal in the same cell skip this loop, which leaves a path of just the two exact
    // points.
    while (!(h == hs && v == vs)) {
      // A goal at distance 5 looks for a neighbour at 4, then 3, down to the start at 1. Straight
      // neighbours are preferred to diagonal ones.
      const int32_t want = Cell(h, v) - 1;
      auto is = [&](int64_t nh, int64_t nv) { return InGrid(nh, nv) && Cell(nh, nv) == want; };
      // A diagonal step back is refused when either cell beside it is blocked, so the route does
      // not cut across a blocked corner.
      auto open = [&](int64_t nh, int64_t nv) { return InGrid(nh, nv) && Cell(nh, nv) != -1; };
      int64_t nh = h, nv = v;
      if (is(h - 1, v)) nh = h - 1;
      else if (is(h + 1, v)) nh = h + 1;
      else if (is(h, v - 1)) nv = v - 1;
      else if (is(h, v + 1)) nv = v + 1;
      else if (diagonal && is(h - 1, v + 1) && open(h - 1, v) && open(h, v + 1)) nh = h - 1, nv = v + 1;
      else if (diagonal && is(h + 1, v + 1) && open(h + 1, v) && open(h, v + 1)) nh = h + 1, nv = v + 1;
      else if (diagonal && is(h - 1, v - 1) && open(h - 1, v) && open(h, v - 1)) nh = h - 1, nv = v - 1;
      else if (diagonal && is(h + 1, v - 1) && open(h + 1, v) && open(h, v - 1)) nh = h + 1, nv = v - 1;
      else break;  // cannot happen: every reached cell has a neighbour one step nearer
      h = nh, v = nv;
      // The start cell adds no centre point, because the exact start coordinates are appended
      // after the loop. Cells between the ends contribute their centres.
      if (h == hs && v == vs) break;
      s_Points.push_back({float(m_Left + h * m_CellWidth) + halfWidth, float(m_Top + v * m_CellHeight) + halfHeight, 100});
    }
    s_Points.push_back({float(xstart), float(ystart), 100});
    // The route was collected from the goal: the path runs the other way.
    for (size_t a = 0, b = s_Points.size() - 1; a < b; ++a, --b) std::swap(s_Points[a], s_Points[b]);
    // Only a successful search replaces the path's points; otherwise the path is left as it was.
    path->Set(CPath::KIND_STRAIGHT, false, path->GetPrecision(), s_Points.data(), int32_t(s_Points.size()));
  }

  // Turns distances back into 0 and leaves -1 alone, whether or not the goal was reached. A
  // leftover distance would look like a cell already visited to the next search.
  for (int64_t k = 0; k < m_CellCount; ++k) cells[k] = std::min(cells[k], 0);
  return found;
}

void CMPGrid::Draw() {
  for (int64_t h = 0; h < m_HCells; ++h) {
    for (int64_t v = 0; v < m_VCells; ++v) {
      // Any negative value is drawn as blocked.
      const uint32_t colour = Cell(h, v) < 0 ? 255u : 0x8000u;
      GR_Draw_RectangleColour(colour, colour, colour, colour, false, float(m_Left + h * m_CellWidth),
                              float(m_Top + v * m_CellHeight), float(m_Left + (h + 1) * m_CellWidth),
                              float(m_Top + (v + 1) * m_CellHeight));
    }
  }
}

int32_t MPGrid_Create(int32_t left, int32_t top, int32_t hcells, int32_t vcells, int32_t cellWidth,
                      int32_t cellHeight) {
  // Multiplied in 64 bits: 100000 by 100000 cells is 10,000,000,000, which would overflow 32 bits
  // before it could be refused.
  const int64_t count = int64_t(hcells) * int64_t(vcells);
  // The search keeps cell indices in 32 bits: a grid with more cells than that cannot be had.
  if (count < 0 || count > INT32_MAX) return -1;
  // calloc leaves every cell at 0, which is free. Asking for at least one element means that a
  // null result signals failure even for a grid with no cells.
  auto* cells = static_cast<int32_t*>(calloc(size_t(count ? count : 1), sizeof(int32_t)));
  if (!cells) return -1;
  auto* grid = new CMPGrid(left, top, hcells, vcells, cellWidth, cellHeight, cells, count);
  for (size_t slot = 0; slot < g_Grids.size(); ++slot) {
    if (!g_Grids[slot]) {
      // The lowest empty slot is taken first, so the id of a destroyed grid can come back for a
      // new one.
      g_Grids[slot] = grid;
      return int32_t(slot);
    }
  }
  g_Grids.push_back(grid);
  return int32_t(g_Grids.size() - 1);
}

// Gives null for an id out of range and for a destroyed grid alike, and the callers test for that.
CMPGrid* MPGrid_Get(int32_t id) { return id >= 0 && size_t(id) < g_Grids.size() ? g_Grids[size_t(id)] : nullptr; }

void MPGrid_Destroy(int32_t id) {
  if (!MPGrid_Get(id)) return;
  delete g_Grids[size_t(id)];
  // The slot is emptied, not erased, because erasing it would shift the ids of later grids.
  g_Grids[size_t(id)] = nullptr;
}

int32_t MPGrid_SlotCount() { return int32_t(g_Grids.size()); }

// Counts live grids, while length also includes the empty slots. The highest used slot stays -1
// when there are no grids.
int32_t MPGrid_GetUsage(int32_t* highest, int32_t* length) {
  int32_t count = 0;
  *highest = -1;
  for (size_t slot = 0; slot < g_Grids.size(); ++slot) {
    if (!g_Grids[slot]) continue;
    ++count;
    *highest = int32_t(slot);
  }
  *length = int32_t(g_Grids.size());
  return count;
}
// Reads -1 until the first search has allocated the queue.
int64_t MPGrid_QueueCapacity() { return g_Queue.capacity; }

void MotionGrid_FreeAll() {
  // Empty slots hold null, which delete ignores. Once the table is cleared, ids start from 0
  // again.
  for (CMPGrid* grid : g_Grids) delete grid;
  g_Grids.clear();
  g_Grids.shrink_to_fit();
}

namespace {
DsGrid* DsGridAt(int32_t id) {
  int32_t length = 0;
  DsGrid** table = DsGrid_GetTable(&length);
  return id >= 0 && id < length && table ? table[id] : nullptr;
}
}  // namespace

void MPGrid_ToDsGrid(int32_t id, int32_t dsId) {
  CMPGrid* grid = MPGrid_Get(id);
  DsGrid* ds = DsGridAt(dsId);
  if (!grid || !ds) return RaiseError("Invalid source or destination grid");
  if (ds->m_Width != grid->m_HCells || ds->m_Height != grid->m_VCells)
    return RaiseError("Error, grid sizes do not match (mp_grid_to_ds_grid) ");
  for (int32_t v = 0; v < grid->m_VCells; ++v) {
    for (int32_t h = 0; h < grid->m_HCells; ++h) {
      // Copies the raw cell value, so a blocked cell arrives in the other grid as -1 and a free
      // one as 0.
      const RValue value{{.val = double(grid->Cell(h, v))}, 0, VALUE_REAL};
      ds->SetCell(h, v, &value);
    }
  }
}

// Fills the planning grid from a data grid of the same size. With a callable, its answer decides
// each cell; otherwise a nonzero value blocks. A false return part of the way through leaves the
// cells already converted.
bool MPGrid_FromDsGrid(int32_t id, int32_t dsId, RValue* callable) {
  CMPGrid* grid = MPGrid_Get(id);
  DsGrid* ds = DsGridAt(dsId);
  if (!grid || !ds) {
    RaiseError("ds_grid_to_mp_grid :: Invalid source or destination grid");
    return false;
  }
  if (ds->m_Width != grid->m_HCells || ds->m_Height != grid->m_VCells) {
    RaiseError("ds_grid_to_mp_grid :: Error, grid sizes do not match");
    return false;
  }
  const int32_t width = grid->m_HCells, height = grid->m_VCells;
  for (int32_t v = 0; v < height; ++v) {
    for (int32_t h = 0; h < width; ++h) {
      // The callable may destroy or resize either grid: look both up again before each cell.
      grid = MPGrid_Get(id);
      ds = DsGridAt(dsId);
      // The bounds are tested again for each cell because the earlier size check no longer holds
      // once the callable has run.
      if (!grid || !ds || grid->m_HCells != width || grid->m_VCells != height || !ds->InBounds(h, v)) return false;
      const RValue* value = ds->Cell(h, v);
      bool blocked;
      if (callable) {
        RValue args[3];
        args[0] = {{.v64 = 0}, 0, VALUE_UNDEFINED};
        // The callable gets a copy, since the cell it came from may be gone by the time the call
        // returns.
        COPY_RValue(&args[0], value);
        args[1] = {{.val = double(h)}, 0, VALUE_REAL};
        args[2] = {{.val = double(v)}, 0, VALUE_REAL};
        RValue answer{{.v64 = 0}, 0, VALUE_UNDEFINED};
        JS_CallMethodValue(g_pCurrentSelf, g_pCurrentSelf, &answer, callable, 3, args);
        blocked = RValue_ToBool(&answer);
        RValue_Free(&answer);
        RValue_Free(&args[0]);
        // Looked up once more before the write below: the call just made may have destroyed the
        // grid or put another in its slot.
        grid = MPGrid_Get(id);
        if (!grid || grid->m_HCells != width || grid->m_VCells != height) return false;
      } else if (RValue_Kind(value) == VALUE_REAL) {
        blocked = value->val != 0;
      } else {
        blocked = RValue_ToReal(value) != 0;
      }
      grid->Cell(h, v) = blocked ? -1 : 0;
    }
  }
  return true;
}

// ---- Steps and paths ----

bool MP_LinearStep(CInstance* self, int32_t object, bool checkAll, float x, float y, float stepSize) {
  if (self->m_X == x && self->m_Y == y) return true;
  const float dx = x - self->m_X, dy = y - self->m_Y;
  const float d = std::sqrt(dx * dx + dy * dy);
  const bool arrives = d <= stepSize;
  // From (0, 0) to (30, 40) with a step of 5, the distance is 50 and the next place is (3, 4). A
  // goal within one step is used exactly, which avoids overshoot and rounding.
  const float tx = arrives ? x : self->m_X + dx * stepSize / d;
  const float ty = arrives ? y : self->m_Y + dy * stepSize / d;
  // A blocked place leaves the instance where it is. The result says whether the goal was within
  // this step, not whether the instance moved there.
  if (!FreeAt(self, object, checkAll, tx, ty)) return arrives;
  // The direction is taken before the move, while m_X and m_Y still hold the old place.
  self->SetDirection(DirectionTo(tx - self->m_X, ty - self->m_Y));
  self->SetPosition(tx, ty);
  return arrives;
}

bool MP_LinearPath(CInstance* self, CPath* path, int32_t object, bool checkAll, float xgoal, float ygoal,
                   float stepSize) {
  // The negated comparison also refuses a NaN step.
  if (!path || !(stepSize > 0)) return false;
  const Saved saved = Save(self);
  StartPath(path, self);
  while (!MP_LinearStep(self, object, checkAll, xgoal, ygoal, stepSize)) {
    // Each pass appends the new place, so an instance still at the last point was blocked and
    // would be blocked again on every later pass. The path keeps the points gathered before the
    // failure.
    const PathControlPoint& last = path->GetPoint(path->GetPointCount() - 1);
    if (last.x == self->m_X && last.y == self->m_Y) {
      Restore(self, saved);
      return false;
    }
    path->AddPoint(self->m_X, self->m_Y, 100);
  }
  // The last step does not enter the loop body, so the goal is appended here.
  path->AddPoint(xgoal, ygoal, 100);
  Restore(self, saved);
  return true;
}

bool MP_PotentialStep(CInstance* self, int32_t object, bool checkAll, float x, float y, float stepSize) {
  if (self->m_X == x && self->m_Y == y) return true;
  const float dx = x - self->m_X, dy = y - self->m_Y;
  // Within one step of the goal the walk is over: the instance moves there if the place is free
  // and otherwise stays, and the result is true in both cases.
  if (std::sqrt(dx * dx + dy * dy) <= stepSize) {
    if (FreeAt(self, object, checkAll, x, y)) {
      self->SetDirection(DirectionTo(dx, dy));
      self->SetPosition(x, y);
    }
    return true;
  }
  const float heading = DirectionTo(dx, dy);
  // Fans out from the straight heading, so the smallest detour wins. With a rotationStep of 10 the
  // offsets are 0, -10, +10, -20, +20 and so on, below 180. The minimum of 1 set in
  // F_MpPotentialSettings keeps this loop moving.
  for (float s = 0; s < 180; s += g_PotentialSettings.rotationStep) {
    if (PotentialTryDirection(self, object, checkAll, heading - s, stepSize)) return false;
    if (PotentialTryDirection(self, object, checkAll, heading + s, stepSize)) return false;
  }
  // No direction could be taken. Turning in place brings headings within maxRotation that were too
  // far round before, so a later step may succeed.
  if (g_PotentialSettings.onSpot) self->SetDirection(self->m_Direction + g_PotentialSettings.maxRotation);
  return false;
}

bool MP_PotentialPath(CInstance* self, CPath* path, int32_t object, bool checkAll, float xgoal, float ygoal,
                      float stepSize, float factor) {
  // A factor below 1 would limit the path to less than the straight distance.
  if (!(stepSize > 0) || !path || factor < 1) return false;
  const Saved saved = Save(self);
  StartPath(path, self);
  const float dx = xgoal - self->m_X, dy = ygoal - self->m_Y;
  // With the goal 100 away and a factor of 4, the search gives up once the path is longer than
  // 400.
  const float limit = std::sqrt(dx * dx + dy * dy) * factor;
  // No length is negative, so the first reading never counts as a repeat.
  float previous = -1;
  int32_t same = 0;
  while (!MP_PotentialStep(self, object, checkAll, xgoal, ygoal, stepSize)) {
    // The point is added even when the instance only turned. The length then stays the same, which
    // is what the count below relies on.
    path->AddPoint(self->m_X, self->m_Y, 100);
    const float length = path->GetLength();
    // A walker that no longer gets anywhere (turning on the spot) stops after 101 equal readings.
    same = length == previous ? same + 1 : 0;
    previous = length;
    if (length > limit || same >= 101) {
      Restore(self, saved);
      return false;
    }
  }
  path->AddPoint(xgoal, ygoal, 100);
  Restore(self, saved);
  return true;
}

// ---- Built-ins ----

namespace {

using builtins::Real;

#define KV_ROUTINE(name) void name(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)

// Reports an error and gives null when self is not an instance; the built-ins then do nothing and
// leave result as it was.
CInstance* Walker(CInstance* self) {
  CInstance* i = AsInstance(self);
  if (!i) RaiseError("current self is not an instance");
  return i;
}

// The path argument of the planning built-ins; null (after the report) when it names no path.
CPath* PathArgument(RValue* args) {
  // Existence is checked before the lookup, so the caller gets either a path or null with the
  // error already raised.
  const int32_t path = QZGI32(args, 0);
  if (!Path_Exists(path)) {
    RaiseError("Trying to assign to a non-existing path.");
    return nullptr;
  }
  return Path_Get(path);
}

KV_ROUTINE(F_MpLinearStep) {
  const float x = QZGF(args, 0), y = QZGF(args, 1), speed = QZGF(args, 2);
  const bool checkAll = QZGB(args, 3);
  // Passes -3 and the script's own checkAll, so FreeAt chooses the kind of test. The object
  // variants pass their target with checkAll set to true.
  if (CInstance* i = Walker(self)) Real(result, MP_LinearStep(i, -3, checkAll, x, y, speed));
}

KV_ROUTINE(F_MpLinearStepObject) {
  const float x = QZGF(args, 0), y = QZGF(args, 1), speed = QZGF(args, 2);
  const int32_t object = QZGI32(args, 3);
  if (CInstance* i = Walker(self)) Real(result, MP_LinearStep(i, object, true, x, y, speed));
}

KV_ROUTINE(F_MpLinearPath) {
  CPath* path = PathArgument(args);
  if (!path) return;
  const float x = QZGF(args, 1), y = QZGF(args, 2), step = QZGF(args, 3);
  const bool checkAll = QZGB(args, 4);
  if (CInstance* i = Walker(self)) Real(result, MP_LinearPath(i, path, -3, checkAll, x, y, step));
}

KV_ROUTINE(F_MpLinearPathObject) {
  CPath* path = PathArgument(args);
  if (!path) return;
  const float x = QZGF(args, 1), y = QZGF(args, 2), step = QZGF(args, 3);
  const int32_t object = QZGI32(args, 4);
  if (CInstance* i = Walker(self)) Real(result, MP_LinearPath(i, path, object, true, x, y, step));
}

KV_ROUTINE(F_MpPotentialSettings) {
  // The three numbers are held at 1 or more. A rotationStep of 0 would keep the loop in
  // MP_PotentialStep from ever ending.
  g_PotentialSettings.maxRotation = std::max(1.0f, QZGF(args, 0));
  g_PotentialSettings.rotationStep = std::max(1.0f, QZGF(args, 1));
  g_PotentialSettings.ahead = std::max(1.0f, QZGF(args, 2));
  g_PotentialSettings.onSpot = QZGB(args, 3);
}

KV_ROUTINE(F_MpPotentialStep) {
  const float x = QZGF(args, 0), y = QZGF(args, 1), speed = QZGF(args, 2);
  const bool checkAll = QZGB(args, 3);
  if (CInstance* i = Walker(self)) Real(result, MP_PotentialStep(i, -3, checkAll, x, y, speed));
}

KV_ROUTINE(F_MpPotentialStepObject) {
  const float x = QZGF(args, 0), y = QZGF(args, 1), speed = QZGF(args, 2);
  const int32_t object = QZGI32(args, 3);
  if (CInstance* i = Walker(self)) Real(result, MP_PotentialStep(i, object, true, x, y, speed));
}

KV_ROUTINE(F_MpPotentialPath) {
  CPath* path = PathArgument(args);
  if (!path) return;
  const float x = QZGF(args, 1), y = QZGF(args, 2), step = QZGF(args, 3), factor = QZGF(args, 4);
  const bool checkAll = QZGB(args, 5);
  if (CInstance* i = Walker(self)) Real(result, MP_PotentialPath(i, path, -3, checkAll, x, y, step, factor));
}

KV_ROUTINE(F_MpPotentialPathObject) {
  CPath* path = PathArgument(args);
  if (!path) return;
  const float x = QZGF(args, 1), y = QZGF(args, 2), step = QZGF(args, 3), factor = QZGF(args, 4);
  const int32_t object = QZGI32(args, 5);
  if (CInstance* i = Walker(self)) Real(result, MP_PotentialPath(i, path, object, true, x, y, step, factor));
}

KV_ROUTINE(F_MpGridCreate) {
  Real(result, MPGrid_Create(QZGI32(args, 0), QZGI32(args, 1), QZGI32(args, 2), QZGI32(args, 3), QZGI32(args, 4),
                             QZGI32(args, 5)));
}

KV_ROUTINE(F_MpGridDestroy) { MPGrid_Destroy(QZGI32(args, 0)); }

KV_ROUTINE(F_MpGridClearAll) {
  if (CMPGrid* g = MPGrid_Get(QZGI32(args, 0))) g->ClearAll();
}

void SetCell(RValue* args, int32_t value) {
  CMPGrid* g = MPGrid_Get(QZGI32(args, 0));
  const int32_t h = QZGI32(args, 1), v = QZGI32(args, 2);
  // An unknown grid or a cell outside it is ignored without an error.
  if (g && g->InGrid(h, v)) g->Cell(h, v) = value;
}
KV_ROUTINE(F_MpGridClearCell) { SetCell(args, 0); }
KV_ROUTINE(F_MpGridAddCell) { SetCell(args, -1); }

KV_ROUTINE(F_MpGridGetCell) {
  CMPGrid* g = MPGrid_Get(QZGI32(args, 0));
  const int32_t h = QZGI32(args, 1), v = QZGI32(args, 2);
  // A missing grid or a cell outside it reads as -1, the same as a blocked cell.
  Real(result, g && g->InGrid(h, v) ? g->Cell(h, v) : -1);
}

void SetRectangle(RValue* args, int32_t value) {
  CMPGrid* g = MPGrid_Get(QZGI32(args, 0));
  const int32_t x1 = QZGI32(args, 1), y1 = QZGI32(args, 2), x2 = QZGI32(args, 3), y2 = QZGI32(args, 4);
  if (g) g->SetRectangle(x1, y1, x2, y2, value);
}
KV_ROUTINE(F_MpGridClearRectangle) { SetRectangle(args, 0); }
KV_ROUTINE(F_MpGridAddRectangle) { SetRectangle(args, -1); }

KV_ROUTINE(F_MpGridAddInstances) {
  CMPGrid* g = MPGrid_Get(QZGI32(args, 0));
  const int32_t target = QZGI32(args, 1);
  const bool prec = QZGB(args, 2);
  if (!g) return;
  CInstanceIterator it;
  it.Begin(target, self, other, false);
  while (CObjectBase* o = it.Current()) {
    // The iterator is advanced before the instance is used, so its position no longer depends on
    // this entry.
    it.Next();
    CInstance* i = AsInstance(o);
    // The iterator does not filter by liveness, so that is done here. Entries that AsInstance
    // turns down are skipped as well.
    if (i && !(i->m_InstanceFlags & IFLAG_NOT_LIVE)) g->AddInstance(i, prec);
  }
}

KV_ROUTINE(F_MpGridPath) {
  CMPGrid* g = MPGrid_Get(QZGI32(args, 0));
  CPath* path = Path_Get(QZGI32(args, 1));
  const int32_t xs = QZGI32(args, 2), ys = QZGI32(args, 3), xg = QZGI32(args, 4), yg = QZGI32(args, 5);
  const bool diagonal = QZGB(args, 6);
  // An unknown grid, an unknown path and a search without a route all give 0.
  Real(result, g && path && g->ComputePath(path, xs, ys, xg, yg, diagonal) ? 1 : 0);
}

KV_ROUTINE(F_MpGridDraw) {
  if (CMPGrid* g = MPGrid_Get(QZGI32(args, 0))) g->Draw();
}

KV_ROUTINE(F_MpGridToDsGrid) { MPGrid_ToDsGrid(QZGI32(args, 0), QZGI32(args, 1)); }

}  // namespace

void RegisterGame_Planning() {
  // A new run starts with no grids; ds_grid_to_mp_grid converts into them from now on.
  MotionGrid_FreeAll();
  // Conversion from a data grid is reached through this pointer, unlike the routines below, which
  // are registered by name.
  g_pfnMPGridFromDsGrid = MPGrid_FromDsGrid;
  // The last number is the argument count, and it has to cover the highest index the routine
  // reads: 4 here for args 0 to 3.
  Function_Add("mp_linear_step", F_MpLinearStep, 4);
  Function_Add("mp_linear_path", F_MpLinearPath, 5);
  Function_Add("mp_linear_step_object", F_MpLinearStepObject, 4);
  Function_Add("mp_linear_path_object", F_MpLinearPathObject, 5);
  Function_Add("mp_potential_settings", F_MpPotentialSettings, 4);
  Function_Add("mp_potential_step", F_MpPotentialStep, 4);
  Function_Add("mp_potential_path", F_MpPotentialPath, 6);
  Function_Add("mp_potential_step_object", F_MpPotentialStepObject, 4);
  Function_Add("mp_potential_path_object", F_MpPotentialPathObject, 6);
  Function_Add("mp_grid_create", F_MpGridCreate, 6);
  Function_Add("mp_grid_destroy", F_MpGridDestroy, 1);
  Function_Add("mp_grid_clear_all", F_MpGridClearAll, 1);
  Function_Add("mp_grid_clear_cell", F_MpGridClearCell, 3);
  Function_Add("mp_grid_clear_rectangle", F_MpGridClearRectangle, 5);
  Function_Add("mp_grid_add_cell", F_MpGridAddCell, 3);
  Function_Add("mp_grid_get_cell", F_MpGridGetCell, 3);
  Function_Add("mp_grid_add_rectangle", F_MpGridAddRectangle, 5);
  Function_Add("mp_grid_add_instances", F_MpGridAddInstances, 3);
  Function_Add("mp_grid_path", F_MpGridPath, 7);
  Function_Add("mp_grid_draw", F_MpGridDraw, 1);
  Function_Add("mp_grid_to_ds_grid", F_MpGridToDsGrid, 2);
}
