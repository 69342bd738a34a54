/*
 * Runs the client end of a WebSocket connection by polling, on top of a stream object. Update is
 * called until the upgrade is accepted or fails; after that BeginReadPass sets how much may be
 * read and ReceiveMessage is called until it returns false. Incoming bytes collect in m_Receive,
 * where m_Start to m_Received is the part not yet parsed, and ParseFrames turns them into
 * messages. Outgoing frames are appended to m_Send, and what the stream does not take stays there
 * for the next flush.
 */
#include "net/WebSocketClient.h"

#include <poll.h>
#include <strings.h>

#include <cstring>

#include "foundation/system/DebugConsole.h"
#include "foundation/system/Time.h"
#include "foundation/text/Base64.h"
#include "net/qzSocket.h"

namespace {

constexpr int64_t kReadChunk = 65536;
// What a refused upgrade may make the client wait for and show: its header, then its body.
constexpr int kMaxReplyHeader = 65536;
constexpr int64_t kMaxRefusalBody = 65536;

// The value of a "Content-Length" header in the reply's header block, or -1 without one. The
// name is compared without case and may have spaces around its colon.
int64_t FindContentLength(const char* header, size_t size) {
  static constexpr char kName[] = "content-length";
  const size_t nameLength = sizeof kName - 1;
  size_t line = 0;
  while (line < size) {
    size_t end = line;
    while (end < size && header[end] != '\r' && header[end] != '\n') ++end;
    // Strictly longer than the name, so there is at least one character left for the colon.
    if (end - line > nameLength && strncasecmp(header + line, kName, nameLength) == 0) {
      size_t at = line + nameLength;
      while (at < end && header[at] == ' ') ++at;
      if (at < end && header[at] == ':') {
        ++at;
        while (at < end && header[at] == ' ') ++at;
        int64_t value = 0;
        bool any = false;
        // The bound stops the digits long before the 64-bit value could overflow.
        while (at < end && header[at] >= '0' && header[at] <= '9' && value < (int64_t(1) << 40)) {
          value = value * 10 + (header[at++] - '0');
          any = true;
        }
        // A header with no digits after the colon is passed over and the search goes on.
        if (any) return value;
      }
    }
    line = end;
    while (line < size && (header[line] == '\r' || header[line] == '\n')) ++line;
  }
  return -1;
}

// Logs each non-empty line on its own. The text has no terminating NUL, so every line is copied
// into a string first.
void LogLines(int32_t socketId, const char* text, size_t size) {
  size_t line = 0;
  while (line < size) {
    size_t end = line;
    while (end < size && text[end] != '\r' && text[end] != '\n') ++end;
    if (end > line) KV_LOG("Socket(%d): %s\n", socketId, std::string(text + line, end - line).c_str());
    line = end;
    while (line < size && (text[line] == '\r' || text[line] == '\n')) ++line;
  }
}

}  // namespace

// ---- Plain stream ----

int64_t RawWebSocketClientStream::Read(void* buffer, int64_t size) { return m_pSocket->Read(buffer, size); }

bool RawWebSocketClientStream::Available() {
  // Readable covers the peer's end of stream too, so the read that follows can see it.
  if (m_pSocket->m_Descriptor < 0) return false;
  // A timeout of 0 makes poll return at once, so this can be asked on every update.
  pollfd p{m_pSocket->m_Descriptor, POLLIN, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR));
}

int64_t RawWebSocketClientStream::Waiting() { return m_pSocket->Available(); }

int64_t RawWebSocketClientStream::Write(const void* bytes, int64_t length) {
  const int64_t n = m_pSocket->Write(bytes, length);
  // An error counts as nothing written: FlushSend then keeps its bytes queued, and Update sees a
  // short write and gives up.
  return n < 0 ? 0 : n;
}

// ---- Client ----

RawWebSocketClient::RawWebSocketClient(int32_t socketId, const WebSocketURL& url, WebSocketStream* stream,
                                       const char* protocol)
    : m_SocketId(socketId), m_URL(url), m_pStream(stream), m_pProtocol(protocol) {
  // Two clock readings fill the 16 bytes the key header calls for; as base64 they take 24
  // characters and a NUL, which fits key.
  uint8_t nonce[16];
  const int64_t first = Time_GetMicroseconds();
  const int64_t second = Time_GetMicroseconds();
  memcpy(nonce, &first, 8);
  memcpy(nonce + 8, &second, 8);
  char key[32];
  base64_encode(nonce, sizeof nonce, key, sizeof key);
  m_Request = "GET " + m_URL.path + " HTTP/1.1\r\n";
  m_Request += "Host: " + m_URL.host;
  // Only port 80 is left out, so a secure URL on its default port still sends "host:443".
  if (m_URL.port != 80) m_Request += ":" + std::to_string(m_URL.port);
  m_Request += "\r\n";
  m_Request += "User-Agent: Kelvane\r\n";
  m_Request += "Upgrade: websocket\r\n";
  m_Request += "Connection: Upgrade\r\n";
  m_Request += std::string("Sec-WebSocket-Key: ") + key + "\r\n";
  m_Request += "Sec-WebSocket-Version: 13\r\n";
  if (m_pProtocol && *m_pProtocol) m_Request += std::string("Sec-WebSocket-Protocol: ") + m_pProtocol + "\r\n";
  m_Request += "\r\n";
}

// The client owns the stream it was constructed with.
RawWebSocketClient::~RawWebSocketClient() { delete m_pStream; }

// Makes one read from the stream and appends the result. It may move or reallocate m_Receive, so
// pointers into the buffer must be fetched again afterwards. False means the read gave nothing or
// failed.
bool RawWebSocketClient::ReadMore() {
  // Parsed bytes are dropped here rather than after every frame, so a message handed out in place
  // is not overwritten before the next read.
  if (m_Start) {
    memmove(m_Receive.data(), m_Receive.data() + m_Start, m_Received - m_Start);
    m_Received -= m_Start;
    m_Start = 0;
  }
  if (m_Receive.size() < m_Received + kReadChunk) m_Receive.resize(m_Received + kReadChunk);
  // A negative budget means no limit; otherwise a read never asks for more than what is left of
  // it.
  const int64_t want = m_ReadBudget >= 0 && m_ReadBudget < kReadChunk ? m_ReadBudget : kReadChunk;
  const int64_t n = m_pStream->Read(m_Receive.data() + m_Received, want);
  if (n <= 0) return false;
  m_Received += size_t(n);
  // Stops at zero, because a negative value would lift the limit.
  if (m_ReadBudget >= 0) m_ReadBudget -= n < m_ReadBudget ? n : m_ReadBudget;
  return true;
}

// Advances the connection by one step without waiting for the reply: 0 means call again, 1 means
// ready for messages, 2 means failed. Results of ConnectStep other than 1 are passed straight on.
int RawWebSocketClient::Update() {
  if (m_HandshakeDone) return 1;
  if (!m_StreamConnected) {
    const int step = m_pStream->ConnectStep();
    if (step != 1) return step;
    m_StreamConnected = true;
  }
  if (!m_RequestSent) {
    // Set before the write so the request is never sent twice; a partial write is treated as
    // failure, not continued.
    m_RequestSent = true;
    if (m_pStream->Write(m_Request.data(), int64_t(m_Request.size())) != int64_t(m_Request.size())) return 2;
  }
  bool readNothing = false;
  if (m_pStream->Available() && !ReadMore()) readNothing = true;
  // Taken after ReadMore, which may have reallocated the buffer.
  const char* text = reinterpret_cast<const char*>(m_Receive.data());
  const char* end = m_Received >= 4 ? static_cast<const char*>(memmem(text, m_Received, "\r\n\r\n", 4)) : nullptr;
  if (!end && m_Received > size_t(kMaxReplyHeader)) {
    KV_LOG("Socket(%d): WebSocket upgrade reply header over %d bytes, giving up.\n", m_SocketId, kMaxReplyHeader);
    return 2;
  }
  // If the stream ended before the blank line arrived, the header can never be completed.
  if (!end) return readNothing ? 2 : 0;
  const size_t headerSize = size_t(end - text) + 4;
  if (headerSize >= 12 && memcmp(text, "HTTP/1.1 101", 12) == 0) {
    // Whatever came after the reply is the first frame data.
    memmove(m_Receive.data(), m_Receive.data() + headerSize, m_Received - headerSize);
    m_Received -= headerSize;
    m_HandshakeDone = true;
    return 1;
  }
  // A refusal: wait for its body (the first 64 KiB of it at most), then show that.
  int64_t contentLength = FindContentLength(text, headerSize);
  // A stated length of 100000 is cut to 65536, so the wait below ends once that much has arrived.
  if (contentLength > kMaxRefusalBody) contentLength = kMaxRefusalBody;
  size_t body = m_Received - headerSize;
  if (contentLength >= 0) {
    if (int64_t(body) < contentLength) return readNothing ? 2 : 0;
  } else if (!readNothing && body < size_t(kMaxRefusalBody) && m_pStream->Available()) {
    return 0;
  }
  if (body > size_t(kMaxRefusalBody)) body = size_t(kMaxRefusalBody);
  // With a stated length the check above has made sure that many bytes are in the buffer.
  const size_t shown = contentLength >= 0 ? size_t(contentLength) : body;
  size_t statusEnd = 0;
  while (statusEnd < headerSize && text[statusEnd] != '\r' && text[statusEnd] != '\n') ++statusEnd;
  KV_LOG("Socket(%d): %s\n", m_SocketId, std::string(text, statusEnd).c_str());
  LogLines(m_SocketId, text + headerSize, shown);
  return 2;
}

// Blocks by repeating Update. A negative ms waits without limit, 0 makes a single attempt, and a
// timeout returns 0, the same as still pending.
int RawWebSocketClient::WaitForConnection(int32_t ms) {
  const int64_t start = Time_GetMicroseconds();
  for (;;) {
    const int r = Update();
    // Sleeps 50 ms on every pass, including the one that succeeds, so the limit can be overrun by
    // about that much.
    Time_SleepMicroseconds(50000);
    if (r != 0) return r;
    if (ms >= 0 && Time_GetMicroseconds() - start >= int64_t(ms) * 1000) return 0;
  }
}

void RawWebSocketClient::FlushSend() {
  if (m_Send.empty()) return;
  const int64_t n = m_pStream->Write(m_Send.data(), int64_t(m_Send.size()));
  // A partial write removes just the part that was taken; the rest stays in front of later frames,
  // which keeps the byte order intact.
  if (n > 0) m_Send.erase(m_Send.begin(), m_Send.begin() + n);
}

// True means the frame was queued; part of it may still wait in m_Send for a later flush.
bool RawWebSocketClient::SendMessage(const uint8_t* bytes, size_t length, bool text) {
  size_t size = 0;
  // The first call only measures, so the queue can be grown by exactly one frame and the second
  // call can write straight into it.
  WebSocket_WriteFrame(nullptr, &size, bytes, length, true, text);
  const size_t at = m_Send.size();
  m_Send.resize(at + size);
  WebSocket_WriteFrame(m_Send.data() + at, &size, bytes, length, true, text);
  FlushSend();
  return true;
}

void RawWebSocketClient::SendClose(uint16_t status) {
  const uint32_t key = uint32_t(Time_GetMicroseconds());
  const uint8_t mask[4] = {uint8_t(key), uint8_t(key >> 8), uint8_t(key >> 16), uint8_t(key >> 24)};
  // 0x88 is a final close frame, 0x82 a masked payload of two bytes. The status goes high byte
  // first: 1002 is 0x03, 0xEA before masking.
  const uint8_t frame[8] = {0x88, 0x82, mask[0], mask[1], mask[2], mask[3], uint8_t((status >> 8) ^ mask[0]),
                            uint8_t((status & 0xFF) ^ mask[1])};
  m_Send.insert(m_Send.end(), frame, frame + sizeof frame);
  FlushSend();
}

void RawWebSocketClient::SendControl(uint8_t opcode) {
  const uint32_t key = uint32_t(Time_GetMicroseconds());
  // The payload is empty, but the mask bit is set and so the four key bytes must still follow.
  // Opcode 10 gives a first byte of 0x8A.
  const uint8_t frame[6] = {uint8_t(0x80 | opcode), 0x80, uint8_t(key), uint8_t(key >> 8), uint8_t(key >> 16),
                            uint8_t(key >> 24)};
  m_Send.insert(m_Send.end(), frame, frame + sizeof frame);
  FlushSend();
}

// Consumes buffered frames until one message is complete, and leaves later frames for the next
// call. An incomplete frame is left where it starts and parsed again from its first byte once more
// data is in.
bool RawWebSocketClient::ParseFrames() {
  uint8_t* const base = m_Receive.data();
  size_t at = m_Start;
  bool complete = false;
  // Bytes still owed to an oversize frame go as they arrive.
  if (m_Skip) {
    // With 100 bytes owed and 30 buffered, 30 go now and 70 stay owed.
    const uint64_t drop = m_Skip < m_Received - at ? m_Skip : m_Received - at;
    at += size_t(drop);
    m_Skip -= drop;
  }
  while (!complete && !m_Closed && m_Received - at >= 2) {
    uint8_t* p = base + at;
    const uint64_t left = m_Received - at;
    const uint8_t b0 = p[0], b1 = p[1];
    const int opcode = b0 & 0x0F;
    const bool fin = b0 & 0x80;
    if (opcode >= 8 && (b1 & 0x7F) > kMaxControlPayload) {
      // A control frame is at most 125 bytes: a longer one is a protocol error, refused before
      // any of its payload is waited for.
      KV_LOG("Socket(%d): Malformed WebSocket control frame (opcode %d, length over %d), closing.\n", m_SocketId,
             opcode, kMaxControlPayload);
      SendClose(kCloseProtocolError);
      m_Closed = true;
      // Nothing after the bad frame is parsed, so the rest of the buffer is discarded.
      at = m_Received;
      break;
    }
    uint64_t header = 2;
    uint64_t payload = b1 & 0x7F;
    if (payload == 126) {
      // Breaking out before at moves keeps the partial header for the next call.
      if (left < 4) break;
      payload = uint64_t(p[2]) << 8 | p[3];
      header = 4;
    } else if (payload == 127) {
      if (left < 10) break;
      payload = 0;
      for (int i = 0; i < 8; ++i) payload = payload << 8 | p[2 + i];
      header = 10;
    }
    const bool masked = b1 & 0x80;
    // The key is the last part of the header, so it lies in the four bytes just before body.
    if (masked) header += 4;
    if (left < header) break;
    // Compared without adding, so a 64-bit length cannot wrap.
    const uint64_t room = left - header;
    const bool whole = payload <= room;
    uint8_t* body = p + header;
    if (opcode == 0 || opcode == 1 || opcode == 2) {
      const bool continuation = opcode == 0;
      if (continuation && m_Dropping) {
        if (!whole) {
          m_Skip = payload - room;
          at = m_Received;
          break;
        }
        if (fin) m_Dropping = false;
        at += size_t(header + payload);
        continue;
      }
      // A frame with opcode 1 or 2 starts a new message, so earlier fragments do not count towards
      // its size.
      const uint64_t assembled = continuation ? m_Message.size() : 0;
      // The payload is tested alone first, so a huge 64-bit length is caught before the addition
      // could wrap.
      if (payload > uint64_t(m_MaxMessage) || assembled + payload > uint64_t(m_MaxMessage)) {
        const uint64_t total = payload > uint64_t(INT64_MAX) - assembled ? uint64_t(INT64_MAX) : assembled + payload;
        KV_LOG("WARNING: Discarding %d byte message on socket %d - use network_set_config() to increase message size "
               "limit\n",
               total > uint64_t(INT32_MAX) ? INT32_MAX : int(total), m_SocketId);
        m_Message.clear();
        // If this was not the final frame, the continuations still to come belong to the discarded
        // message as well.
        m_Dropping = !fin;
        if (!whole) {
          // With a payload of 1000000 and 4000 bytes here, 996000 are left to skip, so an oversize
          // frame is never collected in memory.
          m_Skip = payload - room;
          at = m_Received;
          break;
        }
        at += size_t(header + payload);
        continue;
      }
      if (!whole) break;
      // Unmasks in place. This must happen once per frame, which holds because the frame is whole
      // here and is consumed right after.
      if (masked)
        for (uint64_t i = 0; i < payload; ++i) body[i] ^= body[int64_t(i & 3) - 4];
      if (!continuation && fin) {
        // A whole message in one frame is handed out where it lies.
        m_Message.clear();
        m_pReady = body;
        m_ReadyLength = int64_t(payload);
        m_MessageText = opcode == 1;
      } else if (!continuation) {
        m_Message.assign(body, body + payload);
        // The type is kept from the first fragment, since continuations carry opcode 0 and do not
        // repeat it.
        m_MessageText = opcode == 1;
      } else {
        m_Message.insert(m_Message.end(), body, body + payload);
      }
      // Ends the loop, so the next message cannot overwrite this one before the caller has seen
      // it.
      if (fin) complete = true;
      at += size_t(header + payload);
      continue;
    }
    if (!whole) break;
    if (opcode == 9) {
      SendControl(10);
    } else if (opcode == 10) {
      // nothing to do
    } else if (opcode == 8) {
      if (payload >= 2) {
        // Unmasked in a copy, using the first two key bytes. Status 1000 arrives as 0x03, 0xE8.
        uint8_t code[2] = {body[0], body[1]};
        if (masked) code[0] ^= body[-4], code[1] ^= body[-3];
        KV_LOG("WebSocket connection closed, error code %d.\n", int(code[0]) << 8 | code[1]);
      } else {
        KV_LOG("WebSocket connection closed, no error.\n");
      }
      // Ends the loop too; frames behind the close are not parsed.
      m_Closed = true;
    } else {
      KV_LOG("Unknown WebSocket opcode %d (header is 0x%x, length is %d)\n", opcode, unsigned(b0) << 8 | b1,
             payload > uint64_t(INT32_MAX) ? INT32_MAX : int(payload));
    }
    at += size_t(header + payload);
  }
  m_Start = at;
  // Rewinding an emptied buffer saves the next read a move. The bytes themselves stay put, so
  // m_pReady still points at its message.
  if (m_Start == m_Received) m_Start = m_Received = 0;
  return complete;
}

// Call before a round of ReceiveMessage calls. The budget is what is waiting at this moment, so a
// peer that keeps sending cannot hold the caller in its receive loop.
void RawWebSocketClient::BeginReadPass() {
  const int64_t waiting = m_pStream->Waiting();
  // Readable with nothing counted is the peer's end of stream: one read lets it be seen.
  m_ReadBudget = waiting > 0 ? waiting : m_pStream->Available() ? 1 : 0;
}

// Hands out one message per call, and false when there is none for now or the connection is
// closed. The bytes belong to the client and are good until the next call.
bool RawWebSocketClient::ReceiveMessage(const uint8_t** bytes, int64_t* length, bool* text) {
  if (!m_HandshakeDone) {
    KV_LOG("WARNING: RawWebSocketClient::ReceiveMessage() called before handshake completed\n");
    return false;
  }
  // Cleanup waits until now because the caller was still using the last message. Without a
  // completed message, m_Message holds fragments that must survive between calls.
  if (m_MessageComplete) {
    m_Message.clear();
    // Left set, it would make a message assembled from fragments come out as the old in-place one.
    m_pReady = nullptr;
    m_MessageComplete = false;
  }
  // Gives bytes left over from earlier partial writes another chance, even if nothing new is sent.
  FlushSend();
  if (m_Closed) return false;
  for (;;) {
    // Parsing comes before reading, so messages already buffered are delivered even when the
    // budget is used up.
    if (ParseFrames()) {
      m_MessageComplete = true;
      *bytes = m_pReady ? m_pReady : m_Message.data();
      *length = m_pReady ? m_ReadyLength : int64_t(m_Message.size());
      *text = m_MessageText;
      return true;
    }
    // A spent budget has to be caught here, because a ReadMore that returns nothing is taken as
    // the end of the connection.
    if (m_Closed || m_ReadBudget == 0 || !m_pStream->Available()) return false;
    if (!ReadMore()) {
      m_Closed = true;
      return false;
    }
  }
}
