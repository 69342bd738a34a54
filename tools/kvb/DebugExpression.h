// The compiled-expression record a debugger sends for a watch or a breakpoint condition: the
// expression's text, its instruction words, and the names and texts the runtime binds before it
// runs them (variables, functions, the expression's own string table).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kvb {

// Assembles `assembly` (the assembler's text; `push.s` texts go to the expression's own table and
// are sent as debugger-string pushes) and writes the record. Variable and function names stay
// names, with the byte offsets of the instructions that use them.
std::vector<uint8_t> WriteDebugExpression(std::string_view text, std::string_view assembly);

}  // namespace kvb
