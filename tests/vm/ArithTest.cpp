// The arithmetic and logic handlers over the pairs of operand kinds: the value, its kind, and the
// error texts. Variable operands come in as arguments, so each case sees the effective pair of
// the kinds it passes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "VmFixture.h"
#include "foundation/values/RefString.h"
#include "foundation/values/GC.h"
#include "foundation/values/ObjectBase.h"
#include "vm/VM_Error.h"

namespace {

// Runs the interpreter's arithmetic, bitwise, shift and unary instructions as small assembled
// programs and compares the returned value, its kind or the raised message with a table. RunCases
// turns an operator name into a program over two arguments and hands it to Check, which runs it,
// catches a raise and compares the outcome. Programs written out by hand cover the typed stack
// slots, and the closing tests look at reference counts, a length limit and errors that are
// recorded instead of thrown.
class Arith : public VmFixture {};

RValue I64(int64_t v) { return RValue{{.v64 = v}, 0, VALUE_INT64}; }
// A bool keeps its truth in the double member, 1.0 or 0.0, which is why Check reads r.val for
// VALUE_BOOL as it does for VALUE_REAL.
RValue Bool(bool b) { return RValue{{.val = b ? 1.0 : 0.0}, 0, VALUE_BOOL}; }
RValue Undef() { return RValue{{.v64 = 0}, 0, VALUE_UNDEFINED}; }

// The kind decides which of the other fields counts. ~0u marks an expected error, and Check tests
// for it before it looks at a value.
struct Expect {
  uint32_t kind;
  double real = 0;      // number and bool
  int64_t integer = 0;  // int32 and int64
  const char* text = nullptr;  // string result, or the error text when kind is ~0u
};
Expect Real(double d) { return {VALUE_REAL, d}; }
Expect Int32(int32_t i) { return {VALUE_INT32, 0, i}; }
Expect Int64(int64_t i) { return {VALUE_INT64, 0, i}; }
Expect Text(const char* t) { return {VALUE_STRING, 0, 0, t}; }
Expect Error(const char* t) { return {~0u, 0, 0, t}; }

struct Case {
  const char* op;
  RValue left, right;
  Expect expect;
};

// Takes the whole program in code, so the unary tests can use it too: they pass their operand
// twice and read argument0 alone.
void Check(Arith& t, const Case& c, const std::string& code) {
  SCOPED_TRACE(std::string(c.op) + " / " + code);
  RValue args[2] = {c.left, c.right};
  // args shares its string pointers with the Case, so a copied string gets a reference of its own,
  // matched by the RValue_Free calls after the run. Without it those calls would release the
  // table's reference.
  if (args[0].kind == VALUE_STRING) args[0].pRefString->Inc();  // the run's copy
  if (args[1].kind == VALUE_STRING) args[1].pRefString->Inc();
  RValue r{};
  std::string error;
  try {
    r = t.RunText(code, {}, {args[0], args[1]});
  } catch (const VmRaised& e) {
    error = e.message;
  }
  // Released before the comparisons, because the error branch returns early and a failed ASSERT
  // leaves the function at once.
  RValue_Free(&args[0]);
  RValue_Free(&args[1]);
  if (c.expect.kind == ~0u) {
    EXPECT_EQ(error, c.expect.text);
    return;
  }
  ASSERT_EQ(error, "");
  ASSERT_EQ(r.kind, c.expect.kind);
  switch (r.kind) {
    case VALUE_REAL: case VALUE_BOOL:
      if (std::isnan(c.expect.real)) EXPECT_TRUE(std::isnan(r.val));
      else EXPECT_DOUBLE_EQ(r.val, c.expect.real);
      break;
    case VALUE_INT32: EXPECT_EQ(r.v32, c.expect.integer); break;
    case VALUE_INT64: EXPECT_EQ(r.v64, c.expect.integer); break;
    case VALUE_STRING: EXPECT_EQ(VmFixture::TextOf(r), c.expect.text); break;
    default: ADD_FAILURE() << "kind " << r.kind;
  }
  RValue_Free(&r);
}

// The left operand is pushed first, so the right one is on top of the stack. The numbers in add's
// error texts count from the top: undefined on the right gives "DoAdd :1:", on the left "DoAdd
// :2:".
void RunCases(Arith& t, std::initializer_list<Case> cases) {
  for (const Case& c : cases)
    Check(t, c, std::string("push.v arg.argument0\npush.v arg.argument1\n") + c.op + ".v.v\nret.v");
}

constexpr int32_t kMin32 = INT32_MIN;
constexpr int64_t kMin64 = INT64_MIN;
const double kInf = std::numeric_limits<double>::infinity();

// Among numbers, a double on either side makes the result a double, an int64 widens an int32, and
// two int32 stay int32. Text on the right of a number is converted, so 2.5 + "1.9" adds 1 and
// gives 3.5, but text on the left of a number is an error.
TEST_F(Arith, AddOverEveryPairOfKinds) {
  RunCases(*this, {
      {"add", Num(1.5), Num(2.25), Real(3.75)},
      {"add", Num(1.5), Int(2), Real(3.5)},
      {"add", Int(2), Num(1.5), Real(3.5)},
      {"add", Int(7), Int(5), Int32(12)},
      {"add", Int(INT32_MAX), Int(1), Int32(kMin32)},  // wraps
      {"add", Int(-1), I64(5), Int64(4)},
      {"add", I64(INT64_MAX), I64(1), Int64(kMin64)},
      {"add", Bool(true), Num(1), Real(2)},  // a bool variable counts as a number
      {"add", Num(2.5), Str("1.9"), Real(3.5)},  // the parsed text is truncated first
      {"add", Int(2), Str("40"), Int32(42)},
      {"add", I64(2), Str("40"), Int64(42)},
      {"add", Str("ab"), Str("cd"), Text("abcd")},
      {"add", Str(""), Str("cd"), Text("cd")},
      {"add", Str("1"), Num(2.5), Error("DoAdd :: Execution Error")},
      {"add", Num(1), Str("x"), Error("unable to convert string \"x\" to float")},
      {"add", Int(1), Str("x"), Error("unable to convert string \"x\" to int64")},
      {"add", Num(1), Undef(), Error("DoAdd :1: undefined value")},
      {"add", Undef(), Num(1), Error("DoAdd :2: undefined value")},
      {"add", RValue{{.ptr = nullptr}, 0, VALUE_PTR}, Num(1), Error("DoAdd :2: illegal pointer use")},
      {"add", Num(1), RValue{{.v64 = 0}, 0, VALUE_REF}, Error("DoAdd :1: Malformed variable")},
  });
}

// sub converts text to a double, while mul takes a number on the left of a text as a repeat count:
// 2.9 is cut to 2 and gives "abab", 0 and -1 give empty text. 0x10000 * 0x10000 is 2^32, whose low
// 32 bits are 0.
TEST_F(Arith, SubAndMul) {
  RunCases(*this, {
      {"sub", Num(5), Int(2), Real(3)},
      {"sub", Int(kMin32), Int(1), Int32(INT32_MAX)},
      {"sub", I64(kMin64), Int(1), Int64(INT64_MAX)},
      {"sub", Str("7"), Int(2), Real(5)},  // strings convert in every handler but add and mul
      {"sub", Str("x"), Int(2), Error("unable to convert string \"x\" to float")},
      {"sub", Str("ab"), Str("cd"), Error("unable to convert string \"cd\" to float")},  // right first
      {"sub", Num(1), Undef(), Error("DoSub :1: undefined value")},
      {"mul", Int(6), Int(7), Int32(42)},
      {"mul", Int(0x10000), Int(0x10000), Int32(0)},  // wraps
      {"mul", I64(3), Int(4), Int64(12)},
      {"mul", Num(1.5), Num(2), Real(3)},
      {"mul", Int(3), Str("ab"), Text("ababab")},
      {"mul", Num(2.9), Str("ab"), Text("abab")},
      {"mul", Int(0), Str("ab"), Text("")},
      {"mul", Int(-1), Str("ab"), Text("")},
      {"mul", Str("ab"), Int(3), Error("DoMul :: Execution Error")},
      {"mul", Num(1), Undef(), Error("undefined value")},
  });
}

TEST_F(Arith, SubOfTwoTextsReportsTheFirstConversion) {
  EXPECT_EQ(ErrorOf("push.s \"x\"\npush.s \"y\"\nsub.s.s\nret.v"), "unable to convert string \"y\" to float");
}

// div cuts toward zero for integers, so -7 / 2 is -3. rem gives the whole quotient of the
// truncated operands, not a remainder: 7.9 and 2.1 become 7 and 2 and yield 3, and a divisor of
// 0.5 becomes 0 and raises. mod takes the sign of the left operand: -7 by 3 is -1, 7 by -3 is 1.
TEST_F(Arith, DivRemModWithTheirZeroTestsAndTheIntegerMinimum) {
  // The int32 minimum divided by -1 would be 2147483648, one past INT32_MAX, and C++ leaves that
  // division undefined, so it needs a path of its own. div and rem give the minimum back and mod
  // gives 0.
  RunCases(*this, {
      {"div", Num(1), Num(0), Real(kInf)},
      {"div", Num(7), Int(2), Real(3.5)},
      {"div", Int(7), Int(2), Int32(3)},
      {"div", Int(-7), Int(2), Int32(-3)},
      {"div", Int(7), Int(0), Error("DoDiv :: Divide by zero")},
      {"div", I64(7), I64(0), Error("DoDiv :: Divide by zero")},
      {"div", Int(kMin32), Int(-1), Int32(kMin32)},  // wraps instead of trapping
      {"div", I64(kMin64), I64(-1), Int64(kMin64)},
      {"div", I64(kMin64), Int(-1), Int64(kMin64)},
      {"div", Str("x"), Num(1), Error("unable to convert string \"x\" to float")},
      {"rem", Num(7.9), Num(2.1), Real(3)},
      {"rem", Num(7), Num(0.5), Error("DoRem :: Divide by zero")},
      {"rem", Int(7), Int(0), Error("DoRem :: Divide by zero")},
      {"rem", Int(kMin32), Int(-1), Int32(kMin32)},
      {"rem", I64(kMin64), I64(-1), Int64(kMin64)},
      {"rem", Int(kMin32), Num(-1), Real(-2147483648.0)},  // 32-bit division of i/d
      {"rem", Num(-9.2e18), Num(-1), Real(9.2e18)},
      {"rem", Num(9), I64(2), Int64(4)},  // d/l gives an int64
      {"mod", Int(-7), Int(3), Int32(-1)},
      {"mod", Int(7), Int(-3), Int32(1)},
      {"mod", Int(kMin32), Int(-1), Int32(0)},
      {"mod", I64(kMin64), I64(-1), Int64(0)},
      {"mod", Num(5), Num(0.00000000001), Error("DoMod :: Divide by zero")},
      {"mod", Int(5), Int(0), Error("DoMod :: Divide by zero")},
      {"mod", I64(5), I64(0), Error("DoMod :: Divide by zero")},
      {"mod", Num(-7.5), Num(2), Real(-1.5)},
      {"mod", Num(7.5), Int(2), Real(1.5)},
  });
}

// An int64 on either side makes the result int64; failing that, a double or a text makes it a
// double. -1 widens to 64 one bits, so masking with 0x1FFFFFFFF returns the whole mask; without
// sign extension 0xFFFFFFFF would come out.
TEST_F(Arith, BitwiseAndBoolLogic) {
  RunCases(*this, {
      {"and", Num(6), Num(3), Real(2)},
      {"or", Num(6), Int(3), Real(7)},
      {"xor", Int(6), Num(3), Real(5)},
      {"and", Num(6), I64(3), Int64(2)},
      {"or", I64(4), Num(1), Int64(5)},
      {"xor", Int(-1), Int(0xFF), Int32(~0xFF)},
      {"and", Int(-1), I64(0x1FFFFFFFF), Int64(0x1FFFFFFFF)},  // sign-extended
      {"and", Num(1e30), Num(1), Real(1)},  // trunc64 saturates: INT64_MAX & 1
      {"and", Str("12"), Int(10), Real(8)},
      {"xor", Num(1), Undef(), Error("DoXor :1: undefined value")},
  });
}

// In a typed instruction the first suffix is the slot on top of the stack and the second the one
// below it: and.b.d follows a push.d and then a push.b.
TEST_F(Arith, TypedBoolPairs) {
  struct {
    const char* text;
    double expected;
  } const kCases[] = {
      {"push.b 1\npush.b 0\nand.b.b", 0}, {"push.b 1\npush.b 0\nor.b.b", 1},
      {"push.b 1\npush.b 1\nxor.b.b", 0}, {"push.b 1\npush.b 0\nxor.b.b", 1},
      {"push.d 7\npush.b 1\nand.b.d", 1},  // the bool as its int32 value
      {"push.d 6\npush.b 1\nor.b.d", 7},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    const std::string text = c.text;
    // Two bools give a 4-byte bool, a bool with a double an 8-byte double.
    const bool boolResult = text.find(".b.b") != std::string::npos;
    // The conversion has to name the slot type that the operator left, or it would read the wrong
    // number of bytes.
    const RValue r = RunText(text + (boolResult ? "\nconv.b.v\nret.v" : "\nconv.d.v\nret.v"));
    EXPECT_EQ(r.kind, boolResult ? uint32_t(VALUE_BOOL) : uint32_t(VALUE_REAL));
    EXPECT_EQ(r.val, c.expected);
  }
  EXPECT_EQ(ErrorOf("push.d 6\npush.b 1\nxor.b.d\nret.d"), "DoXor :: Execution Error");
}

// The count is taken modulo 32 for an int32 and modulo 64 for an int64: 33 and 65 act as 1, 36 as
// 4 and -1 as 31. Two doubles shift in 64 bits, so 1 << 40 is 2^40. Clearing the top bit turns -8,
// 0xFFFFFFF8, into 0x7FFFFFFC.
TEST_F(Arith, ShiftsTakeCountsModuloTheWidth) {
  RunCases(*this, {
      {"shl", Int(1), Int(33), Int32(2)},
      {"shl", Int(1), Int(31), Int32(kMin32)},
      {"shl", I64(1), Int(65), Int64(2)},
      {"shl", Num(1), Num(40), Real(1099511627776.0)},
      {"shl", Int(1), Num(33), Real(2)},  // i/d: the 32-bit result
      {"shl", Int(1), Int(-1), Int32(kMin32)},
      {"shr", Int(-8), Int(1), Int32(2147483644)},  // bit 15 clear: the top bit is cleared
      {"shr", I64(-8), I64(1), Int64(INT64_MAX - 3)},
      {"shr", Int(16), Int(36), Int32(1)},
      {"shr", Num(-8), Num(1), Real(9223372036854775804.0)},
      {"shl", Undef(), Int(1), Error("DoShl :2: undefined value")},
      {"shl", Int(1), Undef(), Error("DoShl :: undefined value")},
  });
  // Bit 15 set keeps every bit: an arithmetic shift.
  kvb::GameBuilder b;
  const RValue r = RunText(b, "push.i -8\npush.i 1\n.word 0x14228000\nconv.i.v\nret.v");
  EXPECT_EQ(r.val, -4);
}

// neg.i on -2147483648 wraps back to itself. not works on the truncated integer, so 5.7 becomes 5
// and then -6, but a bool slot holding 0 gives 1.
TEST_F(Arith, UnaryInstructions) {
  struct {
    const char* text;
    uint32_t kind;
    double value;
  } const kCases[] = {
      {"push.i 5\nneg.i\nconv.i.v", VALUE_REAL, -5},
      {"push.i -2147483648\nneg.i\nconv.i.v", VALUE_REAL, -2147483648.0},
      {"push.l 5\nneg.l\nconv.l.v", VALUE_INT64, -5},
      {"push.b 1\nneg.b\nconv.i.v", VALUE_REAL, -1},
      {"push.d 2.5\nneg.d\nconv.d.v", VALUE_REAL, -2.5},
      {"push.s \"3\"\nneg.s", VALUE_REAL, -3},  // a declared string becomes a number variable
      {"push.b 1\nconv.b.v\nneg.v", VALUE_BOOL, -1},  // a bool variable stays a bool
      {"push.i 5\nnot.i\nconv.i.v", VALUE_REAL, -6},
      {"push.b 0\nnot.b\nconv.b.v", VALUE_BOOL, 1},
      {"push.d 5.7\nnot.d\nconv.d.v", VALUE_REAL, -6},
      {"push.s \"5\"\nnot.s", VALUE_REAL, -6},
      {"push.s \"5\"\nconv.s.v\nneg.v", VALUE_REAL, -5},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    const RValue r = RunText(std::string(c.text) + "\nret.v");
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.kind == VALUE_INT64 ? double(r.v64) : r.val, c.value);
  }
  const char* unary = "push.v arg.argument0\nneg.v\nret.v";
  const RValue null{{.v64 = 0}, 0, VALUE_NULL};
  Check(*this, {"neg", null, null, Error("DoNeg :1: Malformed variable")}, unary);
  Check(*this, {"neg", Undef(), Undef(), Error("DoNeg :1: undefined value")}, unary);
  EXPECT_EQ(ErrorOf("pushref 3 2\nneg.v\nret.v"), "DoNeg :1: illegal reference use");
  EXPECT_EQ(ErrorOf("pushref 3 2\nnot.v\nret.v"), "DoNot :: Malformed variable");
  EXPECT_EQ(ErrorOf("push.s \"q\"\nnot.s\nret.v"), "unable to convert string \"q\" to float");
}

// An int32 with a text adds in an int32 slot, but div turns the text into a double, so 9 / 2 gives
// 4.5 rather than 4.
TEST_F(Arith, TypedPairsGiveTheirSlotWidths) {
  struct {
    const char* text;
    double value;
  } const kCases[] = {
      {"push.i 7\npush.i 5\nadd.i.i\nconv.i.v", 12},   // 4-byte slot
      {"push.i 7\npush.s \"5\"\nadd.s.i\nconv.i.v", 12},  // i/s: 4 bytes as well
      {"push.d 7\npush.i 5\nsub.i.d\nconv.d.v", 2},     // 8 bytes
      {"push.i 7\npush.l 5\nmul.l.i\nconv.l.v", 35},
      {"push.s \"9\"\npush.i 2\ndiv.i.s\nconv.d.v", 4.5},  // the string became a double
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    const RValue r = RunText(std::string(c.text) + "\nret.v");
    EXPECT_EQ(r.kind == VALUE_INT64 ? double(r.v64) : r.val, c.value);
  }
}

TEST_F(Arith, ConcatenationReleasesItsOperands) {
  RefString* left = RefString::NewCopy("ab");
  RefString* right = RefString::NewCopy("cd");
  // With a second reference, a release too many in the run would show as a count of 1 instead of
  // destroying the string that the count is read from.
  left->Inc();
  right->Inc();
  const RValue r = RunText("push.v arg.argument0\npush.v arg.argument1\nadd.v.v\nret.v", {},
                           {RValue{{.pRefString = left}, 0, VALUE_STRING}, RValue{{.pRefString = right}, 0, VALUE_STRING}});
  EXPECT_EQ(TextOf(r), "abcd");
  // The arguments hold one reference each; the run took and gave back its own.
  EXPECT_EQ(left->m_RefCount, 2);
  EXPECT_EQ(right->m_RefCount, 2);
  RValue copy = r;
  RValue_Free(&copy);
  left->Dec(), left->Dec();
  right->Dec(), right->Dec();
}

TEST_F(Arith, RepetitionPastTheLengthLimitIsRefused) {
  // 2^31 bytes of "ab" repeated 2^30 times: more than a string's length can hold.
  const std::string error = ErrorOf("push.i 1073741824\npush.s \"ab\"\nmul.s.i\nret.v");
  // The size is worked out in a type wider than int32: 2 * 2^30 is one past INT32_MAX and would
  // print as a negative number otherwise.
  EXPECT_EQ(error, "DoMul :: Execution Error - string of 2147483648 bytes is too long");
}

TEST_F(Arith, CapturedErrorsLeaveTheRunWithoutAResult) {
  // Had the run gone on, the global would be set and 7 returned.
  g_VMErrorCapture = 1;
  // With capture on, the division by zero does not reach this call as an exception; it sets
  // g_VMErrorOccurred and the program stops there.
  const RValue r = RunText(
      "push.i 1\npush.i 0\ndiv.i.i\npopz.i\npush.i 7\nconv.i.v\npop.v.v global.after\npushglb.v after\nret.v");
  g_VMErrorCapture = 0;
  EXPECT_EQ(g_VMErrorOccurred, 1);
  EXPECT_FALSE(r.kind == VALUE_REAL && r.val == 7);
  const RValue* after = g_GlobalObject->FindMember("after");
  EXPECT_TRUE(!after || RValue_Kind(after) == VALUE_UNSET);
}

}  // namespace
