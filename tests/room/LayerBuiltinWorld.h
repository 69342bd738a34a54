// The layer world with the layer built-ins installed, for tests that call them as a script would:
// each call's arguments are freed after it, and its result is kept until the test ends (it may
// hold a string or an array the test still reads).
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "LayerWorld.h"
#include "support/BuiltinCall.h"

inline RValue Num(double v) { return {{.val = v}, 0, VALUE_REAL}; }
inline RValue Str(const char* s) {
  RValue v{{.v64 = 0}, 0, VALUE_UNDEFINED};
  RValue_SetString(&v, s);
  return v;
}
inline RValue Undefined() { return {{.v64 = 0}, 0, VALUE_UNDEFINED}; }

class LayerBuiltinWorld : public LayerWorld {
 protected:
  void SetUp() override {
    LayerWorld::SetUp();
    Function_Layers_Install();
  }
  void TearDown() override {
    ReleaseResults();
    LayerWorld::TearDown();
  }
  // Frees the kept results; a fixture whose tables hold objects the results name calls it first.
  void ReleaseResults() {
    for (RValue& v : m_Keep) RValue_Free(&v);
    m_Keep.clear();
  }

  RValue Call(const char* name, std::vector<RValue> args) {
    RValue r;
    CallBuiltin(name, args, r);
    for (RValue& a : args) RValue_Free(&a);
    m_Keep.push_back(r);
    return r;
  }
  // The result and the message of the error that ended the call ("" when none).
  std::pair<RValue, std::string> Try(const char* name, std::vector<RValue> args) {
    RValue r = Undefined();
    const std::string error = RaisedBy([&] { CallBuiltin(name, args, r); });
    for (RValue& a : args) RValue_Free(&a);
    m_Keep.push_back(r);
    return {r, error};
  }
  double Real(const char* name, std::vector<RValue> args) {
    const RValue r = Call(name, std::move(args));
    EXPECT_EQ(RValue_Kind(&r), uint32_t(VALUE_REAL)) << name;
    return r.val;
  }

  std::vector<RValue> m_Keep;
};
