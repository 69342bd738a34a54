// The profiler's call tree, its frame accounting, the block the debugger reads and the dump.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "debug/DebugWire.h"
#include "debug/Profiler.h"
#include "support/LogCapture.h"
#include "support/TempFolder.h"

namespace {

// The tests' clock, in microseconds. Time stands still unless a test adds to this value, so the
// spans the profiler measures are exact and can be compared with plain numbers.
int64_t g_Now = 0;
int64_t FakeClock() { return g_Now; }

class ProfilerTest : public testing::Test {
 protected:
  // The profiler is one global shared by the tests, so each test restarts it here with the fake
  // clock in place before Init. TearDown frees it before taking the clock away.
  void SetUp() override {
    g_Now = 1000;
    g_Profiler.m_pfnClock = FakeClock;
    g_Profiler.Init(nullptr, 0);
    g_Profiler.SetEnabled(true);
  }
  void TearDown() override {
    g_Profiler.Free();
    g_Profiler.m_pfnClock = nullptr;
  }
  // The clock moves only between Push and Pop, so the whole span falls to this marker and to the
  // markers still open around it.
  static void Span(int32_t kind, int32_t id, int64_t micros) {
    g_Profiler.Push(kind, id);
    g_Now += micros;
    g_Profiler.Pop();
  }
};

TEST_F(ProfilerTest, SameMarkerUnderTwoParentsGivesTwoNodes) {
  g_Profiler.StartFrame();
  ASSERT_TRUE(g_ProfilerActive);
  g_Profiler.Push(kProfileCode, 5);
  Span(kProfileBuiltin, 3, 10);
  Span(kProfileBuiltin, 3, 10);
  g_Profiler.Pop();
  g_Profiler.Push(kProfileCode, 6);
  Span(kProfileBuiltin, 3, 5);
  g_Profiler.Pop();
  g_Profiler.EndFrame();
  const auto& nodes = g_Profiler.Nodes();
  // Nodes stand in the order their markers were first pushed, which is why the tests can address
  // them by index.
  ASSERT_EQ(nodes.size(), 5u);  // root, code 5, builtin 3, code 6, builtin 3
  EXPECT_EQ(nodes[2].calls, 2u);
  EXPECT_EQ(nodes[2].total, 20u);
  // Code 5 spends no time of its own: its 20 is the two 10 us spans of its child, so a total
  // includes the children.
  EXPECT_EQ(nodes[1].total, 20u);
  EXPECT_EQ(nodes[4].calls, 1u);
  EXPECT_EQ(nodes[1].nextSibling, 3);
  EXPECT_EQ(nodes[0].firstChild, 1);
}

TEST_F(ProfilerTest, PopWithoutMarkerDoesNothing) {
  g_Profiler.StartFrame();
  g_Profiler.Pop();
  g_Profiler.Pop();
  // Unmatched pops leave the depth at zero rather than wrapping it, and the next span still lands
  // directly under the root.
  EXPECT_EQ(g_Profiler.MarkerDepth(), 0u);
  Span(kProfileEngine, 4, 3);
  EXPECT_EQ(g_Profiler.Nodes()[1].calls, 1u);
}

TEST_F(ProfilerTest, TwoHundredKeysKeepTheirLinks) {
  g_Profiler.StartFrame();
  for (int i = 0; i < 200; ++i) Span(kProfileBuiltin, i, 1);
  g_Profiler.EndFrame();
  const auto& nodes = g_Profiler.Nodes();
  ASSERT_EQ(nodes.size(), 201u);
  int walked = 0;
  // Links are indices into the node array, with a negative value ending the chain. Siblings keep
  // first-push order, and a builtin's key is its bare id.
  for (int32_t i = nodes[0].firstChild; i >= 0; i = nodes[size_t(i)].nextSibling) {
    EXPECT_EQ(nodes[size_t(i)].key, uint32_t(walked));
    ++walked;
  }
  EXPECT_EQ(walked, 200);
}

TEST_F(ProfilerTest, MidFrameBlockIsZeroAndKeepsAccumulating) {
  g_Profiler.StartFrame();
  g_Now += 100;
  g_Profiler.EndFrame();
  g_Profiler.StartFrame();
  Span(kProfileCode, 1, 7);
  DebugWriter out;
  g_Profiler.WriteToDebugger(out);
  ASSERT_EQ(out.Size(), 4u);
  EXPECT_EQ(DebugReader(out.bytes.data(), 4).S32(), 0);
  g_Profiler.EndFrame();
  // The request made mid-frame reset nothing: the first frame still counts alongside the one that
  // was open.
  EXPECT_EQ(g_Profiler.FrameCount(), 2u);
}

TEST_F(ProfilerTest, BlockCarriesTheTreeAndRestarts) {
  g_Profiler.StartFrame();
  g_Profiler.StartStep();
  Span(kProfileCode, 2, 40);
  g_Profiler.EndStep();
  g_Now += 60;
  g_Profiler.EndFrame();
  DebugWriter out;
  g_Profiler.WriteToDebugger(out);
  DebugReader in(out.bytes.data(), out.Size());
  EXPECT_EQ(in.S32(), 1);
  // 40 us in the step plus 60 after it make 100 us, or 0.1 ms.
  EXPECT_FLOAT_EQ(in.Get<float>(), 0.1f);   // frame ms
  EXPECT_FLOAT_EQ(in.Get<float>(), 0.04f);  // step ms
  in.Get<float>();
  ASSERT_EQ(in.S32(), 3);  // root, DoAStep, code 2
  // Skips the root's record, five 4-byte fields: key, calls, total, first child, next sibling.
  in.Bytes(20);
  // A key is kind * 100000 + id, here 600021, just as code 2 below gives 100002.
  EXPECT_EQ(in.U32(), 21u + 6u * 100000u);
  EXPECT_EQ(in.U32(), 1u);
  EXPECT_EQ(in.U32(), 40u);
  EXPECT_EQ(in.S32(), 2);
  EXPECT_EQ(in.S32(), -1);
  EXPECT_EQ(in.U32(), 100002u);
  in.Bytes(16);
  EXPECT_EQ(in.U32(), 0u);  // no history
  EXPECT_EQ(in.Remaining(), 0u);
  // Writing a full block starts the accounting over, leaving only the root.
  EXPECT_EQ(g_Profiler.Nodes().size(), 1u);
  EXPECT_EQ(g_Profiler.FrameCount(), 0u);
}

TEST_F(ProfilerTest, PausingStopsTheFrameCount) {
  g_Profiler.StartFrame();
  g_Profiler.EndFrame();
  g_Profiler.SetPaused(true);
  g_Profiler.StartFrame();
  EXPECT_FALSE(g_ProfilerActive);
  g_Profiler.EndFrame();
  EXPECT_EQ(g_Profiler.FrameCount(), 1u);
  g_Profiler.SetPaused(false);
  g_Profiler.StartFrame();
  g_Profiler.EndFrame();
  EXPECT_EQ(g_Profiler.FrameCount(), 2u);
}

TEST_F(ProfilerTest, DumpMergesRowsByKey) {
  TempFolder folder;
  g_Profiler.StartFrame();
  g_Profiler.Push(kProfileCode, 5);
  Span(kProfileEngine, 12, 30);
  g_Profiler.Pop();
  Span(kProfileEngine, 12, 10);
  // An id without a name, which the dump prints as <?>. At 1 us it must sort below DrawRoom's
  // merged 30 + 10.
  Span(kProfileBuiltin, 99999, 1);
  g_Profiler.EndFrame();
  const std::string path = folder.Path() + "/profile.txt";
  LogCapture log;
  ASSERT_TRUE(g_Profiler.Dump(path.c_str()));
  EXPECT_TRUE(log.Contains("Dumping profile data to " + path));
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  const std::string s = text.str();
  // The platform is named by its os_type code (3).
  EXPECT_NE(s.find(" (iOS)\n"), std::string::npos) << s;
  EXPECT_NE(s.find("Frame Count:                   1"), std::string::npos);
  EXPECT_NE(s.find("CALL"), std::string::npos);
  // Both DrawRoom nodes make one row, the largest first.
  const size_t row = s.find("[DrawRoom]");
  ASSERT_NE(row, std::string::npos);
  EXPECT_EQ(s.find("[DrawRoom]", row + 1), std::string::npos);
  EXPECT_NE(s.find("<?>"), std::string::npos);
  EXPECT_LT(row, s.find("<?>"));
  EXPECT_FALSE(g_Profiler.Dump("/nonexistent-dir/x/profile.txt"));
}

}  // namespace
