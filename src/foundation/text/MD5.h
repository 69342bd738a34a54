// MD5 message digest (RFC 1321), fed in pieces of any size.
#pragma once
#include <cstddef>
#include <cstdint>

struct MD5Context {
  uint32_t count[2];    // message length in bits, low word first
  uint32_t state[4];    // A, B, C, D
  uint8_t buffer[64];   // the partial input block
  uint8_t digest[16];   // filled by MD5_Final
};

void MD5_Init(MD5Context* context);
void MD5_Update(MD5Context* context, const void* bytes, size_t length);
// Pads, finishes and stores the 16 digest bytes in context->digest.
void MD5_Final(MD5Context* context);
