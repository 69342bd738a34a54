#include "vm/VMDispatch.h"

#include <algorithm>
#include <cstddef>
#include <climits>
#include <cstring>

#include "vm/Bytecode.h"
#include "vm/Variable_BuiltIn.h"

namespace {

constexpr uint32_t kRefWholeImmediate = 0xA0000000u;  // whole value, scope in the immediate
constexpr uint32_t kRefModeBits = 0xF0000000u;
constexpr uint32_t kRefStoreBits = 0xE0000000u;  // whole, immediate scope, no instance-id offset
constexpr uint32_t kRefElementImmediate = 0x20000000u;  // an element (index popped), immediate scope

// The object a whole-variable access with this immediate scope reaches inline, or -1.
int32_t VarScopeOf(int32_t scope) {
  switch (scope) {
    case -1: return VMVAR_SELF;
    case -2: return VMVAR_OTHER;
    case -5: return VMVAR_GLOBAL;
    default: return -1;
  }
}

// The entry of one instruction on its own (operand null when it has none).
uint8_t SingleOp(uint32_t word, const uint32_t* operand) {
  const uint32_t type = Instr_Type1(word);
  switch (Instr_Opcode(word)) {
    case OP_PUSH:
      if (type == VMT_SPECIAL) return VMOP_PUSHIMM;
      if (!operand) return VMOP_HANDLER;
      if (type == VMT_INT32 || type == VMT_FLOAT || type == VMT_BOOL) return VMOP_PUSH4;
      if (type == VMT_DOUBLE || type == VMT_INT64) return VMOP_PUSH8;
      if (type == VMT_VARIABLE && (*operand & kRefModeBits) == kRefElementImmediate && Instr_Immediate(word) == -7)
        return VMOP_PUSHLOCELEM;
      if (type == VMT_VARIABLE && (*operand & kRefModeBits) == kRefWholeImmediate) {
        const int32_t scope = Instr_Immediate(word);
        if (scope == -15) return VMOP_PUSHARG;
        if (scope == -7) return VMOP_PUSHLOC;  // sub 1: the general read's rules (below)
        if (VarScopeOf(scope) >= 0) return VMOP_PUSHVAR;
        if (scope == -9) return VMOP_PUSHMEMBER;
      }
      return VMOP_HANDLER;
    case OP_PUSHLOCAL: return operand ? VMOP_PUSHLOC : VMOP_HANDLER;
    case OP_PUSHGLOBAL: return operand ? VMOP_PUSHVAR : VMOP_HANDLER;
    case OP_PUSHIMMEDIATE: return VMOP_PUSHIMM;
    case OP_POP:
      if ((word & 0x40FFFFFFu) == 0x4055FFF9u && operand && (*operand & kRefWholeImmediate) == kRefWholeImmediate)
        return VMOP_POPLOC;
      if ((word & 0x40FFFFFFu) == 0x4055FFF9u && operand && (*operand & kRefWholeImmediate) == kRefElementImmediate)
        return VMOP_POPLOCELEM;
      if ((word & 0x40FF0000u) == 0x40550000u && operand && (*operand & kRefStoreBits) == kRefWholeImmediate) {
        if (VarScopeOf(Instr_Immediate(word)) >= 0) return VMOP_POPVAR;
        if (Instr_Immediate(word) == -9) return VMOP_POPMEMBER;
      }
      return VMOP_HANDLER;
    case OP_CONV:
      if ((word & 0x00FF0F00u) == 0x00520000u) return VMOP_CONVI2V;
      return (word & 0x00FF0F00u) == 0x00250000u ? VMOP_CONVV2I : VMOP_HANDLER;
    case OP_ADD: return VMOP_ADD;
    case OP_SUB: return VMOP_SUB;
    case OP_MUL: return VMOP_MUL;
    case OP_SET: return VMOP_CMP;
    case OP_BRANCH: return VMOP_B;
    case OP_BRANCHTRUE: return VMOP_BT;
    case OP_BRANCHFALSE: return VMOP_BF;
    case OP_DUP: return (word & 0xFFFF) == 0 && Instr_TypePair(word) <= VMT_BOOL ? VMOP_DUP : VMOP_HANDLER;
    case OP_POPNULL: return word < 0xFF000000u ? VMOP_POPZ : VMOP_HANDLER;
    case OP_CALL:
      if (type == VMT_VARIABLE) return VMOP_CALLVALUE;
      if (type == VMT_INT32 && operand) {
        const int32_t index = int32_t(*operand);
        if (index >= SCRIPT_BASE && index < EXTENSION_BASE && index != SCRIPT_FROM_STACK) return VMOP_CALLSCRIPT;
        if (index >= 0 && index < SCRIPT_BASE) return VMOP_CALLBUILTIN;
      }
      return VMOP_HANDLER;
    case OP_RET: return Instr_TypePair(word) == VMT_VARIABLE ? VMOP_RET : VMOP_HANDLER;
    case OP_WITHEND: return Instr_TypePair(word) == 0xF0 ? VMOP_HANDLER : VMOP_WITHEND;
    default: return VMOP_HANDLER;
  }
}

bool ReadsArgument(uint8_t op) {
  return op == VMOP_PUSHARG || op == VMOP_ARGK_PUSH || op == VMOP_ARGK_STORE || op == VMOP_ARGK_BRANCH ||
         op == VMOP_PUSHARG_RET;
}

uint8_t ArithKind(uint8_t op) {
  return op == VMOP_ADD ? VMARITH_ADD : op == VMOP_SUB ? VMARITH_SUB : VMARITH_MUL;
}
bool IsArith(uint8_t op) { return op == VMOP_ADD || op == VMOP_SUB || op == VMOP_MUL; }

// Reads the instructions from one position on, for matching a sequence.
struct Window {
  const uint32_t* words;
  const uint32_t* at;
  const VMOpEntry* out;
  uint32_t first, count;

  bool Has(uint32_t n) const { return first + n < count; }
  uint8_t Op(uint32_t n) const { return out[first + n].op; }
  uint32_t Word(uint32_t n) const { return words[at[first + n] / 4]; }
  uint32_t Operand(uint32_t n) const { return words[at[first + n] / 4 + 1]; }
  int32_t VarId(uint32_t n) const { return int32_t(Operand(n) & VARIABLE_ID_MASK); }
  // Entries from the first instruction to the target of the branch at n.
  int32_t BranchDelta(uint32_t n) const { return out[first + n].b + int32_t(n); }
  // An int32 constant pushed by instruction n.
  bool Constant(uint32_t n, int32_t& k) const {
    if (Op(n) == VMOP_PUSHIMM) {
      k = Instr_Immediate(Word(n));
      return true;
    }
    if (Op(n) == VMOP_PUSH4 && Instr_Type1(Word(n)) == VMT_INT32) {
      k = int32_t(Operand(n));
      return true;
    }
    return false;
  }
  bool IsBranchOnCondition(uint32_t n) const { return Op(n) == VMOP_BT || Op(n) == VMOP_BF; }
  // The outcomes of compare kind `kind` on which the branch at n is taken.
  uint8_t BranchMask(uint32_t kind, uint32_t n) const {
    static constexpr uint8_t kHolds[7] = {0,
                                          VMORDER_BELOW,
                                          VMORDER_BELOW | VMORDER_EQUAL,
                                          VMORDER_EQUAL,
                                          VMORDER_BELOW | VMORDER_ABOVE | VMORDER_UNORDERED,
                                          VMORDER_EQUAL | VMORDER_ABOVE,
                                          VMORDER_ABOVE};
    return Op(n) == VMOP_BT ? kHolds[kind] : uint8_t(~kHolds[kind] & 0xF);
  }
};

// A call entry keeps the index of the entry after it (VMCallNextIndex); a call so far into a
// block that the index does not fit goes through its handler.
void SetNextIndex(VMOpEntry& e, uint32_t index) {
  const uint32_t next = index + 1;
  if (next >= (1u << 24)) {
    e.op = VMOP_HANDLER;
    return;
  }
  e.sub = uint8_t(next);
  e.sa = uint16_t(next >> 8);
}

// The fused entry that starts at the window's first instruction, or false.
bool Fuse(const Window& w, VMOpEntry& e) {
  const uint8_t first = w.Op(0);
  int32_t k;
  // (local | argument), int32 constant, arithmetic with the variable on the left: a number.
  if ((first == VMOP_PUSHLOC || first == VMOP_PUSHARG) && w.Has(2) && w.Constant(1, k)) {
    const bool local = first == VMOP_PUSHLOC;
    e.a = w.VarId(0);
    e.k = k;
    if (IsArith(w.Op(2)) && Instr_TypePair(w.Word(2)) == 0x52) {
      e.sub = ArithKind(w.Op(2));
      if (w.Has(3) && w.Op(3) == VMOP_POPLOC) {
        e.op = local ? VMOP_LOCK_STORE : VMOP_ARGK_STORE;
        e.b = w.VarId(3);
        return true;
      }
      e.op = local ? VMOP_LOCK_PUSH : VMOP_ARGK_PUSH;
      return true;
    }
    const uint32_t kind = w.Has(3) ? Instr_CompareKind(w.Word(2)) : 0;
    if (w.Op(2) == VMOP_CMP && Instr_TypePair(w.Word(2)) == 0x52 && kind - 1 < 6 && w.IsBranchOnCondition(3)) {
      e.op = local ? VMOP_LOCK_BRANCH : VMOP_ARGK_BRANCH;
      e.sub = w.BranchMask(kind, 3);
      e.b = w.BranchDelta(3);
      return true;
    }
    return false;
  }
  // A variable of an object changed by a constant, or by an argument of the call (`n += k` in a
  // method), and stored back: the value never goes on the stack.
  if (first == VMOP_PUSHVAR && w.Has(3) && IsArith(w.Op(2)) && w.Op(3) == VMOP_POPVAR &&
      w.out[w.first + 3].a == e.a && w.out[w.first + 3].sub == e.sub) {
    if (w.Constant(1, k) && Instr_TypePair(w.Word(2)) == 0x52) {
      e.op = VMOP_VARK_STORE;
      e.k = k;
      e.b = ArithKind(w.Op(2));
      return true;
    }
    if (w.Op(1) == VMOP_PUSHARG && Instr_TypePair(w.Word(2)) == 0x55) {
      e.op = VMOP_VARARG_STORE;
      e.k = w.VarId(1);  // an argument's index once the argument pass below has checked it
      e.b = ArithKind(w.Op(2));
      return true;
    }
  }
  // A variable of an object compared with a constant and branched on (a loop's test).
  if (first == VMOP_PUSHVAR && w.Has(3) && w.Constant(1, k) && w.Op(2) == VMOP_CMP &&
      Instr_TypePair(w.Word(2)) == 0x52 && Instr_CompareKind(w.Word(2)) - 1 < 6 && w.IsBranchOnCondition(3)) {
    e.op = VMOP_VARK_BRANCH;
    e.sa = e.sub;
    e.sub = w.BranchMask(Instr_CompareKind(w.Word(2)), 3);
    e.k = k;
    e.b = w.BranchDelta(3);
    return true;
  }
  // A value returned as soon as it is made.
  if (first == VMOP_PUSHVAR && w.Has(1) && w.Op(1) == VMOP_RET) {
    e.op = VMOP_PUSHVAR_RET;
    return true;
  }
  // A number made of an int32 constant: the 4-byte push never reaches the stack.
  if (w.Has(1) && w.Constant(0, k) && w.Op(1) == VMOP_CONVI2V) {
    e.op = VMOP_PUSHK_REAL;
    e.k = k;
    // Two in a row (arguments of a call): both pushed at once.
    int32_t k2;
    if (w.Has(3) && w.Constant(2, k2) && w.Op(3) == VMOP_CONVI2V) {
      e.op = VMOP_PUSHK2_REAL;
      e.b = k2;
    }
    return true;
  }
  if (first == VMOP_PUSHARG && w.Has(1) && w.Op(1) == VMOP_RET) {
    e.op = VMOP_PUSHARG_RET;
    return true;
  }
  if (first == VMOP_ADD && Instr_TypePair(w.Word(0)) == 0x55 && w.Has(1) && w.Op(1) == VMOP_RET) {
    e.op = VMOP_ADD_RET;
    return true;
  }
  // `st.m(...)`: the local pushed as the self value and again for its member, the method, called.
  if (first == VMOP_PUSHLOC && w.Has(3) && w.Op(1) == VMOP_PUSHLOC && w.out[w.first + 1].a == e.a &&
      w.out[w.first + 1].sub == e.sub && w.Op(2) == VMOP_PUSHMEMBER && w.Op(3) == VMOP_CALLVALUE) {
    e.op = VMOP_LOCMETHOD_CALL;
    e.k = w.VarId(2);
    return true;
  }
  // A local's struct, then one of its members read or written: the struct never goes on the stack.
  if (first == VMOP_PUSHLOC && w.Has(1) && (w.Op(1) == VMOP_PUSHMEMBER || w.Op(1) == VMOP_POPMEMBER)) {
    e.op = w.Op(1) == VMOP_PUSHMEMBER ? VMOP_LOCMEMBER_PUSH : VMOP_LOCMEMBER_STORE;
    e.k = w.VarId(1);
    return true;
  }
  // A variable stored, then read back at once (`return x += k`, `x = f(x); g(x)`).
  if (first == VMOP_POPVAR && w.Has(1) && w.Op(1) == VMOP_PUSHVAR && w.out[w.first + 1].a == e.a &&
      w.out[w.first + 1].sub == e.sub) {
    e.op = VMOP_POPVAR_PUSH;
    return true;
  }
  // A local's number as an index into the array another local holds, the element read or written.
  if (first == VMOP_PUSHLOC && w.Has(2) && w.Op(1) == VMOP_CONVV2I &&
      (w.Op(2) == VMOP_PUSHLOCELEM || w.Op(2) == VMOP_POPLOCELEM)) {
    e.op = w.Op(2) == VMOP_PUSHLOCELEM ? VMOP_LOCELEM_PUSH : VMOP_LOCELEM_STORE;
    e.b = w.VarId(2);
    return true;
  }
  if (IsArith(first) && Instr_TypePair(w.Word(0)) == 0x55 && w.Has(1) && w.Op(1) == VMOP_POPLOC) {
    e.op = VMOP_ARITH_STORE;
    e.sub = ArithKind(first);
    e.b = w.VarId(1);
    return true;
  }
  if (first == VMOP_CMP && w.Has(1) && w.IsBranchOnCondition(1)) {
    const uint32_t kind = Instr_CompareKind(w.Word(0)), pair = Instr_TypePair(w.Word(0));
    if (kind - 1 >= 6 || (pair != 0x22 && pair != 0x52 && pair != 0x55)) return false;
    e.op = VMOP_CMP_BRANCH;
    e.sub = w.BranchMask(kind, 1);
    e.k = int32_t(pair);
    e.b = w.BranchDelta(1);
    return true;
  }
  return false;
}

}  // namespace

void VM_PrepareOps(const uint32_t* words, uint32_t length, const int32_t* indexMap, const uint32_t* at,
                   uint32_t count, uint32_t end, VMOpEntry* out) {
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t word = words[at[i] / 4];
    // An operand that would run past the end is never read: the code loader rejects such code.
    const bool hasOperand = Instr_HasOperand(word) && at[i] + Instr_Length(word) <= length;
    const uint32_t* operand = hasOperand ? &words[at[i] / 4 + 1] : nullptr;
    VMOpEntry& e = out[i];
    e = VMOpEntry{SingleOp(word, operand), 0, VM_NO_SLOT, int32_t(at[i]), 0, 0, 0, VM_NO_SLOT, 0};
    switch (e.op) {
      case VMOP_PUSH4: e.k = int32_t(*operand); break;
      case VMOP_PUSH8: memcpy(reinterpret_cast<char*>(&e) + offsetof(VMOpEntry, a), operand, 8); break;
      case VMOP_PUSHIMM: e.k = Instr_Immediate(word); break;
      case VMOP_PUSHARG: e.a = int32_t(*operand & VARIABLE_ID_MASK); break;
      case VMOP_PUSHLOC:
        e.a = int32_t(*operand & VARIABLE_ID_MASK);
        // A local read through Push reads only a locals object with a slot count.
        e.sub = Instr_Opcode(word) == OP_PUSH;
        break;
      case VMOP_POPLOC: e.b = int32_t(*operand & VARIABLE_ID_MASK); break;
      case VMOP_PUSHMEMBER: case VMOP_POPMEMBER: case VMOP_PUSHLOCELEM: e.a = int32_t(*operand & VARIABLE_ID_MASK); break;
      case VMOP_POPLOCELEM: e.b = int32_t(*operand & VARIABLE_ID_MASK); break;
      case VMOP_PUSHVAR: case VMOP_POPVAR:
        e.a = int32_t(*operand & VARIABLE_ID_MASK);
        e.sub = Instr_Opcode(word) == OP_PUSHGLOBAL ? uint8_t(VMVAR_GLOBAL) : uint8_t(VarScopeOf(Instr_Immediate(word)));
        break;
      case VMOP_ADD: case VMOP_SUB: case VMOP_MUL: case VMOP_DUP: e.sub = uint8_t(Instr_TypePair(word)); break;
      case VMOP_CMP:
        e.sub = uint8_t(Instr_TypePair(word));
        e.k = int32_t(Instr_CompareKind(word));
        break;
      case VMOP_B: case VMOP_BT: case VMOP_BF: case VMOP_WITHEND: {
        // Only a target at an instruction or at the end is taken inline (the loader admits no
        // other); the end is the VMOP_END entry.
        const int64_t target = int64_t(at[i]) + 4 * int64_t(Instr_WordOffset(word));
        const int32_t index = target == int64_t(length) && end == length ? int32_t(count)
                              : target >= 0 && target < int64_t(length) ? indexMap[target / 4]
                                                                        : -1;
        if (index < 0) e.op = VMOP_HANDLER;
        else e.b = index - int32_t(i);
        break;
      }
      case VMOP_POPZ: e.sub = uint8_t(Instr_Type1(word)); break;
      case VMOP_CALLVALUE:
        e.a = int32_t(word & 0xFFFF);
        e.sb = 0;  // with b: no code known yet
        SetNextIndex(e, i);
        break;
      case VMOP_CALLBUILTIN:
        e.a = int32_t(word & 0xFFFF);
        e.k = int32_t(*operand);
        break;
      case VMOP_CALLSCRIPT:
        e.a = int32_t(word & 0xFFFF);
        e.k = int32_t(*operand) - SCRIPT_BASE;
        // With sb and the bytes after it: no code found yet.
        static_assert(offsetof(VMOpEntry, sb) == offsetof(VMOpEntry, b) + sizeof(int32_t));
        memcpy(&e.b, &VM_NO_CODE_KNOWN, sizeof VM_NO_CODE_KNOWN);
        SetNextIndex(e, i);
        break;
      default: break;
    }
  }
  out[count] = VMOpEntry{VMOP_END, 0, VM_NO_SLOT, int32_t(end), 0, 0, 0, VM_NO_SLOT, 0};
  // Fused entries go over the single ones (the later instructions keep theirs).
  for (uint32_t i = 0; i < count; ++i) {
    VMOpEntry fused = out[i];
    if (Fuse(Window{words, at, out, i, count}, fused)) out[i] = fused;
  }
  // A local combined with the value pushed after it and stored, or stored into an element at a
  // local index: the fused entries of the value and of the store are known now.
  for (uint32_t i = 0; i + 1 < count; ++i) {
    if (out[i].op != VMOP_PUSHLOC) continue;
    const uint8_t value = out[i + 1].op;
    const uint8_t op = value == VMOP_LOCK_PUSH ? VMOP_LOC_LOCK_ARITH_STORE
                       : value == VMOP_PUSHLOC ? VMOP_LOC_LOC_ARITH_STORE
                       : value == VMOP_LOCELEM_PUSH ? VMOP_LOC_ELEM_ARITH_STORE
                                                    : VMOP_HANDLER;
    const uint32_t store = i + 1 + uint32_t(VMFusedCount(value));
    if (op != VMOP_HANDLER && store < count && out[store].op == VMOP_ARITH_STORE) {
      out[i].op = op;
      // Whether the result goes back into the first local (`x = x op y op' k`).
      out[i].b = out[store].b == out[i].a;
    } else if (value == VMOP_LOCELEM_STORE) out[i].op = VMOP_LOC_LOCELEM_STORE;
  }
  // `x = x op y op' k` on variables of objects: both reads, the constant's operation, the
  // combination and the store back into the first variable (a store read back at once is a
  // POPVAR_PUSH, whose read's entry follows it).
  for (uint32_t i = 0; i + VMFusedCount(VMOP_VAR_VARK_ARITH_STORE) < count; ++i) {
    VMOpEntry& e = out[i];
    const Window w{words, at, out, i, count};
    const VMOpEntry& y = out[i + 1];
    const VMOpEntry& store = out[i + 5];
    int32_t k;
    if (e.op != VMOP_PUSHVAR || y.op != VMOP_PUSHVAR || !w.Constant(2, k) || !IsArith(w.Op(3)) ||
        Instr_TypePair(w.Word(3)) != 0x52 || !IsArith(w.Op(4)) || Instr_TypePair(w.Word(4)) != 0x55 ||
        (store.op != VMOP_POPVAR && store.op != VMOP_POPVAR_PUSH) || store.a != e.a || store.sub != e.sub)
      continue;
    e.op = VMOP_VAR_VARK_ARITH_STORE;
    e.b = y.a;
    e.sb = y.sub;
    e.k = k;
    e.sa = uint16_t(ArithKind(w.Op(3)) | ArithKind(w.Op(4)) << 8);
  }
  // A member of a local's struct changed by a constant or by a member of a local, and stored back
  // through the same local: the member reads and the store are fused entries already.
  for (uint32_t i = 0; i < count; ++i) {
    VMOpEntry& e = out[i];
    if (e.op != VMOP_LOCMEMBER_PUSH) continue;
    const Window w{words, at, out, i, count};
    const auto storesBack = [&](uint32_t n) {
      const VMOpEntry& s = out[i + n];
      return w.Has(n) && s.op == VMOP_LOCMEMBER_STORE && s.a == e.a && s.sub == e.sub && s.k == e.k;
    };
    int32_t k;
    if (w.Has(3) && w.Constant(2, k) && IsArith(w.Op(3)) && Instr_TypePair(w.Word(3)) == 0x52 && storesBack(4)) {
      e.op = VMOP_LOCMEMBERK_STORE;
      e.b = ArithKind(w.Op(3));
    } else if (w.Has(4) && w.Op(2) == VMOP_LOCMEMBER_PUSH && IsArith(w.Op(4)) && Instr_TypePair(w.Word(4)) == 0x55 &&
               storesBack(5)) {
      e.op = VMOP_LOCMEMBER_ARITH_STORE;
      e.b = ArithKind(w.Op(4));
    }
  }
  // A variable changed by an argument and returned.
  for (uint32_t i = 0; i + VMFusedCount(VMOP_VARARG_STORE) < count; ++i) {
    const VMOpEntry& ret = out[i + VMFusedCount(VMOP_VARARG_STORE)];
    if (out[i].op == VMOP_VARARG_STORE && ret.op == VMOP_PUSHVAR_RET && ret.a == out[i].a && ret.sub == out[i].sub)
      out[i].op = VMOP_VARARG_STORE_RET;
  }
  // A loop's jump back to a test of a local against a constant runs the test in place: one
  // dispatch fewer each time round.
  for (uint32_t i = 0; i < count; ++i) {
    if (out[i].op != VMOP_B) continue;
    const int64_t test = int64_t(i) + out[i].b;
    if (test < 0 || test >= int64_t(count) || (out[test].op != VMOP_LOCK_BRANCH && out[test].op != VMOP_VARK_BRANCH))
      continue;
    VMOpEntry fused = out[test];
    fused.op = out[test].op == VMOP_LOCK_BRANCH ? VMOP_B_LOCK_BRANCH : VMOP_B_VARK_BRANCH;
    fused.pc = out[i].pc;
    fused.b = out[i].b + out[test].b;
    const int32_t skip = out[i].b + VMFusedCount(out[test].op);
    memcpy(&fused.sb, &skip, sizeof skip);
    out[i] = fused;
  }
  // A loop's counter step right before the jump back to a test of the same variable: the step
  // runs the test on the number it stored.
  for (uint32_t i = 0; i + VMFusedCount(VMOP_LOCK_STORE) < count; ++i) {
    VMOpEntry& e = out[i];
    const VMOpEntry& test = out[i + VMFusedCount(VMOP_LOCK_STORE)];
    if (e.op == VMOP_LOCK_STORE && e.a == e.b && test.op == VMOP_B_LOCK_BRANCH && test.a == e.a)
      e.op = VMOP_LOCK_STORE_LOOP;
    else if (e.op == VMOP_VARK_STORE && test.op == VMOP_B_VARK_BRANCH && test.a == e.a && test.sa == e.sub)
      e.op = VMOP_VARK_STORE_LOOP;
  }
  // Loops run while a local is below a constant: their tests take one comparison.
  constexpr uint8_t kUnlessBelow = VMORDER_EQUAL | VMORDER_ABOVE | VMORDER_UNORDERED;
  for (uint32_t i = 0; i < count; ++i) {
    VMOpEntry& e = out[i];
    if (e.op == VMOP_LOCK_STORE_LOOP && out[i + VMFusedCount(VMOP_LOCK_STORE)].sub == kUnlessBelow)
      e.op = VMOP_LOCK_STORE_LOOP_LT;
    else if (e.op == VMOP_VARK_STORE_LOOP && out[i + VMFusedCount(VMOP_VARK_STORE)].sub == kUnlessBelow)
      e.op = VMOP_VARK_STORE_LOOP_LT;
  }
  for (uint32_t i = 0; i < count; ++i) {
    if (out[i].sub != kUnlessBelow) continue;
    if (out[i].op == VMOP_B_LOCK_BRANCH) out[i].op = VMOP_B_LOCK_BRANCH_LT;
    else if (out[i].op == VMOP_B_VARK_BRANCH) out[i].op = VMOP_B_VARK_BRANCH_LT;
  }
  // Entries that read an argument keep its index in the argument area (the built-in variable
  // ids argument0.. follow "argument_relative" and its array form); a variable that is no
  // numbered argument is the handler's.
  const int32_t base = g_ArgumentRelativeIndex;
  for (uint32_t i = 0; i < count; ++i) {
    VMOpEntry& e = out[i];
    if (e.op == VMOP_VARARG_STORE || e.op == VMOP_VARARG_STORE_RET) {
      // No numbered argument: the read of the variable goes on singly.
      const int32_t n = e.k - base - 2;
      if (base < 0 || n < 0 || e.k >= BUILTIN_VARIABLE_LIMIT) e.op = VMOP_PUSHVAR;
      else e.k = n;
      continue;
    }
    if (!ReadsArgument(e.op)) continue;
    const int32_t n = e.a - base - 2;
    if (base < 0 || n < 0 || e.a >= BUILTIN_VARIABLE_LIMIT) e.op = VMOP_HANDLER;
    else e.a = n;
  }
  // A local combined with a built-in's result and stored: the pushes of the call's arguments are
  // single or fused entries, as the argument pass above left them. The entry keeps their kinds
  // (VMLeafArgument) in k, 3 bits each, the first push's lowest.
  for (uint32_t i = 0; i + 1 < count; ++i) {
    if (out[i].op != VMOP_PUSHLOC) continue;
    uint32_t j = i + 1;
    int32_t values = 0, shift = 0;
    uint32_t kinds = 0;
    while (j < count && VMLeafArgument(out[j].op) && values < 4) {
      values += VMLeafArgument(out[j].op) == VMLEAF_K2 ? 2 : 1;
      kinds |= uint32_t(VMLeafArgument(out[j].op)) << shift;
      shift += 3;
      j += uint32_t(VMFusedCount(out[j].op));
    }
    if (values == 0 || values > 4 || j + 1 >= count || out[j].op != VMOP_CALLBUILTIN || out[j].a != values ||
        out[j + 1].op != VMOP_ARITH_STORE)
      continue;
    out[i].op = VMOP_LOC_LEAF_ARITH_STORE;
    out[i].b = int32_t(j - i);
    out[i].k = int32_t(kinds);
  }
  // The last push before a direct script call goes on into the call.
  for (uint32_t i = 0; i < count; ++i) {
    VMOpEntry& e = out[i];
    if (e.op == VMOP_ARGK_PUSH && i + VMFusedCount(VMOP_ARGK_PUSH) < count &&
        out[i + VMFusedCount(VMOP_ARGK_PUSH)].op == VMOP_CALLSCRIPT) {
      e.op = e.sub == VMARITH_SUB ? VMOP_ARGK_SUB_CALL : VMOP_ARGK_CALL;
      if (e.op == VMOP_ARGK_SUB_CALL) VMKeepSubtrahend(&e);
    } else if (e.op == VMOP_PUSHLOC && i + 1 < count && out[i + 1].op == VMOP_CALLSCRIPT)
      e.op = VMOP_LOC_CALL;
  }
  // An argument's or an object's variable's test against a constant on one side only: one
  // comparison of the difference.
  for (uint32_t i = 0; i < count; ++i)
    if (out[i].op == VMOP_ARGK_BRANCH || out[i].op == VMOP_VARK_BRANCH) VMKeepBranchConstant(&out[i]);
  // The arithmetic left single, by its type pair: last, when no fusing looks for it any more.
  for (uint32_t i = 0; i < count; ++i) {
    VMOpEntry& e = out[i];
    if (!IsArith(e.op) || (e.sub != 0x55 && e.sub != 0x52)) continue;
    e.op = uint8_t((e.sub == 0x55 ? VMOP_ADD_VV : VMOP_ADD_VI) + ArithKind(e.op));
  }
}

namespace {

// Whether the entry reads the local `a` or stores the local `b` inline (an element read names its
// array's local by b too).
bool ReadsLocal(uint8_t op) {
  return op == VMOP_PUSHLOC || op == VMOP_PUSHLOCELEM || op == VMOP_LOCK_PUSH || op == VMOP_LOCK_STORE ||
         op == VMOP_LOCK_BRANCH || op == VMOP_LOCMEMBER_PUSH || op == VMOP_LOCMEMBER_STORE ||
         op == VMOP_LOCMETHOD_CALL ||
         op == VMOP_LOCELEM_PUSH || op == VMOP_LOCELEM_STORE || op == VMOP_B_LOCK_BRANCH || op == VMOP_B_LOCK_BRANCH_LT ||
         op == VMOP_LOCK_STORE_LOOP_LT ||
         op == VMOP_LOC_LOCK_ARITH_STORE || op == VMOP_LOC_LOC_ARITH_STORE || op == VMOP_LOC_ELEM_ARITH_STORE ||
         op == VMOP_LOC_LOCELEM_STORE || op == VMOP_LOCMEMBERK_STORE || op == VMOP_LOCMEMBER_ARITH_STORE ||
         op == VMOP_LOC_LEAF_ARITH_STORE || op == VMOP_LOC_CALL || op == VMOP_LOC_LEAF_REAL_STORE ||
         op == VMOP_LOC_LEAF_PICK_STORE || op == VMOP_LOCK_STORE_LOOP || op == VMOP_LOC_LEAF_LOC_REAL_STORE ||
         op == VMOP_LOC_LEAF_REAL_STORE_OTHER || op == VMOP_LOC_LEAF_PICK_STORE_OTHER;
}
bool StoresLocal(uint8_t op) {
  return op == VMOP_POPLOC || op == VMOP_POPLOCELEM || op == VMOP_LOCK_STORE || op == VMOP_ARGK_STORE ||
         op == VMOP_ARITH_STORE || op == VMOP_LOCELEM_PUSH || op == VMOP_LOCELEM_STORE || op == VMOP_LOCK_STORE_LOOP ||
         op == VMOP_LOCK_STORE_LOOP_LT;
}

}  // namespace

void VM_ForgetLocalSlots(VMOpEntry* ops, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    if (ReadsLocal(ops[i].op)) ops[i].sa = VM_NO_SLOT;
    if (StoresLocal(ops[i].op)) ops[i].sb = VM_NO_SLOT;
  }
}

int32_t VM_AssignLocalSlots(VMOpEntry* ops, uint32_t count, int32_t* ids) {
  int32_t slots = 0;
  // The slot of a local, given one on first sight; false when there is no room left.
  auto slotOf = [&](int32_t id, uint16_t& slot) {
    for (int32_t s = 0; s < slots; ++s)
      if (ids[s] == id) return slot = uint16_t(s), true;
    if (slots == VM_MAX_SLOTS) return false;
    ids[slots] = id;
    slot = uint16_t(slots++);
    return true;
  };
  for (uint32_t i = 0; i < count; ++i) {
    VMOpEntry& e = ops[i];
    if ((ReadsLocal(e.op) && !slotOf(e.a, e.sa)) || (StoresLocal(e.op) && !slotOf(e.b, e.sb))) {
      VM_ForgetLocalSlots(ops, count);
      return 0;
    }
  }
  return slots;
}

namespace {

// Finds the first stores; their slots are 0 .. slots - 1 (assigned in order of first use).
VMFirstStores FindFirstStores(const uint32_t* words, uint32_t length, const int32_t* indexMap, const uint32_t* at,
                              uint32_t count, VMOpEntry* ops) {
  // No instruction at or before a first store may be a jump's landing: the stores must run
  // exactly once per entry, and only straight from it. Every form that carries a distance counts
  // (even where the loader reads none), and a distance that lands nowhere ends the search.
  uint32_t landing = count;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t word = words[at[i] / 4];
    switch (Instr_Opcode(word)) {
      case OP_BRANCH: case OP_BRANCHTRUE: case OP_BRANCHFALSE: case OP_WITHBEGIN: case OP_WITHEND: {
        const int64_t target = int64_t(at[i]) + 4 * int64_t(Instr_WordOffset(word));
        const int32_t index = target >= 0 && target < int64_t(length) ? indexMap[target / 4] : -1;
        if (target == int64_t(length)) break;
        landing = index < 0 ? 0 : std::min(landing, uint32_t(index));
        break;
      }
      default: break;
    }
  }
  // Only constants go on the stack before a first store: nothing that can call out, throw or
  // read a local.
  VMFirstStores found;
  int32_t depth = 0;
  for (uint32_t i = 0; i < landing;) {
    VMOpEntry& e = ops[i];
    switch (e.op) {
      case VMOP_PUSH4: case VMOP_PUSHIMM: depth += 4; break;
      case VMOP_PUSH8: depth += 8; break;
      case VMOP_PUSHK_REAL:
        // The constant's push and its conversion.
        depth += 16;
        ++i;
        break;
      case VMOP_PUSHK2_REAL:
        depth += 32;
        i += 3;
        break;
      case VMOP_CONVI2V:
        if (depth < 4) return found;
        depth += 12;
        break;
      case VMOP_POPLOC:
        if (e.sb != found.slots || depth < 16) return found;
        e.op = VMOP_POPLOC_FIRST;
        depth -= 16;
        break;
      case VMOP_ARGK_STORE:
        // Sums and differences only: a difference becomes the sum of the constant negated as a
        // double (VMKeepAddend), so the store runs without a choice of operation.
        if (e.sb != found.slots || i + VMFusedCount(VMOP_ARGK_STORE) > landing || e.sub == VMARITH_MUL ||
            e.k == INT32_MIN)
          return found;
        VMKeepAddend(&e, e.sub == VMARITH_SUB);
        e.sub = VMARITH_ADD;
        e.op = VMOP_ARGK_STORE_FIRST;
        break;
      default: return found;
    }
    if (e.op == VMOP_POPLOC_FIRST || e.op == VMOP_ARGK_STORE_FIRST) {
      ++found.slots;
      i += VMFusedCount(e.op == VMOP_ARGK_STORE_FIRST ? uint8_t(VMOP_ARGK_STORE) : uint8_t(VMOP_POPLOC));
      found.end = int32_t(i);
    } else {
      ++i;
    }
  }
  return found;
}

}  // namespace

VMFirstStores VM_MarkFirstStores(const uint32_t* words, uint32_t length, const int32_t* indexMap, const uint32_t* at,
                                 uint32_t count, VMOpEntry* ops, int32_t* ids, int32_t slotCount) {
  const VMFirstStores found = FindFirstStores(words, length, indexMap, at, count, ops);
  const int32_t k = found.slots;
  if (k == 0 || k == slotCount) return found;
  // Slot s becomes s - k, the first-stored ones the last k.
  auto moved = [&](uint16_t s) { return uint16_t(s >= k ? s - k : s + slotCount - k); };
  for (uint32_t i = 0; i < count; ++i) {
    VMOpEntry& e = ops[i];
    if (ReadsLocal(e.op)) e.sa = moved(e.sa);
    if (StoresLocal(e.op) || e.op == VMOP_POPLOC_FIRST || e.op == VMOP_ARGK_STORE_FIRST) e.sb = moved(e.sb);
  }
  int32_t first[VM_MAX_SLOTS];
  std::copy(ids, ids + k, first);
  std::copy(ids + k, ids + slotCount, ids);
  std::copy(first, first + k, ids + slotCount - k);
  return found;
}
