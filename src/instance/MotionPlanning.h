// Motion planning: grids of free and blocked cells with a breadth-first route search whose route
// becomes a path, a straight step that stops at obstacles and a potential-field step that turns
// around them. The step and path routines move the calling instance (the path routines only while
// they plan, and put it back).
#pragma once
#include <cstdint>

class CInstance;
class CPath;
struct RValue;

// A motion-planning grid. Cells are stored column by column: cell (h, v) is v + h * vcells.
// 0 is free, -1 blocked; during a search a positive value is the step count from the start (the
// start cell is 1), and every positive value is 0 again when the search returns.
class CMPGrid {
 public:
  // The sizes are kept as given; `cells` holds `cellCount` zeroed entries (owned).
  CMPGrid(int32_t left, int32_t top, int32_t hcells, int32_t vcells, int32_t cellWidth, int32_t cellHeight,
          int32_t* cells, int64_t cellCount);
  virtual ~CMPGrid();
  CMPGrid(const CMPGrid&) = delete;
  CMPGrid& operator=(const CMPGrid&) = delete;

  bool InGrid(int64_t h, int64_t v) const { return h >= 0 && v >= 0 && h < m_HCells && v < m_VCells; }
  int32_t& Cell(int64_t h, int64_t v) { return m_pCells[v + h * m_VCells]; }

  void ClearAll();
  // Every cell under the pixel rectangle (corners in any order) takes the value.
  void SetRectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t value);
  // Blocks the cells the instance's box covers; with `prec` (or a rotated-box sprite) only those
  // its shape meets.
  void AddInstance(CInstance* instance, bool prec);
  // The shortest route from the start cell to the goal cell into the path, from the start point
  // through the cell centres to the goal point. False (the path untouched) when there is none.
  bool ComputePath(CPath* path, int32_t xstart, int32_t ystart, int32_t xgoal, int32_t ygoal, bool allowDiagonal);
  void Draw();

  int32_t m_Left, m_Top;
  int32_t m_CellWidth, m_CellHeight;
  int32_t m_HCells, m_VCells;
  int32_t* m_pCells;
  int64_t m_CellCount;
};

// ---- The grid table: a grid's id is its slot ----
// A new grid in the first empty slot; -1 when the cell count is negative or cannot be had (more
// than 2^31 - 1 cells, or no memory).
int32_t MPGrid_Create(int32_t left, int32_t top, int32_t hcells, int32_t vcells, int32_t cellWidth, int32_t cellHeight);
CMPGrid* MPGrid_Get(int32_t id);  // null for a bad id or an empty slot
void MPGrid_Destroy(int32_t id);
int32_t MPGrid_SlotCount();
// The live grids; the highest slot in use (-1: none) and the table's length in slots.
int32_t MPGrid_GetUsage(int32_t* highest, int32_t* length);
// Copies between a motion grid and a ds_grid of the same size (errors raised as the built-ins
// report them). The callable, when given, decides which cells are blocked.
void MPGrid_ToDsGrid(int32_t grid, int32_t dsGrid);
bool MPGrid_FromDsGrid(int32_t grid, int32_t dsGrid, RValue* callable);
// Every grid deleted and the table emptied (end of a run).
void MotionGrid_FreeAll();
// The search queue's capacity in entries (-1 before the first search).
int64_t MPGrid_QueueCapacity();

// ---- Steps and paths ----
// `object` -3 with `checkAll` avoids every instance, -3 without it the solid ones, an object
// (or instance) only that target.
bool MP_LinearStep(CInstance* self, int32_t object, bool checkAll, float x, float y, float stepSize);
bool MP_LinearPath(CInstance* self, CPath* path, int32_t object, bool checkAll, float xgoal, float ygoal,
                   float stepSize);
bool MP_PotentialStep(CInstance* self, int32_t object, bool checkAll, float x, float y, float stepSize);
bool MP_PotentialPath(CInstance* self, CPath* path, int32_t object, bool checkAll, float xgoal, float ygoal,
                      float stepSize, float factor);

struct PotentialSettings {
  float maxRotation = 30, rotationStep = 10, ahead = 3;
  bool onSpot = true;
};
extern PotentialSettings g_PotentialSettings;
