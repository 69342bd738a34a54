/*
 * Converts instructions between packed words and Instr fields, and between the current opcode
 * numbering and an older one. The top byte holds the opcode in its low five bits and flags above,
 * one of which announces operand words. Below it, jumps carry a signed 23-bit offset and bit 23,
 * while other instructions carry two 4-bit types and a 16-bit immediate. Encode and Decode have to
 * agree on this layout, and the name tables serve lookups in both directions.
 */
#include "kvb/Bytecode.h"

#include <array>
#include <cstring>

namespace kvb {

namespace {

// Indexed by the old opcode number. Old 17 to 22 all become 21, because the old numbering had one
// opcode for each comparison kind.
constexpr std::array<uint8_t, 32> kOldOpcodeMap = {
    0, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
    20, 21, 21, 21, 21, 21, 21, 22, 23, 24, 25, 26, 27, 28, 29, 31,
};

constexpr const char* kMnemonics[32] = {
    "push", "pushloc", "pushglb", "pushbltn", "pushi", "pop", "dup", "conv",
    "mul", "div", "rem", "mod", "add", "sub", "and", "or",
    "xor", "neg", "not", "shl", "shr", "cmp", "b", "bt",
    "bf", "call", "with", "endwith", "ret", "exit", "popz", "break",
};

struct Named { const char* name; int value; };

constexpr Named kScopes[] = {
    {"self", scope::kSelf}, {"other", scope::kOther}, {"all", scope::kAll},
    {"noone", scope::kNoone}, {"global", scope::kGlobal}, {"builtin", scope::kBuiltin},
    {"local", scope::kLocal}, {"selforlocal", scope::kSelfOrLocal}, {"stack", scope::kStack},
    {"keyed", scope::kKeyed}, {"captured", scope::kCaptured}, {"unresolved", scope::kUnresolved},
    {"arg", scope::kArgument}, {"static", scope::kStatic},
};

constexpr Named kCompares[] = {
    {"lt", 1}, {"le", 2}, {"eq", 3}, {"ne", 4}, {"ge", 5}, {"gt", 6},
};

constexpr Named kBreaks[] = {
    {"breakpoint", brk::kBreakpoint}, {"chkindex", brk::kCheckIndex},
    {"readelem", brk::kReadElement}, {"writeelem", brk::kWriteElement},
    {"elemref", brk::kElementRef}, {"setowner", brk::kSetOwner},
    {"statictest", brk::kStaticTest}, {"staticmark", brk::kStaticMark},
    {"savecontainer", brk::kSaveContainer}, {"restorecontainer", brk::kRestoreContainer},
    {"isnullish", brk::kNullish}, {"pushref", brk::kPushRef},
};

// Gives null for a value without a name, so callers have to test the result.
template <size_t N>
const char* NameOf(const Named (&table)[N], int value) {
  for (const Named& n : table)
    if (n.value == value) return n.name;
  return nullptr;
}

template <size_t N>
std::optional<int> ValueOf(const Named (&table)[N], std::string_view name) {
  for (const Named& n : table)
    if (name == n.name) return n.value;
  return std::nullopt;
}

// Shifting left by 9 moves bit 22 into the sign position and drops bit 23 and above; shifting back
// spreads the sign, so 0x7FFFFA becomes -6.
int32_t SignExtend23(uint32_t v) {
  return static_cast<int32_t>(v << 9) >> 9;
}

}  // namespace

bool IsJump(uint8_t op) {
  return op == kBranch || op == kBranchTrue || op == kBranchFalse || op == kWithBegin ||
         op == kWithEnd;
}

int OperandSize(unsigned type) {
  static constexpr int kSizes[8] = {8, 4, 4, 8, 4, 4, 4, 4};
  return type < 8 ? kSizes[type] : 0;
}

// Differs from OperandSize in giving 0 for type 7. The mask lets a caller pass the whole type
// byte, with the second type still in its upper half.
int LoaderOperandSize(unsigned type) {
  type &= 0xF;
  return type < 7 ? OperandSize(type) : 0;
}

// Derives hasOperand from the opcode and types, then tells whether the remaining fields fit the
// instruction's plain form. An add with a nonzero immediate, for example, gives false.
bool Canonicalize(Instr& in) {
  if (in.op == kBreak) {
    in.high = 0;
    in.hasOperand = true;
    return true;
  }
  if (IsJump(in.op)) {
    in.hasOperand = false;
    if (in.op == kWithEnd && in.leave) return in.imm == 0;
    // Bit 23 is accepted on the opening with only.
    return in.bit23 ? in.op == kWithBegin : true;
  }
  bool immShown = false;
  switch (in.op) {
    case kPush:
      // Types 0 to 7 bring operand words and then need a zero immediate; from type 8 on the
      // immediate may hold a value. A variable push keeps the caller's hasOperand.
      if (in.t1 != kVariable) in.hasOperand = OperandSize(in.t1) > 0;
      immShown = in.t1 == kVariable || !in.hasOperand;
      break;
    case kPushLocal: case kPushGlobal: case kPushBuiltin:
      in.hasOperand = true;
      return in.t1 == kVariable;
    case kPop:
      in.hasOperand = in.t1 != kSpecial;
      return in.t1 == kVariable || in.t1 == kInt32 || in.t1 == kSpecial;
    case kCall:
      in.hasOperand = in.t1 == kInt32;
      return in.t1 == kInt32 || in.t1 == kVariable;
    case kSet:
      in.hasOperand = false;
      // The comparison kind sits in the immediate's high byte, so 0x0300 (eq) passes and a set low
      // byte does not.
      return (in.imm & 0xFF) == 0;
    case kPushImmediate: case kDup:
      immShown = true;
      [[fallthrough]];
    default:
      in.hasOperand = false;
  }
  return immShown || in.imm == 0;
}

// With the operand bit set, type 0 gives 3 words, type 2 gives 2, and types from 8 up still give
// 1.
int LengthInWords(uint32_t word) {
  if (!(word & 0x40000000)) return 1;
  return 1 + OperandSize((word >> 16) & 0xF) / 4;
}

void Encode(const Instr& in, std::vector<uint32_t>& out) {
  uint8_t byte = in.op == kBreak ? kBreakByte
                                 : static_cast<uint8_t>((in.op & 0x1F) | (in.high & kHighBits) |
                                                        (in.hasOperand ? kOperandBit : 0));
  uint32_t w = static_cast<uint32_t>(byte) << 24;
  if (IsJump(in.op) && !(in.op == kWithEnd && in.leave)) {
    w |= (static_cast<uint32_t>(in.offset) & 0x7FFFFF) | (in.bit23 ? 0x800000u : 0u);
  } else if (in.op == kWithEnd) {
    // This is the 0xF0 mark by which Decode tells the leave form from an offset.
    w |= 0xF00000u | static_cast<uint16_t>(in.imm);
  } else {
    w |= (static_cast<uint32_t>(in.t2 & 0xF) << 20) | (static_cast<uint32_t>(in.t1 & 0xF) << 16) |
         static_cast<uint16_t>(in.imm);
  }
  out.push_back(w);
  // Tests the byte and not in.hasOperand, because a break takes its fixed byte whatever that field
  // says.
  if (!(byte & kOperandBit)) return;
  int size = OperandSize(in.t1);
  // The low half goes first, and Decode joins the halves in the same order.
  if (size >= 4) out.push_back(static_cast<uint32_t>(in.operand));
  if (size == 8) out.push_back(static_cast<uint32_t>(in.operand >> 32));
}

std::optional<Instr> Decode(std::span<const uint32_t> words) {
  if (words.empty()) return std::nullopt;
  uint32_t w = words[0];
  size_t length = static_cast<size_t>(LengthInWords(w));
  // An instruction whose operand would run past the end gives nothing, so words[1] and words[2]
  // are in range below.
  if (length > words.size()) return std::nullopt;
  Instr in;
  uint8_t byte = static_cast<uint8_t>(w >> 24);
  in.op = byte & 0x1F;
  in.high = byte == kBreakByte ? 0 : byte & kHighBits;
  in.hasOperand = byte & kOperandBit;
  if (IsJump(in.op) && !(in.op == kWithEnd && ((w >> 16) & 0xFF) == 0xF0)) {
    in.offset = SignExtend23(w & 0x7FFFFF);
    in.bit23 = w & 0x800000;
  } else {
    in.leave = in.op == kWithEnd;
    in.t1 = (w >> 16) & 0xF;
    in.t2 = (w >> 20) & 0xF;
    in.imm = static_cast<int16_t>(w & 0xFFFF);
  }
  if (length >= 2) in.operand = words[1];
  if (length == 3) in.operand |= static_cast<uint64_t>(words[2]) << 32;
  return in;
}

uint32_t TranslateOldWord(uint32_t oldWord) {
  uint8_t oldByte = static_cast<uint8_t>(oldWord >> 24);
  uint8_t n = kOldOpcodeMap[oldByte & 0x1F];
  uint32_t w = (oldWord & 0xE0FFFFFF) | (static_cast<uint32_t>(n) << 24);
  // The kind moves from the opcode into bits 8 to 15: 0x13550000 has old opcode 19, kind 3, and
  // becomes 0x15550300.
  if (n == kSet) w = (w & 0xFFFF00FF) | (static_cast<uint32_t>(static_cast<uint8_t>(oldByte - 16)) << 8);
  return w;
}

std::optional<uint32_t> ToOldWord(uint32_t word) {
  uint8_t byte = static_cast<uint8_t>(word >> 24);
  uint8_t n = byte & 0x1F;
  uint8_t high = byte & 0xE0;
  auto with = [&](uint8_t oldNumber) {
    return (word & 0xE0FFFFFF) | (static_cast<uint32_t>(oldNumber) << 24);
  };
  if (n == kBreak) return word;  // old 31 is 31, break words included
  // The old numbering has no counterpart for these four pushes.
  if (n >= kPushLocal && n <= kPushImmediate) return std::nullopt;
  if (n == kPopNull) {
    if ((high | 0x1F) == 0xFF) return std::nullopt;  // would read back as a break word
    return with(31);
  }
  if (n == kSet) {
    uint8_t kind = static_cast<uint8_t>(word >> 8);
    // Kinds 1 to 6 become old 17 to 22. High bits are refused because TranslateOldWord subtracts
    // 16 from the whole byte and would read them as part of the kind.
    if (kind < 1 || kind > 6 || high != 0) return std::nullopt;
    return (word & 0x00FF00FF) | (static_cast<uint32_t>(16 + kind) << 24);
  }
  if (n == kPush) return with(0);
  // Undoes the map's two shifts: pop goes from 5 to 1, and b from 22 to 23.
  return with(n <= kShr ? n - 4 : n + 1);
}

void TranslateOldCode(std::span<uint32_t> words) {
  size_t i = 0;
  while (i < words.size()) {
    uint32_t w = words[i];
    words[i] = TranslateOldWord(w);
    i += 1;
    // Operand words are stepped over, or their data would be rewritten as opcodes. An operand cut
    // off by the end just ends the loop.
    if (w & 0x40000000) i += static_cast<size_t>(LoaderOperandSize((w >> 16) & 0xFF) / 4);
  }
}

const char* Mnemonic(uint8_t op) {
  return kMnemonics[op & 0x1F];
}

std::optional<uint8_t> OpFromMnemonic(std::string_view m) {
  for (uint8_t i = 0; i < 32; ++i)
    if (m == kMnemonics[i]) return i;
  return std::nullopt;
}

// Types without a letter are written as their number, so 9 gives "9".
std::string TypeSuffix(unsigned type) {
  static constexpr char kLetters[] = "dfilbvsx";
  if (type < 8) return std::string(1, kLetters[type]);
  if (type == kSpecial) return "e";
  return std::to_string(type);
}

std::optional<uint8_t> TypeFromSuffix(std::string_view s) {
  // Trying each type's own suffix keeps the reader in step with TypeSuffix: "i" gives 2.
  for (uint8_t t = 0; t < 16; ++t)
    if (s == TypeSuffix(t)) return t;
  return std::nullopt;
}

const char* ScopeName(int scope) { return NameOf(kScopes, scope); }
std::optional<int> ScopeFromName(std::string_view s) { return ValueOf(kScopes, s); }
const char* CompareName(unsigned kind) { return NameOf(kCompares, static_cast<int>(kind)); }

std::optional<uint8_t> CompareFromName(std::string_view s) {
  if (auto v = ValueOf(kCompares, s)) return static_cast<uint8_t>(*v);
  return std::nullopt;
}

const char* BreakName(int sub) { return NameOf(kBreaks, sub); }
std::optional<int> BreakFromName(std::string_view s) { return ValueOf(kBreaks, s); }

}  // namespace kvb
