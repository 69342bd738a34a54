// Value conversions that belong to the interpreter's argument readers. Foundation code (the ds
// containers above all) converts through these hooks, which the interpreter installs at start-up.
// Until then the least local forms apply: decimal text, "0x" and "0b" integers, the whole text
// consumed; errors are raised through Foundation_RaiseError with the readers' texts.
#pragma once
#include <cstdint>

#include "foundation/values/RValue.h"

// RValue_ToReal: any value as a double; kinds with no number raise and give 0.
extern double (*g_pfnRValueToReal)(const RValue* value);
// String_ToReal, String_ToInt64, String_ToBool: text parses. *failed is cleared first and set on
// failure; with raise set a failure also raises "unable to convert string ...".
extern double (*g_pfnStringToReal)(const char* text, bool raise, bool* failed);
extern int64_t (*g_pfnStringToInt64)(const char* text, bool raise, bool* failed);
extern bool (*g_pfnStringToBool)(const char* text, bool raise, bool* failed);
// QZGR: argument index of a built-in's arguments as a number; other kinds raise the reader's
// type error naming the running built-in and give 0.
extern double (*g_pfnQZGR)(RValue* args, int32_t index);

double Convert_ToReal(const RValue* value);
double Convert_StringToReal(const char* text, bool raise, bool* failed);
int64_t Convert_StringToInt64(const char* text, bool raise, bool* failed);
bool Convert_StringToBool(const char* text, bool raise, bool* failed);
double Convert_ReadRealArg(RValue* args, int32_t index);

// Truncation toward zero that saturates at the int32 bounds (NaN gives 0), as the hardware's
// conversion does on the engine's target.
int32_t Convert_TruncToInt32(double d);
int64_t Convert_TruncToInt64(double d);
