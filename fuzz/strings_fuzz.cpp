// Arbitrary bytes (malformed UTF-8 among them) through the string built-ins, handle_parse and the
// UTF-8 helpers. The input is two texts split at the first zero byte; the bytes after the second
// zero give the numbers for positions and counts. Errors are only marked, as inside a script's
// try block, so every built-in runs to its end. The collector runs after every input, as at a
// frame's end, so the arrays the splits make do not pile up.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "builtins/Function_Math.h"
#include "foundation/text/Utf8.h"
#include "foundation/values/ArrayRef.h"
#include "foundation/values/GC.h"
#include "vm/Code_Function.h"
#include "vm/VM_Args.h"
#include "vm/VM_Error.h"

namespace {

RValue Text(const std::string& s) {
  RValue v = {{.v64 = 0}, 0, VALUE_UNDEFINED};
  RValue_SetString(&v, s.c_str());
  return v;
}
RValue Number(double d) { return {{.val = d}, 0, VALUE_REAL}; }

void CallBuiltin(const char* name, std::vector<RValue> args) {
  int32_t index = -1;
  if (!Function_Find(name, &index) || index >= g_BuiltinFunctionCount) __builtin_trap();
  RValue result = {{.v64 = 0}, 0, VALUE_UNDEFINED};
  g_pCurrentBuiltin = &g_pBuiltinFunctions[index];
  g_pBuiltinFunctions[index].routine(result, nullptr, nullptr, int(args.size()), args.data());
  g_pCurrentBuiltin = nullptr;
  RValue_SetUndefined(&result);
}

// Numbers the built-ins read as 32-bit positions and counts (a number is saturated to 64 bits and
// its low 32 bits kept, so 2^32 + 1 is position 1). One lead byte each, 1 when the input has run
// out:
//   0x00..0xBF  the lead minus 64: -64..127, positions in and around the texts;
//   0xC0..0xDF  one of the edges below;
//   0xE0..0xEF  the next four bytes as a signed 32-bit number (little-endian);
//   0xF0..0xFF  the next byte minus 64, plus (lead & 15) - 8 times 2^32: a large number that wraps
//               onto a small position.
constexpr double kEdges[32] = {
    0, 1, -1, 2147483647.0, 2147483646.0, -2147483648.0, -2147483647.0,
    2147483648.0,                                   // wraps to -2^31
    -2147483649.0,                                  // wraps to 2^31 - 1
    4294967295.0, 4294967296.0, 4294967297.0, -4294967296.0, -4294967295.0,
    9007199254740992.0, -9007199254740992.0,        // 2^53
    9223372036854775808.0, -9223372036854775808.0,  // saturate at the 64-bit ends
    1e300, -1e300, __builtin_inf(), -__builtin_inf(), __builtin_nan(""),
    0.5, -0.5, 1.5, 0.9999999, 65535, 65536, 0x10FFFF, 0x110000, 0xD800,
};

struct Numbers {
  const uint8_t* at;
  const uint8_t* end;
  uint8_t Byte() { return at < end ? *at++ : 0; }
  double Next() {
    if (at >= end) return 1.0;
    const uint8_t lead = *at++;
    if (lead < 0xC0) return double(int(lead) - 64);
    if (lead < 0xE0) return kEdges[lead - 0xC0];
    if (lead < 0xF0) {
      uint32_t word = 0;
      for (int i = 0; i < 4; ++i) word |= uint32_t(Byte()) << (8 * i);
      return double(int32_t(word));
    }
    return double(int(Byte()) - 64) + double(int(lead & 15) - 8) * 4294967296.0;
  }
};

// The count the built-ins take from a number.
int64_t CountOf(double d) {
  RValue v = Number(d);
  return QZGI32(&v, 0);
}

// A count whose result grows as count x unit bytes: legal results longer than kLong bytes only
// measure the machine (a string_repeat of 2^31 - 1 bytes), so their counts are folded into range;
// the ones too long for a string keep their number and take the refusal.
constexpr int64_t kLong = 1 << 16;
double Bounded(double d, int64_t unit) {
  const int64_t count = CountOf(d), bytes = count * std::max<int64_t>(unit, 1);
  if (bytes <= kLong || bytes > INT32_MAX) return d;
  return double(count % (kLong / std::max<int64_t>(unit, 1) + 1));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = [] {
    RegisterFunctions_Math();
    return true;
  }();
  (void)registered;
  // What the data-file loader makes before any script value: the global object, so that what the
  // engine keeps for later (prototypes, cached methods) outlives the collections.
  if (!g_GlobalObject) GC_CreateGlobalObject(8);
  g_GCThreadedFree = g_GCThreadedFreePending = false;
  g_VMErrorCapture = 1;
  const uint8_t* end = data + size;
  const uint8_t* zero = size ? static_cast<const uint8_t*>(memchr(data, 0, size)) : nullptr;
  const std::string a = size ? std::string(reinterpret_cast<const char*>(data), zero ? size_t(zero - data) : size) : "";
  const uint8_t* rest = zero ? zero + 1 : end;
  const uint8_t* zero2 = rest < end ? static_cast<const uint8_t*>(memchr(rest, 0, size_t(end - rest))) : nullptr;
  const std::string b = rest < end ? std::string(reinterpret_cast<const char*>(rest), zero2 ? size_t(zero2 - rest) : size_t(end - rest)) : "";
  Numbers n{zero2 ? zero2 + 1 : end, end};

  UTF8_Length(a.c_str());
  UTF8_FindLastOfEither(a.c_str(), '/', 0x2F);
  for (const char* p = a.c_str(); *p; p = UTF8_Next(p)) UTF8_IsWhitespace(p);

  RValue ta = Text(a), tb = Text(b);
  const char* kOne[] = {"string_length", "ord", "string_byte_length", "string_lower", "string_upper",
                        "string_letters", "string_digits", "string_lettersdigits", "string_hash_to_newline",
                        "string_trim", "string_trim_start", "string_trim_end", "handle_parse", "string"};
  for (const char* name : kOne) CallBuiltin(name, {ta});
  const char* kTwo[] = {"string_pos", "string_last_pos", "string_count", "string_starts_with", "string_ends_with",
                        "string_split", "string_concat", "string_join", "string"};
  for (const char* name : kTwo) CallBuiltin(name, {ta, tb});
  const char* kPosition[] = {"string_char_at", "string_ord_at", "string_byte_at"};
  for (const char* name : kPosition) CallBuiltin(name, {ta, Number(n.Next())});
  CallBuiltin("string_copy", {ta, Number(n.Next()), Number(n.Next())});
  CallBuiltin("string_delete", {ta, Number(n.Next()), Number(n.Next())});
  CallBuiltin("string_insert", {tb, ta, Number(n.Next())});
  CallBuiltin("string_set_byte_at", {ta, Number(n.Next()), Number(n.Next())});
  CallBuiltin("string_pos_ext", {tb, ta, Number(n.Next())});
  CallBuiltin("string_last_pos_ext", {tb, ta, Number(n.Next())});
  CallBuiltin("string_replace", {ta, tb, tb});
  CallBuiltin("string_replace_all", {ta, tb, ta});
  CallBuiltin("string_repeat", {ta, Number(Bounded(n.Next(), int64_t(a.size())))});
  CallBuiltin("string_split", {ta, tb, Number(n.Next()), Number(n.Next())});
  // string_format's width and decimals: skipped when the text would be long but legal; the ones
  // too long for a string (the width with its point, or decimals near 2^31) take the refusal.
  const double value = n.Next() * 1e3, total = n.Next(), decimals = n.Next();
  const int64_t t = std::max<int64_t>(CountOf(total), 0), d = std::max<int64_t>(CountOf(decimals), 0);
  if (t + d <= kLong || t + d + (d > 0) >= INT32_MAX || d >= INT32_MAX - 400)
    CallBuiltin("string_format", {Number(value), Number(total), Number(decimals)});
  CallBuiltin("chr", {Number(n.Next() * 1e4)});

  RValue pieces = {{.v64 = 0}, 0, VALUE_UNDEFINED};
  RValue_SetIndexed(&pieces, &tb, nullptr, 0);
  RValue_SetIndexed(&pieces, &ta, nullptr, 1);
  CallBuiltin("string_trim", {ta, pieces});
  CallBuiltin("string_split_ext", {ta, pieces, Number(n.Next())});
  CallBuiltin("string_join_ext", {tb, pieces, Number(n.Next()), Number(n.Next())});
  CallBuiltin("string_concat_ext", {pieces, Number(n.Next()), Number(n.Next())});
  CallBuiltin("string_ext", {ta, pieces});
  CallBuiltin("@@string@@", {ta, tb, ta});

  RValue_SetUndefined(&pieces);
  RValue_SetUndefined(&ta);
  RValue_SetUndefined(&tb);
  g_VMErrorOccurred = 0;
  Nursery_Reset();
  GC_CollectAll();
  return 0;
}
