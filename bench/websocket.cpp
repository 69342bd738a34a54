// The WebSocket client's frame parser on 10^5 messages of 1 KiB against memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "net/WebSocketClient.h"

namespace {

constexpr int kMessages = 100000;
constexpr size_t kSize = 1024;

// Hands the whole stream out in 65,536-byte reads, as a socket would.
class MemoryStream : public WebSocketStream {
 public:
  // Only the pointer is kept, so the string must outlive the stream; the static one from Stream()
  // does.
  explicit MemoryStream(const std::string* bytes) : m_bytes(bytes) {}
  int ConnectStep() override { return 1; }
  // Copies the smaller of the requested size and what is left, then moves m_at past it; once the
  // stream is used up it returns 0.
  int64_t Read(void* buffer, int64_t size) override {
    const size_t n = std::min(size_t(size), m_bytes->size() - m_at);
    memcpy(buffer, m_bytes->data() + m_at, n);
    m_at += n;
    return int64_t(n);
  }
  bool Available() override { return m_at < m_bytes->size(); }
  // All of it waits at once: one pass of the client takes the whole stream.
  int64_t Waiting() override { return int64_t(m_bytes->size() - m_at); }
  // Drops the bytes but reports them all as written, so the client never sees a partial send.
  int64_t Write(const void*, int64_t length) override { return length; }

 private:
  const std::string* m_bytes;
  size_t m_at = 0;
};

const std::string& Stream() {
  static const std::string bytes = [] {
    std::string s = "HTTP/1.1 101 Switching Protocols\r\n\r\n";
    const std::string payload(kSize, 'p');
    // 0x82 is a final binary frame, 0x7e (126) announces a 16-bit length, and 04 00 is 1024 in
    // big-endian, so kSize can't change alone. The explicit 4 keeps the zero byte, where a plain C
    // string would end.
    for (int i = 0; i < kMessages; ++i) s += std::string("\x82\x7e\x04\x00", 4) + payload;
    return s;
  }();
  return bytes;
}

void BM_ClientFrameParser(benchmark::State& state) {
  const std::string& bytes = Stream();
  for (auto _ : state) {
    WebSocketURL url;
    url.host = "bench";
    // m_at never rewinds, so each iteration needs a fresh stream and client, and their set-up is
    // timed too.
    RawWebSocketClient client(0, url, new MemoryStream(&bytes), nullptr);
    client.Update();
    const uint8_t* message;
    int64_t length;
    bool text;
    int64_t total = 0;
    while (client.ReceiveMessage(&message, &length, &text)) total += length;
    benchmark::DoNotOptimize(total);
  }
  // Counts payload only, 102,400,000 bytes an iteration as in BM_Memcpy, which makes the two rates
  // comparable.
  state.SetBytesProcessed(int64_t(state.iterations()) * kMessages * int64_t(kSize));
}
BENCHMARK(BM_ClientFrameParser)->Unit(benchmark::kMillisecond);

void BM_Memcpy(benchmark::State& state) {
  const std::string& bytes = Stream();
  std::vector<uint8_t> out(kSize);
  for (auto _ : state) {
    const char* p = bytes.data() + 37;
    for (int i = 0; i < kMessages; ++i, p += kSize + 4) {
      memcpy(out.data(), p + 4, kSize);
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kMessages * int64_t(kSize));
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

}  // namespace
