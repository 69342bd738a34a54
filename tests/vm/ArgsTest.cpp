// Argument readers, converters, the text form of values, number text and the nursery.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <string>

#include "VmFixture.h"
#include "foundation/values/ArrayRef.h"
#include "foundation/values/ConvertHooks.h"
#include "foundation/values/JSObject.h"
#include "foundation/values/ObjectBase.h"
#include "vm/Code_Function.h"
#include "vm/VM_Args.h"
#include "vm/VM_Error.h"
#include "vm/VMCall.h"
#include "vm/VM_Services.h"

namespace {

// Leaves the result untouched. Only its address matters here: the fixture's entry holds it, and
// the method reader test compares it with the native pointer of the method it gets back.
void Noop(RValue&, CInstance*, CInstance*, int, RValue*) {}

// The readers take no function name, so the fixture makes its own entry the current builtin for
// each test. It also owns the values that tests build with Keep, Str and Array, and releases them
// at the end.
class Args : public VmFixture {
 protected:
  void SetUp() override {
    VmFixture::SetUp();
    g_pCurrentBuiltin = &m_Entry;
  }
  // Puts back the globals that tests change, so a test that stops at a failed assertion does not
  // leave error capture or loose number parsing on for the next one. Kept values are released
  // before the base fixture is torn down, while the interpreter they belong to is still up.
  void TearDown() override {
    g_pCurrentBuiltin = nullptr;
    g_VMErrorCapture = 0;
    g_VMErrorOccurred = 0;
    StrictNumberParsing = 1;
    for (RValue& v : m_Values) RValue_SetUndefined(&v);
    VmFixture::TearDown();
  }
  // The stored value is the one TearDown sets to undefined, so a caller must not release it as
  // well.
  RValue& Keep(RValue v) { return m_Values.emplace_back(v); }
  RValue& Str(const char* text) {
    // The value needs a defined kind before RValue_SetString writes into it.
    RValue v = {{.v64 = 0}, 0, VALUE_UNDEFINED};
    RValue_SetString(&v, text);
    return Keep(v);
  }
  // Fills a new array from index 0 in list order; an empty list leaves it with no items, which the
  // converter cases use.
  RValue& Array(std::initializer_list<RValue> items) {
    RValue a = {{.pArray = ArrayRef_New()}, 0, VALUE_ARRAY};
    int32_t i = 0;
    for (RValue item : items) RValue_SetIndexed(&a, &item, nullptr, i++);
    return Keep(a);
  }
  static RValue I64(int64_t v) { return {{.v64 = v}, 0, VALUE_INT64}; }
  static RValue Bool(bool b) { return {{.val = b ? 1.0 : 0.0}, 0, VALUE_BOOL}; }
  static RValue Ref(uint32_t type, int32_t index) { return {{.v64 = MakeReferenceHandle(type, index)}, 0, VALUE_REF}; }
  static RValue Undefined() { return {{.v64 = 0}, 0, VALUE_UNDEFINED}; }
  static std::string Text(const RValue& v) {
    TextBuffer buffer = {nullptr, nullptr, 0};
    RValue_ToString(&buffer, &v);
    // The buffer can still have no start when nothing was written, which reads as empty text. The
    // text is copied out before the buffer is freed.
    std::string text = buffer.start ? buffer.start : "";
    TextBuffer_Free(&buffer);
    return text;
  }

  // This name opens the messages the tests expect, such as "my_builtin argument 3 ...".
  BuiltinFunction m_Entry = {"my_builtin", Noop, 1};
  std::deque<RValue> m_Values;  // references to kept values stay valid
};

TEST_F(Args, Int32ReadersTruncateKeepLowBitsAndSaturateUnsigned) {
  struct Case {
    RValue v;
    int32_t i32;
    uint32_t u32;
  };
  // The signed reader drops the fraction and keeps the low 32 bits: 5e9 - 4294967296 gives
  // 705032704. The unsigned reader stops at UINT32_MAX for a real that is too large, yet -1 wraps
  // to 0xFFFFFFFF instead of becoming 0. An int64 is cut to its low bits by both, so 0x100000005
  // reads as 5.
  const Case cases[] = {
      {Num(3.9), 3, 3},
      {Num(-3.9), -3, uint32_t(-3)},
      {Num(4294967296.0), 0, UINT32_MAX},
      {Num(-1.0), -1, 0xFFFFFFFFu},
      {Num(5e9), int32_t(uint32_t(5000000000ull)), 0xFFFFFFFFu},
      {Num(NAN), 0, 0},
      {Int(-7), -7, uint32_t(-7)},
      {I64(0x100000005ll), 5, 5},
      {Bool(true), 1, 1},
      {Ref(REFID_SPRITE, 9), 9, 9},
      {Str("0x10"), 16, 16},
      {Str("12abc"), 0, 0},  // the text's number is NaN
  };
  for (const Case& c : cases) {
    RValue arg = c.v;
    EXPECT_EQ(QZGI32(&arg, 0), c.i32) << Text(c.v);
    EXPECT_EQ(QZGU32(&arg, 0), c.u32) << Text(c.v);
  }
}

TEST_F(Args, ReadersNameTheBuiltinTheArgumentAndTheKind) {
  // The text "abc" is the wrong kind for the number and boolean readers, while the plain numbers
  // are wrong for the pointer, array and struct readers.
  RValue args[3] = {Num(1), Num(2), Str("abc")};
  struct Case {
    std::function<void()> read;
    const char* message;
  };
  // Most readers count arguments from one, so index 2 is reported as argument 3. QZGArray and
  // QZGMethod print the index as it is: index 1 is "argument 1". The reader's own name follows in
  // brackets for some readers only, so each message is compared whole.
  const Case cases[] = {
      {[&] { QZGI32(args, 2); }, "my_builtin argument 3 incorrect type (string) expecting a Number (QZGI32)"},
      {[&] { QZGU32(args, 2); }, "my_builtin argument 3 incorrect type (string) expecting a Number (QZGU32)"},
      {[&] { QZGI64(args, 2); }, "my_builtin argument 3 incorrect type (string) expecting a Number"},
      {[&] { QZGR(args, 2); }, "my_builtin argument 3 incorrect type (string) expecting a Number (QZGR)"},
      {[&] { QZGF(args, 2); }, "my_builtin argument 3 incorrect type (string) expecting a Number (QZGF)"},
      {[&] { QZGB(args, 2); }, "my_builtin argument 3 incorrect type (string) expecting a Boolean (QZGB)"},
      {[&] { QZGPtr(args, 0); }, "my_builtin argument 1 incorrect type (number) expecting a Pointer"},
      {[&] { QZGNumberOrPtr(args, 2); }, "my_builtin argument 3 incorrect type (string) expecting a Number or Pointer"},
      {[&] { QZGArray(args, 1); }, "my_builtin :: argument 1 is not an array"},
      {[&] { QZGStruct(args, 0); }, "my_builtin argument 1 incorrect type (number) needs to be a struct"},
      {[&] { QZGMethod(args, 2, nullptr, nullptr); }, "my_builtin :: argument 2 is neither a method or a function"},
      {[&] { RequireInstanceSelf(nullptr); }, "my_builtin() must be called in an instance context"},
  };
  for (const Case& c : cases) EXPECT_EQ(Raised(c.read), c.message);
  // With no current builtin the readers fall back to "Unknown Function" in place of the name.
  g_pCurrentBuiltin = nullptr;
  EXPECT_EQ(Raised([&] { QZGR(args, 2); }), "Unknown Function argument 3 incorrect type (string) expecting a Number (QZGR)");
}

// The same text is accepted by one real reader and refused by the other, so the two cannot be
// swapped without changing which scripts raise an error.
TEST_F(Args, NegativeTextIsANumberForQZGFOnly) {
  RValue arg = Str("-5");
  EXPECT_FLOAT_EQ(QZGF(&arg, 0), -5.0f);
  EXPECT_EQ(Raised([&] { QZGR(&arg, 0); }), "my_builtin argument 1 incorrect type (string) expecting a Number (QZGR)");
}

TEST_F(Args, CapturedErrorsOnlyMarkAndReadersGiveTheirFallback) {
  RValue args[2] = {Str("abc"), Undefined()};
  // While capture is on, a failing reader sets g_VMErrorOccurred and returns instead of raising.
  // The fallback depends on the reader: 0 for QZGI32, -1 for QZGNumberOrPtr and null for QZGArray,
  // so a caller has to check the flag.
  g_VMErrorCapture = 1;
  EXPECT_EQ(QZGI32(args, 0), 0);
  EXPECT_EQ(QZGNumberOrPtr(args, 0), -1);
  EXPECT_STREQ(QZGS(args, 0), "abc");
  EXPECT_EQ(QZGArray(args, 0), nullptr);
  EXPECT_EQ(g_VMErrorOccurred, 1);
  // Cleared so that the check below proves the reference reader set the mark itself.
  g_VMErrorOccurred = 0;
  // A ref of another type fails the type test, and then the range test with the index -1.
  RValue ref = Ref(REFID_SOUND, 2);
  EXPECT_EQ(QZGRefChecked(&ref, 0, REFID_SPRITE, 10, nullptr), -1);
  EXPECT_EQ(g_VMErrorOccurred, 1);
}

TEST_F(Args, ReferenceReadersCheckTypeRangeAndTable) {
  RValue args[3] = {Ref(REFID_SPRITE, 3), Num(7), Ref(REFID_SOUND, 2)};
  // QZGRef gives back the whole handle, type included, while QZGRefChecked further down gives the
  // bare index 3.
  EXPECT_EQ(QZGRef(args, 0, REFID_SPRITE), MakeReferenceHandle(REFID_SPRITE, 3));
  EXPECT_EQ(QZGRef(args, 1, REFID_SPRITE), 7);  // a bare number is an index
  // The last argument turns the type error into a quiet -1; the next line reads the same argument
  // without it and raises.
  EXPECT_EQ(QZGRef(args, 2, REFID_SPRITE, true), -1);
  EXPECT_EQ(Raised([&] { QZGRef(args, 2, REFID_SPRITE); }), "my_builtin argument 3 incorrect type (sound) expecting a sprite");
  EXPECT_EQ(Raised([&] { QZGRefChecked(args, 1, REFID_SPRITE, 5, nullptr); }),
            "my_builtin argument 2 invalid reference to (sprite) - requested 7 max is 5");
  // Index 3 is inside the limit of 5 but its table slot is null, and that is reported with the
  // same message as an index out of range. With the last argument true the empty slot is accepted
  // and 3 comes back.
  void* table[5] = {this, this, this, nullptr, this};
  EXPECT_EQ(Raised([&] { QZGRefChecked(args, 0, REFID_SPRITE, 5, table); }),
            "my_builtin argument 1 invalid reference to (sprite) - requested 3 max is 5");
  EXPECT_EQ(QZGRefChecked(args, 0, REFID_SPRITE, 5, table, true), 3);
  // Here the callback decides which indices exist, so the message has no maximum to name.
  EXPECT_EQ(Raised([&] { QZGRefValidated(args, 0, REFID_SPRITE, [](int32_t i) { return i != 3; }); }),
            "my_builtin argument 1 invalid reference to (sprite) - requested 3");
}

TEST_F(Args, ArrayReadersCountFromZeroAndRefuseImmutableArraysWhenAsked) {
  RValue args[2] = {Num(0), Array({Num(1)})};
  EXPECT_EQ(QZGArray(args, 1), args[1].pArray);
  // The flag alone does not stop the array from being read. It is refused only when the third
  // argument asks for that, as a builtin that writes to the array would.
  args[1].pArray->m_Flags |= ARRAY_FLAG_IMMUTABLE;
  EXPECT_EQ(QZGArray(args, 1), args[1].pArray);
  EXPECT_EQ(Raised([&] { QZGArray(args, 1, true); }), "my_builtin :: argument 1 cannot be an immutable array");
  EXPECT_EQ(Raised([&] { QZGArray(args, 0); }), "my_builtin :: argument 0 is not an array");
}

TEST_F(Args, MethodReaderTurnsFunctionIndicesIntoMethods) {
  // The test relies on this being the first function in the table, so that the number 0 in args
  // names it.
  Function_Add("method_target", Noop, 0);
  RValue args[1] = {Num(0)};
  RValue* method = QZGMethod(args, 0, nullptr, nullptr);
  ASSERT_NE(method, nullptr);
  ASSERT_EQ(method->kind, uint32_t(VALUE_OBJECT));
  EXPECT_EQ(static_cast<CMethodObject*>(method->pObj)->m_pNative, Noop);
  EXPECT_TRUE(RValue_IsMethodOrFunction(method));
  // A value that is already a method comes back as the same pointer, with no new object made.
  EXPECT_EQ(QZGMethod(method, 0, nullptr, nullptr), method);
  RValue missing = Num(5);
  EXPECT_FALSE(RValue_IsMethodOrFunction(&missing));
  // Empties the table again, so the indices of functions added later do not depend on this test.
  Function_Clear();
}

TEST_F(Args, ConvertersFollowTheirKindTable) {
  EXPECT_EQ(RValue_ToInt64(&Keep(Num(INFINITY))), INT64_MAX);
  EXPECT_EQ(RValue_ToInt64(&Keep(Num(-INFINITY))), INT64_MIN);
  EXPECT_EQ(RValue_ToInt64(&Keep(Num(NAN))), 0);
  // The converter stops at INT32_MAX, unlike QZGI32, which keeps the low bits of a real that is
  // too large.
  EXPECT_EQ(RValue_ToInt32(&Keep(Num(1e12))), INT32_MAX);
  EXPECT_EQ(RValue_ToInt32(&(Str("0xFF_FF"))), 65535);
  EXPECT_DOUBLE_EQ(RValue_ToReal(&(Str("ref 5"))), 5);
  EXPECT_TRUE(RValue_ToBool(&(Str("TRUE"))));
  // Text is read as hexadecimal for a pointer, even with no 0x prefix: "ff" is 255.
  EXPECT_EQ(RValue_ToPtr(&(Str("ff"))), 255);
  EXPECT_EQ(RValue_ToHash(&(Str(""))), 0xFFFFFFFFu);
  EXPECT_EQ(RValue_ToHash(&Keep(Undefined())), 1u);
  // The integer is widened with its sign before it becomes a hash, so -1 fills all 64 bits.
  EXPECT_EQ(RValue_ToHash(&Keep(Int(-1))), ~uint64_t(0));
  struct Case {
    RValue v;
    std::function<void(const RValue*)> convert;
    const char* message;
  };
  // The wording differs between converters and even between kinds in one converter: RValue_ToInt64
  // says "INT64" for an array but "I64" for undefined. A kind with no wording of its own, such as
  // the vector, is reported by number.
  const Case cases[] = {
      {Str("abc"), [](const RValue* v) { RValue_ToInt32(v); }, "unable to convert string \"abc\" to integer"},
      {Str("abc"), [](const RValue* v) { RValue_ToReal(v); }, "unable to convert string \"abc\" to number"},
      {Str("abc"), [](const RValue* v) { RValue_ToInt64(v); }, "unable to convert string \"abc\" to int64"},
      {Str("yes"), [](const RValue* v) { RValue_ToBool(v); }, "unable to convert string \"yes\" to bool"},
      {Array({}), [](const RValue* v) { RValue_ToInt32(v); }, "I32 argument is array"},
      {Undefined(), [](const RValue* v) { RValue_ToInt32(v); }, "I32 argument is undefined"},
      {Undefined(), [](const RValue* v) { RValue_ToReal(v); }, "REAL argument incorrect type undefined"},
      {Array({}), [](const RValue* v) { RValue_ToInt64(v); }, "INT64 argument is array"},
      {Undefined(), [](const RValue* v) { RValue_ToInt64(v); }, "I64 argument is undefined"},
      {Array({}), [](const RValue* v) { RValue_ToBool(v); }, "bool argument is array"},
      {Undefined(), [](const RValue* v) { RValue_ToPtr(v); }, "PTR argument is undefined"},
      {{{.v64 = 0}, 0, VALUE_UNSET}, [](const RValue* v) { RValue_ToInt32(v); }, "I32 argument is unset"},
      {{{.v64 = 0}, 0, VALUE_UNSET}, [](const RValue* v) { RValue_ToHash(v); }, "HASH argument is unset"},
      {{{.v64 = 0}, 0, VALUE_VEC3}, [](const RValue* v) { RValue_ToInt32(v); }, "I32 argument incorrect type 4"},
  };
  for (const Case& c : cases) EXPECT_EQ(Raised([&] { c.convert(&c.v); }), c.message);
}

TEST_F(Args, TextFormsOfValues) {
  // Only index 4 of kind 1 has a name, so sprite 4 prints as "spr" while sprite 5 falls back to
  // its index.
  g_pfnAssetGetName = [](int32_t index, int32_t kind) -> const char* { return index == 4 && kind == 1 ? "spr" : nullptr; };
  RValue nested = Array({Num(1), Str("a"), Array({Num(2)})});
  // Whole reals print without decimals and others with two, so 0.1 is "0.10"; 1e20 is whole but
  // still gets ".00". Negative zero loses its sign. A string is quoted inside an array but not on
  // its own.
  const std::pair<RValue, const char*> cases[] = {
      {Num(0.1), "0.10"},
      {Num(2.0), "2"},
      {Num(-0.0), "0"},
      {Num(1e20), "100000000000000000000.00"},
      {Num(NAN), "NaN"},
      {Num(-INFINITY), "-inf"},
      {Str("x"), "x"},
      {Array({Str("x")}), "[ \"x\" ]"},
      {nested, "[ 1,\"a\",[ 2 ] ]"},
      {Bool(true), "1"},
      {Ref(REFID_SPRITE, 4), "ref sprite spr"},
      {Ref(REFID_SPRITE, 5), "ref sprite 5"},
      {Ref(REFID_DS_LIST, 2), "ref ds_list 2"},
      {Undefined(), "undefined"},
      {Int(-7), "-7"},
      {I64(1ll << 40), "1099511627776"},
      {{{.ptr = nullptr}, 0, VALUE_PTR}, "null"},
      {{{.pObj = nullptr}, 0, VALUE_OBJECT}, "null"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(Text(value), text);
  g_pfnAssetGetName = nullptr;
  // Both depths must be back at zero after the nested arrays, or the next value would be printed
  // as if it were still inside one.
  EXPECT_EQ(g_ToStringQuoteDepth, 0);
  EXPECT_EQ(g_ToStringNestingDepth, 0);
}

TEST_F(Args, AnArrayThatHoldsItselfPrintsTheWarning) {
  RValue self = Array({Num(1)});
  // Replaces the item 1 with the array itself, so following the items would never end.
  RValue_SetIndexed(&self, &self, nullptr, 0);
  EXPECT_EQ(Text(self), "[ \"Warning: recursive array found\" ]");
}

// Stands in for a script's toString and always returns the same text.
void GivesAbc(RValue& result, CInstance*, CInstance*, int, RValue*) { RValue_SetString(&result, "abc"); }

TEST_F(Args, AStructPrintsThroughItsToStringUnquoted) {
  RValue s = Keep(Undefined());
  RValue_NewStruct(&s);
  s.pObj->AddObject("toString", JS_CreateNativeFunction(GivesAbc, 0, false), 7);
  EXPECT_EQ(Text(s), "abc");
  // The result of toString goes into the array text without quotes, where a plain string "abc"
  // would have them.
  EXPECT_EQ(Text(Array({s})), "[ abc ]");
  RValue args[1] = {s};
  EXPECT_STREQ(QZGS(args, 0), "abc");
}

TEST_F(Args, IntegerTextWithUnderscoresAndPrefixes) {
  struct Case {
    const char* text;
    bool ok;
    int32_t value;
  };
  // Underscores may be doubled, and they also work after a prefix: "0b1_01" is binary 101, so 5.
  // Lower case hex digits with a separator are refused, as is a trailing space. The value column
  // counts only where ok is true.
  const Case cases[] = {
      {"1_000", true, 1000}, {"0xFF_FF", true, 65535}, {"0xff_ff", false, 255}, {"12 ", false, 12},
      {"0b1_01", true, 5},   {"1__2", true, 12},       {"", false, 0},         {"0x", false, 0},
      {"-42", true, -42},
  };
  for (const Case& c : cases) {
    // A start value that no case expects, so a parser that reports success without storing
    // anything is caught.
    int32_t v = -99;
    EXPECT_EQ(String_ParseInt32(c.text, &v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  // 0x1_0000_0000 is 2 to the power 32, one more than 32 bits can hold, so the result shows that
  // the high part is kept.
  int64_t big = 0;
  EXPECT_TRUE(String_ParseInt64("0x1_0000_0000", &big));
  EXPECT_EQ(big, 1ll << 32);
}

TEST_F(Args, NumberAndBooleanText) {
  double d = 0;
  EXPECT_FALSE(ParseNumberString("12 ", &d));
  EXPECT_TRUE(ParseNumberString("ref 5", &d));
  EXPECT_DOUBLE_EQ(d, 5);
  EXPECT_TRUE(ParseNumberString("0x10", &d));
  EXPECT_DOUBLE_EQ(d, 16);
  // With strict parsing off, the trailing space that was refused above is ignored and 12 is read.
  StrictNumberParsing = 0;
  EXPECT_TRUE(ParseNumberString("12 ", &d));
  EXPECT_DOUBLE_EQ(d, 12);
  StrictNumberParsing = 1;
  bool b = false;
  EXPECT_TRUE(String_ParseBool("TRUE", &b));
  EXPECT_TRUE(b);
  // A number counts as boolean text, and 0.4 is false although it is not zero.
  EXPECT_TRUE(String_ParseBool("0.4", &b));
  EXPECT_FALSE(b);
  EXPECT_FALSE(String_ParseBool("yes", &b));
  bool failed = false;
  // With the second argument true a bad text raises an error; with false the call returns and
  // reports through the flag, as the "zz" case shows.
  EXPECT_EQ(Raised([&] { String_ToReal("abc", true, &failed); }), "unable to convert string \"abc\" to float");
  EXPECT_DOUBLE_EQ(String_ToReal("2.5", false, &failed), 2.5);
  EXPECT_FALSE(failed);
  String_ToInt64("zz", false, &failed);
  EXPECT_TRUE(failed);
}

TEST_F(Args, QZGSCopiesOtherKindsIntoTheNursery) {
  RValue args[2] = {Num(3), Array({Num(1), Num(2)})};
  const char* number = QZGS(args, 0);
  const char* array = QZGS(args, 1);
  EXPECT_STREQ(number, "3");
  EXPECT_STREQ(array, "[ 1,2 ]");
  EXPECT_STREQ(number, "3");  // still valid: the nursery keeps blocks until the next frame
  // A string value with no string behind it reads as empty text, so the caller gets a usable
  // pointer and not null.
  RValue null = {{.pRefString = nullptr}, 0, VALUE_STRING};
  EXPECT_STREQ(QZGS(&null, 0), "");
}

TEST_F(Args, TheNurseryHandsBackOnlyTheLastBlockAndSettlesAtTheLargestFrame) {
  // Starts from a fresh frame, so blocks taken by earlier code cannot affect the addresses
  // compared below.
  Nursery_Reset();
  char* a = static_cast<char*>(Nursery_Alloc(100));
  char* b = static_cast<char*>(Nursery_Alloc(100));
  Nursery_Free(a);  // not the last one: kept
  EXPECT_NE(static_cast<char*>(Nursery_Alloc(8)), a);
  char* c = static_cast<char*>(Nursery_Alloc(16));
  Nursery_Free(c);
  // Freeing the newest block does hand its space back: the next request of the same size gets the
  // same address.
  EXPECT_EQ(Nursery_Alloc(16), c);
  // Writes over the whole of b to show that it still holds its 100 bytes after the frees around
  // it.
  memset(b, 1, 100);
  // A frame that needs more than the main block overflows, and the next frame's block is larger.
  for (int i = 0; i < 100; ++i) memset(Nursery_Alloc(4096), 2, 4096);
  Nursery_Reset();
  memset(Nursery_Alloc(300000), 3, 300000);  // overflows once more; the main block then grows
  Nursery_Reset();
  // The main block has grown by now, so 300000 bytes fit in it and the reset has nothing to
  // enlarge. The same request in the next frame must therefore return the same address.
  void* settled = Nursery_Alloc(300000);
  Nursery_Reset();
  EXPECT_EQ(Nursery_Alloc(300000), settled);
  Nursery_Reset();
}

}  // namespace

// Foundation's containers compare and convert through hooks; once the interpreter is up they
// follow the readers' own rules (digit separators, for one, which the least forms do not take).
TEST_F(Args, FoundationConvertsWithTheReadersRules) {
  // Starts as true so that the checks below prove a successful conversion clears the flag, and
  // does not merely leave it alone.
  bool failed = true;
  EXPECT_EQ(Convert_StringToReal("0xFF_FF", false, &failed), 65535.0);
  EXPECT_FALSE(failed);
  EXPECT_EQ(Convert_StringToInt64("1_000", false, &failed), 1000);
  EXPECT_FALSE(failed);
}
