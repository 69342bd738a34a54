// KVL instruction words: opcodes, type codes, the decoded form of one instruction, and the
// translation between the current opcode numbering and the older one (format 14 and below).
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kvb {

enum Op : uint8_t {
  kPush, kPushLocal, kPushGlobal, kPushBuiltin, kPushImmediate, kPop, kDup, kConv,
  kMul, kDiv, kRem, kMod, kAdd, kSub, kAnd, kOr, kXor, kNeg, kNot, kShl, kShr, kSet,
  kBranch, kBranchTrue, kBranchFalse, kCall, kWithBegin, kWithEnd, kRet, kExit, kPopNull, kBreak,
};

enum Type : uint8_t {
  kDouble, kFloat, kInt32, kInt64, kBool, kVariable, kString, kDebugString, kSpecial = 15,
};

// Scopes carried in the immediate of variable accesses (object indices are 0 and up).
namespace scope {
constexpr int kSelf = -1, kOther = -2, kAll = -3, kNoone = -4, kGlobal = -5, kBuiltin = -6,
              kLocal = -7, kSelfOrLocal = -8, kStack = -9, kKeyed = -10, kCaptured = -13,
              kUnresolved = -14, kArgument = -15, kStatic = -16;
}

// Access kind of a variable reference: bits 27-31 of the operand as a 5-bit value.
namespace access {
constexpr uint8_t kCreate = 0x02, kScopeImmediate = 0x04, kInstanceId = 0x08,
                  kWhole = 0x10;
constexpr uint8_t kPlain = kWhole | kScopeImmediate;            // 0xA0000000
constexpr uint8_t kElement = kScopeImmediate;                   // 0x20000000
constexpr uint8_t kElementCreate = kScopeImmediate | kCreate;   // 0x30000000
constexpr uint8_t kElementGrow = kWhole | kScopeImmediate | kCreate;  // 0xB0000000
}

// Sub-operations of the break instruction (its immediate).
namespace brk {
constexpr int kBreakpoint = 0, kCheckIndex = -1, kReadElement = -2, kWriteElement = -3,
              kElementRef = -4, kSetOwner = -5, kStaticTest = -6, kStaticMark = -7,
              kSaveContainer = -8, kRestoreContainer = -9, kNullish = -10, kPushRef = -11;
}

constexpr uint8_t kBreakByte = 0xFF;
constexpr uint8_t kOperandBit = 0x40;     // bit 30 of the word, inside the opcode byte
constexpr uint8_t kHighBits = 0xA0;       // bits 29 and 31: kept by the VM, chosen by no rule

// Branches and the with opcodes: bits 0-22 are a word offset instead of types and immediate.
bool IsJump(uint8_t op);

// Operand bytes after a word whose bit 30 is set, by first type code (code 7 has 4).
int OperandSize(unsigned type);
// The older-form stepping of the code loader, where code 7 has no operand.
int LoaderOperandSize(unsigned type);

enum class Sym : uint8_t { kNone, kVariable, kFunction, kString };

// One decoded instruction. Fields not used by an opcode stay zero; `Canonicalize` derives the
// operand flag from the other fields, so an instruction can be rebuilt from what text shows.
struct Instr {
  uint8_t op = kPush;
  uint8_t high = 0;          // bits 29 and 31 of the opcode byte (never set on break words)
  bool hasOperand = false;   // bit 30
  uint8_t t1 = 0, t2 = 0;    // bits 16-19 and 20-23
  int16_t imm = 0;           // bits 0-15 (DoSet: bits 8-15 hold the compare kind)
  int32_t offset = 0;        // branches and with: signed 23-bit word distance
  bool bit23 = false;        // DoWithBegin: struct form
  bool leave = false;        // DoWithEnd: bits 16-23 = 0xF0
  uint64_t operand = 0;      // raw operand bits (low word first in the code)
  Sym sym = Sym::kNone;      // what the operand names, when the assembler or a reader knows
  std::string name;          // variable or function name, or string text
  std::string label;         // branch target label (assembler side)

  uint8_t CompareKind() const { return static_cast<uint8_t>(static_cast<uint16_t>(imm) >> 8); }
  uint8_t VarKind() const { return static_cast<uint8_t>(operand >> 27); }
  uint32_t VarId() const { return static_cast<uint32_t>(operand) & 0x07FFFFFF; }
};

// Sets the fields that follow from the others (the operand flag, the break byte). False when
// the instruction has no form in the text syntax (for example a Pop whose first type is double).
bool Canonicalize(Instr& in);

// Instruction length in 32-bit words, from the first word alone.
int LengthInWords(uint32_t word);

// Appends the instruction's words (instruction word, then 0-2 operand words).
void Encode(const Instr& in, std::vector<uint32_t>& out);

// Decodes the instruction at words[0]; nullopt when its operand runs past the end.
std::optional<Instr> Decode(std::span<const uint32_t> words);

// Older numbering (format 14 and below) to the current one, as the code loader rewrites a word.
uint32_t TranslateOldWord(uint32_t oldWord);
// The older word for a current one; nullopt when the current form has none (the short push
// forms, DoPopNull with bit 30, compares outside kinds 1-6 or with extra opcode bits).
std::optional<uint32_t> ToOldWord(uint32_t word);
// Rewrites old-form code in place, stepping as the code loader does.
void TranslateOldCode(std::span<uint32_t> words);

// Names used in the text syntax.
const char* Mnemonic(uint8_t op);
std::optional<uint8_t> OpFromMnemonic(std::string_view m);
std::string TypeSuffix(unsigned type);                // "i", "v", "e", "9", ...
std::optional<uint8_t> TypeFromSuffix(std::string_view s);
const char* ScopeName(int scope);                     // nullptr for unnamed scopes
std::optional<int> ScopeFromName(std::string_view s);
const char* CompareName(unsigned kind);               // "lt" .. "gt", nullptr otherwise
std::optional<uint8_t> CompareFromName(std::string_view s);
const char* BreakName(int sub);                       // named break forms, nullptr otherwise
std::optional<int> BreakFromName(std::string_view s);

}  // namespace kvb
