// Fuzz target for the text built-ins of the platform unit that read arbitrary script texts:
// base64_decode (its output block is sized from the text) and the 16-bit form that
// md5_string_unicode and sha1_string_unicode digest (a UTF-8 walk over bytes that need not be
// UTF-8). The text is cut at its first zero byte, as a script string is. The 16-bit form holds
// two bytes per unit. A whole character gives no more units than it has bytes (a 4-byte one gives
// two); only the last character can be cut short by the zero, and a 4-byte lead cut short keeps its
// bits as if the missing bytes were zero, so "\xF1" alone is U+40000 and gives two units: the form
// has at most one unit more than the text has bytes. The decoded text is no longer than three
// quarters of its input.
#include <cstdint>
#include <cstring>
#include <string>

#include "builtins/Torvik_Functions.h"
#include "foundation/values/RValue.h"
#include "vm/Code_Function.h"

namespace {

TRoutine Routine(const char* name) {
  int32_t index = -1;
  if (!Function_Find(name, &index) || index >= g_BuiltinFunctionCount) __builtin_trap();
  return g_pBuiltinFunctions[index].routine;
}

std::string CallText(TRoutine routine, const std::string& text) {
  RValue arg = {{.v64 = 0}, 0, VALUE_UNDEFINED};
  RValue_SetString(&arg, text.c_str());
  RValue result = {{.v64 = 0}, 0, VALUE_UNDEFINED};
  routine(result, nullptr, nullptr, 1, &arg);
  const char* out = RValue_Kind(&result) == VALUE_STRING ? RValue_GetString(&result) : nullptr;
  std::string copy = out ? out : "";
  RValue_SetUndefined(&result);
  RValue_SetUndefined(&arg);
  return copy;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = (RegisterFunctions_Digests(), true);
  (void)registered;
  std::string text(reinterpret_cast<const char*>(data), size);
  text.resize(strlen(text.c_str()));

  const std::string units = Text_To16BitForm(text.c_str());
  if (units.size() % 2 != 0 || units.size() > 2 * text.size() + 2) __builtin_trap();
  static const TRoutine md5 = Routine("md5_string_unicode"), sha1 = Routine("sha1_string_unicode");
  if (CallText(md5, text).size() != 32 || CallText(sha1, text).size() != 40) __builtin_trap();

  static const TRoutine decode = Routine("base64_decode");
  if (CallText(decode, text).size() > text.size() / 4 * 3 + 2) __builtin_trap();
  return 0;
}
