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

}  // namespace
