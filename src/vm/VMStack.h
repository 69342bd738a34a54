// Small helpers the instruction handlers share: typed reads and writes of the VM stack (items
// are only 4-byte aligned), and the stop for instruction forms that are not built yet.
#pragma once
#include <cstdint>
#include <cstring>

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
