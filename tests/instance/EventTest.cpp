// Event dispatch: the current event object, the recursion guard, the gate while a room change is
// pending, exceptions escaping an instance's event, non-instance selves, the walk over all
// instances, and the names of events and keys.
#include "InstanceFixture.h"
#include "foundation/values/ObjectBase.h"
#include "vm/VM_Exception.h"

namespace {

// An event type and number with the exact text expected for them.
struct NameCase {
  int32_t type, number;
  const char* name;
};

// The texts are compared character for character, so the leading space in " Step Event2" and the
// odd endings are part of what is expected. Types 12 and 13 have no name here, yet the tests below
// dispatch both, so an unknown name does not mean that an event cannot run.
TEST(EventNames, AsTheTables) {
  Object_Init();
  for (const NameCase& c : {NameCase{0, 0, "Create Event"}, NameCase{2, 11, "Alarm Event for alarm 11"},
                            NameCase{3, 2, " Step Event2"}, NameCase{4, 3, " Step Event<undefined>"},
                            NameCase{5, 65, "Keyboard Event for A-key Key"}, NameCase{6, 53, "Mouse Event for Glob Left Pressed"},
                            NameCase{6, 12, "Mouse Event for <unknown>"}, NameCase{7, 12, "Other Event: User Defined 2"},
                            NameCase{7, 44, "Other Event: Outside View 4"}, NameCase{7, 26, "Other Event: <unknown>"},
                            NameCase{7, 62, "Async Event: HTTP"}, NameCase{7, 65, "Async Event: <unknown>"},
                            NameCase{7, 80, "Async Event: Audio Playback Ended"}, NameCase{7, 81, "Async Event: <unknown>"},
                            NameCase{8, 64, "Draw Event"}, NameCase{9, 100, "Key Press Event for Keypad-4 Key"},
                            NameCase{10, 13, "Key Release Event for <Enter> Key"}, NameCase{11, 0, "<Unknown Event>"},
                            NameCase{12, 0, "<Unknown Event>"}, NameCase{13, 0, "<Unknown Event>"},
                            NameCase{14, 0, "PreCreate Event"}}) {
    EXPECT_STREQ(Event_GetName(c.type, c.number), c.name) << c.type << "," << c.number;
  }
  EXPECT_STREQ(Event_KeyName(108), "<unknown>");
  // Codes 112 to 123 are the function keys, so F12 is 112 + 11. Code 57 is the character code of
  // the digit 9.
  EXPECT_STREQ(Event_KeyName(112), "F1");
  EXPECT_STREQ(Event_KeyName(123), "F12");
  EXPECT_STREQ(Event_KeyName(57), "9-key");
}

// All the events defined here share one code entry that calls the hook, so a test watches a
// dispatch by installing a function and reading the event globals from inside it.
class Events : public InstanceWorld {
 protected:
  // P (0) has Step, Other 10 (user event 0) and Clean Up calling the hook; C (1) is its child
  // with nothing of its own; Q (2) has Step, Destroy, Alarm 0, Other 4, Pre-Create, Draw and
  // Gesture calling the hook.
  void SetUp() override {
    InstanceWorld::SetUp();
    kvb::GameBuilder b;
    kvb::ObjectRecord p = Object("P"), c = Object("C", 0), q = Object("Q");
    const int hook = b.AddCode("kvl_hook", CallHook());
    // Spelling out the first pair fixes the element type of the list; the other braces take it
    // from there.
    for (auto [type, number] : {std::pair{3, 0}, {7, 10}, {12, 0}}) p.events.push_back({type, number, hook});
    // The last pair is type 0, so Q has a Create event as well, and making a Q can call the hook.
    for (auto [type, number] : {std::pair{3, 0}, {1, 0}, {2, 0}, {7, 4}, {14, 0}, {8, 0}, {13, 0}, {0, 0}})
      q.events.push_back({type, number, hook});
    b.objects = {p, c, q};
    ASSERT_TRUE(Load(b));
  }
  // Runs the event and reports whether its code ran.
  bool Ran(const std::function<void()>& dispatch) {
    int runs = 0;
    // The hook refers to a local counter, so it has to be removed before this function returns. It
    // also replaces a hook that the test installed earlier.
    Hook() = [&runs](CInstance*) { ++runs; };
    dispatch();
    Hook() = nullptr;
    return runs > 0;
  }
};

TEST_F(Events, TheCurrentEventObjectIsTheDefiningOne) {
  CInstance* child = Create(1);
  // Neither start value can be a right answer, so a hook that never runs makes the checks below
  // fail.
  int32_t seenObject = -2, seenType = -2;
  Hook() = [&](CInstance* self) {
    EXPECT_EQ(self, child);
    seenObject = g_CurrentEventObject;
    seenType = g_CurrentEventType;
  };
  // Gives the global a known value, so that the check after the dispatch can tell whether it was
  // put back.
  g_CurrentEventObject = -1;
  PerformEvent(child, child, 1, EVENT_STEP, 0);
  EXPECT_EQ(seenObject, 0) << "the parent defines the child's Step";
  EXPECT_EQ(seenType, EVENT_STEP);
  EXPECT_EQ(g_CurrentEventObject, -1) << "restored afterwards";
  EXPECT_EQ(g_EventDepth, 0);
}

TEST_F(Events, TheThirtyThirdNestingRaisesTheRecursionError) {
  CInstance* i = Create(0);
  int32_t deepest = 0;
  // The hook performs its own event again without end, so the recursion guard alone stops it. The
  // depth is recorded before the nested call, which makes 32 the last value seen when the next
  // nesting is refused.
  Hook() = [&](CInstance* self) {
    deepest = std::max(deepest, g_EventDepth);
    PerformEvent(self, self, 0, EVENT_OTHER, 10);
  };
  std::string message;
  try {
    PerformEvent(i, i, 0, EVENT_OTHER, 10);
  } catch (const QZKVLException& e) {
    // The message is read only if the exception holds an object whose member is a string.
    // Otherwise it stays empty and the comparison below fails instead of reading through a null
    // pointer.
    RValue* text = e.m_Value.pObj ? e.m_Value.pObj->FindOrAllocMember("message") : nullptr;
    if (text && RValue_Kind(text) == VALUE_STRING) message = text->pRefString->m_Text;
  }
  EXPECT_EQ(deepest, 32) << "32 events ran nested";
  EXPECT_EQ(message, "PerformEvent recursion depth failure - check for infinite loops, check objects for parenting");
  EXPECT_EQ(g_EventDepth, 0) << "every level unwound";
  EXPECT_EQ(g_CurrentEventObject, -1);
}

struct GateCase {
  const char* name;
  uint32_t flags;
  bool pending, persistentRoom;
  int32_t type, number;
  bool runs;
};

// While a room change is pending, a plain instance gets neither Step nor Create. A persistent
// instance still gets Create, Destroy, Other and Pre-Create but not Draw, a persistent room lets
// the alarm through, and a UI layer instance gets its gesture.
TEST_F(Events, TheGateWhileARoomChangeIsPending) {
  const uint32_t live = IFLAG_CREATED;
  for (const GateCase& c : {
           GateCase{"step, nothing pending", live, false, false, 3, 0, true},
           GateCase{"step, pending", live, true, false, 3, 0, false},
           GateCase{"draw, pending, persistent", live | IFLAG_PERSISTENT, true, false, 8, 0, false},
           GateCase{"gesture, pending, UI layer", live | IFLAG_UI_LAYER, true, false, 13, 0, true},
           GateCase{"create, pending, persistent", live | IFLAG_PERSISTENT, true, false, 0, 0, true},
           GateCase{"destroy, pending, persistent", live | IFLAG_PERSISTENT, true, false, 1, 0, true},
           GateCase{"alarm, pending, persistent room", live, true, true, 2, 0, true},
           GateCase{"other, pending, persistent", live | IFLAG_PERSISTENT, true, false, 7, 4, true},
           GateCase{"pre-create, pending, persistent", live | IFLAG_PERSISTENT, true, false, 14, 0, true},
           GateCase{"create, pending, plain", live, true, false, 0, 0, false},
       }) {
    SCOPED_TRACE(c.name);
    // The instance is made before the pending room is set, so that its own creation does not meet
    // the gate under test.
    CInstance* q = Create(2);
    // Assigned and not combined, so the row's flags are the instance's whole state and nothing
    // left by Create can open the gate.
    q->m_InstanceFlags = c.flags;
    g_PendingRoom = c.pending ? 3 : kRoomNone;
    Run_Room->persistent = c.persistentRoom;
    bool answer = false;
    EXPECT_EQ(Ran([&] { answer = PerformEventInstance(q, q, c.type, c.number); }), c.runs);
    EXPECT_EQ(answer, c.runs);
    // Put back before the next row, whose Create would otherwise run with a room change pending.
    g_PendingRoom = kRoomNone;
    Run_Room->persistent = false;
  }
}

TEST_F(Events, CleanUpNeedsACreateAndNoPendingError) {
  CInstance* p = Create(0);
  // Clean Up has two conditions, tested one at a time: first no created flag, then the flag with
  // an error pending, and at last both in order.
  p->m_InstanceFlags &= ~IFLAG_CREATED;
  EXPECT_FALSE(Ran([&] { PerformEventInstance(p, p, EVENT_CLEANUP, 0); }));
  p->m_InstanceFlags |= IFLAG_CREATED;
  g_VMErrorOccurred = 1;
  EXPECT_FALSE(Ran([&] { PerformEventInstance(p, p, EVENT_CLEANUP, 0); }));
  g_VMErrorOccurred = 0;
  EXPECT_TRUE(Ran([&] { PerformEventInstance(p, p, EVENT_CLEANUP, 0); }));
  EXPECT_TRUE(Ran([&] { PerformEventObject(p, p, 0, EVENT_STEP, 0, false); }));
  g_PendingRoom = 1;
  EXPECT_FALSE(Ran([&] { PerformEventObject(p, p, 0, EVENT_STEP, 0, false); }));
  EXPECT_TRUE(Ran([&] { PerformEventObject(p, p, 0, EVENT_STEP, 0, true); })) << "forced";
  g_PendingRoom = kRoomNone;
  // With the pending room cleared above, the missing room is the one reason left for refusing, and
  // here even a forced event is refused. It comes last because it ends the room that the earlier
  // steps need.
  Room_EndCurrent();
  EXPECT_FALSE(PerformEventObject(p, p, 0, EVENT_STEP, 0, true)) << "no room";
}

// Carries the exit status out of the replaced exit function, so that the report unwinds back into
// the test and does not end the process.
struct Exit {
  int32_t status;
};

TEST_F(Events, AnExceptionEscapingAnInstancesEventIsReported) {
  CInstance* p = Create(0);
  Hook() = [](CInstance*) { RaiseError("boom"); };
  auto* saved = g_pfnVMExit;
  // This lambda has to work as a plain function pointer and so cannot capture anything, which is
  // why the status travels in the thrown value.
  g_pfnVMExit = [](int32_t status) { throw Exit{status}; };
  int32_t status = 0;
  try {
    PerformEventInstance(p, p, EVENT_STEP, 0);
  } catch (const Exit& e) {
    status = e.status;
  }
  // Restored before the checks, so the replacement does not stay in place for later tests.
  g_pfnVMExit = saved;
  EXPECT_EQ(status, 1) << "the unhandled-exception report ends the game";
  EXPECT_EQ(g_EventDepth, 0);
}

TEST_F(Events, ANonInstanceSelfIsReportedAndReadAsNoInstance) {
  CObjectBase* plain = CObjectBase::Alloc(4, VALUE_UNSET, OBJECT_KIND_STRUCT);
  g_VMErrorCapture = 1;
  // Two separate facts: the dispatch answers true, yet no event code runs, because a struct has no
  // object index to look events up by.
  EXPECT_FALSE(Ran([&] { EXPECT_TRUE(PerformEventInstance(plain, plain, EVENT_STEP, 0)); }))
      << "no object index: nothing to run";
  EXPECT_EQ(g_VMErrorOccurred, 1) << "the error was marked";
  // A pending error also blocks Clean Up. It is cleared so that the refusal below can come only
  // from the missing flags.
  g_VMErrorOccurred = 0;
  EXPECT_FALSE(PerformEventObject(plain, plain, 0, EVENT_CLEANUP, 0, false)) << "no flags: no create started";
  g_VMErrorCapture = 0;
  g_VMErrorOccurred = 0;
}

TEST_F(Events, PerformEventAllVisitsInstancesMadeDuringTheWalk) {
  CInstance* first = Create(2);
  int visits = 0;
  Hook() = [&](CInstance* self) {
    // The test reads the event type because creating a Q runs the same hook.
    if (g_CurrentEventType != EVENT_OTHER) return;  // the Create events of the instances made here
    ++visits;
    if (self == first) Create(0);  // P has no Other 4
    // Only the first instance makes another Q. If each visited Q did so, the walk would keep
    // finding new instances and never end.
    if (self == first) Create(2);
  };
  PerformEventAll(EVENT_OTHER, 4);
  EXPECT_EQ(visits, 2) << "the Q made during the walk got the event too";
  // There are now three Qs, one of them marked, so the count must stay at two.
  Create(2)->m_InstanceFlags |= IFLAG_MARKED;
  visits = 0;
  Hook() = [&](CInstance*) { visits += g_CurrentEventType == EVENT_OTHER; };
  PerformEventAll(EVENT_OTHER, 4);
  EXPECT_EQ(visits, 2) << "marked instances are skipped";
  g_PendingRoom = 2;
  visits = 0;
  PerformEventAll(EVENT_OTHER, 4);
  EXPECT_EQ(visits, 0);
}

}  // namespace
