// The SEQN and ACRV chunks read from builder files: record layouts and what each field becomes,
// the track tree (kinds, order, ids, flags, links), the sequence and curve tables, game
// preparation, and files the loaders must refuse.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "SequenceFixture.h"
#include "kvb/Rooms.h"
#include "foundation/values/JSObject.h"

namespace {

using kvb::CurveRecord;
using kvb::KeyframeChannelRecord;
using kvb::KeyframeRecord;
using kvb::Model;
using kvb::SequenceRecord;
using kvb::TrackRecord;

// Leaving channels out gives one default channel record, while an explicit empty list gives a
// keyframe with no channel at all. The moment tests depend on that difference, as in Key(7, 2,
// {}), whose loaded channel map must count 0.
KeyframeRecord Key(float frame, float length, std::vector<KeyframeChannelRecord> channels = {{}}) {
  return {.frame = frame, .length = length, .channels = std::move(channels)};
}
// The kind goes through Model() to become the name written in the file. A test that wants a raw
// name, such as the refused "GroupTrack", has to assign the model field after calling this.
TrackRecord Track(const std::string& kind, const std::string& name = "", std::vector<KeyframeRecord> keys = {}) {
  return {.model = Model(kind), .name = name, .keyframes = std::move(keys)};
}
// Each channel gets two points, and the second carries four different handle values, so a point
// record read short or shifted shows up in a comparison. With channels = 0 the curve has no
// channel, which must still load.
CurveRecord Curve(const std::string& name, int32_t channels = 1) {
  CurveRecord c{.name = name};
  for (int32_t i = 0; i < channels; ++i)
    c.channels.push_back({.name = "c" + std::to_string(i), .type = 1, .iterations = 8, .points = {{0, 1}, {1, 2, 0.1f, 0.2f, 0.3f, 0.4f}}});
  return c;
}

using SequenceLoad = SequenceFixture;

TEST_F(SequenceLoad, HeaderWordsMessagesAndMomentsBecomeTheSequence) {
  kvb::GameBuilder b;
  SequenceRecord s{.name = "seq_intro", .loopMode = 2, .speed = 24, .speedType = 1, .length = 60, .xorigin = -3,
                   .yorigin = 9, .volume = 0.5f, .width = 12.5f, .height = 7.25f};
  // Keys just below the end become the end; every message and moment has length 0.
  for (float key : {59.9999f, 59.9f, 59.999f, 10.0f})
    s.messages.push_back(Key(key, 3, {{.channel = 0, .messages = {"a", "", "b"}}}));
  // Frame 10 was already taken by the last key of the loop above. The reader drops this second key
  // without failing the load, so the sequence ends up with four message keyframes, not five.
  s.messages.push_back(Key(10.0f, 0, {{.messages = {"refused: frame taken"}}}));
  // Three shapes of moment: one with a function name, one whose count of 0 leaves the name out of
  // the record, and one keyframe with no channel. The third can be reached intact if the shorter
  // second record was measured correctly.
  s.moments = {Key(5, 2, {{.channel = 2, .momentCount = 1, .function = "kvl_moment"}}),
               Key(6, 2, {{.channel = 1, .momentCount = 0}}), Key(7, 2, {})};
  b.sequences.push_back(s);
  ASSERT_TRUE(LoadAssets(b)) << Refusal();
  Sequence* q = Seq(0);
  ASSERT_TRUE(q);
  EXPECT_STREQ(q->name, "seq_intro");
  EXPECT_EQ(q->loopmode, 2);
  EXPECT_EQ(q->playbackSpeed, 24.0f);
  EXPECT_EQ(q->playbackSpeedType, 1);
  EXPECT_EQ(q->xorigin, -3.0f);
  EXPECT_EQ(q->yorigin, 9.0f);
  EXPECT_EQ(q->volume, 0.5f);
  EXPECT_EQ(q->width, 12.5f);
  EXPECT_EQ(q->height, 7.25f);
  EXPECT_TRUE(q->fromAsset);
  EXPECT_EQ(q->index, 0);

  const SequenceKeyframeStore* m = q->messageEventKeyframes;
  ASSERT_EQ(m->GetCount(), 4);
  // The file gave 59.9999, 59.9, 59.999 and 10, so the store sorts by frame. With a length of 60,
  // the key 0.0001 below the end moves onto it, while the one 0.001 below stays where it was.
  const float expected[] = {10.0f, 59.9f, 59.999f, 60.0f};
  for (int32_t k = 0; k < 4; ++k) {
    EXPECT_EQ(m->Get(k)->frame, expected[k]);
    EXPECT_EQ(m->Get(k)->length, 0.0f);
  }
  // Entry 0 is frame 10, the fourth key in the file, because the store is sorted. Three texts also
  // show that the later key at the same frame did not replace the first, since that one held a
  // single text.
  auto* texts = Payload<SequenceMessageEventKeyframeData>(m, 0);
  ASSERT_EQ(texts->Count(), 3);
  EXPECT_STREQ(texts->Message(0), "a");
  EXPECT_EQ(texts->Message(1), nullptr) << "a 0 reference is a null entry";
  EXPECT_STREQ(texts->Message(2), "b");

  const SequenceKeyframeStore* moments = q->momentKeyframes;
  ASSERT_EQ(moments->GetCount(), 3);
  EXPECT_EQ(moments->Get(0)->length, 0.0f);
  // The last argument is the channel the record was written with, 2 here and 1 on the next line,
  // so this also checks that the channel number was used as the key of the map.
  EXPECT_STREQ(Payload<SequenceMomentKeyframeData>(moments, 0, 2)->eventName, "kvl_moment");
  EXPECT_EQ(Payload<SequenceMomentKeyframeData>(moments, 1, 1)->eventName, nullptr) << "n = 0: an 8-byte record";
  EXPECT_EQ(moments->Get(2)->channels->Count(), 0);
}

TEST_F(SequenceLoad, EveryKeyframeListReadsItsChannelRecords) {
  kvb::GameBuilder b;
  CurveRecord embedded = Curve("", 2);
  // One keyframe at frame 0 lasting 5, with a single channel. Each kind of track then differs just
  // in the fields of that channel that its own record layout stores.
  auto one = [](KeyframeChannelRecord c) { return std::vector<KeyframeRecord>{Key(0, 5, {c})}; };
  SequenceRecord s{.name = "all"};
  s.tracks = {
      Track("GraphicTrack", "g", one({.channel = 3, .index = 11})),
      Track("AudioTrack", "a", one({.sound = 4, .emitter = 5, .playbackMode = 1})),
      Track("RealTrack", "r", one({.value = 2.5f, .curveEmbedded = 1, .curveIndex = 9, .curve = embedded})),
      Track("ColourTrack", "c", one({.colour = 0x80FF0010u, .curveIndex = 2})),
      Track("BoolTrack", "b", one({.boolWord = 0xFFFFFF01u})),
      Track("StringTrack", "s", one({.text = "words"})),
      Track("SequenceTrack", "q", one({.index = 0})),
      Track("SpriteFramesTrack", "f", one({.index = 6})),
      Track("InstanceTrack", "i", one({.index = 7})),
      Track("TextTrack", "t", one({.text = "hi", .wrap = 2, .alignment = 0x0201, .fontIndex = 3, .wrapMode = 1, .origin = 4})),
      Track("ParticleTrack", "p", one({.index = 8})),
      Track("AudioEffectTrack", "e", one({.value = -1.5f})),
  };
  // These positions are file positions in the list above: 2 is the real track, 3 the colour track
  // and 11 the audio effect track. After loading the order is reversed, so the checks look tracks
  // up by name instead.
  s.tracks[2].interpolation = 1;
  s.tracks[3].interpolation = 7;
  s.tracks[11].interpolation = 1;
  b.sequences.push_back(s);
  ASSERT_TRUE(LoadAssets(b)) << Refusal();
  std::vector<SequenceTrack*> tracks = Tracks(Seq(0));
  ASSERT_EQ(tracks.size(), 12u);
  // Looks a track up by name because the loaded list runs in reverse file order. The null check on
  // the name matters, since strcmp may not be given a null pointer.
  auto track = [&](const char* name) -> SequenceTrack* {
    for (SequenceTrack* t : tracks)
      if (t->name && !strcmp(t->name, name)) return t;
    ADD_FAILURE() << name;
    return nullptr;
  };
  auto store = [&](const char* name) { return track(name)->GetKeyframeStore(); };
  EXPECT_EQ(store("g")->Get(0)->length, 5.0f) << "the 0-length rule is for messages and moments only";
  EXPECT_EQ(Payload<SequenceGraphicKeyframeData>(store("g"), 0, 3)->spriteIndex, 11);
  auto* audio = Payload<SequenceAudioKeyframeData>(store("a"), 0);
  EXPECT_EQ(audio->soundIndex, 4);
  EXPECT_EQ(audio->emitterIndex, 5);
  EXPECT_EQ(audio->playbackMode, 1);
  auto* real = Payload<SequenceRealKeyframeData>(store("r"), 0);
  EXPECT_EQ(real->value, 2.5f);
  // The index is kept as written even though a curve is embedded in the same keyframe. It is not
  // checked against the curve table either, which is empty in this game.
  EXPECT_EQ(real->curveIndex, 9);
  ASSERT_TRUE(real->embeddedCurve);
  EXPECT_EQ(real->embeddedCurve->assetIndex, -1) << "an embedded curve stays out of the table";
  ASSERT_EQ(real->embeddedCurve->channels.size(), 2u);
  // This is the last of the four handle values of the last point in the last channel, so 0.4 here
  // means the whole embedded curve was read at the right offsets.
  EXPECT_EQ(real->embeddedCurve->channels[1]->points[1]->outHandle[1], 0.4f);
  EXPECT_EQ(g_AnimCurves.count, 0);
  EXPECT_EQ(static_cast<SequenceCurveTrack*>(track("r"))->interpolation, 1);
  // The interpolation word is stored as read: 7 is neither clamped nor refused.
  EXPECT_EQ(static_cast<SequenceCurveTrack*>(track("c"))->interpolation, 7);
  EXPECT_EQ(Payload<SequenceColourKeyframeData>(store("c"), 0)->colour, 0x80FF0010u);
  EXPECT_EQ(Payload<SequenceColourKeyframeData>(store("c"), 0)->curveIndex, 2);
  EXPECT_TRUE(Payload<SequenceBoolKeyframeData>(store("b"), 0)->value) << "the low byte only";
  EXPECT_STREQ(Payload<SequenceStringKeyframeData>(store("s"), 0)->value, "words");
  EXPECT_EQ(Payload<SequenceSequenceKeyframeData>(store("q"), 0)->sequence, 0);
  EXPECT_EQ(Payload<SequenceSpriteFramesKeyframeData>(store("f"), 0)->imageIndex, 6);
  EXPECT_EQ(Payload<SequenceInstanceKeyframeData>(store("i"), 0)->objectIndex, 7);
  auto* text = Payload<SequenceTextKeyframeData>(store("t"), 0);
  EXPECT_STREQ(text->text, "hi");
  EXPECT_FALSE(text->wrap) << "only the word 1 wraps";
  // The alignment word packs two values: from 0x0201 the low byte gives horizontal 1 and the next
  // byte gives vertical 2.
  EXPECT_EQ(text->AlignmentH(), 1);
  EXPECT_EQ(text->AlignmentV(), 2);
  EXPECT_EQ(text->fontIndex, 3);
  EXPECT_EQ(text->wrapMode, 1);
  EXPECT_EQ(text->origin, 4);
  EXPECT_EQ(Payload<SequenceParticleKeyframeData>(store("p"), 0)->particleSystemIndex, 8);
  EXPECT_EQ(Payload<SequenceRealKeyframeData>(store("e"), 0)->value, -1.5f);
  // Audio effect keyframes share the payload class of real keyframes, so the cast alone cannot
  // tell them apart. The payloadType value is what marks the difference.
  EXPECT_EQ(Payload<SequenceRealKeyframeData>(store("e"), 0)->payloadType, SEQ_PAYLOAD_AUDIO_EFFECT);
  EXPECT_EQ(track("e")->type, eSTT_AudioEffect);
  // A colour track has its own class name and prototype, while a graphic track goes by the general
  // SequenceTrack name.
  EXPECT_STREQ(track("c")->m_pClassName, "SequenceColourTrack");
  EXPECT_STREQ(track("c")->m_pPrototype->m_pClassName, "SequenceColourPrototype");
  EXPECT_STREQ(track("g")->m_pClassName, "SequenceTrack");
}

TEST_F(SequenceLoad, KeyframeListsStartAtTheNextMultipleOfFourFromTheFileStart) {
  // A hand-made record whose list starts at 4k + 2: two bytes are skipped before the count.
  kvb::GameBuilder b;
  // An ordinary game is loaded first so that m_File holds a complete file. The hand-made record is
  // appended after it, which works because the offsets in these records count from the start of
  // the file.
  b.sequences.push_back(SequenceRecord{.name = "s"});
  ASSERT_TRUE(Load(b));
  std::vector<uint8_t> file = m_File;
  // Appends a word with its low byte first, so 0x01020304 goes out as 04 03 02 01. Bytes are
  // pushed one at a time because the record is deliberately not aligned.
  auto word = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) file.push_back(uint8_t(v >> (8 * i)));
  };
  // Copies the bits of the float rather than converting its value: 1.0f goes out as the word
  // 0x3F800000.
  auto real = [&](float f) {
    uint32_t v;
    memcpy(&v, &f, 4);
    word(v);
  };
  const uint32_t model = uint32_t(file.size());
  for (char c : std::string("KVSpriteFramesTrack")) file.push_back(uint8_t(c));
  file.push_back(0);
  while (file.size() % 4 != 2) file.push_back(0);
  // The padding loop above leaves the size at 4k + 2, so the record starts there. Every word that
  // follows keeps that remainder until the two skipped bytes.
  const uint32_t record = uint32_t(file.size());
  for (uint32_t v : {0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u}) word(v);  // header, 0 messages
  word(1);  // one track
  // The first word is the file offset of the model name written above. Twelve words of header and
  // counts plus these eight make 80 bytes, a multiple of 4, so the keyframe list is still due at
  // 4k + 2.
  for (uint32_t v : {model, 0u, 0u, 0u, 0u, 0u, 0u, 0u}) word(v);
  // The filler is not zero so that a reader that failed to skip it would be caught. It would take
  // EE EE 01 00 as the keyframe count, which is 126702 instead of 1.
  file.push_back(0xEE), file.push_back(0xEE);  // skipped: the list starts at the multiple of 4
  word(1);  // one keyframe
  // Frame 4, length 2, two zero words, then a count of one channel.
  real(4), real(2), word(0), word(0), word(1);
  word(0), word(3);  // channel 0, image 3
  word(0), word(0);  // no events, no moments
  const uint32_t table = uint32_t(file.size());
  // A chunk payload of 12 bytes: a leading word, the number of sequences, and the file offset of
  // the one record.
  word(0), word(1), word(record);
  m_File = file;
  // The pointer has to be taken after m_File is assigned, because the assignment may move the
  // buffer. The size must follow too, as the file has grown past what was loaded.
  g_pGameFile = m_File.data();
  g_GameFileSize = m_File.size();
  // Guards the premise of the test: with an aligned record nothing would be skipped, and the
  // checks below would pass without proving the rule.
  ASSERT_EQ(record % 4, 2u);
  ASSERT_TRUE(SEQN_Load(m_File.data() + table, 12));
  const SequenceKeyframeStore* s = Seq(0)->FirstTrack()->GetKeyframeStore();
  ASSERT_EQ(s->GetCount(), 1);
  EXPECT_EQ(s->Get(0)->frame, 4.0f);
  EXPECT_EQ(Payload<SequenceSpriteFramesKeyframeData>(s, 0)->imageIndex, 3);
}

TEST_F(SequenceLoad, TrackTreesKeepReverseFileOrderPreorderIdsFlagsAndLinks) {
  kvb::GameBuilder b;
  TrackRecord parent = Track("GroupTrack", "P");
  parent.tracks = {Track("GroupTrack", "A"), Track("GroupTrack", "B"), Track("GroupTrack", "C")};
  parent.flags = {{1, 0}, {1, 0}, {9, 0}};                      // invisible twice; kind 9 ignored
  // Links name their target by track id, and ids count through the tree with a parent before its
  // children. The three children of P take 1 to 3, so V, the third top-level track, is 5 rather
  // than 2.
  TrackRecord v = Track("GraphicTrack", "V", {Key(1, 1, {{.index = 42}})});  // id 5
  TrackRecord u = Track("GraphicTrack", "U");                     // id 6, links to V
  u.flags = {{0, 5}};
  TrackRecord t = Track("GraphicTrack", "T", {Key(2, 1, {{.index = 7}})});   // id 7, links to U
  t.flags = {{0, 6}, {2, 0}};
  TrackRecord early = Track("GraphicTrack", "early", {Key(3, 1, {{.index = 8}})});  // id 8, target comes later
  early.flags = {{0, 9}};
  TrackRecord late = Track("GraphicTrack", "late", {Key(4, 1, {{.index = 9}})});    // id 9
  b.sequences.push_back(SequenceRecord{.name = "tree", .tracks = {parent, Track("xxGroupTrack", "x"), v, u, t, early, late}});
  // Track() passed the name through Model(), so the raw name is put back here. The two characters
  // in front are skipped whatever they are, and the rest must name a kind.
  b.sequences.back()->tracks[1].model = "xxGroupTrack";
  ASSERT_TRUE(LoadAssets(b)) << Refusal();
  std::vector<SequenceTrack*> top = Tracks(Seq(0));
  ASSERT_EQ(top.size(), 7u);
  const char* order[] = {"late", "early", "T", "U", "V", "x", "P"};
  for (size_t i = 0; i < top.size(); ++i) EXPECT_STREQ(top[i]->name, order[i]);
  SequenceTrack* p = top[6];
  std::vector<SequenceTrack*> subs = SubTracks(p);
  ASSERT_EQ(subs.size(), 3u);
  EXPECT_STREQ(subs[0]->name, "C");
  EXPECT_STREQ(subs[2]->name, "A");
  // Subtracks come out reversed like the top level, so the last one is A, the first in the file.
  EXPECT_EQ(p->LastSubTrack(), subs[2]);
  EXPECT_EQ(subs[1]->Parent(), p);
  // Pre-order: P 0, A 1, B 2, C 3, x 4, V 5, U 6, T 7, early 8, late 9.
  EXPECT_EQ(IdOf(p), 0);
  EXPECT_EQ(IdOf(subs[2]), 1);
  EXPECT_EQ(IdOf(subs[0]), 3);
  EXPECT_EQ(IdOf(top[5]), 4);
  EXPECT_EQ(top[5]->type, eSTT_Group) << "the prefix is never compared";
  // The flag of kind 1 given twice still reads as invisible and leaves the track enabled.
  // Disabling is kind 2, which T carries below.
  EXPECT_FALSE(p->IsVisible());
  EXPECT_TRUE(p->IsEnabled());
  EXPECT_EQ(p->FindFlag(9), nullptr);
  SequenceTrack* T = top[2];
  EXPECT_FALSE(T->IsEnabled());
  // T -> U -> V: T's keyframes went to V's store, which T shows.
  EXPECT_EQ(T->GetKeyframeStore(), top[4]->OwnKeyframeStore());
  // The two are V's own key at frame 1 and T's at frame 2. U had none to add.
  EXPECT_EQ(T->GetKeyframeCount(), 2);
  EXPECT_EQ(T->OwnKeyframeStore()->GetCount(), 0);
  // GetLinkedTrack goes one step and gives U, whereas GetKeyframeStore follows the chain to its
  // end and gives the store of V.
  EXPECT_EQ(T->GetLinkedTrack(), top[3]);
  // A link to a track read later: keyframes stay in the own store; the link resolves afterwards.
  SequenceTrack* waiting = top[1];
  EXPECT_EQ(waiting->OwnKeyframeStore()->GetCount(), 1);
  auto* link = static_cast<SequenceTrackLink*>(waiting->FindFlag(eSTF_Link));
  ASSERT_TRUE(link);
  // This check must stay ahead of the next one, because GetKeyframeStore is what performs the
  // lookup and fills resolvedTrack.
  EXPECT_EQ(link->resolvedTrack, nullptr) << "not looked up yet";
  EXPECT_EQ(waiting->GetKeyframeStore(), top[0]->OwnKeyframeStore());
  EXPECT_EQ(link->resolvedTrack, top[0]) << "the first successful lookup is kept";
}

TEST_F(SequenceLoad, LinkChainsThatLoopEndAtTheFirstTrackMetTwice) {
  SequenceTrack* a = SequenceTrack::Create(eSTT_Graphic);
  SequenceTrack* b = SequenceTrack::Create(eSTT_Graphic);
  SequenceTrack* c = SequenceTrack::Create(eSTT_Graphic);
  a->SetFlag(new SequenceTrackLink(b->trackId));
  b->SetFlag(new SequenceTrackLink(c->trackId));
  // The chain is a to b to c and back to b. Starting from a, the walk meets b, then c, then b
  // again, and stops there, so the answer is b and not a.
  c->SetFlag(new SequenceTrackLink(b->trackId));
  EXPECT_EQ(a->FinalLinkedTrack(), b);
  EXPECT_EQ(a->GetKeyframeStore(), b->OwnKeyframeStore());
  SequenceTrack* self = SequenceTrack::Create(eSTT_Graphic);
  // The shortest loop: a track linked to its own id is met again at the first step, so it is its
  // own final track.
  self->SetFlag(new SequenceTrackLink(self->trackId));
  EXPECT_EQ(self->FinalLinkedTrack(), self);
  // When the collector owns the tracks, deleting them here as well would free them twice. Without
  // it, nobody else frees tracks that belong to no sequence.
  if (!Sequence_CollectorOwnsObjects())
    for (SequenceTrack* t : {a, b, c, self}) delete t;
}

TEST_F(SequenceLoad, EventFunctionsAndMomentsBecomeMethodsAtPreparation) {
  kvb::GameBuilder b;
  b.AddScriptSource("kvl_step", "exit\n");
  b.AddScriptSource("kvl_moment", "exit\n");
  SequenceRecord s{.name = "events", .length = 10};
  // Only the first record maps to a method. The second names no known function, the kinds 9 and -1
  // lie outside 0 to 6, and the last has no name, so it is left out of eventCount as well, which
  // gives 4.
  s.events = {{3, "kvl_step"}, {5, "kvl_no_such_function"}, {9, "kvl_step"}, {-1, "kvl_step"}, {4, ""}};
  s.moments = {Key(1, 0, {{.momentCount = 1, .function = "kvl_moment"}}), Key(2, 0, {{.momentCount = 1, .function = "kvl_gone"}}),
               Key(3, 0, {})};
  b.sequences.push_back(s);
  // An empty slot in the sequence table, which preparation has to pass over without failing.
  b.sequences.push_back(std::nullopt);
  ASSERT_TRUE(LoadAssets(b)) << Refusal();
  Sequence* q = Seq(0);
  EXPECT_EQ(q->eventCount, 4) << "every record with a name counts, found or not";
  EXPECT_EQ(q->eventFunctions.count, 1) << "kinds outside 0..6 and unknown names map nothing";
  EXPECT_TRUE(Sequence_Prepare());
  RValue* step = q->FindMember("event_step");
  ASSERT_TRUE(step);
  EXPECT_EQ(step->kind, uint32_t(VALUE_OBJECT));
  for (const char* other : {"event_create", "event_destroy", "event_clean_up", "event_step_begin", "event_step_end",
                            "event_async_system", "event_broadcast_message"}) {
    RValue* cell = q->FindMember(other);
    // The member must exist even when nothing was mapped to the event. Reading it then gives the
    // real number -1 rather than an undefined value.
    ASSERT_TRUE(cell) << other;
    EXPECT_EQ(cell->kind, uint32_t(VALUE_REAL)) << other;
    EXPECT_EQ(cell->val, -1) << other;
  }
  auto* found = Payload<SequenceMomentKeyframeData>(q->momentKeyframes, 0);
  EXPECT_EQ(found->FindMember("event")->kind, uint32_t(VALUE_OBJECT));
  // The name is needed until preparation has looked the function up. Afterwards the method in the
  // event member takes its place, so the pointer must be null and not left dangling.
  EXPECT_EQ(found->eventName, nullptr);
  auto* lost = Payload<SequenceMomentKeyframeData>(q->momentKeyframes, 1);
  EXPECT_EQ(lost->FindMember("event")->val, -1);
  EXPECT_EQ(lost->eventName, nullptr) << "freed whether found or not";
}

TEST_F(SequenceLoad, TablesFindTheLowerSlotAndReuseFreedSlots) {
  kvb::GameBuilder b;
  // Two records share a name with an empty slot between them. An asset's index is its place in the
  // file, so the gap has to survive loading: the second twin is 2, not 1.
  b.sequences = {SequenceRecord{.name = "twin"}, std::nullopt, SequenceRecord{.name = "twin"}};
  b.curves = {Curve("bend"), std::nullopt, Curve("bend", 0)};
  ASSERT_TRUE(LoadAssets(b)) << Refusal();
  EXPECT_EQ(Sequence_Find("twin"), 0);
  EXPECT_EQ(Sequence_Find("missing"), -1);
  EXPECT_EQ(Sequence_GetName(1), nullptr);
  EXPECT_STREQ(Sequence_GetName(2), "twin");
  std::vector<int32_t> ids;
  Sequence_GetIndices(ids);
  EXPECT_EQ(ids, (std::vector<int32_t>{0, 2}));
  EXPECT_EQ(AnimCurve_Find("bend"), 0);
  EXPECT_TRUE(AnimCurve_Exists(2));
  EXPECT_FALSE(AnimCurve_Exists(1));
  // The table has three slots, so 3 is the first index past its end. It must answer false like the
  // empty slot 1.
  EXPECT_FALSE(AnimCurve_Exists(3));
  EXPECT_TRUE(AnimCurve_Get(g_AnimCurves, 2)->channels.empty());
  const AnimationCurveChannel* ch = AnimCurve_Get(g_AnimCurves, 0)->channels[0];
  EXPECT_EQ(ch->type, 1);
  EXPECT_EQ(ch->iterations, 8);
  EXPECT_TRUE(AnimCurve_Get(g_AnimCurves, 0)->fromAsset);

  // A table of 8 with slot 3 freed: the next sequence takes slot 3 and the table keeps its size.
  Sequence_Shutdown();
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(SequenceManager::CreateSequence());
  // Eight sequences fill the table exactly. If the freed slot were not used again, the next one
  // would force the table to grow, and the size check below would show it.
  EXPECT_EQ(SequenceManager::SequenceTableSize(), 8);
  SequenceManager::DestroySequence(Seq(3));
  EXPECT_FALSE(Sequence_Exists(3));
  Sequence* again = SequenceManager::CreateSequence();
  EXPECT_EQ(again->index, 3);
  EXPECT_EQ(SequenceManager::SequenceTableSize(), 8);
  EXPECT_FALSE(again->fromAsset);
}

TEST_F(SequenceLoad, TrackCurvesGoAfterTheAssetCurvesWhicheverChunkComesFirst) {
  for (bool curvesFirst : {true, false}) {
    SCOPED_TRACE(curvesFirst ? "ACRV first" : "SEQN first");
    Sequence_Shutdown();
    kvb::GameBuilder b;
    b.curves = {Curve("a"), Curve("b"), Curve("c")};
    TrackRecord owner = Track("RealTrack", "owner");
    owner.resources = {{.model = "KVOther"}, {.model = "KVAnimCurve", .curve = Curve("", 2)}};
    b.sequences.push_back(SequenceRecord{.name = "s", .tracks = {owner, Track("GroupTrack", "after")}});
    std::vector<std::string> order = b.ChunkOrder();
    // The chunk is taken out of the order first and then put back next to SEQN: inserting at its
    // position places ACRV before it, and one further places it after.
    std::erase(order, "ACRV");
    order.insert(std::find(order.begin(), order.end(), "SEQN") + (curvesFirst ? 0 : 1), "ACRV");
    b.SetChunkOrder(order);
    ASSERT_TRUE(LoadAssets(b)) << Refusal();
    // Top-level tracks are reversed, so "after" is entry 0 and the owner is entry 1.
    SequenceTrack* t = Tracks(Seq(0))[1];
    ASSERT_STREQ(t->name, "owner");
    ASSERT_EQ(t->OwnedCurves().size(), 1u) << "another resource consumes only its name";
    AnimationCurve* owned = t->OwnedCurves()[0];
    // The three asset curves keep 0 to 2 in both orders, since game code refers to them by index.
    // The curve owned by the track therefore takes 3 even when its chunk is read first.
    EXPECT_EQ(owned->assetIndex, 3);
    EXPECT_EQ(owned->channels.size(), 2u);
    EXPECT_EQ(g_AnimCurves.Size(), curvesFirst ? 6 : 4) << "the table doubles from 3 when the chunk came first";
    for (int32_t i = 0; i < 3; ++i) EXPECT_STREQ(AnimCurve_GetName(i), std::string(1, char('a' + i)).c_str());
    EXPECT_EQ(AnimCurve_Get(g_AnimCurves, 3), owned);
    EXPECT_EQ(Tracks(Seq(0))[0]->type, eSTT_Group) << "the record after the curve is read in place";
  }
}

TEST_F(SequenceLoad, TrackCurvesLeaveTheTableWithTheirTrack) {
  for (bool collector : {true, false}) {
    SCOPED_TRACE(collector ? "collector on" : "collector off");
    Sequence_Shutdown();
    // The switch is set after the shutdown and before loading, so the objects of one round are
    // made and destroyed under the same setting.
    g_GCEnabled = collector;
    kvb::GameBuilder b;
    TrackRecord owner = Track("RealTrack", "owner");
    owner.resources = {{.model = "KVAnimCurve", .curve = Curve("")}};
    b.sequences.push_back(SequenceRecord{.name = "s", .tracks = {owner}});
    ASSERT_TRUE(LoadAssets(b)) << Refusal();
    ASSERT_TRUE(AnimCurve_Exists(0));
    EXPECT_EQ(g_AnimCurves.count, 1);
    SequenceManager::DestroySequence(Seq(0));
    // With the collector on, the track and its curve are expected to be gone after a full
    // collection. With it off, DestroySequence alone must already have removed both.
    if (collector) GC_CollectAll();
    EXPECT_FALSE(AnimCurve_Exists(0));
    EXPECT_EQ(g_AnimCurves.count, 0);
    EXPECT_EQ(g_TracksById.count, 0);
  }
}

TEST_F(SequenceLoad, ObjectIndicesAreCollectedOnceThroughNestedAndSelfNestingSequences) {
  kvb::GameBuilder b;
  auto instances = [](std::vector<int32_t> objects) {
    std::vector<KeyframeRecord> keys;
    for (size_t i = 0; i < objects.size(); ++i) keys.push_back(Key(float(i), 1, {{.index = objects[i]}}));
    return Track("InstanceTrack", "i", keys);
  };
  TrackRecord group = Track("GroupTrack", "g");
  group.tracks = {instances({9})};
  b.sequences = {
      SequenceRecord{.name = "outer", .tracks = {Track("SequenceTrack", "n", {Key(0, 1, {{.index = 1}}), Key(1, 1, {{.index = 0}})}),
                                                 instances({5, 5, -1, 5})}},
      SequenceRecord{.name = "inner", .tracks = {group, instances({5, 3})}},
  };
  ASSERT_TRUE(LoadAssets(b)) << Refusal();
  // Tracks are walked in reverse file order, so the instance track comes first: 5 once, with its
  // repeats and the -1 left out. The nested sequence 1 then adds 3 from its instance track and 9
  // from inside its group. The key that names sequence 0 itself adds nothing.
  EXPECT_EQ(Seq(0)->CollectObjectIndices(), (std::vector<int32_t>{5, 3, 9}));
  EXPECT_EQ(Seq(1)->CollectObjectIndices(), (std::vector<int32_t>{5, 3, 9}));
}

// Files whose records cannot be read as laid out: each is refused with its reason, whatever the
// collector does, and nothing is left half-made in the tables' way.
TEST_F(SequenceLoad, BadRecordsRefuseTheFile) {
  // The damage is done to the builder's records before the file is written, and the reason is a
  // piece of text that the refusal must contain.
  struct Case {
    const char* what;
    std::function<void(kvb::GameBuilder&)> damage;
    const char* reason;
  };
  // The count fields override what the builder writes and leave the real lists alone, so the file
  // claims a number its data does not match. The cases index into the base sequence built in the
  // loop below: track 0 is the group, track 1 the real track.
  const Case cases[] = {
      {"bare model name", [](kvb::GameBuilder& b) { b.sequences[0]->tracks[0].model = "GroupTrack"; }, "names no track kind"},
      {"unknown model", [](kvb::GameBuilder& b) { b.sequences[0]->tracks[0].model = "KVNoSuchTrack"; }, "names no track kind"},
      {"no model", [](kvb::GameBuilder& b) { b.sequences[0]->tracks[0].model = ""; }, "names no track kind"},
      {"negative track count", [](kvb::GameBuilder& b) { b.sequences[0]->trackCount = -1; }, "track count"},
      {"huge track count", [](kvb::GameBuilder& b) { b.sequences[0]->trackCount = 0x7FFFFFFF; }, "track count"},
      {"negative keyframe count", [](kvb::GameBuilder& b) { b.sequences[0]->tracks[1].keyframeCount = -5; }, "keyframe count"},
      {"negative channel count",
       [](kvb::GameBuilder& b) { b.sequences[0]->tracks[1].keyframes[0].channelCount = -1; }, "channel count"},
      {"negative curve channels",
       [](kvb::GameBuilder& b) { b.sequences[0]->tracks[1].keyframes[0].channels[0].curve->channelCount = -2; },
       "channel count"},
      {"negative point count",
       [](kvb::GameBuilder& b) { b.sequences[0]->tracks[1].keyframes[0].channels[0].curve->channels[0].pointCount = -1; },
       "point count"},
      {"message keyframes past the end", [](kvb::GameBuilder& b) { b.sequences[0]->messages.resize(0);
         b.sequences[0]->messages.push_back(Key(0, 0, {{.messages = {"x"}}}));
         // The keyframe holds one channel but claims a million, so the reader must compare the
         // count with the bytes left before it makes room or loops.
         b.sequences[0]->messages[0].channelCount = 1000000; }, "channel count"},
      {"nested too deep",
       [](kvb::GameBuilder& b) {
         TrackRecord t = Track("GroupTrack", "deep");
         // Builds the nest from the inside out: each pass wraps the previous group in a new one,
         // giving a track 81 levels deep. It has no other damage, so depth is the reason for the
         // refusal.
         for (int i = 0; i < 80; ++i) {
           TrackRecord outer = Track("GroupTrack", "deep");
           outer.tracks.push_back(t);
           t = outer;
         }
         b.sequences[0]->tracks.push_back(t);
       },
       "nest too deeply"},
  };
  for (bool collector : {true, false})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (collector ? ", collector on" : ", collector off"));
      Sequence_Shutdown();
      g_GCEnabled = collector;
      kvb::GameBuilder b;
      // The embedded curve has one channel with one point, so that the curve cases have real
      // records whose counts they can falsify.
      TrackRecord real = Track("RealTrack", "r",
                               {Key(0, 1, {{.value = 1, .curveEmbedded = 1, .curve = CurveRecord{.channels = {{.points = {{0, 0}}}}}}})});
      b.sequences.push_back(SequenceRecord{.name = "bad", .tracks = {Track("GroupTrack", "g"), real}});
      c.damage(b);
      EXPECT_FALSE(LoadAssets(b));
      EXPECT_NE(Refusal().find("SEQN"), std::string::npos) << Refusal();
      EXPECT_NE(Refusal().find(c.reason), std::string::npos) << Refusal();
      // Clears whatever the refused load had already made, so each case starts from empty tables.
      // With the collector on, the objects are dropped by the collection that follows.
      Sequence_Shutdown();
      if (collector) GC_CollectAll();
    }
}

TEST_F(SequenceLoad, BadOffsetsAndCurveCountsRefuseTheFile) {
  kvb::GameBuilder b;
  b.sequences.push_back(SequenceRecord{.name = "s"});
  b.curves.push_back(Curve("c"));
  ASSERT_TRUE(Load(b));
  // The loaders are called directly below, so the globals they resolve offsets against are set by
  // hand.
  g_pGameFile = m_File.data();
  g_GameFileSize = m_File.size();
  const kvb::ChunkPlace* seqn = m_pLayout->Find("SEQN");
  const kvb::ChunkPlace* acrv = m_pLayout->Find("ACRV");
  ASSERT_TRUE(seqn && acrv);
  // Overwrites one word of the finished file. Going through memcpy avoids an unaligned write.
  auto put = [&](uint32_t at, uint32_t v) { memcpy(&m_File[at], &v, 4); };
  struct Case {
    const char* what;
    const kvb::ChunkPlace* chunk;
    uint32_t at;
    uint32_t value;
  };
  // The word at payload + 8 is the offset of the first record, after the count at payload + 4. It
  // is read here because later cases overwrite that very word.
  const uint32_t seqRecord = [&] { uint32_t v; memcpy(&v, &m_File[seqn->payload + 8], 4); return v; }();
  const uint32_t curveRecord = [&] { uint32_t v; memcpy(&v, &m_File[acrv->payload + 8], 4); return v; }();
  // Each case replaces a single word. 0xFFFFFFFF reads as a count of -1, and 0xFFFFFFF0 lies so
  // close to the top of 32 bits that adding a small size to it in 32 bits would wrap round to a
  // low offset.
  const Case cases[] = {
      {"sequence offset outside the file", seqn, seqn->payload + 8, uint32_t(m_File.size() + 100)},
      {"sequence count past the chunk", seqn, seqn->payload + 4, 1000},
      {"negative sequence count", seqn, seqn->payload + 4, 0xFFFFFFFFu},
      {"name outside the file", seqn, seqRecord, uint32_t(m_File.size())},
      {"curve offset outside the file", acrv, acrv->payload + 8, 0xFFFFFFF0u},
      {"negative curve count", acrv, acrv->payload + 4, 0x80000000u},
      {"negative channel count", acrv, curveRecord + 8, 0xFFFFFFFFu},
      {"channel name outside", acrv, curveRecord + 12, 0xFFFFFF00u},
  };
  const std::vector<uint8_t> clean = m_File;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Restores the undamaged bytes so that the cases do not add up. The pointer is taken again
    // because the assignment may move the buffer.
    m_File = clean;
    g_pGameFile = m_File.data();
    put(c.at, c.value);
    const uint8_t* payload = m_File.data() + c.chunk->payload;
    const std::string error = Raised([&] {
      EXPECT_FALSE(c.chunk == seqn ? SEQN_Load(payload, c.chunk->length) : ACRV_Load(payload, c.chunk->length));
    });
    EXPECT_NE(error.find(c.chunk == seqn ? "SEQN: " : "ACRV: "), std::string::npos) << error;
  }
  // Four bytes cover the leading word but not the count after it. The damage of the last case is
  // still in m_File, but it lies in a curve record, so it does not affect this call.
  EXPECT_NE(Raised([&] { SEQN_Load(m_File.data() + seqn->payload, 4); }).find("too short"), std::string::npos);
}

// Writes the data-file fuzz target's sequence seeds into $KV_SEED_DIR (run by hand with
// --gtest_also_run_disabled_tests when the layouts change).
TEST_F(SequenceLoad, DISABLED_WriteFuzzSeeds) {
  const char* dir = getenv("KV_SEED_DIR");
  ASSERT_TRUE(dir);
  auto game = [](std::vector<std::optional<SequenceRecord>> sequences, std::vector<std::optional<CurveRecord>> curves) {
    kvb::GameBuilder b;
    b.sequences = std::move(sequences);
    b.curves = std::move(curves);
    return b;
  };
  // Two keyframes with the same channel, one lasting 5 frames and one of length 0, so that each
  // list in the seeds has more than one entry.
  auto one = [](KeyframeChannelRecord c) { return std::vector<KeyframeRecord>{Key(0, 5, {c}), Key(5, 0, {c})}; };
  TrackRecord audio = Track("AudioTrack", "a", one({.sound = 1}));
  audio.tracks = {Track("AudioEffectTrack", "e", one({.value = 0.5f}))};
  TrackRecord owner = Track("RealTrack", "r", one({.value = 1, .curveEmbedded = 1, .curve = Curve("", 1)}));
  // The curve resource comes before the unknown one, the reverse of the order in the track curve
  // test, so the reader has to find its place after a curve record as well.
  owner.resources = {{.model = "KVAnimCurve", .curve = Curve("", 2)}, {.model = "KVOther"}};
  owner.flags = {{0, 0}, {1, 0}, {2, 0}};
  SequenceRecord all{.name = "all", .messages = {Key(1, 0, {{.messages = {"m", ""}}})},
                     .tracks = {Track("GraphicTrack", "g", one({.index = 0})), audio, owner,
                                Track("ColourTrack", "c", one({.curveIndex = 0})), Track("BoolTrack", "b", one({.boolWord = 1})),
                                Track("StringTrack", "s", one({.text = "t"})), Track("SequenceTrack", "q", one({.index = 0})),
                                Track("SpriteFramesTrack", "f", one({.index = 1})), Track("InstanceTrack", "i", one({.index = 2})),
                                Track("TextTrack", "x", one({.text = "hi", .wrap = 1})), Track("ParticleTrack", "p", one({.index = 0})),
                                Track("ClipMaskTrack", "m"), Track("ClipMask_Mask", "mm"), Track("ClipMask_Subject", "ms")},
                     .events = {{3, "kvl_missing"}, {-1, ""}},
                     .moments = {Key(2, 0, {{.momentCount = 1, .function = "kvl_missing"}}), Key(3, 0, {{.momentCount = 0}})}};
  struct Seed {
    const char* name;
    kvb::GameBuilder b;
  };
  SequenceRecord bad = all;
  // Damages a copy of the full sequence, so the reader starts on a realistic file and meets the
  // bad model in the first track.
  bad.tracks[0].model = "GroupTrack";
  SequenceRecord negative = all;
  // Track 2 is the owner with the embedded curve, so two good tracks are read before the negative
  // count.
  negative.tracks[2].keyframeCount = -3;
  std::vector<Seed> seeds;
  seeds.push_back({"seqn_all_lists.ios", game({all, std::nullopt, SequenceRecord{.name = "empty"}}, {Curve("c", 2)})});
  seeds.push_back({"seqn_bare_model.ios", game({bad}, {})});
  seeds.push_back({"seqn_negative_keyframes.ios", game({negative}, {})});
  seeds.push_back({"acrv_curves.ios", game({}, {Curve("a", 3), std::nullopt, Curve("b", 0)})});
  // A room whose assets layer plays the sequence of every track kind: the room's sequence list
  // and its elements are read together with the sequence they name.
  kvb::GameBuilder staged = game({all}, {Curve("c", 2)});
  kvb::RoomLayer stage{.name = "Stage", .id = 1, .type = kvb::kLayerAssets};
  // The second element names sequence 7, while this game has just sequence 0, so the seed also
  // covers an element without a sequence.
  stage.sequences = {{.name = "all", .sequence = 0, .speed = 1, .headPosition = 2}, {.name = "none", .sequence = 7}};
  kvb::RoomRecord room;
  room.name = "rm_stage";
  room.layers = {stage};
  staged.rooms = {room};
  staged.header.roomOrder = {0};
  seeds.push_back({"seqn_room_elements.ios", std::move(staged)});
  for (Seed& s : seeds) s.b.WriteFile(std::string(dir) + "/" + s.name);
}

}  // namespace
