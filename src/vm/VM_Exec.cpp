// The run loops and VM_Execute: a run takes a stack block, writes the first call record and
// executes until its code ends; the stack pool is VM_StackPool.cpp, the call levels that script
// calls add are VM_CallLevel.cpp (their entry and exit are inlined here from VM_ExecInternal.h).
#include "vm/VM_Exec.h"

#include <cstddef>
#include <cstring>

#include "foundation/system/DebugConsole.h"
#include "foundation/system/ErrorHook.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/values/MethodObject.h"
#include "vm/Bytecode.h"
#include "vm/Script_Main.h"
#include "vm/VMArith.h"
#include "vm/VMCall.h"
#include "vm/VMDispatch.h"
#include "vm/VMHandlers.h"
#include "vm/VMPush.h"
#include "vm/Variable_BuiltIn.h"
#include "vm/VM_Error.h"
#include "vm/VM_ExecInternal.h"

VMFrame* g_pCurrentFrame = nullptr;
RValue* g_pArgs = nullptr;
int32_t g_ArgCount = 0;
CObjectBase* g_pCurrentSelf = nullptr;
bool g_VMTrace = false;
int32_t g_VMPendingNew = 0;
VMResumeState g_VMResume = {};
VMStepRequest g_VMStepRequest = {-1, 0, nullptr, 0, nullptr, false};

bool g_VMDebuggerLinkActive = false;
bool g_VMProfilerOn = false;
void (*g_pfnProfilerPush)(int32_t kind, int32_t id) = nullptr;
void (*g_pfnProfilerPop)() = nullptr;
int32_t (*g_pfnVMGetSourceLine)(VMBuffer* lineTable, const char* source, int32_t pc) = nullptr;

// The inline cases of add, sub and mul: an int32 pair (wrapping), an int32 on a number
// variable, two number variables. Any other pair, or a variable that holds no number, goes to
// the instruction's handler.
#define VM_ARITH_NUMBER_CASES(Op, sym)                                                            \
  case 0x22:                                                                                      \
    StackWrite(sp + 4, int32_t(Op::Int(StackRead<uint32_t>(sp + 4), StackRead<uint32_t>(sp))));   \
    sp += 4;                                                                                      \
    VM_NEXT();                                                                                    \
  case 0x52:                                                                                      \
    if (StackValue(sp + 4)->kind != VALUE_REAL) goto op_handler;                                  \
    VM_WriteRealVariable(sp + 4, StackValue(sp + 4)->val sym StackRead<int32_t>(sp));             \
    sp += 4;                                                                                      \
    VM_NEXT();                                                                                    \
  case 0x55:                                                                                      \
    if (StackValue(sp + 16)->kind != VALUE_REAL || StackValue(sp)->kind != VALUE_REAL) goto op_handler; \
    VM_WriteRealVariable(sp + 16, StackValue(sp + 16)->val sym StackValue(sp)->val);              \
    sp += 16;                                                                                     \
    VM_NEXT();                                                                                    \
  default:                                                                                        \
    goto op_handler;

namespace {

// The run ran off the end of a called script: back to the caller with the number 0.
uint8_t* ReturnFromEnd(VMFrame* frame) {
  uint8_t* sp = VM_PopCallLevel(frame) - sizeof(RValue);
  *reinterpret_cast<RValue*>(sp) = RValue{{.val = 0.0}, 0, VALUE_REAL};
  return sp;
}

// After a handler left the resume flag set: resume here when this frame is the target (true),
// else leave the loop (false).
bool ResumeHere(VMFrame* frame, uint8_t*& sp) {
  if (g_VMResume.frame != frame) return false;
  sp = frame->pStack + g_VMResume.stackOffset - sizeof(RValue);
  memcpy(sp, &g_VMResume.value, sizeof(RValue));
  g_VMResume.flag = false;
  g_ArgCount = g_VMResume.argCount;
  g_pArgs = g_VMResume.args;
  return true;
}

// A script exception left a handler of this frame: rethrown unless a try is active; otherwise
// handed to the handler search. True when the loop goes on at the handler (sp is its stack top);
// false when it leaves because the handler lies in an older frame (sp then leaves no result).
bool CaughtHere(VMFrame* frame, const QZKVLException& thrown, uint8_t*& sp) {
  if (!VM_IsTryActive()) throw;
  const bool here = VM_CatchThrown(frame, thrown);
  sp = VM_LevelBase(frame);
  if (here && g_VMResume.flag) ResumeHere(frame, sp);
  return here;
}

// What both loops do before each instruction; false when the run is over.
bool AtEndOfCode(VMFrame* frame, uint8_t*& sp) {
  while (frame->pLevel->pc >= frame->pLevel->codeLength) {
    if (frame->callDepth <= 0) return false;
    sp = ReturnFromEnd(frame);
  }
  return true;
}

bool StackLow(VMFrame* frame, uint8_t*& sp) {
  uint8_t* grown = VM_GrowStack(frame, sp, VM_STACK_GROWTH);
  if (!grown) return false;
  sp = grown;
  return true;
}

inline bool BeforeInstruction(VMFrame* frame, uint8_t*& sp) {
  if (frame->pLevel->pc >= frame->pLevel->codeLength) [[unlikely]]
    if (!AtEndOfCode(frame, sp)) return false;
  if (sp - frame->pStack < VM_STACK_LOW) [[unlikely]]
    return StackLow(frame, sp);
  return true;
}

// What a frame whose run has ended points at: its levels went with the stack block. No locals, no
// call records, nothing to release.
VMLevel s_RunEnded{};

void LeaveRunLoop(VMFrame* frame, uint8_t* sp, RValue* result) {
  if (result && sp < VM_LevelBase(frame)) memcpy(result, sp, sizeof(RValue));
  VM_FreeRunTryRecords(frame);
  VM_ReleaseRunLevels(frame);
  VMLevel* const level = frame->pLevel;
  if (level->pLocals && !level->localsOwnedByCaller) VM_ForgetLocals(level->pLocals);
  level->pLocals = nullptr;
  VM_ReleaseStackBlock(frame->pStack);
  frame->pStack = nullptr;
  frame->pLevel = &s_RunEnded;
}

int32_t TotalDepth(const VMFrame* frame) {
  int32_t depth = 0;
  for (; frame; frame = frame->pOlder) depth += frame->callDepth + 1;
  return depth;
}

// The debugger's step request: whether the instruction at the frame's pc breaks.
bool StepBreaks(VMFrame* frame) {
  VMStepRequest& step = g_VMStepRequest;
  const char* source = VM_FrameSource(frame);
  if (step.mode < 0 || !source) return false;
  const int32_t line = g_pfnVMGetSourceLine ? g_pfnVMGetSourceLine(VM_FrameLineTable(frame), source, frame->pLevel->currentPc) : -1;
  if (source == step.source && line == step.line && frame->pLevel->pSelf == step.self) return false;
  const int32_t depth = TotalDepth(frame);
  switch (step.mode) {
    case 0: return true;
    case 2: return depth <= step.totalDepth && (source != step.source || frame->pLevel->pSelf != step.self);
    default: return depth <= step.totalDepth;
  }
}

// The stack could not grow while the level had first stores still to run: the slots they have
// yet to write hold what the stack held there before, which the run's end must not release.
[[gnu::cold]] void UnsetUnwrittenFirstStores(VMFrame* frame, const VMOpEntry* ip, RValue* slots) {
  if (!slots) return;
  for (const VMOpEntry* end = frame->pLevel->pOps + frame->pLevel->pBuffer->m_FirstStoreEnd; ip < end; ++ip)
    if (ip->op == VMOP_POPLOC_FIRST || ip->op == VMOP_ARGK_STORE_FIRST) slots[ip->sb].kind = VALUE_UNSET;
}

// Where the debugger finds the frame an unhandled exception left; it keeps the stack block.
VMFrame g_ExceptionSnapshot;

}  // namespace

// ---- The plain run loop ----
//
// Threaded dispatch on the prepared entries (VMDispatch.h): the entry pointer, pc and the stack
// top live in registers and go back to the frame only around handler calls and call levels.
// Inline cases cover the commonest instructions and sequences in their commonest forms; whatever
// else an instruction needs is its prepared handler's work (VMOP_HANDLER, or an inline case that
// finds operands it does not take).

namespace {

// Kinds copied as plain bits: number, int32, int64, bool.
constexpr uint32_t kPlainKinds = (1u << VALUE_REAL) | (1u << VALUE_INT32) | (1u << VALUE_INT64) | (1u << VALUE_BOOL);
inline bool IsPlain(uint32_t kind) { return kind < 32 && ((kPlainKinds >> kind) & 1); }

// A level lives at the end of its call record, and the call's arguments start right after the
// record (every way in puts them there, and a moved stack moves both): the record and the
// arguments follow from the level's address, one load fewer than through its pointers on the
// paths of every call and return.
static_assert(offsetof(VMCallRecord, level) + sizeof(VMLevel) == sizeof(VMCallRecord));
inline VMCallRecord* RecordOf(const VMLevel* level) {
  return reinterpret_cast<VMCallRecord*>(reinterpret_cast<uintptr_t>(level) - offsetof(VMCallRecord, level));
}
inline const RValue* ArgsOf(const VMLevel* level) { return reinterpret_cast<const RValue*>(level + 1); }
// The level of the record a call writes right below its arguments.
inline VMLevel* LevelBelow(uint8_t* args) { return reinterpret_cast<VMLevel*>(args) - 1; }

// The member cell of an object: one probe of its member map, else the full search.
inline RValue* MemberCell(const CObjectBase* object, const MemberMap* map, int32_t id) {
  if (!map) return nullptr;
  const uint32_t hash = uint32_t(id) + 1;
  const auto& entry = map->entries[hash & map->mask];
  if (entry.hash == hash) [[likely]]
    return entry.value;
  return object->FindSlot(id);
}

// Kinds a short store writes over (none holds a reference or an accessor).
inline bool IsBare(uint32_t kind) { return IsPlain(kind) || kind == VALUE_UNDEFINED || kind == VALUE_UNSET; }
// Kinds a short store moves: the plain ones and strings (one count).
inline bool IsShortValue(uint32_t kind) { return IsPlain(kind) || kind == VALUE_STRING; }
// Values a short read copies: plain ones, strings, and structs, instances and methods (no
// accessor, whose read runs its getter).
inline bool IsShortRead(const RValue* cell) {
  if (IsShortValue(cell->kind)) return true;
  return cell->kind == VALUE_OBJECT && cell->pObj && cell->pObj->m_Kind != OBJECT_KIND_PROPERTY &&
         cell->pObj->m_Kind != OBJECT_KIND_ACCESSOR_PAIR;
}

// Pushes a number's cell as it is: its bits are the whole value. Most pushes are numbers, which
// this takes with one kind test instead of the short read's kind table and reference check.
inline uint8_t* PushBits(uint8_t* sp, const RValue* cell) {
  sp -= 16;
  memcpy(sp, cell, 16);
  return sp;
}

// Pushes a copy of a cell a short read takes, with its reference: strings count theirs; a
// struct needs none (the VM stack is no object the collector's write barrier could name).
inline uint8_t* PushCopy(uint8_t* sp, const RValue* cell) {
  sp -= 16;
  memcpy(sp, cell, 16);
  if (cell->kind == VALUE_STRING) RValue_CopyRefsVM(StackValue(sp), cell);
  return sp;
}

// Whether the value on top may move into the cell by the short store (plain or string into a
// bare or string cell), and if so drops what the cell held.
inline bool ShortStoreInto(RValue* cell, const RValue* value) {
  if (!cell || !IsShortValue(value->kind)) return false;
  if (cell->kind == VALUE_STRING) RValue_Free(cell);
  else if (!IsBare(cell->kind)) return false;
  return true;
}

// Whether a member of the object is a plain member cell: an instance's built-in variables (ids
// below VARIABLE_ID_BASE) are read and written through their routines.
inline bool HoldsMember(const CObjectBase* object, int32_t id) {
  return object && (id >= VARIABLE_ID_BASE || object->m_Kind != OBJECT_KIND_INSTANCE);
}

// The member cell of the object when it has one that the short paths may use.
inline RValue* ShortMember(const CObjectBase* object, int32_t id) {
  return HoldsMember(object, id) ? MemberCell(object, object->m_pMembers, id) : nullptr;
}

// The element index a local's number names, for the fused element cases: truncated toward zero
// as Trunc32 does wherever that gives an index an array can have, in one instruction. NaN and
// numbers past the int32 range give INT32_MIN, which no element has: such an index takes the
// single instructions, whose conversion saturates.
inline int32_t ElementIndexOf(double d) {
#if defined(__SSE2__)
  return _mm_cvttsd_si32(_mm_set_sd(d));
#else
  return Trunc32(d);
#endif
}

// Element `index` of the array a local holds, when it has one.
inline const RValue* ElementOf(const RValue* cell, int32_t index) {
  if (!cell || cell->kind != VALUE_ARRAY || !cell->pArray) return nullptr;
  const ArrayRef* a = cell->pArray;
  if (uint32_t(index) >= uint32_t(a->m_Length) || !a->m_Items) return nullptr;
  return &a->m_Items[index];
}
// The element when a read copies it as it is: a plain value.
inline const RValue* PlainElement(const RValue* cell, int32_t index) {
  const RValue* e = ElementOf(cell, index);
  return e && IsPlain(e->kind) ? e : nullptr;
}
// The element when it is a number.
inline const RValue* RealElement(const RValue* cell, int32_t index) {
  const RValue* e = ElementOf(cell, index);
  return e && e->kind == VALUE_REAL ? e : nullptr;
}
// An element's read claims the array for the running code, and leaves no element reference
// pointing into it.
inline void ClaimForRead(ArrayRef* a) {
  ArrayRef_ClaimOwner(a);
  g_CurrentElementContainer = nullptr;
}
// A plain value stored into element `e` of `a` (BareElement's): a store one past the end (filling
// an array upward) makes it one longer.
inline void StoreElement(ArrayRef* a, RValue* e, const void* value) {
  ArrayRef_ClaimOwner(a);
  memcpy(e, value, 16);
  if (e == a->m_Items + a->m_Length) ++a->m_Length;
}

// Element `index` of the array a local holds, when a store may write a plain value over it:
// inside the length, or just past it while the items have room (the cells past the length are
// kept cleared, as growing or shortening the array leaves them), not shared with another owner
// under copy-on-write, not immutable, and the element holds no reference or accessor. A store
// past the length makes the array one longer (the caller's part).
inline RValue* BareElement(const RValue* cell, int32_t index) {
  if (!cell || cell->kind != VALUE_ARRAY || !cell->pArray) return nullptr;
  const ArrayRef* a = cell->pArray;
  if ((ArrayCopyOnWrite && a->m_Owner != g_ArrayOwner && a->m_RefCount != 1) || (a->m_Flags & ARRAY_FLAG_IMMUTABLE) ||
      uint32_t(index) > uint32_t(a->m_Length) || index >= a->m_Capacity || !a->m_Items)
    return nullptr;
  RValue* e = &a->m_Items[index];
  return IsBare(e->kind) ? e : nullptr;
}

// The struct or instance a -9 access names when the value on the stack holds one.
inline CObjectBase* StackObject(const RValue* value) {
  return value->kind == VALUE_OBJECT ? value->pObj : nullptr;
}
// The struct or instance a local holds when a short read takes it (no accessor), else null.
inline CObjectBase* LocalObject(const RValue* local) {
  if (!local || local->kind != VALUE_OBJECT) return nullptr;
  CObjectBase* const o = local->pObj;
  return o && o->m_Kind != OBJECT_KIND_PROPERTY && o->m_Kind != OBJECT_KIND_ACCESSOR_PAIR ? o : nullptr;
}

// The running call's locals as the loop keeps them: its slots, or else its locals object, whose
// members short stores may write only when the object has a slot count. Entries name a local by
// id and by slot (VMOpEntry::sa, sb); while a level runs on slots, every entry that reads or
// stores a local inline has one.
struct LocalsView {
  const VMFrame* frame;
  // The running level (the frame's pLevel), kept here so that the entries that read its
  // arguments and the call and return paths start from a register instead of a reload of the
  // pointer the last call or return stored.
  VMLevel* level;
  RValue* slots;
  // The running level's base (VM_LevelBase): calls check their arguments against it without
  // reading the frame.
  uint8_t* base;

  void Load(const VMFrame* running) { LoadLevel(running, running->pLevel); }
  // The same, given the running level itself (no reload of the frame's pointer just stored).
  void LoadLevel(const VMFrame* running, VMLevel* runningLevel) {
    frame = running;
    level = runningLevel;
    RValue* const cells = reinterpret_cast<RValue*>(RecordOf(runningLevel)) - runningLevel->slotCount;
    base = reinterpret_cast<uint8_t*>(cells);
    slots = !runningLevel->pLocals && runningLevel->slotCount ? cells : nullptr;
  }
  // A level just entered inline: its slots (when it has any) start at its base.
  void Enter(const VMFrame* running, VMLevel* entered, uint8_t* levelBase, bool hasSlots) {
    frame = running;
    level = entered;
    base = levelBase;
    slots = hasSlots ? reinterpret_cast<RValue*>(levelBase) : nullptr;
  }
  // The cell of a local, on the object only when it already has one; `storable`: only in an
  // object with a slot count.
  RValue* Cell(bool storable, int32_t id, uint16_t slot) const {
    if (slots) [[likely]]
      return &slots[slot];
    const CObjectBase* object = frame->pLevel->pLocals;
    if (!object || (storable && !object->m_SlotCountHint)) return nullptr;
    return MemberCell(object, object->m_pMembers, id);
  }
  // A local when it is a number.
  const RValue* Real(int32_t id, uint16_t slot) const {
    const RValue* cell = Cell(false, id, slot);
    return cell && cell->kind == VALUE_REAL ? cell : nullptr;
  }
  // The cell a short store of a number writes: an existing bare local of an object with a slot
  // count, or a slot.
  RValue* Storable(int32_t id, uint16_t slot) const {
    RValue* cell = Cell(true, id, slot);
    return cell && IsBare(cell->kind) ? cell : nullptr;
  }
  // The cell a fused store of a number writes when it has read the number local `x` (id xId)
  // first: on slots, x's own cell when the store goes to that local (a number is bare); else as
  // Storable.
  RValue* StorableAfter(const RValue* x, int32_t xId, int32_t id, uint16_t slot) const {
    if (slots && id == xId) [[likely]]
      return const_cast<RValue*>(x);
    return Storable(id, slot);
  }
  // Whether a store may go where the local's read found it.
  bool StoresInPlace() const { return slots || (frame->pLevel->pLocals && frame->pLevel->pLocals->m_SlotCountHint); }
};

// The cell of a whole variable of self, other or the global object (VMVarScope), when it exists;
// `level` is the running level.
// Self and other lie side by side in the level: one indexed load, no choice among three.
static_assert(VMVAR_SELF == 0 && VMVAR_OTHER == 1 &&
              offsetof(VMLevel, pOther) == offsetof(VMLevel, pSelf) + sizeof(CObjectBase*));
inline RValue* VarCellIn(const VMLevel* level, uint32_t scope, int32_t id) {
  const CObjectBase* object;
  if (scope < VMVAR_GLOBAL)
    object = (&level->pSelf)[scope];
  else
    object = g_GlobalObject && g_GlobalObject->m_SlotCountHint ? g_GlobalObject : nullptr;
  return ShortMember(object, id);
}
inline RValue* VarCell(const VMLevel* level, const VMOpEntry* ip) { return VarCellIn(level, ip->sub, ip->a); }

// Whether a whole access of self or other names a built-in variable of an instance.
inline bool IsInstanceBuiltin(const VMLevel* level, const VMOpEntry* ip) {
  if (ip->sub == VMVAR_GLOBAL || uint32_t(ip->a) >= uint32_t(Variable_InstanceVariableCount())) return false;
  const CObjectBase* object = ip->sub == VMVAR_SELF ? level->pSelf : level->pOther;
  return object && object->m_Kind == OBJECT_KIND_INSTANCE;
}

// The float an instance's built-in variable reads (BuiltinVariable::floatField) when a whole
// read of self or other names one, else null: the read the getter makes, without its call.
inline const float* BuiltinFloatIn(const VMLevel* level, uint32_t scope, int32_t id) {
  if (scope == VMVAR_GLOBAL || uint32_t(id) >= uint32_t(Variable_InstanceVariableCount())) return nullptr;
  const CObjectBase* object = scope == VMVAR_SELF ? level->pSelf : level->pOther;
  if (!object || object->m_Kind != OBJECT_KIND_INSTANCE) return nullptr;
  const int32_t offset = g_BuiltinVariables[id].floatField;
  return offset >= 0 ? reinterpret_cast<const float*>(reinterpret_cast<const char*>(object) + offset) : nullptr;
}
inline const float* BuiltinFloat(const VMLevel* level, const VMOpEntry* ip) { return BuiltinFloatIn(level, ip->sub, ip->a); }

// The number a whole read of a variable of self, other or the global object pushes, when it
// pushes one that takes no call: its cell's, or an instance's built-in float (as op_pushvar's).
inline bool VarNumber(const VMLevel* level, uint32_t scope, int32_t id, double* x) {
  if (const RValue* cell = VarCellIn(level, scope, id)) {
    if (cell->kind != VALUE_REAL) return false;
    *x = cell->val;
    return true;
  }
  const float* field = BuiltinFloatIn(level, scope, id);
  if (!field) return false;
  *x = double(*field);
  return true;
}

// Values written whole. A value written field by field (a copy and then its number over it, or
// its number, flags and kind one by one) makes the next 16-byte read of it (a push, a call's
// argument, a return) wait until every one of those stores has reached the cache; one 16-byte
// store hands its bytes straight to that read (numbers: StoreReal). The fields read here each lie
// inside one earlier store.
#if defined(__SSE2__)
using Whole = __m128i;
inline void StoreWhole(void* at, __m128i whole) { _mm_storeu_si128(static_cast<__m128i*>(at), whole); }
inline __m128i LoadWhole(const void* at) { return _mm_loadu_si128(static_cast<const __m128i*>(at)); }
// A value from its payload bits, flags and kind. Made as a vector of its two halves, which takes
// one instruction to pair them (the intrinsics clear each half's upper lane first).
inline __m128i MakeWhole(uint64_t bits, uint32_t flags, uint32_t kind) {
  const __m128i whole = {int64_t(bits), int64_t(uint64_t(flags) | uint64_t(kind) << 32)};
  return whole;
}
// A number with its flags.
inline __m128i RealWhole(double d, uint32_t flags) { return _mm_castpd_si128(RealHalves(d, flags)); }
#else
using Whole = RValue;
inline void StoreWhole(void* at, const RValue& whole) { memcpy(at, &whole, sizeof whole); }
inline RValue LoadWhole(const void* at) {
  RValue whole;
  memcpy(&whole, at, sizeof whole);
  return whole;
}
inline RValue MakeWhole(uint64_t bits, uint32_t flags, uint32_t kind) { return RValue{{.v64 = bits}, flags, kind}; }
inline RValue RealWhole(double d, uint32_t flags) { return RValue{{.val = d}, flags, VALUE_REAL}; }
#endif

inline double Arith(uint8_t kind, double l, double r) {
  // All three made and one chosen: no branch on the kind, which the fused entries' inline paths
  // would otherwise take (or jump around) once for each operation they make.
  const double sum = l + r, difference = l - r, product = l * r;
  return kind == VMARITH_ADD ? sum : kind == VMARITH_SUB ? difference : product;
}

// A variable changed by a number argument of the call (`self.n += argument0`): the change made
// when the variable holds a number and the argument is one, and its cell; else null, nothing
// changed, for the plain instructions to run.
inline RValue* VarArgChange(const VMLevel* level, const VMOpEntry* ip) {
  RValue* cell = RollbackSessionFlag ? nullptr : VarCell(level, ip);
  if (!cell || cell->kind != VALUE_REAL || uint32_t(ip->k) >= uint32_t(level->argCount)) return nullptr;
  const RValue* arg = ArgsOf(level) + ip->k;
  if (arg->kind != VALUE_REAL) return nullptr;
  cell->val = Arith(uint8_t(ip->b), cell->val, arg->val);
  return cell;
}

// The comparisons of DoSet as orders (VMOrder): a difference against the epsilon (which is never
// negative), two int32s, two doubles (two infinities of the same sign are equal).
inline uint32_t OrderOfDifference(double m) {
  const double eps = g_VMCompareEpsilon;
  if (m < -eps) return VMORDER_BELOW;
  if (m > eps) return VMORDER_ABOVE;
  return m == m ? VMORDER_EQUAL : VMORDER_UNORDERED;
}
inline uint32_t OrderOfInt32(int32_t l, int32_t r) {
  return l < r ? VMORDER_BELOW : l > r ? VMORDER_ABOVE : VMORDER_EQUAL;
}
inline uint32_t OrderOfReals(double l, double r) {
  return OrderOfDifference(__builtin_isinf(l) && l == r ? 0.0 : l - r);
}

// The code a script of the table runs, or null.
inline CCode* ScriptCode(int32_t scriptIndex) {
  if (uint32_t(scriptIndex) >= uint32_t(Script_Main_number)) return nullptr;
  const CScript* script = Script_Main_items[scriptIndex];
  return script ? script->m_pCode : nullptr;
}

// Works out how a direct call enters the code inline (CCode::m_InlineSlots): with no locals, or
// with its locals in slots; a level that makes or keeps a locals object, or code empty from its
// start, goes through the general entry.
void InlineEntryOf(CCode* code) {
  VMBuffer* buffer = code->m_pCode;
  buffer->Prepare();
  const int32_t flags = code->m_Flags;
  int32_t slots = -2;
  if (code->m_StartOffset < 0 || code->m_StartOffset >= buffer->m_Length || (code->m_StartOffset & 3)) slots = -2;
  else if (flags & CODE_FLAG_NO_LOCALS) slots = 0;
  else if (code->m_LocalsCount <= 0) slots = 0;
  else if (!(flags & CODE_FLAG_KEEP_LOCALS) && buffer->m_SlotCount > 0) slots = buffer->m_SlotCount;
  const int32_t first = slots >= 0 ? buffer->m_pIndexMap[code->m_StartOffset >> 2] : -1;
  code->m_InlineOwned = (flags & CODE_FLAG_NO_LOCALS) ? 1 : 0;
  code->m_pFirstOp = first >= 0 ? buffer->m_pOps + first : nullptr;
  code->m_InlineSlots = first >= 0 ? slots : -2;
  code->m_InlineBytes = first >= 0 ? int32_t(sizeof(VMCallRecord)) + slots * int32_t(sizeof(RValue)) : INT32_MAX;
  // Entered at the block's first instruction with its locals in slots, the level leaves the
  // slots its first stores write as the stack had them.
  const bool firstStores = first == 0 && slots > 0;
  code->m_InlineClear = slots > 0 ? slots - (firstStores ? buffer->m_FirstStoreSlots : 0) : 0;
  if (first < 0) return;
  // What an inline entry gives the level from the code: no locals object, no work on the way out.
  VMLevel level{};
  level.pCode = code;
  level.pBuffer = buffer;
  level.pOps = buffer->m_pOps;
  level.pLocals = nullptr;
  level.localsOwnedByCaller = code->m_InlineOwned;
  level.slotCount = slots;
  level.codeLength = buffer->m_Length;
  level.exitWork = 0;
  memcpy(code->m_InlineLevel, &level.pCode, sizeof code->m_InlineLevel);
}
static_assert(offsetof(VMLevel, exitWork) + sizeof(int32_t) - offsetof(VMLevel, pCode) == sizeof(CCode::m_InlineLevel),
              "CCode::m_InlineLevel holds VMLevel from pCode to exitWork");

// Enters the code as a new call level of the frame, from the call entry `ip`, its argCount
// arguments at `args`: the caller's level keeps where it goes on (the entry after the call), the
// callee's level lives in the new record below the arguments, and the callee's locals slots
// (CCode::m_InlineSlots) lie below that at `cells` (the callee's stack top). The lowest
// `clear` slots start unset; those above are written by the code's first stores before
// anything reads them (CCode::m_InlineClear).
// The callee's pc, next index and current pc are left unwritten: only what leaves the loop reads
// them, and it writes them first; the caller's stay as they were (its record's pReturnOp says
// them, VM_PlaceCaller). A direct call keeps the caller's self and other; a method call
// (`ownSelf`) gives the level its `self` and `other`.
// Returns the callee's first entry; LevelBelow(args) is the callee's level.
template <bool ownSelf = false>
[[gnu::always_inline]] inline const VMOpEntry* EnterInline(VMFrame* frame, VMLevel* caller, CCode* code, int32_t argCount,
                                                           uint8_t* args, const VMOpEntry* ip,
                                                           RValue* cells, int32_t clear, CObjectBase* self = nullptr,
                                                           CObjectBase* other = nullptr) {
  VMCallRecord* record = reinterpret_cast<VMCallRecord*>(args) - 1;
  VMLevel* const level = &record->level;
  // First, while the call's entry is at hand (no copy of its count kept aside).
  level->argCount = argCount;
  // The sentinel and the word after it in one store.
  static_assert(offsetof(VMCallRecord, unused) == offsetof(VMCallRecord, sentinel) + sizeof(uint32_t));
  const uint64_t head = VM_CALL_SENTINEL;
  memcpy(&record->sentinel, &head, sizeof head);
  record->pTryRecords = nullptr;
  // The caller's record and where it goes on (the entry after its call). Its level is left as it
  // was: the record says its position (VM_PlaceCaller, VM_CallerPc).
  record->pCaller = RecordOf(caller);
  record->pReturnOp = ip + 1;
  if constexpr (ownSelf) {
    level->pSelf = self;
    level->pOther = other;
  } else {
    static_assert(offsetof(VMLevel, pOther) == offsetof(VMLevel, pSelf) + sizeof(CObjectBase*));
    memcpy(&level->pSelf, &caller->pSelf, 2 * sizeof(CObjectBase*));
  }
  memcpy(&level->pCode, code->m_InlineLevel, sizeof code->m_InlineLevel);
  level->pCallRecord = record;
  level->pArgs = reinterpret_cast<RValue*>(args);
  // The argument globals are native code's view: the loop sets them before it calls any.
  frame->pLevel = level;
  ++frame->callDepth;
  VM_ClearSlots(cells, clear);
  return code->m_pFirstOp;
}

// Whether `count` values lie between the top and the base of the running level (the handlers
// refuse a call that asks for more).
[[gnu::always_inline]] inline bool ArgumentsInLevel(const uint8_t* levelBase, const uint8_t* sp, int64_t count) {
  return levelBase - sp >= count * int64_t(sizeof(RValue));
}

// The built-in a direct call names when it is a leaf (BUILTIN_FLAG_LEAF) called with at least
// its registered arguments, all of them numbers; null otherwise (the general call).
[[gnu::always_inline]] inline const BuiltinFunction* LeafCallee(int32_t index, int32_t argc, const uint8_t* sp) {
  if (uint32_t(index) >= uint32_t(g_BuiltinFunctionCount)) return nullptr;
  const BuiltinFunction* entry = &g_pBuiltinFunctions[index];
  if (!(entry->flags & BUILTIN_FLAG_LEAF) || argc < entry->argCount) return nullptr;
  // The kinds of the common counts tested at once: one branch instead of one an argument.
  const RValue* args = reinterpret_cast<const RValue*>(sp);
  uint32_t other = 0;
  switch (argc) {
    case 4: other |= args[3].kind ^ VALUE_REAL; [[fallthrough]];
    case 3: other |= args[2].kind ^ VALUE_REAL; [[fallthrough]];
    case 2: other |= args[1].kind ^ VALUE_REAL; [[fallthrough]];
    case 1: other |= args[0].kind ^ VALUE_REAL; [[fallthrough]];
    case 0: break;
    default:
      for (int32_t i = 0; i < argc; ++i) other |= args[i].kind ^ VALUE_REAL;
  }
  return other ? nullptr : entry;
}

// Whether the n values from `args` on are all numbers: one test of their kinds together.
template <int n>
[[gnu::always_inline]] inline bool AllReal(const RValue* args) {
  uint32_t other = 0;
  for (int i = 0; i < n; ++i) other |= args[i].kind ^ VALUE_REAL;
  return other == 0;
}

// DirectCallee's look-up in the table, when the entry's stamp is not the table's: out of line, so
// that the run loop keeps nothing of it (not the stamp) in its registers or its frame.
[[gnu::noinline, gnu::cold]] CCode* FindDirectCallee(const VMOpEntry* ip) {
  const uint64_t stamp = g_ScriptTableStamp;
  CCode* code = ScriptCode(ip->k);
  if (!code || !code->m_pCode || ((code->m_Flags & CODE_FLAG_CONSTRUCTOR) | (code->m_ArgumentCount > ip->a)))
    return nullptr;
  if (code->m_InlineSlots == -1) InlineEntryOf(code);
  const uint64_t address = reinterpret_cast<uintptr_t>(code);
  if (!(address >> 48) && !(stamp >> 63)) {
    const uint64_t kept = address | stamp;
    memcpy(const_cast<int32_t*>(&ip->b), &kept, sizeof kept);
  }
  return code;
}
// The script a direct call names when the inline call can enter it: bytecode, no constructor,
// every declared argument passed. Entering prepares its code when that has not happened yet.
// The entry remembers the code it found with the script table's stamp it found it under (or'd
// together in b and the bytes after it, which a call's entry does not use otherwise): while the
// stamp is the same, so is the table, and the checks hold as they did. Before it has found one
// it holds VM_NO_CODE_KNOWN, which no stamp gives back under the xor, and no code whose address
// takes the stamp's bits is kept.
// Whether the entry's stamp is the table's, and then the code it keeps (never null) in `code`;
// else FindDirectCallee is the one to say.
[[gnu::always_inline]] inline bool KnownDirectCallee(const VMOpEntry* ip, CCode*& code) {
  uint64_t known;
  memcpy(&known, &ip->b, sizeof known);
  known ^= g_ScriptTableStamp;
  if (known >> 48) return false;
  if (!known) __builtin_unreachable();
  code = reinterpret_cast<CCode*>(uintptr_t(known));
  return true;
}

}  // namespace

void VM_RunLoop(VMFrame* frame, RValue* result) {
  g_pCurrentFrame = frame;
  uint8_t* sp = VM_LevelBase(frame);
  const int32_t argCount = g_ArgCount;

  const VMOpEntry* ip;  // the entry of the next instruction
  const uint8_t* limit;
  LocalsView locals;    // inline cases do not add members; handlers and call levels may
  // Whether calls must tell a tracer, profiler or debugger: only native code (a handler, a
  // built-in) turns one on or off, and the loop reloads after each.
  bool callHooks;
  // The value an inline return (return_inline) gives its caller.
  Whole returnedValue;
  // A method call on its way in, from op_callvalue or op_locmethod_call to method_enter: the
  // method, the self value's object, the arguments and the call instruction's entry.
  struct {
    const CMethodObject* method;
    CObjectBase* self;
    uint8_t* args;
    const VMOpEntry* call;
  } method;
#define VM_LOAD()                                                          \
  do {                                                                     \
    ip = frame->pLevel->pOps + frame->pLevel->nextIndex;                                   \
    limit = frame->pStack + VM_STACK_LOW;                                  \
    locals.Load(frame);                                                    \
    callHooks = g_VMTrace | g_VMProfilerOn | g_VMDebuggerLinkActive;       \
  } while (0)
// The frame's record of where the loop is: at the entry `at`, pc its instruction's offset.
#define VM_STORE(at)                                        \
  do {                                                      \
    frame->pLevel->pc = (at)->pc;                                   \
    frame->pLevel->nextIndex = int32_t((at) - frame->pLevel->pOps);         \
  } while (0)
#define VM_DISPATCH() goto* kLabels[ip->op]
#define VM_NEXT()                                 \
  do {                                            \
    ++ip;                                         \
    if (sp < limit) [[unlikely]] goto grow;       \
    VM_DISPATCH();                                \
  } while (0)
// A step over a fused entry that leaves the stack no deeper than it found it.
#define VM_SKIP(op)                               \
  do {                                            \
    ip += VMFusedCount(op);                       \
    VM_DISPATCH();                                \
  } while (0)
// The entry's argument (index a) when the call has it and it is a number; else the handler.
#define VM_REAL_ARGUMENT(x)                                                    \
  if (uint32_t(ip->a) >= uint32_t(locals.level->argCount)) goto op_handler;           \
  const RValue* x = ArgsOf(locals.level) + ip->a;                                     \
  if (x->kind != VALUE_REAL) goto op_handler
// A branch to an instruction the prepared entry found inside the code.
#define VM_BRANCH(delta)                          \
  do {                                            \
    ip += (delta);                                \
    VM_DISPATCH();                                \
  } while (0)
// After a call level was entered or left inline: the loop's state from the frame.
#define VM_RELOAD_LEVEL()                                          \
  do {                                                             \
    VM_LOAD();                                                     \
    if (frame->pLevel->pc >= frame->pLevel->codeLength) [[unlikely]] goto at_end;  \
    if (sp < limit) [[unlikely]] goto grow;                        \
    VM_DISPATCH();                                                 \
  } while (0)
// After a handler, which may also have sent an exception to a handler elsewhere.
#define VM_RELOAD()                                                \
  do {                                                             \
    if (g_VMResume.flag) [[unlikely]] {                            \
      uint8_t* top = sp;                                           \
      const bool here = ResumeHere(frame, top);                    \
      sp = top;                                                    \
      if (!here) goto leave;                                       \
    }                                                              \
    VM_RELOAD_LEVEL();                                             \
  } while (0)

  static const void* const kLabels[VMOP_COUNT] = {
      &&op_handler,     &&op_end,          &&op_push4,        &&op_push8,        &&op_pushimm,
      &&op_pusharg,     &&op_pushloc,      &&op_poploc,       &&op_convi2v,      &&op_convv2i,      &&op_add,
      &&op_sub,         &&op_mul,          &&op_cmp,          &&op_b,            &&op_bt,
      &&op_bf,          &&op_dup,          &&op_popz,         &&op_callscript,   &&op_ret,          &&op_withend,
      &&op_pushvar,     &&op_popvar,       &&op_pushlocelem,  &&op_poplocelem,   &&op_pushmember,
      &&op_popmember,   &&op_callvalue,    &&op_callbuiltin,
      &&op_lock_push,   &&op_argk_push,    &&op_lock_store,   &&op_argk_store,   &&op_lock_branch,
      &&op_argk_branch, &&op_arith_store,  &&op_cmp_branch,    &&op_locmember_push, &&op_locmember_store,
      &&op_popvar_push, &&op_poploc_first, &&op_argk_store_first, &&op_pusharg_ret, &&op_add_ret,
      &&op_locmethod_call,
      &&op_locelem_push, &&op_locelem_store, &&op_b_lock_branch, &&op_loc_lock_arith_store,
      &&op_loc_loc_arith_store, &&op_loc_elem_arith_store, &&op_loc_locelem_store,
      &&op_vark_store,   &&op_vararg_store, &&op_pushvar_ret,  &&op_pushk_real,   &&op_locmemberk_store,
      &&op_locmember_arith_store, &&op_vararg_store_ret,
      &&op_callreal1,    &&op_callreal2,    &&op_callreal3,    &&op_callreal4,
      &&op_callpick1,    &&op_callpick2,    &&op_callpick3,    &&op_callpick4,
      &&op_add_vv,       &&op_sub_vv,       &&op_mul_vv,       &&op_add_vi,       &&op_sub_vi,
      &&op_mul_vi,       &&op_vark_branch,  &&op_b_vark_branch, &&op_pushk2_real,
      &&op_loc_leaf_arith_store, &&op_argk_call, &&op_loc_call, &&op_argk_sub_call,
      &&op_loc_leaf_real_store, &&op_loc_leaf_pick_store,
      &&op_lock_store_loop, &&op_vark_store_loop, &&op_var_vark_arith_store, &&op_loc_leaf_loc_real_store,
      &&op_loc_leaf_real_store_other, &&op_loc_leaf_pick_store_other,
      &&op_argk_branch_below, &&op_argk_branch_unless_below, &&op_argk_branch_above, &&op_argk_branch_unless_above,
      &&op_b_lock_branch_lt, &&op_lock_store_loop_lt, &&op_b_vark_branch_lt, &&op_vark_store_loop_lt,
      &&op_vark_branch_below, &&op_vark_branch_unless_below, &&op_vark_branch_above, &&op_vark_branch_unless_above,
  };

  // A script exception that leaves a handler lands in the catch below; when the handler search
  // resumes this frame, dispatch starts again from the frame's state.
restart:
  try {
  VM_LOAD();
  if (frame->pLevel->pc >= frame->pLevel->codeLength) goto at_end;
  VM_DISPATCH();

op_push4:
  sp -= 4;
  StackWrite(sp, ip->k);
  VM_NEXT();
op_push8:
  sp -= 8;
  memcpy(sp, reinterpret_cast<const char*>(ip) + offsetof(VMOpEntry, a), 8);
  VM_NEXT();
op_pushimm:
  sp -= 4;
  StackWrite(sp, ip->k);
  VM_NEXT();
op_pusharg: {
  // The entry's index is never negative; one past the call's arguments is the handler's.
  if (uint32_t(ip->a) >= uint32_t(locals.level->argCount)) goto op_handler;
  const RValue* arg = ArgsOf(locals.level) + ip->a;
  if (arg->kind == VALUE_REAL) [[likely]] {
    // Often converted just before the call, its fields written one by one.
    sp -= 16;
    StoreReal(sp, arg->val, arg->flags);
    VM_NEXT();
  }
  if (!IsShortRead(arg)) goto op_handler;
  sp = PushCopy(sp, arg);
  VM_NEXT();
}
op_pushloc: {
  const RValue* cell = locals.Cell(ip->sub, ip->a, ip->sa);
  if (!cell) goto op_handler;
  if (cell->kind == VALUE_REAL) [[likely]] {
    sp = PushBits(sp, cell);
    VM_NEXT();
  }
  if (!IsShortRead(cell)) goto op_handler;
  sp = PushCopy(sp, cell);
  VM_NEXT();
}
op_poploc: {
  RValue* cell = locals.Cell(true, ip->b, ip->sb);
  // A slot also takes a struct: it is no object, so no write barrier is owed.
  if (locals.slots && cell && IsBare(cell->kind) && StackValue(sp)->kind == VALUE_OBJECT) {
    frame->pLevel->exitWork = 1;
    memcpy(cell, sp, 16);
    sp += 16;
    VM_NEXT();
  }
  if (!ShortStoreInto(cell, StackValue(sp))) goto op_handler;
  if (StackValue(sp)->kind == VALUE_STRING) frame->pLevel->exitWork = 1;
  memcpy(cell, sp, 16);
  sp += 16;
  VM_NEXT();
}
op_poploc_first: {
  // The slot may hold what the stack held there before: written over, never read.
  if (!locals.slots) [[unlikely]]
    goto op_poploc;
  const uint32_t kind = StackValue(sp)->kind;
  RValue* cell = &locals.slots[ip->sb];
  if (!IsPlain(kind)) [[unlikely]] {
    if (kind != VALUE_STRING && kind != VALUE_OBJECT) goto first_store_handler;
    frame->pLevel->exitWork = 1;
  }
  memcpy(cell, sp, 16);
  sp += 16;
  VM_NEXT();
}
op_pushlocelem: {
  // The index (an int32) gives way to the element's copy.
  const RValue* cell = locals.Cell(true, ip->a, ip->sa);
  const RValue* e = PlainElement(cell, StackRead<int32_t>(sp));
  if (!e) goto op_handler;
  ClaimForRead(cell->pArray);
  sp -= 12;
  memcpy(sp, e, 16);
  VM_NEXT();
}
op_poplocelem: {
  const RValue* cell = locals.Cell(true, ip->b, ip->sb);
  RValue* e = BareElement(cell, StackRead<int32_t>(sp));
  if (!e || !IsPlain(StackValue(sp + 4)->kind)) goto op_handler;
  StoreElement(cell->pArray, e, sp + 4);
  sp += 20;
  VM_NEXT();
}
op_pushvar: {
  const RValue* cell = VarCell(locals.level, ip);
  if (!cell) {
    // An instance's built-in float (x, y, speed, ...): its getter's number, read in place.
    if (const float* field = BuiltinFloat(locals.level, ip)) {
      sp -= 16;
      StoreWhole(sp, RealWhole(double(*field), 0));
      VM_NEXT();
    }
    goto op_handler;
  }
  // Most variables an event or a with body reads are numbers: their bits are the whole copy.
  if (cell->kind == VALUE_REAL) [[likely]] {
    sp = PushBits(sp, cell);
    VM_NEXT();
  }
  if (!IsShortRead(cell)) goto op_handler;
  sp = PushCopy(sp, cell);
  VM_NEXT();
}
op_pushmember: {
  // The member's copy takes the place of the struct or instance value.
  const RValue* cell = ShortMember(StackObject(StackValue(sp)), ip->a);
  if (!cell || !IsShortRead(cell)) goto op_handler;
  sp = PushCopy(sp + 16, cell);
  VM_NEXT();
}
op_popmember: {
  RValue* cell = RollbackSessionFlag ? nullptr : ShortMember(StackObject(StackValue(sp)), ip->a);
  const RValue* value = StackValue(sp + 16);
  if (!ShortStoreInto(cell, value)) goto op_handler;
  memcpy(cell, value, 16);
  sp += 32;
  VM_NEXT();
}
op_popvar: {
  // Stores into managed instances of a rollback session are checked by the handler.
  RValue* cell = RollbackSessionFlag ? nullptr : VarCell(locals.level, ip);
  const RValue* value = StackValue(sp);
  // A number over a number: only the flags differ by scope (below), and a global keeps its own.
  if (cell && value->kind == VALUE_REAL && cell->kind == VALUE_REAL) [[likely]] {
    if (ip->sub != VMVAR_GLOBAL) cell->flags = value->flags;
    cell->val = value->val;
    sp += 16;
    VM_NEXT();
  }
  // A global keeps its member attributes (a new one gets those scripts give, 7); an instance
  // or struct member takes the value's flags.
  const uint32_t flags = ip->sub != VMVAR_GLOBAL ? value->flags : cell && cell->kind != VALUE_UNSET ? cell->flags : 7u;
  if (!cell && value->kind == VALUE_REAL && IsInstanceBuiltin(locals.level, ip)) {
    // A number into an instance's built-in (x = ...): Pop's store, through the variable's
    // setter, without the instruction's decoding. The setter is native code: the level is left
    // as for a handler.
    const RValue number = *value;
    frame->pLevel->currentPc = ip->pc;
    VM_STORE(ip + 1);
    frame->pLevel->exitWork = 1;
    g_pArgs = frame->pLevel->pArgs;
    g_ArgCount = frame->pLevel->argCount;
    sp += 16;
    VM_StoreNumberOfSelfOrOther(frame, ip->sub == VMVAR_SELF ? -1 : -2, ip->a, number);
    VM_RELOAD();
  }
  if (!ShortStoreInto(cell, value)) goto op_handler;
  *cell = RValue{{.v64 = value->v64}, flags, value->kind};
  sp += 16;
  VM_NEXT();
}
op_convi2v: {
  const double value = StackRead<int32_t>(sp);
  sp -= 12;
  StoreReal(sp, value, 0);
  VM_NEXT();
}
op_convv2i: {
  // A number truncates toward zero, saturating (DoConv); other kinds take the handler.
  if (StackValue(sp)->kind != VALUE_REAL) goto op_handler;
  const int32_t value = Trunc32(StackValue(sp)->val);
  sp += 12;
  StackWrite(sp, value);
  VM_NEXT();
}
op_add:
  switch (ip->sub) {
    case 0x00:
      StackWrite(sp + 8, StackRead<double>(sp + 8) + StackRead<double>(sp));
      sp += 8;
      VM_NEXT();
    VM_ARITH_NUMBER_CASES(AddOp, +)
  }
op_sub:
  switch (ip->sub) { VM_ARITH_NUMBER_CASES(SubOp, -) }
op_mul:
  switch (ip->sub) { VM_ARITH_NUMBER_CASES(MulOp, *) }
  // The type pair's case of the three above, chosen when the entry was made.
#define VM_ARITH_VV(name, sym)                                                                         \
  name:                                                                                                \
  if (StackValue(sp + 16)->kind != VALUE_REAL || StackValue(sp)->kind != VALUE_REAL) goto op_handler; \
  VM_WriteRealVariable(sp + 16, StackValue(sp + 16)->val sym StackValue(sp)->val);                     \
  sp += 16;                                                                                            \
  VM_NEXT();
#define VM_ARITH_VI(name, sym)                                                         \
  name:                                                                                \
  if (StackValue(sp + 4)->kind != VALUE_REAL) goto op_handler;                         \
  VM_WriteRealVariable(sp + 4, StackValue(sp + 4)->val sym StackRead<int32_t>(sp));    \
  sp += 4;                                                                             \
  VM_NEXT();
  VM_ARITH_VV(op_add_vv, +)
  VM_ARITH_VV(op_sub_vv, -)
  VM_ARITH_VV(op_mul_vv, *)
  VM_ARITH_VI(op_add_vi, +)
  VM_ARITH_VI(op_sub_vi, -)
  VM_ARITH_VI(op_mul_vi, *)
#undef VM_ARITH_VI
#undef VM_ARITH_VV
op_cmp: {
  const uint32_t kind = uint32_t(ip->k);
  if (kind - 1 >= 6) goto op_handler;
  switch (ip->sub) {
    case 0x22:
      StackWrite<int32_t>(sp + 4, CompareInt32(StackRead<int32_t>(sp + 4), StackRead<int32_t>(sp), kind));
      sp += 4;
      VM_NEXT();
    case 0x52:
      if (StackValue(sp + 4)->kind != VALUE_REAL) goto op_handler;
      StackWrite<int32_t>(sp + 16, CompareDifference(StackValue(sp + 4)->val - StackRead<int32_t>(sp), kind));
      sp += 16;
      VM_NEXT();
    case 0x55:
      if (StackValue(sp + 16)->kind != VALUE_REAL || StackValue(sp)->kind != VALUE_REAL) goto op_handler;
      StackWrite<int32_t>(sp + 28, CompareReals(StackValue(sp + 16)->val, StackValue(sp)->val, kind));
      sp += 28;
      VM_NEXT();
    default: goto op_handler;
  }
}
op_b:
  VM_BRANCH(ip->b);
op_bt: {
  const int32_t condition = StackRead<int32_t>(sp);
  sp += 4;
  if (condition) VM_BRANCH(ip->b);
  VM_NEXT();
}
op_bf: {
  const int32_t condition = StackRead<int32_t>(sp);
  sp += 4;
  if (!condition) VM_BRANCH(ip->b);
  VM_NEXT();
}
op_dup:
  if (ip->sub == VMT_DOUBLE || ip->sub == VMT_INT64) {
    StackWrite(sp - 8, StackRead<uint64_t>(sp));
    sp -= 8;
  } else {
    StackWrite(sp - 4, StackRead<uint32_t>(sp));
    sp -= 4;
  }
  VM_NEXT();
op_popz:
  // Mostly a call's unused result: a variable, tested first instead of through a jump table. A
  // pop leaves the stack no deeper: no check of its low mark.
  if (ip->sub == VMT_VARIABLE) [[likely]] {
    const uint32_t kind = StackValue(sp)->kind;
    if (kind != VALUE_REAL && !IsPlain(kind)) goto op_handler;
    sp += 16;
    ++ip;
    VM_DISPATCH();
  }
  switch (ip->sub) {
    case VMT_DOUBLE: case VMT_INT64: sp += 8; VM_NEXT();
    case VMT_FLOAT: case VMT_INT32: case VMT_BOOL: sp += 4; VM_NEXT();
    default: goto op_handler;
  }

  // ---- Call levels: a direct script call and a return of a variable ----
op_callscript: {
  CCode* code;
  if (!KnownDirectCallee(ip, code)) [[unlikely]] {
    code = FindDirectCallee(ip);
    if (!code) {
      // As a call whose arguments the level did not push, below.
      if (sp < limit) [[unlikely]] goto grow;
      goto op_handler;
    }
  }
  // Inline when the code enters so and its record and slots fit above the stack's low mark,
  // and no one traces, profiles or debugs calls. Arguments past what this level pushed are the
  // handler's to refuse.
  const bool passed = ArgumentsInLevel(locals.base, sp, ip->a);
  if (passed && sp - limit >= code->m_InlineBytes && !callHooks) [[likely]] {
    const int32_t slots = code->m_InlineSlots;
    // A direct call keeps its caller's self.
    CObjectBase* const self = locals.level->pSelf;
    // The record's and the slots' size is known with the code's way in.
    RValue* const cells = reinterpret_cast<RValue*>(sp - code->m_InlineBytes);
    ip = EnterInline(frame, locals.level, code, ip->a, sp, ip, cells, code->m_InlineClear);
    VM_SyncSelf(self);
    locals.Enter(frame, LevelBelow(sp), reinterpret_cast<uint8_t*>(cells), slots != 0);
    sp = reinterpret_cast<uint8_t*>(cells);
    VM_DISPATCH();
  }
  // The entries that push the last argument and go on into the call leave the stack's low mark
  // to it: the stack grows before anything else, and the call's entry runs again.
  if (sp < limit) [[unlikely]] goto grow;
  if (!passed || g_VMTrace) goto op_handler;
  frame->pLevel->currentPc = ip->pc;
  VM_STORE(ip + 1);
  sp = VM_EnterScript(frame, code, ip->a, sp, nullptr);
  VM_RELOAD_LEVEL();
}
op_callvalue: {
  // A script method value called with a struct or instance as its self value, its locals in
  // slots or none: the callee and the self value go, the arguments stay for the new level.
  const RValue* callee = StackValue(sp);
  const RValue* selfValue = StackValue(sp + 16);
  // One test for what the stack and the loop's state say; then the method's.
  if ((callee->kind != VALUE_OBJECT) | (selfValue->kind != VALUE_OBJECT) | callHooks |
      !ArgumentsInLevel(locals.base, sp, int64_t(ip->a) + 2))
    goto op_handler;
  const CObjectBase* const object = callee->pObj;
  if (!object || object->m_Kind != OBJECT_KIND_METHOD || !selfValue->pObj) goto op_handler;
  method.method = static_cast<const CMethodObject*>(object);
  method.self = selfValue->pObj;
  method.args = sp + 32;
  method.call = ip;
  goto method_enter;
}
op_locmethod_call: {
  // `st.m(...)`: the struct or instance a local holds is both the self value and the holder of
  // the method value, and neither goes on the stack; the arguments stay where they are for the
  // new level. Anything else runs the local's push and goes on one instruction at a time.
  CObjectBase* const holder = LocalObject(locals.Cell(ip->sub, ip->a, ip->sa));
  if (!holder || callHooks) goto op_pushloc;
  const RValue* member = ShortMember(holder, ip->k);
  const VMOpEntry* const call = ip + VMFusedCount(VMOP_LOCMETHOD_CALL) - 1;
  if (!member || member->kind != VALUE_OBJECT || !member->pObj || member->pObj->m_Kind != OBJECT_KIND_METHOD ||
      !ArgumentsInLevel(locals.base, sp, call->a))
    goto op_pushloc;
  method.method = static_cast<const CMethodObject*>(member->pObj);
  method.self = holder;
  method.args = sp;
  method.call = call;
  goto method_enter;
}
method_enter: {
  // A call of a script method found by either entry above; `call` is the call's own entry.
  const CMethodObject* const m = method.method;
  const VMOpEntry* const call = method.call;
  const CScript* const script = m->m_pScript;
  // The general call raises the argument count to a "length" member: a method with members is
  // the handler's.
  if (!script || (m->m_pMembers && m->m_pMembers->count)) goto method_refused;
  CCode* code = script->m_pCode;
  // The call's entry remembers the last code that passed the checks of the code alone (as a
  // direct call's entry does): a code's flags, argument count and way in do not change once known.
  CCode* known;
  memcpy(&known, &call->b, sizeof known);
  if (code != known) [[unlikely]] {
    if (!code || !code->m_pCode || (code->m_Flags & CODE_FLAG_CONSTRUCTOR) || code->m_ArgumentCount > call->a)
      goto method_refused;
    if (code->m_InlineSlots == -1) InlineEntryOf(code);
    if (code->m_InlineSlots < 0) goto method_refused;
    memcpy(const_cast<int32_t*>(&call->b), &code, sizeof code);
  }
  CObjectBase* self;
  CObjectBase* other;
  if (m->m_BoundSelf.kind == VALUE_OBJECT) {
    self = m->m_BoundSelf.pObj;
    other = g_MethodOtherIsCallerSelf ? method.self : locals.level->pOther;
  } else {
    self = method.self;
    other = g_MethodOtherIsCallerSelf ? locals.level->pSelf : locals.level->pOther;
  }
  uint8_t* const args = method.args;
  if (code->m_InlineSlots == 0) [[likely]] {
    // No locals: the record alone, which the low mark leaves room for.
    if (args - 32 < limit) goto method_refused;
    RValue* const cells = reinterpret_cast<RValue*>(args - sizeof(VMCallRecord));
    ip = EnterInline<true>(frame, locals.level, code, call->a, args, call, cells, 0, self, other);
    locals.Enter(frame, LevelBelow(args), reinterpret_cast<uint8_t*>(cells), false);
    sp = reinterpret_cast<uint8_t*>(cells);
  } else {
    // Locals in slots, with room for them above the stack's low mark. A method with a scope gives
    // its locals an object linked to the scope: the handler's.
    if (args - limit < code->m_InlineBytes || m->m_Scope.kind == VALUE_OBJECT) goto method_refused;
    RValue* const cells = reinterpret_cast<RValue*>(args - code->m_InlineBytes);
    ip = EnterInline<true>(frame, locals.level, code, call->a, args, call, cells, code->m_InlineClear, self,
                           other);
    locals.Enter(frame, LevelBelow(args), reinterpret_cast<uint8_t*>(cells), true);
    sp = reinterpret_cast<uint8_t*>(cells);
  }
  VM_SyncSelf(self);
  VM_DISPATCH();
}
method_refused:
  // The call's own entry goes to its handler; the fused one pushes its local and goes on.
  if (ip == method.call) goto op_handler;
  goto op_pushloc;
op_callbuiltin: {
  // A direct built-in call with every registered argument on this level's stack, no profiler
  // to tell: one direct call instead of the handler's decoding. The frame's state is the
  // handler's (a built-in may look at it, or run scripts on it through a new run).
  if (!ArgumentsInLevel(locals.base, sp, ip->a) || callHooks) goto op_handler;
  if (const BuiltinFunction* entry = LeafCallee(ip->k, ip->a, sp)) {
    // A leaf with a number form: the entry calls that from now on (this call too).
    if (uint32_t(ip->a - 1) < 4u && (entry->real || entry->pick)) {
      const uint8_t op = uint8_t((entry->real ? VMOP_CALLREAL1 : VMOP_CALLPICK1) + (ip->a - 1));
      const_cast<VMOpEntry*>(ip)->op = op;
      VM_DISPATCH();
    }
    // A leaf given numbers reads them and writes its result, nothing else: no collector root,
    // no arguments or frame for native code to see, nothing of the loop's state to reload. The
    // level still records the call's place, for the line a stray message would name.
    VMLevel* const level = locals.level;
    level->currentPc = ip->pc;
    RValue result = {{.v64 = 0}, 0, VALUE_UNDEFINED};
    entry->routine(result, reinterpret_cast<CInstance*>(level->pSelf), reinterpret_cast<CInstance*>(level->pOther),
                   ip->a, StackValue(sp));
    // The numbers need no release: the result takes their place (a new slot when there are
    // none, which the stack's low mark checks).
    sp = PushResult(sp, ip->a, result);
    VM_NEXT();
  }
  frame->pLevel->exitWork = 1;
  g_pArgs = frame->pLevel->pArgs;
  g_ArgCount = frame->pLevel->argCount;
  frame->pLevel->currentPc = ip->pc;
  VM_STORE(ip + 1);
  sp = VM_CallBuiltinDirect(ip->k, ip->a, sp, frame);
  VM_RELOAD();
}
  // A leaf's number form called on n numbers (the entry's argument count): the result takes the
  // place of the arguments, written whole. The level records the call's place as the general
  // leaf call does.
#define VM_LEAF_FORM(n, form)                                                                    \
  if (!ArgumentsInLevel(locals.base, sp, n) || callHooks) goto op_handler;                       \
  if (uint32_t(ip->k) >= uint32_t(g_BuiltinFunctionCount)) goto op_callbuiltin;                   \
  const BuiltinFunction* const entry = &g_pBuiltinFunctions[ip->k];                               \
  const auto form = entry->form;                                                                 \
  const RValue* const args = StackValue(sp);                                                     \
  if (!form || !AllReal<n>(args)) goto op_callbuiltin;                                            \
  locals.level->currentPc = ip->pc
// A number result that the next entry, an ARITH_STORE (`sum += f(...)`), combines with the number
// below the arguments and stores into a local: done here, the result never on the stack. Anything
// else (the value below no number, a local not stored short) leaves the result for that entry.
#define VM_LEAF_INTO_STORE(n, number)                                                   \
  if (ip[1].op == VMOP_ARITH_STORE) {                                                   \
    const RValue* const l = StackValue(sp + 16 * n);                                    \
    RValue* const y = locals.Storable(ip[1].b, ip[1].sb);                               \
    if (l->kind == VALUE_REAL && y) [[likely]] {                                        \
      StoreReal(y, Arith(ip[1].sub, l->val, number), l->flags);                         \
      sp += 16 * (n + 1);                                                               \
      ip += 1 + VMFusedCount(VMOP_ARITH_STORE);                                         \
      VM_DISPATCH();                                                                    \
    }                                                                                   \
  }
#define VM_CALL_REAL(n)                                      \
  op_callreal##n : {                                         \
    VM_LEAF_FORM(n, real);                                   \
    const double value = real(args, n);                      \
    VM_LEAF_INTO_STORE(n, value);                            \
    sp += 16 * (n - 1);                                      \
    StoreReal(sp, value, 0);                                 \
    VM_NEXT();                                               \
  }
#define VM_CALL_PICK(n)                                                 \
  op_callpick##n : {                                                    \
    VM_LEAF_FORM(n, pick);                                              \
    const int32_t best = pick(args, n);                                 \
    const bool picked = uint32_t(best) < uint32_t(n);                   \
    VM_LEAF_INTO_STORE(n, picked ? args[best].val : 0.0);               \
    const Whole value = picked ? LoadWhole(args + best) : RealWhole(0.0, 0); \
    sp += 16 * (n - 1);                                                 \
    StoreWhole(sp, value);                                              \
    VM_NEXT();                                                          \
  }
  VM_CALL_REAL(1)
  VM_CALL_REAL(2)
  VM_CALL_REAL(3)
  VM_CALL_REAL(4)
  VM_CALL_PICK(1)
  VM_CALL_PICK(2)
  VM_CALL_PICK(3)
  VM_CALL_PICK(4)
#undef VM_CALL_PICK
#undef VM_CALL_REAL
#undef VM_LEAF_INTO_STORE
#undef VM_LEAF_FORM
op_ret: {
  // A level whose exit has no work of its own takes the inline return with the value in hand.
  if (!locals.level->exitWork) [[likely]] {
    memcpy(&returnedValue, sp, sizeof returnedValue);
    goto return_inline;
  }
  // A level above the run's first always has its record, whose caller block has a code (the
  // run's first level is DoRet's, which drops the value).
  const VMLevel* const level = locals.level;
  VMCallRecord* record = RecordOf(level);
  if (frame->callDepth <= 0) goto op_handler;
  if (record->sentinel != VM_CALL_SENTINEL) [[unlikely]]
    VM_BadCallRecord(frame);
  --frame->callDepth;
  // The caller's level, known before anything is stored: the loop goes on from it without
  // reading back the frame's pointer. It goes on at the entry after its call: an instruction,
  // or its code's end entry.
  VMLevel* const caller = &record->pCaller->level;
  // The loop knows whether the level's locals are in its slots: a level that moved them into a
  // locals object left every slot unset, so only live slots are released.
  // The value lies below the slots and the record, where nothing the release frees or writes
  // reaches: it moves once the level is left, in a register rather than through a copy kept on
  // the native stack across the release's calls.
  const uint8_t* const top = sp;
  sp = VM_RestoreCaller(frame, record, locals.slots) - sizeof(RValue);
  ip = caller->pOps + caller->nextIndex;
  Whole value;
  memcpy(&value, top, sizeof value);
  StoreWhole(sp, value);
  locals.LoadLevel(frame, caller);
  VM_DISPATCH();
}
return_inline: {
  // The return of a level whose exit has no work of its own (it stored no counted value into a
  // slot and called no native code), with its value in returnedValue. Such a level was entered
  // inline, above the run's first, and its record says where its caller goes on. The value may
  // land on the record (a call without arguments): the record is read first.
  VMLevel* const level = locals.level;
  VMCallRecord* const record = RecordOf(level);
  if (record->sentinel != VM_CALL_SENTINEL) [[unlikely]]
    VM_BadCallRecord(frame);
  --frame->callDepth;
  VMLevel* const caller = &record->pCaller->level;
  ip = record->pReturnOp;
  RValue* const args = reinterpret_cast<RValue*>(record + 1);
  // One argument with nothing to release (most calls): VM_RestoreCallerOnly's work without the
  // release, whose calls of native code would make the compiler keep the value on the native
  // stack on this path too. A number (the commonest argument) is told by its kind alone.
  if (level->argCount == 1 && (args->kind == VALUE_REAL || !VM_IsCountedArgument(args))) [[likely]] {
    frame->pLevel = caller;
    VM_SyncSelf(caller->pSelf);
    sp = reinterpret_cast<uint8_t*>(args);
    StoreWhole(sp, returnedValue);
    locals.LoadLevel(frame, caller);
    VM_DISPATCH();
  }
  // Otherwise the value waits in the record's head (read already, and no release reaches it)
  // while the arguments are released: it may go where they are.
  StoreWhole(record, returnedValue);
  sp = VM_RestoreCallerOnly<false>(frame, record) - sizeof(RValue);
  memmove(sp, record, sizeof(RValue));
  // The caller read back from the frame (VM_RestoreCallerOnly points it there): nothing of the
  // inline path's is kept across the release's calls.
  locals.LoadLevel(frame, frame->pLevel);
  VM_DISPATCH();
}

  // The value made, the return is the next entry's: its own checks may still send it to its
  // handler.
  // A number returned by a level with nothing to do on its way out moves straight from the
  // variable or argument `cell` to the caller, through a register: the release of the level's
  // arguments and record leaves a number where it is and reaches no variable of an object, and
  // such a return never goes to its handler, which would look for the value on the stack.
#define VM_RETURN_READ(cell)                                                      \
  do {                                                                            \
    if ((cell)->kind == VALUE_REAL && !locals.level->exitWork) [[likely]] {       \
      memcpy(&returnedValue, (cell), sizeof returnedValue);                       \
      goto return_inline;                                                         \
    }                                                                             \
    if (!IsShortRead(cell)) goto op_handler;                                      \
    sp = PushCopy(sp, cell);                                                      \
    ++ip;                                                                         \
    goto op_ret;                                                                  \
  } while (0)
op_pushvar_ret: {
  const RValue* cell = VarCell(locals.level, ip);
  if (!cell) goto op_handler;
  VM_RETURN_READ(cell);
}
op_pusharg_ret: {
  if (uint32_t(ip->a) >= uint32_t(locals.level->argCount)) goto op_handler;
  const RValue* arg = ArgsOf(locals.level) + ip->a;
  VM_RETURN_READ(arg);
}
#undef VM_RETURN_READ
op_add_ret: {
  if (StackValue(sp + 16)->kind != VALUE_REAL || StackValue(sp)->kind != VALUE_REAL) goto op_handler;
  const double sum = StackValue(sp + 16)->val + StackValue(sp)->val;
  // The sum goes to the caller from a register when the return is inline; else the return's own
  // entry reads it from the stack as one 16-byte value.
  if (!locals.level->exitWork) [[likely]] {
    returnedValue = RealWhole(sum, StackValue(sp + 16)->flags);
    goto return_inline;
  }
  StoreReal(sp + 16, sum, StackValue(sp + 16)->flags);
  sp += 16;
  ++ip;
  goto op_ret;
}

  // ---- The end of a with body: the next instance, taken from the record's top ----
op_withend: {
  // The array form takes the instance before its cursor, the others their top word; the
  // statement's end (no instance left) is the handler's.
  uint64_t next;
  if (StackRead<uint64_t>(sp) == VM_WITH_ARRAY_MARK) {
    CObjectBase* const* cursor = reinterpret_cast<CObjectBase* const*>(uintptr_t(StackRead<uint64_t>(sp + 8))) - 1;
    if (!(next = uint64_t(reinterpret_cast<uintptr_t>(*cursor)))) goto op_handler;
    StackWrite(sp + 8, uint64_t(reinterpret_cast<uintptr_t>(cursor)));
  } else {
    if (!(next = StackRead<uint64_t>(sp))) goto op_handler;
    sp += 8;
  }
  CObjectBase* self = reinterpret_cast<CObjectBase*>(uintptr_t(next));
  frame->pLevel->pSelf = self;
  g_pCurrentSelf = self;
  g_ArrayOwner = ArrayOwnerOf(self);
  VM_BRANCH(ip->b);
}

  // ---- Fused entries ----
op_lock_push: {
  const RValue* x = locals.Real(ip->a, ip->sa);
  if (!x) goto op_handler;
  sp -= 16;
  StoreReal(sp, Arith(ip->sub, x->val, ip->k), x->flags);
  ip += VMFusedCount(VMOP_LOCK_PUSH);
  if (sp < limit) [[unlikely]] goto grow;
  VM_DISPATCH();
}
op_argk_push: {
  VM_REAL_ARGUMENT(x);
  sp -= 16;
  StoreReal(sp, Arith(ip->sub, x->val, ip->k), x->flags);
  ip += VMFusedCount(VMOP_LOCK_PUSH);
  if (sp < limit) [[unlikely]] goto grow;
  VM_DISPATCH();
}
op_argk_call: {
  // As ARGK_PUSH, then the call's entry.
  VM_REAL_ARGUMENT(x);
  sp -= 16;
  StoreReal(sp, Arith(ip->sub, x->val, ip->k), x->flags);
  ip += VMFusedCount(VMOP_ARGK_PUSH);
  goto op_callscript;
}
op_argk_sub_call: {
  // ARGK_CALL of a difference (`f(n - 1)`).
  VM_REAL_ARGUMENT(x);
  sp -= 16;
  StoreReal(sp, x->val - VMKeptConstant(ip), x->flags);
  ip += VMFusedCount(VMOP_ARGK_PUSH);
  goto op_callscript;
}
op_loc_call: {
  // As PUSHLOC of a number, then the call's entry; anything else is PUSHLOC's.
  const RValue* cell = locals.Cell(ip->sub, ip->a, ip->sa);
  if (!cell || cell->kind != VALUE_REAL) goto op_pushloc;
  sp = PushBits(sp, cell);
  ++ip;
  goto op_callscript;
}
op_lock_store: {
  const RValue* x = locals.Real(ip->a, ip->sa);
  RValue* y = x && ip->a == ip->b && locals.StoresInPlace() ? const_cast<RValue*>(x)
                                                                       : locals.Storable(ip->b, ip->sb);
  if (!x || !y) goto op_handler;
  StoreReal(y, Arith(ip->sub, x->val, ip->k), x->flags);
  VM_SKIP(VMOP_LOCK_STORE);
}
op_argk_store: {
  VM_REAL_ARGUMENT(x);
  RValue* y = locals.Storable(ip->b, ip->sb);
  if (!y) goto op_handler;
  StoreReal(y, Arith(ip->sub, x->val, ip->k), x->flags);
  VM_SKIP(VMOP_ARGK_STORE);
}
op_lock_branch: {
  const RValue* x = locals.Real(ip->a, ip->sa);
  if (!x) goto op_handler;
  if (OrderOfDifference(x->val - ip->k) & ip->sub) VM_BRANCH(ip->b);
  VM_SKIP(VMOP_LOCK_BRANCH);
}
op_argk_store_first: {
  // The index tested as it is, then made the argument's address: one register for both. The
  // slot's address is made last, once every test passed.
  const uint32_t a = uint32_t(ip->a);
  if (a >= uint32_t(locals.level->argCount)) [[unlikely]]
    goto argk_store_first_refused;
  const RValue* x = ArgsOf(locals.level) + a;
  if ((x->kind != VALUE_REAL) | !locals.slots) [[unlikely]]
    goto argk_store_first_refused;
  // Marked only on sums (a difference's constant negated, VMKeepAddend). The sum takes the
  // argument's flags.
  StoreReal(&locals.slots[ip->sb], x->val + VMAddend(ip), x->flags);
  VM_SKIP(VMOP_ARGK_STORE);
}
argk_store_first_refused:
  // Its constant is a double now (VMKeepAddend): a level without slots runs the instructions.
  if (!locals.slots) goto op_handler;
  goto first_store_handler;
  // Whether a loop's test leaves the loop on the number v: by the test's mask of outcomes, or
  // (the _LT forms, `while (x < k)`) when v is not below k, x - k < -eps tested as k - x > eps.
#define VM_LOOP_LEAVES(v) (OrderOfDifference((v) - ip->k) & ip->sub)
#define VM_LOOP_LEAVES_LT(v) (!(double(ip->k) - (v) > g_VMCompareEpsilon))
  // The loop's test, reached by its jump back; a local that holds no number takes the jump's
  // handler, and the test then runs on its own.
#define VM_B_LOCK_BRANCH(name, leaves)                \
  op_##name : {                                       \
    const RValue* x = locals.Real(ip->a, ip->sa);     \
    if (!x) goto op_handler;                          \
    if (leaves(x->val)) VM_BRANCH(ip->b);             \
    VM_BRANCH(VMLoopTestSkip(ip));                    \
  }
  VM_B_LOCK_BRANCH(b_lock_branch, VM_LOOP_LEAVES)
op_vark_branch: {
  const RValue* x = VarCellIn(locals.level, ip->sa, ip->a);
  if (!x || x->kind != VALUE_REAL) goto op_handler;
  if (OrderOfDifference(x->val - ip->k) & ip->sub) VM_BRANCH(ip->b);
  VM_SKIP(VMOP_VARK_BRANCH);
}
  // As B_LOCK_BRANCH's: anything but a number takes the jump's handler.
#define VM_B_VARK_BRANCH(name, leaves)                          \
  op_##name : {                                                 \
    const RValue* x = VarCellIn(locals.level, ip->sa, ip->a);   \
    if (!x || x->kind != VALUE_REAL) goto op_handler;           \
    if (leaves(x->val)) VM_BRANCH(ip->b);                       \
    VM_BRANCH(VMLoopTestSkip(ip));                              \
  }
  VM_B_VARK_BRANCH(b_vark_branch, VM_LOOP_LEAVES)
op_argk_branch: {
  VM_REAL_ARGUMENT(x);
  if (OrderOfDifference(x->val - ip->k) & ip->sub) VM_BRANCH(ip->b);
  VM_SKIP(VMOP_ARGK_BRANCH);
}
  // k - x > eps is x - k < -eps: the same difference negated, which rounds to the same magnitude.
#define VM_ARGK_SIDE(name, test)                                     \
  op_argk_branch_##name : {                                          \
    VM_REAL_ARGUMENT(x);                                             \
    const double k = VMKeptConstant(ip), eps = g_VMCompareEpsilon; \
    if (test) VM_BRANCH(ip->k);                                      \
    VM_SKIP(VMOP_ARGK_BRANCH);                                       \
  }
  VM_ARGK_SIDE(below, k - x->val > eps)
  VM_ARGK_SIDE(unless_below, !(k - x->val > eps))
  VM_ARGK_SIDE(above, x->val - k > eps)
  VM_ARGK_SIDE(unless_above, !(x->val - k > eps))
#undef VM_ARGK_SIDE
  // The same for a variable of self, other or the global object, an instance's built-in float
  // (x, y, ...) read in place; anything else takes the handlers, as VARK_BRANCH's.
#define VM_VARK_SIDE(name, test)                                     \
  op_vark_branch_##name : {                                          \
    double x;                                                        \
    if (!VarNumber(locals.level, ip->sa, ip->a, &x)) goto op_handler; \
    const double k = VMKeptConstant(ip), eps = g_VMCompareEpsilon; \
    if (test) VM_BRANCH(ip->k);                                      \
    VM_SKIP(VMOP_VARK_BRANCH);                                       \
  }
  VM_VARK_SIDE(below, k - x > eps)
  VM_VARK_SIDE(unless_below, !(k - x > eps))
  VM_VARK_SIDE(above, x - k > eps)
  VM_VARK_SIDE(unless_above, !(x - k > eps))
#undef VM_VARK_SIDE
op_arith_store: {
  const RValue* l = StackValue(sp + 16);
  const RValue* r = StackValue(sp);
  RValue* y = locals.Storable(ip->b, ip->sb);
  if (l->kind != VALUE_REAL || r->kind != VALUE_REAL || !y) goto op_handler;
  StoreReal(y, Arith(ip->sub, l->val, r->val), l->flags);
  sp += 32;
  VM_SKIP(VMOP_ARITH_STORE);
}
op_cmp_branch: {
  uint32_t order;
  switch (ip->k) {
    case 0x22:
      order = OrderOfInt32(StackRead<int32_t>(sp + 4), StackRead<int32_t>(sp));
      sp += 8;
      break;
    case 0x52:
      if (StackValue(sp + 4)->kind != VALUE_REAL) goto op_handler;
      order = OrderOfDifference(StackValue(sp + 4)->val - StackRead<int32_t>(sp));
      sp += 20;
      break;
    default:
      if (StackValue(sp + 16)->kind != VALUE_REAL || StackValue(sp)->kind != VALUE_REAL) goto op_handler;
      order = OrderOfReals(StackValue(sp + 16)->val, StackValue(sp)->val);
      sp += 32;
      break;
  }
  if (order & ip->sub) VM_BRANCH(ip->b);
  VM_SKIP(VMOP_CMP_BRANCH);
}

  // The LOCELEM entries and the LOC_..._ARITH_STORE ones below keep their first instruction's
  // PUSHLOC operands, so that what they do not take starts with PUSHLOC's own inline case: its
  // handler would move the level's locals out of their slots into an object for good.
op_locelem_push: {
  // As PUSHLOC, CONVV2I and PUSHLOCELEM in turn, when the index local holds a number and the
  // element a plain value.
  const RValue* index = locals.Cell(ip->sub, ip->a, ip->sa);
  if (!index || index->kind != VALUE_REAL) goto op_pushloc;
  const RValue* cell = locals.Cell(true, ip->b, ip->sb);
  const RValue* e = PlainElement(cell, ElementIndexOf(index->val));
  if (!e) goto op_pushloc;
  ClaimForRead(cell->pArray);
  sp -= 16;
  memcpy(sp, e, 16);
  ip += VMFusedCount(VMOP_LOCELEM_PUSH);
  if (sp < limit) [[unlikely]] goto grow;
  VM_DISPATCH();
}
op_locelem_store: {
  // As PUSHLOC, CONVV2I and POPLOCELEM in turn, for a plain value into an element the store may
  // write over (or the one just past the end).
  const RValue* index = locals.Cell(ip->sub, ip->a, ip->sa);
  if (!index || index->kind != VALUE_REAL) goto op_pushloc;
  const RValue* cell = locals.Cell(true, ip->b, ip->sb);
  RValue* e = BareElement(cell, ElementIndexOf(index->val));
  if (!e || !IsPlain(StackValue(sp)->kind)) goto op_pushloc;
  StoreElement(cell->pArray, e, sp);
  sp += 16;
  VM_SKIP(VMOP_LOCELEM_STORE);
}
  // A local, a value, the two combined and stored: the value's entry follows this one and the
  // store's (ARITH_STORE) that one. Any operand the short path does not take runs the sequence
  // one entry at a time from here.
op_loc_lock_arith_store: {
  const VMOpEntry* const value = ip + 1;
  const VMOpEntry* const store = value + VMFusedCount(VMOP_LOCK_PUSH);
  // On slots, the commonest form (`x = x op y op' k`, stored back into x: b, set when the entry
  // was made): only the number changes, x keeping its flags and kind.
  if (RValue* const slots = locals.slots; slots && ip->b) [[likely]] {
    RValue* const x = &slots[ip->sa];
    const RValue* const y = &slots[value->sa];
    if ((x->kind | y->kind) != VALUE_REAL) goto op_pushloc;
    x->val = Arith(store->sub, x->val, Arith(value->sub, y->val, value->k));
    VM_SKIP(VMOP_LOC_LOCK_ARITH_STORE);
  }
  const RValue* x = locals.Cell(ip->sub, ip->a, ip->sa);
  const RValue* y = locals.Real(value->a, value->sa);
  RValue* z = locals.StorableAfter(x, ip->a, store->b, store->sb);
  if (!x || x->kind != VALUE_REAL || !y || !z) goto op_pushloc;
  StoreReal(z, Arith(store->sub, x->val, Arith(value->sub, y->val, value->k)), x->flags);
  VM_SKIP(VMOP_LOC_LOCK_ARITH_STORE);
}
op_loc_loc_arith_store: {
  const VMOpEntry* const value = ip + 1;
  const VMOpEntry* const store = value + 1;
  // As op_loc_lock_arith_store's slots form (`x = x op y`).
  if (RValue* const slots = locals.slots; slots && ip->b) [[likely]] {
    RValue* const x = &slots[ip->sa];
    const RValue* const y = &slots[value->sa];
    if ((x->kind | y->kind) != VALUE_REAL) goto op_pushloc;
    x->val = Arith(store->sub, x->val, y->val);
    VM_SKIP(VMOP_LOC_LOC_ARITH_STORE);
  }
  const RValue* x = locals.Cell(ip->sub, ip->a, ip->sa);
  const RValue* y = locals.Cell(value->sub, value->a, value->sa);
  RValue* z = locals.StorableAfter(x, ip->a, store->b, store->sb);
  if (!x || x->kind != VALUE_REAL || !y || y->kind != VALUE_REAL || !z) goto op_pushloc;
  StoreReal(z, Arith(store->sub, x->val, y->val), x->flags);
  VM_SKIP(VMOP_LOC_LOC_ARITH_STORE);
}
op_loc_elem_arith_store: {
  const VMOpEntry* const value = ip + 1;
  const VMOpEntry* const store = value + VMFusedCount(VMOP_LOCELEM_PUSH);
  const RValue* x = locals.Cell(ip->sub, ip->a, ip->sa);
  const RValue* index = locals.Cell(value->sub, value->a, value->sa);
  if (!x || x->kind != VALUE_REAL || !index || index->kind != VALUE_REAL) goto op_pushloc;
  const RValue* cell = locals.Cell(true, value->b, value->sb);
  const RValue* e = RealElement(cell, ElementIndexOf(index->val));
  RValue* z = locals.StorableAfter(x, ip->a, store->b, store->sb);
  if (!e || !z) goto op_pushloc;
  ClaimForRead(cell->pArray);
  StoreReal(z, Arith(store->sub, x->val, e->val), x->flags);
  VM_SKIP(VMOP_LOC_ELEM_ARITH_STORE);
}
op_loc_locelem_store: {
  // As PUSHLOC of a plain value, then the store's LOCELEM_STORE.
  const VMOpEntry* const store = ip + 1;
  const RValue* x = locals.Cell(ip->sub, ip->a, ip->sa);
  const RValue* index = locals.Cell(store->sub, store->a, store->sa);
  if (!x || !IsPlain(x->kind) || !index || index->kind != VALUE_REAL) goto op_pushloc;
  const RValue* cell = locals.Cell(true, store->b, store->sb);
  RValue* e = BareElement(cell, ElementIndexOf(index->val));
  if (!e) goto op_pushloc;
  StoreElement(cell->pArray, e, x);
  VM_SKIP(VMOP_LOC_LOCELEM_STORE);
}
  // `y = x op f(...)`: the arguments made into an array here, as the stack would hold them
  // (argument 0 first), the leaf's number form called on it as CALLREAL and CALLPICK call it on
  // the stack, and the result combined with x and stored. Anything the short path does not take
  // (no slots, a hook, a value that is no number, f no leaf with a number form given its
  // arguments, a store the short path does not make) runs the sequence one entry at a time from
  // the local's push. The entry becomes one of the ops of a number form (real or pick, stored into
  // x's own local or another) the first time it finds such a leaf, keeping the form it found
  // (VMKeepLeafForm): those check only that the built-in table is still the one the form came from.
#define VM_LOC_LEAF_STORE(Form, form, other)                                                      \
  const VMOpEntry* const call = ip + ip->b;                                                       \
  RValue* const slots = locals.slots;                                                             \
  if (!slots) goto op_pushloc;                                                                    \
  if (callHooks) goto op_pushloc;                                                                 \
  if (VMLeafVersion(ip) != g_BuiltinTableVersion) goto op_loc_leaf_arith_store;                   \
  const Form form = VMLeafForm<Form>(call);                                                       \
  const int32_t n = call->a;                                                                      \
  if (slots[ip->sa].kind != VALUE_REAL) goto op_pushloc;                                          \
  RValue args[4];                                                                                 \
  RValue* at = args + n;                                                                          \
  const VMOpEntry* e = ip + 1;                                                                    \
  /* At least one push: the kinds are never 0 to begin with. The commonest, f(x) of one local, \
     takes no walk of them. A local is copied by its fields: a loop's counter step has just       \
     written its number alone, which a 16-byte read would wait for. */                            \
  uint32_t kinds = uint32_t(ip->k);                                                               \
  if (kinds == VMLEAF_LOC) [[likely]] {                                                           \
    const RValue* v = &slots[e->sa];                                                              \
    if (v->kind != VALUE_REAL) goto op_pushloc;                                                   \
    StoreReal(--at, v->val, v->flags);                                                            \
  } else if (kinds == (VMLEAF_K | VMLEAF_LOC << 3)) {                                             \
    /* f(y, k), the next commonest: the constant, then the local. */                              \
    const RValue* v = &slots[e[VMFusedCount(VMOP_PUSHK_REAL)].sa];                                \
    if (v->kind != VALUE_REAL) goto op_pushloc;                                                   \
    StoreReal(--at, double(e->k), 0);                                                             \
    StoreReal(--at, v->val, v->flags);                                                            \
  } else                                                                                          \
  do {                                                                                            \
    const uint32_t kind = kinds & 7;                                                              \
    if (kind == VMLEAF_LOC) [[likely]] {                                                          \
      const RValue* v = &slots[e->sa];                                                            \
      if (v->kind != VALUE_REAL) goto op_pushloc;                                                 \
      StoreReal(--at, v->val, v->flags);                                                          \
      e += 1;                                                                                     \
    } else if (kind == VMLEAF_K) {                                                                \
      StoreReal(--at, double(e->k), 0);                                                           \
      e += VMFusedCount(VMOP_PUSHK_REAL);                                                         \
    } else if (kind == VMLEAF_K2) {                                                               \
      StoreReal(--at, double(e->k), 0);                                                           \
      StoreReal(--at, double(e->b), 0);                                                           \
      e += VMFusedCount(VMOP_PUSHK2_REAL);                                                        \
    } else if (kind == VMLEAF_LOCK) {                                                             \
      const RValue* v = &slots[e->sa];                                                            \
      if (v->kind != VALUE_REAL) goto op_pushloc;                                                 \
      StoreReal(--at, Arith(e->sub, v->val, e->k), v->flags);                                     \
      e += VMFusedCount(VMOP_LOCK_PUSH);                                                          \
    } else {                                                                                      \
      /* An argument, as it is or op a constant. */                                               \
      if (uint32_t(e->a) >= uint32_t(locals.level->argCount)) goto op_pushloc;                    \
      const RValue* v = ArgsOf(locals.level) + e->a;                                              \
      if (v->kind != VALUE_REAL) goto op_pushloc;                                                 \
      const bool plain = kind == VMLEAF_ARG;                                                      \
      StoreReal(--at, plain ? v->val : Arith(e->sub, v->val, e->k), v->flags);                    \
      e += plain ? 1 : VMFusedCount(VMOP_ARGK_PUSH);                                              \
    }                                                                                             \
  } while ((kinds >>= 3) != 0);                                                                   \
  /* On slots, a store into x's own local writes x's cell (a number, so bare): decided when the \
     entry took its form. Another local's cell must be bare. */                                   \
  const VMOpEntry* const store = call + 1;                                                        \
  RValue* const y = &slots[other ? store->sb : ip->sa];                                           \
  if (other && !IsBare(y->kind)) goto op_pushloc;                                                 \
  locals.level->currentPc = call->pc
#define VM_LOC_LEAF_STORE_RESULT(value, other)                                                    \
  RValue* const x = &locals.slots[ip->sa];                                                        \
  const double stored = Arith(store->sub, x->val, value);                                         \
  /* Into x itself only the number changes; another local is written whole. */                   \
  if (!other)                                                                                     \
    x->val = stored;                                                                              \
  else                                                                                            \
    StoreReal(y, stored, x->flags);                                                               \
  ip = store + VMFusedCount(VMOP_ARITH_STORE);                                                    \
  VM_DISPATCH()
op_loc_leaf_arith_store: {
  const VMOpEntry* const call = ip + ip->b;
  if (!locals.slots || callHooks || uint32_t(call->k) >= uint32_t(g_BuiltinFunctionCount)) goto op_pushloc;
  const BuiltinFunction* const entry = &g_pBuiltinFunctions[call->k];
  if (!(entry->flags & BUILTIN_FLAG_LEAF) || call->a < entry->argCount || !(entry->real || entry->pick))
    goto op_pushloc;
  VMOpEntry* const fused = const_cast<VMOpEntry*>(ip);
  // Whether the result goes back into x's own local: decided here, once.
  const bool intoX = call[1].b == ip->a;
  if (entry->real) {
    VMKeepLeafForm(fused, const_cast<VMOpEntry*>(call), entry->real, g_BuiltinTableVersion);
    fused->op = !intoX ? VMOP_LOC_LEAF_REAL_STORE_OTHER
                : ip->k == VMLEAF_LOC ? VMOP_LOC_LEAF_LOC_REAL_STORE
                : VMOP_LOC_LEAF_REAL_STORE;
  } else {
    VMKeepLeafForm(fused, const_cast<VMOpEntry*>(call), entry->pick, g_BuiltinTableVersion);
    fused->op = intoX ? VMOP_LOC_LEAF_PICK_STORE : VMOP_LOC_LEAF_PICK_STORE_OTHER;
  }
  VM_DISPATCH();
}
op_loc_leaf_real_store: {
  VM_LOC_LEAF_STORE(TRealLeaf, real, false);
  const double value = real(args, n);
  VM_LOC_LEAF_STORE_RESULT(value, false);
}
op_loc_leaf_real_store_other: {
  VM_LOC_LEAF_STORE(TRealLeaf, real, true);
  const double value = real(args, n);
  VM_LOC_LEAF_STORE_RESULT(value, true);
}
op_loc_leaf_loc_real_store: {
  // The form is given y's own cell: it reads its arguments and nothing else. x keeps its flags
  // and kind, so only its number changes.
  const VMOpEntry* const call = ip + 2;
  RValue* const slots = locals.slots;
  if (!slots || callHooks || VMLeafVersion(ip) != g_BuiltinTableVersion) goto op_loc_leaf_arith_store;
  RValue* const x = &slots[ip->sa];
  const RValue* const y = &slots[ip[1].sa];
  if ((x->kind | y->kind) != VALUE_REAL) goto op_pushloc;
  locals.level->currentPc = call->pc;
  const double value = VMLeafForm<TRealLeaf>(call)(y, 1);
  x->val = Arith(call[1].sub, x->val, value);
  ip = call + 1 + VMFusedCount(VMOP_ARITH_STORE);
  VM_DISPATCH();
}
op_loc_leaf_pick_store: {
  VM_LOC_LEAF_STORE(TPickLeaf, pick, false);
  const int32_t best = pick(args, n);
  const double value = uint32_t(best) < uint32_t(call->a) ? args[best].val : 0.0;
  VM_LOC_LEAF_STORE_RESULT(value, false);
}
op_loc_leaf_pick_store_other: {
  VM_LOC_LEAF_STORE(TPickLeaf, pick, true);
  const int32_t best = pick(args, n);
  const double value = uint32_t(best) < uint32_t(call->a) ? args[best].val : 0.0;
  VM_LOC_LEAF_STORE_RESULT(value, true);
}
#undef VM_LOC_LEAF_STORE_RESULT
#undef VM_LOC_LEAF_STORE
op_locmember_push: {
  // The local's struct or instance as the short read takes it, then the member's copy pushed.
  const RValue* cell = ShortMember(LocalObject(locals.Cell(ip->sub, ip->a, ip->sa)), ip->k);
  if (!cell || !IsShortRead(cell)) goto op_handler;
  sp = PushCopy(sp, cell);
  ip += VMFusedCount(VMOP_LOCMEMBER_PUSH);
  if (sp < limit) [[unlikely]] goto grow;
  VM_DISPATCH();
}
op_locmember_store: {
  RValue* cell =
      RollbackSessionFlag ? nullptr : ShortMember(LocalObject(locals.Cell(ip->sub, ip->a, ip->sa)), ip->k);
  const RValue* value = StackValue(sp);
  if (!ShortStoreInto(cell, value)) goto op_handler;
  memcpy(cell, value, 16);
  sp += 16;
  VM_SKIP(VMOP_LOCMEMBER_STORE);
}

op_popvar_push: {
  // As op_popvar; the read that follows finds what was stored, so the stack keeps it as the
  // read's copy (with the cell's flags, and a count of its own for a string).
  RValue* cell = RollbackSessionFlag ? nullptr : VarCell(locals.level, ip);
  const RValue* value = StackValue(sp);
  const uint32_t flags = ip->sub != VMVAR_GLOBAL ? value->flags : cell && cell->kind != VALUE_UNSET ? cell->flags : 7u;
  // Otherwise the store runs on its own (a built-in's store among them) and the read after it.
  if (!ShortStoreInto(cell, value)) goto op_popvar;
  // The cell and the stack's copy written whole, from one register: a return or a call's
  // argument reads the copy next, the next read of the variable the cell.
  const Whole stored = MakeWhole(value->v64, flags, value->kind);
  StoreWhole(cell, stored);
  StoreWhole(sp, stored);
  if (cell->kind == VALUE_STRING) RValue_CopyRefsVM(StackValue(sp), cell);
  VM_SKIP(VMOP_POPVAR_PUSH);
}

op_vark_store: {
  // As the four single cases on a number: the sum keeps the variable's flags (the read's copy
  // carries them into the store, and a global keeps its own), so only the number changes.
  RValue* cell = RollbackSessionFlag ? nullptr : VarCell(locals.level, ip);
  // Otherwise the four run one by one, from the read (a built-in's read among them).
  if (!cell || cell->kind != VALUE_REAL) goto op_pushvar;
  cell->val = Arith(uint8_t(ip->b), cell->val, ip->k);
  VM_SKIP(VMOP_VARK_STORE);
}

  // A loop's counter step and the test its jump back runs: as op_lock_store (on slots) or
  // op_vark_store, then as the test's B_LOCK_BRANCH or B_VARK_BRANCH on the number stored (its
  // variable's, which now holds a number). Anything else runs the step as its own entry does, and
  // the test after it.
static_assert(VALUE_REAL == 0, "kinds tested together");
  // A number stored over the number: its flags and kind stay.
#define VM_LOCK_STORE_LOOP(name, leaves)                  \
  op_##name : {                                           \
    if (!locals.slots) [[unlikely]]                       \
      goto op_lock_store;                                 \
    RValue* const x = &locals.slots[ip->sa];              \
    if (x->kind != VALUE_REAL) goto op_lock_store;        \
    const double stepped = Arith(ip->sub, x->val, ip->k); \
    x->val = stepped;                                     \
    ip += VMFusedCount(VMOP_LOCK_STORE);                  \
    if (leaves(stepped)) VM_BRANCH(ip->b);                \
    VM_BRANCH(VMLoopTestSkip(ip));                        \
  }
#define VM_VARK_STORE_LOOP(name, leaves)                                          \
  op_##name : {                                                                   \
    RValue* const cell = RollbackSessionFlag ? nullptr : VarCell(locals.level, ip); \
    if (!cell || cell->kind != VALUE_REAL) goto op_pushvar;                       \
    const double stepped = Arith(uint8_t(ip->b), cell->val, ip->k);               \
    cell->val = stepped;                                                          \
    ip += VMFusedCount(VMOP_VARK_STORE);                                          \
    if (leaves(stepped)) VM_BRANCH(ip->b);                                        \
    VM_BRANCH(VMLoopTestSkip(ip));                                                \
  }
  VM_LOCK_STORE_LOOP(lock_store_loop, VM_LOOP_LEAVES)
  VM_LOCK_STORE_LOOP(lock_store_loop_lt, VM_LOOP_LEAVES_LT)
  VM_B_LOCK_BRANCH(b_lock_branch_lt, VM_LOOP_LEAVES_LT)
  VM_VARK_STORE_LOOP(vark_store_loop_lt, VM_LOOP_LEAVES_LT)
  VM_B_VARK_BRANCH(b_vark_branch_lt, VM_LOOP_LEAVES_LT)
  VM_VARK_STORE_LOOP(vark_store_loop, VM_LOOP_LEAVES)
#undef VM_VARK_STORE_LOOP
#undef VM_LOCK_STORE_LOOP
#undef VM_B_VARK_BRANCH
#undef VM_B_LOCK_BRANCH
#undef VM_LOOP_LEAVES_LT
#undef VM_LOOP_LEAVES
op_var_vark_arith_store: {
  // As the six single cases on numbers: the result keeps the first variable's flags (its read's
  // copy carries them into the store, and a global keeps its own), so only the number changes.
  // Otherwise the six run one by one, from the first read.
  RValue* const x = RollbackSessionFlag ? nullptr : VarCell(locals.level, ip);
  const RValue* const y = VarCellIn(locals.level, ip->sb, ip->b);
  if (!x || x->kind != VALUE_REAL || !y || y->kind != VALUE_REAL) goto op_pushvar;
  x->val = Arith(uint8_t(ip->sa >> 8), x->val, Arith(uint8_t(ip->sa), y->val, ip->k));
  VM_SKIP(VMOP_VAR_VARK_ARITH_STORE);
}

op_vararg_store: {
  // As op_vark_store with a number argument of the call: the result keeps the variable's flags.
  RValue* cell = VarArgChange(locals.level, ip);
  if (!cell) goto op_handler;
  VM_SKIP(VMOP_VARARG_STORE);
}

op_vararg_store_ret: {
  // As op_vararg_store, then the variable returned as op_pushvar_ret returns a number; a level
  // with work on its way out goes on at the return's own entry.
  RValue* cell = VarArgChange(locals.level, ip);
  if (!cell) goto op_handler;
  ip += VMFusedCount(VMOP_VARARG_STORE);
  if (locals.level->exitWork) [[unlikely]]
    VM_DISPATCH();
  memcpy(&returnedValue, cell, sizeof returnedValue);
  goto return_inline;
}

op_pushk_real:
  sp -= 16;
  StoreReal(sp, double(ip->k), 0);
  ip += VMFusedCount(VMOP_PUSHK_REAL);
  if (sp < limit) [[unlikely]] goto grow;
  VM_DISPATCH();
op_pushk2_real:
  // The low mark leaves room for both.
  sp -= 32;
  StoreReal(sp + 16, double(ip->k), 0);
  StoreReal(sp, double(ip->b), 0);
  ip += VMFusedCount(VMOP_PUSHK2_REAL);
  if (sp < limit) [[unlikely]] goto grow;
  VM_DISPATCH();

  // `st.x += k` and `st.y += st.x` on the members' numbers: the sum keeps the member's flags (its
  // read's copy carries them to the store). Anything else runs the local's push and goes on
  // singly.
op_locmemberk_store: {
  RValue* cell =
      RollbackSessionFlag ? nullptr : ShortMember(LocalObject(locals.Cell(ip->sub, ip->a, ip->sa)), ip->k);
  if (!cell || cell->kind != VALUE_REAL) goto op_pushloc;
  cell->val = Arith(uint8_t(ip->b), cell->val, ip[2].k);
  VM_SKIP(VMOP_LOCMEMBERK_STORE);
}
op_locmember_arith_store: {
  const VMOpEntry* const value = ip + 2;
  if (RollbackSessionFlag) goto op_pushloc;
  RValue* cell = ShortMember(LocalObject(locals.Cell(ip->sub, ip->a, ip->sa)), ip->k);
  const RValue* by = ShortMember(LocalObject(locals.Cell(value->sub, value->a, value->sa)), value->k);
  if (!cell || cell->kind != VALUE_REAL || !by || by->kind != VALUE_REAL) goto op_pushloc;
  cell->val = Arith(uint8_t(ip->b), cell->val, by->val);
  VM_SKIP(VMOP_LOCMEMBER_ARITH_STORE);
}

  // A first store its inline case does not take: what the stack left in its slot and in those of
  // the first stores after it must not reach the handler, nor the release of the level's slots
  // when what follows raises an error. First stores write the last slots in their order, so those
  // not yet written are this store's and every one above it.
first_store_handler:
  VM_ClearSlots(locals.slots + ip->sb, frame->pLevel->slotCount - ip->sb);
op_handler: {
  const uint32_t* at = VM_FrameWords(frame) + (ip->pc >> 2);
  const uint32_t word = *at;
  const int32_t index = int32_t(ip - frame->pLevel->pOps);
  frame->pLevel->currentPc = ip->pc;
  frame->pLevel->pc = ip->pc + int32_t(Instr_Length(word));
  frame->pLevel->nextIndex = index + 1;
  // A handler may store anything into the level's slots, give it a locals object or try records.
  frame->pLevel->exitWork = 1;
  g_pArgs = frame->pLevel->pArgs;
  g_ArgCount = frame->pLevel->argCount;
  sp = frame->pLevel->pBuffer->m_pHandlers[index](word, sp, at + 1, frame);
  VM_RELOAD();
}

op_end:
  VM_STORE(ip);
at_end: {
  uint8_t* top = sp;
  const bool more = AtEndOfCode(frame, top);
  sp = top;
  if (!more) goto leave;
}
  VM_LOAD();
  if (sp < limit) goto grow;
  VM_DISPATCH();

grow: {
  VM_STORE(ip);
  // As everywhere the loop hands its top to a helper: a copy, so that the top's address never
  // escapes and the top stays in a register.
  uint8_t* top = sp;
  const bool grown = StackLow(frame, top);
  sp = top;
  if (!grown) {
    UnsetUnwrittenFirstStores(frame, ip, locals.slots);
    goto leave;
  }
}
  VM_LOAD();
  if (frame->pLevel->pc >= frame->pLevel->codeLength) goto at_end;
  VM_DISPATCH();
  } catch (const QZKVLException& thrown) {
    // A separate top keeps sp's address from escaping the dispatch loop.
    uint8_t* top;
    const bool resume = CaughtHere(frame, thrown, top);
    sp = top;
    if (resume) goto restart;
  }

leave:
#undef VM_LOAD
#undef VM_STORE
#undef VM_DISPATCH
#undef VM_NEXT
#undef VM_SKIP
#undef VM_BRANCH
#undef VM_REAL_ARGUMENT
#undef VM_RELOAD
#undef VM_RELOAD_LEVEL
  g_ArgCount = argCount;
  LeaveRunLoop(frame, sp, result);
}

void VM_RunLoopCatching(VMFrame* frame, RValue* result) {
  uint8_t* sp = VM_LevelBase(frame);
  const int32_t argCount = g_ArgCount;
  try {
    for (bool running = true; running;) {
      try {
        for (;;) {
          g_pCurrentFrame = frame;
          if (!BeforeInstruction(frame, sp)) break;
          const int32_t pc = frame->pLevel->pc;
          frame->pLevel->currentPc = pc;
          uint32_t word = VM_FrameWords(frame)[pc >> 2];
          if (g_VMDebuggerLinkActive && StepBreaks(frame)) g_VMStepRequest.breakNow = true;
          if (g_VMStepRequest.breakNow) {
            g_VMStepRequest.breakNow = false;
            g_VMStepRequest.mode = -1;
            word = 0xFF0F0000u;  // DoBreak, sub-operation 0, no operand
          }
          frame->pLevel->pc = pc + int32_t(Instr_Length(word));
          ++frame->pLevel->nextIndex;
          sp = g_VMHandlerTable[Instr_Opcode(word)](word, sp, VM_FrameWords(frame) + (pc >> 2) + 1, frame);
          if (g_VMResume.flag && !ResumeHere(frame, sp)) break;
        }
        running = false;
      } catch (const QZKVLException& thrown) {
        running = CaughtHere(frame, thrown, sp);
      }
    }
  } catch (...) {
    if (!VM_IsTryActive()) {
      if (g_DebuggerConnected.load(std::memory_order_relaxed)) {
        g_ExceptionSnapshot = *frame;
        frame->pStack = nullptr;  // the snapshot keeps the block
        g_pCurrentFrame = &g_ExceptionSnapshot;
      } else {
        g_pCurrentFrame = nullptr;
      }
    }
    throw;
  }
  g_ArgCount = argCount;
  LeaveRunLoop(frame, sp, result);
}

// ---- VM_Execute ----

namespace {

// Puts the interpreter state back when a run ends, however it ends.
struct RunScope {
  VMFrame& frame;
  RValue* savedArgs;
  int32_t savedArgCount;
  // The caller's self comes back with its arguments: code that runs an event from a built-in
  // (instance_create's Create, instance_copy's) must not leave the built-in's caller looking at
  // the event's instance, which may be gone by the time the caller reads it.
  CObjectBase* savedSelf = g_pCurrentSelf;
  decltype(g_ArrayOwner) savedArrayOwner = g_ArrayOwner;

  ~RunScope() {
    g_pCurrentSelf = savedSelf;
    g_ArrayOwner = savedArrayOwner;
    if (g_pCurrentFrame == &frame || !g_pCurrentFrame) g_pCurrentFrame = frame.pOlder;
    if (frame.pOlder) frame.pOlder->pNewer = nullptr;
    g_ArgCount = savedArgCount;
    g_pArgs = savedArgs;
    VM_FreeRunTryRecords(&frame);
    VM_FreeDroppedWithArrays(&frame, -1);
    VM_ReleaseRunLevels(&frame);
    // The run's first level lives in the block: its locals go first.
    if (frame.pLevel->pLocals && !frame.pLevel->localsOwnedByCaller) VM_ForgetLocals(frame.pLevel->pLocals);
    VM_ReleaseStackBlock(frame.pStack);
  }
};

}  // namespace

void VM_Execute(CCode* code, CObjectBase* self, CObjectBase* other, RValue* result, CObjectBase* locals,
                int32_t argCount, RValue* args) {
  if (!code->m_pCode) return;
  if (argCount < 0) argCount = 0;
  if (g_VMTrace) KV_LOG("script = %s\n", code->m_pName ? code->m_pName : "");

  uint8_t* block = static_cast<uint8_t*>(g_VMStackPool.GetPage(false));
  int32_t blockSize = VM_PAGE_USED;
  const int64_t slots = argCount > code->m_ArgumentCount ? argCount : code->m_ArgumentCount;
  const int64_t argBytes = slots * int64_t(sizeof(RValue));
  RValue* argArea;
  if (block && argBytes < 15345) {
    argArea = reinterpret_cast<RValue*>(block + VM_PAGE_USED - 16 - argBytes);
  } else {
    VM_ReleaseStackBlock(block);
    // The memory manager reports a failed allocation itself; a block the frame's 32-bit size
    // cannot describe is reported in its words.
    const uint64_t bytes = uint64_t(argBytes) + 1024;
    block = bytes <= INT32_MAX ? static_cast<uint8_t*>(KV_ALLOC_NOCLEAR(bytes)) : nullptr;
    if (!block) {
      if (bytes > INT32_MAX)
        Foundation_RaiseError("Memory allocation failed: Attempting to allocate %llu bytes\n", static_cast<unsigned long long>(bytes));
      return;
    }
    argArea = reinterpret_cast<RValue*>(block + 1008);
    blockSize = int32_t(argBytes + 1024);
  }

  if (argCount > 0) memcpy(argArea, args, size_t(argCount) * sizeof(RValue));
  for (int64_t i = argCount; i < slots; ++i) VM_SetUndefined(&argArea[i]);

  VMCallRecord* record = reinterpret_cast<VMCallRecord*>(argArea) - 1;
  memset(record, 0, sizeof *record);
  record->sentinel = VM_CALL_SENTINEL;

  VMFrame frame{};
  frame.pLevel = &record->level;
  frame.pStack = block;
  frame.stackSize = blockSize;
  RunScope scope{frame, g_pArgs, g_ArgCount};
  g_ArgCount = int32_t(slots);
  g_pArgs = argArea;
  g_pCurrentSelf = self;
  g_ArrayOwner = ArrayOwnerOf(self);

  frame.pLevel->pSelf = self;
  frame.pLevel->pOther = other;
  frame.pLevel->pArgs = argArea;
  frame.pLevel->argCount = int32_t(slots);
  frame.pLevel->pCallRecord = record;
  frame.pLevel->exitWork = 1;

  frame.pOlder = g_pCurrentFrame;
  if (g_pCurrentFrame) g_pCurrentFrame->pNewer = &frame;
  g_pCurrentFrame = &frame;

  VM_EnterCode(&frame, code);

  if (locals) {
    frame.pLevel->pLocals = locals;
    frame.pLevel->localsOwnedByCaller = 1;
  } else if (const int32_t slots = VM_SlotsFor(code); slots > 0 && VM_SlotsFit(&frame, record, slots)) {
    frame.pLevel->slotCount = slots;
    VM_ClearSlots(VM_Slots(&frame), slots);
  } else if (code->m_LocalsCount > 0) {
    frame.pLevel->pLocals = Locals_Create(code->m_LocalsCount);
  }

  if (g_VMDebuggerLinkActive)
    VM_RunLoopCatching(&frame, result);
  else
    VM_RunLoop(&frame, result);
}
