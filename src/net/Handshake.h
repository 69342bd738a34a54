// The engine's own connection handshake and packet framing: the words both ends of a link must
// agree on. Peers written outside the runner (test peers included) read these constants from this
// file, so each is defined here once, one per line, as "name = 0x...".
#pragma once
#include <cstdint>

// Every message of a non-raw socket travels behind {magic, header size, payload length}, all
// little-endian u32 words; the length is signed and a negative one is malformed.
inline constexpr uint32_t kPacketMagic = 0xDEADC0DE;
inline constexpr uint32_t kPacketHeaderSize = 12;
// Debugger packets share the stream: {magic, 44, total length including the header}.
inline constexpr uint32_t kDebugPacketMagic = 0xBE11C0DE;
inline constexpr uint32_t kDebugPacketWord = 44;

// The server greets a new client with this text and its NUL (18 bytes).
inline constexpr char kHandshakeGreeting[] = "ZI:Vuvivu-Zididid";
inline constexpr int32_t kHandshakeGreetingSize = 18;
// The client answers {sig1, sig2, 16, 0}; the server replies {sig1, sig2, 12}.
inline constexpr uint32_t kHandshakeClientSignature1 = 0x4B56C11E;
inline constexpr uint32_t kHandshakeClientSignature2 = 0x9E3779B9;
inline constexpr uint32_t kHandshakeServerSignature1 = 0x4B565E4F;
inline constexpr uint32_t kHandshakeServerSignature2 = 0x7F4A7C15;
inline constexpr int32_t kHandshakeClientAnswerSize = 16;
inline constexpr int32_t kHandshakeServerAnswerSize = 12;
// A refused client gets these 6 bytes, no NUL.
inline constexpr char kServerRefusal[] = "KV:BYE";

// Little-endian words at any alignment.
inline uint32_t Net_ReadU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void Net_WriteU32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}
