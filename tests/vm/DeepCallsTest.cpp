// Call chains far deeper than a stack page: the block the run's levels live in moves many times
// while they are entered, and every level must get back exactly what it had (its arguments, its
// locals, the values it left on its value stack across the call and its call record). The block
// grows geometrically, so a chain of n calls costs time in proportion to n.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "VmFixture.h"
#include "foundation/values/RefString.h"
#include "vm/VMCall.h"
#include "vm/VM_Error.h"
#include "vm/VM_Exec.h"

namespace {

class DeepCalls : public VmFixture {};

// The distinct stack blocks the run used, seen at each script call.
std::set<const uint8_t*> s_Blocks;
void RecordBlock(int32_t, int32_t) { s_Blocks.insert(g_pCurrentFrame->pStack); }

// sq(n, s, unused): m = n - 1; if n <= 0 return 0; return n + sq(m, s) + m. Each level leaves
// its argument on its value stack across the call and reads its local after it, so the sum of
// 2n - 1 over the levels (n * n) comes out only when every level got all of them back from a
// block that moved under it. The string is passed down and released at every return; the third
// argument is declared but never passed, so each call also makes room for it.
const char* const kSquare =
    "    push.v arg.argument0\n    push.i 1\n    sub.i.v\n    pop.v.v local.m\n"
    "    push.v arg.argument0\n    push.i 0\n    cmp.i.v le\n    bf recurse\n"
    "    push.i 0\n    conv.i.v\n    ret.v\n"
    "recurse:\n"
    "    push.v arg.argument0\n"
    "    push.v arg.argument1\n    pushloc.v m\n    call.i $100000 2\n"
    "    add.v.v\n    pushloc.v m\n    add.v.v\n    ret.v\n";

TEST_F(DeepCalls, AHundredThousandLevelsKeepEveryLevelsValuesAndGrowTheBlockGeometrically) {
  constexpr int kDepth = 100000;
  kvb::GameBuilder b;
  b.AddScriptSource("sq", kSquare, {.locals = 1, .args = 3});
  const int entry = b.AddCode("main", "push.v arg.argument0\npush.i " + std::to_string(kDepth) +
                                          "\nconv.i.v\ncall.i $100000 2\nret.v");
  ASSERT_TRUE(Load(b)) << LastError();
  RValue text = Str("passed down");
  g_pfnProfilerPush = RecordBlock;
  g_VMProfilerOn = true;
  // Both loops: the plain one keeps locals in slots, the debugging one in locals objects.
  for (int debugging = 0; debugging < 2; ++debugging) {
    SCOPED_TRACE(debugging);
    s_Blocks.clear();
    g_VMDebuggerLinkActive = debugging;
    EXPECT_EQ(Run(entry, {text}).val, double(kDepth) * kDepth);
    g_VMDebuggerLinkActive = false;
    EXPECT_EQ(text.pRefString->m_RefCount, 1);
    // Some 17 MB of levels: a block that doubled from a page got there in a dozen or so moves,
    // where growing by a fixed step would have taken over a thousand.
    EXPECT_LE(s_Blocks.size(), 20u);
    EXPECT_GE(s_Blocks.size(), 8u);
  }
  g_VMProfilerOn = false;
  g_pfnProfilerPush = nullptr;
  RValue_Free(&text);
}

TEST_F(DeepCalls, EveryWayOfGrowingTheBlockKeepsTheLevelsBelowIt) {
  // Each row grows the block a different way inside a chain of 2,000 levels that each keep their
  // argument on the value stack across the call: at the call (the record), for arguments the
  // call did not pass, and in the run loop (a level that pushes 20 KB before it calls and adds them up after).
  struct Case {
    const char* name;
    std::string prologue;  // run by every level before its call
    std::string epilogue;  // after it
    uint16_t args;
    int perLevel;  // what the prologue and epilogue add to each level's result
    uint16_t locals = 0;
  };
  // 1,300 ones pushed before the call and added into its result after it.
  std::string pushes, adds;
  for (int i = 0; i < 1300; ++i) pushes += "    push.i 1\n    conv.i.v\n";
  for (int i = 0; i < 1300; ++i) adds += "    add.v.v\n";
  std::vector<Case> cases = {
      {"record", "", "", 1, 0},
      {"missing arguments", "", "", 400, 0},
      {"run loop", pushes, adds, 1, 1300},
  };
  // At the push of the call's last argument (n - 1, which goes on into the call): levels that
  // keep 1 to 3 int32s (4 bytes each) and 0 to 9 more values across the call meet the low mark
  // at each of their pushes in turn, and at the last argument's with the stack a few bytes above it.
  for (int ints = 1; ints <= 3; ++ints) {
    for (int kept = 0; kept < 10; ++kept) {
      Case c{"last argument", "", "    pop.v.v local.r\n", 1, kept, 1};
      for (int i = 0; i < ints; ++i) {
        c.prologue += "    push.i 1\n";
        c.epilogue += "    popz.i\n";
      }
      c.epilogue += "    pushloc.v r\n";
      for (int i = 0; i < kept; ++i) {
        c.prologue += "    push.i 1\n    conv.i.v\n";
        c.epilogue.insert(0, "    add.v.v\n");
      }
      cases.push_back(c);
    }
  }
  constexpr int kDepth = 2000;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.perLevel));
    kvb::GameBuilder b;
    // down(n): if n <= 0 return 0; return n + down(n - 1), with the case's pushes around the call.
    b.AddScriptSource("down",
                      "    push.v arg.argument0\n    push.i 0\n    cmp.i.v le\n    bf recurse\n"
                      "    push.i 0\n    conv.i.v\n    ret.v\n"
                      "recurse:\n"
                      "    push.v arg.argument0\n" + c.prologue +
                          "    push.v arg.argument0\n    push.i 1\n    sub.i.v\n    call.i $100000 1\n" + c.epilogue +
                          "    add.v.v\n    ret.v\n",
                      {.locals = c.locals, .args = c.args});
    EXPECT_EQ(RunText(b, "push.i " + std::to_string(kDepth) + "\nconv.i.v\ncall.i $100000 1\nret.v").val,
              double(kDepth) * (kDepth + 1) / 2 + double(c.perLevel) * kDepth);
  }
}

TEST_F(DeepCalls, TheCallStackSeenBelowAMovedBlockNamesEveryCaller) {
  // A built-in at the bottom of 2,000 levels reads the call stack after the block moved several
  // times on the way down. Each level is found through the record of the one it called, so every
  // caller must still be there, in order, with the run's first level last; in both loops (the
  // plain one enters the levels inline).
  static std::vector<std::string> s_lines;
  static int32_t s_stackSize;
  BuiltinFunction functions[] = {
      {"stack", [](RValue&, CInstance*, CInstance*, int, RValue*) {
         char* text = VM_GetCallStackText();
         std::istringstream in(text);
         KV_FREE(text);
         for (std::string line; std::getline(in, line);) s_lines.push_back(line);
         s_stackSize = g_pCurrentFrame->stackSize;
       }, 0},
  };
  BuiltinTableSwap swap(functions);
  constexpr int kDepth = 2000;
  kvb::GameBuilder b;
  // down(n): if n <= 0 { stack(); return 0 } return n + down(n - 1)
  b.AddScriptSource("down",
                    "    push.v arg.argument0\n    push.i 0\n    cmp.i.v le\n    bf recurse\n"
                    "    call.i $0 0\n    popz.v\n    push.i 0\n    conv.i.v\n    ret.v\n"
                    "recurse:\n"
                    "    push.v arg.argument0\n    push.v arg.argument0\n    push.i 1\n    sub.i.v\n"
                    "    call.i $100000 1\n    add.v.v\n    ret.v\n",
                    {.args = 1});
  const int entry = b.AddCode("main", "push.i " + std::to_string(kDepth) + "\nconv.i.v\ncall.i $100000 1\nret.v");
  ASSERT_TRUE(Load(b)) << LastError();
  for (int debugging = 0; debugging < 2; ++debugging) {
    SCOPED_TRACE(debugging);
    s_lines.clear();
    g_VMDebuggerLinkActive = debugging;
    EXPECT_EQ(Run(entry).val, double(kDepth) * (kDepth + 1) / 2);
    g_VMDebuggerLinkActive = false;
    EXPECT_GT(s_stackSize, 4 * VM_PAGE_USED);
    ASSERT_EQ(s_lines.size(), size_t(kDepth) + 2);
    for (int i = 0; i <= kDepth; ++i) EXPECT_EQ(s_lines[i], "kvl_Script_down:-1") << i;
    EXPECT_EQ(s_lines.back(), "main:-1");
  }
}

}  // namespace
