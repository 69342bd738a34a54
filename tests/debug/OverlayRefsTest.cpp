// Debug references and the controls built on them, on script structs: reading and writing
// through a root and an element reference, a destroyed root making its controls unreadable, and
// the errors of dbg_drop_down and dbg_button.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "debug/Debug_Events.h"
#include "foundation/system/ErrorHook.h"
#include "debug/overlay/DebugRefs.h"
#include "debug/overlay/DebugViews.h"
#include "builtins/Torvik_Functions.h"
#include "foundation/values/GC.h"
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

// A struct holding an array and a struct, reached through member, element and indexed children;
// the chain reads and writes in place.
TEST_F(OverlayRefs, MemberElementAndIndexedChildrenReadAndWrite) {
  CObjectBase* s = NewRootedStruct("holder3");
  RValue inner = NewStruct();
  RValue ten = Num(10);
  Variable_SetValue(inner.pObj, Code_Variable_FindAlloc("speed"), kDbgRefNoIndex, &ten);
  Variable_SetValue(s, Code_Variable_FindAlloc("pos"), kDbgRefNoIndex, &inner);
  RValue list{{.v64 = 0}, 0, VALUE_UNDEFINED};
  CreateRealArray(&list, 3, 5.0, 6.0, 7.0);
  Variable_SetValue(s, Code_Variable_FindAlloc("inventory"), kDbgRefNoIndex, &list);
  RValue pick = Str("2");
  Variable_SetValue(s, Code_Variable_FindAlloc("pick"), kDbgRefNoIndex, &pick);
  RValue target{{.v64 = 0}, 0, VALUE_OBJECT};
  target.pObj = s;

  const RValue pos = Call("ref_create", {target, Str("pos")});
  const RValue speed = Call("ref_create", {pos, Str("speed")});
  EXPECT_STREQ(DbgRef_Name(RefOf(speed)), "pos");  // a member keeps its parent's name
  const RValue inv = Call("ref_create", {target, Str("inventory")});
  const RValue second = Call("ref_create", {target, Str("inventory"), Num(2)});
  EXPECT_STREQ(DbgRef_Name(RefOf(second)), "inventory@2");
  const RValue pickRef = Call("ref_create", {target, Str("pick")});
  const RValue picked = Call("ref_create", {inv, pickRef});
  EXPECT_STREQ(DbgRef_Name(RefOf(picked)), "inventory@pick");
  const RValue rootPicked = Call("ref_create", {target, Str("inventory"), pickRef});
  EXPECT_STREQ(DbgRef_Name(RefOf(rootPicked)), "inventory@pick");
  const RValue whole = Call("ref_create", {inv});
  EXPECT_STREQ(DbgRef_Name(RefOf(whole)), "inventory");

  RValue out{{.v64 = 0}, 0, VALUE_UNDEFINED};
  ASSERT_TRUE(DbgRef_Get(RefOf(speed), &out));
  EXPECT_EQ(out.val, 10);
  // The index reference holds the text "2": converted, it picks the last element.
  ASSERT_TRUE(DbgRef_Get(RefOf(picked), &out));
  EXPECT_EQ(out.val, 7);
  ASSERT_TRUE(DbgRef_Get(RefOf(rootPicked), &out));
  EXPECT_EQ(out.val, 7);
  ASSERT_TRUE(DbgRef_Get(RefOf(whole), &out));
  EXPECT_EQ(out.kind & KIND_MASK, VALUE_ARRAY);
  RValue_Free(&out);

  RValue v = Num(42);
  EXPECT_TRUE(DbgRef_Set(RefOf(speed), &v));
  EXPECT_TRUE(Variable_GetValue(inner.pObj, Code_Variable_FindAlloc("speed"), kDbgRefNoIndex, &out, false, false));
  EXPECT_EQ(out.val, 42);
  v = Num(99);
  EXPECT_TRUE(DbgRef_Set(RefOf(picked), &v));
  ASSERT_TRUE(DbgRef_Get(RefOf(second), &out));
  EXPECT_EQ(out.val, 99);  // the same element, written in place
  // An index that goes out of range makes the child unreadable, and unwritable.
  RValue nine = Num(9);
  Variable_SetValue(s, Code_Variable_FindAlloc("pick"), kDbgRefNoIndex, &nine);
  EXPECT_FALSE(DbgRef_Get(RefOf(picked), &out));
  EXPECT_FALSE(DbgRef_Set(RefOf(picked), &v));
  RValue_Free(&list);
  // Texts and separators of references: one control per reference, labelled by its name.
  const RValue text = Call("dbg_text", {speed});
  ASSERT_EQ(text.kind & KIND_MASK, VALUE_PTR);
  EXPECT_EQ(static_cast<DbgControl*>(text.ptr)->label, "pos");
  EXPECT_EQ(static_cast<DbgControl*>(text.ptr)->fullWidth, 1);
  RValue pair{{.v64 = 0}, 0, VALUE_UNDEFINED};
  RValue refs[2] = {speed, second};
  for (int i = 0; i < 2; ++i) RValue_SetIndexed(&pair, &refs[i], nullptr, i);
  const RValue last = Call("dbg_text_separator", {pair, Num(2)});
  EXPECT_EQ(static_cast<DbgControl*>(last.ptr)->label, "inventory@2");
  int32_t made = 0;
  for (DbgControl* c = DbgView_Current()->current->first; c; c = c->next) ++made;
  EXPECT_EQ(made, 3);
  RValue_Free(&pair);
}

TEST_F(OverlayRefs, ADestroyedRootFailsItsChildrenAndIsNotRevived) {
  RValue holder = NewStruct();
  RValue ten = Num(10);
  Variable_SetValue(holder.pObj, Code_Variable_FindAlloc("hp"), kDbgRefNoIndex, &ten);
  const RValue ref = Call("ref_create", {holder, Str("hp")});
  const RValue child = Call("ref_create", {ref});
  RValue out{{.v64 = 0}, 0, VALUE_UNDEFINED};
  ASSERT_TRUE(DbgRef_Get(RefOf(ref), &out));
  holder = RValue{{.v64 = 0}, 0, VALUE_UNDEFINED};  // the only holder lets go
  CollectAll();
  EXPECT_FALSE(DbgRef_Get(RefOf(ref), &out));
  EXPECT_FALSE(DbgRef_Get(RefOf(child), &out));
  RValue v = Num(1);
  EXPECT_FALSE(DbgRef_Set(RefOf(ref), &v));
  NewRootedStruct("another");  // a new struct does not revive the reference
  EXPECT_FALSE(DbgRef_Get(RefOf(ref), &out));
}

// A drop-down's struct items live as long as the control, also when the script lets go of them.
TEST_F(OverlayRefs, DropDownKeepsItsStructItemsAlive) {
  CObjectBase* s = NewRootedStruct("holder7");
  RValue target{{.v64 = 0}, 0, VALUE_OBJECT};
  target.pObj = s;
  const RValue choice = Call("ref_create", {target, Str("choice")});
  RValue item = NewStruct();
  RValue five = Num(5);
  Variable_SetValue(item.pObj, Code_Variable_FindAlloc("hp"), kDbgRefNoIndex, &five);
  const RValue watch = Call("ref_create", {item, Str("hp")});  // weak: tells whether the item lives
  RValue items{{.v64 = 0}, 0, VALUE_UNDEFINED};
  RValue_SetIndexed(&items, &item, nullptr, 0);
  const RValue control = Call("dbg_drop_down", {choice, items});
  RValue_Free(&items);
  item = RValue{{.v64 = 0}, 0, VALUE_UNDEFINED};
  CollectAll();
  RValue out{{.v64 = 0}, 0, VALUE_UNDEFINED};
  EXPECT_TRUE(DbgRef_Get(RefOf(watch), &out));
  EXPECT_TRUE(DbgControl_Delete(control.ptr));
  CollectAll();
  EXPECT_FALSE(DbgRef_Get(RefOf(watch), &out));
}

TEST_F(OverlayRefs, WrongHandlesAreReported) {
  const RValue list{{.v64 = MakeReferenceHandle(REFID_DS_LIST, 0)}, 0, VALUE_REF};
  EXPECT_EQ(ErrorOf("ref_create", {list, Str("hp")}), "argument 0 invalid handle, expecting dbgref got ds_list");
  CObjectBase* s = NewRootedStruct("holder4");
  RValue target{{.v64 = 0}, 0, VALUE_OBJECT};
  target.pObj = s;
  const RValue ref = Call("ref_create", {target, Str("hp")});
  EXPECT_EQ(ErrorOf("ref_create", {ref, list}), "argument 1 invalid handle, expecting dbgref got ds_list");
}

// The table grows by half of max(10, count); a dbgref past it is reported.
TEST_F(OverlayRefs, TableCapacityBoundsTheHandles) {
  CObjectBase* s = NewRootedStruct("holder5");
  RValue target{{.v64 = 0}, 0, VALUE_OBJECT};
  target.pObj = s;
  Call("ref_create", {target, Str("hp")});
  const int32_t count = DbgRef_Count(), capacity = DbgRef_Capacity();
  EXPECT_GE(capacity, count);
  EXPECT_TRUE(capacity == 15 || capacity == 22 || capacity == 33 || capacity == 49 || capacity > 49) << capacity;
  RValue beyond{{.v64 = MakeReferenceHandle(kDbgRefType, capacity + 5)}, 0, VALUE_REF};
  EXPECT_NE(ErrorOf("dbg_watch", {beyond}).find("invalid reference to (dbgref)"), std::string::npos);
}

TEST_F(OverlayRefs, EachButtonKeepsItsOwnCallback) {
  CObjectBase* s = NewRootedStruct("holder6");
  RValue target{{.v64 = 0}, 0, VALUE_OBJECT};
  target.pObj = s;
  const RValue sprite = Call("ref_create", {target, Str("spr")});
  const RValue image = Call("ref_create", {target, Str("img")});
  Function_Add("kvl_test_first", [](RValue&, CInstance*, CInstance*, int, RValue*) {}, 0);
  Function_Add("kvl_test_second", [](RValue&, CInstance*, CInstance*, int, RValue*) {}, 0);
  int32_t first = -1, second = -1;
  ASSERT_TRUE(Function_Find("kvl_test_first", &first));
  ASSERT_TRUE(Function_Find("kvl_test_second", &second));
  const int32_t before = DbgRef_Count();
  Call("dbg_button", {Str("Go"), Num(first)});
  Call("dbg_sprite_button", {Num(second), sprite, image});
  ASSERT_EQ(DbgRef_Count(), before + 2);
  RValue a{{.v64 = 0}, 0, VALUE_UNDEFINED}, b{{.v64 = 0}, 0, VALUE_UNDEFINED};
  ASSERT_TRUE(DbgRef_Get(before, &a));
  ASSERT_TRUE(DbgRef_Get(before + 1, &b));
  EXPECT_EQ(a.val, first);
  EXPECT_EQ(b.val, second);
  EXPECT_NE(std::string(DbgRef_Name(before)), DbgRef_Name(before + 1));
  EXPECT_EQ(std::string(DbgRef_Name(before)).rfind("@@DbgRef", 0), 0u);
  EXPECT_EQ(ErrorOf("dbg_sprite_button", {Num(-5), sprite, image}), "argument 0 needs to be function");
}

// Copy writes each readable control's value under its reference's name as pretty JSON; Paste
// into another section whose references share the names copies the values across.
TEST_F(OverlayRefs, CopyAndPasteBetweenSections) {
  CObjectBase* from = NewRootedStruct("from");
  CObjectBase* to = NewRootedStruct("to");
  RValue a{{.v64 = 0}, 0, VALUE_OBJECT}, b{{.v64 = 0}, 0, VALUE_OBJECT};
  a.pObj = from;
  b.pObj = to;
  RValue v = Num(3.5);
  Variable_SetValue(from, Code_Variable_FindAlloc("gain"), kDbgRefNoIndex, &v);
  v = Str("fast");
  Variable_SetValue(from, Code_Variable_FindAlloc("mode"), kDbgRefNoIndex, &v);
  RValue_Free(&v);
  Call("dbg_section", {Str("A")});
  Call("dbg_slider", {Call("ref_create", {a, Str("gain")}), Num(0), Num(10)});
  Call("dbg_text_input", {Call("ref_create", {a, Str("mode")})});
  Call("dbg_watch", {Call("ref_create", {a, Str("gain")})});  // a watch adds nothing
  DbgSection* sa = DbgView_Current()->current;
  Call("dbg_section", {Str("B")});
  Call("dbg_slider", {Call("ref_create", {b, Str("gain")}), Num(0), Num(10)});
  Call("dbg_text_input", {Call("ref_create", {b, Str("mode")})});
  DbgSection* sb = DbgView_Current()->current;
  const std::string text = sa->CopyJSON();
  EXPECT_NE(text.find("\"gain\":3.5"), std::string::npos) << text;
  EXPECT_NE(text.find("\n"), std::string::npos) << text;  // json-c's pretty form
  sb->PasteJSON(text.c_str());
  RValue out{{.v64 = 0}, 0, VALUE_UNDEFINED};
  ASSERT_TRUE(Variable_GetValue(to, Code_Variable_FindAlloc("gain"), kDbgRefNoIndex, &out, false, false));
  EXPECT_EQ(out.val, 3.5);
  ASSERT_TRUE(Variable_GetValue(to, Code_Variable_FindAlloc("mode"), kDbgRefNoIndex, &out, false, false));
  EXPECT_STREQ(RValue_GetString(&out), "fast");
  RValue_Free(&out);
  // Not JSON, and JSON that is not an object: nothing changes.
  sb->PasteJSON("{ gain");
  sb->PasteJSON("[1, 2]");
  ASSERT_TRUE(Variable_GetValue(to, Code_Variable_FindAlloc("gain"), kDbgRefNoIndex, &out, false, false));
  EXPECT_EQ(out.val, 3.5);
}

}  // namespace

// Value conversions of the text input and the colour editor, and the integer slider's arguments.
TEST(OverlayControlValues, TextInputTypesAndColourBytes) {
  struct Case {
    const char* type;
    const char* text;
    uint32_t kind;
    double number;
  };
  const Case cases[] = {
      {"int", "42", VALUE_INT64, 42}, {"d", "-7", VALUE_INT64, -7},   {"real", "2.5", VALUE_REAL, 2.5},
      {"float", "1e3", VALUE_REAL, 1000}, {"g", "0.25", VALUE_REAL, 0.25}, {"string", "42", VALUE_STRING, 0},
      {"number", "3", VALUE_STRING, 0},  {"s", "text", VALUE_STRING, 0},
  };
  for (const Case& c : cases) {
    RValue v = DbgTextInput_Value(c.text, DbgTextInput_Type(c.type));
    ASSERT_EQ(v.kind & KIND_MASK, c.kind) << c.type;
    if (c.kind == VALUE_INT64) { EXPECT_EQ(double(v.v64), c.number) << c.type; }
    if (c.kind == VALUE_REAL) { EXPECT_EQ(v.val, c.number) << c.type; }
    if (c.kind == VALUE_STRING) { EXPECT_STREQ(RValue_GetString(&v), c.text) << c.type; }
    RValue_Free(&v);
  }
  // Red 1, green 0.5, blue 0, alpha passed through: 0x80 << 24 | 0x7F << 8 | 0xFF.
  const RValue c = DbgColour_Value(1.0f, 0.5f, 0.0f, 128.0f / 255.0f);
  EXPECT_EQ(c.kind & KIND_MASK, VALUE_INT64);
  EXPECT_EQ(c.v64, 0x80007FFFll);
  EXPECT_EQ(DbgColour_Value(1, 1, 1, 1).v64, 0xFFFFFFFFll);
}

TEST(OverlayControlValues, SpriteButtonSubRectangleStaysInTheCrop) {
  struct Case {
    int32_t subX, subY, subW, subH;
    std::array<int32_t, 4> out;  // x, y, width, height in a 32 x 16 crop
  };
  const Case cases[] = {
      {0, 0, 0, 0, {0, 0, 32, 16}},      // the whole frame
      {8, 4, 8, 8, {8, 4, 8, 8}},        // inside
      {24, 8, 20, 20, {24, 8, 8, 8}},    // cut at the crop's edge
      {40, 20, 5, 5, {0, 0, 5, 5}},      // a start past the crop is 0
      {-3, 2, 0, 0, {0, 2, 32, 14}},
  };
  for (const Case& c : cases) {
    std::array<int32_t, 4> got{};
    DbgSpriteButton_SubRect(32, 16, c.subX, c.subY, c.subW, c.subH, &got[0], &got[1], &got[2], &got[3]);
    EXPECT_EQ(got, c.out) << c.subX << "," << c.subY;
  }
}

namespace {
}  // namespace
