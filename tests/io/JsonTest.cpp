/*
 * Exercises JSON reading and writing in both directions: json_stringify and json_parse on script
 * values, json_encode and json_decode on ds maps, and the text helpers beneath them. The fixture's
 * Stringify and Parse wrap the script entry points with ready-made argument lists, so most tests
 * are a value or a text and its expected counterpart. Special numbers, large integers and
 * references travel as marked strings, and several tests follow them both ways. Hooks, the
 * strict-end flag and the ds tables are global and are reset by TearDown; structs and functions
 * belong to the collector, so tests root some of them.
 */
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/values/ArrayRef.h"
#include "foundation/ds/DsHandleTable.h"
#include "foundation/ds/DsList.h"
#include "foundation/ds/DsMap.h"
#include "foundation/formats/JSON.h"
#include "foundation/values/JSObject.h"
#include "foundation/values/ObjectBase.h"
#include "foundation/values/ObjectHooks.h"
#include "io/Function_File.h"
#include "support/ScriptWorld.h"

namespace {

// Names that tests give to struct members. A member whose name is not listed here has no text as
// far as NameOf is concerned.
const char* const kNames[] = {"a", "b", "c", "inner", "self", "fn"};

// Turns a member id back into its name by looking up the id of each listed name and comparing. An
// unknown id gives null, and the returned text is a literal, so it stays valid after the call.
const char* NameOf(int32_t id) {
  for (const char* name : kNames)
    if (TestNames_Find(name) == id) return name;
  return nullptr;
}

class Json : public ScriptWorld {
 protected:
  void SetUp() override {
    ScriptWorld::SetUp();
    g_JSONHooks = {};
    g_pfnCodeVariableGetName = NameOf;
  }
  // Resetting the flags here rather than in the tests covers a test that stops early on a failed
  // ASSERT. The ds containers go before the base fixture, since the values they hold belong to the
  // script world.
  void TearDown() override {
    g_JSONHooks = {};
    g_pfnCodeVariableGetName = nullptr;
    g_JSONStrictEnd = true;
    Ds_DestroyAll();
    ScriptWorld::TearDown();
  }

  // Calls json_stringify with two arguments, or three when a replacer is given. The argument
  // values are plain copies and are not freed, so the caller still owns them.
  static std::string Stringify(RValue value, bool pretty = false, RValue* replacer = nullptr) {
    std::vector<RValue> args = {value, {{.val = pretty ? 1.0 : 0.0}, 0, VALUE_BOOL}};
    if (replacer) args.push_back(*replacer);
    RValue result = {{0}, 0, VALUE_UNDEFINED};
    F_JsonStringify(result, nullptr, nullptr, int(args.size()), args.data());
    std::string text = RValue_GetString(&result) ? RValue_GetString(&result) : "<none>";
    RValue_Free(&result);
    return text;
  }
  // json_parse: the value, or undefined with the raised error recorded.
  static RValue Parse(const char* text, RValue* reviver = nullptr, bool plain = false) {
    // All three arguments are passed each time, with undefined standing for no reviver. Only the
    // text made here is freed; the result is the caller's to free, and so is the reviver.
    RValue args[3] = {Str(text), reviver ? *reviver : RValue{{0}, 0, VALUE_UNDEFINED}, {{.val = plain ? 1.0 : 0.0}, 0, VALUE_BOOL}};
    RValue result = {{0}, 0, VALUE_UNDEFINED};
    F_JsonParse(result, nullptr, nullptr, 3, args);
    RValue_Free(&args[0]);
    return result;
  }
  // A missing member gives VALUE_UNSET, which keeps it apart from a member holding undefined, as a
  // JSON null does. The returned copy is borrowed from the object and must not be freed.
  static RValue Member(const RValue& object, const char* name) {
    const RValue* cell = object.pObj->FindMember(name);
    return cell ? *cell : RValue{{0}, 0, VALUE_UNSET};
  }
  static RValue Int64(int64_t v) { return {{.v64 = v}, 0, VALUE_INT64}; }
  static RValue Ref(uint32_t type, int32_t index) { return {{.v64 = MakeReferenceHandle(type, index)}, 0, VALUE_REF}; }
};

TEST_F(Json, StringifyScalars) {
  RValue text = Str("a/b\"");
  // Reals keep a decimal part, so 3 becomes 3.0. A double cannot hold 2^53 + 1, so that integer is
  // written as hex inside a marked string, 20000000000001, and its negative as the two's
  // complement ffdfffffffffffff. 2^40 fits a double and is written as a number. With no asset
  // hooks set, a sprite reference is written with index -1.
  const struct {
    RValue value;
    const char* json;
  } cases[] = {
      {Num(3), "3.0"},
      {Num(0.1), "0.10000000000000001"},
      {Num(NAN), "\"@@nan$$\""},
      {Num(INFINITY), "\"@@infinity$$\""},
      {Num(-INFINITY), "\"@@-infinity$$\""},
      {Int64((1LL << 53) + 1), "\"@i64@20000000000001$i64$\""},
      {Int64(-(1LL << 53) - 1), "\"@i64@ffdfffffffffffff$i64$\""},
      {Int64(1LL << 40), "1099511627776.0"},
      {Int64(2147483647), "2147483647.0"},
      {Int64(-5), "-5"},
      {{{.v32 = 7}, 0, VALUE_INT32}, "7"},
      {{{.val = 1}, 0, VALUE_BOOL}, "true"},
      {text, "\"a\\/b\\\"\""},
      {{{0}, 0, VALUE_UNDEFINED}, "null"},
      {{{.ptr = nullptr}, 0, VALUE_PTR}, "null"},
      {Ref(REFID_DS_MAP, 3), "\"@ref ds_map(3)\""},
      {Ref(0x01000001, 2), "\"@ref sprite(-1)\""},
  };
  for (const auto& c : cases) EXPECT_EQ(Stringify(c.value), c.json);
  RValue_Free(&text);
}

TEST_F(Json, StringifyContainers) {
  RValue object = NewStruct();
  // Rooting object keeps it, and whatever is attached to it, alive through the allocations that
  // follow, until GC_PopRoots.
  GC_PushRoot(object.pObj);
  RValue inner = NewStruct();
  inner.pObj->AddReal("c", 2, 7);
  object.pObj->AddReal("a", 1, 7);
  object.pObj->AddRValue("inner", &inner, 7);
  object.pObj->AddObject("fn", JS_CreateNativeFunction(nullptr, 0, false), 7);  // methods are left out
  EXPECT_EQ(Stringify(object), "{\"a\":1.0,\"inner\":{\"c\":2.0}}");
  // Pretty output puts each member on its own line, indented by two spaces per level, with no
  // space after the colon.
  EXPECT_EQ(Stringify(object, true), "{\n  \"a\":1.0,\n  \"inner\":{\n    \"c\":2.0\n  }\n}");

  // A struct holding itself gives null at the inner place.
  object.pObj->AddRValue("self", &object, 7);
  EXPECT_EQ(Stringify(object), "{\"a\":1.0,\"inner\":{\"c\":2.0},\"self\":null}");

  // Own members win over inherited ones.
  RValue child = NewStruct();
  // inner already holds c as 2, so the child's own c of 9 has to hide it.
  child.pObj->m_pPrototype = inner.pObj;
  child.pObj->AddReal("a", 5, 7);
  child.pObj->AddReal("c", 9, 7);
  const std::string text = Stringify(child);  // member maps keep no order
  // The order of members is open, so the length is compared and each member searched for. An
  // inherited c written as well would make the text longer.
  EXPECT_EQ(text.size(), std::string("{\"a\":5.0,\"c\":9.0}").size()) << text;
  EXPECT_NE(text.find("\"a\":5.0"), std::string::npos) << text;
  EXPECT_NE(text.find("\"c\":9.0"), std::string::npos) << text;
  GC_PopRoots(1);

  // ds containers nested through the marks.
  const int32_t map = DsMap_New();
  auto* list = new DsList();
  RValue one = Num(1), key = Str("list");
  list->Add(&one);
  // The value is just the list's index as a real. The mark bit in its kind is what makes it a
  // list; without it the index would be written as a plain number.
  RValue marked = {{.val = double(g_DsLists.Add(list))}, 0, VALUE_REAL | KIND_MARK_LIST};
  g_DsMaps.Get(map)->Add(&key, &marked);
  RValue mapValue = {{.val = double(map)}, 0, VALUE_REAL | KIND_MARK_MAP};
  EXPECT_EQ(Stringify(mapValue), "{\"list\":[1.0]}");
  RValue_Free(&key);
}

// A replacer gets the key and the value and returns what is written instead. Numbers are doubled
// and other values passed through; the check for "b" comes last so that it overrides the doubling.
void DoubleNumbers(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  const std::string key = RValue_GetString(&args[0]);
  if (RValue_Kind(&args[1]) == VALUE_REAL) result = {{.val = args[1].val * 2}, 0, VALUE_REAL};
  else COPY_RValue(&result, &args[1]);
  if (key == "b") RValue_SetString(&result, "replaced");
}

TEST_F(Json, ReplacerSeesEveryKey) {
  RValue replacer = {{0}, 0, VALUE_OBJECT};
  replacer.pObj = JS_CreateNativeFunction(DoubleNumbers, 2, false);
  GC_PushRoot(replacer.pObj);
  RValue object = NewStruct();
  object.pObj->AddReal("a", 1, 7);
  object.pObj->AddReal("b", 1, 7);
  const std::string text = Stringify(object, false, &replacer);
  // a goes from 1 to 2.0, while b, also 1, ends as the string.
  EXPECT_NE(text.find("\"a\":2.0"), std::string::npos) << text;
  EXPECT_NE(text.find("\"b\":\"replaced\""), std::string::npos) << text;
  GC_PopRoots(1);
}

TEST_F(Json, ParseValues) {
  RValue array = Parse("[1,2,3]");
  // The kind is asserted first because the next lines follow the array pointer, which another kind
  // would not have.
  ASSERT_EQ(RValue_Kind(&array), VALUE_ARRAY);
  ASSERT_EQ(array.pArray->m_Length, 3);
  EXPECT_EQ(array.pArray->m_Items[2].val, 3);
  EXPECT_EQ(RValue_Kind(&array.pArray->m_Items[0]), VALUE_REAL);
  RValue_Free(&array);

  RValue object = Parse("{\"a\":{\"b\":true},\"c\":null}");
  ASSERT_EQ(RValue_Kind(&object), VALUE_OBJECT);
  EXPECT_STREQ(object.pObj->m_pClassName, "___struct___");
  RValue inner = Member(object, "a");
  ASSERT_EQ(RValue_Kind(&inner), VALUE_OBJECT);
  EXPECT_STREQ(inner.pObj->m_pClassName, "___struct___");
  EXPECT_EQ(Member(inner, "b").kind, uint32_t(VALUE_BOOL));
  EXPECT_EQ(Member(object, "c").kind, uint32_t(VALUE_UNDEFINED));

  // A whole number up to 2147483647 reads as a real and one above it as an int64; -2147483648 is
  // an int64 too.
  const struct {
    const char* text;
    uint32_t kind;
    double number;
  } scalars[] = {
      {"2147483647", VALUE_REAL, 2147483647.0},
      {"2147483648", VALUE_INT64, 2147483648.0},
      {"-2147483648", VALUE_INT64, -2147483648.0},
      {"1.5", VALUE_REAL, 1.5},
      {"\"@@infinity$$\"", VALUE_REAL, INFINITY},
      {"\"@@-infinity$$\"", VALUE_REAL, -INFINITY},
      {"\"@i64@20000000000001$i64$\"", VALUE_INT64, double((1LL << 53) + 1)},
  };
  for (const auto& s : scalars) {
    RValue v = Parse(s.text);
    EXPECT_EQ(RValue_Kind(&v), s.kind) << s.text;
    // The value is a union, so the expected kind decides which field to read. Integers are
    // compared as doubles, where 2^53 + 1 rounds to 2^53 on both sides.
    EXPECT_EQ(s.kind == VALUE_INT64 ? double(v.v64) : v.val, s.number) << s.text;
  }
  // NaN never equals itself, so it cannot sit in the table above.
  RValue nan = Parse("\"@@nan$$\"");
  EXPECT_TRUE(std::isnan(nan.val));
  // Near misses stay ordinary strings: a missing last $, an unknown word between the marks, and a
  // lone @.
  for (const char* stays : {"\"@i64@12$i64\"", "\"@@other$$\"", "\"@x\""}) {
    RValue v = Parse(stays);
    EXPECT_EQ(RValue_Kind(&v), VALUE_STRING) << stays;
    RValue_Free(&v);
  }
  // With the third argument true, marked strings are not decoded.
  RValue plain = Parse("\"@@nan$$\"", nullptr, true);
  EXPECT_EQ(RValue_Kind(&plain), VALUE_STRING);
  RValue_Free(&plain);
  EXPECT_TRUE(Errors().empty());
}

TEST_F(Json, ParseErrorsAndTheStrictEnd) {
  RValue v = Parse("1 2");
  EXPECT_EQ(Errors(), std::vector<std::string>{"JSON parse error : extra characters at the end of JSON"});
  g_JSONStrictEnd = false;
  v = Parse("1 2");
  EXPECT_EQ(v.val, 1);
  g_JSONStrictEnd = true;
  // White space after the value is allowed even under the strict end.
  v = Parse("[1] \r\n\t");
  EXPECT_EQ(RValue_Kind(&v), VALUE_ARRAY);
  RValue_Free(&v);
  // A comment running to the end of the text: the tokener reads the terminator too, and the end
  // check must not look past it.
  // (Each text in a block of its own exact size, so that a sanitizer sees a read past it.)
  for (const char* commented : {"1//x", "[1]//", "2/* open", "{\"a\":[1//"}) {
    char* exact = static_cast<char*>(malloc(strlen(commented) + 1));
    memcpy(exact, commented, strlen(commented) + 1);
    // Some of these texts are cut short, so v starts out as undefined to give RValue_Free a valid
    // value whatever the parser does.
    v = {{0}, 0, VALUE_UNDEFINED};
    ParseJSONToRValue(&v, exact);
    RValue_Free(&v);
    free(exact);
  }

  // The texts above may have recorded errors of their own, and the next check compares the whole
  // list.
  Errors().clear();
  // 129 nested arrays are refused and 127 pass. The list below shows both, since the second text
  // adds no error to it.
  Parse((std::string(129, '[') + std::string(129, ']')).c_str());
  Parse((std::string(127, '[') + std::string(127, ']')).c_str());
  Parse("{\"a\":");
  EXPECT_EQ(Errors(), (std::vector<std::string>{"JSON parse error : nesting too deep", "JSON parse error : unexpected end of data"}));

  Errors().clear();
  RValue number = Num(1), result;
  // Called directly, because the Parse helper passes a string each time. With a count of 0 the
  // argument pointer is null, so the count has to be checked first.
  F_JsonParse(result, nullptr, nullptr, 1, &number);
  F_JsonStringify(result, nullptr, nullptr, 0, nullptr);
  EXPECT_EQ(Errors(), (std::vector<std::string>{"json_parse : expects a string argument", "json_stringify expects a parameter"}));
}

// A native callback has no place for test state, so the keys it sees are kept in this static list.
// It outlives a test and must be cleared before use.
std::vector<std::string>& RevivedKeys() {
  static std::vector<std::string> keys;
  return keys;
}

void TenTimes(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  RevivedKeys().push_back(RValue_GetString(&args[0]));
  if (RValue_Kind(&args[1]) == VALUE_REAL) result = {{.val = args[1].val * 10}, 0, VALUE_REAL};
  else COPY_RValue(&result, &args[1]);
}

TEST_F(Json, ReviverRunsChildrenFirst) {
  RValue reviver = {{0}, 0, VALUE_OBJECT};
  reviver.pObj = JS_CreateNativeFunction(TenTimes, 2, false);
  GC_PushRoot(reviver.pObj);
  RevivedKeys().clear();
  RValue object = Parse("{\"a\":1,\"b\":[2,3]}", &reviver);
  // Array elements are visited from the last to the first, each before its container, and the
  // whole document comes last under an empty key.
  EXPECT_EQ(RevivedKeys(), (std::vector<std::string>{"a", "1", "0", "b", ""}));
  EXPECT_EQ(Member(object, "a").val, 10);
  EXPECT_EQ(Member(object, "b").pArray->m_Items[1].val, 30);
  GC_PopRoots(1);
}

TEST_F(Json, References) {
  const int32_t map = DsMap_New();
  const struct {
    const char* text;
    ReferenceHandle handle;
  } cases[] = {
      {"\"@ref ds_map(0)\"", MakeReferenceHandle(REFID_DS_MAP, map)},
      {"\"@ref ds_map(5)\"", MakeReferenceHandle(REFID_DS_MAP, -1)},
      {"\"@ref instance(100001)\"", MakeReferenceHandle(0x04000001, -4)},
      {"\"@ref sprite(spr_gone)\"", MakeReferenceHandle(0x01000001, -1)},
  };
  for (const auto& c : cases) {
    RValue v = Parse(c.text);
    EXPECT_EQ(RValue_Kind(&v), VALUE_REF) << c.text;
    EXPECT_EQ(v.v64, c.handle) << c.text;
  }
  // Without parentheses there is no index to read, and the result is undefined, neither a
  // reference nor the string.
  RValue noParen = Parse("\"@ref ds_map\"");
  EXPECT_EQ(RValue_Kind(&noParen), VALUE_UNDEFINED);
  RValue plain = Parse("\"@ref ds_map(0)\"", nullptr, true);
  EXPECT_EQ(RValue_Kind(&plain), VALUE_STRING);
  RValue_Free(&plain);

  // Assets by name, through the engine's asset table.
  g_JSONHooks.assetName = [](uint32_t, int32_t index) -> const char* { return index == 4 ? "spr_hero" : nullptr; };
  // This finds a name whatever type the text asks for and reports the type it belongs to, which
  // the font case below depends on.
  g_JSONHooks.assetFind = [](const char* name, uint32_t* type) {
    *type = 0x01000001;
    return std::string(name) == "spr_hero" ? 4 : -1;
  };
  g_JSONHooks.refExists = [](uint32_t type, int32_t index) { return type == 0x01000001 && index == 4; };
  EXPECT_EQ(Stringify(Ref(0x01000001, 4)), "\"@ref sprite(spr_hero)\"");
  RValue back = Parse("\"@ref sprite(spr_hero)\"");
  EXPECT_EQ(back.v64, MakeReferenceHandle(0x01000001, 4));
  // The name is found, but as type 0x01000001. The result therefore keeps the font type 0x01000006
  // and gets index -1.
  RValue wrongType = Parse("\"@ref font(spr_hero)\"");
  EXPECT_EQ(wrongType.v64, MakeReferenceHandle(0x01000006, -1));
}

TEST_F(Json, DecodeAndEncodeMaps) {
  // json_decode returns a reference handle that packs type and index; the index leads to the map,
  // which stays owned by the table.
  auto decode = [](RValue arg) {
    RValue result;
    F_JsonDecode(result, nullptr, nullptr, 1, &arg);
    EXPECT_EQ(ReferenceHandle_Type(result.v64), uint32_t(REFID_DS_MAP));
    return g_DsMaps.Get(ReferenceHandle_Index(result.v64));
  };
  // The key is a temporary string and is freed here, while the value still belongs to the map. A
  // null map and a missing key both give VALUE_UNSET.
  auto lookup = [](DsMap* map, const char* key) {
    RValue k = Str(key);
    const DsMapPair* pair = map ? map->Find(&k) : nullptr;
    RValue_Free(&k);
    return pair ? pair->value : RValue{{0}, 0, VALUE_UNSET};
  };
  RValue text = Str("[1,2]");
  // A document that is not an object is stored whole under the key "default", here as a list.
  RValue nested = lookup(decode(text), "default");
  EXPECT_EQ(nested.kind & KIND_MARK_LIST, KIND_MARK_LIST);
  ASSERT_NE(g_DsLists.Get(int32_t(nested.val)), nullptr);
  EXPECT_EQ(g_DsLists.Get(int32_t(nested.val))->GetCount(), 2);
  RValue_Free(&text);

  // This is not valid JSON, so the text itself lands under "default". The number 4 further down is
  // kept the same way, as a real.
  text = Str("hello");
  RValue hello = lookup(decode(text), "default");
  EXPECT_STREQ(RValue_GetString(&hello), "hello");
  RValue_Free(&text);

  text = Str("{\"k\":{\"x\":true},\"n\":null}");
  DsMap* map = decode(text);
  RValue_Free(&text);
  RValue inner = lookup(map, "k");
  EXPECT_EQ(inner.kind & KIND_MARK_MAP, KIND_MARK_MAP);
  RValue x = lookup(g_DsMaps.Get(int32_t(inner.val)), "x");
  EXPECT_EQ(RValue_Kind(&x), VALUE_REAL);  // booleans become numbers in ds containers
  EXPECT_EQ(lookup(decode(Num(4)), "default").kind, uint32_t(VALUE_REAL));

  // json_encode writes the nested containers back.
  int32_t index = -1;
  // decode hands back only the pointer, while json_encode wants an index, so the table is searched
  // for the map.
  for (int32_t i = 0; i < g_DsMaps.m_Count; ++i)
    if (g_DsMaps.Get(i) == map) index = i;
  RValue arg = Num(index), result;
  F_JsonEncode(result, nullptr, nullptr, 1, &arg);
  const std::string encoded = RValue_GetString(&result);  // ds maps keep no order
  // true was stored as a real by the decoding and so comes back as 1.0, while null survives as
  // null.
  EXPECT_EQ(encoded.size(), std::string("{\"k\":{\"x\":1.0},\"n\":null}").size()) << encoded;
  EXPECT_NE(encoded.find("\"k\":{\"x\":1.0}"), std::string::npos) << encoded;
  EXPECT_NE(encoded.find("\"n\":null"), std::string::npos) << encoded;
  RValue_Free(&result);
  // An index with no map gives a string value whose text is null, not undefined.
  arg = Num(999);
  F_JsonEncode(result, nullptr, nullptr, 1, &arg);
  EXPECT_EQ(RValue_Kind(&result), VALUE_STRING);
  EXPECT_EQ(RValue_GetString(&result), nullptr);

  // An array at the top and a text cut short both give -1.
  EXPECT_EQ(JSONTextToDsMap("[1]", -1), -1);
  EXPECT_EQ(JSONTextToDsMap("{\"a\":", -1), -1);
  const int32_t fresh = JSONTextToDsMap("{\"a\":\"b\"}", -1);
  const RValue a = lookup(g_DsMaps.Get(fresh), "a");
  EXPECT_STREQ(RValue_GetString(&a), "b");
  char* saved = nullptr;
  DsMapToJSONText(fresh, &saved);
  // This writer puts spaces inside the braces and after the colon, unlike json_stringify. The
  // buffer it allocates is the caller's to free.
  EXPECT_STREQ(saved, "{ \"a\": \"b\" }");
  MemoryManager::Free(saved);
}

}  // namespace

namespace {

// A large document goes through values and back to the same text.
TEST_F(Json, LargeDocumentRoundTrip) {
  std::string text = "[";
  // Each element mixes a real, a string, a boolean and a null, with a comma before all but the
  // first. The .5 keeps the numbers reals, and the keys all come from kNames.
  for (int i = 0; i < 5000; ++i) text += std::string(i ? "," : "") + "{\"a\":" + std::to_string(i) + ".5,\"b\":[\"x\",true],\"c\":{\"inner\":null}}";
  text += "]";
  RValue value = Parse(text.c_str());
  ASSERT_EQ(RValue_Kind(&value), VALUE_ARRAY);
  // The holder is rooted, so the array hanging on it has to survive the full collection that
  // follows.
  NewRootedStruct("holder")->AddRValue("a", &value, 7);
  CollectAll();
  const std::string once = Stringify(value);
  RValue again = Parse(once.c_str());
  // The second output is compared with the first, not with the source text, because the writer
  // settles the order of members.
  EXPECT_EQ(Stringify(again), once);
  EXPECT_EQ(value.pArray->m_Length, 5000);
}

}  // namespace
