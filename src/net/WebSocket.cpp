#include "net/WebSocket.h"

#include <cstring>

#include "foundation/system/Time.h"
#include "foundation/text/Base64.h"
#include "foundation/text/SHA1.h"

bool ParseWebSocketURL(const char* text, bool, WebSocketURL*, std::string* error) {
  // The WebSocket client is not built yet, so no URL is accepted and type 6 and 7 connects fail.
  if (error) *error = std::string("Invalid WebSocket URL '") + (text ? text : "") + "'";
  return false;
}

size_t WebSocket_FrameHeader(uint8_t* out, uint64_t length, bool masked, bool text) {
  const uint8_t maskBit = masked ? 0x80 : 0;
  out[0] = text ? 0x81 : 0x82;
  if (length < 126) {
    out[1] = uint8_t(maskBit | length);
    return 2;
  }
  if (length < 65536) {
    out[1] = uint8_t(maskBit | 126);
    out[2] = uint8_t(length >> 8);
    out[3] = uint8_t(length);
    return 4;
  }
  out[1] = uint8_t(maskBit | 127);
  for (int i = 0; i < 8; ++i) out[2 + i] = uint8_t(length >> (56 - 8 * i));
  return 10;
}

bool WebSocket_WriteFrame(uint8_t* destination, size_t* size, const uint8_t* bytes, size_t length, bool masked,
                          bool text) {
  uint8_t head[10];
  const size_t header = WebSocket_FrameHeader(head, length, masked, text);
  const size_t need = header + (masked ? 4 : 0) + length;
  const bool fits = destination && *size >= need;
  *size = need;
  if (!fits) return false;
  memcpy(destination, head, header);
  uint8_t* p = destination + header;
  if (!masked) {
    if (length) memcpy(p, bytes, length);
    return true;
  }
  const uint32_t key = uint32_t(Time_GetMicroseconds());
  const uint8_t k[4] = {uint8_t(key), uint8_t(key >> 8), uint8_t(key >> 16), uint8_t(key >> 24)};
  memcpy(p, k, 4);
  p += 4;
  for (size_t i = 0; i < length; ++i) p[i] = bytes[i] ^ k[i & 3];
  return true;
}

void WebSocket_AcceptKey(const char* key, size_t keyLength, char out[29]) {
  static constexpr char kGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  SHA1Context sha;
  SHA1_Digest2(&sha, key, keyLength, kGuid, sizeof kGuid - 1);
  uint8_t digest[20];
  for (int i = 0; i < 5; ++i) {
    digest[i * 4] = uint8_t(sha.hash[i] >> 24);
    digest[i * 4 + 1] = uint8_t(sha.hash[i] >> 16);
    digest[i * 4 + 2] = uint8_t(sha.hash[i] >> 8);
    digest[i * 4 + 3] = uint8_t(sha.hash[i]);
  }
  base64_encode(digest, sizeof digest, out, 29);
}
