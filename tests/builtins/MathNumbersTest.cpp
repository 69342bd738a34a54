// Numbers: random values and seeds, rounding, the epsilon margins of sqrt and the inverse sines,
// min and max in the winner's own kind, and the other one-line routines by their edge cases.
#include <cmath>

#include "MathFixture.h"
#include "foundation/system/Time.h"
#include "graphics/VertexFormat.h"
#include "io/BufferVertex.h"

namespace {

using MathNumbers = Maths;

// Halves round to the even neighbour (2.5 to 2, 3.5 to 4), and values beyond the 64-bit integer
// range stop at its ends. The sqrt and inverse sine rows lie 0.000001 outside the domain, within
// the default epsilon of 0.00001, so they give the result at the domain's edge instead of an
// error.
TEST_F(MathNumbers, OneArgumentRoutinesByTheirEdgeCases) {
  const struct {
    const char* name;
    double x, want;
  } kCases[] = {
      {"round", 2.5, 2},        {"round", 3.5, 4},      {"round", -2.5, -2},     {"round", 0.5, 0},
      {"round", 1e300, 9223372036854775807.0},           {"round", -1e300, -9223372036854775808.0},
      {"sign", -0.0, 0},        {"sign", -3, -1},       {"sign", NAN, -1},       {"frac", -1.25, -0.25},
      {"sqrt", -0.000001, 0},   {"sqrt", 9, 3},         {"abs", -0.0, 0},        {"floor", -1.5, -2},
      {"ceil", -1.5, -1},       {"sqr", -3, 9},         {"log2", 8, 3},          {"log10", 1000, 3},
      {"degtorad", 180, M_PI},  {"radtodeg", M_PI, 180}, {"dsin", 90, 1},        {"darccos", 0, 90},
      {"arcsin", 1.000001, M_PI / 2},                    {"darcsin", -1.000001, -90},
  };
  for (const auto& c : kCases) EXPECT_NEAR(CallReal(c.name, {Num(c.x)}), c.want, 1e-9) << c.name << "(" << c.x << ")";
  // Infinity stays infinite although 1e300 is limited. It needs its own check because EXPECT_NEAR
  // would subtract infinity from infinity and get NaN.
  EXPECT_TRUE(std::isinf(CallReal("round", {Num(INFINITY)})));
  EXPECT_FALSE(std::signbit(CallReal("abs", {Num(-0.0)})));
}

TEST_F(MathNumbers, ArgumentsOutsideTheDomainsRaiseTheirMessages) {
  EXPECT_EQ(ErrorFrom("sqrt", {Num(-1)}), "Cannot apply sqrt to negative number.");
  EXPECT_EQ(ErrorFrom("sqrt", {Num(NAN)}), "Cannot apply sqrt to NaN");
  EXPECT_EQ(ErrorFrom("arcsin", {Num(1.1)}), "Error in function arcsin().");
  // The degree versions raise the message of the radian routine, so darcsin reports arcsin().
  EXPECT_EQ(ErrorFrom("darcsin", {Num(NAN)}), "Error in function arcsin().");
  EXPECT_EQ(ErrorFrom("arccos", {Num(-1.1)}), "Error in function arccos().");
  EXPECT_EQ(ErrorFrom("darccos", {Num(2)}), "Error in function arccos().");
  // A wider epsilon widens the margins.
  g_VMCompareEpsilon = 0.2;
  // -0.1 and 1.1 lie within 0.2 of the domains' ends, so neither call raises its message now.
  EXPECT_EQ(ErrorFrom("sqrt", {Num(-0.1)}), "");
  EXPECT_EQ(ErrorFrom("arccos", {Num(1.1)}), "");
}

TEST_F(MathNumbers, TwoArgumentRoutines) {
  EXPECT_DOUBLE_EQ(CallReal("logn", {Num(2), Num(8)}), 3);
  EXPECT_DOUBLE_EQ(CallReal("power", {Num(2), Num(10)}), 1024);
  EXPECT_DOUBLE_EQ(CallReal("darctan2", {Num(1), Num(0)}), 90);
  // With the bounds reversed the upper one wins: 5 is raised to 10, then cut to 0.
  EXPECT_DOUBLE_EQ(CallReal("clamp", {Num(5), Num(10), Num(0)}), 0);
  EXPECT_DOUBLE_EQ(CallReal("clamp", {Num(-5), Num(0), Num(10)}), 0);
  EXPECT_DOUBLE_EQ(CallReal("lerp", {Num(10), Num(20), Num(0.25)}), 12.5);
  // An even count takes the upper of the two middle values, not their average: 1, 2, 3, 4 gives 3.
  EXPECT_DOUBLE_EQ(CallReal("median", {Num(4), Num(1), Num(3), Num(2)}), 3);
  EXPECT_DOUBLE_EQ(CallReal("mean", {}), 0);
  EXPECT_DOUBLE_EQ(CallReal("mean", {Num(1), Num(2), Num(6)}), 3);
}

TEST_F(MathNumbers, MinAndMaxReturnTheWinnerInItsOwnKind) {
  const RValue two = S("2");
  // The string "2" is compared as a number with 3, yet comes back unconverted; the equal
  // pRefString shows that it is the same string, not a new one.
  const RValue low = Call("min", {Num(3), two});
  EXPECT_EQ(RValue_Kind(&low), VALUE_STRING);
  EXPECT_EQ(low.pRefString, two.pRefString);
  const RValue tie = Call("max", {Int(4), Num(4)});
  EXPECT_EQ(tie.kind, VALUE_INT32) << "ties keep the earlier argument";
  EXPECT_EQ(Call("max", {Num(1), Num(NAN)}).val, 1);
  EXPECT_EQ(CallReal("min", {}), 0);
}

TEST_F(MathNumbers, TheSameSeedGivesTheSameNumbers) {
  Call("random_set_seed", {Num(42)});
  // Declarators are initialised from left to right, so random draws before irandom. The second
  // round must keep this order, as both draw from the one generator.
  const double a = CallReal("random", {Num(10)}), b = CallReal("irandom", {Num(1000)});
  Call("random_set_seed", {Num(42)});
  EXPECT_EQ(CallReal("random", {Num(10)}), a);
  EXPECT_EQ(CallReal("irandom", {Num(1000)}), b);
  EXPECT_EQ(CallReal("random_get_seed", {}), 42);
}

TEST_F(MathNumbers, IRandomTakes63BitsFromTwoOutputs) {
  Random_Seed(7);
  // The first output gives the low half, so these two draws must stay in this order. Masking the
  // top bit of the second keeps r below 2^63.
  const uint64_t low = Random_NextU32(), high = Random_NextU32() & 0x7FFFFFFF;
  const uint64_t r = low | (high << 32);
  Random_Seed(7);
  // The bound itself can be drawn, hence the modulus 999999 + 1. A negative bound gives the same
  // draw with its sign turned.
  EXPECT_EQ(CallReal("irandom", {Num(999999)}), double(r % 1000000));
  Random_Seed(7);
  EXPECT_EQ(CallReal("irandom", {Num(-999999)}), -double(r % 1000000));
  Random_Seed(7);
  // Reversed bounds are swapped: 10 and 1 give the ten values from 1 to 10, as 1 + r % 10.
  EXPECT_EQ(CallReal("irandom_range", {Num(10), Num(1)}), double(1 + r % 10));
  for (int i = 0; i < 200; ++i) {
    const double one = CallReal("irandom", {Num(1)});
    EXPECT_TRUE(one == 0 || one == 1);
    const double r3 = CallReal("irandom_range", {Num(3), Num(1)});
    EXPECT_TRUE(r3 >= 1 && r3 <= 3);
  }
  EXPECT_EQ(CallReal("irandom", {Num(0)}), 0);
  // The ends of the 64-bit range: 2^63 values each way, no overflow.
  const RValue most = {{.v64 = INT64_MAX}, 0, VALUE_INT64}, least = {{.v64 = INT64_MIN}, 0, VALUE_INT64};
  EXPECT_GE(CallReal("irandom", {most}), 0);
  EXPECT_LE(CallReal("irandom", {least}), 0);
}

// The seed of a clock reading t: (hi + lo) XOR (lo rotated by 16), all 32-bit.
uint32_t SeedOf(uint64_t t) {
  // For t = 0x100000002, lo is 2 and hi is 1: the sum 3 XOR the rotated 0x20000 gives 0x20003. The
  // sum wraps at 32 bits.
  const uint32_t lo = uint32_t(t), hi = uint32_t(t >> 32);
  return (hi + lo) ^ ((lo << 16) | (lo >> 16));
}

TEST_F(MathNumbers, RandomizeSeedsFromTheClockAndReportsTheSeed) {
  const uint64_t before = uint64_t(Time_GetMicroseconds() + Time_GetBase());
  const double seed = CallReal("randomize", {});
  const uint64_t after = uint64_t(Time_GetMicroseconds() + Time_GetBase());
  EXPECT_EQ(CallReal("random_get_seed", {}), seed);
  bool found = false;
  // The exact reading used by randomize is unknown, but it lies between before and after, so each
  // microsecond in that span is tried until one yields the seed.
  for (uint64_t t = before; t <= after && !found; ++t) found = SeedOf(t) == uint32_t(seed);
  EXPECT_TRUE(found) << "a seed of a clock reading taken during the call";
  EXPECT_EQ(CallReal("randomise", {}) >= 0, true);
}

TEST_F(MathNumbers, ChooseCopiesOneArgument) {
  EXPECT_EQ(CallReal("choose", {}), 0);
  const RValue s = S("only");
  EXPECT_EQ(Call("choose", {s}).pRefString, s.pRefString);
  Random_Seed(3);
  // Repeats the draw that choose makes: with the same seed, Random_IntMod over the argument count
  // gives the index. The arguments are consecutive, so the expected value is 10 + pick.
  const uint32_t pick = Random_IntMod(3);
  Random_Seed(3);
  EXPECT_EQ(CallReal("choose", {Num(10), Num(11), Num(12)}), 10 + pick);
}

TEST_F(MathNumbers, ConversionsGiveTheirKinds) {
  EXPECT_EQ(Call("bool", {Num(0.6)}).kind, VALUE_BOOL);
  EXPECT_EQ(Call("int64", {Num(5)}).kind, VALUE_INT64);
  // Read through v64 because this kind holds an integer, not a double.
  EXPECT_EQ(Call("int64", {Num(5)}).v64, 5);
  EXPECT_EQ(Call("ptr", {Num(5)}).kind, VALUE_PTR);
  EXPECT_EQ(CallReal("real", {S("2.5")}), 2.5);
}

// Negative indices pass in several groups, while an index from 0 up needs a live entry where the
// group is checked. Each group asks its own table, so a list's index is not valid as a map.
TEST_F(MathNumbers, ReferenceValidityByGroup) {
  EXPECT_TRUE(Ref_IsValid(REFID_INSTANCE, -4));
  EXPECT_FALSE(Ref_IsValid(REFID_INSTANCE, 5));
  EXPECT_TRUE(Ref_IsValid(REFID_BUFFER, -1));
  EXPECT_FALSE(Ref_IsValid(REFID_BUFFER, 3));
  EXPECT_FALSE(Ref_IsValid(REFID_SURFACE, 0));
  EXPECT_TRUE(Ref_IsValid(REFID_SURFACE, -2)) << "a signed comparison";
  EXPECT_TRUE(Ref_IsValid(REFID_LAYER, 12345));
  EXPECT_TRUE(Ref_IsValid(0x30000001, 1)) << "unknown groups are valid";
  EXPECT_FALSE(Ref_IsValid(REFID_SPRITE, 99));
  EXPECT_FALSE(Ref_IsValid(REFID_DS_LIST, 0));
  const RValue list = Call("ds_list_create", {});
  EXPECT_TRUE(Ref_IsValid(REFID_DS_LIST, IndexOf(list)));
  EXPECT_FALSE(Ref_IsValid(REFID_DS_MAP, IndexOf(list)));
}

// The handle kinds answer from their own tables: a live entry is valid, a free or unknown one
// is not, a negative index passes the signed test; kinds whose owners are not built have no
// entries yet (and no time source exists at all).
TEST_F(MathNumbers, HandleKindsAskTheirTables) {
  const int32_t vb = VertexBuffer_Create(16);
  // The test never deletes the format through this pointer; once registered, it is removed by its
  // index with VertexFormat_Delete.
  auto* format = new VertexFormat;
  format->AddElement(VT_FLOAT2, VU_POSITION, 1);
  const int32_t vf = VertexFormat_Register(format);
  struct Case {
    uint32_t type;
    int32_t index;
    bool valid;
  };
  // The vb + 1 and vf + 1 rows rely on nothing else being created after the two handles above.
  const Case cases[] = {
      {REFID_VERTEX_BUFFER, vb, true},          {REFID_VERTEX_BUFFER, vb + 1, false},
      {REFID_VERTEX_BUFFER, -1, true},          {REFID_VERTEX_FORMAT, vf, true},
      {REFID_VERTEX_FORMAT, vf + 1, false},     {REFID_VERTEX_FORMAT, 0, false},
      {REFID_VERTEX_FORMAT, -1, true},          {REFID_SURFACE, 0, false},
      {REFID_PARTICLE_SYSTEM_INSTANCE, 0, false}, {REFID_PARTICLE_SYSTEM_INSTANCE, -1, true},
      {REFID_PARTICLE_TYPE, 0, false},          {REFID_PARTICLE_TYPE, -1, true},
      {REFID_DBGREF, 0, false},                 {REFID_DBGREF, -1, true},
      {REFID_TIME_SOURCE, 0, false},            {REFID_TIME_SOURCE, -1, false},
  };
  for (const Case& c : cases) EXPECT_EQ(Ref_IsValid(c.type, c.index), c.valid) << std::hex << c.type << " " << std::dec << c.index;
  const std::string vbText = "ref vertex_buffer " + std::to_string(vb), vfText = "ref vertex_format " + std::to_string(vf);
  EXPECT_EQ(IndexOf(Call("handle_parse", {S(vbText.c_str())})), vb);
  EXPECT_EQ(IndexOf(Call("handle_parse", {S(vfText.c_str())})), vf);
  // Both handles must live until the parses above are done. Afterwards the same vfText gives -1,
  // so handle_parse checks that the entry is live as well as reading the text.
  VertexFormat_Delete(vf);
  VertexBuffer_DeleteAll();
  EXPECT_FALSE(Ref_IsValid(REFID_VERTEX_BUFFER, vb)) << "freed";
  EXPECT_FALSE(Ref_IsValid(REFID_VERTEX_FORMAT, vf)) << "freed";
  EXPECT_EQ(IndexOf(Call("handle_parse", {S(vfText.c_str())})), -1);
}

}  // namespace
