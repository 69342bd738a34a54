// Motion-planning grids and steps: cell mapping (column order, the division rule, cell size 0),
// the route search's orders and diagonal rule, the cells left after a search, instances added
// with the edge inset, copies to and from ds_grids, and the linear and potential steps.
#include "InstanceFixture.h"
#include "vm/VM_Exception.h"
#include "foundation/ds/DsGrid.h"
#include "foundation/ds/DsTables.h"
#include "assets/Sprite.h"
#include "instance/Collision.h"
#include "instance/Function_Game.h"
#include "instance/MotionPlanning.h"
#include "instance/Path.h"
#include "runner/Option_Main.h"
#include "vm/VM_Args.h"

namespace {

// Runs the call; a runtime error it raises (which ends the call, as outside a try block) is kept
// with the other reports.
template <class Run>
void Raised(Run&& run) {
  try {
    run();
  } catch (const QZKVLException& e) {
    const RValue* text = e.m_Value.pObj ? e.m_Value.pObj->FindMember("message") : nullptr;
    InstanceWorld::Errors().push_back(text && RValue_Kind(text) == VALUE_STRING ? text->pRefString->m_Text : "?");
  }
}

RValue Num(double d) { return {{.val = d}, 0, VALUE_REAL}; }

class MotionPlanning : public InstanceWorld {
 protected:
  void SetUp() override {
    InstanceWorld::SetUp();
    m_SavedGame = g_RegisterFunctions[REG_GAME];
    m_SavedMath = g_RegisterFunctions[REG_MATH];
    Function_Game_Install();
    // A callable for the ds_grid copy: blocks cells whose value is above 5, and keeps (h, v).
    g_RegisterFunctions[REG_MATH] = [] {
      Function_Add("test_blocks", [](RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
        Visited().push_back(argc == 3 ? int32_t(args[1].val) * 10 + int32_t(args[2].val) : -1);
        result = {{.val = args[0].val > 5 ? 1.0 : 0.0}, 0, VALUE_BOOL};
      }, 3);
    };
    kvb::GameBuilder b;
    b.objects = {Object("obj_a")};
    ASSERT_TRUE(Load(b));
    m_Path = Path_Add();
  }
  void TearDown() override {
    MotionGrid_FreeAll();
    Path_FreeAll();
    g_PotentialSettings = PotentialSettings{};
    g_Options.collisionCompatibility = false;
    InstanceWorld::TearDown();
    g_RegisterFunctions[REG_GAME] = m_SavedGame;
    g_RegisterFunctions[REG_MATH] = m_SavedMath;
  }
  static std::vector<int32_t>& Visited() {
    static std::vector<int32_t> cells;
    return cells;
  }
  static RValue Call(const char* name, CObjectBase* self, std::vector<RValue> args) {
    int32_t index = -1;
    RValue result{{.v64 = 0}, 0, VALUE_UNDEFINED};
    if (!Function_Find(name, &index) || index >= 100000) {
      ADD_FAILURE() << "no built-in " << name;
      return result;
    }
    BuiltinFunction* saved = g_pCurrentBuiltin;
    g_pCurrentBuiltin = &g_pBuiltinFunctions[index];
    Raised([&] {
      g_pCurrentBuiltin->routine(result, reinterpret_cast<CInstance*>(self), nullptr, int(args.size()), args.data());
    });
    g_pCurrentBuiltin = saved;
    return result;
  }
  // The path's points as "x,y" texts.
  std::vector<std::string> Points() const {
    std::vector<std::string> out;
    const CPath* p = Path_Get(m_Path);
    for (int32_t k = 0; k < p->GetPointCount(); ++k) {
      char text[64];
      snprintf(text, sizeof text, "%g,%g", p->GetPoint(k).x, p->GetPoint(k).y);
      out.push_back(text);
    }
    return out;
  }
  bool Route(int32_t grid, int xs, int ys, int xg, int yg, bool diagonal) {
    return Call("mp_grid_path", nullptr,
                {Num(grid), Num(m_Path), Num(xs), Num(ys), Num(xg), Num(yg), Num(diagonal ? 1 : 0)})
               .val == 1;
  }
  int32_t m_Path = -1;
  RegisterRoutine m_SavedGame = nullptr, m_SavedMath = nullptr;
};

TEST_F(MotionPlanning, RectanglesMapToCellsByTheDivisionRule) {
  // left 10, top 20, 4 x 3 cells of 16 x 8.
  const int32_t g = MPGrid_Create(10, 20, 4, 3, 16, 8);
  Call("mp_grid_add_rectangle", nullptr, {Num(g), Num(42), Num(35), Num(26), Num(28)});
  std::vector<int32_t> blocked;
  for (int32_t h = 0; h < 4; ++h)
    for (int32_t v = 0; v < 3; ++v)
      if (Call("mp_grid_get_cell", nullptr, {Num(g), Num(h), Num(v)}).val == -1) blocked.push_back(h * 10 + v);
  EXPECT_EQ(blocked, (std::vector<int32_t>{11, 21}));
  // Column-major storage: cell (h, v) is entry v + h * vcells.
  EXPECT_EQ(MPGrid_Get(g)->m_pCells[1 + 1 * 3], -1);
  EXPECT_EQ(Call("mp_grid_get_cell", nullptr, {Num(g), Num(4), Num(0)}).val, -1) << "outside";
  EXPECT_EQ(Call("mp_grid_get_cell", nullptr, {Num(99), Num(0), Num(0)}).val, -1) << "no grid";
  // A cell size of 0 maps every coordinate to cell 0.
  const int32_t zero = MPGrid_Create(0, 0, 2, 2, 0, 0);
  Call("mp_grid_add_rectangle", nullptr, {Num(zero), Num(500), Num(500), Num(900), Num(900)});
  EXPECT_EQ(MPGrid_Get(zero)->Cell(0, 0), -1);
  EXPECT_EQ(MPGrid_Get(zero)->Cell(1, 1), 0);
}

TEST_F(MotionPlanning, GridIdsReuseSlotsAndRefuseNegativeCellCounts) {
  EXPECT_EQ(MPGrid_Create(0, 0, 2, 2, 1, 1), 0);
  EXPECT_EQ(MPGrid_Create(0, 0, 2, 2, 1, 1), 1);
  Call("mp_grid_destroy", nullptr, {Num(0)});
  EXPECT_EQ(MPGrid_Create(0, 0, 2, 2, 1, 1), 0);
  EXPECT_EQ(Call("mp_grid_create", nullptr, {Num(0), Num(0), Num(-2), Num(3), Num(1), Num(1)}).val, -1);
  EXPECT_EQ(Call("mp_grid_create", nullptr, {Num(0), Num(0), Num(70000), Num(70000), Num(1), Num(1)}).val, -1);
  // Both counts negative: a positive cell count, kept as given; nothing lies inside it.
  const int32_t odd = MPGrid_Create(0, 0, -2, -3, 1, 1);
  ASSERT_GE(odd, 0);
  Call("mp_grid_add_rectangle", nullptr, {Num(odd), Num(0), Num(0), Num(5), Num(5)});
  EXPECT_FALSE(Route(odd, 0, 0, 1, 1, true));
}

TEST_F(MotionPlanning, RoutesGoAroundBlockedCellsAndResetTheSearchMarks) {
  // 5 x 5 cells of 10 px; a wall in column 2 from row 0 to row 3.
  const int32_t g = MPGrid_Create(0, 0, 5, 5, 10, 10);
  for (int v = 0; v < 4; ++v) Call("mp_grid_add_cell", nullptr, {Num(g), Num(2), Num(v)});
  ASSERT_TRUE(Route(g, 5, 5, 45, 5, false));
  // Walking back from the goal, left comes first: down column 3, then along row 4 and up column 0.
  EXPECT_EQ(Points(), (std::vector<std::string>{"5,5", "5,15", "5,25", "5,35", "5,45", "15,45", "25,45", "35,45",
                                                "35,35", "35,25", "35,15", "35,5", "45,5"}))
      << "the start cell's and the goal cell's centres are not points";
  for (int64_t k = 0; k < MPGrid_Get(g)->m_CellCount; ++k) EXPECT_LE(MPGrid_Get(g)->m_pCells[k], 0);
  ASSERT_TRUE(Route(g, 5, 5, 45, 5, true));
  // Diagonals never cut past the wall's end: (1,3) to (2,4) and (2,4) to (3,3) pass a blocked side.
  EXPECT_EQ(Points(), (std::vector<std::string>{"5,5", "15,15", "15,25", "15,35", "15,45", "25,45", "35,45", "45,35",
                                                "45,25", "45,15", "45,5"}));
  const int32_t queue = int32_t(MPGrid_QueueCapacity());
  EXPECT_EQ(queue, 4096);
}

TEST_F(MotionPlanning, TiesAndRefusals) {
  const int32_t g = MPGrid_Create(0, 0, 3, 3, 10, 10);
  // From (1,0) to (1,2) around a block at (1,1): both sides are as short; the walk back from the
  // goal looks left first.
  Call("mp_grid_add_cell", nullptr, {Num(g), Num(1), Num(1)});
  ASSERT_TRUE(Route(g, 15, 5, 15, 25, false));
  EXPECT_EQ(Points(), (std::vector<std::string>{"15,5", "5,5", "5,15", "5,25", "15,25"}));
  // Same cell: two points.
  ASSERT_TRUE(Route(g, 1, 1, 8, 8, false));
  EXPECT_EQ(Points(), (std::vector<std::string>{"1,1", "8,8"}));
  // Blocked goal, outside start, walled-in goal: 0 and the path as it was.
  Call("mp_grid_add_cell", nullptr, {Num(g), Num(0), Num(2)});
  Call("mp_grid_add_cell", nullptr, {Num(g), Num(2), Num(2)});
  const std::vector<std::string> before = Points();
  EXPECT_FALSE(Route(g, 5, 5, 15, 15, false));
  EXPECT_FALSE(Route(g, -15, 5, 5, 5, false));
  Call("mp_grid_clear_cell", nullptr, {Num(g), Num(1), Num(1)});
  Call("mp_grid_add_cell", nullptr, {Num(g), Num(1), Num(1)});
  EXPECT_FALSE(Route(g, 5, 5, 15, 25, false));
  EXPECT_EQ(Points(), before);
  for (int64_t k = 0; k < 9; ++k) EXPECT_LE(MPGrid_Get(g)->m_pCells[k], 0);
}

TEST_F(MotionPlanning, TheQueueDoublesOnALargeOpenGrid) {
  // From the centre with diagonals the frontier is a square ring of up to 8 x 650 cells.
  const int32_t g = MPGrid_Create(0, 0, 1301, 1301, 1, 1);
  ASSERT_TRUE(Route(g, 650, 650, 0, 0, true));
  EXPECT_EQ(MPGrid_QueueCapacity(), 8192);
  EXPECT_EQ(Points().size(), 651u) << "the start point, 649 diagonal cell centres, the goal point";
  EXPECT_EQ(Points()[1], "649.5,649.5");
}

TEST_F(MotionPlanning, InstancesBlockTheCellsTheirBoxTouchesBeyondTheInset) {
  CInstance* i = Create(0);
  i->m_BBoxLeft = 10, i->m_BBoxTop = 0, i->m_BBoxRight = 20, i->m_BBoxBottom = 5;
  i->m_InstanceFlags &= ~uint32_t(IFLAG_BBOX_DIRTY);
  struct Case {
    bool compatibility;
    std::vector<int32_t> blocked;  // columns of row 0
  } cases[] = {{false, {1}}, {true, {1, 2}}};
  for (const Case& c : cases) {
    g_Options.collisionCompatibility = c.compatibility;
    const int32_t g = MPGrid_Create(0, 0, 4, 1, 10, 10);
    MPGrid_Get(g)->AddInstance(i, false);
    std::vector<int32_t> blocked;
    for (int32_t h = 0; h < 4; ++h)
      if (MPGrid_Get(g)->Cell(h, 0) == -1) blocked.push_back(h);
    EXPECT_EQ(blocked, c.blocked) << c.compatibility;
  }
  // Cell size 0 with the inset off: 0 / 0 is cell 0, and x / 0 saturates before the clamp.
  g_Options.collisionCompatibility = true;
  i->m_BBoxLeft = 0, i->m_BBoxRight = 3;
  const int32_t zero = MPGrid_Create(0, 0, 3, 1, 0, 0);
  MPGrid_Get(zero)->AddInstance(i, false);
  EXPECT_EQ(MPGrid_Get(zero)->Cell(0, 0), -1);
  EXPECT_EQ(MPGrid_Get(zero)->Cell(2, 0), -1);
}

TEST_F(MotionPlanning, CopiesWithDsGridsCheckIdsAndSizes) {
  const int32_t g = MPGrid_Create(0, 0, 2, 3, 1, 1);
  MPGrid_Get(g)->Cell(1, 2) = -1;
  auto newGrid = [](int32_t w, int32_t h) {
    RValue handle{};
    DsGrid_New(&handle, w, h);
    return RValue_Kind(&handle) == VALUE_REF ? ReferenceHandle_Index(handle.v64) : int32_t(handle.val);
  };
  const int32_t dsId = newGrid(2, 3);
  Call("mp_grid_to_ds_grid", nullptr, {Num(g), Num(dsId)});
  EXPECT_TRUE(Errors().empty());
  int32_t length = 0;
  DsGrid* d = DsGrid_GetTable(&length)[dsId];
  EXPECT_EQ(d->Cell(1, 2)->val, -1);
  EXPECT_EQ(d->Cell(0, 2)->val, 0);
  // Back again: any non-zero number blocks.
  const RValue seven = Num(7);
  d->SetCell(0, 0, &seven);
  ASSERT_TRUE(MPGrid_FromDsGrid(g, dsId, nullptr));
  EXPECT_EQ(MPGrid_Get(g)->Cell(0, 0), -1);
  // With a callable, its answer decides; cells are visited row by row.
  int32_t index = -1;
  ASSERT_TRUE(Function_Find("test_blocks", &index));
  RValue callee[1] = {Num(index)};
  RValue* method = QZGMethod(callee, 0, nullptr, nullptr);
  ASSERT_NE(method, nullptr);
  const RValue nine = Num(9);
  d->SetCell(1, 0, &nine);
  Visited().clear();
  ASSERT_TRUE(MPGrid_FromDsGrid(g, dsId, method));
  EXPECT_EQ(Visited(), (std::vector<int32_t>{0, 10, 1, 11, 2, 12}));
  EXPECT_EQ(MPGrid_Get(g)->Cell(0, 0), -1) << "7";
  EXPECT_EQ(MPGrid_Get(g)->Cell(1, 0), -1) << "9";
  EXPECT_EQ(MPGrid_Get(g)->Cell(1, 2), 0) << "-1 is not above 5";
  const int32_t small = newGrid(3, 3);
  Call("mp_grid_to_ds_grid", nullptr, {Num(g), Num(small)});
  Call("mp_grid_to_ds_grid", nullptr, {Num(9), Num(dsId)});
  Raised([&] { MPGrid_FromDsGrid(g, small, nullptr); });
  Raised([&] { MPGrid_FromDsGrid(-1, dsId, nullptr); });
  EXPECT_EQ(Errors(), (std::vector<std::string>{"Error, grid sizes do not match (mp_grid_to_ds_grid) ",
                                                "Invalid source or destination grid",
                                                "ds_grid_to_mp_grid :: Error, grid sizes do not match",
                                                "ds_grid_to_mp_grid :: Invalid source or destination grid"}));
}

TEST_F(MotionPlanning, LinearAndPotentialSteps) {
  CInstance* i = Create(0, 0, 0);
  // Free world: one step of 4 towards (10, 0), then arrival.
  EXPECT_EQ(Call("mp_linear_step", i, {Num(10), Num(0), Num(4), Num(0)}).val, 0);
  EXPECT_FLOAT_EQ(i->m_X, 4);
  EXPECT_EQ(Call("mp_linear_step", i, {Num(10), Num(0), Num(40), Num(0)}).val, 1);
  EXPECT_FLOAT_EQ(i->m_X, 10);
  EXPECT_FLOAT_EQ(i->m_Direction, 0);
  // The linear path leaves the instance where it was and records each step.
  EXPECT_EQ(Call("mp_linear_path", i, {Num(m_Path), Num(10), Num(30), Num(10), Num(0)}).val, 1);
  EXPECT_FLOAT_EQ(i->m_Y, 0);
  EXPECT_EQ(Points(), (std::vector<std::string>{"10,0", "10,10", "10,20", "10,30"}));
  i->SetDirection(270);
  EXPECT_EQ(Call("mp_potential_step", i, {Num(10), Num(100), Num(5), Num(0)}).val, 0);
  EXPECT_FLOAT_EQ(i->m_Y, 5) << "straight down the heading";
  EXPECT_EQ(Call("mp_potential_path", i, {Num(m_Path), Num(10), Num(25), Num(5), Num(2), Num(0)}).val, 1);
  EXPECT_FLOAT_EQ(i->m_Y, 5);
  EXPECT_EQ(Points().back(), "10,25");
  // A missing path is reported and answers nothing.
  const RValue none = Call("mp_linear_path", i, {Num(77), Num(0), Num(0), Num(1), Num(0)});
  EXPECT_EQ(RValue_Kind(&none), uint32_t(VALUE_UNDEFINED));
  ASSERT_FALSE(Errors().empty());
  EXPECT_EQ(Errors().back(), "Trying to assign to a non-existing path.");
}

// A walker (16 x 16 box) inside a solid block of 320 x 320: every place it could step to is taken.
class BlockedPlanning : public MotionPlanning {
 protected:
  void SetUp() override {
    InstanceWorld::SetUp();
    m_SavedGame = g_RegisterFunctions[REG_GAME];
    Function_Game_Install();
    kvb::GameBuilder b;
    auto wall = Object("obj_wall");
    wall.solid = true;
    b.objects = {Object("obj_walker"), wall};
    ASSERT_TRUE(Load(b));
    m_Path = Path_Add();
    const int32_t box = Sprite_New("spr_box");
    CSprite* sprite = Sprite_Get(box);
    sprite->width = sprite->height = 16;
    sprite->bbox_left = sprite->bbox_top = 0;
    sprite->bbox_right = sprite->bbox_bottom = 15;
    sprite->collision_kind = COLLISION_RECTANGLE;
    sprite->num_subimages = 1;
    m_Walker = Create(0, 100, 100);
    m_Walker->SetSpriteIndex(box);
    CInstance* block = Create(1, 0, 0);
    block->SetSpriteIndex(box);
    block->SetImageXScale(20);
    block->SetImageYScale(20);
    block->ComputeBoundingBox(true);
    m_Walker->ComputeBoundingBox(true);
  }
  void TearDown() override {
    Collision_ResetTrees();
    MotionPlanning::TearDown();
    Sprite_FreeAll();
  }
  CInstance* m_Walker = nullptr;
};

TEST_F(BlockedPlanning, StepsStayPutAndPathsGiveUp) {
  CInstance* i = m_Walker;
  // A blocked point within one step: arrived, without moving.
  EXPECT_EQ(Call("mp_linear_step", i, {Num(102), Num(100), Num(5), Num(0)}).val, 1);
  EXPECT_EQ(i->m_X, 100);
  EXPECT_EQ(Call("mp_linear_step", i, {Num(200), Num(100), Num(5), Num(0)}).val, 0);
  EXPECT_EQ(i->m_X, 100);
  // Every direction blocked: the walker turns by maxrot on the spot, call after call.
  i->SetDirection(0);
  Call("mp_potential_settings", nullptr, {Num(25), Num(10), Num(3), Num(1)});
  EXPECT_EQ(Call("mp_potential_step", i, {Num(900), Num(100), Num(5), Num(0)}).val, 0);
  EXPECT_FLOAT_EQ(i->m_Direction, 25);
  Call("mp_potential_step", i, {Num(900), Num(100), Num(5), Num(0)});
  EXPECT_FLOAT_EQ(i->m_Direction, 50);
  // The path planner sees the same length 101 times after the first reading and gives up, with
  // the walker put back: the start point and 102 readings.
  i->SetDirection(0);
  EXPECT_EQ(Call("mp_potential_path", i, {Num(m_Path), Num(900), Num(100), Num(5), Num(1000), Num(0)}).val, 0);
  EXPECT_EQ(Path_Get(m_Path)->GetPointCount(), 103);
  EXPECT_EQ(i->m_X, 100);
  EXPECT_FLOAT_EQ(i->m_Direction, 0);
  // Objects other than the block are no obstacle.
  EXPECT_EQ(Call("mp_linear_step_object", i, {Num(200), Num(100), Num(5), Num(0)}).val, 0);
  EXPECT_EQ(i->m_X, 105);
}

TEST_F(MotionPlanning, PotentialSettingsAreRaisedToOne) {
  Call("mp_potential_settings", nullptr, {Num(0.5), Num(0), Num(-3), Num(0)});
  EXPECT_EQ(g_PotentialSettings.maxRotation, 1);
  EXPECT_EQ(g_PotentialSettings.rotationStep, 1);
  EXPECT_EQ(g_PotentialSettings.ahead, 1);
  EXPECT_FALSE(g_PotentialSettings.onSpot);
}

}  // namespace
