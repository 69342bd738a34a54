// The ds text form: the strings that the ds_*_write built-ins return and the ds_*_read built-ins
// accept. A little-endian record (u32 tag, then the container's counts and values) written as
// upper-case hexadecimal text. Readers take the tags ending in 1, 2 and 3 of the container's
// hundred (103 stack, 203 queue, 303 list, 403 map, 503 priority, 603 grid; 3 is what is written);
// maps also take a colon text form. A record that is cut short or whose counts claim more values
// than its bytes can hold is refused as a whole.
#pragma once
#include <cstdint>

#include "foundation/values/RValue.h"

class MemoryStream;

// How values are read: the tag's last digit selects 3 -> current, 2 -> version 2, 1 -> version 1;
// the readers' legacy flag selects legacy whatever the tag.
enum DsReadMode : int32_t { DS_READ_CURRENT = 0, DS_READ_LEGACY = 1, DS_READ_V1 = 2, DS_READ_V2 = 3 };

// Arrays nested deeper than this (or holding themselves) are written as undefined; deeper
// nesting is refused on reading.
constexpr int32_t kDsMaxNesting = 1024;

// Appends a u32 kind (marks are never written) and the value's payload.
void WriteValue(MemoryStream* stream, const RValue* value);
// Releases dest, then reads one value into it. False when the bytes end before the value does or
// a count claims more than the bytes left; dest then holds what was read so far (release it).
bool ReadValue(RValue* dest, MemoryStream* stream, int32_t mode);
