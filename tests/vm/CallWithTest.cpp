// Calls of built-ins, scripts, extension functions and callable values; the with statement over
// the instance stand-in; and whole programs assembled with the builder.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/InstanceTable.h"
#include "VmFixture.h"
#include "foundation/values/MethodObject.h"
#include "foundation/values/ObjectBase.h"
#include "foundation/values/RefString.h"
#include "vm/Script_Main.h"
#include "vm/VMCall.h"
#include "vm/VM_Args.h"
#include "vm/VM_Exec.h"
#include "vm/VM_Instance.h"

namespace {

// Built-ins for the tests: 0 sums its numeric arguments, 1 returns its argument count, 2 gives
// the number id of self (or -1).
void Sum(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  double total = 0;
  for (int i = 0; i < argc; ++i) total += args[i].kind == VALUE_INT32 ? args[i].v32 : args[i].val;
  result = RValue{{.val = total}, 0, VALUE_REAL};
}
void Count(RValue& result, CInstance*, CInstance*, int argc, RValue*) { result = RValue{{.val = double(argc)}, 0, VALUE_REAL}; }
CObjectBase* s_seenSelf = nullptr;
void SeeSelf(RValue& result, CInstance* self, CInstance*, int, RValue*) {
  s_seenSelf = reinterpret_cast<CObjectBase*>(self);
  result = RValue{{.val = 1}, 0, VALUE_REAL};
}

// 3 registers two arguments and answers the kinds it finds in them: 100 x kind 0 + kind 1.
void Kinds(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  result = RValue{{.val = double(100 * (args[0].kind & KIND_MASK) + (args[1].kind & KIND_MASK))}, 0, VALUE_REAL};
}

// 4 turns the profiler on, as a debug event would in the middle of a run.
void ProfilerOn(RValue& result, CInstance*, CInstance*, int, RValue*) {
  g_VMProfilerOn = true;
  result = RValue{{.val = 0}, 0, VALUE_REAL};
}
std::vector<std::pair<int32_t, int32_t>> s_profiled;
void RecordProfiled(int32_t kind, int32_t id) { s_profiled.emplace_back(kind, id); }

// 5 and 6 are leaves: 5 the greatest of its arguments, each read as a number (another kind is
// an error that names it), 6 the kinds of its two as 3 does.
void LeafMax(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  double best = argc ? QZGR(args, 0) : -1;
  for (int i = 1; i < argc; ++i) best = std::max(best, QZGR(args, i));
  result = RValue{{.val = best}, 0, VALUE_REAL};
}

// 7 and 8 are leaf_max with a number form: 7 its real form, 8 a pick form over a routine that
// copies the greatest argument whole.
int32_t PickMax(const RValue* args, int32_t argc) {
  int32_t best = 0;
  for (int32_t i = 1; i < argc; ++i)
    if (args[i].val > args[best].val) best = i;
  return argc ? best : -1;
}
void LeafPickMax(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  for (int i = 0; i < argc; ++i) QZGR(args, i);  // another kind is an error that names it
  result = argc ? args[PickMax(args, argc)] : RValue{{.val = 0}, 0, VALUE_REAL};
}
// 10 links script 0 to script 1's code again (a new code record each time), as the loader links
// a script: the table changes under the call sites that found script 0's code. The old record
// goes only once the new one is made, so the new one never takes its address.
void RelinkFirstToSecond(RValue& result, CInstance*, CInstance*, int, RValue*) {
  CScript* first = Script_Main_items[0];
  CCode* old = std::exchange(first->m_pCode, nullptr);
  first->m_CodeIndex = Script_Main_items[1]->m_CodeIndex;
  first->Link();
  delete old;
  result = RValue{{.val = 0}, 0, VALUE_REAL};
}
// 9 does to 7 and 8 what Function_Replace does: count takes their place, a leaf no more, and the
// table's version changes.
void ReplaceForms(RValue& result, CInstance*, CInstance*, int, RValue*);

BuiltinFunction g_functions[] = {{"sum", Sum, -1},
                                 {"count", Count, -1},
                                 {"see_self", SeeSelf, 0},
                                 {"kinds", Kinds, 2},
                                 {"profiler_on", ProfilerOn, 0},
                                 {"leaf_max", LeafMax, -1, BUILTIN_FLAG_LEAF},
                                 {"leaf_kinds", Kinds, 2, BUILTIN_FLAG_LEAF},
                                 {"real_max", LeafMax, -1, BUILTIN_FLAG_LEAF, &RealLeafOf<LeafMax>},
                                 {"pick_max", LeafPickMax, -1, BUILTIN_FLAG_LEAF, nullptr, &PickMax},
                                 {"replace_forms", ReplaceForms, 0},
                                 {"relink_first_to_second", RelinkFirstToSecond, 0}};

void ReplaceForms(RValue& result, CInstance*, CInstance*, int, RValue*) {
  for (int i : {7, 8}) g_pBuiltinFunctions[i] = {g_pBuiltinFunctions[i].name, Count, -1, 0};
  ++g_BuiltinTableVersion;
  result = RValue{{.val = 0}, 0, VALUE_REAL};
}

// `sum += <call>` for i = 0, 1, 2 (locals i and sum; a third, v, is the setup's), each round's
// pushes before the call given, then `after` (a statement); returns sum.
std::string SumLoop(const std::string& pushes, const std::string& call, const std::string& after = "",
                    const std::string& setup = "") {
  return ".locals 3\n" + setup +
         "push.i 0\nconv.i.v\npop.v.v local.i\npush.i 0\nconv.i.v\npop.v.v local.sum\n"
         "top:\npushloc.v i\npush.i 3\ncmp.i.v lt\nbf done\n"
         "pushloc.v sum\n" + pushes + call + "\nadd.v.v\npop.v.v local.sum\n" + after +
         "pushloc.v i\npush.i 1\nadd.i.v\npop.v.v local.i\nb top\n"
         "done:\npushloc.v sum\nret.v";
}

class Calls : public VmFixture {
 public:
  void SetUp() override {
    VmFixture::SetUp();
    m_Swap.emplace(g_functions);
  }
  void TearDown() override {
    m_Swap.reset();
    g_pfnExtensionCallFunction = nullptr;
    g_pfnExtensionGetFunctionName = nullptr;
    VmFixture::TearDown();
  }
  std::optional<BuiltinTableSwap> m_Swap;
};

TEST_F(Calls, BuiltinCallsReleaseTheirArgumentsAndPushTheResult) {
  EXPECT_EQ(RunText("push.i 2\nconv.i.v\npush.i 40\nconv.i.v\ncall.i $0 2\nret.v").val, 42);
  EXPECT_EQ(RunText("call.i $1 0\nret.v").val, 0);  // no arguments: a new slot
  // The general form (a callable index the pre-decoder leaves alone is not needed: the debugging
  // loop runs every call through it).
  g_VMDebuggerLinkActive = true;
  EXPECT_EQ(RunText("push.i 1\nconv.i.v\npush.i 1\nconv.i.v\ncall.i $0 2\nret.v").val, 2);
  g_VMDebuggerLinkActive = false;
}

TEST_F(Calls, CallsAfterABuiltinTurnedTheProfilerOnAreReportedToIt) {
  // The run loop keeps whether calls must be reported while no native code runs: a built-in that
  // turns the profiler on is seen by the very next call, a script's and a built-in's alike.
  kvb::GameBuilder b;
  b.AddScriptSource("s", "push.i 1\nconv.i.v\nret.v");  // code 0
  s_profiled.clear();
  g_pfnProfilerPush = RecordProfiled;
  const double result = RunText(b, "call.i $4 0\npopz.v\ncall.i $100000 0\npopz.v\ncall.i $1 0\nret.v").val;
  g_VMProfilerOn = false;
  g_pfnProfilerPush = nullptr;
  EXPECT_EQ(result, 0);
  EXPECT_EQ(s_profiled, (std::vector<std::pair<int32_t, int32_t>>{{1, 0}, {0, 1}}));
}

TEST_F(Calls, ABuiltinGivenFewerArgumentsThanItRegisteredReadsTheRestAsUndefined) {
  // Not the caller's values above the arguments, nor whatever lies past the level.
  EXPECT_EQ(RunText("push.i 1\nconv.i.v\ncall.i $3 1\nret.v").val, 100 * VALUE_REAL + VALUE_UNDEFINED);
  EXPECT_EQ(RunText("push.s \"x\"\nconv.s.v\ncall.i $3 0\nret.v").val, 100 * VALUE_UNDEFINED + VALUE_UNDEFINED);
  EXPECT_EQ(RunText("call.i $3 0\nret.v").val, 100 * VALUE_UNDEFINED + VALUE_UNDEFINED);
  g_VMDebuggerLinkActive = true;  // the general form
  EXPECT_EQ(RunText("push.i 1\nconv.i.v\ncall.i $3 1\nret.v").val, 100 * VALUE_REAL + VALUE_UNDEFINED);
  g_VMDebuggerLinkActive = false;
  // Given all it registered, it reads them where they lie.
  EXPECT_EQ(RunText("push.i 1\nconv.i.v\npush.s \"x\"\nconv.s.v\ncall.i $3 2\nret.v").val, 100 * VALUE_STRING + VALUE_REAL);
}

TEST_F(Calls, LeavesAnswerAsTheGeneralCallDoes) {
  kvb::GameBuilder scripts;
  // A script entered inline whose only native call is a leaf: its return goes back on its own.
  scripts.AddScriptSource("greater", "push.v arg.argument1\npush.v arg.argument0\ncall.i $5 2\nret.v", {.args = 2});
  struct Case {
    const char* text;
    double value;
  } cases[] = {
      {"push.i 7\nconv.i.v\ncall.i $5 1\nret.v", 7},
      {"push.i 1\nconv.i.v\npush.i -3\nconv.i.v\ncall.i $5 2\nret.v", 1},
      {"push.i 4\nconv.i.v\npush.i 9\nconv.i.v\npush.i 2\nconv.i.v\npush.i 5\nconv.i.v\ncall.i $5 4\nret.v", 9},
      // No arguments: the result takes a new slot above the values below it.
      {"push.i 10\nconv.i.v\ncall.i $5 0\nadd.v.v\nret.v", 9},
      // The result in the place of the arguments, under the values pushed before them.
      {"push.i 100\nconv.i.v\npush.i 2\nconv.i.v\npush.i 3\nconv.i.v\ncall.i $5 2\nsub.v.v\nret.v", 97},
      {"push.i 100\nconv.i.v\npush.i 6\nconv.i.v\npush.i 8\nconv.i.v\ncall.i $100000 2\nsub.v.v\nret.v", 92},
  };
  for (bool general : {false, true}) {
    g_VMDebuggerLinkActive = general;
    for (const Case& c : cases) {
      kvb::GameBuilder b = scripts;
      const RValue r = RunText(b, c.text);
      EXPECT_EQ(r.kind, VALUE_REAL) << c.text;
      EXPECT_EQ(r.val, c.value) << c.text << (general ? " (general)" : "");
    }
  }
  g_VMDebuggerLinkActive = false;
}

TEST_F(Calls, ALeafGivenAnythingButNumbersTakesTheGeneralCall) {
  // A leaf's promise holds for numbers only: another kind is read, converted or refused by the
  // built-in inside the scope of a call, whose error names it.
  EXPECT_EQ(Raised([&] { RunText("push.s \"x\"\nconv.s.v\ncall.i $5 1\nret.v"); }),
            "leaf_max argument 1 incorrect type (string) expecting a Number (QZGR)");
  EXPECT_EQ(Raised([&] { RunText("push.i 1\nconv.i.v\npush.s \"x\"\nconv.s.v\ncall.i $5 2\nret.v"); }),
            "leaf_max argument 1 incorrect type (string) expecting a Number (QZGR)");
  // Fewer than it registered: the rest are undefined, not what lies above them.
  EXPECT_EQ(RunText("push.i 1\nconv.i.v\npush.i 2\nconv.i.v\ncall.i $6 1\nret.v").val,
            100 * VALUE_REAL + VALUE_UNDEFINED);
  EXPECT_EQ(RunText("push.i 1\nconv.i.v\npush.i 2\nconv.i.v\ncall.i $6 2\nret.v").val, 100 * VALUE_REAL + VALUE_REAL);
}

TEST_F(Calls, LeavesWithANumberFormAnswerAsTheirRoutinesDo) {
  // Each call site runs three times: the first takes the form, the others call it straight.
  const std::string k1 = "push.i 1\nconv.i.v\n", k5 = "push.i 5\nconv.i.v\n", i = "pushloc.v i\n";
  struct Case {
    std::string pushes;
    int argc;
    double sum;
  } cases[] = {
      {i, 1, 0 + 1 + 2},
      {k1 + i, 2, 1 + 1 + 2},
      {k1 + k5 + i, 3, 5 * 3},
      {i + k1 + i + k1, 4, 1 + 1 + 2},
  };
  for (bool general : {false, true}) {
    g_VMDebuggerLinkActive = general;
    for (const char* leaf : {"$7", "$8"})
      for (const Case& c : cases) {
        const std::string text = SumLoop(c.pushes, std::string("call.i ") + leaf + " " + std::to_string(c.argc));
        const RValue r = RunText(text);
        EXPECT_EQ(r.kind, VALUE_REAL) << text;
        EXPECT_EQ(r.val, c.sum) << text << (general ? " (general)" : "");
      }
  }
  g_VMDebuggerLinkActive = false;
}

TEST_F(Calls, ALeafCalledByItsNumberFormStillTakesTheGeneralCallForAnythingElse) {
  // The argument is a number in the first round and a string in the second: the call site that
  // took the number form raises the routine's own error.
  for (const char* leaf : {"$7", "$8"}) {
    const std::string text = SumLoop("pushloc.v v\n", std::string("call.i ") + leaf + " 1",
                                     "push.s \"x\"\npop.v.s local.v\n", "push.i 1\nconv.i.v\npop.v.v local.v\n");
    const std::string name = leaf == std::string("$7") ? "real_max" : "pick_max";
    EXPECT_EQ(Raised([&] { RunText(text); }), name + " argument 1 incorrect type (string) expecting a Number (QZGR)");
  }
}

TEST_F(Calls, ASumOfANumberFormsResultIsStoredAsTheAdditionWouldStoreIt) {
  // `x = y + f(...)` with y no number, or x a local holding a string: the general addition and
  // store, in the plain loop as in the general one.
  const std::string call = "push.i 4\nconv.i.v\npush.i 2\nconv.i.v\ncall.i $8 2\n";
  const std::string intoString = ".locals 2\npush.s \"t\"\npop.v.s local.x\npush.i 1\nconv.i.v\npop.v.v local.y\n"
                                 "pushloc.v y\n" + call + "add.v.v\npop.v.v local.x\npushloc.v x\nret.v";
  const std::string ofString = ".locals 2\npush.s \"t\"\npop.v.s local.y\npushloc.v y\n" + call +
                               "add.v.v\npop.v.v local.x\npushloc.v x\nret.v";
  std::string raised[2];
  for (bool general : {false, true}) {
    g_VMDebuggerLinkActive = general;
    for (const char* leaf : {"$7", "$8"}) {
      std::string text = intoString;
      text.replace(text.find("$8"), 2, leaf);
      const RValue r = RunText(text);
      EXPECT_EQ(r.kind, VALUE_REAL) << leaf;
      EXPECT_EQ(r.val, 5) << leaf << (general ? " (general)" : "");
      text = ofString;
      text.replace(text.find("$8"), 2, leaf);
      raised[general] = Raised([&] { RunText(text); });
      EXPECT_NE(raised[general], "") << leaf;
    }
  }
  g_VMDebuggerLinkActive = false;
  EXPECT_EQ(raised[0], raised[1]);
}

TEST_F(Calls, ANumberFormsResultStoredOverAStringReleasesIt) {
  // t = x + f(i, 10) into another local than x: the site takes the form in round 0, when t is
  // unset; in round 1 t holds the caller's string first, which the store must release.
  const std::string body = ".locals 3\npush.i 0\nconv.i.v\npop.v.v local.i\npush.i 1\nconv.i.v\npop.v.v local.x\n"
                           "top:\npushloc.v i\npush.i 2\ncmp.i.v lt\nbf done\n"
                           "pushloc.v i\npush.i 1\ncmp.i.v eq\nbf store\npush.v arg.argument0\npop.v.v local.t\n"
                           "store:\npushloc.v x\npush.i 10\nconv.i.v\npushloc.v i\ncall.i LEAF 2\nadd.v.v\n"
                           "pop.v.v local.t\npushloc.v i\npush.i 1\nadd.i.v\npop.v.v local.i\nb top\n"
                           "done:\npushloc.v t\nret.v";
  RValue text = Str("kept");
  for (bool general : {false, true})
    for (const char* leaf : {"$7", "$8"}) {
      std::string program = body;
      program.replace(program.find("LEAF"), 4, leaf);
      g_VMDebuggerLinkActive = general;
      const RValue r = RunText(program, {.args = 1}, {text});
      g_VMDebuggerLinkActive = false;
      EXPECT_EQ(r.kind, VALUE_REAL) << leaf;
      EXPECT_EQ(r.val, 11) << leaf << (general ? " (general)" : "");
      EXPECT_EQ(text.pRefString->m_RefCount, 1) << leaf << (general ? " (general)" : "");
    }
  RValue_Free(&text);
}

TEST_F(Calls, ALeafReplacedAfterItsNumberFormWasTakenRunsItsReplacement) {
  const BuiltinFunction saved[] = {g_functions[7], g_functions[8]};
  // Round 0: the form's 10 (max(10, 0)), or 0 (max(0)); rounds 1 and 2: count's 2, or 1.
  struct Case {
    const char* pushes;
    int argc;
    double sum;
  } cases[] = {{"push.i 10\nconv.i.v\npushloc.v i\n", 2, 14}, {"pushloc.v i\n", 1, 2}};
  for (const Case& c : cases)
    for (const char* leaf : {"$7", "$8"}) {
      EXPECT_EQ(RunText(SumLoop(c.pushes, std::string("call.i ") + leaf + " " + std::to_string(c.argc),
                                "call.i $9 0\npopz.v\n")).val,
                c.sum)
          << leaf << " " << c.argc;
      g_functions[7] = saved[0];
      g_functions[8] = saved[1];
    }
}

TEST_F(Calls, ProfiledCallsOfALeafsNumberFormAreReported) {
  // The profiler comes on after the first round's call: the second round's calls are reported.
  s_profiled.clear();
  g_pfnProfilerPush = RecordProfiled;
  const double result = RunText(SumLoop("pushloc.v i\n", "call.i $7 1", "call.i $4 0\npopz.v\n")).val;
  g_VMProfilerOn = false;
  g_pfnProfilerPush = nullptr;
  EXPECT_EQ(result, 3);
  EXPECT_EQ(s_profiled, (std::vector<std::pair<int32_t, int32_t>>{{0, 7}, {0, 4}, {0, 7}, {0, 4}}));
}

TEST_F(Calls, LeafResultsWithoutArgumentsGrowTheStackWhenTheyReachItsLowMark) {
  // Each level pushes more results of argument-less leaf calls in a row than the low mark leaves
  // room for, then recurses: some level starts them at the mark, and the block must grow.
  std::string deep = "push.v arg.argument0\npush.i 1\ncmp.i.v lt\nbf more\npush.i 0\nconv.i.v\nret.v\nmore:\n";
  for (int i = 0; i < 80; ++i) deep += "call.i $5 0\n";
  for (int i = 0; i < 80; ++i) deep += "popz.v\n";
  deep += "push.v arg.argument0\npush.i 1\nsub.i.v\ncall.i $100000 1\npush.i 1\nadd.i.v\nret.v";
  kvb::GameBuilder b;
  b.AddScriptSource("deep", deep, {.args = 1});
  EXPECT_EQ(RunText(b, "push.i 300\nconv.i.v\ncall.i $100000 1\nret.v").val, 300);
}

TEST_F(Calls, ProfiledLeafCallsAreReported) {
  s_profiled.clear();
  g_pfnProfilerPush = RecordProfiled;
  g_VMProfilerOn = true;
  const double result = RunText("push.i 1\nconv.i.v\ncall.i $5 1\nret.v").val;
  g_VMProfilerOn = false;
  g_pfnProfilerPush = nullptr;
  EXPECT_EQ(result, 1);
  EXPECT_EQ(s_profiled, (std::vector<std::pair<int32_t, int32_t>>{{0, 5}}));
}

TEST_F(Calls, ACallAskingForMoreArgumentsThanItsLevelPushedIsRefused) {
  const auto scripts = [] {
    kvb::GameBuilder b;
    b.AddScriptSource("none", "push.i 5\nconv.i.v\nret.v");
    // Its caller pushed two values before calling it with none: they are not this level's.
    b.AddScriptSource("greedy", "call.i $1 2\nret.v");
    return b;
  };
  static int32_t s_extensionCalls = 0;
  g_pfnExtensionCallFunction = [](CObjectBase*, CObjectBase*, int32_t, int32_t, RValue*, RValue*) { ++s_extensionCalls; };
  struct Case {
    const char* text;
    int asked, held;
  } cases[] = {
      {"push.i 1\nconv.i.v\ncall.i $0 8193\nret.v", 8193, 1},                      // a built-in
      {"push.i 1\nconv.i.v\ncall.i $1 2\nret.v", 2, 1},                            // one past
      {"push.i 1\nconv.i.v\ncall.i $100000 3\nret.v", 3, 1},                       // a script
      {"push.i 1\nconv.i.v\npush.i 100000\nconv.i.v\ncall.i $499999 4\nret.v", 4, 2},  // its index first
      {"push.i 1\nconv.i.v\ncall.i $500003 2\nret.v", 2, 1},                       // an extension function
      {"push.i -1\nconv.i.v\npush.i 100000\nconv.i.v\ncall.v 1\nret.v", 3, 2},  // a value: callee, self, argument
      {"push.i 1\nconv.i.v\npush.i 2\nconv.i.v\ncall.i $100001 0\nret.v", 2, 0},  // inside the called level
  };
  for (bool general : {false, true}) {
    g_VMDebuggerLinkActive = general;  // every call through the general handler
    for (const Case& c : cases) {
      kvb::GameBuilder b = scripts();
      const std::string expected =
          "DoCall :: " + std::to_string(c.asked) + " arguments asked for, " + std::to_string(c.held) + " on the stack";
      EXPECT_EQ(Raised([&] { RunText(b, c.text); }), expected) << c.text << (general ? " (general)" : "");
    }
  }
  g_VMDebuggerLinkActive = false;
  EXPECT_EQ(s_extensionCalls, 0);
  // Exactly as many as were pushed is a call.
  kvb::GameBuilder b = scripts();
  EXPECT_EQ(RunText(b, "push.i 1\nconv.i.v\npush.i 2\nconv.i.v\ncall.i $1 2\nret.v").val, 2);
}

TEST_F(Calls, AScriptLinkedToOtherCodeUnderACallSiteRunsTheNewCode) {
  // Round 0 calls script 0 as loaded (1), then links it to script 1's code (20): rounds 1 and 2
  // call the same site again. By each form of the direct call (its last push fused into it or
  // not), the argument unused.
  for (const char* pushes : {"", "pushloc.v i\n", "push.v arg.argument0\npush.i 1\nsub.i.v\n"}) {
    kvb::GameBuilder b;
    b.AddScriptSource("one", "push.i 1\nconv.i.v\nret.v", {});
    b.AddScriptSource("two", ".locals 1\npush.i 20\nconv.i.v\npop.v.v local.v\npushloc.v v\nret.v", {});
    const int argc = *pushes ? 1 : 0;
    EXPECT_EQ(RunText(b, SumLoop(pushes, "call.i $100000 " + std::to_string(argc), "call.i $10 0\npopz.v\n"), {.args = 1},
                      {Num(5)}).val,
              41)
        << pushes;
  }
}

TEST_F(Calls, TheIndirectScriptFormTakesTheScriptFromTheFirstArgument) {
  kvb::GameBuilder b;
  b.AddScriptSource("s0", "push.i 0\nconv.i.v\nret.v");
  b.AddScriptSource("argc", "push.v arg.argument1\nret.v", {.args = 0});
  // (100001, a, b): script 1 runs with (a, b) and returns its second argument.
  const RValue r = RunText(b, "push.i 7\nconv.i.v\npush.i 5\nconv.i.v\npush.i 100001\nconv.i.v\ncall.i $499999 3\nret.v");
  EXPECT_EQ(r.val, 7);
}

TEST_F(Calls, DeclaredArgumentsThatWereNotPassedAreUndefined) {
  kvb::GameBuilder b;
  b.AddScriptSource("three", "push.v arg.argument2\nret.v", {.args = 3});
  // The largest count a code entry can declare fills far more than the stack's spare room: the
  // stack grows for them before the passed argument moves down.
  b.AddScriptSource("many", "push.v arg.argument0\nret.v", {.args = 8191});
  EXPECT_EQ(RunText(b, "push.i 1\nconv.i.v\ncall.i $100000 1\nret.v").kind, uint32_t(VALUE_UNDEFINED));
  kvb::GameBuilder c;
  c.AddScriptSource("three", "push.v arg.argument2\nret.v", {.args = 3});
  c.AddScriptSource("many", "push.v arg.argument0\nret.v", {.args = 8191});
  EXPECT_EQ(RunText(c, "push.i 7\nconv.i.v\ncall.i $100001 1\nret.v").val, 7);
}

TEST_F(Calls, AMethodsLengthMemberRaisesItsArgumentCountOnAGrownStack) {
  kvb::GameBuilder b;
  b.AddScriptSource("first", "push.v arg.argument0\nret.v", {.args = 1});
  // A method value taken as the run's argument: called with one argument and itself as callee.
  const int main = b.AddCode("main", "push.i 7\nconv.i.v\npush.i -1\nconv.i.v\npush.v arg.argument0\ncall.v 1\nret.v");
  ASSERT_TRUE(Load(b));
  RValue method = {{.v64 = 0}, 0, VALUE_UNDEFINED};
  VM_MakeMethod(&method, 100000);
  method.pObj->AddInt("length", 5000, 0);  // 80,000 bytes of undefined arguments
  EXPECT_EQ(Run(main, {method}).val, 7);
}

TEST_F(Calls, ExtensionFunctionsGoThroughTheHook) {
  static int32_t s_index = -1;
  g_pfnExtensionCallFunction = [](CObjectBase*, CObjectBase*, int32_t index, int32_t argc, RValue*, RValue* result) {
    s_index = index;
    *result = RValue{{.val = double(argc)}, 0, VALUE_REAL};
  };
  EXPECT_EQ(RunText("push.i 1\nconv.i.v\ncall.i $500003 1\nret.v").val, 1);
  EXPECT_EQ(s_index, 3);
}

TEST_F(Calls, CallingAValue) {
  kvb::GameBuilder b;
  b.AddScriptSource("twice", "push.v arg.argument0\npush.i 2\nmul.i.v\nret.v", {.args = 1});
  // Arguments, then the self value, then the callee on top.
  const RValue r = RunText(b, "push.i 21\nconv.i.v\npush.i -1\nconv.i.v\npush.i 100000\nconv.i.v\ncall.v 1\nret.v");
  EXPECT_EQ(r.val, 42);
  EXPECT_EQ(RunText("push.i 4\nconv.i.v\npush.i 5\nconv.i.v\npush.i -1\nconv.i.v\npush.i 0\nconv.i.v\ncall.v 2\nret.v").val, 9);
  EXPECT_EQ(ErrorOf("push.i -1\nconv.i.v\npush.i 77\nconv.i.v\ncall.v 0\nret.v"),
            "attempting to call invalid function with script index 77");
  EXPECT_EQ(ErrorOf("push.i -1\nconv.i.v\npush.s \"f\"\nconv.s.v\ncall.v 0\nret.v"), "Invalid callv target #2");
  g_VMBadRefsTolerated = true;
  EXPECT_EQ(ErrorOf("push.i -1\nconv.i.v\npush.s \"f\"\nconv.s.v\ncall.v 0\npopz.v\npopz.v\nexit"), "");
  g_VMBadRefsTolerated = false;
}

TEST_F(Calls, ConstructorsOnlyThroughNew) {
  kvb::GameBuilder b;
  b.AddScriptSource("ctor", "exit");
  const int ctor = b.AddCode("main", "call.i $100000 0\nret.v");
  ASSERT_TRUE(Load(b));
  Script_Main_items[0]->m_pCode->m_Flags |= CODE_FLAG_CONSTRUCTOR;
  EXPECT_THROW(Run(ctor), VmRaised);
  EXPECT_EQ(LastError(), "calling a constructor directly - constructors should only be called using new");
  g_VMPendingNew = 1;
  EXPECT_NO_THROW(Run(ctor));
  EXPECT_EQ(g_VMPendingNew, 1);
  g_VMPendingNew = 0;
}

TEST_F(Calls, MethodValuesFromNativeCode) {
  kvb::GameBuilder b;
  b.AddScriptSource("add", "push.v arg.argument0\npush.v arg.argument1\nadd.v.v\nret.v", {.args = 2});
  b.AddCode("unused", "exit");
  ASSERT_TRUE(Load(b));
  RValue a = Num(40), c = Num(2);
  RValue* args[2] = {&a, &c};
  RValue callee = Num(100000), result = Num(0);
  EXPECT_TRUE(RValue_IsMethodOrFunction(&callee));
  CallMethodValue(nullptr, nullptr, &result, 2, &callee, args);
  EXPECT_EQ(result.val, 42);
  callee = Num(0);  // the built-in sum
  CallMethodValue(nullptr, nullptr, &result, 2, &callee, args);
  EXPECT_EQ(result.val, 42);
  RValue missing = Num(100005);
  EXPECT_FALSE(RValue_IsMethodOrFunction(&missing));
  RValue text = Str("x");
  EXPECT_FALSE(RValue_IsMethodOrFunction(&text));
  EXPECT_THROW(CallMethodValue(nullptr, nullptr, &result, 0, &text, nullptr), VmRaised);
  EXPECT_EQ(LastError(), "argument is not a method, unable to call");
  RValue_Free(&text);
}

// ---- with ----

class With : public VmFixture {
 public:
  InstanceTable table;
  // Runs a with over `target` whose body calls see_self-like code: appends each self's id.
  static inline std::vector<int32_t> s_visited;
};

void Visit(RValue& result, CInstance* self, CInstance*, int, RValue*) {
  With::s_visited.push_back(g_VMInstances.getId(reinterpret_cast<CObjectBase*>(self)));
  result = RValue{{.val = 0}, 0, VALUE_REAL};
}
BuiltinFunction g_visit[] = {{"visit", Visit, 0}};

std::string WithLoop(const std::string& target) {
  return "    push.i " + target + "\n    with end\nbody:\n    call.i $0 0\n    popz.v\n    endwith body\nend:\n    exit\n";
}

TEST_F(With, VisitsInstancesInItsOrderAndRestoresSelf) {
  BuiltinTableSwap swap(g_visit);
  const int32_t obj = table.AddObject("o");
  const int32_t child = table.AddObject("child", obj);
  CObjectBase* a = table.AddInstance(obj);
  CObjectBase* b2 = table.AddInstance(child);
  CObjectBase* c = table.AddInstance(obj);
  CObjectBase* d = table.AddInstance(obj);
  struct Case {
    std::string target;
    std::vector<int32_t> order;
  } const kCases[] = {
      {"-3", {100003, 100002, 100001, 100000}},  // four: from the last to the first
      {std::to_string(child), {100001}},
      {"100002", {100002}},
      {"-4", {}},
      {"100009", {}},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.target);
    s_visited.clear();
    RunText(WithLoop(k.target));
    EXPECT_EQ(s_visited, k.order);
  }
  table.SetFlags(c, INSTANCE_CREATED | INSTANCE_DEACTIVATED);
  table.SetFlags(d, INSTANCE_CREATED | INSTANCE_MARKED);
  s_visited.clear();
  RunText(WithLoop(std::to_string(obj)));  // two: a pair record, the first runs first
  EXPECT_EQ(s_visited, (std::vector<int32_t>{100000, 100001}));
  // An instance whose object changed this step is found through the changed list, once.
  table.changed = {a, b2};
  s_visited.clear();
  RunText(WithLoop(std::to_string(child)));
  EXPECT_EQ(s_visited, (std::vector<int32_t>{100001}));
}

// Records of every size: one, a pair, the array form from three on, past the collection's
// first block (seven) and growing; through the services' collection of an object's active
// instances and, without it, through the walk and a flag read each.
TEST_F(With, EverySizeVisitsEachActiveInstanceOnceFromTheLast) {
  BuiltinTableSwap swap(g_visit);
  const int32_t obj = table.AddObject("o");
  const int32_t other = table.AddObject("other");
  std::vector<int32_t> ids;  // of obj's active instances, in creation order
  for (int i = 0; i < 40; ++i) {
    CObjectBase* o = table.AddInstance(i % 5 == 4 ? other : obj);
    if (i % 5 == 4) continue;
    if (i % 7 == 3) {
      table.SetFlags(o, INSTANCE_CREATED | INSTANCE_DEACTIVATED);
      continue;
    }
    ids.push_back(table.Id(o));
  }
  const VMInstanceServices saved = g_VMInstances;
  for (bool collect : {true, false}) {
    VMInstanceServices services = saved;
    if (!collect) services.collectActive = nullptr;
    VM_SetInstanceServices(&services);
    for (size_t n : {size_t(1), size_t(2), size_t(3), size_t(7), size_t(8), size_t(15), ids.size()}) {
      SCOPED_TRACE(testing::Message() << (collect ? "collected" : "walked") << " " << n);
      // Only the first n active instances stay active.
      for (size_t k = 0; k < ids.size(); ++k)
        table.SetFlags(VM_FindInstanceById(ids[k]), k < n ? INSTANCE_CREATED : INSTANCE_CREATED | INSTANCE_MARKED);
      std::vector<int32_t> expected(ids.begin(), ids.begin() + std::ptrdiff_t(n));
      if (n != 2) std::reverse(expected.begin(), expected.end());  // a pair runs its first first
      s_visited.clear();
      RunText(WithLoop(std::to_string(obj)));
      EXPECT_EQ(s_visited, expected);
    }
    s_visited.clear();
    RunText(WithLoop("-3"));  // every active instance, from the room's list
    EXPECT_EQ(s_visited.size(), ids.size() + 8);
  }
  VM_SetInstanceServices(&saved);
}

TEST_F(With, LeavingEarlyRestoresSelfAndOther) {
  const int32_t obj = table.AddObject("o");
  for (int i = 0; i < 3; ++i) table.AddInstance(obj);
  CObjectBase* self = CObjectBase::Alloc(4, VALUE_UNSET, OBJECT_KIND_STRUCT);
  kvb::GameBuilder b;
  const int entry = b.AddCode("t", "push.i -3\nwith end\nbody:\nleavewith\nb end\nendwith body\nend:\nexit\n");
  ASSERT_TRUE(Load(b)) << LastError();
  RValue result = Num(0);
  VM_Execute(Code(entry), self, nullptr, &result, nullptr, 0, nullptr);
  EXPECT_EQ(g_pCurrentFrame, nullptr);  // the array of three was freed on the way out (ASan)
  EXPECT_EQ(ErrorOf("push.i -5\nwith end\nbody:\nendwith body\nend:\nexit\n"), "Cannot use global in with statement");
  EXPECT_EQ(ErrorOf("push.i -7\nwith end\nbody:\nendwith body\nend:\nexit\n"), "Cannot use local in with statement");
}

// ---- Whole programs ----

class Programs : public VmFixture {};

TEST_F(Programs, RecursiveFib) {
  kvb::GameBuilder b;
  b.AddScriptSource("fib",
                    "    push.v arg.argument0\n    push.i 2\n    cmp.i.v lt\n    bf recurse\n"
                    "    push.v arg.argument0\n    ret.v\nrecurse:\n"
                    "    push.v arg.argument0\n    push.i 1\n    sub.i.v\n    call.i $100000 1\n"
                    "    push.v arg.argument0\n    push.i 2\n    sub.i.v\n    call.i $100000 1\n"
                    "    add.v.v\n    ret.v\n",
                    {.args = 1});
  EXPECT_EQ(RunText(b, "push.i 25\nconv.i.v\ncall.i $100000 1\nret.v").val, 75025);
}

TEST_F(Programs, CountingLoopOnLocals) {
  const RValue r = RunText(
      "    push.i 0\n    conv.i.v\n    pop.v.v local.i\n    push.i 0\n    conv.i.v\n    pop.v.v local.sum\n"
      "top:\n    pushloc.v i\n    push.i 1000\n    cmp.i.v lt\n    bf done\n"
      "    pushloc.v sum\n    pushloc.v i\n    push.i 3\n    mul.i.v\n    add.v.v\n    pop.v.v local.sum\n"
      "    pushloc.v i\n    push.i 1\n    add.i.v\n    pop.v.v local.i\n    b top\n"
      "done:\n    pushloc.v sum\n    ret.v\n",
      {.locals = 2});
  EXPECT_EQ(r.val, 3 * 999 * 1000 / 2);
}

TEST_F(Programs, StringBuilding) {
  RValue r = RunText(
      "    push.s \"\"\n    pop.v.s local.s\n    push.i 0\n    conv.i.v\n    pop.v.v local.i\n"
      "top:\n    pushloc.v i\n    push.i 100\n    cmp.i.v lt\n    bf done\n"
      "    pushloc.v s\n    push.s \"ab\"\n    add.s.v\n    pop.v.v local.s\n"
      "    pushloc.v i\n    push.i 1\n    add.i.v\n    pop.v.v local.i\n    b top\n"
      "done:\n    pushloc.v s\n    ret.v\n",
      {.locals = 2});
  EXPECT_EQ(TextOf(r), std::string(200, 'a').replace(0, 200, [] {
              std::string s;
              for (int i = 0; i < 100; ++i) s += "ab";
              return s;
            }()));
  RValue_Free(&r);
}

TEST_F(Programs, WithLoopCountsInstancesIntoAGlobal) {
  InstanceTable table;
  const int32_t obj = table.AddObject("o");
  for (int i = 0; i < 5; ++i) table.AddInstance(obj);
  const RValue r = RunText(
      "    push.i 0\n    conv.i.v\n    pop.v.v global.count\n"
      "    push.i " + std::to_string(obj) + "\n    with end\nbody:\n"
      "    push.v global.count\n    push.i 1\n    add.i.v\n    pop.v.v global.count\n"
      "    endwith body\nend:\n    push.v global.count\n    ret.v\n");
  EXPECT_EQ(r.val, 5);
}

}  // namespace
