// The WebSocket client: URLs, the upgrade request and reply, frames both ways against a peer the
// test plays, the client's frame parser on a scripted stream, and the client against the
// engine's own WebSocket server.
#include "NetFixture.h"
#include "net/WebSocketClient.h"

#include <set>

namespace {

using namespace std::string_literals;
using WSClient = Net;

// Each row pairs a text with the expected result. `defaultSecure` matters only when the text has
// no scheme: "example.com/x" with true becomes secure on port 443, while "example.com" with false
// gets port 80. A missing path becomes "/".
TEST(WebSocketURLs, Parse) {
  const struct {
    const char* text;
    bool defaultSecure;
    bool ok;
    // Failing rows leave this and the fields below at their defaults, because the loop moves on
    // before comparing them.
    int secure = 0;
    const char* host = nullptr;
    int port = 0;
    const char* path = nullptr;
  } cases[] = {
      {"ws://example.com:8080/chat", false, true, 0, "example.com", 8080, "/chat"},
      {"ws://example.com", false, true, 0, "example.com", 80, "/"},
      {"wss://example.com", false, true, 1, "example.com", 443, "/"},
      {"example.com/x", true, true, 1, "example.com", 443, "/x"},
      {"example.com", false, true, 0, "example.com", 80, "/"},
      {"ws:///host:1/", false, true, 0, "host", 1, "/"},
      {"ws://h:65535", false, true, 0, "h", 65535, "/"},
      {"http://example.com", false, false},
      {"ws://example.com:70000", false, false},
      {"ws://example.com:99999999999999999999", false, false},
      {"ws://", false, false},
      {"ws://:80/", false, false},
      {"ws://h:/", false, false},
      {"ws://h:80x", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    WebSocketURL url;
    std::string error;
    ASSERT_EQ(ParseWebSocketURL(c.text, c.defaultSecure, &url, &error), c.ok);
    if (!c.ok) {
      EXPECT_EQ(error, "Invalid WebSocket URL '"s + c.text + "'");
      continue;
    }
    // The `continue` above keeps failing rows away from here. Their `host` and `path` are null and
    // must not be compared with a std::string.
    EXPECT_EQ(url.secure, c.secure);
    EXPECT_EQ(url.host, c.host);
    EXPECT_EQ(url.port, c.port);
    EXPECT_EQ(url.path, c.path);
  }
}

// A stream the test scripts: reads come from `in`, writes go to `out`.
class ScriptedStream : public WebSocketStream {
 public:
  // An empty `in` stands for a quiet connection, not a closed one: Read then returns 0. Tests also
  // look at what is left in `in` to see how much the client took.
  std::string in, out;
  // Reports the connection as made at the first step, so a single Update() gets as far as writing
  // the upgrade request.
  int ConnectStep() override { return 1; }
  int64_t Read(void* buffer, int64_t size) override {
    const size_t n = std::min(size_t(size), in.size());
    memcpy(buffer, in.data(), n);
    in.erase(0, n);
    return int64_t(n);
  }
  bool Available() override { return !in.empty(); }
  int64_t Waiting() override { return int64_t(in.size()); }
  int64_t Write(const void* bytes, int64_t length) override {
    // Takes every write whole, so tests on this stream don't exercise partial writes.
    out.append(static_cast<const char*>(bytes), size_t(length));
    return length;
  }
};

// Builds an unmasked frame as a server sends it. Up to 125 bytes the length sits in the second
// byte; 126 there announces two length bytes and 127 announces eight, high byte first. A payload
// of 300 bytes gives 126, 0x01, 0x2C. With `fin` false the frame is a fragment, to be followed by
// frames of opcode 0.
std::string ServerFrame(int opcode, const std::string& payload, bool fin = true) {
  std::string f(1, char((fin ? 0x80 : 0) | opcode));
  if (payload.size() < 126) {
    f += char(payload.size());
  } else if (payload.size() < 65536) {
    f += char(126);
    f += char(payload.size() >> 8);
    f += char(payload.size() & 0xFF);
  } else {
    f += char(127);
    // Most significant byte first: 70000 is 0x11170, so the eight bytes end in 01 11 70 after five
    // zeros. The cast to 64 bits keeps the shift by 56 valid even where size_t is narrower.
    for (int i = 7; i >= 0; --i) f += char((uint64_t(payload.size()) >> (8 * i)) & 0xFF);
  }
  return f + payload;
}

// Unmasks one client frame: its opcode byte and payload; empty when it is not a masked frame.
bool ReadClientFrame(std::string* bytes, int* head, std::string* payload) {
  // Six bytes is the smallest masked frame: two of header and four of mask key. The top bit of the
  // second byte says that a key is present.
  if (bytes->size() < 6 || !((*bytes)[1] & 0x80)) return false;
  // `at` ends as the offset of the mask key: 2, 4 or 10 depending on the length form. The payload
  // starts four bytes after it.
  size_t length = uint8_t((*bytes)[1]) & 0x7F, at = 2;
  if (length == 126) {
    length = size_t(uint8_t((*bytes)[2])) << 8 | uint8_t((*bytes)[3]);
    at = 4;
  } else if (length == 127) {
    length = 0;
    for (int i = 0; i < 8; ++i) length = length << 8 | uint8_t((*bytes)[2 + i]);
    at = 10;
  }
  // An incomplete frame returns false with `bytes`, `head` and `payload` all unchanged.
  if (bytes->size() < at + 4 + length) return false;
  *head = uint8_t((*bytes)[0]);
  payload->clear();
  // The four key bytes repeat over the payload, so payload byte 5 is XORed with key byte 1.
  for (size_t i = 0; i < length; ++i) *payload += char((*bytes)[at + 4 + i] ^ (*bytes)[at + (i & 3)]);
  // Only this frame is removed, so calling again reads the next one and a test can check that
  // nothing else was sent.
  bytes->erase(0, at + 4 + length);
  return true;
}

// A client wired to a scripted stream. `stream` must stay declared before `client`: members are
// initialised in declaration order, and the client's constructor is handed the pointer. The socket
// number 3 is the one that the expected log lines show as "Socket(3)".
struct Scripted {
  ScriptedStream* stream = new ScriptedStream;
  RawWebSocketClient client;
  explicit Scripted(const char* url = "ws://h/", const char* protocol = nullptr)
      : client(3, Parse(url), stream, protocol) {}
  // The parse result is not checked here, so tests must pass URLs that are valid.
  static WebSocketURL Parse(const char* url) {
    WebSocketURL u;
    ParseWebSocketURL(url, false, &u);
    return u;
  }
  // Completes the handshake in one Update(): the stream connects at once and the reply is already
  // waiting. The request is then cleared from `out`, leaving only frames for later checks. A
  // failed ASSERT here returns from Open() only; the calling test carries on.
  void Open() {
    stream->in = "HTTP/1.1 101 Switching Protocols\r\n\r\n";
    ASSERT_EQ(client.Update(), 1);
    stream->out.clear();
  }
  // Every message now ready, as "t:" or "b:" + bytes.
  std::vector<std::string> Messages() {
    std::vector<std::string> got;
    const uint8_t* bytes;
    int64_t length;
    bool text;
    // Each message is copied into a string before the next ReceiveMessage() call, so nothing
    // depends on how long the client keeps `bytes` valid.
    while (client.ReceiveMessage(&bytes, &length, &text))
      got.push_back((text ? "t:" : "b:") + std::string(reinterpret_cast<const char*>(bytes), size_t(length)));
    return got;
  }
};

// The key can't be known in advance, so it is cut out of the sent request and put into the
// expected text; the rest must match exactly, header order included. The Host line leaves out port
// 80 for ws but is expected to carry 443 for wss.
TEST(WebSocketClient, UpgradeRequestByteForByte) {
  const struct {
    const char* url;
    const char* protocol;
    const char* host;
    const char* path;
    const char* protocolLine;
  } cases[] = {
      {"ws://example.com/chat", nullptr, "example.com", "/chat", ""},
      {"wss://example.com", "v1.chat", "example.com:443", "/", "Sec-WebSocket-Protocol: v1.chat\r\n"},
      {"ws://example.com:8080", nullptr, "example.com:8080", "/", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    Scripted s(c.url, c.protocol);
    // Update() gives 0 while the upgrade is pending, 1 once it is open and 2 when it has failed.
    EXPECT_EQ(s.client.Update(), 0);
    const std::string& sent = s.stream->out;
    const size_t keyAt = sent.find("Sec-WebSocket-Key: ");
    ASSERT_NE(keyAt, std::string::npos);
    // The header name with its colon and space is 19 characters long. Sixteen bytes in base64 take
    // 24 characters, the last two being "==".
    const std::string key = sent.substr(keyAt + 19, 24);
    EXPECT_EQ(key.size(), 24u);
    EXPECT_EQ(key.substr(22), "==");
    EXPECT_EQ(sent, "GET "s + c.path + " HTTP/1.1\r\nHost: " + c.host +
                        "\r\nUser-Agent: Kelvane\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " +
                        key + "\r\nSec-WebSocket-Version: 13\r\n" + c.protocolLine + "\r\n");
  }
}

TEST(WebSocketClient, ReplyOpensAndKeepsLaterBytesAsFrames) {
  Scripted s;
  s.stream->in = "HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept: not-checked\r\n";
  EXPECT_EQ(s.client.Update(), 0);
  // These two bytes complete the blank line that ends the header. The frame behind them arrives in
  // the same read and must go to the frame parser rather than be lost with the header.
  s.stream->in = "\r\n" + ServerFrame(1, "hello");
  EXPECT_EQ(s.client.Update(), 1);
  EXPECT_EQ(s.Messages(), std::vector<std::string>{"t:hello"});
}

TEST(WebSocketClient, RefusalWaitsForItsBodyThenLogsIt) {
  Scripted s;
  LogCapture log;
  // The odd case and the space before the colon check that the length is still recognised. Only
  // two of the five body bytes are here, so the refusal stays pending and unlogged until "pe!"
  // completes them.
  s.stream->in = "HTTP/1.1 403 Forbidden\r\ncontent-length : 5\r\n\r\nno";
  EXPECT_EQ(s.client.Update(), 0);
  EXPECT_FALSE(log.Contains("403"));
  s.stream->in = "pe!";
  EXPECT_EQ(s.client.Update(), 2);
  EXPECT_TRUE(log.Contains("Socket(3): HTTP/1.1 403 Forbidden\n"));
  EXPECT_TRUE(log.Contains("Socket(3): nope!\n"));
  // Without a length the body runs until nothing more comes.
  Scripted t;
  t.stream->in = "HTTP/1.1 500 Oops\r\n\r\nline one\r\nline two";
  EXPECT_EQ(t.client.Update(), 2);
  // Each line of the body gets its own log line with the socket prefix.
  EXPECT_TRUE(log.Contains("Socket(3): line one\nSocket(3): line two\n"));
}

TEST(WebSocketClient, ReceiveBeforeTheHandshakeWarns) {
  Scripted s;
  LogCapture log;
  // Update() was never called, so the first ReceiveMessage() must return false and warn.
  EXPECT_TRUE(s.Messages().empty());
  EXPECT_TRUE(log.Contains("WARNING: RawWebSocketClient::ReceiveMessage() called before handshake completed\n"));
}

TEST(WebSocketClient, Frames) {
  // More than 65535 bytes, so ServerFrame() uses the eight-byte length form.
  const std::string big(70000, 'z');
  // In the close row, 0x03 0xE9 is 3 * 256 + 233 = 1001, and the text frame behind it must not be
  // delivered. In the unknown opcode row the logged header 0x8503 is the final bit with opcode 5,
  // then length 3; exactly those three bytes are skipped, so the next frame still parses.
  const struct {
    const char* name;
    std::string in;
    std::vector<std::string> messages;
    // Null means the log is not checked for that row.
    const char* log;
    bool closed;
  } cases[] = {
      {"text and binary", ServerFrame(1, "a") + ServerFrame(2, "\x01\x02"s), {"t:a", "b:\x01\x02"s}, nullptr, false},
      {"text plus two continuations is one text message",
       ServerFrame(1, "frag", false) + ServerFrame(0, "men", false) + ServerFrame(0, "ted"), {"t:fragmented"}, nullptr,
       false},
      {"16-bit and 64-bit lengths", ServerFrame(2, std::string(300, 'y')) + ServerFrame(2, big),
       {"b:" + std::string(300, 'y'), "b:" + big}, nullptr, false},
      {"pong ignored", ServerFrame(10, "") + ServerFrame(1, "x"), {"t:x"}, nullptr, false},
      {"close with a code", ServerFrame(8, "\x03\xe9"s) + ServerFrame(1, "late"), {},
       "WebSocket connection closed, error code 1001.\n", true},
      {"close without a code", ServerFrame(8, ""), {}, "WebSocket connection closed, no error.\n", true},
      {"unknown opcode skipped", ServerFrame(5, "abc") + ServerFrame(1, "after"), {"t:after"},
       "Unknown WebSocket opcode 5 (header is 0x8503, length is 3)\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new client for each row, since a close or an unfinished fragment would otherwise carry
    // over into the next.
    Scripted s;
    s.Open();
    LogCapture log;
    s.stream->in = c.in;
    EXPECT_EQ(s.Messages(), c.messages);
    if (c.log) { EXPECT_TRUE(log.Contains(c.log)) << log.Text(); }
    EXPECT_EQ(s.client.IsClosed(), c.closed);
  }
}

TEST(WebSocketClient, FramesSplitAcrossReadsAndPingsGetMaskedPongs) {
  Scripted s;
  s.Open();
  // The 200-byte text needs the 126 length form, so the splits below also fall inside the extended
  // length.
  const std::string all = ServerFrame(9, "") + ServerFrame(1, std::string(200, 'q'));
  std::vector<std::string> got;
  for (char ch : all) {
    // Assigning instead of appending relies on Messages() having drained the previous byte. The
    // client must keep the partial frame itself, between calls that return no message.
    s.stream->in = std::string(1, ch);
    for (auto& m : s.Messages()) got.push_back(m);
  }
  EXPECT_EQ(got, std::vector<std::string>{"t:" + std::string(200, 'q')});
  int head = 0;
  std::string payload;
  ASSERT_TRUE(ReadClientFrame(&s.stream->out, &head, &payload));
  // 0x8A is the final bit plus opcode 10, a pong. It echoes the ping's empty payload, and the
  // empty `out` below shows that it was sent just once.
  EXPECT_EQ(head, 0x8A);
  EXPECT_EQ(payload, "");
  EXPECT_TRUE(s.stream->out.empty());
}

TEST(WebSocketClient, SentMessagesAreMasked) {
  Scripted s;
  s.Open();
  EXPECT_TRUE(s.client.SendMessage(reinterpret_cast<const uint8_t*>("hello"), 5, true));
  // The leading zero byte shows that the given length counts, not a terminator. The last argument
  // picks the opcode: true gives text (0x81), false gives binary (0x82).
  EXPECT_TRUE(s.client.SendMessage(reinterpret_cast<const uint8_t*>("\x00\x01"), 2, false));
  int head = 0;
  std::string payload;
  ASSERT_TRUE(ReadClientFrame(&s.stream->out, &head, &payload));
  EXPECT_EQ(head, 0x81);
  EXPECT_EQ(payload, "hello");
  ASSERT_TRUE(ReadClientFrame(&s.stream->out, &head, &payload));
  EXPECT_EQ(head, 0x82);
  EXPECT_EQ(payload, "\x00\x01"s);
}

TEST(WebSocketClient, OversizeMessagesAreSkippedAndTheConnectionKept) {
  Scripted s;
  s.Open();
  // With a limit of 8, the first two fragments reach 5 and then 9 bytes. The closing fragment
  // "abc" has to be swallowed with them, though it would fit by itself.
  s.client.SetMaxMessageSize(8);
  LogCapture log;
  // Fragments over the limit together; a whole frame too large; one arriving in parts; then one
  // that fits.
  const std::string large = ServerFrame(2, std::string(5000, 'L'));
  s.stream->in = ServerFrame(2, "12345", false) + ServerFrame(0, "6789", false) + ServerFrame(0, "abc") +
                 ServerFrame(2, "0123456789") + large.substr(0, 100);
  EXPECT_TRUE(s.Messages().empty());
  // The large frame is 5004 bytes with its header, of which 100 came in the first read. The client
  // has to remember to skip the other 4904 to find the start of "fits".
  s.stream->in = large.substr(100) + ServerFrame(1, "fits");
  EXPECT_EQ(s.Messages(), std::vector<std::string>{"t:fits"});
  // One warning per discarded message, not one per fragment or read.
  EXPECT_EQ(log.Count("WARNING: Discarding"), 3u) << log.Text();
  EXPECT_TRUE(log.Contains("Discarding 5000 byte message on socket 3"));
  EXPECT_FALSE(s.client.IsClosed());
}

TEST(WebSocketClient, HugeDeclaredLengthNeverWraps) {
  Scripted s;
  s.Open();
  // The declared length below is 2^64 - 16, far over this limit. Read as a signed number it is
  // -16, and adding 16 or more to it wraps round to a small value, so a careless size check could
  // let it through.
  s.client.SetMaxMessageSize(1 << 20);
  LogCapture log;
  // A 64-bit length near 2^64 with a few bytes after it: dropped, never read past the buffer.
  s.stream->in = "\x82\x7f\xff\xff\xff\xff\xff\xff\xff\xf0"s + "abc";
  EXPECT_TRUE(s.Messages().empty());
  EXPECT_TRUE(log.Contains("WARNING: Discarding"));
}

TEST(WebSocketClient, ControlFramesOver125BytesCloseWith1002AndHoldNothing) {
  // Long enough to show from the unread remainder whether the client stopped reading after the bad
  // header.
  const std::string tail(200000, 'p');
  const struct {
    const char* name;
    std::string head;
  } cases[] = {
      {"ping declaring 2^40 bytes", "\x89\x7f\x00\x00\x01\x00\x00\x00\x00\x00"s},
      {"pong declaring 126 bytes", "\x8a\x7e\x00\x7e"s},
      {"close declaring 300 bytes", "\x88\x7e\x01\x2c"s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scripted s;
    s.Open();
    LogCapture log;
    // The valid message ahead of the bad frame must still be delivered.
    s.stream->in = ServerFrame(1, "before") + c.head + tail;
    EXPECT_EQ(s.Messages(), std::vector<std::string>{"t:before"});
    EXPECT_TRUE(s.client.IsClosed());
    EXPECT_TRUE(log.Contains("Socket(3): Malformed WebSocket control frame")) << log.Text();
    // The link is dropped there: what follows is never read in.
    EXPECT_GT(s.stream->in.size(), tail.size() - 65536);
    int head = 0;
    std::string payload;
    ASSERT_TRUE(ReadClientFrame(&s.stream->out, &head, &payload));
    // The client answers with a close frame (0x88) whose payload 0x03 0xEA is 3 * 256 + 234 =
    // 1002.
    EXPECT_EQ(head, 0x88);
    EXPECT_EQ(payload, "\x03\xea"s);
  }
  // A control frame of exactly 125 bytes is still a ping.
  Scripted s;
  s.Open();
  s.stream->in = ServerFrame(9, std::string(125, 'k')) + ServerFrame(1, "after");
  EXPECT_EQ(s.Messages(), std::vector<std::string>{"t:after"});
  EXPECT_FALSE(s.client.IsClosed());
}

// A peer that keeps sending: every read finds more 3-byte frames, though only `waiting` bytes
// were there when asked.
class EndlessStream : public WebSocketStream {
 public:
  // Counts the frame bytes handed out, without the handshake reply. It also fixes the position in
  // the three-byte pattern, so a read that ends inside a frame is continued correctly by the next.
  int64_t read = 0;
  int ConnectStep() override { return 1; }
  int64_t Read(void* buffer, int64_t size) override {
    if (!open) {
      const std::string reply = "HTTP/1.1 101 Switching Protocols\r\n\r\n";
      open = true;
      memcpy(buffer, reply.data(), reply.size());
      return int64_t(reply.size());
    }
    uint8_t* out = static_cast<uint8_t*>(buffer);
    // The pattern is one whole frame: 0x82 for final binary, length 1, then "z".
    for (int64_t i = 0; i < size; ++i) out[i] = "\x82\x01z"[(read + i) % 3];
    read += size;
    return size;
  }
  // Ends the supply at 64 MiB, so a client that ignores the waiting amount fails the test instead
  // of looping forever.
  bool Available() override { return read < (int64_t(64) << 20); }
  int64_t Waiting() override { return 3000; }
  int64_t Write(const void*, int64_t length) override { return length; }

 private:
  bool open = false;
};

TEST(WebSocketClient, OnePassReadsNoMoreThanWasWaiting) {
  EndlessStream* stream = new EndlessStream;
  RawWebSocketClient client(3, Scripted::Parse("ws://h/"), stream, nullptr);
  ASSERT_EQ(client.Update(), 1);
  // The second pass shows that BeginReadPass() grants a new allowance; without one, it would read
  // nothing.
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    const int64_t before = stream->read;
    client.BeginReadPass();
    const uint8_t* bytes;
    int64_t length;
    bool text;
    int messages = 0;
    while (client.ReceiveMessage(&bytes, &length, &text)) ++messages;
    EXPECT_EQ(stream->read - before, 3000);
    // 3000 bytes hold exactly 1000 frames of three bytes, so no partial frame is left between
    // passes.
    EXPECT_EQ(messages, 1000);
  }
}

TEST(WebSocketClient, RefusalWithAHugeBodyShowsItsFirst64KiB) {
  const struct {
    const char* name;
    std::string header;
  } cases[] = {
      {"declared 2^40 bytes", "HTTP/1.1 403 Forbidden\r\nContent-Length: 1099511627776\r\n\r\n"},
      {"no length", "HTTP/1.1 403 Forbidden\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scripted s;
    LogCapture log;
    // The 'b' run alone is longer than 64 KiB (65536 bytes), so the shown part must end before the
    // first 'c'.
    s.stream->in = c.header + std::string(70000, 'b') + "\n" + std::string(300000, 'c');
    int state = 0;
    // The bounded loop turns a client that waits for the whole declared body into a failure: its
    // state would still be 0 after ten updates.
    for (int i = 0; i < 10 && state == 0; ++i) state = s.client.Update();
    EXPECT_EQ(state, 2);
    EXPECT_TRUE(log.Contains("Socket(3): HTTP/1.1 403 Forbidden\n"));
    // Looks for two in a row, because a single 'c' could turn up in ordinary log text.
    EXPECT_FALSE(log.Contains("c"s + "c"));
    EXPECT_GT(s.stream->in.size(), 200000u);
  }
  // A header that never ends is given up too.
  Scripted t;
  LogCapture log;
  // The blank line that ends a header never comes, so only the size limit can finish this attempt.
  t.stream->in = "HTTP/1.1 403 Forbidden\r\nX: " + std::string(1 << 20, 'h');
  int state = 0;
  for (int i = 0; i < 40 && state == 0; ++i) state = t.client.Update();
  EXPECT_EQ(state, 2);
  EXPECT_TRUE(log.Contains("WebSocket upgrade reply header over 65536 bytes"));
}

// ---- Over loopback ----

TEST_F(WSClient, AgainstAPeerTheTestPlays) {
  // Plays the server by hand. In these tests event "4" carries the connect result, "3" received
  // data and "1" a client accepted by a server.
  NetEvents events;
  Listener listener(0);
  const int listenerPort = listener.Port();
  const double ws = R("network_create_socket", {Num(6)});
  EXPECT_EQ(R("network_connect_raw_async", {Num(ws), S(("ws://127.0.0.1:" + std::to_string(listenerPort) + "/chat").c_str()), Num(0)}), ws);
  Peer peer = listener.Accept();
  ASSERT_GE(peer.fd(), 0);
  Pump(50);
  const std::string request = peer.Receive();
  // rfind() with position 0 can match only at the start, which makes this a "begins with" check.
  EXPECT_EQ(request.rfind("GET /chat HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(listenerPort) + "\r\n", 0), 0u) << request;
  // The TCP connection exists, but the upgrade is unanswered, so the script must not be told of a
  // result yet.
  EXPECT_TRUE(events.OfType("4").empty());
  // The reply and the first frame go out in one write, so the greeting may reach the client
  // together with the header.
  peer.Send("HTTP/1.1 101 Switching Protocols\r\n\r\n" + ServerFrame(1, "greeting"));
  const auto opened = WaitFor(events, "4");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].Get("succeeded"), "1");
  const auto data = WaitFor(events, "3");
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(data[0].payload, "greeting");
  // Scripts see text as message type 2, which is not the frame opcode 1. The send below uses the
  // same 2 and produces a 0x81 frame.
  EXPECT_EQ(data[0].Get("message_type"), "2");
  EXPECT_EQ(R("network_send_raw", {Num(ws), Buffer("out"), Num(3), Num(2)}), 3);
  // Nine bytes are two of header, four of mask key and three of payload.
  std::string sent = peer.Receive(9);
  int head = 0;
  std::string payload;
  ASSERT_TRUE(ReadClientFrame(&sent, &head, &payload));
  EXPECT_EQ(head, 0x81);
  EXPECT_EQ(payload, "out");
}

TEST_F(WSClient, RefusedUpgradeGivesAFailedConnect) {
  NetEvents events;
  Listener listener(0);
  const int listenerPort = listener.Port();
  const double ws = R("network_create_socket", {Num(6)});
  LogCapture log;
  EXPECT_EQ(R("network_connect_raw_async", {Num(ws), S(("ws://127.0.0.1:" + std::to_string(listenerPort) + "/").c_str()), Num(0)}), ws);
  Peer peer = listener.Accept();
  Pump(30);
  peer.Send("HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone");
  const auto result = WaitFor(events, "4");
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(result[0].Get("succeeded"), "0");
  // The socket number is assigned at run time, so the match starts after it.
  EXPECT_TRUE(log.Contains("): HTTP/1.1 404 Not Found\n"));
  EXPECT_TRUE(log.Contains("): gone\n"));
}

TEST_F(WSClient, InsecureURLOnASecureSocketIsUpgraded) {
  const double wss = R("network_create_socket", {Num(7)});
  LogCapture log;
  g_network_connect_timeout = 200;
  // Nothing listens there: the upgrade is logged before the connect fails.
  R("network_connect_async", {Num(wss), S("ws://127.0.0.1/"), Num(0)});
  EXPECT_TRUE(log.Contains(
      "Socket type is eSocketType_wss, but URL (ws://127.0.0.1/) is insecure - upgrading to wss://\n"));
  // The URL names no port, so the upgrade must also move the default from 80 to 443, not just set
  // the secure flag.
  EXPECT_EQ(SocketOf(int(wss))->m_pWSURL->port, 443);
  EXPECT_EQ(SocketOf(int(wss))->m_pWSURL->secure, 1);
}

TEST_F(WSClient, ClientAndTheEnginesOwnServerTalk) {
  NetEvents events;
  R("network_create_server_raw", {Num(6), Num(27303), Num(4)});
  const double ws = R("network_create_socket", {Num(6)});
  // The server runs on this thread, so only an asynchronous connect lets it answer.
  EXPECT_EQ(R("network_connect_raw_async", {Num(ws), S("ws://127.0.0.1:27303/"), Num(0)}), ws);
  ASSERT_EQ(WaitFor(events, "4").size(), 1u);
  EXPECT_EQ(events.OfType("4")[0].Get("succeeded"), "1");
  const auto accepted = events.OfType("1");
  ASSERT_EQ(accepted.size(), 1u);
  EXPECT_EQ(R("network_send_raw", {Num(ws), Buffer("to server"), Num(9), Num(2)}), 9);
  const auto data = WaitFor(events, "3");
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(data[0].payload, "to server");
  EXPECT_EQ(data[0].Get("message_type"), "2");
  // The accept event names the server's end of the connection; sending on it reaches the client.
  const double client = std::stod(accepted[0].Get("socket"));
  EXPECT_EQ(R("network_send_raw", {Num(client), Buffer("to client"), Num(9), Num(1)}), 9);
  // The earlier data event is still in the list, so the wait is for two and the new one is at
  // index 1.
  const auto back = WaitFor(events, "3", 2);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[1].payload, "to client");
  EXPECT_EQ(back[1].Get("message_type"), "1");
}

TEST_F(WSClient, EngineHandshakeOverMessagesWithTheEnginesOwnServer) {
  NetEvents events;
  LogCapture log;
  R("network_create_server", {Num(6), Num(27304), Num(4)});
  // Synchronous: the wait serves the game's servers, so the open and the handshake complete.
  const double sync = R("network_create_socket", {Num(6)});
  // The synchronous connect returns 0 for success, unlike the asynchronous one, which returns the
  // socket's number straight away.
  EXPECT_EQ(R("network_connect", {Num(sync), S("ws://127.0.0.1:27304/"), Num(0)}), 0) << log.Text();
  EXPECT_TRUE(log.Contains("Handshake completed.")) << log.Text();
  // Asynchronous: "succeeded" only once the handshake is done.
  const double async = R("network_create_socket", {Num(6)});
  EXPECT_EQ(R("network_connect_async", {Num(async), S("ws://127.0.0.1:27304/"), Num(0)}), async);
  const auto opened = WaitFor(events, "4");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].Get("succeeded"), "1");
  EXPECT_EQ(opened[0].Get("socket"), std::to_string(int(async)));
  EXPECT_FALSE(SocketOf(int(async))->m_HandshakePending);
  // One accept event for each of the two connections; their sockets are used below to send back to
  // both clients.
  const auto joined = WaitFor(events, "1", 2);
  ASSERT_EQ(joined.size(), 2u);
  // Engine packets both ways; no greeting or answer reaches the scripts as data.
  EXPECT_EQ(R("network_send_packet", {Num(sync), Buffer("from sync"), Num(9)}), 9);
  EXPECT_EQ(R("network_send_packet", {Num(async), Buffer("from async"), Num(10)}), 10);
  for (const auto& j : joined)
    EXPECT_EQ(R("network_send_packet", {Num(std::stod(j.Get("socket"))), Buffer("to client"), Num(9)}), 9);
  const auto data = WaitFor(events, "3", 4);
  ASSERT_EQ(data.size(), 4u) << log.Text();
  // Arrival order across the sockets isn't fixed, so the payloads are compared without order. A
  // plain set would merge the two "to client" entries and hide a lost one.
  std::multiset<std::string> got;
  for (const auto& d : data) got.insert(d.payload);
  EXPECT_EQ(got, (std::multiset<std::string>{"from sync", "from async", "to client", "to client"}));
  EXPECT_FALSE(log.Contains("login failed"));
  EXPECT_FALSE(log.Contains("didn't like it"));
}

// Each handshake step must be exactly one message. One byte too many fails, and so does a first
// part of nine bytes: the client doesn't wait for another message to complete it.
TEST_F(WSClient, HandshakeMessagesOfTheWrongSizeFailTheConnect) {
  const struct {
    const char* name;
    std::string greeting;
    const char* log;
  } cases[] = {
      {"greeting one byte long", Greeting() + "x", "Handshake step 1 failed (format mismatch)."},
      {"greeting split over two messages", Greeting().substr(0, 9), "Handshake step 1 failed (format mismatch)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NetEvents events;
    Listener listener(0);
    const double ws = R("network_create_socket", {Num(6)});
    LogCapture log;
    R("network_connect_async", {Num(ws), S(("ws://127.0.0.1:" + std::to_string(listener.Port()) + "/").c_str()), Num(0)});
    Peer peer = listener.Accept();
    Pump(30);
    peer.Send("HTTP/1.1 101 Switching Protocols\r\n\r\n" + ServerFrame(2, c.greeting));
    const auto result = WaitFor(events, "4");
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0].Get("succeeded"), "0");
    EXPECT_TRUE(log.Contains(c.log)) << log.Text();
    // A rejected greeting must not leak to the scripts as received data.
    EXPECT_TRUE(events.OfType("3").empty());
  }
}

// A message on a connected engine socket that is no engine packet is dropped with a line.
TEST_F(WSClient, AMessageThatIsNoPacketIsDropped) {
  NetEvents events;
  Listener listener(0);
  const double ws = R("network_create_socket", {Num(6)});
  LogCapture log;
  R("network_connect_async", {Num(ws), S(("ws://127.0.0.1:" + std::to_string(listener.Port()) + "/").c_str()), Num(0)});
  Peer peer = listener.Accept();
  Pump(30);
  peer.Send("HTTP/1.1 101 Switching Protocols\r\n\r\n" + ServerFrame(2, Greeting()));
  Pump(60);
  std::string sent = peer.Receive();
  const size_t body = sent.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos);
  // Nothing was read from the peer before, so the upgrade request and the client's handshake
  // answer came in together. The request is cut off through its blank line to leave the frame
  // first.
  sent.erase(0, body + 4);
  int head = 0;
  std::string answer;
  ASSERT_TRUE(ReadClientFrame(&sent, &head, &answer));
  EXPECT_EQ(head, 0x82);
  EXPECT_EQ(answer, ClientAnswer());
  // The connect succeeds only after this third message: greeting from the server, answer from the
  // client, then the server's answer.
  peer.Send(ServerFrame(2, ServerAnswer()));
  const auto result = WaitFor(events, "4");
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(result[0].Get("succeeded"), "1");
  // The bad message comes first, so receiving "a packet" shows that the drop neither closes the
  // connection nor loses what follows.
  peer.Send(ServerFrame(2, "not a packet") + ServerFrame(2, Packet("a packet")));
  const auto data = WaitFor(events, "3");
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(data[0].payload, "a packet");
  EXPECT_TRUE(log.Contains("Got a WebSocket message, but UnpackKVX() didn't like it, dropping!\n")) << log.Text();
}

}  // namespace
