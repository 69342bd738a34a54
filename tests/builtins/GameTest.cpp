// A builder-made game whose global script drives every ds family and the matrices, run by the
// runner executable for five headless frames; its show_debug_message lines must match the lines
// that game_expected.py computes with Python's own containers and float32 arithmetic, and, for
// the secure map file the game writes, from that file as Python's base64 and json read it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "kvb/GameBuilder.h"
#include "support/TempFolder.h"

namespace {

struct Arg {
  char kind;  // 'd' number, 's' text, 'v' global variable
  double number;
  std::string text;
};
Arg N(double d) { return {'d', d, ""}; }
Arg T(const char* s) { return {'s', 0, s}; }
Arg V(const char* name) { return {'v', 0, name}; }

// Assembly for a sequence of built-in calls whose results are dropped, kept in globals or shown.
class Script {
 public:
  void Do(const char* fn, std::vector<Arg> args) { Call(fn, args), m_Code += "popz.v\n"; }
  void Set(const char* var, const char* fn, std::vector<Arg> args) {
    Call(fn, args);
    m_Code += std::string("pop.v.v global.") + var + "\n";
  }
  void Show(const char* fn, std::vector<Arg> args) {
    Call(fn, args);
    m_Code += "call.i show_debug_message 1\npopz.v\n";
  }
  void ShowVar(const char* var) { Show("", {V(var)}); }
  std::string Code() const { return m_Code + "exit\n"; }

 private:
  void Push(const Arg& a) {
    char number[64];
    switch (a.kind) {
      case 'd': snprintf(number, sizeof number, "%.17g", a.number); m_Code += std::string("push.d ") + number + "\nconv.d.v\n"; break;
      case 's': m_Code += "push.s \"" + a.text + "\"\nconv.s.v\n"; break;
      default: m_Code += "push.v global." + a.text + "\n"; break;
    }
  }
  // Arguments go on the stack last first; "" pushes the one argument as it is.
  void Call(const char* fn, const std::vector<Arg>& args) {
    for (auto it = args.rbegin(); it != args.rend(); ++it) Push(*it);
    if (*fn) m_Code += std::string("call.i ") + fn + " " + std::to_string(args.size()) + "\n";
  }
  std::string m_Code;
};

std::string RunCommand(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return output;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  pclose(pipe);
  return output;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

Script DsAndMatrixGame() {
  Script s;
  s.Set("s", "ds_stack_create", {});
  s.Do("ds_stack_push", {V("s"), N(1), N(2), N(3)});
  s.Show("ds_stack_pop", {V("s")});
  s.Show("ds_stack_size", {V("s")});
  s.Show("ds_stack_write", {V("s")});

  s.Set("q", "ds_queue_create", {});
  s.Do("ds_queue_enqueue", {V("q"), T("a"), T("b"), T("c")});
  s.Show("ds_queue_dequeue", {V("q")});
  s.Show("ds_queue_head", {V("q")});
  s.Show("ds_queue_tail", {V("q")});
  s.Show("ds_queue_size", {V("q")});
  s.Show("ds_queue_write", {V("q")});

  s.Set("l", "ds_list_create", {});
  s.Do("ds_list_add", {V("l"), N(30), N(10), N(20), N(5.5)});
  s.Show("ds_list_write", {V("l")});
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
  s.Do("ds_priority_add", {V("p"), T("w"), N(1)});
  s.Show("ds_priority_delete_min", {V("p")});
  s.Show("ds_priority_find_min", {V("p")});
  s.Show("ds_priority_find_max", {V("p")});
  s.Show("ds_priority_write", {V("p")});

  s.Set("g", "ds_grid_create", {N(4), N(3)});
  for (const auto& c : std::vector<std::vector<double>>{{0, 0, 7}, {3, 2, 4}, {1, 1, 2}, {2, 0, 10}, {0, 2, 1}})
    s.Do("ds_grid_set", {V("g"), N(c[0]), N(c[1]), N(c[2])});
  s.Do("ds_grid_add_region", {V("g"), N(1), N(0), N(2), N(2), N(10)});
  s.Show("ds_grid_get_sum", {V("g"), N(0), N(0), N(3), N(2)});
  s.Show("ds_grid_get_mean", {V("g"), N(0), N(0), N(3), N(2)});
  s.Show("ds_grid_get_max", {V("g"), N(0), N(0), N(3), N(2)});
  s.Show("ds_grid_value_x", {V("g"), N(0), N(0), N(3), N(2), N(10)});
  s.Show("ds_grid_write", {V("g")});
  s.Do("ds_grid_sort", {V("g"), N(0), N(0)});
  s.Show("ds_grid_write", {V("g")});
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
  s.Set("sl", "ds_map_find_value", {V("sm"), T("list")});
  s.Show("ds_list_size", {V("sl")});
  s.Show("ds_list_find_value", {V("sl"), N(1)});
  s.Show("ds_list_find_value", {V("sl"), N(4)});
  return s;
}

TEST(DsGame, ItsLinesMatchTheValuesComputedInPython) {
  TempFolder bundle, data;
  kvb::GameBuilder b;
  b.header.debugDisabled = 1;
  b.header.displayName = "Containers";
  b.AddGlobalScript(b.AddCode("kvl_GlobalScript_containers", DsAndMatrixGame().Code()));
  b.WriteBundle(bundle.Path());

  const std::string output = RunCommand("XDG_DATA_HOME='" + data.Path() + "' SDL_AUDIODRIVER=dummy '" KV_RUNNER_PATH
                                 "' -game '" + bundle.Path() + "/games/game.ios' --headless --frames 5 2>&1");
  const std::string from = "Script_Prepare() \n", to = "TimeLine_Prepare() ";
  const size_t start = output.find(from), end = output.find(to);
  ASSERT_NE(start, std::string::npos) << output;
  ASSERT_NE(end, std::string::npos) << output;
  const std::vector<std::string> got = Lines(output.substr(start + from.size(), end - start - from.size()));
  const std::string secure = data.Path() + "/kelvane/Documents/secure.dat";
  const std::vector<std::string> want =
      Lines(RunCommand("/usr/bin/python3 '" KV_TEST_SOURCE_DIR "/builtins/game_expected.py' '" + secure + "'"));
  ASSERT_GT(want.size(), 35u);
  EXPECT_EQ(got.size(), want.size()) << output;
  for (size_t i = 0; i < std::min(got.size(), want.size()); ++i) EXPECT_EQ(got[i], want[i]) << "line " << i + 1;
}

}  // namespace
