// The plain run loop's dispatch: each prepared instruction also gets an entry naming the inline
// case that runs it, so the commonest instructions run without a call; every other instruction
// (and every case whose operands turn out to need the general rules) calls its prepared handler.
//
// A few short sequences that compilers emit all the time (a local or argument combined with an
// int32 constant, then stored or compared and branched on; an operation whose result is stored
// into a local; a comparison followed by its branch; a member of the struct a local holds, read
// or written; a variable stored and read straight back) get one fused entry on their first
// instruction. The instructions after it keep their own entries, so a jump into the middle of a
// sequence runs it one instruction at a time, and a fused case that meets anything but plain
// numbers runs the first instruction's handler and goes on singly.
#pragma once
#include <cstddef>
#include <cstdint>

enum VMFastOp : uint8_t {
  VMOP_HANDLER = 0,  // call the prepared handler
  VMOP_END,          // after the last instruction
  VMOP_PUSH4,        // int32, float or bool constant
  VMOP_PUSH8,        // double or int64 constant
  VMOP_PUSHIMM,      // the immediate as an int32
  VMOP_PUSHARG,      // a whole argument of the running call
  VMOP_PUSHLOC,
  VMOP_POPLOC,
  VMOP_CONVI2V,
  VMOP_CONVV2I,      // a variable to an int32 (inline for a number)
  VMOP_ADD,
  VMOP_SUB,
  VMOP_MUL,
  VMOP_CMP,
  VMOP_B,
  VMOP_BT,
  VMOP_BF,
  VMOP_DUP,
  VMOP_POPZ,
  VMOP_CALLSCRIPT,   // a direct script call
  VMOP_RET,          // a return of a variable
  VMOP_WITHEND,      // the end of a with body (not the leave form)
  VMOP_PUSHVAR,      // a whole variable of self, other or the global object (sub: VMVarScope)
  VMOP_POPVAR,       // a store of a whole variable into self, other or the global object
  VMOP_PUSHLOCELEM,  // an element of a local array, the index on the stack
  VMOP_POPLOCELEM,   // a store into an element of a local array
  VMOP_PUSHMEMBER,   // a whole member of the struct or instance on the stack (scope -9)
  VMOP_POPMEMBER,    // a store of a whole member of the struct or instance on the stack
  VMOP_CALLVALUE,    // a call of a method value (call.v)
  VMOP_CALLBUILTIN,  // a direct call of a built-in function
  // Fused: (local | argument) op constant, pushed (PUSH), stored into a local (STORE), or compared
  // and branched on (BRANCH).
  VMOP_LOCK_PUSH,
  VMOP_ARGK_PUSH,
  VMOP_LOCK_STORE,
  VMOP_ARGK_STORE,
  VMOP_LOCK_BRANCH,
  VMOP_ARGK_BRANCH,
  VMOP_ARITH_STORE,  // add, sub or mul of two variables, stored into a local
  VMOP_CMP_BRANCH,   // a comparison and the branch on it
  // Fused: a local holding a struct or instance, then a whole member of it read (PUSH) or
  // written with the value below (STORE).
  VMOP_LOCMEMBER_PUSH,
  VMOP_LOCMEMBER_STORE,
  // Fused: a store of a whole variable of self, other or the global object, then a read of the
  // same variable (the value stays on the stack).
  VMOP_POPVAR_PUSH,
  // The first store of a local in a level that starts at the block's first instruction, made
  // before anything could look at the slot: the slot may still hold what the stack held before
  // (its entry does not clear it), so the store writes over it without reading it. The slow
  // path unsets the slot before the handler sees it. As POPLOC and ARGK_STORE otherwise (the
  // latter only on a sum: a difference is marked as the sum of its constant negated as a double,
  // VMKeepAddend; a level without slots runs its instructions singly).
  VMOP_POPLOC_FIRST,
  VMOP_ARGK_STORE_FIRST,
  // Fused: a whole argument (a as PUSHARG's), or the sum of two number variables, then the
  // return of it (`return argument0`, `return f(a) + f(b)`).
  VMOP_PUSHARG_RET,
  VMOP_ADD_RET,
  // Fused: `st.m(...)`, a local pushed twice (the self value, the holder), a whole member of it
  // read and called (call.v): a script method called on the struct or instance the local holds.
  VMOP_LOCMETHOD_CALL,
  // Fused: a local's number converted to an int32 index into the array another local holds, then
  // that element read (PUSH) or the value below stored into it (STORE): `a[i]` as compilers write
  // it, with no index on the stack.
  VMOP_LOCELEM_PUSH,
  VMOP_LOCELEM_STORE,
  // A jump back to a loop's test that is a fused LOCK_BRANCH: the jump runs the test itself and
  // goes on at the loop's exit or its body's first instruction (VMLoopTestSkip).
  VMOP_B_LOCK_BRANCH,
  // Fused: a local, a value (a local op an int32 constant as LOCK_PUSH; a local as PUSHLOC; an
  // element as LOCELEM_PUSH), the two combined and stored into a local as ARITH_STORE
  // (`x = x + y * k`, `x = x + y`, `sum = sum + a[i]`): nothing goes on the stack. The entry is the
  // first local's PUSHLOC entry under another op, b = 1 when the store goes back into that local;
  // the value's and the store's own entries follow it and give their operands.
  VMOP_LOC_LOCK_ARITH_STORE,
  VMOP_LOC_LOC_ARITH_STORE,
  VMOP_LOC_ELEM_ARITH_STORE,
  // Fused: a local, then LOCELEM_STORE of it (`a[i] = x`): the first local's PUSHLOC entry under
  // another op; the store's entry follows and gives its operands.
  VMOP_LOC_LOCELEM_STORE,
  // Fused: a whole variable of self, other or the global object, an int32 constant, the
  // arithmetic, and the store back into the same variable (`n += k` in a with body or an event).
  VMOP_VARK_STORE,
  // Fused: as VARK_STORE with an argument of the running call (both numbers) in place of the
  // constant (`n += k` in a method, k its argument).
  VMOP_VARARG_STORE,
  // Fused: a whole variable of self, other or the global object returned (`return n`).
  VMOP_PUSHVAR_RET,
  // Fused: an int32 constant pushed and made a number (an argument, a value stored).
  VMOP_PUSHK_REAL,
  // Fused on a LOCMEMBER_PUSH entry: the member changed by an int32 constant (the next entries: the
  // constant's, the arithmetic's, the store's, a LOCMEMBER_STORE into the same member of the same
  // local: `st.x += k`), or by a member of a local (the next: a LOCMEMBER_PUSH, the arithmetic on
  // two variables, the store: `st.y += st.x`). Nothing goes on the stack.
  VMOP_LOCMEMBERK_STORE,
  VMOP_LOCMEMBER_ARITH_STORE,
  // A VARARG_STORE whose variable is then returned (`return n += k`; the store's own entry, then
  // a PUSHVAR_RET of the same variable): one look-up of the variable for both.
  VMOP_VARARG_STORE_RET,
  // A direct call of a leaf built-in with a number form (BuiltinFunction::real or pick), one op
  // for each argument count from 1 to 4: a CALLBUILTIN entry becomes one the first time it calls
  // such a leaf with numbers. Its operands stay CALLBUILTIN's; anything but numbers, or an entry
  // that has lost its form, takes CALLBUILTIN's way.
  VMOP_CALLREAL1,
  VMOP_CALLREAL2,
  VMOP_CALLREAL3,
  VMOP_CALLREAL4,
  VMOP_CALLPICK1,
  VMOP_CALLPICK2,
  VMOP_CALLPICK3,
  VMOP_CALLPICK4,
  // ADD, SUB and MUL of their commonest type pairs, each an op of its own (no choice by the pair
  // when it runs): two variables (VV, 0x55), a variable and an int32 (VI, 0x52). Made of the
  // single entries that no fused entry took.
  VMOP_ADD_VV,
  VMOP_SUB_VV,
  VMOP_MUL_VV,
  VMOP_ADD_VI,
  VMOP_SUB_VI,
  VMOP_MUL_VI,
  // Fused: a whole variable of self, other or the global object compared with an int32 constant
  // and branched on (as LOCK_BRANCH, sa the VMVarScope); and the jump back to such a loop test
  // (as B_LOCK_BRANCH).
  VMOP_VARK_BRANCH,
  VMOP_B_VARK_BRANCH,
  // Fused: two PUSHK_REALs in a row (k the first constant, b the second).
  VMOP_PUSHK2_REAL,
  // Fused: `y = x op f(...)`, a local, then the pushes of a direct built-in call's 1 to 4
  // arguments (locals, arguments, constants, a local or an argument op a constant: VMLeafArgument),
  // the call, and ARITH_STORE. When f is a leaf with a number form and every argument a number,
  // the arguments are made off the stack and the result combined with x and stored: nothing goes
  // on the stack. The entry is the first local's PUSHLOC entry under another op (anything else
  // runs the sequence one entry at a time from it); b = entries from it to the call's, k = the
  // kinds of the pushes (VMLeafArgumentKind), 3 bits each from the lowest, the first push's first.
  VMOP_LOC_LEAF_ARITH_STORE,
  // A direct script call's last push, an argument op an int32 constant (ARGK_PUSH's operands) or
  // a local (PUSHLOC's), run as those entries run it, then the call's own entry without a dispatch
  // (`f(n - 1)`, `f(m)`). The call's entry follows the push's. ARGK_SUB_CALL is ARGK_CALL of a
  // difference, which it makes without the choice of arithmetic (its constant kept as a double
  // too, VMKeepSubtrahend).
  VMOP_ARGK_CALL,
  VMOP_LOC_CALL,
  VMOP_ARGK_SUB_CALL,
  // A LOC_LEAF_ARITH_STORE entry once it found its leaf with a number form, real or pick, and
  // stores into x's own local (its operands stay the same; see VMKeepLeafForm): only the built-in
  // table's version is checked again, and an entry whose table changed goes back to
  // LOC_LEAF_ARITH_STORE's checks.
  VMOP_LOC_LEAF_REAL_STORE,
  VMOP_LOC_LEAF_PICK_STORE,
  // A loop's counter step and its jump back to the test, when the test (B_LOCK_BRANCH,
  // B_VARK_BRANCH) follows the step's store and reads the variable the step changed (`i += k`,
  // then `while i < n`): the step's LOCK_STORE or VARK_STORE entry under another op, its operands
  // unchanged; the test is the next entry after the step's instructions, and gives its own. The
  // test compares the number just stored, without reading it back or a dispatch of its own.
  VMOP_LOCK_STORE_LOOP,
  VMOP_VARK_STORE_LOOP,
  // Fused: a whole variable of self, other or the global object, another one (or the same) op an
  // int32 constant, the two combined and stored back into the first (`x = x + y * k` on instance
  // or global variables): nothing goes on the stack. The entry is the first variable's PUSHVAR
  // entry under another op: a and sub as PUSHVAR's; b and sb = the second variable's id and
  // VMVarScope, k = the constant, sa = the VMArithKind of the constant's operation (low byte) and of
  // the combination (high byte).
  VMOP_VAR_VARK_ARITH_STORE,
  // A LOC_LEAF_REAL_STORE entry whose one argument is a local and whose result goes back into
  // the first local (`x = x op f(y)`), made so when the entry finds its leaf: the number form
  // and the table it came from are kept (VMKeepLeafForm), so a step checks only that the table
  // is the same, the loop has slots and no hooks, and that x and y are numbers.
  VMOP_LOC_LEAF_LOC_REAL_STORE,
  // LOC_LEAF_REAL_STORE and LOC_LEAF_PICK_STORE store into x's own local; these are the same
  // entries when the store goes into another local (`y = x op f(...)`), which must be bare.
  VMOP_LOC_LEAF_REAL_STORE_OTHER,
  VMOP_LOC_LEAF_PICK_STORE_OTHER,
  // ARGK_BRANCH entries whose branch turns on one side of the comparison (`<` or `>`, on true or
  // on false): the difference is tested against the epsilon by one comparison, with its constant
  // kept as a double (VMKeepBranchConstant). BELOW: x - k < -eps, tested as k - x > eps (the same
  // double negated); ABOVE: x - k > eps. The branch is taken on the test, or (UNLESS) on its
  // failure (NaN fails both); k holds the entries to the branch's target.
  VMOP_ARGK_BRANCH_BELOW,
  VMOP_ARGK_BRANCH_UNLESS_BELOW,
  VMOP_ARGK_BRANCH_ABOVE,
  VMOP_ARGK_BRANCH_UNLESS_ABOVE,
  // B_LOCK_BRANCH and LOCK_STORE_LOOP entries whose test leaves the loop unless the local is
  // below the constant (`while (i < n)`): x - k < -eps tested as k - x > eps, one comparison
  // (NaN leaves the loop, as it is not below). Their operands stay the same. The same for
  // B_VARK_BRANCH and VARK_STORE_LOOP.
  VMOP_B_LOCK_BRANCH_LT,
  VMOP_LOCK_STORE_LOOP_LT,
  VMOP_B_VARK_BRANCH_LT,
  VMOP_VARK_STORE_LOOP_LT,
  // VARK_BRANCH entries whose branch turns on one side of the comparison: as ARGK_BRANCH_BELOW
  // and the rest, in the same order, a and sa the variable's as VARK_BRANCH's.
  VMOP_VARK_BRANCH_BELOW,
  VMOP_VARK_BRANCH_UNLESS_BELOW,
  VMOP_VARK_BRANCH_ABOVE,
  VMOP_VARK_BRANCH_UNLESS_ABOVE,
  VMOP_COUNT,
};

enum VMArithKind : uint8_t { VMARITH_ADD, VMARITH_SUB, VMARITH_MUL };

// The objects PUSHVAR and POPVAR reach.
enum VMVarScope : uint8_t { VMVAR_SELF, VMVAR_OTHER, VMVAR_GLOBAL };

// A dispatch entry's local without a stack slot (its accesses go to the locals object).
constexpr uint16_t VM_NO_SLOT = 0xFFFF;
// Blocks that name more locals than this keep them in a locals object.
constexpr int32_t VM_MAX_SLOTS = 256;

// How a numeric comparison came out, as one bit each; a compare kind (with the branch's sense)
// becomes the mask of outcomes on which the branch is taken.
enum VMOrder : uint8_t { VMORDER_BELOW = 1, VMORDER_EQUAL = 2, VMORDER_ABOVE = 4, VMORDER_UNORDERED = 8 };

// One instruction's dispatch entry with its byte offset and its operands pre-decoded.
//   PUSH4, PUSHIMM: k = the value; PUSH8: a and k = the 8 bytes; PUSHARG: a = argument index;
//   PUSHLOC: a = variable id;
//   POPLOC: b = local id; PUSHVAR, POPVAR: a = variable id, sub = VMVarScope; PUSHMEMBER,
//   POPMEMBER, PUSHLOCELEM: a = variable id; POPLOCELEM: b = local id; ADD, SUB, MUL: sub = type pair; CMP: sub = type pair, k = compare kind;
//   B, BT, BF, WITHEND: b = entries from this one to the target's; DUP: sub = type pair; POPZ: sub = type;
//   CALLVALUE: a = argument count, b and the 4 bytes after it: the last code that passed the
//   inline call's checks of the code (null at first);
//   CALLBUILTIN: a = argument count, k = function index;
//   CALLSCRIPT: a = argument count, k = script index, b and the 4 bytes after it: the code the
//   last inline call found, with the script table's stamp (VM_NO_CODE_KNOWN at first).
//   CALLVALUE, CALLSCRIPT: sub and sa = the index of the next entry (VMCallNextIndex).
//   Fused: a = variable id read (ARGK: the argument index), k = the int32 constant (CMP_BRANCH: the compare's type pair),
//   b = local id stored or entries to the branch target, sub = VMArithKind or the branch's
//   VMOrder mask. LOCMEMBER: a = the local's id, k = the member's id, sub as PUSHLOC's.
//   POPVAR_PUSH: a and sub as POPVAR's. LOCMETHOD_CALL: a, sub and sa as PUSHLOC's, k = the
//   member's id; the call's own entry (its last) keeps the argument count and the known code.
//   LOCELEM: a = the index local's id (sub as PUSHLOC's),
//   b = the array local's id. B_LOCK_BRANCH: a, k, sub as the test's, b = entries to the test's
//   target, and the 4 bytes from sb on: entries to the instruction after the test.
//   VARK_STORE: a and sub as PUSHVAR's, k the constant, b = VMArithKind. VARARG_STORE: as
//   VARK_STORE, k the argument's index. PUSHVAR_RET: as PUSHVAR. PUSHK_REAL: k the constant.
//   LOCMEMBERK_STORE, LOCMEMBER_ARITH_STORE: as LOCMEMBER_PUSH, b = VMArithKind; the constant
//   and the other member are the later entries'. The
//   entry after a fused one is that of its second instruction; the entry
//   after its last instruction is VMFusedCount(op) further on.
//   VARK_BRANCH, B_VARK_BRANCH: as LOCK_BRANCH and B_LOCK_BRANCH, a the variable's id as PUSHVAR's
//   and sa its VMVarScope. CALLREAL, CALLPICK: as CALLBUILTIN.
//   sa, sb: the stack slots of the locals named by a (read) and b (stored), or VM_NO_SLOT.
struct VMOpEntry {
  uint8_t op;  // VMFastOp
  uint8_t sub;
  uint16_t sa;
  int32_t pc;  // byte offset of the instruction (VMOP_END: of the end)
  int32_t a;
  int32_t k;
  int32_t b;
  uint16_t sb;
  uint16_t unused;
};
static_assert(sizeof(VMOpEntry) == 24);

// The index of the entry after a CALLVALUE or CALLSCRIPT entry, kept in its sub (low 8 bits)
// and sa (the 16 above), the bytes after its op: one load where the call saves where its caller
// goes on.
inline int32_t VMCallNextIndex(const VMOpEntry* e) {
  uint32_t head;
  __builtin_memcpy(&head, e, sizeof head);
  return int32_t(head >> 8);
}
static_assert(offsetof(VMOpEntry, sub) == 1 && offsetof(VMOpEntry, sa) == 2, "VMCallNextIndex reads op, sub, sa");

// Entries from a B_LOCK_BRANCH entry to the instruction after its loop's test, kept in sb and the
// bytes after it (the entry stores no local).
inline int32_t VMLoopTestSkip(const VMOpEntry* e) {
  int32_t skip;
  __builtin_memcpy(&skip, &e->sb, sizeof skip);
  return skip;
}
static_assert(offsetof(VMOpEntry, unused) == offsetof(VMOpEntry, sb) + 2, "VMLoopTestSkip reads sb, unused");

// The number form a LOC_LEAF entry that took one (`fused`) found for its call
// (`call`, the built-in call's own entry), kept in the call's b and the bytes after it, which a
// built-in call's entry does not use, and the built-in table's version it was found in
// (g_BuiltinTableVersion), kept in the fused entry's sb and the bytes after it (the entry stores
// no local itself: its store's entry does).
template <typename Form>
inline void VMKeepLeafForm(VMOpEntry* fused, VMOpEntry* call, Form form, uint32_t version) {
  __builtin_memcpy(&fused->sb, &version, sizeof version);
  __builtin_memcpy(&call->b, &form, sizeof form);
}
inline uint32_t VMLeafVersion(const VMOpEntry* fused) {
  uint32_t version;
  __builtin_memcpy(&version, &fused->sb, sizeof version);
  return version;
}
template <typename Form>
inline Form VMLeafForm(const VMOpEntry* call) {
  Form form;
  __builtin_memcpy(&form, &call->b, sizeof form);
  return form;
}
static_assert(sizeof(VMOpEntry) - offsetof(VMOpEntry, b) == sizeof(void*), "a form fits in b, sb and unused");

// The constant of an ARGK_SUB_CALL entry made a double once, kept in its b and the bytes after
// it (the entry stores no local): the call's difference then takes no conversion of its own.
inline void VMKeepSubtrahend(VMOpEntry* e) {
  const double k = double(e->k);
  __builtin_memcpy(&e->b, &k, sizeof k);
}
// The constant VMKeepSubtrahend or VMKeepBranchConstant made a double, from b and the bytes after it.
inline double VMKeptConstant(const VMOpEntry* e) {
  double k;
  __builtin_memcpy(&k, &e->b, sizeof k);
  return k;
}

// An ARGK_BRANCH (or VARK_BRANCH) entry made ARGK_BRANCH_BELOW or ARGK_BRANCH_ABOVE (VARK_BRANCH_..)
// when its mask of outcomes is one side's or all but one side's (the epsilon is never negative,
// so the sides never meet); false, and the entry left as it is, for any other mask. Its constant
// goes into b and the bytes after it as a double (the entry stores no local) and the branch's
// distance into k.
static_assert(VMOP_VARK_BRANCH_UNLESS_BELOW - VMOP_VARK_BRANCH_BELOW == VMOP_ARGK_BRANCH_UNLESS_BELOW - VMOP_ARGK_BRANCH_BELOW &&
              VMOP_VARK_BRANCH_ABOVE - VMOP_VARK_BRANCH_BELOW == VMOP_ARGK_BRANCH_ABOVE - VMOP_ARGK_BRANCH_BELOW &&
              VMOP_VARK_BRANCH_UNLESS_ABOVE - VMOP_VARK_BRANCH_BELOW == VMOP_ARGK_BRANCH_UNLESS_ABOVE - VMOP_ARGK_BRANCH_BELOW);
inline bool VMKeepBranchConstant(VMOpEntry* e) {
  uint8_t op;
  switch (e->sub) {
    case VMORDER_BELOW: op = VMOP_ARGK_BRANCH_BELOW; break;
    case VMORDER_EQUAL | VMORDER_ABOVE | VMORDER_UNORDERED: op = VMOP_ARGK_BRANCH_UNLESS_BELOW; break;
    case VMORDER_ABOVE: op = VMOP_ARGK_BRANCH_ABOVE; break;
    case VMORDER_BELOW | VMORDER_EQUAL | VMORDER_UNORDERED: op = VMOP_ARGK_BRANCH_UNLESS_ABOVE; break;
    default: return false;
  }
  if (e->op == VMOP_VARK_BRANCH) op = uint8_t(op - VMOP_ARGK_BRANCH_BELOW + VMOP_VARK_BRANCH_BELOW);
  const double k = double(e->k);
  e->k = e->b;
  __builtin_memcpy(&e->b, &k, sizeof k);
  e->op = op;
  return true;
}

// The constant of an ARGK_STORE_FIRST entry made a double once, kept in its k and b (its store's
// slot is sb; the local's id is its store's own entry's): the sum takes no conversion of its own.
// A difference keeps its constant negated as a double: x - k is x + -k for every x, -0 included
// (-0 - 0 is -0, and so is -0 + -0, where the int32 -0 would give +0).
inline void VMKeepAddend(VMOpEntry* e, bool difference) {
  const double k = difference ? -double(e->k) : double(e->k);
  __builtin_memcpy(&e->k, &k, sizeof k);
}
inline double VMAddend(const VMOpEntry* e) {
  double k;
  __builtin_memcpy(&k, &e->k, sizeof k);
  return k;
}
static_assert(offsetof(VMOpEntry, b) == offsetof(VMOpEntry, k) + sizeof(int32_t), "an addend fits in k and b");

// The entries a LOC_LEAF_ARITH_STORE takes as the pushes of its call's arguments, by kind (0 for
// any other): a local, an argument, an int32 constant made a number, two of them, a local or an
// argument op an int32 constant. Each pushes one value, K2 two.
enum VMLeafArgumentKind : uint8_t {
  VMLEAF_NONE,
  VMLEAF_LOC,
  VMLEAF_ARG,
  VMLEAF_K,
  VMLEAF_K2,
  VMLEAF_LOCK,
  VMLEAF_ARGK,
};
constexpr uint8_t VMLeafArgument(uint8_t op) {
  switch (op) {
    case VMOP_PUSHLOC: return VMLEAF_LOC;
    case VMOP_PUSHARG: return VMLEAF_ARG;
    case VMOP_PUSHK_REAL: return VMLEAF_K;
    case VMOP_PUSHK2_REAL: return VMLEAF_K2;
    case VMOP_LOCK_PUSH: return VMLEAF_LOCK;
    case VMOP_ARGK_PUSH: return VMLEAF_ARGK;
    default: return VMLEAF_NONE;
  }
}

// What a CALLSCRIPT entry holds in b and the bytes after it until the call finds the code it
// enters inline (from then on the code's address or'd with the script table's stamp it was found
// under, g_ScriptTableStamp): no stamp's bits, so that no stamp matches it.
inline constexpr uintptr_t VM_NO_CODE_KNOWN = 1;

// Instructions a fused entry runs.
constexpr int32_t VMFusedCount(uint8_t op) {
  switch (op) {
    case VMOP_LOCK_PUSH: case VMOP_ARGK_PUSH: return 3;
    case VMOP_LOCK_STORE: case VMOP_ARGK_STORE: case VMOP_LOCK_BRANCH: case VMOP_ARGK_BRANCH: case VMOP_VARK_STORE:
    case VMOP_VARK_BRANCH: case VMOP_ARGK_BRANCH_BELOW: case VMOP_ARGK_BRANCH_UNLESS_BELOW:
    case VMOP_ARGK_BRANCH_ABOVE: case VMOP_ARGK_BRANCH_UNLESS_ABOVE:
    case VMOP_VARK_BRANCH_BELOW: case VMOP_VARK_BRANCH_UNLESS_BELOW: case VMOP_VARK_BRANCH_ABOVE:
    case VMOP_VARK_BRANCH_UNLESS_ABOVE:
    case VMOP_VARARG_STORE: case VMOP_VARARG_STORE_RET:
      return 4;
    case VMOP_PUSHVAR_RET: case VMOP_PUSHK_REAL: return 2;
    case VMOP_LOCMEMBERK_STORE: return 6;
    case VMOP_LOCMEMBER_ARITH_STORE: return 7;
    case VMOP_ARITH_STORE: case VMOP_CMP_BRANCH: case VMOP_LOCMEMBER_PUSH: case VMOP_LOCMEMBER_STORE:
    case VMOP_POPVAR_PUSH: case VMOP_PUSHARG_RET: case VMOP_ADD_RET: return 2;
    case VMOP_LOCMETHOD_CALL: case VMOP_PUSHK2_REAL: return 4;
    case VMOP_LOCELEM_PUSH: case VMOP_LOCELEM_STORE: return 3;
    case VMOP_LOC_LOC_ARITH_STORE: case VMOP_LOC_LOCELEM_STORE: return 4;
    case VMOP_LOC_LOCK_ARITH_STORE: case VMOP_LOC_ELEM_ARITH_STORE: return 6;
    case VMOP_LOCK_STORE_LOOP: case VMOP_VARK_STORE_LOOP: case VMOP_LOCK_STORE_LOOP_LT: case VMOP_VARK_STORE_LOOP_LT:
      return 4;
    case VMOP_VAR_VARK_ARITH_STORE: return 6;
    default: return 1;
  }
}

// Fills the entries of a prepared block of `length` bytes: `count` instructions at the byte
// offsets `at` (indexMap gives the instruction at each 4-byte position, -1 inside one), then
// VMOP_END at offset `end`.
void VM_PrepareOps(const uint32_t* words, uint32_t length, const int32_t* indexMap, const uint32_t* at,
                   uint32_t count, uint32_t end, VMOpEntry* out);
// Gives each local the entries read or store inline a stack slot, in order of first use, and
// fills the entries' sa and sb; returns the number of slots, their variable ids in `ids` (room
// for VM_MAX_SLOTS). 0 when the block names more locals than that: they stay in an object.
int32_t VM_AssignLocalSlots(VMOpEntry* ops, uint32_t count, int32_t* ids);
// Takes the slots back from the entries: their locals go to the locals object.
void VM_ForgetLocalSlots(VMOpEntry* ops, uint32_t count);

// The locals a level entered at the block's first instruction stores before anything can read
// them, see them (a handler, a call, an exception, the stack's growth) or jump back over their
// stores: the last `slots` slots, each stored once by the entry marked as its first store, all
// within the first `end` entries. A level entered so clears only its other slots; a run that
// ends before those stores ran (the stack could not grow) unsets theirs first.
struct VMFirstStores {
  int32_t slots = 0;
  int32_t end = 0;
};
// Finds them (words, at, indexMap as for VM_PrepareOps) after the `slotCount` slots were
// assigned (ids as VM_AssignLocalSlots gives them), marks the stores, and numbers the slots
// again so that theirs come last: a level clears the slots below them in one run.
VMFirstStores VM_MarkFirstStores(const uint32_t* words, uint32_t length, const int32_t* indexMap, const uint32_t* at,
                                 uint32_t count, VMOpEntry* ops, int32_t* ids, int32_t slotCount);
