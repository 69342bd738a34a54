// show_debug_message and show_debug_message_ext: the game's own lines on the console.
#pragma once
#include <string>
#include <vector>

struct RValue;

// Writes one value's text: up to 1,024 bytes as one line, longer texts in pieces of 1,023 bytes
// without a line end and the rest with one.
void DebugMessage_Output(const RValue* value);
// Substitutes {0}..{n-1} of the format by the texts; with escapes on, "{{" and "}}" give one brace.
std::string String_FormatPlaceholders(const char* format, const std::vector<std::string>& values, bool escapes);

// The misc group's registration (so far only the debug-message built-ins).
void RegisterFunctions_Misc();
