// The function index a method object stands for: what method_get_index and the debugger report.
#pragma once
#include <cstdint>

class CMethodObject;

// 100000 + the script's index for a script method, the built-in's index for a native one, -1
// when neither table holds it.
int32_t Method_GetFunctionIndex(const CMethodObject* method);
