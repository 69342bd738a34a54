// Sequence instances: the instance table, pause and resume, and the head's move and wrap each
// frame by the sequence's speed and loop mode.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "SequenceFixture.h"
#include "room/Layer.h"
#include "room/Room.h"
#include "sequence/SequenceEvalNode.h"
#include "sequence/SequenceInstance.h"

namespace {

// These tests drive sequence playback from the inside out: the wrap function alone, then an
// instance's head advance on sequences built on the stack, then the manager's instance table,
// element updates and room lists. The script properties are reached through Row, Write and Read,
// which call the same getter and setter rows that the property table hands out. Tests that go
// through the manager share its static tables and, like the room tests, some globals. Several
// expect indices counted from 0, so the tables have to be empty when such a test begins.
struct WrapCase {
  int32_t loopmode;
  float length, head, direction;
  float wantHead, wantDirection;
  bool wantFinished, wantWrapped;
};

class WrapHead : public ::testing::TestWithParam<WrapCase> {};

TEST_P(WrapHead, KeepsTheHeadInsideByLoopMode) {
  const WrapCase& c = GetParam();
  Sequence s;
  s.loopmode = c.loopmode;
  s.length = c.length;
  float head = c.head, direction = c.direction;
  // The flags start at values that show whether they were written: finished starts true, so a case
  // wanting false proves it was cleared. That includes the unknown mode, where the head itself
  // stays as it was.
  bool finished = true, wrapped = false;
  Sequence::WrapHeadPosition(&s, head, direction, finished, wrapped);
  EXPECT_FLOAT_EQ(head, c.wantHead);
  EXPECT_EQ(direction, c.wantDirection);
  EXPECT_EQ(finished, c.wantFinished);
  EXPECT_EQ(wrapped, c.wantWrapped);
}

// Ping-pong folds the distance from zero into passes of one length. 65 over 60 is one whole pass
// and 5 left; pass 1 is odd, so the head is 60 - 5 = 55 and the direction -1. 125 is two passes
// and 5 left, so 5 and forward, whatever direction came in. Exactly 60 already counts as pass 1
// with nothing left, hence 60 and backward. A float as large as 3e30 is an even whole number, so
// its pass is forward.
INSTANTIATE_TEST_SUITE_P(
    Modes, WrapHead,
    ::testing::Values(
        // Play once: clamped; finished only at the end the head travels towards.
        WrapCase{0, 60, 60.5f, 1, 60, 1, true, true}, WrapCase{0, 60, -0.5f, -1, 0, -1, true, true},
        WrapCase{0, 60, -0.5f, 1, 0, 1, false, false}, WrapCase{0, 60, 61, -1, 60, -1, false, false},
        WrapCase{0, 60, 30, 1, 30, 1, false, false},
        // Loop.
        WrapCase{1, 60, 61.25f, 1, 1.25f, 1, false, true}, WrapCase{1, 60, -0.5f, 1, 59.5f, 1, false, true},
        WrapCase{1, 60, 59.5f, 1, 59.5f, 1, false, false},
        // Ping-pong: odd passes run backward.
        WrapCase{2, 60, 65, 1, 55, -1, false, true}, WrapCase{2, 60, 125, -1, 5, 1, false, true},
        WrapCase{2, 60, -5, -1, 5, 1, false, true}, WrapCase{2, 60, 60, 1, 60, -1, false, true},
        // A zero length folds to the first, forward pass instead of dividing by zero.
        WrapCase{2, 0, -3, -1, 3, 1, false, true}, WrapCase{2, 0, 7, -1, 7, 1, false, true},
        // A head far past any integer's range keeps a defined pass parity.
        WrapCase{2, 1, 3e30f, 1, std::fmod(3e30f, 1.0f), 1, false, true},
        // Unknown modes leave the head alone.
        WrapCase{5, 60, 99, 1, 99, 1, false, false}));

TEST(WrapHead, NullSequenceLeavesEverything) {
  float head = 5, direction = 1;
  bool finished = true, wrapped = false;
  Sequence::WrapHeadPosition(nullptr, head, direction, finished, wrapped);
  EXPECT_EQ(head, 5);
  // Unlike an unknown loop mode, a null sequence does not even clear finished.
  EXPECT_TRUE(finished);
}

class SequencePlayback : public SequenceFixture {};

// wantStep is the signed move in sequence frames for one call. fps takes part only for speed type
// 0.
struct AdvanceCase {
  int32_t speedType;
  float speed, speedScale, direction;
  double fps;
  float wantStep;
};

TEST_F(SequencePlayback, AdvanceMovesByTheSpeedTypeAndScale) {
  const AdvanceCase cases[] = {
      {0, 30, 1, 1, 60, 0.5f},   // frames per second at 60 frames a second
      {0, 30, -2, 1, 60, -1},    // a negative scale runs backward
      {1, 2, 1, -1, 60, -2},     // frames per game frame ignore fps; direction -1
      {1, 2, 0.5f, 1, 30, 1},
  };
  // The step is speed times scale times direction, divided by fps for type 0: 30 * -2 * 1 / 60 =
  // -1, while type 1 gives 2 * 1 * -1 = -2 at any fps.
  for (const AdvanceCase& c : cases) {
    Sequence s;
    s.loopmode = 1;
    s.length = 100;
    s.playbackSpeedType = c.speedType;
    s.playbackSpeed = c.speed;
    SequenceInstance i;
    // Starting in the middle of a length of 100 keeps these small steps away from both ends, so
    // the wrap cannot alter the result.
    i.headPosition = 50;
    i.speedScale = c.speedScale;
    i.headDirection = c.direction;
    EXPECT_FALSE(i.AdvanceHead(&s, c.fps, false));
    EXPECT_FLOAT_EQ(i.headPosition, 50 + c.wantStep) << c.speedType << " " << c.speed;
    EXPECT_EQ(i.lastHeadPosition, 50);
    EXPECT_EQ(i.wrappedThisFrame, 0);
  }
}

TEST_F(SequencePlayback, PausedFinishedAndEvaluateOnlyDoNotMoveButStillWrap) {
  Sequence s;
  s.loopmode = 1;
  s.length = 10;
  s.playbackSpeedType = 1;
  s.playbackSpeed = 1;
  SequenceInstance i;
  i.headPosition = 12;  // set from outside past the end
  i.paused = 1;
  i.AdvanceHead(&s, 60, false);
  // Wrapping does not depend on moving: 12 is folded to 12 - 10 = 2 although the instance is
  // paused. A move as well would have given 3.
  EXPECT_FLOAT_EQ(i.headPosition, 2);
  EXPECT_EQ(i.wrappedThisFrame, 1);
  i.paused = 0;
  i.AdvanceHead(&s, 60, true);
  EXPECT_FLOAT_EQ(i.headPosition, 2);
  // The wrap flag describes one call only. The head is now inside the length, so the 1 left by the
  // previous call is replaced by 0.
  EXPECT_EQ(i.wrappedThisFrame, 0);
  i.finished = 1;
  i.AdvanceHead(&s, 60, false);
  EXPECT_FLOAT_EQ(i.headPosition, 2);
}

TEST_F(SequencePlayback, PlayOnceReachesItsEndAndFinishes) {
  Sequence s;
  s.loopmode = 0;
  s.length = 60;
  s.playbackSpeedType = 1;
  s.playbackSpeed = 1;
  SequenceInstance i;
  i.headPosition = 59.5f;
  // The move to 60.5 passes the end and is clamped to exactly 60. The return value reports that
  // the end was reached; the looping cases above return false.
  EXPECT_TRUE(i.AdvanceHead(&s, 60, false));
  EXPECT_EQ(i.headPosition, 60);
  EXPECT_EQ(i.wrappedThisFrame, 1);
}

TEST_F(SequencePlayback, TableReusesFreedSlotsAndDoublesWhenFull) {
  SequenceInstance* a = SequenceManager::CreateSequenceInstance();
  SequenceInstance* b = SequenceManager::CreateSequenceInstance();
  SequenceInstance* c = SequenceManager::CreateSequenceInstance();
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->index, 0);
  EXPECT_EQ(b->index, 1);
  EXPECT_EQ(c->index, 2);
  // size() counts slots, not live instances: three instances sit in four slots. InstanceCount is
  // the one that leaves out empty slots.
  EXPECT_EQ(SequenceManager::s_Instances.size(), 4u);
  EXPECT_EQ(SequenceManager::GetSequenceInstance(1), b);
  SequenceManager::FreeSequenceInstance(1);
  EXPECT_EQ(SequenceManager::GetSequenceInstance(1), nullptr);
  EXPECT_EQ(SequenceManager::InstanceCount(), 2);
  SequenceInstance* d = SequenceManager::CreateSequenceInstance();
  // The hole at 1 is filled before the unused slot 3, so an index can name a different instance
  // after a free.
  EXPECT_EQ(d->index, 1);
  // 4 is the table's size and so the first index past its end; -1 checks the other side.
  for (int32_t bad : {-1, 4, 1000}) EXPECT_EQ(SequenceManager::GetSequenceInstance(bad), nullptr) << bad;
  SequenceManager::FreeSequenceInstance(-1);  // nothing
  SequenceManager::FreeSequenceInstance(nullptr);
  EXPECT_EQ(SequenceManager::InstanceCount(), 3);
}

TEST_F(SequencePlayback, PauseAndResumeEachActOnce) {
  SequenceInstance* i = SequenceManager::CreateSequenceInstance();
  i->Resume();
  EXPECT_EQ(i->paused, 0);
  i->Pause();
  i->Pause();
  // paused is a flag and not a counter, so a single Resume undoes both Pause calls.
  EXPECT_EQ(i->paused, 1);
  i->Resume();
  EXPECT_EQ(i->paused, 0);
}

TEST_F(SequencePlayback, InstanceEventWithAnUnknownNumberDoesNothing) {
  SequenceInstance* i = SequenceManager::CreateSequenceInstance();
  i->sequenceIndex = 0;
  SequenceManager::PerformInstanceEvent(i, 3, 5);
  SequenceManager::PerformInstanceEvent(nullptr, 0);
  EXPECT_EQ(i->paused, 0);
}

// ---- The script view of an instance ----

const ClassMember* Row(const char* name) {
  int n = 0;
  const ClassMember* rows = SequenceInstance_Properties(&n);
  for (int i = 0; i < n; ++i)
    if (!strcmp(rows[i].name, name)) return &rows[i];
  // Write and Read use the row without checking it, so the names given to them must be in the
  // table.
  return nullptr;
}

void Write(SequenceInstance* i, const char* name, RValue value) {
  // A setter takes the value first and an array index second; ARRAY_INDEX_NONE says that the
  // property is not being indexed. The result slot is required by the call but not looked at.
  RValue args[2] = {value, {{.v64 = ARRAY_INDEX_NONE}, 0, VALUE_INT64}};
  RValue scratch{};
  Row(name)->setter(i, i, &scratch, 2, args);
}
double Read(SequenceInstance* i, const char* name) {
  RValue r{};
  Row(name)->getter(i, i, &r, 0, nullptr);
  // The number has to be taken out before the value is reset, as resetting drops whatever the
  // getter put there.
  const double v = RValue_ToReal(&r);
  RValue_SetUndefined(&r);
  return v;
}

TEST_F(SequencePlayback, PropertyTableHasItsElevenRowsInOrder) {
  int n = 0;
  const ClassMember* rows = SequenceInstance_Properties(&n);
  const char* names[] = {"sequence", "headPosition", "headDirection", "speedScale", "volume",    "paused",
                         "finished", "activeTracks", "elementID",     "async_load", "event_data"};
  ASSERT_EQ(n, 11);
  for (int i = 0; i < n; ++i) {
    EXPECT_STREQ(rows[i].name, names[i]);
    // The writable properties are the first five rows. A new row changes the count and must keep
    // to this split, or the test has to change with it.
    EXPECT_EQ(rows[i].setter != nullptr, i < 5) << names[i];
  }
}

TEST_F(SequencePlayback, HeadDirectionAndVolumeWritesAreBounded) {
  Sequence* s = SequenceManager::CreateSequence();
  s->length = 60;
  SequenceInstance* i = SequenceManager::CreateSequenceInstance();
  // The upper bound for headPosition comes from the sequence the instance points at, so the link
  // must exist before the writes: 100 is then cut to 60.
  i->sequenceIndex = s->index;
  struct Case {
    const char* name;
    double value, want;
  } cases[] = {
      {"headPosition", 100, 60}, {"headPosition", -3, 0},  {"headPosition", std::nan(""), 0},
      {"headPosition", 12.5, 12.5}, {"headDirection", -0.2, -1}, {"headDirection", 0, -1},
      {"headDirection", std::nan(""), -1}, {"headDirection", 0.2, 1}, {"volume", -1, 0},
      {"volume", std::nan(""), 0}, {"volume", 0.5, 0.5}, {"speedScale", -2, -2},
  };
  // The cases run in order on one instance. Only a direction above zero gives 1; zero and NaN both
  // fall to -1. NaN becomes 0 for the head and the volume, and speedScale keeps its sign.
  for (const Case& c : cases) {
    Write(i, c.name, Num(c.value));
    EXPECT_EQ(Read(i, c.name), c.want) << c.name << " " << c.value;
  }
  EXPECT_EQ(i->lastHeadPosition, 12.5f);  // a head write moves both
}

TEST_F(SequencePlayback, SequenceWriteChecksTheTableAndReadsBackTheStruct) {
  Sequence* a = SequenceManager::CreateSequence();
  Sequence* b = SequenceManager::CreateSequence();
  SequenceInstance* i = SequenceManager::CreateSequenceInstance();
  i->sequenceIndex = a->index;
  LogCapture log;
  Write(i, "sequence", Num(7));
  EXPECT_TRUE(log.Contains("sequence property - specified sequence does not exist\n"));
  // A refused write leaves the old link in place.
  EXPECT_EQ(i->sequenceIndex, a->index);
  // An instance is an object too, so the setter has to check what kind of object it was given.
  Write(i, "sequence", {{.pObj = i}, 0, VALUE_OBJECT});
  EXPECT_TRUE(log.Contains("sequence property - specified object is not a sequence\n"));
  Write(i, "sequence", {{.pObj = b}, 0, VALUE_OBJECT});
  EXPECT_TRUE(log.Contains("setting sequence ID 1!!!\n"));
  RValue r{};
  Row("sequence")->getter(i, i, &r, 0, nullptr);
  EXPECT_EQ(r.kind, VALUE_OBJECT);
  EXPECT_EQ(r.pObj, b);
  // An emptied slot reads as the plain index.
  SequenceManager::DestroySequence(b);
  // Destroying the sequence does not reset the instance's index, which is still 1. With no struct
  // left to return, the getter falls back to that number.
  EXPECT_EQ(Read(i, "sequence"), 1);
}

// ---- One element's frame ----

TEST_F(SequencePlayback, ElementFrameSkipsPausedFinishedAndDrawingUnlessChanged) {
  Sequence* s = SequenceManager::CreateSequence();
  s->length = 10;
  s->playbackSpeedType = 1;
  s->playbackSpeed = 1;
  SequenceInstance* i = SequenceManager::CreateSequenceInstance();
  i->sequenceIndex = s->index;
  CLayerSequenceElement e;
  e.m_InstanceIndex = i->index;
  i->paused = 1;
  SequenceManager::UpdateElement(&e, false);  // the first update still starts a paused instance
  EXPECT_EQ(i->started, 1);
  EXPECT_EQ(i->headPosition, 0);
  i->paused = 0;
  SequenceManager::UpdateElement(&e, true);  // drawing alone moves nothing
  EXPECT_EQ(i->headPosition, 0);
  // Ten updates at one frame each take the head from 0 to 10, the whole length. The loop mode is
  // not set here, so the test relies on the default being one that ends.
  for (int k = 0; k < 10; ++k) SequenceManager::UpdateElement(&e, false);
  EXPECT_EQ(i->headPosition, 10);
  EXPECT_EQ(i->finished, 1);
  SequenceManager::UpdateElement(&e, false);
  // Had the finished instance been advanced again, its last position would have become 10.
  EXPECT_EQ(i->lastHeadPosition, 9);  // left alone once finished
  // A change flag brings it back: turned around, the head leaves the end and plays on.
  i->headDirection = -1;
  // A nonzero mask forces one evaluation even though the instance is finished, and the update
  // clears the mask afterwards, so the effect lasts for one call.
  e.m_OverrideMask = 1;
  i->finished = 1;
  SequenceManager::UpdateElement(&e, false);
  EXPECT_EQ(e.m_OverrideMask, 0u);
  EXPECT_EQ(i->finished, 0);  // no move this frame, but the end is no longer ahead
  SequenceManager::UpdateElement(&e, false);
  EXPECT_EQ(i->headPosition, 9);
  e.m_InstanceIndex = 99;
  SequenceManager::UpdateElement(&e, false);  // a missing instance is skipped
  SequenceManager::UpdateElement(nullptr, false);
}

// ---- A room's own sequence list ----

TEST_F(SequencePlayback, RoomSequenceListPutsEachExistingSequenceOnOneLayer) {
  // These two get indices 0 and 1, so 5 and -1 in the lists below name no sequence and are passed
  // over.
  SequenceManager::CreateSequence();
  SequenceManager::CreateSequence();
  struct Case {
    std::vector<int32_t> words;  // the list at offset 4: count, then indices (may run past the end)
    std::vector<int32_t> want;   // sequence indices in layer order (each added in front); empty: no layer
  } cases[] = {
      {{4, 0, 5, -1, 1}, {1, 0}},
      {{1000, 1, 0}, {0, 1}},  // a count past the file's end reads only what is there
      {{0, 1}, {}},
      {{-3}, {}},
  };
  for (const Case& c : cases) {
    // One padding word puts the list at byte offset 4, the offset handed to the loader.
    std::vector<int32_t> file = {0};
    file.insert(file.end(), c.words.begin(), c.words.end());
    g_pGameFile = reinterpret_cast<uint8_t*>(file.data());
    // The size is in bytes and is what stops the list with a count of 1000 after its two real
    // entries.
    g_GameFileSize = file.size() * 4;
    CRoom room;
    SequenceManager::LoadRoomSequences(&room, 4);
    CLayer* layer = CLayerManager::GetLayerFromName(&room, "Sequence");
    // The file pointer refers to a vector local to this pass of the loop, so it is cleared before
    // any check can leave the pass early.
    g_pGameFile = nullptr;
    g_GameFileSize = 0;
    if (c.want.empty()) {
      EXPECT_EQ(layer, nullptr) << c.words[0];
      continue;
    }
    ASSERT_NE(layer, nullptr) << c.words[0];
    EXPECT_EQ(layer->m_Depth, 0);
    std::vector<int32_t> placed;
    for (CLayerElementBase* e = layer->m_Elements.first; e; e = e->m_pNext) {
      ASSERT_EQ(e->m_Kind, eLayerElementType_Sequence);
      auto* se = static_cast<CLayerSequenceElement*>(e);
      // Loading only records which sequence to play; no instance is attached to the element yet.
      EXPECT_EQ(se->m_InstanceIndex, -1);
      placed.push_back(se->m_SequenceIndex);
    }
    EXPECT_EQ(placed, c.want) << c.words[0];
    EXPECT_GE(CLayerManager::s_LastLayerId, layer->m_ID);
  }
}

TEST_F(SequencePlayback, ElementIdIsFoundOnTheCurrentRoomsLayersAndCached) {
  SequenceInstance* i = SequenceManager::CreateSequenceInstance();
  CRoom room;
  CRoom* was = Run_Room;
  // The global points at a local room until the last line restores it. The checks in between are
  // EXPECT and not ASSERT, so a failure cannot skip the restore.
  Run_Room = &room;
  EXPECT_EQ(Read(i, "elementID"), -1);  // on no layer
  CLayer* layer = CLayerManager::AddLayer(&room, 0, "Assets");
  CLayerSequenceElement* other = CLayerManager::AllocSequenceElement();
  // This element holds another instance, so the search must compare indices instead of taking the
  // first sequence element it meets.
  other->m_InstanceIndex = i->index + 1;
  CLayerManager::AddNewElement(&room, layer, other, false);
  CLayerSequenceElement* e = CLayerManager::AllocSequenceElement();
  e->m_InstanceIndex = i->index;
  const int32_t id = CLayerManager::AddNewElement(&room, layer, e, false);
  EXPECT_EQ(Read(i, "elementID"), id);
  // The getter stores the id it found on the instance, and later reads check that cached element
  // before relying on it.
  EXPECT_EQ(i->elementID, id);
  e->m_InstanceIndex = -1;  // the cached element no longer holds it: searched again
  EXPECT_EQ(Read(i, "elementID"), -1);
  EXPECT_EQ(i->elementID, -1);
  Run_Room = nullptr;
  i->elementID = id;
  EXPECT_EQ(Read(i, "elementID"), -1);  // no room: nothing, and the cache is dropped
  EXPECT_EQ(i->elementID, -1);
  Run_Room = was;
}

TEST_F(SequencePlayback, FreeingAnInstanceWithoutTheCollectorFreesItsNodeTree) {
  g_GCEnabled = false;
  SequenceInstance* i = SequenceManager::CreateSequenceInstance();
  // The tree has two top-level nodes joined by next and one child under the first. Freeing must
  // follow both links, while the child's parent pointer leads back up and must not be freed
  // through.
  i->activeTracks = new SequenceEvalNode();
  i->activeTracks->next = new SequenceEvalNode();
  i->activeTracks->activeTracks = new SequenceEvalNode();
  i->activeTracks->activeTracks->parent = i->activeTracks;
  RValue r{};
  Row("activeTracks")->getter(i, i, &r, 0, nullptr);
  ASSERT_EQ(r.kind, VALUE_ARRAY);
  // The child is left out, so the array has 2 entries and not 3.
  EXPECT_EQ(ArrayRef_Length(r.pArray), 2);  // the top level only
  RValue_SetUndefined(&r);
  SequenceManager::FreeSequenceInstance(i);  // each node once: a memory checker sees no leak or double free
  EXPECT_EQ(SequenceManager::InstanceCount(), 0);
}

}  // namespace
