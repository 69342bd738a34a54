/*
 * Converts script values and text to numbers and bools. Each Convert_ function hands over to its
 * hook when one is set and otherwise works locally: ParseNumber reads reals and passes prefixed
 * text to ParseInt64, and LeastToReal chooses by value kind. The two truncations have no hook and
 * go straight to the Real_ToInt functions.
 */
#include "foundation/values/ConvertHooks.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "foundation/system/ErrorHook.h"
#include "foundation/values/RealToInt.h"

double (*g_pfnRValueToReal)(const RValue* value) = nullptr;
double (*g_pfnStringToReal)(const char* text, bool raise, bool* failed) = nullptr;
int64_t (*g_pfnStringToInt64)(const char* text, bool raise, bool* failed) = nullptr;
bool (*g_pfnStringToBool)(const char* text, bool raise, bool* failed) = nullptr;
double (*g_pfnQZGR)(RValue* args, int32_t index) = nullptr;

namespace {

// An integer in base 16 after "0x", base 2 after "0b", else base 10; the whole text consumed.
bool ParseInt64(const char* text, int64_t* out) {
  if (!text) return false;
  int base = 10;
  const char* start = text;
  // Only the lower-case prefixes count: "0X1F" is read in base 10, stops at the X and fails.
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'b')) {
    base = text[1] == 'x' ? 16 : 2;
    start = text + 2;
  }
  char* end = nullptr;
  errno = 0;
  // Read as unsigned so that all 64 bits can be written in hex: "0xFFFFFFFFFFFFFFFF" becomes -1. A
  // minus sign works too, since strtoull negates and the cast turns "-5" back into -5.
  const unsigned long long u = strtoull(start, &end, base);
  // No digits at all ("0x") or anything left over ("12 ") is a failure.
  if (end == start || *end) return false;
  *out = static_cast<int64_t>(u);
  return true;
}

bool ParseNumber(const char* text, double* out) {
  if (!text) return false;
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'b')) {
    int64_t i;
    if (!ParseInt64(text, &i)) return false;
    *out = static_cast<double>(i);
    return true;
  }
  char* end = nullptr;
  double d = strtod(text, &end);
  // The text form of a ref: "ref 12" gives 12, while "ref " with no number after it fails.
  if (end == text && strncmp(text, "ref ", 4) == 0) {
    d = strtod(text + 4, &end);
    if (end == text + 4) return false;
  }
  if (end == text || *end) return false;
  *out = d;
  return true;
}

double LeastToReal(const RValue* v) {
  switch (v->kind & KIND_MASK) {
    case VALUE_REAL:
    // A bool keeps its value as a double, like a real.
    case VALUE_BOOL: return v->val;
    case VALUE_INT32:
    case VALUE_REF: return static_cast<double>(v->v32);
    case VALUE_INT64: return static_cast<double>(v->v64);
    case VALUE_STRING: {
      double d;
      const char* text = RValue_GetString(v);
      if (ParseNumber(text, &d)) return d;
      Foundation_RaiseError("unable to convert string \"%s\" to number", text ? text : "");
      return 0.0;
    }
    case VALUE_UNSET: Foundation_RaiseError("REAL argument is unset"); return 0.0;
    default: Foundation_RaiseError("REAL argument incorrect type %s", RValue_KindName(v)); return 0.0;
  }
}

}  // namespace

double Convert_ToReal(const RValue* value) {
  return g_pfnRValueToReal ? g_pfnRValueToReal(value) : LeastToReal(value);
}

// The local form writes through `failed` on each call, so it must not be null.
double Convert_StringToReal(const char* text, bool raise, bool* failed) {
  if (g_pfnStringToReal) return g_pfnStringToReal(text, raise, failed);
  double d = 0.0;
  *failed = !ParseNumber(text, &d);
  if (*failed && raise) Foundation_RaiseError("unable to convert string \"%s\" to float", text ? text : "");
  return *failed ? 0.0 : d;
}

int64_t Convert_StringToInt64(const char* text, bool raise, bool* failed) {
  if (g_pfnStringToInt64) return g_pfnStringToInt64(text, raise, failed);
  int64_t i = 0;
  *failed = !ParseInt64(text, &i);
  if (*failed && raise) Foundation_RaiseError("unable to convert string \"%s\" to int64", text ? text : "");
  return *failed ? 0 : i;
}

bool Convert_StringToBool(const char* text, bool raise, bool* failed) {
  if (g_pfnStringToBool) return g_pfnStringToBool(text, raise, failed);
  *failed = false;
  double d;
  // Numbers are tried before the words, and the limit is exclusive: "0.5" is false, "0.6" true,
  // "-1" false.
  if (ParseNumber(text, &d)) return d > 0.5;
  if (text && strcasecmp(text, "true") == 0) return true;
  if (text && strcasecmp(text, "false") == 0) return false;
  *failed = true;
  if (raise) Foundation_RaiseError("unable to convert string \"%s\" to bool", text ? text : "");
  return false;
}

double Convert_ReadRealArg(RValue* args, int32_t index) {
  if (g_pfnQZGR) return g_pfnQZGR(args, index);
  const RValue* v = &args[index];
  switch (v->kind & KIND_MASK) {
    case VALUE_REAL:
    case VALUE_BOOL:
    case VALUE_INT32:
    case VALUE_REF:
    case VALUE_INT64: return LeastToReal(v);
    case VALUE_STRING: {
      const char* text = RValue_GetString(v);
      // Looser than ParseNumber about what follows the number, stricter about the start: "12abc"
      // gives 12, but "-3" and " 5" do not begin with a digit and end in the type error.
      if (text && text[0] >= '0' && text[0] <= '9') return strtod(text, nullptr);
      break;
    }
    default: break;
  }
  Foundation_RaiseError("%s argument %d incorrect type (%s) expecting a Number (QZGR)", "Unknown Function", index + 1,
                        RValue_KindName(v));
  return 0.0;
}

int32_t Convert_TruncToInt32(double d) { return Real_ToInt32(d); }

int64_t Convert_TruncToInt64(double d) { return Real_ToInt64(d); }
