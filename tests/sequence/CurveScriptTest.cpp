// The script view of curves: the animcurve_* built-ins and the properties of curves, channels and
// points, read and written through their class accessors as the interpreter does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SequenceFixture.h"
#include "sequence/Function_Sequence.h"
#include "vm/Code_Property.h"

namespace {

// Reaches objects as a script would: a member is looked up by name on the object's prototype and
// its getter or setter is called through the cell found there. Errors are caught and compared as
// text, with an empty text meaning that the call went through. The sequence and track tests below
// run on this same class under alias names, so a change here affects them as well.
class CurveScript : public SequenceFixture {
 protected:
  // Runs before each test, after the base fixture's own set-up. The object hooks and the built-ins
  // must be in place before Get, Put or Call is used.
  void SetUp() override {
    SequenceFixture::SetUp();
    Code_InstallObjectHooks();
    RegisterResource_Sequences();
  }
  // Wraps the pointer as an object value without taking ownership; the test still has to see to
  // the object's lifetime.
  static RValue Obj(CObjectBase* o) { return {{.pObj = o}, 0, VALUE_OBJECT}; }
  // The result starts as -7, so a missing member or a getter that writes nothing shows up as a
  // wrong value. ARRAY_INDEX_NONE asks for the whole property. It differs from -1, which is passed
  // on as an element index and refused by the list properties.
  RValue Get(CObjectBase* o, const char* name, int32_t index = ARRAY_INDEX_NONE) {
    RValue& out = Keep(Num(-7));
    RValue* cell = o->m_pPrototype->FindMember(name);
    EXPECT_NE(cell, nullptr) << name;
    if (cell) Property_CallGetter(&out, cell, o, index);
    return out;
  }
  std::string GetError(CObjectBase* o, const char* name, int32_t index) {
    return Raised([&] { Get(o, name, index); });
  }
  // The value is taken by copy because the setter wants an address, and this way temporaries such
  // as Num(5) can be passed. The return is the error text, or empty when nothing was raised.
  std::string Put(CObjectBase* o, const char* name, RValue value, int32_t index = ARRAY_INDEX_NONE) {
    RValue* cell = o->m_pPrototype->FindMember(name);
    EXPECT_NE(cell, nullptr) << name;
    return Raised([&] { Property_CallSetter(cell, &value, o, index); });
  }
  // Storing the first item turns the undefined value into an array. With no items that step does
  // not happen, so an empty array is made by hand; without it, writing an empty list would pass
  // undefined, which is not an array.
  RValue ObjArray(std::vector<RValue> items) {
    RValue a = Undefined();
    int32_t i = 0;
    for (RValue& item : items) RValue_SetIndexed(&a, &item, nullptr, i++);
    if (!i) a = {{.pArray = ArrayRef_New()}, 0, VALUE_ARRAY};
    return Keep(a);
  }
  template <class T>
  static T* As(const RValue& v) {
    // The kind is checked before pObj is read, since other kinds keep other data in the value. The
    // cast itself does not check the class, so the caller must know what the built-in returns.
    return RValue_Kind(&v) == VALUE_OBJECT ? static_cast<T*>(v.pObj) : nullptr;
  }
};

// Follows the path of a script: make the parts, fill them through their setters, join them from
// the bottom up, then look up and evaluate. The later edits check that a setter marks the channel
// for baking again, with no explicit Touch here.
TEST_F(CurveScript, AScriptBuildsAndEvaluatesACurve) {
  auto* curve = As<AnimationCurve>(Call("animcurve_create"));
  ASSERT_TRUE(curve);
  // The table starts empty, so the first curve takes slot 0. The lookup by Num(0) below relies on
  // this.
  EXPECT_EQ(curve->assetIndex, 0);
  auto* channel = As<AnimationCurveChannel>(Call("animcurve_channel_new"));
  ASSERT_TRUE(channel);
  EXPECT_EQ(channel->iterations, 16);
  std::vector<RValue> points;
  for (auto [x, y] : {std::pair{0.0, 0.0}, {1.0, 10.0}}) {
    CObjectBase* p = Call("animcurve_point_new").pObj;
    EXPECT_EQ(Put(p, "posx", Num(x)), "");
    EXPECT_EQ(Put(p, "value", Num(y)), "");
    points.push_back(Obj(p));
  }
  EXPECT_EQ(Put(channel, "points", ObjArray(points)), "");
  EXPECT_EQ(Put(channel, "name", S("x")), "");
  EXPECT_EQ(Put(curve, "channels", ObjArray({Obj(channel)})), "");
  EXPECT_EQ(Put(curve, "name", S("made")), "");

  EXPECT_EQ(Call("animcurve_get_channel", {Obj(curve), S("x")}).pObj, channel);
  // Both arguments have two forms: the curve as an object or a table index, the channel as a name
  // or a position.
  EXPECT_EQ(Call("animcurve_get_channel", {Num(0), Num(0)}).pObj, channel) << "a table index works too";
  EXPECT_EQ(Call("animcurve_get_channel_index", {Obj(curve), S("x")}).val, 0);
  EXPECT_EQ(Call("animcurve_get_channel_index", {Obj(curve), S("y")}).val, -1);
  EXPECT_DOUBLE_EQ(Call("animcurve_channel_evaluate", {Obj(channel), Num(0.25)}).val, 2.5);
  // A point's edit reaches the next evaluation.
  EXPECT_EQ(Put(channel->points[1], "value", Num(20)), "");
  // The line now runs from 0 to 20, so x 0.25 gives 5 where it gave 2.5.
  EXPECT_DOUBLE_EQ(Call("animcurve_channel_evaluate", {Obj(channel), Num(0.25)}).val, 5);
  // The type setter empties the bake at once but does not rebuild it; that waits for the next
  // evaluation, which then makes 1 segment * 16 + 1 = 17 points.
  EXPECT_EQ(Put(channel, "type", Num(1)), "");
  EXPECT_EQ(channel->bakedCount, 0) << "a new type makes the channel bake again";
  Call("animcurve_channel_evaluate", {Obj(channel), Num(0.5)});
  EXPECT_EQ(channel->bakedCount, 17) << "16 Catmull-Rom samples and the end point";

  EXPECT_EQ(Text(Get(curve, "name")), "made");
  EXPECT_EQ(Text(Get(channel, "name")), "x");
  EXPECT_EQ(Get(channel, "iterations").val, 16);
  const RValue listed = Get(channel, "points");
  ASSERT_EQ(RValue_Kind(&listed), VALUE_ARRAY);
  EXPECT_EQ(listed.pArray->m_Length, 2);
  EXPECT_NE(Get(channel, "points").pArray, listed.pArray) << "a new array per read";
  // An index reads the element itself, without an array around it.
  EXPECT_EQ(Get(curve, "channels", 0).pObj, channel);
  EXPECT_EQ(Get(channel->points[0], "posx").val, 0);
}

TEST_F(CurveScript, PropertyErrorsLeaveTheObjectAlone) {
  auto* channel = new AnimationCurveChannel();
  auto* point = new CurvePoint();
  channel->points.push_back(point);
  struct Case {
    std::string raised, expected;
  };
  // The entries of a braced list are evaluated in order, so every read and write here has already
  // run before the loop compares any text. The checks after the loop therefore see the channel as
  // it stands after all the refused writes.
  const Case cases[] = {
      {GetError(channel, "name", 0), "trying to index a property which is not an array"},
      {Put(channel, "type", Num(2), 0), "trying to index a property which is not an array"},
      {GetError(channel, "points", 3), "Trying to access entry 3 in an array with 1 elements"},
      {GetError(channel, "points", -1), "Trying to access entry -1 in an array with 1 elements"},
      {Put(channel, "points", ObjArray({Obj(point)}), 0),
       "Can't currently set an individual element of the points property"},
      {Put(channel, "points", ObjArray({Obj(point), Num(5)})),
       "Entry 1 in array passed to points property is not a point"},
      {Put(channel, "points", Num(5)), ""},  // not an array: ignored
  };
  for (const Case& c : cases) EXPECT_EQ(c.raised, c.expected);
  EXPECT_EQ(channel->type, 0);
  // The refused two-entry array had a valid point first and a number second. One remaining point
  // means that the entries are checked before the old list is replaced, not while it is being
  // replaced.
  ASSERT_EQ(channel->points.size(), 1u);
  EXPECT_EQ(channel->points[0], point);

  auto* curve = new AnimationCurve();
  curve->channels.push_back(channel);
  // A point is an object too, but of the wrong class, so being an object is not enough to pass.
  EXPECT_EQ(Put(curve, "channels", ObjArray({Obj(point)})),
            "Entry 0 in array passed to channels property is not an animation curve channel");
  EXPECT_EQ(curve->channels.size(), 1u);
}

// Writes a list that leaves one channel out and keeps another. The channel found in both lists
// must survive in either mode; what happens to the other depends on whether the collector owns
// objects.
TEST_F(CurveScript, ChannelsDroppedByAWriteGoByTheOwnershipMode) {
  for (bool collectorOwns : {false, true}) {
    g_GCEnabled = collectorOwns;
    auto* curve = new AnimationCurve();
    auto* kept = new AnimationCurveChannel();
    auto* dropped = new AnimationCurveChannel();
    // The name is a separate copy held by the channel, so reading it after the write also shows
    // that the channel's own data was left alone.
    dropped->name = Sequence_CopyText("dropped");
    curve->channels = {dropped, kept};
    EXPECT_EQ(Put(curve, "channels", ObjArray({Obj(kept)})), "");
    ASSERT_EQ(curve->channels.size(), 1u);
    EXPECT_EQ(curve->channels[0], kept);
    // With the collector off the dropped channel is gone (the sanitiser build checks that it is
    // freed once); with it on the channel lives until the collector finds it unreached.
    if (collectorOwns) { EXPECT_STREQ(dropped->name, "dropped"); }
    if (!collectorOwns) {
      // Writing an empty list drops the kept channel as well, so the delete that follows has just
      // the curve left to free.
      EXPECT_EQ(Put(curve, "channels", ObjArray({})), "");
      EXPECT_TRUE(curve->channels.empty());
      delete curve;
    }
  }
}

TEST_F(CurveScript, BuiltInErrorsAndTheTable) {
  auto* first = As<AnimationCurve>(Call("animcurve_create"));
  Call("animcurve_create");
  Call("animcurve_create");
  // Three curves sit in slots 0 to 2 of a table of 4. Slot 3 therefore exists but is empty, and
  // the rows below use 3 for an empty slot and 9 for an index past the table.
  EXPECT_EQ(g_AnimCurves.Size(), 4) << "1, then 2, then 4";
  auto* channel = new AnimationCurveChannel();
  // One channel on the first curve makes channel index 5 out of range while the curve itself is
  // valid.
  first->channels.push_back(channel);
  struct Case {
    const char* name;
    std::vector<RValue> args;
    std::string expected;
  };
  // The texts are compared whole, with the function name they carry. That name is not always the
  // built-in that was called: a bad curve number given to animcurve_get_channel_index is reported
  // as animcurve_get(), and a channel argument that is not a name as animcurve_get_channel().
  const std::vector<Case> cases = {
      {"animcurve_get", {}, "animcurve_get() - requires a curve ID"},
      {"animcurve_get", {Obj(channel)}, "animcurve_get() - specified curve not valid"},
      {"animcurve_get", {Num(3)}, "animcurve_get() - specified curve not valid"},
      {"animcurve_get_channel", {Num(0)}, "animcurve_get_channel() - wrong number of arguments"},
      {"animcurve_get_channel", {Obj(channel), Num(0)},
       "animcurve_get_channel() - invalid object specified as curve object (either null or wrong type)"},
      {"animcurve_get_channel", {Obj(first), Num(5)}, "animcurve_get_channel() - specified channel index out of range"},
      {"animcurve_get_channel_index", {Obj(first), Num(1)},
       "animcurve_get_channel() - second parameter must be channel name"},
      {"animcurve_get_channel_index", {Num(9), S("x")}, "animcurve_get() - specified curve not valid"},
      {"animcurve_channel_evaluate", {Obj(first), Num(0)},
       "animcurve_channel_evaluate() - first parameter is not valid animation curve channel"},
      {"animcurve_destroy", {Num(3)}, "animcurve_destroy() - specified curve not valid"},
      {"animcurve_exists", {}, "animcurve_exists() - requires an animcurve ID or struct"},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorFrom(c.name, c.args), c.expected) << c.name;
  EXPECT_EQ(Call("animcurve_get_channel", {Num(3), Num(0)}).val, -1) << "no curve there: -1, no message";
  EXPECT_EQ(Call("animcurve_exists", {Obj(first)}).val, 1);
  EXPECT_EQ(Call("animcurve_exists", {Num(1)}).val, 1);
  EXPECT_EQ(Call("animcurve_exists", {Num(3)}).val, 0);
  // Set by hand to stand in for a curve loaded from the data file, which scripts may not destroy.
  first->fromAsset = true;
  EXPECT_EQ(ErrorFrom("animcurve_destroy", {Obj(first)}),
            "animcurve_destroy() - can't delete a curve created in the IDE");
  // Destroying curve 1 leaves a hole between 0 and 2. The others keep their indices and the count
  // falls to 2, so the count is the number of live curves and not the size of the table.
  EXPECT_EQ(ErrorFrom("animcurve_destroy", {Num(1)}), "");
  EXPECT_EQ(Call("animcurve_exists", {Num(1)}).val, 0);
  EXPECT_EQ(g_AnimCurves.count, 2);
  // The hole is filled before the unused slot 3, so an index can come to mean a different curve
  // after a destroy.
  EXPECT_EQ(As<AnimationCurve>(Call("animcurve_create"))->assetIndex, 1) << "the first empty slot";
}

using SequenceScript = CurveScript;

// Two rules for bad numbers are covered. A negative length or volume is stored as 0, while an
// unknown loop mode or speed type is refused, leaves the old value and writes a log line. Neither
// raises a script error.
TEST_F(SequenceScript, SequenceHeaderPropertiesCheckTheirRanges) {
  auto* seq = new Sequence();
  LogCapture log;
  struct Case {
    const char* name;
    double written, read;
  };
  // The rows share one sequence and run in order, so a refused write reads back what an earlier
  // row stored: loopmode 7 and -1 both read 2, and playbackSpeedType 2 reads 1.
  const Case cases[] = {
      {"length", -5, 0},   {"length", 12.5, 12.5}, {"loopmode", 2, 2},         {"loopmode", 7, 2},
      {"loopmode", -1, 2}, {"volume", -3, 0},      {"playbackSpeedType", 1, 1}, {"playbackSpeedType", 2, 1},
      {"xorigin", 4.5, 4.5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Put(seq, c.name, Num(c.written)), "") << c.name;
    EXPECT_EQ(Get(seq, c.name).val, c.read) << c.name << " = " << c.written;
  }
  EXPECT_EQ(log.Count("Trying to set loopmode property of sequence to out-of-bounds value 7.000000\n"), 1u);
  EXPECT_EQ(log.Count("Trying to set loopmode property of sequence to out-of-bounds value -1.000000\n"), 1u);
  EXPECT_EQ(log.Count("Trying to set playbackSpeedType property of sequence to out-of-bounds value 2.000000"), 1u);
  EXPECT_EQ(Put(seq, "name", S("intro")), "");
  EXPECT_EQ(Text(Get(seq, "name")), "intro");
  EXPECT_EQ(GetError(seq, "name", 0), "trying to index a property which is not an array");
  const RValue events = Get(seq, "messageEventKeyframes");
  ASSERT_EQ(RValue_Kind(&events), VALUE_ARRAY);
  EXPECT_EQ(events.pArray->m_Length, 0);
  // This property reads as an array but takes no index, so it gives the same error as a plain
  // value.
  EXPECT_EQ(GetError(seq, "messageEventKeyframes", 0), "trying to index a property which is not an array");
  Sequence_DropOwned(seq);
}

TEST_F(SequenceScript, TrackAndKeyframeListsAreReplacedInArrayOrder) {
  auto* seq = new Sequence();
  SequenceTrack* a = SequenceTrack::Create(eSTT_Real);
  SequenceTrack* b = SequenceTrack::Create(eSTT_Group);
  SequenceTrack* c = SequenceTrack::Create(eSTT_Colour);
  EXPECT_EQ(Put(seq, "tracks", ObjArray({Obj(a), Obj(b), Obj(c)})), "");
  // The list follows the array from front to back. AddTrack puts a track at the front, so feeding
  // the array through it in order would reverse the list.
  EXPECT_EQ(Tracks(seq), (std::vector<SequenceTrack*>{a, b, c}));
  EXPECT_EQ(Get(seq, "tracks", 2).pObj, c);
  EXPECT_EQ(GetError(seq, "tracks", 5), "trying to access index 5 from an array with 3 elements");
  EXPECT_EQ(GetError(seq, "tracks", -1), "trying to access index -1 from an array with 3 elements");
  // As with curves, one bad entry refuses the whole array, a write to one element is an error, and
  // a value that is not an array is ignored without a message.
  EXPECT_EQ(Put(seq, "tracks", ObjArray({Obj(a), Num(1)})), "Entry 1 in array passed to tracks property is not a track");
  EXPECT_EQ(Put(seq, "tracks", ObjArray({Obj(a)}), 0), "Can't currently set an individual element of the tracks property");
  EXPECT_EQ(Put(seq, "tracks", Num(5)), "");
  EXPECT_EQ(Tracks(seq).size(), 3u) << "refused writes change nothing";
  const RValue first = Get(seq, "tracks");
  EXPECT_NE(Get(seq, "tracks").pArray, first.pArray) << "each read makes a new array";

  // Keyframes are taken unsorted; the capacity is the next power of two.
  std::vector<RValue> keys;
  for (int i = 0; i < 3; ++i) keys.push_back(Obj(new SequenceKeyframe(SEQ_PAYLOAD_MOMENT)));
  // Frame 9 goes to the first key so that its place can be recognised afterwards: Get(0) must
  // still return it.
  static_cast<SequenceKeyframe*>(keys[0].pObj)->frame = 9;
  EXPECT_EQ(Put(seq, "momentKeyframes", ObjArray(keys)), "");
  EXPECT_EQ(seq->momentKeyframes->GetCount(), 3);
  EXPECT_EQ(seq->momentKeyframes->Capacity(), 4);
  EXPECT_EQ(seq->momentKeyframes->Get(0)->frame, 9);
  // A track is a valid object but not a keyframe. The count of 3 checked further down shows that
  // the good first entry was not taken on its own.
  EXPECT_EQ(Put(seq, "momentKeyframes", ObjArray({keys[0], Obj(a)})),
            "Invalid value found in keyframe array passed to keyframes property");
  EXPECT_EQ(Put(seq, "momentKeyframes", ObjArray({keys[0]}), 1),
            "Can't currently set an individual element of the keyframes property");
  EXPECT_EQ(seq->momentKeyframes->GetCount(), 3);
  // When the collector owns the objects, the test must not delete them itself. Otherwise it
  // empties the key and track lists first and deletes the sequence last.
  if (Sequence_CollectorOwnsObjects()) return;
  seq->momentKeyframes->ReplaceKeyframes({});
  seq->ReplaceTracks({});
  delete seq;
}

using TrackScript = CurveScript;

TEST_F(TrackScript, NamesGiveParameterNumbersAndFlagsComeAndGo) {
  SequenceTrack* t = SequenceTrack::Create(eSTT_Real);
  // One track is renamed through the list, so the number is worked out again at each write. The
  // case of the letters does not matter, as IMAGE_ANGLE gives 8. A name must match in full: blend
  // alone gives 0, which replaces the 8 left by the name before it.
  const std::pair<const char*, int32_t> names[] = {
      {"Position", 14}, {"IMAGE_ANGLE", 8}, {"blend", 0}, {"image_blend", 10}, {"audioEffect_tremolo", 45}};
  for (auto [name, subType] : names) {
    EXPECT_EQ(Put(t, "name", S(name)), "");
    EXPECT_EQ(Get(t, "subType").val, subType) << name;
  }
  EXPECT_EQ(Put(t, "visible", Num(0)), "");
  EXPECT_EQ(Get(t, "visible").val, 0);
  EXPECT_EQ(Put(t, "visible", Num(1)), "");
  EXPECT_EQ(Get(t, "visible").val, 1);
  EXPECT_EQ(Put(t, "enabled", Num(0)), "");
  EXPECT_FALSE(t->IsEnabled());
  // The type can be read by a script but not changed; this write raises an error, unlike the
  // interpolation writes below, which just write to the log.
  EXPECT_EQ(Put(t, "type", Num(3)), "Unable to set property");
  const RValue traits = Get(t, "traits");
  EXPECT_EQ(RValue_Kind(&traits), VALUE_INT32);
  LogCapture log;
  EXPECT_EQ(Put(t, "interpolation", Num(1)), "");
  // 2 and -1 lie on either side of the accepted range. Both are refused, so the 1 written first is
  // what reads back.
  EXPECT_EQ(Put(t, "interpolation", Num(2)), "");
  EXPECT_EQ(Put(t, "interpolation", Num(-1)), "");
  EXPECT_EQ(Get(t, "interpolation").val, 1);
  EXPECT_EQ(log.Count("Trying to set interpolation property of track to out-of-bounds value"), 2u);
  EXPECT_EQ(Get(t, "linked").val, 0);
  // A track without a link reads as -1, not as undefined.
  EXPECT_EQ(Get(t, "linkedTrack").val, -1);
  Sequence_DropOwned(t);
}

// Replaces the mask child of a clip track through the property. The old mask is taken out of the
// child list but not freed, since a script may still hold it.
TEST_F(TrackScript, AMaskSwapKeepsTheOldTrackAlive) {
  SequenceTrack* clip = SequenceTrack::Create(eSTT_ClipMask);
  SequenceTrack* subject = SequenceTrack::Create(eSTT_ClipMaskSubject);
  SequenceTrack* oldMask = SequenceTrack::Create(eSTT_ClipMaskMask);
  SequenceTrack* newMask = SequenceTrack::Create(eSTT_ClipMaskMask);
  clip->AddSubTrack(oldMask);
  clip->AddSubTrack(subject);
  // The subject is a track, but of the wrong type for this place. The setter checks the track type
  // and not just the class.
  EXPECT_EQ(Put(clip, "mask", Obj(subject)), "Attempting to set mask track to an invalid value");
  EXPECT_EQ(Put(clip, "subject", Num(1)), "Attempting to set subject track to an invalid value");
  EXPECT_EQ(Put(clip, "mask", Obj(newMask)), "");
  EXPECT_EQ(Get(clip, "mask").pObj, newMask);
  // The new mask goes to the end of the children and does not take the old one's place at the
  // front. Code that walks the children must go by type, not by position.
  EXPECT_EQ(SubTracks(clip), (std::vector<SequenceTrack*>{subject, newMask}));
  // The removed track's link is cleared, so walking on from it cannot lead into the clip's
  // remaining children.
  EXPECT_EQ(oldMask->Next(), nullptr);
  EXPECT_EQ(oldMask->type, eSTT_ClipMaskMask) << "still a live track";
  // The old mask no longer hangs below the clip, so it has to be dropped separately.
  Sequence_DropOwned(oldMask);
  Sequence_DropOwned(clip);
}

// Payloads sit in a map keyed by channel. Reading the whole property sorts them by channel, while
// reading one element counts along the map's slots, so element i of the array and the property
// read at index i need not be the same payload.
TEST_F(TrackScript, KeyframeChannelsReadSortedAndIndexedInSlotOrder) {
  auto* k = new SequenceKeyframe(SEQ_PAYLOAD_REAL);
  std::vector<SequenceKeyframeData*> payloads;
  // The channels are given out of order and with a gap, so that sorting shows: 3, 0, 1 must read
  // back as 0, 1, 3.
  for (int32_t channel : {3, 0, 1}) {
    auto* d = new SequenceRealKeyframeData();
    d->channel = channel;
    payloads.push_back(d);
  }
  std::vector<RValue> items;
  for (SequenceKeyframeData* d : payloads) items.push_back(Obj(d));
  EXPECT_EQ(Put(k, "channels", ObjArray(items)), "");
  std::vector<int32_t> slotOrder;
  // Records the map's own walking order instead of assuming one, so the indexed check below does
  // not depend on how slots are chosen.
  k->channels->ForEach([&](int32_t, SequenceKeyframeData* d) { slotOrder.push_back(d->channel); });
  const RValue all = Get(k, "channels");
  ASSERT_EQ(all.pArray->m_Length, 3);
  for (int32_t i = 0; i < 3; ++i)
    EXPECT_EQ(static_cast<SequenceKeyframeData*>(all.pArray->m_Items[i].pObj)->channel, std::vector<int>({0, 1, 3})[size_t(i)]);
  EXPECT_EQ(static_cast<SequenceKeyframeData*>(Get(k, "channels", 0).pObj)->channel, slotOrder[0]);
  EXPECT_EQ(Put(k, "channels", ObjArray({items[0], Num(2)})),
            "Entry 1 in array passed to channels property is not an keyframe channel");
  EXPECT_EQ(k->channels->Count(), 3);
  // Text is converted on the way in, so the string "12" is stored as the number 12.
  EXPECT_EQ(Put(k, "frame", S("12")), "");
  EXPECT_EQ(k->frame, 12);
  Sequence_DropOwned(k);
}

TEST_F(TrackScript, ColourAndCurvePayloads) {
  auto* colour = new SequenceColourKeyframeData();
  // The array runs alpha, red, green, blue, while the stored word has alpha in the top byte, then
  // blue, green and red. So 0x80FF0000 reads as 128/255, 0, 0, 1.
  colour->colour = 0x80FF0000u;
  EXPECT_EQ(Numbers(Get(colour, "colour")), (std::vector<double>{128 / 255.0, 0, 0, 1}));
  EXPECT_EQ(GetError(colour, "colour", 4), "trying to access index 4 from an array with 4 elements");
  struct Case {
    std::initializer_list<double> written;
    uint32_t stored;
  };
  // A component is multiplied by 255, cut to a whole number and kept to one byte. 0.5 gives 127.5
  // and so 0x7F. 2 gives 510, or 0x1FE, of which 0xFE remains, so large values wrap and are not
  // held at 255. -1 ends as 0.
  const Case cases[] = {{{1, 1, 0, 0}, 0xFF0000FFu}, {{1, 2, 0, 0}, 0xFF0000FEu}, {{0.5, 1, 1, 1}, 0x7FFFFFFFu},
                        {{-1, 0, 0, 0}, 0x00000000u}};
  for (const Case& c : cases) {
    // Written under one spelling and read above under the other; both names reach the same field.
    EXPECT_EQ(Put(colour, "color", Array(c.written)), "");
    EXPECT_EQ(colour->colour, c.stored);
  }
  EXPECT_EQ(Put(colour, "colour", Array({1, 1})), "Invalid array passed to color property");

  AnimationCurve* asset = AnimCurve_Create();
  auto* real = new SequenceRealKeyframeData();
  // A curve can be linked by table index, but it reads back as the curve object, not as the
  // number.
  EXPECT_EQ(Put(real, "curve", Num(asset->assetIndex)), "");
  EXPECT_EQ(Get(real, "curve").pObj, asset);
  EXPECT_EQ(Put(real, "curve", Num(5)), "Invalid curve passed to curve property of keyframe channel");
  EXPECT_EQ(real->curveIndex, asset->assetIndex) << "the old link stays";
  auto* made = new AnimationCurve();
  EXPECT_EQ(Put(real, "curve", Obj(made)), "");
  // This curve was made directly and is not in the table, so it is linked as an embedded object
  // and not by index.
  EXPECT_EQ(real->curveEmbedded, 1);
  EXPECT_EQ(Get(real, "curve").pObj, made);
  // A keyframe holds either a fixed value or a curve. Writing the value ends the link, after which
  // the curve reads as -1.
  EXPECT_EQ(Put(real, "value", Num(3)), "");
  EXPECT_EQ(Get(real, "curve").val, -1) << "a value detaches the curve";
  EXPECT_EQ(Get(real, "value").val, 3);
}

TEST_F(CurveScript, SequenceBuiltInsMakeFindAndDestroy) {
  auto* seq = As<Sequence>(Call("sequence_create"));
  ASSERT_TRUE(seq);
  seq->name = Sequence_CopyText("made");
  // A sequence can be named by its text name or given as the object itself; both lead to the same
  // one.
  EXPECT_EQ(Call("sequence_get", {S("made")}).pObj, seq);
  EXPECT_EQ(Call("sequence_get", {Obj(seq)}).pObj, seq);
  EXPECT_EQ(Call("sequence_exists", {Obj(seq)}).val, 1);
  EXPECT_EQ(Call("sequence_exists", {Num(-1)}).val, 0);
  // The flag is set and cleared by hand, so one sequence can show both the refusal and the
  // successful destroy.
  seq->fromAsset = true;
  EXPECT_EQ(ErrorFrom("sequence_destroy", {Obj(seq)}), "sequence_destroy() - can't delete a sequence created in the IDE");
  seq->fromAsset = false;
  EXPECT_EQ(ErrorFrom("sequence_destroy", {S("made")}), "");
  // The sequence was the first in its table, so asking for index 0 shows that its slot is empty
  // after the destroy.
  EXPECT_EQ(Call("sequence_exists", {Num(0)}).val, 0);

  struct Case {
    const char* name;
    std::vector<RValue> args;
    std::string expected;
  };
  // Some messages spell the function without its first underscore, as in sequencekeyframe_new(),
  // and the tests match that text exactly. Missing arguments are reported before any type is
  // looked at.
  const std::vector<Case> cases = {
      {"sequence_get", {S("nothing")}, "sequence_get() - specified sequence not valid"},
      {"sequence_get", {}, "sequence_get() - requires a sequence ID"},
      {"sequence_destroy", {}, "sequence_destroy() - requires a sequence ID or object"},
      {"sequence_exists", {}, "sequence_exists() - requires a sequence ID or struct"},
      {"sequence_keyframe_new", {}, "sequencekeyframe_new() - requires a type parameter"},
      {"sequence_keyframedata_new", {}, "sequencekeyframedata_new() - requires a type parameter"},
      {"sequence_track_new", {}, "sequencetrack_new() - requires a type parameter"},
      {"sequence_track_new", {Num(12)}, "Unsupported track type"},
      {"sequence_track_new", {Num(15)}, "Unsupported track type"},
      {"sequence_keyframe_new", {Num(19)}, "Unsupported keyframe type"},
      {"sequence_keyframedata_new", {Num(8)}, "Unsupported keyframe type"},
      {"sequence_get_objects", {}, "sequence_get_objects() - wrong number of arguments"},
      {"sequence_instance_override_object", {Num(0)},
       "sequence_instance_override_object() - wrong number of arguments"},
      {"sequence_instance_override_object", {Num(0), Num(0), Num(7)},
       "sequence_instance_override_object() - specified sequence instance is not valid"},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorFrom(c.name, c.args), c.expected) << c.name;
  // Track types and keyframe types are numbered separately: 19 makes an audio effect track here,
  // while the rows above refuse 19 as a keyframe type.
  auto* effect = As<SequenceTrack>(Call("sequence_track_new", {Num(19)}));
  ASSERT_TRUE(effect);
  EXPECT_EQ(effect->type, eSTT_AudioEffect);
  EXPECT_EQ(Call("sequence_keyframe_new", {Num(16)}).pObj->m_Kind, OBJECT_KIND_KEYFRAME);
  EXPECT_EQ(Call("sequence_keyframedata_new", {Num(3)}).pObj->m_Kind, OBJECT_KIND_KEYFRAME_DATA);
}

TEST_F(CurveScript, GetObjectsListsEachObjectOnceInFirstSeenOrder) {
  auto* seq = As<Sequence>(Call("sequence_create"));
  // Objects 5, 3 and 3 each go on a track of their own. The repeated 3 checks that duplicates are
  // dropped, and the reversed list checks that the result follows the tracks and not the order of
  // creation: 3 comes before 5.
  for (int32_t object : {5, 3, 3}) {
    SequenceTrack* t = SequenceTrack::Create(eSTT_Instance);
    auto* map = new SequenceChannelMap();
    auto* d = static_cast<SequenceInstanceKeyframeData*>(SequenceKeyframeData::Create(SEQ_PAYLOAD_INSTANCE));
    d->objectIndex = object;
    // The payload goes into a map under channel 0, and the map into a keyframe on the track's own
    // store. That is the chain the built-in has to walk to find an object index.
    map->Insert(0, d);
    t->OwnKeyframeStore()->AddKeyframe(false, map, 0, 1);
    seq->AddTrack(t);  // to the front: the list ends up 3, 3, 5
  }
  const RValue objects = Call("sequence_get_objects", {Obj(seq)});
  ASSERT_EQ(RValue_Kind(&objects), VALUE_ARRAY);
  ASSERT_EQ(objects.pArray->m_Length, 2);
  EXPECT_EQ(objects.pArray->m_Items[0].kind, VALUE_REF);
  // The entries are typed object references, not plain numbers. The upper 32 bits carry the
  // reference kind, 0x01000000 for objects.
  EXPECT_EQ(objects.pArray->m_Items[0].v64, int64_t(MakeReferenceHandle(REFID_OBJECT, 3)));
  EXPECT_EQ(objects.pArray->m_Items[1].v64, int64_t(MakeReferenceHandle(REFID_OBJECT, 5)));
  EXPECT_EQ(uint64_t(objects.pArray->m_Items[0].v64) >> 32, 0x01000000u);
  // An unknown sequence gives -1 here without an error, unlike sequence_get, which raises one.
  EXPECT_EQ(Call("sequence_get_objects", {S("none")}).val, -1);
}

TEST_F(TrackScript, OtherPayloadRows) {
  auto* text = new SequenceTextKeyframeData();
  EXPECT_EQ(Put(text, "alignmentH", Num(1)), "");
  EXPECT_EQ(Put(text, "alignmentV", Num(2)), "");
  EXPECT_EQ(Get(text, "alignmentV").v32, 2);
  EXPECT_EQ(Get(text, "alignmentH").v32, 1);
  // Both alignments share one number: horizontal in the low byte and vertical above it, so 2 * 256
  // + 1 = 0x201. Either setter must leave the other's part as it was.
  EXPECT_EQ(text->alignment, 0x201);
  EXPECT_EQ(Put(text, "text", S("hello")), "");
  EXPECT_EQ(Text(Get(text, "text")), "hello");

  auto* events = new SequenceMessageEventKeyframeData();
  RValue list = Undefined();
  RValue a = S("a"), b = S("b");
  RValue_SetIndexed(&list, &a, nullptr, 0);
  RValue_SetIndexed(&list, &b, nullptr, 1);
  Keep(list);
  EXPECT_EQ(Put(events, "events", list), "");
  EXPECT_EQ(events->Count(), 2);
  EXPECT_EQ(Text(Get(events, "events", 1)), "b");
  EXPECT_EQ(GetError(events, "events", 2), "Trying to access entry 2 in an array with 2 elements");
  // A number is not turned into text here, so the array is refused and the two earlier events
  // stay.
  EXPECT_EQ(Put(events, "events", Array({1})), "Entry 0 in array passed to events property is not a string");
  EXPECT_EQ(Put(events, "events", list, 0), "Can't currently set an individual element of the events property");
  EXPECT_EQ(events->Count(), 2);

  auto* nested = new SequenceSequenceKeyframeData();
  // The refused write leaves no link behind, and a payload without a sequence reads as -1.
  EXPECT_EQ(Put(nested, "sequence", Num(4)), "Invalid sequence passed to sequence property of keyframe channel");
  EXPECT_EQ(Get(nested, "sequence").val, -1);
  auto* instance = new SequenceInstanceKeyframeData();
  // The fraction is cut off, not rounded: 3.7 becomes 3.
  EXPECT_EQ(Put(instance, "objectIndex", Num(3.7)), "");
  EXPECT_EQ(instance->objectIndex, 3);
  EXPECT_EQ(Put(instance, "channel", Num(2)), "");
  EXPECT_EQ(Get(instance, "channel").val, 2);
}

TEST_F(TrackScript, AStoreCarriesAKeyframesMemberBoundToItself) {
  SequenceTrack* t = SequenceTrack::Create(eSTT_Real);
  SequenceKeyframeStore* store = t->OwnKeyframeStore();
  // The member is looked up on the store itself, not on a prototype as Get and Put do.
  RValue* cell = store->FindMember("keyframes");
  ASSERT_NE(cell, nullptr);
  RValue key = Obj(new SequenceKeyframe(SEQ_PAYLOAD_REAL));
  RValue list = ObjArray({key});
  // No object is passed to the accessor. The cell is bound to its store and has to find it without
  // help, for the write here and for both reads below.
  EXPECT_EQ(Raised([&] { Property_CallSetter(cell, &list, nullptr, ARRAY_INDEX_NONE); }), "");
  EXPECT_EQ(store->GetCount(), 1);
  RValue& out = Keep(Num(-1));
  EXPECT_EQ(Raised([&] { Property_CallGetter(&out, cell, nullptr, 3); }),
            "trying to access index 3 from an array with 1 elements");
  Property_CallGetter(&out, cell, nullptr, 0);
  EXPECT_EQ(out.pObj, key.pObj);
  // Reading through the track must return the key written through the store, so the two are views
  // of one list and not copies.
  EXPECT_EQ(Get(t, "keyframes", 0).pObj, key.pObj) << "the track reads the same store";
}

}  // namespace
