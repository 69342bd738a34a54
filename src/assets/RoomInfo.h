// The room description built-in's readers of stored room data.
#pragma once
#include <cstddef>
#include <cstdint>

// Decodes a tilemap's run-length tile cells into `out` (room for width x height values): a
// control byte with bit 7 set is followed by one 32-bit word repeated (byte & 0x7F) + 1 times; a
// byte below 0x80 by that many words taken as they are. Decoding stops at width x height values
// or at the end of the data, whichever comes first; a word cut short by the end is not used. The
// number of values written.
int32_t RoomInfo_DecodeTiles(const uint8_t* data, size_t length, int32_t width, int32_t height, int32_t* out);
