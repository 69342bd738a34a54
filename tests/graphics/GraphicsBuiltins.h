// Graphics built-ins called through the built-in table as the interpreter calls them, on the
// interpreter's fixture (raised errors come back as text) with the renderer's globals reset.
#pragma once
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "GraphicsFixture.h"
#include "VmFixture.h"
#include "foundation/values/ArrayRef.h"
#include "foundation/values/ObjectBase.h"
#include "support/BuiltinCall.h"
#include "vm/Code_Function.h"

class GraphicsBuiltins : public VmFixture {
 public:
  void SetUp() override {
    VmFixture::SetUp();
    ResetGraphicsGlobals();
    g_GLES2 = 0;  // no GL calls unless a test sets up a context
    Function_Clear();
  }
  void TearDown() override {
    for (RValue& v : m_Kept) RValue_SetUndefined(&v);
    m_Kept.clear();
    Function_Clear();
    g_GraphicsReady = 0;
    VmFixture::TearDown();
  }

  RValue Call(const char* name, std::vector<RValue> args = {}) {
    RValue& result = m_Kept.emplace_back(RValue{{.v64 = 0}, 0, VALUE_UNDEFINED});
    CallBuiltin(name, args, result);
    return result;
  }
  std::string ErrorFrom(const char* name, std::vector<RValue> args = {}) {
    return Raised([&] { Call(name, std::move(args)); });
  }
  RValue Keep(RValue v) { return m_Kept.emplace_back(v); }
  static RValue Ref(uint32_t type, int32_t index) { return {{.v64 = MakeReferenceHandle(type, index)}, 0, VALUE_REF}; }
  RValue Array(const std::vector<double>& items) {
    RValue a = {{.pArray = ArrayRef_New()}, 0, VALUE_ARRAY};
    ScriptArray_Resize(a.pArray, int32_t(items.size()));
    for (size_t i = 0; i < items.size(); ++i) *ArrayRef_Item(a.pArray, int32_t(i)) = Num(items[i]);
    return Keep(a);
  }
  static double Member(const RValue& s, const char* name) {
    const RValue* m = s.pObj->FindMember(name);
    return m ? m->val : -12345;
  }

  std::deque<RValue> m_Kept;
  LogCapture console;
};
