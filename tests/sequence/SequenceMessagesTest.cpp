// Broadcast messages and moments of playing sequences: which keyframes a head crosses in a frame
// and in what order, one event map per message (its keys, destroyed afterwards, event_data back to
// -1 however the handlers leave), who receives a message (every playing sequence instance of the
// room and the objects with the broadcast-message event, but no instance made during the send),
// moments run with their instance as self, and the sprite messages' own list.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "foundation/ds/AsyncEventMap.h"
#include "foundation/ds/DsMap.h"
#include "instance/InstanceFixture.h"
#include "room/Layer.h"
#include "room/Room_Layers.h"
#include "runner/Run_Async.h"
#include "sequence/Sequence.h"
#include "sequence/SequenceInstance.h"
#include "sequence/SequenceKeyframes.h"
#include "sequence/SequenceManager.h"
#include "sequence/SequencePlayback.h"
#include "vm/Variable_Services.h"
#include "vm/VMCall.h"
#include "vm/VM_Args.h"
#include "vm/VM_Error.h"
#include "vm/VM_Exception.h"

namespace {

// Sub-event numbers under EVENT_OTHER, used both to register the listener's handlers and to
// dispatch the system event.
constexpr int32_t kBroadcast = 76, kAsyncSystem = 75;

// One call that reached the test: who was self, the event map then current and what it held.
struct Heard {
  const void* self;
  int32_t map;
  uint64_t identity;  // tells apart two maps that took one slot in turn
  std::map<std::string, std::string> entries;
  // Gives "-" for a call made outside any event map or with a map that has no message, so those
  // calls still take their place in a list of messages.
  std::string Message() const { return entries.count("message") ? entries.at("message") : "-"; }
};

// Whether f left through a script error.
template <class F>
bool Throws(F f) {
  try {
    f();
  } catch (const QZKVLException&) {
    return true;
  }
  return false;
}

// Numbers are printed with %g so that an id stored as the real 42.0 becomes "42" and can be
// compared with std::to_string of the element's id.
std::string Text(const RValue& v) {
  if (RValue_Kind(&v) == VALUE_STRING) return v.pRefString->m_Text;
  char buffer[32];
  snprintf(buffer, sizeof buffer, "%g", RValue_ToReal(&v));
  return buffer;
}

// The listener object's events and the methods given to sequences all end in one hook, which
// records the call in m_Heard and then runs m_Then. A test sets m_Then to act from inside a
// handler, and afterwards compares m_Heard with the order it expects.
class SequenceMessages : public InstanceWorld {
 protected:
  void SetUp() override {
    InstanceWorld::SetUp();
    kvb::GameBuilder b;
    kvb::ObjectRecord listener = Object("obj_listener");
    listener.events.push_back({EVENT_OTHER, kBroadcast, b.AddCode("kvl_listener_message", CallHook())});
    listener.events.push_back({EVENT_OTHER, kAsyncSystem, b.AddCode("kvl_listener_system", CallHook())});
    b.objects.push_back(listener);
    ASSERT_TRUE(Load(b));
    int32_t index = -1;
    ASSERT_TRUE(Function_Find("test_call", &index));
    VM_MakeMethod(&m_Method, index);
    Hook() = [this](CInstance* self) {
      // The map's contents are copied during the call, because the map is destroyed once the send
      // is over. Outside a send g_EventData is -1, no map is found and entries stays empty.
      Heard h{self, g_EventData, DsMap_GetIdentity(g_EventData), {}};
      if (DsMap* map = DsMap_Get(g_EventData))
        map->ForEach([&](const DsMapPair* p) { h.entries[Text(p->key)] = Text(p->value); });
      m_Heard.push_back(h);
      // Runs after the call is recorded, so a handler that throws is still counted, and m_Then can
      // tell the first call by m_Heard.size() being 1.
      if (m_Then) m_Then(self);
    };
    m_Layer = CLayerManager::AddLayer(Run_Room, 0, "Assets");
  }
  void TearDown() override {
    // The callbacks go first, since m_Then may hold references to locals of a test body that has
    // already ended. The method, the pending lists and the sequences are released while the world
    // they belong to still stands.
    m_Then = nullptr;
    Hook() = nullptr;
    RValue_SetUndefined(&m_Method);
    Sequence_ClearPendingLists();
    Sequence_ClearSpriteMessages();
    Sequence_Shutdown();
    InstanceWorld::TearDown();
  }

  // A sequence of `length` frames, one frame a game frame, that hears broadcast messages.
  Sequence* MakeSequence(int32_t loopmode, float length, float speed = 1) {
    Sequence* s = SequenceManager::CreateSequence();
    s->loopmode = loopmode;
    s->length = length;
    s->playbackSpeedType = 1;
    s->playbackSpeed = speed;
    s->AddRValue("event_broadcast_message", &m_Method, 0);
    return s;
  }
  // Message and moment keyframes last no time (the data file's reader makes them so).
  static void AddMessages(Sequence* s, float frame, std::vector<const char*> texts) {
    // All the texts go into one payload on channel 0, so one keyframe can carry several messages.
    // They are sent in the order they were added.
    auto* map = new SequenceChannelMap();
    auto* d = new SequenceMessageEventKeyframeData();
    d->channel = 0;
    for (const char* t : texts) d->Add(t);
    map->Insert(0, d);
    ASSERT_TRUE(s->messageEventKeyframes->AddKeyframe(false, map, frame, 0));
  }
  void AddMoment(Sequence* s, float frame) {
    auto* map = new SequenceChannelMap();
    auto* d = new SequenceMomentKeyframeData();
    d->channel = 0;
    // The method is put straight into the event member, which is where preparing a loaded game
    // would leave it, so no function name has to be looked up.
    d->AddRValue("event", &m_Method, 0);
    map->Insert(0, d);
    ASSERT_TRUE(s->momentKeyframes->AddKeyframe(false, map, frame, 0));
  }
  // A started element of the sequence with its head at `head`.
  CLayerSequenceElement* Place(const Sequence* s, float head) {
    CLayerSequenceElement* e = CLayerManager::AllocSequenceElement();
    // The sequence and head are set before the element is added to the layer. The tests ask for
    // its instance right after this call and expect it to play from that head.
    e->m_SequenceIndex = s->index;
    e->m_HeadPosition = head;
    CLayerManager::AddNewElement(Run_Room, m_Layer, e, true);
    return e;
  }
  static SequenceInstance* InstanceOf(const CLayerSequenceElement* e) {
    return SequenceManager::GetSequenceInstance(e->m_InstanceIndex);
  }
  // The messages `who` heard, in order.
  std::vector<std::string> Messages(const void* who) const {
    std::vector<std::string> out;
    for (const Heard& h : m_Heard)
      if (h.self == who) out.push_back(h.Message());
    return out;
  }

  RValue m_Method{};
  CLayer* m_Layer = nullptr;
  std::vector<Heard> m_Heard;
  std::function<void(CInstance*)> m_Then;
};

struct CrossCase {
  const char* what;
  int32_t loopmode;
  float speed, head;
  std::vector<std::pair<float, const char*>> keyframes;
  int frames;
  std::vector<std::string> want;
};

TEST_F(SequenceMessages, AHeadSendsTheKeyframesItCrossedInTheOrderItCrossedThem) {
  // A forward step covers its start but not its end: 9 to 10 leaves frame 10 for the next step,
  // which then begins on it. A loop from 59 at speed 3 reaches 62, wraps to 2, and covers 59 to 60
  // and then 0 to 2. Playing once stops at 60, and as no later step would begin there, the end
  // frame fires at once.
  const CrossCase cases[] = {
      {"9.5 -> 10.5 sends both of 10's", 0, 1, 9.5f, {{10, "a"}}, 1, {"a", "b"}},
      {"9 -> 10 waits for the next frame", 0, 1, 9, {{10, "a"}}, 1, {}},
      {"10 -> 11 then fires", 0, 1, 9, {{10, "a"}}, 2, {"a", "b"}},
      {"a loop from 59 to 2 passes 1, not 58", 1, 3, 59, {{58, "k58"}, {1, "k1"}}, 1, {"k1"}},
      {"59.5 is passed before the wrap", 1, 3, 59, {{59.5f, "k59.5"}, {1, "k1"}}, 1, {"k59.5", "k1"}},
      {"backward over two keyframes, later first", 0, -3, 20, {{18, "k18"}, {19, "k19"}}, 1, {"k19", "k18"}},
      {"play once reaching its end fires the last frame", 0, 2, 59, {{60, "end"}}, 1, {"end"}},
  };
  // An object instance hears every message, even those of an instance that has just finished.
  CInstance* listener = Create(0);
  for (const CrossCase& c : cases) {
    m_Heard.clear();
    Sequence* s = MakeSequence(c.loopmode, 60, c.speed);
    for (const auto& [frame, text] : c.keyframes) {
      // The text "a" stands for a keyframe with two messages, "a" and "b", which is why those
      // cases expect both from a single entry.
      if (std::string(text) == "a")
        AddMessages(s, frame, {"a", "b"});
      else
        AddMessages(s, frame, {text});
    }
    CLayerSequenceElement* e = Place(s, c.head);
    for (int f = 0; f < c.frames; ++f) SequenceManager::UpdateRoom(Run_Room);
    EXPECT_EQ(Messages(listener), c.want) << c.what;
    // The element is removed and the change flushed before the sequence is destroyed. Otherwise
    // the instance of one case would still be playing in the next and could send to the same
    // listener.
    CLayerManager::RemoveElement(Run_Room, e->m_ID, false, false, false);
    Run_FlushInstanceChanges();
    SequenceManager::DestroySequence(s);
  }
}

TEST_F(SequenceMessages, EachMessageHasItsOwnMapDestroyedAfterItsSend) {
  Sequence* s = MakeSequence(0, 60);
  AddMessages(s, 10, {"a", "b"});
  CLayerSequenceElement* e = Place(s, 9.5f);
  SequenceManager::UpdateRoom(Run_Room);
  ASSERT_EQ(m_Heard.size(), 2u);
  for (const Heard& h : m_Heard) {
    EXPECT_EQ(h.self, InstanceOf(e));
    EXPECT_GE(h.map, 0);
    // The three entries are event_type, element_id and message. An extra or missing key would
    // change what game code finds in event_data.
    EXPECT_EQ(h.entries.size(), 3u);
    EXPECT_EQ(h.entries.at("event_type"), "sequence event");
    EXPECT_EQ(h.entries.at("element_id"), std::to_string(e->m_ID));
    EXPECT_EQ(DsMap_Get(h.map), nullptr) << "destroyed after its send";
  }
  EXPECT_EQ(m_Heard[0].Message(), "a");
  EXPECT_EQ(m_Heard[1].Message(), "b");
  // The second map may take the slot the first one freed, so equal map numbers would prove
  // nothing. The identities must differ.
  EXPECT_NE(m_Heard[0].identity, m_Heard[1].identity);
  EXPECT_EQ(g_EventData, -1);
  EXPECT_EQ(Sequence_PendingMessageCount(), 1) << "the list waits for the next update to be emptied";
  // The head moves from 10.5 to 11.5 and crosses no keyframe, so the list is emptied and nothing
  // is added to it.
  SequenceManager::UpdateRoom(Run_Room);
  EXPECT_EQ(Sequence_PendingMessageCount(), 0);
}

TEST_F(SequenceMessages, EveryPlayingInstanceAndListeningObjectHearsEachMessage) {
  Sequence* s = MakeSequence(1, 60);
  AddMessages(s, 10, {"hello"});
  CLayerSequenceElement* sender = Place(s, 9.5f);
  // At 30 this instance does not cross frame 10, so it hears the message without having sent one.
  CLayerSequenceElement* quiet = Place(s, 30);
  CLayerSequenceElement* paused = Place(s, 9.5f);
  InstanceOf(paused)->Pause();
  CInstance* listener = Create(0);
  SequenceManager::UpdateRoom(Run_Room);
  // The paused one neither sends nor hears; the two playing ones hear the sender's message, each
  // with the sender's element id; then the object's instance.
  ASSERT_EQ(m_Heard.size(), 3u);
  std::vector<const void*> selves;
  for (const Heard& h : m_Heard) {
    selves.push_back(h.self);
    EXPECT_EQ(h.Message(), "hello");
    EXPECT_EQ(h.entries.at("element_id"), std::to_string(sender->m_ID));
  }
  // Sequence instances come in the order they were placed, and object instances after them.
  const std::vector<const void*> want = {InstanceOf(sender), InstanceOf(quiet), listener};
  EXPECT_EQ(selves, want);
}

TEST_F(SequenceMessages, AnInstanceMadeWhileAMessageIsSentDoesNotHearIt) {
  Sequence* s = MakeSequence(0, 60);
  AddMessages(s, 10, {"once"});
  CLayerSequenceElement* e = Place(s, 9.5f);
  CInstance* listener = Create(0);
  CInstance* made = nullptr;
  m_Then = [&](CInstance* self) {
    // The check on self keeps the sequence instance's own call from creating anything. If the new
    // instance did hear the message, this would also stop it from creating further ones without
    // end.
    if (self == listener) made = Create(0);
  };
  SequenceManager::UpdateRoom(Run_Room);
  ASSERT_NE(made, nullptr);
  std::vector<const void*> heard;
  for (const Heard& h : m_Heard) heard.push_back(h.self);
  const std::vector<const void*> want = {InstanceOf(e), listener};
  EXPECT_EQ(heard, want);
}

TEST_F(SequenceMessages, MomentsRunWithTheirInstanceAfterTheMessages) {
  Sequence* s = MakeSequence(0, 60);
  AddMoment(s, 5);
  // The message is added after the moment at the same frame, yet it is heard first, so the order
  // comes from the dispatch and not from the order of adding.
  AddMessages(s, 5, {"m"});
  CLayerSequenceElement* e = Place(s, 4.5f);
  SequenceManager::UpdateRoom(Run_Room);
  ASSERT_EQ(m_Heard.size(), 2u);
  EXPECT_EQ(m_Heard[0].Message(), "m");
  EXPECT_EQ(m_Heard[1].self, InstanceOf(e));
  EXPECT_EQ(m_Heard[1].map, -1) << "a moment runs outside any event map";
  EXPECT_EQ(Sequence_PendingMomentCount(), 1);
  // A paused instance queues no moment.
  m_Heard.clear();
  // Puts the head back before frame 5, so the moment would be crossed again if the instance were
  // playing. Silence below is therefore due to the pause.
  InstanceOf(e)->headPosition = 4.5f;
  InstanceOf(e)->Pause();
  SequenceManager::UpdateRoom(Run_Room);
  EXPECT_TRUE(m_Heard.empty());
}

TEST_F(SequenceMessages, AMomentOfAnInstanceDestroyedByAnEarlierOneDoesNotRun) {
  Sequence* s = MakeSequence(0, 60);
  AddMoment(s, 5);
  CLayerSequenceElement* first = Place(s, 4.5f);
  CLayerSequenceElement* second = Place(s, 4.5f);
  // The id is copied now because the element will be gone when the handler's work is checked.
  const int32_t secondId = second->m_ID;
  // Both heads cross frame 5 in the same update, so the second moment is already queued when the
  // first one runs. The removal and the collection then take its instance away while the entry is
  // still waiting.
  m_Then = [&](CInstance*) {
    CLayerManager::RemoveElement(Run_Room, secondId, false, false, false);
    GC_CollectAll();
  };
  SequenceManager::UpdateRoom(Run_Room);
  ASSERT_EQ(m_Heard.size(), 1u);
  EXPECT_EQ(m_Heard[0].self, InstanceOf(first));
  EXPECT_EQ(CLayerManager::GetElementFromID(Run_Room, secondId), nullptr);
}

TEST_F(SequenceMessages, KeyframesWithoutChannelsOrOfAnotherKindArePassedOver) {
  Sequence* s = MakeSequence(0, 60);
  ASSERT_TRUE(s->messageEventKeyframes->AddKeyframe(false, new SequenceChannelMap(), 10, 1));
  ASSERT_TRUE(s->momentKeyframes->AddKeyframe(false, new SequenceChannelMap(), 10, 1));
  auto* wrong = new SequenceChannelMap();
  wrong->Insert(0, new SequenceStringKeyframeData());
  ASSERT_TRUE(s->messageEventKeyframes->AddKeyframe(false, wrong, 10.25f, 1));
  Place(s, 9.5f);
  SequenceManager::UpdateRoom(Run_Room);
  // Crossed keyframes are queued before their contents are looked at: the empty one at 10 and the
  // one with a string payload at 10.25 both count, though neither sends anything.
  EXPECT_EQ(Sequence_PendingMessageCount(), 2);
  EXPECT_EQ(Sequence_PendingMomentCount(), 1);
  EXPECT_TRUE(m_Heard.empty());
  EXPECT_EQ(g_EventData, -1);
}

TEST_F(SequenceMessages, AnErrorLeavingAHandlerStillDestroysItsMap) {
  Sequence* s = MakeSequence(0, 60);
  AddMessages(s, 10, {"boom"});
  Place(s, 9.5f);
  m_Then = [](CInstance*) { RaiseError("handler failed"); };
  // The error is not swallowed: it leaves UpdateRoom, and on its way out the map is destroyed and
  // g_EventData is set back to -1.
  EXPECT_TRUE(Throws([] { SequenceManager::UpdateRoom(Run_Room); }));
  ASSERT_EQ(m_Heard.size(), 1u);
  EXPECT_EQ(DsMap_Get(m_Heard[0].map), nullptr);
  EXPECT_EQ(g_EventData, -1);
}

TEST_F(SequenceMessages, AMapTheHandlerReplacedInItsSlotIsLeftAlone) {
  Sequence* s = MakeSequence(0, 60);
  AddMessages(s, 10, {"x"});
  Place(s, 9.5f);
  int32_t replacement = -1;
  m_Then = [&](CInstance*) {
    // The new map takes the slot just freed and so has the same number. The sender must compare
    // identities before destroying, or it would delete a map that belongs to the game.
    DestroyDsMap(g_EventData, true);
    replacement = CreateDsMap(1, "mine", 1.0, nullptr);
  };
  SequenceManager::UpdateRoom(Run_Room);
  ASSERT_EQ(m_Heard.size(), 1u);
  EXPECT_EQ(replacement, m_Heard[0].map) << "the freed slot was taken again";
  EXPECT_NE(DsMap_Get(replacement), nullptr);
  EXPECT_EQ(g_EventData, -1);
  // The send left this map alone, so the test has to destroy it.
  DestroyDsMap(replacement, true);
}

TEST_F(SequenceMessages, SpriteMessagesGoOutAsSpriteEventsAndTheirListEmpties) {
  Sequence* s = MakeSequence(1, 60);
  AddMessages(s, 10, {"step"});
  AddMessages(s, 2, {"wrap"});
  // The second argument is the id the handlers later see as element_id, and the last two are the
  // head before and after the step. Nothing is sent here; the message waits for the dispatch.
  Sequence::CollectBroadcastMessages(s, 42, 60, 1, 1, 9.5f, 10.5f);
  Sequence::CollectBroadcastMessages(s, 43, 60, 1, 1, 59.5f, 2.5f);  // a loop wrap
  Sequence::CollectBroadcastMessages(s, 44, 60, 1, 1, 3, 4);         // crosses nothing
  EXPECT_EQ(Sequence_PendingSpriteMessageCount(), 2);
  Sequence_DispatchPendingEvents();
  ASSERT_EQ(m_Heard.size(), 0u) << "no sequence element in the room: only objects hear sprites";
  CInstance* listener = Create(0);
  Sequence::CollectBroadcastMessages(s, 42, 60, 1, 1, 9.5f, 10.5f);
  Sequence::CollectBroadcastMessages(s, 43, 60, 1, 1, 59.5f, 2.5f);
  Sequence_DispatchPendingEvents();
  // Exactly two calls also show that the first dispatch emptied its list although nobody was
  // listening. Otherwise the earlier two messages would be heard here as well.
  ASSERT_EQ(m_Heard.size(), 2u);
  EXPECT_EQ(m_Heard[0].self, listener);
  EXPECT_EQ(m_Heard[0].entries.at("event_type"), "sprite event");
  EXPECT_EQ(m_Heard[0].entries.at("element_id"), "42");
  EXPECT_EQ(m_Heard[0].Message(), "step");
  EXPECT_EQ(m_Heard[1].entries.at("element_id"), "43");
  EXPECT_EQ(m_Heard[1].Message(), "wrap");
  EXPECT_EQ(Sequence_PendingSpriteMessageCount(), 0);
  // An error in a handler empties the list all the same (a sequence instance's handler, which
  // hears the message first).
  Place(MakeSequence(1, 60), 0);
  m_Then = [listener](CInstance* self) {
    // Raises for the sequence instance but not for the listener, so the error comes from the first
    // receiver, while the rest of the send is still to be done.
    if (self != listener) RaiseError("sprite handler failed");
  };
  Sequence::CollectBroadcastMessages(s, 42, 60, 1, 1, 9.5f, 10.5f);
  EXPECT_TRUE(Throws([] { Sequence_DispatchPendingEvents(); }));
  EXPECT_EQ(Sequence_PendingSpriteMessageCount(), 0);
  EXPECT_EQ(g_EventData, -1);
}

TEST_F(SequenceMessages, AKeyframeTakenAwayAndCollectedMidSendIsStillSent) {
  Sequence* s = MakeSequence(0, 60);
  AddMessages(s, 10, {"first"});
  AddMessages(s, 10.25f, {"second"});
  CLayerSequenceElement* e = Place(s, 9.5f);
  m_Then = [&](CInstance*) {
    // Acts on the first message, when both keyframes have been crossed and queued but the second
    // has not been sent. The queue must keep that keyframe alive through the collection, though
    // its store no longer holds it.
    if (m_Heard.size() != 1) return;
    s->messageEventKeyframes->ReplaceKeyframes({});
    GC_CollectAll();
  };
  SequenceManager::UpdateRoom(Run_Room);
  EXPECT_EQ(Messages(InstanceOf(e)), (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(s->messageEventKeyframes->Count(), 0);
}

TEST_F(SequenceMessages, AnAsynchronousSystemEventReachesSequencesBeforeObjects) {
  Sequence* s = MakeSequence(1, 60);
  s->AddRValue("event_async_system", &m_Method, 0);
  CLayerSequenceElement* playing = Place(s, 0);
  // The paused instance has the same handler, so its absence from the result shows that system
  // events pass over paused sequences as broadcast messages do.
  InstanceOf(Place(s, 0))->Pause();
  CInstance* listener = Create(0);
  Run_DispatchAsyncEvent(kAsyncSystem);
  std::vector<const void*> heard;
  for (const Heard& h : m_Heard) heard.push_back(h.self);
  const std::vector<const void*> want = {InstanceOf(playing), listener};
  EXPECT_EQ(heard, want);
}

}  // namespace
