// Script exceptions as compiled code uses them: try records, throw, the handler search and the
// resume (also across script calls and a native frame), finally blocks, runtime errors caught
// as "QZKVLException" structs, reference errors, and exceptions that nothing catches.
#include <gtest/gtest.h>

#include "support/Regex.h"
#include <string>

#include "VmFixture.h"
#include "support/InstanceTable.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/system/ErrorHook.h"
#include "foundation/values/ArrayRef.h"
#include "foundation/values/ObjectBase.h"
#include "foundation/values/RefString.h"
#include "kvb/Assembler.h"
#include "vm/Code_Function.h"
#include "vm/Function_Operators.h"
#include "vm/Script_Main.h"
#include "vm/VM_Error.h"
#include "vm/VM_Exception.h"
#include "vm/VM_Exec.h"

namespace {

int s_Marks = 0;
void Mark(RValue& result, CInstance*, CInstance*, int, RValue*) { result = {{.val = double(++s_Marks)}, 0, VALUE_REAL}; }
void Fail(RValue&, CInstance*, CInstance*, int, RValue*) { RaiseError("it failed %d", 42); }
void ReferenceError(RValue& result, CInstance*, CInstance*, int, RValue*) {
  JS_ThrowReferenceError("no such thing");
  result = {{.val = 1}, 0, VALUE_REAL};
}
// Runs script 0 from native code, as an array callback would.
void CallScript0(RValue& result, CInstance* self, CInstance* other, int, RValue*) {
  Script_Perform(100000, reinterpret_cast<CObjectBase*>(self), reinterpret_cast<CObjectBase*>(other), 0, &result,
                 nullptr);
}

// Replaces each "{label}" with the label's byte offset in the assembled code. The two addresses
// pushed for a try hook become variables, as call arguments are.
// Wraps a block in a try whose catch unhooks, finishes the catch and returns the caught value.
std::string InCatch(const std::string& body) {
  return "    push.i -1\n    push.i {catch}\n    call.i @@try_hook@@ 2\n    popz.v" + body +
         "catch:\n    call.i @@try_unhook@@ 0\n    popz.v\n    call.i @@finish_catch@@ 0\n    popz.v\n    ret.v\n";
}

std::string WithOffsets(std::string text) {
  text = std::regex_replace(text, std::regex(R"(push\.i (\S+)\n(\s*)push\.i (\S+)\n(\s*)call\.i @@try_hook@@)"),
                            "push.i $1\n$2conv.i.v\n$2push.i $3\n$2conv.i.v\n$4call.i @@try_hook@@");
  const std::regex placeholder(R"(\{(\w+)\})");
  const kvb::AssembledCode code =
      kvb::Assemble(std::regex_replace(text, placeholder, "0"), [](std::string_view) { return 0u; });
  for (const auto& [word, label] : code.labels) {
    const std::string key = "{" + label + "}";
    for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), std::to_string(4 * word));
  }
  return text;
}

class Exceptions : public VmFixture {
 protected:
  void SetUp() override {
    VmFixture::SetUp();
    RegisterFunctions_Operators();  // the try and throw operators
    RegisterFunctions_VM();
    Function_Add("test_mark", Mark, 0);
    Function_Add("test_fail", Fail, 0);
    Function_Add("test_reference_error", ReferenceError, 0);
    Function_Add("test_call_script0", CallScript0, 0);
    s_Marks = 0;
  }
  void TearDown() override {
    Function_Clear();
    g_VMExceptionPending = 0;
    RValue_SetUndefined(&g_VMPendingException);
    VmFixture::TearDown();
  }
  RValue RunText(const std::string& text) {
    kvb::GameBuilder b;
    const int entry = b.AddCode("kvl_Object_o_Step_0", WithOffsets(text));
    EXPECT_TRUE(Load(b));
    Bind();
    return Run(entry);
  }
  void Bind() {
    const kvb::ChunkPlace* func = m_pLayout->Find("FUNC");
    if (func) {
      ASSERT_TRUE(FUNC_Load(&m_File[func->payload], func->length, m_File.data(), m_File.size()));
    }
  }
  void ExpectNoTryLeft() {
    EXPECT_FALSE(VM_IsTryActive());
    EXPECT_EQ(g_VMResume.flag, false);
  }
};

// The try statement: hook (catch, finally), the protected block, unhook; a catch block first
// unhooks, ends with finish_catch, and finds the thrown value on top of the stack.
const char* kCatchFive = R"(
    push.i -1
    push.i {catch}
    call.i @@try_hook@@ 2
    popz.v
    push.i 5
    conv.i.v
    call.i @@throw@@ 1
    popz.v
    call.i @@try_unhook@@ 0
    popz.v
    push.i 0
    conv.i.v
    ret.v
catch:
    call.i @@try_unhook@@ 0
    popz.v
    call.i @@finish_catch@@ 0
    popz.v
    ret.v
)";

TEST_F(Exceptions, ACatchAtTheCodesStartReleasesWhatItsFirstStoreWillWriteOver) {
  // The first store of m runs again when the catch goes on at the start; by then m holds the
  // string stored after it, which must be released, not written over.
  kvb::GameBuilder b;
  const int entry = b.AddCode("kvl_Object_o_Step_0", WithOffsets(R"(
.locals 1
    push.i 5
    conv.i.v
    pop.v.v local.m
    call.i test_mark 0
    push.i 2
    cmp.i.v ge
    bt again
    push.i -1
    push.i 0
    call.i @@try_hook@@ 2
    popz.v
    push.v arg.argument0
    pop.v.v local.m
    push.i 1
    conv.i.v
    call.i @@throw@@ 1
    popz.v
again:
    call.i @@try_unhook@@ 0
    popz.v
    call.i @@finish_catch@@ 0
    popz.v
    pushloc.v m
    ret.v
)"));
  ASSERT_TRUE(Load(b));
  Bind();
  RValue text = Str("stored after the first store");
  const RValue r = Run(entry, {text});
  EXPECT_EQ(r.kind, uint32_t(VALUE_REAL));
  EXPECT_DOUBLE_EQ(r.val, 5);
  EXPECT_EQ(s_Marks, 2);
  EXPECT_EQ(text.pRefString->m_RefCount, 1);
  RValue_Free(&text);
  ExpectNoTryLeft();
}

TEST_F(Exceptions, ACatchBlockFindsTheThrownValueOnTheStack) {
  const RValue r = RunText(kCatchFive);
  EXPECT_EQ(r.kind, uint32_t(VALUE_REAL));
  EXPECT_DOUBLE_EQ(r.val, 5);
  EXPECT_EQ(g_VMExceptionPending, 0);
  ExpectNoTryLeft();
}

TEST_F(Exceptions, AFinallyBlockRunsAndSendsTheExceptionToTheOuterCatch) {
  const RValue r = RunText(R"(
    push.i -1
    push.i {outer}
    call.i @@try_hook@@ 2
    popz.v
    push.i {fin}
    push.i -1
    call.i @@try_hook@@ 2
    popz.v
    push.i 7
    conv.i.v
    call.i @@throw@@ 1
    popz.v
    push.i 0
    conv.i.v
    ret.v
fin:
    call.i @@try_unhook@@ 0
    popz.v
    popz.v
    call.i test_mark 0
    popz.v
    call.i @@finish_finally@@ 0
    popz.v
    push.i 1
    conv.i.v
    ret.v
outer:
    call.i @@try_unhook@@ 0
    popz.v
    call.i @@finish_catch@@ 0
    popz.v
    ret.v
)");
  EXPECT_DOUBLE_EQ(r.val, 7);
  EXPECT_EQ(s_Marks, 1);
  ExpectNoTryLeft();
}

TEST_F(Exceptions, ATryWithNeitherAddressSendsTheSearchToTheOlderFrame) {
  kvb::GameBuilder b;
  b.AddScriptSource("inner", WithOffsets(R"(
    push.i -1
    push.i -1
    call.i @@try_hook@@ 2
    popz.v
    push.i 3
    conv.i.v
    call.i @@throw@@ 1
    popz.v
    exit
)"));
  const int entry = b.AddCode("main", WithOffsets(InCatch(R"(
    call.i test_call_script0 0
    popz.v
    push.i 0
    conv.i.v
    ret.v
)")));
  ASSERT_TRUE(Load(b));
  Bind();
  EXPECT_DOUBLE_EQ(Run(entry).val, 3);
  ExpectNoTryLeft();
}

TEST_F(Exceptions, AThrowInACalledScriptUnwindsItsCallLevel) {
  kvb::GameBuilder b;
  b.AddScriptSource("thrower", "call.i test_mark 0\npopz.v\npush.i 11\nconv.i.v\ncall.i @@throw@@ 1\npopz.v\nexit\n");
  const int entry = b.AddCode("main", WithOffsets(InCatch(R"(
    call.i $100000 0
    popz.v
    push.i 0
    conv.i.v
    ret.v
)")));
  ASSERT_TRUE(Load(b));
  Bind();
  const RValue r = Run(entry);
  EXPECT_DOUBLE_EQ(r.val, 11);
  EXPECT_EQ(s_Marks, 1);
  ExpectNoTryLeft();
}

TEST_F(Exceptions, AThrowAHundredThousandCallsDownResumesAtTheTryOfTheFirstLevel) {
  // down(n, v): n <= 0 throws v, else down(n - 1, v). The levels' block moves many times after
  // the try was entered; the catch must still find its place, its value and no level left.
  kvb::GameBuilder b;
  b.AddScriptSource("down",
                    "    push.v arg.argument0\n    push.i 0\n    cmp.i.v le\n    bf deeper\n"
                    "    push.v arg.argument1\n    call.i @@throw@@ 1\n    popz.v\n    exit\n"
                    "deeper:\n"
                    "    push.v arg.argument1\n    push.v arg.argument0\n    push.i 1\n    sub.i.v\n"
                    "    call.i $100000 2\n    ret.v\n",
                    {.args = 2});
  const int entry = b.AddCode("main", WithOffsets(InCatch(R"(
    push.i 77
    conv.i.v
    push.i 100000
    conv.i.v
    call.i $100000 2
    popz.v
    push.i 0
    conv.i.v
    ret.v
)")));
  ASSERT_TRUE(Load(b));
  Bind();
  EXPECT_DOUBLE_EQ(Run(entry).val, 77);
  ExpectNoTryLeft();
}

TEST_F(Exceptions, AThrowDeepInCallsReleasesWhatEachLevelKeptInALocal) {
  // down(n, v): t = v; n <= 0 throws 5, else down(n - 1, v) + 1. Every level between the throw
  // and the catch keeps the string or array in a local slot; the catch at the first level leaves
  // none of their references behind.
  kvb::GameBuilder b;
  b.AddScriptSource("down",
                    "    push.v arg.argument1\n    pop.v.v local.t\n"
                    "    push.v arg.argument0\n    push.i 0\n    cmp.i.v le\n    bf deeper\n"
                    "    push.i 5\n    conv.i.v\n    call.i @@throw@@ 1\n    popz.v\n    exit\n"
                    "deeper:\n"
                    "    pushloc.v t\n    push.v arg.argument0\n    push.i 1\n    sub.i.v\n"
                    "    call.i $100000 2\n    push.i 1\n    add.i.v\n    ret.v\n",
                    {.locals = 1, .args = 2});
  const int entry = b.AddCode("main", WithOffsets(InCatch(R"(
    push.v arg.argument0
    push.i 3000
    conv.i.v
    call.i $100000 2
    ret.v
)")));
  ASSERT_TRUE(Load(b));
  Bind();
  const bool copyOnWrite = ArrayCopyOnWrite;
  ArrayCopyOnWrite = true;
  for (const bool array : {false, true}) {
    SCOPED_TRACE(array ? "an array" : "a string");
    RValue value = array ? RValue{{.pArray = ArrayRef_New()}, 0, VALUE_ARRAY} : Str("kept");
    EXPECT_DOUBLE_EQ(Run(entry, {value}).val, 5);
    if (array)
      EXPECT_EQ(value.pArray->m_RefCount, 1);
    else
      EXPECT_EQ(value.pRefString->m_RefCount, 1);
    RValue_Free(&value);
    ExpectNoTryLeft();
  }
  ArrayCopyOnWrite = copyOnWrite;
}

TEST_F(Exceptions, AThrowBeneathANativeFrameResumesInTheOuterFrame) {
  kvb::GameBuilder b;
  b.AddScriptSource("callback", "push.i 9\nconv.i.v\ncall.i @@throw@@ 1\npopz.v\ncall.i test_mark 0\npopz.v\nexit\n");
  const int entry = b.AddCode("main", WithOffsets(InCatch(R"(
    call.i test_call_script0 0
    popz.v
    call.i test_mark 0
    popz.v
    push.i 0
    conv.i.v
    ret.v
)")));
  ASSERT_TRUE(Load(b));
  Bind();
  const RValue r = Run(entry);
  EXPECT_DOUBLE_EQ(r.val, 9);
  EXPECT_EQ(s_Marks, 0);  // neither the callback nor the outer block went on after the throw
  ExpectNoTryLeft();
}

TEST_F(Exceptions, ARuntimeErrorInATryIsCaughtAsAnExceptionStruct) {
  const std::string text = std::regex_replace(std::string(kCatchFive), std::regex("push.i 5\n    conv.i.v\n    call.i @@throw@@ 1"),
                                              "call.i test_fail 0");
  const RValue r = RunText(text);
  ASSERT_EQ(r.kind, uint32_t(VALUE_OBJECT));
  EXPECT_STREQ(r.pObj->m_pClassName, "QZKVLException");
  for (const char* member : {"message", "longMessage", "script", "line", "stacktrace"})
    EXPECT_NE(r.pObj->FindMember(member), nullptr) << member;
  EXPECT_STREQ(RValue_GetString(r.pObj->FindMember("message")), "it failed 42");
  EXPECT_STREQ(RValue_GetString(r.pObj->FindMember("script")), "kvl_Object_o_Step_0");
  ExpectNoTryLeft();
}

TEST_F(Exceptions, AnUncaughtValueIsReportedWithItsText) {
  EXPECT_EQ(Raised([&] { RunText("push.i 5\nconv.i.v\ncall.i @@throw@@ 1\npopz.v\nexit\n"); }),
            "Unable to find a handler for exception 5\n");
}

TEST_F(Exceptions, AnUncaughtReferenceErrorIsDroppedAndTheCodeGoesOn) {
  const RValue r = RunText("call.i test_reference_error 0\npopz.v\ncall.i test_mark 0\nret.v\n");
  EXPECT_DOUBLE_EQ(r.val, 1);
  EXPECT_EQ(g_VMExceptionPending, 1);
}

TEST_F(Exceptions, ACaughtReferenceErrorIsAnErrorStruct) {
  const std::string text = std::regex_replace(std::string(kCatchFive), std::regex("push.i 5\n    conv.i.v\n    call.i @@throw@@ 1"),
                                              "call.i test_reference_error 0");
  const RValue r = RunText(text);
  ASSERT_EQ(r.kind, uint32_t(VALUE_OBJECT));
  EXPECT_STREQ(r.pObj->m_pClassName, "Error");
  EXPECT_STREQ(RValue_GetString(r.pObj->FindMember("name")), "ReferenceError");
  EXPECT_STREQ(RValue_GetString(r.pObj->FindMember("message")), "no such thing");
}

// ---- Reference errors of the instructions ----

// An unset value on the stack, as a built-in can leave one.
void Unset(RValue& result, CInstance*, CInstance*, int, RValue*) { result = {{.v64 = 0}, 0, VALUE_UNSET}; }

// The interpreter's own error hook in place of the fixture's: reference errors and runtime errors
// take the routes a game sees.
class ReferenceErrors : public Exceptions {
 protected:
  void SetUp() override {
    Exceptions::SetUp();
    Function_Add("test_unset", Unset, 0);
    SetRaiseErrorHook(RaiseError_Message);
  }
};

// Each place where an instruction meets an unset value. `site` leaves the stack as the code after
// it expects; a read leaves its result on top.
struct ReferenceSite {
  const char* name;
  const char* site;
  bool read;
  const char* message;  // a prefix of the error's "message"
};
const ReferenceSite kReferenceSites[] = {
    {"stack instance", "call.i test_unset 0\npush.v stack.x\n", true, "Variable "},
    {"keyed read", "push.i 1\nconv.i.v\ncall.i test_unset 0\npush.v keyed.x\n", true, "Variable "},
    {"keyed delete", "push.i 1\nconv.i.v\ncall.i test_unset 0\npop.v.8 keyed.x\npopz.v\n", false,
     "Cannot find variable to delete"},
    {"discard", "call.i test_unset 0\npopz.v\n", false, "DoPopNull : Could not find variable"},
    // The call leaves its self value and callee when there is nothing to call.
    {"callv", "push.i -1\nconv.i.v\ncall.i test_unset 0\ncall.v 0\npopz.v\npopz.v\n", false, "Invalid callv target"},
};

TEST_F(ReferenceErrors, UncaughtTheCodeGoesOnWithUndefined) {
  for (const ReferenceSite& c : kReferenceSites) {
    SCOPED_TRACE(c.name);
    std::string text = c.site;
    text += c.read ? "ret.v\n" : "call.i test_mark 0\nret.v\n";
    s_Marks = 0;
    RValue r{};
    EXPECT_EQ(Raised([&] { r = RunText(text); }), "");
    if (c.read) {
      EXPECT_EQ(r.kind, uint32_t(VALUE_UNDEFINED));
    } else {
      EXPECT_EQ(r.kind, uint32_t(VALUE_REAL));
      EXPECT_DOUBLE_EQ(r.val, 1);
    }
    EXPECT_EQ(g_VMExceptionPending, 1);
    RValue_SetUndefined(&g_VMPendingException);
    g_VMExceptionPending = 0;
  }
}

TEST_F(ReferenceErrors, CaughtTheHandlerReceivesAReferenceError) {
  for (const ReferenceSite& c : kReferenceSites) {
    SCOPED_TRACE(c.name);
    s_Marks = 0;
    RValue r = RunText(InCatch("\n" + std::string(c.site) + "call.i test_mark 0\nret.v\n"));
    EXPECT_EQ(s_Marks, 0);  // the block did not go on
    ASSERT_EQ(r.kind, uint32_t(VALUE_OBJECT));
    EXPECT_STREQ(RValue_GetString(r.pObj->FindMember("name")), "ReferenceError");
    const char* message = RValue_GetString(r.pObj->FindMember("message"));
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(std::string(message).rfind(c.message, 0), 0u) << message;
    ExpectNoTryLeft();
    RValue_SetUndefined(&r);
  }
}

TEST_F(ReferenceErrors, AnUndefinedValueIsARuntimeError) {
  // Undefined is not a missing value: the same sites raise errors that end the code.
  EXPECT_EQ(Raised([&] { RunText("push.v arg.argument0\npush.v stack.x\nret.v\n"); }).rfind("Variable ", 0), 0u);
  EXPECT_EQ(Raised([&] { RunText("push.i -1\nconv.i.v\npush.v arg.argument0\ncall.v 0\nret.v\n"); }),
            "Invalid callv target #2");
}

TEST_F(Exceptions, AnUncaughtRuntimeErrorLeavesAsAPlatformException) {
  try {
    RunText("call.i test_fail 0\nexit\n");
    ADD_FAILURE() << "nothing thrown";
  } catch (const VmRaised& e) {
    EXPECT_EQ(e.message, "it failed 42");
  }
  EXPECT_EQ(g_pCurrentFrame, nullptr);
}

}  // namespace

namespace {

// A throw out of a with body over many instances, caught outside the with: the record's array
// of instances goes with the stack it lay on, run after run. A try inside the body leaves the
// with going: every instance is still visited.
TEST_F(Exceptions, AThrowOutOfAWithLosesNoInstanceArray) {
  InstanceTable table;
  const int32_t obj = table.AddObject("o");
  for (int i = 0; i < 1000; ++i) table.AddInstance(obj);
  const std::string out = InCatch("\n    push.i " + std::to_string(obj) +
                                  "\n    with end\nbody:\n    push.i 7\n    conv.i.v\n    call.i @@throw@@ 1\n"
                                  "    popz.v\n    endwith body\nend:\n    push.i 0\n    conv.i.v\n    ret.v\n");
  EXPECT_EQ(RunText(out).val, 7);
  const uint64_t held = MemoryManager::GetHeldBytes();
  for (int i = 0; i < 20; ++i) EXPECT_EQ(RunText(out).val, 7);
  EXPECT_LT(MemoryManager::GetHeldBytes(), held + 8000) << "an array of 1,000 instances is 8,008 bytes";
  // A run that ends inside the body.
  const std::string exits = "    push.i " + std::to_string(obj) + "\n    with end\nbody:\n    exit\n    endwith body\nend:\n    exit\n";
  RunText(exits);
  const uint64_t before = MemoryManager::GetHeldBytes();
  for (int i = 0; i < 20; ++i) RunText(exits);
  EXPECT_LT(MemoryManager::GetHeldBytes(), before + 8000);

  // with (o) { try { throw 1 } catch (e) { global.n += e } }, then global.n.
  const std::string inside =
      "    push.i 0\n    conv.i.v\n    pop.v.v global.n\n    push.i " + std::to_string(obj) +
      "\n    with end\nbody:\n    push.i -1\n    push.i {catch}\n    call.i @@try_hook@@ 2\n    popz.v\n"
      "    push.i 1\n    conv.i.v\n    call.i @@throw@@ 1\n    popz.v\n"
      "catch:\n    call.i @@try_unhook@@ 0\n    popz.v\n    call.i @@finish_catch@@ 0\n    popz.v\n"
      "    push.v global.n\n    add.v.v\n    pop.v.v global.n\n"
      "    endwith body\nend:\n    push.v global.n\n    ret.v\n";
  EXPECT_EQ(RunText(inside).val, 1000);
  ExpectNoTryLeft();
}

}  // namespace
