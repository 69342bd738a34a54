// The tag built-ins and asset lookup by name, on a loaded game with objects, a sprite, a path
// and a script.
#include <algorithm>
#include <string>
#include <vector>

#include "InstanceFixture.h"
#include "assets/AssetLookup.h"
#include "assets/Function_Resource.h"
#include "assets/Sprite.h"
#include "foundation/values/ArrayRef.h"
#include "instance/AssetTags.h"
#include "instance/Path.h"
#include "support/LogCapture.h"
#include "vm/VM_Exception.h"
#include "vm/VM_Services.h"

namespace {

// Calls the tag built-ins and the name lookup straight through the built-in table, with argument
// values made by hand. The fixture loads a small game in which some names are used twice on
// purpose, and starts from an empty tag store. A test passes its values to Call, which runs one
// built-in and turns a raised error into a string, and then flattens an array result with Texts or
// Refs for comparison. The registration slot, the lookup hooks and the tag store are global, so
// TearDown puts them back or empties them.
constexpr int32_t kObject = 0, kSprite = 1, kPath = 4, kScript = 5;

RValue Num(double d) { return {{.val = d}, 0, VALUE_REAL}; }
RValue Str(const char* text) {
  // The value gets a defined kind before RValue_SetString is asked to replace it.
  RValue v{{.v64 = 0}, 0, VALUE_UNDEFINED};
  RValue_SetString(&v, text);
  return v;
}
// Builds an asset reference: the base 0x01000000 with the kind in the low bits, so a path gives
// type 0x01000004. Refs takes the same base off again.
RValue Ref(int32_t kind, int32_t index) {
  return {{.v64 = MakeReferenceHandle(0x01000000u | uint32_t(kind), index)}, 0, VALUE_REF};
}
// An array of strings, or of any values.
RValue Arr(std::vector<RValue> items) {
  ArrayRef* a = ArrayRef_New();
  ArrayRef_ClaimOwner(a);
  // The array is sized first, so that ArrayRef_Item has a slot to return for each index written
  // below.
  ScriptArray_Resize(a, int32_t(items.size()));
  for (size_t i = 0; i < items.size(); ++i) *ArrayRef_Item(a, int32_t(i)) = items[i];
  return {{.pArray = a}, 0, VALUE_ARRAY};
}
RValue Tags(std::initializer_list<const char*> texts) {
  std::vector<RValue> items;
  for (const char* t : texts) items.push_back(Str(t));
  return Arr(items);
}

// The loaded game holds objects hero 0, orc 1 and both 2, sprites spr_hero 0 and both 1, path
// pth_walk 0, and scripts asset_clear_tags 100000 and scr_go 100001. The tests write these indices
// out, so adding or reordering an asset here changes their expected values.
class TagBuiltins : public InstanceWorld {
 protected:
  void SetUp() override {
    InstanceWorld::SetUp();
    // Saved before the install below, so that TearDown can restore what the slot held.
    m_SavedResource = g_RegisterFunctions[REG_RESOURCE];
    Function_Resource_Install();
    AssetLookup_Install();
    TagManager::Reset();
    kvb::GameBuilder b;
    b.objects = {Object("hero"), Object("orc"), Object("both")};
    kvb::SpriteRecord s;
    s.name = "spr_hero";
    kvb::SpriteRecord same;
    same.name = "both";
    // The second sprite shares its name with object 2, which lets the lookup test see which kind
    // is searched first.
    b.sprites = {s, same};
    kvb::PathRecord p;
    p.name = "pth_walk";
    b.paths = {p};
    // A script named like a built-in, for the shadowing case. It is added first and so becomes
    // script 100000.
    b.AddScriptSource("asset_clear_tags", "push.i 1\nret.i\n");
    b.AddScriptSource("scr_go", "push.i 1\nret.i\n");
    ASSERT_TRUE(Load(b));
    g_VMErrorCapture = 0;
  }
  void TearDown() override {
    TagManager::Reset();
    Path_FreeAll();
    Sprite_FreeAll();
    InstanceWorld::TearDown();
    // The hooks are global pointers; cleared, they cannot lead a later test into this lookup.
    g_pfnAssetFindByName = nullptr;
    g_pfnAssetGetName = nullptr;
    g_RegisterFunctions[REG_RESOURCE] = m_SavedResource;
  }
  // Calls the built-in; the message of a runtime error it raises goes to *raised (a call that
  // raises one without `raised` fails the test).
  static RValue Call(const char* name, std::vector<RValue> args, std::string* raised = nullptr) {
    RValue result{{.v64 = 0}, 0, VALUE_UNDEFINED};
    const int32_t index = Builtin_FindByName(name);
    // Builtin_FindByName answers -1 for an unknown name, which must not be used as a table index.
    if (index < 0) {
      ADD_FAILURE() << "no built-in " << name;
      return result;
    }
    // The built-in being run is global state. It is set for the length of the call and put back
    // afterwards, also when a runtime error was caught.
    BuiltinFunction* saved = g_pCurrentBuiltin;
    g_pCurrentBuiltin = &g_pBuiltinFunctions[index];
    try {
      g_pCurrentBuiltin->routine(result, nullptr, nullptr, int(args.size()), args.data());
    } catch (const QZKVLException& e) {
      // The message is a member of the thrown object. Without an object, a member or a string in
      // it the text becomes "?", so the comparison still fails visibly.
      const RValue* text = e.m_Value.pObj ? e.m_Value.pObj->FindMember("message") : nullptr;
      const std::string message = text && RValue_Kind(text) == VALUE_STRING ? text->pRefString->m_Text : "?";
      if (raised) *raised = message;
      else ADD_FAILURE() << name << " raised " << message;
    }
    g_pCurrentBuiltin = saved;
    // After a raised error this is the result as the built-in left it; ArgumentErrors checks that
    // value.
    return result;
  }
  static std::vector<std::string> Texts(const RValue& v) {
    std::vector<std::string> out;
    EXPECT_EQ(RValue_Kind(&v), VALUE_ARRAY);
    // The kind is checked before pArray is used, because another kind does not hold an array
    // pointer there. The failed expectation above already marks the test, so an empty answer
    // cannot pass unnoticed.
    if (RValue_Kind(&v) != VALUE_ARRAY) return out;
    for (int32_t i = 0; i < ArrayRef_Length(v.pArray); ++i) out.push_back(RValue_GetString(ArrayRef_Item(v.pArray, i)));
    return out;
  }
  // (kind, index) of each reference of an array result.
  static std::vector<std::pair<int32_t, int32_t>> Refs(const RValue& v) {
    std::vector<std::pair<int32_t, int32_t>> out;
    EXPECT_EQ(RValue_Kind(&v), VALUE_ARRAY);
    if (RValue_Kind(&v) != VALUE_ARRAY) return out;
    for (int32_t i = 0; i < ArrayRef_Length(v.pArray); ++i) {
      const RValue* item = ArrayRef_Item(v.pArray, i);
      EXPECT_EQ(RValue_Kind(item), VALUE_REF);
      // Undoes Ref: type 0x01000004 gives kind 4, a path.
      out.push_back({int32_t(ReferenceHandle_Type(item->v64) - 0x01000000u), ReferenceHandle_Index(item->v64)});
    }
    // Sorted by kind, then index, so the tests do not depend on the order in which assets are
    // found.
    std::sort(out.begin(), out.end());
    return out;
  }
  RegisterRoutine m_SavedResource = nullptr;
};

TEST_F(TagBuiltins, TheTagRunEndsTheResourceTable) {
  // The tags follow the effect run, which ends with layer_fx_is_enabled.
  const int32_t last = Builtin_FindByName("layer_fx_is_enabled");
  ASSERT_GE(last, 0);
  // Name and registered argument count in table order. The count leaves out the optional asset
  // type: asset_add_tags is registered with 2, yet other tests call it with 3.
  const std::pair<const char*, int32_t> run[] = {
      {"tag_get_asset_ids", 2}, {"tag_get_assets", 1},    {"asset_get_tags", 1},    {"asset_add_tags", 2},
      {"asset_remove_tags", 2}, {"asset_has_tags", 2},    {"asset_has_any_tag", 2}, {"asset_clear_tags", 1}};
  for (int32_t i = 0; i < 8; ++i) {
    // Entry i sits at last + 1 + i, so asset_get_tags is at last + 3 and asset_clear_tags at last
    // + 8.
    const BuiltinFunction& f = g_pBuiltinFunctions[last + 1 + i];
    EXPECT_STREQ(f.name, run[i].first);
    EXPECT_EQ(f.argCount, run[i].second) << run[i].first;
  }
}

TEST_F(TagBuiltins, AssetsByNameReferenceAndIndex) {
  // The name, the reference and the index with its kind all reach object 0. The first call stores
  // a and b, the second adds only c, and the third finds a already there and returns 0.
  EXPECT_EQ(Call("asset_add_tags", {Str("hero"), Tags({"a", "b"})}).val, 1);
  EXPECT_EQ(Call("asset_add_tags", {Ref(kObject, 0), Tags({"b", "c"})}).val, 1);
  EXPECT_EQ(Call("asset_add_tags", {Num(0), Str("a"), Num(kObject)}).val, 0);
  EXPECT_EQ(Texts(Call("asset_get_tags", {Str("hero")})), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(Call("asset_remove_tags", {Str("hero"), Str("a"), Num(kObject)}).val, 1);
  // Removing a moved the last tag into its place, so a, b, c became c, b.
  EXPECT_EQ(Texts(Call("asset_get_tags", {Num(0), Num(kObject)})), (std::vector<std::string>{"c", "b"}));
  // Array elements that are not strings are skipped.
  EXPECT_EQ(Call("asset_has_tags", {Str("hero"), Arr({Str("b"), Num(7), Str("c")})}).val, 1);
  // With no tags asked for, "has all" holds and "has any" does not.
  EXPECT_EQ(Call("asset_has_tags", {Str("hero"), Arr({})}).val, 1);
  EXPECT_EQ(Call("asset_has_any_tag", {Str("hero"), Arr({})}).val, 0);
  EXPECT_EQ(Call("asset_has_tags", {Str("hero"), Tags({"b", "never"})}).val, 0);
  EXPECT_EQ(Call("asset_has_any_tag", {Str("hero"), Tags({"b", "never"})}).val, 1);
  // A name no asset has, and a reference that is not an asset, name nothing.
  EXPECT_EQ(Call("asset_add_tags", {Str("nobody"), Str("a")}).val, 0);
  // The low part of this type equals kSprite and index 0 is a real sprite, so it is the upper part
  // alone that disqualifies the reference.
  EXPECT_EQ(Call("asset_add_tags", {RValue{{.v64 = MakeReferenceHandle(0x04000001u, 0)}, 0, VALUE_REF}, Str("a")}).val, 0);
  EXPECT_TRUE(Texts(Call("asset_get_tags", {Str("nobody")})).empty());
  // Clearing answers 0 for orc, which never had a tag, and 1 for hero, which has some.
  EXPECT_EQ(Call("asset_clear_tags", {Str("orc")}).val, 0);
  EXPECT_EQ(Call("asset_clear_tags", {Str("hero")}).val, 1);
  EXPECT_TRUE(Texts(Call("asset_get_tags", {Str("hero")})).empty());
  EXPECT_TRUE(Errors().empty());
}

TEST_F(TagBuiltins, FindingAssetsByTag) {
  Call("asset_add_tags", {Str("hero"), Tags({"good", "alive"})});
  Call("asset_add_tags", {Str("orc"), Str("alive")});
  Call("asset_add_tags", {Str("spr_hero"), Str("good")});
  Call("asset_add_tags", {Num(5), Str("good"), Num(kSprite)});  // no sprite 5: no name
  Call("asset_add_tags", {Str("pth_walk"), Str("alive")});
  EXPECT_EQ(Refs(Call("tag_get_asset_ids", {Str("good"), Num(kSprite)})),
            (std::vector<std::pair<int32_t, int32_t>>{{kSprite, 0}, {kSprite, 5}}));
  // One matching tag is enough, and an asset matching several is listed once: hero carries both
  // tags, orc only alive.
  EXPECT_EQ(Refs(Call("tag_get_asset_ids", {Tags({"alive", "good"}), Num(kObject)})),
            (std::vector<std::pair<int32_t, int32_t>>{{kObject, 0}, {kObject, 1}}));
  // Every kind: each reference carries its own asset's kind.
  EXPECT_EQ(Refs(Call("tag_get_asset_ids", {Str("alive"), Num(-1)})),
            (std::vector<std::pair<int32_t, int32_t>>{{kObject, 0}, {kObject, 1}, {kPath, 0}}));
  // Tags differ by case, so "Alive" finds nothing.
  EXPECT_TRUE(Refs(Call("tag_get_asset_ids", {Str("Alive"), Num(-1)})).empty());
  // Sprite 5 carries the tag as well, but without a name it is left out here, although
  // tag_get_asset_ids returned it above.
  std::vector<std::string> names = Texts(Call("tag_get_assets", {Str("good")}));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"hero", "spr_hero"}));
}

TEST_F(TagBuiltins, ArgumentErrors) {
  Call("asset_add_tags", {Str("spr_hero"), Str("t")});
  struct Case {
    const char* name;
    std::vector<RValue> args;
    const char* error;
  };
  // Three rules are covered: a bare index needs a type, a given type must agree with the asset,
  // and the argument count must fit. Type 40 has no name and is reported as "unknown". The texts
  // are compared exactly, "a object" included.
  const Case cases[] = {
      {"asset_get_tags", {Num(3)}, "asset_get_tags() - asset type argument is required for numeric asset indexes"},
      {"asset_has_tags", {Num(3), Str("t")}, "asset_has_tags() - asset type argument is required for numeric asset indexes"},
      {"asset_get_tags", {Str("spr_hero"), Num(kObject)},
       "asset_get_tags() - asset 'spr_hero' is a sprite, but optional asset type argument specified a object"},
      {"asset_has_any_tag", {Ref(kObject, 1), Str("t"), Num(13)},
       "asset_has_any_tag() - asset 'orc' is a object, but optional asset type argument specified a tile set"},
      {"asset_remove_tags", {Str("pth_walk"), Str("t"), Num(40)},
       "asset_remove_tags() - asset 'pth_walk' is a path, but optional asset type argument specified a unknown"},
      {"asset_add_tags", {Str("hero")}, "asset_add_tags() - wrong number of arguments"},
      {"asset_clear_tags", {Str("hero"), Num(0), Num(0)}, "asset_clear_tags() - wrong number of arguments"},
      {"tag_get_asset_ids", {Str("t")}, "tag_get_asset_ids() - wrong number of arguments"},
      {"tag_get_assets", {Str("t"), Num(1)}, "tag_get_assets() - wrong number of arguments"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    // New for each case, so a call that raises nothing leaves it empty and fails the comparison.
    std::string raised;
    const RValue r = Call(c.name, c.args, &raised);
    EXPECT_EQ(raised, c.error);
    // The preset stands: 0 or an empty array.
    if (RValue_Kind(&r) == VALUE_ARRAY) EXPECT_EQ(ArrayRef_Length(r.pArray), 0);
    else EXPECT_EQ(r.val, 0);
  }
  // The sprite kept its tag.
  EXPECT_EQ(Call("asset_has_tags", {Str("spr_hero"), Str("t"), Num(kSprite)}).val, 1);
}

TEST_F(TagBuiltins, TagArgumentsOfAnotherKindAreLogged) {
  Call("asset_add_tags", {Str("hero"), Str("t")});
  LogCapture log;
  // A number in place of the tags counts as no match: the call returns 0 and logs the parameter,
  // but raises nothing.
  EXPECT_EQ(Call("asset_has_tags", {Str("hero"), Num(4)}).val, 0);
  EXPECT_TRUE(log.Contains("asset_has_tags: parameter 2 should be string or array of strings")) << log.Text();
  // An array value without an array behind it takes another path, with its own log message and an
  // empty array as result.
  RValue broken{{.pArray = nullptr}, 0, VALUE_ARRAY};
  EXPECT_TRUE(Refs(Call("tag_get_asset_ids", {broken, Num(0)})).empty());
  EXPECT_TRUE(log.Contains("tag_get_asset_ids: array parameter 1 invalid")) << log.Text();
  EXPECT_TRUE(Errors().empty());
}

TEST_F(TagBuiltins, LookupByNameFollowsTheTableOrder) {
  // No lookup yields -9, so finding it afterwards shows that a failed lookup left the kind alone.
  int32_t kind = -9;
  struct Case {
    const char* name;
    int32_t index, kind;
  };
  const int32_t builtin = Builtin_FindByName("asset_get_tags");
  ASSERT_GE(builtin, 0);
  // Scripts and built-in functions share kScript and differ by index: scripts count from 100000,
  // built-ins use their table position. The script asset_clear_tags therefore answers 100000 and
  // not the position of the built-in.
  const Case cases[] = {
      {"both", 2, kObject},            // an object and a sprite: the object
      {"spr_hero", 0, kSprite},        {"pth_walk", 0, kPath},
      {"scr_go", 100001, kScript},     {"asset_clear_tags", 100000, kScript},  // a script shadows the built-in
      {"asset_get_tags", builtin, kScript},
      {"@@NewKVLObject@@", -1, -9},    {"nobody", -1, -9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set again each round, or a failed lookup would show the kind of the case before it.
    kind = -9;
    EXPECT_EQ(Asset_FindByName(c.name, &kind), c.index);
    EXPECT_EQ(kind, c.kind);
  }
  // The search among built-ins alone does not see the script, and still finds the entry five
  // places after asset_get_tags.
  EXPECT_EQ(Builtin_FindByName("asset_clear_tags"), builtin + 5);
  EXPECT_EQ(Builtin_FindByName("@@anything"), -1);
  EXPECT_STREQ(Asset_GetName(100001, kScript), "scr_go");
  EXPECT_STREQ(Asset_GetName(3, kScript), g_pBuiltinFunctions[3].name);
  EXPECT_STREQ(Asset_GetName(1, kSprite), "both");
  EXPECT_STREQ(Asset_GetName(1, kObject), "orc");
  // Null is the answer for a kind without names here, a negative index, and an index past the end:
  // object 9 of three, the first position after the built-ins, and script 100009 of two.
  EXPECT_EQ(Asset_GetName(0, 12), nullptr);
  EXPECT_EQ(Asset_GetName(-1, kObject), nullptr);
  EXPECT_EQ(Asset_GetName(9, kObject), nullptr);
  EXPECT_EQ(Asset_GetName(g_BuiltinFunctionCount, kScript), nullptr);
  EXPECT_EQ(Asset_GetName(100009, kScript), nullptr);
  // The interpreter reaches the same lookup: asset_get_index resolves through the hook.
  EXPECT_EQ(Call("asset_get_type", {Str("pth_walk")}).val, kPath);
}

}  // namespace
