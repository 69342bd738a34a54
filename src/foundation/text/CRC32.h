// CRC-32 over the reflected polynomial 0xEDB88320 with the register starting at 0xFFFFFFFF and
// no final inversion: the complement of the common zip/PNG CRC-32 of the same bytes. ds map keys,
// value hashes, reliable datagrams and buffers all use this form, so it must never change.
#pragma once
#include <cstdint>

// Builds the table once; must run on the main thread before any thread computes a CRC.
void CRC32_InitTable();

// A length below 1 gives 0xFFFFFFFF.
uint32_t CRC32_Compute(const void* bytes, int64_t length);
// Over the bytes of a zero-terminated text; null or empty text gives 0xFFFFFFFF.
uint32_t CRC32_ComputeString(const char* text);
