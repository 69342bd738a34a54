// Texture groups made at run time from buffers: the group and its pages, the sprites of the
// definition (frames, bounding box, nine-slice, masks, the sequence of messages and frame timing),
// the parser's lines and the errors texturegroup_add raises, and texturegroup_delete.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "assets/Sprite.h"
#include "assets/NineSlice.h"
#include "foundation/values/ArrayRef.h"
#include "graphics/TextureGroupDynamic.h"
#include "graphics/TextureGroups.h"
#include "graphics/TextureLookup.h"
#include "io/Buffer.h"
#include "room/RoomWorld.h"
#include "sequence/Sequence.h"
#include "sequence/SequenceKeyframes.h"
#include "sequence/SequenceTrack.h"
#include "support/BuiltinCall.h"
#include "support/LogCapture.h"

namespace {

// Drives the run-time texture group builtins through the same call path a script uses, then reads
// the resulting groups, pages, sprites and sequences straight from the engine's tables. The
// fixture loads an empty game and creates two buffers, and the tests pass these as textures
// through Add, which returns the raised message so that success is the empty string. Buffer
// reference counts show whether a group still holds its data, and the captured log shows what the
// parser complained about without raising. Groups must be deleted before the texture slots, the
// buffers and the game, so TearDown runs in that order. One plain test exercises the keyframe
// store without the fixture.
class TextureGroupAdd : public RoomWorld {
 protected:
  void SetUp() override {
    RoomWorld::SetUp();
    kvb::GameBuilder b;
    ASSERT_TRUE(Load(b));
    int32_t index = -1;
    // SetUp runs before each test, so the builtins are registered only when the lookup fails, not
    // once more per test.
    if (!Function_Find("texturegroup_add", &index)) RegisterGraphics_TextureGroups();
    // BufferRef, Pages and RefCount take positions 0 and 1 in this list, not buffer handles.
    for (int i = 0; i < 2; ++i) m_Buffers.push_back(Buffer_Create(64, 1, 1));
  }
  void TearDown() override {
    // The groups made here go, with their sprites, while the game that made them is loaded.
    for (int32_t i = 0; i < g_TextureGroupCount; ++i)
      if (g_TextureGroups[i].inUse && g_TextureGroups[i].type == 3) TextureGroup_Delete(i);
    GR_Texture_FreeAll();  // the pages' slots
    // Comes after the groups are deleted, because a group holds a reference on each buffer it was
    // made from.
    for (int32_t b : m_Buffers) Buffer_Free(b);
    RoomWorld::TearDown();
  }
  // The returned value owns its string. Add and Delete free the ones they build; a value passed to
  // Add as textures is freed there.
  static RValue Text(const std::string& s) {
    RValue v = {{.v64 = 0}, 0, VALUE_UNDEFINED};
    RValue_SetString(&v, s.c_str());
    return v;
  }
  RValue BufferRef(int i) const {
    return {{.v64 = MakeReferenceHandle(REFID_BUFFER, m_Buffers[size_t(i)])}, 0, VALUE_REF};
  }
  // n may be at most 2, the number of buffers SetUp makes. The array is resized first so that the
  // slots exist before they are written.
  RValue Pages(int n) {
    RValue a = {{.pArray = ArrayRef_New()}, 0, VALUE_ARRAY};
    ScriptArray_Resize(a.pArray, n);
    for (int i = 0; i < n; ++i) *ArrayRef_Item(a.pArray, i) = BufferRef(i);
    return a;
  }
  // texturegroup_add(name, textures, JSON text); the raised message, or "".
  std::string Add(const char* name, RValue textures, const std::string& json) {
    std::vector<RValue> args = {Text(name), textures, Text(json)};
    RValue result = {{.v64 = 0}, 0, VALUE_UNDEFINED};
    // RaisedBy stops the error here and returns its message, so the arguments below are freed on
    // failure as well.
    const std::string raised = RaisedBy([&] { CallBuiltin("texturegroup_add", args, result); });
    // This also frees the caller's textures value, so a value can be passed to Add once and must
    // not be used or freed afterwards.
    for (RValue& a : args) RValue_Free(&a);
    return raised;
  }
  bool Delete(const char* name) {
    std::vector<RValue> args = {Text(name)};
    // Starts at zero, so Delete reports false unless the builtin writes a true result.
    RValue result = {{.v64 = 0}, 0, VALUE_UNDEFINED};
    CallBuiltin("texturegroup_delete", args, result);
    RValue_Free(&args[0]);
    return result.v32 != 0;
  }
  static TextureGroup* Group(const char* name) { return TextureGroup_FindByName(name); }
  static CSprite* SpriteNamed(const char* name) { return Sprite_Get(Sprite_Find(name)); }
  // The buffer must still exist, since the looked-up pointer is dereferenced without a check.
  int32_t RefCount(int i) const { return Buffer_Get(m_Buffers[size_t(i)])->m_RefCount; }

  std::vector<int32_t> m_Buffers;
  LogCapture log;
};

TEST_F(TextureGroupAdd, ABufferGroupGetsPagesAndTheDefinitionsSprites) {
  ASSERT_EQ(Add("tg_one", BufferRef(0), R"({"sprites":{"spr_one":{"width":16,"height":8,"frames":[{}]},"spr_none":{}}})"),
            "");
  TextureGroup* g = Group("tg_one");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->type, 3);
  ASSERT_EQ(g->pageCount, 1);  // one value, not an array: one page
  const TexturePage* page = GR_Texture_Find(g->pages[0]);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->origin, -2);
  EXPECT_EQ(RefCount(0), 1);
  CSprite* s = SpriteNamed("spr_one");
  ASSERT_TRUE(s);
  ASSERT_EQ(g->spriteCount, 2);  // in the struct's member order
  // The member order of the struct is not something to rely on, so the list is sorted; -1 sorts
  // ahead of a real index.
  std::vector<int32_t> listed(g->sprites, g->sprites + 2);
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, std::vector<int32_t>({-1, s->index}));  // an empty definition makes no sprite
  EXPECT_EQ(s->width, 16);
  EXPECT_EQ(s->height, 8);
  ASSERT_EQ(s->num_subimages, 1);
  const TexturePageEntry& f = *s->tpes[0];
  // An empty frame takes its defaults from the sprite: position 0, 0, the full 16 x 8 size and the
  // group's page 0.
  EXPECT_EQ(std::vector<int>({f.x, f.y, f.width, f.height, f.cropWidth, f.original_height, f.texture}),
            std::vector<int>({0, 0, 16, 8, 16, 8, g->pages[0]}));
  // The box edges are inclusive, so a 16 x 8 sprite ends at 16 - 1 = 15 and 8 - 1 = 7.
  EXPECT_EQ(std::vector<float>({s->bbox_left, s->bbox_top, s->bbox_right, s->bbox_bottom}),
            std::vector<float>({0, 0, 15, 7}));
  EXPECT_EQ(s->sequence, nullptr);  // no messages, no frame timing
  EXPECT_EQ(s->frame_speed, 30.0f);

  EXPECT_TRUE(Delete("tg_one"));
  EXPECT_EQ(Sprite_Find("spr_one"), -1);  // the group's sprites go with it
  // The group gave back its reference, yet the buffer itself lives on until TearDown.
  EXPECT_EQ(RefCount(0), 0);
  EXPECT_FALSE(Delete("tg_one"));
  EXPECT_FALSE(Delete("tg_never"));
}

TEST_F(TextureGroupAdd, FramesPagesBoxesAndNineSlices) {
  ASSERT_EQ(Add("tg_frames", Pages(2), R"({"sprites":{"spr_f":{"width":8,"height":8,
      "bbox_left":10,"bbox_right":2,"rotated_bounds":true,"frame_speed":12,"frame_type":1,
      "nineslice":{"left":2,"tilemode_centre":1},
      "frames":[{"x":4,"y":5,"w":6,"h":7,"x_offset":1,"y_offset":2,"crop_width":3,"crop_height":4,
                 "original_width":9,"original_height":10},
                {"tp":1},{"tp":5},"skipped",{"texture":77}]}}})"),
            "");
  TextureGroup* g = Group("tg_frames");
  CSprite* s = SpriteNamed("spr_f");
  ASSERT_TRUE(g && s);
  // Skipped elements leave no gap: the fifth array element, with texture 77, becomes frame 3.
  ASSERT_EQ(s->num_subimages, 4);  // the text element is no frame
  const TexturePageEntry& a = *s->tpes[0];
  // The first ten values all differ, so two swapped fields would show up here.
  EXPECT_EQ(std::vector<int>({a.x, a.y, a.width, a.height, a.xoffset, a.yoffset, a.cropWidth, a.cropHeight,
                              a.original_width, a.original_height, a.texture}),
            std::vector<int>({4, 5, 6, 7, 1, 2, 3, 4, 9, 10, g->pages[0]}));
  EXPECT_EQ(s->tpes[1]->texture, g->pages[1]);
  EXPECT_EQ(s->tpes[2]->texture, g->pages[0]);  // no page 5: the page-0 default
  EXPECT_TRUE(log.Contains("texture page 5 out of range for sprite \"spr_f\"\n")) << log.Text();
  // "texture" is a texture number used as given, whereas "tp" is a position in the group's own
  // page list.
  EXPECT_EQ(s->tpes[3]->texture, 77);
  // The definition gives left 10 and right 2; the edges are put in order, so left becomes 2 and
  // right 10.
  EXPECT_EQ(s->bbox_left, 2.0f);
  EXPECT_EQ(s->bbox_right, 10.0f);
  EXPECT_EQ(s->collision_kind, 2);
  EXPECT_EQ(s->frame_speed, 12.0f);
  EXPECT_EQ(s->frame_type, 1);
  ASSERT_TRUE(s->nineslice);
  // Giving a nineslice struct is enough to switch it on, as the definition has no key for it.
  EXPECT_TRUE(s->nineslice->enabled);
  EXPECT_EQ(s->nineslice->left, 2);
  // A side the definition leaves out stays at -1.
  EXPECT_EQ(s->nineslice->right, -1);
  EXPECT_EQ(s->nineslice->tilemode[NineSlice::kCentre], 1);

  // A group made from no textures has no page 0: its frames name no texture.
  RValue none = {{.pArray = ArrayRef_New()}, 0, VALUE_ARRAY};
  ASSERT_EQ(Add("tg_empty", none, R"({"sprites":{"spr_e":{"width":4,"height":4,"frames":[{}]}}})"), "");
  EXPECT_EQ(Group("tg_empty")->pageCount, 0);
  EXPECT_EQ(SpriteNamed("spr_e")->tpes[0]->texture, -1);
}

TEST_F(TextureGroupAdd, MessagesAndFrameTimingMakeTheSpritesSequence) {
  ASSERT_EQ(Add("tg_seq", BufferRef(0), R"({"sprites":{
      "spr_m":{"width":4,"height":4,"frames":[{},{},{}],
               "messages":[{"frame":3,"message":"a"},{"frame":3,"message":"b"},{"frame":5,"message":"c"},
                           {"frame":3,"message":"late"},{"frame":7}]},
      "spr_t":{"width":4,"height":4,"frames":[{}],
               "frame_info":[{"frame":0,"duration":2,"image_index":1},{"duration":4},{"frame":0}]}}})"),
            "");
  const Sequence* seq = SpriteNamed("spr_m")->sequence;
  ASSERT_TRUE(seq && seq->messageEventKeyframes);
  EXPECT_EQ(seq->loopmode, 1);
  // The length comes from the three frames; the messages at 5 and 7 lie past it and do not extend
  // it.
  EXPECT_EQ(seq->length, 3.0f);
  const SequenceKeyframeStore& events = *seq->messageEventKeyframes;
  // Messages join one keyframe when they follow each other with the same frame. "late" comes after
  // frame 5, so it tries to open a second keyframe at 3, and that key is taken.
  ASSERT_EQ(events.Count(), 3);  // 3 (a, b), 5 (c), 7 (no text); the late 3 is refused
  EXPECT_EQ(events.Get(0)->frame, 3.0f);
  auto* ab = static_cast<const SequenceMessageEventKeyframeData*>(events.Get(0)->channels->Find(0));
  ASSERT_TRUE(ab);
  ASSERT_EQ(ab->Count(), 2);
  EXPECT_STREQ(ab->Message(0), "a");
  EXPECT_STREQ(ab->Message(1), "b");
  EXPECT_EQ(events.Get(1)->frame, 5.0f);
  // A message entry without text still makes its keyframe and channel data, with zero messages in
  // it.
  EXPECT_EQ(static_cast<const SequenceMessageEventKeyframeData*>(events.Get(2)->channels->Find(0))->Count(), 0);
  // Without frame timing, one keyframe per frame.
  ASSERT_TRUE(seq->FirstTrack() && seq->FirstTrack() == seq->LastTrack());
  ASSERT_EQ(seq->FirstTrack()->type, SEQUENCE_TRACK_SPRITE_FRAMES);
  const SequenceKeyframeStore& frames = *seq->FirstTrack()->OwnKeyframeStore();
  // Frame m gets a keyframe at m, one long, showing image m: here 0, 1 and 2.
  ASSERT_EQ(frames.Count(), 3);
  for (int m = 0; m < 3; ++m) {
    EXPECT_EQ(frames.Get(m)->frame, float(m));
    EXPECT_EQ(frames.Get(m)->length, 1.0f);
    EXPECT_EQ(static_cast<const SequenceSpriteFramesKeyframeData*>(frames.Get(m)->channels->Find(0))->imageIndex, m);
  }
  // Frame-info records start zeroed: the second is at frame 0 too and is refused, so is the third.
  const Sequence* timed = SpriteNamed("spr_t")->sequence;
  ASSERT_TRUE(timed);
  const SequenceKeyframeStore& info = *timed->FirstTrack()->OwnKeyframeStore();
  ASSERT_EQ(info.Count(), 1);
  // The first record wins: its duration 2 stays, and the 4 of the refused second record is not
  // merged in.
  EXPECT_EQ(info.Get(0)->length, 2.0f);
  EXPECT_EQ(static_cast<const SequenceSpriteFramesKeyframeData*>(info.Get(0)->channels->Find(0))->imageIndex, 1);
}

TEST(SequenceKeyframeStore, KeepsKeyOrderAndRefusesATakenKey) {
  // Made with new because Sequence_DropOwned releases it at the end of the test.
  SequenceKeyframeStore& store = *new SequenceKeyframeStore(SEQ_PAYLOAD_SPRITE_FRAMES);
  // The keys go in as 3, 1, 2 and are read back below as 1, 2, 3, so adding sorts them.
  for (float key : {3.0f, 1.0f, 2.0f}) EXPECT_TRUE(store.AddKeyframe(false, new SequenceChannelMap(), key, 1));
  auto* channels = new SequenceChannelMap();
  channels->Insert(0, new SequenceSpriteFramesKeyframeData());
  // A refused call still takes ownership of the channel map, so the test must not delete it.
  EXPECT_FALSE(store.AddKeyframe(false, channels, 2.0f, 5));  // freed with its data
  ASSERT_EQ(store.Count(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(store.Get(i)->frame, float(i + 1));
  // The keyframe at key 2 keeps length 1; the refused call's 5 did not overwrite it.
  EXPECT_EQ(store.Get(1)->length, 1.0f);
  SequenceKeyframeStore* owned = &store;
  // The reference store refers to the same object and must not be used after this.
  Sequence_DropOwned(owned);
}

TEST_F(TextureGroupAdd, MasksFromArraysAndShapes) {
  ASSERT_EQ(Add("tg_masks", BufferRef(0), R"({"sprites":{
      "spr_ellipse":{"width":4,"height":4,"frames":[{}],"bbox_kind":2},
      "spr_spine":{"width":4,"height":4,"frames":[{}],"bbox_kind":4},
      "spr_two":{"width":8,"height":2,"frames":[{},{}],"collision_masks":[[255,1],[2],"x"]},
      "spr_few":{"width":8,"height":2,"frames":[{},{},{}],"collision_masks":[[1,2,3],[]]},
      "spr_one":{"width":8,"height":1,"frames":[{}],"collision_mask":[]},
      "spr_huge":{"width":4,"height":4,"frames":[{}],"bbox_right":4e9,"bbox_bottom":4e9,"bbox_kind":1}}})"),
            "");
  // Copies the mask bytes to ints so that they compare, and print on failure, as numbers.
  auto bits = [](const CSprite* s, int m) {
    return std::vector<int>(s->masks[m].bits, s->masks[m].bits + s->masks[m].size);
  };
  CSprite* e = SpriteNamed("spr_ellipse");
  ASSERT_EQ(e->mask_count, 1);
  // A row takes a whole byte, with the leftmost pixel in the highest bit. 0x60 is 0110 and 0xF0 is
  // 1111 in the upper four bits, so the 4 x 4 ellipse loses its four corners.
  EXPECT_EQ(bits(e, 0), std::vector<int>({0x60, 0xF0, 0xF0, 0x60}));
  // The refused spine kind still leaves a mask, with no bit set.
  EXPECT_EQ(bits(SpriteNamed("spr_spine"), 0), std::vector<int>({0, 0, 0, 0}));
  EXPECT_TRUE(log.Contains("error unable to set a spine collision for sprite \"spr_spine\"\n"));
  CSprite* two = SpriteNamed("spr_two");
  // The third element is text and gives no mask, so the count matches the two frames.
  ASSERT_EQ(two->mask_count, 2);
  EXPECT_TRUE(two->separate_masks);
  EXPECT_EQ(bits(two, 0), std::vector<int>({255, 1}));
  // An 8 x 2 mask needs 1 byte x 2 rows = 2 bytes; the array gives one, and the rest stays 0.
  EXPECT_EQ(bits(two, 1), std::vector<int>({2, 0}));
  CSprite* few = SpriteNamed("spr_few");
  EXPECT_TRUE(log.Contains("error unexpected number of masks for sprite \"spr_few\" expected 3 got 2\n"));
  EXPECT_TRUE(log.Contains("error unexpected size of mask 0 for sprite \"spr_few\" expected 2 got 3\n"));
  // A mask that is too long is reported and cut: of 1, 2, 3 the first two bytes are kept.
  EXPECT_EQ(bits(few, 0), std::vector<int>({1, 2}));
  EXPECT_EQ(bits(few, 1), std::vector<int>({0, 0}));  // an empty array gives nothing
  EXPECT_EQ(bits(SpriteNamed("spr_one"), 0), std::vector<int>({0}));
  EXPECT_EQ(SpriteNamed("spr_huge")->mask_count, 0);  // a mask too large to have: none
}

TEST_F(TextureGroupAdd, RaisedErrorsAndTheParsersLines) {
  // This group makes the name of the first case taken; the case spells it in capitals, so the name
  // check ignores case.
  ASSERT_EQ(Add("tg_taken", BufferRef(0), "{}"), "");
  struct Case {
    const char* name;
    // Handed to Add, which frees it, so a case can be run once.
    RValue textures;
    const char* json;
    const char* raised;
  };
  // A valid reference of the wrong kind, to reach the check on the reference's type.
  const RValue surface = {{.v64 = MakeReferenceHandle(REFID_SURFACE, 0)}, 0, VALUE_REF};
  const Case cases[] = {
      {"TG_TAKEN", BufferRef(1), "{}", "texturegroup_add(): error - texture group with name \"TG_TAKEN\" already exists\n"},
      {"tg_ref", surface, "{}", "invalid buffer reference"},
      {"tg_file", Text("no_such_texture.png"), "{}", "unable to find texture no_such_texture.png\n"},
      {"tg_json", BufferRef(1), "{\"sprites\":", "json parsing error - unexpected end of data"},
      {"tg_key", BufferRef(1), R"({"sprites":{"spr_k":{"width":2,"height":2,"frames":[{}]}},"style":1})",
       "unknown texture group style key style"},
  };
  // Messages are compared whole, including whether they end in a newline, which differs between
  // the errors.
  for (const Case& c : cases) EXPECT_EQ(Add(c.name, c.textures, c.json), c.raised) << c.name;
  EXPECT_TRUE(SpriteNamed("spr_k"));  // made before the error was raised
  // Three cases name buffer 1. The taken name is refused before its buffer is counted, while
  // tg_json and tg_key fail later and add one each, giving 2.
  EXPECT_EQ(RefCount(1), 2);          // the groups that took buffer 1 keep it

  // Drops what the cases above logged, so that the lines looked for below can come only from this
  // definition.
  log.Text().clear();
  ASSERT_EQ(Add("tg_lines", BufferRef(0), R"({"sprites":{"spr_bad":{"width":2,"height":2,"frames":{},
      "nineslice":3,"colour":1,"messages":[{"frame":1,"text":"x"}],"frame_info":[{"speed":1}],
      "collision_masks":7},"spr_num":4,"spr_ok":{"frames":[{"z":1}],"nineslice":{"middle":1}}}})"),
            "");
  // One call logs all of these, so a bad entry is skipped and parsing goes on with the next one.
  for (const char* line : {
           "sprite \"spr_bad\" frames entry should be an array\n",
           "sprite \"spr_bad\" nineslice entry should be a struct\n",
           "unknown sprite definition key \"colour\" for sprite \"spr_bad\"\n",
           "unknown broadcast message definition key \"text\" for sprite \"spr_bad\"\n",
           "unknown frame info definition key \"speed\" for sprite \"spr_bad\"\n",
           "sprite \"spr_bad\" collision_masks entry should be an array\n",
           "sprite definition for \"spr_num\" must be a struct\n",
           "unknown frame definition key \"z\" for sprite \"spr_ok\"\n",
           "unknown nineslice definition key \"middle\" for sprite \"spr_ok\"\n",
       })
    EXPECT_TRUE(log.Contains(line)) << line << log.Text();
  // Of the three definitions, spr_num is not a struct and gets no place in the list, unlike an
  // empty struct, which is listed as -1.
  EXPECT_EQ(Group("tg_lines")->spriteCount, 2);
}

}  // namespace
