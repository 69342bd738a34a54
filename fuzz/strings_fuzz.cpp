// Arbitrary bytes (malformed UTF-8 among them) through the string built-ins, handle_parse and the
// UTF-8 helpers. The input is two texts split at the first zero byte; the bytes after the second
// zero give small numbers for positions and counts. Errors are only marked, as inside a script's
// try block, so every built-in runs to its end.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "builtins/Function_Math.h"
#include "foundation/text/Utf8.h"
#include "foundation/values/ArrayRef.h"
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

// The small numbers: each byte as -64..191, 1 when the input has run out.
struct Numbers {
  const uint8_t* at;
  const uint8_t* end;
  double Next() { return at < end ? double(int(*at++) - 64) : 1.0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = [] {
    RegisterFunctions_Math();
    return true;
  }();
  (void)registered;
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
  CallBuiltin("string_repeat", {ta, Number(n.Next())});
  CallBuiltin("string_split", {ta, tb, Number(n.Next()), Number(n.Next())});
  CallBuiltin("string_format", {Number(n.Next() * 1e3), Number(n.Next()), Number(n.Next())});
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
  return 0;
}
