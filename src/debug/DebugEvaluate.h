// Expressions the debugger compiled (watches, breakpoint conditions) and their evaluation in the
// paused script's context.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "debug/DebugWire.h"

struct RValue;
class CCode;
class CObjectBase;

// What runs the bound words: the interpreter (VM_Execute). The packet fuzzer puts a stand-in here,
// since the interpreter trusts the words it runs for the types on its stack, as it trusts the
// data file's, and no reader of the packet can check that.
using DebugRunFn = void (*)(CCode* code, CObjectBase* self, CObjectBase* other, RValue* result, CObjectBase* locals,
                            int32_t argCount, RValue* args);
extern DebugRunFn g_pfnDebugRun;

struct DebugExpression {
  std::string text;              // the source text (not used here)
  std::vector<uint32_t> words;   // the instruction words with names bound
  std::vector<std::string> table;  // texts the debugger-string pushes name
  bool resolved = true;          // every variable and function name was found

  // Reads one expression and binds its names. False when the record is cut short (a count or a
  // length runs past the packet): nothing after it can be read. A name that is not found, a
  // fix-up outside the words, or words that fail the code checks leave it unresolved: it is
  // never run.
  bool Read(DebugReader& in);
};

// Runs the words with the current frame's self, other, locals and arguments (or the watch
// instance with fresh locals when no script runs). Errors are only marked; on one, or when the
// expression did not resolve, *out is the string "Unable to evaluate" and the answer is false.
// *out is written, never read or released first.
bool Debug_EvaluateCode(const DebugExpression& expression, RValue* out);
// The interpreter's condition hook: the value as a number. A condition that cannot be read,
// bound or run sets the error mark, so the break is taken.
double Debug_EvaluateCondition(const uint8_t* condition, uint32_t length);
void Debug_FreeWatchInstance();
