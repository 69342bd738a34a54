// The event built-ins over the instance layer: user events, inherited events, events of other
// objects and asynchronous events posted by a script.
#include "../instance/InstanceFixture.h"
#include "builtins/BuiltinsFixture.h"
#include "vm/VM_Exception.h"
#include "builtins/Function_Misc.h"
#include "foundation/ds/AsyncEventMap.h"
#include "runner/Run_Async.h"
#include "vm/VM_Args.h"

namespace {

std::vector<std::string> s_Lines;

// Records the text of every value it is given.
void Record(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  if (argc > 0) s_Lines.push_back(Builtins::Text(args[0]));
  result.kind = VALUE_UNDEFINED;
}

class MiscEvents : public InstanceWorld {
 protected:
  // P (0) shows its Other 10 and Other 25, and async_load in Other 70; C (1), its child, shows its
  // own Other 25 and then runs the inherited one; D (2) has no events.
  void SetUp() override {
    InstanceWorld::SetUp();
    s_Lines.clear();
    g_RegisterFunctions[REG_MISC] = [] {
      Function_Add("show_debug_message", Record, 1);
      RegisterFunctions_MiscEvents();
    };
    kvb::GameBuilder b;
    kvb::ObjectRecord p = Object("P"), c = Object("C", 0), d = Object("D");
    AddShowEvent(b, p, 7, 10, "user 0");
    AddShowEvent(b, p, 7, 25, "user 15");
    const int async = b.AddCode("kvl_Object_P_7_70",
                                "push.v builtin.async_load\ncall.i show_debug_message 1\npopz.v\nexit\n");
    p.events.push_back({7, 70, async});
    const int inherited = b.AddCode("kvl_Object_C_7_25",
                                    "push.s \"C user 15\"\nconv.s.v\ncall.i show_debug_message 1\npopz.v\n"
                                    "call.i event_inherited 0\npopz.v\nexit\n");
    c.events.push_back({7, 25, inherited});
    b.objects = {p, c, d};
    ASSERT_TRUE(Load(b));
  }
  // Calls a registered built-in with self and other set to the instance.
  RValue Call(const char* name, CInstance* self, std::vector<RValue> args) {
    int32_t index = -1;
    EXPECT_TRUE(Function_Find(name, &index)) << name;
    RValue result = {{.v64 = 0}, 0, VALUE_UNDEFINED};
    g_pBuiltinFunctions[index].routine(result, self, self, int(args.size()), args.data());
    return result;
  }
  static RValue Num(double d) { return {{.val = d}, 0, VALUE_REAL}; }
};

TEST_F(MiscEvents, UserEventsAreOtherEventsFromTen) {
  CInstance* p = Create(0);
  Call("event_user", p, {Num(15)});
  Call("event_user", p, {Num(0)});
  EXPECT_EQ(s_Lines, (std::vector<std::string>{"P user 15", "P user 0"}));
}

TEST_F(MiscEvents, InheritedRunsTheParentsEvent) {
  CInstance* c = Create(1);
  Call("event_user", c, {Num(15)});
  EXPECT_EQ(s_Lines, (std::vector<std::string>{"C user 15", "P user 15"}));
  EXPECT_TRUE(Errors().empty());
  // Outside any event there is no object whose parent could run.
  std::string raised;
  try {
    Call("event_inherited", c, {});
  } catch (const QZKVLException& e) {
    raised = VmFixture::MessageOf(e);
  }
  EXPECT_EQ(raised, "Attempt to dispatch event on non-instance object");
}

TEST_F(MiscEvents, PerformRunsAnEventOfTheInstanceOrOfAnotherObject) {
  CInstance* d = Create(2);
  const RValue asObject = Call("event_perform_object", d, {Num(0), Num(7), Num(25)});
  EXPECT_EQ(RValue_Kind(&asObject), VALUE_BOOL);
  EXPECT_EQ(s_Lines, (std::vector<std::string>{"P user 15"}));
  const RValue own = Call("event_perform", d, {Num(7), Num(25)});  // D has no such event
  EXPECT_EQ(RValue_Kind(&own), VALUE_BOOL);
  EXPECT_EQ(s_Lines.size(), 1u);
}

TEST_F(MiscEvents, AsyncEventsRunInTheNextAsyncStepWithTheMapAndDestroyIt) {
  Create(0);
  Create(2);
  const int32_t map = CreateDsMap(1, "k", 1.0, nullptr);
  Call("event_perform_async", nullptr, {Num(70), Num(map)});
  EXPECT_TRUE(s_Lines.empty()) << "queued, not run";
  Run_ProcessAsyncEvents();
  ASSERT_EQ(s_Lines.size(), 1u);
  EXPECT_NE(s_Lines[0].find(std::to_string(map)), std::string::npos) << s_Lines[0];
  EXPECT_EQ(DsMap_Get(map), nullptr);
}

}  // namespace
