// Bytes from the network through the WebSocket client. The first byte picks the reader:
//   0  a connect URL (ParseWebSocketURL), secure by default when bit 7 is set;
//   1  the upgrade reply, arriving in pieces, then frames once it opened;
//   2  the client's frame parser after an open, the input cut into reads, with a small message
//      limit so the oversize path runs too.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "net/WebSocketClient.h"

namespace {

class PieceStream : public WebSocketStream {
 public:
  PieceStream(std::string bytes, uint32_t seed) : m_bytes(std::move(bytes)), m_seed(seed) {}
  int ConnectStep() override { return 1; }
  int64_t Read(void* buffer, int64_t size) override {
    m_seed = m_seed * 1103515245u + 12345u;
    size_t piece = 1 + (m_seed >> 16) % 300;
    piece = std::min({piece, m_bytes.size() - m_at, size_t(size)});
    memcpy(buffer, m_bytes.data() + m_at, piece);
    m_at += piece;
    return int64_t(piece);
  }
  bool Available() override { return m_at < m_bytes.size(); }
  int64_t Waiting() override { return int64_t(m_bytes.size() - m_at) / 2; }
  int64_t Write(const void*, int64_t length) override { return length; }

 private:
  std::string m_bytes;
  size_t m_at = 0;
  uint32_t m_seed;
};

// Frame passes, each reading what was waiting at its start, until the stream is dry.
void Drain(RawWebSocketClient& client, PieceStream& stream) {
  const uint8_t* bytes;
  int64_t length;
  bool text;
  for (int pass = 0; pass < 1000 && !client.IsClosed() && stream.Available(); ++pass) {
    client.BeginReadPass();
    for (int guard = 0; guard < 100000 && client.ReceiveMessage(&bytes, &length, &text); ++guard)
      if (length > 0) (void)bytes[length - 1];
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t mode = data[0] % 3;
  WebSocketURL url;
  url.host = "fuzz";
  url.port = 80;
  if (mode == 0) {
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    ParseWebSocketURL(text.c_str(), data[0] & 0x80, &url);
    return 0;
  }
  // Mode 2 opens with a fixed reply; everything after it is frames.
  std::string bytes = mode == 2 ? "HTTP/1.1 101 OK\r\n\r\n" : "";
  bytes.append(reinterpret_cast<const char*>(data + 2), size - 2);
  PieceStream* stream = new PieceStream(std::move(bytes), data[1]);
  RawWebSocketClient client(1, url, stream, nullptr);
  client.SetMaxMessageSize(64 + data[1] * 16);
  for (int i = 0; i < 10000; ++i) {
    const int r = client.Update();
    if (r == 1) Drain(client, *stream);
    if (r != 0) break;
  }
  return 0;
}
