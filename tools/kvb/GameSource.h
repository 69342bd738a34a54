// The game-source text that kvl-build reads: directives for the header, options, strings,
// variables and functions, `.code NAME ... .end` blocks of assembly, scripts and global scripts
// (see tools/README.md).
#pragma once
#include <string_view>

#include "kvb/GameBuilder.h"

namespace kvb {

// Adds everything the text declares to `builder`; throws Error("file:line: ...") on bad input.
void ReadGameSource(GameBuilder& builder, std::string_view text, std::string_view fileName);

}  // namespace kvb
