/*
 * Turns runtime errors into script exceptions or a fatal display, and traces code offsets back to
 * source lines for the reports. The raising functions format a message and pass it to
 * VM_ReportRuntimeError, which walks the frames from g_pCurrentFrame through pOlder, writes a line
 * per call level, then throws or calls Error_Show. An offset becomes a line in two steps: the
 * code's line table gives a character position, and a line map cached per source text gives the
 * line and file. The capture flag is tested before any formatting, and once g_VMGameEnded is set
 * further displays return at once.
 */
#include "vm/VM_Error.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/values/ArrayRef.h"
#include "foundation/values/ConvertHooks.h"
#include "foundation/system/ErrorHook.h"
#include "foundation/values/GC.h"
#include "foundation/ds/HashMap.h"
#include "foundation/text/IntToText.h"
#include "foundation/threads/MainThread.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/values/RefString.h"
#include "foundation/system/WarningHook.h"
#include "vm/Code_Variable.h"
#include "vm/VMBreak.h"
#include "vm/VMBuffer.h"
#include "vm/VM_Args.h"
#include "vm/VM_Exception.h"
#include "vm/VM_ExecInternal.h"
#include "vm/VM_Instance.h"
#include "vm/VM_Services.h"

uint8_t g_VMErrorCapture = 0;
uint8_t g_VMErrorOccurred = 0;
uint8_t g_VMGameEnded = 0;
uint8_t g_VMErrorReported = 0;
RefString* g_pVMLastError = nullptr;
uint8_t g_VMWarningsAreErrors = 0;
uint8_t g_VMShowErrors = 1;
uint8_t g_VMSuppressMessages = 0;

namespace {

constexpr const char* kUnit = "Files/Code/VM_Exec";

int32_t PcLine(const VMBuffer* lineTable, const char* source, int32_t pc) {
  return source ? VM_GetSourceLine(VM_FindLineEntry(lineTable, pc), source) : -1;
}

}  // namespace

void VM_Error_Init() {
  SetRaiseErrorHook(RaiseError_Message);
  // The message goes in as an argument, so a percent sign in it is not read as a conversion.
  SetRaiseWarningHook([](const char* message) { RaiseWarning("%s", message); });
  // Foundation's containers convert values with the readers' own rules.
  g_pfnRValueToReal = RValue_ToReal;
  g_pfnStringToReal = String_ToReal;
  g_pfnStringToInt64 = String_ToInt64;
  g_pfnStringToBool = String_ToBool;
  g_pfnQZGR = QZGR;
  g_pfnVMGetSourceLine = [](VMBuffer* table, const char* source, int32_t pc) { return PcLine(table, source, pc); };
}

// ---- Raising ----

void RaiseError(const char* fmt, ...) {
  // While captured, the message is not even formatted and control returns to the caller, which
  // must be able to go on after the call.
  if (g_VMErrorCapture) {
    g_VMErrorOccurred = 1;
    return;
  }
  // Longer messages are cut to 1023 characters.
  char message[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(message, sizeof message, fmt, ap);
  va_end(ap);
  VM_ReportRuntimeError(message);
}

void RaiseError_Message(const char* text) {
  if (g_VMErrorCapture) {
    g_VMErrorOccurred = 1;
    return;
  }
  char message[1024];
  snprintf(message, sizeof message, "%s", text ? text : "");
  VM_ReportRuntimeError(message);
}

void VM_Error(VMFrame* frame, const char* fmt, ...) {
  // Set on both paths, whereas RaiseError sets it just when captured.
  g_VMErrorOccurred = 1;
  if (g_VMErrorCapture) {
    frame->pLevel->pc = frame->pLevel->codeLength;
    frame->callDepth = 0;
    return;
  }
  char message[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(message, sizeof message, fmt, ap);
  va_end(ap);
  VM_ReportRuntimeError(message);
  VM_Exit(-1);
}

void (*g_pfnVMExit)(int32_t status) = nullptr;

void VM_Exit(int32_t status) {
  if (g_pfnVMExit) g_pfnVMExit(status);
  exit(status);
}

void RaiseWarning(const char* fmt, ...) {
  // These stand when no frame is running; a frame without source information gives line -1
  // instead.
  const char* name = "<unknown>";
  int32_t line = 0;
  if (const VMFrame* frame = g_pCurrentFrame) {
    line = PcLine(VM_FrameLineTable(frame), VM_FrameSource(frame), frame->pLevel->currentPc);
    name = VM_FrameName(frame) ? VM_FrameName(frame) : "";
  }
  char warning[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(warning, sizeof warning, fmt, ap);
  va_end(ap);
  if (g_VMWarningsAreErrors)
    RaiseError_Message(warning);
  else
    KV_LOG("Warning! - %s(%d) : %s\n", name, line, warning);
}

// ---- The report ----

namespace {

// Visits a frame's call levels from its current record outward, up to its call depth, stopping
// at the first record of the run.
template <class Visit>
void ForEachCallLevel(VMFrame* frame, Visit visit) {
  int32_t level = 0;
  VM_ForEachCallRecord(frame, [&](const VMCallRecord* record) {
    // Tested before the visit so that a call depth of 0 visits nothing. With depth 2 the first
    // visit returns true (1 < 2) and the second returns false, which ends the walk.
    if (level >= frame->callDepth || !record->pCaller) return false;
    visit(record);
    return ++level < frame->callDepth;
  });
}

const char* NameOr(const char* name) { return name ? name : ""; }

// The trailing number of a "kvl_Object..." file name; 0 when it does not end in a digit.
bool ActionFromFile(const char* file, int32_t* action) {
  // A file of another name leaves *action as it was, so the caller's default or an earlier match
  // survives.
  if (!file || strncmp(file, "kvl_Object", 10) != 0) return false;
  const char* end = file + strlen(file);
  // Scans back from the end: "kvl_Object_a_12" stops at the '_' and gives 12.
  const char* digits = end;
  while (digits > file && digits[-1] >= '0' && digits[-1] <= '9') --digits;
  *action = digits == end ? 0 : atoi(digits);
  return true;
}

// The copy is needed because the console frees its own buffer when it goes out of scope.
char* TakeText(TextBufferConsole& console) { return String_Duplicate(console.Text()); }

const char* EventHeader(char* out, size_t size, int32_t action, const char* message) {
  int32_t type = 0, number = 0, objectIndex = -1;
  // Without this hook the type stays 0 and the object index -1, which selects the object form of
  // the header below.
  if (g_pfnGetCurrentEvent) g_pfnGetCurrentEvent(&type, &number, &objectIndex);
  auto name = [](const char* (*hook)(int32_t), int32_t i) { return hook ? hook(i) : "<undefined>"; };
  if (type == 100000)
    snprintf(out, size, "%sERROR in action number %d\nat time step%d of time line %s:\n%s", "", action, number,
             name(g_pfnTimeLineGetName, objectIndex), message);
  else if (type == -2)
    snprintf(out, size, "%sFATAL ERROR in Room Creation Code for room %s\n\n\n%s\n", "",
             name(g_pfnRoomGetName, g_pfnGetCurrentRoom ? g_pfnGetCurrentRoom() : -1), message);
  else
    snprintf(out, size, "%sERROR in action number %d\nof %s for object %s:\n%s", "", action,
             g_pfnEventGetName ? g_pfnEventGetName(type, number) : "<undefined>", g_VMInstances.objectName(objectIndex),
             message);
  return out;
}

}  // namespace

// Works in two passes over the same frames: one counts the stack lines, the other writes them. It
// comes back to the caller just when the error was displayed; otherwise it leaves by the throw at
// the end.
void VM_ReportRuntimeError(const char* message) {
  if (!message) message = "";
  // Another thread may not walk the main thread's frames: its report is made as if no frame ran.
  const bool mainThread = IsMainThread();
  VMFrame* const frame = mainThread ? g_pCurrentFrame : nullptr;
  // Starts at 1 and is overwritten by each matching file name, first the running code's and then
  // the callers' going outward, so the outermost match ends up in the header.
  int32_t action = 1;

  const VMLineEntry* entry0 = nullptr;
  // Stays null when the source names no file; the frame's name is then used. Both exits free it.
  char* file0 = nullptr;
  int32_t line0 = 0;
  if (frame && VM_FrameLineTable(frame)) {
    entry0 = VM_FindLineEntry(VM_FrameLineTable(frame), frame->pLevel->currentPc);
    line0 = VM_FrameSource(frame) ? VM_GetSourceLine(entry0, VM_FrameSource(frame), &file0) : -1;
    ActionFromFile(file0, &action);
  }

  // Stack lines, innermost first.
  int32_t count = 0;
  // Counts with the same walker that fills the array below. The two passes must stay in step,
  // since the array has exactly this many slots.
  for (VMFrame* g = frame; g; g = g->pOlder) {
    ++count;
    ForEachCallLevel(g, [&](const VMCallRecord*) { ++count; });
  }
  // Without a frame the count is 0, no array is made and the fill loop does not run.
  char** lines = count ? static_cast<char**>(KV_ALLOC(size_t(count) * sizeof(char*))) : nullptr;
  int32_t n = 0;
  for (VMFrame* g = frame; g; g = g->pOlder) {
    TextBufferConsole here;
    char* file = nullptr;
    const char* source = VM_FrameSource(g);
    const int32_t line =
        source ? VM_GetSourceLine(VM_FindLineEntry(VM_FrameLineTable(g), g->pLevel->currentPc), source, &file) : -1;
    here.Output("%s (line %d)", file ? file : NameOr(VM_FrameName(g)), line);
    KV_FREE(file);
    lines[n++] = TakeText(here);
    ForEachCallLevel(g, [&](const VMCallRecord* record) {
      TextBufferConsole level;
      // A record stands for the call out of its caller, so the code and pc come from the caller's
      // side; the frame's own line above covers the innermost level.
      const CCode* caller = record->pCaller->level.pCode;
      if (caller->m_pLineTable) {
        const VMLineEntry* e = VM_FindLineEntry(caller->m_pLineTable, VM_CallerPc(record));
        char* callerFile = nullptr;
        const char* source = caller->m_pFrameSource;
        const int32_t callerLine = source ? VM_GetSourceLine(e, source, &callerFile) : -1;
        level.Output("%s (line %d) - %s", callerFile ? callerFile : NameOr(caller->m_pName), callerLine,
                     source ? VM_GetSourceLineText(e, source) : "<unknown source line>");
        ActionFromFile(callerFile, &action);
        KV_FREE(callerFile);
      } else {
        level.Output("%s", NameOr(caller->m_pName));
      }
      lines[n++] = TakeText(level);
    });
  }

  // Too large for a comfortable stack buffer; EventHeader cuts its text to this size.
  char* header = static_cast<char*>(KV_ALLOC_NOCLEAR(32767));
  EventHeader(header, 32767, action, message);
  TextBufferConsole longMessage;
  longMessage.Output("%s\n", header);
  if (frame && VM_FrameLineTable(frame))
    longMessage.Output(" at %s (line %d) - %s\n", file0 ? file0 : NameOr(VM_FrameName(frame)), line0,
                       VM_FrameSource(frame) ? VM_GetSourceLineText(entry0, VM_FrameSource(frame)) : "<unknown source line>");
  else if (frame)
    longMessage.Output("at %s\n", NameOr(VM_FrameName(frame)));

  if (!Code_Variable_HasNameMap() || !mainThread) {
    // The display needs the long message alone, which its console holds until return, so the stack
    // lines and the other blocks go first.
    for (int32_t i = 0; i < n; ++i) KV_FREE(lines[i]);
    KV_FREE(lines);
    KV_FREE(file0);
    KV_FREE(header);
    Error_Show(longMessage.Text());
    return;
  }

  RValue exception = {{.v64 = 0}, 0, VALUE_UNDEFINED};
  // With no frame running, the global object stands in for both self and other.
  CObjectBase* self = frame ? frame->pLevel->pSelf : g_GlobalObject;
  CObjectBase* other = frame ? frame->pLevel->pOther : g_GlobalObject;
  const char* script = file0 ? file0 : frame && VM_FrameName(frame) ? VM_FrameName(frame) : "unknown";
  // From here the line strings belong to the callee; unlike the display path, just the array that
  // held them is freed below.
  VM_CreateExceptionStruct(self, other, &exception, message, frame ? longMessage.Text() : header, script, line0, lines, n);
  KV_FREE(lines);
  KV_FREE(file0);
  // Must follow the struct's creation, because without a frame the header itself is passed as the
  // long message.
  KV_FREE(header);
  QZKVLException thrown(exception);
  // The local value is released after the exception object has been built from it, and before the
  // throw, since nothing below a throw runs.
  RValue_SetUndefined(&exception);
  throw thrown;
}

// ---- Display ----

char* Error_FrameText(const char* text) {
  const size_t length = strlen(text);
  // Two bytes per input byte cover line ends that grow to "\r\n"; the 255 covers the 47 bytes of
  // heading with room to spare. One more byte is allocated for the terminator.
  const size_t capacity = 2 * length + 255;
  char* out = static_cast<char*>(KV_ALLOC(capacity + 1));
  size_t at = 0;
  auto put = [&](const char* s, size_t n) {
    // Tabs grow to seven bytes, more than the two allowed for, so this clamp is what keeps the
    // write in bounds: 100 tabs need 747 bytes where the capacity is 455, and the tail is cut.
    n = std::min(n, capacity - at);
    memcpy(out + at, s, n);
    at += n;
  };
  put("\r\n", 2);
  put("___________________________________________", 43);
  put("\r\n", 2);
  for (const char* p = text; *p;) {
    const char c = *p++;
    if (c == '\t') {
      put("       ", 7);
    } else if (c == '\r' || c == '\n') {
      put("\r\n", 2);
      // Takes two line ends of any kind as one: "\r\n" gives a single break, and so does "\n\n",
      // while "\n\n\n" gives two.
      if (*p == '\r' || *p == '\n') ++p;
    } else {
      put(&c, 1);
    }
  }
  out[at] = 0;
  return out;
}

void Error_ShowFramed(const char* text) {
  char* framed = Error_FrameText(text);
  if (g_DebuggerConnected.load(std::memory_order_relaxed)) {
    // Lent to the debugger for the length of the pause loop, and cleared again before the block is
    // freed so that no stale pointer is left behind.
    g_pDebugErrorText = framed;
    g_VMStepRequest.mode = -1;
    if (g_pfnDebugPauseLoop) g_pfnDebugPauseLoop();
    g_pDebugErrorText = nullptr;
  } else if (g_pfnShowMessage) {
    g_pfnShowMessage(framed);
  } else {
    KV_LOG("Kelvane: %s\n", framed);
  }
  KV_FREE(framed);
}

void Error_Show(const char* text) {
  // The first fatal error wins: later ones neither show anything nor replace the stored text.
  if (g_VMGameEnded) return;
  // Suppression skips just the message; the input clearing, the stored text and the end of the
  // game still follow.
  if (!g_VMSuppressMessages && g_VMShowErrors == 1) Error_ShowFramed(text);
  if (g_pfnIOClear) g_pfnIOClear();
  // Gives up the reference to the previous text before the pointer is overwritten.
  if (g_pVMLastError) g_pVMLastError->Dec();
  g_pVMLastError = RefString::NewCopy(text);
  if (!g_VMErrorCapture) KV_LOG("ERROR!!! :: %s\n", text);
  g_VMErrorReported = 1;
  g_VMGameEnded = 1;
  VM_SetPendingRoom(-400);
  if (g_pfnShutdownAudio) g_pfnShutdownAudio();
}

// ---- Source lines ----

namespace {

// Length of the UTF-8 sequence that starts with this byte (stray continuation bytes count as 1).
int Utf8Length(uint8_t c) { return c < 0xC0 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4; }

// Characters of a UTF-8 text, never stepping over its terminator.
const char* NextChar(const char* p) {
  // Callers test for the terminator before stepping. A sequence cut short by the end of the text,
  // such as 0xE2 followed by 0, steps one byte and lands on the terminator.
  const int n = Utf8Length(uint8_t(*p));
  for (int i = 1; i < n; ++i)
    if (!p[i]) return p + i;
  return p + n;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// A "#line FILE N" directive at p: the file name and N.
bool ReadDirective(const char* p, char** file, int32_t* line) {
  if (strncmp(p, "#line ", 6) != 0) return false;
  p += 6;
  // The file name ends at the first white space, so it cannot contain any; atoi then skips the gap
  // before the number and gives 0 when there is none.
  const char* end = p;
  while (*end && !IsSpace(*end)) ++end;
  // Just the name's bytes are copied, so its terminator relies on KV_ALLOC handing out cleared
  // memory. The caller owns the block.
  const size_t n = size_t(end - p);
  *file = static_cast<char*>(memcpy(KV_ALLOC(n + 1), p, n));
  *line = atoi(end);
  return true;
}

// Keys are compared by address, not by content. Texts within the same 256 bytes share a hash, and
// Equal tells them apart.
struct LineMapKey {
  static uint32_t Hash(const char* p) { return uint32_t(((uintptr_t(p) >> 8) + 1) & 0x7FFFFFFF); }
  static bool Equal(const char* a, const char* b) { return a == b; }
};
HashMap<const char*, VMLineMap*, LineMapKey>* g_pLineMaps = nullptr;

// Builds the map on the first lookup and keeps it from then on. A source text must therefore stay
// at its address, unchanged, for as long as lines are looked up in it.
VMLineMap* LineMapOf(const char* source) {
  if (!g_pLineMaps) g_pLineMaps = new HashMap<const char*, VMLineMap*, LineMapKey>(8);
  if (VMLineMap** found = g_pLineMaps->Find(source)) return *found;
  auto* map = static_cast<VMLineMap*>(KV_ALLOC(sizeof(VMLineMap)));
  VM_BuildLineMap(map, source);
  g_pLineMaps->Insert(source, map);
  return map;
}

}  // namespace

void VM_BuildLineMap(VMLineMap* map, const char* source) {
  const size_t bytes = strlen(source);
  map->length = int32_t(bytes);
  int32_t lines = 1;
  for (const char* p = source; *p; ++p) lines += *p == '\n';
  map->count = lines;
  // One entry per line plus the end marker.
  map->entries = static_cast<VMLineMapEntry*>(KV_ALLOC(size_t(lines + 1) * sizeof(VMLineMapEntry)));
  map->entries[0] = {0, 1, nullptr};
  int32_t entry = 1, line = 1, index = 0;
  const char* file = nullptr;
  // The index counts characters while p moves by bytes, because line table positions are in
  // characters.
  for (const char* p = source; *p; p = NextChar(p), ++index) {
    if (*p != '\n') continue;
    char* directiveFile;
    int32_t directiveLine;
    // Looks at the text just after the newline, so a directive on the very first line is not seen.
    // The directive's own line takes number N, and the line below it N + 1.
    if (ReadDirective(p + 1, &directiveFile, &directiveLine)) {
      map->entries[entry++] = {index, directiveLine, directiveFile};
      line = directiveLine;
      // Borrowed from the entry that owns it; later lines receive their own duplicates, since each
      // entry owns its name.
      file = directiveFile;
    } else {
      map->entries[entry++] = {index, ++line, file ? String_Duplicate(file) : nullptr};
    }
  }
  // Holds the character count, which closes the range of the last line for the search.
  map->entries[entry] = {index, line, nullptr};
}

// Needs entries in ascending offset order. With offsets 0, 12 and 20, offset 15 gives the entry at
// 12 and offset 50 the one at 20; an offset before the first entry gives null.
const VMLineEntry* VM_FindLineEntry(const VMBuffer* lineTable, int32_t offset) {
  if (!lineTable) return nullptr;
  const int32_t count = lineTable->m_Length / 8;
  const auto* entries = reinterpret_cast<const VMLineEntry*>(lineTable->m_pWords);
  if (count < 1 || entries[0].offset > offset) return nullptr;
  for (int32_t k = 0; k + 1 < count; ++k)
    if (entries[k + 1].offset > offset) return &entries[k];
  return &entries[count - 1];
}

int32_t VM_GetSourceLine(const VMLineEntry* entry, const char* source, char** fileName) {
  if (!entry || !source) return -1;
  const VMLineMap* map = LineMapOf(source);
  const int32_t position = entry->position;
  // Stopping at count - 1 keeps mid + 1 within the array, where it reaches the end marker at most.
  // A position at or beyond the marker finds no range and gives -1.
  int32_t lo = 0, hi = map->count - 1;
  while (lo <= hi) {
    const int32_t mid = (lo + hi) / 2;
    if (position < map->entries[mid].index) {
      hi = mid - 1;
    } else if (position >= map->entries[mid + 1].index) {
      lo = mid + 1;
    } else {
      // *fileName is left untouched when the line has no file, so callers must set it to null
      // beforehand; a copy handed out is theirs to free.
      if (fileName && map->entries[mid].file) *fileName = String_Duplicate(map->entries[mid].file);
      return map->entries[mid].line;
    }
  }
  return -1;
}

const char* VM_GetSourceLineText(const VMLineEntry* entry, const char* source) {
  // The next call overwrites it, so the result must be used or copied first.
  static char s_Line[256];
  if (!entry || !source) return "<unknown source line>";
  int32_t characters = 0;
  for (const char* p = source; *p; p = NextChar(p)) ++characters;
  int32_t c = entry->position;
  // A position beyond the text moves to its last character, so the last line is shown.
  if (c > characters) c = characters - 1;
  const char* start = source;
  const char* p = source;
  for (int32_t i = 0; i < c && *p; ++i, p = NextChar(p))
    if (*p == '\n') start = p + 1;
  size_t at = 0;
  for (const char* q = start; *q && *q != '\n';) {
    const char* next = NextChar(q);
    const size_t n = size_t(next - q);
    // Checked before the copy so that a multi-byte character is dropped whole, and the last byte
    // stays free for the terminator.
    if (at + n > 255) break;
    memcpy(s_Line + at, q, n);
    at += n;
    q = next;
  }
  s_Line[at] = 0;
  return s_Line;
}

// ---- Call stacks ----

namespace {

// Each level's "name:line" (or the bare name when numbered is false for code without a line
// table), innermost first; stops when visit answers false.
template <class Visit>
void ForEachStackEntry(Visit visit) {
  for (VMFrame* g = g_pCurrentFrame; g; g = g->pOlder) {
    if (!visit(NameOr(VM_FrameName(g)), VM_FrameLineTable(g) != nullptr,
               PcLine(VM_FrameLineTable(g), VM_FrameSource(g), g->pLevel->currentPc)))
      return;
    // The level walker cannot be stopped by its visitor, so this flag silences the rest of the
    // frame's records and then ends the walk over frames.
    bool go = true;
    ForEachCallLevel(g, [&](const VMCallRecord* r) {
      // Every record after a run's first has a caller, whose level has a code.
      const CCode* caller = r->pCaller->level.pCode;
      if (go)
        go = visit(NameOr(caller->m_pName), caller->m_pLineTable != nullptr,
                   PcLine(caller->m_pLineTable, caller->m_pFrameSource, VM_CallerPc(r)));
    });
    if (!go) return;
  }
}

}  // namespace

char* VM_GetCallStackText() {
  if (!g_pCurrentFrame) return String_Duplicate("allocated_outside_vm:-1");
  TextBufferConsole text;
  // Ignores whether the code has a line table, so such a level reads "name:-1" here.
  ForEachStackEntry([&](const char* name, bool, int32_t line) {
    char digits[kIntToTextBufferSize];
    text.Output("%s:%s\n", name, IntToText(line, digits, 10));
    return true;
  });
  const size_t size = strlen(text.Text()) + 1;
  return static_cast<char*>(memcpy(MemoryManager::Alloc(size, kUnit, __LINE__, false), text.Text(), size));
}

void F_DebugGetCallstack(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  const int32_t maximum = argc > 0 ? QZGI32(args, 0) : 100;
  int32_t levels = 0;
  for (const VMFrame* g = g_pCurrentFrame; g; g = g->pOlder) levels += g->callDepth + 1;
  // Caps at the requested maximum, and turns a negative one into 0.
  const int32_t m = std::max(0, std::min(levels, maximum));

  ArrayRef* array = ArrayRef_New();
  RValue value = {{.pArray = array}, 0, VALUE_ARRAY};
  RValue zero = {{.val = 0.0}, 0, VALUE_REAL};
  // Sets m + 1 elements to 0, one more than is filled below, so the array ends in a 0: two levels
  // give two texts and then 0.
  for (int32_t i = m; i >= 0; --i) RValue_SetIndexed(&value, &zero, nullptr, i);
  int32_t written = 0;
  ForEachStackEntry([&](const char* name, bool numbered, int32_t line) {
    if (written >= maximum || written >= m) return false;
    char text[1100];
    if (numbered)
      snprintf(text, sizeof text, "%s:%d", name, line);
    else
      snprintf(text, sizeof text, "%s", name);
    RValue item = {{.v64 = 0}, 0, VALUE_UNDEFINED};
    RValue_SetString(&item, text);
    RValue_SetIndexed(&value, &item, nullptr, written++);
    RValue_SetUndefined(&item);
    return true;
  });
  // The result takes its copy before the local array value is released.
  COPY_RValue(&result, &value);
  RValue_SetUndefined(&value);
}

// ---- TextBufferConsole ----

TextBufferConsole::TextBufferConsole()
    : m_Capacity(102400), m_pText(static_cast<char*>(MemoryManager::Alloc(102400, kUnit, __LINE__, true))) {}

TextBufferConsole::~TextBufferConsole() { KV_FREE(m_pText); }

// Appends at most 16383 bytes per call; a longer piece is cut.
void TextBufferConsole::Output(const char* fmt, ...) {
  char piece[16384];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(piece, sizeof piece, fmt, ap);
  va_end(ap);
  // The end is found afresh by strlen on each call, so the text must stay terminated, and a new
  // buffer has to begin with a zero byte.
  const size_t used = strlen(m_pText), added = strlen(piece);
  if (used + added + 2 >= m_Capacity) {
    // The used length is below the old capacity, so adding the piece's length and 1024 leaves room
    // for both the piece and its terminator.
    m_Capacity = uint32_t(m_Capacity + added + 1024);
    m_pText = static_cast<char*>(MemoryManager::ReAlloc(m_pText, m_Capacity, kUnit, __LINE__, true));
  }
  memcpy(m_pText + used, piece, added + 1);
}
