/*
 * Parses a WebSocket URL into its parts, writes frames for either side and computes the server's
 * handshake answer. The functions keep no state between calls, so everything passes through their
 * arguments. The frame writer lets the header function encode the length into a small local buffer
 * first, because the payload's place depends on how long that header turns out.
 */
#include "net/WebSocket.h"

#include <cstring>

#include "foundation/system/Time.h"
#include "foundation/text/Base64.h"
#include "foundation/text/SHA1.h"

bool ParseWebSocketURL(const char* text, bool defaultSecure, WebSocketURL* out, std::string* error) {
  const std::string url = text ? text : "";
  auto fail = [&]() {
    if (error) *error = "Invalid WebSocket URL '" + url + "'";
    return false;
  };
  // Filled locally and moved out at the very end, so a failed parse leaves *out untouched.
  WebSocketURL parsed;
  size_t at = 0;
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos) {
    parsed.secure = defaultSecure ? 1 : 0;
  } else {
    const std::string name = url.substr(0, scheme);
    if (name == "ws") parsed.secure = 0;
    else if (name == "wss") parsed.secure = 1;
    else return fail();
    at = scheme + 3;
  }
  while (at < url.size() && url[at] == '/') ++at;
  const size_t hostEnd = url.find_first_of("/:", at);
  parsed.host = url.substr(at, hostEnd == std::string::npos ? std::string::npos : hostEnd - at);
  if (parsed.host.empty()) return fail();
  at = hostEnd == std::string::npos ? url.size() : hostEnd;
  if (at < url.size() && url[at] == ':') {
    ++at;
    uint32_t port = 0;
    size_t digits = 0;
    // Stop counting once past the largest port so a long run of digits cannot wrap.
    while (at < url.size() && url[at] >= '0' && url[at] <= '9') {
      // A port of 70000 stops the arithmetic at 70000 and is refused below; further digits are
      // still consumed and counted.
      if (port <= 65535) port = port * 10 + uint32_t(url[at] - '0');
      ++at;
      ++digits;
    }
    if (digits == 0 || port > 65535) return fail();
    parsed.port = uint16_t(port);
  } else {
    parsed.port = parsed.secure ? 443 : 80;
  }
  if (at == url.size()) parsed.path = "/";
  else if (url[at] == '/') parsed.path.assign(url, at);
  else return fail();
  if (out) *out = std::move(parsed);
  return true;
}

size_t WebSocket_FrameHeader(uint8_t* out, uint64_t length, bool masked, bool text) {
  const uint8_t maskBit = masked ? 0x80 : 0;
  out[0] = text ? 0x81 : 0x82;
  if (length < 126) {
    out[1] = uint8_t(maskBit | length);
    return 2;
  }
  // Longer lengths go high byte first: 300 becomes 126, 0x01, 0x2C.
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
  // Must be worked out before *size is overwritten, since *size holds the caller's room until
  // then.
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
  // The key travels in front of the payload, and XOR with the same four bytes restores it.
  for (size_t i = 0; i < length; ++i) p[i] = bytes[i] ^ k[i & 3];
  return true;
}

void WebSocket_AcceptKey(const char* key, size_t keyLength, char out[29]) {
  static constexpr char kGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  SHA1Context sha;
  SHA1_Digest2(&sha, key, keyLength, kGuid, sizeof kGuid - 1);
  uint8_t digest[20];
  // The hash words are laid out high byte first, as SHA-1 defines its digest, whatever the
  // machine's byte order.
  for (int i = 0; i < 5; ++i) {
    digest[i * 4] = uint8_t(sha.hash[i] >> 24);
    digest[i * 4 + 1] = uint8_t(sha.hash[i] >> 16);
    digest[i * 4 + 2] = uint8_t(sha.hash[i] >> 8);
    digest[i * 4 + 3] = uint8_t(sha.hash[i]);
  }
  base64_encode(digest, sizeof digest, out, 29);
}
