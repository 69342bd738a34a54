/*
 * Pins down the result of comparing two script values: -1, 0 or 1, and -2 for certain pairs
 * without an order, such as a NaN against a real. One table runs pairs of kinds through
 * CompareRValues with the ds precision as tolerance, and the later tests cover the errors it
 * raises and the tolerance argument. The result is not symmetric for some pairs, so the order of
 * the operands in a case matters. Strings and arrays are owned by Held objects, which must outlive
 * the loop that uses them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "DsFixture.h"
#include "foundation/ds/DsCompare.h"
#include "foundation/system/Support.h"

namespace {

class Compare : public DsWorld {};

// The other operand decides what a NaN gives: -2 against a real, on either side, but 0 against an
// int64 or int32.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct Case {
  const char* what;
  RValue a, b;
  int expected;
};

// Every pair of kinds of the comparison table, with the ds precision as tolerance.
TEST_F(Compare, EveryPairOfKinds) {
  // "1.0", "2", "5" and "7" are read as numbers when they meet one, and "TRUE" is read as true.
  // "x" and "yes" cannot be read that way; a number paired with "x" gives 1 whichever side it is
  // on.
  Held x{Str("x")}, one{Str("1.0")}, two{Str("2")}, five{Str("5")}, seven{Str("7")}, yes{Str("yes")}, tru{Str("TRUE")};
  // The missing string has a null text. It equals the empty string, but against "x" it gives 1 in
  // both orders. The big number needs more than 32 bits: an int32 is compared with its low half,
  // 9000000000 - 2 * 4294967296 = 410065408, and an int64 with the whole value.
  Held a{Str("a")}, b{Str("b")}, empty{Str("")}, missing{Str(nullptr)}, big{Str("9000000000")};
  Held arr1{ArrayOf({Num(1)})}, arr2{ArrayOf({Num(1)})};
  // An array kind with a null pointer. It equals undefined in both orders, while a real array
  // against undefined gives 1.
  RValue noArray = {{0}, 0, VALUE_ARRAY};
  // Two cells of one array have a known address order. Pointers compare the opposite way to
  // numbers: the lower address on the left gives 1.
  int cells[2];
  RValue s1 = NewStruct(), s2 = NewStruct();
  // Structs are compared by address as well, and allocation does not promise which of the two lies
  // lower, so they are sorted first.
  RValue low = s1.pObj < s2.pObj ? s1 : s2, high = s1.pObj < s2.pObj ? s2 : s1;
  const RValue vec3 = {{0}, 0, VALUE_VEC3};

  // Some results depend on a conversion. A real against an int32 is compared in single precision,
  // where 16777217 (2^24 + 1) rounds to 16777216 and the two are equal. A bool of 1.7 is truncated
  // to 1 before it meets an int32. A reference equals a number that matches its index, but two
  // references with index 5 and different types differ, because the whole 64-bit handle counts.
  const Case cases[] = {
      {"undefined = undefined", Undefined(), Undefined(), 0},
      {"number equal", Num(1), Num(1), 0},
      {"number less", Num(1), Num(2), -1},
      {"number greater", Num(2), Num(1), 1},
      {"within the ds precision", Num(1), Num(1.000000001), 0},
      {"beyond the ds precision", Num(1), Num(1.00001), -1},
      {"NaN first", Num(kNaN), Num(1), -2},
      {"NaN second", Num(1), Num(kNaN), -2},
      {"same infinities", Num(kInf), Num(kInf), 0},
      {"opposite infinities", Num(-kInf), Num(kInf), -1},
      {"bool against number", Bool(1), Num(1), 0},
      {"number against int64", Num(1.5), Int64(1), 1},
      {"int64 against number", Int64(1), Num(1), 0},
      {"NaN against int64 is equal", Num(kNaN), Int64(1), 0},
      {"single precision: 0.1 against int32 0", Num(0.1), Int32(0), 1},
      {"single precision: int32 0 against 0.1", Int32(0), Num(0.1), -1},
      {"single precision hides small differences", Num(16777217), Int32(16777216), 0},
      {"NaN against int32 is equal", Num(kNaN), Int32(3), 0},
      {"ref against number by its index", Ref(REFID_DS_LIST, 3), Num(3), 0},
      {"int32 signed", Int32(-1), Int32(1), -1},
      {"int32 against ref by low bits", Int32(5), Ref(REFID_SPRITE, 5), 0},
      {"ref against ref in 64 bits", Ref(REFID_SPRITE, 5), Ref(REFID_DS_LIST, 5), -1},
      {"int64 signed", Int64(-5), Int64(3), -1},
      {"int32 sign-extended against int64", Int32(-1), Int64(-1), 0},
      {"int64 against int32", Int64(int64_t(1) << 40), Int32(7), 1},
      {"bool truncated against int32", Bool(1.7), Int32(1), 0},
      {"int32 against bool", Int32(2), Bool(1), 1},
      {"bool against int64", Bool(0), Int64(1), -1},
      {"string order", a.v, b.v, -1},
      {"same string record", x.v, x.v, 0},
      {"missing text equals empty", missing.v, empty.v, 0},
      {"missing text against text", missing.v, x.v, 1},
      {"text against missing text", x.v, missing.v, 1},
      {"number against parsed text", Num(1), one.v, 0},
      {"number against bad text", Num(1), x.v, 1},
      {"bad text against number", x.v, Num(1), 1},
      {"text against number", two.v, Num(1), 1},
      {"number against text", Num(1), two.v, -1},
      {"int32 against text", Int32(5), five.v, 0},
      {"text against int32", seven.v, Int32(5), 1},
      {"int32 against bad text", Int32(5), x.v, 1},
      {"int32 against text by low 32 bits", Int32(int32_t(9000000000LL)), big.v, 0},
      {"int64 against text", Int64(9000000000LL), big.v, 0},
      {"text against int64", five.v, Int64(9), -1},
      {"bool against true text", Bool(1), tru.v, 0},
      {"false against true text", Bool(0), tru.v, -1},
      {"bool against bad text", Bool(1), yes.v, 1},
      {"same ptr", Ptr(&cells[0]), Ptr(&cells[0]), 0},
      {"lower ptr", Ptr(&cells[0]), Ptr(&cells[1]), 1},
      {"higher ptr", Ptr(&cells[1]), Ptr(&cells[0]), -1},
      {"same struct", s1, s1, 0},
      {"lower struct", low, high, 1},
      {"same array", arr1.v, arr1.v, 0},
      {"other array", arr1.v, arr2.v, 1},
      {"missing array first", noArray, arr1.v, 1},
      {"array against undefined", arr1.v, Undefined(), 1},
      {"missing array against undefined", noArray, Undefined(), 0},
      {"undefined against missing array", Undefined(), noArray, 0},
      {"undefined against number", Undefined(), Num(0), -2},
      {"number against undefined", Num(0), Undefined(), -2},
      {"undefined against struct", Undefined(), s1, -2},
      {"int32 against undefined", Int32(0), Undefined(), -2},
      {"array against number", arr1.v, Num(1), 1},
      {"int64 against array", Int64(1), arr1.v, 1},
      {"string against undefined", x.v, Undefined(), 1},
      {"undefined against string", Undefined(), x.v, 1},
      {"number against ptr", Num(1), Ptr(&cells[0]), -1},
      {"ptr against number", Ptr(&cells[0]), Num(1), 1},
      {"number against vec3", Num(1), vec3, -1},
      {"unset against string", Unset(), x.v, 1},
      {"marks are ignored", Marked(KIND_MARK_LIST, 4), Num(4), 0},
  };
  // The precision lies between the two differences tried in the table: 1e-9 counts as equal and
  // 1e-5 does not. The false argument keeps array pairs from raising, so the error list must stay
  // empty.
  for (const Case& c : cases) EXPECT_EQ(CompareRValues(&c.a, &c.b, false, g_DsPrecision), c.expected) << c.what;
  EXPECT_TRUE(Errors().empty());
}

TEST_F(Compare, ArrayAgainstNumberLikeRaisesOnlyWhenAsked) {
  Held arr{ArrayOf({Num(1)})};
  const RValue n = Num(1);
  EXPECT_EQ(CompareRValues(&arr.v, &n, false, g_DsPrecision), 1);
  EXPECT_TRUE(Errors().empty());
  // The third argument turns the error on. The result stays 1 either way, so a caller that passes
  // false gets no sign that an array was involved.
  EXPECT_EQ(CompareRValues(&n, &arr.v, true, g_DsPrecision), 1);
  EXPECT_EQ(Errors(), std::vector<std::string>{"Illegal array use"});
}

TEST_F(Compare, UnsetAgainstNumberLikeRaisesAndCountsAsEqual) {
  Held arr{ArrayOf({})};
  // Strings are left out on purpose of this list: unset against a string gives 1 and raises
  // nothing, as the table above expects.
  const RValue others[] = {Num(1), Int32(1), Int64(1), Bool(1), Ref(REFID_DS_MAP, 1), arr.v, Unset(), NewStruct()};
  for (const RValue& other : others) {
    Errors().clear();
    const RValue unset = Unset();
    EXPECT_EQ(CompareRValues(&unset, &other, false, g_DsPrecision), 0) << RValue_KindName(&other);
    EXPECT_EQ(CompareRValues(&other, &unset, false, g_DsPrecision), 0) << RValue_KindName(&other);
    // One error for each operand order, raised although the third argument is false; that flag
    // governs array use and not unset values.
    EXPECT_EQ(Errors(), std::vector<std::string>(2, "Cannot compare unset variables")) << RValue_KindName(&other);
  }
}

TEST_F(Compare, TheCallersToleranceIsUsed) {
  // The difference of 0.001 lies within a tolerance of 0.01 and outside one of 0.0001, so the same
  // pair is first equal and then less.
  const RValue a = Num(1), b = Num(1.001);
  EXPECT_EQ(CompareRValues(&a, &b, false, 0.01), 0);
  EXPECT_EQ(CompareRValues(&a, &b, false, 0.0001), -1);
}

}  // namespace
