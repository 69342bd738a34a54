// The maths unit's test world: the built-in fixture with the unit registered, the epsilon and
// the random generator put back afterwards, and strings read back as texts.
#pragma once
#include "BuiltinsFixture.h"
#include "builtins/Function_Math.h"
#include "foundation/text/Random.h"
#include "vm/VMArith.h"
#include "vm/VM_Services.h"

class Maths : public Builtins {
 public:
  void SetUp() override {
    Builtins::SetUp();
    RegisterFunctions_Math();
    m_SavedMethod = g_pfnMethodBuiltin;
    g_pfnMethodBuiltin = F_Method;
  }
  void TearDown() override {
    g_pfnMethodBuiltin = m_SavedMethod;
    g_VMCompareEpsilon = 0.00001;
    Random_Seed(0);
    Builtins::TearDown();
  }
  // The string a call returns ("<kind>" when it is no string).
  std::string CallText(const char* name, std::vector<RValue> args) {
    const RValue r = Call(name, std::move(args));
    if (RValue_Kind(&r) != VALUE_STRING) return std::string("<") + RValue_KindName(&r) + ">";
    const char* text = RValue_GetString(&r);
    return text ? text : "";
  }
  double CallReal(const char* name, std::vector<RValue> args) {
    const RValue r = Call(name, std::move(args));
    return RValue_ToReal(&r);
  }
  // An array of strings.
  RValue Strings(std::initializer_list<const char*> items) {
    RValue a = Array({});
    int32_t i = 0;
    for (const char* s : items) {
      RValue item = Str(s);
      Array_SetElement(&a, &item, nullptr, i++);
      RValue_SetUndefined(&item);
    }
    return a;
  }
  // Registers a native routine as a built-in and gives its index as a number value.
  RValue Callback(const char* name, TRoutine routine) {
    Function_Add(name, routine, -1);
    int32_t index = -1;
    Function_Find(name, &index);
    return Num(index);
  }
  // The elements' texts, joined by '|'.
  static std::string Joined(const RValue& array) {
    std::string out;
    if (RValue_Kind(&array) != VALUE_ARRAY || !array.pArray) return "<no array>";
    for (int32_t i = 0; i < array.pArray->m_Length; ++i) out += (i ? "|" : "") + Text(array.pArray->m_Items[i]);
    return out;
  }
  TRoutine m_SavedMethod = nullptr;
};
