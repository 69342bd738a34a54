// Arithmetic and logic handlers.
//
// Operands are typed twice: the instruction's type codes fix their sizes on the stack and the
// size of the result slot; a variable operand's kind decides the operation. The right operand is
// on top, the left one below it; the result slot ends where the left operand ended. Integer
// arithmetic runs on unsigned values so that it wraps in two's complement as the language says.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "foundation/system/ErrorHook.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/values/RefString.h"
#include "vm/VMArith.h"
#include "vm/VMHandlers.h"
#include "vm/VMStack.h"
#include "vm/VM_Args.h"
#include "vm/VM_Error.h"

namespace {

// Error texts of one handler: [0] for the right operand, [1] for the left.
struct ArithTexts {
  const char* array[2];
  const char* pointer[2];
  const char* undefined[2];
  const char* malformed[2];
  const char* execution;
  const char* convert;           // after a failed string conversion
  const char* convertRightVar;   // the same for a variable string on the right (DoDiv, DoRem)
};

// Adjacent literals join into the full texts: for DoAdd the right operand gets "DoAdd :1:
// undefined value" and the left one "DoAdd :2: undefined value". Only the right operand's mark
// varies, through sep1.
#define KV_ARITH_TEXTS(op, sep1, exec, rightVar)                                                 \
  {{op " " sep1 " illegal array use", op " :2: illegal array use"},                            \
   {op " " sep1 " illegal pointer use", op " :2: illegal pointer use"},                        \
   {op " " sep1 " undefined value", op " :2: undefined value"},                                \
   {op " " sep1 " Malformed variable", op " :2: Malformed variable"},                          \
   exec, op " :: Execution Engine - Cannot operate on string type", rightVar}

constexpr ArithTexts kAdd = KV_ARITH_TEXTS("DoAdd", ":1:", "DoAdd :: Execution Error", nullptr);
constexpr ArithTexts kSub = KV_ARITH_TEXTS("DoSub", ":1:", "DoSub:: Execution Error", nullptr);
constexpr ArithTexts kDiv = KV_ARITH_TEXTS("DoDiv", ":1:", "DoDiv :: Execution Error",
                                           "DoDiv :1: Execution Engine - Cannot operate on string type");
constexpr ArithTexts kRem = KV_ARITH_TEXTS("DoRem", ":1:", "DoRem :: Execution Error",
                                           "DoRem :1: Execution Engine - Cannot operate on string type");
constexpr ArithTexts kMod = KV_ARITH_TEXTS("DoMod", ":1:", "DoMod :: Execution Error", nullptr);
constexpr ArithTexts kAnd = KV_ARITH_TEXTS("DoAnd", ":1:", "DoAnd :: Execution Error", nullptr);
constexpr ArithTexts kOr = KV_ARITH_TEXTS("DoOr", ":1:", "DoOr :: Execution Error", nullptr);
constexpr ArithTexts kXor = KV_ARITH_TEXTS("DoXor", ":1:", "DoXor :: Execution Error", nullptr);
constexpr ArithTexts kShl = KV_ARITH_TEXTS("DoShl", "::", "DoShl :: Execution Error", nullptr);
constexpr ArithTexts kShr = KV_ARITH_TEXTS("DoShr", ":1:", "DoShr :: Execution Error", nullptr);
// The operand texts carry no handler name, so the macro does not fit. Both conversion texts are
// null because DoMul passes converts as false, and StringOperandToReal, which reads them, does not
// run for it.
constexpr ArithTexts kMul = {{"illegal array use", "Variable is malformed"},
                             {"illegal pointer use", "illegal pointer use"},
                             {"undefined value", "undefined value"},
                             {"Variable is malformed", "Variable is malformed"},
                             "DoMul :: Execution Error",
                             nullptr,
                             nullptr};

// One operand once its variable has been looked through: its effective type and where its bits
// lie (a variable's payload is at its start), or its string record.
struct Operand {
  uint32_t type;
  const uint8_t* at;
  // The reference taken over from the stack and still to be released; null when the operand is no
  // string or has given its record up.
  RefString* str;
  double parsed;  // a converted string lives here
};

// Reads by effective type. Whatever is not a double, int32 or bool is read as an int64, so a
// string operand must be ruled out by the pair first. An int64 beyond 2^53 can lose low bits on
// the way.
double Dbl(const Operand& o) {
  switch (o.type) {
    case VMT_DOUBLE: return StackRead<double>(o.at);
    case VMT_INT32: case VMT_BOOL: return StackRead<int32_t>(o.at);
    default: return double(StackRead<int64_t>(o.at));
  }
}
// Sign-extends an int32 or bool to 64 bits. The operand must already be an integer: a double would
// have its first four bytes read as an int32.
int64_t I64(const Operand& o) { return o.type == VMT_INT64 ? StackRead<int64_t>(o.at) : StackRead<int32_t>(o.at); }
int32_t I32(const Operand& o) { return StackRead<int32_t>(o.at); }
const char* TextOf(const RefString* s) { return s && s->m_Text ? s->m_Text : ""; }
int64_t TextLength(const RefString* s) {
  if (!s || !s->m_Text) return 0;
  // Only a record that owns its text is measured by its stored length; other text is measured up
  // to its terminator.
  return s->OwnsText() ? s->m_Length : int64_t(strlen(s->m_Text));
}

// The state of one two-operand instruction.
struct Binary {
  uint32_t word;
  uint8_t* sp;
  VMFrame* frame;
  const ArithTexts* texts;
  bool converts;      // strings become doubles (all but DoAdd and DoMul)
  // These declared types decide where the result goes and how large it is, while the effective
  // types in op decide the operation. A declared string that converts is changed to double here
  // too.
  uint32_t slotType[2];  // the slot pair, right then left
  Operand op[2];      // right, left
  bool variableSlot = false;
  uint8_t* slot = nullptr;

  // Clearing each pointer makes a second call harmless. That is relied on: RaiseParseFailure
  // releases the strings, and Begin or the handler releases again on its way out.
  void ReleaseStrings() {
    for (Operand& o : op)
      if (o.str) {
        o.str->Dec();
        o.str = nullptr;
      }
  }
};

// A failed parse reported with RaiseError: the message is formatted before the strings are
// released, so that a report that throws leaves nothing behind.
void RaiseParseFailure(Binary& b, const RefString* s, const char* what) {
  char message[1100];
  snprintf(message, sizeof message, "unable to convert string \"%s\" to %s", TextOf(s), what);
  b.ReleaseStrings();
  // The finished message is an argument and not the format, so a percent sign inside the script's
  // string is printed as it stands.
  Foundation_RaiseError("%s", message);
}

// StringOperandToReal: the string becomes a double held in the operand; the record loses its
// reference either way. False when the text is no number (reported).
bool StringOperandToReal(Binary& b, int side, bool declaredString) {
  Operand& o = b.op[side];
  const bool ok = ParseNumberString(TextOf(o.str), &o.parsed);
  if (!ok) {
    const bool rightVar = side == 0 && !declaredString && b.texts->convertRightVar;
    RaiseParseFailure(b, o.str, "float");
    VM_Error(b.frame, "%s", rightVar ? b.texts->convertRightVar : b.texts->convert);
    return false;
  }
  o.str->Dec();
  o.str = nullptr;
  o.type = VMT_DOUBLE;
  // The operand now points into itself. Copying an Operand or a Binary after this would leave the
  // copy pointing at the old one's parsed field, so handlers use references to the operands.
  o.at = reinterpret_cast<const uint8_t*>(&o.parsed);
  if (declaredString) b.slotType[side] = VMT_DOUBLE;
  return true;
}

// Step 1 and 2: the effective type of one operand. False when it cannot take part (reported).
bool Resolve(Binary& b, int side, const uint8_t* at) {
  Operand& o = b.op[side];
  const uint32_t declared = b.slotType[side];
  o = {declared, at, nullptr, 0.0};
  if (declared == VMT_STRING) {
    o.str = StackRead<RefString*>(at);
    return !b.converts || StringOperandToReal(b, side, true);
  }
  if (declared != VMT_VARIABLE) return true;
  const RValue* v = reinterpret_cast<const RValue*>(at);
  const ArithTexts& t = *b.texts;
  switch (v->kind & KIND_MASK) {
    // A bool held in a variable is stored as a double and takes part as a number. Only a declared
    // VMT_BOOL keeps its type and reaches the bool cases of the handlers.
    case VALUE_REAL: case VALUE_BOOL: o.type = VMT_DOUBLE; return true;
    case VALUE_INT32: o.type = VMT_INT32; return true;
    case VALUE_INT64: o.type = VMT_INT64; return true;
    case VALUE_STRING:
      o.type = VMT_STRING;
      // The reference moves from the variable to the operand. A converted string gives it up in
      // StringOperandToReal; otherwise the handler must call ReleaseStrings once it is done with
      // the text.
      o.str = v->pRefString;
      return !b.converts || StringOperandToReal(b, side, false);
    case VALUE_ARRAY: VM_Error(b.frame, "%s", t.array[side]); return false;
    case VALUE_PTR: VM_Error(b.frame, "%s", t.pointer[side]); return false;
    case VALUE_UNDEFINED: VM_Error(b.frame, "%s", t.undefined[side]); return false;
    default: VM_Error(b.frame, "%s", t.malformed[side]); return false;
  }
}

// Step 4: the result slot from the slot pair.
void PlaceSlot(Binary& b, bool addIntString) {
  const uint32_t r = b.slotType[0], l = b.slotType[1];
  int32_t size = 8;
  // A variable on either side makes the result a variable. The 4-byte case for an int32 plus a
  // string applies to DoAdd alone, whose sum is then an int32; DoMul leaves a string record there
  // and needs 8 bytes.
  if (l == VMT_VARIABLE || r == VMT_VARIABLE) size = 16;
  else if ((l == r && (l == VMT_INT32 || l == VMT_BOOL)) || (addIntString && l == VMT_INT32 && r == VMT_STRING)) size = 4;
  const uint32_t word = b.word;
  // Both operands are popped and the result is pushed in one step. Two int32 operands take 4 + 4
  // bytes, so the result lies at sp + 4; an int32 below a variable takes 16 + 4, and the 16-byte
  // result lies at sp + 4 as well.
  b.slot = b.sp + kStackWidths[Instr_Type1(word)] + kStackWidths[Instr_Type2(word)] - size;
  b.variableSlot = size == 16;
}

// Resolves both operands and places the slot; false when the instruction stops (reported).
bool Begin(Binary& b, uint32_t word, uint8_t* sp, VMFrame* frame, const ArithTexts& texts, bool converts,
           bool addIntString = false) {
  b.word = word;
  b.sp = sp;
  b.frame = frame;
  b.texts = &texts;
  b.converts = converts;
  b.slotType[0] = Instr_Type1(word);
  b.slotType[1] = Instr_Type2(word);
  b.op[0] = b.op[1] = {VMT_SPECIAL, sp, nullptr, 0.0};
  // The left operand begins where the right one's declared width ends. When the right operand
  // fails, the left one is not looked at, so one instruction does not report both.
  const bool ok = Resolve(b, 0, sp) && Resolve(b, 1, sp + kStackWidths[Instr_Type1(word)]);
  // Runs after a failure too, because the handlers return b.slot as the new stack top whether or
  // not the operation took place.
  PlaceSlot(b, addIntString);
  if (!ok) b.ReleaseStrings();
  return ok;
}

// Puts the left type in the high hex digit and the right type in the low one, so the case labels
// read in source order: 0x26 is an int32 on the left and a string on the right, 0x30 an int64 and
// a double.
uint32_t Pair(const Binary& b) { return (b.op[1].type << 4) | b.op[0].type; }

// The slot can overlap the operands, as when an int32 lies below a variable and the result covers
// part of both. The value must therefore be computed completely before it is stored, which passing
// it as an argument ensures. The same holds for the other writers.
void Write(Binary& b, double d) {
  StackWrite(b.slot, d);
  if (b.variableSlot) StackValue(b.slot)->kind = VALUE_REAL;
}
void WriteInt32(Binary& b, uint32_t i, uint32_t kind = VALUE_INT32) {
  StackWrite(b.slot, i);
  if (b.variableSlot) StackValue(b.slot)->kind = kind;
}
void WriteInt64(Binary& b, uint64_t i) {
  StackWrite(b.slot, i);
  if (b.variableSlot) StackValue(b.slot)->kind = VALUE_INT64;
}
void WriteString(Binary& b, RefString* s) {
  StackWrite(b.slot, s);
  if (b.variableSlot) StackValue(b.slot)->kind = VALUE_STRING;
}

uint8_t* ExecutionError(Binary& b) {
  b.ReleaseStrings();
  VM_Error(b.frame, "%s", b.texts->execution);
  return b.slot;
}

// A new string record over a text block of `length` bytes the caller fills; null (reported)
// when the length does not fit a string.
RefString* NewStringOfLength(Binary& b, int64_t length, char** text) {
  // The record keeps its length in an int32, so a longer result is refused before anything is
  // allocated. The operands' strings are released here, and the caller only has to return.
  if (length > INT32_MAX) {
    b.ReleaseStrings();
    VM_Error(b.frame, "%s - string of %lld bytes is too long", b.texts->execution, static_cast<long long>(length));
    return nullptr;
  }
  *text = static_cast<char*>(MemoryManager::Alloc(size_t(length) + 1, "Files/Code/VM_Exec", __LINE__, false));
  (*text)[length] = '\0';
  // The single reference belongs to the result slot that the caller fills next.
  return new RefString{*text, 1, int32_t(length)};
}

// The operations common to DoAdd, DoSub and DoMul on numbers: false when the pair has none.
template <class Op>
bool Numeric(Binary& b) {
  const Operand &l = b.op[1], &r = b.op[0];
  switch (Pair(b)) {
    // A double on either side gives a double, two int32 values give an int32, and an int64 with
    // any integer listed here gives an int64. Declared bools and strings match no case, which
    // leaves them to the caller.
    case 0x00: case 0x02: case 0x03: case 0x20: case 0x30: Write(b, Op::Real(Dbl(l), Dbl(r))); return true;
    case 0x22: WriteInt32(b, Op::template Int<uint32_t>(I32(l), I32(r))); return true;
    case 0x23: case 0x32: case 0x33: WriteInt64(b, Op::template Int<uint64_t>(I64(l), I64(r))); return true;
    default: return false;
  }
}

}  // namespace

// ---- DoAdd, DoSub, DoMul ----

uint8_t* VM_AddGeneral(uint32_t word, uint8_t* sp, VMFrame* frame) {
  Binary b;
  if (!Begin(b, word, sp, frame, kAdd, false, true)) return b.slot;
  if (Numeric<AddOp>(b)) return b.slot;
  const Operand &l = b.op[1], &r = b.op[0];
  switch (Pair(b)) {
    case 0x06: {
      double parsed;
      if (!ParseNumberString(TextOf(r.str), &parsed)) RaiseParseFailure(b, r.str, "float");
      // The string's number is cut to an int32 before the addition, so 1.5 + "2.9" gives 3.5 and
      // not 4.4.
      Write(b, Dbl(l) + Trunc32(parsed));
      break;
    }
    case 0x26: case 0x36: {
      int64_t parsed;
      if (!String_ParseInt64(TextOf(r.str), &parsed)) RaiseParseFailure(b, r.str, "int64");
      // Beside an int32 only the low 32 bits of the parsed number count and the sum wraps; beside
      // an int64 all 64 bits take part.
      if (Pair(b) == 0x26)
        WriteInt32(b, uint32_t(I32(l)) + uint32_t(parsed));
      else
        WriteInt64(b, uint64_t(I64(l)) + uint64_t(parsed));
      break;
    }
    case 0x66: {
      const int64_t left = TextLength(l.str), right = TextLength(r.str);
      char* text;
      RefString* s = NewStringOfLength(b, left + right, &text);
      if (!s) return b.slot;
      // Both texts are copied before the release, since dropping the last reference can free them.
      // The terminator was already written by NewStringOfLength.
      memcpy(text, TextOf(l.str), size_t(left));
      memcpy(text + left, TextOf(r.str), size_t(right));
      b.ReleaseStrings();
      WriteString(b, s);
      return b.slot;
    }
    default: return ExecutionError(b);
  }
  b.ReleaseStrings();
  return b.slot;
}

uint8_t* VM_SubGeneral(uint32_t word, uint8_t* sp, VMFrame* frame) {
  Binary b;
  if (!Begin(b, word, sp, frame, kSub, true)) return b.slot;
  return Numeric<SubOp>(b) ? b.slot : ExecutionError(b);
}

uint8_t* VM_MulGeneral(uint32_t word, uint8_t* sp, VMFrame* frame) {
  Binary b;
  if (!Begin(b, word, sp, frame, kMul, false)) return b.slot;
  if (Numeric<MulOp>(b)) return b.slot;
  const uint32_t pair = Pair(b);
  // Only a double or an int32 on the left of a string repeats it. A string on the left, or an
  // int64 or declared bool count, ends in the execution error.
  if (pair != 0x06 && pair != 0x26) return ExecutionError(b);
  // Repetition: the right text written N times.
  const Operand &l = b.op[1], &r = b.op[0];
  const int64_t times = pair == 0x06 ? Trunc32(Dbl(l)) : I32(l);
  const int64_t unit = TextLength(r.str);
  const int64_t length = times > 0 ? times * unit : 0;  // at most 2^31 x 2^31: no overflow
  char* text;
  RefString* s = NewStringOfLength(b, length, &text);
  if (!s) return b.slot;
  // For 3 * "ab" the unit is 2 and the length 6, so copies go to offsets 0, 2 and 4. A count of
  // zero or less, or an empty text, makes the length 0; the loop is then skipped, so a unit of 0
  // cannot keep it running.
  for (int64_t i = 0; i < length; i += unit) memcpy(text + i, TextOf(r.str), size_t(unit));
  b.ReleaseStrings();
  WriteString(b, s);
  return b.slot;
}

VM_HANDLER(DoAdd) { return VM_Add(word, sp, frame); }
VM_HANDLER(DoSub) { return VM_Sub(word, sp, frame); }
VM_HANDLER(DoMul) { return VM_Mul(word, sp, frame); }

// ---- DoDiv, DoRem, DoMod ----

namespace {

// Quotient and remainder that are defined for every pair of integers: the divisor -1 negates
// (MIN / -1 wraps to MIN, MIN rem -1 is 0), which the hardware instruction would trap on.
template <class S>
S Quotient(S a, S b) {
  using U = std::make_unsigned_t<S>;
  return b == -1 ? S(U(0) - U(a)) : S(a / b);
}
template <class S>
S Remainder(S a, S b) {
  return b == -1 ? S(0) : S(a % b);
}

// There are no strings left to release here: the handlers that call this convert theirs to doubles
// in Begin.
uint8_t* DivideByZero(Binary& b, const char* text) {
  VM_Error(b.frame, "%s", text);
  return b.slot;
}

}  // namespace

VM_HANDLER(DoDiv) {
  Binary b;
  if (!Begin(b, word, sp, frame, kDiv, true)) return b.slot;
  const Operand &l = b.op[1], &r = b.op[0];
  switch (Pair(b)) {
    // No zero check on this path: floating-point division by zero gives an infinity or NaN instead
    // of an error. Two integers stay integers, so 7 / 2 is 3 while 7.0 / 2 is 3.5.
    case 0x00: case 0x02: case 0x03: case 0x20: case 0x30: Write(b, Dbl(l) / Dbl(r)); break;
    case 0x22:
      if (I32(r) == 0) return DivideByZero(b, "DoDiv :: Divide by zero");
      WriteInt32(b, uint32_t(Quotient(I32(l), I32(r))));
      break;
    case 0x23: case 0x32: case 0x33:
      if (I64(r) == 0) return DivideByZero(b, "DoDiv :: Divide by zero");
      WriteInt64(b, uint64_t(Quotient(I64(l), I64(r))));
      break;
    default: return ExecutionError(b);
  }
  return b.slot;
}

// Computes the whole quotient, not the remainder, which is DoMod's work. Fractions are cut off
// before dividing: 7.9 by the int32 2 becomes 7 / 2 and gives 3.0.
VM_HANDLER(DoRem) {
  Binary b;
  if (!Begin(b, word, sp, frame, kRem, true)) return b.slot;
  const Operand &l = b.op[1], &r = b.op[0];
  const char* const zero = "DoRem :: Divide by zero";
  switch (Pair(b)) {
    case 0x00: case 0x20: case 0x30: {
      // The division runs on integers, so a divisor that truncates to 0, such as 0.5 or -0.9, has
      // to count as zero.
      if (Trunc32(std::fabs(Dbl(r))) == 0) return DivideByZero(b, zero);
      if (Pair(b) == 0x20)
        Write(b, Quotient(I32(l), Trunc32(Dbl(r))));
      else
        Write(b, double(Quotient(Pair(b) == 0x00 ? Trunc64(Dbl(l)) : I64(l), Trunc64(Dbl(r)))));
      break;
    }
    case 0x02:
      if (I32(r) == 0) return DivideByZero(b, zero);
      Write(b, double(Quotient(Trunc64(Dbl(l)), int64_t(I32(r)))));
      break;
    case 0x03:
      if (I64(r) == 0) return DivideByZero(b, zero);
      // The result kind depends on the side: a double over an int64 gives an int64, but an int64
      // over a double, handled above, gives a double.
      WriteInt64(b, uint64_t(Quotient(Trunc64(Dbl(l)), I64(r))));
      break;
    case 0x22:
      if (I32(r) == 0) return DivideByZero(b, zero);
      WriteInt32(b, uint32_t(Quotient(I32(l), I32(r))));
      break;
    case 0x23: case 0x32: case 0x33:
      if (I64(r) == 0) return DivideByZero(b, zero);
      WriteInt64(b, uint64_t(Quotient(I64(l), I64(r))));
      break;
    default: return ExecutionError(b);
  }
  return b.slot;
}

VM_HANDLER(DoMod) {
  Binary b;
  if (!Begin(b, word, sp, frame, kMod, true)) return b.slot;
  const Operand &l = b.op[1], &r = b.op[0];
  const char* const zero = "DoMod :: Divide by zero";
  switch (Pair(b)) {
    case 0x00: case 0x20: case 0x30:
      // A real divisor closer to zero than 1e-10 is reported as zero. Others may be fractions, so
      // 7.5 mod 2.0 is 1.5; the result takes the sign of the left operand, and -7 mod 3 is -1.
      if (std::fabs(Dbl(r)) < 1e-10) return DivideByZero(b, zero);
      Write(b, std::fmod(Dbl(l), Dbl(r)));
      break;
    case 0x02: case 0x03:
      if (I64(r) == 0) return DivideByZero(b, zero);
      Write(b, std::fmod(Dbl(l), Dbl(r)));
      break;
    case 0x22:
      if (I32(r) == 0) return DivideByZero(b, zero);
      WriteInt32(b, uint32_t(Remainder(I32(l), I32(r))));
      break;
    case 0x23: case 0x32: case 0x33:
      if (I64(r) == 0) return DivideByZero(b, zero);
      WriteInt64(b, uint64_t(Remainder(I64(l), I64(r))));
      break;
    default: return ExecutionError(b);
  }
  return b.slot;
}

// ---- DoAnd, DoOr, DoXor ----

namespace {

struct AndBits { static uint64_t Op(uint64_t a, uint64_t b) { return a & b; } };
struct OrBits { static uint64_t Op(uint64_t a, uint64_t b) { return a | b; } };
struct XorBits { static uint64_t Op(uint64_t a, uint64_t b) { return a ^ b; } };

// Tells Bitwise what a declared bool counts as beside a double: its integer value, 1 only when it
// is exactly 1 and otherwise 0, or no valid operand at all.
enum class BoolMix { AsInt, ExactlyOne, None };

template <class Bits>
uint8_t* Bitwise(uint32_t word, uint8_t* sp, VMFrame* frame, const ArithTexts& texts, BoolMix mix) {
  Binary b;
  if (!Begin(b, word, sp, frame, texts, true)) return b.slot;
  const Operand &l = b.op[1], &r = b.op[0];
  // Doubles lose their fraction before the bits are combined, so 5.7 & 3 works on 5 and 3 and
  // gives 1. A double with a double or int32 gives a double again, with an int64 an int64.
  auto t64 = [](const Operand& o) { return uint64_t(Trunc64(Dbl(o))); };
  switch (Pair(b)) {
    case 0x00: Write(b, double(int64_t(Bits::Op(t64(l), t64(r))))); break;
    case 0x02: Write(b, double(int64_t(Bits::Op(t64(l), uint64_t(I64(r)))))); break;
    case 0x20: Write(b, double(int64_t(Bits::Op(uint64_t(I64(l)), t64(r))))); break;
    case 0x03: WriteInt64(b, Bits::Op(t64(l), uint64_t(I64(r)))); break;
    case 0x30: WriteInt64(b, Bits::Op(uint64_t(I64(l)), t64(r))); break;
    case 0x22: WriteInt32(b, uint32_t(Bits::Op(uint32_t(I32(l)), uint32_t(I32(r))))); break;
    case 0x23: case 0x32: case 0x33: WriteInt64(b, Bits::Op(uint64_t(I64(l)), uint64_t(I64(r)))); break;
    // Both sides are reduced to 0 or 1 first. Without that, the true values 2 and 1 would give 2 &
    // 1 = 0, which is false.
    case 0x44: WriteInt32(b, Bits::Op(I32(l) != 0, I32(r) != 0) != 0, VALUE_BOOL); break;
    case 0x04: case 0x40: {
      if (mix == BoolMix::None) return ExecutionError(b);
      // Exactly one side is a double and the other a bool, so these two lines sort them out
      // without regard to their order.
      const Operand& d = l.type == VMT_DOUBLE ? l : r;
      const Operand& flag = l.type == VMT_BOOL ? l : r;
      const uint64_t bit = mix == BoolMix::AsInt ? uint64_t(I64(flag)) : uint64_t(I32(flag) == 1);
      Write(b, double(int64_t(Bits::Op(t64(d), bit))));
      break;
    }
    default: return ExecutionError(b);
  }
  return b.slot;
}

}  // namespace

VM_HANDLER(DoAnd) { return Bitwise<AndBits>(word, sp, frame, kAnd, BoolMix::AsInt); }
VM_HANDLER(DoOr) { return Bitwise<OrBits>(word, sp, frame, kOr, BoolMix::ExactlyOne); }
VM_HANDLER(DoXor) { return Bitwise<XorBits>(word, sp, frame, kXor, BoolMix::None); }

// ---- DoShl, DoShr ----

namespace {

// Shift counts are taken modulo the width of the shifted value.
uint64_t Shl64(uint64_t v, uint64_t n) { return v << (n & 63); }
// A count of 33 shifts by 33 & 31 = 1, and a count of -1 by 31. The value is unsigned so that bits
// can drop off the top.
uint32_t Shl32(uint32_t v, uint64_t n) { return v << (n & 31); }
// Arithmetic shift right, then bit 15 of the word clear clears the result's top bit.
uint64_t Shr64(int64_t v, uint64_t n, bool keep) {
  const uint64_t r = uint64_t(v >> (n & 63));
  return keep ? r : r & ~(uint64_t(1) << 63);
}
uint32_t Shr32(int32_t v, uint64_t n, bool keep) {
  // With -8 shifted by 1 this is 0xFFFFFFFC; when keep is false the result becomes 0x7FFFFFFC.
  const uint32_t r = uint32_t(v >> (n & 31));
  return keep ? r : r & ~(uint32_t(1) << 31);
}

}  // namespace

VM_HANDLER(DoShl) {
  Binary b;
  if (!Begin(b, word, sp, frame, kShl, true)) return b.slot;
  const Operand &l = b.op[1], &r = b.op[0];
  auto t64 = [](const Operand& o) { return uint64_t(Trunc64(Dbl(o))); };
  switch (Pair(b)) {
    case 0x00: Write(b, double(int64_t(Shl64(t64(l), t64(r))))); break;
    case 0x02: case 0x03: Write(b, double(int64_t(Shl64(t64(l), uint64_t(I64(r)))))); break;
    // The left operand alone sets the width when the count is a double: an int32 is shifted in 32
    // bits and then read as signed, so 1 shifted by 31.0 gives -2147483648.
    case 0x20: Write(b, double(int32_t(Shl32(uint32_t(I32(l)), t64(r))))); break;
    case 0x30: Write(b, double(int64_t(Shl64(uint64_t(I64(l)), t64(r))))); break;
    case 0x22: WriteInt32(b, Shl32(uint32_t(I32(l)), uint32_t(I32(r)))); break;
    // An int64 on either side widens the shift to 64 bits, even if it is only the count: an int32
    // 1 shifted by an int64 40 gives 2^40, while an int32 count of 40 would shift by 8.
    case 0x23: case 0x32: case 0x33: WriteInt64(b, Shl64(uint64_t(I64(l)), uint64_t(I64(r)))); break;
    default: return ExecutionError(b);
  }
  return b.slot;
}

VM_HANDLER(DoShr) {
  Binary b;
  if (!Begin(b, word, sp, frame, kShr, true)) return b.slot;
  const Operand &l = b.op[1], &r = b.op[0];
  // The flag comes from the instruction word, not from the operands, so one handler serves both
  // kinds of right shift.
  const bool keep = word & 0x8000;
  auto t64 = [](const Operand& o) { return Trunc64(Dbl(o)); };
  switch (Pair(b)) {
    case 0x00: Write(b, double(Shr64(t64(l), uint64_t(t64(r)), keep))); break;
    case 0x02: case 0x03: Write(b, double(Shr64(t64(l), uint64_t(I64(r)), keep))); break;
    case 0x20: Write(b, double(Shr32(I32(l), uint64_t(t64(r)), keep))); break;
    case 0x30: Write(b, double(Shr64(I64(l), uint64_t(t64(r)), keep))); break;
    case 0x22: WriteInt32(b, Shr32(I32(l), uint32_t(I32(r)), keep)); break;
    case 0x23: case 0x32: case 0x33: WriteInt64(b, Shr64(I64(l), uint64_t(I64(r)), keep)); break;
    default: return ExecutionError(b);
  }
  return b.slot;
}

// ---- DoNeg, DoNot ----

namespace {

struct NegOp {
  static constexpr const char* kName = "DoNeg";
  static double Real(double x) { return -x; }
  static float Float(float x) { return -x; }
  // Subtracting from zero on unsigned values wraps, so the smallest int32 negates to itself
  // without signed overflow.
  static uint32_t Int32(uint32_t x) { return 0u - x; }
  static uint64_t Int64(uint64_t x) { return uint64_t(0) - x; }
  static int32_t Bool(int32_t x) { return -x; }
};
struct NotOp {
  static constexpr const char* kName = "DoNot";
  // Inverts the bits of the truncated number: 5.7 becomes 5 and then -6. Declared bools are
  // inverted logically instead, through Bool.
  static double Real(double x) { return double(~Trunc64(x)); }
  static float Float(float x) { return float(~Trunc32(x)); }
  static uint32_t Int32(uint32_t x) { return ~x; }
  static uint64_t Int64(uint64_t x) { return ~x; }
  static int32_t Bool(int32_t x) { return x == 0; }
};

// The text of a string operand as a double; false (reported) when it is no number. The record
// loses its reference either way.
template <class Op>
bool UnaryStringToReal(RefString* s, VMFrame* frame, double* out) {
  const bool ok = ParseNumberString(TextOf(s), out);
  char message[1100];
  if (!ok) snprintf(message, sizeof message, "unable to convert string \"%s\" to float", TextOf(s));
  // The record goes before the report, which may throw, and the message was formatted before that
  // because it quotes the record's text.
  if (s) s->Dec();
  if (ok) return true;
  Foundation_RaiseError("%s", message);
  VM_Error(frame, "%s :: Execution Engine - Cannot operate on string type", Op::kName);
  return false;
}

// Reports a variable whose kind has no operation. DoNeg tells pointers, undefined values and
// references apart; DoNot names only arrays and calls everything else malformed.
void BadUnaryVariable(bool neg, uint32_t kind, VMFrame* frame) {
  if (!neg) {
    VM_Error(frame, kind == VALUE_ARRAY ? "DoNot :: illegal array use" : "DoNot :: Malformed variable");
    return;
  }
  switch (kind) {
    case VALUE_ARRAY: VM_Error(frame, "DoNeg :1: illegal array use"); return;
    case VALUE_PTR: VM_Error(frame, "DoNeg :1: illegal pointer use"); return;
    case VALUE_UNDEFINED: VM_Error(frame, "DoNeg :1: undefined value"); return;
    case VALUE_REF: VM_Error(frame, "DoNeg :1: illegal reference use"); return;
    default: VM_Error(frame, "DoNeg :1: Malformed variable"); return;
  }
}

// Works in place, since the result is as large as the operand and the stack top stays put. A
// declared string is the exception: it grows into a variable.
template <class Op>
uint8_t* Unary(uint32_t word, uint8_t* sp, VMFrame* frame) {
  switch (Instr_Type1(word)) {
    case VMT_DOUBLE: StackWrite(sp, Op::Real(StackRead<double>(sp))); return sp;
    case VMT_FLOAT: StackWrite(sp, Op::Float(StackRead<float>(sp))); return sp;
    case VMT_INT32: StackWrite(sp, Op::Int32(StackRead<uint32_t>(sp))); return sp;
    case VMT_INT64: StackWrite(sp, Op::Int64(StackRead<uint64_t>(sp))); return sp;
    case VMT_BOOL: StackWrite(sp, Op::Bool(StackRead<int32_t>(sp))); return sp;
    case VMT_STRING: {
      double x;
      // The stack grows downwards and a string takes 8 bytes, so a 16-byte variable ending at the
      // same place starts 8 bytes lower.
      uint8_t* const slot = sp - 8;  // the string becomes a 16-byte number variable
      if (UnaryStringToReal<Op>(StackRead<RefString*>(sp), frame, &x)) {
        StackWrite(slot, Op::Real(x));
        // The flags and the kind now lie where the string pointer was, so both must be written;
        // the pointer itself was read before.
        StackValue(slot)->flags = 0;
        StackValue(slot)->kind = VALUE_REAL;
      }
      return slot;
    }
    case VMT_VARIABLE: {
      RValue* v = StackValue(sp);
      const uint32_t kind = v->kind & KIND_MASK;
      switch (kind) {
        case VALUE_REAL: case VALUE_BOOL: v->val = Op::Real(v->val); return sp;
        case VALUE_INT32: v->v32 = int32_t(Op::Int32(uint32_t(v->v32))); return sp;
        case VALUE_INT64: v->v64 = int64_t(Op::Int64(uint64_t(v->v64))); return sp;
        case VALUE_STRING: {
          double x;
          RefString* const s = v->pRefString;
          // Set before the parse because a failed one may throw, and the variable must not keep a
          // pointer to a released record. After a failure it holds 0.0.
          v->kind = VALUE_REAL;  // the variable no longer holds the record it gives up
          v->val = 0.0;
          if (UnaryStringToReal<Op>(s, frame, &x)) v->val = Op::Real(x);
          return sp;
        }
        // Tells the two operators apart by the spelling of kName: its fourth letter is e in DoNeg
        // and o in DoNot. Renaming either one would pick the wrong set of messages.
        default: BadUnaryVariable(Op::kName[2] == 'N' && Op::kName[3] == 'e', kind, frame); return sp;
      }
    }
    default: return sp;
  }
}

}  // namespace

VM_HANDLER(DoNeg) { return Unary<NegOp>(word, sp, frame); }
VM_HANDLER(DoNot) { return Unary<NotOp>(word, sp, frame); }
