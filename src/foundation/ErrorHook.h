// Runtime errors raised from foundation code. The interpreter's error routine lives above this
// folder, so it installs itself here at start-up; until then errors go to the console.
#pragma once

using RaiseErrorHook = void (*)(const char* message);
extern RaiseErrorHook g_pRaiseErrorHook;

// Formats the message (at most 1,024 characters) and hands it to the installed hook. The hook
// normally throws the script exception; while errors are only being marked it returns, and so
// does this, so callers must leave their outputs in a safe state before raising.
void Foundation_RaiseError(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
