// A readable dump of any data file: the container, every chunk with its fields, and the code
// disassembled with variable, function and string names. Every read is bounds-checked; what
// cannot be parsed is printed as such, so the dump works on damaged or foreign files too.
#pragma once
#include <cstdint>
#include <ostream>
#include <span>
#include <string>

namespace kvb {

void DumpFile(std::span<const uint8_t> file, std::ostream& out);
std::string DumpText(std::span<const uint8_t> file);

}  // namespace kvb
