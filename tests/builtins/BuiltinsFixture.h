// The built-in tests' world: the interpreter fixture with the ds and matrix built-ins registered,
// calls made through the built-in table as the interpreter makes them, the log captured, and every
// container destroyed afterwards.
#pragma once
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "VmFixture.h"
#include "builtins/Function_Data_Structures.h"
#include "builtins/Function_Matrix.h"
#include "foundation/ds/DsHandleTable.h"
#include "foundation/system/Support.h"
#include "foundation/values/ArrayRef.h"
#include "support/BuiltinCall.h"
#include "support/LogCapture.h"
#include "vm/Code_Function.h"
#include "vm/VM_Args.h"
#include "vm/VM_Error.h"

class Builtins : public VmFixture {
 public:
  void SetUp() override {
    VmFixture::SetUp();
    Function_Clear();
    RegisterFunctions_DataStructures();
    RegisterFunctions_Matrix();
  }
  void TearDown() override {
    for (RValue& v : m_Kept) RValue_SetUndefined(&v);
    m_Kept.clear();
    Ds_DestroyAll();
    DsPrecision_Set(1e-08);
    Function_Clear();
    VmFixture::TearDown();
  }

  // Calls the registered built-in with the arguments, as the call instruction does: the current
  // built-in set around it, the result starting undefined. The result is kept for release.
  RValue Call(const char* name, std::vector<RValue> args = {}) {
    RValue& result = Keep(Undefined());
    CallBuiltin(name, args, result);
    return result;
  }
  // The error text the call raises, "" when none.
  std::string ErrorFrom(const char* name, std::vector<RValue> args = {}) {
    return Raised([&] { Call(name, std::move(args)); });
  }

  RValue& Keep(RValue v) { return m_Kept.emplace_back(v); }
  RValue S(const char* text) { return Keep(Str(text)); }
  static RValue Undefined() { return {{.v64 = 0}, 0, VALUE_UNDEFINED}; }
  static RValue B(bool b) { return {{.val = b ? 1.0 : 0.0}, 0, VALUE_BOOL}; }
  static RValue Ref(uint32_t type, int32_t index) { return {{.v64 = MakeReferenceHandle(type, index)}, 0, VALUE_REF}; }
  RValue Array(std::initializer_list<double> items) {
    RValue a = Undefined();
    int32_t i = 0;
    for (double d : items) {
      RValue item = Num(d);
      RValue_SetIndexed(&a, &item, nullptr, i++);
    }
    if (!i) a = {{.pArray = ArrayRef_New()}, 0, VALUE_ARRAY};
    return Keep(a);
  }
  static std::vector<double> Numbers(const RValue& array) {
    std::vector<double> out;
    if (RValue_Kind(&array) != VALUE_ARRAY) return out;
    for (int32_t i = 0; i < array.pArray->m_Length; ++i) out.push_back(RValue_ToReal(&array.pArray->m_Items[i]));
    return out;
  }
  static int32_t IndexOf(const RValue& handle) { return ReferenceHandle_Index(handle.v64); }
  // The text form of any value.
  static std::string Text(const RValue& v) {
    TextBuffer buffer = {nullptr, nullptr, 0};
    RValue_ToString(&buffer, &v);
    std::string text = buffer.start ? buffer.start : "";
    TextBuffer_Free(&buffer);
    return text;
  }

  LogCapture m_Log;
  std::deque<RValue> m_Kept;
};
