// A builder-made game whose global script drives the maths unit (numbers, rounding, random values
// after a seed, strings, searches, splits and joins, formats), run by the runner executable for
// five headless frames; its show_debug_message lines must match math_game_expected.py, which
// computes them with Python's math, str methods, %-formatting and the generator's reference.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/GameScript.h"

namespace {

using namespace game_script;

// The same calls, in the same order, as math_game_expected.py.
Script MathsGame() {
  Script s;
  const struct {
    const char* fn;
    std::vector<double> args;
  } kReals[] = {
      {"sqrt", {2}},       {"power", {2, 0.5}},  {"exp", {1}},          {"ln", {10}},         {"log2", {10}},
      {"log10", {2}},      {"sin", {1}},         {"cos", {1}},          {"tan", {1}},         {"arctan2", {1, 2}},
      {"darctan2", {1, 1}}, {"degtorad", {90}},  {"frac", {-1.25}},     {"lerp", {2, 5, 0.3}}, {"logn", {3, 81}},
      {"mean", {1, 2, 4}}, {"median", {5, 1, 4, 2}}, {"dcos", {60}},    {"arccos", {0.5}},    {"abs", {-7.5}},
      // Leaves of 1 to 4 numbers, called straight from the interpreter's loop.
      {"max", {3, 9, -2, 7}}, {"min", {4, -1.5}}, {"point_distance", {1, 2, 4, 6}}, {"clamp", {7, 0, 5}},
      {"sign", {-3}},      {"sqr", {1.5}},       {"floor", {-2.5}},     {"ceil", {2.1}},      {"dot_product", {1, 2, 3, 4}},
      {"lengthdir_x", {10, 60}},
  };
  for (const auto& r : kReals) {
    std::vector<Arg> args;
    for (double d : r.args) args.push_back(N(d));
    s.ShowReal(r.fn, args);
  }
  for (double x : {2.5, 3.5, -2.5, 0.5, 1.5, -0.4}) s.ShowReal("round", {N(x)}, 0);
  s.Show("string_format", {N(3.14159), N(3), N(2)});
  s.Show("string_format", {N(-1234.5678), N(12), N(3)});

  s.Show("string_pos", {T("lo"), T("hello world")});
  s.Show("string_pos", {T("\xC3\xA9"), T("h\xC3\xA9llo w\xC3\xA9")});
  s.Show("string_last_pos", {T("o"), T("hello world")});
  s.Show("string_last_pos", {T("\xC3\xA9"), T("h\xC3\xA9llo w\xC3\xA9!")});
  s.Show("string_pos", {T("zz"), T("hello")});
  s.Show("string_replace_all", {T("a-b-c"), T("-"), T("+")});
  s.Show("string_replace", {T("a-b-c"), T("-"), T("+")});
  s.Show("string_replace_all", {T("\xE2\x82\xAC 1 \xE2\x82\xAC 2"), T("\xE2\x82\xAC"), T("EUR")});
  s.Set("parts", "string_split", {T("a,b,,c"), T(",")});
  s.Show("string_join_ext", {T("|"), V("parts")});
  s.Show("array_length", {V("parts")});
  s.Set("parts", "string_split", {T("one::two::three"), T("::")});
  s.Show("string_join_ext", {T("/"), V("parts")});
  s.Show("string_join", {T("-"), N(1), T("a"), N(2)});
  s.Show("string_count", {T("aa"), T("aaaa")});
  s.Show("string_count", {T("an"), T("banana")});
  s.Show("chr", {N(8364)});
  s.Show("ord", {T("\xE2\x82\xAC")});
  s.Show("string_length", {T("h\xE2\x82\xACllo")});
  s.Show("string_byte_length", {T("h\xE2\x82\xACllo")});
  s.Show("string_upper", {T("Mixed Case")});
  s.Show("string_copy", {T("hello world"), N(7), N(5)});

  s.Do("random_set_seed", {N(12345)});
  for (int i = 0; i < 3; ++i) s.ShowReal("random", {N(100)});
  for (int i = 0; i < 3; ++i) s.ShowReal("irandom", {N(1000)}, 0);
  s.ShowReal("random_range", {N(5), N(10)});
  s.ShowReal("irandom_range", {N(-5), N(5)}, 0);
  for (int i = 0; i < 3; ++i) s.ShowReal("choose", {N(10), N(20), N(30)}, 0);
  s.ShowReal("random_get_seed", {}, 0);
  return s;
}

TEST(MathGame, ItsLinesMatchTheValuesComputedInPython) {
  TempFolder data;
  const GameRun run = RunGame("Maths", MathsGame(), data);
  ASSERT_TRUE(run.ok) << run.output;
  const std::vector<std::string>& got = run.shown;
  const std::vector<std::string> want =
      Lines(RunCommand("/usr/bin/python3 '" KV_TEST_SOURCE_DIR "/builtins/math_game_expected.py'").output);
  ASSERT_GT(want.size(), 50u);
  EXPECT_EQ(got.size(), want.size()) << run.output;
  for (size_t i = 0; i < std::min(got.size(), want.size()); ++i) EXPECT_EQ(got[i], want[i]) << "line " << i + 1;
}

}  // namespace
