// Base64 with the RFC 4648 alphabet and "=" padding.
#pragma once
#include <cstddef>
#include <cstdint>

// Writes the text and a terminating zero. An output smaller than the text plus its terminator is
// left untouched and the error is raised.
void base64_encode(const void* bytes, size_t length, char* output, size_t outputSize);

// The number of bytes Base64_DecodeToBuffer produces for well-formed text, padded or not.
int64_t Base64_DecodedLength(const char* text);

// Decodes up to the end of the text, the first "=" or the first character outside the
// alphabet. Never writes past outputSize bytes: data that does not fit is dropped. With
// terminate set, a zero follows the data when two or more bytes of the output are left, and the
// bytes of a final partial group are only written while one byte stays free behind them.
// Returns the number of data bytes written.
size_t Base64_DecodeToBuffer(const char* text, void* output, size_t outputSize, bool terminate);
