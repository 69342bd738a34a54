// Raising a runtime error belongs to the interpreter: it normally throws the script exception and
// does not return. Foundation code raises through this hook, which the interpreter installs at
// start-up; until then the text is written to the console and the call returns.
#pragma once

using RaiseErrorHook = void (*)(const char* message);

// Null puts the default back.
void SetRaiseErrorHook(RaiseErrorHook hook);
// Raises a finished text (never read as a format). Returns only when the error was not thrown.
void Foundation_RaiseError(const char* message);
