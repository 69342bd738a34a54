// Layer effects without drawing: descriptions from JSON text, the FEDS chunk, a global
// "<name>_info" text or the name's prefix; FX objects of filters and script effects with their
// parameter defaults; the effects the manager attaches to room layers at start, its frame step,
// room start and end, the collector keeping a layer's effect alive, and the end of a run.
#include <cstring>
#include <string>
#include <vector>

#include "builtins/Function_Math.h"
#include "foundation/values/ArrayRef.h"
#include "foundation/values/GC.h"
#include "foundation/values/JSObject.h"
#include "foundation/values/MethodObject.h"
#include "graphics/EffectsManager.h"
#include "graphics/FXManager.h"
#include "room/RoomWorld.h"
#include "support/BuiltinCall.h"
#include "support/LogCapture.h"
#include "assets/Function_Resource.h"
#include "vm/VM_Args.h"
#include "vm/VM_Services.h"

namespace {

// A parsed description, freed with the test.
struct Parsed {
  // The block is zeroed before the parse, so a key the JSON lacks reads as null or 0 in the checks
  // and not as leftover memory. The text must parse without raising: a raise here would leave the
  // constructor unfinished, and the destructor that frees the block would not run.
  explicit Parsed(const char* json) {
    info = static_cast<EffectInfo*>(KV_ALLOC(sizeof(EffectInfo)));
    memset(info, 0, sizeof(EffectInfo));
    EffectInfo_Parse(info, json);
  }
  ~Parsed() { EffectInfo_Free(info); }
  // Searches in the order of the description. An entry can be counted without having a name, so
  // the name is tested before strcmp sees it. An unknown name gives null.
  const EffectParamInfo* Param(const char* name) const {
    for (int32_t i = 0; i < info->paramCount; ++i)
      if (info->params[i].name && !strcmp(info->params[i].name, name)) return &info->params[i];
    return nullptr;
  }
  EffectInfo* info;
};

std::string Str(const char* s) { return s ? s : "<none>"; }
// Copies n floats out of an untyped parameter block, so n must not exceed the values the block
// holds. A null block gives an empty vector, which compares unequal to a list with values in it
// instead of being read.
std::vector<float> Floats(const void* block, int n) {
  if (!block) return {};
  return {static_cast<const float*>(block), static_cast<const float*>(block) + n};
}

class Effects : public RoomWorld {
 protected:
  // The sources do the least a program needs. The tests ask whether a shader of that name can be
  // found for a filter, and nothing is drawn with it.
  static kvb::ShaderRecord ShaderNamed(const char* name) {
    kvb::ShaderRecord r;
    r.name = name;
    r.vertex = "attribute vec4 in_Position;\nvoid main() { gl_Position = in_Position; }\n";
    r.fragment = "void main() { gl_FragColor = vec4(1.0); }\n";
    r.attributes = {"in_Position"};
    return r;
  }
  // Depth follows from the id, so layers with different ids lie at different depths: ids 1 to 5
  // give 10 to 50. The default type is an instance layer, which matters for effects, as one
  // attached to such a layer is limited to that layer.
  static kvb::RoomLayer Layer(int32_t id, const std::string& name, int32_t type = kvb::kLayerInstances) {
    kvb::RoomLayer l;
    l.id = id;
    l.name = name;
    l.type = type;
    l.depth = id * 10;
    return l;
  }
  // The value of a host member as text ("<missing>" when absent).
  static std::string Member(CObjectBase* host, const char* name) {
    // The text hides the kind of the value: the int32 1 and a real 1 both read "1". Where the kind
    // matters a test checks RValue_Kind as well. A null host and a slot that exists but is unset
    // both count as missing.
    const RValue* v = host ? host->FindMember(name) : nullptr;
    if (!v || RValue_Kind(v) == VALUE_UNSET) return "<missing>";
    TextBuffer buffer{nullptr, nullptr, 0};
    RValue_ToString(&buffer, v);
    std::string text = buffer.start ? buffer.start : "";
    TextBuffer_Free(&buffer);
    return text;
  }
  // Results are built on this value, so a call that writes nothing leaves something recognisable.
  // ObjectValue below only wraps the pointer and roots nothing; a caller that needs the object
  // across a collection pushes a root itself.
  static RValue Undefined() { return {{.v64 = 0}, 0, VALUE_UNDEFINED}; }
  static RValue ObjectValue(CObjectBase* o) { return {{.pObj = o}, 0, VALUE_OBJECT}; }
};

TEST_F(Effects, ParametersTakeTheirDefaultsRangesAndOptions) {
  // The capture has to stand before the parse, because the line about the malformed entry is
  // logged while Parsed is being constructed.
  LogCapture log;
  // Each entry differs in one respect: a list shorter than the elements, a lone number for four
  // elements, a bare 7 among the objects, a list longer than the array, a range on a bool and an
  // unknown type. The unknown type still counts as a parameter, which makes seven.
  Parsed p(R"({"name":"blur","displayname":"Blur","type":"filter","parameters":[
      {"name":"g_Radius","type":"float","elements":1,"default":0.5,"min":0,"max":4,"convertValueToTimeModulated":1},
      {"name":"g_Tint","type":"float","elements":4,"defaults":[1,0.5]},
      {"name":"g_Colour","type":"float","elements":4,"default":3},
      {"name":"g_Noise","type":"sampler","elements":1,"default":"spr_noise","options":"repeat|filter"},
      7,
      {"name":"g_Steps","type":"int","elements":1,"arraysize":3,"default":[1,2,3,4],"min":[0,0,0]},
      {"name":"g_On","type":"bool","elements":1,"default":true,"min":1},
      {"name":"g_Odd","type":"vec9","elements":1}]})");
  const EffectInfo& info = *p.info;
  EXPECT_EQ(Str(info.name), "blur");
  EXPECT_EQ(Str(info.displayName), "Blur");
  EXPECT_EQ(info.kind, EFFECT_KIND_FILTER);
  EXPECT_EQ(Str(info.targetName), "blur_shader");
  ASSERT_EQ(info.paramCount, 7);  // the number 7 is no parameter
  EXPECT_TRUE(log.Contains("Malformed parameter in filter/effect blur\n")) << log.Text();

  const EffectParamInfo* radius = p.Param("g_Radius");
  ASSERT_TRUE(radius);
  EXPECT_EQ(radius->type, FX_PARAM_FLOAT);
  EXPECT_FLOAT_EQ(radius->timeModulation, 1.0f);
  EXPECT_EQ(Floats(radius->defaults, 1), std::vector<float>{0.5f});
  EXPECT_EQ(Floats(radius->minimum, 1), std::vector<float>{0.0f});
  EXPECT_EQ(Floats(radius->maximum, 1), std::vector<float>{4.0f});
  // Two defaults for four elements: the rest stay 0.
  EXPECT_EQ(Floats(p.Param("g_Tint")->defaults, 4), (std::vector<float>{1, 0.5f, 0, 0}));
  // A single number is a default only for one element.
  EXPECT_EQ(p.Param("g_Colour")->defaults, nullptr);
  const EffectParamInfo* noise = p.Param("g_Noise");
  ASSERT_TRUE(noise && noise->defaults);
  // A sampler's default is kept as text, in a block of char pointers. The name becomes a sprite
  // index later, when a host is made from the description.
  EXPECT_EQ(Str(static_cast<char**>(noise->defaults)[0]), "spr_noise");
  EXPECT_EQ(noise->repeat, 1);
  EXPECT_EQ(noise->filter, 1);
  const EffectParamInfo* steps = p.Param("g_Steps");
  // The value count is elements times array size, here 1 * 3 = 3. The list has four numbers, so
  // the 4 at its end is dropped and the block holds 1, 2, 3.
  ASSERT_EQ(EffectParam_ValueCount(*steps), 3);
  EXPECT_EQ(std::vector<int32_t>(static_cast<int32_t*>(steps->defaults), static_cast<int32_t*>(steps->defaults) + 3),
            (std::vector<int32_t>{1, 2, 3}));
  EXPECT_TRUE(steps->minimum);
  const EffectParamInfo* on = p.Param("g_On");
  EXPECT_EQ(static_cast<uint8_t*>(on->defaults)[0], 1);
  EXPECT_EQ(static_cast<uint8_t*>(on->minimum)[0], 0);  // ranges only for int and float
  EXPECT_EQ(p.Param("g_Odd")->type, FX_PARAM_OTHER);
}

// The target follows the kind. A script effect takes its scriptname, or null without that key; the
// other objects get their name with "_shader" appended, so a missing name leaves just "_shader". A
// numeric name is turned into text first, giving "12_shader".
TEST_F(Effects, DescriptionTypesNamesAndMissingKeys) {
  struct Case {
    const char* json;
    const char* name;
    int32_t kind;
    const char* target;
  };
  const Case cases[] = {
      {R"({"name":"rain","type":"effect","scriptname":"scr_rain"})", "rain", EFFECT_KIND_SCRIPT, "scr_rain"},
      {R"({"name":"rain","type":"effect"})", "rain", EFFECT_KIND_SCRIPT, nullptr},
      {R"({"name":"odd","type":"glow"})", "odd", EFFECT_KIND_NONE, "odd_shader"},
      {R"({"name":"plain"})", "plain", EFFECT_KIND_NONE, "plain_shader"},  // no type: read, kind 0
      {R"({"type":"filter"})", nullptr, EFFECT_KIND_FILTER, "_shader"},     // no name
      {R"({"name":12,"type":"filter"})", "12", EFFECT_KIND_FILTER, "12_shader"},
      {R"([1,2])", nullptr, EFFECT_KIND_NONE, nullptr},  // not an object: empty
  };
  for (const Case& c : cases) {
    Parsed p(c.json);
    // Both sides go through Str, so a null expected in the table matches a null in the description
    // without a special case.
    EXPECT_EQ(Str(p.info->name), Str(c.name)) << c.json;
    EXPECT_EQ(p.info->kind, c.kind) << c.json;
    EXPECT_EQ(Str(p.info->targetName), Str(c.target)) << c.json;
    EXPECT_EQ(p.info->paramCount, 0) << c.json;
  }
}

TEST_F(Effects, TextThatIsNotJsonRaisesAndLeavesTheDescriptionEmpty) {
  // A plain local is enough here: the parse fails before it stores anything, so there is nothing
  // to release. It must not go to EffectInfo_Free, which also takes the block itself.
  EffectInfo info{};
  EXPECT_EQ(RaisedBy([&] { EffectInfo_Parse(&info, R"({"name":"broken", "type":)"); }), "JSON parse error");
  EXPECT_EQ(info.name, nullptr);
  EXPECT_EQ(info.kind, EFFECT_KIND_NONE);
  EXPECT_EQ(info.paramCount, 0);
}

// A parameter value that raises on its conversion (a struct where a number goes) ends the parse:
// the parameters read so far, the raising one with its block, stay counted for the release, and
// the parse's root is let go.
TEST_F(Effects, AValueThatRaisesLeavesWhatWasReadToTheRelease) {
  // Allocated by hand and not through Parsed, since the raise would come out of Parsed's
  // constructor and its destructor would never run. The description has to outlive the raise, so
  // that what was read can be checked and then released.
  EffectInfo* info = static_cast<EffectInfo*>(KV_ALLOC(sizeof(EffectInfo)));
  memset(info, 0, sizeof(EffectInfo));
  const int32_t roots = GC_RootDepth();
  const std::string raised = RaisedBy([&] {
    EffectInfo_Parse(info, R"({"name":"e", "type":"filter", "parameters":[
        {"name":"a", "type":"float", "defaults":[1]},
        {"name":"b", "type":"float", "elements":2, "defaults":[3, {"x":1}]}]})");
  });
  EXPECT_NE(raised, "");
  EXPECT_EQ(GC_RootDepth(), roots);
  ASSERT_EQ(info->paramCount, 2);
  EXPECT_EQ(Str(info->params[1].name), "b");
  // One float is compared though the parameter has two elements: 3 was stored before the struct in
  // second place raised, and the second value was not converted.
  EXPECT_EQ(Floats(info->params[1].defaults, 1), std::vector<float>{3});
  EffectInfo_Free(info);  // the leak checker sees every block go
}

TEST_F(Effects, UndescribedNamesGetADefaultByTheirPrefix) {
  kvb::GameBuilder b;
  // The game is loaded without effect descriptions or globals, so each lookup below falls through
  // to the default made from the name.
  ASSERT_TRUE(Load(b));
  struct Case {
    const char* name;
    int32_t kind;
    const char* target;
  };
  // The prefixes "effect_" and "_effect_" give a script effect whose target is the name unchanged.
  // The other names, including "glow_p" with no known prefix, become filters and look for a shader
  // of the name plus "_shader".
  const Case cases[] = {
      {"_filter_pixel_p", EFFECT_KIND_FILTER, "_filter_pixel_p_shader"},
      {"effect_rain_p", EFFECT_KIND_SCRIPT, "effect_rain_p"},
      {"_effect_snow_p", EFFECT_KIND_SCRIPT, "_effect_snow_p"},
      {"glow_p", EFFECT_KIND_FILTER, "glow_p_shader"},
  };
  for (const Case& c : cases) {
    EffectInfo* info = g_EffectsManager.GetEffectInfo(c.name);
    ASSERT_TRUE(info);
    EXPECT_EQ(Str(info->name), c.name);
    EXPECT_EQ(Str(info->displayName), c.name);
    EXPECT_EQ(info->kind, c.kind) << c.name;
    EXPECT_EQ(Str(info->targetName), c.target);
    // The same pointer must come back on a second request. FX objects are built on this pointer,
    // so a fresh description per call would leave several copies of one effect.
    EXPECT_EQ(g_EffectsManager.GetEffectInfo(c.name), info) << "cached";
  }
}

TEST_F(Effects, FedsEntriesWinOverAGlobalInfoTextWhichWinsOverTheDefault) {
  kvb::GameBuilder b;
  b.effects = kvb::EffectsRecord{};
  b.effects->effects = {{"fx_both_g", R"({"name":"fx_both_g","type":"filter"})"},
                        {"fx_twice_g", R"({"name":"first","type":"filter"})"},
                        {"fx_twice_g", R"({"name":"second","type":"effect","scriptname":"s2"})"},
                        {"fx_bare_g", ""}};
  // The globals exist as the game's code names them.
  b.AddVariable("fx_both_g_info", kvb::scope::kGlobal);
  // This name has no entry in the chunk, so its description can come from the global alone. The
  // other global has a rival entry in the chunk, which shows the order of the two sources.
  b.AddVariable("fx_global_g_info", kvb::scope::kGlobal);
  LogCapture log;
  ASSERT_TRUE(Load(b));
  const char* info = R"({"name":"from_global","type":"effect","scriptname":"scr_g"})";
  // The texts are stored after the load, so the one for fx_global_g can only be read when
  // GetEffectInfo asks for it. Both describe a script effect, and a filter in the result therefore
  // proves that the chunk's entry was used.
  for (const char* name : {"fx_both_g_info", "fx_global_g_info"}) {
    const int32_t id = Code_Variable_Lookup(name);
    ASSERT_GE(id, 0) << name;
    RValue* cell = g_GlobalObject->FindOrAllocSlot(id);
    RValue_SetString(cell, info);
  }
  EXPECT_EQ(g_EffectsManager.GetEffectInfo("fx_both_g")->kind, EFFECT_KIND_FILTER);
  // The line logged for a global text quotes the effect's name. Its absence here shows that the
  // global was not used when the chunk already had an entry.
  EXPECT_FALSE(log.Contains("\"fx_both_g\""));
  EXPECT_EQ(Str(g_EffectsManager.GetEffectInfo("fx_twice_g")->name), "second");  // a later entry replaces
  EXPECT_EQ(g_EffectsManager.GetEffectInfo("fx_bare_g")->kind, EFFECT_KIND_NONE);  // no text: empty
  EffectInfo* global = g_EffectsManager.GetEffectInfo("fx_global_g");
  EXPECT_EQ(global->kind, EFFECT_KIND_SCRIPT);
  EXPECT_EQ(Str(global->targetName), "scr_g");
  EXPECT_TRUE(log.Contains("Info string found for filter/effect \"fx_global_g\":\n"
                           R"({"name":"from_global","type":"effect","scriptname":"scr_g"})"
                           "\n"))
      << log.Text();
}

TEST_F(Effects, FedsOffsetsAndCountsOutsideTheFileAreRefused) {
  kvb::GameBuilder b;
  b.effects = kvb::EffectsRecord{};
  b.effects->effects = {{"fx_a", R"({"type":"filter"})"}, {"fx_b", R"({"type":"filter"})"}};
  const std::vector<uint8_t> good = b.Build();
  const kvb::ChunkPlace* feds = b.LastLayout().Find("FEDS");
  ASSERT_TRUE(feds);
  // Overwrites four bytes of an image at an absolute file position. The read below takes its words
  // from the good image, so the positions in the table do not depend on an earlier case.
  auto word = [&](std::vector<uint8_t>& image, uint64_t at, uint32_t v) { memcpy(&image[size_t(at)], &v, 4); };
  auto read = [&](uint64_t at) {
    uint32_t v;
    memcpy(&v, &good[size_t(at)], 4);
    return v;
  };
  const uint64_t payload = feds->payload;
  // The count stands 4 bytes into the chunk and the offset of the first entry at 8. That offset
  // counts from the start of the file, so it serves directly as a position in the image. The entry
  // holds the name's offset and, 4 bytes on, the description's.
  const uint32_t entry0 = read(payload + 8);
  struct Case {
    const char* what;
    uint64_t at;
    uint32_t value;
  };
  // Each value breaks one bound. An entry has two 4-byte words, so one placed at size - 4 has its
  // first word inside the file and its second past the end. 0xFFFFFFF0 lies 16 below the 32-bit
  // limit, where a sum made in 32 bits could wrap back into range.
  const Case cases[] = {
      {"count past the chunk", payload + 4, 0x40000000u},
      {"entry outside the file", payload + 8, uint32_t(good.size() - 4)},
      {"name text outside the file", entry0, uint32_t(good.size() + 10)},
      {"description text outside the file", entry0 + 4, 0xFFFFFFF0u},
  };
  for (const Case& c : cases) {
    // Every case starts from a fresh copy of the good image, so exactly one word is wrong and the
    // refusal can be put down to it.
    std::vector<uint8_t> image = good;
    word(image, c.at, c.value);
    auto* block = static_cast<uint8_t*>(KV_ALLOC(image.size() + 1));
    memcpy(block, image.data(), image.size());
    WAD_SetFile(block, image.size());
    // Either stage may refuse the image: when the pre-pass already fails, LoadGameData is not
    // called. Unload follows in each round, so the next image does not meet the state of this one.
    EXPECT_FALSE(WAD_PrePass(g_pGameFile, g_GameFileSize) && LoadGameData()) << c.what;
    Unload();
  }
}

// ---- FX objects ----

class EffectObjects : public Effects {
 protected:
  // Shaders for the filters fx_tint and _filter_blur; FEDS describes fx_tint (with a sampler
  // naming spr_noise, sprite 1) and fx_script (a script effect of scr_fx, a constructor that
  // sets self.made = 5); sprites spr_a and spr_noise.
  kvb::GameBuilder Game() {
    kvb::GameBuilder b;
    b.shaders = {ShaderNamed("fx_tint_shader"), ShaderNamed("_filter_blur_shader")};
    // The order of the sprites fixes their indices: spr_a is 0 and spr_noise is 1. Tests compare
    // sampler members with these numbers, so a sprite put in front would change what they expect.
    kvb::SpriteRecord a, noise;
    a.name = "spr_a";
    noise.name = "spr_noise";
    b.sprites = {a, noise};
    b.effects = kvb::EffectsRecord{};
    // Beside the two effects that can be made, three entries each lack one thing: a script that
    // exists, a type, and a shader. g_Lost names a sprite the game does not have and g_None has no
    // default, for the two ways a parameter can end up without a useful value.
    b.effects->effects = {
        {"fx_tint", R"({"name":"fx_tint","type":"filter","parameters":[
            {"name":"g_Amount","type":"float","elements":1,"default":0.5},
            {"name":"g_Tint","type":"float","elements":4,"defaults":[1,0,0,1]},
            {"name":"g_Count","type":"int","elements":1,"arraysize":3,"default":[4,5,6]},
            {"name":"g_On","type":"bool","elements":1,"default":true},
            {"name":"g_Noise","type":"sampler","elements":1,"default":"spr_noise"},
            {"name":"g_Lost","type":"sampler","elements":1,"default":"spr_nobody"},
            {"name":"g_None","type":"float","elements":1}]})"},
        {"fx_script", R"({"name":"fx_script","type":"effect","scriptname":"scr_fx"})"},
        {"fx_noscript", R"({"name":"fx_noscript","type":"effect","scriptname":"scr_missing"})"},
        {"fx_kindless", R"({"name":"fx_kindless"})"},
        {"fx_noshader", R"({"name":"fx_noshader","type":"filter"})"}};
    const int ctor = b.AddCode("kvl_Script_scr_fx", "push.i 5\nconv.i.v\npop.v.v self.made\nexit\n");

    b.SetConstructor(b.AddScript("scr_fx", ctor));
    return b;
  }
};


TEST_F(EffectObjects, AFilterTakesItsParameterDefaultsAsHostMembers) {
  kvb::GameBuilder b = Game();
  ASSERT_TRUE(Load(b));
  FXObject* fx = FXObject_Create("fx_tint");
  ASSERT_TRUE(fx);
  EXPECT_EQ(fx->m_Kind, OBJECT_KIND_FXOBJECT);
  RValue value = ObjectValue(fx);
  // Callers hold an effect as a plain value, so the checks go through the value: it must be
  // recognised as an FX object before its host is taken from it.
  EXPECT_TRUE(IsFXObject(&value));
  CObjectBase* host = FXObject_GetHost(&value);
  ASSERT_TRUE(host);
  EXPECT_EQ(host->m_Kind, OBJECT_KIND_FILTERHOST);
  EXPECT_EQ(Str(host->m_pClassName), "FilterHost");
  ASSERT_TRUE(host->m_pPrototype);
  EXPECT_EQ(Str(host->m_pPrototype->m_pClassName), "FilterHostPrototype");
  struct Case {
    const char* member;
    const char* text;
  };
  const Case cases[] = {
      {"g_Amount", "0.50"}, {"g_Tint", "[ 1,0,0,1 ]"}, {"g_Count", "[ 4,5,6 ]"},
      {"g_On", "1"},        {"g_Noise", "1"},          // the sprite's index
      {"g_Lost", "-1"},     {"g_None", "<missing>"},   // no sprite of that name; no default
      {"kvAffectsSingleLayerOnly", "0"},
  };
  for (const Case& c : cases) EXPECT_EQ(Member(host, c.member), c.text) << c.member;
  // The text "1" of g_On would look the same for a real, so the kinds are checked apart: a float
  // default becomes a real and a bool default an int32.
  EXPECT_EQ(RValue_Kind(host->FindMember("g_Amount")), VALUE_REAL);
  EXPECT_EQ(RValue_Kind(host->FindMember("g_On")), VALUE_INT32);
  // A filter's methods are members of its host, found by name like those of a script effect's
  // struct. Stepping and room events can therefore treat both sorts of host alike.
  for (const char* method : {"cleanup", "step", "layer_begin", "layer_end", "room_start", "room_end", "@@Dispose@@"}) {
    const RValue* m = host->FindMember(method);
    ASSERT_TRUE(m) << method;
    EXPECT_EQ(m->pObj->m_Kind, OBJECT_KIND_METHOD) << method;
  }
}

TEST_F(EffectObjects, EffectsThatCannotBeMadeGiveNull) {
  kvb::GameBuilder b = Game();
  ASSERT_TRUE(Load(b));
  EXPECT_EQ(FXObject_Create(nullptr), nullptr);
  // The first three have descriptions that lead nowhere. The last two are undescribed: their names
  // give a default filter and a default script effect, which then fail for want of
  // "_filter_unknown_shader" and a script called "effect_unknown".
  for (const char* name : {"fx_noscript", "fx_kindless", "fx_noshader", "_filter_unknown", "effect_unknown"})
    EXPECT_EQ(FXObject_Create(name), nullptr) << name;
}

TEST_F(EffectObjects, AScriptEffectIsItsConstructorsStructWithADisposeMethod) {
  kvb::GameBuilder b = Game();
  ASSERT_TRUE(Load(b));
  ASSERT_TRUE(Script_Prepare());  // scripts linked to their code, as the runner links them
  // Constructors are made as the game's method built-in makes them.
  const TRoutine saved = g_pfnMethodBuiltin;
  // The pointer is global, so it is put back before the first assertion that can leave the test.
  // RaisedBy catches a raise from the constructor, which makes sure the line that restores it is
  // reached.
  g_pfnMethodBuiltin = F_Method;
  FXObject* fx = nullptr;
  EXPECT_EQ(RaisedBy([&] { fx = FXObject_Create("fx_script"); }), "");
  g_pfnMethodBuiltin = saved;
  ASSERT_TRUE(fx);
  EXPECT_TRUE(Errors().empty()) << Errors()[0];
  CObjectBase* host = fx->m_pHost;
  ASSERT_TRUE(host);
  // The host is the struct the constructor built and not a filter host. Its code sets just "made",
  // so the single-layer member and the dispose method checked below were added while the FX object
  // was created.
  EXPECT_EQ(host->m_Kind, OBJECT_KIND_STRUCT);
  EXPECT_EQ(Member(host, "made"), "5");
  EXPECT_EQ(Member(host, "kvAffectsSingleLayerOnly"), "0");
  const RValue* dispose = host->FindMember("@@Dispose@@");
  ASSERT_TRUE(dispose && RValue_Kind(dispose) == VALUE_OBJECT);
  EXPECT_EQ(dispose->pObj->m_Kind, OBJECT_KIND_METHOD);
}

TEST_F(EffectObjects, OnlyDeclaredParametersAreSetAndRead) {
  kvb::GameBuilder b = Game();
  ASSERT_TRUE(Load(b));
  FXObject* fx = FXObject_Create("fx_tint");
  ASSERT_TRUE(fx);
  // The effect is held by nothing but this local, and the calls below create further objects, so
  // it is rooted until the end. The struct gets a root of its own, and the two are popped
  // together.
  GC_PushRoot(fx);
  const RValue two = {{.val = 2.0}, 0, VALUE_REAL};
  EXPECT_TRUE(FXObject::SetParameter(fx, "g_Amount", &two));
  // Refusing the name must also leave the host untouched. The next check makes sure that the
  // failed call did not add the member on its way.
  EXPECT_FALSE(FXObject::SetParameter(fx, "g_Other", &two));
  EXPECT_EQ(Member(fx->m_pHost, "g_Other"), "<missing>");
  ASSERT_TRUE(FXObject::GetParameter(fx, "g_Amount"));
  EXPECT_EQ(FXObject::GetParameter(fx, "g_Amount")->val, 2.0);
  EXPECT_EQ(FXObject::GetParameter(fx, "kvAffectsSingleLayerOnly"), nullptr);  // not declared
  EXPECT_TRUE(FXObject::GetMember(fx, "kvAffectsSingleLayerOnly"));          // any name

  // A struct sets the declared names it has and nothing else.
  RValue values = Undefined();
  JS_ConstructStruct(values, nullptr, nullptr, 0, nullptr);
  GC_PushRoot(values.pObj);
  values.pObj->AddReal("g_On", 0, 0);
  values.pObj->AddReal("g_Stray", 9, 0);
  // The answer is true although g_Stray was passed over: an undeclared name in the struct is
  // ignored and does not fail the call.
  EXPECT_TRUE(FXObject::SetParameters(fx, values.pObj));
  EXPECT_EQ(Member(fx->m_pHost, "g_On"), "0");
  EXPECT_EQ(Member(fx->m_pHost, "g_Stray"), "<missing>");

  CObjectBase* params = FXObject::GetParameters(fx);
  ASSERT_TRUE(params);
  EXPECT_EQ(Str(params->m_pClassName), "EffectParameterObject");
  ASSERT_TRUE(params->m_pPrototype);
  EXPECT_EQ(params->m_pPrototype->m_Kind, OBJECT_KIND_PROTOTYPE);
  EXPECT_EQ(Str(params->m_pPrototype->m_pClassName), "[[EffectParameterObject]]");
  EXPECT_TRUE(params->m_pPrototype->FindMember("toString"));
  EXPECT_EQ(Member(params, "g_Amount"), "2");
  EXPECT_EQ(Member(params, "g_None"), "<missing>");  // declared, not on the host
  EXPECT_EQ(Member(params, "kvAffectsSingleLayerOnly"), "<missing>");

  RValue names = Undefined();
  // The names come from the description, in its order, and not from the host. That is why g_None
  // is listed here but missing from the struct of parameters above.
  FXObject::GetParameterNames(fx, &names);
  ASSERT_EQ(RValue_Kind(&names), VALUE_ARRAY);
  std::vector<std::string> got;
  for (int32_t i = 0; i < ArrayRef_Length(names.pArray); ++i)
    got.push_back(RValue_GetString(ArrayRef_Item(names.pArray, i)));
  EXPECT_EQ(got, (std::vector<std::string>{"g_Amount", "g_Tint", "g_Count", "g_On", "g_Noise", "g_Lost", "g_None"}));
  RValue_Free(&names);
  GC_PopRoots(2);
}

// ---- The manager and room layers ----

int s_Steps = 0, s_RoomStarts = 0;
// The counters are shared by the whole program and keep their values from one test to the next, so
// a test sets them to 0 before it counts.
void CountStep(RValue&, CInstance*, CInstance*, int, RValue*) { ++s_Steps; }
void CountRoomStart(RValue&, CInstance*, CInstance*, int, RValue*) { ++s_RoomStarts; }

class EffectLayers : public EffectObjects {
 protected:
  void StartGame() {
    kvb::GameBuilder b = Game();
    kvb::RoomRecord room = Room("rm_fx");
    // This layer has no effect type, so its effect has to come from its name. "filter_missing"
    // below is named the same way but has no shader, and "plain" matches nothing; both stay
    // without an effect and are free for tests to use.
    kvb::RoomLayer blur = Layer(1, "filter_blur");
    kvb::RoomLayer tinted = Layer(2, "tinted");
    tinted.effectType = "fx_tint";
    // Stored values are text and replace the defaults by name: "2" takes the place of 0.5, and
    // "spr_a" gives index 0 where the default sprite would give 1. g_Count is not stored and keeps
    // its default.
    tinted.properties = {{0, "g_Amount", "2"}, {1, "g_Tint", "#FF0000FF"}, {2, "g_Noise", "spr_a"}};
    kvb::RoomLayer effectLayer = Layer(3, "fx_only", kvb::kLayerEffect);
    effectLayer.effectType = "fx_tint";
    kvb::RoomLayer missing = Layer(4, "filter_missing");
    kvb::RoomLayer plain = Layer(5, "plain");
    room.layers = {blur, tinted, effectLayer, missing, plain};
    b.rooms = {room};
    b.header.roomOrder = {0};
    ASSERT_TRUE(Load(b, false));
    ASSERT_TRUE(Run_InitGame(false));
    ASSERT_TRUE(Run_Room);
  }
  // The default argument is evaluated at each call, so this finds the layer in whichever room is
  // running then. EffectIds copies the ids, so a list taken earlier does not change when effects
  // are added or removed.
  static CLayer* Find(const char* name, CRoom* room = Run_Room) { return CLayerManager::GetLayerFromName(room, name); }
  static std::vector<int32_t> EffectIds(CRoom* room = Run_Room) {
    return {room->m_EffectLayerIds.ids, room->m_EffectLayerIds.ids + room->m_EffectLayerIds.count};
  }
  // A struct host whose "step" and "room_start" count their calls, in an FX object.
  static FXObject* CountingEffect() {
    RValue host = Undefined();
    JS_ConstructStruct(host, nullptr, nullptr, 0, nullptr);
    // The struct is rooted while its two functions and the FX object are created, as any of them
    // might start a collection. After the pop nothing holds the result, so the caller has to place
    // it on a layer or root it.
    GC_PushRoot(host.pObj);
    host.pObj->AddObject("step", JS_CreateNativeFunction(CountStep, 0, false), 0);
    host.pObj->AddObject("room_start", JS_CreateNativeFunction(CountRoomStart, 0, false), 0);
    // The description of fx_tint is borrowed because an FX object needs one. It has no part in the
    // host, which was built by hand above.
    auto* fx = new FXObject(host.pObj, g_EffectsManager.GetEffectInfo("fx_tint"));
    GC_PopRoots(1);
    return fx;
  }
};

TEST_F(EffectLayers, TheStartOfARunAttachesEffectsFromLayerDataAndLayerNames) {
  StartGame();
  EXPECT_EQ(EffectIds(), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(EffectIds(Room_Get(0)), (std::vector<int32_t>{1, 2, 3}));
  struct Case {
    const char* layer;
    const char* member;
    const char* text;
  };
  const Case cases[] = {
      {"filter_blur", "kvAffectsSingleLayerOnly", "0"},
      {"tinted", "g_Amount", "2"},  // stored values replace the defaults
      {"tinted", "g_Tint", "[ 1,0,0,1 ]"},
      {"tinted", "g_Noise", "0"},  // spr_a
      {"tinted", "g_Count", "[ 4,5,6 ]"},
      {"tinted", "kvAffectsSingleLayerOnly", "1"},  // an effect on a layer of another type
      {"fx_only", "kvAffectsSingleLayerOnly", "0"},
  };
  for (const Case& c : cases) {
    CLayer* layer = Find(c.layer);
    ASSERT_TRUE(layer) << c.layer;
    EXPECT_EQ(Member(FXObject_GetHost(&layer->m_Effect), c.member), c.text) << c.layer << " " << c.member;
  }
  // The layer is called "filter_blur" and the effect "_filter_blur": the lookup by layer name adds
  // the leading underscore.
  EXPECT_EQ(Str(FXObject_FromValue(&Find("filter_blur")->m_Effect)->m_pInfo->targetName), "_filter_blur_shader");
  EXPECT_EQ(RValue_Kind(&Find("filter_missing")->m_Effect), VALUE_UNDEFINED);
  EXPECT_EQ(RValue_Kind(&Find("plain")->m_Effect), VALUE_UNDEFINED);
}

TEST_F(EffectLayers, AnEffectIsSteppedOnceAFrameOnVisibleEnabledLayers) {
  StartGame();
  FXObject* fx = CountingEffect();
  RValue value = ObjectValue(fx);
  for (const char* name : {"plain", "filter_missing"}) {
    CLayer* layer = Find(name);
    // The same FX object goes on both layers, so the guard against double steps is tried on the
    // object and not on the layer. The value is set on the layer and its id is added to the room
    // separately.
    CLayer::SetEffect(layer, &value);
    EffectLayers_Add(Run_Room, layer->m_ID);
  }
  s_Steps = 0;
  g_EffectsManager.Step(nullptr);
  EXPECT_EQ(s_Steps, 1);  // reached twice, stepped once
  g_EffectsManager.Step(nullptr);
  EXPECT_EQ(s_Steps, 2);
  Find("plain")->m_Visible = false;
  // This sets the request alone. The step that follows first copies it to the flag in force and
  // then decides, which is why the count stays at 2 in that very step.
  Find("filter_missing")->m_EffectEnabledRequested = false;
  g_EffectsManager.Step(nullptr);
  EXPECT_EQ(s_Steps, 2);
  EXPECT_FALSE(Find("filter_missing")->m_EffectEnabled);  // latched for the frame

  s_RoomStarts = 0;
  // Skipping applies to visibility alone: the disabled layer still gets its call, which makes 1.
  // The call after it reaches both layers, and the shared object is not guarded against a second
  // call as in a step, so 1 + 2 = 3.
  FXObject_CallOnRoomLayers("room_start", nullptr, true);
  EXPECT_EQ(s_RoomStarts, 1);  // the invisible layer is skipped
  FXObject_CallOnRoomLayers("room_start");
  EXPECT_EQ(s_RoomStarts, 3);
  // A host without the method is passed over.
  EXPECT_FALSE(FilterHost_CallMethod(fx->m_pHost, "room_end", 0, nullptr));
}

TEST_F(EffectLayers, AHostHeldOnlyByALayerSurvivesACollection) {
  StartGame();
  CLayer* layer = Find("plain");
  {
    FXObject* fx = FXObject_Create("fx_tint");
    ASSERT_TRUE(fx);
    RValue value = ObjectValue(fx);
    CLayer::SetEffect(layer, &value);
  }
  // The pointers of the inner block are gone and no root was pushed, so the layer's value is what
  // has to keep the FX object, and through it the host, alive.
  GC_CollectAll();
  GC_CollectAll();
  CObjectBase* host = FXObject_GetHost(&layer->m_Effect);
  ASSERT_TRUE(host);
  EXPECT_EQ(host->m_Kind, OBJECT_KIND_FILTERHOST);
  EXPECT_EQ(Member(host, "g_Amount"), "0.50");
}

TEST_F(EffectLayers, TheEndOfARunDetachesEveryLayerEffect) {
  StartGame();
  FXManager_Reset();
  // The running room and the stored room 0 both received the ids at the start, so both must be
  // cleared. An effect left in either would point to an object of the finished run.
  for (CRoom* room : {Run_Room, Room_Get(0)}) {
    EXPECT_TRUE(EffectIds(room).empty());
    for (const char* name : {"filter_blur", "tinted", "fx_only"})
      EXPECT_EQ(RValue_Kind(&Find(name, room)->m_Effect), VALUE_UNDEFINED) << name;
  }
  EXPECT_FALSE(g_EffectsManager.Initialised());
  EXPECT_EQ(g_EffectsManager.HiddenInstance(), nullptr);
}

int s_BeginEvent = -1, s_BeginArgument = -1;
void RecordBegin(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
  // Packs type and number into one integer, so one comparison covers both: type 8 with number 0
  // gives 8000. An argument count other than 1 is recorded as -99, which differs from the -1 that
  // means no call at all.
  s_BeginEvent = g_CurrentEventType * 1000 + g_CurrentEventNumber;
  s_BeginArgument = argc == 1 ? RValue_ToInt32(&args[0]) : -99;
}

TEST_F(EffectLayers, TheLayerWalksCallRunInTheDrawEventWhileTheLatchedFlagIsSet) {
  StartGame();
  FXObject* fx = CountingEffect();
  fx->m_pHost->AddObject("layer_begin", JS_CreateNativeFunction(RecordBegin, 1, false), 0);
  RValue value = ObjectValue(fx);
  CLayer* layer = Find("plain");
  CLayer::SetEffect(layer, &value);
  EffectLayers_Add(Run_Room, layer->m_ID);
  // The step copies the request into the flag that the layer calls look at. The event is set to 3
  // and 2 afterwards, values unlike Draw, so that both the switch and the return to 3002 can be
  // seen.
  g_EffectsManager.Step(nullptr);
  g_CurrentEventType = 3, g_CurrentEventNumber = 2;
  s_BeginEvent = s_BeginArgument = -1;
  EXPECT_TRUE(FXManager_LayerEffectCall(&layer->m_Effect, "layer_begin", layer->m_ID));
  EXPECT_EQ(s_BeginEvent, 8000);  // Draw, number 0
  EXPECT_EQ(s_BeginArgument, layer->m_ID);
  EXPECT_EQ(g_CurrentEventType * 1000 + g_CurrentEventNumber, 3002);  // put back
  // Switched off by a script: the flag latches at the next step, and only then is the call left out.
  layer->m_EffectEnabledRequested = false;
  s_BeginEvent = -1;
  // The request is already false, yet the call goes through, since the flag in force changes at a
  // step. layer_begin and layer_end of one frame thus see the same answer.
  EXPECT_TRUE(FXManager_LayerEffectCall(&layer->m_Effect, "layer_begin", layer->m_ID));
  g_EffectsManager.Step(nullptr);
  s_BeginEvent = -1;
  EXPECT_FALSE(FXManager_LayerEffectCall(&layer->m_Effect, "layer_begin", layer->m_ID));
  EXPECT_EQ(s_BeginEvent, -1);
  const RValue undefined = Undefined();
  EXPECT_FALSE(FXManager_LayerEffectCall(&undefined, "layer_begin", layer->m_ID));
  // The event numbers are global, so they are cleared for whatever runs next.
  g_CurrentEventType = g_CurrentEventNumber = 0;
}

// ---- The built-ins ----

class EffectBuiltins : public EffectLayers {
 protected:
  void SetUp() override {
    EffectLayers::SetUp();
    StartGame();
    int32_t index = -1;
    // Registration is skipped when the name can already be found, so it is not repeated for each
    // test of this fixture.
    if (!Function_Find("fx_create", &index)) RegisterResource_Effects();
  }
  RValue Call(const char* name, std::vector<RValue> args) {
    RValue result = Undefined();
    CallBuiltin(name, args, result);
    return result;
  }
  std::string Error(const char* name, std::vector<RValue> args) {
    // A call that raises does not get as far as the release. When none is raised the result is
    // freed here and the text comes back empty, which then fails the comparison with the expected
    // message.
    return RaisedBy([&] {
      RValue r = Call(name, std::move(args));
      RValue_Free(&r);
    });
  }
  static RValue N(double d) { return {{.val = d}, 0, VALUE_REAL}; }
  static RValue S(const char* text) {
    RValue v = Undefined();
    RValue_SetString(&v, text);
    return v;
  }
  // Takes over the value and frees it, so it is meant for a result that nobody else uses, such as
  // one passed straight from Call.
  static std::string Text(RValue v) {
    TextBuffer buffer{nullptr, nullptr, 0};
    RValue_ToString(&buffer, &v);
    std::string text = buffer.start ? buffer.start : "";
    TextBuffer_Free(&buffer);
    RValue_Free(&v);
    return text;
  }
};

TEST_F(EffectBuiltins, ArgumentErrorsHaveTheirTexts) {
  RValue fx = Call("fx_create", {S("fx_tint")});
  ASSERT_TRUE(IsFXObject(&fx));
  // The table below holds bare copies of this value and of the struct. The roots keep both objects
  // alive through all the calls.
  GC_PushRoot(fx.pObj);
  RValue params = Undefined();
  JS_ConstructStruct(params, nullptr, nullptr, 0, nullptr);
  GC_PushRoot(params.pObj);
  struct Case {
    const char* name;
    std::vector<RValue> args;
    const char* error;
  };
  // The number of arguments and their types raise different texts. fx_get_parameter with a valid
  // effect alone complains of the count, and with a number in the effect's place of the type.
  const Case cases[] = {
      {"fx_create", {}, "fx_create() - wrong number of arguments"},
      {"fx_get_name", {N(5)}, "fx_get_name() - parameter should be an FX object"},
      {"fx_get_parameter_names", {N(5)}, "fx_get_parameter_names() - parameter should be an FX object"},
      {"fx_get_parameter", {N(5), S("g_Amount")}, "fx_get_parameter() - first parameter should be an FX object"},
      {"fx_get_parameter", {fx}, "fx_get_parameter() - wrong number of arguments"},
      {"fx_get_parameters", {N(5)}, "fx_get_parameters() - parameter should be an FX object"},
      {"fx_get_single_layer", {N(5)}, "fx_get_single_layer() - parameter should be an FX object"},
      {"fx_set_parameter", {fx, S("g_Amount")}, "fx_set_parameter() - wrong number of arguments"},
      {"fx_set_parameter", {N(5), S("g_Amount"), N(1)}, "fx_set_parameter() - first parameter should be an FX object"},
      {"fx_set_parameters", {N(5), params}, "fx_set_parameters() - first parameter should be an FX object"},
      {"fx_set_parameters", {fx, N(5)}, "fx_set_parameters() - second parameter should be a parameter struct"},
      {"fx_set_single_layer", {N(5), N(1)}, "fx_set_single_layer() - first parameter should be an FX object"},
      {"layer_set_fx", {S("plain"), N(5)}, "layer_set_fx() - second parameter should be an FX object"},
      {"layer_set_fx", {S("plain")}, "layer_set_fx() - wrong number of arguments"},
      {"layer_get_fx", {}, "layer_get_fx() - wrong number of arguments"},
      {"layer_clear_fx", {}, "layer_clear_fx() - wrong number of arguments"},
      {"layer_enable_fx", {S("plain")}, "layer_enable_fx() - wrong number of arguments"},
      {"layer_fx_is_enabled", {}, "layer_fx_is_enabled() - wrong number of arguments"},
  };
  for (const Case& c : cases) EXPECT_EQ(Error(c.name, c.args), c.error) << c.name;
  GC_PopRoots(2);
}

TEST_F(EffectBuiltins, ParametersAreReadAndWrittenByName) {
  EXPECT_EQ(Text(Call("fx_create", {S("fx_nothing_here")})), "-1");  // a filter without its shader
  RValue fx = Call("fx_create", {S("fx_tint")});
  ASSERT_TRUE(IsFXObject(&fx));
  GC_PushRoot(fx.pObj);
  EXPECT_EQ(Text(Call("fx_get_name", {fx})), "fx_tint");
  EXPECT_EQ(Text(Call("fx_get_parameter", {fx, S("g_Amount")})), "0.50");
  EXPECT_EQ(Text(Call("fx_get_parameter", {fx, S("g_Undeclared")})), "-1");
  // Values after the name are gathered into an array when the parameter has several elements: four
  // numbers for g_Tint. g_Amount below has one element and stays a plain number.
  Call("fx_set_parameter", {fx, S("g_Tint"), N(0.25), N(0.5), N(0.75), N(1)});
  EXPECT_EQ(Text(Call("fx_get_parameter", {fx, S("g_Tint")})), "[ 0.25,0.50,0.75,1 ]");
  Call("fx_set_parameter", {fx, S("g_Amount"), N(3)});
  EXPECT_EQ(Text(Call("fx_get_parameter", {fx, S("g_Amount")})), "3");
  RValue names = Call("fx_get_parameter_names", {fx});
  ASSERT_EQ(RValue_Kind(&names), VALUE_ARRAY);
  EXPECT_EQ(ArrayRef_Length(names.pArray), 7);
  RValue_Free(&names);
  RValue all = Call("fx_get_parameters", {fx});
  ASSERT_EQ(RValue_Kind(&all), VALUE_OBJECT);
  EXPECT_EQ(Str(all.pObj->m_pClassName), "EffectParameterObject");
  GC_PushRoot(all.pObj);
  // Adding a name that exists replaces its value in the struct. The effect takes the 9 when the
  // struct is handed back through fx_set_parameters.
  all.pObj->AddReal("g_Amount", 9, 0);
  Call("fx_set_parameters", {fx, all});
  EXPECT_EQ(Text(Call("fx_get_parameter", {fx, S("g_Amount")})), "9");
  EXPECT_EQ(Text(Call("fx_get_single_layer", {fx})), "0");
  Call("fx_set_single_layer", {fx, N(1)});
  EXPECT_EQ(Text(Call("fx_get_single_layer", {fx})), "1");
  // The built-in was given a real 1, but the member is stored as an int32, the kind it also has
  // when the effect is created.
  EXPECT_EQ(RValue_Kind(FXObject::GetMember(FXObject_FromValue(&fx), "kvAffectsSingleLayerOnly")), VALUE_INT32);
  // Without the member at all the answer is 0 as well.
  FXObject_FromValue(&fx)->m_pHost->FindMember("kvAffectsSingleLayerOnly")->kind = VALUE_UNSET;
  EXPECT_EQ(Text(Call("fx_get_single_layer", {fx})), "0");
  GC_PopRoots(2);
}

TEST_F(EffectBuiltins, LayersTakeKeepAndDropAnEffect) {
  RValue fx = Call("fx_create", {S("fx_tint")});
  GC_PushRoot(fx.pObj);
  const std::vector<int32_t> before = EffectIds();
  Call("layer_set_fx", {S("plain"), fx});
  // Setting the same effect twice must not enter the layer's id twice, or the layer would be
  // visited twice in a walk over the list.
  Call("layer_set_fx", {S("plain"), fx});
  std::vector<int32_t> expected = before;
  expected.push_back(5);
  EXPECT_EQ(EffectIds(), expected);  // one entry for two sets
  RValue got = Call("layer_get_fx", {S("plain")});
  EXPECT_EQ(got.pObj, fx.pObj);
  EXPECT_EQ(Text(Call("layer_get_fx", {S("no_such_layer")})), "-1");
  Call("layer_set_fx", {S("no_such_layer"), fx});
  EXPECT_EQ(EffectIds(), expected);

  // The list is 1, 2, 3, 5 at this point. Removing 2 moves the last id into its place and shortens
  // the list, giving 1, 5, 3, so the order of the ids cannot be relied on.
  Call("layer_clear_fx", {S("tinted")});  // the last id takes the freed place
  EXPECT_EQ(EffectIds(), (std::vector<int32_t>{1, 5, 3}));
  EXPECT_EQ(RValue_Kind(&Find("tinted")->m_Effect), VALUE_UNDEFINED);
  EXPECT_EQ(Text(Call("layer_get_fx", {S("tinted")})), "-1");

  EXPECT_EQ(Text(Call("layer_fx_is_enabled", {S("plain")})), "1");
  Call("layer_enable_fx", {S("plain"), N(0)});
  // No step lies between the two calls, so the answer reflects the request at once and does not
  // wait for the flag that the layer calls use.
  EXPECT_EQ(Text(Call("layer_fx_is_enabled", {S("plain")})), "0");
  // An unknown layer counts as enabled, whereas layer_get_fx answers -1 for it.
  EXPECT_EQ(Text(Call("layer_fx_is_enabled", {S("no_such_layer")})), "1");
  GC_PopRoots(1);
}

}  // namespace
