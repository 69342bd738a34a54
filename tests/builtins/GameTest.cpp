// A builder-made game whose global script drives every ds family and the matrices, run by the
// runner executable for five headless frames; its show_debug_message lines must match the lines
// that game_expected.py computes with Python's own containers and float32 arithmetic, and, for
// the secure map file the game writes, from that file as Python's base64 and json read it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/GameScript.h"

namespace {

using namespace game_script;


// Set stores a call's result in a script variable, Do drops it, and Show and ShowVar print. The
// printed lines are compared by position, so a Show added, removed or moved here needs the same
// change in game_expected.py.
Script DsAndMatrixGame() {
  Script s;
  s.Set("s", "ds_stack_create", {});
  s.Do("ds_stack_push", {V("s"), N(1), N(2), N(3)});
  // The pop shows 3, the last value pushed, which leaves 1 and 2 for the size and the text.
  s.Show("ds_stack_pop", {V("s")});
  s.Show("ds_stack_size", {V("s")});
  s.Show("ds_stack_write", {V("s")});

  s.Set("q", "ds_queue_create", {});
  s.Do("ds_queue_enqueue", {V("q"), T("a"), T("b"), T("c")});
  // With "a" taken out, the head is "b", the tail "c" and the size 2.
  s.Show("ds_queue_dequeue", {V("q")});
  s.Show("ds_queue_head", {V("q")});
  s.Show("ds_queue_tail", {V("q")});
  s.Show("ds_queue_size", {V("q")});
  s.Show("ds_queue_write", {V("q")});

  s.Set("l", "ds_list_create", {});
  s.Do("ds_list_add", {V("l"), N(30), N(10), N(20), N(5.5)});
  s.Show("ds_list_write", {V("l")});
  // Ascending order gives 5.5, 10, 20, 30, which puts 20 at index 2. Inserting "mid" at index 1
  // then moves the later values up and makes the size 5.
  s.Do("ds_list_sort", {V("l"), N(1)});
  for (int i = 0; i < 4; ++i) s.Show("ds_list_find_value", {V("l"), N(i)});
  s.Show("ds_list_find_index", {V("l"), N(20)});
  s.Do("ds_list_insert", {V("l"), N(1), T("mid")});
  s.Show("ds_list_size", {V("l")});
  s.Show("ds_list_find_value", {V("l"), N(1)});

  s.Set("m", "ds_map_create", {});
  s.Do("ds_map_add", {V("m"), T("alpha"), N(1)});
  s.Do("ds_map_add", {V("m"), T("beta"), T("two")});
  s.Do("ds_map_add", {V("m"), T("gamma"), N(3.25)});
  s.Show("ds_map_write", {V("m")});
  s.Show("ds_map_find_value", {V("m"), T("beta")});
  s.Show("ds_map_exists", {V("m"), T("delta")});
  // One find_first and two find_next calls visit the three keys, so the lines also fix the map's
  // walk order.
  s.Set("k", "ds_map_find_first", {V("m")});
  s.ShowVar("k");
  for (int i = 0; i < 2; ++i) {
    s.Set("k", "ds_map_find_next", {V("m"), V("k")});
    s.ShowVar("k");
  }

  s.Set("p", "ds_priority_create", {});
  s.Do("ds_priority_add", {V("p"), T("x"), N(5)});
  s.Do("ds_priority_add", {V("p"), T("y"), N(1)});
  s.Do("ds_priority_add", {V("p"), T("z"), N(9)});
  // w ties with y at the priority 1 but came later: the delete takes y, and w is the next minimum.
  s.Do("ds_priority_add", {V("p"), T("w"), N(1)});
  s.Show("ds_priority_delete_min", {V("p")});
  s.Show("ds_priority_find_min", {V("p")});
  s.Show("ds_priority_find_max", {V("p")});
  s.Show("ds_priority_write", {V("p")});

  s.Set("g", "ds_grid_create", {N(4), N(3)});
  for (const auto& c : std::vector<std::vector<double>>{{0, 0, 7}, {3, 2, 4}, {1, 1, 2}, {2, 0, 10}, {0, 2, 1}})
    s.Do("ds_grid_set", {V("g"), N(c[0]), N(c[1]), N(c[2])});
  // The region covers 2 columns by 3 rows, so it adds 6 x 10 = 60 to the 24 set above. The sum is
  // 84, the mean over 12 cells 7, and the largest cell 10 + 10 = 20.
  s.Do("ds_grid_add_region", {V("g"), N(1), N(0), N(2), N(2), N(10)});
  s.Show("ds_grid_get_sum", {V("g"), N(0), N(0), N(3), N(2)});
  s.Show("ds_grid_get_mean", {V("g"), N(0), N(0), N(3), N(2)});
  s.Show("ds_grid_get_max", {V("g"), N(0), N(0), N(3), N(2)});
  // Four cells hold 10 by now, so the answer depends on the order in which the grid is scanned.
  s.Show("ds_grid_value_x", {V("g"), N(0), N(0), N(3), N(2), N(10)});
  s.Show("ds_grid_write", {V("g")});
  s.Do("ds_grid_sort", {V("g"), N(0), N(0)});
  s.Show("ds_grid_write", {V("g")});
  // Source and destination are one grid, and columns 0 to 2 of row 0 land on columns 1 to 3. The
  // overlap makes the copy order matter.
  s.Do("ds_grid_set_grid_region", {V("g"), V("g"), N(0), N(0), N(2), N(0), N(1), N(0)});
  s.Show("ds_grid_write", {V("g")});

  s.Set("a", "matrix_build", {N(1), N(2), N(3), N(30), N(45), N(60), N(1), N(2), N(3)});
  s.Set("b", "matrix_build", {N(0), N(0), N(0), N(0), N(0), N(90), N(2), N(1), N(1)});
  s.ShowVar("a");
  s.ShowVar("b");
  s.Show("matrix_multiply", {V("a"), V("b")});
  s.Show("matrix_transform_vertex", {V("a"), N(1), N(1), N(1)});
  s.Show("matrix_inverse", {V("b")});
  s.Do("matrix_stack_push", {V("a")});
  s.Do("matrix_stack_push", {V("b")});
  s.Show("matrix_stack_top", {});
  s.Show("matrix_stack_is_empty", {});

  // The map, owning the list, goes to a secure file and comes back as a new map.
  s.Do("ds_map_add_list", {V("m"), T("list"), V("l")});
  s.Do("ds_map_secure_save", {V("m"), T("secure.dat")});
  s.Set("sm", "ds_map_secure_load", {T("secure.dat")});
  s.Show("ds_map_size", {V("sm")});
  for (const char* key : {"alpha", "beta", "gamma"}) s.Show("ds_map_find_value", {V("sm"), T(key)});
  // The loaded map holds its own list under a new handle, so the handle has to be looked up before
  // its contents can be shown.
  s.Set("sl", "ds_map_find_value", {V("sm"), T("list")});
  s.Show("ds_list_size", {V("sl")});
  s.Show("ds_list_find_value", {V("sl"), N(1)});
  s.Show("ds_list_find_value", {V("sl"), N(4)});
  return s;
}

// The game has to run before the Python script, because that script reads the secure file the game
// wrote in the data folder.
TEST(DsGame, ItsLinesMatchTheValuesComputedInPython) {
  TempFolder data;
  const GameRun run = RunGame("Containers", DsAndMatrixGame(), data);
  ASSERT_TRUE(run.ok) << run.output;
  const std::vector<std::string>& got = run.shown;
  const std::string secure = data.Path() + "/kelvane/Documents/secure.dat";
  const std::vector<std::string> want =
      Lines(RunCommand("/usr/bin/python3 '" KV_TEST_SOURCE_DIR "/builtins/game_expected.py' '" + secure + "'").output);
  // A Python run that failed would give few lines or none; stopping here keeps the loop below from
  // passing on almost nothing.
  ASSERT_GT(want.size(), 35u);
  EXPECT_EQ(got.size(), want.size()) << run.output;
  // Goes up to the shorter length, so that a wrong line count still shows which line first
  // differs.
  for (size_t i = 0; i < std::min(got.size(), want.size()); ++i) EXPECT_EQ(got[i], want[i]) << "line " << i + 1;
}

}  // namespace
