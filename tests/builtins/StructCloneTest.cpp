// Struct members by name and slot id, the global variables by name, static structs,
// struct_foreach and the deep copy of variable_clone.
#include <algorithm>

#include "MiscFixture.h"
#include "builtins/Function_Math.h"
#include "foundation/values/ArrayRef.h"
#include "foundation/values/Clone.h"
#include "foundation/values/MethodObject.h"

namespace {

using StructBuiltins = Misc;

// The id from variable_get_hash and the name lead to one cell: the 2 set by name is read by id,
// and the 7 set by id is read back by name. An id of -1 counts as an absent member, so reading it
// gives undefined and not an error.
TEST_F(StructBuiltins, MembersByNameAndSlot) {
  RValue s = NewStruct();
  Call("struct_set", {s, S("a"), Num(2)});
  EXPECT_EQ(CallReal("struct_get", {s, S("a")}), 2);
  EXPECT_EQ(CallKind("struct_get", {s, S("missing")}), VALUE_UNDEFINED);
  EXPECT_EQ(CallKind("struct_get_from_hash", {s, Num(-1)}), VALUE_UNDEFINED);
  const double hash = CallReal("variable_get_hash", {S("a")});
  EXPECT_EQ(CallReal("struct_get_from_hash", {s, Num(hash)}), 2);
  Call("struct_set_from_hash", {s, Num(hash), Num(7)});
  EXPECT_EQ(CallReal("variable_struct_get", {s, S("a")}), 7);
  EXPECT_TRUE(CallBool("struct_exists_from_hash", {s, Num(hash)}));
  EXPECT_FALSE(CallBool("struct_exists_from_hash", {s, Num(-1)}));

  // A new name gets a new id, asked twice the same; the dispose name has none.
  const double fresh = CallReal("variable_get_hash", {S("never_seen_before")});
  EXPECT_EQ(CallReal("variable_get_hash", {S("never_seen_before")}), fresh);
  EXPECT_NE(fresh, hash);
  EXPECT_EQ(CallReal("variable_get_hash", {S("@@Dispose@@")}), -1);
}

// The member sits on proto alone and the link is set by hand, so struct_exists can answer true for
// s only by walking m_pPrototype.
TEST_F(StructBuiltins, ExistsFollowsThePrototypeChain) {
  RValue proto = NewStruct();
  RValue s = NewStruct();
  SetMember(proto.pObj, "inherited", Num(1));
  s.pObj->m_pPrototype = proto.pObj;
  EXPECT_TRUE(CallBool("struct_exists", {s, S("inherited")}));
  EXPECT_FALSE(CallBool("variable_struct_exists", {s, S("nothing")}));
  // A number that names no instance is no target.
  EXPECT_FALSE(CallBool("variable_instance_exists", {Num(123456), S("inherited")}));
}

// Each write is read back because the two calls differ only in their answer. Post with 5 over 2
// answers 2 yet leaves 5, while pre with 9 answers 9 and leaves 9.
TEST_F(StructBuiltins, SetPreAndPostAnswerTheNewAndTheOldValue) {
  RValue s = NewStruct();
  Call("struct_set", {s, S("a"), Num(2)});
  EXPECT_EQ(CallReal("variable_struct_set_post", {s, S("a"), Num(5)}), 2);
  EXPECT_EQ(CallReal("struct_get", {s, S("a")}), 5);
  EXPECT_EQ(CallReal("variable_struct_set_pre", {s, S("a"), Num(9)}), 9);
  EXPECT_EQ(CallReal("struct_get", {s, S("a")}), 9);
}

TEST_F(StructBuiltins, NamesThatCannotBeWritten) {
  RValue s = NewStruct();
  const struct {
    const char* fn;
    const char* name;
    // The whole message is compared, so the prefix matters: only the variable_struct_set row
    // expects the function's name in front.
    const char* error;
  } kCases[] = {
      {"variable_struct_set", "", "variable_struct_set: illegal to use empty names"},
      {"struct_set", "@@x", "illegal to use internal names (names that start with @@)"},
      {"variable_struct_set_pre", "", "illegal to use empty names"},
      {"variable_struct_set_post", "@@y", "illegal to use internal names (names that start with @@)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.fn);
    EXPECT_EQ(ErrorFrom(c.fn, {s, S(c.name), Num(1)}), c.error);
  }
  // All rows write to the same struct, so a member left behind by any refused write would show up
  // here.
  EXPECT_TRUE(Names(s.pObj).empty());
}

TEST_F(StructBuiltins, NamesCountAndRemove) {
  RValue s = NewStruct();
  for (const char* n : {"x1", "x2", "x3"}) Call("struct_set", {s, S(n), Num(1)});
  EXPECT_EQ(CallReal("struct_names_count", {s}), 3);
  RValue names = Call("struct_get_names", {s});
  ASSERT_EQ(RValue_Kind(&names), VALUE_ARRAY);
  EXPECT_EQ(names.pArray->m_Length, 3);
  Call("struct_remove", {s, S("x2")});
  // One member goes by name and one by id. Both routes must take the member out of the names as
  // well, which leaves x1 alone.
  Call("struct_remove_from_hash", {s, Num(CallReal("variable_get_hash", {S("x3")}))});
  EXPECT_EQ(Names(s.pObj), std::vector<std::string>{"x1"});
  // No target: -1 names and an empty array.
  EXPECT_EQ(CallReal("struct_names_count", {Num(123456)}), -1);
  // The count signals a missing target with -1, but the name list is still an array, so a script
  // can loop over it without a check.
  RValue none = Call("struct_get_names", {Num(123456)});
  ASSERT_EQ(RValue_Kind(&none), VALUE_ARRAY);
  EXPECT_EQ(none.pArray->m_Length, 0);
}

TEST_F(StructBuiltins, GlobalVariablesByName) {
  // This check needs a name that nothing earlier has created, as the globals are not tied to a
  // struct made in this test.
  EXPECT_FALSE(CallBool("variable_global_exists", {S("score_g")}));
  Call("variable_global_set", {S("score_g"), Num(12)});
  EXPECT_TRUE(CallBool("variable_global_exists", {S("score_g")}));
  EXPECT_EQ(CallReal("variable_global_get", {S("score_g")}), 12);
  EXPECT_EQ(CallKind("variable_global_get", {S("nothing_g")}), VALUE_UNDEFINED);
}

TEST_F(StructBuiltins, StaticSetRefusesLoops) {
  RValue a = NewStruct(), b = NewStruct();
  CObjectBase* before = a.pObj->m_pPrototype;
  EXPECT_EQ(ErrorFrom("static_set", {a, a}), "static_set :: infinite loop detected, unable to set");
  // b now leads to a, so giving a the static b would close the ring a, b, a. Comparing the two
  // arguments with each other would not find this; the chain of the second has to be walked.
  b.pObj->m_pPrototype = a.pObj;
  EXPECT_EQ(ErrorFrom("static_set", {a, b}), "static_set :: infinite loop detected, unable to set");
  // A refused call must leave the old link in place, so this covers both attempts above.
  EXPECT_EQ(a.pObj->m_pPrototype, before);
  RValue c = NewStruct();
  // The chain c, b, a never returns to c, so the same b that was refused for a is accepted here.
  Call("static_set", {c, b});
  EXPECT_EQ(c.pObj->m_pPrototype, b.pObj);
  const RValue got = Call("static_get", {c});
  EXPECT_EQ(got.pObj, b.pObj);
  EXPECT_EQ(CallKind("static_get", {Num(5)}), VALUE_UNDEFINED);  // a built-in index
}

// RecordPair is a plain function and cannot capture anything, so it reports through this vector.
// The vector outlives a test and has to be cleared before each use.
std::vector<std::string> s_Visited;
void RecordPair(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
  // The callback receives the name first and the value second. The cast to int keeps the text
  // short: 1 becomes "p=1", where a double would give "p=1.000000".
  s_Visited.push_back(std::string(RValue_GetString(&args[0])) + "=" + std::to_string(int(RValue_ToReal(&args[1]))));
}

TEST_F(StructBuiltins, ForeachCallsOncePerMember) {
  RValue s = NewStruct();
  Call("struct_set", {s, S("p"), Num(1)});
  Call("struct_set", {s, S("q"), Num(2)});
  Function_Add("record_pair", RecordPair, 2);
  int32_t index = -1;
  // The method is built from the function's table index, so the routine must be added before the
  // lookup, and a failed lookup has to stop the test before -1 is used.
  ASSERT_TRUE(Function_Find("record_pair", &index));
  RValue method = Undefined();
  // The argument vector is a temporary that lives until the end of this statement, which is long
  // enough for the call that reads it.
  F_Method(method, nullptr, nullptr, 2, std::vector<RValue>{Undefined(), Num(index)}.data());
  Keep(method);
  s_Visited.clear();
  Call("struct_foreach", {s, method});
  // Sorting keeps the expectation independent of the order in which the members are visited.
  std::sort(s_Visited.begin(), s_Visited.end());
  EXPECT_EQ(s_Visited, (std::vector<std::string>{"p=1", "q=2"}));
  EXPECT_EQ(ErrorFrom("struct_foreach", {Num(1), method}), "struct_foreach :: argument 0 should be of type struct");
}

TEST(MemberMap, GrowsBeforeTheSixthInsertAndReplacesEqualIds) {
  MemberMap map(kMemberMapInitialCapacity);
  RValue cells[7];
  // The ids are 0, 3, 6, 9 and 12. The fifth insert arrives with a count of 4, which is not above
  // the threshold, so the capacity is still 8 afterwards.
  for (int32_t i = 0; i < 5; ++i) map.Insert(i * 3, &cells[i]);
  EXPECT_EQ(map.capacity, 8);
  map.Insert(15, &cells[5]);  // count 5 is above the threshold 4
  EXPECT_EQ(map.capacity, 16);
  // Id 3 is already present, so its pointer is replaced and the count stays at 6.
  map.Insert(3, &cells[6]);
  EXPECT_EQ(map.count, 6);
  // Find answers the address of the stored pointer, hence the dereference. For an absent id it
  // answers nullptr, so other callers must test it first.
  EXPECT_EQ(*map.Find(3), &cells[6]);
  EXPECT_TRUE(map.Remove(3));
  EXPECT_EQ(map.Find(3), nullptr);
  // Taking out one id must not hide the others, including 15, which came in with the growth.
  for (int32_t id : {0, 6, 9, 12, 15}) EXPECT_NE(map.Find(id), nullptr) << id;
}

// ---- variable_clone ----

TEST_F(StructBuiltins, CloneKeepsCyclesAndSharing) {
  RValue s = NewStruct();
  RValue shared = Array({1, 2, 3});
  // The struct holds itself, so a clone that did not remember which objects it had already copied
  // would never finish.
  SetMember(s.pObj, "self", s);
  SetMember(s.pObj, "first", shared);
  SetMember(s.pObj, "second", shared);
  SetMember(s.pObj, "text", Str("t"));
  const RValue copy = Call("variable_clone", {s});
  ASSERT_EQ(RValue_Kind(&copy), VALUE_OBJECT);
  ASSERT_NE(copy.pObj, s.pObj);
  EXPECT_EQ(Member(copy.pObj, "self")->pObj, copy.pObj) << "the cycle leads to the copy";
  const RValue* first = Member(copy.pObj, "first");
  const RValue* second = Member(copy.pObj, "second");
  ASSERT_EQ(RValue_Kind(first), VALUE_ARRAY);
  EXPECT_NE(first->pArray, shared.pArray);
  EXPECT_EQ(first->pArray, second->pArray) << "one array in the source, one in the copy";
  EXPECT_EQ(Numbers(*first), (std::vector<double>{1, 2, 3}));
  // Strings are not duplicated: both members point to the same string object, unlike the array,
  // which gets a new one.
  EXPECT_EQ(Member(copy.pObj, "text")->pRefString, Member(s.pObj, "text")->pRefString);
  EXPECT_EQ(copy.pObj->m_pPrototype, s.pObj->m_pPrototype) << "the prototype is shared";
}

TEST_F(StructBuiltins, CloneDepth) {
  RValue inner = NewStruct();
  RValue outer = NewStruct();
  SetMember(outer.pObj, "inner", inner);
  const struct {
    std::vector<RValue> extra;
    // The depth is optional and its absence means a deep copy. With 1 the struct one level down is
    // still copied; with 0 or a negative number only the outer struct is new and inner is shared.
    bool innerCopied;
  } kCases[] = {{{}, true}, {{Num(1)}, true}, {{Num(0)}, false}, {{Num(-5)}, false}};
  for (const auto& c : kCases) {
    std::vector<RValue> args{outer};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const RValue copy = Call("variable_clone", args);
    ASSERT_NE(copy.pObj, outer.pObj);
    EXPECT_EQ(Member(copy.pObj, "inner")->pObj != inner.pObj, c.innerCopied) << c.extra.size();
  }
}

TEST_F(StructBuiltins, CloneRebindsMethodsBoundInsideTheCopy) {
  RValue s = NewStruct();
  RValue outside = NewStruct();
  // The method object gets a bound self and no function, which is enough here because it is never
  // called.
  auto method = [](const RValue& self) {
    RValue m = Undefined();
    RValue_NewMethodObject(&m);
    static_cast<CMethodObject*>(m.pObj)->m_BoundSelf = self;
    return m;
  };
  SetMember(s.pObj, "own", method(s));
  SetMember(s.pObj, "foreign", method(outside));
  const RValue copy = Call("variable_clone", {s});
  auto bound = [&](const char* name) {
    return static_cast<CMethodObject*>(Member(copy.pObj, name)->pObj)->m_BoundSelf.pObj;
  };
  // A binding to an object that is part of the clone moves to that object's copy, so the copied
  // method acts on the copy. A binding to an object outside it stays as it was.
  EXPECT_EQ(bound("own"), copy.pObj);
  EXPECT_EQ(bound("foreign"), outside.pObj);
  EXPECT_NE(Member(copy.pObj, "own")->pObj, Member(s.pObj, "own")->pObj);
}

TEST_F(StructBuiltins, CloneLeavesUncopiedKindsUnsetAndRefusesStatics) {
  RValue s = NewStruct();
  SetMember(s.pObj, "nothing", RValue{{.v64 = 0}, 0, VALUE_NULL});
  SetMember(s.pObj, "n", Num(4));
  const RValue copy = Call("variable_clone", {s});
  // A member of kind null is not carried over, and it does not stop the members after it: n still
  // arrives with 4.
  EXPECT_EQ(Member(copy.pObj, "nothing"), nullptr);
  EXPECT_EQ(Member(copy.pObj, "n")->val, 4);

  RValue statics = NewStruct();
  // The kind of an ordinary struct is changed just for this check and put back afterwards, so that
  // later handling sees a struct again.
  statics.pObj->m_Kind = OBJECT_KIND_PROTOTYPE;
  EXPECT_EQ(ErrorFrom("variable_clone", {statics}), "variable_clone(): Unable to clone a static structure");
  statics.pObj->m_Kind = OBJECT_KIND_STRUCT;
  RValue unset = {{.v64 = 0}, 0, VALUE_UNSET};
  EXPECT_EQ(ErrorFrom("variable_clone", {unset}), "variable_clone :: argument is unset");
}

TEST_F(StructBuiltins, CloneOfAnEngineObjectIsShallow) {
  RValue s = NewStruct();
  s.pObj->m_Kind = OBJECT_KIND_WEAKREF;
  const RValue copy = Call("variable_clone", {s});
  // The kind is restored before the checks. The answer is the very same object, so copy and s
  // share this change.
  s.pObj->m_Kind = OBJECT_KIND_STRUCT;
  EXPECT_EQ(copy.pObj, s.pObj);
  EXPECT_TRUE(m_Log.Contains("variable_clone(): Trying to clone unsupported object type - object will only be shallow copied"));
}

TEST_F(StructBuiltins, CopyMembersClonesOneLevelAndRebindsToTheTarget) {
  RValue source = NewStruct();
  RValue target = NewStruct();
  RValue nested = NewStruct();
  SetMember(source.pObj, "nested", nested);
  // The target already has a member of this name, so the call must replace the 1 and not only add
  // new members.
  SetMember(target.pObj, "nested", Num(1));
  RValue m = Undefined();
  RValue_NewMethodObject(&m);
  static_cast<CMethodObject*>(m.pObj)->m_BoundSelf = source;
  SetMember(source.pObj, "act", m);
  // The target is an existing object, not a fresh copy, yet it takes the source's place: a method
  // bound to source ends up bound to target. Depth 1 is enough to give nested an object of its
  // own.
  CloneObjectMembers(target.pObj, source.pObj, 1);
  ASSERT_EQ(RValue_Kind(Member(target.pObj, "nested")), VALUE_OBJECT);
  EXPECT_NE(Member(target.pObj, "nested")->pObj, nested.pObj);
  EXPECT_EQ(static_cast<CMethodObject*>(Member(target.pObj, "act")->pObj)->m_BoundSelf.pObj, target.pObj);
}

}  // namespace
