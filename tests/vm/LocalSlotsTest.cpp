// Calls keep their locals in stack slots until something needs a locals object. What other code
// sees of them must not change: a with statement inside a function with locals, a variable that a
// nested function captures, the stack lines of an error deep in a chain of calls, the references
// a run that ends by an exception leaves, calls after the script table changed, and the locals
// object a debugger or built-in asks for while a level runs on slots.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "VmFixture.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/values/ArrayRef.h"
#include "foundation/values/MethodObject.h"
#include "foundation/values/ObjectBase.h"
#include "foundation/values/RefString.h"
#include "support/InstanceTable.h"
#include "vm/Bytecode.h"
#include "vm/Code_Variable.h"
#include "vm/Script_Main.h"
#include "vm/VMCall.h"
#include "vm/VM_Exec.h"
#include "vm/VM_ExecInternal.h"

namespace {

class LocalSlots : public VmFixture {
 protected:
  // The lines of the exception's stack trace, or the error text when it carries none.
  static std::vector<std::string> StackLines(const QZKVLException& e) {
    std::vector<std::string> lines;
    const RValue* stack = e.m_Value.kind == VALUE_OBJECT ? e.m_Value.pObj->FindMember("stacktrace") : nullptr;
    if (!stack || stack->kind != VALUE_ARRAY || !stack->pArray) return {"no stack: " + MessageOf(e)};
    for (int32_t i = 0; i < stack->pArray->m_Length; ++i) {
      const char* text = RValue_GetString(&stack->pArray->m_Items[i]);
      lines.push_back(text ? text : "");
    }
    return lines;
  }
  // A method of script `script` whose scope holds, in member 0, the struct whose member 1 holds
  // `cells`: the struct of the variables it captured.
  static RValue CapturingMethod(int32_t script, RValue* cells) {
    RValue scope, outer, method;
    RValue_NewStruct(&scope);
    RValue_NewStruct(&outer);
    RValue_NewStruct(cells);
    *scope.pObj->FindOrAllocSlot(0) = outer;
    *outer.pObj->FindOrAllocSlot(1) = *cells;
    VM_MakeMethod(&method, SCRIPT_BASE + script);
    static_cast<CMethodObject*>(method.pObj)->m_Scope = scope;
    return method;
  }
};

TEST_F(LocalSlots, AWithInsideAFunctionWithLocalsSeesItsLocalsAndEachInstance) {
  InstanceTable table;
  const int32_t object = table.AddObject("o_item");
  for (int i = 0; i < 3; ++i) table.AddInstance(object);
  kvb::GameBuilder b;
  // count(k): c = 0; with (o_item) { self.n = c * k; c += 1 } return c
  b.AddScriptSource("count",
                    "    push.i 0\n    conv.i.v\n    pop.v.v local.c\n"
                    "    push.i " + std::to_string(object) + "\n    with end\n"
                    "body:\n"
                    "    pushloc.v c\n    push.v arg.argument0\n    mul.v.v\n    pop.v.v self.n\n"
                    "    pushloc.v c\n    push.i 1\n    add.i.v\n    pop.v.v local.c\n"
                    "    endwith body\n"
                    "end:\n"
                    "    pushloc.v c\n    ret.v\n",
                    {.locals = 1, .args = 1});
  EXPECT_EQ(RunText(b, "push.i 10\nconv.i.v\ncall.i $100000 1\nret.v").val, 3);
  // Three instances or more run from the last collected to the first.
  const int32_t n = Code_Variable_Find("n");
  const double expected[] = {20, 10, 0};
  for (int i = 0; i < 3; ++i) {
    const RValue* cell = table.instances[size_t(i)].object->FindSlot(n);
    ASSERT_NE(cell, nullptr) << i;
    EXPECT_EQ(cell->val, expected[i]) << i;
  }
}

TEST_F(LocalSlots, ACapturedVariableSeesStoresMadeAfterTheFunctionWasMade) {
  kvb::GameBuilder b;
  // The nested function: its local takes the captured variable 0, one environment out.
  b.AddScriptSource("nested", "push.v captured.$256\npop.v.v local.t\npushloc.v t\nret.v\n", {.locals = 1});
  // main(f, cell): cell[0] = 5; r = f(); cell[0] = 7; return r * 10 + f()
  const int entry = b.AddCode("main",
                              "    push.i 5\n    conv.i.v\n    push.v arg.argument1\n    pop.v.v stack.$0\n"
                              "    push.v arg.argument0\n    pop.v.v local.f\n"
                              "    push.i -1\n    conv.i.v\n    pushloc.v f\n    call.v 0\n    pop.v.v local.r\n"
                              "    push.i 7\n    conv.i.v\n    push.v arg.argument1\n    pop.v.v stack.$0\n"
                              "    pushloc.v r\n    push.i 10\n    mul.i.v\n"
                              "    push.i -1\n    conv.i.v\n    pushloc.v f\n    call.v 0\n"
                              "    add.v.v\n    ret.v\n",
                              {.locals = 2});
  ASSERT_TRUE(Load(b)) << LastError();
  RValue cells;
  const RValue method = CapturingMethod(0, &cells);
  EXPECT_EQ(Run(entry, {method, cells}).val, 57);
}

TEST_F(LocalSlots, AMethodWithLocalsCalledOnAStructRunsOnItAndKeepsEachCallsLocalsItsOwn) {
  // scale(k, s): t = self.n * k; a local keeps s; self.n = t + t; return t. main calls
  // st.scale three times with k = 3 on st.n = 1 (t: 3, 18, 108; n ends 216); the string each
  // call kept in a local is released at its return. peek reads its local first: unset at every
  // call, whatever the calls before left in its cells. A method with a scope still sees the
  // variable it captured when called on a struct.
  kvb::GameBuilder b;
  b.AddScriptSource("scale",
                    ".locals 2\n"
                    "    push.v self.n\n    push.v arg.argument0\n    mul.v.v\n    pop.v.v local.t\n"
                    "    push.v arg.argument1\n    pop.v.v local.s\n"
                    "    pushloc.v t\n    pushloc.v t\n    add.v.v\n    pop.v.v self.n\n"
                    "    pushloc.v t\n    ret.v\n",
                    {.args = 2});
  b.AddScriptSource("peek", ".locals 2\n    pushloc.v t\n    ret.v\n", {});
  b.AddScriptSource("nested", "push.v captured.$256\npop.v.v local.t\npushloc.v t\nret.v\n", {.locals = 1});
  // The first call with the struct as an argument, the others with it in a local (`st.scale(...)`).
  const std::string call =
      "    push.v arg.argument1\n    push.i 3\n    conv.i.v\n    pushloc.v st\n    pushloc.v st\n"
      "    push.v stack.scale\n    call.v 2\n";
  const int entry = b.AddCode("main",
                              "    push.v arg.argument1\n    push.i 3\n    conv.i.v\n    push.v arg.argument0\n"
                              "    push.v arg.argument0\n    push.v stack.scale\n    call.v 2\n    popz.v\n"
                              "    push.v arg.argument0\n    pop.v.v local.st\n" +
                                  call + "    popz.v\n" + call + "    ret.v\n",
                              {.locals = 1});
  const int peek = b.AddCode("peek_main",
                             "    push.v arg.argument0\n    push.v arg.argument0\n    push.v stack.peek\n    call.v 0\n"
                             "    ret.v\n");
  const int captured = b.AddCode("captured_main",
                                 "    push.i 5\n    conv.i.v\n    push.v arg.argument1\n    pop.v.v stack.$0\n"
                                 "    push.v arg.argument1\n    push.v arg.argument0\n    call.v 0\n    ret.v\n");
  ASSERT_TRUE(Load(b)) << LastError();
  for (const bool debugging : {false, true}) {
    SCOPED_TRACE(debugging ? "debugging loop" : "plain loop");
    g_VMDebuggerLinkActive = debugging;
    RValue st, text = Str("kept by each call");
    RValue_NewStruct(&st);
    *st.pObj->FindOrAllocSlot(Code_Variable_Find("n")) = Num(1);
    VM_MakeMethod(st.pObj->FindOrAllocSlot(Code_Variable_Find("scale")), SCRIPT_BASE + 0);
    VM_MakeMethod(st.pObj->FindOrAllocSlot(Code_Variable_Find("peek")), SCRIPT_BASE + 1);
    EXPECT_EQ(Run(entry, {st, text}).val, 108);
    EXPECT_EQ(st.pObj->FindSlot(Code_Variable_Find("n"))->val, 216);
    EXPECT_EQ(text.pRefString->m_RefCount, 1);
    EXPECT_NE(Raised([&] { Run(peek, {st}); }), "");

    RValue cells;
    const RValue method = CapturingMethod(2, &cells);
    EXPECT_EQ(Run(captured, {method, cells}).val, 5);
    g_VMDebuggerLinkActive = false;
    RValue_Free(&text);
  }
}

TEST_F(LocalSlots, AnErrorDeepInCallsWithLocalsReportsTheSameStackLinesInBothLoops) {
  kvb::GameBuilder b;
  // a -> b -> c, each with a local of its own; c reads a local it never set.
  b.AddScriptSource("a", "push.i 1\nconv.i.v\npop.v.v local.x\ncall.i $100001 0\npopz.v\npushloc.v x\nret.v", {.locals = 1});
  b.AddScriptSource("b", "push.i 2\nconv.i.v\npop.v.v local.y\ncall.i $100002 0\nret.v", {.locals = 1});
  b.AddScriptSource("c", "push.i 3\nconv.i.v\npop.v.v local.z\npushloc.v missing\nret.v", {.locals = 2});
  const int entry = b.AddCode("main", "push.i 4\nconv.i.v\npop.v.v local.w\ncall.i $100000 0\nret.v", {.locals = 1});
  ASSERT_TRUE(Load(b)) << LastError();
  std::vector<std::string> lines[2];
  for (int debugging = 0; debugging < 2; ++debugging) {
    g_VMDebuggerLinkActive = debugging;
    RValue result = Num(0);
    try {
      VM_Execute(Code(entry), nullptr, nullptr, &result, nullptr, 0, nullptr);
      lines[debugging] = {"no error"};
    } catch (const QZKVLException& e) {
      lines[debugging] = StackLines(e);
      EXPECT_EQ(MessageOf(e).rfind("local variable missing(", 0), 0u) << MessageOf(e);
    }
    g_VMDebuggerLinkActive = false;
  }
  EXPECT_EQ(lines[0], lines[1]);
  ASSERT_EQ(lines[0].size(), 4u);
  const char* names[] = {"kvl_Script_c", "kvl_Script_b", "kvl_Script_a", "main"};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(lines[0][i].rfind(names[i], 0), 0u) << lines[0][i];
}

TEST_F(LocalSlots, ARunLeftByAnExceptionDropsTheReferencesItsLocalsHeld) {
  kvb::GameBuilder b;
  // keep(s): keeps the string in a local, then calls fail, which reads an unset local.
  b.AddScriptSource("keep", "push.v arg.argument0\npop.v.v local.s\ncall.i $100001 0\nret.v", {.locals = 1, .args = 1});
  b.AddScriptSource("fail", "push.v arg.argument0\npop.v.v local.t\npushloc.v missing\nret.v", {.locals = 2});
  const int entry = b.AddCode("main", "push.v arg.argument0\npop.v.v local.m\npushloc.v m\ncall.i $100000 1\nret.v", {.locals = 1});
  ASSERT_TRUE(Load(b)) << LastError();
  RValue text = Str("held");
  ASSERT_EQ(text.pRefString->m_RefCount, 1);
  EXPECT_NE(Raised([&] { Run(entry, {text}); }), "");
  EXPECT_EQ(text.pRefString->m_RefCount, 1);
  RValue_Free(&text);
}

TEST_F(LocalSlots, ACallAfterTheScriptTableChangedRunsTheNewCode) {
  static CScript** s_items = nullptr;
  BuiltinFunction functions[] = {
      {"swap_scripts", [](RValue&, CInstance*, CInstance*, int, RValue*) {
         std::swap(s_items[0]->m_pCode, s_items[1]->m_pCode);
       }, 0},
  };
  BuiltinTableSwap swap(functions);
  kvb::GameBuilder b;
  b.AddScriptSource("one", ".locals 1\npush.i 1\nconv.i.v\npop.v.v local.v\npushloc.v v\nret.v", {});
  b.AddScriptSource("two", "push.i 20\nconv.i.v\nret.v", {});
  // one() + (swap; the same call again) * 10
  const int entry = b.AddCode("main",
                              "call.i $100000 0\ncall.i $0 0\npopz.v\ncall.i $100000 0\npush.i 10\nmul.i.v\n"
                              "add.v.v\nret.v");
  ASSERT_TRUE(Load(b)) << LastError();
  s_items = Script_Main_items;
  EXPECT_EQ(Run(entry).val, 201);
  std::swap(s_items[0]->m_pCode, s_items[1]->m_pCode);  // as the fixture loaded them
}

TEST_F(LocalSlots, TheLocalsObjectOfALevelOnSlotsHoldsTheSlotValues) {
  // What a built-in (the debugger's locals view among them) gets for the running level: the
  // values its slots held; the level then goes on with the object.
  static std::vector<double> s_seen;
  s_seen.clear();
  BuiltinFunction functions[] = {
      {"peek", [](RValue&, CInstance*, CInstance*, int, RValue*) {
         VMFrame* frame = g_pCurrentFrame;
         const int32_t* ids = frame->pLevel->pBuffer->m_pSlotIds;
         CObjectBase* locals = VM_FrameLocals(frame);
         for (int32_t i = 0; locals && ids && i < 2; ++i) {
           const RValue* cell = locals->FindSlot(ids[i]);
           s_seen.push_back(cell && cell->kind == VALUE_REAL ? cell->val : -1);
         }
       }, 0},
  };
  BuiltinTableSwap swap(functions);
  kvb::GameBuilder b;
  // inner(k): x = k; y = x * 2; peek(); return x + y (read after the object was made)
  b.AddScriptSource("inner",
                    ".locals 2\npush.v arg.argument0\npop.v.v local.x\npushloc.v x\npush.i 2\nmul.i.v\n"
                    "pop.v.v local.y\ncall.i $0 0\npopz.v\npushloc.v x\npushloc.v y\nadd.v.v\nret.v",
                    {.args = 1});
  const int entry = b.AddCode("main", "push.i 4\nconv.i.v\ncall.i $100000 1\nret.v");
  ASSERT_TRUE(Load(b)) << LastError();
  EXPECT_EQ(Run(entry).val, 12);
  EXPECT_EQ(s_seen, (std::vector<double>{4, 8}));
}

TEST_F(LocalSlots, ARecursionThatGrowsTheStackKeepsEachLevelsArgumentLocalAndString) {
  // sq(n, s): m = n - 1; if n <= 0 return 0; return sq(m, s) + m + n, each level reading its
  // argument and local after the call returned, so n * n only when every level got its own back
  // from a block that moved several times under it. The string argument is passed down every
  // level and released at each return.
  kvb::GameBuilder b;
  b.AddScriptSource("sq",
                    "    push.v arg.argument0\n    push.i 1\n    sub.i.v\n    pop.v.v local.m\n"
                    "    push.v arg.argument0\n    push.i 0\n    cmp.i.v le\n    bf recurse\n"
                    "    push.i 0\n    conv.i.v\n    ret.v\n"
                    "recurse:\n"
                    "    push.v arg.argument1\n    pushloc.v m\n    call.i $100000 2\n"
                    "    pushloc.v m\n    add.v.v\n    push.v arg.argument0\n    add.v.v\n    ret.v\n",
                    {.locals = 1, .args = 2});
  const int entry = b.AddCode("main", "push.v arg.argument0\npush.i 1500\nconv.i.v\ncall.i $100000 2\nret.v");
  ASSERT_TRUE(Load(b)) << LastError();
  RValue text = Str("passed down");
  for (int debugging = 0; debugging < 2; ++debugging) {
    SCOPED_TRACE(debugging);
    g_VMDebuggerLinkActive = debugging;
    EXPECT_EQ(Run(entry, {text}).val, 1500.0 * 1500.0);
    g_VMDebuggerLinkActive = false;
    EXPECT_EQ(text.pRefString->m_RefCount, 1);
  }
  RValue_Free(&text);
}

TEST_F(LocalSlots, ACountedValueInALocalIsReleasedHoweverItsLevelEnds) {
  // keep(v) keeps its argument (a string, an array) in a local slot and returns 7 by the way the
  // case names; main calls it twice, so a reference left behind by either return shows in the
  // count. "object" first has the level's locals moved into a locals object (as a debugger's view
  // does), then stores again. A return that finds nothing to release in its level's slots must
  // never skip one that holds a value.
  BuiltinFunction functions[] = {
      {"to_object", [](RValue&, CInstance*, CInstance*, int, RValue*) { VM_FrameLocals(g_pCurrentFrame); }, 0},
  };
  BuiltinTableSwap swap(functions);
  InstanceTable table;
  const int32_t object = table.AddObject("o_one");
  table.AddInstance(object);
  const char* const seven = "    push.i 7\n    conv.i.v\n    ret.v\n";
  const std::pair<const char*, std::string> cases[] = {
      {"plain", std::string("    push.v arg.argument0\n    pop.v.v local.s\n") + seven},
      {"two locals, the value in the second",
       std::string("    push.i 1\n    conv.i.v\n    pop.v.v local.n\n    push.v arg.argument0\n    pop.v.v local.s\n") +
           seven},
      {"after a loop",
       std::string("    push.i 0\n    conv.i.v\n    pop.v.v local.i\n"
                   "top:\n"
                   "    push.v arg.argument0\n    pop.v.v local.s\n"
                   "    pushloc.v i\n    push.i 1\n    add.i.v\n    pop.v.v local.i\n"
                   "    pushloc.v i\n    push.i 3\n    cmp.i.v eq\n    bf top\n") +
           seven},
      {"from inside a loop",
       std::string("    push.i 0\n    conv.i.v\n    pop.v.v local.i\n"
                   "top:\n"
                   "    push.v arg.argument0\n    pop.v.v local.s\n"
                   "    pushloc.v i\n    push.i 1\n    add.i.v\n    pop.v.v local.i\n"
                   "    pushloc.v i\n    push.i 3\n    cmp.i.v lt\n    bt top\n") +
           seven + "    b top\n"},
      {"from inside a with body",
       "    push.v arg.argument0\n    pop.v.v local.s\n    push.i " + std::to_string(object) +
           "\n    with end\nbody:\n" + seven + "    endwith body\nend:\n    push.i 0\n    conv.i.v\n    ret.v\n"},
      {"object", std::string("    push.v arg.argument0\n    pop.v.v local.s\n    call.i $0 0\n    popz.v\n"
                             "    push.v arg.argument0\n    pop.v.v local.t\n") +
                     seven},
      {"one level down, from a level that itself stores nothing",
       "    push.v arg.argument0\n    call.i $100001 1\n    popz.v\n" + std::string(seven)},
  };
  const bool copyOnWrite = ArrayCopyOnWrite;
  ArrayCopyOnWrite = true;
  for (const bool array : {false, true}) {
    for (const auto& [name, body] : cases) {
      SCOPED_TRACE(std::string(name) + (array ? " (an array)" : " (a string)"));
      kvb::GameBuilder b;
      b.AddScriptSource("keep", ".locals 3\n" + body, {.args = 1});
      b.AddScriptSource("inner", ".locals 1\n    push.v arg.argument0\n    pop.v.v local.s\n" + std::string(seven),
                        {.args = 1});
      const int entry = b.AddCode("main",
                                  "push.v arg.argument0\ncall.i $100000 1\npush.v arg.argument0\ncall.i $100000 1\n"
                                  "add.v.v\nret.v");
      ASSERT_TRUE(Load(b)) << LastError();
      RValue value = array ? RValue{{.pArray = ArrayRef_New()}, 0, VALUE_ARRAY} : Str("kept");
      EXPECT_EQ(Run(entry, {value}).val, 14);
      if (array)
        EXPECT_EQ(value.pArray->m_RefCount, 1);
      else
        EXPECT_EQ(value.pRefString->m_RefCount, 1);
      RValue_Free(&value);
    }
  }
  ArrayCopyOnWrite = copyOnWrite;
}

TEST_F(LocalSlots, ARecursionDeepInCallsReleasesTheStringEachLevelKeptInALocal) {
  // down(n, s): t = s; if n <= 0 return 0; return down(n - 1, s) + 1, 20,000 levels deep, each
  // keeping the string in its own slot while the stack block moves under it.
  kvb::GameBuilder b;
  b.AddScriptSource("down",
                    "    push.v arg.argument1\n    pop.v.v local.t\n"
                    "    push.v arg.argument0\n    push.i 0\n    cmp.i.v le\n    bf recurse\n"
                    "    push.i 0\n    conv.i.v\n    ret.v\n"
                    "recurse:\n"
                    "    pushloc.v t\n    push.v arg.argument0\n    push.i 1\n    sub.i.v\n    call.i $100000 2\n"
                    "    push.i 1\n    add.i.v\n    ret.v\n",
                    {.locals = 1, .args = 2});
  const int entry = b.AddCode("main", "push.v arg.argument0\npush.i 20000\nconv.i.v\ncall.i $100000 2\nret.v");
  ASSERT_TRUE(Load(b)) << LastError();
  RValue text = Str("kept at every level");
  EXPECT_EQ(Run(entry, {text}).val, 20000);
  EXPECT_EQ(text.pRefString->m_RefCount, 1);
  RValue_Free(&text);
}

TEST_F(LocalSlots, ALocalReadBeforeItIsWrittenIsUnsetEvenWhereAnEarlierCallLeftAString) {
  // keep and peek take one argument each, so peek's slot is the very cell keep's held the string
  // in; peek reads its local before any store and must find nothing there.
  kvb::GameBuilder b;
  b.AddScriptSource("keep", ".locals 1\npush.v arg.argument0\npop.v.v local.s\npush.i 1\nconv.i.v\nret.v", {.args = 1});
  b.AddScriptSource("peek", ".locals 1\npushloc.v s\nret.v", {.args = 1});
  const int entry = b.AddCode("main",
                              "push.v arg.argument0\ncall.i $100000 1\npopz.v\n"
                              "push.v arg.argument0\ncall.i $100001 1\nret.v");
  ASSERT_TRUE(Load(b)) << LastError();
  RValue text = Str("stale");
  EXPECT_NE(Raised([&] { Run(entry, {text}); }), "");
  EXPECT_EQ(text.pRefString->m_RefCount, 1);
  RValue_Free(&text);
}

TEST_F(LocalSlots, AFirstStoreWritesOverWhatAnEarlierCallLeftAndTheOtherSlotsStartUnset) {
  // A level entered at its code's start leaves the slots its first stores write as the stack had
  // them. keep leaves an uncounted copy of a string in the cell that one of `first`'s slots takes
  // (keep0: its returned value, in the cell just under the record, where the first stores' slots
  // are numbered last; keep2: its pushes, in the lowest of three cells, the slot of a local that
  // no first store writes). Neither the store nor the level's exit may drop what was left there,
  // not even when a first store finds no number and an error follows before the next first store
  // has written its slot, and a local read before any store still finds nothing.
  const std::string keep0 = "    push.v arg.argument0\n    ret.v\n";
  const std::string keep2 =
      "    push.v arg.argument0\n    pop.v.v local.s\n    push.v arg.argument0\n    pop.v.v local.t\n"
      "    push.i 1\n    conv.i.v\n    ret.v\n";
  struct Case {
    const char* name;
    const std::string& keep;
    std::string first;
    bool stringArgument;  // `first` gets the string instead of the number 8
    double result;        // NaN: the run raises an error
  };
  const double raises = std::nan("");
  const Case cases[] = {
      {"a constant stored first", keep0, "    push.i 5\n    conv.i.v\n    pop.v.v local.m\n    pushloc.v m\n    ret.v\n",
       false, 5},
      {"an argument less one stored first", keep0,
       "    push.v arg.argument0\n    push.i 1\n    sub.i.v\n    pop.v.v local.m\n    pushloc.v m\n    ret.v\n", false, 7},
      {"an argument that is no number, stored first", keep0,
       "    push.v arg.argument0\n    push.i 1\n    sub.i.v\n    pop.v.v local.m\n    pushloc.v m\n    ret.v\n", true,
       raises},
      {"an argument that is no number, stored first before a second first store", keep0,
       "    push.v arg.argument0\n    push.i 1\n    sub.i.v\n    pop.v.v local.m\n"
       "    push.v arg.argument0\n    push.i 2\n    add.i.v\n    pop.v.v local.n\n    pushloc.v m\n    ret.v\n",
       true, raises},
      {"a local no first store writes, read", keep2,
       "    push.i 1\n    conv.i.v\n    pop.v.v local.m\n    push.i 2\n    conv.i.v\n    pop.v.v local.n\n"
       "    pushloc.v q\n    ret.v\n",
       false, raises},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kvb::GameBuilder b;
    b.AddScriptSource("keep", ".locals 3\n" + c.keep, {.args = 1});
    b.AddScriptSource("first", ".locals 3\n" + c.first, {.args = 1});
    const int entry = b.AddCode("main", std::string("push.v arg.argument0\ncall.i $100000 1\npopz.v\n") +
                                            (c.stringArgument ? "push.v arg.argument0\n" : "push.i 8\nconv.i.v\n") +
                                            "call.i $100001 1\nret.v");
    ASSERT_TRUE(Load(b)) << LastError();
    RValue text = Str("left behind");
    if (std::isnan(c.result)) {
      EXPECT_NE(Raised([&] { Run(entry, {text}); }), "");
    } else {
      EXPECT_EQ(Run(entry, {text}).val, c.result);
    }
    EXPECT_EQ(text.pRefString->m_RefCount, 1);
    RValue_Free(&text);
  }
}

// `m = argument0 op k` as a level's first store (its constant kept as a double), for sums and
// differences of constants at the int32 range's ends, given every kind of argument or none, run
// on slots and on a locals object: the plain loop gives the handlers' value or error.
TEST_F(LocalSlots, AnArgumentOpAConstantStoredFirstGivesTheHandlersValue) {
  const double nan = std::nan("");
  const auto describe = [&](CCode* code, std::vector<RValue> args) {
    std::string value;
    const std::string raised = Raised([&] {
      RValue r = Num(-1);
      VM_Execute(code, nullptr, nullptr, &r, nullptr, int32_t(args.size()), args.data());
      value = "kind " + std::to_string(r.kind) + " " + (r.kind == VALUE_REAL ? std::to_string(r.val) : std::to_string(r.v64));
      RValue_Free(&r);
    });
    return raised.empty() ? value : "error: " + raised;
  };
  for (const char* op : {"add", "sub"}) {
    for (const int32_t k : {1, -1, 0, 2147483647, -2147483647}) {
      for (const bool onObject : {false, true}) {
        SCOPED_TRACE(std::string(op) + " " + std::to_string(k) + (onObject ? " on a locals object" : " on slots"));
        kvb::GameBuilder b;
        const int entry = b.AddCode("main", ".locals 2\npush.v arg.argument0\npush.i " + std::to_string(k) + "\n" + op +
                                                ".i.v\npop.v.v local.a\npushloc.v a\nret.v");
        ASSERT_TRUE(Load(b)) << LastError();
        CCode* const code = Code(entry);
        if (onObject) code->m_Flags |= CODE_FLAG_KEEP_LOCALS;
        code->m_pCode->Prepare();
        EXPECT_EQ(code->m_pCode->m_FirstStoreSlots, 1);
        const std::vector<std::vector<RValue>> argumentLists = {
            {Num(8)}, {Num(-0.0)}, {Num(0.5)}, {Num(nan)}, {Num(1e300)}, {Int(3)},
            {RValue{{.v64 = 5}, 0, VALUE_INT64}}, {RValue{{.val = 1}, 0, VALUE_BOOL}},
            {RValue{{.v64 = 0}, 0, VALUE_UNDEFINED}}, {}};
        for (const std::vector<RValue>& args : argumentLists) {
          const auto outcome = InBothLoops([&] { return describe(code, args); });
          EXPECT_EQ(outcome[0], outcome[1]) << (args.empty() ? "no argument" : "kind " + std::to_string(args[0].kind));
        }
        EXPECT_EQ(describe(code, {Num(8)}), "kind 0 " + std::to_string(op[0] == 'a' ? 8.0 + k : 8.0 - k));
        RValue text = Str("s");
        const auto outcome = InBothLoops([&] { return describe(code, {text}); });
        EXPECT_EQ(outcome[0], outcome[1]) << "a string";
        EXPECT_EQ(text.pRefString->m_RefCount, 1);
        RValue_Free(&text);
      }
    }
  }
}

TEST_F(LocalSlots, FirstStoresAreFoundOnlyBeforeAnythingCanSeeTheSlots) {
  // Which stores a level entered at the start may make over what the stack left: those reached
  // straight from the start through constants alone, none that a jump lands on or before.
  struct Case {
    const char* name;
    const char* code;
    int32_t firstStores;
  };
  const Case cases[] = {
      {"two constants", "push.i 1\nconv.i.v\npop.v.v local.a\npush.i 2\nconv.i.v\npop.v.v local.b\npushloc.v a\nret.v", 2},
      {"an argument less one", "push.v arg.argument0\npush.i 1\nsub.i.v\npop.v.v local.a\npushloc.v a\nret.v", 1},
      {"an argument times two (only sums and differences)",
       "push.v arg.argument0\npush.i 2\nmul.i.v\npop.v.v local.a\npushloc.v a\nret.v", 0},
      {"after a read of another local", "pushloc.v b\npop.v.v local.a\npushloc.v a\nret.v", 0},
      {"after a call", "call.i $100000 0\npop.v.v local.a\npushloc.v a\nret.v", 0},
      {"the same local twice", "push.i 1\nconv.i.v\npop.v.v local.a\npush.i 2\nconv.i.v\npop.v.v local.a\npushloc.v a\nret.v",
       1},
      {"a loop back to the start", "top:\npush.i 1\nconv.i.v\npop.v.v local.a\npushloc.v a\npush.i 1\ncmp.i.v lt\nbt top\n"
       "pushloc.v a\nret.v", 0},
      {"a loop back to the second store",
       "push.i 1\nconv.i.v\npop.v.v local.a\ntop:\npush.i 2\nconv.i.v\npop.v.v local.b\npushloc.v b\npush.i 1\n"
       "cmp.i.v lt\nbt top\npushloc.v a\nret.v",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kvb::GameBuilder b;
    const int entry = b.AddCode("main", std::string(".locals 2\n") + c.code);
    ASSERT_TRUE(Load(b)) << LastError();
    VMBuffer* buffer = Code(entry)->m_pCode;
    buffer->Prepare();
    EXPECT_EQ(buffer->m_FirstStoreSlots, c.firstStores);
  }
}

}  // namespace

namespace {

// make(k): a[0] = k, a[1] = k + 1, a[2] = k + 2 into a local slot, then `tail`. sum3(x): x[0] +
// 10 * x[1] + 100 * x[2]. keep(x): global.g = x.
std::string MakeThree(const std::string& tail) {
  std::string text = ".locals 3\n";
  for (int i = 0; i < 3; ++i)
    text += "    push.v arg.argument0\n    push.i " + std::to_string(i) + "\n    add.i.v\n    push.i " +
            std::to_string(i) + "\n    pop.v.v local.a[]\n";
  return text + tail;
}
const char* const kSum3 =
    ".locals 1\n    push.v arg.argument0\n    pop.v.v local.s\n"
    "    push.i 0\n    push.v local.s[]\n"
    "    push.i 1\n    push.v local.s[]\n    push.i 10\n    mul.i.v\n    add.v.v\n"
    "    push.i 2\n    push.v local.s[]\n    push.i 100\n    mul.i.v\n    add.v.v\n    ret.v\n";
const char* const kZero = "    push.i 0\n    conv.i.v\n    ret.v\n";

}  // namespace

TEST_F(LocalSlots, AnArrayMadeInALocalSurvivesItsFunctionWhereverACopyOfItWent) {
  // An array made by element stores into a local gives its items back when the local lets go of
  // it, unless it was read whole: each way out must leave the copy whole after the return (and
  // after another function's local that held it was written over).
  BuiltinFunction functions[] = {
      {"to_object", [](RValue&, CInstance*, CInstance*, int, RValue*) { VM_FrameLocals(g_pCurrentFrame); }, 0},
  };
  BuiltinTableSwap swap(functions);
  const std::string callMake = "    push.i 3\n    conv.i.v\n    call.i $100000 1\n";
  const std::string sumGlobal = "    push.v global.g\n    call.i $100001 1\n    ret.v\n";
  const std::string dropGlobal = "    call.i $100003 0\n    popz.v\n";
  const std::pair<const char*, std::pair<std::string, std::string>> cases[] = {
      {"returned", {"    pushloc.v a\n    ret.v\n", callMake + "    call.i $100001 1\n    ret.v\n"}},
      {"stored in a global", {"    pushloc.v a\n    pop.v.v global.g\n" + std::string(kZero), callMake + "    popz.v\n" + sumGlobal}},
      {"copied to another local, the first then written over",
       {"    pushloc.v a\n    pop.v.v local.b\n    push.i 0\n    conv.i.v\n    pop.v.v local.a\n    pushloc.v b\n    ret.v\n",
        callMake + "    call.i $100001 1\n    ret.v\n"}},
      {"passed to a function that keeps it",
       {"    pushloc.v a\n    call.i $100002 1\n    popz.v\n" + std::string(kZero), callMake + "    popz.v\n" + sumGlobal}},
      {"kept in a global, then held and written over by another function's local",
       {"    pushloc.v a\n    pop.v.v global.g\n" + std::string(kZero),
        callMake + "    popz.v\n" + dropGlobal + sumGlobal}},
      {"moved into a locals object, kept in a global, then held and written over by another local",
       {"    call.i $0 0\n    popz.v\n    pushloc.v a\n    pop.v.v global.g\n" + std::string(kZero),
        callMake + "    popz.v\n" + dropGlobal + sumGlobal}},
  };
  for (const auto& [name, texts] : cases) {
    SCOPED_TRACE(name);
    kvb::GameBuilder b;
    b.AddScriptSource("make", MakeThree(texts.first), {.args = 1});
    b.AddScriptSource("sum3", kSum3, {.args = 1});
    b.AddScriptSource("keep", "    push.v arg.argument0\n    pop.v.v global.g\n" + std::string(kZero), {.args = 1});
    // drop(): b = global.g; b = 0
    b.AddScriptSource("drop",
                      ".locals 1\n    push.v global.g\n    pop.v.v local.b\n    push.i 0\n    conv.i.v\n"
                      "    pop.v.v local.b\n" + std::string(kZero),
                      {});
    const int entry = b.AddCode("main", texts.second);
    ASSERT_TRUE(Load(b)) << LastError();
    EXPECT_EQ(Run(entry).val, 3 + 40 + 500);
  }
}

TEST_F(LocalSlots, AnArrayOnlyItsLocalHeldGivesItsItemsBackWhenTheLocalLetsGoOfIt) {
  // big(): a[i] = i for 400,000 cells (megabytes of items), then the way out the case names;
  // held() is the memory manager's count of held bytes. A string the array held is released too.
  static uint64_t s_held = 0;
  BuiltinFunction functions[] = {
      {"held", [](RValue& r, CInstance*, CInstance*, int, RValue*) {
         if (!s_held) s_held = MemoryManager::GetHeldBytes();  // the first call's
         r = RValue{{.val = 0}, 0, VALUE_REAL};
       }, 0},
  };
  BuiltinTableSwap swap(functions);
  const std::string fill =
      ".locals 2\n"
      "    push.v arg.argument0\n    push.i 0\n    pop.v.v local.a[]\n"
      "    push.i 1\n    conv.i.v\n    pop.v.v local.i\n"
      "fill:\n"
      "    pushloc.v i\n    push.i 400000\n    cmp.i.v lt\n    bf filled\n"
      "    pushloc.v i\n    pushloc.v i\n    conv.v.i\n    pop.v.v local.a[]\n"
      "    pushloc.v i\n    push.i 1\n    add.i.v\n    pop.v.v local.i\n"
      "    b fill\n"
      "filled:\n";
  const std::pair<const char*, std::string> cases[] = {
      {"the function returns", std::string(kZero)},
      {"the local is written over", "    push.i 0\n    conv.i.v\n    pop.v.v local.a\n    call.i $0 0\n    popz.v\n" +
                                        std::string(kZero)},
  };
  for (const auto& [name, tail] : cases) {
    SCOPED_TRACE(name);
    kvb::GameBuilder b;
    b.AddScriptSource("big", fill + tail, {.args = 1});
    const int entry = b.AddCode("main", "    push.v arg.argument0\n    call.i $100000 1\n    popz.v\n    call.i $0 0\n    ret.v\n");
    ASSERT_TRUE(Load(b)) << LastError();
    RValue text = Str("first element");
    // A first run makes what the interpreter keeps from run to run (its stack, pools, tables).
    Run(entry, {text});
    const uint64_t before = MemoryManager::GetHeldBytes();
    s_held = 0;
    Run(entry, {text});
    // Within a few kilobytes: the array's record and the locals stay for the collector.
    EXPECT_LT(int64_t(s_held) - int64_t(before), 64 * 1024);
    EXPECT_EQ(text.pRefString->m_RefCount, 1);
    RValue_Free(&text);
  }
}
