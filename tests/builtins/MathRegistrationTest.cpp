// The maths unit's registration: all its names in their fixed order with their counts, the
// routines that share one body, and the "Math.." slot with the services the install puts in place.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "MathFixture.h"
#include "foundation/formats/JSON.h"

namespace {

using MathRegistration = Maths;

// A row's position is part of the expectation: entry i of the builtin table is compared with row
// i, so a name added, dropped or moved in the registration needs the same change here. A count of
// -1 marks a routine that takes a varying number of arguments, as min, choose and method_call do.
const struct {
  const char* name;
  int32_t count;
} kTable[] = {
    {"is_bool", 1}, {"is_real", 1}, {"is_numeric", 1}, {"is_string", 1}, {"is_array", 1}, {"is_undefined", 1},
    {"is_int32", 1}, {"is_int64", 1}, {"is_ptr", 1}, {"is_struct", 1}, {"is_callable", 1}, {"is_handle", 1},
    {"method", 2}, {"method_get_index", 1}, {"method_get_self", 1}, {"method_call", -1}, {"is_method", 1},
    {"is_nan", 1}, {"is_infinity", 1}, {"typeof", 1}, {"instanceof", 1}, {"is_instanceof", 2},
    {"array_length", 1}, {"array_length_1d", 1}, {"array_length_2d", 2}, {"array_height_2d", 1},
    {"@@array_get@@", 2}, {"array_get", 2}, {"array_set", 3}, {"array_set_pre", 3}, {"array_set_post", 3},
    {"@@array_get_2D@@", 2}, {"array_set_2D", 3}, {"array_set_2D_pre", 3}, {"array_set_2D_post", 3},
    {"array_equals", 2}, {"array_create", -1}, {"array_copy", 5}, {"array_resize", 2}, {"array_push", -1},
    {"array_pop", 1}, {"array_shift", 1}, {"array_insert", -1}, {"array_delete", 3}, {"array_sort", 2},
    {"array_shuffle", -1}, {"array_shuffle_ext", -1}, {"array_first", 1}, {"array_last", 1},
    {"array_create_ext", 2}, {"array_find_index", -1}, {"array_get_index", -1}, {"array_contains", -1},
    {"array_contains_ext", -1}, {"array_any", -1}, {"array_all", -1}, {"array_foreach", -1},
    {"array_reduce", -1}, {"array_filter", -1}, {"array_filter_ext", -1}, {"array_map", -1},
    {"array_map_ext", -1}, {"array_copy_while", -1}, {"array_unique", -1}, {"array_unique_ext", -1},
    {"array_reverse", -1}, {"array_reverse_ext", -1}, {"array_concat", -1}, {"array_union", -1},
    {"array_intersection", -1}, {"@@array_set_owner@@", 1}, {"random", 1}, {"random_range", 2},
    {"irandom", 1}, {"irandom_range", 2}, {"random_set_seed", 1}, {"random_get_seed", 0}, {"randomize", 0},
    {"randomise", 0}, {"abs", 1}, {"round", 1}, {"floor", 1}, {"ceil", 1}, {"sign", 1}, {"frac", 1},
    {"sqrt", 1}, {"sqr", 1}, {"exp", 1}, {"ln", 1}, {"log2", 1}, {"log10", 1}, {"sin", 1}, {"cos", 1},
    {"tan", 1}, {"arcsin", 1}, {"arccos", 1}, {"arctan", 1}, {"arctan2", 2}, {"dsin", 1}, {"dcos", 1},
    {"dtan", 1}, {"darcsin", 1}, {"darccos", 1}, {"darctan", 1}, {"darctan2", 2}, {"degtorad", 1},
    {"radtodeg", 1}, {"power", 2}, {"logn", 2}, {"min", -1}, {"max", -1}, {"mean", -1}, {"median", -1},
    {"choose", -1}, {"clamp", 3}, {"lerp", 3}, {"real", 1}, {"bool", 1}, {"string", -1}, {"@@string@@", -1},
    {"int64", 1}, {"ptr", 1}, {"handle_parse", 1}, {"string_format", 3}, {"chr", 1}, {"ansi_char", 1},
    {"ord", 1}, {"string_length", 1}, {"string_pos", 2}, {"string_pos_ext", 3}, {"string_last_pos", 2},
    {"string_last_pos_ext", 3}, {"string_copy", 3}, {"string_char_at", 2}, {"string_ord_at", 2},
    {"string_byte_length", 1}, {"string_byte_at", 2}, {"string_set_byte_at", 3}, {"string_delete", 3},
    {"string_insert", 3}, {"string_lower", 1}, {"string_upper", 1}, {"string_repeat", 2},
    {"string_letters", 1}, {"string_digits", 1}, {"string_lettersdigits", 1}, {"string_replace", 3},
    {"string_replace_all", 3}, {"string_count", 2}, {"string_hash_to_newline", 1}, {"string_ext", 2},
    {"string_trim_start", 1}, {"string_trim_end", 1}, {"string_trim", 1}, {"string_starts_with", 2},
    {"string_ends_with", 2}, {"string_split", -1}, {"string_split_ext", -1}, {"string_join", -1},
    {"string_join_ext", -1}, {"string_concat", -1}, {"string_concat_ext", -1}, {"string_foreach", -1},
    {"point_distance", 4}, {"point_direction", 4}, {"lengthdir_x", 2}, {"lengthdir_y", 2},
    {"point_distance_3d", 6}, {"dot_product", 4}, {"dot_product_normalised", 4},
    {"dot_product_normalized", 4}, {"dot_product_3d", 6}, {"dot_product_3d_normalised", 6},
    {"dot_product_3d_normalized", 6}, {"math_set_epsilon", 1}, {"math_get_epsilon", 0},
    {"angle_difference", 1}, {"weak_ref_create", 1}, {"weak_ref_alive", 1}, {"weak_ref_any_alive", -1},
};

TEST_F(MathRegistration, TheUnitRegistersItsNamesInOrder) {
  // Pinning the size as a literal catches a change that drops a name from the registration and
  // from this table together, which the comparison of the two below would accept.
  ASSERT_EQ(std::size(kTable), 180u);
  // The indices below hold only if the unit starts from an empty table; entries registered earlier
  // would shift each row and raise the count.
  Function_Clear();
  RegisterFunctions_Math();
  // This has to stop the test on a mismatch: the loop runs to the registered count and reads
  // kTable with the same index, so a larger count would run past the table's end.
  ASSERT_EQ(g_BuiltinFunctionCount, int32_t(std::size(kTable)));
  for (int32_t i = 0; i < g_BuiltinFunctionCount; ++i) {
    EXPECT_STREQ(g_pBuiltinFunctions[i].name, kTable[i].name) << i;
    EXPECT_EQ(g_pBuiltinFunctions[i].argCount, kTable[i].count) << kTable[i].name;
    EXPECT_NE(g_pBuiltinFunctions[i].routine, nullptr) << kTable[i].name;
  }
}

// Both spellings are looked up by name and their routine pointers compared, so a spelling given a
// separate body fails here even if that body computes the same result.
TEST_F(MathRegistration, SharedNamesShareOneRoutine) {
  const char* kPairs[][2] = {{"randomize", "randomise"},
                             {"array_length", "array_length_1d"},
                             {"dot_product_normalised", "dot_product_normalized"},
                             {"dot_product_3d_normalised", "dot_product_3d_normalized"}};
  for (const auto& pair : kPairs) {
    int32_t a = -1, b = -1;
    // Both indices start at -1, so a name that is not found must end the test before it is used to
    // index the function table.
    ASSERT_TRUE(Function_Find(pair[0], &a) && Function_Find(pair[1], &b));
    EXPECT_EQ(g_pBuiltinFunctions[a].routine, g_pBuiltinFunctions[b].routine) << pair[0];
  }
}

// The three globals are saved first and put back last, since tests that run later in the same
// process would otherwise see the installed values. The checks between are EXPECTs, which carry on
// after a failure, so the restoring lines are still reached.
TEST_F(MathRegistration, TheInstallFillsTheMathGroupAndItsServices) {
  const RegisterRoutine saved = g_RegisterFunctions[REG_MATH];
  const TRoutine savedMethod = g_pfnMethodBuiltin;
  const auto savedRefExists = g_JSONHooks.refExists;
  Function_Math_Install();
  EXPECT_EQ(g_RegisterFunctions[REG_MATH], RegisterFunctions_Math);
  EXPECT_EQ(g_pfnMethodBuiltin, F_Method);
  EXPECT_EQ(g_JSONHooks.refExists, Ref_IsValid);
  g_RegisterFunctions[REG_MATH] = saved;
  g_pfnMethodBuiltin = savedMethod;
  g_JSONHooks.refExists = savedRefExists;
}

TEST_F(MathRegistration, NumberFormsGiveWhatTheirRoutinesWrite) {
  // The interpreter calls a leaf's number form in place of its routine whenever every argument
  // is a number: on every count up to 6 and every mix of awkward numbers, the result must be
  // the routine's to the bit (a pick's, the copy of that argument with its flags).
  const double kValues[] = {0.0, -0.0, 1.5, -2.0, 3.0, 1e300, -INFINITY, INFINITY, NAN, 0.1, -1e-310};
  constexpr int32_t kCount = int32_t(std::size(kValues));
  int32_t forms = 0;
  for (int32_t f = 0; f < g_BuiltinFunctionCount; ++f) {
    const BuiltinFunction& entry = g_pBuiltinFunctions[f];
    // Entries without a number form have nothing to compare. Those that have one are counted, so
    // that the loop cannot pass by finding none.
    if (!entry.real && !entry.pick) continue;
    ++forms;
    EXPECT_TRUE(entry.flags & BUILTIN_FLAG_LEAF) << entry.name;
    EXPECT_FALSE(entry.real && entry.pick) << entry.name;
    // The lower bound turns a count of -1 or 0 into one argument. A fixed-count entry is also run
    // with surplus arguments up to 6; routine and form receive the same count and array, so they
    // must still agree.
    for (int32_t argc = std::max(entry.argCount, 1); argc <= 6; ++argc)
      for (int32_t seed = 0; seed < 3 * kCount; ++seed) {
        RValue args[6];
        // Each argument carries its own position as its flags, so the final comparison also shows
        // whether the flags came along with a picked argument.
        for (int32_t i = 0; i < argc; ++i)
          args[i] = RValue{{.val = kValues[(seed + i * (seed / kCount + 1)) % kCount]}, uint32_t(i), VALUE_REAL};
        // Starting as undefined exposes a routine that writes no result, because a number form's
        // result is always given the real kind below.
        RValue want = {{.v64 = 0}, 0, VALUE_UNDEFINED};
        entry.routine(want, nullptr, nullptr, argc, args);
        RValue got = {{.v64 = 0}, 0, VALUE_REAL};
        if (entry.real) {
          got.val = entry.real(args, argc);
        } else {
          const int32_t best = entry.pick(args, argc);
          // The picked index is checked before it is used to read args; an index outside the
          // arguments passed would copy an unset or foreign value.
          ASSERT_TRUE(best >= 0 && best < argc) << entry.name;
          got = args[best];
        }
        // The comparison covers the whole RValue: value, flags and kind. This is why both results
        // start with every field set.
        EXPECT_EQ(memcmp(&got, &want, sizeof got), 0) << entry.name << " of " << argc << ", case " << seed;
      }
  }
  // abs and the other one-argument routines, the two-argument ones, min, max, and the geometry.
  EXPECT_GE(forms, 40);
}

}  // namespace
