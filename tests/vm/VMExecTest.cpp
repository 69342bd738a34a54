// The interpreter core: programs written by the builder, loaded and run; call levels, returns,
// the stack block and its growth, the frame chain and the argument globals.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "VmFixture.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/values/ObjectBase.h"
#include "foundation/values/RefString.h"
#include "kvb/Dump.h"
#include "support/LogCapture.h"
#include "vm/Script_Main.h"
#include "vm/VMBuffer.h"
#include "vm/VM_Error.h"
#include "vm/VM_Exec.h"

namespace {

class VMExec : public VmFixture {};

double AsReal(const RValue& v) {
  EXPECT_EQ(v.kind, uint32_t(VALUE_REAL));
  return v.val;
}

TEST_F(VMExec, AssembledProgramRoundTripsThroughTheDataFile) {
  const char* text =
      "    push.i 7\n"
      "    push.i 5\n"
      "    add.i.i\n"
      "    push.d 0.5\n"
      "    mul.d.i\n"
      "    push.l 3\n"
      "    sub.l.d\n"
      "    conv.d.v\n"
      "    ret.v\n";
  kvb::GameBuilder b;
  const int entry = b.AddCode("kvl_Object_o_Step_0", text);
  ASSERT_TRUE(Load(b));
  EXPECT_DOUBLE_EQ(AsReal(Run(entry)), 3.0);  // (7 + 5) * 0.5 - 3
  EXPECT_EQ(b.Disassemble(entry), text);
  EXPECT_NE(kvb::DumpText(m_File).find("mul.d.i"), std::string::npos);
}

TEST_F(VMExec, TypedResultsKeepTheirWidthAndVariablesTheirKind) {
  struct Case {
    const char* text;
    uint32_t kind;
    double value;
  } const kCases[] = {
      {"push.i 7\npush.i 5\nadd.i.i\nconv.i.v\nret.v", VALUE_REAL, 12},  // int32 -> number
      {"push.i 7\nconv.i.v\npush.i 5\nadd.i.v\nret.v", VALUE_REAL, 12},  // number + int32
      {"push.l 7\nconv.l.v\npush.i 5\nadd.i.v\nret.v", VALUE_INT64, 12},  // int64 stays
      {"push.i 2147483647\npush.i 1\nadd.i.i\nconv.i.v\nret.v", VALUE_REAL, -2147483648.0},  // wraps
      {"push.i 3\npush.l 4\nmul.l.i\nconv.l.v\nret.v", VALUE_INT64, 12},
      {"push.d 1.5\npush.i 2\nsub.i.d\nconv.d.v\nret.v", VALUE_REAL, -0.5},
      {"push.b 1\nconv.b.v\nret.v", VALUE_BOOL, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    kvb::GameBuilder b;
    const int entry = b.AddCode("t", c.text);
    ASSERT_TRUE(Load(b));
    const RValue r = Run(entry);
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_DOUBLE_EQ(r.kind == VALUE_INT64 ? double(r.v64) : r.val, c.value);
  }
}

TEST_F(VMExec, BranchesRunACountingLoop) {
  kvb::GameBuilder b;
  const int entry = b.AddCode("loop",
                              "    push.i 0\n"
                              "top:\n"
                              "    dup.i 0\n"
                              "    push.i 1000\n"
                              "    cmp.i.i lt\n"
                              "    bf done\n"
                              "    push.i 3\n"
                              "    add.i.i\n"
                              "    b top\n"
                              "done:\n"
                              "    conv.i.v\n"
                              "    ret.v\n");
  ASSERT_TRUE(Load(b));
  EXPECT_DOUBLE_EQ(AsReal(Run(entry)), 1002);
}

TEST_F(VMExec, ComparisonsFollowTheEpsilonAndNaNRules) {
  struct Case {
    const char* text;
    bool expected;
  } const kCases[] = {
      {"push.d 1.000001\npush.d 1\ncmp.d.d eq", true},  // within 0.00001
      {"push.d 1.1\npush.d 1\ncmp.d.d gt", true},
      {"push.d 1\npush.d 1.000001\ncmp.d.d lt", false},
      {"push.i 2\npush.d 2.5\ncmp.d.i lt", true},
      {"push.l 5\npush.i 5\ncmp.i.l eq", true},
      {"push.d =0x7FF8000000000000\npush.d =0x7FF8000000000000\ncmp.d.d eq", false},  // NaN
      {"push.d =0x7FF8000000000000\npush.d =0x7FF8000000000000\ncmp.d.d ne", true},
      {"push.d =0x7FF0000000000000\npush.d =0x7FF0000000000000\ncmp.d.d eq", true},  // inf == inf
      {"push.b 1\npush.b 0\ncmp.b.b gt", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    kvb::GameBuilder b;
    const int entry = b.AddCode("t", std::string(c.text) + "\nconv.b.v\nret.v");
    ASSERT_TRUE(Load(b));
    const RValue r = Run(entry);
    EXPECT_EQ(r.kind, uint32_t(VALUE_BOOL));
    EXPECT_EQ(r.val, c.expected ? 1.0 : 0.0);
  }
}

// A typed return ending the run leaves an 8- or 4-byte item on top; the run's result must still
// be a whole value of its kind, and a string must arrive holding its one reference.
TEST_F(VMExec, ATypedReturnEndingTheRunGivesAWholeValue) {
  struct Case {
    const char* text;
    uint32_t kind;
    double value;
  } const kCases[] = {
      {"push.d 2.5\nret.d", VALUE_REAL, 2.5},
      {"push.f 1.5\nret.f", VALUE_REAL, 1.5},
      {"push.i -7\nret.i", VALUE_REAL, -7},
      {"push.l 9\nret.l", VALUE_INT64, 9},
      {"push.b 1\nret.b", VALUE_BOOL, 1},
      {"ret.e", VALUE_UNDEFINED, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    kvb::GameBuilder b;
    // A number below the return: what a 16-byte read of a narrower item would take its kind from.
    const std::string text = std::string("push.d 4\nconv.d.v\n") + c.text;
    const int entry = b.AddCode("t", text);
    ASSERT_TRUE(Load(b));
    const RValue r = Run(entry);
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.flags, 0u);
    if (c.kind != VALUE_UNDEFINED) { EXPECT_DOUBLE_EQ(r.kind == VALUE_INT64 ? double(r.v64) : r.val, c.value); }
  }
}

TEST_F(VMExec, AReturnedStringIsTheResultsOnlyReference) {
  kvb::GameBuilder b;
  const int entry = b.AddCode("t", "push.d 4\nconv.d.v\npush.s \"kept\"\nret.s");
  ASSERT_TRUE(Load(b));
  RValue r = Run(entry);
  ASSERT_EQ(r.kind, uint32_t(VALUE_STRING));
  EXPECT_STREQ(RValue_GetString(&r), "kept");
  EXPECT_EQ(r.pRefString->m_RefCount, 1);
  RValue_Free(&r);  // the last reference: nothing is left for the leak checker
}

TEST_F(VMExec, EmptyCodeRunsNothingAndLeavesTheResultAlone) {
  kvb::GameBuilder b;
  const int entry = b.AddCode("empty", "");
  ASSERT_TRUE(Load(b));
  EXPECT_DOUBLE_EQ(AsReal(Run(entry)), -1);
}

TEST_F(VMExec, RunningOffTheEndAtDepthZeroLeavesTheTopAsTheResult) {
  kvb::GameBuilder b;
  const int entry = b.AddCode("t", "push.i 4\nconv.i.v");
  ASSERT_TRUE(Load(b));
  EXPECT_DOUBLE_EQ(AsReal(Run(entry)), 4);
}

// Script i (function index 100000 + i) is entry i of a builder that adds them in order.
TEST_F(VMExec, ScriptCallsReturnValuesAndRunningOffTheEndGivesZero) {
  kvb::GameBuilder b;
  b.AddScriptSource("falls_off", "push.i 99\npopz.i");
  b.AddScriptSource("exits", "exit");
  b.AddScriptSource("returns", "push.i 6\nconv.i.v\nret.v");
  const int main = b.AddCode("main",
                             "    call.i $100000 0\n"   // 0
                             "    call.i $100001 0\n"   // undefined
                             "    popz.v\n"
                             "    call.i $100002 0\n"   // 6
                             "    add.v.v\n"
                             "    ret.v\n");
  ASSERT_TRUE(Load(b));
  EXPECT_DOUBLE_EQ(AsReal(Run(main)), 6);
}

TEST_F(VMExec, ExitInACalledScriptGivesUndefined) {
  kvb::GameBuilder b;
  b.AddScriptSource("exits", "push.i 1\npopz.i\nexit");
  const int main = b.AddCode("main", "call.i $100000 0\nret.v");
  ASSERT_TRUE(Load(b));
  EXPECT_EQ(Run(main).kind, uint32_t(VALUE_UNDEFINED));
}

TEST_F(VMExec, DeclaredArgumentsThatWereNotPassedAreUndefinedAndReleasedOnReturn) {
  kvb::GameBuilder b;
  // The callee returns its declared count of argument slots through the frame.
  b.AddScriptSource("three", "exit", {0, 3, 0});
  const int main = b.AddCode("main", "push.i 1\nconv.i.v\ncall.i $100000 1\nret.v");
  ASSERT_TRUE(Load(b));
  EXPECT_EQ(Run(main).kind, uint32_t(VALUE_UNDEFINED));
}

TEST_F(VMExec, RetAtDepthZeroEndsTheRun) {
  kvb::GameBuilder b;
  const int entry = b.AddCode("t", "push.i 1\nconv.i.v\nret.v\npush.i 2\nconv.i.v\nret.v");
  ASSERT_TRUE(Load(b));
  EXPECT_DOUBLE_EQ(AsReal(Run(entry)), 1);
}

TEST_F(VMExec, CallingAScriptThatDoesNotExistIsAnError) {
  kvb::GameBuilder b;
  const int main = b.AddCode("main", "call.i $100007 0\nret.v");
  ASSERT_TRUE(Load(b));
  EXPECT_THROW(Run(main), VmRaised);
  EXPECT_EQ(LastError(), "call to non-existent script\n");
  EXPECT_EQ(g_pCurrentFrame, nullptr);  // the frame was unlinked on the way out
}

TEST_F(VMExec, ACallChainDeeperThanOnePageGrowsTheBlockAndUnwinds) {
  // 400 call levels of 112-byte records need far more than the 16 KiB of a page.
  constexpr int kDepth = 400;
  kvb::GameBuilder b;
  for (int i = 0; i < kDepth; ++i) {
    const std::string next = "call.i $" + std::to_string(100000 + i + 1) + " 0\n";
    b.AddScriptSource("s" + std::to_string(i), i + 1 < kDepth ? next + "ret.v" : "push.i 42\nconv.i.v\nret.v");
  }
  const int main = b.AddCode("main", "call.i $100000 0\nret.v");
  ASSERT_TRUE(Load(b));
  EXPECT_DOUBLE_EQ(AsReal(Run(main)), 42);
}

TEST_F(VMExec, ManyPushesGrowTheBlockInTheRunLoop) {
  std::string text;
  for (int i = 0; i < 6000; ++i) text += "push.i 1\n";  // 24,000 bytes of int32s
  for (int i = 1; i < 6000; ++i) text += "add.i.i\n";
  text += "conv.i.v\nret.v\n";
  kvb::GameBuilder b;
  const int entry = b.AddCode("t", text);
  ASSERT_TRUE(Load(b));
  EXPECT_DOUBLE_EQ(AsReal(Run(entry)), 6000);
}

// The distance of the run's argument area from the top of its stack block, as the first script
// call records it: 16 + 16 x slots both in a page and in a dedicated block (whose area starts
// 1,008 bytes into 16 x slots + 1,024 bytes).
int32_t s_CallerArgsDistance = 0;
int32_t s_PagesInUse = 0;
void RecordCall(int32_t, int32_t) {
  const VMFrame* frame = g_pCurrentFrame;
  s_CallerArgsDistance =
      int32_t(frame->pStack + frame->stackSize - reinterpret_cast<const uint8_t*>(frame->pLevel->pCallRecord->pCaller->level.pArgs));
  s_PagesInUse = g_VMStackPool.GetCounts().used;
}

TEST_F(VMExec, ArgumentSlotsStayInThePageUpTo959AndTheGlobalsAreRestored) {
  kvb::GameBuilder b;
  b.AddScriptSource("s", "exit");
  const int entry = b.AddCode("t", "call.i $100000 0\nexit");
  ASSERT_TRUE(Load(b));
  RValue outer[2] = {Num(1), Num(2)};
  g_pArgs = outer;
  g_ArgCount = 2;
  g_pfnProfilerPush = RecordCall;
  g_VMProfilerOn = true;
  struct Case {
    int slots;
    int pagesDuringRun;
  // Up to 951 slots the first record lies 1,024 bytes above the page's start; from 952 the run
  // grows the block before its first instruction, and from 960 it starts in a dedicated block.
  } const kCases[] = {{951, 1}, {959, 0}, {960, 0}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.slots);
    std::vector<RValue> args(c.slots, Num(3));
    const int32_t pagesBefore = g_VMStackPool.GetCounts().used;
    RValue result = Num(0);
    VM_Execute(Code(entry), nullptr, nullptr, &result, nullptr, c.slots, args.data());
    EXPECT_EQ(s_CallerArgsDistance, 16 + 16 * c.slots);
    EXPECT_EQ(s_PagesInUse - pagesBefore, c.pagesDuringRun);
    EXPECT_EQ(g_VMStackPool.GetCounts().used, pagesBefore);  // everything went back
    EXPECT_EQ(g_pArgs, outer);
    EXPECT_EQ(g_ArgCount, 2);
  }
  g_VMProfilerOn = false;
  g_pfnProfilerPush = nullptr;
  g_pArgs = nullptr;
  g_ArgCount = 0;
}

CObjectBase* s_CalleeLocals = nullptr;
const char* s_CallerLocalsClass = nullptr;
void RecordLocals(int32_t, int32_t) {
  s_CalleeLocals = g_pCurrentFrame->pLevel->pLocals;
  const CObjectBase* caller = g_pCurrentFrame->pLevel->pCallRecord->pCaller->level.pLocals;
  s_CallerLocalsClass = caller ? caller->m_pClassName : nullptr;
}

TEST_F(VMExec, EachCallLevelWithLocalsGetsALocalsObject) {
  kvb::GameBuilder b;
  b.AddScriptSource("s", "exit", {2, 0, 0});
  b.AddScriptSource("none", "exit", {2, 0, 4});  // flag bit 2: calls give it no locals object
  const int entry = b.AddCode("t", "call.i $100000 0\npopz.v\ncall.i $100001 0\nexit", {3, 0, 0});
  ASSERT_TRUE(Load(b));
  g_pfnProfilerPush = RecordLocals;
  g_VMProfilerOn = true;
  Run(entry);
  g_VMProfilerOn = false;
  g_pfnProfilerPush = nullptr;
  EXPECT_EQ(s_CalleeLocals, nullptr);  // the last call: no locals object
  EXPECT_STREQ(s_CallerLocalsClass, "Locals");
}

// Inside the callee: a try block at its level makes a try active while it has an address.
bool s_TryActiveWithCatch = false, s_TryActiveWithout = true;
void EnterTry(int32_t, int32_t) {
  auto* record = static_cast<VMTryRecord*>(KV_ALLOC(sizeof(VMTryRecord)));
  *record = {nullptr, nullptr, nullptr, 0, 12, -1, 0, 0, 0};
  g_pCurrentFrame->pLevel->pCallRecord->pTryRecords = record;  // the return frees it
  s_TryActiveWithCatch = VM_IsTryActive();
  record->catchAddress = -1;
  s_TryActiveWithout = VM_IsTryActive();
}

TEST_F(VMExec, ATryIsActiveWhileARunningLevelHasACatchOrFinally) {
  kvb::GameBuilder b;
  b.AddScriptSource("s", "exit");
  const int entry = b.AddCode("t", "call.i $100000 0\nexit");
  ASSERT_TRUE(Load(b));
  EXPECT_FALSE(VM_IsTryActive());
  g_pfnProfilerPush = EnterTry;
  g_VMProfilerOn = true;
  Run(entry);
  g_VMProfilerOn = false;
  g_pfnProfilerPush = nullptr;
  EXPECT_TRUE(s_TryActiveWithCatch);
  EXPECT_FALSE(s_TryActiveWithout);
}

// A fatal end as a test observes it: the status the process would have ended with.
struct ProcessEnd {
  int32_t status;
};

void BreakSentinel(int32_t, int32_t) { g_pCurrentFrame->pLevel->pCallRecord->sentinel = 0; }

// Ways a call record loses its sentinel: code that pops past its empty stack and pushes over the
// record of its call level (found when the level is left), the same at the run's first level
// (found when the run ends), and a record broken behind the interpreter's back.
struct BrokenRecord {
  const char* name;
  const char* script;
  const char* code;
  void (*profilerPush)(int32_t, int32_t);
};
const BrokenRecord kBrokenRecords[] = {
    {"a called script spills", "popz.i\npush.i 0\nexit", "call.i $100000 0\npopz.v\nexit", nullptr},
    {"the first level spills", "exit", "popz.i\npush.i 0\nexit", nullptr},
    {"broken on entry", "exit", "call.i $100000 0\nexit", BreakSentinel},
};

TEST_F(VMExec, ACallRecordWithAWrongSentinelEndsTheProcessWithStatus1) {
  for (const BrokenRecord& c : kBrokenRecords) {
    SCOPED_TRACE(c.name);
    kvb::GameBuilder b;
    b.AddScriptSource("s", c.script);
    const int entry = b.AddCode("t", c.code);
    ASSERT_TRUE(Load(b));
    g_pfnProfilerPush = c.profilerPush;
    g_VMProfilerOn = c.profilerPush != nullptr;

    // In the process: the end is observed through the exit hook, and the run unwinds cleanly.
    const int32_t pagesBefore = g_VMStackPool.GetCounts().used;
    g_pfnVMExit = [](int32_t status) { throw ProcessEnd{status}; };
    int32_t status = 0;
    {
      LogCapture log;
      try {
        Run(entry);
      } catch (const ProcessEnd& end) {
        status = end.status;
      }
      EXPECT_TRUE(log.Contains("VM call record corrupt: sentinel is not 0xAABBCCDD")) << log.Text();
    }
    g_pfnVMExit = nullptr;
    EXPECT_EQ(status, 1);
    EXPECT_EQ(g_pCurrentFrame, nullptr);
    EXPECT_EQ(g_VMStackPool.GetCounts().used, pagesBefore);

    // As a process: it exits with status 1, not by a signal.
    EXPECT_EXIT(Run(entry), testing::ExitedWithCode(1), "VM call record corrupt: sentinel is not 0xAABBCCDD");
    g_VMProfilerOn = false;
    g_pfnProfilerPush = nullptr;
  }
}

TEST_F(VMExec, CodeExecuteRunsWithTheCurrentArguments) {
  kvb::GameBuilder b;
  const int entry = b.AddCode("t", "push.i 1\nconv.i.v\nret.v");
  ASSERT_TRUE(Load(b));
  RValue result = Num(0);
  g_VMErrorOccurred = 1;
  EXPECT_TRUE(Code_Execute(nullptr, nullptr, Code(entry), &result));
  EXPECT_EQ(g_VMErrorOccurred, 0);
  EXPECT_DOUBLE_EQ(AsReal(result), 1);
}

TEST_F(VMExec, NativeCodeSeesTheArgumentsOfTheLevelThatCallsIt) {
  // main(1, 8) calls inner(5), which runs no native code itself but calls reader(its argument),
  // which reads it through a handler. Afterwards a built-in and the argument read with an index
  // (a handler) must see main's arguments, not those of a level that has returned. 5 + 5 + 8.
  static std::vector<std::pair<int32_t, double>> s_seen;
  s_seen.clear();
  BuiltinFunction functions[] = {
      {"peek", [](RValue&, CInstance*, CInstance*, int, RValue*) {
         s_seen.emplace_back(g_ArgCount, g_ArgCount > 0 ? g_pArgs[g_ArgCount - 1].val : -1);
       }, 0},
  };
  BuiltinTableSwap swap(functions);
  kvb::GameBuilder b;
  b.AddScriptSource("inner", "push.v arg.argument0\ncall.i $100001 1\nret.v", {.args = 1});
  b.AddScriptSource("reader", "push.i 0\npush.v arg.argument[]\nret.v", {.args = 1});
  const int entry = b.AddCode("main",
                              "push.i 5\nconv.i.v\ncall.i $100000 1\ncall.i $0 0\npopz.v\n"
                              "push.i 5\nconv.i.v\ncall.i $100000 1\nadd.v.v\n"
                              "push.i 1\npush.v arg.argument[]\nadd.v.v\ncall.i $0 0\npopz.v\nret.v");
  ASSERT_TRUE(Load(b)) << LastError();
  EXPECT_EQ(Run(entry, {Num(1), Num(8)}).val, 18);
  EXPECT_EQ(s_seen, (std::vector<std::pair<int32_t, double>>{{2, 8}, {2, 8}}));
}

TEST_F(VMExec, CapturedErrorsStopTheRunAfterTheInstruction) {
  kvb::GameBuilder b;
  // An unsupported pair reports and, while errors are captured, ends the run.
  const int entry = b.AddCode("t", "push.b 1\npush.b 1\nadd.b.b\npush.i 5\nconv.i.v\nret.v");
  ASSERT_TRUE(Load(b));
  g_VMErrorCapture = 1;
  const RValue r = Run(entry);
  g_VMErrorCapture = 0;
  EXPECT_EQ(g_VMErrorOccurred, 1);
  EXPECT_FALSE(r.kind == VALUE_REAL && r.val == 5);  // the rest did not run
}

TEST_F(VMExec, HandlerErrorsCarryTheirText) {
  kvb::GameBuilder b;
  const int entry = b.AddCode("t", "push.b 1\npush.b 1\nadd.b.b\nret.v");
  ASSERT_TRUE(Load(b));
  EXPECT_THROW(Run(entry), VmRaised);
  EXPECT_EQ(LastError(), "DoAdd :: Execution Error");
}

}  // namespace
