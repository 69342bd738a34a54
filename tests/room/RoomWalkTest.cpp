// The frame's walks over a room's active list: what a visit does to the list (an instance linked
// at the end or the head, the next one or the visited one unlinked) leaves the walk visiting what
// the plain loop over the links visits, whether the walk takes its copy of the list on the way or
// reads one it kept from an earlier walk; a list changed between walks is not read from the copy.
#include <functional>
#include <memory>
#include <vector>

#include "RoomWorld.h"
#include "room/Room_Walk.h"

namespace {

class RoomWalk : public RoomWorld {
 protected:
  // An empty game loaded, as the runner has one before any instance is made: the instances'
  // shared prototype is then one of the run's roots.
  void SetUp() override {
    RoomWorld::SetUp();
    kvb::GameBuilder b;
    ASSERT_TRUE(Load(b));
  }

  // Instances 1 to 4 on the room's active list, in that order; 8 and 9 for visits to link.
  struct Scene {
    Scene() {
      for (int32_t id : {1, 2, 3, 4, 8, 9}) made.push_back(std::make_unique<CInstance>(id, -1, false, 0.0f, 0.0f));
      for (int32_t id : {1, 2, 3, 4}) room.LinkInstance(At(id), false, false);
    }
    ~Scene() {
      for (auto& i : made) room.UnlinkInstance(i.get(), false);
    }
    CInstance* At(int32_t id) {
      for (auto& i : made)
        if (i->m_ID == id) return i.get();
      return nullptr;
    }
    CRoom room;
    std::vector<std::unique_ptr<CInstance>> made;
  };
  using Action = std::function<void(Scene&, CInstance*)>;
  enum class Walk { kPlain, kTaking, kKept };

  // The ids visited by one walk of the scene, the visit doing `action` to the visited instance.
  static std::vector<int32_t> Visited(Walk walk, const Action& action) {
    Scene s;
    if (walk == Walk::kKept) Room_WalkActive(&s.room, [](CInstance*) {});
    std::vector<int32_t> ids;
    auto visit = [&](CInstance* i) {
      ids.push_back(i->m_ID);
      action(s, i);
    };
    if (walk == Walk::kPlain) {
      for (CInstance* i = s.room.m_pActiveFirst; i; i = i->m_pNext) visit(i);
    } else {
      Room_WalkActive(&s.room, visit);
    }
    return ids;
  }
};

TEST_F(RoomWalk, VisitsWhatThePlainLoopVisitsWhateverTheVisitsDoToTheList) {
  struct Case {
    const char* what;
    Action action;
    std::vector<int32_t> expect;
  };
  const Case cases[] = {
      {"nothing changes", [](Scene&, CInstance*) {}, {1, 2, 3, 4}},
      {"the second visit links one at the end",
       [](Scene& s, CInstance* i) {
         if (i->m_ID == 2) s.room.LinkInstance(s.At(9), false, false);
       },
       {1, 2, 3, 4, 9}},
      {"the third visit links one at the head",
       [](Scene& s, CInstance* i) {
         if (i->m_ID == 3) s.room.LinkInstance(s.At(8), false, true);
       },
       {1, 2, 3, 4}},
      {"the second visit unlinks the third",
       [](Scene& s, CInstance* i) {
         if (i->m_ID == 2) s.room.UnlinkInstance(s.At(3), false);
       },
       {1, 2, 4}},
      {"the second visit unlinks itself",
       [](Scene& s, CInstance* i) {
         if (i->m_ID == 2) s.room.UnlinkInstance(i, false);
       },
       {1, 2}},
      {"the last visit unlinks the first and links it again at the end",
       [](Scene& s, CInstance* i) {
         if (i->m_ID != 4) return;
         s.room.UnlinkInstance(s.At(1), false);
         s.room.LinkInstance(s.At(1), false, false);
       },
       {1, 2, 3, 4, 1}},
  };
  for (const Case& c : cases) {
    const std::vector<int32_t> plain = Visited(Walk::kPlain, c.action);
    ASSERT_EQ(plain, c.expect) << c.what;
    EXPECT_EQ(Visited(Walk::kTaking, c.action), plain) << c.what << ", copy taken on the way";
    EXPECT_EQ(Visited(Walk::kKept, c.action), plain) << c.what << ", copy kept from an earlier walk";
  }
}

TEST_F(RoomWalk, AListChangedBetweenWalksIsWalkedAsItIsNow) {
  Scene s;
  auto ids = [&] {
    std::vector<int32_t> v;
    Room_WalkActive(&s.room, [&](CInstance* i) { v.push_back(i->m_ID); });
    return v;
  };
  EXPECT_EQ(ids(), (std::vector<int32_t>{1, 2, 3, 4}));
  s.room.LinkInstance(s.At(8), false, true);
  s.room.UnlinkInstance(s.At(3), false);
  EXPECT_EQ(ids(), (std::vector<int32_t>{8, 1, 2, 4}));
  EXPECT_EQ(ids(), (std::vector<int32_t>{8, 1, 2, 4}));
  // The deactivated list is another list: linking there leaves the active one's copy good.
  s.room.LinkInstance(s.At(9), true, false);
  EXPECT_EQ(ids(), (std::vector<int32_t>{8, 1, 2, 4}));
  s.room.UnlinkInstance(s.At(9), true);
}

}  // namespace
