// Runtime errors and warnings. Native code raises through RaiseError, the instruction handlers
// through VM_Error; both hand the message to VM_ReportRuntimeError, which puts it in context
// (event and object, script and line, one line per call level) and then, on the main thread once
// the game's code is loaded, throws it as a script exception (a QZKVLException) that a try block
// can catch. Before the code is loaded, or off the main thread, the error is shown as fatal
// instead and the game ends at the end of the frame. While errors are captured they are only
// marked.
#pragma once
#include <cstdint>

#include "foundation/system/DebugConsole.h"
#include "foundation/values/MethodObject.h"

struct VMFrame;
class VMBuffer;
struct RefString;

// ---- Error state ----
// While set, errors are only marked: VM_Error stops its frame and returns.
extern uint8_t g_VMErrorCapture;
// Set by every VM_Error (and by captured runtime errors); Code_Execute clears it.
extern uint8_t g_VMErrorOccurred;
// Set by the fatal error display; further displays do nothing. A game start clears it.
extern uint8_t g_VMGameEnded;
// Set by every fatal error display (the built-in variable error_occurred).
extern uint8_t g_VMErrorReported;
// The text of the last displayed error, or null (the built-in variable error_last).
extern RefString* g_pVMLastError;
// debug_event "ErrorOnWarning": warnings become runtime errors.
extern uint8_t g_VMWarningsAreErrors;
// 1 at start and at every options reset; while 0, errors are not framed and shown.
extern uint8_t g_VMShowErrors;
// Set by a command-line switch; while set, errors are not framed and shown.
extern uint8_t g_VMSuppressMessages;

// Installs RaiseError_Message as foundation's error hook and the line lookup the debugging loop
// uses. Part of VM_Init.
void VM_Error_Init();

// printf-style. Returns only when the error was captured or displayed (not thrown).
void RaiseError(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The same for a finished text, which is never read as a format.
void RaiseError_Message(const char* text);
// Marks the error. While errors are captured, moves the frame to the end of its code at call
// depth 0, so its run loop leaves after the current instruction, and returns. Otherwise reports
// the error, which normally throws it as a script exception; when the report returns (the error
// was displayed), the process exits with status -1.
void VM_Error(VMFrame* frame, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Ends the process with the status: every end that the interpreter decides (a displayed handler
// error, an unhandled exception, a broken call record, a load that cannot go on) comes here. When
// the hook is set it is called first; a test or a fuzz driver installs one that throws, so that
// such an end is something it observes. Should the hook return, the process exits all the same.
extern void (*g_pfnVMExit)(int32_t status);
[[noreturn]] void VM_Exit(int32_t status);
// Logs "Warning! - %s(%d) : %s\n" with the running code's name and line; a runtime error instead
// while warnings are errors.
void RaiseWarning(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Throws or displays one error (a null message counts as "").
void VM_ReportRuntimeError(const char* message);
// The fatal error display: frames and shows the text (unless suppressed), clears the input,
// keeps the text as the last error, logs "ERROR!!! :: %s\n" and ends the game.
void Error_Show(const char* text);
// Frames the text and hands it to a connected debugger, or to the message box.
void Error_ShowFramed(const char* text);
// The framed form of a text: "\r\n", 43 underscores, "\r\n", then the lines ended by "\r\n"
// (tabs as seven spaces; a pair of line ends counts once). A memory-manager block.
char* Error_FrameText(const char* text);

// ---- Source lines ----
// One entry of a code's line table: an instruction's byte offset and the character position of
// its source.
struct VMLineEntry {
  int32_t offset;
  int32_t position;
};
// Built once per source text: entry i covers the characters from its index up to the next
// entry's; the last entry is the end marker.
struct VMLineMapEntry {
  int32_t index;
  int32_t line;
  char* file;  // owned, or null
};
struct VMLineMap {
  int32_t count;   // lines; the map holds count + 1 entries
  int32_t length;  // bytes of the text
  VMLineMapEntry* entries;
};

const VMLineEntry* VM_FindLineEntry(const VMBuffer* lineTable, int32_t offset);
// -1 when there is none. A file name, when asked for and known, is a memory-manager copy.
int32_t VM_GetSourceLine(const VMLineEntry* entry, const char* source, char** fileName = nullptr);
// The text of the entry's source line, at most 255 bytes of whole characters, in a buffer the
// routine reuses; "<unknown source line>" without an entry.
const char* VM_GetSourceLineText(const VMLineEntry* entry, const char* source);
void VM_BuildLineMap(VMLineMap* map, const char* source);

// One line per call level ("name:line\n"), innermost first; "allocated_outside_vm:-1" without a
// running frame. A memory-manager block the caller frees.
char* VM_GetCallStackText();
// debug_get_callstack ([maximum]).
void F_DebugGetCallstack(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// A console that collects its output in a growing text.
class TextBufferConsole final : public IConsole {
 public:
  TextBufferConsole();
  ~TextBufferConsole() override;
  TextBufferConsole(const TextBufferConsole&) = delete;
  TextBufferConsole& operator=(const TextBufferConsole&) = delete;
  bool IsEnabled() override { return true; }
  void Output(const char* fmt, ...) override __attribute__((format(printf, 2, 3)));
  const char* Text() const { return m_pText; }

  uint32_t m_Capacity;
  char* m_pText;
};
