// Runtime warnings raised from foundation code. The interpreter's warning routine (which may turn
// warnings into errors) lives above this folder and installs itself here at start-up; until then
// a warning is one console line.
#pragma once

using RaiseWarningHook = void (*)(const char* message);

// Null puts the default back.
void SetRaiseWarningHook(RaiseWarningHook hook);
RaiseWarningHook GetRaiseWarningHook();

// Formats the message (at most 1,024 characters) and hands it to the installed hook.
void Foundation_RaiseWarning(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
