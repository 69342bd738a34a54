// The common cases of DoAdd, DoSub and DoMul, inline for the dispatch loop: int32 and double
// pairs, and a variable holding a number with a double, an int32 or another number. Everything
// else goes to the general handlers, which know every pair.
#pragma once
#include <cstdint>

#include "vm/Bytecode.h"
#include "vm/VMStack.h"

struct AddOp {
  static double Real(double a, double b) { return a + b; }
  template <class U> static U Int(U a, U b) { return a + b; }
};
struct SubOp {
  static double Real(double a, double b) { return a - b; }
  template <class U> static U Int(U a, U b) { return a - b; }
};
struct MulOp {
  static double Real(double a, double b) { return a * b; }
  template <class U> static U Int(U a, U b) { return a * b; }
};

uint8_t* VM_AddGeneral(uint32_t word, uint8_t* sp, VMFrame* frame);
uint8_t* VM_SubGeneral(uint32_t word, uint8_t* sp, VMFrame* frame);
uint8_t* VM_MulGeneral(uint32_t word, uint8_t* sp, VMFrame* frame);

// Writes a number result into a variable slot: payload and kind, the flags stay. Written whole
// (StoreReal): the result is often copied on as 16 bytes at once (stored, returned).
inline void VM_WriteRealVariable(uint8_t* slot, double d) { StoreReal(slot, d, StackValue(slot)->flags); }

template <class Op, uint8_t* (*General)(uint32_t, uint8_t*, VMFrame*)>
inline uint8_t* VM_Arith(uint32_t word, uint8_t* sp, VMFrame* frame) {
  switch (Instr_TypePair(word)) {
    case 0x22:
      StackWrite(sp + 4, int32_t(Op::Int(StackRead<uint32_t>(sp + 4), StackRead<uint32_t>(sp))));
      return sp + 4;
    case 0x00:
      StackWrite(sp + 8, Op::Real(StackRead<double>(sp + 8), StackRead<double>(sp)));
      return sp + 8;
    case 0x52:  // variable op int32
      if (StackValue(sp + 4)->kind == VALUE_REAL) {
        VM_WriteRealVariable(sp + 4, Op::Real(StackValue(sp + 4)->val, StackRead<int32_t>(sp)));
        return sp + 4;
      }
      break;
    case 0x50:  // variable op double
      if (StackValue(sp + 8)->kind == VALUE_REAL) {
        VM_WriteRealVariable(sp + 8, Op::Real(StackValue(sp + 8)->val, StackRead<double>(sp)));
        return sp + 8;
      }
      break;
    case 0x55:
      if (StackValue(sp + 16)->kind == VALUE_REAL && StackValue(sp)->kind == VALUE_REAL) {
        VM_WriteRealVariable(sp + 16, Op::Real(StackValue(sp + 16)->val, StackValue(sp)->val));
        return sp + 16;
      }
      break;
    default: break;
  }
  return General(word, sp, frame);
}

inline uint8_t* VM_Add(uint32_t word, uint8_t* sp, VMFrame* frame) { return VM_Arith<AddOp, VM_AddGeneral>(word, sp, frame); }
inline uint8_t* VM_Sub(uint32_t word, uint8_t* sp, VMFrame* frame) { return VM_Arith<SubOp, VM_SubGeneral>(word, sp, frame); }
inline uint8_t* VM_Mul(uint32_t word, uint8_t* sp, VMFrame* frame) { return VM_Arith<MulOp, VM_MulGeneral>(word, sp, frame); }

// ---- DoSet ----

// The comparison epsilon: every numeric comparison tests a difference against it.
extern double g_VMCompareEpsilon;

// A difference m against the epsilon by compare kind (1 < 2 <= 3 == 4 != 5 >= 6 >); NaN is only
// unequal.
inline bool CompareDifference(double m, uint32_t kind) {
  const double eps = g_VMCompareEpsilon;
  if (m != m) return kind == 4;
  switch (kind) {
    case 1: return m < -eps;
    case 2: return m <= eps;
    case 3: return m >= -eps && m <= eps;
    case 4: return m < -eps || m > eps;
    case 5: return m >= -eps;
    default: return m > eps;
  }
}

// Two int32s: with an epsilon below 1 the difference test is the plain integer order.
inline bool CompareInt32(int32_t l, int32_t r, uint32_t kind) {
  switch (kind) {
    case 1: return l < r;
    case 2: return l <= r;
    case 3: return l == r;
    case 4: return l != r;
    case 5: return l >= r;
    default: return l > r;
  }
}

// Two doubles: two infinities of the same sign are equal.
inline bool CompareReals(double l, double r, uint32_t kind) {
  return CompareDifference(__builtin_isinf(l) && l == r ? 0.0 : l - r, kind);
}

uint8_t* VM_CompareGeneral(uint32_t word, uint8_t* sp, VMFrame* frame);

inline uint8_t* VM_Compare(uint32_t word, uint8_t* sp, VMFrame* frame) {
  const uint32_t kind = Instr_CompareKind(word);
  if (kind - 1 < 6) {
    switch (Instr_TypePair(word)) {
      case 0x22:
        StackWrite<int32_t>(sp + 4, CompareInt32(StackRead<int32_t>(sp + 4), StackRead<int32_t>(sp), kind));
        return sp + 4;
      case 0x00:
        StackWrite<int32_t>(sp + 12, CompareReals(StackRead<double>(sp + 8), StackRead<double>(sp), kind));
        return sp + 12;
      case 0x52:  // a variable holding a number against an int32
        if (StackValue(sp + 4)->kind == VALUE_REAL) {
          StackWrite<int32_t>(sp + 16, CompareDifference(StackValue(sp + 4)->val - StackRead<int32_t>(sp), kind));
          return sp + 16;
        }
        break;
      case 0x55:
        if (StackValue(sp + 16)->kind == VALUE_REAL && StackValue(sp)->kind == VALUE_REAL) {
          StackWrite<int32_t>(sp + 28, CompareReals(StackValue(sp + 16)->val, StackValue(sp)->val, kind));
          return sp + 28;
        }
        break;
      default: break;
    }
  }
  return VM_CompareGeneral(word, sp, frame);
}
