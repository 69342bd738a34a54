// The debugging run loop: table dispatch, the debugger's step requests and the pause they cause.
#include <gtest/gtest.h>

#include "VmFixture.h"
#include "foundation/system/DebugConsole.h"
#include "vm/Code_Main.h"
#include "vm/VMBreak.h"
#include "vm/VMHandlers.h"
#include "vm/VM_Exec.h"

namespace {

const char kSource[] = "source";

class DebugLoop : public VmFixture {
 protected:
  void SetUp() override {
    VmFixture::SetUp();
    g_pfnDebugGetSourceText = [](int32_t) { return kSource; };
    g_pfnVMGetSourceLine = Line;
    g_VMDebuggerLinkActive = true;
    g_DebuggerConnected = true;
    g_pfnDebugPauseLoop = Pause;
    s_Lines.clear();
    s_Pauses.clear();
  }
  void TearDown() override {
    g_VMDebuggerLinkActive = false;
    g_DebuggerConnected = false;
    g_pfnDebugPauseLoop = nullptr;
    g_pfnDebugGetSourceText = nullptr;
    g_pfnVMGetSourceLine = nullptr;
    g_VMStepRequest = {-1, 0, nullptr, 0, nullptr, false};
    VmFixture::TearDown();
  }
  // One line per instruction; every question is recorded with the code that asked.
  struct Asked {
    std::string code;
    int32_t pc;
  };
  static inline std::vector<Asked> s_Lines;
  // Where the debugger was asked to pause.
  static inline std::vector<Asked> s_Pauses;
  static void Pause() { s_Pauses.push_back({g_pCurrentFrame->pLevel->pCode->m_pName, g_pCurrentFrame->pLevel->pc}); }
  static int32_t Line(VMBuffer*, const char*, int32_t pc) {
    s_Lines.push_back({g_pCurrentFrame->pLevel->pCode->m_pName, pc});
    return pc / 4;
  }
};

TEST_F(DebugLoop, RunsProgramsThroughTheHandlerTable) {
  kvb::GameBuilder b;
  b.AddScriptSource("three", "push.i 3\nconv.i.v\nret.v");
  const int entry = b.AddCode("main", "call.i $100000 0\npush.i 4\nconv.i.v\nadd.v.v\nret.v");
  ASSERT_TRUE(Load(b));
  const RValue r = Run(entry);
  EXPECT_EQ(r.val, 7);
  EXPECT_TRUE(s_Lines.empty());  // no step requested, no line asked
}

TEST_F(DebugLoop, SteppingOverACallBreaksBackInTheCaller) {
  kvb::GameBuilder b;
  b.AddScriptSource("callee", "push.i 3\npopz.i\npush.i 4\nconv.i.v\nret.v");
  const int entry = b.AddCode("main", "call.i $100000 0\npopz.v\nexit");
  ASSERT_TRUE(Load(b));
  // As if the debugger had stopped on the call (line 0, depth 1) and was asked to step over it.
  g_VMStepRequest = {1, 0, kSource, 1, nullptr, false};
  Run(entry);  // the paused instruction still runs
  ASSERT_EQ(s_Pauses.size(), 1u);
  EXPECT_EQ(s_Pauses[0].code, "main");
  EXPECT_EQ(s_Pauses[0].pc, 8);
  ASSERT_FALSE(s_Lines.empty());
  EXPECT_EQ(s_Lines.back().code, "main");
  EXPECT_EQ(s_Lines.back().pc, 8);  // the popz after the call
  EXPECT_EQ(g_VMStepRequest.mode, -1);
  bool askedInCallee = false;
  for (const Asked& a : s_Lines) askedInCallee |= a.code == "kvl_Script_callee";
  EXPECT_TRUE(askedInCallee);  // it went through the callee without stopping
}

TEST_F(DebugLoop, StepIntoBreaksAtTheNextInstruction) {
  kvb::GameBuilder b;
  const int entry = b.AddCode("main", "push.i 1\npopz.i\nexit");
  ASSERT_TRUE(Load(b));
  g_VMStepRequest = {0, 99, kSource, 1, nullptr, false};
  Run(entry);
  ASSERT_EQ(s_Lines.size(), 1u);
  EXPECT_EQ(s_Lines[0].pc, 0);
  ASSERT_EQ(s_Pauses.size(), 1u);
  EXPECT_EQ(s_Pauses[0].pc, 0);
}

}  // namespace
