// Type tests and methods: kinds, is_nan's quiet read, method objects made once per index or bound
// anew, their function indices and bound selves, and method_call's argument windows.
#include <cmath>

#include "MathFixture.h"
#include "foundation/values/MethodObject.h"
#include "vm/VM_Error.h"

namespace {

using MathTypes = Maths;

std::vector<std::string> s_Calls;
// Besides logging its arguments, the recorder returns how many it got, so a test can check that
// method_call passes the callee's result through.
void Record(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  std::string line;
  for (int i = 0; i < argc; ++i) line += (i ? "," : "") + Builtins::Text(args[i]);
  s_Calls.push_back(line);
  result = {{.val = double(argc)}, 0, VALUE_REAL};
}

// The test routines answer with a number, so any nonzero value counts as true. The fixture is
// passed in because this is a free function.
bool Is(Maths& m, const char* name, RValue v) { return m.Call(name, {v}).val != 0; }

TEST_F(MathTypes, KindTests) {
  const RValue method = Call("method", {Undefined(), Num(0)});
  const RValue plainStruct = Keep(Undefined());
  RValue_NewStruct(&Keep(Undefined()));
  RValue s = Keep(Undefined());
  RValue_NewStruct(&s);
  const RValue ref = Ref(REFID_DS_LIST, 0);
  // The address serves only as some pointer value; the tests look at the kind.
  const RValue ptr = {{.ptr = &m_Kept}, 0, VALUE_PTR};
  EXPECT_FALSE(Is(*this, "is_real", Int(1)));
  EXPECT_TRUE(Is(*this, "is_real", Num(1)));
  EXPECT_TRUE(Is(*this, "is_numeric", B(true)));
  EXPECT_TRUE(Is(*this, "is_numeric", ref));
  EXPECT_FALSE(Is(*this, "is_numeric", S("1")));
  EXPECT_TRUE(Is(*this, "is_struct", method));
  EXPECT_TRUE(Is(*this, "is_struct", s));
  EXPECT_FALSE(Is(*this, "is_struct", plainStruct));
  EXPECT_TRUE(Is(*this, "is_method", method));
  EXPECT_FALSE(Is(*this, "is_method", s));
  // A plain number counts as callable when it names a function: index 0 does, -1 does not.
  EXPECT_TRUE(Is(*this, "is_callable", Num(0)));
  EXPECT_FALSE(Is(*this, "is_callable", Num(-1)));
  EXPECT_TRUE(Is(*this, "is_handle", ref));
  EXPECT_TRUE(Is(*this, "is_ptr", ptr));
  EXPECT_TRUE(Is(*this, "is_int64", {{.v64 = 1}, 0, VALUE_INT64}));
  EXPECT_TRUE(Is(*this, "is_bool", B(false)));
  EXPECT_TRUE(Is(*this, "is_undefined", Undefined()));
}

TEST_F(MathTypes, IsNanReadsQuietly) {
  // Text is judged by whether it reads as a number: "12" does, "abc" does not. Undefined and an
  // array count as NaN without stopping the call.
  EXPECT_TRUE(Is(*this, "is_nan", S("abc")));
  EXPECT_FALSE(Is(*this, "is_nan", S("12")));
  EXPECT_TRUE(Is(*this, "is_nan", Undefined()));
  EXPECT_TRUE(Is(*this, "is_nan", Array({})));
  EXPECT_TRUE(Is(*this, "is_nan", Num(NAN)));
  const RValue ptr = {{.ptr = &m_Kept}, 0, VALUE_PTR};
  // The error text is checked apart from the answer, because a pointer must neither raise an error
  // nor count as NaN.
  EXPECT_EQ(ErrorFrom("is_nan", {ptr}), "");
  EXPECT_FALSE(Is(*this, "is_nan", ptr));
  EXPECT_EQ(g_VMErrorCapture, 0) << "the capture switch is put back";
  EXPECT_TRUE(Is(*this, "is_infinity", Num(-INFINITY)));
  EXPECT_FALSE(Is(*this, "is_infinity", Num(1e308)));
}

TEST_F(MathTypes, UnboundMethodsAreMadeOncePerIndexAndBoundOnesAnew) {
  // Identity is judged by the object pointer. Two unbound requests for index 3 share one object,
  // while binding creates a separate object each time, even for the same target and index.
  const RValue first = Call("method", {Undefined(), Num(3)});
  const RValue again = Call("method", {Undefined(), Num(3)});
  ASSERT_EQ(first.kind, VALUE_OBJECT);
  EXPECT_EQ(first.pObj, again.pObj);
  RValue target = Keep(Undefined());
  RValue_NewStruct(&target);
  const RValue bound = Call("method", {target, Num(3)});
  const RValue bound2 = Call("method", {target, Num(3)});
  EXPECT_NE(bound.pObj, bound2.pObj);
  EXPECT_NE(bound.pObj, first.pObj);
  const RValue self = Call("method_get_self", {bound});
  EXPECT_EQ(self.pObj, target.pObj);
  EXPECT_EQ(CallText("method_get_self", {first}), "<undefined>");
  // A number as the target has to name an existing instance, so 5 fails; -16 is accepted without
  // an error.
  EXPECT_EQ(ErrorFrom("method", {Num(5), Num(3)}), "Unable to find instance for id 5");
  EXPECT_EQ(ErrorFrom("method", {Num(-16), Num(3)}), "");
  EXPECT_EQ(CallText("method", {Undefined(), Num(0x1000000 | 99999)}), "<undefined>");
}

TEST_F(MathTypes, FunctionIndicesOfNativeAndScriptMethods) {
  kvb::GameBuilder b;
  // The script returns twice its argument, so the call with 21 below must yield 42, showing that
  // the method runs the script and hands back its value.
  b.AddScriptSource("twice", "push.v arg.argument0\npush.i 2\nmul.i.v\nret.v", {.args = 1});
  ASSERT_TRUE(Load(b)) << LastError();
  const RValue native = Call("method", {Undefined(), Num(4)});
  // The answer is a script reference rather than a plain number, for the native function as well,
  // so type and index are checked separately.
  const RValue index = Call("method_get_index", {native});
  EXPECT_EQ(index.kind, VALUE_REF);
  EXPECT_EQ(ReferenceHandle_Type(index.v64), REFID_SCRIPT);
  EXPECT_EQ(IndexOf(index), 4);
  const RValue script = Call("method", {Undefined(), Num(100000)});
  ASSERT_EQ(script.kind, VALUE_OBJECT);
  EXPECT_EQ(IndexOf(Call("method_get_index", {script})), 100000);
  EXPECT_EQ(CallReal("method_call", {script, Array({21})}), 42);
  EXPECT_EQ(CallText("method_get_index", {Num(-5)}), "<undefined>");
}

TEST_F(MathTypes, MethodCallWindows) {
  const RValue record = Callback("test_record", Record);
  RValue abc = Strings({"a", "b", "c"});
  // The extra arguments are an offset and a count. An offset of -1 means the last element, 2 with
  // -2 walks back over c and b, and 1 with 10 stops at the array's end.
  const struct {
    std::vector<RValue> extra;
    const char* want;
  } kCases[] = {
      {{}, "a,b,c"},
      {{Num(-1)}, "c"},
      {{Num(2), Num(-2)}, "c,b"},
      {{Num(1), Num(10)}, "b,c"},
      {{Num(-10)}, ""},
      {{Num(5)}, ""},
  };
  for (const auto& c : kCases) {
    s_Calls.clear();
    std::vector<RValue> args = {record, abc};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    Call("method_call", args);
    // A window that selects nothing still makes one call, with no arguments. The size must hold
    // before the first entry is read.
    ASSERT_EQ(s_Calls.size(), 1u);
    EXPECT_EQ(s_Calls[0], c.want);
  }
  s_Calls.clear();
  // Without an array the callee gets no arguments, so the recorder returns 0.
  EXPECT_EQ(CallReal("method_call", {record}), 0);
  EXPECT_EQ(ErrorFrom("method_call", {}), "method_call : wrong number of arguments");
  EXPECT_EQ(ErrorFrom("method_call", {record, Num(1)}), "method_call : argument 1 must be an array");
}

}  // namespace
