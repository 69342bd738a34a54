// The keyed container of push and pop (s[$ key]): keys become member names by the language's own
// text of a value, and structs are read and written through the object model.
#include <gtest/gtest.h>

#include <string>

#include "ObjectWorld.h"
#include "foundation/values/JSObject.h"
#include "foundation/values/ObjectHooks.h"
#include "vm/Code_Property.h"

namespace {

// Arguments: 0 the container, 1 the key, 2 the value to store.
const char* kStore = "push.v arg.argument2\npush.v arg.argument1\npush.v arg.argument0\npop.v.v keyed.x\nexit";
const char* kRead = "push.v arg.argument1\npush.v arg.argument0\npush.v keyed.x\nret.v";

struct AccessorCalls {
  int gets = 0, sets = 0;
  double lastSet = 0;
};
AccessorCalls s_Calls;

void PairGetter(RValue& result, CInstance*, CInstance*, int, RValue*) {
  ++s_Calls.gets;
  result = RValue{{.val = 42}, 0, VALUE_REAL};
}
void PairSetter(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
  ++s_Calls.sets;
  s_Calls.lastSet = argc > 0 ? args[0].val : -1;
}
void PropertyGetter(CObjectBase*, CObjectBase*, RValue* result, int, RValue*) {
  ++s_Calls.gets;
  *result = RValue{{.val = 43}, 0, VALUE_REAL};
}
void PropertySetter(CObjectBase*, CObjectBase*, RValue*, int, RValue* args) {
  ++s_Calls.sets;
  s_Calls.lastSet = args[0].val;
}

class KeyedContainer : public ObjectWorld {
 protected:
  void SetUp() override {
    ObjectWorld::SetUp();
    kvb::GameBuilder b;
    m_Store = b.AddCode("store", kStore);
    m_Read = b.AddCode("read", kRead);
    // No script table: the function prototype that loading one makes would outlive the world.
    b.SetChunkOrder({"GEN8", "CODE", "VARI", "FUNC", "STRG"});
    ASSERT_TRUE(Load(b));
    s_Calls = {};
  }
  void Store(CObjectBase* container, RValue key, RValue value) { Run(m_Store, {Obj(container), key, value}); }
  RValue Read(CObjectBase* container, RValue key) { return Run(m_Read, {Obj(container), key}); }

  // A string key that lives until the test ends.
  RValue Key(const char* text) { return m_Keys.emplace_back(Str(text)); }
  void TearDown() override {
    for (RValue& key : m_Keys) RValue_Free(&key);
    ObjectWorld::TearDown();
  }

  int m_Store = 0, m_Read = 0;
  std::vector<RValue> m_Keys;
};

TEST_F(KeyedContainer, KeysAreNamedByTheirTextForm) {
  struct {
    const char* name;
    RValue key;
  } const kCases[] = {
      {"true", RValue{{.val = 1}, 0, VALUE_BOOL}},
      {"1.2345678", Num(1.2345678)},  // every digit, not a rounded form
      {"3", Num(3)},
      {"-7", Int(-7)},
      {"123456789012", RValue{{.v64 = 123456789012}, 0, VALUE_INT64}},
      {"undefined", g_undefinedRV},
      {"a b", Str("a b")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    CObjectBase* s = Struct("s");
    Store(s, c.key, Num(5));
    const RValue* member = s->FindMember(c.name);
    ASSERT_NE(member, nullptr);
    EXPECT_EQ(member->val, 5);
    EXPECT_EQ(member->flags, ATTRIBUTES_DEFAULT);
    EXPECT_EQ(Read(s, c.key).val, 5);
  }
  for (const auto& c : kCases) {
    RValue key = c.key;
    RValue_Free(&key);
  }
}

TEST_F(KeyedContainer, StructMembersFollowTheObjectModel) {
  CObjectBase* s = Struct("s");
  // Missing: undefined, no error.
  EXPECT_EQ(Read(s, Key("nothing")).kind, uint32_t(VALUE_UNDEFINED));

  // An inherited member is read; a write makes an own member and leaves the prototype's.
  CObjectBase* proto = Struct("proto");
  s->m_pPrototype = proto;
  Store(proto, Key("shared"), Num(1));
  EXPECT_EQ(Read(s, Key("shared")).val, 1);
  Store(s, Key("shared"), Num(2));
  EXPECT_EQ(s->FindMember("shared")->val, 2);
  EXPECT_EQ(proto->FindMember("shared")->val, 1);

  // A member that is not writable keeps its value.
  const RValue fixed = Num(9);
  s->AddRValue("fixed", &fixed, 0);
  Store(s, Key("fixed"), Num(10));
  EXPECT_EQ(s->FindMember("fixed")->val, 9);
}

TEST_F(KeyedContainer, AccessorsRunTheirGetterAndSetter) {
  // An accessor pair made as compiled code makes it, as an own member and in a prototype.
  RValue pair = CallBuiltin("@@NewProperty@@", {Obj(Native(PairSetter)), Obj(Native(PairGetter))});
  CObjectBase* s = Struct("s");
  s->AddObject("p", pair.pObj, ATTRIBUTES_DEFAULT);
  CObjectBase* child = Struct("child");
  child->m_pPrototype = s;
  for (CObjectBase* o : {s, child}) {
    s_Calls = {};
    Store(o, Key("p"), Num(5));
    EXPECT_EQ(s_Calls.sets, 1);
    EXPECT_EQ(s_Calls.lastSet, 5);
    EXPECT_EQ(Read(o, Key("p")).val, 42);
    EXPECT_EQ(s_Calls.gets, 1);
  }
  EXPECT_EQ(child->FindMember("p"), nullptr);  // the setter ran; no member was defined over it

  // An engine property held by the class prototype.
  CObjectBase* engine = Struct("engine");
  CObjectBase* classPrototype = Struct("class");
  classPrototype->AddObject("q", Property_Create(nullptr, PropertyGetter, PropertySetter), 0);
  engine->m_pPrototype = classPrototype;
  s_Calls = {};
  Store(engine, Key("q"), Num(7));
  EXPECT_EQ(s_Calls.sets, 1);
  EXPECT_EQ(s_Calls.lastSet, 7);
  EXPECT_EQ(engine->FindMember("q"), nullptr);
  EXPECT_EQ(Read(engine, Key("q")).val, 43);
}

TEST_F(KeyedContainer, ArrayClassObjectsReadTheirElements) {
  CObjectBase* a = Struct("a");
  a->m_pClassName = "Array";
  CObjectBase* elements = CObjectBase::Alloc(2, VALUE_UNDEFINED, OBJECT_KIND_STRUCT);
  *elements->FindOrAllocSlot(0) = Num(10);
  *elements->FindOrAllocSlot(1) = Num(11);
  *a->FindOrAllocSlot(1) = Obj(elements);
  EXPECT_EQ(Read(a, Num(1.9)).val, 11);  // the number truncated
  EXPECT_EQ(Read(a, Key("0")).val, 10);
  EXPECT_EQ(Read(a, Num(2)).kind, uint32_t(VALUE_UNDEFINED));  // past the count
}

}  // namespace
