// Arrays: the element helpers and their messages, lengths, equality, creation and copying; the
// in-place changes, sorting, shuffling and searching with the range rule; the walks with
// callbacks and the set operations.
#include "MathFixture.h"
#include "foundation/values/RefString.h"
#include "kvb/GameBuilder.h"
#include "vm/Bytecode.h"

namespace {

using MathArrays = Maths;

// The callbacks are plain functions with no state of their own, so they log here. The log outlives
// a test, and each test that reads it clears it first.
std::vector<std::string> s_Calls;

// Adds one line per call with the argument texts joined by commas, such as "1,2,1". It sets the
// result to undefined, so a callback that wraps it has to write its own result afterwards.
void Record(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  std::string line;
  for (int i = 0; i < argc; ++i) line += (i ? "," : "") + Builtins::Text(args[i]);
  s_Calls.push_back(line);
  RValue_SetUndefined(&result);
}
// The value is cut to a whole number before the remainder is taken, so 2.5 would count as even.
void IsEven(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  result = {{.val = double(int64_t(RValue_ToReal(&args[0])) % 2 == 0)}, 0, VALUE_BOOL};
}
void LessThan3(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  result = {{.val = double(RValue_ToReal(&args[0]) < 3)}, 0, VALUE_BOOL};
}
// The sum is stored after Record has run, because Record leaves undefined in the same result.
void Add(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
  Record(result, self, other, argc, args);
  result = {{.val = RValue_ToReal(&args[0]) + RValue_ToReal(&args[1])}, 0, VALUE_REAL};
}
// A negative result puts the first argument before the second, so sorting with this gives
// ascending order.
void Difference(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  result = {{.val = RValue_ToReal(&args[0]) - RValue_ToReal(&args[1])}, 0, VALUE_REAL};
}
void Times10(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  result = {{.val = RValue_ToReal(&args[0]) * 10}, 0, VALUE_REAL};
}
// Compares by difference after sorting another array itself: sorts nest.
RValue s_Inner;
// Filled in by the test through Function_Find before the sort starts. SortingDifference uses it as
// a table index without a check, so -1 must be gone by then.
int32_t s_SortIndex = -1;
// Runs a whole array_sort inside one comparison of another, then gives the outer sort its answer.
// A sort that kept its order or working array in one shared place would lose them here.
void SortingDifference(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
  // The bool 0 asks for descending order, so 3, 1, 2 becomes 3, 2, 1.
  RValue inner[2] = {s_Inner, {{.val = 0}, 0, VALUE_BOOL}};
  // The inner sort gets its own result value, so nothing it writes there can reach the outer
  // comparison.
  RValue ignored = {{.v64 = 0}, 0, VALUE_UNDEFINED};
  g_pBuiltinFunctions[s_SortIndex].routine(ignored, self, other, 2, inner);
  Difference(result, self, other, argc, args);
}
// Answers at random: a comparison that no order satisfies.
void Anything(RValue& result, CInstance*, CInstance*, int, RValue*) {
  // The draw is turned into an int before 1 is taken away, so that a draw of 0 gives -1 and does
  // not wrap.
  result = {{.val = double(int(Random_IntMod(3)) - 1)}, 0, VALUE_REAL};
}
// Empties the array it walks (held in s_Victim).
RValue s_Victim;
// Answers true after emptying the array, so a walk that went on would have elements to visit that
// are no longer there. The kind check lets it run while s_Victim is undefined.
void Shrink(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
  // The arguments are logged before the resize, while the elements they came from still exist.
  Record(result, self, other, argc, args);
  if (s_Victim.kind == VALUE_ARRAY) ScriptArray_Resize(s_Victim.pArray, 0);
  result = {{.val = 1}, 0, VALUE_BOOL};
}

TEST_F(MathArrays, ElementReadsAndWritesWithTheirMessages) {
  const RValue a = Array({1, 2, 3});
  EXPECT_EQ(CallReal("array_get", {a, Num(1)}), 2);
  // Index 3 is one past the end of three elements; a read there is an error and does not give
  // undefined.
  EXPECT_EQ(ErrorFrom("array_get", {a, Num(3)}), "array_get :: Index [3] out of range [3]");
  EXPECT_EQ(ErrorFrom("array_get", {Num(1), Num(0)}), "array_get :: argument 0 is not an array 0(00000000)");
  EXPECT_EQ(ErrorFrom("array_set", {a, Num(-1), Num(9)}), "array_set :: variable Index [-1] out of range [3]");
  EXPECT_EQ(Numbers(a), (std::vector<double>{1, 2, 3}));
  // The post form has to answer with an old value, and there is none past the end, so it raises an
  // error where a plain array_set grows the array.
  EXPECT_EQ(ErrorFrom("array_set_post", {a, Num(3), Num(9)}), "array_set_post :: variable Index [3] out of range [3]");
  EXPECT_EQ(a.pArray->m_Length, 3) << "a failed post write does not grow";
  EXPECT_EQ(CallReal("array_set_post", {a, Num(0), Num(7)}), 1);
  EXPECT_EQ(CallReal("array_set_pre", {a, Num(0), Num(8)}), 8);
  const RValue made = Call("array_create", {Num(3)});
  // Writing index 5 of a three-element array makes the length 6 and fills the gap with zeros.
  Call("array_set", {made, Num(5), Num(4)});
  EXPECT_EQ(Numbers(made), (std::vector<double>{0, 0, 0, 0, 0, 4}));
  EXPECT_EQ(ErrorFrom("array_set", {made, Num(1)}), "array_set :: takes 3 arguments");
  EXPECT_EQ(ErrorFrom("array_set", {Num(1), Num(1), Num(1)}), "array_set :: argument 0 is not an array");
}

TEST_F(MathArrays, ElementReferencesReachTheCellAndCarryTheWallpaperStamp) {
  const RValue a = Array({1, 2});
  // The third argument asks for a reference to the cell instead of its value, so a write through
  // it changes the array itself.
  const RValue ref = Call("@@array_get@@", {a, Num(0), B(true)});
  ASSERT_EQ(ref.kind, VALUE_PTR);
  // The cell held the number 1. A write at index 1 through the reference turns it into an array,
  // with index 0 filled by 0.
  Call("array_set", {ref, Num(1), Num(5)});
  EXPECT_EQ(Text(a), "[ [ 0,5 ],2 ]") << "the element became an array and received the write";
  // The stamp is global, so it is kept and put back; otherwise references in later tests would be
  // judged by a changed stamp.
  const RefStampState saved = g_RefStamp;
  g_RefStamp = {true, 32};
  RValue stamped = ref;
  // The flags of the reference carry the stamp it was made under, here the 32 that is current.
  stamped.flags = 32;
  EXPECT_EQ(ErrorFrom("array_set", {stamped, Num(0), Num(7)}), "") << "the current stamp";
  EXPECT_EQ(g_RefStamp.stamp, 48u) << "each check moves the stamp on";
  // The same reference still says 32 while the stamp has moved to 48, so it is no longer taken for
  // an array, and the cell keeps its 7.
  EXPECT_EQ(ErrorFrom("array_set", {stamped, Num(0), Num(8)}), "array_set :: argument 0 is not an array");
  g_RefStamp = saved;
  EXPECT_EQ(Text(a), "[ [ 7,5 ],2 ]");
}

TEST_F(MathArrays, TwoDimensionalWritesMakeTheirRows) {
  const RValue a = Array({});
  // Row 2 of an empty array needs a length of 3. Rows 0 and 1 are left as plain zeros, which is
  // why reading [0][0] below is an error.
  Call("array_set_2D", {a, Num(2), Num(0), Num(5)});
  ASSERT_EQ(a.pArray->m_Length, 3);
  EXPECT_EQ(Text(a), "[ 0,0,[ 5 ] ]");
  EXPECT_EQ(CallReal("@@array_get_2D@@", {a, Num(2), Num(0)}), 5);
  EXPECT_EQ(ErrorFrom("@@array_get_2D@@", {a, Num(0), Num(0)}), "array_get_2D :: first referenced entry is not an array");
  EXPECT_EQ(ErrorFrom("@@array_get_2D@@", {a, Num(2), Num(4)}), "array_get_2d :: variable Index [4] out of range [1]");
  EXPECT_EQ(ErrorFrom("array_set_2D", {a, Num(0), Num(0)}), "array_set_2d :: takes 4 arguments");
  // The post form gives the old 5 and the pre form the new 7, as with the one-dimensional calls.
  EXPECT_EQ(CallReal("array_set_2D_post", {a, Num(2), Num(0), Num(6)}), 5);
  EXPECT_EQ(CallReal("array_set_2D_pre", {a, Num(2), Num(0), Num(7)}), 7);
  EXPECT_EQ(CallReal("array_length_2d", {a, Num(2)}), 1);
  // A row that does not exist has length 0, and so does a value that is not an array; neither is
  // an error.
  EXPECT_EQ(CallReal("array_length_2d", {a, Num(5)}), 0);
  EXPECT_EQ(CallReal("array_length", {Num(4)}), 0);
}

TEST_F(MathArrays, EqualityCreationAndCopies) {
  RValue nested = Array({1});
  // Each outer array gets its own inner array, so the two are equal only if the comparison goes by
  // contents and not by pointer.
  Call("array_push", {nested, Array({2, 3})});
  RValue twin = Array({1});
  Call("array_push", {twin, Array({2, 3})});
  EXPECT_EQ(Call("array_equals", {nested, twin}).val, 1);
  EXPECT_EQ(Call("array_equals", {Array({1}), Array({1, 2})}).val, 0);
  // Numbers are compared with a tolerance: a difference of 0.000001 still counts as equal.
  EXPECT_EQ(Call("array_equals", {Array({1}), Array({1.000001})}).val, 1);
  EXPECT_EQ(Numbers(Call("array_create", {Num(3)})), (std::vector<double>{0, 0, 0}));
  EXPECT_EQ(Numbers(Call("array_create", {Num(2), Num(7)})), (std::vector<double>{7, 7}));
  EXPECT_EQ(Call("array_create", {Num(-2)}).pArray->m_Length, 0);
  const RValue d = Array({0, 0, 0});
  // A source index of -1 is the last element, and a negative length walks backwards: 4 goes to
  // index 0, 3 to index 1, and the third 0 stays.
  Call("array_copy", {d, Num(0), Array({1, 2, 3, 4}), Num(-1), Num(-2)});
  EXPECT_EQ(Numbers(d), (std::vector<double>{4, 3, 0}));
  const RValue self = Array({1, 2, 3, 4});
  // Copying up by one element at a time from the front would read values it had just written and
  // give 1, 1, 1, 1.
  Call("array_copy", {self, Num(1), self, Num(0), Num(3)});
  EXPECT_EQ(Numbers(self), (std::vector<double>{1, 1, 2, 3}));
  EXPECT_EQ(ErrorFrom("array_copy", {d, Num(0), d}), "array_copy :: takes 5 arguments");
}

// Copies within one array and between two, each against what a copy taken before any write gives.
TEST_F(MathArrays, CopyOrderKeepsEverySourceElementItsValueBeforeTheCopy) {
  struct Case {
    const char* what;
    double destIndex, srcIndex, length;
    bool sameArray;
    std::vector<double> want;
  };
  const std::vector<double> none;
  // With sameArray the destination is the source, 1 to 5; otherwise it starts empty. A destination
  // of -2 counts from the end, 5 - 2 = 3, so three elements fill indexes 3 to 5 and the array
  // grows to 6. The rows from 2^31 - 1 up expect a refusal that leaves the destination unchanged.
  const Case cases[] = {
      {"overlap, down by one", 0, 1, 4, true, {2, 3, 4, 5, 5}},
      {"overlap, down by two", 0, 2, 3, true, {3, 4, 5, 4, 5}},
      {"overlap, up by one", 1, 0, 4, true, {1, 1, 2, 3, 4}},
      {"overlap, up and past the end", 3, 1, 4, true, {1, 2, 3, 2, 3, 4, 5}},
      {"apart, down", 0, 3, 2, true, {4, 5, 3, 4, 5}},
      {"apart, up", 3, 0, 2, true, {1, 2, 3, 1, 2}},
      {"onto itself", 1, 1, 3, true, {1, 2, 3, 4, 5}},
      {"reversed onto itself", 0, 4, -5, true, {5, 4, 3, 2, 1}},
      {"reversed, overlap down", 0, 3, -3, true, {4, 3, 2, 4, 5}},
      {"reversed, overlap up", 2, 2, -3, true, {1, 2, 3, 2, 1}},
      {"reversed, apart", 3, 1, -2, true, {1, 2, 3, 2, 1}},
      {"negative destination, overlap", -2, 0, 3, true, {1, 2, 3, 1, 2, 3}},
      {"other array, down", 0, 1, 4, false, {2, 3, 4, 5}},
      {"other array, reversed", 1, -1, -2, false, {0, 5, 4}},
      {"destination index 2^31", 2147483648.0, 0, 2, false, none},
      {"destination index 2^40", 1099511627776.0, 0, 1, true, {1, 2, 3, 4, 5}},
      {"destination index 2^31 - 1, one element", 2147483647.0, 0, 1, false, none},
  };
  for (const Case& c : cases) {
    const RValue src = Array({1, 2, 3, 4, 5});
    // An RValue of an array refers to shared storage, so this dest names the same array and not a
    // copy of it.
    const RValue dest = c.sameArray ? src : Array({});
    Call("array_copy", {dest, Num(c.destIndex), src, Num(c.srcIndex), Num(c.length)});
    if (c.sameArray) {
      EXPECT_EQ(Numbers(dest), c.want) << c.what;
    } else {
      EXPECT_EQ(Numbers(src), (std::vector<double>{1, 2, 3, 4, 5})) << c.what;
      EXPECT_EQ(Numbers(dest), c.want) << c.what;
    }
    // The flag is global, so one left set would outlast the copy that caused it.
    EXPECT_EQ(g_IndexError.flag, 0) << c.what << ": a refused copy leaves no index error behind";
  }
}

// Strings and nested arrays keep their reference counts right when a copy overlaps itself.
TEST_F(MathArrays, OverlappingCopiesOfCountedValuesLeaveNothingDangling) {
  const RValue a = Strings({"a", "b", "c", "d"});
  // Reverses the array onto itself. Each string is read from one cell and written to another, and
  // must end with exactly one holder.
  Call("array_copy", {a, Num(0), a, Num(3), Num(-4)});
  ASSERT_EQ(Joined(a), "d|c|b|a");
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(a.pArray->m_Items[i].pRefString->m_RefCount, 1) << i;
  // Indexes 1 to 3 move down by one: "d" is written over, and "a" is now in cells 2 and 3. Those
  // two share one string, so its count is 2 while the others stay at 1.
  Call("array_copy", {a, Num(0), a, Num(1), Num(3)});
  ASSERT_EQ(Joined(a), "c|b|a|a");
  EXPECT_EQ(a.pArray->m_Items[0].pRefString->m_RefCount, 1);
  EXPECT_EQ(a.pArray->m_Items[2].pRefString, a.pArray->m_Items[3].pRefString);
  EXPECT_EQ(a.pArray->m_Items[2].pRefString->m_RefCount, 2);
}

TEST_F(MathArrays, ChangesInPlace) {
  const RValue a = Array({1, 2, 3});
  // -1 counts from the end, so 9 goes in front of the last element and not behind it. An offset
  // too far back, as -10 below, stops at the start.
  Call("array_insert", {a, Num(-1), Num(9)});
  EXPECT_EQ(Numbers(a), (std::vector<double>{1, 2, 9, 3}));
  Call("array_insert", {a, Num(-10), Num(0)});
  EXPECT_EQ(Numbers(a), (std::vector<double>{0, 1, 2, 9, 3}));
  // Index 7 lies past the five elements, so two filler elements come first, and 5 and 6 take
  // indexes 7 and 8. That makes the length 9.
  Call("array_insert", {a, Num(7), Num(5), Num(6)});
  EXPECT_EQ(a.pArray->m_Length, 9);
  EXPECT_EQ(Numbers(a)[8], 6);
  const RValue d = Array({1, 2, 3, 4});
  // A negative count deletes backwards from the index, the element there included: indexes 1 and 0
  // go, and 3 and 4 stay.
  Call("array_delete", {d, Num(1), Num(-2)});
  EXPECT_EQ(Numbers(d), (std::vector<double>{3, 4}));
  const RValue e = Array({1, 2, 3});
  // The count is cut to what the array holds, so everything from index 1 on goes.
  Call("array_delete", {e, Num(1), Num(100)});
  EXPECT_EQ(Numbers(e), (std::vector<double>{1}));
  // An offset past the end is written to the log and raises no error, so a script carries on after
  // it.
  Call("array_delete", {e, Num(4), Num(1)});
  EXPECT_TRUE(m_Log.Contains("array_delete :: index is not within the array bounds.\n"));
  // Takes the last element, after which pop and shift both give undefined from the empty array.
  EXPECT_EQ(CallReal("array_pop", {e}), 1);
  EXPECT_EQ(CallText("array_pop", {e}), "<undefined>");
  EXPECT_EQ(CallText("array_shift", {e}), "<undefined>");
  const RValue s = Array({5, 6, 7});
  EXPECT_EQ(CallReal("array_shift", {s}), 5);
  EXPECT_EQ(Numbers(s), (std::vector<double>{6, 7}));
  Call("array_push", {s, Num(8), Num(9)});
  EXPECT_EQ(Numbers(s), (std::vector<double>{6, 7, 8, 9}));
  Call("array_resize", {s, Num(1)});
  EXPECT_EQ(Numbers(s), (std::vector<double>{6}));
  // A negative size counts as 0 and empties the array.
  Call("array_resize", {s, Num(-1)});
  EXPECT_EQ(s.pArray->m_Length, 0);
  EXPECT_EQ(ErrorFrom("array_insert", {s, Num(0)}), "array_insert :: takes at least 3 arguments.");
  EXPECT_EQ(ErrorFrom("array_delete", {s, Num(0)}), "array_delete :: takes 3 arguments.");
}

// A native routine registered as a built-in, named the way a script names a function: by a
// reference of the script type to its index.
RValue FunctionRef(MathArrays& t, const char* name, TRoutine routine) {
  // Callback answers with the routine's index as a number. Wrapping it in a script reference gives
  // the form a function name has in a script.
  const RValue index = t.Callback(name, routine);
  return Builtins::Ref(REFID_SCRIPT, int32_t(index.val));
}

TEST_F(MathArrays, SortOrderArgumentKinds) {
  kvb::GameBuilder b;
  // The script's one function returns its first argument minus its second, an ascending order. It
  // is reached below as SCRIPT_BASE, the index of the first script.
  b.AddScriptSource("by_difference", "push.v arg.argument0\npush.v arg.argument1\nsub.v.v\nret.v", {.args = 2});
  ASSERT_TRUE(Load(b)) << LastError();
  const RValue difference = FunctionRef(*this, "test_order_difference", Difference);
  // The operands are swapped, so this sorts descending and cannot be mistaken for the plain true
  // order.
  const RValue reversed = Callback("test_order_reversed", [](RValue& result, CInstance*, CInstance*, int, RValue* args) {
    result = {{.val = RValue_ToReal(&args[1]) - RValue_ToReal(&args[0])}, 0, VALUE_REAL};
  });
  // A method value is an object, unlike the plain references and indexes, so it tests another way
  // for the sort to find its function.
  const RValue method = Call("method", {Undefined(), reversed});
  ASSERT_EQ(RValue_Kind(&method), VALUE_OBJECT);
  // A number can mean a direction or a function. 1 and 0 choose ascending and descending, -1
  // counts as false, and SCRIPT_BASE must be taken as a script index and not as a true value.
  const struct {
    const char* what;
    RValue order;
    std::vector<double> want;
  } kCases[] = {
      {"true", B(true), {1, 2, 3, 4}},
      {"false", B(false), {4, 3, 2, 1}},
      {"real 1", Num(1), {1, 2, 3, 4}},
      {"real 0", Num(0), {4, 3, 2, 1}},
      {"int32 1", Int(1), {1, 2, 3, 4}},
      {"int32 0", Int(0), {4, 3, 2, 1}},
      {"int64 1", {{.v64 = 1}, 0, VALUE_INT64}, {1, 2, 3, 4}},
      {"real -1, false as a condition", Num(-1), {4, 3, 2, 1}},
      {"a function reference", difference, {1, 2, 3, 4}},
      {"a script by its index", Num(SCRIPT_BASE), {1, 2, 3, 4}},
      {"a method", method, {4, 3, 2, 1}},
  };
  for (const auto& c : kCases) {
    // Made anew for each case, so that no case starts from the order the one before it left.
    const RValue a = Array({3, 1, 4, 2});
    EXPECT_EQ(ErrorFrom("array_sort", {a, c.order}), "") << c.what;
    EXPECT_EQ(Numbers(a), c.want) << c.what;
  }
  const RValue a = Array({3, 1, 2});
  // A string and undefined are neither a direction nor a function. The error comes before any
  // element moves.
  EXPECT_EQ(ErrorFrom("array_sort", {a, S("up")}), "array_sort :: argument 1 is neither a method or a function");
  EXPECT_EQ(ErrorFrom("array_sort", {a, Undefined()}), "array_sort :: argument 1 is neither a method or a function");
  EXPECT_EQ(Numbers(a), (std::vector<double>{3, 1, 2})) << "a bad order sorts nothing";
}

TEST_F(MathArrays, SortsByOrderOrMethodAndStayInBounds) {
  const RValue a = Array({3, 1, 2});
  Call("array_sort", {a, B(true)});
  EXPECT_EQ(Numbers(a), (std::vector<double>{1, 2, 3}));
  Call("array_sort", {a, B(false)});
  EXPECT_EQ(Numbers(a), (std::vector<double>{3, 2, 1}));
  Call("array_sort", {a, FunctionRef(*this, "test_difference", Difference)});
  EXPECT_EQ(Numbers(a), (std::vector<double>{1, 2, 3}));
  // 500 values drawn from 0 to 16 give many duplicates, so the check at the end must count them
  // and not just find them.
  std::vector<double> many;
  for (int i = 0; i < 500; ++i) many.push_back(i % 17);
  // Starts as undefined and becomes an array at the first indexed write. Keep holds it for the
  // test while it grows.
  RValue big = Keep(Undefined());
  for (size_t i = 0; i < many.size(); ++i) {
    RValue v = Num(many[i]);
    RValue_SetIndexed(&big, &v, nullptr, int32_t(i));
  }
  Call("array_sort", {big, FunctionRef(*this, "test_anything", Anything)});
  // No particular order can be expected, so both sides are sorted and compared: equal lists mean
  // the same values, each as often as before.
  std::vector<double> got = Numbers(big);
  std::sort(got.begin(), got.end());
  std::sort(many.begin(), many.end());
  EXPECT_EQ(got, many) << "a comparison without an order loses or makes no element";
}

TEST_F(MathArrays, AComparisonMaySortAnotherArray) {
  // Stops the test if the name is not found, since SortingDifference would otherwise use -1 as a
  // table index.
  ASSERT_TRUE(Function_Find("array_sort", &s_SortIndex));
  s_Inner = Array({3, 1, 2});
  const RValue outer = Array({9, 7, 8, 6});
  Call("array_sort", {outer, FunctionRef(*this, "test_sorting_difference", SortingDifference)});
  EXPECT_EQ(Numbers(outer), (std::vector<double>{6, 7, 8, 9}));
  // The inner array was sorted descending during the comparisons, while the outer one still came
  // out ascending.
  EXPECT_EQ(Numbers(s_Inner), (std::vector<double>{3, 2, 1}));
  // Drops the array from the static variable, which would otherwise hold it after the test ends.
  s_Inner = Undefined();
}

TEST_F(MathArrays, ShufflesAndSearchesFollowTheRangeRule) {
  const RValue a = Array({1, 2, 3});
  // From the last element two steps backwards the range is 3 and 2. Their shuffled order is
  // random, so the result is sorted before it is compared.
  std::vector<double> part = Numbers(Call("array_shuffle", {a, Num(-1), Num(-2)}));
  std::sort(part.begin(), part.end());
  EXPECT_EQ(part, (std::vector<double>{2, 3}));
  EXPECT_EQ(Call("array_shuffle", {a, Num(0), Num(0)}).pArray->m_Length, 0);
  EXPECT_EQ(Call("array_shuffle", {Array({})}).pArray->m_Length, 0);
  Call("array_shuffle_ext", {Array({}), Num(0)});
  // array_shuffle answers with a new array, so the source still reads 1, 2, 3.
  EXPECT_EQ(Numbers(a), (std::vector<double>{1, 2, 3}));
  // The search runs backwards from the last element, so the first match is at index 2. The answer
  // is an index in the whole array and not a position in the range.
  EXPECT_EQ(CallReal("array_get_index", {Array({2, 2, 2}), Num(2), Num(-1), Num(-3)}), 2);
  EXPECT_EQ(CallReal("array_get_index", {a, Num(9), Num(5)}), -1);
  EXPECT_TRUE(m_Log.Contains("array_get_index :: index is not within the array bounds.\n"));
  EXPECT_EQ(Call("array_contains", {Array({1}), Num(1.000001)}).val, 1);
  // Nothing is asked for, so nothing can be missing and the answer is true.
  EXPECT_EQ(Call("array_contains_ext", {a, Array({})}).val, 1);
  // With true all the values must be there, and 4 is not; with false below, finding 2 is enough.
  EXPECT_EQ(Call("array_contains_ext", {a, Array({2, 4}), B(true)}).val, 0);
  EXPECT_EQ(Call("array_contains_ext", {a, Array({2, 4}), B(false)}).val, 1);
  EXPECT_EQ(Call("array_contains_ext", {Array({2, 2}), Array({2, 4}), B(true)}).val, 1) << "range elements are counted";
  EXPECT_EQ(CallReal("array_first", {a}), 1);
  EXPECT_EQ(CallReal("array_last", {a}), 3);
  EXPECT_EQ(CallText("array_first", {Array({})}), "<undefined>");
}

TEST_F(MathArrays, WalksWithCallbacks) {
  const RValue record = Callback("test_record", Record);
  const RValue even = Callback("test_even", IsEven);
  s_Calls.clear();
  // With no elements there is no match, so the answer is -1. For the same reason array_all gives 1
  // and array_any gives 0.
  EXPECT_EQ(CallReal("array_find_index", {Array({}), even}), -1);
  EXPECT_EQ(CallReal("array_find_index", {Array({1, 3, 4}), even}), 2);
  EXPECT_EQ(Call("array_all", {Array({}), even}).val, 1);
  EXPECT_EQ(Call("array_any", {Array({}), even}).val, 0);
  Call("array_foreach", {Array({}), record});
  EXPECT_TRUE(s_Calls.empty());
  // The log line spells the name array_for_each, unlike the function called, so a search of the
  // log has to use that form.
  Call("array_foreach", {Array({5, 6}), record, Num(5)});
  EXPECT_TRUE(m_Log.Contains("array_for_each :: index is not within the array bounds.\n"));
  // With no initial value the first element is the starting total: 1 + 2 = 3, then 3 + 3 = 6. The
  // third argument in the log is the element's index, so it starts at 1.
  EXPECT_EQ(CallReal("array_reduce", {Array({1, 2, 3}), Callback("test_add", Add)}), 6);
  EXPECT_EQ(s_Calls, (std::vector<std::string>{"1,2,1", "3,3,2"}));
  EXPECT_EQ(CallReal("array_reduce", {Array({}), Callback("test_add2", Add), Num(10)}), 10);
  // With no elements and no initial value there is nothing to answer with, so this is an error,
  // while the call above simply gives its initial 10.
  EXPECT_EQ(ErrorFrom("array_reduce", {Array({}), even}), "array_reduce :: called with both empty array and no initial value");
  EXPECT_EQ(Numbers(Call("array_filter", {Array({1, 2, 3, 4}), even})), (std::vector<double>{2, 4}));
  const RValue f = Array({1, 2, 3, 4});
  // Moves the kept elements to the front and answers how many there are. The length stays 4 and
  // the cells after the count keep their old values, so the caller has to resize.
  EXPECT_EQ(CallReal("array_filter_ext", {f, even}), 2);
  EXPECT_EQ(Numbers(f), (std::vector<double>{2, 4, 3, 4}));
  const RValue times10 = Callback("test_times10", Times10);
  // The range runs backwards and so does the result: 2 gives 20 first, then 1 gives 10.
  EXPECT_EQ(Numbers(Call("array_map", {Array({1, 2}), times10, Num(-1), Num(-2)})), (std::vector<double>{20, 10}));
  const RValue m = Array({1, 2});
  EXPECT_EQ(CallReal("array_map_ext", {m, times10}), 2);
  EXPECT_EQ(Numbers(m), (std::vector<double>{10, 20}));
  // Stops at the first element that fails, 5, so the 1 after it is not copied though it would
  // pass.
  EXPECT_EQ(Numbers(Call("array_copy_while", {Array({1, 2, 5, 1}), Callback("test_lt3", LessThan3)})), (std::vector<double>{1, 2}));
  // The callback gets the index of each new element, 0 to 2, which Times10 turns into 0, 10 and
  // 20.
  EXPECT_EQ(Numbers(Call("array_create_ext", {Num(3), times10})), (std::vector<double>{0, 10, 20}));
}

TEST_F(MathArrays, ACallbackThatEmptiesTheArrayEndsTheWalk) {
  s_Victim = Array({1, 2, 3, 4});
  s_Calls.clear();
  // The first call empties the array, so the walk must look at the length again before each step;
  // going by the old length would read freed cells.
  Call("array_foreach", {s_Victim, Callback("test_shrink", Shrink)});
  EXPECT_EQ(s_Calls.size(), 1u);
  s_Victim = Array({1, 2, 3, 4});
  s_Calls.clear();
  // Shrink answers true, but the element is gone by then, so nothing may be kept.
  const RValue kept = Call("array_filter", {s_Victim, Callback("test_shrink2", Shrink)});
  EXPECT_EQ(kept.pArray->m_Length, 0);
  // Starts out of order, so that the sort has moves to write back to an array its comparison has
  // emptied.
  s_Victim = Array({4, 3, 2, 1});
  Call("array_sort", {s_Victim, FunctionRef(*this, "test_shrink3", Shrink)});
  EXPECT_EQ(s_Victim.pArray->m_Length, 0) << "the sort writes back only what the array still holds";
  // Lets go of the array, so that Shrink finds nothing to resize if it runs later.
  s_Victim = Undefined();
}

TEST_F(MathArrays, DistinctValuesReversalAndConcatenation) {
  RValue mixed = Array({1});
  Call("array_push", {mixed, S("a"), Num(1), S("a"), Num(2), Int(1)});
  // The first of each set of equal values stays, in the original order. The int32 1 at the end
  // counts as a value of its own, which makes 4.
  EXPECT_EQ(Joined(Call("array_unique", {mixed})), "1|a|2|1") << "int32 1 and real 1 differ";
  EXPECT_EQ(CallReal("array_unique_ext", {mixed}), 4);
  // Only the range is returned: indexes 1 and 2 hold 2 and 3, given back as 3 and 2. The ext form
  // below turns the same range round in place and leaves the 1 and 4.
  EXPECT_EQ(Numbers(Call("array_reverse", {Array({1, 2, 3, 4}), Num(1), Num(2)})), (std::vector<double>{3, 2}));
  const RValue r = Array({1, 2, 3, 4});
  EXPECT_EQ(CallReal("array_reverse_ext", {r, Num(1), Num(2)}), 2);
  EXPECT_EQ(Numbers(r), (std::vector<double>{1, 3, 2, 4}));
  EXPECT_EQ(Numbers(Call("array_union", {Array({1, 2}), Array({2, 3})})), (std::vector<double>{1, 2, 3}));
  // A value must be in all three arrays. 1 and 4 drop out, and 2 appears once although the first
  // array holds it twice.
  EXPECT_EQ(Numbers(Call("array_intersection", {Array({1, 2, 2, 3}), Array({2, 3, 4}), Array({3, 2})})),
            (std::vector<double>{2, 3}));
  EXPECT_EQ(Numbers(Call("array_concat", {Array({1}), Array({2, 3})})), (std::vector<double>{1, 2, 3}));
  EXPECT_NE(ErrorFrom("array_concat", {Array({1}), Num(5)}), "");
  EXPECT_EQ(ErrorFrom("array_union", {Array({1})}), "array_union :: needs at least 2 arguments to operate on");
}

}  // namespace
