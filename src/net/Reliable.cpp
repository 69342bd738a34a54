/*
 * Makes UDP datagrams dependable with two structures: a queue of packets sent but not
 * acknowledged, and for each peer a ring of received ids. Sending queues the packet along with its
 * first transmission. Reliable_FilterIncoming records arriving ids, and an acknowledgement list
 * removes the packets it names from the queue. Reliable_Process sends the collected ids back and
 * retransmits from the head of the queue. New and retransmitted packets both join at the tail, so
 * the head is the one whose last send lies furthest back.
 */
#include "net/Reliable.h"

#include <cstring>
#include <string>

#include "foundation/system/DebugConsole.h"
#include "foundation/system/Time.h"
#include "foundation/text/CRC32.h"
#include "foundation/values/RValue.h"
#include "io/Buffer.h"
#include "net/Handshake.h"
#include "net/Network.h"

namespace {

struct ReliablePacket {
  uint32_t id;
  // The packet owns this buffer from the moment it is queued; FreePacket releases both together.
  int32_t buffer;  // in the game's buffer table
  std::string host;
  int32_t port;
  int32_t socketId;
  int64_t lastSend;
  ReliablePacket* next;
  ReliablePacket* previous;
};

struct ReliablePeer {
  std::string host;
  int32_t port;
  int32_t socketId;
  // Ids from start up to, but not including, end still wait to be acknowledged. The other slots
  // keep ids already acknowledged, so that late duplicates are still recognised.
  uint32_t ring[kReliableRing];
  uint8_t start, end;
  ReliablePeer* next;
  ReliablePeer* previous;
  int64_t lastFlush;
};

// One counter serves data packets and acknowledgement lists to every peer.
uint32_t g_NextId = 1;
ReliablePacket* g_QueueHead = nullptr;
ReliablePacket* g_QueueTail = nullptr;
ReliablePeer* g_PeersHead = nullptr;
ReliablePeer* g_PeersTail = nullptr;

void Append(ReliablePacket* p) {
  p->next = nullptr;
  p->previous = g_QueueTail;
  if (g_QueueTail) g_QueueTail->next = p;
  else g_QueueHead = p;
  g_QueueTail = p;
}

// Clears the packet's own links, so a caller that walks the queue must not step on through the
// packet afterwards.
void Unlink(ReliablePacket* p) {
  if (p->previous) p->previous->next = p->next;
  else g_QueueHead = p->next;
  if (p->next) p->next->previous = p->previous;
  else g_QueueTail = p->previous;
  p->next = p->previous = nullptr;
}

void FreePacket(ReliablePacket* p) {
  Buffer_Free(p->buffer);
  delete p;
}

// One raw datagram through network_send_udp_raw's routine: its result.
int64_t SendRaw(int32_t socketId, const char* host, int32_t port, int32_t buffer, int32_t size) {
  // The arguments take the form the built-in expects from a script. Only the host owns a string,
  // so it alone is freed.
  RValue args[5];
  args[0] = {{.val = double(socketId)}, 0, VALUE_REAL};
  args[1] = {{.v64 = 0}, 0, VALUE_UNDEFINED};
  RValue_SetString(&args[1], host);
  args[2] = {{.val = double(port)}, 0, VALUE_REAL};
  args[3] = {{.v64 = MakeReferenceHandle(REFID_BUFFER, buffer)}, 0, VALUE_REF};
  args[4] = {{.val = double(size)}, 0, VALUE_REAL};
  const int64_t r = Network_SendUdp(args, false, "network_send_udp_raw");
  RValue_Free(&args[1]);
  return r;
}

// Builds, sends and queues one reliable datagram of the type.
int64_t SendTyped(uint8_t type, int32_t socketId, const char* host, int32_t port, const uint8_t* payload, int32_t size) {
  const uint32_t id = g_NextId++;
  const int32_t index = Buffer_Create(size + kReliableHeaderSize, eBufferKind_Fixed, 1);
  IBuffer* buffer = Buffer_Get(index);
  if (!buffer) return -1;
  uint8_t* p = buffer->m_pData;
  // The checksum field is zeroed first and filled in last, once type, id and payload are in place.
  // It covers everything after itself: 20 payload bytes make a 32-byte datagram with the checksum
  // over 28.
  Net_WriteU32(p, 0);
  p[4] = type;
  p[5] = p[6] = p[7] = 0;
  Net_WriteU32(p + 8, id);
  if (size > 0) memcpy(p + kReliableHeaderSize, payload, size_t(size));
  Net_WriteU32(p, CRC32_Compute(p + 4, int64_t(size) + kReliableHeaderSize - 4));
  buffer->m_UsedSize = size + kReliableHeaderSize;
  const int64_t sent = SendRaw(socketId, host, port, index, size + kReliableHeaderSize);
  // Queued whatever the send did: a first send that failed is simply resent later.
  Append(new ReliablePacket{id, index, host ? host : "", port, socketId, Time_GetMicroseconds(), nullptr, nullptr});
  // Callers count payload bytes, so the header is taken off: 32 sent gives 20. A failure is
  // shifted the same way, -1 becoming -13.
  if (sent < 0) return sent - kReliableHeaderSize;
  if (sent <= kReliableHeaderSize) return -4;
  return sent - kReliableHeaderSize;
}

// Equal indexes mean nothing is pending. Adding the ring size handles the wrap: start 250 and end
// 3 give (3 - 250 + 255) % 255 = 8.
int32_t Pending(const ReliablePeer* peer) { return (peer->end - peer->start + kReliableRing) % kReliableRing; }

void Flush(ReliablePeer* peer) {
  const int32_t count = Pending(peer);
  uint8_t ids[kReliableRing * 4];
  for (int32_t i = 0; i < count; ++i) Net_WriteU32(ids + i * 4, peer->ring[(peer->start + i) % kReliableRing]);
  // The list is queued like data and resent until the peer acknowledges it in turn, so a lost list
  // does not leave the peer resending for good.
  SendTyped(eReliable_AckList, peer->socketId, peer->host.c_str(), peer->port, ids, count * 4);
  peer->start = peer->end;
  peer->lastFlush = Time_GetMicroseconds();
}

// False for a duplicate.
bool RecordReceived(int32_t socketId, const char* host, int32_t port, uint32_t id) {
  ReliablePeer* peer = g_PeersHead;
  while (peer && !(peer->port == port && peer->socketId == socketId && peer->host == host)) peer = peer->next;
  if (!peer) {
    // A new peer starts with this id already pending in slot 0. Its flush time is now, so the
    // first acknowledgement can gather more ids for about a second.
    peer = new ReliablePeer{host, port, socketId, {}, 0, 1, nullptr, g_PeersTail, Time_GetMicroseconds()};
    peer->ring[0] = id;
    if (g_PeersTail) g_PeersTail->next = peer;
    else g_PeersHead = peer;
    g_PeersTail = peer;
    return true;
  }
  // The whole ring is searched, not just the pending part. Slots not yet filled hold 0, which does
  // not clash with the ids handed out here, as they start at 1.
  for (uint32_t seen : peer->ring) {
    if (seen == id) {
      KV_LOG("Already received packet %d from %s:%d\n", int(id), host, port);
      return false;
    }
  }
  peer->ring[peer->end] = id;
  peer->end = uint8_t((peer->end + 1) % kReliableRing);
  // At 254 pending ids one more would bring end round to start and make the ring look empty, so
  // the list is sent now.
  if (Pending(peer) == kReliableRing - 1) Flush(peer);
  return true;
}

}  // namespace

int64_t Reliable_Send(int32_t socketId, const char* host, int32_t port, int32_t bufferIndex, int32_t size) {
  IBuffer* source = Buffer_Get(bufferIndex);
  // The size is then limited to the buffer's, so the copy does not read past its end.
  if (!source || size < 0) return -1;
  if (size > source->m_Size) size = source->m_Size;
  return SendTyped(eReliable_Data, socketId, host, port, source->m_pData, size);
}

uint8_t* Reliable_FilterIncoming(int32_t socketId, uint8_t* datagram, int32_t length, const char* host, int32_t port,
                                 int32_t* payloadLength) {
  // The type and the id sit at fixed offsets: a datagram too short to hold them is not read.
  if (length < 8) return nullptr;
  if (CRC32_Compute(datagram + 4, length - 4) != Net_ReadU32(datagram)) {
    KV_LOG("RELY: crc on incoming packet from %s:%d does not match, discarding!\n", host, port);
    return nullptr;
  }
  const uint8_t type = datagram[4];
  // These two types carry an id at offset 8 and need the full 12-byte header; the unreliable type
  // has its payload there and gets by with 8.
  if ((type == eReliable_Data || type == eReliable_AckList) && length < kReliableHeaderSize) return nullptr;
  switch (type) {
    case eReliable_Data:
      if (!RecordReceived(socketId, host, port, Net_ReadU32(datagram + 8))) return nullptr;
      *payloadLength = length - kReliableHeaderSize;
      return datagram + kReliableHeaderSize;
    case eReliable_AckList:
      // The id is recorded before the length test, so a list too short to hold one entry (12 + 4
      // bytes) is still acknowledged.
      if (!RecordReceived(socketId, host, port, Net_ReadU32(datagram + 8)) || length < 16) return nullptr;
      for (int32_t at = kReliableHeaderSize; at + 4 <= length; at += 4) {
        const uint32_t id = Net_ReadU32(datagram + at);
        for (ReliablePacket* p = g_QueueHead; p; p = p->next) {
          // Ids that match nothing in the queue are passed over, for instance when an earlier list
          // already removed the packet.
          if (p->id != id) continue;
          Unlink(p);
          FreePacket(p);
          // The packet is gone, so the walk must end here before p->next is read.
          break;
        }
      }
      return nullptr;
    case eReliable_Unreliable:
      *payloadLength = length - 8;
      return datagram + 8;
    default:
      KV_LOG("RELY: malformed packet from %s:%d (unknown type).  discarding!\n", host, port);
      return nullptr;
  }
}

void Reliable_Process() {
  const int64_t now = Time_GetMicroseconds();
  for (ReliablePeer* peer = g_PeersHead; peer; peer = peer->next)
    if (Pending(peer) > 0 && now - peer->lastFlush > kReliableFlushMicroseconds) Flush(peer);
  while (g_QueueHead && Time_GetMicroseconds() - g_QueueHead->lastSend > kReliableResendMicroseconds) {
    ReliablePacket* p = g_QueueHead;
    Unlink(p);
    IBuffer* buffer = Buffer_Get(p->buffer);
    const int64_t sent = buffer ? SendRaw(p->socketId, p->host.c_str(), p->port, p->buffer, buffer->m_Size) : -1;
    // A packet that cannot be sent again is given up, and the next one at the head gets its turn
    // in the same frame.
    if (sent < 0) {
      FreePacket(p);
      continue;
    }
    // Stamped and moved to the tail, which keeps the queue in order of last send.
    p->lastSend = Time_GetMicroseconds();
    Append(p);
    break;  // one successful resend a frame

  }
}

void Reliable_Reset() {
  // Queued packets go through FreePacket because each holds a buffer; peers own nothing beyond
  // themselves.
  while (ReliablePacket* p = g_QueueHead) {
    Unlink(p);
    FreePacket(p);
  }
  while (ReliablePeer* peer = g_PeersHead) {
    g_PeersHead = peer->next;
    delete peer;
  }
  g_PeersTail = nullptr;
  g_NextId = 1;
}

int32_t Reliable_QueuedCount() {
  int32_t n = 0;
  for (ReliablePacket* p = g_QueueHead; p; p = p->next) ++n;
  return n;
}

uint32_t Reliable_NextId() { return g_NextId; }
