// The object model: property operations with attributes and hooks, accessor properties,
// argument objects, function objects and calls, conversions and the JSON form of structs.
#include <json-c/json.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>

#include "foundation/formats/JSON.h"
#include "foundation/values/ArrayRef.h"
#include "foundation/values/GC.h"
#include "foundation/values/InstanceBase.h"
#include "foundation/values/JSObject.h"
#include "foundation/values/ObjectHooks.h"
#include "foundation/values/RefString.h"
#include "foundation/values/WeakRef.h"
#include "foundation/formats/RValueJSON.h"
#include "support/ScriptWorld.h"

namespace {

// Turns a slot id back into its name, for the listed test names only. The static map is refilled
// on every call, so an id that a listed name gets later is still found, and the returned pointer
// stays valid after the call because it points into that map.
const char* NameOf(int32_t id) {
  static std::map<int32_t, std::string> names;
  for (const char* n : {"a", "b", "c", "x", "f", "toString", "valueOf", "length", "callee", "0", "1", "2", "self"})
    names[TestNames_FindAlloc(n)] = n;
  auto it = names.find(id);
  return it == names.end() ? "<unknown variable>" : it->second.c_str();
}

// What the last native routine was called with.
struct NativeCall {
  // SetUp puts these values back, so an argc of -1 means that no native ran, while 0 means one ran
  // without arguments.
  CObjectBase* self = nullptr;
  CObjectBase* other = nullptr;
  int argc = -1;
  RValue arg0 = {};
};
NativeCall s_Call;

// Stores the call in s_Call and answers 42, so a test can check both that the routine ran and that
// its result came through. The first argument is copied only when there is one, since args may be
// null when argc is 0; the copy takes no reference to a text or object.
void Record(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
  s_Call = {reinterpret_cast<CObjectBase*>(self), reinterpret_cast<CObjectBase*>(other), argc,
            argc > 0 ? args[0] : RValue{}};
  result = RValue{{.val = 42}, 0, VALUE_REAL};
}
void ReturnAbc(RValue& result, CInstance*, CInstance*, int, RValue*) { RValue_SetString(&result, "abc"); }
void ReturnSeven(RValue& result, CInstance*, CInstance*, int, RValue*) { result = RValue{{.val = 7}, 0, VALUE_REAL}; }
// Gives back an object on purpose: used as toString, it is a result that is not a primitive, which
// makes the conversion go on to valueOf.
void ReturnSelf(RValue& result, CInstance* self, CInstance*, int, RValue*) {
  result = RValue{{.pObj = reinterpret_cast<CObjectBase*>(self)}, 0, VALUE_OBJECT};
}

// Each test gets a fresh script world with slot names readable. The helpers hang what they make on
// the global object, so that a collection during a test does not take it away.
class JSObjectTest : public ScriptWorld {
 protected:
  void SetUp() override {
    ScriptWorld::SetUp();
    g_pfnCodeVariableGetName = NameOf;
    s_Call = {};
  }
  void TearDown() override {
    // The hooks are globals that outlive the test, so they are cleared before the base class takes
    // the world down.
    g_pfnCodeVariableGetName = nullptr;
    g_pfnStructToString = nullptr;
    // One test points this flag at a true value; pointing it back at a constant false keeps that
    // from reaching the next test.
    g_pResumeFlag = &s_NoResume;
    ScriptWorld::TearDown();
  }

  // A struct made by the struct set-up, kept alive as a global member.
  static CObjectBase* Struct(const char* holder) {
    RValue v = g_undefinedRV;
    JS_ConstructStruct(v, nullptr, nullptr, 0, nullptr);
    g_GlobalObject->AddObject(holder, v.pObj, 0);
    return v.pObj;
  }
  static RValue Obj(CObjectBase* o) { return RValue{{.pObj = o}, 0, VALUE_OBJECT}; }
  static RValue Attr(RValue v, uint32_t attributes) {
    v.flags = attributes;
    return v;
  }
  // The function is put on the global object under "fn" and a running number. The counter is
  // shared with AccessorPair and is not reset between tests, so two functions in one test cannot
  // replace each other.
  static CMethodObject* Native(TRoutine routine, int32_t length = 0) {
    CMethodObject* f = JS_CreateNativeFunction(routine, length, false);
    g_GlobalObject->AddObject(("fn" + std::to_string(s_Functions++)).c_str(), f, 0);
    return f;
  }
  // An accessor pair as "@@NewProperty@@" makes it.
  static RValue AccessorPair(CObjectBase* getter, CObjectBase* setter) {
    // Slot 0 holds the getter and slot 1 the setter. A null argument leaves its slot unfilled,
    // which is how the tests make a property that cannot be read or cannot be written.
    CObjectBase* pair = CObjectBase::Alloc(2, VALUE_UNSET, OBJECT_KIND_ACCESSOR_PAIR);
    g_GlobalObject->AddObject(("pair" + std::to_string(s_Functions++)).c_str(), pair, 0);
    if (getter) *pair->FindOrAllocSlot(0) = RValue{{.pObj = getter}, 0, VALUE_ACCESSOR};
    if (setter) *pair->FindOrAllocSlot(1) = RValue{{.pObj = setter}, 0, VALUE_ACCESSOR};
    // The attributes sit on the value that refers to the pair, not on the pair itself, because the
    // definition takes them from that value.
    return Attr(Obj(pair), ATTRIBUTES_DEFAULT);
  }
  static inline int s_Functions = 0;
  static inline const bool s_NoResume = false;
};

TEST_F(JSObjectTest, GetFindsInheritedMembersAndNamesUnknownOnes) {
  CObjectBase* parent = Struct("p");
  CObjectBase* child = Struct("c");
  // The prototype is set by hand in place of the one the struct set-up gave, so the chain searched
  // by these tests is child, then parent.
  child->m_pPrototype = parent;
  parent->AddReal("a", 5, ATTRIBUTES_DEFAULT);

  RValue out;
  JS_Get(child, &out, "a");
  EXPECT_EQ(out.kind, uint32_t(VALUE_REAL));
  EXPECT_EQ(out.val, 5);
  EXPECT_TRUE(JS_HasProperty(child, "a"));
  // The own lookup does not climb to the parent, so the same name that JS_Get answered with 5 is
  // unset here.
  JS_GetOwnProperty(child, &out, "a");
  EXPECT_EQ(out.kind, uint32_t(VALUE_UNSET));

  EXPECT_EQ(TestNames_Find("neverSeenBefore"), -1);
  // Reading by an unknown name gives it an id as a side effect: the lookup answers -1 before this
  // call and something else after it. The value read is still unset, and the name now having an id
  // does not make it a property.
  JS_Get(child, &out, "neverSeenBefore");
  EXPECT_EQ(out.kind, uint32_t(VALUE_UNSET));
  EXPECT_NE(TestNames_Find("neverSeenBefore"), -1);
  EXPECT_FALSE(JS_HasProperty(child, "neverSeenBefore"));
}

TEST_F(JSObjectTest, PutCreatesOwnMembersAndKeepsAttributes) {
  CObjectBase* parent = Struct("p");
  CObjectBase* child = Struct("c");
  child->m_pPrototype = parent;
  parent->AddReal("a", 1, ATTRIBUTES_DEFAULT);
  // Writable but nothing else, unlike "a", so that the test can tell kept attributes from the
  // default ones a new member gets.
  child->AddReal("b", 1, RVALUE_FLAG_WRITABLE);

  RValue two = Num(2);
  // The writable member "a" is the parent's. The write creates an own member on the child that
  // hides it, and the parent keeps its 1.
  JS_Put(child, &two, "a", false);
  RValue* own = child->FindMember("a");
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->val, 2);
  EXPECT_EQ(own->flags, ATTRIBUTES_DEFAULT);
  EXPECT_EQ(parent->FindMember("a")->val, 1);

  JS_Put(child, &two, "b", false);
  EXPECT_EQ(child->FindMember("b")->val, 2);
  EXPECT_EQ(child->FindMember("b")->flags, RVALUE_FLAG_WRITABLE);

  // Not writable: refused, silently without the throw flag.
  child->AddReal("c", 1, 0);
  JS_Put(child, &two, "c", false);
  EXPECT_EQ(child->FindMember("c")->val, 1);
  EXPECT_TRUE(Errors().empty());
  // The same refused write, now with the throw flag: this time an error is raised.
  JS_Put(child, &two, "c", true);
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_EQ(Errors()[0], "NoMessage");

  // A new member on an object that is not extensible is refused.
  child->m_Flags &= ~OBJECT_FLAG_EXTENSIBLE;
  // "x" exists neither on the child nor on its parent, so the write would have to create it, and
  // that is what the cleared flag forbids. Members already there are not part of this check.
  EXPECT_FALSE(JS_CanPut(child, "x"));
  JS_Put(child, &two, "x", false);
  EXPECT_FALSE(child->HasMember("x"));
}

// The answers are 1 for a definition that is accepted, 0 for one that is refused and 2 for one
// refused with the throw flag set. The refusal with 2 leaves the error list empty as well, so a
// caller has to look at the answer.
TEST_F(JSObjectTest, DefinitionsOfFrozenMembers) {
  CObjectBase* o = Struct("o");
  o->AddReal("a", 1, 0);  // neither configurable nor writable
  // The value and attributes are exactly those already there, so even a frozen member accepts the
  // definition.
  RValue same = Attr(Num(1), 0);
  EXPECT_EQ(JS_Struct_DefineOwnProperty(o, "a", &same, false), 1);
  RValue other = Attr(Num(2), 0);
  EXPECT_EQ(JS_Struct_DefineOwnProperty(o, "a", &other, false), 0);
  EXPECT_EQ(JS_Struct_DefineOwnProperty(o, "a", &other, true), 2);
  // The value is unchanged here; asking for an attribute the frozen member lacks is enough to be
  // refused. The same holds for configurable below.
  RValue writable = Attr(Num(1), RVALUE_FLAG_WRITABLE);
  EXPECT_EQ(JS_Struct_DefineOwnProperty(o, "a", &writable, false), 0);
  RValue configurable = Attr(Num(1), RVALUE_FLAG_CONFIGURABLE);
  EXPECT_EQ(JS_Struct_DefineOwnProperty(o, "a", &configurable, false), 0);
  EXPECT_EQ(o->FindMember("a")->val, 1);
  EXPECT_TRUE(Errors().empty());

  // A configurable member takes any definition, attributes included.
  o->AddReal("b", 1, RVALUE_FLAG_CONFIGURABLE);
  // Value kind and attributes change together: a real 1 that was only configurable becomes the
  // text "t" with the default attributes.
  RValue text = Attr(Str("t"), ATTRIBUTES_DEFAULT);
  EXPECT_EQ(JS_Struct_DefineOwnProperty(o, "b", &text, false), 1);
  EXPECT_STREQ(RValue_GetString(o->FindMember("b")), "t");
  EXPECT_EQ(o->FindMember("b")->flags, ATTRIBUTES_DEFAULT);
  RValue_Free(&text);
}

TEST_F(JSObjectTest, AccessorRedefinitions) {
  CObjectBase* o = Struct("o");
  // Two pairs with separate function objects, so comparing the pair pointers shows which
  // definition is in place.
  RValue first = AccessorPair(Native(Record), nullptr);
  RValue second = AccessorPair(Native(Record), nullptr);
  EXPECT_EQ(JS_Struct_DefineOwnProperty(o, "a", &first, false), 1);
  EXPECT_EQ(JS_Struct_DefineOwnProperty(o, "a", &second, false), 1);
  ASSERT_EQ(Errors().size(), 1u);
  // Replacing one accessor by another raises this message but is still carried out: the answer is
  // 1 and the member holds the second pair.
  EXPECT_EQ(Errors()[0], "these are both accessors i guess??");
  EXPECT_EQ(o->FindMember("a")->pObj, second.pObj);

  // Data over accessor: enumerable and configurable are kept only where the accessor had them.
  o->FindMember("a")->flags = RVALUE_FLAG_CONFIGURABLE;
  // The definition asks for the default attributes, but the old accessor was only configurable. So
  // enumerable is dropped, configurable stays, and writable is taken from the new data definition.
  RValue data = Attr(Num(3), ATTRIBUTES_DEFAULT);
  EXPECT_EQ(JS_Struct_DefineOwnProperty(o, "a", &data, false), 1);
  EXPECT_EQ(o->FindMember("a")->val, 3);
  EXPECT_EQ(o->FindMember("a")->flags, RVALUE_FLAG_CONFIGURABLE | RVALUE_FLAG_WRITABLE);
}

TEST_F(JSObjectTest, DeleteRemovesOnlyConfigurableMembers) {
  CObjectBase* parent = Struct("p");
  CObjectBase* o = Struct("o");
  o->m_pPrototype = parent;
  parent->AddReal("a", 9, ATTRIBUTES_DEFAULT);
  // A text this time, and one that hides the parent's 9, so the test sees both the removal of the
  // own value and the inherited one coming back.
  o->AddString("a", "gone", ATTRIBUTES_DEFAULT);
  o->AddReal("b", 1, RVALUE_FLAG_WRITABLE);

  RValue out;
  JS_Struct_Delete(o, &out, "a", false);
  EXPECT_EQ(out.kind, uint32_t(VALUE_BOOL));
  EXPECT_EQ(out.val, 1.0);
  // The slot itself stays in the object with its kind set to unset, so FindMember still returns a
  // pointer after a delete. Code that uses FindMember directly has to check the kind as well as
  // the pointer.
  EXPECT_EQ(o->FindMember("a")->kind, uint32_t(VALUE_UNSET));
  JS_GetOwnProperty(o, &out, "a");
  EXPECT_EQ(out.kind, uint32_t(VALUE_UNSET));
  JS_Get(o, &out, "a");  // the inherited member shows through again
  EXPECT_EQ(out.val, 9);

  JS_Struct_Delete(o, &out, "b", false);
  EXPECT_EQ(out.val, 0.0);
  EXPECT_TRUE(Errors().empty());
  // With the throw flag the refusal also raises an error; the result is false either way and the
  // member keeps its value.
  JS_Struct_Delete(o, &out, "b", true);
  EXPECT_EQ(out.val, 0.0);
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_EQ(Errors()[0], "Trying to delete a non-configurable variable in a strict mode script.");
  EXPECT_EQ(o->FindMember("b")->val, 1);

  // Deleting a name the object does not have counts as success, so true does not prove that
  // something was there.
  JS_Struct_Delete(o, &out, "neverNamedAnywhere", false);
  EXPECT_EQ(out.val, 1.0);
}

TEST_F(JSObjectTest, ArgumentObjects) {
  // The declared length of 3 is larger than the two arguments passed. That makes index 2 a gap
  // which reads as undefined, while "length" reports the 2 arguments really passed.
  CMethodObject* f = Native(Record, 3);
  RValue args[2] = {Num(10), Str("twenty")};
  RValue arguments = g_undefinedRV;
  JS_CreateArgumentsObject(&arguments, f, 2, args, false);
  // The new object is not reachable from anywhere yet, so it is hung on the global object before
  // the reads below.
  g_GlobalObject->AddObject("args", arguments.pObj, 0);
  CObjectBase* a = arguments.pObj;
  EXPECT_STREQ(a->m_pClassName, "Arguments");

  RValue out;
  JS_Get(a, &out, "0");
  EXPECT_EQ(out.val, 10);
  JS_Get(a, &out, "");  // the empty name is element 0
  EXPECT_EQ(out.val, 10);
  JS_Get(a, &out, "1");
  EXPECT_STREQ(RValue_GetString(&out), "twenty");
  // Reading a text hands out a reference of its own, which has to be released before out is used
  // again.
  RValue_Free(&out);
  JS_Get(a, &out, "2");  // within the declared length: undefined
  EXPECT_EQ(out.kind, uint32_t(VALUE_UNDEFINED));
  JS_Get(a, &out, "length");
  EXPECT_EQ(out.val, 2);
  EXPECT_EQ(out.flags, ATTRIBUTES_HIDDEN);
  JS_Get(a, &out, "callee");
  EXPECT_EQ(out.pObj, f);
  EXPECT_EQ(out.flags, ATTRIBUTES_HIDDEN);

  // Writing an element name writes the element object, not a member.
  RValue v = Num(5);
  JS_Put(a, &v, "1", false);
  EXPECT_FALSE(a->HasMember("1"));
  JS_Get(a, &out, "1");
  EXPECT_EQ(out.val, 5);

  // Deleting an element leaves it undefined; an index beyond the elements is not deleted.
  JS_Struct_Delete(a, &out, "0", false);
  EXPECT_EQ(out.val, 1.0);
  JS_Get(a, &out, "0");
  EXPECT_EQ(out.kind, uint32_t(VALUE_UNDEFINED));
  // Index 7 lies beyond both the two arguments and the declared length of 3, and the answer is
  // false, unlike the delete of an unknown name on a plain struct.
  JS_Struct_Delete(a, &out, "7", false);
  EXPECT_EQ(out.val, 0.0);
  // The text passed in still belongs to the test, even though element 1 was overwritten with 5 in
  // the meantime.
  RValue_Free(&args[1]);
}

TEST_F(JSObjectTest, AccessorPropertiesCallTheirRoutines) {
  CObjectBase* o = Struct("o");
  // Getter and setter both use Record; the argument count tells them apart, with 0 for a read and
  // 1 for a write.
  RValue property = AccessorPair(Native(Record), Native(Record));
  JS_Struct_DefineOwnProperty(o, "a", &property, false);

  RValue out;
  JS_Get(o, &out, "a");
  EXPECT_EQ(out.val, 42);
  // The routine runs with the object that was read as both self and other.
  EXPECT_EQ(s_Call.self, o);
  EXPECT_EQ(s_Call.other, o);
  EXPECT_EQ(s_Call.argc, 0);

  RValue v = Num(8);
  EXPECT_TRUE(JS_CanPut(o, "a"));
  JS_Put(o, &v, "a", false);
  EXPECT_EQ(s_Call.argc, 1);
  EXPECT_EQ(s_Call.arg0.val, 8);
  // The write went to the setter as its single argument; had it been stored as data, the member
  // would now be 8 and the accessor lost.
  EXPECT_EQ(o->FindMember("a")->pObj, property.pObj);  // the property stays

  // No setter: not writable; no getter: undefined.
  RValue readOnly = AccessorPair(nullptr, nullptr);
  JS_Struct_DefineOwnProperty(o, "b", &readOnly, false);
  EXPECT_FALSE(JS_CanPut(o, "b"));
  JS_Get(o, &out, "b");
  EXPECT_EQ(out.kind, uint32_t(VALUE_UNDEFINED));
}

TEST_F(JSObjectTest, MethodValuesWithABoundSelfRunForIt) {
  CObjectBase* bound = Struct("b");
  CObjectBase* caller = Struct("s");
  CMethodObject* f = Native(Record);
  // With a bound self the routine runs for that object, and the caller moves to the other
  // position, although null is passed for other in the call below.
  f->m_BoundSelf = Obj(bound);
  RValue callee = Obj(f);
  RValue result = g_undefinedRV;
  RValue arg = Num(1);
  EXPECT_EQ(JS_CallMethodValue(caller, nullptr, &result, &callee, 1, &arg), 0);
  EXPECT_EQ(s_Call.self, bound);
  EXPECT_EQ(s_Call.other, caller);
  EXPECT_EQ(result.val, 42);

  // Only the kind is cleared. That is enough to unbind, whatever pointer is left in the value, and
  // self falls back to the caller.
  f->m_BoundSelf.kind = VALUE_UNSET;
  EXPECT_EQ(JS_CallMethodValue2(caller, &result, &callee, 0, nullptr), 0);
  EXPECT_EQ(s_Call.self, caller);
  EXPECT_EQ(s_Call.other, caller);

  // A value that cannot be called answers 1, where a completed call answers 0.
  RValue number = Num(3);
  EXPECT_EQ(JS_CallMethodValue(caller, caller, &result, &number, 0, nullptr), 1);

  // A handler found in an outer frame: the call answers 2.
  static const bool resuming = true;
  g_pResumeFlag = &resuming;
  EXPECT_EQ(JS_CallMethodValue2(caller, &result, &callee, 0, nullptr), 2);
}

TEST_F(JSObjectTest, CompiledRoutinesGetArgumentPointers) {
  // Static so that the lambda can use it without a capture; a lambda with captures would not
  // convert to a plain function pointer.
  static RValue* s_Second;
  // No native routine is given, so the call has to go through m_pCompiled, which takes an array of
  // pointers in place of an array of values.
  CMethodObject* f = Native(nullptr);
  f->m_pCompiled = [](CInstance*, CInstance*, RValue& result, int argc, RValue** args) {
    s_Second = argc > 1 ? args[1] : nullptr;
    result = RValue{{.val = double(argc)}, 0, VALUE_REAL};
  };
  RValue args[20];
  for (int i = 0; i < 20; ++i) args[i] = Num(i);
  RValue result = g_undefinedRV;
  JS_Call(nullptr, nullptr, &result, f, 20, args);
  EXPECT_EQ(result.val, 20);
  // The pointers refer to the caller's own array, not to copies, so a compiled routine that writes
  // to an argument changes the caller's value.
  EXPECT_EQ(s_Second, &args[1]);
}

// The answers are 1 for an instance, 0 for a value that is none, and 2 when the function has no
// prototype to compare with.
TEST_F(JSObjectTest, InstanceTests) {
  CObjectBase* proto = Struct("proto");
  CMethodObject* f = Native(Record);
  RValue number = Num(1);
  EXPECT_EQ(JS_Function_HasInstance(f, &number), 0);
  RValue plain = Obj(Struct("v"));
  EXPECT_EQ(JS_Function_HasInstance(f, &plain), 2);  // no prototype member

  // The prototype is looked up in slot 0. The same function that answered 2 a moment ago can
  // answer 1 or 0 from here on.
  f->AddObjectById(0, proto, 0);
  CObjectBase* middle = Struct("m");
  middle->m_pPrototype = proto;
  CObjectBase* value = Struct("w");
  // Two steps from value to proto, by way of middle, so the test fails if only the direct
  // prototype is compared.
  value->m_pPrototype = middle;
  RValue v = Obj(value);
  EXPECT_EQ(JS_Function_HasInstance(f, &v), 1);
  RValue p = Obj(proto);  // the chain starts at the prototype, not the value itself
  EXPECT_EQ(JS_Function_HasInstance(f, &p), 0);
}

TEST_F(JSObjectTest, StructsAndTheirPrototype) {
  CObjectBase* o = Struct("o");
  EXPECT_EQ(o->m_pPrototype, g_pStructPrototype);
  EXPECT_STREQ(o->m_pClassName, "struct");
  EXPECT_TRUE(o->IsExtensible());
  EXPECT_EQ(g_pStructPrototype->m_Kind, OBJECT_KIND_PROTOTYPE);
  // The struct prototype is the end of the chain; a lookup that reaches it without a hit stops
  // there.
  EXPECT_EQ(g_pStructPrototype->m_pPrototype, nullptr);

  const RValue* toString = g_pStructPrototype->FindMember("toString");
  ASSERT_NE(toString, nullptr);
  EXPECT_EQ(toString->flags, ATTRIBUTES_HIDDEN);
  ASSERT_TRUE(JS_IsFunctionObject(toString->pObj));
  auto* f = static_cast<CMethodObject*>(toString->pObj);
  EXPECT_STREQ(f->m_pClassName, "Function");
  EXPECT_EQ(f->m_pInstanceTest, JS_Function_HasInstance);
  // A native function made for calling has no construct routine. The third argument of
  // JS_CreateNativeFunction decides this, and the last check of this test passes true to get one.
  EXPECT_EQ(f->m_pConstruct, nullptr);
  const RValue* length = f->FindMember("length");
  ASSERT_NE(length, nullptr);
  EXPECT_EQ(length->val, 0);
  // No attribute at all, so "length" is neither writable nor configurable and scripts cannot
  // change or delete it.
  EXPECT_EQ(length->flags, 0u);
  EXPECT_EQ(JS_CreateNativeFunction(Record, 2, true)->m_pConstruct, JS_ConstructStruct);
}

// The struct text routine as the interpreter installs it, standing in here: it tells which
// struct it was asked for.
CObjectBase* s_TextOf = nullptr;
void StructText(RValue& result, CInstance* self, CInstance*, int, RValue*) {
  s_TextOf = reinterpret_cast<CObjectBase*>(self);
  RValue_SetString(&result, "{ struct text }");
}

TEST_F(JSObjectTest, EngineStructsInheritToString) {
  g_pfnStructToString = StructText;
  // A way to make a struct, with the text that names it in failure messages and also keeps it on
  // the global object.
  struct Maker {
    const char* what;
    void (*make)(RValue* out);
  };
  // Three engine paths and the one a script takes. All four must give a struct that finds toString
  // through its prototype.
  const Maker makers[] = {
      {"json_parse", [](RValue* out) { ASSERT_TRUE(ParseJSONToRValue(out, "{\"a\":1,\"b\":[2]}")); }},
      {"weak_ref_create", [](RValue* out) { *out = Obj(new WeakRef()); }},
      {"gc_get_stats", [](RValue* out) { GC_MakeStatsStruct(out); }},
      {"a script's struct", [](RValue* out) { JS_ConstructStruct(*out, nullptr, nullptr, 0, nullptr); }},
  };
  for (const Maker& m : makers) {
    RValue v = g_undefinedRV;
    m.make(&v);
    // An ASSERT inside a maker leaves only that lambda, not the test, so this check is what stops
    // the test when nothing was made.
    ASSERT_EQ(RValue_Kind(&v), uint32_t(VALUE_OBJECT)) << m.what;
    CObjectBase* o = v.pObj;
    g_GlobalObject->AddObject(m.what, o, 0);

    RValue member;
    JS_GetOwnProperty(o, &member, "toString");
    EXPECT_EQ(RValue_Kind(&member), uint32_t(VALUE_UNSET)) << m.what << ": not an own member";
    JS_GetProperty(o, &member, "toString");
    ASSERT_TRUE(JS_IsCallable(&member)) << m.what;
    EXPECT_EQ(member.flags, ATTRIBUTES_HIDDEN) << m.what;
    // The member is the shared native routine; the hook set at the top of the test is what it ends
    // up calling for the text.
    EXPECT_EQ(static_cast<CMethodObject*>(member.pObj)->m_pNative, JS_Struct_ToString) << m.what;

    RValue text = g_undefinedRV;
    // Cleared before each of the two conversions, so a pointer left by the earlier one cannot make
    // the later check pass.
    s_TextOf = nullptr;
    EXPECT_EQ(JS_CallMethodValue(o, o, &text, &member, 0, nullptr), 0) << m.what;
    EXPECT_EQ(s_TextOf, o) << m.what;
    EXPECT_STREQ(RValue_GetString(&text), "{ struct text }") << m.what;
    RValue_Free(&text);

    s_TextOf = nullptr;
    // The implicit conversion has to arrive at the same routine with the same struct as the
    // explicit call above.
    EXPECT_EQ(JS_ToString(&text, &v), 0) << m.what;
    EXPECT_EQ(s_TextOf, o) << m.what;
    EXPECT_STREQ(RValue_GetString(&text), "{ struct text }") << m.what;
    RValue_Free(&text);
  }
  // The one function serves every struct, and the collector keeps it with its prototype.
  CollectAll();
  const RValue* shared = g_pStructObjectPrototype->FindMember("toString");
  ASSERT_NE(shared, nullptr);
  // An index of zero or more shows that the collector still has the function on its list after the
  // full collection.
  EXPECT_GE(shared->pObj->m_GCIndex, 0);
  EXPECT_EQ(shared->pObj->m_pPrototype, g_pFunctionPrototype);
}

TEST_F(JSObjectTest, SameValue) {
  // The kinds are part of the comparison: a real 1 and an int32 1 are different values here. Texts
  // are compared by their characters, so two separately made "a" are the same.
  RValue nan = Num(NAN), one = Num(1), oneInt{{.v32 = 1}, 0, VALUE_INT32};
  RValue s1 = Str("a"), s2 = Str("a"), t = RValue{{.val = 1}, 0, VALUE_BOOL};
  RValue u = g_undefinedRV, n{{.v64 = 0}, 0, VALUE_NULL};
  EXPECT_FALSE(JS_SameValue(&nan, &nan));
  EXPECT_TRUE(JS_SameValue(&one, &one));
  EXPECT_FALSE(JS_SameValue(&one, &oneInt));
  EXPECT_TRUE(JS_SameValue(&s1, &s2));
  EXPECT_FALSE(JS_SameValue(&t, &t));
  EXPECT_TRUE(JS_SameValue(&u, &u));
  EXPECT_TRUE(JS_SameValue(&n, &n));
  RValue_Free(&s1);
  RValue_Free(&s2);
}

// One text and what it should convert to. The last three members default to the common case of a
// real result, so most rows give only text and number.
struct NumberCase {
  const char* text;
  double number;  // NaN: expect NaN
  int64_t int64 = 0;
  bool isInt64 = false;
  bool int64Flag = false;
};

TEST_F(JSObjectTest, NumberText) {
  const double inf = HUGE_VAL;
  // Hexadecimal text gives a real while it is small: "0x1F" is 1 * 16 + 15 = 31. "0x100000000"
  // needs more than 32 bits and becomes an int64 without being asked; "0x10" does so only because
  // its row sets int64Flag. The literal for U+00A0 is split before the 8 because the hex escape
  // would otherwise take the 8 as another digit.
  const NumberCase cases[] = {
      {" 42 ", 42},          {"0x1F", 31},         {"0X1f", 31},         {"+Infinity", inf},
      {"-Infinity", -inf},   {"1e3", 1000},        {"12abc", NAN},       {"0xZZ", NAN},
      {"abc", NAN},          {"Infinity5", NAN},   {"", 0},              {"   ", 0},
      {"-2.5", -2.5},        {".5", 0.5},          {"+", NAN},           {"Infinity", inf},
      {"\t7\n", 7},          {"7\xE3\x80\x80", 7},  // U+3000 ideographic space
      {"\xC2\xA0" "8", 8},  // U+00A0
      {"9\xC2\x85", NAN},   // U+0085 is below U+00A1 and not listed
      {"0x100000000", 0, 4294967296, true},
      {"0x10", 0, 16, true, true},
      {"0x1G", NAN},
  };
  for (const NumberCase& c : cases) {
    RValue text = Str(c.text);
    RValue out;
    EXPECT_EQ(JS_ToNumber(&out, &text, c.int64Flag), 0) << c.text;
    // Checked first, because the int64 rows leave number at 0 and would otherwise be compared as
    // reals.
    if (c.isInt64) {
      EXPECT_EQ(out.kind, uint32_t(VALUE_INT64)) << c.text;
      EXPECT_EQ(out.v64, c.int64) << c.text;
    } else if (std::isnan(c.number)) {
      EXPECT_EQ(out.kind, uint32_t(VALUE_REAL)) << c.text;
      // NaN does not compare equal to itself, so the bits are compared, which also fixes the exact
      // NaN pattern that is produced.
      EXPECT_EQ(out.v64, 0x7FFFFFFFFFFFFFFF) << c.text;
    } else {
      EXPECT_EQ(out.kind, uint32_t(VALUE_REAL)) << c.text;
      EXPECT_EQ(out.val, c.number) << c.text;
    }
    RValue_Free(&text);
  }
}

TEST_F(JSObjectTest, WhiteSpaceSet) {
  // The values sit close to the edges of the set: 9 and 13 are in while 8 and 14 are out, and
  // U+00A0 is in while U+00A1 is out. U+0903 and U+0300 are both combining marks, yet only the
  // first counts.
  for (uint32_t cp : {9u, 13u, 32u, 0xA0u, 0xADu, 0x2028u, 0x2029u, 0x3000u, 0x200Bu, 0x0903u, 0xE000u, 0xD800u, 0xFEFFu})
    EXPECT_TRUE(JS_IsWhiteSpace(cp)) << std::hex << cp;
  for (uint32_t cp : {0u, 8u, 14u, 0x85u, 0x1Fu, uint32_t('A'), 0xA1u, 0x0300u, 0x4E00u, 0x10FFFEu})
    EXPECT_FALSE(JS_IsWhiteSpace(cp)) << std::hex << cp;
}

TEST_F(JSObjectTest, NumbersOfOtherValues) {
  RValue out;
  // Both undefined and null convert to 0, not to NaN.
  RValue undefined = g_undefinedRV, null{{.v64 = 0}, 0, VALUE_NULL};
  EXPECT_EQ(JS_ToNumber(&out, &undefined, false), 0);
  EXPECT_EQ(out.val, 0);
  EXPECT_EQ(JS_ToNumber(&out, &null, false), 0);
  EXPECT_EQ(out.val, 0);

  auto* instance = new CInstanceBase();
  // An instance converts to its id, so this number is what the conversion must give.
  instance->m_ID = 100007;
  g_GlobalObject->AddObject("inst", instance, 0);
  RValue iv = Obj(instance);
  EXPECT_EQ(JS_ToNumber(&out, &iv, false), 0);
  EXPECT_EQ(out.val, 100007);

  RValue plain = Obj(Struct("o"));
  EXPECT_EQ(JS_ToNumber(&out, &plain, false), 0);
  // A struct without a usable valueOf gives NaN, yet the call still answers 0; the status alone
  // does not tell whether a number was found.
  EXPECT_TRUE(std::isnan(out.val));

  plain.pObj->AddObject("valueOf", Native(ReturnSeven), ATTRIBUTES_HIDDEN);
  EXPECT_EQ(JS_ToNumber(&out, &plain, false), 0);
  EXPECT_EQ(out.val, 7);

  // The handle packs the kind of resource with its index. Only the index, 4, comes out as the
  // number.
  RValue ref{{.v64 = MakeReferenceHandle(REFID_SPRITE, 4)}, 0, VALUE_REF};
  EXPECT_EQ(JS_ToNumber(&out, &ref, false), 0);
  EXPECT_EQ(out.val, 4);
}

TEST_F(JSObjectTest, TextsOfEveryKind) {
  struct Case {
    RValue value;
    const char* text;
  };
  // Reals use the shortest digits that read back to the same double, so 0.1 + 0.2 shows its
  // rounding error. Exponents carry no padding zero, negative zero loses its sign, and a bool is
  // true for any value but 0, as the row with 2 shows. Kinds without a text form give
  // "[[unknown]]" and still count as converted.
  const Case cases[] = {
      {RValue{{.val = 1}, 0, VALUE_BOOL}, "true"},
      {RValue{{.val = 0}, 0, VALUE_BOOL}, "false"},
      {RValue{{.val = 2}, 0, VALUE_BOOL}, "true"},
      {Num(1.2345678), "1.2345678"},
      {Num(0.1 + 0.2), "0.30000000000000004"},
      {Num(-2.5), "-2.5"},
      {Num(1e21), "1e+21"},
      {Num(1.5e-7), "1.5e-7"},
      {Num(-0.0), "0"},
      {Num(NAN), "NaN"},
      {Num(HUGE_VAL), "Infinity"},
      {Num(-HUGE_VAL), "-Infinity"},
      {RValue{{.val = 3}, 0, VALUE_REAL | KIND_MARK_LIST}, "3"},  // marks are no part of the kind
      {RValue{{.v32 = 7}, 0, VALUE_INT32}, "7"},
      {RValue{{.v32 = -7}, 0, VALUE_INT32}, "-7"},
      {RValue{{.v64 = 123456789012}, 0, VALUE_INT64}, "123456789012"},
      {RValue{{.v64 = 0}, 0, VALUE_INT64}, "0"},
      {RValue{{.v64 = MakeReferenceHandle(REFID_SPRITE, 4)}, 0, VALUE_REF}, "4"},
      {g_undefinedRV, "undefined"},
      {RValue{{.v64 = 0}, 0, VALUE_NULL}, "null"},
      {Obj(nullptr), "null"},  // an empty struct reference converts as null
      {RValue{{.v64 = 1}, 0, VALUE_PTR}, "[[unknown]]"},
      {RValue{{.v64 = 0}, 0, VALUE_VEC3}, "[[unknown]]"},
      {RValue{{.v64 = 0}, 0, VALUE_VEC4}, "[[unknown]]"},
      {RValue{{.v64 = 0}, 0, VALUE_VEC44}, "[[unknown]]"},
      {RValue{{.v64 = 0}, 0, VALUE_ACCESSOR}, "[[unknown]]"},
      {RValue{{.v64 = 0}, 0, VALUE_ITERATOR}, "[[unknown]]"},
      {RValue{{.v64 = 0}, 0, VALUE_UNSET}, "[[unknown]]"},
  };
  for (const Case& c : cases) {
    RValue value = c.value, out;
    EXPECT_EQ(JS_ToString(&out, &value), 0) << c.text;
    EXPECT_EQ(out.kind, uint32_t(VALUE_STRING)) << c.text;
    EXPECT_STREQ(RValue_GetString(&out), c.text);
    RValue_Free(&out);
  }
  // The array is tested apart from the table because it owns a record that has to be released
  // afterwards.
  RValue array = g_undefinedRV;
  array.kind = VALUE_ARRAY;
  array.pArray = ArrayRef_New();
  RValue out;
  EXPECT_EQ(JS_ToString(&out, &array), 0);
  EXPECT_STREQ(RValue_GetString(&out), "[[unknown]]");
  RValue_Free(&out);
  RValue_Free(&array);
}

TEST_F(JSObjectTest, TextOfATextSharesItsRecord) {
  RValue text = Str("key");
  text.flags = ATTRIBUTES_DEFAULT;
  RValue out;
  EXPECT_EQ(JS_ToString(&out, &text), 0);
  EXPECT_EQ(out.pRefString, text.pRefString);
  // No characters are copied: the conversion adds a reference to the same record, so the count
  // goes from 1 to 2 and both values have to be freed. The attributes travel along too.
  EXPECT_EQ(text.pRefString->m_RefCount, 2);
  EXPECT_EQ(out.flags, ATTRIBUTES_DEFAULT);
  RValue_Free(&out);
  RValue_Free(&text);
}

TEST_F(JSObjectTest, TextsOfStructs) {
  RValue out;
  CObjectBase* o = Struct("o");
  o->AddObject("toString", Native(ReturnAbc), ATTRIBUTES_HIDDEN);
  RValue ov = Obj(o);
  EXPECT_EQ(JS_ToString(&out, &ov), 0);
  EXPECT_STREQ(RValue_GetString(&out), "abc");
  RValue_Free(&out);

  // A toString that gives an object and no valueOf: no text.
  o->AddObject("toString", Native(ReturnSelf), ATTRIBUTES_HIDDEN);
  // The answer 1 goes with an unset result, so there is no text here for the test to free.
  EXPECT_EQ(JS_ToString(&out, &ov), 1);
  EXPECT_EQ(out.kind, uint32_t(VALUE_UNSET));
  // ... then valueOf gives the primitive.
  o->AddObject("valueOf", Native(ReturnSeven), ATTRIBUTES_HIDDEN);
  EXPECT_EQ(JS_ToString(&out, &ov), 0);
  // valueOf gave the number 7, and the conversion then turned that primitive into text.
  EXPECT_STREQ(RValue_GetString(&out), "7");
  RValue_Free(&out);
}

TEST_F(JSObjectTest, CallabilityAndPrimitives) {
  RValue method = Obj(Native(Record));
  RValue number = Num(1);
  EXPECT_TRUE(JS_IsCallable(&method));
  EXPECT_FALSE(JS_IsCallable(&number));
  // An object value with a null pointer is simply not callable. It raises nothing, which the count
  // of one error further down confirms.
  RValue empty = Obj(nullptr);
  EXPECT_FALSE(JS_IsCallable(&empty));
  RValue vec{{.v64 = 0}, 0, VALUE_VEC3};
  EXPECT_FALSE(JS_IsCallable(&vec));
  ASSERT_EQ(Errors().size(), 1u);
  // The number at the end of the message is the kind of the value, here that of VALUE_VEC3.
  EXPECT_EQ(Errors()[0], "unhandled type for JS_IsCallable 4");

  RValue out = g_undefinedRV;
  EXPECT_EQ(F_JS_ToPrimitive(&out, &vec, 0), 1);
  EXPECT_EQ(Errors().back(), "unhandled type for F_JS_ToPrimitive (4)");

  // A member of another kind in the way of a conversion is reported.
  CObjectBase* o = Struct("o");
  // A raw pointer where a function is expected. The error is raised, but the conversion goes on
  // and ends in NaN with the answer 0.
  o->AddPtr("valueOf", nullptr, ATTRIBUTES_HIDDEN);
  RValue ov = Obj(o);
  EXPECT_EQ(JS_ToNumber(&out, &ov, false), 0);
  EXPECT_TRUE(std::isnan(out.val));
  EXPECT_EQ(Errors().back(), "unhandled type for JS_IsCallable 3");

  // 1e308 is close to the largest double and still finite, so size alone must not make a value
  // count as non-finite.
  double values[] = {NAN, HUGE_VAL, -HUGE_VAL, 1.0, 0.0, 1e308};
  bool nonFinite[] = {true, true, true, false, false, false};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(Real_IsNonFinite(&values[i]), nonFinite[i]) << values[i];
}

TEST_F(JSObjectTest, StructsAsJSON) {
  CObjectBase* parent = Struct("p");
  CObjectBase* o = Struct("o");
  o->m_pPrototype = parent;
  parent->AddReal("a", 1, ATTRIBUTES_DEFAULT);
  parent->AddReal("c", 3, ATTRIBUTES_DEFAULT);
  o->AddReal("a", 2, ATTRIBUTES_DEFAULT);
  o->AddString("b", "x", ATTRIBUTES_DEFAULT);
  o->AddObject("f", Native(Record), ATTRIBUTES_DEFAULT);
  o->AddObject("x", nullptr, ATTRIBUTES_DEFAULT);  // an empty struct reference is kept
  o->AddRealById(STATICS_INITIALISED_SLOT, 1, 0);

  json_object* json = JS_StructToJSONObject(o);
  // The four are "a", "b", "c" and "x". The inherited "a" is merged with the own one, and the
  // function "f" and the statics marker are left out.
  EXPECT_EQ(json_object_object_length(json), 4);
  auto member = [&](const char* name) {
    json_object* m = nullptr;
    // json-c represents JSON null as a null pointer, so m alone cannot tell a null member from a
    // missing one; the return value does.
    return json_object_object_get_ex(json, name, &m) ? std::string(json_object_to_json_string(m)) : "absent";
  };
  EXPECT_EQ(member("a"), "2.0");  // own members win over inherited ones
  EXPECT_EQ(member("b"), "\"x\"");
  EXPECT_EQ(member("c"), "3.0");
  EXPECT_EQ(member("x"), "null");
  json_object_put(json);

  // A struct that holds itself is JSON null at the inner place.
  o->AddObject("self", o, ATTRIBUTES_DEFAULT);
  RValue ov = Obj(o);
  // The conversion has to notice that the struct is already being written; following "self" again
  // would not end.
  json = RValueToJSON(nullptr, &ov);
  // The plain form puts no spaces around the colon, which the searched text relies on.
  EXPECT_NE(strstr(json_object_to_json_string_ext(json, JSON_C_TO_STRING_PLAIN), "\"self\":null"), nullptr);
  json_object_put(json);
}

}  // namespace
