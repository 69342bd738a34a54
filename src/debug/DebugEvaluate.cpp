// Watches and breakpoint conditions: the debugger compiles an expression itself and sends its
// words with the names still to be bound. Every count and offset in it comes from the peer, so
// each is checked against the packet and the code before anything is written, and the finished
// words pass the checks data-file code passes before they run.
#include "debug/DebugEvaluate.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "debug/DebugLink.h"
#include "foundation/values/RValue.h"
#include "instance/Instance.h"
#include "vm/Bytecode.h"
#include "vm/Code_Function.h"
#include "vm/Code_Main.h"
#include "vm/Code_Variable.h"
#include "vm/VMBreak.h"
#include "vm/VMBuffer.h"
#include "vm/VMCall.h"
#include "vm/VMPush.h"
#include "vm/VM_Error.h"
#include "vm/VM_Exec.h"

DebugRunFn g_pfnDebugRun = VM_Execute;

namespace {

constexpr uint32_t kVariableIdBits = 0x07FFFFFFu;
constexpr uint32_t kDebugStringPush = 0xC0070000u;

CInstance* g_WatchInstance = nullptr;

uint32_t* WordAt(std::vector<uint32_t>& words, uint32_t offset) {
  return &words[offset / 4];
}

// A fix-up names the word at an offset of the instruction bytes: aligned and inside them.
bool InCode(uint32_t offset, size_t bytes) { return offset % 4 == 0 && uint64_t(offset) + 4 <= bytes; }

}  // namespace

bool DebugExpression::Read(DebugReader& in) {
  resolved = true;
  words.clear();
  table.clear();
  if (!in.String(&text)) return false;
  const uint32_t size = in.U32();
  const uint8_t* code = in.Bytes(size);
  if (!code) return false;
  // Words that are not whole, a fix-up outside them or words that fail the checks leave the
  // record readable (the next one can still be found) but unresolved: it is never run.
  if (size % 4) resolved = false;
  words.assign(size / 4, 0);
  if (size >= 4) std::memcpy(words.data(), code, size / 4 * 4);
  const size_t bytes = words.size() * 4;

  const uint32_t groups = in.U32();
  for (uint32_t g = 0; g < groups && in.Ok(); ++g) {
    std::string name;
    if (!in.String(&name)) return false;
    const uint32_t n = in.U32();
    for (uint32_t k = 0; k < n && in.Ok(); ++k) {
      const uint32_t kind = in.U32(), offset = in.U32();
      if (!in.Ok()) return false;
      const int32_t id = Code_Variable_FindByKind(name.c_str(), int32_t(kind));
      if (id < 0 || offset > UINT32_MAX - 4 || !InCode(offset + 4, bytes)) {
        resolved = false;
        continue;
      }
      uint32_t* word = WordAt(words, offset + 4);
      *word = (*word & ~kVariableIdBits) | (uint32_t(id) & kVariableIdBits);
    }
  }
  const uint32_t functions = in.U32();
  for (uint32_t g = 0; g < functions && in.Ok(); ++g) {
    std::string name;
    if (!in.String(&name)) return false;
    const uint32_t n = in.U32();
    int32_t index = -1;
    const bool found = Function_Find(name.c_str(), &index);
    for (uint32_t k = 0; k < n && in.Ok(); ++k) {
      const uint32_t offset = in.U32();
      if (!in.Ok()) return false;
      if (!found || offset > UINT32_MAX - 4 || !InCode(offset + 4, bytes)) {
        resolved = false;
        continue;
      }
      *WordAt(words, offset + 4) = uint32_t(index);
    }
  }
  const uint32_t strings = in.U32();
  for (uint32_t k = 0; k < strings && in.Ok(); ++k) {
    std::string s;
    if (!in.String(&s)) return false;
    table.push_back(std::move(s));
  }
  const uint32_t pushes = in.U32();
  for (uint32_t k = 0; k < pushes && in.Ok(); ++k) {
    const uint32_t offset = in.U32();
    if (!in.Ok()) return false;
    if (offset < 4 || !InCode(offset, bytes)) {
      resolved = false;
      continue;
    }
    *WordAt(words, offset - 4) = kDebugStringPush;
  }
  if (!in.Ok()) return false;

  // The words must tile and jump within themselves, and a debugger-string push must name an
  // entry of this expression's table: the interpreter indexes that table without a bound.
  if (!resolved || Code_CheckWords(words.data(), uint32_t(bytes))) {
    resolved = false;
    return true;
  }
  for (size_t pos = 0; pos < bytes;) {
    const uint32_t word = words[pos / 4];
    if (Instr_HasOperand(word) && Instr_Type1(word) == VMT_DEBUGSTRING && words[pos / 4 + 1] >= table.size()) {
      resolved = false;
      break;
    }
    pos += Instr_Length(word);
  }
  return true;
}

bool Debug_EvaluateCode(const DebugExpression& expression, RValue* out) {
  RValue_SetUndefined(out);
  out->kind = VALUE_UNSET;
  if (!g_WatchInstance) g_WatchInstance = new CInstance(0, 0, false, 0, 0);

  const uint8_t savedCapture = g_VMErrorCapture, savedShow = g_VMShowErrors;
  const bool savedBadRefs = g_VMBadRefsTolerated, savedUnset = g_VMUnsetReadsUndefined;
  g_VMErrorCapture = 1;
  g_VMShowErrors = 0;
  g_VMBadRefsTolerated = true;
  g_VMUnsetReadsUndefined = true;
  g_VMErrorOccurred = 0;

  bool ran = false;
  if (!expression.words.empty() && expression.resolved) {
    // The code is a private copy: the breakpoint table never sees it, and nothing else runs it.
    std::vector<uint32_t> words = expression.words;
    auto* buffer = new VMBuffer();
    buffer->m_pWords = words.data();
    buffer->m_Length = int32_t(words.size() * 4);
    buffer->m_WordsBorrowed = true;
    buffer->m_LocalsCount = int32_t(g_VariableMaxLocals);
    std::unique_ptr<CCode> code(new CCode(-1, 0));
    code->m_pCode = buffer;
    code->m_pName = "watch";
    code->m_LocalsCount = int32_t(g_VariableMaxLocals);

    std::vector<const char*> strings;
    for (const std::string& s : expression.table) strings.push_back(s.c_str());
    const char* const* savedTable = g_pDebuggerStringTable;
    g_pDebuggerStringTable = strings.data();

    VMFrame* frame = g_pCurrentFrame;
    CObjectBase* self = frame ? frame->pLevel->pSelf : g_WatchInstance;
    CObjectBase* other = frame ? frame->pLevel->pOther : g_WatchInstance;
    const int32_t savedStep = g_VMStepRequest.mode;
    g_VMStepRequest.mode = -1;
    RValue result{{.v64 = 0}, 0, VALUE_UNDEFINED};
    // The run takes a stack page of its own (16,384 bytes in use), so the paused frames' stack
    // is not touched.
    g_pfnDebugRun(code.get(), self, other, &result, frame ? frame->pLevel->pLocals : nullptr, frame ? frame->pLevel->argCount : 0,
               frame ? frame->pLevel->pArgs : nullptr);
    g_pCurrentFrame = frame;
    g_VMStepRequest.mode = savedStep;
    g_pDebuggerStringTable = savedTable;
    *out = result;
    ran = true;
  }
  const bool failed = g_VMErrorOccurred != 0;
  if (failed || !ran) {
    RValue_Free(out);
    String_New(out, "Unable to evaluate");
  }
  g_VMErrorCapture = savedCapture;
  g_VMShowErrors = savedShow;
  g_VMBadRefsTolerated = savedBadRefs;
  g_VMUnsetReadsUndefined = savedUnset;
  return !failed && ran;
}

double Debug_EvaluateCondition(const uint8_t* condition, uint32_t length) {
  DebugReader in(condition, length);
  DebugExpression expression;
  // An expression that cannot be read or bound counts as a failed evaluation: the break is taken.
  if (!expression.Read(in) || !expression.resolved) {
    g_VMErrorOccurred = 1;
    return 0;
  }
  RValue value;
  const bool ok = Debug_EvaluateCode(expression, &value);
  double number = 0;
  switch (value.kind & KIND_MASK) {
    case VALUE_REAL: case VALUE_BOOL: number = value.val; break;
    case VALUE_INT32: number = value.v32; break;
    case VALUE_INT64: number = double(value.v64); break;
    default: break;
  }
  RValue_Free(&value);
  if (!ok) g_VMErrorOccurred = 1;
  return number;
}

void Debug_FreeWatchInstance() {
  delete g_WatchInstance;
  g_WatchInstance = nullptr;
}
