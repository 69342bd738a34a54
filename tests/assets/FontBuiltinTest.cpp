// The font built-ins: lenient and strict readers, the refusals of adding, replacing and deleting,
// font_get_info's members, the SDF controls and the effect parameters read from a struct.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "SpriteFixture.h"
#include "assets/Font.h"
#include "assets/Function_Resource.h"
#include "foundation/values/ArrayRef.h"
#include "foundation/values/JSObject.h"
#include "foundation/values/ObjectHooks.h"
#include "graphics/Function_Graphics.h"
#include "io/LoadSave.h"
#include "kvb/GameBuilder.h"
#include "support/BuiltinCall.h"
#include "support/LogCapture.h"
#include "support/TempFolder.h"
#include "support/TextureDouble.h"
#include "vm/Code_Property.h"
#include "vm/Code_Variable.h"

namespace {

// Indices, counts and flags all go in as reals through here, so the built-ins' own number reading
// is exercised too.
RValue Num(double v) { return {{.val = v}, 0, VALUE_REAL}; }
// Packs the resource type and the index into one 64-bit handle, the typed form of an argument that
// can also come as a plain number.
RValue FontValue(int32_t index) { return {{.v64 = MakeReferenceHandle(REFID_FONT, index)}, 0, VALUE_REF}; }
RValue Undefined() { return {{.v64 = 0}, 0, VALUE_UNDEFINED}; }

// Each test starts from a freshly loaded two-slot FONT chunk and calls the built-ins by name, as a
// script would. The results collect in m_Kept, so the strings, arrays and structs they hold stay
// alive until TearDown releases them.
class FontBuiltinTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    int32_t index;
    // The function table outlives a suite, so the lookup keeps an earlier registration from being
    // repeated.
    if (!Function_Find("font_delete", &index)) RegisterFunctions_Resource();
    // These five come from the graphics side, so finding font_delete says nothing about them and
    // each is looked up for itself.
    for (const char* name : {"font_get_info", "font_sdf_spread", "font_enable_effects", "font_get_uvs",
                             "font_get_sdf_enabled"})
      if (!Function_Find(name, &index)) Function_Add(name, GraphicsInfo_FontRoutine(name), -1);
  }
  void SetUp() override {
    Sprite_Init();
    Font_Init();
    kvb::GameBuilder b;
    kvb::FontRecord f;
    // The asset name and the face name differ so that a mix-up of font_get_name and
    // font_get_fontname shows.
    f.name = "fnt_data";
    f.faceName = "Data Face";
    f.lineHeight = 12;
    kvb::FontGlyphRecord a, v;
    a.ch = 'A', a.w = 8, a.h = 12, a.shift = 9;
    // A kerning pair names the character before V and the change to the pen step: A then V moves 2
    // closer.
    v.ch = 'V', v.w = 8, v.h = 12, v.shift = 9, v.kerning = {{'A', -2}, {'W', -1}};
    f.glyphs = {a, v};
    kvb::FontRecord empty;
    empty.empty = true;
    // Slot 0 is a real font and slot 1 is empty. Index 1 is thus inside the table but has no font,
    // while 9 is outside it.
    b.fonts = {f, empty};
    m_File = b.Build();
    const kvb::ChunkPlace* c = b.LastLayout().Find("FONT");
    // The payload is an offset from the start of the file. The whole file goes in as well, because
    // the records refer to their parts by file offset; the bytes must outlive the fonts.
    ASSERT_TRUE(FONT_Load(m_File.data() + c->payload, c->length, m_File.data(), m_File.size(), 17));
  }
  void TearDown() override {
    // Results are released by hand, before the font and sprite tables are emptied.
    for (RValue& r : m_Kept) RValue_SetUndefined(&r);
    Font_Init();
    Sprite_Init();
  }
  RValue& Call(const char* name, std::vector<RValue> args) {
    // The reference returned points into the vector, so it holds only until the next Call, which
    // may move the elements.
    RValue& r = m_Kept.emplace_back(Undefined());
    CallBuiltin(name, args, r);
    return r;
  }
  // Gives the text of the runtime error the call raised, or an empty string if it raised none. The
  // result is written only once the call has returned.
  std::string ErrorOf(const char* name, std::vector<RValue> args, RValue* result = nullptr) {
    return RuntimeErrorOf([&] {
      RValue& r = Call(name, std::move(args));
      if (result) *result = r;
    });
  }
  // Struct members by name need the variable names; they go again after the test, so that later
  // errors are reported as outside a running game.
  struct Names {
    Names() { Code_InstallObjectHooks(); }
    // Runs at the end of the test body, so the names are already gone when TearDown releases the
    // kept structs.
    ~Names() {
      Code_Variable_Free();
      g_pfnCodeVariableFindAlloc = g_pfnCodeVariableFind = g_pfnCodeVariableLookup = nullptr;
    }
  };
  // The kind is not looked at: only a null payload counts as no struct. Use it on structs and on
  // undefined results.
  static RValue* Member(const RValue& s, const char* name) { return s.pObj ? s.pObj->FindMember(name) : nullptr; }

  std::vector<uint8_t> m_File;
  std::vector<RValue> m_Kept;
  TextureDouble m_Textures;
};

TEST_F(FontBuiltinTest, QueriesReadLenientlyWhereTheyShouldAndAnswerNoFont) {
  EXPECT_EQ(Call("font_exists", {Undefined()}).val, 0);
  EXPECT_EQ(Call("font_exists", {Num(5)}).val, 0);
  EXPECT_EQ(Call("font_exists", {FontValue(0)}).val, 1);
  EXPECT_STREQ(RValue_GetString(&Call("font_get_name", {Num(-1)})), "<undefined>");
  EXPECT_STREQ(RValue_GetString(&Call("font_get_name", {Num(0)})), "fnt_data");
  EXPECT_STREQ(RValue_GetString(&Call("font_get_fontname", {Num(0)})), "Data Face");
  // The getters differ in what they answer for an empty slot: the size is 0, the first character
  // is -1.
  EXPECT_EQ(Call("font_get_size", {Num(1)}).val, 0);  // an empty slot
  EXPECT_EQ(Call("font_get_first", {Num(1)}).val, -1);
  // The strict readers refuse an index outside the table, and the maximum they report is the slot
  // count, 2, not the last index.
  EXPECT_THAT(ErrorOf("font_get_size", {Num(9)}), testing::HasSubstr("font_get_size argument 1 invalid reference to (font) - requested 9 max is 2"));
}

TEST_F(FontBuiltinTest, AddingReplacingAndDeletingRefuseMissingAssets) {
  RValue r = Undefined();
  EXPECT_THAT(ErrorOf("font_add_sprite", {Num(3), Num(65), Num(0), Num(0)}, &r), testing::HasSubstr("Trying to create font from non-existing sprite."));
  EXPECT_THAT(ErrorOf("font_replace_sprite", {Num(1), Num(3), Num(65), Num(0), Num(0)}, &r), testing::HasSubstr("Trying to replace non-existing font."));
  // Slot 1 passes the range check, so the refusal comes from the delete itself and not from
  // reading the argument.
  EXPECT_THAT(ErrorOf("font_delete", {Num(1)}, &r), testing::HasSubstr("Trying to delete non-existing font."));
  EXPECT_EQ(r.val, 0);
  LogCapture log;
  RValue& added = Call("font_add", {[] {
                                      RValue s = Undefined();
                                      RValue_SetString(&s, "missing.ttf");
                                      return s;
                                    }(),
                                    Num(12), Num(0), Num(0), Num(32), Num(127)});
  // A failed add answers a reference whose low 32 bits are the index -1, so the raw 64 bits are
  // compared instead of a number.
  EXPECT_EQ(uint64_t(added.v64), 0x01000006FFFFFFFFull);
  EXPECT_TRUE(log.Contains("FreeType :: unable to find font file missing.ttf\n"));
  EXPECT_EQ(Call("font_delete", {Num(0)}).val, 1);
  EXPECT_EQ(Call("font_exists", {Num(0)}).val, 0);
}

TEST_F(FontBuiltinTest, InfoListsGlyphsWithTheirKerningPairs) {
  Names names;
  RValue& info = Call("font_get_info", {Num(0)});
  ASSERT_EQ(RValue_Kind(&info), uint32_t(VALUE_OBJECT));
  EXPECT_STREQ(RValue_GetString(Member(info, "name")), "Data Face");
  // A font from the data file has no sprite, which shows as a sprite reference with index -1.
  EXPECT_EQ(uint64_t(Member(info, "spriteIndex")->v64), 0x01000001FFFFFFFFull);
  EXPECT_EQ(Member(info, "freetype")->kind, uint32_t(VALUE_BOOL));
  ASSERT_NE(Member(info, "effectParams"), nullptr);
  const RValue* glyphs = Member(info, "glyphs");
  ASSERT_NE(glyphs, nullptr);
  // Glyphs are members keyed by the character itself as text.
  const RValue* v = glyphs->pObj->FindMember("V");
  ASSERT_NE(v, nullptr);
  const RValue* kerning = v->pObj->FindMember("kerning");
  ASSERT_NE(kerning, nullptr);
  // The pairs lie flat in one array, character then amount: A, -2, W, -1 make four items.
  ASSERT_EQ(ArrayRef_Length(kerning->pArray), 4);
  EXPECT_EQ(ArrayRef_Item(kerning->pArray, 0)->val, 'A');
  EXPECT_EQ(ArrayRef_Item(kerning->pArray, 1)->val, -2);
  // A glyph without pairs has no kerning member at all, not an empty array.
  EXPECT_EQ(glyphs->pObj->FindMember("A")->pObj->FindMember("kerning"), nullptr);
  EXPECT_EQ(Member(Call("font_get_info", {Num(1)}), "name"), nullptr);  // an empty slot: no struct
}

TEST_F(FontBuiltinTest, SpriteFontsListOnlyTheFrameOfEachGlyph) {
  Names names;
  const int32_t sprite = Sprite_New("spr_digits");
  CSprite* s = Sprite_Get(sprite);
  s->num_subimages = s->tpe_count = 2;
  s->tpes = static_cast<TexturePageEntry**>(KV_ALLOC(2 * sizeof(TexturePageEntry*)));
  // Marks the page entries as the sprite's own, since they were allocated here and do not belong
  // to the data file.
  s->tpes_owned = true;
  for (int i = 0; i < 2; ++i) s->tpes[i] = static_cast<TexturePageEntry*>(KV_ALLOC(sizeof(TexturePageEntry)));
  // Two frames from '0' on give '0' frame 0 and '1' frame 1.
  const int32_t font = Font_AddSprite(sprite, '0', false, 0);
  RValue& info = Call("font_get_info", {Num(font)});
  EXPECT_EQ(uint64_t(Member(info, "spriteIndex")->v64), MakeReferenceHandle(REFID_SPRITE, sprite));
  const RValue* one = Member(info, "glyphs")->pObj->FindMember("1");
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one->pObj->FindMember("char")->val, 1);  // the frame
  EXPECT_EQ(one->pObj->FindMember("w"), nullptr);
}

TEST_F(FontBuiltinTest, EffectParametersClampAndTakeBothSpellings) {
  // Slot 1 is empty. This runs before Names is made, because the error text is expected as
  // reported outside a running game.
  EXPECT_THAT(ErrorOf("font_enable_effects", {Num(1), Num(1)}), testing::HasSubstr("font_enable_effects() - font not found"));
  Names names;
  RValue params = Undefined();
  JS_ConstructStruct(params, nullptr, nullptr, 0, nullptr);
  // Thickness stops at 32 and the core alpha at 1, while the shadow offset of -300 passes
  // unchanged.
  params.pObj->AddReal("thickness", 40, ATTRIBUTES_DEFAULT);
  params.pObj->AddReal("glowColor", 0x123456, ATTRIBUTES_DEFAULT);
  params.pObj->AddReal("coreAlpha", 2, ATTRIBUTES_DEFAULT);
  params.pObj->AddReal("dropShadowOffsetX", -300, ATTRIBUTES_DEFAULT);
  params.pObj->AddBool("outlineEnable", 1, ATTRIBUTES_DEFAULT);
  // The struct was not made by Call, so it is added here for TearDown to release.
  m_Kept.push_back(params);
  Call("font_enable_effects", {Num(0), Num(1), params});
  const FontEffectParams& p = Font_Get(0)->effects;
  EXPECT_TRUE(p.enabled);
  EXPECT_FLOAT_EQ(p.thickness, 32);
  EXPECT_EQ(p.glowColour, 0x123456u);
  EXPECT_FLOAT_EQ(p.coreAlpha, 1);
  EXPECT_FLOAT_EQ(p.dropShadowOffsetX, -300);
  EXPECT_TRUE(p.outlineEnabled);
  EXPECT_FLOAT_EQ(p.glowEnd, 32);  // absent members keep their values
}

TEST_F(FontBuiltinTest, SdfControlsAreForFileFontsAndTheSpreadRangeIsOnlyLogged) {
  EXPECT_THAT(ErrorOf("font_sdf_spread", {Num(0), Num(4)}), testing::HasSubstr("font_sdf_spread() - SDF spread value can only be changed for freetype fonts added using font_add()"));
  EXPECT_THAT(ErrorOf("font_get_sdf_enabled", {Num(1)}), testing::HasSubstr("font_get_sdf_enabled() - font not found"));
  TempFolder bundle;
  std::filesystem::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",
                             bundle.File("games/dejavusansmono.ttf"));
  LoadSave_SetBundlePath((bundle.Path() + "/").c_str());
  LoadSave_SetWorkingDirectory((bundle.Path() + "/games/").c_str());
  const int32_t font = Font_AddFile("DejaVuSansMono.ttf", 12, false, false, 32, 127);
  // The paths are cleared before the assertion below, so a failed load cannot leave them set for
  // later tests.
  LoadSave_SetBundlePath(nullptr);
  LoadSave_SetWorkingDirectory(nullptr);
  ASSERT_GE(font, 0);
  // One below and one above the range: no error is raised, a line is logged and the spread keeps
  // its value of 8.
  for (int spread : {1, 33}) {
    LogCapture log;
    EXPECT_EQ(ErrorOf("font_sdf_spread", {Num(font), Num(spread)}), "");
    EXPECT_TRUE(log.Contains("font_sdf_spread() - specified spread value " + std::to_string(spread) +
                             " out of range (must be between 2 and 32)\n"));
    EXPECT_EQ(Font_Get(font)->GetSDFSpread(), 8);
  }
  // Both ends of the range are themselves accepted.
  for (int spread : {2, 32}) {
    Call("font_sdf_spread", {Num(font), Num(spread)});
    EXPECT_EQ(Font_Get(font)->GetSDFSpread(), spread);
  }
  // A glyph-cache font's texture is an index: its UVs are the whole texture.
  RValue& uvs = Call("font_get_uvs", {Num(font)});
  ASSERT_EQ(RValue_Kind(&uvs), uint32_t(VALUE_ARRAY));
  EXPECT_EQ(ArrayRef_Length(uvs.pArray), 4);
  EXPECT_EQ(ArrayRef_Item(uvs.pArray, 2)->val, 1);
}

}  // namespace
