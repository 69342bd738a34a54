// Debug references and the controls built on them, on script structs: reading and writing
// through a root and an element reference, a destroyed root making its controls unreadable, and
// the errors of dbg_drop_down and dbg_button.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "debug/Debug_Events.h"
#include "foundation/system/ErrorHook.h"
#include "debug/overlay/DebugRefs.h"
#include "debug/overlay/DebugViews.h"
#include "foundation/values/ArrayRef.h"
#include "foundation/values/ObjectBase.h"
#include "foundation/values/RValue.h"
#include "runner/Run_Command.h"
#include "support/ScriptWorld.h"
#include "vm/Code_Function.h"
#include "vm/VM_Error.h"
#include "vm/VM_Exception.h"
#include "vm/Code_Variable.h"
#include "vm/Variable_BuiltIn.h"

namespace {

struct OverlayRaised {
  std::string message;
};
void ThrowOverlayRaised(const char* message) { throw OverlayRaised{message}; }

class OverlayRefs : public ScriptWorld {
 protected:
  void SetUp() override {
    ScriptWorld::SetUp();
    Function_Clear();
    RegisterFunctions_DebugOverlayGraphics();
    DbgView_DeleteAll();
    m_Saved = GetRaiseErrorHook();
    SetRaiseErrorHook(ThrowOverlayRaised);
    g_VMErrorCapture = 0;  // errors are reported, not only flagged
    // With a name map (a loaded game) a runtime error is thrown as a script exception.
    Code_Variable_FindAlloc("hp");
  }
  void TearDown() override {
    SetRaiseErrorHook(m_Saved);
    DbgView_DeleteAll();
    Function_Clear();
    g_ConsoleDebugWords = 0;
    ScriptWorld::TearDown();
  }
  static RValue Call(const char* name, std::vector<RValue> args) {
    int32_t index = -1;
    EXPECT_TRUE(Function_Find(name, &index)) << name;
    const char* n = nullptr;
    TRoutine routine = nullptr;
    int32_t count = 0;
    Function_GetByIndex(index, &n, &routine, &count);
    RValue result{{.v64 = 0}, 0, VALUE_UNDEFINED};
    routine(result, nullptr, nullptr, int(args.size()), args.data());
    return result;
  }
  // The message a call raises, "" when none.
  static std::string ErrorOf(const char* name, std::vector<RValue> args) {
    try {
      Call(name, std::move(args));
    } catch (const OverlayRaised& e) {
      return e.message;
    } catch (const QZKVLException& e) {  // a runtime error thrown as a script exception
      const RValue* m = e.m_Value.kind == VALUE_OBJECT && e.m_Value.pObj ? e.m_Value.pObj->FindMember("message") : nullptr;
      const char* text = m ? RValue_GetString(m) : nullptr;
      return text ? text : "<no message>";
    }
    return "";
  }
  RaiseErrorHook m_Saved = nullptr;
  static int32_t RefOf(const RValue& v) { return int32_t(v.v64 & 0xFFFFFFFF); }
};

TEST_F(OverlayRefs, ReadAndWriteThroughARootAndAnElement) {
  CObjectBase* s = NewRootedStruct("holder");
  RValue value = Num(7);
  Variable_SetValue(s, Code_Variable_FindAlloc("hp"), kDbgRefNoIndex, &value);
  RValue target{{.v64 = 0}, 0, VALUE_OBJECT};
  target.pObj = s;
  const RValue ref = Call("ref_create", {target, Str("hp")});
  ASSERT_EQ(ref.kind & KIND_MASK, VALUE_REF);
  EXPECT_EQ(uint32_t(uint64_t(ref.v64) >> 32), kDbgRefType);
  EXPECT_STREQ(DbgRef_Name(RefOf(ref)), "hp");
  RValue out{{.v64 = 0}, 0, VALUE_UNDEFINED};
  ASSERT_TRUE(DbgRef_Get(RefOf(ref), &out));
  EXPECT_EQ(out.val, 7);
  RValue nine = Num(9);
  EXPECT_TRUE(DbgRef_Set(RefOf(ref), &nine));
  ASSERT_TRUE(DbgRef_Get(RefOf(ref), &out));
  EXPECT_EQ(out.val, 9);
  // An element child of a number: neither array nor struct, so it cannot be read.
  const RValue child = Call("ref_create", {ref, Num(3)});
  EXPECT_STREQ(DbgRef_Name(RefOf(child)), "hp@3");
  EXPECT_FALSE(DbgRef_Get(RefOf(child), &out));
  // A slider on it lands in a Default view and opens the overlay's view entry.
  Call("dbg_slider", {ref, Num(0), Num(10)});
  ASSERT_NE(DbgView_Current(), nullptr);
  EXPECT_EQ(DbgView_Current()->name, "Default");
  EXPECT_EQ(g_ConsoleDebugWords & 0x40000100u, 0x40000100u);
}

TEST_F(OverlayRefs, NoInstanceMakesNoReference) {
  const int32_t count = DbgRef_Count();
  EXPECT_EQ(ErrorOf("ref_create", {Num(123456), Str("hp")}), "Unable to create a ref");  // no such instance
  EXPECT_EQ(ErrorOf("ref_create", {Num(123456), Str("hp"), Num(2)}), "Unable to create a ref");
  EXPECT_EQ(DbgRef_Count(), count);
}

TEST_F(OverlayRefs, DropDownAndButtonErrors) {
  CObjectBase* s = NewRootedStruct("holder2");
  RValue target{{.v64 = 0}, 0, VALUE_OBJECT};
  target.pObj = s;
  const RValue ref = Call("ref_create", {target, Str("level")});
  RValue labels{{.v64 = 0}, 0, VALUE_UNDEFINED};
  CreateRealArray(&labels, 2, 1.0, 2.0);
  EXPECT_EQ(ErrorOf("dbg_drop_down", {ref, Str("Low,Mid:5,High"), labels}),
            "dbg_drop_down :: when value array is not provided, label array is not supported.");
  EXPECT_EQ(ErrorOf("dbg_button", {Str("Go"), Num(-5)}), "argument 1 needs to be function");  // names no function
  EXPECT_EQ(ErrorOf("dbg_drop_down", {ref, Str("Low,Mid:5,High")}), "");
  RValue_Free(&labels);
}

}  // namespace
