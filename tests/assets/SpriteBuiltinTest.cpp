// The sprite, texture and asset built-ins: readers and their refusals, hulls of frames, UV
// arrays, sprite_get_info, the strip written by sprite_save_strip, and the drawing built-ins'
// sprite and kind checks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <vector>

#include "SpriteFixture.h"
#include "assets/Function_Resource.h"
#include "foundation/values/ArrayRef.h"
#include "graphics/Batch.h"
#include "graphics/Function_Graphics.h"
#include "graphics/GPUTexture.h"
#include "graphics/TextureGroups.h"
#include "instance/Instance.h"
#include "io/LoadSave.h"
#include "support/BuiltinCall.h"
#include "vm/Code_Property.h"
#include "vm/Code_Variable.h"
#include "foundation/values/ObjectHooks.h"
#include "support/LogCapture.h"
#include "support/TempFolder.h"
#include "support/TextureDouble.h"

namespace {

using testing::HasSubstr;

// The kind in the last field decides which member of the union is read, so the value and the kind
// must be set together.
RValue Num(double v) { return {{.val = v}, 0, VALUE_REAL}; }
// A typed reference: the asset kind and the index packed into one 64-bit handle, so a reader can
// tell a sprite's index from another asset's.
RValue SpriteValue(int32_t index) { return {{.v64 = MakeReferenceHandle(REFID_SPRITE, index)}, 0, VALUE_REF}; }
RValue Undefined() { return {{.v64 = 0}, 0, VALUE_UNDEFINED}; }

// Anything that is not an array gives an empty vector, just as an empty array does, so comparing
// with {} does not prove an array came back. Items are read as reals without a look at their kind.
std::vector<double> Reals(const RValue& v) {
  std::vector<double> out;
  if (RValue_Kind(&v) != VALUE_ARRAY || !v.pArray) return out;
  for (int32_t i = 0; i < ArrayRef_Length(v.pArray); ++i) out.push_back(ArrayRef_Item(v.pArray, i)->val);
  return out;
}

class SpriteBuiltinTest : public testing::Test {
 protected:
  // The table of built-ins is global to the process. One name stands for its whole group: if it is
  // found, the group was registered before and is not added again.
  static void SetUpTestSuite() {
    int32_t index;
    if (!Function_Find("sprite_collision_mask", &index)) RegisterFunctions_Resource();
    if (!Function_Find("sprite_get_convex_hull", &index)) RegisterGraphics_HullAndUvs();
    if (!Function_Find("draw_sprite_part", &index)) RegisterGraphics_SpriteDraw();
    // "sprite_get_" is 11 characters long, so name[11] is the first letter of what follows: 'u'
    // for uvs, which takes 2 arguments, 'i' or 't' for the others, which take 1.
    for (const char* name : {"sprite_get_uvs", "sprite_get_info", "sprite_get_texture"})
      if (!Function_Find(name, &index)) Function_Add(name, GraphicsInfo_SpriteRoutine(name), name[11] == 'u' ? 2 : 1);
  }
  // With the sprite table emptied, the first sprite a test makes has index 0 and the next 1. Tests
  // below rely on this when they write SpriteValue(0) or expect "sprite id 1" in a log line.
  void SetUp() override {
    Sprite_Init();
    GR_Batch_Reset();
  }
  // The texture double is a member of the fixture, so it still exists while Sprite_Init clears the
  // sprites that use its textures.
  void TearDown() override {
    GR_Batch_Reset();
    Sprite_Init();
  }
  // A sprite of these frames with textures and page entries, its box the whole frame.
  int32_t Make(const std::vector<std::vector<std::string>>& frames) {
    const int32_t index = Sprite_New(nullptr);
    CSprite* s = Sprite_Get(index);
    GiveFrames(*s, frames);
    // The name is borrowed from the sprite table, not copied, hence the cast.
    s->name = const_cast<char*>(Sprite_GetName(index));
    s->index = index;
    // The page entries refer to textures by number, so the textures are made first.
    s->CreateTextures(false);
    s->CreateTPEs();
    // The box is inclusive: a frame 4 wide gets 0 to 3. It is set by hand so that transparent
    // borders do not shrink it.
    s->bbox_left = s->bbox_top = 0;
    s->bbox_right = float(s->width - 1), s->bbox_bottom = float(s->height - 1);
    return index;
  }
  // The caller owns the result and passes an array or string to RValue_Free when done with it.
  RValue Call(const char* name, std::vector<RValue> args) {
    RValue r;
    CallBuiltin(name, args, r);
    return r;
  }
  // Gives the text of the runtime error the call raises, or an empty string when it raises none;
  // the call's result is dropped.
  std::string ErrorOf(const char* name, std::vector<RValue> args) {
    return RuntimeErrorOf([&] { Call(name, args); });
  }
  TextureDouble m_Textures;
};

TEST_F(SpriteBuiltinTest, ConvexHulls) {
  struct Case {
    const char* what;
    std::vector<std::string> rows;
    int32_t maximum;
    // Hull points as a flat list of x, y pairs in pixel coordinates, in the order the built-in
    // gives them.
    std::vector<double> hull;
  };
  const std::vector<std::string> square = {"......", ".####.", ".####.", ".####.", "......"};
  // The square covers columns 1 to 4 and rows 1 to 3, so its corners are (4,3), (4,1), (1,1) and
  // (1,3). Limited to 3 points, the edge from (4,3) to (4,1), of length 2, collapses to (4,2); the
  // equally short left edge stays. The single row, y 5 from x 2 to 9, leaves only its two ends. A
  // maximum of -1 sets no limit.
  const Case cases[] = {
      {"transparent frame", {"....", "...."}, -1, {}},
      {"one pixel", {"....", "..#.", "...."}, -1, {2, 1}},
      {"one row", {"..........", "..........", "..........", "..........", "..........", "..########",
                   ".........."},
       -1, {9, 5, 2, 5}},
      {"square", square, -1, {4, 3, 4, 1, 1, 1, 1, 3}},
      {"square at its size", square, 4, {4, 3, 4, 1, 1, 1, 1, 3}},
      {"square to 3: the shortest edge becomes its midpoint", square, 3, {4, 2, 1, 1, 1, 3}},
  };
  for (const Case& c : cases) {
    const int32_t index = Make({c.rows});
    RValue r = Call("sprite_get_convex_hull", {SpriteValue(index), Num(c.maximum)});
    EXPECT_EQ(Reals(r), c.hull) << c.what;
    RValue_Free(&r);
  }
  // Sprite 0 is the one made for the first case, so the number of arguments is the only thing
  // wrong with this call.
  EXPECT_THAT(ErrorOf("sprite_get_convex_hull", {SpriteValue(0), Num(1), Num(0), Num(0)}),
              HasSubstr("sprite_get_convex_hull takes 1,2 or 3 parameters, called with 4"));
}

// A box past the frame, as sprite_set_bbox and collision masks of mode 2 may leave it: the hull
// reads only the frame's own pixels.
TEST_F(SpriteBuiltinTest, HullOfABoxPastTheFrameReadsOnlyTheFrame) {
  std::vector<std::string> rows(32, std::string(32, '.'));
  rows[31] = std::string(32, '#');
  const int32_t index = Make({rows});
  CSprite* s = Sprite_Get(index);
  // Only row 31 is opaque. Kept to the 32 x 32 frame, this box covers columns 0 to 31 and rows 2
  // to 31, so the hull is the two ends of that row: (31,31) and (0,31).
  s->bbox_left = -5, s->bbox_top = 2, s->bbox_right = 100, s->bbox_bottom = 40;
  RValue r = Call("sprite_get_convex_hull", {SpriteValue(index)});
  EXPECT_EQ(Reals(r), (std::vector<double>{31, 31, 0, 31}));
  RValue_Free(&r);
}

TEST_F(SpriteBuiltinTest, UVArrays) {
  const int32_t index = Make({{"####", "####"}, {"####", "####"}});
  RValue r = Call("sprite_get_uvs", {SpriteValue(index), Num(5)});
  // The double's pages have no GPU size: the default array.
  EXPECT_EQ(Reals(r), (std::vector<double>{0, 0, 1, 1, 0, 0, 1, 1}));
  RValue_Free(&r);
  CSprite* s = Sprite_Get(index);
  // This refers into the double's own list, so the GPU size set through it is what the built-in
  // reads.
  TexturePage& page = m_Textures.textures[size_t(s->tpes[1]->texture)].page;
  // The frame is 4 x 2 at the page's corner, so its right and bottom edges are 4/8 and 2/4, both
  // 0.5. With the crop width cut to 2 of the original 4, the seventh item is 0.5, while the eighth
  // stays 2/2 = 1.
  page.gpuWidth = 8, page.gpuHeight = 4;
  s->tpes[1]->cropWidth = 2;
  r = Call("sprite_get_uvs", {SpriteValue(index), Num(5)});  // frame 5 of 2 is frame 1
  EXPECT_EQ(Reals(r), (std::vector<double>{0, 0, 0.5, 0.5, 0, 0, 0.5, 1}));
  RValue_Free(&r);
  // A number that is no entry the game holds reads nothing.
  for (double stray : {2.0, 123456789.0}) {
    RValue v{{.v64 = int64_t(stray)}, 0, VALUE_INT64};
    r = Call("texture_get_uvs", {v});
    EXPECT_EQ(Reals(r), (std::vector<double>{0, 0, 1, 1, 0, 0, 1, 1})) << stray;
    RValue_Free(&r);
  }
  // The address of frame 1's own entry is accepted because a sprite holds it, and gives the same
  // array as asking by sprite and frame.
  RValue entry{{.ptr = s->tpes[1]}, 0, VALUE_PTR};
  r = Call("texture_get_uvs", {entry});
  EXPECT_EQ(Reals(r), (std::vector<double>{0, 0, 0.5, 0.5, 0, 0, 0.5, 1}));
  RValue_Free(&r);
}

TEST_F(SpriteBuiltinTest, TextureGlobalScaleTakesPowersOfTwo) {
  // The option is global, so it is put back at the end for the tests that follow.
  const int32_t before = g_TextureScaleOption;
  EXPECT_THAT(ErrorOf("texture_global_scale", {Num(3)}),
              HasSubstr("texture global scale needs to be a positive power of 2 integer (i.e. 1, 2, 4, 8....)"));
  // A refused value must leave the option as it was.
  EXPECT_EQ(g_TextureScaleOption, before);
  EXPECT_EQ(ErrorOf("texture_global_scale", {Num(4)}), "");
  EXPECT_EQ(g_TextureScaleOption, 4);
  g_TextureScaleOption = before;
}

TEST_F(SpriteBuiltinTest, SpriteInfo) {
  // Struct members by name need the variable names; they go again after the test, so that later
  // errors are reported as outside a running game.
  Code_InstallObjectHooks();
  // The clean-up sits in a destructor because a failed ASSERT returns from the test at once and
  // would skip statements at its end.
  struct Names {
    ~Names() {
      Code_Variable_Free();
      // The hooks are cleared along with the names, so no later lookup goes through them to names
      // that have been freed.
      g_pfnCodeVariableFindAlloc = g_pfnCodeVariableFind = g_pfnCodeVariableLookup = nullptr;
    }
  } names;
  const int32_t index = Make({{"..#.", "...."}, {"####", "####"}});
  Sprite_Get(index)->xoffset = 3;
  RValue r = Call("sprite_get_info", {SpriteValue(index)});
  // This has to be an ASSERT: pObj is meaningful only for an object, and the lines below follow
  // it.
  ASSERT_EQ(RValue_Kind(&r), VALUE_OBJECT);
  CObjectBase* o = r.pObj;
  EXPECT_EQ(o->FindMember("width")->val, 4);
  EXPECT_EQ(o->FindMember("xoffset")->val, 3);
  EXPECT_EQ(o->FindMember("num_subimages")->val, 2);
  EXPECT_EQ(RValue_Kind(o->FindMember("messages")), VALUE_UNDEFINED);
  EXPECT_EQ(RValue_Kind(o->FindMember("frame_info")), VALUE_UNDEFINED);
  EXPECT_EQ(RValue_Kind(o->FindMember("nineslice")), VALUE_UNDEFINED);
  RValue* frames = o->FindMember("frames");
  ASSERT_EQ(RValue_Kind(frames), VALUE_ARRAY);
  ASSERT_EQ(ArrayRef_Length(frames->pArray), 2);
  EXPECT_EQ(ArrayRef_Item(frames->pArray, 1)->pObj->FindMember("original_width")->val, 4);
  // No frames: the list is the number 0, not an empty array.
  const int32_t empty = Sprite_New(nullptr);
  RValue e = Call("sprite_get_info", {SpriteValue(empty)});
  EXPECT_EQ(RValue_Kind(e.pObj->FindMember("frames")), VALUE_REAL);
  EXPECT_EQ(e.pObj->FindMember("num_subimages")->val, 0);
}

TEST_F(SpriteBuiltinTest, LenientAndAnyKindReaders) {
  Make({{"#"}});
  EXPECT_EQ(Call("sprite_exists", {Undefined()}).val, 0);
  EXPECT_EQ(Call("sprite_exists", {Num(-1)}).val, 0);
  // The two readers treat the same bad reference differently: the width is quietly -1, while the
  // height raises an error.
  EXPECT_EQ(Call("sprite_get_width", {Num(-1)}).val, -1);
  EXPECT_THAT(ErrorOf("sprite_get_height", {Num(-1)}), HasSubstr("invalid reference"));
  // The box is inclusive, so a frame one pixel wide has its right edge at 0.
  EXPECT_EQ(Call("sprite_get_bbox_right", {SpriteValue(0)}).val, 0);
}

TEST_F(SpriteBuiltinTest, AssetIds) {
  Make({{"#"}});
  Make({{"#"}});
  // Deleting sprite 0 does not renumber sprite 1, and the list of ids must skip the empty slot.
  Sprite_Delete(0);
  RValue none = Call("asset_get_ids", {Num(12)});
  ASSERT_EQ(RValue_Kind(&none), VALUE_ARRAY);
  EXPECT_EQ(ArrayRef_Length(none.pArray), 0);
  RValue sprites = Call("asset_get_ids", {Num(1)});
  ASSERT_EQ(ArrayRef_Length(sprites.pArray), 1);
  EXPECT_EQ(ArrayRef_Item(sprites.pArray, 0)->v64, int64_t(MakeReferenceHandle(REFID_SPRITE, 1)));
  EXPECT_EQ(Call("asset_get_index", {SpriteValue(1)}).val, 1);
  EXPECT_EQ(Call("asset_get_type", {SpriteValue(1)}).val, 1);
  RValue_Free(&none);
  RValue_Free(&sprites);
}

TEST_F(SpriteBuiltinTest, CollisionMaskRectangleIsNormalised) {
  const int32_t index = Make({std::vector<std::string>(16, std::string(16, '#'))});
  // The corners are given the wrong way round, left 10, top 12, right 2, bottom 3; each pair is
  // swapped into order, giving 2 to 10 across and 3 to 12 down.
  Call("sprite_collision_mask", {SpriteValue(index), Num(0), Num(2), Num(10), Num(12), Num(2), Num(3), Num(2), Num(0)});
  const CSprite* s = Sprite_Get(index);
  EXPECT_EQ(s->bbox_left, 2);
  EXPECT_EQ(s->bbox_right, 10);
  EXPECT_EQ(s->bbox_top, 3);
  EXPECT_EQ(s->bbox_bottom, 12);
  EXPECT_EQ(s->collision_kind, COLLISION_PRECISE);  // an ellipse is tested against its mask
}

TEST_F(SpriteBuiltinTest, SavedStripReadsBackWithLibpng) {
  TempFolder save;
  LoadSave_SetSaveDirectory((save.Path() + "/").c_str());
  std::vector<std::vector<std::string>> frames;
  for (int f = 0; f < 4; ++f) {
    std::vector<std::string> rows(32, std::string(32, '.'));
    // Frame f has its only opaque pixel at (f, 0), so frames written in the wrong order or place
    // show up.
    rows[0][size_t(f)] = '#';
    frames.push_back(rows);
  }
  const int32_t index = Make(frames);
  RValue name;
  RValue_SetString(&name, "strip.png");
  Call("sprite_save_strip", {SpriteValue(index), name});
  RValue_Free(&name);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, save.File("strip.png").c_str()));
  EXPECT_EQ(image.width, 128u);
  EXPECT_EQ(image.height, 32u);
  // Beginning the read fills in the image's size and format, so the wanted format is set after it
  // and before PNG_IMAGE_SIZE, which depends on it.
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
  // Frame f starts at column f * 32 of the 128-pixel row. For frame 2 the pixel is 2 * 32 + 2 = 66
  // and its alpha is byte 66 * 4 + 3 = 267.
  for (int f = 0; f < 4; ++f) EXPECT_EQ(pixels[size_t(f * 32 + f) * 4 + 3], 255) << f;  // each frame's own pixel
  // Column 1 of frame 0 is clear; it would be opaque if frame 1 had been drawn over frame 0.
  EXPECT_EQ(pixels[size_t(1) * 4 + 3], 0);
  LoadSave_SetSaveDirectory(nullptr);
}

TEST_F(SpriteBuiltinTest, DrawingBuiltinsCheckTheSprite) {
  const int32_t index = Make({{"##", "##"}});
  EXPECT_THAT(ErrorOf("draw_sprite", {Num(7), Num(0), Num(0), Num(0)}),
              testing::AnyOf(HasSubstr("invalid reference"), HasSubstr("Unable to render sprite 7")));
  // The part draws leave a bad reference to the reader: its error is the call's only one.
  for (const char* part : {"draw_sprite_part", "draw_sprite_general"}) {
    std::vector<RValue> args(16, Num(1));
    args[0] = Num(7);
    // "draw_sprite_" is 12 characters long, so part[12] is 'p' for draw_sprite_part, which takes 8
    // arguments, and 'g' for draw_sprite_general, which takes 16.
    args.resize(part[12] == 'p' ? 8 : 16);
    EXPECT_THAT(ErrorOf(part, args), HasSubstr("invalid reference")) << part;
  }
  EXPECT_EQ(g_Batch.count, 0);
  // The sprite itself is valid, so the call passes the reference check and is refused for its kind
  // alone.
  Sprite_Get(index)->type = SPRITE_SVG;
  EXPECT_THAT(ErrorOf("draw_sprite_part", {SpriteValue(index), Num(0), Num(0), Num(0), Num(1), Num(1), Num(0), Num(0)}),
              HasSubstr("draw_sprite_part: not supported for vector sprites"));
  Sprite_Get(index)->type = SPRITE_BITMAP;
  // Outside a room nothing is tiled.
  EXPECT_EQ(ErrorOf("draw_sprite_tiled", {SpriteValue(index), Num(0), Num(0), Num(0)}), "");
  EXPECT_EQ(g_Batch.count, 0);
  Call("draw_sprite", {SpriteValue(index), Num(0), Num(5), Num(5)});
  // One sprite is a quad of two triangles, hence six vertices.
  EXPECT_EQ(g_Batch.count, 6);
}

TEST_F(SpriteBuiltinTest, DrawSelfTakesTheWrappedFrames) {
  const int32_t index = Make({{"#"}, {"#"}, {"#"}});
  CInstance self(100010, -1, false, 4, 4);
  self.m_SpriteIndex = index;
  self.m_ImageIndex = 0;
  self.m_FrameWrap = 3;
  std::vector<RValue> none;
  RValue r;
  CallBuiltin("draw_self", none, r);  // plain call: self is null, nothing drawn
  EXPECT_EQ(g_Batch.count, 0);
  int32_t at;
  ASSERT_TRUE(Function_Find("draw_self", &at));
  // The routine is called straight from the table because it needs an instance as self, which
  // CallBuiltin does not supply.
  g_pBuiltinFunctions[at].routine(r, &self, &self, 0, nullptr);
  EXPECT_EQ(g_Batch.count, 6);
  // Drawing uses up the pending wrap of 3, so the next draw does not apply it again.
  EXPECT_EQ(self.m_FrameWrap, 0);
  // The instance lives on this test's stack; a pointer left here would dangle after the return.
  EXPECT_EQ(g_pCurrentDrawInstance, nullptr);
}

// A walk stops at the first vector or skeleton sprite; only a walk that ends sets 0.
TEST_F(SpriteBuiltinTest, PrefetchWalks) {
  // The three get indices 0, 1 and 2, which the log lines below name.
  const int32_t a = Make({{"#"}});
  const int32_t skeleton = Make({{"#"}});
  const int32_t b = Make({{"#"}});
  Sprite_Get(skeleton)->type = SPRITE_SKELETON;  // without skeleton data
  auto array = [&](std::vector<int32_t> ids) {
    RValue v;
    v.kind = VALUE_UNDEFINED;
    ArrayRef* arr = ArrayRef_New();
    ArrayRef_ClaimOwner(arr);
    v = {{.pArray = arr}, 0, VALUE_ARRAY};
    // The slots must exist before ArrayRef_Item can give their addresses.
    ScriptArray_Resize(arr, int32_t(ids.size()));
    for (size_t i = 0; i < ids.size(); ++i) *ArrayRef_Item(arr, int32_t(i)) = SpriteValue(ids[i]);
    return v;
  };
  struct Case {
    std::vector<int32_t> ids;
    double result;
    const char* logged;
  };
  // Id 99 is logged and passed over, so that walk still ends with 0; the skeleton sprite ends its
  // walk with -1 before b is reached.
  const Case cases[] = {
      {{a, b}, 0, ""},
      {{a, 99, b}, 0, "sprite_prefetch_multi: Sprite id 99 not found"},
      {{a, skeleton, b}, -1, "sprite_prefetch_multi: spine sprite does not have skeleton (sprite id 1)"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    RValue arr = array(c.ids);
    EXPECT_EQ(Call("sprite_prefetch_multi", {arr}).val, c.result);
    if (*c.logged) {
      EXPECT_TRUE(log.Contains(c.logged)) << LogCapture::Text();
    }
    RValue_Free(&arr);
  }
  LogCapture log;
  EXPECT_EQ(Call("sprite_prefetch_multi", {Num(3)}).val, -1);
  EXPECT_TRUE(log.Contains("sprite_prefetch_multi: parameter should be array of sprite indices"));
  EXPECT_EQ(Call("sprite_prefetch", {SpriteValue(a)}).val, 0);
  EXPECT_EQ(Call("sprite_prefetch", {SpriteValue(skeleton)}).val, -1);
  EXPECT_EQ(Call("sprite_flush", {SpriteValue(b)}).val, 0);
  Sprite_Get(b)->type = SPRITE_SWF;
  EXPECT_EQ(Call("sprite_flush", {SpriteValue(b)}).val, -1);
  EXPECT_TRUE(log.Contains("sprite_flush: not supported for vector sprites (sprite id 2)"));
}

TEST_F(SpriteBuiltinTest, TextureGroupStatusesAndLogLines) {
  int32_t index = -1;
  TextureGroup* g = TextureGroup_Alloc(&index);
  g->name = static_cast<char*>(KV_ALLOC(8));
  strcpy(g->name, "tg_ui");
  g->pages = static_cast<int32_t*>(KV_ALLOC(sizeof(int32_t)));
  g->pages[0] = 5;
  g->pageCount = 1;
  RValue name;
  RValue_SetString(&name, "tg_ui");
  EXPECT_EQ(Call("texturegroup_get_status", {name}).val, 0);
  // Status follows the two flags: 0 with neither set, 2 once loaded, 3 once fetched as well.
  g->loaded = 1;
  EXPECT_EQ(Call("texturegroup_get_status", {name}).val, 2);
  g->fetched = 1;
  EXPECT_EQ(Call("texturegroup_get_status", {name}).val, 3);
  EXPECT_EQ(Call("texturegroup_exists", {name}).val, 1);
  RValue pages = Call("texturegroup_get_textures", {name});
  EXPECT_EQ(Reals(pages), std::vector<double>{5});
  RValue_Free(&pages);
  RValue_Free(&name);

  // A texture is matched to its group by slot: 5 is in the group's page list, 6 is in no group and
  // is logged as "None".
  GPUTexture inGroup, alone;
  inGroup.slot = 5, inGroup.width = 64, inGroup.height = 32;
  alone.slot = 6, alone.width = 8, alone.height = 8;
  const char* kGrouped = "Texture unpacked - Group: \"tg_ui\", Texture ID: 5, Width: 64, Height 32";
  const char* kNone = "Texture flushed - Group: None, Texture ID: 6, Width: 8, Height 8";
  // Level 0 logs neither line, level 1 only the unpacking of the grouped texture, level 2 also the
  // flush of the ungrouped one.
  for (int level : {0, 1, 2}) {
    LogCapture log;
    Call("texture_debug_messages", {Num(level)});
    LogTextureUnpacked(&inGroup);
    LogTextureFlushed(&alone);
    EXPECT_EQ(log.Contains(kGrouped), level >= 1) << level;
    EXPECT_EQ(log.Contains(kNone), level >= 2) << level;
  }
  // The loop leaves the global level at 2, which would make later tests log texture messages.
  g_TextureDebugLevel = 0;
  TextureGroup_Delete(index);
}

}  // namespace
