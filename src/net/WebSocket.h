// RFC 6455 pieces shared by the sockets and servers: the URL of a WebSocket connect, the frame
// writer, the server's accept key. The client object lives in WebSocketClient.h.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// A control frame (close, ping, pong) carries at most this many payload bytes; a longer one is
// refused with a close of status 1002 (protocol error).
inline constexpr int kMaxControlPayload = 125;
inline constexpr uint16_t kCloseProtocolError = 1002;

struct WebSocketURL {
  int32_t secure = 0;
  std::string host;
  uint16_t port = 0;
  std::string path = "/";
};

// False (with the reason in *error when given) when the text is not a WebSocket URL.
bool ParseWebSocketURL(const char* text, bool defaultSecure, WebSocketURL* out, std::string* error = nullptr);

// Frames one message (FIN set; 0x81 text, 0x82 binary) into destination when *size (its room) is
// enough (null only measures); *size is then always set to the frame's size. Masked frames take a key from
// the microsecond clock.
bool WebSocket_WriteFrame(uint8_t* destination, size_t* size, const uint8_t* bytes, size_t length, bool masked,
                          bool text);

// The frame's header for a payload of that length (no key bytes): its size, 2 to 10.
size_t WebSocket_FrameHeader(uint8_t* out, uint64_t length, bool masked, bool text);

// The Sec-WebSocket-Accept value for a client's key: base64(SHA-1(key + the RFC's GUID)), 28
// characters and a NUL.
void WebSocket_AcceptKey(const char* key, size_t keyLength, char out[29]);
