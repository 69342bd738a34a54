// Integer to text in any base from 2 to 36.
#pragma once
#include <cstdint>

// Room for 32 binary digits, a sign and the terminator.
constexpr int kIntToTextBufferSize = 34;

// Writes `value` in `base` (digits 0-9 then a-z, a leading '-' when negative) into `buffer`,
// which must hold kIntToTextBufferSize characters, and returns it. A base outside 2..36 writes
// the empty text. The most negative value converts without overflow.
char* IntToText(int32_t value, char* buffer, int32_t base);
