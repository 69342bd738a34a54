// The layer_sequence_* built-ins and sequence_instance_exists on a loaded game: a fresh element's
// values, every setter read back with the override bit it sets, the head's clamping, direction,
// pause and play, the presets and texts of wrong calls, destruction now or at the flush (the
// destroy method running once), and elements made in a room that is not current.
#include <cmath>
#include <iterator>
#include <string>
#include <vector>

#include "LayerBuiltinWorld.h"
#include "sequence/Sequence.h"
#include "sequence/SequenceInstance.h"
#include "sequence/SequenceManager.h"
#include "vm/Script_Main.h"

namespace {

// Pushes the text, turns it into the variable-typed value the call takes, shows it and pops the
// result, so the stack is level again and pieces can be joined. It adds no exit, so each script
// appends its own. The text goes between quotes unescaped and must hold no double quote.
std::string Print(const std::string& text) {
  return "push.s \"" + text + "\"\nconv.s.v\ncall.i show_debug_message 1\npopz.v\n";
}

// Nothing is loaded by the fixture itself: each test calls LoadGame first, since Create, Element
// and the other helpers work on the room that leaves in Run_Room.
class LayerSequenceBuiltins : public LayerBuiltinWorld {
 protected:
  // These ids are given to the room layers in LoadGame. The built-ins take a layer by id or by
  // name, so the tests can pass either form for the same layer.
  static constexpr int32_t kSeqLayer = 5, kUpperLayer = 6, kSpriteLayer = 7;
  // Positions in the b.sequences list of LoadGame. Reordering that list without changing these
  // would make the tests ask about the wrong sequence.
  static constexpr int32_t kWalk = 0, kShort = 1, kSelf = 2;

  void TearDown() override {
    // A call can return the live sequence or its instance as an object, so results are let go
    // while the sequence tables still stand.
    ReleaseResults();
    // The sequence tables go before the collector's objects do.
    Sequence_Shutdown();
    LayerBuiltinWorld::TearDown();
  }

  // Sequences "seq_walk" (60 frames, shows "walk destroyed" from its destroy method), "seq_short"
  // (10 frames) and "seq_self" (its destroy method destroys its own element again). Room 0 has
  // the layers "Seqs" (id 5, depth 0), "SEQS" (id 6, depth 10) and "Sprites" (id 7, holding the
  // sprite element "Badge"); room 1 has "Seqs" (id 5) with a sprite element "Far".
  void LoadGame() {
    // The ASSERT macros below leave the function with a plain return, so this helper has to stay
    // void.
    kvb::GameBuilder b;
    b.AddScriptSource("kvl_walk_destroy", Print("walk destroyed") + "exit\n");
    // The line is shown before the nested destroy call, so a second run of the method would add a
    // second line that Count can see.
    b.AddScriptSource("kvl_self_destroy", Print("self destroyed") +
                                              "push.v self.elementID\ncall.i layer_sequence_destroy 1\npopz.v\nexit\n");
    kvb::SequenceRecord walk{.name = "seq_walk", .length = 60};
    walk.events = {{1, "kvl_walk_destroy"}};
    // This one has no destroy method, so destroying or keeping its elements adds nothing to the
    // shown lines.
    kvb::SequenceRecord shortOne{.name = "seq_short", .length = 10};
    kvb::SequenceRecord self{.name = "seq_self", .length = 5};
    self.events = {{1, "kvl_self_destroy"}};
    b.sequences = {walk, shortOne, self};

    kvb::RoomLayer seqs;
    seqs.name = "Seqs", seqs.id = kSeqLayer, seqs.type = kvb::kLayerAssets;
    kvb::RoomLayer upper;
    // The name differs from "Seqs" only in letter case, so a lookup by name has two candidates and
    // the depths, 0 and 10, decide between them.
    upper.name = "SEQS", upper.id = kUpperLayer, upper.type = kvb::kLayerAssets, upper.depth = 10;
    kvb::RoomLayer sprites;
    sprites.name = "Sprites", sprites.id = kSpriteLayer, sprites.type = kvb::kLayerAssets, sprites.depth = 20;
    kvb::RoomLayerSprite badge;
    badge.name = "Badge";
    sprites.sprites = {badge};
    // Copied before anything is added, so the second room also has a layer with id 5 and the name
    // "Seqs". Id and name fit both rooms, and only the room searched tells which layer is meant.
    kvb::RoomLayer far = seqs;
    kvb::RoomLayerSprite farSprite;
    farSprite.name = "Far";
    far.sprites = {farSprite};
    kvb::RoomRecord first = Room("first"), second = Room("second");
    first.layers = {seqs, upper, sprites};
    second.layers = {far};
    b.rooms = {first, second};
    b.header.roomOrder = {0, 1};
    ASSERT_TRUE(Load(b, false));
    // The scripts are linked and the event methods become the sequences' members.
    ASSERT_TRUE(Script_Prepare());
    ASSERT_TRUE(Sequence_Prepare());
    ASSERT_TRUE(Run_InitGame(false));
    ASSERT_NE(Run_Room, nullptr);
  }

  // Makes the element through the built-in itself at the fixed place (12, 34), which the getter
  // checks rely on, and returns its id. A call that finds no layer or sequence gives -1.
  int32_t Create(RValue layer = Str("Seqs"), RValue sequence = Str("seq_walk")) {
    return int32_t(Real("layer_sequence_create", {layer, Num(12), Num(34), sequence}));
  }
  // Only the low 16 bits of the kind hold the type. Masking them keeps an element findable while
  // its pending-removal flag is set, and the type check comes before the cast, so a sprite element
  // or an unknown id gives null. The default room is read at each call, so it follows Run_Room.
  static CLayerSequenceElement* Element(int32_t id, CRoom* room = Run_Room) {
    CLayerElementBase* e = CLayerManager::GetElementFromID(room, id);
    return e && (e->m_Kind & 0xFFFF) == eLayerElementType_Sequence ? static_cast<CLayerSequenceElement*>(e) : nullptr;
  }
  // Goes from the element to its instance through the stored index, in the current room only. Once
  // the element is gone this path is closed, so a test that needs the instance after a flush has
  // to save the index beforehand.
  static SequenceInstance* InstanceOf(int32_t id) {
    const CLayerSequenceElement* e = Element(id);
    return e ? SequenceManager::GetSequenceInstance(e->m_InstanceIndex) : nullptr;
  }
  // Elements placed by the game file have no id in LoadGame, so tests fetch it from the layer. The
  // layer must exist in that room and hold at least one element, as neither pointer is checked.
  static int32_t FirstElementId(int32_t layer, CRoom* room = Run_Room) {
    return CLayerManager::GetLayerFromID(room, layer)->m_Elements.first->m_ID;
  }
  // Copies the room's own list into a vector, so a comparison covers both the ids and their order.
  static std::vector<int32_t> SequenceIds(CRoom* room = Run_Room) {
    const IdList& l = room->m_SequenceElementIds;
    return std::vector<int32_t>(l.ids, l.ids + l.count);
  }
  // Counts whole lines equal to the text, not lines containing it. Lines gather over the test, so
  // callers clear Shown() before the step they measure.
  static int32_t Count(const std::string& line) {
    int32_t n = 0;
    for (const std::string& s : Shown()) n += s == line;
    return n;
  }
};

TEST_F(LayerSequenceBuiltins, CreateMakesAPlayingElementWithFreshValues) {
  LoadGame();
  // Names match in any letter case; of two equal names the first in depth order is taken.
  const int32_t id = Create(Str("seqs"));
  ASSERT_GE(id, 0);
  CLayerSequenceElement* e = Element(id);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->m_pLayer->m_ID, kSeqLayer);
  EXPECT_EQ(e->m_SequenceIndex, kWalk);
  EXPECT_EQ(e->m_OverrideMask, 0u);
  EXPECT_TRUE(e->m_Live);
  SequenceInstance* s = InstanceOf(id);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->sequenceIndex, kWalk);
  // The sprite element "Badge" is in the same room, yet the list holds only the new id: it records
  // sequence elements alone.
  EXPECT_EQ(SequenceIds(), std::vector<int32_t>{id});

  struct Case {
    const char* getter;
    double expected;
  };
  // 12 and 34 are the place Create passes and 60 is the length of "seq_walk". The others are the
  // defaults of an element nobody has touched.
  const Case cases[] = {
      {"layer_sequence_get_x", 12},         {"layer_sequence_get_y", 34},
      {"layer_sequence_get_angle", 0},      {"layer_sequence_get_xscale", 1},
      {"layer_sequence_get_yscale", 1},     {"layer_sequence_get_headpos", 0},
      {"layer_sequence_get_headdir", 1},    {"layer_sequence_get_speedscale", 1},
      {"layer_sequence_is_paused", 0},      {"layer_sequence_is_finished", 0},
      {"layer_sequence_get_length", 60},
  };
  for (const Case& c : cases) EXPECT_EQ(Real(c.getter, {Num(id)}), c.expected) << c.getter;
  EXPECT_EQ(Real("layer_sequence_exists", {Num(kSeqLayer), Num(id)}), 1);

  // The live objects themselves come back as struct values.
  const RValue seq = Call("layer_sequence_get_sequence", {Num(id)});
  ASSERT_EQ(RValue_Kind(&seq), uint32_t(VALUE_OBJECT));
  EXPECT_EQ(seq.pObj, SequenceManager::GetSequence(kWalk));
  const RValue inst = Call("layer_sequence_get_instance", {Num(id)});
  ASSERT_EQ(RValue_Kind(&inst), uint32_t(VALUE_OBJECT));
  EXPECT_EQ(inst.pObj, s);

  // A sequence named by reference or number, and a layer named by id.
  const int32_t byNumber = Create(Num(kUpperLayer), Num(kShort));
  ASSERT_NE(Element(byNumber), nullptr);
  EXPECT_EQ(Element(byNumber)->m_pLayer->m_ID, kUpperLayer);
  // A length of 10 rather than 60 shows that the number 1 picked "seq_short".
  EXPECT_EQ(Real("layer_sequence_get_length", {Num(byNumber)}), 10);
}

TEST_F(LayerSequenceBuiltins, EverySetterReadsBackAndMarksWhatItChanged) {
  LoadGame();
  struct Case {
    const char* setter;
    const char* getter;
    double value;
    uint64_t mask;
  };
  // The values have exact binary forms, so they survive storage as float and can be compared with
  // EXPECT_EQ. The direction has to be 1 or -1 here, since its setter keeps only the sign.
  // Direction and speed scale set no override bit, hence the mask of 0.
  const Case cases[] = {
      {"layer_sequence_x", "layer_sequence_get_x", 3.5, SEQ_OVERRIDE_POSITION},
      {"layer_sequence_y", "layer_sequence_get_y", -7.25, SEQ_OVERRIDE_POSITION},
      {"layer_sequence_angle", "layer_sequence_get_angle", 90, SEQ_OVERRIDE_ANGLE},
      {"layer_sequence_xscale", "layer_sequence_get_xscale", 2, SEQ_OVERRIDE_SCALE},
      {"layer_sequence_yscale", "layer_sequence_get_yscale", -0.5, SEQ_OVERRIDE_SCALE},
      {"layer_sequence_headpos", "layer_sequence_get_headpos", 12.5, SEQ_OVERRIDE_HEADPOS},
      {"layer_sequence_headdir", "layer_sequence_get_headdir", -1, 0},
      {"layer_sequence_speedscale", "layer_sequence_get_speedscale", 2.5, 0},
  };
  // The sequence update reads these bit numbers: they must not move.
  EXPECT_EQ(SEQ_OVERRIDE_ANGLE, uint64_t(1) << 8);
  EXPECT_EQ(SEQ_OVERRIDE_POSITION, uint64_t(1) << 14);
  EXPECT_EQ(SEQ_OVERRIDE_SCALE, uint64_t(1) << 15);
  EXPECT_EQ(SEQ_OVERRIDE_HEADPOS, uint64_t(1) << 48);
  for (const Case& c : cases) {
    // A new element for each case, because bits add up in the mask: x followed by angle on one
    // element would leave both the position and the angle bit.
    const int32_t id = Create();
    EXPECT_EQ(Real(c.setter, {Num(id), Num(c.value)}), -1) << c.setter;
    EXPECT_EQ(Real(c.getter, {Num(id)}), c.value) << c.setter;
    EXPECT_EQ(Element(id)->m_OverrideMask, c.mask) << c.setter;
  }
  // A moved head moves the previous head with it, so playback does not see a jump.
  const int32_t id = Create();
  Call("layer_sequence_headpos", {Num(id), Num(20)});
  EXPECT_EQ(InstanceOf(id)->lastHeadPosition, 20.0f);
}

TEST_F(LayerSequenceBuiltins, TheHeadIsClampedToTheSequenceAndAnUnmovedHeadMarksNothing) {
  LoadGame();
  struct Case {
    double value;
    float head, last;  // before the call
    float expected;
    bool marked;
  };
  // The length is 60, so 75 ends at 60 and -5 at 0, while NaN goes to 0. The bit is set when
  // either the head or the previous head differs from the clamped value: with head 4 and previous
  // 2, asking for 4 still marks, but -1 on a head at 0 clamps to 0 and does not.
  const Case cases[] = {
      {-5, 3, 3, 0, true},
      {75, 3, 3, 60, true},
      {60, 3, 3, 60, true},
      {NAN, 3, 3, 0, true},
      {12.25, 3, 3, 12.25f, true},
      {0, 0, 0, 0, false},     // head and previous head already there
      {-1, 0, 0, 0, false},    // clamped onto where it is
      {4, 4, 2, 4, true},      // the previous head still moves
  };
  for (const Case& c : cases) {
    const int32_t id = Create();
    SequenceInstance* s = InstanceOf(id);
    // Written straight into the instance, because placing the head with the built-in would already
    // set the override bit the case checks.
    s->headPosition = c.head;
    s->lastHeadPosition = c.last;
    Call("layer_sequence_headpos", {Num(id), Num(c.value)});
    EXPECT_EQ(s->headPosition, c.expected) << c.value;
    EXPECT_EQ(s->lastHeadPosition, c.expected) << c.value;
    EXPECT_EQ(Element(id)->m_OverrideMask, c.marked ? SEQ_OVERRIDE_HEADPOS : 0) << c.value;
  }
}

TEST_F(LayerSequenceBuiltins, DirectionFollowsTheSignAndZeroLeavesIt) {
  LoadGame();
  struct Case {
    float before;
    double value;
    float after;
  };
  // Only the sign counts: 0.25 and 1e9 both give 1, and -3 gives -1. Zero and NaN have no sign to
  // follow, so the direction stays as it was, which is tried from -1 and, for zero, from 1 too.
  const Case cases[] = {{1, -3, -1}, {-1, 0.25, 1}, {-1, 0, -1}, {1, 0, 1}, {-1, NAN, -1}, {1, 1e9, 1}};
  for (const Case& c : cases) {
    const int32_t id = Create();
    InstanceOf(id)->headDirection = c.before;
    Call("layer_sequence_headdir", {Num(id), Num(c.value)});
    EXPECT_EQ(InstanceOf(id)->headDirection, c.after) << c.before << " " << c.value;
  }
}

TEST_F(LayerSequenceBuiltins, PausingTwicePausesOnceAndPlayResumes) {
  LoadGame();
  const int32_t id = Create();
  Call("layer_sequence_pause", {Num(id)});
  // If pausing were a toggle, this second call would resume playback and the check below would
  // read 0.
  Call("layer_sequence_pause", {Num(id)});
  EXPECT_EQ(Real("layer_sequence_is_paused", {Num(id)}), 1);
  Call("layer_sequence_play", {Num(id)});
  EXPECT_EQ(Real("layer_sequence_is_paused", {Num(id)}), 0);
  // Playing an instance that is neither paused nor finished leaves its head.
  InstanceOf(id)->headPosition = 7;
  Call("layer_sequence_play", {Num(id)});
  EXPECT_EQ(InstanceOf(id)->headPosition, 7.0f);
}

TEST_F(LayerSequenceBuiltins, PlayRestartsAFinishedInstanceFromTheEndItLeaves) {
  LoadGame();
  struct Case {
    float direction;
    bool hasSequence;
    float expected;
  };
  // Forwards restarts at 0; backwards restarts at length minus one, 60 - 1 = 59. A direction of 0
  // counts as forwards. Without a sequence there is no length to start from, so the head stays at
  // the 45 set below.
  const Case cases[] = {
      {1, true, 0},
      {-1, true, 59},  // one frame inside the end
      {0, true, 0},
      {-1, false, 45},  // backwards without a sequence: only the finished flag goes
  };
  for (const Case& c : cases) {
    const int32_t id = Create();
    SequenceInstance* s = InstanceOf(id);
    s->headPosition = s->lastHeadPosition = 45;
    s->headDirection = c.direction;
    s->finished = 1;
    s->paused = 1;
    // Only three sequences are loaded, so index 99 finds none.
    if (!c.hasSequence) s->sequenceIndex = 99;
    Call("layer_sequence_play", {Num(id)});
    EXPECT_EQ(s->headPosition, c.expected) << c.direction;
    EXPECT_EQ(s->lastHeadPosition, c.expected) << c.direction;
    EXPECT_EQ(s->finished, 0) << c.direction;
    EXPECT_EQ(s->paused, 0) << c.direction;
    // The instance stays in the room while the later cases run, so it gets its real sequence back.
    s->sequenceIndex = kWalk;
  }
}

struct Registered {
  const char* name;
  int32_t args;
  double preset;  // the result of a call that finds nothing
};
// The order is part of the test: entry k must be registered k places after the first. A built-in
// added to the group belongs here at its registered place. Three presets are not -1: the two
// exists calls give 0 and get_headdir gives 1.
const Registered kRegistered[] = {
    {"layer_sequence_create", 4, -1},        {"layer_sequence_destroy", 1, -1},
    {"layer_sequence_exists", 2, 0},         {"layer_sequence_x", 2, -1},
    {"layer_sequence_y", 2, -1},             {"layer_sequence_angle", 2, -1},
    {"layer_sequence_xscale", 2, -1},        {"layer_sequence_yscale", 2, -1},
    {"layer_sequence_headpos", 2, -1},       {"layer_sequence_headdir", 2, -1},
    {"layer_sequence_pause", 1, -1},         {"layer_sequence_play", 1, -1},
    {"layer_sequence_speedscale", 2, -1},    {"layer_sequence_get_x", 1, -1},
    {"layer_sequence_get_y", 1, -1},         {"layer_sequence_get_angle", 1, -1},
    {"layer_sequence_get_xscale", 1, -1},    {"layer_sequence_get_yscale", 1, -1},
    {"layer_sequence_get_headpos", 1, -1},   {"layer_sequence_get_headdir", 1, 1},
    {"layer_sequence_get_sequence", 1, -1},  {"layer_sequence_get_instance", 1, -1},
    {"layer_sequence_is_paused", 1, -1},     {"layer_sequence_is_finished", 1, -1},
    {"layer_sequence_get_speedscale", 1, -1}, {"layer_sequence_get_length", 1, -1},
    {"sequence_instance_exists", 1, 0},
};

TEST_F(LayerSequenceBuiltins, AllNamesAreRegisteredInOrderWithTheirArgumentCounts) {
  LoadGame();
  int32_t first = -1;
  ASSERT_TRUE(Function_Find(kRegistered[0].name, &first));
  for (int32_t k = 0; k < int32_t(std::size(kRegistered)); ++k) {
    const Registered& c = kRegistered[k];
    int32_t index = -1;
    ASSERT_TRUE(Function_Find(c.name, &index)) << c.name;
    EXPECT_EQ(g_pBuiltinFunctions[index].argCount, c.args) << c.name;
    EXPECT_EQ(index, first + k) << c.name;
  }
  // The particle-system group follows.
  int32_t next = -1;
  ASSERT_TRUE(Function_Find("layer_particle_xscale", &next));
  // With 27 names in the table, the next group must start at first + 27, so a sequence built-in
  // registered after these but absent from the table would be noticed.
  EXPECT_EQ(next, first + int32_t(std::size(kRegistered)));
}

TEST_F(LayerSequenceBuiltins, AWrongArgumentCountReportsAndLeavesThePreset) {
  LoadGame();
  const int32_t id = Create();
  for (const Registered& c : kRegistered) {
    std::vector<RValue> args{Num(id)};
    // The list starts with the id, so adding c.args zeros gives one more than allowed: five for
    // layer_sequence_create, two for a getter.
    for (int32_t k = 1; k <= c.args; ++k) args.push_back(Num(0));  // one too many
    const auto [r, error] = Try(c.name, args);
    EXPECT_EQ(error, std::string(c.name) + "() - wrong number of arguments");
    // sequence_instance_exists answers with a real bool even when the call is wrong, while
    // layer_sequence_exists and the others leave a number.
    if (std::string(c.name) == "sequence_instance_exists") {
      EXPECT_EQ(RValue_Kind(&r), uint32_t(VALUE_BOOL));
      EXPECT_EQ(r.val, 0);
    } else {
      EXPECT_EQ(RValue_Kind(&r), uint32_t(VALUE_REAL)) << c.name;
      EXPECT_EQ(r.val, c.preset) << c.name;
    }
  }
  // Nothing changed on the element.
  EXPECT_EQ(Element(id)->m_OverrideMask, 0u);
  EXPECT_EQ(InstanceOf(id)->paused, 0);
}

TEST_F(LayerSequenceBuiltins, AMissingElementGivesThePresetAndOnlyThePlacementSettersWarn) {
  LoadGame();
  const int32_t sprite = FirstElementId(kSpriteLayer);
  // Two ways to miss: an element that exists but is a sprite, and an id that no element has. Both
  // must give the same result.
  for (const int32_t id : {sprite, 12345}) {
    for (const Registered& c : kRegistered) {
      const std::string name = c.name;
      // These three do not take an element id first: create and exists start with a layer, and
      // sequence_instance_exists takes a sequence.
      if (name == "layer_sequence_create" || name == "layer_sequence_exists" || name == "sequence_instance_exists")
        continue;
      std::vector<RValue> args{Num(id)};
      if (c.args == 2) args.push_back(Num(5));
      // A new capture for each call, so that a warning from one built-in is not counted for the
      // next.
      LogCapture log;
      const auto [r, error] = Try(c.name, args);
      EXPECT_EQ(error, "") << name;
      EXPECT_EQ(r.val, c.preset) << name << " " << id;
      const bool warns = name == "layer_sequence_x" || name == "layer_sequence_y" || name == "layer_sequence_angle" ||
                         name == "layer_sequence_xscale" || name == "layer_sequence_yscale";
      EXPECT_EQ(log.Contains(name + "() - invalid sequence element specified"), warns) << name << " " << id;
      if (!warns) {
        EXPECT_FALSE(log.Contains("invalid")) << name;
      }
    }
  }
  // The sprite element was left alone.
  EXPECT_NE(CLayerManager::GetElementFromID(Run_Room, sprite), nullptr);
  EXPECT_EQ(CLayerManager::GetElementFromID(Run_Room, sprite)->m_Kind, eLayerElementType_Sprite);
}

TEST_F(LayerSequenceBuiltins, CreateReportsAMissingLayerOrSequenceAndTakesNoElement) {
  LoadGame();
  struct Case {
    RValue layer, sequence;
    const char* error;
  };
  const Case cases[] = {
      {Str("nowhere"), Str("seq_walk"), "layer_sequence_create() - could not find specified layer in current room"},
      {Num(99), Str("seq_walk"), "layer_sequence_create() - could not find specified layer in current room"},
      {Str("Seqs"), Str("seq_nothing"), "layer_sequence_create() - couldn't find specified sequence\n"},
  };
  for (const Case& c : cases) {
    // An unchanged counter shows that the failed call did not even use up an element id, which the
    // layer's element count alone could not tell.
    const int32_t nextId = CLayerManager::s_ElementIdCounter;
    const int32_t count = CLayerManager::GetLayerFromID(Run_Room, kSeqLayer)->m_Elements.count;
    const auto [r, error] = Try("layer_sequence_create", {c.layer, Num(1), Num(2), c.sequence});
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(r.val, -1);
    EXPECT_EQ(CLayerManager::s_ElementIdCounter, nextId);
    EXPECT_EQ(CLayerManager::GetLayerFromID(Run_Room, kSeqLayer)->m_Elements.count, count);
  }
}

TEST_F(LayerSequenceBuiltins, ExistsAsksTheNamedLayerForASequenceElement) {
  LoadGame();
  const int32_t id = Create();
  const int32_t sprite = FirstElementId(kSpriteLayer);
  struct Case {
    RValue layer, element;
    double expected;
  };
  // The element has to be on the named layer and be a sequence element: the right id with layer 6
  // gives 0, and so does the sprite on its own layer. An undefined element or an unknown layer is
  // a plain 0, with no error raised.
  const Case cases[] = {
      {Num(kSeqLayer), Num(id), 1},          {Str("SEQS"), Num(id), 1},  // the first "seqs" is layer 5
      {Num(kUpperLayer), Num(id), 0},        {Num(kSpriteLayer), Num(sprite), 0},
      {Num(kSeqLayer), Undefined(), 0},      {Str("nowhere"), Num(id), 0},
      {Num(kSeqLayer), Num(id + 1000), 0},
  };
  for (const Case& c : cases) {
    const auto [r, error] = Try("layer_sequence_exists", {c.layer, c.element});
    EXPECT_EQ(error, "");
    EXPECT_EQ(r.val, c.expected);
  }
}

TEST_F(LayerSequenceBuiltins, DestroyInTheCurrentRoomRunsTheDestroyMethodOnceAndWaitsForTheFlush) {
  LoadGame();
  const int32_t id = Create();
  const int32_t keep = Create(Str("Seqs"), Str("seq_short"));
  // Saved now, because after the flush there is no element left to read the index from.
  const int32_t instanceIndex = Element(id)->m_InstanceIndex;
  Shown().clear();
  EXPECT_EQ(Real("layer_sequence_destroy", {Num(id)}), -1);
  // The second call finds an element already marked for removal. It returns the usual -1 and must
  // not run the destroy method again.
  EXPECT_EQ(Real("layer_sequence_destroy", {Num(id)}), -1);
  EXPECT_EQ(Count("walk destroyed"), 1);

  // Until the flush the element is no sequence element, yet its sequence still counts as playing.
  EXPECT_EQ(Real("layer_sequence_exists", {Num(kSeqLayer), Num(id)}), 0);
  EXPECT_EQ(Real("layer_sequence_get_x", {Num(id)}), -1);
  // This is the preset, not the element's own direction: get_headdir answers 1 where the other
  // getters answer -1.
  EXPECT_EQ(Real("layer_sequence_get_headdir", {Num(id)}), 1);
  const RValue before = Call("sequence_instance_exists", {Num(kWalk)});
  EXPECT_EQ(RValue_Kind(&before), uint32_t(VALUE_BOOL));
  EXPECT_EQ(before.val, 1);

  // The flush is called by hand, so the state before and after it can be checked apart. It takes
  // the element, its instance and its entry in the room's list, and leaves the "seq_short" element
  // alone.
  CLayerManager::RemovePendingElements(Run_Room);
  EXPECT_EQ(CLayerManager::GetElementFromID(Run_Room, id), nullptr);
  EXPECT_EQ(SequenceManager::GetSequenceInstance(instanceIndex), nullptr);
  EXPECT_EQ(SequenceIds(), std::vector<int32_t>{keep});
  EXPECT_EQ(Call("sequence_instance_exists", {Num(kWalk)}).val, 0);
  EXPECT_EQ(Call("sequence_instance_exists", {Num(kShort)}).val, 1);
  EXPECT_EQ(Count("walk destroyed"), 1);
}

TEST_F(LayerSequenceBuiltins, ADestroyMethodThatDestroysItsOwnElementRunsOnce) {
  LoadGame();
  const int32_t id = Create(Str("Seqs"), Str("seq_self"));
  Shown().clear();
  Call("layer_sequence_destroy", {Num(id)});
  EXPECT_EQ(Count("self destroyed"), 1);
  // The flag is added to the type rather than replacing it, and Element still finds the element
  // because it masks the flag off.
  EXPECT_EQ(Element(id)->m_Kind, eLayerElementType_Sequence | LAYER_ELEMENT_PENDING_REMOVAL);
  EXPECT_EQ(g_PendingElementRemovals.count(Element(id)), 1u);
  CLayerManager::RemovePendingElements(Run_Room);
  EXPECT_EQ(CLayerManager::GetElementFromID(Run_Room, id), nullptr);
}

TEST_F(LayerSequenceBuiltins, ElementsOfAnotherRoomWaitForTheirInstanceAndGoAtOnce) {
  LoadGame();
  CRoom* second = Room_Get(1);
  ASSERT_NE(second, nullptr);
  // Sends the built-ins to room 1 while Run_Room stays room 0, so helpers that default to Run_Room
  // must be given the second room. The setting is static and is put back to -1 at the end, or it
  // would carry over into later tests.
  CLayerManager::s_TargetRoom = 1;
  const int32_t id = Create();
  ASSERT_GE(id, 0);
  const CLayerSequenceElement* e = Element(id, second);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->m_InstanceIndex, -1);
  EXPECT_FALSE(e->m_Live);
  EXPECT_TRUE(SequenceIds(second).empty());
  // The place is kept on the element, so it can be read without an instance. The head position and
  // the length need the instance and fall back to -1.
  EXPECT_EQ(Real("layer_sequence_get_x", {Num(id)}), 12);
  EXPECT_EQ(Real("layer_sequence_get_headpos", {Num(id)}), -1);
  EXPECT_EQ(Real("layer_sequence_get_headdir", {Num(id)}), 1);
  EXPECT_EQ(Real("layer_sequence_get_length", {Num(id)}), -1);
  EXPECT_EQ(Call("sequence_instance_exists", {Num(kWalk)}).val, 0);
  EXPECT_EQ(Call("layer_sequence_get_instance", {Num(id)}).val, -1);

  // Destroyed there at once; any kind of element goes.
  Call("layer_sequence_destroy", {Num(id)});
  EXPECT_EQ(CLayerManager::GetElementFromID(second, id), nullptr);
  // With the sequence element gone, the first element on this layer is the sprite "Far". In the
  // current room the same call leaves a sprite alone.
  const int32_t far = FirstElementId(kSeqLayer, second);
  Call("layer_sequence_destroy", {Num(far)});
  EXPECT_EQ(CLayerManager::GetElementFromID(second, far), nullptr);
  EXPECT_TRUE(g_PendingElementRemovals.empty());
  CLayerManager::s_TargetRoom = -1;
}

TEST_F(LayerSequenceBuiltins, SequenceInstanceExistsLooksAtEveryElementOfTheRoom) {
  LoadGame();
  EXPECT_EQ(Call("sequence_instance_exists", {Num(kWalk)}).val, 0);
  // The two elements sit on different layers, so finding both sequences means the search does not
  // stop at one layer.
  Create(Str("Seqs"), Str("seq_short"));
  Create(Num(kUpperLayer), Str("seq_walk"));
  struct Case {
    RValue sequence;
    double expected;
  };
  // A sequence can be given as a plain number or as a reference holding the same index. "seq_self"
  // is loaded but has no element in the room, so it gives 0, as does -1, which names no sequence.
  const Case cases[] = {
      {Num(kShort), 1},
      {Num(kWalk), 1},
      {{{.v64 = MakeReferenceHandle(REFID_SEQUENCE, kWalk)}, 0, VALUE_REF}, 1},
      {Num(kSelf), 0},
      {Num(-1), 0},
  };
  for (const Case& c : cases) {
    const RValue r = Call("sequence_instance_exists", {c.sequence});
    EXPECT_EQ(RValue_Kind(&r), uint32_t(VALUE_BOOL));
    EXPECT_EQ(r.val, c.expected);
  }
}

}  // namespace
