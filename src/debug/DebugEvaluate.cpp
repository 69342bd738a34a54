// Watches and breakpoint conditions: the debugger compiles an expression itself and sends its
// words with the names still to be bound. Every count and offset in it comes from the peer, so
// each is checked against the packet and the code before anything is written, and the finished
// words pass the checks data-file code passes, and a check of what each path takes from the
// stack, before they run.
#include "debug/DebugEvaluate.h"

#include <algorithm>
#include <cstdint>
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


// ---- Stack depth ----
//
// The interpreter trusts code to pop only what it pushed, as the compiler guarantees for the data
// file's code; a debugger's words get no such guarantee, and a pop past the evaluation's first
// value reads and releases whatever lies above its stack. Each instruction start gets the least
// and the most bytes the words can have pushed on any path that reaches it; every instruction
// must find what it takes, and the run must end with nothing or a whole value on top (the run
// hands its caller the 16 bytes there).

constexpr int64_t kUnbounded = INT64_MAX / 4;
constexpr uint32_t kRefWhole = 1u << 31, kRefScopeImmediate = 1u << 29, kRefInstanceId = 1u << 30;

struct Effect {
  int64_t need = 0;     // bytes the instruction reads or pops
  int64_t pop = 0;      // bytes it takes off
  int64_t pushMin = 0;  // bytes it puts on, the least and the most
  int64_t pushMax = 0;
  bool ends = false;    // no instruction follows on this path
  bool leaves = false;  // it ends the run with whatever is on top (exit)
  bool known = true;    // false: not an instruction an expression may hold
};

int64_t Width(uint32_t type) { return kStackWidths[type & 15]; }

Effect Pushes(int64_t bytes) { return {0, 0, bytes, bytes}; }
Effect Takes(int64_t need, int64_t pop, int64_t push) { return {need, pop, push, push}; }

// The scope of a variable access as the push and pop handlers decode it: the index and scope words
// they pop, and the one or two stacked values the scopes -9 and -10 take.
int64_t AccessPops(uint32_t word, const uint32_t* operand, bool push) {
  int64_t bytes = 0;
  int32_t scope = Instr_Immediate(word);
  if (operand) {
    const uint32_t ref = *operand;
    const bool whole = push ? (ref & (kRefWhole | (1u << 28))) == kRefWhole : (ref & kRefWhole) != 0;
    if (!whole) bytes += 4;
    if (!(ref & kRefScopeImmediate)) {
      bytes += 4;
      scope = 0;
    } else if (ref & kRefInstanceId) {
      scope = 0;
    }
  }
  if (scope == -9) bytes += 16;
  if (scope == -10) bytes += 32;
  return bytes;
}

Effect EffectOf(uint32_t word, const uint32_t* operand) {
  const uint32_t t1 = Instr_Type1(word), t2 = Instr_Type2(word);
  if (word >= 0xFF000000u) {  // the break instruction and its small operations
    switch (Instr_Immediate(word)) {
      case -1: return Takes(4, 0, 0);
      case -2: case -4: return Takes(20, 4, 0);
      case -3: return Takes(36, 36, 0);
      case -5: return Takes(4, 4, 0);
      case -6: return Pushes(4);
      case -7: case -8: case -9: return {};
      case -10: return Takes(16, 0, 4);
      case -11: return Pushes(16);
      default: return {.known = false};  // a breakpoint has no place in an expression
    }
  }
  switch (Instr_Opcode(word)) {
    case OP_PUSH:
      if (t1 == VMT_VARIABLE) {
        const int64_t taken = AccessPops(word, Instr_HasOperand(word) ? operand : nullptr, true);
        return Takes(taken, taken, 16);
      }
      if (t1 == VMT_SPECIAL) return Pushes(4);
      return Pushes(t1 <= VMT_DEBUGSTRING ? Width(t1) : 0);
    case OP_PUSHLOCAL: case OP_PUSHGLOBAL: case OP_PUSHBUILTIN: return Pushes(16);
    case OP_PUSHIMMEDIATE: return Pushes(4);
    case OP_POP: {
      if (t1 == VMT_SPECIAL) {  // rearrangement
        const int64_t w = t2 < 7 ? Width(t2) : 0;
        const int64_t a = int8_t(word & 0xFF), c = int8_t((word >> 8) & 0xFF);
        const int64_t need = std::max<int64_t>({a > 0 && w > 0 ? 8 * a + w : 0, 4 * c, 0});
        return c >= 0 ? Takes(need, 4 * c, 0) : Takes(need, 0, -4 * c);
      }
      if ((t1 != VMT_VARIABLE && t1 != VMT_INT32) || (t2 > VMT_STRING && t2 != 9)) return {.known = false};
      const int64_t taken = (t2 == 9 ? 0 : Width(t2)) + AccessPops(word, Instr_HasOperand(word) ? operand : nullptr, false);
      return Takes(taken, taken, 0);
    }
    case OP_DUP: {
      const uint32_t type = Instr_TypePair(word), m = word & 0xFFFF;
      if (m == 0 && type <= VMT_BOOL) return Takes(Width(type), 0, Width(type));
      if (m & 0x8000) {
        const int64_t unit = type == VMT_INT32 ? 4 : type == VMT_VARIABLE ? 16 : 0;
        return Takes(unit * ((m & 0x7FF) + ((m >> 11) & 0xF)), 0, 0);
      }
      const int64_t size = type < 16 && type != VMT_DEBUGSTRING && type != VMT_SPECIAL ? Width(type) : 0;
      const int64_t bytes = (int64_t(m & 0x7FFF) + 1) * size;
      return Takes(bytes, 0, bytes);
    }
    case OP_CONV:
      if (t1 >= VMT_DEBUGSTRING || t2 >= VMT_DEBUGSTRING) return {};
      return Takes(Width(t1), Width(t1), Width(t2));
    case OP_MUL: case OP_DIV: case OP_REM: case OP_MOD: case OP_ADD: case OP_SUB: case OP_AND: case OP_OR:
    case OP_XOR: case OP_SHL: case OP_SHR: {
      // The result is a variable when either side is one, else 4 or 8 bytes by the values.
      const int64_t both = Width(t1) + Width(t2);
      if (t1 == VMT_VARIABLE || t2 == VMT_VARIABLE) return Takes(both, both, 16);
      return {both, both, 4, 8};
    }
    case OP_NEG: case OP_NOT:
      if (t1 == VMT_STRING) return Takes(8, 8, 16);
      return Takes(Width(t1), 0, 0);
    case OP_SET: return Takes(Width(t1) + Width(t2), Width(t1) + Width(t2), 4);
    case OP_BRANCH: return {};
    case OP_BRANCHTRUE: case OP_BRANCHFALSE: return Takes(4, 4, 0);
    case OP_CALL: {
      // The call handlers check the count against the stack as they run.
      const int64_t args = int64_t(word & 0xFFFF) + (t1 == VMT_VARIABLE ? 2 : 0);
      if (t1 != VMT_VARIABLE && (t1 != VMT_INT32 || !Instr_HasOperand(word))) return {};
      return Takes(args * 16, args * 16, 16);
    }
    case OP_RET: {
      const uint32_t type = Instr_TypePair(word);
      Effect e;
      e.ends = true;
      e.need = type == VMT_SPECIAL ? 0 : type < VMT_DEBUGSTRING && type != VMT_VARIABLE ? Width(type) : 16;
      return e;
    }
    case OP_EXIT: {
      Effect e;
      e.ends = e.leaves = true;
      return e;
    }
    case OP_POPNULL: case OP_BREAK: {  // below 0xFF000000 the break opcode discards as this does
      const int64_t w = t1 <= VMT_STRING ? Width(t1) : 0;
      return Takes(w, w, 0);
    }
    default: return {.known = false};  // with statements have no place in an expression
  }
}

// True when no path through the words (checked to tile and jump within themselves) takes from
// the stack what they did not put there.
bool StackHolds(const std::vector<uint32_t>& words) {
  const size_t count = words.size();
  struct Bounds {
    int64_t lo = -1, hi = -1;  // -1: not reached yet
    uint8_t lowered = 0, raised = 0;
  };
  std::vector<Bounds> at(count + 1);
  std::vector<uint32_t> pending;
  // Records what reaches an instruction start; a bound that moves a second time is widened (to
  // nothing or to no bound at all), so every start is revisited only a few times.
  auto reach = [&](size_t index, int64_t lo, int64_t hi) {
    Bounds& b = at[index];
    if (b.lo < 0) {
      b.lo = lo;
      b.hi = hi;
      pending.push_back(uint32_t(index));
      return;
    }
    bool moved = false;
    if (lo < b.lo) {
      b.lo = ++b.lowered > 1 ? 0 : lo;
      moved = true;
    }
    if (hi > b.hi) {
      b.hi = ++b.raised > 1 ? kUnbounded : hi;
      moved = true;
    }
    if (moved) pending.push_back(uint32_t(index));
  };
  // At the end the run takes the 16 bytes on top when anything is there.
  const auto endHolds = [](const Bounds& b) { return b.hi == 0 || b.lo >= 16; };
  reach(0, 0, 0);
  while (!pending.empty()) {
    const size_t index = pending.back();
    pending.pop_back();
    if (index == count) {
      if (!endHolds(at[index])) return false;
      continue;
    }
    const uint32_t word = words[index];
    const size_t next = index + Instr_Length(word) / 4;
    const Effect e = EffectOf(word, next > index + 1 ? &words[index + 1] : nullptr);
    const Bounds b = at[index];
    if (!e.known || b.lo < e.need) return false;
    if (e.ends) {
      if (e.leaves && !endHolds(b)) return false;
      continue;
    }
    const int64_t lo = b.lo - e.pop + e.pushMin;
    const int64_t hi = b.hi >= kUnbounded ? kUnbounded : std::min(kUnbounded, b.hi - e.pop + e.pushMax);
    const uint32_t op = Instr_Opcode(word);
    const bool branches = word < 0xFF000000u && (op == OP_BRANCH || op == OP_BRANCHTRUE || op == OP_BRANCHFALSE);
    if (branches) reach(size_t(int64_t(index) + Instr_WordOffset(word)), lo, hi);
    if (!branches || op != OP_BRANCH) reach(next, lo, hi);
  }
  return true;
}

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
  if (resolved && !StackHolds(words)) resolved = false;
  return true;
}

bool Debug_EvaluateCode(const DebugExpression& expression, RValue* out) {
  *out = RValue{{.v64 = 0}, 0, VALUE_UNSET};  // an out value only: what the caller's held is not ours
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
