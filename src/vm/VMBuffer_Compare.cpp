// Conversion and comparison handlers: DoConv turns the value on top into another static type;
// DoSet compares the two values on top (right operand on top) and leaves an int32 0 or 1.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "foundation/system/ErrorHook.h"
#include "foundation/values/RefString.h"
#include "vm/VMArith.h"
#include "vm/VMHandlers.h"
#include "vm/VMStack.h"
#include "vm/VM_Args.h"
#include "vm/VM_Error.h"

// Changes the static type of the value on top of the stack, and reduces the two top values to one
// int32 answer. A conversion first settles the effective source type, looking inside a variable
// for its kind, then writes the result so that the higher end of the value's bytes stays where it
// was. A comparison moves its operands into local cells, picks a rule from the pair of effective
// types, stores the answer and releases the cells. On both paths a string that fails to parse is
// reported only after its reference is given up, since the report may not return. Results
// overwrite the operands' bytes, so values are read out before anything is stored.
double g_VMCompareEpsilon = 0.00001;

namespace {

// Effective type codes beyond the static ones: a pointer-like value, an undefined value, and an
// operand the handler cannot use.
constexpr uint32_t EFF_POINTER = 0xA;
constexpr uint32_t EFF_UNDEFINED = 0xF;
constexpr uint32_t EFF_BAD = 0xE;

// The type must be one of the static number types. AsDouble reads the bytes at the address by it,
// and takes whatever it does not list as an int64.
struct Operand {
  uint32_t type;
  const uint8_t* at;
};

double AsDouble(const Operand& o) {
  switch (o.type) {
    case VMT_DOUBLE: return StackRead<double>(o.at);
    case VMT_FLOAT: return StackRead<float>(o.at);
    case VMT_INT32: case VMT_BOOL: return StackRead<int32_t>(o.at);
    default: return double(StackRead<int64_t>(o.at));
  }
}

}  // namespace

// ---- Conversions ----

VM_HANDLER(DoConv_Int32ToVariable) {
  // Read before the slot is written, because the variable's last word covers these four bytes.
  const double value = StackRead<int32_t>(sp);
  // A variable is 16 bytes and the int32 was 4, so the top moves down by the 12 bytes of
  // difference.
  uint8_t* const slot = sp - 12;
  StackWrite(slot, value);
  StackValue(slot)->flags = 0;  // the flags lie on stale stack bytes
  StackValue(slot)->kind = VALUE_REAL;  // the kind word lies where the int32 was
  return slot;
}

namespace {

uint8_t* NewText(uint8_t* slot, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
uint8_t* NewText(uint8_t* slot, const char* fmt, ...) {
  // The longest text DoConv formats is a 64-bit integer, 20 characters with its sign; vsnprintf
  // would cut a longer one. The buffer is local, so the record has to be made from a copy.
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
  // Starts at the target's lowest byte and may overlap the source. The caller reads the source
  // into a local before calling a writer.
  uint8_t* slot;
  void Double(double d) const { StackWrite(slot, d); }
  void Float(float f) const { StackWrite(slot, f); }
  void Int32(int32_t i) const { StackWrite(slot, i); }
  void Int64(int64_t i) const { StackWrite(slot, i); }
  template <class T>
  void Variable(uint32_t kind, T bits) const {
    // Writes the payload and the kind and leaves the flags word as it lies. DoRet, which turns a
    // result into a variable through DoConv, clears the flags itself afterwards.
    RValue* v = StackValue(slot);
    // A payload type narrower than 8 bytes would otherwise leave old stack bytes in the upper
    // half.
    v->v64 = 0;
    memcpy(v, &bits, sizeof(T));
    v->kind = kind;
  }
};

// A string parsed into a number, int or bool slot. A text that does not parse is reported and,
// when the report returns, the value the parser produced is used; the record is released.
uint8_t* ConvertText(RefString* s, uint32_t to, const Converted& out) {
  // A null record or a null text parses as the empty string.
  const char* text = s && s->m_Text ? s->m_Text : "";
  const char* what = to == VMT_BOOL ? "bool" : (to == VMT_INT32 || to == VMT_INT64) ? "int64" : "float";
  double d = 0;
  int64_t l = 0;
  bool b = false;
  bool ok;
  if (to == VMT_BOOL) ok = String_ParseBool(text, &b);
  else if (to == VMT_INT32 || to == VMT_INT64) ok = String_ParseInt64(text, &l);
  else ok = ParseNumberString(text, &d);
  char message[1100];
  // The message is built while the record is still held, because the text belongs to it. The
  // release then comes before the raise, so the reference is not lost when the raise does not
  // return.
  if (!ok) snprintf(message, sizeof message, "unable to convert string \"%s\" to %s", text, what);
  if (s) s->Dec();
  if (!ok) Foundation_RaiseError("%s", message);
  switch (to) {
    case VMT_DOUBLE: out.Double(d); break;
    case VMT_FLOAT: out.Float(float(d)); break;
    // Both integer targets are parsed as int64 and an int32 keeps the low 32 bits: a parsed
    // 4294967297 becomes 1.
    case VMT_INT32: out.Int32(int32_t(l)); break;
    case VMT_INT64: out.Int64(l); break;
    default: out.Int32(ok && b); break;
  }
  return out.slot;
}

}  // namespace

// The first type field names what lies on the stack, the second what to leave there. The result's
// address is returned as the new top.
VM_HANDLER(DoConv) {
  const uint32_t from = Instr_Type1(word), to = Instr_Type2(word);
  if (from >= VMT_DEBUGSTRING || to >= VMT_DEBUGSTRING) {
    VM_Error(frame, "DoConv :: Execution Error");
    return sp;
  }
  // The higher end stays fixed while the width changes. An int32 turned into a double gives sp + 4
  // - 8, four bytes lower; a variable turned into an int32 gives sp + 16 - 4, its last word.
  uint8_t* const slot = sp + kStackWidths[from] - kStackWidths[to];
  const Converted out{slot};
  uint32_t source = from;
  if (from == VMT_VARIABLE) {
    const RValue* v = StackValue(sp);
    switch (v->kind & KIND_MASK) {
      // A bool inside a variable is stored as the double 1.0 or 0.0, so it is read like a real.
      // Only a static bool is an int32.
      case VALUE_REAL: case VALUE_BOOL: source = VMT_DOUBLE; break;
      case VALUE_STRING: source = VMT_STRING; break;
      case VALUE_INT32: case VALUE_REF: source = VMT_INT32; break;
      case VALUE_INT64: source = VMT_INT64; break;
      case VALUE_PTR: case VALUE_OBJECT: source = EFF_POINTER; break;
      case VALUE_UNDEFINED: case VALUE_NULL:
        if (to == VMT_BOOL) {
          // The payload's 32-bit word decides, so these kinds answer bool without an error; other
          // targets are refused below.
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
  // In each case the value goes into a local first, because the target slot can lie over the
  // source bytes.
  switch (source) {
    case VMT_DOUBLE: {
      const double x = StackRead<double>(sp);
      switch (to) {
        case VMT_DOUBLE: out.Double(x); return slot;
        case VMT_FLOAT: out.Float(float(x)); return slot;
        case VMT_INT32: out.Int32(Trunc32(x)); return slot;
        case VMT_INT64: out.Int64(Trunc64(x)); return slot;
        // Values up to and including 0.5 are false: 0.5 gives 0, 0.6 gives 1, and -3 gives 0.
        case VMT_BOOL: out.Int32(x > 0.5); return slot;
        case VMT_VARIABLE: out.Variable(VALUE_REAL, x); return slot;
        default: return NewText(slot, "%g", x);
      }
    }
    case VMT_FLOAT: {
      const float x = StackRead<float>(sp);
      switch (to) {
        case VMT_DOUBLE: out.Double(Trunc32(x)); return slot;  // the integer part
        // Both types have the same width, so the slot is sp and the value is already in place.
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
        // Only positive integers are true: -1 gives 0, while a static bool holding -1 counts as
        // true in its own case below.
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
        // An int64 keeps its own kind in a variable, because a double cannot hold every integer
        // beyond 2^53. An int32 always fits a double and is stored as a real.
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
        // The address becomes a plain int64, and the new variable holds no reference to the
        // object.
        case VMT_VARIABLE: out.Variable(VALUE_INT64, x); return slot;
        case VMT_STRING: return NewText(slot, "%lld", static_cast<long long>(x));
        default: VM_Error(frame, "DoConv :: Execution Error"); return slot;
      }
    }
    default: {  // a string: it keeps its one reference where it moves
      // Fetched before the write: a string turned into a variable gets the slot sp - 8, whose
      // flags and kind words then cover the old pointer.
      RefString* const s = from == VMT_VARIABLE ? StackValue(sp)->pRefString : StackRead<RefString*>(sp);
      switch (to) {
        case VMT_VARIABLE: out.Variable(VALUE_STRING, s); return slot;
        case VMT_STRING: StackWrite(slot, s); return slot;
        default: return ConvertText(s, to, out);
      }
    }
  }
}

// ---- Comparison ----

namespace {

// A DoSet operand: its effective class and a local cell whose references the handler gives up
// at the end.
struct CompareOperand {
  uint32_t type;
  bool array = false;
  RValue cell{};
  const uint8_t* at;
};

// Sets the effective type, the address to read the value from, and a cell for RValue_Free. A
// static number leaves the cell undefined, so there is no reference to give up.
void Classify(uint32_t declared, const uint8_t* at, int side, VMFrame* frame, CompareOperand& o) {
  o.type = declared;
  o.at = at;
  o.cell.kind = VALUE_UNDEFINED;
  if (declared == VMT_STRING) {
    o.cell = RValue{{.pRefString = StackRead<RefString*>(at)}, 0, VALUE_STRING};
    return;
  }
  if (declared != VMT_VARIABLE) return;
  // A bitwise move: no count is taken, and from here the cell, not the stack bytes, answers for
  // the variable's reference.
  memcpy(&o.cell, at, sizeof(RValue));
  // This address points into the operand itself, so a CompareOperand must not be copied or moved
  // after this call.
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
      // Side 0 is the operand on top, the right one, and it is called 1 in the message.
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
// A number against a string: the text is parsed into the number's domain (double, 64-bit
// integer or bool). A text that does not parse leaves its message for the caller to raise once
// the operands are released (orderings only; equality answers false, inequality true).
int CompareWithString(const CompareOperand& l, const CompareOperand& r, uint32_t kind, char* pending) {
  const bool leftIsString = l.type == VMT_STRING;
  const CompareOperand& str = leftIsString ? l : r;
  const CompareOperand& num = leftIsString ? r : l;
  const char* text = TextOf(str);
  const char* what;
  bool ok;
  double m;
  if (num.type == VMT_DOUBLE || num.type == VMT_FLOAT) {
    double parsed;
    ok = ParseNumberString(text, &parsed);
    const double n = AsDouble(Operand{num.type, num.at});
    // The difference is left minus right whichever side the string is on, so that an ordering
    // keeps its direction. With "5" on the left and 3 on the right, m is 2.
    m = leftIsString ? parsed - n : n - parsed;
    what = "float";
  } else {
    int64_t parsed = 0;
    if (num.type == VMT_BOOL) {
      bool flag;
      ok = String_ParseBool(text, &flag);
      // The flag is read only after a successful parse; a failed one counts as 0.
      parsed = ok && flag;
      what = "bool";
    } else {
      ok = String_ParseInt64(text, &parsed);
      what = "int64";
    }
    // Sign-extended to 64 bits and subtracted unsigned, since signed overflow would be undefined.
    const uint64_t n = uint64_t(num.type == VMT_INT64 ? StackRead<int64_t>(num.at) : StackRead<int32_t>(num.at));
    m = double(int64_t(leftIsString ? uint64_t(parsed) - n : n - uint64_t(parsed)));
  }
  if (!ok) {
    if (kind == 3 || kind == 4) return kind == 4;
    // The size must match the pending buffer in VM_CompareGeneral. The comparison still goes on,
    // so an answer is on the stack when the message is raised.
    snprintf(pending, 1100, "unable to convert string \"%s\" to %s", text, what);
  }
  return CompareDifference(m, kind);
}

int Compare(const CompareOperand& l, const CompareOperand& r, uint32_t kind, VMFrame* frame, char* pending) {
  const bool equality = kind == 3 || kind == 4;
  // The answer for pairs that cannot be compared: 1 for inequality (kind 4), 0 for the other
  // kinds.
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
    // Infinity minus infinity is NaN, so equal infinities are given the difference 0 directly.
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
      // A shared text needs no strcmp. Otherwise different lengths, compared without their top
      // bit, settle it before the bytes are read. A null record equals one with an empty text,
      // because TextOf gives "" for both.
      if (a && b && a->m_Text == b->m_Text) same = true;
      else if (a && b && (a->m_Length & 0x7FFFFFFF) != (b->m_Length & 0x7FFFFFFF)) same = false;
      else same = strcmp(TextOf(l), TextOf(r)) == 0;
      return kind == 3 ? same : !same;
    }
    const int order = strcmp(TextOf(l), TextOf(r));
    // strcmp promises only a sign, so its result is brought to -1, 0 or 1 first.
    return CompareDifference(order < 0 ? -1.0 : order > 0, kind);
  }
  if (l.type == VMT_STRING || r.type == VMT_STRING) {
    const uint32_t other = l.type == VMT_STRING ? r.type : l.type;
    if (other <= VMT_BOOL) return CompareWithString(l, r, kind, pending);
    return fallback;
  }
  if (l.type == EFF_POINTER && r.type == EFF_POINTER) {
    const int64_t a = StackRead<int64_t>(l.at), b = StackRead<int64_t>(r.at);
    if (equality) return (a == b) == (kind == 3);
    // Only the order of the two addresses is passed on, as -1, 0 or 1, because a double cannot
    // hold every 64-bit difference.
    return CompareDifference(a < b ? -1.0 : a > b, kind);
  }
  if (l.type == EFF_UNDEFINED && r.type == EFF_UNDEFINED)
    return CompareDifference(double(StackRead<int32_t>(l.at) - int64_t(StackRead<int32_t>(r.at))), kind);
  return fallback;
}

}  // namespace

VM_HANDLER(DoSet) { return VM_Compare(word, sp, frame); }

// The right operand lies at sp and the left one above it. Both are classified and compared, and
// their references released, before a pending parse message is raised.
uint8_t* VM_CompareGeneral(uint32_t word, uint8_t* sp, VMFrame* frame) {
  char pending[1100];
  const uint32_t rightType = Instr_Type1(word), leftType = Instr_Type2(word);
  const uint32_t kind = Instr_CompareKind(word);
  // The answer takes the last four bytes of both operands together. For two doubles that is sp +
  // 16 - 4, so the stack shrinks by 12 bytes.
  uint8_t* const slot = sp + kStackWidths[rightType] + kStackWidths[leftType] - 4;
  pending[0] = '\0';
  CompareOperand r, l;
  Classify(rightType, sp, 0, frame, r);
  Classify(leftType, sp + kStackWidths[rightType], 1, frame, l);
  if (kind < 1 || kind > 6) {
    // Outside kinds 1 to 6 nothing is compared: the word already in the slot is reduced to 0 or 1.
    StackWrite<int32_t>(slot, StackRead<int32_t>(slot) != 0);
  } else {
    StackWrite<int32_t>(slot, Compare(l, r, kind, frame, pending));
  }
  // The cells are freed rather than the stack slots, because the answer may already have
  // overwritten part of the left operand.
  RValue_Free(&r.cell);
  RValue_Free(&l.cell);
  if (pending[0]) Foundation_RaiseError("%s", pending);
  return slot;
}
