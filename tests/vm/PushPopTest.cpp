// Conversions and comparisons, push and pop over the scopes, the break sub-operations, the
// built-in variable registry and the global store.
#include <gtest/gtest.h>

#include <string>

#include "VmFixture.h"
#include "foundation/values/ArrayRef.h"
#include "foundation/values/GC.h"
#include "foundation/values/JSObject.h"
#include "foundation/values/ObjectBase.h"
#include "support/ScriptWorld.h"
#include "vm/Code_Variable.h"
#include "vm/VMArith.h"
#include "vm/VMCall.h"
#include "vm/VM_Services.h"
#include "vm/Variable_BuiltIn.h"
#include "vm/Variable_Global.h"

namespace {

// Runs short bytecode texts in the interpreter and compares the returned value or the error
// message. RunText gives back what the text returns and ErrorOf gives the message it raised; a
// text leaves its result on the stack as a variable, which "ret.v" then takes. The last group
// calls the built-in variable registry and the global store directly as well. Some tests change
// interpreter globals such as the comparison tolerance, and put them back before they end.
class Conv : public VmFixture {};

// A boolean is true above 0.5: 0.6 gives 1, while 0.5 itself and -1 give 0. A reference converts
// to its index alone, so "pushref 3 7" becomes the number 7 or the text "7".
TEST_F(Conv, ConversionTable) {
  struct {
    const char* text;
    uint32_t kind;
    double value;
    const char* string;
  } const kCases[] = {
      {"push.d 0.6\nconv.d.b\nconv.b.v", VALUE_BOOL, 1, nullptr},
      {"push.d 0.5\nconv.d.b\nconv.b.v", VALUE_BOOL, 0, nullptr},
      {"push.i -1\nconv.i.b\nconv.b.v", VALUE_BOOL, 0, nullptr},
      {"push.i 3\nconv.i.v", VALUE_REAL, 3, nullptr},
      {"push.l 3\nconv.l.v", VALUE_INT64, 3, nullptr},
      {"push.f 2.75\nconv.f.d\nconv.d.v", VALUE_REAL, 2, nullptr},  // the integer part
      {"push.f 2.75\nconv.f.v", VALUE_REAL, 2.75, nullptr},
      {"push.d 1e30\nconv.d.i\nconv.i.v", VALUE_REAL, 2147483647, nullptr},  // saturates
      {"push.d =0x7FF8000000000000\nconv.d.i\nconv.i.v", VALUE_REAL, 0, nullptr},
      {"push.d 0.1\nconv.d.s\nconv.s.v", VALUE_STRING, 0, "0.1"},
      {"push.d 1e20\nconv.d.s\nconv.s.v", VALUE_STRING, 0, "1e+20"},
      {"push.i 123456789\nconv.i.d\nconv.d.s\nconv.s.v", VALUE_STRING, 0, "1.23457e+08"},
      {"push.b 1\nconv.b.s\nconv.s.v", VALUE_STRING, 0, "true"},
      {"push.s \"12\"\nconv.s.i\nconv.i.v", VALUE_REAL, 12, nullptr},
      {"push.s \"0x_FF\"\nconv.s.l\nconv.l.v", VALUE_INT64, 0, nullptr},
      {"push.s \"TRUE\"\nconv.s.b\nconv.b.v", VALUE_BOOL, 1, nullptr},
      {"pushref 3 7\nconv.v.i\nconv.i.v", VALUE_REAL, 7, nullptr},
      {"pushref 3 7\nconv.v.s\nconv.s.v", VALUE_STRING, 0, "7"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    std::string error;
    RValue r{};
    // One row is meant to fail, so the error is kept as text and compared below. For the other
    // rows it has to be empty.
    try {
      r = RunText(std::string(c.text) + "\nret.v");
    } catch (const VmRaised& e) {
      error = e.message;
    }
    // The kind and value columns of this row are not used, since the conversion ends in an error.
    if (std::string(c.text).find("0x_FF") != std::string::npos) {
      EXPECT_EQ(error, "unable to convert string \"0x_FF\" to int64");
      continue;
    }
    ASSERT_EQ(error, "");
    EXPECT_EQ(r.kind, c.kind);
    // A row with a text is compared as a string. Otherwise the number is compared, taken from v64
    // for an int64 and from val for the rest.
    if (c.string) EXPECT_EQ(TextOf(r), c.string);
    else EXPECT_EQ(r.kind == VALUE_INT64 ? double(r.v64) : r.val, c.value);
    RValue_Free(&r);
  }
  // The code gets no arguments, so argument0 reads as undefined, which cannot become a number.
  EXPECT_EQ(ErrorOf("push.v arg.argument0\nconv.v.d\nret.v"), "DoConv :1: illegal undefined/null use");
  EXPECT_EQ(ErrorOf("push.i 1\nconv.i.9\nret.v"), "DoConv :: Execution Error");
}

// The value pushed first is the left side: "abc" is less than "abd". The sum of 0.1 and 0.2 is
// slightly more than 0.3 in a double and is equal only within the tolerance. "10" is compared with
// 9 as a number; as text it would come before "9".
TEST_F(Conv, ComparisonTable) {
  struct {
    const char* text;
    bool expected;
  } const kCases[] = {
      {"push.d 0.1\npush.d 0.2\nadd.d.d\npush.d 0.3\ncmp.d.d eq", true},
      {"push.s \"abc\"\npush.s \"abd\"\ncmp.s.s lt", true},
      {"push.s \"abc\"\npush.s \"abc\"\ncmp.s.s eq", true},  // different records
      {"push.s \"10\"\npush.i 9\ncmp.i.s gt", true},
      {"push.s \"x\"\npush.i 9\ncmp.i.s eq", false},
      {"push.s \"x\"\npush.i 9\ncmp.i.s ne", true},
      {"push.s \"TRUE\"\npush.b 1\ncmp.b.s eq", true},
      {"push.d =0x7FF0000000000000\npush.d =0xFFF0000000000000\ncmp.d.d gt", true},
      {"push.v arg.argument0\npush.v arg.argument0\ncmp.v.v eq", true},   // undefined == undefined
      {"push.v arg.argument0\npush.i 0\ncmp.i.v eq", false},
      {"pushref 3 2\npushref 5 2\ncmp.v.v eq", true},  // only the index takes part
      {"push.l -1\npush.i 1\ncmp.i.l lt", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    // A comparison leaves a plain boolean on the stack, so it has to be converted to a variable
    // before it can be returned.
    const RValue r = RunText(std::string(c.text) + "\nconv.b.v\nret.v");
    EXPECT_EQ(r.val, c.expected ? 1.0 : 0.0);
  }
  // With eq and ne a string that is no number is simply unequal, as in the table. An order needs
  // two numbers, so lt raises the conversion error.
  EXPECT_EQ(ErrorOf("push.s \"x\"\npush.i 9\ncmp.i.s lt\nret.v"), "unable to convert string \"x\" to int64");
  const double saved = g_VMCompareEpsilon;
  // The two values differ by 0.000001, which is far more than 1e-11, so they are no longer equal.
  g_VMCompareEpsilon = 1e-11;
  EXPECT_EQ(RunText("push.d 1.000001\npush.d 1\ncmp.d.d eq\nconv.b.v\nret.v").val, 0);
  g_VMCompareEpsilon = saved;
}

// ---- Push and pop ----

class PushPop : public VmFixture {};

TEST_F(PushPop, ImmediatesAndDiscards) {
  EXPECT_EQ(RunText("pushi -1\nconv.i.v\nret.v").val, -1);
  // The discard takes just the string on top. The 1 pushed before it is still there to be
  // returned.
  EXPECT_EQ(RunText("push.d 1\npush.s \"gone\"\npopz.s\nconv.d.v\nret.v").val, 1);
  EXPECT_EQ(ErrorOf("push.v -14\npopz.v\nexit"),
            "Variable <unknown_object>.<unknown built-in variable>(-1, -2147483648) not set before reading it.");
}

TEST_F(PushPop, LocalsGlobalsAndTheirShortForms) {
  // Each game numbers its first variable 100000; the errors come before any global is set.
  EXPECT_EQ(ErrorOf("pushloc.v nothing\nret.v", {.locals = 1}).rfind("local variable nothing(", 0), 0u);
  // A rfind from position 0 that gives 0 means that the message starts with this text. The number
  // that follows is left out of the comparison.
  EXPECT_EQ(ErrorOf("pushglb.v nothing\nret.v").rfind("global variable name 'nothing' index (", 0), 0u);
  EXPECT_EQ(ErrorOf("push.v global.never\nret.v").rfind("Variable <unknown_object>.never(", 0), 0u);
  // The code has to declare room for its local variable, hence locals = 1.
  EXPECT_EQ(RunText("push.i 5\nconv.i.v\npop.v.v local.x\npushloc.v x\nret.v", {.locals = 1}).val, 5);
  EXPECT_EQ(RunText("push.i 5\nconv.i.v\npop.v.v global.g\npushglb.v g\nret.v").val, 5);
  // An int64 through the variable form stays an int64.
  EXPECT_EQ(RunText("push.l 7\npop.v.l global.g\npush.v global.g\nret.v").kind, uint32_t(VALUE_INT64));
  // Element writes through a local, then reads.
  EXPECT_EQ(RunText("push.i 9\nconv.i.v\npush.i 3\npop.v.v local.a[]\npush.i 3\npush.v local.a[]\nret.v", {.locals = 1}).val, 9);
}

TEST_F(PushPop, ArgumentsAndTheirBounds) {
  EXPECT_EQ(RunText("push.v arg.argument5\nret.v").kind, uint32_t(VALUE_UNDEFINED));  // beyond: undefined
  // Reading an argument that was not passed gives undefined, but writing to it is an error.
  EXPECT_EQ(ErrorOf("push.i 1\nconv.i.v\npop.v.v arg.argument5\nexit"),
            "Pop :: Execution Error - Variable set failed argument5 - read only variable?");
  // An argument that was passed can be overwritten: the caller's 1 reads back as 4.
  EXPECT_EQ(RunText("push.i 4\nconv.i.v\npop.v.v arg.argument0\npush.v arg.argument0\nret.v", {}, {Num(1)}).val, 4);
  // "argument" with the index.
  EXPECT_EQ(RunText("push.i 1\npush.v arg.argument[]\nret.v", {}, {Num(1), Num(8)}).val, 8);
}

TEST_F(PushPop, InvalidStoreScopesAndTheKeyedContainer) {
  EXPECT_EQ(ErrorOf("push.i 1\nconv.i.v\npop.v.v all.x\nexit"), "Pop :: Execution Error - Variable references invalid object (-3).x");
  // A struct keyed by the number 3 reads the member named 3.
  kvb::GameBuilder b;
  // The key is pushed first and the container on top of it. The x in the instruction plays no part
  // in the lookup, because the member is chosen by the key.
  const int entry = b.AddCode("t", "push.i 3\nconv.i.v\npush.v arg.argument0\npush.v keyed.x\nret.v");
  ASSERT_TRUE(Load(b));
  // JS_ConstructStruct turns this undefined value into an empty struct when it is given no
  // arguments.
  RValue s{{.v64 = 0}, 0, VALUE_UNDEFINED};
  JS_ConstructStruct(s, nullptr, nullptr, 0, nullptr);
  *s.pObj->FindOrAllocSlot(Code_Variable_FindAlloc("3")) = Num(12);
  EXPECT_EQ(Run(entry, {s}).val, 12);
  // An array keyed by 3.9 reads element 3.
  EXPECT_EQ(RunText("push.i 7\nconv.i.v\npush.i 3\npop.v.v local.a[]\npush.d 3.9\nconv.d.v\npushloc.v a\npush.v keyed.x\nret.v",
                    {.locals = 1}).val, 7);
}

TEST_F(PushPop, StackInstancesAndBadReferences) {
  // argument0 is undefined here and so cannot serve as an instance.
  EXPECT_EQ(ErrorOf("push.v arg.argument0\npush.v stack.x\nret.v").rfind("Variable <unknown_object>.x(", 0), 0u);
  // With this set, the same code gives undefined instead of an error. It is a global, so it is
  // switched off again right after the run.
  g_VMBadRefsTolerated = true;
  EXPECT_EQ(RunText("push.v arg.argument0\npush.v stack.x\nret.v").kind, uint32_t(VALUE_UNDEFINED));
  g_VMBadRefsTolerated = false;
  EXPECT_EQ(ErrorOf("push.s \"q\"\nconv.s.v\npush.v stack.x\nret.v"), "Unable to use string \"q\" as struct");
}

TEST_F(PushPop, StaticsAndTheirMarker) {
  EXPECT_EQ(RunText("statictest\nconv.i.v\nret.v").val, 0);
  // The test gives 1 once the mark has been set in the same code, and 0 without it, as in the line
  // above.
  EXPECT_EQ(RunText("staticmark\nstatictest\nconv.i.v\nret.v").val, 1);
  EXPECT_EQ(RunText("push.i 6\nconv.i.v\npop.v.v static.s\npush.v static.s\nret.v").val, 6);
}

// ---- Break ----

class Break : public VmFixture {};

TEST_F(Break, CheckIndexNullishAndReferences) {
  // 31999 is the highest index that passes, and the check leaves it on the stack for the
  // instruction that follows.
  EXPECT_EQ(RunText("push.i 31999\nchkindex\nconv.i.v\nret.v").val, 31999);
  EXPECT_EQ(ErrorOf("push.i 32000\nchkindex\nexit"), "Array index must be < 32000");
  EXPECT_EQ(ErrorOf("push.i -1\nchkindex\nexit"), "Array index must be positive");
  // Undefined counts as nullish, while the number 0 on the next line does not.
  EXPECT_EQ(RunText("push.v arg.argument0\nisnullish\nconv.i.v\nret.v").val, 1);
  EXPECT_EQ(RunText("push.i 0\nconv.i.v\nisnullish\nconv.i.v\nret.v").val, 0);
  RValue r = RunText("pushref 14 7\nret.v");
  EXPECT_EQ(r.kind, uint32_t(VALUE_REF));
  // A reference packs a type and an index into one int64. "pushref 14 7" gives type 14, an
  // instance, with index 7.
  EXPECT_EQ(ReferenceHandle_Type(r.v64), uint32_t(REFID_INSTANCE));
  EXPECT_EQ(ReferenceHandle_Index(r.v64), 7);
  r = RunText("pushref 3 2\nret.v");
  EXPECT_EQ(ReferenceHandle_Type(r.v64), uint32_t(REFID_ROOM));
  // The number is shown as its 16 bits: -12 is fff4, padded to eight digits.
  EXPECT_EQ(ErrorOf("break.e.e -12\nexit"), "Unhandled break instruction 0000fff4");
}

TEST_F(Break, ElementReferencesWriteNestedArrays) {
  // a[5][1] = 4 through an element reference; a grows to 6, element 5 becomes an array.
  const char* text =
      "    push.i 4\n    conv.i.v\n"        // the value
      "    push.i 0\n    conv.i.v\n    push.i 0\n    pop.v.v local.a[]\n"  // a = [0]
      "    pushloc.v a\n    push.i 5\n    elemref\n"
      "    push.i 1\n    writeelem\n"
      "    pushloc.v a\n    push.i 5\n    readelem\n    push.i 1\n    readelem\n    ret.v\n";
  // elemref on element 5 gives a reference to a place that holds no array yet. writeelem then
  // makes the array there and stores 4 at index 1, and two readelem steps bring it back.
  EXPECT_EQ(RunText(text, {.locals = 1}).val, 4);
  // Here elemref is given the number 1 in place of an array. In the next case writeelem is given a
  // number in place of an element reference.
  EXPECT_EQ(ErrorOf("push.i 1\nconv.i.v\npush.i 0\nelemref\nexit"), "variable is not an array");
  EXPECT_EQ(ErrorOf("push.i 1\nconv.i.v\npush.i 1\nconv.i.v\npush.i 0\nwriteelem\nexit"), "Array setup incorrect");
}

TEST_F(Break, AReferenceIntoAnArrayThatMovedIsRefused) {
  // The reference is made, then the array grows far (its items move) before the write uses it.
  const char* text =
      "    push.i 4\n    conv.i.v\n"
      "    push.i 0\n    conv.i.v\n    push.i 0\n    pop.v.v local.a[]\n"
      "    pushloc.v a\n    push.i 0\n    elemref\n"
      "    push.i 1\n    conv.i.v\n    push.i 20000\n    pop.v.v local.a[]\n"
      "    push.i 1\n    writeelem\n    exit\n";
  // The write must not follow a reference to the place where the items used to be. The error is
  // the same as for a value that was no reference at all.
  EXPECT_EQ(ErrorOf(text, {.locals = 1}), "Array setup incorrect");
}

// ---- Registry and global store ----

class Registry : public VmFixture {};

// Answers 3 for whatever object and index it is asked about. Returning true reports that the read
// succeeded.
bool Getter(CObjectBase*, int32_t, RValue* r) {
  *r = RValue{{.val = 3}, 0, VALUE_REAL};
  return true;
}

TEST_F(Registry, FiveHundredSlotsInRegistrationOrder) {
  // Static because the function installed below has to be a plain pointer and so cannot capture a
  // local variable.
  static std::string s_shown;
  auto* const saved = g_pfnShowMessage;
  g_pfnShowMessage = [](const char* t) { s_shown = t; };
  // Empties the registry first, so that the names v0, v1 and so on get the slots 0, 1 and so on.
  Variable_InitEmpty();
  // Adds v0 to v500, one more than there is room for. The last one is refused with a message, and
  // the count stays at 500.
  for (int i = 0; i < 501; ++i) Variable_BuiltIn_Add(("v" + std::to_string(i)).c_str(), Getter, nullptr);
  EXPECT_EQ(g_BuiltinVariableCount, 500);
  EXPECT_EQ(s_shown, "INTERNAL ERROR: Adding too many variables");
  EXPECT_EQ(Variable_BuiltIn_Find("v499"), 499);
  EXPECT_EQ(Variable_BuiltIn_Find("v500"), -1);
  // -1 and 500 lie just outside the valid slots 0 to 499. The name is a fixed text for both, so
  // callers can put it into a message without checking the index.
  EXPECT_STREQ(Variable_BuiltIn_GetName(-1), "<unknown built-in variable>");
  EXPECT_STREQ(Variable_BuiltIn_GetName(500), "<unknown built-in variable>");
  g_pfnShowMessage = saved;
}

TEST_F(Registry, PushBuiltinCallsTheGetterAndChecksTheIndex) {
  // Registered without a setter, so the variable can be read but the write at the end of the test
  // fails.
  Variable_BuiltIn_Add("three", Getter, nullptr);
  EXPECT_EQ(RunText("pushbltn.v three\nret.v").val, 3);
  EXPECT_EQ(ErrorOf("pushbltn.v $18000\nret.v"), "DoPushBuiltin :: variable index is out of range 18000 max is 19");
  EXPECT_EQ(ErrorOf("push.i 1\nconv.i.v\npop.v.v builtin.three\nexit"), "unable to set built in variable three\n");
}

TEST_F(Registry, GlobalsKeepTheirFlagsAndSaveAndLoad) {
  Variable_Global_Init();
  EXPECT_FALSE(Variable_Global_IsDeclared(100000));
  EXPECT_FALSE(Variable_Global_IsDeclared(100000 + 10000));
  RValue v = Num(2);
  Variable_Global_SetVar(100001, ARRAY_INDEX_NONE, &v);
  // The first write creates the variable and gives it flags 7.
  EXPECT_EQ(g_GlobalObject->FindSlot(100001)->flags, 7u);
  // Flags changed afterwards must survive a further write, which replaces just the value.
  g_GlobalObject->FindSlot(100001)->flags = 1;
  Variable_Global_SetVar(100001, ARRAY_INDEX_NONE, &v);
  EXPECT_EQ(g_GlobalObject->FindSlot(100001)->flags, 1u);
  // Element 3 with make-array replaces the number by an array first.
  RValue r{{.v64 = 0}, 0, VALUE_UNSET};
  Variable_Global_GetVar(100001, 3, &r, true, false);
  EXPECT_EQ(g_GlobalObject->FindSlot(100001)->kind, uint32_t(VALUE_ARRAY));

  MemoryTypedBuffer buffer;
  Variable_Global_Serialise(&buffer);
  RValue w = Num(9);
  // Overwrites the array with a number, so that the array found after loading can only have come
  // from the buffer.
  Variable_Global_SetVar(100001, ARRAY_INDEX_NONE, &w);
  // Writing left the position at the end, and reading has to start again from the first byte.
  buffer.position = 0;
  EXPECT_TRUE(Variable_Global_DeSerialise(&buffer, true));
  EXPECT_EQ(g_GlobalObject->FindSlot(100001)->kind, uint32_t(VALUE_ARRAY));
  // A section from a game with another global count is refused.
  buffer.position = 0;
  // The section was written with another count, so the load has to stop before it changes the
  // globals to fit the wrong game.
  g_VariableGlobalCount = 5;
  EXPECT_THROW(Variable_Global_DeSerialise(&buffer, true), VmRaised);
  EXPECT_EQ(LastError(), "Save game format has changed");
  // Put back to 0 so that the count set for this check does not reach other tests.
  g_VariableGlobalCount = 0;
}

TEST_F(Registry, AnUnsetGlobalNamedAfterABuiltinReadsAsAMethod) {
  static BuiltinFunction functions[] = {{"show", [](RValue&, CInstance*, CInstance*, int, RValue*) {}, 0}};
  BuiltinTableSwap swap(functions);
  // The global is not set, which normally raises the "not set" error. Because a built-in function
  // has the same name, the read gives a method object for it instead.
  const RValue r = RunText("push.v global.show\nret.v");
  EXPECT_EQ(r.kind, uint32_t(VALUE_OBJECT));
  EXPECT_EQ(r.pObj->m_Kind, OBJECT_KIND_METHOD);
}

}  // namespace
