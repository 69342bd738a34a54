// Small helpers the instruction handlers share: typed reads and writes of the VM stack (items
// are only 4-byte aligned), whole-item stores and pushes, saturating truncations, element
// references and statics.
#pragma once
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "foundation/values/RValue.h"
#include "vm/VM_Exec.h"
#include "foundation/values/RealToInt.h"

template <class T>
inline T StackRead(const uint8_t* at) {
  T value;
  memcpy(&value, at, sizeof(T));
  return value;
}

template <class T>
inline void StackWrite(uint8_t* at, T value) {
  memcpy(at, &value, sizeof(T));
}

inline RValue* StackValue(uint8_t* at) { return reinterpret_cast<RValue*>(at); }

// Writes a number into a cell or stack item whole: one 16-byte store. The next read of it (often
// a 16-byte copy onto the stack) then takes its bytes straight from that store; separate stores of
// the payload, flags and kind would make it wait until they all reached the cache, on the loop's
// critical path.
#if defined(__SSE2__)
// A number and its flags as the two halves of one vector, the second the flags' and kind's bits:
// the pair takes one instruction, where the intrinsics first cleared each half's upper lane.
inline __m128d RealHalves(double d, uint32_t flags) {
  const uint64_t tailBits = uint64_t(flags) | uint64_t(VALUE_REAL) << 32;
  double tail;
  memcpy(&tail, &tailBits, sizeof tail);
  const __m128d whole = {d, tail};
  return whole;
}
#endif
inline void StoreReal(void* cell, double d, uint32_t flags) {
#if defined(__SSE2__)
  const __m128d whole = RealHalves(d, flags);
  memcpy(cell, &whole, sizeof whole);
#else
  *static_cast<RValue*>(cell) = RValue{{.val = d}, flags, VALUE_REAL};
#endif
}

// Pushes a value of the given kind whose payload is `bits` (flags 0).
template <class T>
inline uint8_t* PushValue(uint8_t* sp, uint32_t kind, T bits) {
  sp -= sizeof(RValue);
  RValue* v = StackValue(sp);
  v->v64 = 0;
  memcpy(v, &bits, sizeof(T));
  v->flags = 0;
  v->kind = kind;
  return sp;
}

// A call's result in the place of its `count` 16-byte items starting at sp (a new slot when
// none). Copied as the two 8-byte halves a native routine wrote it in: one 16-byte load of two
// fresh 8-byte stores cannot be forwarded from them and waits for both to reach the cache.
inline uint8_t* PushResult(uint8_t* sp, int64_t count, const RValue& result) {
  uint8_t* slot = sp + 16 * count - 16;
  uint64_t payload, kind;
  memcpy(&payload, &result, 8);
  memcpy(&kind, reinterpret_cast<const uint8_t*>(&result) + 8, 8);
  asm("" : "+r"(payload), "+r"(kind));  // keeps the halves from being merged into one load
  memcpy(slot, &payload, 8);
  memcpy(slot + 8, &kind, 8);
  return slot;
}

// Truncations toward zero that saturate at the integer's range and give 0 for NaN.
inline int64_t Trunc64(double d) { return Real_ToInt64(d); }
inline int32_t Trunc32(double d) { return Real_ToInt32(d); }


// ---- Element references ----
// A 16-byte ptr item on the VM stack whose payload is the address of an element cell of the array
// g_CurrentElementContainer, made by the element-reference instruction and by reads in create
// mode. It is only ever used after ElementRef_Cell has checked that the address is still a cell
// of that array: a call between making and using it may have grown the array elsewhere.
RValue* ElementRef_Cell(const RValue* ref);
// Makes the item an element reference to cell `index` of the array object (its flags never carry
// the owned bit, so releasing the item frees nothing).
void ElementRef_Make(RValue* item, CObjectBase* arrayObject, int32_t index);

// ---- Statics ----
// The static struct of the frame's code, made on first use (named after the code when `name`).
// Null without a code record.
CObjectBase* VM_StaticStruct(VMFrame* frame, bool name);
