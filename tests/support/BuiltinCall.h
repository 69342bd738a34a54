// A registered built-in called as the interpreter's call instruction calls it: the current
// built-in set around the call (error messages name it), the result starting undefined.
#pragma once
#include <gtest/gtest.h>

#include <vector>

#include "vm/Code_Function.h"

// Calls the built-in into result; false (and a test failure) when no built-in has that name.
inline bool CallBuiltin(const char* name, std::vector<RValue>& args, RValue& result) {
  int32_t index = -1;
  if (!Function_Find(name, &index) || index >= 100000) {
    ADD_FAILURE() << "no built-in " << name;
    return false;
  }
  BuiltinFunction* saved = g_pCurrentBuiltin;
  g_pCurrentBuiltin = &g_pBuiltinFunctions[index];
  result = {{.v64 = 0}, 0, VALUE_UNDEFINED};
  try {
    g_pCurrentBuiltin->routine(result, nullptr, nullptr, int(args.size()), args.data());
  } catch (...) {
    g_pCurrentBuiltin = saved;
    throw;
  }
  g_pCurrentBuiltin = saved;
  return true;
}
