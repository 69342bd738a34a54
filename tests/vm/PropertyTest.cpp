// "Property" accessors and "[[Method]]" structs.
#include <gtest/gtest.h>

#include "VmFixture.h"
#include "foundation/values/MethodObject.h"
#include "foundation/values/ObjectBase.h"
#include "foundation/values/ObjectHooks.h"
#include "vm/Code_Property.h"

namespace {

// What the last accessor routine was called with.
struct AccessorCall {
  CObjectBase* self = nullptr;
  CObjectBase* other = nullptr;
  int argc = 0;
  RValue args[2] = {};
};

// Getter and Setter record their call in s_Last, so a test can see which object an access ran for
// and what it passed. The routines are plain functions without a fixture pointer, which is why the
// record is static.
class Accessors : public VmFixture {
 protected:
  using Call = AccessorCall;
  static inline Call s_Last;
  static void Getter(CObjectBase* self, CObjectBase* other, RValue* result, int argc, RValue* args) {
    // A read passes one argument, the index, so args[1] must not be touched here.
    s_Last = {self, other, argc, {args[0], {}}};
    *result = Num(42);
  }
  static void Setter(CObjectBase* self, CObjectBase* other, RValue* result, int argc, RValue* args) {
    // A write passes the value first and the index second.
    s_Last = {self, other, argc, {args[0], args[1]}};
  }
  static RValue Holding(CObjectBase* accessor) { return RValue{{.pObj = accessor}, 0, VALUE_OBJECT}; }
  static CObjectBase* Struct() { return CObjectBase::Alloc(4, VALUE_UNSET, OBJECT_KIND_STRUCT); }
};

TEST_F(Accessors, ReadsAndWritesGoThroughTheRoutinesWithTheIndex) {
  CObjectBase* bound = Struct();
  CObjectBase* context = Struct();
  RValue cell = Holding(Property_Create(bound, Getter, Setter));
  EXPECT_STREQ(cell.pObj->m_pClassName, "Property");
  EXPECT_EQ(cell.pObj->m_pPrototype, nullptr);

  RValue result = Num(0);
  Property_Get(&result, &cell, context, 3);  // the object model's read, through the hook
  EXPECT_EQ(result.val, 42);
  EXPECT_EQ(s_Last.self, bound);
  // The bound object is both self and other, and the context given to the read is ignored.
  EXPECT_EQ(s_Last.other, bound);
  EXPECT_EQ(s_Last.argc, 1);
  // The index arrives as an int64, so it has to be read from v64 and not from val.
  EXPECT_EQ(s_Last.args[0].kind, uint32_t(VALUE_INT64));
  EXPECT_EQ(s_Last.args[0].v64, 3);

  RValue value = Num(7);
  Property_Set(&cell, &value, context, 5);
  EXPECT_EQ(s_Last.args[0].val, 7);
  EXPECT_EQ(s_Last.args[1].v64, 5);

  // A dynamically bound accessor runs for the self of the access.
  RValue dynamic = Holding(Property_Create(nullptr, Getter, Setter));
  Property_Get(&result, &dynamic, context, 0);
  EXPECT_EQ(s_Last.self, context);
}

TEST_F(Accessors, MissingRoutinesAndSelvesAreErrors) {
  RValue result = Num(0), value = Num(1);
  // The accessor is bound to a struct, so the missing routine is the one thing left to complain
  // about. The last case does the reverse: both routines are there but neither a bound object nor
  // a self.
  RValue noGetter = Holding(Property_Create(Struct(), nullptr, Setter));
  EXPECT_THROW(Property_Get(&result, &noGetter, nullptr, 0), VmRaised);
  EXPECT_EQ(LastError(), "Unable to get property");
  RValue noSetter = Holding(Property_Create(Struct(), Getter, nullptr));
  EXPECT_THROW(Property_Set(&noSetter, &value, nullptr, 0), VmRaised);
  EXPECT_EQ(LastError(), "Unable to set property");
  RValue unbound = Holding(Property_Create(nullptr, Getter, Setter));
  EXPECT_THROW(Property_Get(&result, &unbound, nullptr, 0), VmRaised);
  EXPECT_EQ(LastError(), "Dynamically bound property called with NULL self");
}

TEST_F(Accessors, APrototypeDoesNotAnswerItsOwnAccessor) {
  CObjectBase* prototype = Struct();
  // The kind is what makes the read skip the accessor. The same unbound accessor runs normally
  // when the context is a plain struct.
  prototype->m_Kind = OBJECT_KIND_PROTOTYPE;
  RValue cell = Holding(Property_Create(nullptr, Getter, Setter));
  RValue result = Num(-1);
  s_Last = Call{};
  Property_Get(&result, &cell, prototype, 0);
  // Both checks show that the getter did not run: result keeps its -1 and the record stays empty.
  EXPECT_EQ(result.val, -1);
  EXPECT_EQ(s_Last.self, nullptr);
  // Gives the object back the kind it was allocated with before the fixture is torn down.
  prototype->m_Kind = OBJECT_KIND_STRUCT;
}

TEST_F(Accessors, MethodStructsAndTheFunctionText) {
  CObjectBase* method = Method_New();
  EXPECT_STREQ(method->m_pClassName, "[[Method]]");
  EXPECT_NE(method->m_pPrototype, nullptr);
  EXPECT_TRUE(method->IsExtensible());

  CMethodObject named(0, VALUE_UNSET);
  named.m_pName = "foo";
  RValue text = Num(0);
  // The method object is passed as self, and its name is read from there.
  Method_ToString(text, reinterpret_cast<CInstance*>(&named), nullptr, 0, nullptr);
  EXPECT_STREQ(RValue_GetString(&text), "function foo");
  named.m_pName = nullptr;
  Method_ToString(text, reinterpret_cast<CInstance*>(&named), nullptr, 0, nullptr);
  // Without a name the text ends after the word, with no space behind it.
  EXPECT_STREQ(RValue_GetString(&text), "function");
  RValue_Free(&text);
}

}  // namespace
