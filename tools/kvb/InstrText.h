// The text form of one instruction (see tools/README.md) and the lexical helpers shared by the
// assembler, the game-source reader and the dump.
#pragma once
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "kvb/Bytecode.h"

namespace kvb {

// Every malformed input of the builder (assembly text, references, layout limits).
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Splits a line at blanks; a double-quoted string stays one token (quotes included); ';' outside
// quotes starts a comment.
std::vector<std::string> Tokenize(std::string_view line);

std::string Quote(std::string_view text);           // "..." with \n \t \r \\ \" \xHH escapes
std::string Unquote(std::string_view token);        // inverse of Quote; throws Error
bool IsPlainName(std::string_view name);            // [A-Za-z_@][A-Za-z0-9_@]*
std::string NameText(std::string_view name);        // the name, quoted unless plain
std::optional<int64_t> ParseInteger(std::string_view text);  // decimal or 0x hex, signed
int64_t ParseIntegerIn(std::string_view text, int64_t min, int64_t max, const char* what);

// Text of an instruction: jumps show `label` (or the word offset when it is empty), operands
// with a symbol show `name`. Call only with an instruction that `Canonicalize` accepted.
std::string FormatInstr(const Instr& in);

// Parses the tokens of one instruction line; symbols are left in `sym`/`name`/`label` for the
// assembler to resolve. Throws Error with a message that names the offending token.
Instr ParseInstr(const std::vector<std::string>& tokens);

}  // namespace kvb
