// The state diff on two saved states of a loaded game: the report's texts and order, what counts
// as a difference, and the check of the object graph's shape.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RoomWorld.h"
#include "net/rollback/RollbackState.h"
#include "net/rollback/RollbackStream.h"

namespace {

// Each test saves the loaded game, changes an instance or the rollback state, saves again and
// compares the lines printed by Rollback_DiffStates with exact texts. Save returns an owned copy
// of the state, Diff captures the report, and Between strips its frame so that just the
// differences are left. Instances are changed in place, so the first state has to be saved before
// the change. The expected texts are literal, so new wording in the report has to be carried over
// here.
constexpr int32_t kManaged = 0;

class RollbackDiff : public RoomWorld {
 protected:
  void SetUp() override {
    RoomWorld::SetUp();
    kvb::GameBuilder b;
    kvb::ObjectRecord managed = Object("obj_managed");
    managed.managed = true;
    b.objects = {managed};
    b.header.lastInstanceId = 100000;
    ASSERT_TRUE(Load(b));
    // Keeps the global counter equal to the last instance id written in the game's header.
    g_LastInstanceId = 100000;
    Rollback_InitState();
  }
  void TearDown() override {
    // The rollback state is global: without this a value such as the frame number 5 set by one
    // test would still be there in the next.
    Rollback_InitState();
    RoomWorld::TearDown();
  }
  // The call hands over two buffers that the caller must free. The ids are requested because the
  // call takes them, then dropped; the state is copied into a vector before its buffer is
  // released.
  static std::vector<uint8_t> Save() {
    uint8_t* bytes = nullptr;
    int32_t size = 0, idSize = 0;
    int32_t* ids = nullptr;
    EXPECT_TRUE(Rollback_SaveGameState(&bytes, &size, &ids, &idSize));
    std::vector<uint8_t> state(bytes, bytes + size);
    free(bytes);
    free(ids);
    return state;
  }
  // The report's lines.
  static std::vector<std::string> Diff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Rollback_DiffStates(a.data(), int32_t(a.size()), b.data(), int32_t(b.size()));
    // Joins the two streams one after the other, so lines sent to different streams would not keep
    // the order in which they were printed.
    const std::string text = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    std::vector<std::string> lines;
    size_t start = 0;
    // A line counts once its newline is found; a last piece without one is dropped. "a\nb\n" gives
    // "a" and "b".
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
      lines.push_back(text.substr(start, end - start));
    return lines;
  }
  // Needs at least three lines: the opening banner, the position and the closing banner. A report
  // without differences has exactly these, so the result is then empty.
  static std::vector<std::string> Between(const std::vector<std::string>& lines) {
    // Without the banners and the byte position.
    return std::vector<std::string>(lines.begin() + 2, lines.end() - 1);
  }
};

TEST_F(RollbackDiff, IdenticalStatesPrintOnlyTheBannersAndTheirLength) {
  CInstance* i = Create(kManaged, 1, 2);
  i->AddReal("v", 1, 0);
  const std::vector<uint8_t> a = Save();
  // With no differing byte the reported position is the full length of the state.
  EXPECT_EQ(Diff(a, a), (std::vector<std::string>{"============= Diff =============",
                                                  "Diff at byte position " + std::to_string(a.size()),
                                                  "=========== End Diff ==========="}));
}

TEST_F(RollbackDiff, FieldsMembersAndTheFrameInRecordOrder) {
  CInstance* i = Create(kManaged, 1, 2);
  i->AddReal("v", 1, 0);
  i->AddString("s", "a", 0);
  const std::vector<uint8_t> a = Save();
  g_RollbackState.currentFrame = 5;
  i->m_X = 3;
  // The alarm was at -1 before, and the report gives the old and new values under "timer[]"
  // without the index 4.
  i->m_Alarm[4] = 9;
  // Adding a member under a name that exists replaces its value, so the report shows a changed
  // value and not a new member.
  i->AddReal("v", 2, 0);
  i->AddString("s", "b", 0);
  const std::vector<uint8_t> b = Save();
  const std::vector<std::string> lines = Diff(a, b);
  EXPECT_EQ(lines[1], "Diff at byte position 0");
  EXPECT_EQ(Between(lines), (std::vector<std::string>{
                                "Diff in current frame: base: 0 rollback: 5",
                                "Instance 0 (obj_managed) diff in i_x: 1.000000 3.000000",
                                "Instance 0 (obj_managed) diff in timer[]: -1 9",
                                "Instance 0 (obj_managed) diff in varMap.v: 1.000000 2.000000",
                                "Instance 0 (obj_managed) diff in varMap.s: a b",
                            }));
}

TEST_F(RollbackDiff, NumbersEqualInSinglePrecisionAreNotReportedButKindsAre) {
  CInstance* i = Create(kManaged);
  i->AddReal("v", 0.1, 0);
  i->AddReal("k", 1, 0);
  const std::vector<uint8_t> a = Save();
  // Floats near 0.1 lie about 7.5e-9 apart, so adding 1e-12 gives a different double but the same
  // float, and no line is expected for v.
  i->AddReal("v", 0.1 + 1e-12, 0);
  // The number stays 1 while its kind goes from real (0) to 64-bit integer (10), which must be
  // reported although the values compare equal.
  i->AddInt64("k", 1, 0);
  const std::vector<uint8_t> b = Save();
  const std::vector<std::string> lines = Between(Diff(a, b));
  EXPECT_EQ(lines, (std::vector<std::string>{"Instance 0 (obj_managed) diff in kind of rvalues of varMap.k: 0 10"}));
}

TEST_F(RollbackDiff, ASharedStructAgainstTwoCopiesIsAGraphDifferenceAtTheSecondMember) {
  CInstance* i = Create(kManaged);
  // One struct under two members: when the walk reaches q in the first state, it has already met
  // the object through p.
  CObjectBase* shared = Rollback_NewEmptyStruct();
  i->AddObject("p", shared, 0);
  i->AddObject("q", shared, 0);
  const std::vector<uint8_t> a = Save();
  // Now q holds a struct of its own, so at the same place one walk finds a known object (1) and
  // the other a new one (0).
  i->AddObject("q", Rollback_NewEmptyStruct(), 0);
  const std::vector<uint8_t> b = Save();
  const std::vector<std::string> lines = Between(Diff(a, b));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Diff in state len: base: " + std::to_string(a.size()) + " rollback: " + std::to_string(b.size()),
                       "Instance 0 (obj_managed) diff in graph structure: orig instance seen: 1 rollback instance seens: 0"}));
}

TEST_F(RollbackDiff, DifferentInstanceCountsPrintOneLine) {
  Create(kManaged);
  const std::vector<uint8_t> a = Save();
  CInstance* second = Create(kManaged);
  // This position must not show up in the report: with 1 instance against 2, the count line is the
  // last difference printed.
  second->m_X = 50;
  const std::vector<uint8_t> b = Save();
  const std::vector<std::string> lines = Between(Diff(a, b));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Diff in state len: base: " + std::to_string(a.size()) + " rollback: " + std::to_string(b.size()));
  EXPECT_EQ(lines[1], "Diff in number of instances: 1 != 2");
}

TEST_F(RollbackDiff, AMemberOnOneSideOnlyShowsWhereTheWalksPart) {
  CInstance* i = Create(kManaged);
  i->AddReal("first", 1, 0);
  const std::vector<uint8_t> a = Save();
  i->AddReal("second", 2, 0);
  const std::vector<std::string> lines = Between(Diff(a, Save()));
  ASSERT_FALSE(lines.empty());
  bool walksPart = false;
  // Either text is accepted: the walks may part at differing variable ids, or at one side having
  // an element left (1) when the other has none (0).
  for (const std::string& l : lines)
    walksPart = walksPart || l.rfind("Instance 0 (obj_managed) diff in variable ids varMap.", 0) == 0 ||
                l == "Diff in number of hashmap elements [0]: orig iter state: 0 rollback iter state: 1";
  EXPECT_TRUE(walksPart) << lines[0];
}

TEST_F(RollbackDiff, UnreadableStatesAreSaidSoAndTheRestGoesOn) {
  Create(kManaged);
  std::vector<uint8_t> a = Save();
  // Keeps the first 20 bytes of a good state, so the second state ends before its instances can be
  // read.
  std::vector<uint8_t> b(a.begin(), a.begin() + 20);
  const std::vector<std::string> lines = Diff(a, b);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Couldn't deserialize rollback instances"), lines.end());
  EXPECT_EQ(lines.back(), "=========== End Diff ===========");
}

}  // namespace
