// Raising a runtime error belongs to the interpreter: it normally throws the script exception and
// does not return. Foundation code raises through this hook, which the interpreter installs at
// start-up; until then the text is written to the console and the call returns.
#pragma once

using RaiseErrorHook = void (*)(const char* message);

// Null puts the default back.
void SetRaiseErrorHook(RaiseErrorHook hook);
RaiseErrorHook GetRaiseErrorHook();

// Formats the message (at most 1,024 characters) and hands it to the installed hook. Returns only
// when the error was not thrown (while errors are only being marked), so callers must leave their
// outputs in a safe state before raising.
void Foundation_RaiseError(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
