// The misc and platform units' test world: the built-in fixture with the misc, platform, stub
// and wallpaper groups registered, strings read back as texts, and struct members by name.
#pragma once
#include <string>
#include <vector>

#include "BuiltinsFixture.h"
#include "builtins/Function_Misc.h"
#include "builtins/GifWriter.h"
#include "builtins/Torvik_Functions.h"
#include "foundation/values/JSObject.h"
#include "foundation/values/ObjectBase.h"
#include "vm/Code_Variable.h"
#include "vm/Variable_BuiltIn.h"

class Misc : public Builtins {
 public:
  void SetUp() override {
    Builtins::SetUp();
    RegisterFunctions_Misc();
    RegisterFunctions_Torvik();
    RegisterFunctions_Win8Stubs();
    RegisterFunctions_Wallpaper();
  }
  void TearDown() override {
    GifWriter_CloseAll();
    Builtins::TearDown();
  }
  std::string CallText(const char* name, std::vector<RValue> args = {}) {
    const RValue r = Call(name, std::move(args));
    if (RValue_Kind(&r) != VALUE_STRING) return std::string("<") + RValue_KindName(&r) + ">";
    const char* text = RValue_GetString(&r);
    return text ? text : "";
  }
  double CallReal(const char* name, std::vector<RValue> args = {}) {
    const RValue r = Call(name, std::move(args));
    return RValue_ToReal(&r);
  }
  uint32_t CallKind(const char* name, std::vector<RValue> args = {}) {
    const RValue r = Call(name, std::move(args));
    return RValue_Kind(&r);
  }
  bool CallBool(const char* name, std::vector<RValue> args = {}) {
    const RValue r = Call(name, std::move(args));
    return RValue_ToBool(&r);
  }
  // A new plain struct value, kept for the test.
  RValue NewStruct() {
    RValue s = Undefined();
    RValue_NewStruct(&s);
    InitStructObject(&s, nullptr, nullptr, 0, nullptr);
    return s;
  }
  static RValue StructValue(CObjectBase* o) { return {{.pObj = o}, 0, VALUE_OBJECT}; }
  // Member access by name, as scripts write it.
  static void SetMember(CObjectBase* o, const char* name, const RValue& v) {
    RValue copy = v;
    Variable_SetValue(o, Code_Variable_FindAlloc(name), ARRAY_INDEX_NONE, &copy);
  }
  static RValue* Member(CObjectBase* o, const char* name) {
    const int32_t id = Code_Variable_Find(name);
    return id < 0 ? nullptr : o->FindSlot(id);
  }
  // The names of the object's set members in member-map order.
  static std::vector<std::string> Names(CObjectBase* o) {
    std::vector<std::string> out;
    if (!o->m_pMembers) return out;
    for (int32_t i = 0; i < o->m_pMembers->capacity; ++i) {
      const auto& e = o->m_pMembers->entries[i];
      if (e.hash && e.value && e.value->kind != VALUE_UNSET) out.push_back(Code_Variable_GetName(e.key));
    }
    return out;
  }
};
