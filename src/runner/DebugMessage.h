// show_debug_message and show_debug_message_ext: the game's own lines on the console.
#pragma once
#include <string>
#include <vector>

#include "builtins/Function_Math.h"  // String_FormatPlaceholders

struct RValue;

// Writes one value's text: up to 1,024 bytes as one line, longer texts in pieces of 1,023 bytes
// without a line end and the rest with one.
void DebugMessage_Output(const RValue* value);

// The misc group's registration (so far only the debug-message built-ins).
void RegisterFunctions_Misc();
