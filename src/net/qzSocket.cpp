// The socket object: framing, delivery, the client side of the engine handshake and the connect
// state machine. The platform calls are in SocketPlatform.cpp.
#include "net/qzSocket.h"

#include <cstdlib>
#include <cstring>

#include "foundation/system/DebugConsole.h"
#include "foundation/system/Time.h"
#include "foundation/threads/Mutex.h"
#include "io/Buffer.h"
#include "net/Handshake.h"
#include "net/Network.h"
#include "net/Reliable.h"
#include "net/WebSocketClient.h"
#include "net/WebSocket.h"
#include "net/qzServer.h"

namespace {

// Grows a byte block to at least need bytes; false when it cannot (the block is unchanged).
bool GrowBlock(uint8_t** block, int32_t* capacity, int64_t need) {
  if (need <= *capacity) return true;
  if (need > INT32_MAX) return false;
  // Doubling keeps repeated small growth cheap: from 4096, a need of 5000 gives 8192 and a need of
  // 20000 gives 20000. The cap keeps the capacity within int32_t.
  int64_t size = int64_t(*capacity) * 2;
  if (size < need) size = need;
  if (size > INT32_MAX) size = INT32_MAX;
  uint8_t* grown = static_cast<uint8_t*>(realloc(*block, size_t(size)));
  if (!grown) return false;
  *block = grown;
  *capacity = int32_t(size);
  return true;
}

int64_t Elapsed(int64_t since) { return Time_GetMicroseconds() - since; }
// The limit is in milliseconds and Elapsed in microseconds, hence the factor; the cast avoids
// 32-bit overflow.
bool TimedOut(int64_t since) { return Elapsed(since) > int64_t(g_network_connect_timeout) * 1000; }

}  // namespace

qzSocket::qzSocket(int32_t type, int32_t maxMessageSize) : m_Type(type), m_MaxMessageSize(maxMessageSize) {}

qzSocket::qzSocket(int descriptor, int32_t type, int32_t maxMessageSize, bool allocate)
    : m_Descriptor(descriptor), m_Type(type), m_MaxMessageSize(maxMessageSize) {
  if (allocate) AllocReceiveBuffer(4096);
}

qzSocket::~qzSocket() {
  // Goes first: the client object's stream points at this socket, and the client still holds the
  // m_pWSProtocol text freed below.
  DestroyWebSocketClient();
  delete m_pWSURL;
  free(m_pReceiveBuffer);
  free(m_pSendBuffer);
  free(m_pPending);
  free(m_pWSPending);
  free(m_pWSAssembly);
  free(m_pWSProtocol);
  delete m_pDebugBuffer;
  Close();
  m_MulticastJoined.clear();
}

// Old contents are lost. On failure the pointer is null and the size 0 together, so later growth
// through realloc still works.
void qzSocket::AllocReceiveBuffer(int32_t size) {
  free(m_pReceiveBuffer);
  m_pReceiveBuffer = static_cast<uint8_t*>(malloc(size_t(size)));
  m_ReceiveSize = m_pReceiveBuffer ? size : 0;
}

bool qzSocket::GrowSend(int64_t size) {
  // The buffer is kept between sends and grows to exactly the size asked for. A refused or failed
  // growth leaves the old block usable.
  if (size <= m_SendSize) return true;
  if (size > INT32_MAX) return false;
  uint8_t* grown = static_cast<uint8_t*>(realloc(m_pSendBuffer, size_t(size)));
  if (!grown) return false;
  m_pSendBuffer = grown;
  m_SendSize = int32_t(size);
  return true;
}

void qzSocket::HexDump(const char* prefix, const uint8_t* bytes, int64_t length) {
  KV_LOG("%s", prefix);
  for (int64_t line = 0; line < length; line += 16) {
    // A full line needs 12 characters for the offset, 48 for the hex, 1 for the tab, 32 for the
    // text and a closing zero: 94 of the 128.
    char text[16 * 6 + 32];
    int used = snprintf(text, sizeof text, "%08x :: ", unsigned(line));
    const int64_t end = line + 16 < length ? line + 16 : length;
    for (int64_t i = line; i < end; ++i) used += snprintf(text + used, sizeof text - size_t(used), " %02x", bytes[i]);
    used += snprintf(text + used, sizeof text - size_t(used), "\t");
    for (int64_t i = line; i < end; ++i) {
      const uint8_t c = bytes[i];
      used += snprintf(text + used, sizeof text - size_t(used), " %c", c >= 32 && c < 127 ? c : '.');
    }
    KV_LOG("%s\n", text);
  }
}

// ---- Framing ----

bool UnpackKVX(qzSocket* s, uint8_t** pBegin, uint8_t** pEnd, uint8_t** message, int32_t* length) {
  // Yields one message per call and moves *pBegin past it, so callers loop until false. The
  // message points into the caller's bytes or into the pending block and must be used before the
  // next call. On false the range is empty, with an unfinished stream packet saved for the next
  // read.
  uint8_t* begin = *pBegin;
  uint8_t* end = *pEnd;
  // 1. The rest of a discarded oversize message.
  if (s->m_SkipCount > 0) {
    // With 500 bytes still to skip, a read of 200 is dropped whole and leaves 300; a following
    // read of 400 loses 300 and its last 100 are parsed.
    const int64_t drop = end - begin < s->m_SkipCount ? end - begin : s->m_SkipCount;
    begin += drop;
    s->m_SkipCount -= drop;
  }
  // 2. An incomplete packet from an earlier read goes in front.
  if (s->m_PendingCount > 0) {
    const int64_t have = end - begin;
    if (!GrowBlock(&s->m_pPending, &s->m_PendingCapacity, s->m_PendingCount + have)) {
      s->m_PendingCount = 0;
      *pBegin = *pEnd = end;
      return false;
    }
    if (have) memcpy(s->m_pPending + s->m_PendingCount, begin, size_t(have));
    begin = s->m_pPending;
    end = s->m_pPending + s->m_PendingCount + have;
    // The saved bytes are now part of the range being parsed. If they still counted as pending,
    // the next call of the loop would put them in front again.
    s->m_PendingCount = 0;
  }
  const int64_t available = end - begin;
  const bool stream = Socket_IsStreamType(s->m_Type);
  auto yield = [&](uint8_t* at, int64_t size, uint8_t* next) {
    *message = at;
    *length = int32_t(size);
    *pBegin = next;
    *pEnd = end;
    return true;
  };
  auto keepPending = [&](uint8_t* from) {
    const int64_t tail = end - from;
    if (tail > 0) {
      // The tail may already lie in the pending block, often at its front already (a large packet
      // arriving read by read): then nothing moves, so each byte is copied in once.
      if (from == s->m_pPending) {
        s->m_PendingCount = int32_t(tail);
      } else if (GrowBlock(&s->m_pPending, &s->m_PendingCapacity, tail)) {
        // A tail that lies inside the pending block already fits its capacity, so GrowBlock does
        // not move the block from under it. The regions can overlap, hence memmove.
        memmove(s->m_pPending, from, size_t(tail));
        s->m_PendingCount = int32_t(tail);
      }
    }
    *pBegin = *pEnd = end;
    return false;
  };
  if (available <= 0) {
    *pBegin = *pEnd = end;
    return false;
  }
  // 3. A server's client mid-handshake: its 16-byte answer, or its whole upgrade request.
  if (s->m_pOwner && s->m_ClientState == eClient_AwaitingAnswer) {
    // The answer may arrive in pieces, so a short one waits. Bytes after it stay in the range for
    // the next call, by which time the client's state has changed.
    if (available < kHandshakeClientAnswerSize) return keepPending(begin);
    return yield(begin, kHandshakeClientAnswerSize, begin + kHandshakeClientAnswerSize);
  }
  if (s->m_pOwner && s->m_ClientState == eClient_UpgradePending) return yield(begin, available, end);
  // 4. Raw streams carry no framing.
  if (s->m_Raw && stream) return yield(begin, available, end);
  // 5. Engine and debugger packets.
  uint8_t* p = begin;
  bool malformed = false;
  // The loop goes round again only to step over an oversize packet that is here in full; the first
  // acceptable packet returns.
  while (end - p >= int64_t(kPacketHeaderSize)) {
    const uint32_t magic = Net_ReadU32(p);
    const uint32_t word = Net_ReadU32(p + 4);
    // Read as signed, so a count with the top bit set turns negative and is rejected as malformed.
    const int32_t count = int32_t(Net_ReadU32(p + 8));
    int64_t packet, payloadAt;
    if (magic == kPacketMagic && word == kPacketHeaderSize) {
      if (count < 0) {
        malformed = true;
        break;
      }
      packet = int64_t(kPacketHeaderSize) + count;
      payloadAt = kPacketHeaderSize;
    } else if (magic == kDebugPacketMagic && word == kDebugPacketWord) {
      // The total includes the header: below it, the packet would never move the reader on.
      if (count < int32_t(kPacketHeaderSize)) {
        malformed = true;
        break;
      }
      packet = count;
      // A debugger packet is passed on with its header, since ProcessClientData looks at the two
      // leading words again to recognise it.
      payloadAt = 0;
    } else {
      malformed = true;
      break;
    }
    const int64_t messageSize = packet - payloadAt;
    const int64_t left = end - p;
    if (messageSize > s->m_MaxMessageSize) {
      KV_LOG("WARNING: Discarding %d byte message on socket %d - use network_set_config() to increase message size "
             "limit\n",
             int(messageSize), s->m_SlotId);
      if (packet <= left) {
        p += packet;
        continue;
      }
      // Remembers what has yet to arrive: a packet of 5000 with 1200 here leaves 3800 to drop from
      // later reads.
      s->m_SkipCount = packet - left;
      *pBegin = *pEnd = end;
      return false;
    }
    if (packet > left) break;  // incomplete
    return yield(p + payloadAt, messageSize, p + packet);
  }
  if (p == end) {
    *pBegin = *pEnd = end;
    return false;
  }
  if (malformed) {
    // Once a stream loses its packet boundary there is no telling where the next header starts, so
    // the rest of this read is dropped. A datagram has its own boundary and is handed over as it
    // is.
    if (stream) {
      KV_LOG("WARNING: Discarding malformed data on socket %d - are you mixing raw/non-raw network APIs?\n",
             s->m_SlotId);
      *pBegin = *pEnd = end;
      return false;
    }
    return yield(p, end - p, end);
  }
  // 6. Incomplete.
  if (stream) return keepPending(p);
  // The remainder of a datagram will not come in a later one, so what arrived is yielded instead
  // of being saved.
  return yield(p, end - p, end);
}

// ---- Reading ----

namespace {

// Carries the news that the client was freed out through the callback, as UnpackWebSocket itself
// returns true in that case.
struct ClientContext {
  qzServer* server;
  bool freed;
};

bool ServerWebSocketMessage(void* context, qzSocket* client, uint8_t* bytes, int32_t length, int32_t messageType) {
  ClientContext* c = static_cast<ClientContext*>(context);
  uint8_t* begin = bytes;
  uint8_t* end = bytes + length;
  uint8_t* message;
  int32_t size;
  // One WebSocket message may hold several engine packets. The freed flag is tested first because
  // UnpackKVX reads the client's fields.
  while (!c->freed && UnpackKVX(client, &begin, &end, &message, &size))
    if (!c->server->ProcessClientData(client, message, size, &messageType)) c->freed = true;
  return !c->freed;
}

}  // namespace

int qzSocket::ReadStream(qzServer* owner, bool* freed) {
  if (freed) *freed = false;
  // A WebSocket client's messages arrive through its client object.
  if (Socket_IsWebSocketType(m_Type) && !owner) return ReadWebSocketClient();
  const int32_t waiting = Available();
  // For a socket reported readable, nothing waiting is the sign that the peer left; the server
  // disconnects on this 0.
  if (waiting <= 0 || !m_pReceiveBuffer) return 0;
  int64_t got = 0;
  // Reads no more than was waiting at the start, so a peer that keeps sending cannot prolong the
  // pass.
  while (got < waiting) {
    if (waiting > m_ReceiveSize) {
      // Comes to the waiting size plus 16384: with 4096 held and 10000 waiting, 4096 + 5904 +
      // 16384 = 26384.
      const int64_t grown = int64_t(m_ReceiveSize) + (waiting - m_ReceiveSize) + 16384;
      uint8_t* block = static_cast<uint8_t*>(realloc(m_pReceiveBuffer, size_t(grown)));
      if (!block) break;
      m_pReceiveBuffer = block;
      m_ReceiveSize = int32_t(grown);
    }
    const int64_t n = Read(m_pReceiveBuffer + got, waiting - got);
    if (n <= 0) break;
    got += n;
  }
  if (got <= 0) return 0;
  // A WebSocket server's client speaks frames once its upgrade is done; the request itself
  // passes through as one message.
  if (owner && m_Type == eSocketType_ws && m_ClientState != eClient_UpgradePending) {
    ClientContext context{owner, false};
    const bool open = UnpackWebSocket(m_pReceiveBuffer, got, ServerWebSocketMessage, &context);
    // Taken from the local context, since this socket may no longer exist at this point.
    if (freed) *freed = context.freed;
    // A close frame ends the client as the peer leaving does.
    if (!open && !context.freed) return 0;
    return 1;
  }
  uint8_t* begin = m_pReceiveBuffer;
  uint8_t* end = m_pReceiveBuffer + got;
  uint8_t* message;
  int32_t length;
  while (UnpackKVX(this, &begin, &end, &message, &length)) {
    if (owner) {
      // False means that this object and its receive buffer are gone, so the method leaves without
      // touching a member.
      if (!owner->ProcessClientData(this, message, length, nullptr)) {
        if (freed) *freed = true;
        return 1;
      }
    } else {
      Deliver(length, message, nullptr);
    }
  }
  return 1;
}

void qzSocket::ReadDatagrams() {
  // The descriptor is tested again on each round, so the loop also stops if the socket is closed
  // while its datagrams are being handled.
  for (int32_t waiting = Available(); m_Descriptor >= 0; waiting = Available()) {
    if (waiting > m_ReceiveSize) {
      const int64_t grown = int64_t(m_ReceiveSize) + 32768 + (waiting - m_ReceiveSize);
      uint8_t* block = static_cast<uint8_t*>(realloc(m_pReceiveBuffer, size_t(grown)));
      if (!block) return;
      m_pReceiveBuffer = block;
      m_ReceiveSize = int32_t(grown);
    }
    const char* address = nullptr;
    int32_t port = 0;
    const int64_t n = ReadFrom(m_pReceiveBuffer, m_ReceiveSize, 0, &address, &port);
    if (n < 0) return;  // nothing more waits
    snprintf(m_PeerAddress, sizeof m_PeerAddress, "%s", address);
    m_Port = port;
    uint8_t* begin = m_pReceiveBuffer;
    uint8_t* end = m_pReceiveBuffer + n;
    if (m_ReliableUDP) {
      int32_t payload = 0;
      // A null result means there is nothing to deliver from this datagram; otherwise parsing goes
      // on with the range that the filter returned.
      uint8_t* kept = Reliable_FilterIncoming(m_SlotId, begin, int32_t(n), m_PeerAddress, m_Port, &payload);
      if (!kept) continue;
      begin = kept;
      end = kept + payload;
    }
    uint8_t* message;
    int32_t length;
    // One call per datagram, so it gives at most one message. An empty datagram is passed over
    // without a log line.
    if (UnpackKVX(this, &begin, &end, &message, &length)) Deliver(length, message, nullptr);
    else if (n > 0) KV_LOG("Got a UDP packet, but UnpackKVX() didn't like it, dropping!\n");
  }
}

// Copies the message into a new buffer, so the receive or pending block can be reused at once. The
// event carries the buffer's index; messageType is null for data that did not come over a
// WebSocket.
void qzSocket::Deliver(int32_t length, const uint8_t* message, const int32_t* messageType) {
  if (g_NetworkDebug) HexDump("RCV : ", message, length);
  const int32_t index = Buffer_Create(length, eBufferKind_Fixed, 1);
  IBuffer* buffer = Buffer_Get(index);
  if (!buffer) return;
  if (length) memcpy(buffer->m_pData, message, size_t(length));
  buffer->m_UsedSize = length;
  Network_PostDataEvent(m_SlotId, index, length, messageType);
}

// ---- Sending ----

int64_t qzSocket::SendPacket(const void* bytes, int32_t length) {
  if (length < 0) return -1;
  // Added in 64 bits, so a length near INT32_MAX is refused by GrowSend instead of wrapping.
  if (!GrowSend(int64_t(length) + kPacketHeaderSize)) return -1;
  Net_WriteU32(m_pSendBuffer, kPacketMagic);
  Net_WriteU32(m_pSendBuffer + 4, kPacketHeaderSize);
  Net_WriteU32(m_pSendBuffer + 8, uint32_t(length));
  if (length) memcpy(m_pSendBuffer + kPacketHeaderSize, bytes, size_t(length));
  if (g_NetworkDebug) HexDump("WRI : ", m_pSendBuffer, int64_t(length) + kPacketHeaderSize);
  // The result counts the header too, so a complete send returns more than length.
  return Write(m_pSendBuffer, int64_t(length) + kPacketHeaderSize);
}

int64_t qzSocket::SendUdpPacket(const char* host, int32_t port, const void* bytes, int32_t length, bool withHeader) {
  if (length < 0) return -1;
  const int64_t size = int64_t(length) + (withHeader ? kPacketHeaderSize : 0);
  if (!GrowSend(size)) return -1;
  uint8_t* p = m_pSendBuffer;
  if (withHeader) {
    Net_WriteU32(p, kPacketMagic);
    Net_WriteU32(p + 4, kPacketHeaderSize);
    Net_WriteU32(p + 8, uint32_t(length));
    p += kPacketHeaderSize;
  }
  if (length) memcpy(p, bytes, size_t(length));
  const int r = SendTo(host, port, m_pSendBuffer, size);
  // Folds both kinds of failure into negative results: a positive code 111 comes back as -111, and
  // 0 from SendTo becomes the number of bytes sent.
  return r < 0 ? r : r > 0 ? -r : size;
}

int64_t qzSocket::SendWebSocket(const void* bytes, int32_t length, bool withHeader, bool text) {
  // A socket with an owner is a server's client and is framed here without a mask; one without an
  // owner needs its client object to do the framing.
  if (!m_pOwner && !m_pWSClient) return -1;
  if (length < 0) return -1;
  if (!m_pOwner) {
    // A client socket frames (masked) through its client object.
    if (!m_pWSClient->HandshakeDone()) return -1;
    const int64_t payload = int64_t(length) + (withHeader ? kPacketHeaderSize : 0);
    if (!GrowSend(payload)) return -1;
    uint8_t* p = m_pSendBuffer;
    if (withHeader) {
      Net_WriteU32(p, kPacketMagic);
      Net_WriteU32(p + 4, kPacketHeaderSize);
      Net_WriteU32(p + 8, uint32_t(length));
      p += kPacketHeaderSize;
    }
    if (length) memcpy(p, bytes, size_t(length));
    if (g_NetworkDebug) HexDump("WRI : ", m_pSendBuffer, payload);
    m_pWSClient->SendMessage(m_pSendBuffer, size_t(payload), text);
    return length;
  }
  const int64_t payload = int64_t(length) + (withHeader ? kPacketHeaderSize : 0);
  uint8_t head[16];
  // Made in a separate array first because its size depends on the payload and fixes where the
  // body starts. An unmasked header takes 2, 4 or 10 bytes; a payload of 200 takes 4.
  const size_t header = WebSocket_FrameHeader(head, uint64_t(payload), false, text);
  if (!GrowSend(int64_t(header) + payload)) return -1;
  uint8_t* p = m_pSendBuffer;
  memcpy(p, head, header);
  p += header;
  if (withHeader) {
    Net_WriteU32(p, kPacketMagic);
    Net_WriteU32(p + 4, kPacketHeaderSize);
    Net_WriteU32(p + 8, uint32_t(length));
    p += kPacketHeaderSize;
  }
  if (length) memcpy(p, bytes, size_t(length));
  const int64_t frame = int64_t(header) + payload;
  // The frame counts as sent only when Write took it whole. Success returns the caller's length,
  // without either header.
  return Write(m_pSendBuffer, frame) == frame ? length : -1;
}

// ---- Connect ----

int ConnectWrap(qzSocket* s, const char* url, int32_t port, bool handshake) {
  const char* host = url;
  if (Socket_IsWebSocketType(s->m_Type)) {
    WebSocketURL* parsed = new WebSocketURL;
    if (!ParseWebSocketURL(url, s->m_Type == eSocketType_wss, parsed)) {
      delete parsed;
      KV_LOG("Unable to parse WebSocket URL '%s'\n", url ? url : "");
      return -1;
    }
    delete s->m_pWSURL;
    s->m_pWSURL = parsed;
    if (s->m_Type == eSocketType_wss && !parsed->secure) {
      KV_LOG("Socket type is eSocketType_wss, but URL (%s) is insecure - upgrading to wss://\n", url);
      parsed->secure = 1;
      // The port follows the change of scheme: 80 becomes 443, while a URL on 8080 keeps 8080. A
      // port passed by the caller replaces either one below.
      if (parsed->port == 80) parsed->port = 443;
    }
    if (port != 0) parsed->port = uint16_t(port);
    // Points into the parsed URL, which the socket now owns, so it stays good for the rest of this
    // function.
    host = parsed->host.c_str();
    port = parsed->port;
  }
  s->m_HandshakeWanted = handshake;
  s->m_HandshakeEnabled = handshake;
  s->m_ConnectStart = Time_GetMicroseconds();
  const int r = s->Connect(host, port);
  if (r != 0) {
    KV_LOG("Socket ConnectWrap failed error:%d\n", r);
    // A positive code is turned into -1, so callers can test for a negative result.
    return r < 0 ? r : -1;
  }
  // In this mode 0 means started, not connected. Process carries the connection on and posts the
  // result.
  if (g_network_async_connect) {
    KV_LOG("ConnectWrap with g_network_async_connect setting handshake state to %d %d\n", int(s->m_HandshakeWanted),
           int(s->m_HandshakeEnabled));
    return 0;
  }
  if (Socket_IsWebSocketType(s->m_Type)) {
    s->CreateWebSocketClient();
    KV_LOG("Socket(%d): Waiting for synchronous connection to %s to complete...\n", s->m_SlotId, host);
    // The servers are served between the waits, so the game's own server can answer.
    int r = 2;
    // Without a client object r keeps the failure value 2. Otherwise the wait is cut into 50 ms
    // pieces until the open finishes, fails or runs past the connect limit.
    if (s->m_pWSClient) {
      for (;;) {
        r = s->m_pWSClient->WaitForConnection(50);
        if (r != 0 || TimedOut(s->m_ConnectStart)) break;
        Network_ProcessServers();
      }
    }
    // CreateWebSocketClient set this flag for Process; the open has been settled here, so it must
    // not be handled again.
    s->m_WebSocketOpenPending = false;
    if (r != 1) {
      s->DestroyWebSocketClient();
      s->Close();
      return -1;
    }
  }
  if (handshake) {
    s->m_HandshakeStep = 0;
    // The loop is bounded by the timeouts inside ProcessKVXHandshake, which returns 0 when a wait
    // runs too long.
    for (;;) {
      const int step = ProcessKVXHandshake(s);
      if (step == 2) break;
      if (step == 0) {
        s->DestroyWebSocketClient();
        s->Close();
        return -1;
      }
      Network_ProcessServers();
      Time_SleepMicroseconds(1000);
    }
  }
  KV_LOG("Socket(%d): Synchronous connection completed\n", s->m_Descriptor);
  return 0;
}

void qzSocket::CreateWebSocketClient() {
  DestroyWebSocketClient();
  // Set before the early returns below, so that Process finds the flag without a client object and
  // reports the failed open.
  m_WebSocketOpenPending = true;
  if (!m_pWSURL) return;
  WebSocketStream* stream = m_pWSURL->secure ? WebSocket_CreateTLSStream(this, m_pWSURL->host.c_str())
                                             : static_cast<WebSocketStream*>(new RawWebSocketClientStream(this));
  if (!stream) return;
  m_pWSClient = new RawWebSocketClient(m_SlotId, *m_pWSURL, stream, m_pWSProtocol);
  m_pWSClient->SetMaxMessageSize(m_MaxMessageSize);
}

void qzSocket::DestroyWebSocketClient() {
  delete m_pWSClient;
  // The null makes a second call harmless; CreateWebSocketClient, the failure paths and the
  // destructor can all come through here.
  m_pWSClient = nullptr;
}

int qzSocket::ReadWebSocketClient() {
  if (!m_pWSClient) return 0;
  const uint8_t* bytes;
  int64_t length;
  bool text;
  m_pWSClient->BeginReadPass();
  int first = -1;
  // Returns 1 if at least one message came and 0 if none did. The message bytes last until the
  // next ReceiveMessage, which is soon enough because Deliver copies them.
  while (m_pWSClient->ReceiveMessage(&bytes, &length, &text)) {
    if (first < 0) first = 1;
    // Each message carries one engine packet (or, raw, is one message).
    uint8_t* begin = const_cast<uint8_t*>(bytes);
    uint8_t* end = begin + length;
    uint8_t* message;
    int32_t size;
    if (UnpackKVX(this, &begin, &end, &message, &size)) {
      const int32_t type = text ? 2 : 1;
      Deliver(size, message, &type);
    } else {
      KV_LOG("Got a WebSocket message, but UnpackKVX() didn't like it, dropping!\n");
    }
  }
  return first < 0 ? 0 : first;
}

namespace {

// Reads exactly size bytes once that many wait: 1 read, 0 not yet, -1 a short read. A WebSocket
// socket takes one message instead, which must be exactly that long.
int ReadWhenWaiting(qzSocket* s, uint8_t* out, int32_t size) {
  if (RawWebSocketClient* ws = s->m_pWSClient) {
    const uint8_t* bytes;
    int64_t length;
    bool text;
    ws->BeginReadPass();
    // A closed connection gives -1, which fails the handshake at once instead of letting it wait
    // for its timeout.
    if (!ws->ReceiveMessage(&bytes, &length, &text)) return ws->IsClosed() ? -1 : 0;
    if (length != size) return -1;
    memcpy(out, bytes, size_t(size));
    return 1;
  }
  // Waits for the full size before reading, so a half-arrived greeting stays on the socket
  // untouched. Bytes beyond the size are left for later reads.
  if (s->Available() < size) return 0;
  return s->Read(out, size) == size ? 1 : -1;
}

// Sends a handshake answer: as one binary message on a WebSocket socket.
void WriteAnswer(qzSocket* s, const uint8_t* bytes, int32_t size) {
  if (s->m_pWSClient) s->m_pWSClient->SendMessage(bytes, size_t(size), false);
  else s->Write(bytes, size);
}

// Uses the return codes of ProcessKVXHandshake: 1 to keep waiting, 0 when the step ran out of
// time. The start is reset after the greeting, so the second wait gets the full limit again.
int HandshakeWaiting(qzSocket* s, int step) {
  if (!TimedOut(s->m_HandshakeStepStart)) return 1;
  KV_LOG("Socket(%d): Handshake step %d timed out (start=%lld, now=%lld).\n", s->m_SlotId, step,
         (long long)s->m_HandshakeStepStart, (long long)Time_GetMicroseconds());
  return 0;
}

}  // namespace

// Advances the client side by at most one step per call without blocking, and returns 0 for
// failed, 1 for in progress and 2 for done. Step 0 starts the clock, step 1 takes the greeting and
// answers it, and step 3 checks the server's answer. The caller sets m_HandshakeStep to 0 before
// the first call.
int ProcessKVXHandshake(qzSocket* s) {
  switch (s->m_HandshakeStep) {
    case 0:
      s->m_HandshakeStepStart = Time_GetMicroseconds();
      if (!s->m_HandshakeEnabled) {
        KV_LOG("ProcessKVXHandshake shouldn't happen %d\n", s->m_HandshakeStep);
        return 2;
      }
      KV_LOG("Starting KVX handshake for socket(%d) at t=%lld\n", s->m_SlotId, (long long)s->m_HandshakeStepStart);
      s->m_HandshakeStep = 1;
      return 1;
    case 1: {
      uint8_t greeting[kHandshakeGreetingSize];
      const int r = ReadWhenWaiting(s, greeting, kHandshakeGreetingSize);
      if (r == 0) return HandshakeWaiting(s, 1);
      // A negative r is tested first, because the greeting array is not filled in then.
      if (r < 0 || memcmp(greeting, kHandshakeGreeting, kHandshakeGreetingSize) != 0) {
        KV_LOG("Socket(%d): Handshake step 1 failed (format mismatch).\n", s->m_SlotId);
        return 0;
      }
      uint8_t answer[kHandshakeClientAnswerSize];
      Net_WriteU32(answer, kHandshakeClientSignature1);
      Net_WriteU32(answer + 4, kHandshakeClientSignature2);
      Net_WriteU32(answer + 8, kHandshakeClientAnswerSize);
      Net_WriteU32(answer + 12, 0);
      WriteAnswer(s, answer, sizeof answer);
      KV_LOG("Socket(%d): Handshake step 1 completed.\n", s->m_SlotId);
      s->m_HandshakeStepStart = Time_GetMicroseconds();
      // The next state is numbered 3, although the log lines call it step 2. Number 2 has no case
      // and would end in the default as a failure.
      s->m_HandshakeStep = 3;
      return 1;
    }
    case 3: {
      uint8_t answer[kHandshakeServerAnswerSize];
      const int r = ReadWhenWaiting(s, answer, kHandshakeServerAnswerSize);
      if (r == 0) return HandshakeWaiting(s, 2);
      // A failed read leaves the answer unfilled, so zeros stand in for the values that are logged
      // below.
      const uint32_t sig1 = r > 0 ? Net_ReadU32(answer) : 0;
      const uint32_t sig2 = r > 0 ? Net_ReadU32(answer + 4) : 0;
      const uint32_t size = r > 0 ? Net_ReadU32(answer + 8) : 0;
      if (r > 0 && sig1 == kHandshakeServerSignature1 && sig2 == kHandshakeServerSignature2 &&
          size == kHandshakeServerAnswerSize) {
        KV_LOG("ProcessKVXHandshakeData2 returning true %d\n", s->m_SlotId);
        KV_LOG("Socket(%d): Handshake completed.\n", s->m_SlotId);
        return 2;
      }
      KV_LOG("ProcessKVXHandshakeData2 failed SIG1 %d SIG2 %d Size %d\n", int(sig1), int(sig2), int(size));
      KV_LOG("Socket(%d): Handshake step 2 failed (format mismatch).\n", s->m_SlotId);
      return 0;
    }
    default:
      return 0;
  }
}

// Works through up to three stages, each with its own pending flag: the connect, the WebSocket
// open and the engine handshake. They are tested in that order, so a stage that finishes can start
// the next within the same call. The result event is posted when the last needed stage succeeds or
// one of them fails.
void qzSocket::Process() {
  if (m_ConnectPending) {
    const int state = CheckConnected();
    if (state == 0 && TimedOut(m_ConnectStart)) {
      KV_LOG("Socket(%d): Socket connection timed out (start=%lld, now=%lld)\n", m_SlotId, (long long)m_ConnectStart,
             (long long)Time_GetMicroseconds());
      m_ConnectPending = false;
      Close();
      Network_PostConnectResultEvent(this, false);
    } else if (state < 0) {
      m_ConnectPending = false;
      Close();
      Network_PostConnectResultEvent(this, false);
    } else if (state == 1) {
      m_ConnectPending = false;
      if (Socket_IsWebSocketType(m_Type)) {
        // This sets m_WebSocketOpenPending, so the block below takes its first step in this same
        // call.
        CreateWebSocketClient();
      } else if (m_HandshakeWanted) {
        m_HandshakePending = true;
        m_HandshakeStep = 0;
      } else {
        Network_PostConnectResultEvent(this, true);
      }
    }
  }
  if (m_WebSocketOpenPending) {
    // Without the client object (no TLS context) the open fails at once.
    const int state = m_pWSClient ? m_pWSClient->Update() : 2;
    if (state == 1) {
      m_WebSocketOpenPending = false;
      if (m_HandshakeWanted) {
        m_HandshakePending = true;
        m_HandshakeStep = 0;
      } else {
        Network_PostConnectResultEvent(this, true);
      }
    } else if (state == 2 || TimedOut(m_ConnectStart)) {
      // State 0 here means that the time limit ended the open; state 2 is a failure of the client
      // itself and gets no timeout line.
      if (state == 0)
        KV_LOG("Socket(%d): WebSocket connection timed out (start=%lld, now=%lld)\n", m_SlotId,
               (long long)m_ConnectStart, (long long)Time_GetMicroseconds());
      DestroyWebSocketClient();
      m_WebSocketOpenPending = false;
      Network_PostConnectResultEvent(this, false);
    }
  }
  if (m_HandshakePending) {
    const int step = ProcessKVXHandshake(this);
    if (step == 2) {
      m_HandshakePending = false;
      Network_PostConnectResultEvent(this, true);
    } else if (step == 0) {
      DestroyWebSocketClient();
      m_WebSocketOpenPending = false;
      Close();
      m_HandshakePending = false;
      Network_PostConnectResultEvent(this, false);
    }
  }
}

// ---- Server-side WebSocket frames ----

bool qzSocket::UnpackWebSocket(const uint8_t* data, int64_t length, WebSocketMessageFn onMessage, void* context) {
  // Finishes skipping an oversize frame before parsing resumes. The method returns false after a
  // close frame or a malformed control frame, and true otherwise, including when the callback
  // dropped the client.
  if (m_WSSkipCount > 0) {
    const int64_t drop = length < m_WSSkipCount ? length : m_WSSkipCount;
    data += drop;
    length -= drop;
    m_WSSkipCount -= drop;
  }
  if (length <= 0 && m_WSPendingCount == 0) return true;
  // Parse in the pending block: earlier unparsed bytes, then these.
  if (!GrowBlock(&m_pWSPending, &m_WSPendingCapacity, int64_t(m_WSPendingCount) + length)) {
    m_WSPendingCount = 0;
    return true;
  }
  if (length > 0) memcpy(m_pWSPending + m_WSPendingCount, data, size_t(length));
  uint8_t* p = m_pWSPending;
  uint8_t* const end = m_pWSPending + m_WSPendingCount + length;
  // Everything saved is now being parsed; the tail is counted again at the end. Clearing it here
  // means that the early returns after a dropped client need not touch the socket.
  m_WSPendingCount = 0;
  bool open = true;
  while (end - p >= 2) {
    // The first byte holds the final bit and the opcode, the second the mask bit and a 7-bit
    // length. The bytes 0x81 0x85 are a final text frame, masked, with 5 bytes.
    const uint8_t b0 = p[0], b1 = p[1];
    const int opcode = b0 & 0x0F;
    const bool fin = b0 & 0x80;
    const bool masked = b1 & 0x80;
    if (opcode >= 8 && (b1 & 0x7F) > kMaxControlPayload) {
      // A control frame over 125 bytes is a protocol error: refused before any of its payload is
      // waited for, and the client is let go as when it closes.
      KV_LOG("Socket(%d): Malformed WebSocket control frame (opcode %d, length over %d), closing.\n", m_SlotId,
             opcode, kMaxControlPayload);
      // 0x88 is a final frame with opcode 8 and 0x02 its payload length; the status follows, high
      // byte first.
      static const uint8_t kClose[4] = {0x88, 0x02, uint8_t(kCloseProtocolError >> 8),
                                        uint8_t(kCloseProtocolError & 0xFF)};
      Write(kClose, sizeof kClose);
      open = false;
      p = end;
      break;
    }
    int64_t header = 2;
    uint64_t payload = b1 & 0x7F;
    // 126 means that the length is in the next two bytes, high byte first: 0x01 0x2C is 300. 127
    // uses eight bytes. If they have not arrived, the loop stops and the frame start is kept for
    // the next read.
    if (payload == 126) {
      if (end - p < 4) break;
      payload = uint64_t(p[2]) << 8 | p[3];
      header = 4;
    } else if (payload == 127) {
      if (end - p < 10) break;
      payload = 0;
      for (int i = 0; i < 8; ++i) payload = payload << 8 | p[2 + i];
      header = 10;
    }
    // The four key bytes sit between the length and the body, which is why key points 4 before the
    // body.
    if (masked) header += 4;
    if (end - p < header) break;
    const int64_t left = end - p - header;
    // Lengths past 2^62 cannot be sizes here; they are oversize like any other too-large frame.
    const bool whole = payload <= uint64_t(left);
    uint8_t* body = p + header;
    const uint8_t* key = masked ? p + header - 4 : nullptr;
    if (opcode == 9 || opcode == 10) {
      if (!whole) break;
      if (opcode == 9) {
        static const uint8_t kPong[2] = {0x8A, 0x00};
        Write(kPong, 2);
      }
      p = body + payload;
      continue;
    }
    if (opcode == 8) {
      // Needs just the first two body bytes and does not wait for the reason text. They are
      // unmasked with the first two key bytes; 0x03 0xE8 is 1000.
      if (payload >= 2 && left >= 2) {
        uint8_t code[2] = {body[0], body[1]};
        if (key) code[0] ^= key[0], code[1] ^= key[1];
        KV_LOG("Socket(%d): Connection closed, error code %d.\n", m_SlotId, int(code[0]) << 8 | code[1]);
      } else {
        KV_LOG("Socket(%d): Connection closed, no error.\n", m_SlotId);
      }
      open = false;
      p = end;
      break;
    }
    if (opcode > 2) {
      KV_LOG("Socket(%d): Unknown WebSocket opcode %d (header is 0x%x, length is %d)\n", m_SlotId, opcode,
             unsigned(b0) << 8 | b1, payload > uint64_t(INT32_MAX) ? INT32_MAX : int(payload));
      p = end;
      break;
    }
    // A data frame. A message is bounded as a whole: the assembled fragments plus this one.
    const bool continuation = opcode == 0;
    // A frame that starts a message counts from 0; a continuation adds what is already assembled.
    // With a limit of 1000, 600 assembled bytes and a fragment of 500 make 1100 and are discarded.
    const uint64_t assembled = continuation && !m_WSDropping ? uint64_t(m_WSAssembled) : 0;
    if (continuation && m_WSDropping) {
      // The rest of a message already dropped as oversize.
      if (!whole) {
        m_WSSkipCount = payload > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(payload) - left;
        p = end;
        break;
      }
      if (fin) m_WSDropping = false;
      p = body + payload;
      continue;
    }
    // The second test catches lengths so large that the sum in the first could wrap round to a
    // small number.
    if (payload + assembled > uint64_t(m_MaxMessageSize) || payload > uint64_t(INT64_MAX)) {
      const uint64_t total = payload > uint64_t(INT32_MAX) ? uint64_t(INT32_MAX) : payload + assembled;
      KV_LOG("WARNING: Discarding %d byte message on socket %d - use network_set_config() to increase message size "
             "limit\n",
             total > uint64_t(INT32_MAX) ? INT32_MAX : int(total), m_SlotId);
      m_WSAssembled = 0;
      // With the final bit unset more fragments will follow, and they have to be dropped along
      // with this one.
      m_WSDropping = !fin;
      if (!whole) {
        // Leaves the part still to arrive: a payload of 5000 with 1200 here sets 3800, which the
        // top of this method consumes on later reads.
        m_WSSkipCount = payload > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(payload) - left;
        p = end;
        break;
      }
      p = body + payload;
      continue;
    }
    // Waiting for the whole body before unmasking matters: the unmasking is done in place, so a
    // kept partial frame must still be masked when it is parsed again.
    if (!whole) break;
    // The four-byte key repeats over the body, so byte 5 uses key[1].
    if (key)
      for (uint64_t i = 0; i < payload; ++i) body[i] ^= key[i & 3];
    // The type comes from a message's first frame. Continuations have opcode 0 and leave it as it
    // is.
    if (opcode == 1) m_WSAssembledText = true;
    if (opcode == 2) m_WSAssembledText = false;
    p = body + payload;
    // A message in a single frame is handed over where it lies in the pending block, without a
    // copy into the assembly block.
    if (fin && !continuation) {
      m_WSAssembled = 0;
      // The callback may drop the client, and this socket with it.
      if (!onMessage(context, this, body, int32_t(payload), m_WSAssembledText ? 2 : 1)) return true;
      continue;
    }
    if (!GrowBlock(&m_pWSAssembly, &m_WSAssemblyCapacity, int64_t(m_WSAssembled) + int64_t(payload))) {
      m_WSAssembled = 0;
      continue;
    }
    if (payload) memcpy(m_pWSAssembly + m_WSAssembled, body, size_t(payload));
    m_WSAssembled += int32_t(payload);
    if (fin) {
      // The size is taken and the counter cleared before the callback, because the socket may not
      // exist afterwards.
      const int32_t size = m_WSAssembled;
      m_WSAssembled = 0;
      if (!onMessage(context, this, m_pWSAssembly, size, m_WSAssembledText ? 2 : 1)) return true;
    }
  }
  // Keep the unparsed tail for the next read.
  if (open && p < end) {
    // The tail lies in the same block it moves to the front of, so the regions can overlap. After
    // a close nothing is kept.
    const int64_t tail = end - p;
    memmove(m_pWSPending, p, size_t(tail));
    m_WSPendingCount = int32_t(tail);
  }
  return open;
}
