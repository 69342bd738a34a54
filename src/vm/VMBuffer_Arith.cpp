// Arithmetic, conversion and comparison handlers.
//
// Operands are typed twice: the instruction's type codes fix their sizes on the stack and the
// size of the result slot; a variable operand's kind decides the operation. The right operand is
// on top, the left one below it; the result slot ends where the left operand ended.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "foundation/RefString.h"
#include "vm/VMHandlers.h"
#include "vm/VMStack.h"
#include "vm/VM_Error.h"

double g_VMCompareEpsilon = 0.00001;

namespace {

// Effective type codes beyond the static ones: a pointer-like value, an undefined value, and an
// operand the handler cannot use.
constexpr uint32_t EFF_POINTER = 0xA;
constexpr uint32_t EFF_UNDEFINED = 0xF;
constexpr uint32_t EFF_BAD = 0xE;

// A typed operand once a variable has been looked through: its effective type and where its
// bits lie (a variable's payload is at its start).
struct Operand {
  uint32_t type;
  const uint8_t* at;
};

double AsDouble(const Operand& o) {
  switch (o.type) {
    case VMT_DOUBLE: return StackRead<double>(o.at);
    case VMT_INT32: case VMT_BOOL: return StackRead<int32_t>(o.at);
    default: return double(StackRead<int64_t>(o.at));
  }
}

int64_t AsInt64(const Operand& o) {
  return o.type == VMT_INT64 ? StackRead<int64_t>(o.at) : int64_t(StackRead<int32_t>(o.at));
}

// ---- Two-operand arithmetic ----

// Error texts of one handler: [0] for the right operand, [1] for the left.
struct ArithTexts {
  const char* array[2];
  const char* pointer[2];
  const char* undefined[2];
  const char* malformed[2];
  const char* execution;
};

// Looks through a variable operand: numbers and bools count as doubles.
bool Resolve(uint32_t declared, const uint8_t* at, int side, const ArithTexts& texts, VMFrame* frame, Operand& out) {
  out = {declared, at};
  if (declared != VMT_VARIABLE) return true;
  switch (reinterpret_cast<const RValue*>(at)->kind & KIND_MASK) {
    case VALUE_REAL: case VALUE_BOOL: out.type = VMT_DOUBLE; return true;
    case VALUE_INT32: out.type = VMT_INT32; return true;
    case VALUE_INT64: out.type = VMT_INT64; return true;
    case VALUE_STRING: out.type = VMT_STRING; return true;
    case VALUE_ARRAY: VM_Error(frame, "%s", texts.array[side]); return false;
    case VALUE_PTR: VM_Error(frame, "%s", texts.pointer[side]); return false;
    case VALUE_UNDEFINED: VM_Error(frame, "%s", texts.undefined[side]); return false;
    default: VM_Error(frame, "%s", texts.malformed[side]); return false;
  }
}

// Size of the result slot for a declared pair: a variable when either side is one, 4 bytes for
// int32/int32 and bool/bool, else 8.
int32_t ResultSize(uint32_t left, uint32_t right) {
  if (left == VMT_VARIABLE || right == VMT_VARIABLE) return 16;
  if (left == right && (left == VMT_INT32 || left == VMT_BOOL)) return 4;
  return 8;
}

// Writes a result into its slot; a variable slot gets payload and kind, its flags stay.
void WriteDouble(uint8_t* slot, bool variable, double d) {
  StackWrite(slot, d);
  if (variable) StackValue(slot)->kind = VALUE_REAL;
}
void WriteInt32(uint8_t* slot, bool variable, int32_t i) {
  StackWrite(slot, i);
  if (variable) StackValue(slot)->kind = VALUE_INT32;
}
void WriteInt64(uint8_t* slot, bool variable, int64_t i) {
  StackWrite(slot, i);
  if (variable) StackValue(slot)->kind = VALUE_INT64;
}

// The numeric part of DoAdd, DoSub and DoMul: Op gives the operation in doubles, 32 and 64 bits.
template <class Op>
uint8_t* Arithmetic(uint32_t word, uint8_t* sp, VMFrame* frame, const ArithTexts& texts) {
  const uint32_t rightType = Instr_Type1(word), leftType = Instr_Type2(word);
  const int32_t slotSize = ResultSize(leftType, rightType);
  uint8_t* const slot = sp + kStackWidths[rightType] + kStackWidths[leftType] - slotSize;
  const bool variable = slotSize == 16;
  Operand r, l;
  if (!Resolve(rightType, sp, 0, texts, frame, r) || !Resolve(leftType, sp + kStackWidths[rightType], 1, texts, frame, l))
    return slot;
  switch ((l.type << 4) | r.type) {
    case 0x00: case 0x02: case 0x03: case 0x20: case 0x30:
      WriteDouble(slot, variable, Op::Real(AsDouble(l), AsDouble(r)));
      break;
    case 0x22:
      WriteInt32(slot, variable, int32_t(Op::Int(uint32_t(AsInt64(l)), uint32_t(AsInt64(r)))));
      break;
    case 0x23: case 0x32: case 0x33:
      WriteInt64(slot, variable, int64_t(Op::Int(uint64_t(AsInt64(l)), uint64_t(AsInt64(r)))));
      break;
    default: VM_Error(frame, "%s", texts.execution); break;
  }
  return slot;
}

// Integer operations run on unsigned values so that they wrap.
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

#define KV_ARITH_TEXTS(op, exec)                                                                       \
  {{op " :1: illegal array use", op " :2: illegal array use"},                                      \
   {op " :1: illegal pointer use", op " :2: illegal pointer use"},                                  \
   {op " :1: undefined value", op " :2: undefined value"},                                          \
   {op " :1: Malformed variable", op " :2: Malformed variable"},                                    \
   exec}

constexpr ArithTexts kAddTexts = KV_ARITH_TEXTS("DoAdd", "DoAdd :: Execution Error");
constexpr ArithTexts kSubTexts = KV_ARITH_TEXTS("DoSub", "DoSub:: Execution Error");
constexpr ArithTexts kMulTexts = {{"illegal array use", "Variable is malformed"},
                                  {"illegal pointer use", "illegal pointer use"},
                                  {"undefined value", "undefined value"},
                                  {"Variable is malformed", "Variable is malformed"},
                                  "DoMul :: Execution Error"};

}  // namespace

// int32 with int32 and double with double first: they need no look at kinds.
template <class Op>
inline uint8_t* ArithmeticFast(uint32_t word, uint8_t* sp, VMFrame* frame, const ArithTexts& texts) {
  switch (Instr_TypePair(word)) {
    case 0x22:
      StackWrite(sp + 4, int32_t(Op::Int(StackRead<uint32_t>(sp + 4), StackRead<uint32_t>(sp))));
      return sp + 4;
    case 0x00:
      StackWrite(sp + 8, Op::Real(StackRead<double>(sp + 8), StackRead<double>(sp)));
      return sp + 8;
    default: return Arithmetic<Op>(word, sp, frame, texts);
  }
}

VM_HANDLER(DoAdd) { return ArithmeticFast<AddOp>(word, sp, frame, kAddTexts); }
VM_HANDLER(DoSub) { return ArithmeticFast<SubOp>(word, sp, frame, kSubTexts); }
VM_HANDLER(DoMul) { return ArithmeticFast<MulOp>(word, sp, frame, kMulTexts); }

// ---- Conversions ----

VM_HANDLER(DoConv_Int32ToVariable) {
  const double value = StackRead<int32_t>(sp);
  uint8_t* const slot = sp - 12;
  StackWrite(slot, value);
  StackValue(slot)->kind = VALUE_REAL;  // the kind word lies where the int32 was
  return slot;
}

namespace {

uint8_t* NewText(uint8_t* slot, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
uint8_t* NewText(uint8_t* slot, const char* fmt, ...) {
  char text[64];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  StackWrite(slot, RefString::NewCopy(text));
  return slot;
}

// One converted value written into a slot of the target type.
struct Converted {
  uint8_t* slot;
  void Double(double d) const { StackWrite(slot, d); }
  void Float(float f) const { StackWrite(slot, f); }
  void Int32(int32_t i) const { StackWrite(slot, i); }
  void Int64(int64_t i) const { StackWrite(slot, i); }
  template <class T>
  void Variable(uint32_t kind, T bits) const {
    RValue* v = StackValue(slot);
    v->v64 = 0;
    memcpy(v, &bits, sizeof(T));
    v->kind = kind;
  }
};

}  // namespace

VM_HANDLER(DoConv) {
  const uint32_t from = Instr_Type1(word), to = Instr_Type2(word);
  if (from >= VMT_DEBUGSTRING || to >= VMT_DEBUGSTRING) {
    VM_Error(frame, "DoConv :: Execution Error");
    return sp;
  }
  uint8_t* const slot = sp + kStackWidths[from] - kStackWidths[to];
  const Converted out{slot};
  uint32_t source = from;
  if (from == VMT_VARIABLE) {
    const RValue* v = StackValue(sp);
    switch (v->kind & KIND_MASK) {
      case VALUE_REAL: case VALUE_BOOL: source = VMT_DOUBLE; break;
      case VALUE_STRING: source = VMT_STRING; break;
      case VALUE_INT32: case VALUE_REF: source = VMT_INT32; break;
      case VALUE_INT64: source = VMT_INT64; break;
      case VALUE_PTR: case VALUE_OBJECT: source = EFF_POINTER; break;
      case VALUE_UNDEFINED: case VALUE_NULL:
        if (to == VMT_BOOL) {
          out.Int32(v->v32 != 0);
          return slot;
        }
        VM_Error(frame, "DoConv :1: illegal undefined/null use");
        return slot;
      case VALUE_ARRAY: VM_Error(frame, "DoConv :1: illegal array use"); return slot;
      case VALUE_UNSET: VM_Error(frame, "DoConv :1: Could not find variable"); return sp;
      default: VM_Error(frame, "DoConv :1: Malformed variable"); return slot;
    }
  }
  switch (source) {
    case VMT_DOUBLE: {
      const double x = StackRead<double>(sp);
      switch (to) {
        case VMT_DOUBLE: out.Double(x); return slot;
        case VMT_FLOAT: out.Float(float(x)); return slot;
        case VMT_INT32: out.Int32(Trunc32(x)); return slot;
        case VMT_INT64: out.Int64(Trunc64(x)); return slot;
        case VMT_BOOL: out.Int32(x > 0.5); return slot;
        case VMT_VARIABLE: out.Variable(VALUE_REAL, x); return slot;
        default: return NewText(slot, "%g", x);
      }
    }
    case VMT_FLOAT: {
      const float x = StackRead<float>(sp);
      switch (to) {
        case VMT_DOUBLE: out.Double(Trunc32(x)); return slot;  // the integer part
        case VMT_FLOAT: return slot;
        case VMT_INT32: out.Int32(Trunc32(x)); return slot;
        case VMT_INT64: out.Int64(Trunc64(x)); return slot;
        case VMT_BOOL: out.Int32(x > 0.5f); return slot;
        case VMT_VARIABLE: out.Variable(VALUE_REAL, double(x)); return slot;
        default: return NewText(slot, "%g", double(x));
      }
    }
    case VMT_INT32: {
      const int32_t x = StackRead<int32_t>(sp);
      switch (to) {
        case VMT_DOUBLE: out.Double(x); return slot;
        case VMT_FLOAT: out.Float(float(x)); return slot;
        case VMT_INT32: out.Int32(x); return slot;
        case VMT_INT64: out.Int64(x); return slot;
        case VMT_BOOL: out.Int32(x > 0); return slot;
        case VMT_VARIABLE: out.Variable(VALUE_REAL, double(x)); return slot;
        default: return NewText(slot, "%d", x);
      }
    }
    case VMT_INT64: {
      const int64_t x = StackRead<int64_t>(sp);
      switch (to) {
        case VMT_DOUBLE: out.Double(double(x)); return slot;
        case VMT_FLOAT: out.Float(float(x)); return slot;
        case VMT_INT32: out.Int32(int32_t(x)); return slot;
        case VMT_INT64: return slot;
        case VMT_BOOL: out.Int32(x > 0); return slot;
        case VMT_VARIABLE: out.Variable(VALUE_INT64, x); return slot;
        default: return NewText(slot, "%lld", static_cast<long long>(x));
      }
    }
    case VMT_BOOL: {
      const bool x = StackRead<int32_t>(sp) != 0;
      switch (to) {
        case VMT_DOUBLE: out.Double(x ? 1.0 : 0.0); return slot;
        case VMT_FLOAT: out.Float(x ? 1.0f : 0.0f); return slot;
        case VMT_INT32: case VMT_BOOL: out.Int32(x); return slot;
        case VMT_INT64: out.Int64(x); return slot;
        case VMT_VARIABLE: out.Variable(VALUE_BOOL, x ? 1.0 : 0.0); return slot;
        default: return NewText(slot, "%s", x ? "true" : "false");
      }
    }
    case EFF_POINTER: {
      const uint64_t x = StackRead<uint64_t>(sp);
      switch (to) {
        case VMT_DOUBLE: out.Double(double(x)); return slot;
        case VMT_FLOAT: out.Float(float(x)); return slot;
        case VMT_INT32: out.Int32(int32_t(x)); return slot;
        case VMT_BOOL: out.Int32(x != 0); return slot;
        case VMT_VARIABLE: out.Variable(VALUE_INT64, x); return slot;
        case VMT_STRING: return NewText(slot, "%lld", static_cast<long long>(x));
        default: VM_Error(frame, "DoConv :: Execution Error"); return slot;
      }
    }
    default: {  // a string: it keeps its one reference where it moves
      RefString* const s = from == VMT_VARIABLE ? StackValue(sp)->pRefString : StackRead<RefString*>(sp);
      switch (to) {
        case VMT_VARIABLE: out.Variable(VALUE_STRING, s); return slot;
        case VMT_STRING: StackWrite(slot, s); return slot;
        default: return VM_NotBuilt("DoConv (from string)", sp, frame);
      }
    }
  }
}

// ---- Comparison ----

namespace {

// The comparison of a difference m against the epsilon by compare kind; NaN is only unequal.
bool CompareDifference(double m, uint32_t kind) {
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

// A DoSet operand: its effective class and a local cell whose references the handler gives up
// at the end.
struct CompareOperand {
  uint32_t type;
  bool array = false;
  RValue cell{};
  const uint8_t* at;
};

void Classify(uint32_t declared, const uint8_t* at, int side, VMFrame* frame, CompareOperand& o) {
  o.type = declared;
  o.at = at;
  o.cell.kind = VALUE_UNDEFINED;
  if (declared == VMT_STRING) {
    o.cell = RValue{{.pRefString = StackRead<RefString*>(at)}, 0, VALUE_STRING};
    return;
  }
  if (declared != VMT_VARIABLE) return;
  memcpy(&o.cell, at, sizeof(RValue));
  o.at = reinterpret_cast<const uint8_t*>(&o.cell);
  switch (o.cell.kind & KIND_MASK) {
    case VALUE_REAL: case VALUE_BOOL: o.type = VMT_DOUBLE; return;
    case VALUE_STRING: o.type = VMT_STRING; return;
    case VALUE_INT32: case VALUE_REF: o.type = VMT_INT32; return;
    case VALUE_INT64: o.type = VMT_INT64; return;
    case VALUE_PTR: case VALUE_OBJECT: o.type = EFF_POINTER; return;
    case VALUE_ARRAY: o.type = EFF_POINTER; o.array = true; return;
    case VALUE_UNDEFINED: o.type = EFF_UNDEFINED; return;
    default:
      o.type = EFF_BAD;
      VM_Error(frame, side == 0 ? "DoSet :1: Malformed variable" : "DoSet :2: Malformed variable");
      return;
  }
}

const char* TextOf(const CompareOperand& o) {
  const RefString* s = o.cell.pRefString;
  return s && s->m_Text ? s->m_Text : "";
}

bool IsIntegral(uint32_t t) { return t == VMT_INT32 || t == VMT_INT64 || t == VMT_BOOL; }

// The comparison's answer, or -1 when the pair needs a string parse.
int Compare(const CompareOperand& l, const CompareOperand& r, uint32_t kind, VMFrame* frame) {
  const bool equality = kind == 3 || kind == 4;
  const bool fallback = kind == 4;
  // Ordering an array: against another array by address (the pointer rule below), against
  // undefined by the fallback, against anything else an error.
  if ((l.array != r.array) && !equality) {
    if (l.type == EFF_UNDEFINED || r.type == EFF_UNDEFINED) return fallback;
    VM_Error(frame, "illegal array use");
    return 0;
  }
  if (IsIntegral(l.type) && IsIntegral(r.type)) {
    const uint64_t lv = uint64_t(l.type == VMT_INT64 ? StackRead<int64_t>(l.at) : StackRead<int32_t>(l.at));
    const uint64_t rv = uint64_t(r.type == VMT_INT64 ? StackRead<int64_t>(r.at) : StackRead<int32_t>(r.at));
    return CompareDifference(double(int64_t(lv - rv)), kind);
  }
  if (l.type == VMT_DOUBLE && r.type == VMT_DOUBLE) {
    const double a = StackRead<double>(l.at), b = StackRead<double>(r.at);
    return CompareDifference(std::isinf(a) && a == b ? 0.0 : a - b, kind);
  }
  if ((l.type == VMT_DOUBLE && IsIntegral(r.type)) || (IsIntegral(l.type) && r.type == VMT_DOUBLE)) {
    const Operand a{l.type, l.at}, b{r.type, r.at};
    return CompareDifference(AsDouble(a) - AsDouble(b), kind);
  }
  if (l.type == VMT_STRING && r.type == VMT_STRING) {
    const RefString* a = l.cell.pRefString;
    const RefString* b = r.cell.pRefString;
    if (equality) {
      bool same;
      if (a && b && a->m_Text == b->m_Text) same = true;
      else if (a && b && (a->m_Length & 0x7FFFFFFF) != (b->m_Length & 0x7FFFFFFF)) same = false;
      else same = strcmp(TextOf(l), TextOf(r)) == 0;
      return kind == 3 ? same : !same;
    }
    const int order = strcmp(TextOf(l), TextOf(r));
    return CompareDifference(order < 0 ? -1.0 : order > 0, kind);
  }
  if (l.type == VMT_STRING || r.type == VMT_STRING) {
    const uint32_t other = l.type == VMT_STRING ? r.type : l.type;
    if (other <= VMT_BOOL) return -1;  // a number against a string: parsed
    return fallback;
  }
  if (l.type == EFF_POINTER && r.type == EFF_POINTER) {
    const int64_t a = StackRead<int64_t>(l.at), b = StackRead<int64_t>(r.at);
    if (equality) return (a == b) == (kind == 3);
    return CompareDifference(a < b ? -1.0 : a > b, kind);
  }
  if (l.type == EFF_UNDEFINED && r.type == EFF_UNDEFINED)
    return CompareDifference(double(StackRead<int32_t>(l.at) - int64_t(StackRead<int32_t>(r.at))), kind);
  return fallback;
}

}  // namespace

namespace {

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

uint8_t* DoSetGeneral(uint32_t word, uint8_t* sp, VMFrame* frame);

}  // namespace

VM_HANDLER(DoSet) {
  const uint32_t kind = Instr_CompareKind(word);
  if (kind - 1 < 6) {
    if (Instr_TypePair(word) == 0x22) {
      StackWrite<int32_t>(sp + 4, CompareInt32(StackRead<int32_t>(sp + 4), StackRead<int32_t>(sp), kind));
      return sp + 4;
    }
    if (Instr_TypePair(word) == 0x00) {
      const double l = StackRead<double>(sp + 8), r = StackRead<double>(sp);
      StackWrite<int32_t>(sp + 12, CompareDifference(std::isinf(l) && l == r ? 0.0 : l - r, kind));
      return sp + 12;
    }
  }
  return DoSetGeneral(word, sp, frame);
}

namespace {

uint8_t* DoSetGeneral(uint32_t word, uint8_t* sp, VMFrame* frame) {
  const uint32_t rightType = Instr_Type1(word), leftType = Instr_Type2(word);
  const uint32_t kind = Instr_CompareKind(word);
  uint8_t* const slot = sp + kStackWidths[rightType] + kStackWidths[leftType] - 4;
  CompareOperand r, l;
  Classify(rightType, sp, 0, frame, r);
  Classify(leftType, sp + kStackWidths[rightType], 1, frame, l);
  if (kind < 1 || kind > 6) {
    StackWrite<int32_t>(slot, StackRead<int32_t>(slot) != 0);
  } else {
    const int answer = Compare(l, r, kind, frame);
    if (answer < 0) return VM_NotBuilt("DoSet (string with number)", sp, frame);
    StackWrite<int32_t>(slot, answer);
  }
  RValue_Free(&r.cell);
  RValue_Free(&l.cell);
  return slot;
}

}  // namespace
