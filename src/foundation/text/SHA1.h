// SHA-1 message digest (FIPS 180), fed in pieces of any size.
#pragma once
#include <cstddef>
#include <cstdint>

struct SHA1Context {
  uint32_t hash[5];      // H0..H4: the digest once SHA1_Result has succeeded
  uint32_t lengthLow;    // message length in bits
  uint32_t lengthHigh;
  int32_t blockIndex;    // bytes held in block
  uint8_t block[64];
  int32_t computed;      // padded and finished; further input corrupts the context
  int32_t corrupted;
};

void SHA1_Reset(SHA1Context* context);
// Input after a finished result, or past 2^64 bits in all, marks the context corrupted.
void SHA1_Input(SHA1Context* context, const void* bytes, size_t length);
// Pads and finishes once; later calls change nothing. False only for a corrupted context.
bool SHA1_Result(SHA1Context* context);

// The digest of two pieces one after the other, in a fresh context.
void SHA1_Digest2(SHA1Context* context, const void* a, size_t aLength, const void* b, size_t bLength);
// The digest's 40 lower-case hexadecimal digits and a terminating zero.
void SHA1_WriteHex(const SHA1Context* context, char out[41]);
