// The operator built-ins, construction and statics; function scripts called from native code;
// the struct text of the struct prototype's "toString".
#include <gtest/gtest.h>

#include <cstring>

#include "ObjectWorld.h"
#include "foundation/values/ArrayRef.h"
#include "foundation/system/ErrorHook.h"
#include "vm/VM_Error.h"
#include "foundation/values/GC.h"
#include "foundation/values/JSObject.h"
#include "support/LogCapture.h"
#include "vm/Code_Function.h"
#include "vm/Code_Property.h"
#include "vm/Code_Variable.h"
#include "vm/Function_Operators.h"
#include "vm/Script_Class.h"
#include "vm/Script_Main.h"
#include "vm/VM_Exception.h"
#include "vm/VM_Exec.h"
#include "vm/VM_Services.h"

namespace {

// Calls the operator built-ins straight from C++ and checks the value, object or error that each
// call leaves behind. CallBuiltin finds a routine by name and runs it for a chosen self and other;
// RecordConstructor stands in for a constructor and writes what it received into a shared record,
// which the construction tests read afterwards. Structs and function objects hang on the global
// object so that they stay alive during a test. Tests that need scripts load a small game first,
// and function numbers from 100000 up then mean its scripts. The last test runs the same built-ins
// from bytecode, where argument order on the stack matters as well.
struct ConstructorCall {
  CObjectBase* self = nullptr;
  CObjectBase* other = nullptr;
  // No real call has -1 arguments, so finding -1 after a call proves that the constructor did not
  // run.
  int argc = -1;
  // The value of g_VMPendingNew as seen inside the constructor. It has to be copied during the
  // call, because the global is expected to be 0 again once the built-in returns.
  int32_t pendingNew = 0;
};
// Stays as the last recorded call left it, also from one test to the next. A test that wants to
// see that no call was made has to reset it first.
ConstructorCall s_Ctor;

// Also serves as the routine of function objects that are merely inspected or refused. The casts
// to CObjectBase are there so that the tests can compare self and other with the objects they
// made.
void RecordConstructor(RValue& result, CInstance* self, CInstance* other, int argc, RValue*) {
  s_Ctor = {reinterpret_cast<CObjectBase*>(self), reinterpret_cast<CObjectBase*>(other), argc, g_VMPendingNew};
  // What a constructor returns must not become the result of "new". If this string got through,
  // the tests would see a string where they expect the new struct.
  RValue_SetString(&result, "discarded");
}

// The method built-in as the library makes it for scripts: constructor mark and statics.
void MethodForScripts(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  // The function number is the second argument. Script numbers start at 100000 while the script
  // table starts at 0, so 100000 becomes Script_GetByIndex(0).
  const int32_t index = int32_t(args[1].val);
  RValue_NewMethodObject(&result);
  auto* method = static_cast<CMethodObject*>(result.pObj);
  method->m_pScript = Script_GetByIndex(index - 100000);
  // "new" refuses a function object without this mark, so the flag on the script's code has to be
  // carried over to the method made for it.
  if (method->m_pScript->m_pCode->m_Flags & CODE_FLAG_CONSTRUCTOR) method->m_Flags |= OBJECT_FLAG_CONSTRUCTOR;
  // Objects made by "new" take this as their prototype, which is how they come to share the
  // statics of their script.
  method->m_pNewObjectPrototype = Function_GetStatics(index);
}

// Adds a quiet second registration to the object world, and puts the method built-in back after a
// test that replaced it.
class Operators : public ObjectWorld {
 protected:
  // Registering again appends a second set to the table and leaves the earlier entries where they
  // are. The order test relies on this to find the new set at the old end of the table.
  static void RegisterFunctionsQuietly() {
    g_VMErrorCapture = 1;  // the names are known from earlier registrations
    RegisterFunctions_Operators();
    g_VMErrorCapture = 0;
  }
  void TearDown() override {
    // Runs after each test, changed or not, so that MethodForScripts does not stay installed for
    // the tests that follow.
    g_pfnMethodBuiltin = s_SavedMethod;
    ObjectWorld::TearDown();
  }
  // Read once during static initialisation, before a test body can replace the hook.
  static inline TRoutine s_SavedMethod = g_pfnMethodBuiltin;
};

TEST_F(Operators, RegisteredInTheirOrder) {
  const char* const names[] = {
      "@@NewKVLObject@@", "@@NewKVLArray@@", "@@This@@", "@@Global@@", "@@try_hook@@", "@@try_unhook@@", "@@throw@@",
      "@@finish_catch@@", "@@finish_finally@@", "$PRINT", "$FAIL", "$ERROR", "ERROR", "testFailed", "@@typeof@@",
      "@@new@@", "@@delete@@", "exception_unhandled_handler", "@@instanceof@@", "@@Null@@", "@@NullObject@@",
      "@@Other@@", "@@GetInstance@@", "@@GlobalScope@@", "@@NewObject@@", "@@NewProperty@@", "@@CopyStatic@@",
      "@@SetStatic@@"};
  // Runs parallel to names: entry 4 is the 2 of "@@try_hook@@", entry 18 the 2 of
  // "@@instanceof@@". A built-in added in the middle needs an entry at the same place in both
  // lists. A 0 does not rule out arguments, since "@@NewKVLArray@@" has 0 here and is called with
  // three below.
  const int32_t argc[] = {0, 0, 0, 0, 2, 0, 1, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 0, 0, 0, 1, 0, 0, 0, 1, 1};
  // The count before registering is also the index of the first new entry.
  const int32_t before = g_BuiltinFunctionCount;
  RegisterFunctionsQuietly();
  // Must stop the test on failure, because the loop below reads 28 entries from that position.
  ASSERT_EQ(g_BuiltinFunctionCount, before + 28);
  const BuiltinFunction* first = g_pBuiltinFunctions + before;
  for (int i = 0; i < 28; ++i) {
    EXPECT_STREQ(first[i].name, names[i]);
    EXPECT_EQ(first[i].argCount, argc[i]) << names[i];
  }
  EXPECT_EQ(first[10].routine, first[13].routine);  // $FAIL and testFailed
}

TEST_F(Operators, TargetsAndConstants) {
  CObjectBase* self = Struct("s");
  CObjectBase* other = Struct("o");
  EXPECT_EQ(CallBuiltin("@@This@@", {}, self, other).pObj, self);
  EXPECT_EQ(CallBuiltin("@@Other@@", {}, self, other).pObj, other);
  EXPECT_EQ(CallBuiltin("@@Global@@", {}).pObj, g_GlobalObject);
  EXPECT_EQ(CallBuiltin("@@GlobalScope@@", {}).pObj, g_GlobalScopeObject);
  EXPECT_EQ(CallBuiltin("@@Null@@", {}).kind, uint32_t(VALUE_NULL));
  // Differs from "@@Null@@" in kind: this is an object value whose pointer is null, not a value of
  // the null kind.
  RValue empty = CallBuiltin("@@NullObject@@", {});
  EXPECT_EQ(empty.kind, uint32_t(VALUE_OBJECT));
  EXPECT_EQ(empty.pObj, nullptr);
  // -1 names the self of the call. -4 names no instance, and the answer is a null pointer instead
  // of an error.
  EXPECT_EQ(CallBuiltin("@@GetInstance@@", {Num(-1)}, self, other).pObj, self);
  EXPECT_EQ(CallBuiltin("@@GetInstance@@", {Num(-4)}, self, other).pObj, nullptr);
}

TEST_F(Operators, StructAndArrayLiterals) {
  RValue a = Str("a"), b = Str("b"), x = Str("x");
  // The arguments are pairs of name and value: "a", 1, "b", "x" gives a struct with a = 1 and b =
  // "x".
  RValue s = CallBuiltin("@@NewObject@@", {a, Num(1), b, x});
  ASSERT_EQ(s.kind, uint32_t(VALUE_OBJECT));
  // Nothing else refers to the new struct, so it is made a member of the global object to keep it
  // from being collected.
  g_GlobalObject->AddObject("literal", s.pObj, 0);
  EXPECT_EQ(s.pObj->m_pPrototype, g_pStructPrototype);
  const RValue* ma = s.pObj->FindMember("a");
  const RValue* mb = s.pObj->FindMember("b");
  ASSERT_TRUE(ma && mb);
  EXPECT_EQ(ma->val, 1);
  EXPECT_EQ(ma->flags, 7u);
  EXPECT_EQ(Text(*mb), "x");
  EXPECT_EQ(mb->flags, 7u);
  // The test owns the three strings it made, so it has to release them itself.
  for (RValue* v : {&a, &b, &x}) RValue_Free(v);

  RValue array = CallBuiltin("@@NewKVLArray@@", {Num(1), Num(2), Num(3)});
  ASSERT_EQ(array.kind, uint32_t(VALUE_ARRAY));
  ASSERT_EQ(ArrayRef_Length(array.pArray), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ArrayRef_Item(array.pArray, i)->val, i + 1);
  RValue_Free(&array);
  // No arguments must still give a real array of length 0, which has to be released like the other
  // one.
  RValue none = CallBuiltin("@@NewKVLArray@@", {});
  EXPECT_EQ(ArrayRef_Length(none.pArray), 0);
  RValue_Free(&none);
}

TEST_F(Operators, AccessorPairsTakeTheSetterFirst) {
  CMethodObject* setter = Native(RecordConstructor);
  CMethodObject* getter = Native(RecordConstructor);
  // The stored order is the reverse of the argument order: the setter comes in first but goes to
  // slot 1, and the getter goes to slot 0. Both use the same routine here, so the object pointers
  // are what tells them apart.
  RValue pair = CallBuiltin("@@NewProperty@@", {Obj(setter), Obj(getter)});
  ASSERT_EQ(pair.pObj->m_Kind, OBJECT_KIND_ACCESSOR_PAIR);
  EXPECT_EQ(pair.pObj->FindSlot(0)->pObj, getter);
  EXPECT_EQ(pair.pObj->FindSlot(0)->kind, uint32_t(VALUE_ACCESSOR));
  EXPECT_EQ(pair.pObj->FindSlot(1)->pObj, setter);
}

TEST_F(Operators, NewRunsAConstructorForTheNewStruct) {
  CObjectBase* caller = Struct("caller");
  CObjectBase* prototype = Struct("proto");
  CMethodObject* ctor = Native(RecordConstructor);
  ctor->m_Flags |= OBJECT_FLAG_CONSTRUCTOR;
  ctor->m_pNewObjectPrototype = prototype;
  g_VMPendingNew = 0;
  // The first argument is the function to construct with, and the rest are passed on. Three
  // arguments here therefore reach the constructor as an argc of 2.
  RValue made = CallBuiltin("@@NewKVLObject@@", {Obj(ctor), Num(1), Num(2)}, caller, nullptr);
  ASSERT_EQ(made.kind, uint32_t(VALUE_OBJECT));
  EXPECT_EQ(made.pObj->m_pPrototype, prototype);
  EXPECT_EQ(s_Ctor.self, made.pObj);
  // The self of the code that says "new" becomes the other of the constructor, while the new
  // struct is its self.
  EXPECT_EQ(s_Ctor.other, caller);
  EXPECT_EQ(s_Ctor.argc, 2);
  // The mark is 1 while the constructor runs and 0 again afterwards, so it does not leak into the
  // next call.
  EXPECT_EQ(s_Ctor.pendingNew, 1);
  EXPECT_EQ(g_VMPendingNew, 0);

  // A bound self is the other of the constructor call.
  CObjectBase* bound = Struct("bound");
  ctor->m_BoundSelf = Obj(bound);
  CallBuiltin("@@NewKVLObject@@", {Obj(ctor)}, caller, nullptr);
  // The same caller is passed as before, so this shows that the bound object takes precedence over
  // it.
  EXPECT_EQ(s_Ctor.other, bound);

  // No arguments: just a struct.
  s_Ctor = {};
  RValue plain = CallBuiltin("@@NewKVLObject@@", {});
  EXPECT_EQ(plain.pObj->m_pPrototype, g_pStructPrototype);
  // Still the reset value, so no constructor ran for the plain struct.
  EXPECT_EQ(s_Ctor.argc, -1);
}

TEST_F(Operators, NewWithAScriptIndexMakesItsGlobalMethod) {
  kvb::GameBuilder b;
  b.AddScript("kvl_Script_Vec", b.AddCode("kvl_Script_Vec", "exit"));
  ASSERT_TRUE(Load(b));
  // Set by hand on the loaded code. MethodForScripts copies it to the function object, and without
  // it the "new" below would be refused.
  Script_GetByIndex(0)->m_pCode->m_Flags |= CODE_FLAG_CONSTRUCTOR;
  g_pfnMethodBuiltin = MethodForScripts;
  // 100000 is script 0, the one script of this game. The built-in has to get a function object for
  // it first, by way of the hook set above.
  RValue made = CallBuiltin("@@NewKVLObject@@", {Num(100000), Num(1), Num(2)});
  ASSERT_EQ(made.kind, uint32_t(VALUE_OBJECT));
  CObjectBase* statics = Function_GetStatics(100000);
  ASSERT_NE(statics, nullptr);
  EXPECT_EQ(made.pObj->m_pPrototype, statics);
  EXPECT_STREQ(made.pObj->m_pClassName, "kvl_Script_Vec");
  EXPECT_STREQ(statics->m_pClassName, "kvl_Script_Vec");
  // The global variable is named after the script without its "kvl_Script_" prefix, so
  // "kvl_Script_Vec" is found as "Vec".
  const RValue* global = g_GlobalObject->FindMember("Vec");
  ASSERT_NE(global, nullptr);
  ASSERT_TRUE(JS_IsFunctionObject(global->pObj));
  EXPECT_EQ(static_cast<CMethodObject*>(global->pObj)->m_pScript, Script_GetByIndex(0));
  // Unlike the members of a struct literal, which get flags 7, this global is made with no flags
  // set.
  EXPECT_EQ(global->flags, 0u);

  // The second time the global variable is used as it is.
  CallBuiltin("@@NewKVLObject@@", {Num(100000)});
  EXPECT_EQ(g_GlobalObject->FindMember("Vec")->pObj, global->pObj);
}

TEST_F(Operators, NewRefusesWhatIsNotAConstructor) {
  CMethodObject* plain = Native(RecordConstructor);
  EXPECT_EQ(Raised([&] { CallBuiltin("@@NewKVLObject@@", {Obj(plain)}); }),
            "target function for 'new' must be a constructor");
  // 3 is neither a function object nor a script number from 100000 up.
  EXPECT_EQ(Raised([&] { CallBuiltin("@@NewKVLObject@@", {Num(3)}); }),
            "Trying to construct something that isn't a function");
  // "@@new@@" has three checks of its own, tried here in turn: the number is no object, the struct
  // is an object but no function, and the plain function lacks a constructor.
  EXPECT_EQ(Raised([&] { CallBuiltin("@@new@@", {Num(3)}); }), "Trying to construct something which isn't an object");
  EXPECT_EQ(Raised([&] { CallBuiltin("@@new@@", {Obj(Struct("s"))}); }),
            "Trying to construct something that isn't a function");
  EXPECT_EQ(Raised([&] { CallBuiltin("@@new@@", {Obj(plain)}); }),
            "Trying to construct something that does not have a constructor");

  // A function object made in this way passes all three checks, and the result carries the class
  // name of an ordinary struct.
  CObjectBase* made = CallBuiltin("@@new@@", {Obj(JS_CreateNativeFunction(RecordConstructor, 0, true))}).pObj;
  ASSERT_NE(made, nullptr);
  EXPECT_STREQ(made->m_pClassName, "struct");
}

TEST_F(Operators, ReferenceErrorsForMissingOperands) {
  // Unset means that the operand does not exist. That is different from a null object, which the
  // first case passes as an operand that does exist.
  const RValue unset{{.v64 = 0}, 0, VALUE_UNSET};
  struct Case {
    const char* name;
    std::vector<RValue> args;
    const char* message;
  };
  // The function, or right-hand side, is argument 0 of "@@instanceof@@" and the tested value, or
  // left-hand side, is argument 1. That is why an unset second argument is reported as lhs.
  const Case cases[] = {
      {"@@instanceof@@", {Obj(nullptr), unset}, "lhs of instanceof does not exist"},
      {"@@instanceof@@", {unset, Num(1)}, "rhs of instanceof does not exist"},
      {"@@NewKVLObject@@", {unset}, "Trying to find a constructor which does not exist"},
      {"@@new@@", {unset}, "Trying to find a constructor which does not exist"},
  };
  for (const Case& c : cases) {
    // Cleared for each case, or the exception of the case before would satisfy the check below.
    // These errors are left pending for the interpreter instead of being raised, so CallBuiltin
    // returns normally.
    g_VMExceptionPending = 0;
    CallBuiltin(c.name, c.args);
    ASSERT_TRUE(g_VMExceptionPending) << c.message;
    ASSERT_EQ(g_VMPendingException.kind, uint32_t(VALUE_OBJECT));
    const RValue* message = g_VMPendingException.pObj->FindMember("message");
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(Text(*message), c.message);
    const RValue* name = g_VMPendingException.pObj->FindMember("name");
    EXPECT_EQ(Text(*name), "ReferenceError");
  }
  // Lets go of the last exception object and clears the flag, so that the next test does not start
  // with an exception pending.
  RValue_SetUndefined(&g_VMPendingException);
  g_VMExceptionPending = 0;
}

TEST_F(Operators, TypeNames) {
  RValue array = CallBuiltin("@@NewKVLArray@@", {});
  RValue text = Str("t");
  // An array is "[[unknown]]" and not "object", while a null object and the null value both count
  // as "object". The entries for text and array share the data of the variables above, which are
  // therefore released after the loop.
  const std::pair<RValue, const char*> cases[] = {
      {Num(1), "number"},
      {Int(1), "number"},
      {RValue{{.v64 = 5}, 0, VALUE_INT64}, "number"},
      {RValue{{.v64 = 5}, 0, VALUE_REF}, "number"},
      {text, "string"},
      {g_undefinedRV, "undefined"},
      {RValue{{.v64 = 0}, 0, VALUE_UNSET}, "undefined"},
      {Obj(Native(RecordConstructor)), "function"},
      {Obj(Struct("s")), "object"},
      {Obj(nullptr), "object"},
      {RValue{{.v64 = 0}, 0, VALUE_NULL}, "object"},
      {RValue{{.val = 1}, 0, VALUE_BOOL}, "boolean"},
      {array, "[[unknown]]"},
      {RValue{{.v64 = 0}, 0, VALUE_PTR}, "[[unknown]]"},
  };
  for (const auto& [value, name] : cases) {
    RValue r = CallBuiltin("@@typeof@@", {value});
    EXPECT_EQ(Text(r), name);
    // The type name comes back as a string value that belongs to the caller.
    RValue_Free(&r);
  }
  RValue_Free(&array);
  RValue_Free(&text);
}

TEST_F(Operators, InstanceOf) {
  CObjectBase* proto = Struct("proto");
  CMethodObject* f = Native(RecordConstructor);
  // Slot 0 of a function object holds the prototype that "instanceof" looks for. A value counts as
  // an instance when its own prototype is that object.
  f->AddObjectById(0, proto, 0);
  CObjectBase* value = Struct("v");
  value->m_pPrototype = proto;
  EXPECT_EQ(CallBuiltin("@@instanceof@@", {Obj(f), Obj(value)}).val, 1.0);
  EXPECT_EQ(CallBuiltin("@@instanceof@@", {Obj(f), Obj(Struct("w"))}).val, 0.0);
  // A null object as the function answers false without an error, unlike the number 1 below, which
  // is not an object at all.
  RValue empty = CallBuiltin("@@instanceof@@", {Obj(nullptr), Obj(value)});
  EXPECT_EQ(empty.kind, uint32_t(VALUE_BOOL));
  EXPECT_EQ(empty.val, 0.0);
  EXPECT_EQ(Raised([&] { CallBuiltin("@@instanceof@@", {Num(1), Obj(value)}); }),
            "Trying to look for instances of something which isn't an object");
  // proto is an object but a plain struct, which gives the text marked (2). The text marked (1) is
  // for a function object without an instance test, as below.
  EXPECT_EQ(Raised([&] { CallBuiltin("@@instanceof@@", {Obj(proto), Obj(value)}); }),
            "Trying to find instances of something which isn't a function (2)");
  // Spoils f for further tests of instances, so it has to come after the cases that need f to
  // work.
  f->m_pInstanceTest = nullptr;
  EXPECT_EQ(Raised([&] { CallBuiltin("@@instanceof@@", {Obj(f), Obj(value)}); }),
            "Trying to find instances of something which isn't a function (1)");
  // The value is the one that passed above. What differs is that nothing was stored in slot 0 of
  // this function object.
  CMethodObject* noPrototype = Native(RecordConstructor);
  EXPECT_EQ(Raised([&] { CallBuiltin("@@instanceof@@", {Obj(noPrototype), Obj(value)}); }),
            "Left-hand side of instanceof is not an object");
}

TEST_F(Operators, DeleteReleasesItsArgument) {
  RValue args[1] = {Str("gone")};
  // Starts as 5 so that an undefined result can only have been written by the routine.
  RValue result = Num(5);
  int32_t index;
  ASSERT_TRUE(Function_Find("@@delete@@", &index));
  // Calls the routine through the table, because the test has to look at the argument itself
  // afterwards and CallBuiltin takes its arguments by value.
  g_pBuiltinFunctions[index].routine(result, nullptr, nullptr, 1, args);
  EXPECT_EQ(args[0].kind, uint32_t(VALUE_UNDEFINED));
  EXPECT_EQ(result.kind, uint32_t(VALUE_UNDEFINED));
}

TEST_F(Operators, PrintAndFailTextsAreNotFormats) {
  LogCapture log;
  // Used as a format, this text would make the printing code look for arguments that were not
  // passed. It has to come out unchanged.
  RValue text = Str("100% sure %d");
  CallBuiltin("$PRINT", {text});
  EXPECT_TRUE(log.Contains("100% sure %d"));
  for (const char* name : {"$FAIL", "$ERROR", "ERROR", "testFailed"})
    EXPECT_EQ(Raised([&] { CallBuiltin(name, {text}); }), "100% sure %d") << name;
  RValue_Free(&text);
}

TEST_F(Operators, Statics) {
  kvb::GameBuilder b;
  const int parent = b.AddScript("kvl_Script_Parent", b.AddCode("kvl_Script_Parent", "exit"));
  const int child = b.AddScript("kvl_Script_Child", b.AddCode("kvl_Script_Child", "exit"));
  ASSERT_TRUE(Load(b));
  // 5 is below 100000 and so does not name a script.
  EXPECT_EQ(Function_GetStatics(5), nullptr);
  CObjectBase* first = Function_GetStatics(100000 + parent);
  ASSERT_NE(first, nullptr);
  // Asking again gives the same object, so the statics are made once and then kept on the script.
  EXPECT_EQ(Function_GetStatics(100000 + parent), first);
  EXPECT_EQ(Script_GetByIndex(parent)->m_pStatics, first);
  // Would be script 77, but the game has two.
  EXPECT_EQ(Function_GetStatics(100000 + 77), nullptr);

  // "@@CopyStatic@@" and "@@SetStatic@@" work on the running code's statics.
  CCode* parentCode = Script_GetByIndex(parent)->m_pCode;
  // The parent's code has not run in this test, so its static struct is put there by hand for the
  // child to link to.
  parentCode->m_pStaticStruct = Method_New();
  // A minimal frame in place of a running script. The built-ins reach the running code through
  // g_pCurrentFrame, its level and the level's pCode, so just these are filled in.
  VMLevel level{};
  VMFrame frame{};
  frame.pLevel = &level;
  frame.pLevel->pCode = Script_GetByIndex(child)->m_pCode;
  g_pCurrentFrame = &frame;
  CallBuiltin("@@CopyStatic@@", {Num(100000 + parent)});
  CObjectBase* childStatics = frame.pLevel->pCode->m_pStaticStruct;
  ASSERT_NE(childStatics, nullptr);
  // "@@CopyStatic@@" made a static struct for the child and linked it to the parent's as its
  // prototype, so that lookups can go on from child to parent.
  EXPECT_EQ(childStatics->m_pPrototype, parentCode->m_pStaticStruct);
  EXPECT_STREQ(childStatics->m_pClassName, frame.pLevel->pCode->m_pName);
  CObjectBase* self = Struct("self");
  CallBuiltin("@@SetStatic@@", {}, self);
  // "@@SetStatic@@" makes the statics of the running code the prototype of self, which completes
  // the chain from self to child to parent.
  EXPECT_EQ(self->m_pPrototype, childStatics);
  // The frame is a local variable of this test, so the global must not go on pointing at it.
  g_pCurrentFrame = nullptr;
}

// ---- Function scripts called from native code ----

TEST_F(Operators, ScriptFunctionsRunFromNativeCode) {
  kvb::GameBuilder b;
  // The code uses an argument object and keeps its locals (flags 3).
  const int code = b.AddCode("kvl_Script_f", "push.d 9\nconv.d.v\nret.v", {.args = 0, .flags = 3});
  b.AddScript("kvl_Script_f", code);
  ASSERT_TRUE(Load(b));
  CMethodObject* f = Native(nullptr, 3);
  // Turns the object into a script function: with no native routine set, the call has to go
  // through m_pScript.
  f->m_pNative = nullptr;
  f->m_pScript = Script_GetByIndex(0);
  CObjectBase* self = Struct("self");
  RValue args[2] = {Num(1), Num(2)};
  RValue result = g_undefinedRV;
  // JS_Call gives 0 on success and leaves the script's return value, here 9, in result.
  EXPECT_EQ(JS_Call(self, nullptr, &result, f, 2, args), 0);
  EXPECT_EQ(result.val, 9);
}

TEST_F(Operators, StructText) {
  CObjectBase* s = Struct("s");
  RValue text;
  JS_ToString(&text, &(const RValue&)Obj(s));
  EXPECT_EQ(Text(text), "{  }");
  RValue_Free(&text);

  s->AddReal("a", 1, 7);
  s->AddString("b", "x", 7);
  // Must not show up in the text, and neither may the next member, which has flags 0 and an id
  // below 100000, where variable numbers start.
  s->AddReal("@@hidden@@", 3, 7);
  s->AddRealById(99999, 1, 0);
  RValue v = Obj(s);
  JS_ToString(&text, &v);
  const std::string printed = Text(text);
  RValue_Free(&text);
  // The order in which members are listed is not fixed, so both orders are accepted.
  EXPECT_TRUE(printed == "{ a : 1, b : x }" || printed == "{ b : x, a : 1 }") << printed;

  CObjectBase* inner = Struct("inner");
  // The struct contains itself. Printing has to notice this and write the warning, or it would go
  // on without end.
  inner->AddObject("me", inner, 7);
  RValue iv = Obj(inner);
  JS_ToString(&text, &iv);
  EXPECT_NE(Text(text).find("\"Warning: recursive struct found\""), std::string::npos) << Text(text);
  RValue_Free(&text);
}

}  // namespace

namespace {

// The operators as compiled code calls them: arguments on the value stack, the result pushed.
TEST_F(Operators, ThroughBytecode) {
  // Compiled calls carry the number of the function. It depends on the order of registration, so
  // it is looked up here and not written into the texts.
  int32_t typeOf, newArray, instanceOf;
  ASSERT_TRUE(Function_Find("@@typeof@@", &typeOf));
  ASSERT_TRUE(Function_Find("@@NewKVLArray@@", &newArray));
  ASSERT_TRUE(Function_Find("@@instanceof@@", &instanceOf));
  // An index of 12 with 2 arguments gives "call.i $12 2".
  const auto call = [](int32_t index, int argc) { return "call.i $" + std::to_string(index) + " " + std::to_string(argc); };
  struct Case {
    std::string text;
    const char* type;
  };
  const Case cases[] = {
      {"push.i 5\nconv.i.v\n" + call(typeOf, 1), "number"},
      {"push.b 1\nconv.b.v\n" + call(typeOf, 1), "boolean"},
      {"push.d 1\nconv.d.v\npush.d 2\nconv.d.v\n" + call(newArray, 2) + "\n" + call(typeOf, 1), "[[unknown]]"},
  };
  for (const Case& c : cases) {
    kvb::GameBuilder b;
    const int entry = b.AddCode("t", c.text + "\nret.v");
    ASSERT_TRUE(Load(b));
    RValue r = Run(entry);
    EXPECT_EQ(Text(r), c.type) << c.text;
    RValue_Free(&r);
  }

  // An array literal keeps its argument order: the first argument is element 0.
  kvb::GameBuilder b;
  // The argument pushed last is the first one of the call. Pushing 2 and then 1 therefore makes
  // the array [1, 2].
  const int entry = b.AddCode("a", "push.d 2\nconv.d.v\npush.d 1\nconv.d.v\n" + call(newArray, 2) + "\nret.v");
  ASSERT_TRUE(Load(b));
  RValue array = Run(entry);
  ASSERT_EQ(array.kind, uint32_t(VALUE_ARRAY));
  EXPECT_EQ(ArrayRef_Item(array.pArray, 0)->val, 1);
  EXPECT_EQ(ArrayRef_Item(array.pArray, 1)->val, 2);
  RValue_Free(&array);
}

}  // namespace
