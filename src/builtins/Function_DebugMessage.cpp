#include "builtins/Function_Misc.h"

#include <cstring>

#include "builtins/Function_Math.h"
#include "debug/Debug_Events.h"
#include "foundation/values/ArrayRef.h"
#include "foundation/system/DebugConsole.h"
#include "foundation/values/RValue.h"
#include "foundation/values/RefString.h"
#include "vm/Code_Function.h"
#include "vm/VM_Args.h"
#include "vm/VM_Error.h"
#include "runner/Runner_Form.h"

namespace {

// A value's own text when it is a string (empty for a string without text), else its text form.
std::string ValueText(const RValue& v) {
  if (RValue_Kind(&v) == VALUE_STRING) return v.pRefString && v.pRefString->m_Text ? v.pRefString->m_Text : "";
  TextBuffer buffer{};
  RValue_ToString(&buffer, &v);
  std::string text = buffer.start ? buffer.start : "";
  TextBuffer_Free(&buffer);
  return text;
}

// A message is one console line however long it is: cut into pieces, each would reach the log as
// a line of its own, and a cut could fall inside a multi-byte character.
void Print(const std::string& text) {
  g_DebugConsole.OutputLine(text.c_str());
  // A game built with debugging on also sends its messages to the debugger's event list.
  if (g_GameHeader.debugDisabled == 0) Debug_LogEvent(1, "%s", text.c_str());
}

bool IsString(const RValue& v) { return RValue_Kind(&v) == VALUE_STRING; }

void ShowDebugMessage(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  if (argc < 1) return;
  if (argc == 1 || !IsString(args[0])) {
    DebugMessage_Output(&args[0]);
    return;
  }
  std::vector<std::string> values;
  for (int i = 1; i < argc; ++i) values.push_back(QZGS(args, i));
  Print(String_FormatPlaceholders(ValueText(args[0]).c_str(), values, true));
}

void ShowDebugMessageExt(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  if (argc < 1 || !IsString(args[0])) {
    RaiseError("show_debug_message_ext :: argument 0 is not a string");
    return;
  }
  if (argc < 2 || RValue_Kind(&args[1]) != VALUE_ARRAY) {
    RaiseError("show_debug_message_ext :: argument 1 is not an array");
    return;
  }
  std::vector<std::string> values;
  if (ArrayRef* a = args[1].pArray)
    for (int32_t i = 0; i < a->m_Length; ++i) values.push_back(QZGS(a->m_Items, i));
  Print(String_FormatPlaceholders(ValueText(args[0]).c_str(), values, true));
}

}  // namespace

void DebugMessage_Output(const RValue* value) { Print(ValueText(*value)); }

void RegisterFunctions_DebugMessage() {
  Function_Add("show_debug_message", ShowDebugMessage, -1, false);
  Function_Add("show_debug_message_ext", ShowDebugMessageExt, 2, false);
}
