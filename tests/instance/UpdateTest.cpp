// The Update and Draw orders on builder-made games: the stage order with inherited events, what
// instances made during a stage receive, alarms, animation, the boundary events, a room request
// that ends the frame, the destroy pass and asynchronous events.
#include <utility>

#include "InstanceFixture.h"
#include "assets/Sprite.h"
#include "runner/Run_Async.h"
#include "vm/VM_Exec.h"

namespace {

using Strings = std::vector<std::string>;

class Frames : public InstanceWorld {
 protected:
  struct Shows {
    int object;  // 0 M, 1 N
    int32_t type, number;
    const char* what;
  };
  // A game of two objects: M (0), whose Step of the given kind calls the hook, and N (1); the
  // events listed show "<object> <what>".
  void LoadHookGame(int32_t hookStep, std::initializer_list<Shows> shows) {
    kvb::GameBuilder b;
    kvb::ObjectRecord objects[2] = {Object("M"), Object("N")};
    objects[0].events.push_back({3, hookStep, b.AddCode("kvl_M_hook", CallHook())});
    for (const Shows& s : shows) AddShowEvent(b, objects[s.object], s.type, s.number, s.what);
    b.objects = {objects[0], objects[1]};
    ASSERT_TRUE(Load(b));
  }
};

// Runs one Update and returns what it showed.
Strings Step() {
  InstanceWorld::Shown().clear();
  Run_Update();
  return InstanceWorld::Shown();
}

TEST_F(Frames, StagesRunInOrderWithInheritedEventsInAscendingObjectOrder) {
  kvb::GameBuilder b;
  kvb::ObjectRecord p = Object("P"), c = Object("C", 0);
  AddShowEvent(b, p, 3, 1, "begin");
  AddShowEvent(b, p, 2, 0, "alarm");
  AddShowEvent(b, p, 3, 0, "step");
  AddShowEvent(b, p, 3, 2, "end");
  AddShowEvent(b, c, 3, 0, "step");
  b.objects = {p, c};
  ASSERT_TRUE(Load(b));
  CInstance* child = Create(1);
  CInstance* parent = Create(0);
  child->m_Alarm[0] = parent->m_Alarm[0] = 1;
  EXPECT_EQ(Step(), (Strings{"P begin", "P begin", "P alarm", "P alarm", "P step", "C step", "P end", "P end"}));
  EXPECT_EQ(Step(), (Strings{"P begin", "P begin", "P step", "C step", "P end", "P end"}));
  EXPECT_EQ(parent->m_Alarm[0], -1) << "an alarm at 0 becomes -1 without firing";
}

TEST_F(Frames, AnInstanceMadeInStepGetsEndStepButNotStep) {
  LoadHookGame(STEP_NORMAL, {{1, 3, 0, "step"}, {1, 3, 2, "end"}});
  Create(0);
  bool once = true;
  Hook() = [&](CInstance*) {
    if (std::exchange(once, false)) Create(1);
  };
  EXPECT_EQ(Step(), (Strings{"N end"}));
  EXPECT_EQ(Step(), (Strings{"N step", "N end"}));
}

TEST_F(Frames, AlarmsCountDownToTheirEvent) {
  kvb::GameBuilder b;
  kvb::ObjectRecord a = Object("A");
  a.events.push_back({2, 5, -1});  // listed without code: the alarm still counts down
  AddShowEvent(b, a, 2, 11, "alarm 11");
  b.objects = {a};
  ASSERT_TRUE(Load(b));
  CInstance* i = Create(0);
  i->m_Alarm[11] = 2;
  i->m_Alarm[5] = 1;
  EXPECT_TRUE(Step().empty());
  EXPECT_EQ(i->m_Alarm[5], 0);
  EXPECT_EQ(Step(), (Strings{"A alarm 11"}));
  EXPECT_TRUE(Step().empty());
  EXPECT_EQ(i->m_Alarm[11], -1);
}

TEST_F(Frames, AnimationWrapsAndRunsAnimationEnd) {
  kvb::GameBuilder b;
  kvb::ObjectRecord a = Object("A");
  AddShowEvent(b, a, 7, 7, "animation end");
  b.objects = {a};
  ASSERT_TRUE(Load(b));
  const int32_t sprite = Sprite_New("spr_four");
  CSprite* s = Sprite_Get(sprite);
  ASSERT_NE(s, nullptr);
  s->num_subimages = 4;
  s->frame_type = 1;
  s->frame_speed = 1;
  CInstance* i = Create(0);
  i->m_SpriteIndex = sprite;
  i->m_ImageIndex = 3.5f;
  i->m_ImageSpeed = 1;
  EXPECT_EQ(Step(), (Strings{"A animation end"}));
  EXPECT_FLOAT_EQ(i->m_ImageIndex, 0.5f);
  EXPECT_FLOAT_EQ(i->m_FrameWrap, 4);
  EXPECT_TRUE(Step().empty());
  EXPECT_FLOAT_EQ(i->m_ImageIndex, 1.5f);
  i->m_ImageSpeed = -2;
  EXPECT_EQ(Step(), (Strings{"A animation end"})) << "backwards past the first frame";
  EXPECT_FLOAT_EQ(i->m_ImageIndex, 3.5f);
  Sprite_FreeAll();
}

TEST_F(Frames, OutsideRoomRunsOncePerExit) {
  kvb::GameBuilder b;
  kvb::ObjectRecord o = Object("O");
  AddShowEvent(b, o, 7, 0, "outside");
  AddShowEvent(b, o, 7, 1, "boundary");
  b.objects = {o};
  ASSERT_TRUE(Load(b));
  Run_Room->width = 100;
  Run_Room->height = 100;
  CInstance* i = Create(0, -10, 50);
  EXPECT_EQ(Step(), (Strings{"O outside", "O boundary"}));
  EXPECT_EQ(Step(), (Strings{"O boundary"}));
  i->m_X = 50;
  EXPECT_TRUE(Step().empty());
  i->m_HSpeed = 60;  // motion carries it out before the boundary stage
  EXPECT_EQ(Step(), (Strings{"O outside", "O boundary"})) << "left again";
}

TEST_F(Frames, ARoomRequestInBeginStepEndsTheFrame) {
  LoadHookGame(STEP_BEGIN, {{0, 2, 0, "alarm"}, {0, 3, 0, "step"}, {0, 3, 2, "end"}});
  CInstance* i = Create(0);
  i->m_Alarm[0] = 1;
  i->m_HSpeed = 3;
  Hook() = [](CInstance*) { g_PendingRoom = 4; };
  CInstance* doomed = Create(0);
  Instance_Destroy(doomed);  // marked for removal: the destroy pass takes it out
  const int32_t draws = g_DrawCounter;
  EXPECT_TRUE(Step().empty());
  EXPECT_EQ(i->m_Alarm[0], 1) << "no alarm stage";
  EXPECT_FLOAT_EQ(i->m_X, 0) << "no motion";
  Run_Draw();
  EXPECT_EQ(g_DrawCounter, draws) << "nothing is drawn";
  EXPECT_EQ(Run_Room->instanceCount, 2) << "no destroy pass";

  g_PendingRoom = kRoomNone;
  Hook() = nullptr;
  Run_Draw();
  EXPECT_EQ(g_DrawCounter, draws + 1);
  EXPECT_EQ(Run_Room->instanceCount, 1) << "the destroy pass took the marked instance out";
  EXPECT_EQ(Instance_Find(doomed->m_ID), nullptr);
}

TEST_F(Frames, AsynchronousCodesReachTheInstancesThatHaveThem) {
  kvb::GameBuilder b;
  kvb::ObjectRecord h = Object("H"), c = Object("C", 0);
  AddShowEvent(b, h, 7, 62, "http");
  AddShowEvent(b, h, 7, 65, "65");
  b.objects = {h, c};
  ASSERT_TRUE(Load(b));
  Create(1);
  Create(0);
  Run_DispatchAsyncEvent(62);
  Run_DispatchAsyncEvent(65);
  EXPECT_EQ(Shown(), (Strings{"H http", "H http"}));
}

}  // namespace

namespace {

TEST_F(Frames, ChangesOfOneStageAreFlushedBeforeTheNext) {
  LoadHookGame(STEP_BEGIN, {{0, 3, 0, "step"}, {1, 3, 0, "step"}});
  CInstance* i = Create(0);
  Hook() = [](CInstance* self) { self->ChangeObject(1); };
  EXPECT_EQ(Step(), (Strings{"N step"})) << "the Step stage walks the lists relinked after Begin Step";
  EXPECT_EQ(Object_Get(0)->m_Instances.count, 0);
  EXPECT_EQ(Object_Get(1)->m_Instances.head->instance, i);
}

}  // namespace

namespace {

// A Step event reads and writes an instance's built-in numbers: x and y stored through their
// setters; x, other.y, speed (which the store of hspeed set) and image_xscale read and kept in
// variables of the instance. The plain loop and the debugging loop (every instruction through its
// handler) give the same values; the motion after the event moves the instance by its hspeed,
// pulls the one with gravity and leaves the still one where it is.
TEST_F(Frames, AStepReadsAndWritesBuiltinNumbersAndMotionMovesOnlyWhatMoves) {
  kvb::GameBuilder b;
  kvb::ObjectRecord a = Object("A"), still = Object("S");
  const auto keep = [](const std::string& read, const std::string& as) {
    return "push.v " + read + "\npop.v.v self." + as + "\n";
  };
  a.events.push_back({0, 0, b.AddCode("kvl_A_create", "push.i 2\nconv.i.v\npop.v.v self.dx\n"
                                                       "push.i 1\nconv.i.v\npop.v.v self.hspeed\nexit\n")});
  a.events.push_back({3, 0, b.AddCode("kvl_A_step", "push.v self.x\npush.v self.dx\nadd.v.v\npop.v.v self.x\n"
                                                     "push.v self.y\npush.i 2\nsub.i.v\npop.v.v self.y\n" +
                                                         keep("self.x", "seen_x") + keep("other.y", "seen_y") +
                                                         keep("self.speed", "seen_speed") +
                                                         keep("self.image_xscale", "seen_xscale") + "exit\n")});
  b.objects = {a, still};
  ASSERT_TRUE(Load(b));
  CInstance* mover = Create(0, 10, 20);
  CInstance* resting = Create(1, 5, 6);
  CInstance* falling = Create(1, 7, 8);
  falling->m_Gravity = 1;
  const auto seen = [&](const char* name) {
    const RValue* v = mover->FindSlot(Code_Variable_Find(name));
    return v && v->kind == VALUE_REAL ? v->val : -1.0;
  };
  const struct {
    bool debugging;
    double seenX, seenY;
    float x, y, fallingY;
  } kSteps[] = {
      {false, 12, 18, 13, 18, 9},
      {true, 15, 16, 16, 16, 11},
      {false, 18, 14, 19, 14, 14},
  };
  for (const auto& step : kSteps) {
    g_VMDebuggerLinkActive = step.debugging;
    Step();
    g_VMDebuggerLinkActive = false;
    EXPECT_TRUE(Errors().empty()) << Errors().front();
    EXPECT_EQ(seen("seen_x"), step.seenX) << "debugging " << step.debugging;
    EXPECT_EQ(seen("seen_y"), step.seenY) << "debugging " << step.debugging;
    EXPECT_EQ(seen("seen_speed"), 1.0);
    EXPECT_EQ(seen("seen_xscale"), 1.0);
    EXPECT_EQ(mover->m_X, step.x);
    EXPECT_EQ(mover->m_Y, step.y);
    EXPECT_EQ(falling->m_Y, step.fallingY);
    EXPECT_EQ(falling->m_X, 7);
    EXPECT_EQ(resting->m_X, 5);
    EXPECT_EQ(resting->m_Y, 6);
  }
}

}  // namespace
