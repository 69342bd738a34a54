// CInstanceIterator: the sources of each target, in their order, and what yields nothing.
#include "InstanceFixture.h"
#include "instance/InstanceIterator.h"

namespace {

class Iterator : public InstanceWorld {
 protected:
  void SetUp() override {
    InstanceWorld::SetUp();
    kvb::GameBuilder b;
    b.objects = {Object("Parent"), Object("Child", 0), Object("Other")};
    ASSERT_TRUE(Load(b));
  }
  static std::vector<CObjectBase*> Walk(int32_t target, CObjectBase* self = nullptr, CObjectBase* other = nullptr,
                                        bool inactive = false) {
    std::vector<CObjectBase*> seen;
    CInstanceIterator it;
    it.Begin(target, self, other, inactive);
    while (CObjectBase* o = it.Current()) {
      seen.push_back(o);
      it.Next();
    }
    return seen;
  }
};

TEST_F(Iterator, AnObjectTargetWalksItsSourcesInOrder) {
  CInstance* parent = Create(0);
  CInstance* child = Create(1);
  CInstance* changed = Create(2);
  CInstance* reactivated = Create(2);
  CInstance* asleep = Create(1);
  reactivated->ChangeObject(1);  // into a child of the target, moved at the flush
  Run_FlushInstanceChanges();
  reactivated->Deactivate();
  asleep->Deactivate();
  Run_FlushInstanceChanges();  // both now on the inactive list
  reactivated->Activate();     // in the activation set, still on the inactive list
  changed->ChangeObject(1);    // changed this step: still on Other's lists
  using V = std::vector<CObjectBase*>;
  EXPECT_EQ(Walk(0), (V{parent, child, changed, reactivated}));
  EXPECT_EQ(Walk(0, nullptr, nullptr, true), (V{parent, child, changed, reactivated, reactivated, asleep}))
      << "on request the inactive list follows (the re-activated one is still on it)";
  EXPECT_EQ(Walk(2), (V{changed})) << "a changed instance is on its old object's lists until the flush";
  Run_FlushInstanceChanges();
}

TEST_F(Iterator, TargetsThatNameNothingYieldNothing) {
  CInstance* a = Create(0);
  EXPECT_TRUE(Walk(-4).empty());
  EXPECT_TRUE(Walk(57).empty()) << "an object index that names no object";
  EXPECT_TRUE(Walk(-9).empty());
  EXPECT_TRUE(Walk(123456).empty()) << "an id no instance has";
  Room_EndCurrent();
  EXPECT_TRUE(Walk(-3).empty()) << "all without a room";
  (void)a;
}

TEST_F(Iterator, SelfOtherAllGlobalAndIds) {
  CInstance* a = Create(0);
  CInstance* b = Create(2);
  using V = std::vector<CObjectBase*>;
  EXPECT_EQ(Walk(-1, a, b), (V{a}));
  EXPECT_EQ(Walk(-2, a, b), (V{b}));
  EXPECT_EQ(Walk(-3), (V{a, b}));
  EXPECT_EQ(Walk(-5), (V{g_GlobalObject}));
  Instance_Destroy(b);
  b->m_InstanceFlags |= IFLAG_DEACTIVATED;
  EXPECT_EQ(Walk(b->m_ID), (V{b})) << "an id in the table yields its instance even destroyed (callers filter)";
}

// A with statement over an object takes its instances from collectActive: the active ones of
// the object's instance list (children's included), in the list's order, as walkObject and
// Instance_IsActive would pick them; when they may not fit, it asks for room enough.
TEST_F(Iterator, CollectActiveMatchesTheWalkOfActiveInstances) {
  std::vector<CInstance*> made;
  for (int i = 0; i < 12; ++i) made.push_back(Create(i % 3 == 2 ? 2 : i % 3));
  made[1]->Deactivate();
  made[3]->m_InstanceFlags |= IFLAG_MARKED;
  made[4]->m_InstanceFlags |= IFLAG_DESTROY_PENDING;
  made[6]->m_InstanceFlags &= ~IFLAG_CREATED;
  ASSERT_NE(g_VMInstances.collectActive, nullptr);
  for (int32_t object : {0, 1, 2, 57}) {
    SCOPED_TRACE(object);
    std::vector<CObjectBase*> expected;
    g_VMInstances.walkObject(
        object,
        [](CObjectBase* o, void* out) {
          if (Instance_IsActive(o)) static_cast<std::vector<CObjectBase*>*>(out)->push_back(o);
          return true;
        },
        &expected);
    std::vector<CObjectBase*> got(16, nullptr);
    const int32_t n = g_VMInstances.collectActive(object, got.data(), int32_t(got.size()));
    ASSERT_EQ(n, int32_t(expected.size()));
    got.resize(size_t(n));
    EXPECT_EQ(got, expected);
    if (n < 2) continue;
    std::vector<CObjectBase*> fewer(size_t(n), nullptr);
    const int32_t asked = g_VMInstances.collectActive(object, fewer.data(), 1);
    EXPECT_GE(asked, n) << "room for them all is asked for";
    EXPECT_EQ(fewer[1], nullptr) << "nothing is written past the capacity";
  }
  Run_FlushInstanceChanges();
}

}  // namespace
